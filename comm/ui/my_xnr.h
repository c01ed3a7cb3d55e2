#pragma once
// The main program's one controller-network object: the answer router over
// the window layer. Its posts go to real windows by their ids; a post to a
// window that is gone is dropped (and a ring answer announced by it freed).
//
// Construction makes the toolkit's shared fonts and window classes when they
// do not exist yet, so it runs on the GUI thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/ui/usb_window.h"
#include "comm/xnr_answer_router.h"

class EternetWindow;
class EtExplor;
class ApplTer;
class Traffic;
class PortInfo;
class EtcWin;
class EcatTerminalSink;
class COMST;
class ComSetDlg;
class UsbLink;

// Posts through the window layer's registry.
class PlatWindowPoster final : public WindowPoster {
  public:
    bool post(XnrWindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

class myXNR final : public XnrAnswerRouter {
  public:
    // The settings files are normally "com.sav" and "wddb.sav".
    myXNR(bool openNow, const std::string& dbName, const std::string& dbDir, const std::string& comFile,
          const std::string& secondFile);
    ~myXNR() override;

    // The Ethernet terminal's window ("socket application for Eternet")
    // while the Ethernet link is open.
    void ethernetTerminalOpened(EternetCore& terminal) override;
    void ethernetTerminalClosing(EternetCore& terminal) override;
    EternetWindow* ethernetWindow() const { return ethernetWindow_.get(); }

    // The status window "(%s) Com,9.79,QUORVEX", reopened where it was.
    void openStatusWindow() override;
    void closeComWindows() override;
    COMST* statusWindow() const;
    // The communication setup window (local or remote form) at 5,5, titled
    // with the program's name and " Communication Setup" (" Remote Com
    // Setup"). The remote form asks the far side for its record.
    void openComSetup(bool remote) override;
    ComSetDlg* setupWindow(bool remote) const;
    // The status window shows the link again (any thread).
    void refreshStatusWindow() { postStatus(MsgStatusSettings, 0); }

    // The statistics window "(%s) Statistics" and the ports-details window.
    void openStatistics() override;
    void openPortsDetails(int x, int y) override;
    void onNetworkDbLoaded() override;
    // After the link opened or closed: the statistics window's header follows.
    void onOpened() override;
    Traffic* statisticsWindow() const;
    PortInfo* portsDetailsWindow() const;
    // The relays' terminal windows ("socket application Local" and "socket
    // application"), hidden unless their saved state shows them.
    void relayTerminalOpened(SocketTerminalCore& terminal, bool local) override;
    void relayTerminalClosing(SocketTerminalCore& terminal, bool local) override;
    // The network explorer "(%s) QUORVEX Network Explorer 0.35".
    void openNetworkExplorer() override;
    EtExplor* explorerWindow() const;

    // The EtherCAT master's terminal "Etercat ver 1.155", made with the master.
    EcatPrintFn etherCatPrint() override;
    void etherCatMasterMade(EtcMaster& master) override;
    void etherCatMasterGoing(EtcMaster& master) override;
    EtcWin* etherCatWindow() const { return etcWin_.get(); }

    // Transport mode 5: the USB link and its window "USB ver 0.02" over the
    // backend this gives (libusb unless replaced).
    void setUsbBackendFactory(UsbWindowLink::BackendFactory factory) {
        usbBackendFactory_ = std::move(factory);
    }
    UsbWindow* usbWindow() const { return usbWindow_; }
    // The open USB link's window and device while transport mode 5 is open, else null.
    UsbWindow* openUsbWindow() const;
    UsbLink* openUsbLink() const;

  private:
    bool usbOpen() const;
    std::unique_ptr<EternetWindow> ethernetWindow_;
    std::shared_ptr<EcatTerminalSink> ecatSink_;
    std::unique_ptr<EtcWin> etcWin_;
    UsbWindowLink::BackendFactory usbBackendFactory_;
    UsbWindow* usbWindow_ = nullptr;   // the open USB link's (the link owns it)
    UsbWindowLink* usbLink_ = nullptr; // the open USB link (the driver owns it)
    std::unique_ptr<ComSetDlg> setup_;
    std::unique_ptr<ComSetDlg> remoteSetup_;
    std::unique_ptr<COMST> status_;
    plat::Point statusPosition_{100, 100};
    std::unique_ptr<Traffic> traffic_;
    std::unique_ptr<PortInfo> portInfo_;
    std::unique_ptr<EtExplor> explorer_;
    std::unique_ptr<ApplTer> localRelayWindow_;
    std::unique_ptr<ApplTer> remoteRelayWindow_;
    // Its window, for posts from other threads (0: none).
    std::atomic<uintptr_t> portInfoWindow_{0};
    std::atomic<uintptr_t> trafficWindow_{0};
};
