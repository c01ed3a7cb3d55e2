/*
 * Opens, re-shows and closes a communication status window for each network object, and plugs
 * these functions into the library through a page of callbacks. A map entry owns the window and
 * outlives a user's close, so the next open can take over the old position. The window and its
 * object are tied both ways: opening attaches the window, and its destruction detaches it.
 */
#include "axlink/status_page.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "axlink/core/api_frame.h"
#include "comm/ui/com_status_window.h"
#include "platform/sys/log.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

constexpr const char* statusPageTag = "axlink";
constexpr const char* statusPageFailText = "Fail to open communication status window";

// The window hands the driver's posts back to the object's relay as it goes
// (the window gives them up to nobody).
class AxlComSt : public COMST {
  public:
    explicit AxlComSt(MXNR& object) : COMST(object), object_(object) {}
    // Destroyed here while the override below still applies: during the base destructor a
    // WmDestroy would reach COMST::windowProc and skip the detach.
    ~AxlComSt() override {
        if (alive()) destroy();
    }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        const plat::LResult result = COMST::windowProc(msg, wParam, lParam);
        // The base class handles the message first; then the object drops its pointer to the
        // window.
        if (msg == plat::WmDestroy) object_.attachStatusWindow(nullptr);
        return result;
    }

  private:
    MXNR& object_;
};

struct StatusPageEntry {
    std::unique_ptr<AxlComSt> window;
    plat::Point position{100, 100};
};

// GUI thread only.
std::map<MXNR*, StatusPageEntry> statusPageEntries;

int statusPageOpen(MXNR& object) {
    if (!apiWindowsAllowed()) {
        logWarn(statusPageTag, "no GUI thread for the status window");
        return -1;
    }
    StatusPageEntry& e = statusPageEntries[&object];
    if (e.window && e.window->alive()) {
        e.window->show(plat::SwShowNormal);
        e.window->setForeground();
        return 0;
    }
    // A window the user closed is still held here, no longer alive; its place carries over. A
    // first open uses 100, 100.
    if (e.window) e.position = e.window->position();
    e.window.reset();
    initToolkit();
    auto w = std::make_unique<AxlComSt>(object);
    char title[200];
    std::snprintf(title, sizeof title, "(%s) Com,%s,QUORVEX", program_invocation_short_name,
                  ComDriverVersion);
    if (!w->open(title, e.position.x, e.position.y)) {
        // The entry stays without a window but keeps its position for the next try.
        showOsError(statusPageFailText, plat::MbOk);
        return -1;
    }
    object.attachStatusWindow(w.get());
    e.window = std::move(w);
    return 0;
}

void statusPageClose(MXNR& object) {
    const auto it = statusPageEntries.find(&object);
    if (it == statusPageEntries.end()) return;
    // Runs the destructor, which detaches from the object, so the object must still exist.
    it->second.window.reset();
    statusPageEntries.erase(it);
}

} // namespace

void registerApiStatusPage() {
    ApiStatusWindowPage page;
    page.open = statusPageOpen;
    page.close = statusPageClose;
    setApiStatusWindowPage(page);
}

COMST* axlinkStatusWindow(MXNR& object) {
    const auto it = statusPageEntries.find(&object);
    if (it == statusPageEntries.end() || !it->second.window || !it->second.window->alive()) return nullptr;
    return it->second.window.get();
}
