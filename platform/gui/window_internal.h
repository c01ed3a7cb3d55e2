#pragma once
// Inside the window layer only: the widget behind a plain window, the posted
// message event and the window's private state.
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window_class.h"

class QKeyEvent;
class QMenuBar;
class QScrollBar;

namespace plat {

// Named only: window.cpp, which implements it, stands on this header.
class Window;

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

// The Qt property holding the WindowId of a window's widget, so the layer can
// find the window a Qt event belongs to.
constexpr const char* WindowIdProperty = "platWindowId";

// The top-level widget of a window that has (or had) a menu bar: the bar as a
// non-client strip on top, the window's own widget below as its client area.
// The window keeps its widget; only the window-level operations (placement,
// title, show, close) go to the host.
class FrameHost : public QWidget {
  public:
    FrameHost(Window* owner, QWidget* parent, Qt::WindowFlags flags);
    ~FrameHost() override;
    // Puts a top-level window's widget into a host (once); null for a child
    // window or a window that is gone.
    static FrameHost* ensure(Window& w);
    static FrameHost* of(const Window& w);
    QMenuBar* bar() const { return bar_; }
    // The bar's height as laid out; 0 while it is hidden.
    int barHeight() const;
    void layoutParts();
    Window* owner;

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    QMenuBar* bar_ = nullptr;
};

// The window's private state.
struct WindowImpl {
    Window* owner = nullptr;
    QPointer<QWidget> widget;
    QPointer<FrameHost> host; // set once the window has had a menu bar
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
    QEventLoop* modalLoop = nullptr; // the running modal loop, on runModal's stack
    bool modalEnded = false;
    int modalCode = -1;
    WindowPlacement lastPlacement;
    int handlerDepth = 0;
    bool destroying = false;
    std::shared_ptr<bool> life = std::make_shared<bool>(true);
    // The input message offered to a standard control's windowProc, and
    // whether that windowProc passed it on to defWindowProc.
    unsigned offered = 0;
    bool offeredPassedOn = false;
    // The sizing rule of a top-level window and the rectangle it last kept.
    std::function<Rect(int edges, const Rect& proposed)> sizing; // a Window::SizingHook
    Rect sizedRect;
    bool inSizing = false;
    void applySizing();

    // The window's top-level widget: the host when there is one.
    QWidget* top() const;
    LResult dispatch(unsigned msg, WParam w, LParam l);
    void detach();
    void dispose(QObject* o);
    void resizeBacking();
    void layoutBars();
    void defaultSysKey(int vk);
    Rect client() const;
};

// The caret (window.cpp): whether it shows in `w` now, where it stands, and a
// repaint of its area when `w` has it.
bool caretShownIn(const Window* w);
Rect caretRect();
void repaintCaretOf(const Window* w);

// Has `w` show area `r` of its widget: at once, or with the next frame while
// paint pacing is on (frame_pacer.cpp).
void showWhenDue(Window& w, const QRect& r);

// One key message made from a Qt key event.
struct KeyMessage {
    unsigned msg;
    WParam wParam;
    LParam lParam;
};
// The messages of a key press (the key message, then its characters; no
// characters with Alt) or of a release (the key message only). Empty for a
// key the system does not know and no characters.
std::vector<KeyMessage> keyMessages(const QKeyEvent& e, bool press);
// Counts as a running handler of a window and of its parents for as long as
// it lives, so a filter (or handler) that destroys one of them only schedules
// the deletion of its widget while Qt is still delivering an event to it.
class HandlerGuard {
  public:
    explicit HandlerGuard(WindowId id);
    ~HandlerGuard();
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;

  private:
    std::vector<std::pair<WindowImpl*, std::shared_ptr<bool>>> held_;
};

// Offers key messages to the message filter in order and stops at the first
// consumed one; a consumed key-down also drops its characters. Returns the
// messages that passed, for the window.
std::vector<KeyMessage> filterKeyMessages(WindowId window, const std::vector<KeyMessage>& msgs);

// Offers the key presses and right-button presses of a standard control to
// its own windowProc first, as a subclassed control gets them; what that
// windowProc passes on to defWindowProc goes on to the control as usual.
void routeControlInput(QWidget* control);

// Drop-downs (popup.cpp): top-level pop-up windows without a caption, which
// the window manager leaves alone and the display never focuses.
Qt::WindowFlags dropDownFlags();
bool isDropDown(const QWidget* top);
// Focusing a window of a drop-down lends it the keys of the focused window
// (`life` is the window's life flag): it gets WmSetFocus, the window that had
// the focus WmKillFocus.
void lendKeys(Window& to, std::shared_ptr<bool> life);
// The window the keys are lent to, and the window focused when they were
// lent; null when none.
Window* keyHolder();
Window* keyLender();
// Ends the loan without messages (the caller sends them) as `next` takes the
// focus; the holder it had.
Window* endKeyLoan(const QWidget* next);
// Whether Qt's focus change of `w` (in: gained, else lost) is one the window
// hears of: none while the keys are on loan, and no second loss.
bool focusChangeIsTheSystems(const QWidget* w, bool in);
// Whether `w`, still Qt's focus widget, lost the system's focus already (the
// keys it lent went elsewhere): its window has the focus no more.
bool lostTheFocusAlready(const QWidget* w);
// A holder that goes: the loan ends and the focus window gets its focus back.
void forgetKeyHolder(const Window& w);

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
    bool event(QEvent* e) override;

  private:
    LResult send(unsigned msg, WParam w, LParam l);
    void mouseMessage(QMouseEvent* e, unsigned msg);
};

} // namespace plat
