#pragma once
// In-process events in the manner of the system's event objects: a manual-reset
// event stays signalled until reset and releases every waiter; an auto-reset
// event releases one waiter and resets itself. A mutex and a condition variable
// carry the state, so waits are bounded and never miss a set.
#include <condition_variable>
#include <mutex>

namespace plat {

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
  public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manualReset_(manualReset), signalled_(initiallySet) {}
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
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    const bool manualReset_;
    bool signalled_;
};

} // namespace plat
