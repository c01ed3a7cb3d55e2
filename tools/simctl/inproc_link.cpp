#include "tools/simctl/transports.h"

#include <algorithm>
#include <cstring>

namespace sim {

InProcLink::InProcLink(SimEngine& engine, bool halfDuplex) : engine_(engine), halfDuplex_(halfDuplex) {}

InProcLink::~InProcLink() { close(); }

int InProcLink::open() {
    std::lock_guard lock(sendMutex_);
    if (port_) return LinkOk;
    port_ = std::make_unique<SimPort>(engine_, halfDuplex_, [this](std::span<const uint8_t> b) {
        {
            std::lock_guard rx(rxMutex_);
            rx_.insert(rx_.end(), b.begin(), b.end());
        }
        rxReady_.notify_all();
        return true;
    });
    return LinkOk;
}

int InProcLink::send(std::span<const uint8_t> frame) {
    std::lock_guard lock(sendMutex_);
    if (!port_) return LinkClosed;
    port_->feed(frame);
    return LinkOk;
}

int InProcLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    got = 0;
    std::unique_lock lock(rxMutex_);
    if (!rxReady_.wait_for(lock, timeout, [&] { return !rx_.empty() || interrupted_; })) return LinkTimeout;
    if (interrupted_ && rx_.empty()) {
        interrupted_ = false;
        return LinkAborted;
    }
    got = std::min(buf.size(), rx_.size());
    std::memcpy(buf.data(), rx_.data(), got);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got));
    return LinkOk;
}

void InProcLink::interrupt() {
    {
        std::lock_guard lock(rxMutex_);
        interrupted_ = true;
    }
    rxReady_.notify_all();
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
