#include "tools/simctl/transports.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

InProcLink::InProcLink(SimEngine& engine, bool halfDuplex) : engine_(engine), halfDuplex_(halfDuplex) {}

InProcLink::~InProcLink() {
    close();
}

int InProcLink::open() {
    std::lock_guard lock(sendMutex_);
    if (port_) return LinkOk;
    // Answers are written on the sender's thread: nothing in-process blocks.
    port_ = std::make_unique<SimPort>(
        engine_, halfDuplex_,
        [this](std::span<const uint8_t> b) {
            bool assisted = false;
            {
                std::lock_guard rx(rxMutex_);
                rx_.insert(rx_.end(), b.begin(), b.end());
                hasBytes_.store(true);
                assisted = reserved_ || assisting_;
            }
            // The thread that takes them: the one reader, or the thread
            // that assists it (often this one, answered inside its send).
            (assisted ? assistReady_ : rxReady_).notify_one();
            return true;
        },
        true);
    return LinkOk;
}

int InProcLink::send(std::span<const uint8_t> frame) {
    std::lock_guard lock(sendMutex_);
    if (!port_) return LinkClosed;
    port_->feed(frame);
    return LinkOk;
}

bool InProcLink::waitForReader(std::unique_lock<std::mutex>& lock, bool unlimited, Clock::time_point until) {
    for (;;) {
        if (readerMayTake() || interrupted_) return true;
        if (unlimited && !limited_) {
            rxReady_.wait(lock);
            continue;
        }
        const auto end = unlimited ? limit_ : until;
        if (Clock::now() >= end) {
            if (unlimited) limited_ = false;
            return false;
        }
        rxReady_.wait_until(lock, end);
    }
}

void InProcLink::takeLocked(std::span<uint8_t> buf, size_t& got) {
    // Bytes cancel a limit on the reader's wait.
    limited_ = limitHeld_ = false;
    got = std::min(buf.size(), rx_.size());
    std::memcpy(buf.data(), rx_.data(), got);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got));
    hasBytes_.store(!rx_.empty());
}

int InProcLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    got = 0;
    std::unique_lock lock(rxMutex_);
    if (!waitForReader(lock, timeout.count() < 0, Clock::now() + timeout)) return LinkTimeout;
    return takeReadyLocked(buf, got);
}

bool InProcLink::waitReadable(std::chrono::milliseconds timeout) {
    std::unique_lock lock(rxMutex_);
    return waitForReader(lock, timeout.count() < 0, Clock::now() + timeout);
}

int InProcLink::takeReadable(std::span<uint8_t> buf, size_t& got) {
    got = 0;
    std::lock_guard lock(rxMutex_);
    return takeReadyLocked(buf, got);
}

int InProcLink::takeReadyLocked(std::span<uint8_t> buf, size_t& got) {
    if (!rx_.empty()) {
        takeLocked(buf, got);
        return LinkOk;
    }
    if (!interrupted_) return LinkTimeout;
    interrupted_ = false;
    return LinkAborted;
}

int InProcLink::assistReceive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    got = 0;
    const auto until = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    std::unique_lock lock(rxMutex_);
    assisting_ = true;
    while (rx_.empty() && !interrupted_ && Clock::now() < until)
        assistReady_.wait_until(lock, until);
    assisting_ = false;
    if (!rx_.empty()) {
        takeLocked(buf, got);
        // Bytes beyond the buffer: the reader's, unless the reservation
        // keeps them for this thread.
        const bool left = !rx_.empty() && !reserved_;
        lock.unlock();
        if (left) rxReady_.notify_one();
        return LinkOk;
    }
    return interrupted_ ? LinkAborted : LinkTimeout;
}

bool InProcLink::reserve() {
    std::lock_guard lock(rxMutex_);
    if (reserved_) return false;
    reserved_ = true;
    return true;
}

void InProcLink::release() {
    bool tell = false;
    {
        std::lock_guard lock(rxMutex_);
        if (!reserved_) return;
        reserved_ = false;
        tell = !rx_.empty() || std::exchange(limitHeld_, false);
    }
    if (tell) rxReady_.notify_one();
}

void InProcLink::limitWait(std::chrono::milliseconds timeout) {
    // Bytes waiting cancel the limit anyway, and their reader is awake: an
    // answer given inline costs nothing more here.
    if (hasBytes_.load()) return;
    {
        std::lock_guard lock(rxMutex_);
        if (!rx_.empty()) return;
        limited_ = true;
        limit_ = Clock::now() + timeout;
        // The answer to a reserving thread's request is likely taken by it
        // and cancels the limit: the reader is told on release if not.
        if (reserved_) {
            limitHeld_ = true;
            return;
        }
    }
    rxReady_.notify_one();
}

void InProcLink::interrupt() {
    {
        std::lock_guard lock(rxMutex_);
        interrupted_ = true;
    }
    rxReady_.notify_one();
    assistReady_.notify_one();
}

void InProcLink::close() {
    std::unique_ptr<SimPort> port;
    {
        std::lock_guard lock(sendMutex_);
        port = std::move(port_);
    }
    port.reset();
}

} // namespace sim
