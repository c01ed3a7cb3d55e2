// Drawing contexts on windows: a Dc that draws into a window's backing store
// and has the window show what it drew, and the PaintDc of a paint pass.
#include "platform/gui/dc.h"
#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"
#include "platform/gui/window_internal.h"

namespace plat {

Dc::Dc(Window& window) : target_(window.backingStore()), window_(&window) {}

Dc::~Dc() {
    if (window_ == nullptr) return;
    for (const Rect& box : dirty_)
        window_->presentDrawn(box);
}

PaintDc::PaintDc(Window& w) : Dc(w) {
    WindowImpl& impl = *w.impl_;
    paintRect_ = fromQRect(impl.invalid.boundingRect().intersected(toQRect(w.clientRect())));
    setClipRect(paintRect_.empty() ? Rect{0, 0, 0, 0} : paintRect_);
    bool erase = impl.erasePending;
    w.validate();
    if (erase && !paintRect_.empty())
        w.sendMessage(WmEraseBkgnd, reinterpret_cast<WParam>(static_cast<Dc*>(this)), 0);
}

} // namespace plat
