// The Qt event bridge of the windows the system draws itself: a window's
// widget turns Qt's paint, input, focus and close events into the system's
// messages for its windowProc, and the standard controls' key and right-button
// presses are offered to their own windowProc first.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gui/keys.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/qt_bridge.h"
#include "platform/gui/top_geometry.h"
#include "platform/gui/window.h"
#include "platform/gui/window_internal.h"

namespace plat {

namespace {

constexpr uint32_t ClassDblClks = 0x8; // class style: double clicks are reported

unsigned mouseKeys(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    unsigned k = 0;
    if (b & Qt::LeftButton) k |= MkLButton;
    if (b & Qt::RightButton) k |= MkRButton;
    if (b & Qt::MiddleButton) k |= MkMButton;
    if (m & Qt::ShiftModifier) k |= MkShift;
    if (m & Qt::ControlModifier) k |= MkControl;
    return k;
}

constexpr int PaintBandRows = 64;

} // namespace

WindowWidget::WindowWidget(Window* o, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner(o) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LResult WindowWidget::send(unsigned msg, WParam w, LParam l) {
    return owner != nullptr && owner->impl_->native == this ? owner->impl_->dispatch(msg, w, l) : 0;
}

void WindowWidget::paintEvent(QPaintEvent* e) {
    if (owner == nullptr || owner->impl_->native != this) return;
    owner->updateWindow();
    if (owner == nullptr || owner->impl_->native != this) return;
    QPainter p(this);
    // Only the parts Qt repaints: a blit of the whole image (or of the box
    // around two far-apart fields) costs more than a small repaint's drawing.
    // In bands of at most PaintBandRows rows: Qt hands a taller blit to its
    // own thread pool, a hand-over that costs more than the copy of a window's
    // part and that the thread checker cannot follow.
    const QImage& image = imageOf(owner->impl_->backing);
    for (const QRect& r : e->region())
        for (int top = r.top(); top <= r.bottom(); top += PaintBandRows) {
            const QRect band(r.left(), top, r.width(), std::min(PaintBandRows, r.bottom() + 1 - top));
            p.drawImage(band, image, band);
        }
    if (caretShownIn(owner)) {
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(toQRect(caretRect()), Qt::white);
    }
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    if (owner == nullptr || owner->impl_->native != this || keepMinimumSize(this)) return;
    if (owner->impl_->host == nullptr) owner->impl_->applySizing();
    owner->impl_->layoutBars();
    owner->impl_->resizeBacking();
    Rect c = owner->impl_->client();
    WParam kind = window()->isMinimized() ? 1 : window()->isMaximized() ? 2 : 0;
    send(WmSize, kind, makeLParam(c.width(), c.height()));
}

void WindowWidget::moveEvent(QMoveEvent*) {
    if (owner != nullptr && owner->impl_->host != nullptr) return; // the host reports the window's moves
    send(WmMove, 0, makeLParam(x(), y()));
}

namespace {

// The characters a key press types, as the system's keyboard translation
// makes them: Ctrl with a letter its control code (1-26); Enter, Backspace,
// Escape and Tab their own codes; any other key its text without control
// characters. Qt's text of Delete is DEL (0x7F): the system's Delete key types
// nothing, it acts through its key-down message alone, as the cursor keys do.
std::string typedChars(const QKeyEvent& e, int vk) {
    if ((e.modifiers() & Qt::ControlModifier) && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z)
        return std::string(1, static_cast<char>(e.key() - Qt::Key_A + 1));
    if (vk == VkReturn) return "\r";
    if (vk == VkBack) return "\b";
    if (vk == VkEscape) return "\x1b";
    if (vk == VkTab) return "\t";
    std::string chars = fromQString(e.text());
    std::erase_if(chars, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return chars;
}

} // namespace

std::vector<KeyMessage> keyMessages(const QKeyEvent& e, bool press) {
    std::vector<KeyMessage> out;
    bool alt = e.modifiers() & Qt::AltModifier;
    KeyInfo k = keyInfoFor(e.key(), e.modifiers() & Qt::KeypadModifier);
    if (!press) {
        if (k.vk != 0)
            out.push_back(
                {alt ? WmSysKeyUp : WmKeyUp, static_cast<WParam>(k.vk), keyLParam(k, false, true, alt)});
        return out;
    }
    LParam lp = keyLParam(k, e.isAutoRepeat(), false, alt);
    if (k.vk != 0) out.push_back({alt ? WmSysKeyDown : WmKeyDown, static_cast<WParam>(k.vk), lp});
    if (alt) return out;
    for (char c : typedChars(e, k.vk))
        out.push_back({WmChar, static_cast<unsigned char>(c), lp});
    return out;
}

HandlerGuard::HandlerGuard(WindowId id) {
    for (Window* w = findWindow(id); w != nullptr; w = w->parent()) {
        ++w->impl_->handlerDepth;
        held_.push_back({w->impl_.get(), w->impl_->life});
    }
}

HandlerGuard::~HandlerGuard() {
    for (auto& [impl, life] : held_)
        if (*life) --impl->handlerDepth;
}

std::vector<KeyMessage> filterKeyMessages(WindowId window, const std::vector<KeyMessage>& msgs) {
    if (!hasMessageFilter()) return msgs;
    HandlerGuard guard(window);
    std::vector<KeyMessage> passed;
    for (const KeyMessage& m : msgs) {
        if (!offerToMessageFilter(FilterMessage{window, m.msg, m.wParam, m.lParam, 0})) {
            passed.push_back(m);
            continue;
        }
        // A consumed key is never translated, so it makes no characters.
        if (m.msg == WmKeyDown || m.msg == WmSysKeyDown) break;
    }
    return passed;
}

// Qt's shortcuts (a menu bar's mnemonics, a button's Alt letter) would take a
// key before the window saw it. With a message filter the filter and then the
// window come first, as the system expects; an unconsumed Alt key reaches the
// menu bar through defWindowProc.
bool WindowWidget::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride && hasMessageFilter()) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void WindowWidget::keyPressEvent(QKeyEvent* e) {
    if (owner == nullptr) return;
    WindowId id = owner->id();
    for (const KeyMessage& m : filterKeyMessages(id, keyMessages(*e, true))) {
        if (findWindow(id) == nullptr) return; // a handler (or the filter) closed the window
        send(m.msg, m.wParam, m.lParam);
    }
}

void WindowWidget::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat() || owner == nullptr) return; // a held key repeats its down message only
    WindowId id = owner->id();
    for (const KeyMessage& m : filterKeyMessages(id, keyMessages(*e, false)))
        if (findWindow(id) != nullptr) send(m.msg, m.wParam, m.lParam);
}

void WindowWidget::mouseMessage(QMouseEvent* e, unsigned msg) {
    QPoint p = e->position().toPoint();
    send(msg, mouseKeys(e->buttons(), e->modifiers()), makeLParam(p.x(), p.y()));
}

void WindowWidget::mousePressEvent(QMouseEvent* e) {
    unsigned msg = e->button() == Qt::RightButton    ? WmRButtonDown
                   : e->button() == Qt::MiddleButton ? WmMButtonDown
                                                     : WmLButtonDown;
    mouseMessage(e, msg);
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* e) {
    unsigned msg = e->button() == Qt::RightButton    ? WmRButtonUp
                   : e->button() == Qt::MiddleButton ? WmMButtonUp
                                                     : WmLButtonUp;
    mouseMessage(e, msg);
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    bool dbl = owner != nullptr && owner->impl_->cls && (owner->impl_->cls->style & ClassDblClks);
    if (e->button() == Qt::RightButton)
        mouseMessage(e, dbl ? WmRButtonDblClk : WmRButtonDown);
    else if (e->button() == Qt::LeftButton)
        mouseMessage(e, dbl ? WmLButtonDblClk : WmLButtonDown);
}

void WindowWidget::mouseMoveEvent(QMouseEvent* e) {
    mouseMessage(e, WmMouseMove);
}

void WindowWidget::wheelEvent(QWheelEvent* e) {
    QPoint g = e->globalPosition().toPoint();
    send(WmMouseWheel,
         makeWParam(static_cast<int>(mouseKeys(e->buttons(), e->modifiers())), e->angleDelta().y()),
         makeLParam(g.x(), g.y()));
}

// While a drop-down holds the keys, Qt's focus changes are not the system's:
// the window that lent them had lost the focus already.
void WindowWidget::focusInEvent(QFocusEvent*) {
    repaintCaretOf(owner);
    if (focusChangeIsTheSystems(this, true)) send(WmSetFocus, 0, 0);
}
void WindowWidget::focusOutEvent(QFocusEvent*) {
    repaintCaretOf(owner);
    if (focusChangeIsTheSystems(this, false)) send(WmKillFocus, 0, 0);
}

void WindowWidget::closeEvent(QCloseEvent* e) {
    e->ignore(); // the window decides: the default handler destroys it
    send(WmClose, 0, 0);
}

// ---- standard controls ----

class ControlInputFilter : public QObject {
  public:
    bool eventFilter(QObject* o, QEvent* e) override {
        const QEvent::Type t = e->type();
        const bool right =
            t == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton;
        if (t != QEvent::KeyPress && !right) return false;
        const QVariant v = o->property(WindowIdProperty);
        const WindowId id = v.isValid() ? v.toUInt() : 0;
        if (id == 0 || findWindow(id) == nullptr) return false;
        std::vector<KeyMessage> msgs;
        if (right) {
            const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
            msgs.push_back({WmRButtonDown, MkRButton, makeLParam(p.x(), p.y())});
        } else {
            msgs = keyMessages(*static_cast<QKeyEvent*>(e), true);
        }
        HandlerGuard guard(id);
        size_t passedOn = 0;
        for (const KeyMessage& m : msgs) {
            Window* w = findWindow(id);
            if (w == nullptr) return true; // the handler closed it
            w->impl_->offered = m.msg;
            w->impl_->offeredPassedOn = false;
            w->impl_->dispatch(m.msg, m.wParam, m.lParam);
            w = findWindow(id);
            if (w == nullptr) return true;
            passedOn += w->impl_->offeredPassedOn ? 1 : 0;
            w->impl_->offered = 0;
        }
        return passedOn < msgs.size();
    }
};

void routeControlInput(QWidget* control) {
    static ControlInputFilter* filter = new ControlInputFilter(); // lives as long as the application
    control->installEventFilter(filter);
}

} // namespace plat
