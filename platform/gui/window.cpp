#include "platform/gui/window.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <clocale>
#include <mutex>
#include <unordered_map>

#include "platform/gui/keys.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/qt_bridge.h"
#include "platform/gui/top_geometry.h"
#include "platform/gui/window_internal.h"
#include "platform/sys/log.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRA_TSAN_HANDOFF 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KESTRA_TSAN_HANDOFF 1
#endif
#ifdef KESTRA_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace plat {

namespace {

// Qt hands a posted event to the receiving thread under locks of its own,
// which ThreadSanitizer cannot see (Qt is not built with it): without being
// told, it takes the receiver's read of a message the poster wrote for a race.
#ifdef KESTRA_TSAN_HANDOFF
void handOff(QEvent* e) {
    __tsan_release(e);
}
void takeOver(QEvent* e) {
    __tsan_acquire(e);
}
#else
void handOff(QEvent*) {}
void takeOver(QEvent*) {}
#endif

constexpr const char* WindowTag = "window";
constexpr uint32_t ClassDblClks = 0x8; // class style: double clicks are reported
constexpr int CaretBlinkMs = 530;

// ---- registry of window ids ----
std::mutex registryMutex;
std::unordered_map<WindowId, Window*> registry;
std::unordered_map<WindowId, MessageReceiver*> receivers;
std::atomic<WindowId> nextId{1};

std::mutex classMutex;
std::unordered_map<std::string, std::pair<uint16_t, WindowClass>> classes;
uint16_t nextAtom = 0xC000;

std::mutex screenMutex;
std::optional<std::vector<Rect>> injectedScreens;

Window* capturedWindow = nullptr;

struct Caret {
    Window* owner = nullptr;
    Rect rect;
    int hideCount = 1;
    bool blinkOn = true;
    QTimer* timer = nullptr;
} caret;

bool isRegistered(WindowId id) {
    std::lock_guard g(registryMutex);
    return registry.count(id) != 0;
}

unsigned mouseKeys(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    unsigned k = 0;
    if (b & Qt::LeftButton) k |= MkLButton;
    if (b & Qt::RightButton) k |= MkRButton;
    if (b & Qt::MiddleButton) k |= MkMButton;
    if (m & Qt::ShiftModifier) k |= MkShift;
    if (m & Qt::ControlModifier) k |= MkControl;
    return k;
}

// A caret marks where typed keys go: it shows only in a window with the
// focus, or in the one that lent its keys to a drop-down (they still go to
// its field), whatever a window without the focus left of it.
bool caretShownIn(const Window* w) {
    if (caret.owner != w || caret.hideCount != 0 || !caret.blinkOn) return false;
    return w->hasFocus() || (keyHolder() != nullptr && keyLender() == w);
}

void updateCaretArea() {
    if (caret.owner != nullptr && caret.owner->widget() != nullptr)
        caret.owner->widget()->update(toQRect(caret.rect));
}

} // namespace

uint16_t registerWindowClass(const WindowClass& wc) {
    std::lock_guard g(classMutex);
    if (wc.name.empty() || classes.count(wc.name) != 0) return 0;
    uint16_t atom = nextAtom++;
    classes.emplace(wc.name, std::make_pair(atom, wc));
    return atom;
}

std::optional<WindowClass> findWindowClass(const std::string& name) {
    std::lock_guard g(classMutex);
    auto it = classes.find(name);
    if (it == classes.end()) return std::nullopt;
    return it->second.second;
}

bool MessageReceiver::event(QEvent* e) {
    takeOver(e);
    if (e->type() != PostedMessageEvent) return QObject::event(e);
    auto* m = static_cast<PostedMessage*>(e);
    if (owner != nullptr && isRegistered(m->id)) owner->impl_->dispatch(m->msg, m->wParam, m->lParam);
    return true;
}

bool postMessage(WindowId id, unsigned msg, WParam wParam, LParam lParam) {
    std::lock_guard g(registryMutex); // held so the receiver cannot go away meanwhile
    auto it = receivers.find(id);
    if (it == receivers.end()) return false;
    auto* m = new PostedMessage(id, msg, wParam, lParam);
    handOff(m);
    QCoreApplication::postEvent(it->second, m);
    return true;
}

Window* findWindow(WindowId id) {
    std::lock_guard g(registryMutex);
    auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

// ---- Impl ----

// Exceptions stop here: a handler that throws is logged and answers 0.
LResult Window::Impl::dispatch(unsigned msg, WParam w, LParam l) {
    std::shared_ptr<bool> alive = life;
    ++handlerDepth;
    LResult r = 0;
    try {
        r = owner->windowProc(msg, w, l);
    } catch (const std::exception& ex) {
        logError(WindowTag, "message %u: %s", msg, ex.what());
    } catch (...) {
        logError(WindowTag, "message %u: unknown exception", msg);
    }
    if (*alive) --handlerDepth; // the handler may have deleted the window
    return r;
}

void Window::Impl::dispose(QObject* o) {
    if (o == nullptr) return;
    if (handlerDepth > 0)
        o->deleteLater();
    else
        delete o;
}

// Forgets the widget: the id leaves the registry, timers stop, caret and capture go.
void Window::Impl::detach() {
    {
        std::lock_guard g(registryMutex);
        registry.erase(id);
        receivers.erase(id);
    }
    QObject::disconnect(destroyedConnection);
    for (auto& [tid, t] : timers) {
        t->stop();
        dispose(t);
    }
    timers.clear();
    if (caret.owner == owner) Window::destroyCaret();
    if (capturedWindow == owner) capturedWindow = nullptr;
    forgetKeyHolder(*owner);
    if (modalLoop != nullptr) modalLoop->quit(); // the run answers -1 unless ended
    if (receiver != nullptr) receiver->owner = nullptr;
    dispose(receiver);
    receiver = nullptr;
    bars[0] = bars[1] = nullptr;
    native = nullptr;
}

QWidget* Window::Impl::top() const {
    if (host != nullptr) return host;
    return widget;
}

Rect Window::Impl::client() const {
    if (widget == nullptr) return {};
    int w = widget->width(), h = widget->height();
    if (bars[SbVert] != nullptr && !bars[SbVert]->isHidden()) w -= bars[SbVert]->sizeHint().width();
    if (bars[SbHorz] != nullptr && !bars[SbHorz]->isHidden()) h -= bars[SbHorz]->sizeHint().height();
    return Rect{0, 0, std::max(w, 0), std::max(h, 0)};
}

namespace {

constexpr int VkF4 = VkF1 + 3;

// The mnemonic letter of a menu text ("&File" gives 'F'; "&&" is a plain "&").
QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] != u'&') return text[i + 1].toUpper();
        ++i;
    }
    return QChar();
}

} // namespace

// What Windows does with an Alt key nobody handled: Alt+F4 closes the
// top-level window; Alt with a letter or digit opens the menu-bar popup of
// that mnemonic.
void Window::Impl::defaultSysKey(int vk) {
    Window* top = owner;
    while (top->parent() != nullptr && top->impl_->top() != nullptr && !top->impl_->top()->isWindow())
        top = top->parent();
    if (vk == VkF4) {
        top->sendMessage(WmClose, 0, 0);
        return;
    }
    bool letter = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
    FrameHost* host = top->impl_->host;
    if (!letter || host == nullptr || host->bar()->isHidden()) return;
    for (QAction* a : host->bar()->actions())
        if (a->isVisible() && a->isEnabled() && mnemonicOf(a->text()) == QChar(vk)) {
            host->bar()->setActiveAction(a);
            return;
        }
}

void Window::Impl::layoutBars() {
    Rect c = client();
    if (bars[SbVert] != nullptr)
        bars[SbVert]->setGeometry(c.right, 0, bars[SbVert]->sizeHint().width(), c.bottom);
    if (bars[SbHorz] != nullptr)
        bars[SbHorz]->setGeometry(0, c.bottom, c.right, bars[SbHorz]->sizeHint().height());
}

void Window::Impl::resizeBacking() {
    Rect c = client();
    if (native == nullptr || (c.width() == backing.width() && c.height() == backing.height())) return;
    Bitmap next(c.width(), c.height());
    if (!backing.isNull()) {
        QPainter p(&next.impl()->image);
        p.drawImage(0, 0, imageOf(backing));
    }
    backing = next;
    invalid = QRegion(toQRect(c));
    erasePending = true;
}

// ---- WindowWidget ----

WindowWidget::WindowWidget(Window* o, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner(o) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LResult WindowWidget::send(unsigned msg, WParam w, LParam l) {
    return owner != nullptr && owner->impl_->native == this ? owner->impl_->dispatch(msg, w, l) : 0;
}

void WindowWidget::paintEvent(QPaintEvent*) {
    if (owner == nullptr || owner->impl_->native != this) return;
    owner->updateWindow();
    if (owner == nullptr || owner->impl_->native != this) return;
    QPainter p(this);
    p.drawImage(0, 0, imageOf(owner->impl_->backing));
    if (caretShownIn(owner)) {
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(toQRect(caret.rect), Qt::white);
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
    if (caret.owner == owner) updateCaretArea();
    if (focusChangeIsTheSystems(this, true)) send(WmSetFocus, 0, 0);
}
void WindowWidget::focusOutEvent(QFocusEvent*) {
    if (caret.owner == owner) updateCaretArea();
    if (focusChangeIsTheSystems(this, false)) send(WmKillFocus, 0, 0);
}

void WindowWidget::closeEvent(QCloseEvent* e) {
    e->ignore(); // the window decides: the default handler destroys it
    send(WmClose, 0, 0);
}

// ---- FrameHost ----

namespace {

// Qt's bar takes the keyboard when Alt is pressed and released alone; here the
// Alt keys belong to the window (and the message filter), so that is left out.
class HostMenuBar : public QMenuBar {
  public:
    using QMenuBar::QMenuBar;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Alt || key == Qt::Key_Meta) return false;
        }
        return QMenuBar::eventFilter(o, e);
    }
};

} // namespace

FrameHost::FrameHost(Window* o, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), owner(o) {
    bar_ = new HostMenuBar(this);
    bar_->setNativeMenuBar(false);
    bar_->hide();
}

FrameHost::~FrameHost() {
    if (owner != nullptr && owner->impl_->host == this) owner->impl_->host = nullptr;
}

FrameHost* FrameHost::of(const Window& w) {
    return w.impl_->host;
}

FrameHost* FrameHost::ensure(Window& w) {
    Window::Impl& impl = *w.impl_;
    if (impl.host != nullptr) return impl.host;
    QWidget* inner = impl.widget;
    if (inner == nullptr || !inner->isWindow()) return nullptr;
    bool visible = inner->isVisible();
    Qt::WindowStates state = inner->windowState();
    auto* host = new FrameHost(&w, inner->parentWidget(), inner->windowFlags());
    host->setWindowTitle(inner->windowTitle());
    host->setWindowIcon(inner->windowIcon());
    host->setGeometry(inner->geometry());
    handOverPlacement(inner, host);
    if (inner->testAttribute(Qt::WA_ForceDisabled)) {
        host->setEnabled(false);
        inner->setEnabled(true);
    }
    impl.host = host;
    inner->setParent(host, Qt::Widget);
    inner->setWindowTitle(QString());
    host->setFocusProxy(inner);
    host->layoutParts();
    inner->show();
    if (visible) {
        host->setWindowState(state);
        host->show();
    }
    return host;
}

int FrameHost::barHeight() const {
    if (bar_->isHidden()) return 0;
    int h = bar_->heightForWidth(width());
    return h > 0 ? h : bar_->sizeHint().height();
}

void FrameHost::layoutParts() {
    int h = barHeight();
    if (!bar_->isHidden()) bar_->setGeometry(0, 0, width(), h);
    if (owner != nullptr && owner->widget() != nullptr)
        owner->widget()->setGeometry(0, h, width(), std::max(height() - h, 0));
}

void FrameHost::resizeEvent(QResizeEvent*) {
    if (keepMinimumSize(this)) return;
    if (owner != nullptr && owner->impl_->host == this) owner->impl_->applySizing();
    layoutParts();
}

void FrameHost::moveEvent(QMoveEvent*) {
    if (owner != nullptr && owner->impl_->host == this)
        owner->impl_->dispatch(WmMove, 0, makeLParam(x(), y()));
}

void FrameHost::closeEvent(QCloseEvent* e) {
    e->ignore(); // the window decides, as for a window without a host
    if (owner != nullptr && owner->impl_->host == this) owner->impl_->dispatch(WmClose, 0, 0);
}

// ---- Window ----

Window::Window() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

Window::~Window() {
    destroy();
    *impl_->life = false;
}

bool Window::alive() const {
    return impl_->widget != nullptr;
}
WindowId Window::id() const {
    return impl_->id;
}
Window* Window::parent() const {
    return impl_->parent;
}
int Window::controlId() const {
    return impl_->controlId;
}

void Window::setParent(Window* parent, bool framed) {
    QWidget* w = impl_->widget;
    if (w == nullptr) return;
    if (impl_->host != nullptr) {
        // A window that had a menu bar leaves its frame only to become a
        // child again (its bar taken off first), and the frame goes.
        if (parent == nullptr || !impl_->host->bar()->isHidden()) return;
        FrameHost* host = std::exchange(impl_->host, nullptr);
        host->owner = nullptr;
        host->setFocusProxy(nullptr);
        w->setParent(parent->widget(), Qt::Widget);
        // The frame carried the window's text: it stays the window's, for
        // text() and for a frame it floats out in again.
        w->setWindowTitle(host->windowTitle());
        host->deleteLater();
        impl_->parent = parent;
        w->show();
        return;
    }
    const bool visible = w->isVisible();
    if (parent != nullptr && parent->widget() != nullptr)
        w->setParent(parent->widget(), Qt::Widget);
    else
        w->setParent(nullptr, framed ? Qt::Window : Qt::Window | Qt::FramelessWindowHint);
    impl_->parent = parent;
    if (visible) w->show();
}
QWidget* Window::widget() const {
    return impl_->widget;
}

void Window::adoptWidget(QWidget* w, const CreateParams& params) {
    impl_->widget = w;
    impl_->parent = params.parent;
    impl_->controlId = params.controlId;
    if (!params.className.empty()) impl_->cls = findWindowClass(params.className);
    impl_->id = nextId++;
    impl_->receiver = new MessageReceiver(this);
    impl_->destroyedConnection = QObject::connect(w, &QObject::destroyed, [impl = impl_.get()] {
        impl->widget = nullptr;
        if (FrameHost* host =
                std::exchange(impl->host, nullptr)) { // the client went alone: the frame follows
            host->owner = nullptr;
            host->deleteLater();
        }
        impl->detach();
        impl->owner->widgetGone();
    });
    {
        std::lock_guard g(registryMutex);
        registry[impl_->id] = this;
        receivers[impl_->id] = impl_->receiver;
    }
    w->setProperty(WindowIdProperty, QVariant::fromValue<uint>(impl_->id));
    if (!params.title.empty()) w->setWindowTitle(toQString(params.title));
    impl_->topmost = params.exStyle & WsExTopmost;
    setCursorShape(impl_->cursor);
}

bool Window::create(const CreateParams& params) {
    if (alive()) return false;
    ensureGuiApp();
    bool child = (params.style & WsChild) && params.parent != nullptr && params.parent->widget() != nullptr;
    // The caption style includes the border style: a bordered pop-up is still
    // one without a caption.
    const bool dropDown = !child && (params.style & WsPopup) && (params.style & WsCaption) != WsCaption;
    Qt::WindowFlags flags = child ? Qt::Widget : dropDown ? dropDownFlags() : Qt::Window;
    if ((params.exStyle & WsExToolWindow) && !dropDown) flags |= Qt::Tool;
    if (params.exStyle & WsExTopmost) flags |= Qt::WindowStaysOnTopHint;
    QWidget* parentWidget = params.parent != nullptr ? params.parent->widget() : nullptr;
    auto* w = new WindowWidget(this, parentWidget, flags);
    if (dropDown) w->setAttribute(Qt::WA_ShowWithoutActivating);
    if (!child && !w->isEnabled()) w->setEnabled(true); // owned by a disabled window: still enabled
    impl_->native = w;
    adoptWidget(w, params);
    for (int bar : {SbHorz, SbVert}) {
        if (!(params.style & (bar == SbVert ? WsVScroll : WsHScroll))) continue;
        auto* sb = new QScrollBar(bar == SbVert ? Qt::Vertical : Qt::Horizontal, w);
        impl_->bars[bar] = sb;
        unsigned msg = bar == SbVert ? WmVScroll : WmHScroll;
        QObject::connect(sb, &QAbstractSlider::actionTriggered, [this, sb, msg](int action) {
            // By QAbstractSlider::SliderAction: none, step add and sub, page add and sub, to minimum, to
            // maximum, move.
            static constexpr int codes[] = {-1,       SbLineDown, SbLineUp, SbPageDown,
                                            SbPageUp, SbTop,      SbBottom, SbThumbTrack};
            int code = action > 0 && action < 8 ? codes[action] : -1;
            if (code < 0) return;
            int pos = sb->sliderPosition();
            if (code != SbThumbTrack) sb->setSliderPosition(sb->value()); // the window moves the thumb itself
            impl_->dispatch(msg, makeWParam(code, pos), 0);
        });
        QObject::connect(sb, &QAbstractSlider::sliderReleased, [this, sb, msg] {
            impl_->dispatch(msg, makeWParam(SbThumbPosition, sb->sliderPosition()), 0);
            impl_->dispatch(msg, makeWParam(SbEndScroll, 0), 0);
        });
    }
    moveWindow(params.rect, false);
    impl_->layoutBars();
    impl_->resizeBacking();
    if (impl_->dispatch(WmCreate, 0, 0) == -1) {
        destroy();
        return false;
    }
    Rect c = clientRect();
    impl_->dispatch(WmSize, 0, makeLParam(c.width(), c.height()));
    if (params.style & WsVisible && impl_->top() != nullptr)
        impl_->top()->show(); // WmCreate may have set a menu bar
    invalidate(true);
    return true;
}

void Window::destroy() {
    if (impl_->widget == nullptr || impl_->destroying) return;
    impl_->destroying = true;
    impl_->dispatch(WmDestroy, 0, 0);
    QPointer<QWidget> w = impl_->top();
    if (impl_->native != nullptr) impl_->native->owner = nullptr;
    if (impl_->host != nullptr) impl_->host->owner = nullptr;
    impl_->host = nullptr; // goes with the widget; a window created again starts without
    impl_->detach();
    impl_->widget = nullptr;
    if (w != nullptr) {
        w->hide();
        impl_->dispose(w);
    }
    impl_->destroying = false;
}

LResult Window::windowProc(unsigned msg, WParam wParam, LParam lParam) {
    return defWindowProc(msg, wParam, lParam);
}

LResult Window::defWindowProc(unsigned msg, WParam wParam, LParam) {
    if (msg == impl_->offered) impl_->offeredPassedOn = true;
    switch (msg) {
    case WmEraseBkgnd: {
        if (!impl_->cls || !impl_->cls->hasBackground || wParam == 0) return 0;
        auto* dc = reinterpret_cast<Dc*>(wParam);
        dc->fillRect(clientRect(), impl_->cls->background);
        return 1;
    }
    case WmPaint: {
        PaintDc dc(*this);
        return 0;
    }
    case WmClose:
        destroy();
        return 0;
    case WmSysKeyDown:
        impl_->defaultSysKey(static_cast<int>(wParam));
        return 0;
    default:
        return 0;
    }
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

LResult Window::sendMessage(unsigned msg, WParam wParam, LParam lParam) {
    return impl_->dispatch(msg, wParam, lParam);
}

Rect Window::windowRect() const {
    QWidget* w = impl_->top();
    if (w == nullptr) return {};
    if (w->isWindow()) return topFrameRect(w);
    QPoint g = w->mapToGlobal(QPoint(0, 0));
    return Rect{g.x(), g.y(), g.x() + w->width(), g.y() + w->height()};
}

Rect Window::rectInParent() const {
    QWidget* w = impl_->top();
    if (w == nullptr) return {};
    return w->isWindow() ? windowRect() : fromQRect(w->geometry());
}

Rect Window::clientRect() const {
    return impl_->client();
}

void Window::setSizingHook(SizingHook hook) {
    impl_->sizing = std::move(hook);
    impl_->sizedRect = windowRect();
}

void Window::Impl::applySizing() {
    if (!sizing || inSizing) return;
    QWidget* w = top();
    if (w == nullptr || !w->isWindow()) {
        sizedRect = {};
        return;
    }
    const Rect r = owner->windowRect();
    int edges = 0;
    if (!sizedRect.empty()) {
        if (r.left != sizedRect.left) edges |= SizingLeft;
        if (r.top != sizedRect.top) edges |= SizingTop;
        if (r.right != sizedRect.right) edges |= SizingRight;
        if (r.bottom != sizedRect.bottom) edges |= SizingBottom;
    } else {
        edges = SizingRight | SizingBottom;
    }
    sizedRect = r;
    if (edges == 0) return;
    const Rect want = sizing(edges, r);
    if (want == r) return;
    inSizing = true;
    owner->moveWindow(want, false);
    inSizing = false;
    sizedRect = owner->windowRect();
}

bool Window::clientToScreen(Point& p) const {
    QWidget* w = impl_->widget;
    if (w == nullptr) return false;
    QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
    p = {g.x(), g.y()};
    return true;
}

bool Window::screenToClient(Point& p) const {
    QWidget* w = impl_->widget;
    if (w == nullptr) return false;
    QPoint c = w->mapFromGlobal(QPoint(p.x, p.y));
    p = {c.x(), c.y()};
    return true;
}

void Window::moveWindow(const Rect& r, bool repaint) {
    QWidget* w = impl_->top();
    if (w == nullptr) return;
    if (w->isWindow()) {
        placeTopLevel(w, r);
    } else {
        w->setGeometry(toQRect(r));
    }
    if (repaint) invalidate(true);
}

void Window::show(int showCmd) {
    QWidget* w = impl_->top();
    if (w == nullptr) return;
    switch (showCmd) {
    case SwHide:
        w->hide();
        break;
    case SwShowMinimized:
    case SwMinimize:
        w->showMinimized();
        break;
    case SwShowMaximized:
        w->showMaximized();
        break;
    case SwShowNormal:
    case SwRestore:
        w->showNormal();
        break;
    case SwShowNoActivate:
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
        w->show();
        break;
    default:
        w->show();
        break;
    }
}

bool Window::isVisible() const {
    return impl_->widget != nullptr && impl_->widget->isVisible();
}

void Window::setText(const std::string& text) {
    if (QWidget* w = impl_->top()) w->setWindowTitle(toQString(text));
}

void Window::setToolTip(const std::string& text) {
    if (QWidget* w = impl_->top()) w->setToolTip(toQString(text));
}

std::string Window::toolTip() const {
    QWidget* w = impl_->top();
    return w != nullptr ? fromQString(w->toolTip()) : std::string();
}

std::string Window::text() const {
    QWidget* w = impl_->top();
    return w != nullptr ? fromQString(w->windowTitle()) : std::string();
}

void Window::setTopmost(bool on) {
    QWidget* w = impl_->top();
    impl_->topmost = on;
    if (w == nullptr || !w->isWindow()) return;
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    bool visible = w->isVisible();
    QRect g = w->geometry();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, on); // hides the window
    w->setGeometry(g);
    if (visible) w->show();
}

bool Window::isTopmost() const {
    return impl_->topmost;
}

void Window::setMinimumWindowWidth(int width) {
    QWidget* w = impl_->top();
    if (w == nullptr || !w->isWindow()) return;
    w->setMinimumWidth(std::max(width, 0));
}

void Window::lockWindowWidth(bool on) {
    QWidget* w = impl_->top();
    if (w == nullptr || !w->isWindow()) return;
    if (on) {
        w->setFixedWidth(w->width());
    } else {
        w->setMinimumWidth(0);
        w->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void Window::setMinimumWindowHeight(int height) {
    QWidget* w = impl_->top();
    if (w == nullptr || !w->isWindow()) return;
    w->setMinimumHeight(std::max(height, 0));
}

void Window::raiseAmongSiblings() {
    if (QWidget* w = widget()) w->raise();
}

void Window::setForeground() {
    if (QWidget* w = impl_->top()) {
        w->raise();
        if (!isDropDown(w)) w->activateWindow(); // a drop-down never takes the display's focus
    }
}

// The system's focus rule: focusing a window whose top-level window is not
// the active one activates that top-level window first, so the keys follow
// (a drop-down list, a dialog). Qt would only note the focus widget of an
// inactive window, and the display's keys would stay with the old window.
// A drop-down borrows the keys instead (popup.cpp); focusing any other window
// takes them back from it.
void Window::setFocus() {
    QWidget* w = impl_->widget;
    if (w == nullptr) return;
    QWidget* top = w->window();
    if (isDropDown(top)) {
        lendKeys(*this, impl_->life);
        return;
    }
    if (top->isVisible() && !top->isActiveWindow()) top->activateWindow();
    w->setFocus(Qt::OtherFocusReason); // no focus messages while the keys are on loan
    Window* holder = endKeyLoan(w);
    if (holder == nullptr) return;
    holder->sendMessage(WmKillFocus, 0, 0);
    if (w->hasFocus()) sendMessage(WmSetFocus, 0, 0);
}

bool Window::hasFocus() const {
    if (const Window* holder = keyHolder()) return holder == this;
    return impl_->widget != nullptr && impl_->widget->hasFocus() && !lostTheFocusAlready(impl_->widget);
}

void Window::enable(bool on) {
    QWidget* w = impl_->top();
    if (w == nullptr || isEnabled() == on) return;
    w->setEnabled(on);
    // Qt disables a widget's child windows with it; owned windows keep their
    // own state here, so a dialog can disable its owner and still be used.
    if (!on)
        for (QWidget* c : w->findChildren<QWidget*>())
            if (c->isWindow() && !c->testAttribute(Qt::WA_ForceDisabled)) c->setEnabled(true);
    impl_->dispatch(WmEnable, on ? 1 : 0, 0);
}

// Qt's isEnabled also answers false under a disabled parent; the window's own
// flag is the attribute setEnabled(false) leaves.
bool Window::isEnabled() const {
    QWidget* w = impl_->top();
    return w != nullptr && !w->testAttribute(Qt::WA_ForceDisabled);
}

namespace {

Qt::CursorShape qtCursor(CursorShape shape) {
    switch (shape) {
    case CursorShape::IBeam:
        return Qt::IBeamCursor;
    case CursorShape::Wait:
        return Qt::WaitCursor;
    case CursorShape::Cross:
        return Qt::CrossCursor;
    case CursorShape::SizeWE:
        return Qt::SizeHorCursor;
    case CursorShape::SizeNS:
        return Qt::SizeVerCursor;
    case CursorShape::SizeAll:
        return Qt::SizeAllCursor;
    case CursorShape::PointingHand:
        return Qt::PointingHandCursor;
    case CursorShape::OpenHand:
        return Qt::OpenHandCursor;
    case CursorShape::ClosedHand:
        return Qt::ClosedHandCursor;
    case CursorShape::NoDrop:
        return Qt::ForbiddenCursor;
    case CursorShape::Arrow:
        break;
    }
    return Qt::ArrowCursor;
}

} // namespace

void Window::setCursorShape(CursorShape shape) {
    impl_->cursor = shape;
    if (impl_->widget != nullptr && impl_->widget->cursor().shape() != qtCursor(shape))
        impl_->widget->setCursor(qtCursor(shape));
}

CursorShape Window::cursorShape() const {
    return impl_->cursor;
}

WindowPlacement Window::placement() const {
    WindowPlacement wp = impl_->lastPlacement;
    QWidget* w = impl_->top();
    if (w == nullptr) return wp;
    wp.length = 44;
    wp.showCmd = w->isMinimized() ? SwShowMinimized : w->isMaximized() ? SwShowMaximized : SwShowNormal;
    bool normal = !w->isMinimized() && !w->isMaximized();
    wp.normal = normal || !w->isWindow() ? windowRect() : topNormalFrameRect(w);
    return wp;
}

void Window::setPlacement(const WindowPlacement& wp) {
    impl_->lastPlacement = wp;
    if (impl_->widget == nullptr) return;
    moveWindow(wp.normal, true);
    if (wp.showCmd != SwHide || isVisible()) show(static_cast<int>(wp.showCmd));
}

void Window::invalidate(bool erase) {
    invalidateRect(clientRect(), erase);
}

void Window::invalidateRect(const Rect& r, bool erase) {
    if (impl_->widget == nullptr) return;
    impl_->invalid += toQRect(r);
    impl_->erasePending = impl_->erasePending || erase;
    impl_->widget->update(toQRect(r));
}

void Window::validate() {
    impl_->invalid = QRegion();
    impl_->erasePending = false;
}

void Window::updateWindow() {
    if (impl_->native == nullptr || impl_->invalid.isEmpty()) return;
    impl_->dispatch(WmPaint, 0, 0);
    validate(); // a handler that drew nothing is not asked again
}

void Window::dispatchOwnMessages() {
    std::shared_ptr<bool> alive = impl_->life;
    if (impl_->receiver != nullptr) QCoreApplication::sendPostedEvents(impl_->receiver, PostedMessageEvent);
    if (!*alive || impl_->widget == nullptr) return; // a posted message closed the window
    updateWindow();
    if (impl_->widget != nullptr && impl_->widget->isVisible()) impl_->widget->repaint();
}

Bitmap Window::backingStore() const {
    return impl_->backing;
}

void Window::presentDrawn(const Rect& r) {
    if (impl_->widget != nullptr) impl_->widget->update(toQRect(r));
}

Bitmap Window::grab() const {
    QWidget* w = impl_->top();
    if (w == nullptr) return {};
    return bitmapFromImage(w->grab().toImage());
}

PaintDc::PaintDc(Window& w) : Dc(w) {
    Window::Impl& impl = *w.impl_;
    paintRect_ = fromQRect(impl.invalid.boundingRect().intersected(toQRect(w.clientRect())));
    setClipRect(paintRect_.empty() ? Rect{0, 0, 0, 0} : paintRect_);
    bool erase = impl.erasePending;
    w.validate();
    if (erase && !paintRect_.empty())
        w.sendMessage(WmEraseBkgnd, reinterpret_cast<WParam>(static_cast<Dc*>(this)), 0);
}

// ---- modal runs ----

int Window::runModal() {
    if (impl_->widget == nullptr || impl_->modalLoop != nullptr) return -1;
    std::shared_ptr<bool> alive = impl_->life;
    if (!impl_->modalEnded) {
        QEventLoop loop;
        impl_->modalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        if (!*alive) return -1; // a handler deleted the window object itself
        impl_->modalLoop = nullptr;
    }
    int code = impl_->modalEnded ? impl_->modalCode : -1;
    impl_->modalEnded = false;
    impl_->modalCode = -1;
    return code;
}

void Window::endModal(int code) {
    impl_->modalEnded = true;
    impl_->modalCode = code;
    if (impl_->modalLoop != nullptr) impl_->modalLoop->quit();
}

bool Window::inModal() const {
    return impl_->modalLoop != nullptr;
}

// ---- timers ----

void Window::setTimer(unsigned id, unsigned periodMs) {
    if (impl_->widget == nullptr) return;
    QTimer*& t = impl_->timers[id];
    if (t == nullptr) {
        t = new QTimer();
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t, &QTimer::timeout, [impl = impl_.get(), id] { impl->dispatch(WmTimer, id, 0); });
    }
    t->start(static_cast<int>(periodMs));
}

void Window::killTimer(unsigned id) {
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return;
    it->second->stop();
    impl_->dispose(it->second);
    impl_->timers.erase(it);
}

// ---- capture ----

void Window::setCapture() {
    if (impl_->widget == nullptr) return;
    if (capturedWindow != nullptr && capturedWindow != this) releaseCapture();
    impl_->widget->grabMouse();
    capturedWindow = this;
}

void Window::releaseCapture() {
    Window* w = std::exchange(capturedWindow, nullptr);
    if (w != nullptr && w->widget() != nullptr) {
        w->widget()->releaseMouse();
        w->sendMessage(WmCaptureChanged, 0, 0);
    }
}

Window* Window::capture() {
    return capturedWindow;
}

// ---- caret ----

void Window::createCaret(int width, int height) {
    destroyCaret();
    caret.owner = this;
    caret.rect = Rect{0, 0, width, height};
    caret.hideCount = 1; // created hidden
    caret.blinkOn = true;
    caret.timer = new QTimer();
    QObject::connect(caret.timer, &QTimer::timeout, [] {
        caret.blinkOn = !caret.blinkOn;
        updateCaretArea();
    });
    caret.timer->start(CaretBlinkMs);
}

void Window::destroyCaret() {
    updateCaretArea();
    if (caret.timer != nullptr) caret.timer->deleteLater();
    caret = Caret{};
}

void Window::setCaretPos(int x, int y) {
    updateCaretArea();
    caret.rect = Rect{x, y, x + caret.rect.width(), y + caret.rect.height()};
    caret.blinkOn = true;
    updateCaretArea();
}

void Window::showCaret() {
    if (caret.hideCount > 0) --caret.hideCount;
    updateCaretArea();
}

void Window::hideCaret() {
    ++caret.hideCount;
    updateCaretArea();
}

// ---- scroll bars ----

void Window::setScrollInfo(int bar, int min, int max, int page, int pos) {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    if (sb == nullptr) return;
    page = std::max(page, 0);
    sb->setRange(min, std::max(min, max - std::max(page, 1) + 1));
    sb->setPageStep(std::max(page, 1));
    sb->setValue(pos);
}

void Window::setScrollPos(int bar, int pos) {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    if (sb != nullptr) sb->setValue(pos);
}

int Window::scrollPos(int bar) const {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    return sb != nullptr ? sb->value() : 0;
}

int Window::scrollTrackPos(int bar) const {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    return sb != nullptr ? sb->sliderPosition() : 0;
}

void Window::showScrollBar(int bar, bool on) {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    if (sb == nullptr || sb->isHidden() == !on) return;
    sb->setVisible(on);
    impl_->layoutBars();
    impl_->resizeBacking();
    Rect c = clientRect();
    impl_->dispatch(WmSize, 0, makeLParam(c.width(), c.height()));
}

void Window::enableScrollBar(int bar, bool on) {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    if (sb != nullptr) sb->setEnabled(on);
}

bool Window::scrollBarEnabled(int bar) const {
    QScrollBar* sb = bar == SbVert || bar == SbHorz ? impl_->bars[bar] : nullptr;
    return sb != nullptr && sb->isEnabled();
}

// ---- application and event loop ----

void ensureGuiApp() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "kestra";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the program
    // A control given no font draws with the layer's default one, the face
    // and size its layout was measured with, not with the desktop's.
    QApplication::setFont(toQFont(Font{}));
    // Qt took every locale category from the environment; numbers in files,
    // frames and fields are written and read with the C conventions.
    std::setlocale(LC_NUMERIC, "C");
}

void processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline) loop.quit();
    });
    poll.start(1);
    loop.exec();
    return done();
}

int runMessageLoop() {
    return QApplication::exec();
}
void quitMessageLoop(int code) {
    QCoreApplication::exit(code);
}

// ---- screens ----

std::vector<Rect> screenRects() {
    {
        std::lock_guard g(screenMutex);
        if (injectedScreens) return *injectedScreens;
    }
    std::vector<Rect> out;
    if (QGuiApplication::primaryScreen() != nullptr)
        out.push_back(fromQRect(QGuiApplication::primaryScreen()->geometry()));
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) out.push_back(fromQRect(s->geometry()));
    return out;
}

void setScreenRects(std::optional<std::vector<Rect>> rects) {
    std::lock_guard g(screenMutex);
    injectedScreens = std::move(rects);
}

namespace {
std::mutex pointerMutex;
std::optional<Point> pointerAsked;
} // namespace

void setPointerPos(Point screen) {
    ensureGuiApp();
    {
        std::lock_guard g(pointerMutex);
        pointerAsked = screen;
    }
    QCursor::setPos(screen.x, screen.y);
}

std::optional<Point> lastPointerPos() {
    std::lock_guard g(pointerMutex);
    return pointerAsked;
}

Bitmap grabScreen() {
    ensureGuiApp();
    QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return {};
    QPixmap pm = s->grabWindow(0);
    return pm.isNull() ? Bitmap() : bitmapFromImage(pm.toImage());
}

int monitorFromRect(const Rect& r) {
    const std::vector<Rect> screens = screenRects();
    return screenShowing(r, screens);
}

} // namespace plat
