#pragma once
// In-process events in the manner of the system's event objects: a manual-reset
// event stays signalled until reset and releases every waiter; an auto-reset
// event releases one waiter and resets itself. One atomic word carries the
// state and the count of sleeping waiters, and the waiters sleep on that word
// (a futex): a set costs one atomic step, plus one wake-up only when someone
// sleeps, and the woken waiter has no lock to take after it. Waits are bounded
// and never miss a set.
#include <atomic>
#include <cstdint>
#include <ctime>

namespace plat {

// The monotonic clock's time `ms` milliseconds from now, for the waits that
// take an absolute deadline.
timespec monotonicDeadlineAfter(long ms);

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
  public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : word_(initiallySet ? 1u : 0u), manualReset_(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Any thread. Once a wait has seen the event set, the setting thread no
    // longer uses the object.
    void set();
    void reset();
    // Waits up to `timeoutMs` (negative: without limit). An auto-reset event is
    // reset by the wait that sees it set.
    WaitResult wait(long timeoutMs);
    bool isSet() const;

  private:
    // Bit 0: set. The rest: twice the number of waiters asleep on the word.
    std::atomic<uint32_t> word_;
    const bool manualReset_;
};

// A counting semaphore in the same manner: one atomic word carries the free
// count and the number of sleeping waiters, so a release with no one asleep
// is one atomic step and no system call (the library's semaphore wakes the
// word's waiters at every release that finds the count at zero, asleep or
// not). Acquires sleep on the word without limit; a release wakes one.
class Semaphore {
  public:
    explicit Semaphore(uint32_t count) : word_(count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void acquire();
    void release();
    // The count free at this moment (for tests and status).
    uint32_t available() const;

  private:
    // The low half: the free count; the high half: the waiters asleep.
    std::atomic<uint32_t> word_;
};

} // namespace plat
