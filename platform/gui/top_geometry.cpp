#include "platform/gui/top_geometry.h"

#include <QApplication>
#include <QEvent>
#include <QMargins>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "platform/gui/gui_app.h"
#include "platform/gui/placement.h"
#include "platform/gui/qt_bridge.h"

namespace plat {

namespace {

// The rectangle a window was asked to take before its frame was known.
constexpr const char* PendingFrameProperty = "plat.pendingFrame";

// The frame the window manager last put around a framed window of this program.
QMargins seenFrame;

bool windowSystemFrames() {
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

bool frameless(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return w->windowFlags().testFlag(Qt::FramelessWindowHint) || type == Qt::Popup || type == Qt::ToolTip ||
           type == Qt::SplashScreen;
}

// The window's own frame, once it shows and the window system has framed it.
std::optional<QMargins> ownFrame(const QWidget* w) {
    if (frameless(w)) return QMargins();
    const QWindow* h = w->windowHandle();
    if (h == nullptr || !w->isVisible() || !h->isExposed()) return std::nullopt;
    return h->frameMargins();
}

QMargins frameOf(const QWidget* w) {
    return ownFrame(w).value_or(seenFrame);
}

Rect grown(const QRect& client, const QMargins& m) {
    return fromQRect(client.marginsAdded(m));
}

Rect onScreen(const Rect& r) {
    const std::vector<Rect> screens = screenRects();
    return keepOnScreen(r, screens);
}

void setFrame(QWidget* w, const Rect& frame, const QMargins& m) {
    const Rect f = onScreen(frame);
    w->setGeometry(f.left + m.left(), f.top + m.top(), std::max(f.width() - m.left() - m.right(), 0),
                   std::max(f.height() - m.top() - m.bottom(), 0));
}

// A window placed before its frame was known: now that it shows, its frame
// goes where it was asked for, around the client size it has.
void settle(QWidget* w) {
    const QVariant pending = w->property(PendingFrameProperty);
    if (!pending.isValid()) return;
    w->setProperty(PendingFrameProperty, QVariant());
    const QMargins m = frameOf(w);
    const QRect asked = pending.toRect();
    const QRect frame(asked.topLeft(), w->size().grownBy(m));
    setFrame(w, fromQRect(frame), m);
}

// Watches the top-level windows show: learns the window manager's frame and
// puts right the windows placed without it.
class FrameWatch : public QObject {
  public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QWindow*>(o);
        if (window == nullptr || !window->isExposed() || window->parent() != nullptr) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowHandle() != window) continue;
            if (const auto m = ownFrame(w); m && !m->isNull()) seenFrame = *m;
            settle(w);
            break;
        }
        return false;
    }
};

void watchFrames() {
    static FrameWatch* watch = nullptr; // lives as long as the application
    if (watch != nullptr || QCoreApplication::instance() == nullptr) return;
    watch = new FrameWatch();
    QCoreApplication::instance()->installEventFilter(watch);
}

} // namespace

// Without a window system (offscreen) the platform may still emulate a
// frame around a window: Qt's own frame geometry stands for it then, and a
// rectangle given places that frame, as Qt's move() does.
Rect topFrameRect(const QWidget* w) {
    if (!windowSystemFrames()) return fromQRect(w->frameGeometry());
    return grown(w->geometry(), frameOf(w));
}

Rect topNormalFrameRect(const QWidget* w) {
    if (!windowSystemFrames()) return fromQRect(w->normalGeometry());
    return grown(w->normalGeometry(), frameOf(w));
}

void placeTopLevel(QWidget* w, const Rect& r) {
    if (!windowSystemFrames()) {
        const QSize extra = w->frameGeometry().size() - w->geometry().size();
        w->move(r.left, r.top);
        w->resize(std::max(r.width() - extra.width(), 0), std::max(r.height() - extra.height(), 0));
        return;
    }
    watchFrames();
    // Noted first: the program may place the window again while it takes
    // this place (it hears of the new size at once), and the last place asked
    // for is the one to put right.
    const bool known = ownFrame(w).has_value();
    w->setProperty(PendingFrameProperty, known ? QVariant() : QVariant(toQRect(r)));
    setFrame(w, r, frameOf(w));
}

bool keepMinimumSize(QWidget* w) {
    if (!w->isWindow()) return false;
    const QSize least = w->size().expandedTo(w->minimumSize());
    if (least == w->size()) return false;
    w->resize(least);
    return true;
}

void handOverPlacement(QWidget* from, QWidget* to) {
    to->setProperty(PendingFrameProperty, from->property(PendingFrameProperty));
    from->setProperty(PendingFrameProperty, QVariant());
}

} // namespace plat
