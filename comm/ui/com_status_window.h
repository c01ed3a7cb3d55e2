#pragma once
// The driver's status window "(%s) Com,%s,QUORVEX": the communication
// settings, the link state, the error counters with labels that follow the
// link, the queue levels of the 32 slaves and the history logger's state, and
// the driver's commands as buttons and menus (link, statistics, logger,
// verification, loaders, network relays). The relays' clients menus are
// rebuilt with the settings (message 2026, which a relay posts whenever its
// clients or its send target change); an item makes its client the relay's
// send target.
//
// Worker threads reach it only through postStatus (ComStatusSink): from them
// a message goes out once until the window has handled it (the once-flags);
// the GUI thread posts at once. The driver drops its pointer under its post
// lock when the window goes. GUI thread otherwise.
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/com_status_model.h"
#include "comm/com_status_sink.h"
#include "comm/comhand.h"
#include "platform/gui/controls.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"

class hisDlg;

constexpr const char* ComStatusClassName = "dlgsocwin";
constexpr const char* ComDriverVersion = "9.79";
constexpr int ComStatusClientWidth = 352;
constexpr int ComStatusClientHeight = 508;

// Button and menu commands.
enum : unsigned {
    ComStVerifySys = 1024,
    ComStVerifyDb = 1025,
    ComStStatistics = 1026,
    ComStReset = 1027,
    ComStCloseCom = 1028,
    ComStOpenCom = 1029,
    ComStSetUp = 1030,
    ComStStopLog = 1031,
    ComStSaveLog = 1032,
    ComStStartLog = 1033,
    ComStViewLog = 1034,
    ComStLogConfig = 1035,
    ComStRemoteTvo = 1036,
    ComStPortsDetails = 1037,
    ComStOnTop = 2434,
    ComStBootMdp = 1424,
    ComStBootKsl = 1425,
    ComStBootAltera = 1426,
    ComStAutoLoad = 1429,
    ComStEditorPath = 1434,
    ComStCompilerPath = 1435,
    ComStNetRemote = 1524,
    ComStNetLocal = 1525,
    ComStCloseRemote = 1526,
    ComStCloseLocal = 1527,
    ComStRemoteConnect = 1528,
    ComStLocalConnect = 1529,
    ComStRemoteSetup = 1530,
    ComStNetExplorer = 1531,
    // The relays' accepted clients, k-th listed: first + k.
    ComStRemoteClientFirst = 3024,
    ComStLocalClientFirst = 4024,
};
constexpr int ComStClientItems = 10;

class COMST : public plat::Window, public ComStatusSink {
  public:
    explicit COMST(COMHAND& driver);
    ~COMST() override;

    // Creates the window with its top-left at (x, y), registers it with the
    // driver and shows it. False when it cannot be made.
    bool open(const std::string& title, int x, int y);
    // The logger colour, buttons and status bar follow the history logger.
    void showLoggerState();

    // ComStatusSink: any thread.
    void postStatus(uint32_t message, intptr_t parameter) override;
    void postLoggerCount(uint32_t count, bool wrapped) override;

    // What the window shows (tests).
    const std::array<const char*, ComStatusLabelCount>& labels() const { return *labels_; }
    plat::Colorref loggerColour() const { return loggerColour_; }
    plat::Button* button(unsigned command) const;
    plat::StatusBar* statusBar() const { return statusBar_.get(); }
    plat::Menu& bootMenu() { return boot_; }
    plat::Menu& networkMenu() { return network_; }
    // "Local:  clients" or "Remote: clients".
    plat::Menu& clientsMenu(bool local) { return local ? localClients_ : remoteClients_; }
    // Messages 2024 handled, counters and queue values drawn (tests).
    int kindMessages() const { return kindMessages_; }
    int queueDraws() const { return queueDraws_; }
    // Where the window's top-left was when it went (or is now).
    plat::Point position() const { return position_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void makeButtons();
    void makeMenus();
    void placeStatusBar();
    void paint(plat::Dc& dc);
    void drawText(plat::Dc& dc, int x, int y, const std::string& text, plat::Colorref colour);
    void drawSettings(plat::Dc& dc);
    void drawCounter(plat::Dc& dc, int kind);
    void drawQueueLevels(plat::Dc& dc, bool all);
    void chooseLabels();
    bool remoteRelay() const;
    void command(unsigned id);
    // The Boot and Network menus.
    void menuCommand(unsigned id);
    // Ctrl+A, Ctrl+B, Ctrl+U and Escape; false for other characters.
    bool onChar(plat::WParam key);
    void onKind(int kind);
    void onQueue();
    void onSettings();
    void onLoggerCount(uint32_t count, bool wrapped);
    void openLoggerDialog();
    // The relays' clients as they are now, one item each, the send target checked.
    void fillClientsMenus();
    // A command of the clients menus: that client picked; false for others.
    bool pickClient(unsigned command);

    COMHAND& driver_;
    std::thread::id guiThread_;
    ComStatusPostGate gate_;
    std::atomic<bool> minimized_{false};
    bool registered_ = false;
    plat::Font font_;
    const std::array<const char*, ComStatusLabelCount>* labels_;
    plat::Colorref loggerColour_;
    std::array<int, ComSlaveCount> shownLevels_{};
    std::array<std::unique_ptr<plat::Button>, 16> buttons_;
    std::unique_ptr<plat::StatusBar> statusBar_;
    plat::Menu bar_;
    plat::Menu boot_;
    plat::Menu network_;
    plat::Menu remoteClients_;
    plat::Menu localClients_;
    // The client id behind each listed item (remote, local).
    std::array<std::array<int, ComStClientItems>, 2> clientIds_{};
    std::array<int, 2> clientCounts_{};
    std::vector<STRECT> frames_;
    std::unique_ptr<hisDlg> loggerDialog_;
    int kindMessages_ = 0;
    int counterDraws_ = 0;
    int queueDraws_ = 0;
    plat::Point position_{100, 100};
};
