#include "platform/gui/window.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/gui/keys.h"
#include "platform/gui/window_internal.h"
#include "platform/sys/log.h"

namespace plat {

namespace {

constexpr const char* Tag = "window";
constexpr uint32_t ClassDblClks = 0x8;   // class style: double clicks are reported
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

void updateCaretArea() {
    if (caret.owner != nullptr && caret.owner->widget() != nullptr) caret.owner->widget()->update(toQRect(caret.rect));
}

}  // namespace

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
    if (e->type() != PostedMessageEvent) return QObject::event(e);
    auto* m = static_cast<PostedMessage*>(e);
    if (owner != nullptr && isRegistered(m->id)) owner->impl_->dispatch(m->msg, m->wParam, m->lParam);
    return true;
}

bool postMessage(WindowId id, unsigned msg, WParam wParam, LParam lParam) {
    std::lock_guard g(registryMutex);   // held so the receiver cannot go away meanwhile
    auto it = receivers.find(id);
    if (it == receivers.end()) return false;
    QCoreApplication::postEvent(it->second, new PostedMessage(id, msg, wParam, lParam));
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
        logError(Tag, "message %u: %s", msg, ex.what());
    } catch (...) {
        logError(Tag, "message %u: unknown exception", msg);
    }
    if (*alive) --handlerDepth;   // the handler may have deleted the window
    return r;
}

void Window::Impl::dispose(QObject* o) {
    if (o == nullptr) return;
    if (handlerDepth > 0) o->deleteLater();
    else delete o;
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
    if (modalLoop != nullptr) modalLoop->quit();   // the run answers -1 unless ended
    if (receiver != nullptr) receiver->owner = nullptr;
    dispose(receiver);
    receiver = nullptr;
    bars[0] = bars[1] = nullptr;
    native = nullptr;
}

Rect Window::Impl::client() const {
    if (widget == nullptr) return {};
    int w = widget->width(), h = widget->height();
    if (bars[SbVert] != nullptr && !bars[SbVert]->isHidden()) w -= bars[SbVert]->sizeHint().width();
    if (bars[SbHorz] != nullptr && !bars[SbHorz]->isHidden()) h -= bars[SbHorz]->sizeHint().height();
    return Rect{0, 0, std::max(w, 0), std::max(h, 0)};
}

void Window::Impl::layoutBars() {
    Rect c = client();
    if (bars[SbVert] != nullptr) bars[SbVert]->setGeometry(c.right, 0, bars[SbVert]->sizeHint().width(), c.bottom);
    if (bars[SbHorz] != nullptr) bars[SbHorz]->setGeometry(0, c.bottom, c.right, bars[SbHorz]->sizeHint().height());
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

WindowWidget::WindowWidget(Window* o, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), owner(o) {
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
    if (caret.owner == owner && caret.hideCount == 0 && caret.blinkOn) {
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(toQRect(caret.rect), Qt::white);
    }
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    if (owner == nullptr || owner->impl_->native != this) return;
    owner->impl_->layoutBars();
    owner->impl_->resizeBacking();
    Rect c = owner->impl_->client();
    WParam kind = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    send(WmSize, kind, makeLParam(c.width(), c.height()));
}

void WindowWidget::moveEvent(QMoveEvent*) { send(WmMove, 0, makeLParam(x(), y())); }

void WindowWidget::keyPressEvent(QKeyEvent* e) {
    bool alt = e->modifiers() & Qt::AltModifier;
    KeyInfo k = keyInfoFor(e->key(), e->modifiers() & Qt::KeypadModifier);
    LParam lp = keyLParam(k, e->isAutoRepeat(), false, alt);
    if (k.vk != 0) send(alt ? WmSysKeyDown : WmKeyDown, static_cast<WParam>(k.vk), lp);
    if (alt) return;
    std::string chars;
    if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
        chars.push_back(static_cast<char>(e->key() - Qt::Key_A + 1));
    else if (k.vk == VkReturn) chars = "\r";
    else if (k.vk == VkBack) chars = "\b";
    else if (k.vk == VkEscape) chars = "\x1b";
    else if (k.vk == VkTab) chars = "\t";
    else chars = fromQString(e->text());
    for (char c : chars)
        if (c != 0) send(WmChar, static_cast<unsigned char>(c), lp);
}

void WindowWidget::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;   // a held key repeats its down message only
    bool alt = e->modifiers() & Qt::AltModifier;
    KeyInfo k = keyInfoFor(e->key(), e->modifiers() & Qt::KeypadModifier);
    if (k.vk != 0) send(alt ? WmSysKeyUp : WmKeyUp, static_cast<WParam>(k.vk), keyLParam(k, false, true, alt));
}

void WindowWidget::mouseMessage(QMouseEvent* e, unsigned msg) {
    QPoint p = e->position().toPoint();
    send(msg, mouseKeys(e->buttons(), e->modifiers()), makeLParam(p.x(), p.y()));
}

void WindowWidget::mousePressEvent(QMouseEvent* e) {
    unsigned msg = e->button() == Qt::RightButton ? WmRButtonDown
                   : e->button() == Qt::MiddleButton ? WmMButtonDown : WmLButtonDown;
    mouseMessage(e, msg);
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* e) {
    unsigned msg = e->button() == Qt::RightButton ? WmRButtonUp
                   : e->button() == Qt::MiddleButton ? WmMButtonUp : WmLButtonUp;
    mouseMessage(e, msg);
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    bool dbl = owner != nullptr && owner->impl_->cls && (owner->impl_->cls->style & ClassDblClks);
    if (e->button() == Qt::RightButton) mouseMessage(e, dbl ? WmRButtonDblClk : WmRButtonDown);
    else if (e->button() == Qt::LeftButton) mouseMessage(e, dbl ? WmLButtonDblClk : WmLButtonDown);
}

void WindowWidget::mouseMoveEvent(QMouseEvent* e) { mouseMessage(e, WmMouseMove); }

void WindowWidget::wheelEvent(QWheelEvent* e) {
    QPoint g = e->globalPosition().toPoint();
    send(WmMouseWheel, makeWParam(static_cast<int>(mouseKeys(e->buttons(), e->modifiers())), e->angleDelta().y()),
         makeLParam(g.x(), g.y()));
}

void WindowWidget::focusInEvent(QFocusEvent*) { send(WmSetFocus, 0, 0); }
void WindowWidget::focusOutEvent(QFocusEvent*) { send(WmKillFocus, 0, 0); }

void WindowWidget::closeEvent(QCloseEvent* e) {
    e->ignore();   // the window decides: the default handler destroys it
    send(WmClose, 0, 0);
}

// ---- Window ----

Window::Window() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

Window::~Window() {
    destroy();
    *impl_->life = false;
}

bool Window::alive() const { return impl_->widget != nullptr; }
WindowId Window::id() const { return impl_->id; }
Window* Window::parent() const { return impl_->parent; }
int Window::controlId() const { return impl_->controlId; }
QWidget* Window::widget() const { return impl_->widget; }

void Window::adoptWidget(QWidget* w, const CreateParams& params) {
    impl_->widget = w;
    impl_->parent = params.parent;
    impl_->controlId = params.controlId;
    if (!params.className.empty()) impl_->cls = findWindowClass(params.className);
    impl_->id = nextId++;
    impl_->receiver = new MessageReceiver(this);
    impl_->destroyedConnection = QObject::connect(w, &QObject::destroyed, [impl = impl_.get()] {
        impl->widget = nullptr;
        impl->detach();
        impl->owner->widgetGone();
    });
    {
        std::lock_guard g(registryMutex);
        registry[impl_->id] = this;
        receivers[impl_->id] = impl_->receiver;
    }
    if (!params.title.empty()) w->setWindowTitle(toQString(params.title));
    impl_->topmost = params.exStyle & WsExTopmost;
    setCursorShape(impl_->cursor);
}

bool Window::create(const CreateParams& params) {
    if (alive()) return false;
    ensureGuiApp();
    bool child = (params.style & WsChild) && params.parent != nullptr && params.parent->widget() != nullptr;
    Qt::WindowFlags flags = child ? Qt::Widget : Qt::Window;
    if (!child && (params.style & WsPopup) && !(params.style & WsCaption)) flags |= Qt::FramelessWindowHint;
    if (params.exStyle & WsExToolWindow) flags |= Qt::Tool;
    if (params.exStyle & WsExTopmost) flags |= Qt::WindowStaysOnTopHint;
    QWidget* parentWidget = params.parent != nullptr ? params.parent->widget() : nullptr;
    auto* w = new WindowWidget(this, parentWidget, flags);
    if (!child && !w->isEnabled()) w->setEnabled(true);   // owned by a disabled window: still enabled
    impl_->native = w;
    adoptWidget(w, params);
    for (int bar : {SbHorz, SbVert}) {
        if (!(params.style & (bar == SbVert ? WsVScroll : WsHScroll))) continue;
        auto* sb = new QScrollBar(bar == SbVert ? Qt::Vertical : Qt::Horizontal, w);
        impl_->bars[bar] = sb;
        unsigned msg = bar == SbVert ? WmVScroll : WmHScroll;
        QObject::connect(sb, &QAbstractSlider::actionTriggered, [this, sb, msg](int action) {
            static constexpr int codes[] = {-1, SbLineDown, SbLineUp, SbPageDown, SbPageUp, SbThumbTrack, SbTop, SbBottom};
            int code = action > 0 && action < 8 ? codes[action] : -1;
            if (code < 0) return;
            int pos = sb->sliderPosition();
            if (code != SbThumbTrack) sb->setSliderPosition(sb->value());   // the window moves the thumb itself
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
    if (params.style & WsVisible) w->show();
    invalidate(true);
    return true;
}

void Window::destroy() {
    if (impl_->widget == nullptr || impl_->destroying) return;
    impl_->destroying = true;
    impl_->dispatch(WmDestroy, 0, 0);
    QPointer<QWidget> w = impl_->widget;
    if (impl_->native != nullptr) impl_->native->owner = nullptr;
    impl_->detach();
    impl_->widget = nullptr;
    if (w != nullptr) {
        w->hide();
        impl_->dispose(w);
    }
    impl_->destroying = false;
}

LResult Window::windowProc(unsigned msg, WParam wParam, LParam lParam) { return defWindowProc(msg, wParam, lParam); }

LResult Window::defWindowProc(unsigned msg, WParam wParam, LParam) {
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
    case WmClose: destroy(); return 0;
    default: return 0;
    }
}

LResult Window::sendMessage(unsigned msg, WParam wParam, LParam lParam) { return impl_->dispatch(msg, wParam, lParam); }

Rect Window::windowRect() const {
    QWidget* w = impl_->widget;
    if (w == nullptr) return {};
    if (w->isWindow()) return fromQRect(w->frameGeometry());
    QPoint g = w->mapToGlobal(QPoint(0, 0));
    return Rect{g.x(), g.y(), g.x() + w->width(), g.y() + w->height()};
}

Rect Window::rectInParent() const {
    QWidget* w = impl_->widget;
    if (w == nullptr) return {};
    return w->isWindow() ? windowRect() : fromQRect(w->geometry());
}

Rect Window::clientRect() const { return impl_->client(); }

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
    QWidget* w = impl_->widget;
    if (w == nullptr) return;
    if (w->isWindow()) {
        QSize frameExtra = w->frameGeometry().size() - w->geometry().size();
        w->move(r.left, r.top);
        w->resize(std::max(r.width() - frameExtra.width(), 0), std::max(r.height() - frameExtra.height(), 0));
    } else {
        w->setGeometry(toQRect(r));
    }
    if (repaint) invalidate(true);
}

void Window::show(int showCmd) {
    QWidget* w = impl_->widget;
    if (w == nullptr) return;
    switch (showCmd) {
    case SwHide: w->hide(); break;
    case SwShowMinimized:
    case SwMinimize: w->showMinimized(); break;
    case SwShowMaximized: w->showMaximized(); break;
    case SwShowNormal:
    case SwRestore: w->showNormal(); break;
    default: w->show(); break;
    }
}

bool Window::isVisible() const { return impl_->widget != nullptr && impl_->widget->isVisible(); }

void Window::setText(const std::string& text) {
    if (impl_->widget != nullptr) impl_->widget->setWindowTitle(toQString(text));
}

std::string Window::text() const {
    return impl_->widget != nullptr ? fromQString(impl_->widget->windowTitle()) : std::string();
}

void Window::setTopmost(bool on) {
    QWidget* w = impl_->widget;
    impl_->topmost = on;
    if (w == nullptr || !w->isWindow()) return;
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    bool visible = w->isVisible();
    QRect g = w->geometry();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, on);   // hides the window
    w->setGeometry(g);
    if (visible) w->show();
}

bool Window::isTopmost() const { return impl_->topmost; }

void Window::setForeground() {
    if (QWidget* w = impl_->widget) {
        w->raise();
        w->activateWindow();
    }
}

void Window::setFocus() {
    if (impl_->widget != nullptr) impl_->widget->setFocus(Qt::OtherFocusReason);
}

bool Window::hasFocus() const { return impl_->widget != nullptr && impl_->widget->hasFocus(); }

void Window::enable(bool on) {
    QWidget* w = impl_->widget;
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
    return impl_->widget != nullptr && !impl_->widget->testAttribute(Qt::WA_ForceDisabled);
}

namespace {

Qt::CursorShape qtCursor(CursorShape shape) {
    switch (shape) {
    case CursorShape::IBeam: return Qt::IBeamCursor;
    case CursorShape::Wait: return Qt::WaitCursor;
    case CursorShape::Cross: return Qt::CrossCursor;
    case CursorShape::SizeWE: return Qt::SizeHorCursor;
    case CursorShape::SizeNS: return Qt::SizeVerCursor;
    case CursorShape::Arrow: break;
    }
    return Qt::ArrowCursor;
}

}  // namespace

void Window::setCursorShape(CursorShape shape) {
    impl_->cursor = shape;
    if (impl_->widget != nullptr && impl_->widget->cursor().shape() != qtCursor(shape))
        impl_->widget->setCursor(qtCursor(shape));
}

CursorShape Window::cursorShape() const { return impl_->cursor; }

WindowPlacement Window::placement() const {
    WindowPlacement wp = impl_->lastPlacement;
    QWidget* w = impl_->widget;
    if (w == nullptr) return wp;
    wp.length = 44;
    wp.showCmd = w->isMinimized() ? SwShowMinimized : w->isMaximized() ? SwShowMaximized : SwShowNormal;
    bool normal = !w->isMinimized() && !w->isMaximized();
    wp.normal = normal || !w->isWindow() ? windowRect() : fromQRect(w->normalGeometry());
    return wp;
}

void Window::setPlacement(const WindowPlacement& wp) {
    impl_->lastPlacement = wp;
    if (impl_->widget == nullptr) return;
    moveWindow(wp.normal, true);
    if (wp.showCmd != SwHide || isVisible()) show(static_cast<int>(wp.showCmd));
}

void Window::invalidate(bool erase) { invalidateRect(clientRect(), erase); }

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
    validate();   // a handler that drew nothing is not asked again
}

void Window::dispatchOwnMessages() {
    std::shared_ptr<bool> alive = impl_->life;
    if (impl_->receiver != nullptr) QCoreApplication::sendPostedEvents(impl_->receiver, PostedMessageEvent);
    if (!*alive || impl_->widget == nullptr) return;   // a posted message closed the window
    updateWindow();
    if (impl_->widget != nullptr && impl_->widget->isVisible()) impl_->widget->repaint();
}

Bitmap Window::backingStore() const { return impl_->backing; }

void Window::presentDrawn(const Rect& r) {
    if (impl_->widget != nullptr) impl_->widget->update(toQRect(r));
}

Bitmap Window::grab() const {
    QWidget* w = impl_->widget;
    if (w == nullptr) return {};
    return bitmapFromImage(w->grab().toImage());
}

PaintDc::PaintDc(Window& w) : Dc(w) {
    Window::Impl& impl = *w.impl_;
    paintRect_ = fromQRect(impl.invalid.boundingRect().intersected(toQRect(w.clientRect())));
    setClipRect(paintRect_.empty() ? Rect{0, 0, 0, 0} : paintRect_);
    bool erase = impl.erasePending;
    w.validate();
    if (erase && !paintRect_.empty()) w.sendMessage(WmEraseBkgnd, reinterpret_cast<WParam>(static_cast<Dc*>(this)), 0);
}

// ---- modal runs ----

int Window::runModal() {
    if (impl_->widget == nullptr || impl_->modalLoop != nullptr) return -1;
    std::shared_ptr<bool> alive = impl_->life;
    if (!impl_->modalEnded) {
        QEventLoop loop;
        impl_->modalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        if (!*alive) return -1;   // a handler deleted the window object itself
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

bool Window::inModal() const { return impl_->modalLoop != nullptr; }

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

Window* Window::capture() { return capturedWindow; }

// ---- caret ----

void Window::createCaret(int width, int height) {
    destroyCaret();
    caret.owner = this;
    caret.rect = Rect{0, 0, width, height};
    caret.hideCount = 1;   // created hidden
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
    new QApplication(argc, argv);   // lives as long as the program
}

void processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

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

int runMessageLoop() { return QApplication::exec(); }
void quitMessageLoop(int code) { QCoreApplication::exit(code); }

// ---- screens ----

std::vector<Rect> screenRects() {
    {
        std::lock_guard g(screenMutex);
        if (injectedScreens) return *injectedScreens;
    }
    std::vector<Rect> out;
    if (QGuiApplication::primaryScreen() != nullptr) out.push_back(fromQRect(QGuiApplication::primaryScreen()->geometry()));
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) out.push_back(fromQRect(s->geometry()));
    return out;
}

void setScreenRects(std::optional<std::vector<Rect>> rects) {
    std::lock_guard g(screenMutex);
    injectedScreens = std::move(rects);
}

Bitmap grabScreen() {
    ensureGuiApp();
    QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return {};
    QPixmap pm = s->grabWindow(0);
    return pm.isNull() ? Bitmap() : bitmapFromImage(pm.toImage());
}

int monitorFromRect(const Rect& r) {
    std::vector<Rect> screens = screenRects();
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const Rect& s = screens[i];
        long long w = std::min(r.right, s.right) - std::max(r.left, s.left);
        long long h = std::min(r.bottom, s.bottom) - std::max(r.top, s.top);
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace plat
