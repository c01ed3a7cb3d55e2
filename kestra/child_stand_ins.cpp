// Stand-ins for the function bar and the watch-window containers (see
// child_stand_ins.h).
#include "kestra/child_stand_ins.h"

#include "mainwin/service_notice.h"

namespace {
constexpr unsigned ContainerCommandSpan = 100;
} // namespace

KslRun::~KslRun() {
    if (alive()) destroy();
}

bool KslRun::createChild(plat::Window* parent, const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = FunctionBarClassName;
    p.title = FunctionBarTitle;
    p.style = plat::WsChild | plat::WsVisible | plat::WsThickFrame;
    p.rect = rect;
    p.parent = parent;
    return create(p);
}

plat::LResult KslRun::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmLButtonDown && !noticed_) {
        noticed_ = true;
        noticeNotAvailable(FunctionBarTitle);
    }
    return defWindowProc(msg, wParam, lParam);
}

WatchWindowContainer::WatchWindowContainer(const std::string& className, unsigned firstCommand,
                                           const std::string& what)
    : className_(className), firstCommand_(firstCommand), what_(what) {
    menu_.appendItem(firstCommand_, "New window...");
}

bool WatchWindowContainer::onCommand(unsigned id) {
    if (id < firstCommand_ || id >= firstCommand_ + ContainerCommandSpan) return false;
    noticeNotAvailable(what_);
    return true;
}
