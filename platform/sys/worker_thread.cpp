/*
 * Runs one function on its own thread and lets the owner ask it to end and wait for that with a
 * time-out. The new thread leaves its result in a State block it shares with the object, and
 * joinFor waits on that block's event before it joins the std::thread. stop repeats its request
 * around joinFor until the body returns or the time runs out. A second start needs the earlier
 * thread joined first.
 */
#include "platform/sys/worker_thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sys/event.h"
#include "platform/sys/log.h"

namespace plat {

namespace {
const char WorkerThreadTag[] = "worker";
}

struct WorkerThread::State {
    std::atomic<bool> done{false};
    std::atomic<int> exitCode{0};
    Event ended{true, false};
};

bool onMainThread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    if (state_->done.load()) {
        thread_.join();
        return;
    }
    // The body may use its owner's members: waiting is the only safe way out.
    logError(WorkerThreadTag, "thread still running at release; waiting for it to end");
    thread_.join();
}

bool WorkerThread::start(std::function<int()> body) {
    if (thread_.joinable()) return false;
    auto state = std::make_shared<State>();
    try {
        thread_ = std::thread([state, body = std::move(body)]() noexcept {
            int code = ExitCodeException;
            try {
                code = body();
            } catch (const std::exception& e) {
                logError(WorkerThreadTag, "thread ended by exception: %s", e.what());
            } catch (...) {
                logError(WorkerThreadTag, "thread ended by an unknown exception");
            }
            // The exit code goes in before the flag, so that whoever sees done() true also reads
            // the final code.
            state->exitCode.store(code);
            state->done.store(true);
            state->ended.set();
        });
    } catch (const std::system_error& e) {
        logError(WorkerThreadTag, "cannot start a thread: %s", e.what());
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool WorkerThread::joinFor(long timeoutMs) {
    if (state_ == nullptr) return true;
    if (state_->ended.wait(timeoutMs) != WaitResult::Signalled) return false;
    // The body has returned; what is left of the thread is its exit.
    if (thread_.joinable()) thread_.join();
    return true;
}

bool WorkerThread::stop(const std::function<void()>& ask, long boundMs, long stepMs, const char* name) {
    if (state_ == nullptr) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(boundMs, 0L));
    // A negative step would make joinFor wait without limit, and the bound would never be tested.
    const long step = std::max(stepMs, 1L);
    for (;;) {
        if (ask) ask();
        if (joinFor(step)) return true;
        // Tested only after a wait, so even a bound of 0 gives one request and one step. With a
        // bound of 100 and steps of 30 the waits end near 30, 60, 90 and 120 ms, and the last one
        // gives up.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    logError(WorkerThreadTag, "%s did not end within %ld ms; kept running", name, boundMs);
    return false;
}

bool WorkerThread::done() const {
    return state_ != nullptr && state_->done.load();
}

int WorkerThread::exitCode() const {
    return state_ != nullptr ? state_->exitCode.load() : 0;
}

} // namespace plat
