#include "platform/sys/worker_thread.h"

#include <system_error>

#include "platform/sys/event.h"
#include "platform/sys/log.h"

namespace plat {

namespace {
const char Tag[] = "worker";
}

struct WorkerThread::State {
    std::atomic<bool> done{false};
    std::atomic<int> exitCode{0};
    Event ended{true, false};
};

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    if (state_->done.load()) {
        thread_.join();
        return;
    }
    logWarn(Tag, "thread still running at release; detached");
    thread_.detach();
}

bool WorkerThread::start(std::function<int()> body) {
    if (started()) return false;
    auto state = std::make_shared<State>();
    try {
        thread_ = std::thread([state, body = std::move(body)]() noexcept {
            int code = ExitCodeException;
            try {
                code = body();
            } catch (const std::exception& e) {
                logError(Tag, "thread ended by exception: %s", e.what());
            } catch (...) {
                logError(Tag, "thread ended by an unknown exception");
            }
            state->exitCode.store(code);
            state->done.store(true);
            state->ended.set();
        });
    } catch (const std::system_error& e) {
        logError(Tag, "cannot start a thread: %s", e.what());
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

bool WorkerThread::done() const {
    return state_ != nullptr && state_->done.load();
}

int WorkerThread::exitCode() const {
    return state_ != nullptr ? state_->exitCode.load() : 0;
}

} // namespace plat
