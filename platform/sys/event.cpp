#include "platform/sys/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace plat {

namespace {

constexpr uint32_t SetBit = 1;
constexpr uint32_t OneSleeper = 2;

long futexCall(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout,
                     nullptr, FUTEX_BITSET_MATCH_ANY);
}

bool hasPassed(const timespec& deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace

timespec monotonicDeadlineAfter(long ms) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void Event::set() {
    // A waiter that sees the bit may return and destroy the event at once, so
    // one atomic step both sets it and says whether anyone sleeps; after it
    // the object is not read again, and the wake only names the address.
    const int wake = manualReset_ ? INT_MAX : 1;
    const uint32_t before = word_.fetch_or(SetBit, std::memory_order_acq_rel);
    if (before >= OneSleeper) futexCall(&word_, FUTEX_WAKE, static_cast<uint32_t>(wake), nullptr);
}

void Event::reset() {
    word_.fetch_and(~SetBit, std::memory_order_acq_rel);
}

bool Event::isSet() const {
    return (word_.load(std::memory_order_acquire) & SetBit) != 0;
}

WaitResult Event::wait(long timeoutMs) {
    const bool bounded = timeoutMs >= 0;
    const timespec deadline = bounded ? monotonicDeadlineAfter(timeoutMs) : timespec{};
    uint32_t w = word_.load(std::memory_order_acquire);
    for (;;) {
        if ((w & SetBit) != 0) {
            if (manualReset_) return WaitResult::Signalled;
            // An auto-reset event goes to the one wait that clears the bit.
            if (word_.compare_exchange_weak(w, w & ~SetBit, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
                return WaitResult::Signalled;
            continue;
        }
        if (bounded && hasPassed(deadline)) return WaitResult::TimedOut;
        if (!word_.compare_exchange_weak(w, w + OneSleeper, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            continue;
        // Sleeps only while the word is as counted: a set in between makes the
        // kernel return at once.
        const long rc = futexCall(&word_, FUTEX_WAIT_BITSET, w + OneSleeper, bounded ? &deadline : nullptr);
        const int error = rc != 0 ? errno : 0;
        w = word_.fetch_sub(OneSleeper, std::memory_order_acq_rel) - OneSleeper;
        if (error != 0 && error != EAGAIN && error != EINTR && error != ETIMEDOUT) return WaitResult::Failed;
    }
}

namespace {
constexpr uint32_t FreeMask = 0xFFFF;
constexpr uint32_t OneSemaphoreSleeper = FreeMask + 1;
} // namespace

void Semaphore::acquire() {
    uint32_t w = word_.load(std::memory_order_acquire);
    for (;;) {
        if ((w & FreeMask) != 0) {
            if (word_.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return;
            continue;
        }
        if (!word_.compare_exchange_weak(w, w + OneSemaphoreSleeper, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            continue;
        // Sleeps only while the word is as counted: a release in between
        // makes the kernel return at once.
        futexCall(&word_, FUTEX_WAIT_BITSET, w + OneSemaphoreSleeper, nullptr);
        w = word_.fetch_sub(OneSemaphoreSleeper, std::memory_order_acq_rel) - OneSemaphoreSleeper;
    }
}

void Semaphore::release() {
    const uint32_t before = word_.fetch_add(1, std::memory_order_acq_rel);
    if (before >= OneSemaphoreSleeper) futexCall(&word_, FUTEX_WAKE, 1, nullptr);
}

uint32_t Semaphore::available() const {
    return word_.load(std::memory_order_acquire) & FreeMask;
}

} // namespace plat
