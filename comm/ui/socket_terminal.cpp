/*
 * Puts a terminal window on a socket core that outlives it. onReady() hooks the window in as the
 * core's output, message poster and connect wait, and the destructor unhooks it. Socket events
 * come back as window messages, which windowProc() hands to the core, while typed lines go to the
 * target peer. During a connect waitForConnect() keeps the window's messages running, so other
 * handlers can be entered in the middle of it. EternetWindow builds on this but treats typed lines
 * as commands and adds a menu bar.
 */
#include "comm/ui/socket_terminal.h"

#include <cstdio>

#include "comm/soc_message.h"
#include "platform/gui/keys.h"

namespace {

bool socketTerminalMessage(unsigned msg) {
    return msg == SockMsgError || msg == SockMsgAccepted || msg == SockMsgConnected ||
           msg == SockMsgOutOfBand || msg == SockMsgListening || msg == SockMsgPeerClosed ||
           msg == SockMsgHostError;
}

} // namespace

ApplTer::ApplTer(SocketTerminalCore& core, plat::Colorref background, int tableCapacity)
    : TermCom(background, 200, 120, tableCapacity), core_(core) {}

ApplTer::~ApplTer() {
    // The dialog refers to the core's socket and has this window as its parent, so it goes first.
    setup_.reset();
    // The core outlives the window: its lines go back where they went.
    if (previousOutput_ != nullptr) core_.setOutput(*previousOutput_);
    // Both functions would otherwise still aim at a window that is gone; the connect wait even
    // holds `this`.
    core_.setPoster({});
    core_.setConnectWait({});
}

void ApplTer::onReady() {
    // Loading the state runs this again: the first output stays the one to restore.
    if (previousOutput_ == nullptr) previousOutput_ = &core_.output();
    core_.setOutput(*this);
    const plat::WindowId window = id();
    guiThread_ = std::this_thread::get_id();
    // Captures the window id by value rather than `this`, so posting touches no member of the
    // terminal.
    core_.setPoster([window](uint32_t m, uintptr_t w, intptr_t l) { plat::postMessage(window, m, w, l); });
    core_.setConnectWait([this](long ms) { return waitForConnect(ms); });
    setPrintMode(1, 50, 200);
    // A timer the socket runs already (a reconnect) is this window's now.
    if (MySocket* s = core_.socket(); s != nullptr && s->autoReconnect() && s->targetPort() == 10001)
        setTimer(SocketReconnectTimer, SocketReconnectMs);
}

// While a connect waits on this window's thread the window stays alive: its
// messages are handled, the spinner turns, and Escape, "Cancel" or the
// time-out end the wait.
bool ApplTer::waitForConnect(long elapsedMs) {
    // Only the thread that owns the window may run its messages; a connect on another thread
    // simply goes on waiting.
    if (std::this_thread::get_id() != guiThread_) return false;
    // Typed commands wait: a second connect must not start inside this one.
    const bool input = inputEnabled;
    // The old value is put back afterwards rather than true, so input that was already off stays
    // off.
    inputEnabled = false;
    plat::processEvents();
    inputEnabled = input;
    static constexpr const char* Spinner[] = {"\\", "|", "/", "-"};
    printIdx(Spinner[spinner_], 0, 3, 0, 0, 0);
    spinner_ = (spinner_ + 1) % 4;
    // A limit of 0 or less means no time-out. With a limit of 5000 a wait of exactly 5000 ms goes
    // on and one of 5001 ends; true tells the caller to give up.
    if (connectTimeoutMs > 0 && elapsedMs > connectTimeoutMs) {
        killTimer(SocketReconnectTimer);
        return true;
    }
    return false;
}

void ApplTer::onSocketTimer(int timer, int periodMs) {
    // Timer 2 is the wait of a connect, which turns the spinner itself.
    if (timer == SocketWaitTimer) return;
    if (periodMs > 0)
        setTimer(static_cast<unsigned>(timer), static_cast<unsigned>(periodMs));
    else
        killTimer(static_cast<unsigned>(timer));
}

// A connect waiting on this thread learns it at its next slice.
void ApplTer::onEscapeKey() {
    killTimer(SocketReconnectTimer);
    if (MySocket* s = core_.socket()) s->cancelBlockingCall();
}

// The position k ties a menu item to clients_[k], and onMenuCommand() relies on the array and
// count of the last fill. The command is firstId + 1024 + k, so k = 2 gets firstId + 1026;
// CmdFirstClient must equal firstId + 1024 for k to come back right.
int ApplTer::fillClientsMenu(plat::Menu& menu, unsigned firstId) {
    MySocket* s = core_.socket();
    clientCount_ = s != nullptr ? s->portsInUse(clients_.data()) : 0;
    menu.removeAll();
    for (int k = 0; k < clientCount_; ++k) {
        const ClientPortEntry& c = clients_[static_cast<size_t>(k)];
        char text[240];
        std::snprintf(text, sizeof text, "%ld: %s", static_cast<long>(c.id), c.address);
        menu.appendItem(firstId + 1024 + static_cast<unsigned>(k), text,
                        c.isTarget != 0 ? unsigned{plat::MfChecked} : 0u);
    }
    return clientCount_;
}

void ApplTer::onRightButtonUp(plat::LParam position) {
    const int clients = fillClientsMenu(clientsMenu_, ClientsMenuFirst);
    plat::Menu popup;
    popup.appendItem(CmdClearWindow, "Clear Window");
    if (setNetworkEntry) popup.appendItem(CmdSetNetwork, "Set network ...");
    popup.appendSeparator();
    popup.appendPopup(&clientsMenu_, "Clients", clients == 0 ? unsigned{plat::MfGrayed} : 0u);
    plat::Point p{plat::xOfLParam(position), plat::yOfLParam(position)};
    // The mouse position is relative to the client area; the popup is placed in screen
    // coordinates.
    clientToScreen(p);
    plat::trackPopupMenu(popup, p.x, p.y, *this);
}

void ApplTer::openSetup() {
    if (!setNetworkEntry || core_.socket() == nullptr) return;
    if (NetSetDlg* d = setupDialog()) {
        if (isVisible()) d->setForeground();
        return;
    }
    // A dialog closed while its connect still waits goes once that returns.
    if (setup_ && setup_->connecting()) return;
    // Deletes a dialog that has closed itself before the new one registers with the same socket.
    setup_.reset();
    auto dlg = std::make_unique<NetSetDlg>(*core_.socket());
    if (!dlg->Create(this, isVisible())) return;
    setup_ = std::move(dlg);
}

void ApplTer::onMenuCommand(unsigned command) {
    if (command == CmdClearWindow) {
        clearScreen();
        return;
    }
    if (command == CmdSetNetwork) {
        openSetup();
        return;
    }
    if (command >= CmdFirstClient && command < CmdFirstClient + SocketClientSlots - 1) {
        const int k = static_cast<int>(command - CmdFirstClient);
        // The command range is fixed by SocketClientSlots, so k is also checked against the number
        // of clients last listed.
        if (k < clientCount_ && core_.socket() != nullptr)
            core_.socket()->pickClient(clients_[static_cast<size_t>(k)].id);
    }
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
    switch (msg) {
    case SocketTimerMessage:
        onSocketTimer(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    case plat::WmTimer:
        if (wParam == SocketReconnectTimer) {
            core_.reconnectTick();
            return 0;
        }
        break;
    case plat::WmCommand:
        onMenuCommand(plat::loWord(wParam));
        return 0;
    case plat::WmKeyDown:
        if (wParam == plat::VkEscape) onEscapeKey();
        break;
    // Closing only hides the terminal: its creator ends it.
    case plat::WmClose:
        show(plat::SwHide);
        return 0;
    default:
        break;
    }
    return TermCom::windowProc(msg, wParam, lParam);
}

EternetWindow::EternetWindow(EternetCore& core) : ApplTer(core, plat::rgb(255, 230, 255)), eternet_(core) {
    // Takes "Set network ..." out of the popup and makes openSetup() return at once.
    setNetworkEntry = false;
    for (int i = 0; i < core.commands().table.count(); ++i)
        table().insert(core.commands().table.entry(i));
}

EternetWindow::~EternetWindow() {
    // The menu bar is a member, destroyed after this body, so a window still alive must let go of
    // it first.
    if (alive()) plat::setMenuBar(*this, nullptr);
}

void EternetWindow::onReady() {
    ApplTer::onReady();
    // onReady() can run more than once; the base part is repeated, but the menus are filled only
    // the first time.
    if (bar_.itemCount() > 0) return;
    options_.appendItem(EternetCmdDebugMode, "Debug mode", debugMode() ? unsigned{plat::MfChecked} : 0u);
    options_.appendItem(EternetCmdReconnect, "Communication reconnect");
    bar_.appendPopup(&options_, "Options");
    bar_.appendItem(EternetCmdHelp, "Help");
    plat::setMenuBar(*this, &bar_);
}

void EternetWindow::onEscapeKey() {
    eternet_.escape();
    ApplTer::onEscapeKey();
}

// Typed lines are commands here, not text for the peer.
void EternetWindow::onCommandLine() {
    TermCom::onCommandLine();
}

void EternetWindow::runCommand(int id) {
    // runParsed() is given just the id, so the arguments of the parsed line must be in the core's
    // commands before the call.
    eternet_.commands().argv = con_.argv;
    eternet_.commands().argc = con_.argc;
    eternet_.runParsed(id);
}

void EternetWindow::onMenuCommand(unsigned id) {
    switch (id) {
    case EternetCmdDebugMode:
        eternet_.setDebugMode(!debugMode());
        options_.checkItem(EternetCmdDebugMode, debugMode());
        break;
    case EternetCmdReconnect:
        // Debug mode is switched off before the reconnect starts, and the menu tick is cleared to
        // match.
        eternet_.setDebugMode(false);
        options_.checkItem(EternetCmdDebugMode, false);
        eternet_.reconnectFromSetup();
        break;
    case EternetCmdHelp:
        printHelp();
        break;
    default:
        ApplTer::onMenuCommand(id);
        break;
    }
}
