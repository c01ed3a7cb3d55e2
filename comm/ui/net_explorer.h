#pragma once
// The network explorer "(%s) QUORVEX Network Explorer 0.35": this computer's
// network adapters, the devices that answer the device search through the
// chosen adapter (controllers and device servers) and each controller's
// socket ports with their peers. For the selected item the details list
// shows its fields; the tool bar tests, resets into boot mode and back,
// holds controllers in boot mode, connects the driver's Ethernet link to a
// free port (optionally after loading the device's database), breaks a
// port's connection and gives a device a temporary new address.
//
// The search socket is bound to the chosen adapter's interface, so the
// broadcast leaves through that adapter only. Answers are merged on the
// socket's receive thread (ExplorerTerminalCore) and reach this window as
// posted messages; the window takes the table's lock for its own changes.
//
// GUI thread.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/net_explorer_core.h"
#include "comm/ui/socket_terminal.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"

class COMHAND;

constexpr const char* ExplorerTitleText = "QUORVEX Network Explorer 0.35";
constexpr const char* ExplorerTerminalState = "Et_contr.sav";
constexpr const char* ExplorerRootText = "My computer";
constexpr unsigned ExplorerCmdRefresh = 7024;
constexpr unsigned ExplorerCmdTest = 7025;
constexpr unsigned ExplorerCmdBootHolding = 7026;
constexpr unsigned ExplorerCmdBoot = 7027;
constexpr unsigned ExplorerCmdNormal = 7028;
constexpr unsigned ExplorerCmdConnect = 7029;
constexpr unsigned ExplorerCmdConnectDb = 7030;
constexpr unsigned ExplorerCmdBreak = 7031;
constexpr unsigned ExplorerCmdNewIp = 7032;
constexpr unsigned ExplorerNewIpDone = 3024;
constexpr unsigned ExplorerNewIpApply = 4024;
constexpr unsigned ExplorerNewIpCancel = 4025;
constexpr int ExplorerClientWidth = 800;
constexpr int ExplorerClientHeight = 400;
constexpr intptr_t ExplorerRootParam = -1;
// The fill of the new-IP button's picture (its address tag), which no other
// picture of the tool bar has; shown while the button is enabled.
constexpr plat::Colorref ExplorerNewIpFace = plat::rgb(31, 95, 200);
// The fill of the "Boot holding" picture (its padlock), which no other
// picture of the tool bar has.
constexpr plat::Colorref ExplorerBootHoldingFace = plat::rgb(232, 163, 23);
// The bodies of the tree's images: a controller, one in boot mode, a device
// server; a port with a peer, a free one.
constexpr plat::Colorref ExplorerControllerFace = plat::rgb(40, 170, 60);
constexpr plat::Colorref ExplorerBootFace = plat::rgb(235, 140, 20);
constexpr plat::Colorref ExplorerServerFace = plat::rgb(130, 130, 140);
constexpr plat::Colorref ExplorerPeerPortFace = plat::rgb(30, 90, 220);
constexpr plat::Colorref ExplorerFreePortFace = plat::rgb(120, 200, 240);
// The details' "No Response!" row: white on red.
constexpr plat::Colorref ExplorerNoResponseText = plat::rgb(255, 255, 255);
constexpr plat::Colorref ExplorerNoResponseBack = plat::rgb(255, 0, 0);
// The width of the bars between the panes, which the mouse drags.
constexpr int ExplorerSplitterBar = 4;

class EtExplor;

// "Set temporary new IP": the device's address and base port, sent as the
// new-IP request by "Apply".
class DLGsetNewIp : public plat::Window {
  public:
    DLGsetNewIp(EtExplor& explorer, int device);
    bool open();
    int device() const { return device_; }
    plat::Edit& addressField() { return address_; }
    plat::Edit& portField() { return port_; }
    void apply();
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void finish();
    EtExplor& explorer_;
    int device_;
    plat::Edit address_, port_;
    plat::Button apply_, cancel_;
    std::array<std::unique_ptr<plat::Window>, 2> labels_;
};

class EtExplor : public plat::Window {
  public:
    // `driver` may be null (no connect actions); `adapters` reads the
    // computer's adapters (listNetworkAdapters unless replaced).
    EtExplor(COMHAND* driver, ExplorerAdapterSource adapters = {});
    ~EtExplor() override;

    // Creates and shows the window (title "(app) QUORVEX Network Explorer
    // 0.35"), opens the search socket and runs the first refresh.
    bool open(const std::string& appName);
    // Called when the window closes (the driver forgets it).
    std::function<void()> onClosed;

    // ---- actions ---------------------------------------------------------------------------
    void onRefresh();
    void refresh();
    // Timer 0: the refresh, the selected port's no-answer check, the adapters.
    void timerTick();
    void showItem(intptr_t param);
    void selectAdapter(int row);
    void sendTestMessage();
    void bootDevice();
    void normalMode();
    void connectApplication();
    void connectWithDatabase();
    void breakConnection();
    void openNewIpDialog();
    // The new-IP dialog's request (the dialog's Apply).
    void sendNewIp(int device, const std::string& address, uint16_t basePort);

    // ---- state for the window's parts and tests ---------------------------------------------
    ExplorerTable& table() { return table_; }
    ExplorerTerminalCore& terminalCore() { return core_; }
    MySocket& socket() { return socket_; }
    plat::TreeView& tree() { return tree_; }
    plat::ListView& details() { return details_; }
    plat::ToolBar& toolBar() { return toolBar_; }
    plat::StatusBar& statusBar() { return status_; }
    DLGsetNewIp* newIpDialog() const { return newIp_.get(); }
    plat::TreeItem deviceItem(int device) const;
    plat::TreeItem portItem(int device, int port) const;
    plat::TreeItem rootItem() const { return root_; }
    int selectedDevice() const { return selDevice_; }
    int selectedPort() const { return selPort_; }
    const std::vector<NetworkAdapterEntry>& adapters() const { return adapters_; }
    uint32_t currentAdapter() const { return settings_.adapterNet; }
    // The splitters: the terminal's row height and the tree's width.
    int splitRowHeight() const { return settings_.rowHeight; }
    int splitTreeWidth() const { return settings_.treeWidth; }
    bool bootHolding() const;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void createParts();
    struct PaneGeometry {
        int right = 0, top = 0, bottom = 0, split = 0, treeRight = 0;
    };
    PaneGeometry paneGeometry() const;
    // 0 none, 1 the bar between tree and details, 2 the bar above the terminal.
    int splitterAt(int x, int y) const;
    void onSplitterMouse(unsigned msg, int x, int y);
    void placeParts();
    void loadSettings();
    void saveSettings();
    void connectSocket();
    void listAdapters();
    bool readAdapters(std::vector<NetworkAdapterEntry>& out);
    void showAdapters();
    void updateDevice(int device, bool added);
    void showPorts(int device);
    void showDeviceInfo(const ExplorerDevice& d);
    void showPortInfo(int device, int port);
    void requestPortState();
    void updateToolbar();
    void removeDeviceItem(int device);
    void addRow(const std::string& name, const std::string& value);
    void printRed(const std::string& text);
    void setVariable(const ExplorerDevice& d, const char* name, uint32_t value);
    std::vector<uint32_t> localAddresses() const;
    void onCommand(unsigned id);
    void closeExplorer();

    COMHAND* driver_;
    ExplorerAdapterSource adapterSource_;
    ExplorerTable table_;
    ExplorerTerminalCore core_;
    MySocket socket_;
    std::unique_ptr<ApplTer> terminal_;
    int selDevice_ = -1;
    int selPort_ = -1;
    uint32_t selAddress_ = 0;
    std::vector<NetworkAdapterEntry> adapters_;
    std::vector<NetworkAdapterEntry> storedAdapters_;
    bool adapterRefresh_ = true;
    bool rootShown_ = false;
    intptr_t shownItem_ = static_cast<intptr_t>(0x80000000u);
    int chip_ = -1;
    ExplorerSettings settings_;
    plat::TreeItem root_ = 0;
    std::array<plat::TreeItem, ExplorerDeviceMax> deviceItems_{};
    std::array<std::array<plat::TreeItem, ExplorerPortMax>, ExplorerDeviceMax> portItems_{};
    uint32_t nextKey_ = 1;
    plat::ToolBar toolBar_;
    plat::ToolTipControl tips_;
    plat::TreeView tree_;
    plat::ListView details_;
    plat::StatusBar status_;
    std::unique_ptr<DLGsetNewIp> newIp_;
    bool closed_ = false;
    int dragging_ = 0; // the splitter being dragged
};
