#include "comm/ui/my_xnr.h"

#include "platform/gui/window.h"
#include "toolkit/ui/toolkit_init.h"

namespace {
// Stateless, so one serves every network object.
PlatWindowPoster platPoster;

WindowPoster& toolkitReadyPoster() {
    initToolkit();
    return platPoster;
}
} // namespace

bool PlatWindowPoster::post(XnrWindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return window != 0 && plat::postMessage(window, message, wParam, lParam);
}

myXNR::myXNR(bool openNow, const std::string& dbName, const std::string& dbDir, const std::string& comFile,
             const std::string& secondFile)
    : XnrAnswerRouter(toolkitReadyPoster(), openNow, dbName, dbDir, comFile, secondFile) {}

myXNR::~myXNR() {
    closeCommunication();
}
