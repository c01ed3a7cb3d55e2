#include "comm/ui/my_xnr.h"

#include "comm/ui/socket_terminal.h"
#include "platform/gui/window.h"
#include "platform/sys/log.h"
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

void myXNR::ethernetTerminalOpened(EternetCore& terminal) {
    ethernetWindow_.reset();
    auto w = std::make_unique<EternetWindow>(terminal);
    plat::CreateParams p;
    p.className = "tersocetrwin";
    p.title = EternetWindowTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = {0, 0, 560, 300};
    if (!w->create(p)) {
        logError("mynet", "the Ethernet terminal's window could not be made");
        return;
    }
    w->loadState(EthernetTerminalStateFile, 1);
    ethernetWindow_ = std::move(w);
}

void myXNR::ethernetTerminalClosing(EternetCore&) {
    if (!ethernetWindow_) return;
    ethernetWindow_->saveState(EthernetTerminalStateFile);
    ethernetWindow_.reset();
}
