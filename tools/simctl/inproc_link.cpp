#include "tools/simctl/transports.h"

#include <algorithm>
#include <cstring>

namespace sim {

InProcLink::InProcLink(SimEngine& engine, bool halfDuplex) : engine_(engine), halfDuplex_(halfDuplex) {}

InProcLink::~InProcLink() { close(); }

int InProcLink::open() {
    std::lock_guard lock(sendMutex_);
    if (port_) return LinkOk;
    // Answers are written on the sender's thread: nothing in-process blocks.
    port_ = std::make_unique<SimPort>(
        engine_, halfDuplex_,
        [this](std::span<const uint8_t> b) {
            {
                std::lock_guard rx(rxMutex_);
                rx_.insert(rx_.end(), b.begin(), b.end());
                hasBytes_.store(true);
            }
            rxReady_.notify_one(); // the one reader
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

int InProcLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    using Clock = std::chrono::steady_clock;
    got = 0;
    const auto until = Clock::now() + timeout;
    std::unique_lock lock(rxMutex_);
    for (;;) {
        if (!rx_.empty()) {
            limited_ = false;
            got = std::min(buf.size(), rx_.size());
            std::memcpy(buf.data(), rx_.data(), got);
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got));
            hasBytes_.store(!rx_.empty());
            return LinkOk;
        }
        if (interrupted_) {
            interrupted_ = false;
            return LinkAborted;
        }
        const bool unlimited = timeout.count() < 0;
        if (unlimited && !limited_) {
            rxReady_.wait(lock);
            continue;
        }
        const auto end = unlimited ? limit_ : until;
        if (Clock::now() >= end) {
            if (unlimited) limited_ = false;
            return LinkTimeout;
        }
        rxReady_.wait_until(lock, end);
    }
}

void InProcLink::limitWait(std::chrono::milliseconds timeout) {
    // Bytes waiting cancel the limit anyway, and their reader is awake: an
    // answer given inline costs nothing more here.
    if (hasBytes_.load()) return;
    {
        std::lock_guard lock(rxMutex_);
        if (!rx_.empty()) return;
        limited_ = true;
        limit_ = std::chrono::steady_clock::now() + timeout;
    }
    rxReady_.notify_one();
}

void InProcLink::interrupt() {
    {
        std::lock_guard lock(rxMutex_);
        interrupted_ = true;
    }
    rxReady_.notify_one();
}

void InProcLink::close() {
    std::unique_ptr<SimPort> port;
    {
        std::lock_guard lock(sendMutex_);
        port = std::move(port_);
    }
    port.reset();
}

}  // namespace sim
