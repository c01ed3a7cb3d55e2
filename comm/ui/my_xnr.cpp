/*
 * Makes, brings forward and closes the windows that belong to the controller-network driver. The
 * open methods bring a living window to the front; otherwise they drop the dead object, build a
 * new one and store it only once its window could be made, so a failure leaves the member null and
 * the next call tries again. The terminal hooks come in pairs: the opening hook makes a window
 * over the driver's core object, the closing hook drops it again. Other threads do not touch the
 * window objects: they read an atomic window id and post a message, or queue a job for the GUI
 * thread.
 */
#include "comm/ui/my_xnr.h"

#include "comm/relay_net.h"
#include "comm/relay_protocol.h"
#include "comm/ui/com_setup_dlg.h"
#include "comm/ui/com_status_window.h"
#include "comm/ui/etc_win.h"
#include "comm/ui/net_explorer.h"
#include "comm/ui/port_info.h"
#include "comm/ui/progress_windows_ui.h"
#include "comm/ui/socket_terminal.h"
#include "comm/ui/traffic_window.h"
#include "comm/usb_libusb_backend.h"
#include "platform/gui/window.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/toolkit_init.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace {
// Stateless, so one serves every network object.
PlatWindowPoster platPoster;

// Runs while the base class's constructor arguments are evaluated, so the toolkit exists before
// any base code runs.
WindowPoster& toolkitReadyPoster() {
    initToolkit();
    return platPoster;
}

// The local relay's terminal: the remote requests that its clients'
// receive threads hand over (message 5024) are carried out here, on the GUI
// thread, one at a time in the order they came.
class LocalNetWindow : public ApplTer {
  public:
    LocalNetWindow(LocalNetCore& core, plat::Colorref background)
        : ApplTer(core, background), relay_(core), queue_(std::make_shared<Queue>()) {}
    // Clearing the runner stops the relay from handing jobs to a window that is gone. The relay
    // must therefore outlive this window.
    ~LocalNetWindow() override { relay_.setRequestRunner({}); }
    // After creation: requests come to this window.
    void takeRequests() {
        // The runner holds the shared queue and a copy of the window id, never this object, so a
        // copy still running on a receive thread while the window is destroyed has a live queue to
        // write to. The id is read here, once, which is why the window must exist already.
        relay_.setRequestRunner([queue = queue_, window = id()](std::function<void()> job) {
            {
                std::lock_guard g(queue->mutex);
                queue->jobs.push_back(std::move(job));
            }
            // Posted after the job is in the queue, one message per job, so each message finds the
            // oldest job still waiting.
            plat::postMessage(window, RelayRequestMessage, 0, 0);
        });
    }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg != RelayRequestMessage) return ApplTer::windowProc(msg, wParam, lParam);
        std::function<void()> job;
        {
            std::lock_guard g(queue_->mutex);
            if (queue_->jobs.empty()) return 0;
            job = std::move(queue_->jobs.front());
            queue_->jobs.pop_front();
        }
        // Run with the lock released: receive threads can queue more while a long job runs, and a
        // job that itself queues a request does not deadlock.
        job();
        return 0;
    }

  private:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
    };
    LocalNetCore& relay_;
    std::shared_ptr<Queue> queue_;
};
} // namespace

// Id 0 stands for no window and reports false without posting.
bool PlatWindowPoster::post(XnrWindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return window != 0 && plat::postMessage(window, message, wParam, lParam);
}

myXNR::myXNR(bool openNow, const std::string& dbName, const std::string& dbDir, const std::string& comFile,
             const std::string& secondFile)
    : XnrAnswerRouter(toolkitReadyPoster(), openNow, dbName, dbDir, comFile, secondFile) {
    // Saving the log and the EtherCAT EEPROM transfers show their progress.
    setProgressWindows(&winProgBarWindows());
    usbBackendFactory_ = [](std::function<void(std::function<void()>)> toGui) {
        return makeLibusbBackend(std::move(toGui));
    };
    // The factory member is read each time a link is made, so a backend set later with
    // setUsbBackendFactory serves the next link. The two raw pointers only observe: the returned
    // link owns the window, and a null link sets both to null.
    setUsbLinkFactory([this]() -> std::unique_ptr<Link> {
        auto link = UsbWindowLink::make(usbBackendFactory_, activeSetup().showTerminal != 0);
        usbWindow_ = link ? &link->window() : nullptr;
        usbLink_ = link.get();
        return link;
    });
}

myXNR::~myXNR() {
    explorer_.reset();
    closeComWindows();
    // The relay windows go with their relays, while this object is whole.
    closeLocalNet();
    // Called here rather than left to the base destructor, because virtual hooks called from there
    // would no longer reach this class's overrides.
    closeCommunication();
    etcWin_.reset();
    if (ecatSink_) ecatSink_->detach();
    // The windows read the driver: they go while it is whole.
    trafficWindow_.store(0);
    traffic_.reset();
    portInfoWindow_.store(0);
    portInfo_.reset();
}

namespace {
std::string myXnrTitle(const char* what) {
    char title[200];
    std::snprintf(title, sizeof title, "(%s) %s", program_invocation_short_name, what);
    return title;
}
} // namespace

// The member can still hold an object whose window has been closed; such a dead window counts as
// none, though its object stays until it is replaced or reset.
COMST* myXNR::statusWindow() const {
    return status_ && status_->alive() ? status_.get() : nullptr;
}

void myXNR::openStatusWindow() {
    if (COMST* w = statusWindow()) {
        w->show(plat::SwShowNormal);
        w->setForeground();
        return;
    }
    // The position is taken from the old object before it is dropped, so the new window opens
    // where the last one stood, or at 100,100 the first time.
    if (status_) statusPosition_ = status_->position();
    status_.reset();
    auto w = std::make_unique<COMST>(*this);
    char title[200];
    std::snprintf(title, sizeof title, "(%s) Com,%s,QUORVEX", program_invocation_short_name,
                  ComDriverVersion);
    if (!w->open(title, statusPosition_.x, statusPosition_.y)) {
        showOsError("Fail to open communication status window", plat::MbOk);
        return;
    }
    status_ = std::move(w);
}

ComSetDlg* myXNR::setupWindow(bool remote) const {
    const std::unique_ptr<ComSetDlg>& w = remote ? remoteSetup_ : setup_;
    return w && w->alive() ? w.get() : nullptr;
}

void myXNR::openComSetup(bool remote) {
    if (ComSetDlg* w = setupWindow(remote)) {
        w->show(plat::SwShowNormal);
        w->setForeground();
        return;
    }
    // The local and remote forms have separate slots, so both can be open at once.
    std::unique_ptr<ComSetDlg>& slot = remote ? remoteSetup_ : setup_;
    slot.reset();
    auto w = std::make_unique<ComSetDlg>(*this, remote);
    char title[200];
    std::snprintf(title, sizeof title, "%s %s", program_invocation_short_name,
                  remote ? "Remote Com Setup" : "Communication Setup");
    if (!w->open(title, 5, 5)) return;
    slot = std::move(w);
    // The far side answers with its record, which enables the window.
    if (remote) sendRemoteRequest(RelayRequestSendSetup{});
}

bool myXNR::usbOpen() const {
    return isOpen() && setupField(&ComSetupRecord::mode) == ModeUsb;
}

// Only the link factory writes the raw USB pointers, and closing the link does not clear them, so
// they are handed out only while the link is open in USB mode.
UsbWindow* myXNR::openUsbWindow() const {
    return usbOpen() ? usbWindow_ : nullptr;
}

UsbLink* myXNR::openUsbLink() const {
    return usbOpen() && usbLink_ != nullptr ? &usbLink_->usb() : nullptr;
}

void myXNR::closeComWindows() {
    if (status_) {
        statusPosition_ = status_->position();
        status_.reset();
    }
    setup_.reset();
    remoteSetup_.reset();
    // The id is zeroed before the window is destroyed, so a thread that loads it from now on skips
    // its post. The ports-details window follows the same order.
    trafficWindow_.store(0);
    traffic_.reset();
    portInfoWindow_.store(0);
    portInfo_.reset();
    explorer_.reset();
}

Traffic* myXNR::statisticsWindow() const {
    return traffic_ && traffic_->alive() ? traffic_.get() : nullptr;
}

PortInfo* myXNR::portsDetailsWindow() const {
    return portInfo_ && portInfo_->alive() ? portInfo_.get() : nullptr;
}

void myXNR::openStatistics() {
    if (Traffic* w = statisticsWindow()) {
        w->show(plat::SwShowNormal);
        w->setForeground();
        return;
    }
    traffic_.reset();
    auto w = std::make_unique<Traffic>(*this);
    if (!w->open(myXnrTitle("Statistics"))) {
        plat::userPrompt().messageBox("Fail to open Statistics status window", "Error",
                                      plat::MbOk | plat::MbIconError);
        return;
    }
    // Published only once the window is open; until then onOpened reads 0 and posts nothing.
    trafficWindow_.store(static_cast<uintptr_t>(w->id()));
    traffic_ = std::move(w);
}

EtExplor* myXNR::explorerWindow() const {
    return explorer_ && explorer_->alive() ? explorer_.get() : nullptr;
}

void myXNR::openNetworkExplorer() {
    if (EtExplor* w = explorerWindow()) {
        w->show(plat::SwShowNormal);
        w->setForeground();
        return;
    }
    explorer_.reset();
    auto w = std::make_unique<EtExplor>(this);
    if (!w->open(program_invocation_short_name)) {
        logError("mynet", "the network explorer could not be made");
        return;
    }
    explorer_ = std::move(w);
}

void myXNR::onOpened() {
    XnrAnswerRouter::onOpened();
    // Any thread: a post to a window that is gone is dropped.
    if (const uintptr_t window = trafficWindow_.load(); window != 0)
        plat::postMessage(static_cast<plat::WindowId>(window), TrafficHeaderMessage, 0, 0);
}

void myXNR::openPortsDetails(int x, int y) {
    if (PortInfo* w = portsDetailsWindow()) {
        w->show(plat::SwShowNormal);
        w->setForeground();
        return;
    }
    portInfo_.reset();
    auto w = std::make_unique<PortInfo>(*this);
    if (!w->open(myXnrTitle("Ports details"), x, y)) {
        logError("mynet", "the ports-details window could not be made");
        return;
    }
    portInfoWindow_.store(static_cast<uintptr_t>(w->id()));
    portInfo_ = std::move(w);
}

void myXNR::onNetworkDbLoaded() {
    // Any thread: the window reloads its slaves on its own thread (a post
    // to a window that is gone is dropped).
    if (const uintptr_t window = portInfoWindow_.load(); window != 0)
        plat::postMessage(static_cast<plat::WindowId>(window), PortInfoReloadMessage, 0, 0);
}

void myXNR::ethernetTerminalOpened(EternetCore& terminal) {
    // The old window goes first, since it refers to the former terminal core.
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

void myXNR::relayTerminalOpened(SocketTerminalCore& terminal, bool local) {
    std::unique_ptr<ApplTer>& slot = local ? localRelayWindow_ : remoteRelayWindow_;
    slot.reset();
    // Only the local relay runs remote requests. A local terminal that is not a LocalNetCore makes
    // this null and gets a plain terminal window in the same colour.
    auto* relay = local ? dynamic_cast<LocalNetCore*>(&terminal) : nullptr;
    std::unique_ptr<ApplTer> w;
    if (relay != nullptr)
        w = std::make_unique<LocalNetWindow>(*relay, plat::rgb(150, 245, 245));
    else
        w = std::make_unique<ApplTer>(terminal, local ? plat::rgb(150, 245, 245) : plat::rgb(245, 245, 150));
    plat::CreateParams p;
    p.className = local ? "tersoclwin" : "tersocwin";
    p.title = local ? "socket application Local" : "socket application";
    p.style = plat::WsOverlappedWindow;
    p.rect = {10, 10, 370, 310};
    if (!w->create(p)) {
        logError("mynet", "the relay terminal's window could not be made");
        return;
    }
    w->loadState(RelayTerminalStateFile, 0);
    // Comes after create, because takeRequests captures the window id. The cast is valid since a
    // non-null relay means a LocalNetWindow was made above.
    if (relay != nullptr) static_cast<LocalNetWindow*>(w.get())->takeRequests();
    slot = std::move(w);
}

void myXNR::relayTerminalClosing(SocketTerminalCore&, bool local) {
    std::unique_ptr<ApplTer>& slot = local ? localRelayWindow_ : remoteRelayWindow_;
    if (!slot) return;
    // State is saved only from a living window; a dead one is just dropped. For the local relay,
    // the reset below also takes the request runner away.
    if (slot->alive()) slot->saveState(RelayTerminalStateFile);
    slot.reset();
}

void myXNR::ethernetTerminalClosing(EternetCore&) {
    if (!ethernetWindow_) return;
    ethernetWindow_->saveState(EthernetTerminalStateFile);
    ethernetWindow_.reset();
}

// ---- the EtherCAT master's terminal -----------------------------------------------------------

EcatPrintFn myXNR::etherCatPrint() {
    // Each call starts a new sink and cuts the former one off from its window. The driver asks for
    // the printer first; etherCatMasterMade then attaches the window to this sink.
    if (ecatSink_) ecatSink_->detach();
    ecatSink_ = EcatTerminalSink::make();
    return EcatTerminalSink::printerOf(ecatSink_);
}

void myXNR::etherCatMasterMade(EtcMaster& master) {
    etcWin_.reset();
    auto w = std::make_unique<EtcWin>(master);
    if (!w->open()) {
        logError("mynet", "the EtherCAT terminal could not be made");
        return;
    }
    if (ecatSink_) ecatSink_->attach(w.get());
    etcWin_ = std::move(w);
}

void myXNR::etherCatMasterGoing(EtcMaster& master) {
    // A master other than the one shown is ignored, so a late call for an old master cannot close
    // the new one's window.
    if (!etcWin_ || &etcWin_->master() != &master) return;
    // Lines printed from now on go to the log.
    if (ecatSink_) ecatSink_->detach();
    etcWin_.reset();
}
