// Windows: the id registry and posted messages, a window's state, geometry,
// focus and painting, modal runs, timers, capture, the caret and the scroll
// bars. The Qt event bridge is in window_widget.cpp, the menu-bar frame in
// frame_host.cpp, the application and the screens in gui_app.cpp.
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
#include <mutex>
#include <unordered_map>

#include "platform/gui/draw_record.h"
#include "platform/gui/keys.h"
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
constexpr int CaretBlinkMs = 530;

// ---- registry of window ids ----
std::mutex registryMutex;
std::unordered_map<WindowId, Window*> registry;
std::unordered_map<WindowId, MessageReceiver*> receivers;
std::atomic<WindowId> nextId{1};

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

void updateCaretArea() {
    if (caret.owner != nullptr && caret.owner->widget() != nullptr)
        caret.owner->widget()->update(toQRect(caret.rect));
}

} // namespace

// A caret marks where typed keys go: it shows only in a window with the
// focus, or in the one that lent its keys to a drop-down (they still go to
// its field), whatever a window without the focus left of it.
bool caretShownIn(const Window* w) {
    if (caret.owner != w || caret.hideCount != 0 || !caret.blinkOn) return false;
    return w->hasFocus() || (keyHolder() != nullptr && keyLender() == w);
}

Rect caretRect() {
    return caret.rect;
}

void repaintCaretOf(const Window* w) {
    if (caret.owner == w) updateCaretArea();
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
LResult WindowImpl::dispatch(unsigned msg, WParam w, LParam l) {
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

void WindowImpl::dispose(QObject* o) {
    if (o == nullptr) return;
    if (handlerDepth > 0)
        o->deleteLater();
    else
        delete o;
}

// Forgets the widget: the id leaves the registry, timers stop, caret and capture go.
void WindowImpl::detach() {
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

QWidget* WindowImpl::top() const {
    if (host != nullptr) return host;
    return widget;
}

Rect WindowImpl::client() const {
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
void WindowImpl::defaultSysKey(int vk) {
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

void WindowImpl::layoutBars() {
    Rect c = client();
    if (bars[SbVert] != nullptr)
        bars[SbVert]->setGeometry(c.right, 0, bars[SbVert]->sizeHint().width(), c.bottom);
    if (bars[SbHorz] != nullptr)
        bars[SbHorz]->setGeometry(0, c.bottom, c.right, bars[SbHorz]->sizeHint().height());
}

void WindowImpl::resizeBacking() {
    Rect c = client();
    if (native == nullptr || (c.width() == backing.width() && c.height() == backing.height())) return;
    Bitmap next(c.width(), c.height());
    if (!backing.isNull()) {
        QPainter p(&next.impl()->image);
        p.drawImage(0, 0, imageOf(backing));
    }
    drawrec::carry(backing, next);
    backing = next;
    invalid = QRegion(toQRect(c));
    erasePending = true;
}

// ---- Window ----

Window::Window() : impl_(std::make_unique<WindowImpl>()) {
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
    // An owned window that goes while active hands the activation to its
    // owner, as the system does, whether or not a window manager would.
    QPointer<QWidget> heir =
        w != nullptr && w->isWindow() && w == QApplication::activeWindow() && w->parentWidget() != nullptr
            ? w->parentWidget()->window()
            : nullptr;
    if (impl_->native != nullptr) impl_->native->owner = nullptr;
    if (impl_->host != nullptr) impl_->host->owner = nullptr;
    impl_->host = nullptr; // goes with the widget; a window created again starts without
    impl_->detach();
    impl_->widget = nullptr;
    if (w != nullptr) {
        w->hide();
        impl_->dispose(w);
    }
    if (heir != nullptr && heir->isVisible() && heir->isEnabled()) heir->activateWindow();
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

void WindowImpl::applySizing() {
    if (!sizing || inSizing) return;
    QWidget* w = top();
    if (w == nullptr || !w->isWindow()) {
        sizedRect = {};
        return;
    }
    const Rect r = owner->windowRect();
    int edges = 0;
    if (!sizedRect.empty()) {
        if (r.left != sizedRect.left) edges |= Window::SizingLeft;
        if (r.top != sizedRect.top) edges |= Window::SizingTop;
        if (r.right != sizedRect.right) edges |= Window::SizingRight;
        if (r.bottom != sizedRect.bottom) edges |= Window::SizingBottom;
    } else {
        edges = Window::SizingRight | Window::SizingBottom;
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

bool Window::isForeground() const {
    QWidget* w = impl_->top();
    return w != nullptr && w == QApplication::activeWindow();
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
    showWhenDue(*this, toQRect(r));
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
    showWhenDue(*this, toQRect(r));
}

Bitmap Window::grab() const {
    QWidget* w = impl_->top();
    if (w == nullptr) return {};
    return bitmapFromImage(w->grab().toImage());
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

} // namespace plat
