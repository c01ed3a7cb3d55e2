#include "axlink/firm_name_page.h"

#include <map>
#include <memory>

#include "firmware/firmware_services.h"
#include "platform/sys/log.h"
#include "toolkit/os_error.h"

namespace {

constexpr const char* firmNamePageTag = "axlink";
constexpr const char* firmNamePageTitle = "Protected firmware name set";
constexpr const char* firmNamePageFailText = "Fail to open the load firmname window";
constexpr plat::Rect firmNamePageRect{100, 100, 550, 480};

// GUI thread only. The windows delete themselves when they close (their
// deleteOnClose) and clear their slot; the slots only point at them.
std::map<MXNR*, SBOOT*> firmNameWindows;

} // namespace

int axlinkWriteFirmName(MXNR& object, const ApiFirmNameRequest& request) {
    // Windows belong to the library's GUI thread.
    if (!apiWindowsAllowed()) {
        logWarn(firmNamePageTag, "loadFirmName: no GUI thread for its window");
        return -1;
    }
    SBOOT*& slot = firmNameWindows[&object];
    if (slot == nullptr) {
        auto w = std::make_unique<LOADFIRMNAME>(&slot, &object);
        slot = w.get();
        const uint32_t style = plat::WsOverlapped | plat::WsCaption | plat::WsSysMenu | plat::WsVisible;
        if (w->create(BootDialogClassName, firmNamePageTitle, style, firmNamePageRect) == 0) {
            slot = nullptr;
            showOsError(firmNamePageFailText, plat::MbIconError);
            return -1;
        }
        w->deleteOnClose = true;
        (void)w.release(); // from now on it deletes itself
    } else {
        slot->show(plat::SwShowNormal);
        slot->setForeground();
    }
    auto* page = static_cast<LOADFIRMNAME*>(slot);
    page->setFromCaller(request.name, request.slave);
    if (page->writePage(false) != 1) return -2;
    page->sendMessage(plat::WmClose, 0, 0); // deletes it
    return 0;
}

void axlinkCloseFirmNameWindows(MXNR& object) {
    const auto it = firmNameWindows.find(&object);
    if (it == firmNameWindows.end()) return;
    if (SBOOT* w = it->second) {
        w->sendMessage(plat::WmClose, 0, 0);
        // One that refused (a write runs) must not outlive its object.
        if (it->second == w) {
            it->second = nullptr;
            delete w;
        }
    }
    firmNameWindows.erase(it);
}

void registerApiFirmNamePage() {
    ApiFirmNamePage page;
    page.write = axlinkWriteFirmName;
    page.closeWindows = axlinkCloseFirmNameWindows;
    setApiFirmNamePage(page);
}

SBOOT* axlinkFirmNameWindow(MXNR& object) {
    const auto it = firmNameWindows.find(&object);
    return it == firmNameWindows.end() ? nullptr : it->second;
}
