// Stand-ins for the watch-window containers (see
// child_stand_ins.h).
#include "kestra/child_stand_ins.h"

#include "mainwin/service_notice.h"

namespace {
// Gives a container of watch windows its one menu item and answers each id in its block of a
// hundred commands with a notice.
constexpr unsigned ContainerCommandSpan = 100;
} // namespace

WatchWindowContainer::WatchWindowContainer(const std::string& className, unsigned firstCommand,
                                           const std::string& what)
    : className_(className), firstCommand_(firstCommand), what_(what) {
    menu_.appendItem(firstCommand_, "New window...");
}

bool WatchWindowContainer::onCommand(unsigned id) {
    // The range is half open: from 15024 it takes 15024 to 15123 and leaves 15124 alone.
    if (id < firstCommand_ || id >= firstCommand_ + ContainerCommandSpan) return false;
    noticeNotAvailable(what_);
    return true;
}
