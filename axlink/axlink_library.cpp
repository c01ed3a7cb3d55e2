// What the library does as it is loaded and unloaded.
#include "axlink/core/api_frame.h"
#include "axlink/gui_thread.h"
#include "axlink/loader_page.h"
#include "axlink/status_page.h"
#include "axlink/windows_page.h"
#include "comm/ui/name_fields.h"

namespace {

uint32_t libraryColourOf(int index) {
    const auto& table = messageColorTable();
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)]
                                                                   : table[0];
}

__attribute__((constructor)) void axlinkLoad() {
    setApiColourLookup(libraryColourOf);
    setApiVersionText(false);
    registerApiLoaderPage();
    registerApiWindowsPage();
    registerApiStatusPage();
    setApiWindowThreadStarter(startWindowThread);
    guardGuiThreadExit();
}

// The current network goes with the library; other objects are the client's.
// At exit the GUI thread's exit guard has done this already, before the
// statics that the thread uses went; here it is for an unload (dlclose).
__attribute__((destructor)) void axlinkUnload() {
    try {
        apiUnload();
        killGuiThread();
    } catch (...) {
    }
}

} // namespace
