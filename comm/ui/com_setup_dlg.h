#pragma once
// The communication setup window: the transport of the controller network
// and its setup record (port and rate, time-outs, retries, CAN ids, IP
// address and ports, the option switches) in a working copy that "Apply"
// hands to the driver, the connection commands, and the openers of the
// network explorer, the EtherCAT adapter window and the ports details.
//
// The local form edits the driver's own setup; the remote form the setup of
// the network behind the remote relay, which it receives from the far side
// (all its controls wait disabled until that record arrives).
//
// The driver reaches the window only through postStatus (ComStatusSink, any
// thread): 3024 fills it from the driver's record, 4024 enables it and fills
// it from the active record (remote form: the far side's), 2026 follows a
// change of the relay. GUI thread otherwise.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_setup_form.h"
#include "comm/com_status_sink.h"
#include "comm/comhand.h"
#include "comm/ui/etc_setup_dlg.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/text_button.h"

class myXNR;

constexpr const char* ComSetupClassName = "comsetwin";
constexpr int ComSetupClientWidth = 275;
constexpr int ComSetupClientHeight = 485;
constexpr int ComSetupTallHeight = 611;
constexpr unsigned ComSetupTimerId = 1;
constexpr unsigned ComSetupTimerMs = 150;
constexpr plat::Colorref ComSetupBackground = plat::rgb(212, 208, 200);
constexpr plat::Colorref ComSetupTimeLabelColour = plat::rgb(50, 50, 100);
constexpr plat::Colorref ComSetupFieldLabelColour = plat::rgb(40, 80, 100);

// Messages from the driver.
enum : unsigned {
    ComSetupFillMessage = 3024,
    ComSetupEnableMessage = 4024,
    ComSetupRelayMessage = 2026,
};

// Control ids.
enum : unsigned {
    ComSetupBpsList = 6524,
    ComSetupPortList = 6624,
    ComSetupParityList = 6724,
    ComSetupProtocolList = 6824,
    ComSetupModeFirst = 1224, // 1224-1229, the mode = id - 1224
    ComSetupTryAgainEdit = 1324,
    ComSetupTimeOutEdit = 1325,
    ComSetupLockTimeEdit = 1326,
    ComSetupCanTxEdit = 1327,
    ComSetupCanRxEdit = 1328,
    ComSetupWrTimeOutEdit = 1329,
    ComSetupScanRateEdit = 1330,
    ComSetupIpEdit = 1331,
    ComSetupIpPortEdit = 1332,
    ComSetupLocalPortEdit = 1333,
    ComSetupStandard = 1424,
    ComSetupExtended = 1425,
    ComSetupCommEnabled = 1524,
    ComSetupLocalEnabled = 1525,
    ComSetupAcceptMessages = 1526,
    ComSetupAcceptParams = 1527,
    ComSetupSyncProtection = 1528,
    ComSetupRecoverState = 1529,
    ComSetupGuiCommand = 1530,
    ComSetupNoDelay = 1624,
    ComSetupShowMessages = 1625,
    ComSetupWriteThread = 1724,
    ComSetupApply = 2024,
    ComSetupClose = 2025,
    ComSetupUpd = 2026,
    ComSetupTaller = 2027,
    ComSetupReconnect = 2124,
    ComSetupDisconnect = 2125,
    ComSetupNet = 2126,
    ComSetupEtherCat = 2127,
    ComSetupPortsDetails = 2224,
};

// The four drop fields.
enum class ComSetupDrop { Bps = 0, Port = 1, Parity = 2, Protocol = 3 };

class ComSetDlg : public plat::Window, public ComStatusSink {
  public:
    // Runs a fresh port search and gives the ports found (the local form's
    // port list); the default runs the port lister.
    using PortSearch = std::function<std::vector<USSerInfo>()>;

    ComSetDlg(myXNR& driver, bool remote);
    ~ComSetDlg() override;

    // Creates the window at (x, y) with `title`, registers it with the
    // driver, fills it and shows it. False after the failure box.
    bool open(const std::string& title, int x, int y);
    // Fills the window from `record`; `relay`: the driver's remote relay is open.
    void fill(const ComSetupRecord& record, bool relay);

    // ComStatusSink: any thread.
    void postStatus(uint32_t message, intptr_t parameter) override;

    void setPortSearch(PortSearch search) { portSearch_ = std::move(search); }
    void setAdapterLister(EtcSetUpDlg::Lister lister) { adapterLister_ = std::move(lister); }

    // What the window holds and shows (tests).
    bool remote() const { return remote_; }
    const ComSetupRecord& working() const { return work_; }
    ComSetupUsable usable() const { return usable_; }
    plat::Edit* edit(unsigned id) const;
    plat::Button* button(unsigned id) const;
    const TextButton& dropField(ComSetupDrop which) const { return *drops_[static_cast<size_t>(which)]; }
    ListBox* dropList(ComSetupDrop which) const { return lists_[static_cast<size_t>(which)].get(); }
    EtcSetUpDlg* adapterWindow() const { return etc_ != nullptr && etc_->alive() ? etc_.get() : nullptr; }
    bool tall() const { return tall_; }
    bool controlsEnabled() const { return controlsOn_; }
    // Reads the fields into the working copy and updates what the timer does.
    void tick();
    // The connection line as it was last painted.

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    bool makeControls();
    plat::Button* makeButton(unsigned id, const char* caption, const plat::Rect& r, plat::Button::Kind kind);
    plat::Edit* makeEdit(unsigned id, const plat::Rect& r);
    void makeDropField(ComSetupDrop which, const plat::Rect& r, unsigned listMessage);
    void paint(plat::Dc& dc);
    void readFields();
    void updateUsable();
    void showBpsList();
    void fillDropList(ComSetupDrop which);
    void openDropList(ComSetupDrop which);
    void onListPick(ComSetupDrop which);
    // windowProc's groups: the driver's fill, enable and relay messages; a
    // click on a drop field or Escape (true when taken); the window going.
    void onDriverMessage(unsigned msg);
    bool onInput(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void onDestroyWindow();
    void enableAll(bool on);
    void command(unsigned id);
    void apply();
    void setMode(int mode);
    void showMessageWindow();
    void reconnect(bool again);
    void openAdapterWindow();
    void toggleHeight();
    ComSetupRecord driverRecord() const;
    bool relayOpen() const;
    std::string connectionKey() const;

    myXNR& driver_;
    bool remote_;
    bool registered_ = false;
    bool controlsOn_ = true;
    bool tall_ = false;
    bool serialFields_ = false;
    bool relay_ = false;
    ComSetupRecord work_;
    ComSetupUsable usable_;
    std::vector<USSerInfo> ports_;
    PortSearch portSearch_;
    EtcSetUpDlg::Lister adapterLister_;
    plat::Font font_;
    std::vector<std::unique_ptr<plat::Button>> buttons_;
    std::vector<std::unique_ptr<plat::Edit>> edits_;
    std::array<std::unique_ptr<TextButton>, 4> drops_;
    std::array<std::unique_ptr<ListBox>, 4> lists_;
    std::vector<STRECT> frames_;
    std::unique_ptr<EtcSetUpDlg> etc_;
    EtcSetUpDlg* etcSlot_ = nullptr;
    std::string lastConnection_;
    std::string statusLine_;
};
