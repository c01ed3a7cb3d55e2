#pragma once
// Inside the window layer only: the widget behind a plain window, the posted
// message event and the window's private state.
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"

class QScrollBar;

namespace plat {

// Our own event type for posted messages (a QEvent user type, not a message number).
constexpr QEvent::Type PostedMessageEvent = static_cast<QEvent::Type>(QEvent::User + 24);

struct PostedMessage : QEvent {
    PostedMessage(WindowId i, unsigned m, WParam w, LParam l)
        : QEvent(PostedMessageEvent), id(i), msg(m), wParam(w), lParam(l) {}
    WindowId id;
    unsigned msg;
    WParam wParam;
    LParam lParam;
};

// Receives the posted messages of one window on the GUI thread.
class MessageReceiver : public QObject {
public:
    explicit MessageReceiver(Window* w) : owner(w) {}
    bool event(QEvent* e) override;
    Window* owner;
};

struct Window::Impl {
    Window* owner = nullptr;
    QPointer<QWidget> widget;
    class WindowWidget* native = nullptr;
    MessageReceiver* receiver = nullptr;
    QMetaObject::Connection destroyedConnection;
    WindowId id = 0;
    Window* parent = nullptr;
    int controlId = 0;
    std::optional<WindowClass> cls;
    Bitmap backing;
    QRegion invalid;
    bool erasePending = false;
    std::map<unsigned, QTimer*> timers;
    QScrollBar* bars[2] = {nullptr, nullptr};
    bool topmost = false;
    CursorShape cursor = CursorShape::Arrow;
    QEventLoop* modalLoop = nullptr;   // the running modal loop, on runModal's stack
    bool modalEnded = false;
    int modalCode = -1;
    WindowPlacement lastPlacement;
    int handlerDepth = 0;
    bool destroying = false;
    std::shared_ptr<bool> life = std::make_shared<bool>(true);

    LResult dispatch(unsigned msg, WParam w, LParam l);
    void detach();
    void dispose(QObject* o);
    void resizeBacking();
    void layoutBars();
    Rect client() const;
};

// The widget of a window the system draws itself.
class WindowWidget : public QWidget {
public:
    WindowWidget(Window* owner, QWidget* parent, Qt::WindowFlags flags);
    Window* owner;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    LResult send(unsigned msg, WParam w, LParam l);
    void mouseMessage(QMouseEvent* e, unsigned msg);
};

}  // namespace plat
