/*
 * Lets a scan running on a worker thread use windows that belong to the GUI thread. Calls made on
 * the GUI thread go straight to the wrapped windows; the others are queued under a mutex and run
 * when a posted message reaches the hidden window. Questions from the worker are answered from
 * atomics that the GUI thread refreshes with each slave shown. expect() puts this object in front
 * of the windows, and takeEnd(), forget() or scanDropped() puts them back.
 */
#include "kestra/start_scan.h"

#include <utility>

namespace {

constexpr unsigned MsgRunPosted = plat::WmUser + 1;
// The verification's own progress window has this title.
constexpr const char* ScanProgressTitle = "Verify XNR data base";
constexpr int ScanProgressWidth = 400;
constexpr int ScanProgressHeight = 100;

} // namespace

StartScan::StartScan() : guiThread_(std::this_thread::get_id()), windows_(&firmwareVerifyUi()) {
    plat::CreateParams p;
    p.style = plat::WsPopup;
    p.title = "kestra start scan";
    create(p);
    // Kept as a plain value so that post() can address the window from the worker.
    windowId_ = id();
}

StartScan::~StartScan() {
    // Restores the earlier windows only if this object is still the registered one, so a later
    // registration is not overwritten.
    if (&firmwareVerifyUi() == this) setFirmwareVerifyUi(windows_);
    if (alive()) destroy();
}

void StartScan::expect(COMHAND* driver, std::function<void()> then) {
    driver_ = driver;
    then_ = std::move(then);
    abort_.store(false);
    // Seeds the worker's answer, which is otherwise refreshed only once a slave is shown.
    windowOpen_.store(windows_->verifyWindowOpen());
    setFirmwareVerifyUi(this);
}

void StartScan::forget() {
    driver_ = nullptr;
    then_ = {};
    setFirmwareVerifyUi(windows_);
}

// What the worker posted runs first, in its order.
void StartScan::takeEnd() {
    runPosted();
    // Emptying driver_ makes the end run once: a second call, such as the worker's report arriving
    // after a direct takeEnd(), returns below.
    COMHAND* driver = std::exchange(driver_, nullptr);
    if (driver == nullptr) return;
    setFirmwareVerifyUi(windows_);
    driver->finishSessionScan();
    if (auto then = std::exchange(then_, {})) then();
}

// The worker's last act.
void StartScan::scanEnded(COMHAND&) {
    post([this] { takeEnd(); });
}

// The link closed under the scan: nothing of the scan's is shown any more.
// The user may have closed just the link (to open it again, or to work
// without it): the rest of the program's start still runs, after the close,
// and finds out itself whether the program is closing.
void StartScan::scanDropped(COMHAND&) {
    {
        std::lock_guard g(postedMutex_);
        // Queued tasks may refer to the driver; messages already sent for them just find an empty
        // queue.
        posted_.clear();
    }
    if (windowsProgressOpen_) windows_->closeProgress();
    windowsProgressOpen_ = false;
    progress_.reset();
    // Taken out before forget(), which clears then_.
    auto then = std::exchange(then_, {});
    forget();
    if (then) post(std::move(then));
}

void StartScan::openProgress(COMHAND& driver, bool visible) {
    if (onGui()) {
        windows_->openProgress(driver, visible);
        return;
    }
    post([this, &driver, visible] {
        windows_->openProgress(driver, visible);
        windowsProgressOpen_ = true;
        progress_ =
            openProgressWindow(ScanProgressTitle, ComSlaveCount, ScanProgressWidth, ScanProgressHeight);
    });
}

void StartScan::showSlave(int slave, int attempt) {
    if (onGui()) {
        windows_->showSlave(slave, attempt);
        return;
    }
    post([this, slave, attempt] {
        windows_->showSlave(slave, attempt);
        if (progress_) progress_->step(slave + 1);
        abort_.store(windows_->checkAbort());
        windowOpen_.store(windows_->verifyWindowOpen());
    });
}

bool StartScan::checkAbort() {
    return onGui() ? windows_->checkAbort() : abort_.load();
}

void StartScan::closeProgress() {
    if (onGui()) {
        windows_->closeProgress();
        return;
    }
    post([this] {
        windows_->closeProgress();
        windowsProgressOpen_ = false;
        progress_.reset();
    });
}

bool StartScan::verifyWindowOpen() const {
    return onGui() ? windows_->verifyWindowOpen() : windowOpen_.load();
}

void StartScan::openVerifyWindow(COMHAND& driver) {
    if (onGui()) {
        windows_->openVerifyWindow(driver);
        return;
    }
    post([this, &driver] { windows_->openVerifyWindow(driver); });
}

void StartScan::post(std::function<void()> task) {
    {
        std::lock_guard g(postedMutex_);
        posted_.push_back(std::move(task));
    }
    plat::postMessage(windowId_, MsgRunPosted, 0, 0);
}

void StartScan::runPosted() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard g(postedMutex_);
            if (posted_.empty()) return;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs with the mutex released, so a task may itself post or drain the queue without
        // deadlock.
        task();
    }
}

plat::LResult StartScan::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg != MsgRunPosted) return defWindowProc(msg, wParam, lParam);
    runPosted();
    return 0;
}
