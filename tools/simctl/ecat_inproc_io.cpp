/*
 * Stands in for a network line within one process: send runs a frame through the chain on the
 * caller's thread and queues what comes back with a due time, and the reads take it out once that
 * time has come. mutex_ guards the queue, the delay and the wake flag, while the observer has its
 * own lock.
 */
#include "tools/simctl/ecat_inproc_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "comm/link_pcap.h"

namespace sim {

namespace {
constexpr auto ReadWait = std::chrono::milliseconds(1);
}

EcatInProcIo::EcatInProcIo(EcatChain& chain, bool libraryPresent) : chain_(chain), library_(libraryPresent) {}

std::string EcatInProcIo::libraryName() const {
    return PcapLibraryName;
}

int EcatInProcIo::open(const EcatAdapter&, const EcatPrintFn&) {
    if (!library_) return -1;
    open_.store(true);
    return 0;
}

int EcatInProcIo::send(std::span<const uint8_t> frame) {
    if (!open_.load()) return -1;
    sent_.fetch_add(1);
    std::chrono::milliseconds delay;
    {
        // Copied out so that mutex_ is free while the observer and the chain run, and readers are
        // not held up.
        std::lock_guard g(mutex_);
        delay = delay_;
    }
    {
        // Held during the call: once setObserver returns, the old observer
        // is no longer called.
        std::lock_guard o(observerMutex_);
        if (observer_) observer_(frame);
    }
    auto back = chain_.process(frame);
    // A lost frame still counts as sent.
    if (!back) return 0;
    {
        std::lock_guard g(mutex_);
        queue_.push_back({Clock::now() + delay, std::move(*back)});
    }
    ready_.notify_one();
    return 0;
}

size_t EcatInProcIo::popDue(std::span<uint8_t> buffer) {
    // Only the front is looked at, so frames stay in queue order: after the delay drops from 50 ms
    // to 0, a new frame still waits behind an older one.
    if (queue_.empty() || queue_.front().time > Clock::now()) return 0;
    Due d = std::move(queue_.front());
    queue_.pop_front();
    const size_t n = std::min(buffer.size(), d.frame.size());
    std::memcpy(buffer.data(), d.frame.data(), n);
    return n;
}

size_t EcatInProcIo::take(std::span<uint8_t> buffer) {
    std::lock_guard g(mutex_);
    return popDue(buffer);
}

size_t EcatInProcIo::next(std::span<uint8_t> buffer) {
    return nextWithin(buffer, static_cast<int>(ReadWait.count()));
}

size_t EcatInProcIo::nextWithin(std::span<uint8_t> buffer, int waitMs) {
    std::unique_lock g(mutex_);
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        if (const size_t n = popDue(buffer); n != 0) return n;
        // Checked after the queue, so a due frame goes first; a wake that came before this read
        // still ends it, once.
        if (std::exchange(woken_, false)) break;
        const auto wake = queue_.empty() ? until : std::min(until, queue_.front().time);
        if (Clock::now() >= until) break;
        ready_.wait_until(g, wake);
    }
    empty_.fetch_add(1);
    return 0;
}

void EcatInProcIo::wake() {
    {
        std::lock_guard g(mutex_);
        woken_ = true;
    }
    ready_.notify_all();
}

void EcatInProcIo::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard g(mutex_);
    delay_ = delay;
}

void EcatInProcIo::setObserver(std::function<void(std::span<const uint8_t>)> observer) {
    std::lock_guard o(observerMutex_);
    observer_ = std::move(observer);
}

} // namespace sim
