#include "comm/ui/socket_terminal.h"

#include "comm/soc_message.h"

namespace {

bool socketTerminalMessage(unsigned msg) {
    return msg == SockMsgError || msg == SockMsgAccepted || msg == SockMsgConnected || msg == SockMsgOutOfBand ||
           msg == SockMsgListening || msg == SockMsgPeerClosed || msg == SockMsgHostError;
}

}  // namespace

ApplTer::ApplTer(SocketTerminalCore& core, plat::Colorref background, int tableCapacity)
    : TermCom(background, 200, 120, tableCapacity), core_(core) {}

ApplTer::~ApplTer() {
    // The core outlives the window: its lines go back where they went.
    if (previousOutput_ != nullptr) core_.setOutput(*previousOutput_);
    core_.setPoster({});
}

void ApplTer::onReady() {
    previousOutput_ = &core_.output();
    core_.setOutput(*this);
    const plat::WindowId window = id();
    core_.setPoster([window](uint32_t m, uintptr_t w, intptr_t l) { plat::postMessage(window, m, w, l); });
    setPrintMode(1, 50, 200);
}

void ApplTer::onCommandLine() {
    if (input_.empty() || core_.socket() == nullptr) return;
    core_.socket()->sendToTarget(buildSocText(input_));
}

plat::LResult ApplTer::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (socketTerminalMessage(msg)) {
        core_.handleSocketMessage(msg, wParam, lParam);
        return 0;
    }
    return TermCom::windowProc(msg, wParam, lParam);
}

EternetWindow::EternetWindow(EternetCore& core)
    : ApplTer(core, plat::rgb(255, 230, 255)), eternet_(core) {
    for (int i = 0; i < core.commands().table.count(); ++i)
        table().insert(core.commands().table.entry(i));
}

// Typed lines are commands here, not text for the peer.
void EternetWindow::onCommandLine() { TermCom::onCommandLine(); }

void EternetWindow::runCommand(int id) {
    eternet_.commands().argv = con_.argv;
    eternet_.commands().argc = con_.argc;
    eternet_.runParsed(id);
}

void EternetWindow::onMenuCommand(unsigned id) {
    switch (id) {
        case EternetCmdDebugMode: eternet_.setDebugMode(!debugMode()); break;
        case EternetCmdReconnect:
            eternet_.setDebugMode(false);
            eternet_.reconnectFromSetup();
            break;
        case EternetCmdHelp: printHelp(); break;
        default: break;
    }
}
