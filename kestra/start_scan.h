#pragma once
// The start-up's scan of the network without a waiting GUI thread. The link's
// first session verifies every slave's firmware, which waits for each
// slave's answers (seconds per silent slave); the driver runs that scan on a
// worker of its own while the main window is up, and this object
//  - shows the scan's progress in a progress window,
//  - carries the verification's window calls from the worker to the GUI
//    thread (the verification windows are GUI-thread windows),
//  - runs the rest of the session start, then the rest of the program's
//    start, on the GUI thread once the scan has ended.
//
// GUI thread, except the calls the driver's worker makes (marked).
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "comm/comhand.h"
#include "comm/firmware_verify.h"
#include "comm/progress_window.h"
#include "comm/session_scan_host.h"
#include "platform/gui/window.h"

class StartScan final : public SessionScanHost, public FirmwareVerifyUi, private plat::Window {
  public:
    // Takes the verification windows registered now and stands in front of
    // them until it goes.
    StartScan();
    ~StartScan() override;
    StartScan(const StartScan&) = delete;
    StartScan& operator=(const StartScan&) = delete;

    // The driver whose open follows; `then` runs on the GUI thread when its
    // scan has ended and the rest of its session start ran, or after the
    // close of the link that ended the scan early.
    void expect(COMHAND* driver, std::function<void()> then);
    // The open started no scan: nothing is expected any more.
    void forget();
    // The scan has ended (its worker is done): its end is taken now, not
    // when the worker's report arrives.
    void takeEnd();

    // SessionScanHost
    void scanEnded(COMHAND& driver) override; // worker
    void scanDropped(COMHAND& driver) override;

    // FirmwareVerifyUi: on the GUI thread straight to the windows; from the
    // worker posted to the GUI thread, with the user's stop and the window's
    // state as last seen there.
    void openProgress(COMHAND& driver, bool visible) override;
    void showSlave(int slave, int attempt) override;
    bool checkAbort() override;
    void closeProgress() override;
    bool verifyWindowOpen() const override;
    void openVerifyWindow(COMHAND& driver) override;

  private:
    bool onGui() const { return std::this_thread::get_id() == guiThread_; }
    // Runs `task` on the GUI thread, in the order posted (any thread).
    void post(std::function<void()> task);
    void runPosted();
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    const std::thread::id guiThread_;
    plat::WindowId windowId_ = 0;
    FirmwareVerifyUi* windows_;
    COMHAND* driver_ = nullptr;
    std::function<void()> then_;
    std::unique_ptr<ProgressWindow> progress_;
    bool windowsProgressOpen_ = false;
    std::atomic<bool> abort_{false};
    std::atomic<bool> windowOpen_{false};
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};
