#pragma once
// The windows of the socket terminals. `ApplTer` shows a socket's events and
// errors (the socket posts them to the window), sends each typed line to the
// peer as a text message, and draws the lines its socket's threads queue.
// `EternetWindow` is the Ethernet link's terminal with its command table and
// "Options" (debug mode, reconnect); it attaches to the driver's Ethernet
// terminal, which outlives it.
//
// The context menu offers the accepted clients (the one picked becomes the
// send target), "Clear Window" and "Set network ..." (the setup dialog). The
// socket's timers run here: 0 reconnects a closed socket, 2 turns a spinner
// while a connect waits. A waiting connect keeps the window alive; Escape
// ends it.
//
// GUI thread.
#include <array>
#include <memory>
#include <thread>

#include "comm/ethernet_link.h"
#include "comm/socket_terminal_core.h"
#include "comm/ui/net_set_dlg.h"
#include "comm/ui/terminal.h"
#include "platform/gui/menu.h"

constexpr const char* EternetWindowTitle = "socket application for Eternet";
constexpr unsigned EternetCmdDebugMode = 15024;
constexpr unsigned EternetCmdReconnect = 15025;
constexpr unsigned EternetCmdHelp = 15124;
constexpr const char* SocketTerminalTitle = "Socket";
constexpr const char* SocketTerminalStateFile = "socwin.sav";

class ApplTer : public TermCom {
  public:
    static constexpr unsigned CmdClearWindow = 6024;
    static constexpr unsigned CmdSetNetwork = 6025;
    static constexpr unsigned ClientsMenuFirst = 6000;
    static constexpr unsigned CmdFirstClient = ClientsMenuFirst + 1024; // 7024 to 7034

    ApplTer(SocketTerminalCore& core, plat::Colorref background, int tableCapacity = 40);
    ~ApplTer() override;

    SocketTerminalCore& core() { return core_; }
    // After creation: the socket's messages come to this window, its lines here.
    void onReady() override;
    // Enter: a non-empty line goes to the socket's target as a text message.
    void onCommandLine() override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void onRightButtonUp(plat::LParam position) override;

    // The clients as items of `menu` (first id + 1024 + k); their number.
    int fillClientsMenu(plat::Menu& menu, unsigned firstId);
    // Opens the socket's setup dialog (or brings it forward).
    void openSetup();
    NetSetDlg* setupDialog() const { return setup_ && !setup_->closed() ? setup_.get() : nullptr; }
    // "Set network ..." in the context menu (the Ethernet terminal has none).
    bool setNetworkEntry = true;
    // A connect gives up after this many milliseconds (-1: never).
    long connectTimeoutMs = -1;

  protected:
    virtual void onMenuCommand(unsigned id);
    virtual void onEscapeKey();
    void onSocketTimer(int id, int periodMs);
    bool waitForConnect(long elapsedMs);

    SocketTerminalCore& core_;
    TermOutput* previousOutput_ = nullptr;

  private:
    std::array<ClientPortEntry, SocketClientSlots> clients_{};
    int clientCount_ = 0;
    plat::Menu clientsMenu_;
    std::unique_ptr<NetSetDlg> setup_;
    std::thread::id guiThread_;
    int spinner_ = 0;
};

class EternetWindow : public ApplTer {
  public:
    explicit EternetWindow(EternetCore& core);
    ~EternetWindow() override;
    // The menu bar ("Options", "Help") besides the terminal's own set-up.
    void onReady() override;
    void onCommandLine() override;
    void runCommand(int id) override;
    bool debugMode() const { return eternet_.displayMode() == DisplayHexDump; }
    plat::Menu& optionsMenu() { return options_; }
    // The "Options" and "Help" commands.
    void onMenuCommand(unsigned id) override;

  protected:
    void onEscapeKey() override;

  private:
    EternetCore& eternet_;
    plat::Menu options_;
    plat::Menu bar_;
};
