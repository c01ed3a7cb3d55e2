// The frame of a top-level window that has a menu bar: the bar on top, the
// window's own widget below as its client area.
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>

#include <algorithm>

#include "platform/gui/top_geometry.h"
#include "platform/gui/window.h"
#include "platform/gui/window_internal.h"

namespace plat {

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
    WindowImpl& impl = *w.impl_;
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

} // namespace plat
