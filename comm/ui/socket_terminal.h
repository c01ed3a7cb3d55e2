#pragma once
// The windows of the socket terminals. `ApplTer` shows a socket's events and
// errors (the socket posts them to the window), sends each typed line to the
// peer as a text message, and draws the lines its socket's threads queue.
// `EternetWindow` is the Ethernet link's terminal with its command table and
// "Options" (debug mode, reconnect); it attaches to the driver's Ethernet
// terminal, which outlives it.
//
// GUI thread.
#include "comm/ethernet_link.h"
#include "comm/socket_terminal_core.h"
#include "comm/ui/terminal.h"

constexpr const char* EternetWindowTitle = "socket application for Eternet";
constexpr unsigned EternetCmdDebugMode = 15024;
constexpr unsigned EternetCmdReconnect = 15025;
constexpr unsigned EternetCmdHelp = 15124;

class ApplTer : public TermCom {
  public:
    ApplTer(SocketTerminalCore& core, plat::Colorref background, int tableCapacity = 40);
    ~ApplTer() override;

    SocketTerminalCore& core() { return core_; }
    // After creation: the socket's messages come to this window, its lines here.
    void onReady() override;
    // Enter: a non-empty line goes to the socket's target as a text message.
    void onCommandLine() override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    SocketTerminalCore& core_;
    TermOutput* previousOutput_ = nullptr;
};

class EternetWindow : public ApplTer {
  public:
    explicit EternetWindow(EternetCore& core);
    void onCommandLine() override;
    void runCommand(int id) override;
    // The "Options" and "Help" commands.
    void onMenuCommand(unsigned id);
    bool debugMode() const { return eternet_.displayMode() == DisplayHexDump; }

  private:
    EternetCore& eternet_;
};
