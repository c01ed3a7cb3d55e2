#include "platform/sys/event.h"

#include <chrono>

namespace plat {

void Event::set() {
    // Notified under the lock: a waiter that saw the event set can only return
    // once set() no longer touches the object, so it may destroy it at once.
    std::lock_guard g(mutex_);
    signalled_ = true;
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard g(mutex_);
    signalled_ = false;
}

bool Event::isSet() const {
    std::lock_guard g(mutex_);
    return signalled_;
}

WaitResult Event::wait(long timeoutMs) {
    std::unique_lock lk(mutex_);
    auto isSignalled = [this] { return signalled_; };
    if (timeoutMs < 0)
        cv_.wait(lk, isSignalled);
    else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), isSignalled))
        return WaitResult::TimedOut;
    if (!manualReset_) signalled_ = false;
    return WaitResult::Signalled;
}

} // namespace plat
