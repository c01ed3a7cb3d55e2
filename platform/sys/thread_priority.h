#pragma once
// Raising one thread above the ordinary time-sharing threads, for work that
// must keep pace with a device (a recorder draining a controller's FIFO).
//
// The strongest scheduling the system grants is taken: a real-time FIFO
// policy, else round-robin, else the best nice value allowed; without any
// permission the thread stays as it was. Threads are named by their system
// id (currentThreadId), so one thread may raise another.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/sys/worker_thread.h"

namespace plat {

enum class ThreadBoost { None, Nice, RoundRobin, Fifo };

struct ThreadScheduling {
    long thread = 0;
    int policy = 0;
    int priority = 0;
    int nice = 0;
    ThreadBoost boost = ThreadBoost::None;
};

// The system id of the calling thread.
long currentThreadId();
// Raises `thread`; what it had before comes back for restoreThread. Quietly
// leaves the thread as it was where nothing is permitted.
ThreadScheduling boostThread(long thread);
// Puts back what boostThread found (nothing when it changed nothing).
void restoreThread(const ThreadScheduling& saved);
const char* threadBoostName(ThreadBoost boost);

// Holds the raised threads of one piece of work on one processor and keeps
// that processor from halting while they sleep between reads: a thread of
// the lowest priority spins there, taking only time the processor would
// otherwise spend idle. A halted processor (of a virtual machine above all)
// can come back for a timer or a wake-up milliseconds late; a running one
// takes microseconds. The raised threads then wake each other on one
// processor, without an interrupt to another.
class ProcessorHold {
  public:
    ProcessorHold() = default;
    ProcessorHold(const ProcessorHold&) = delete;
    ProcessorHold& operator=(const ProcessorHold&) = delete;
    ~ProcessorHold() { release(); }
    // Pins `threads` (system ids; 0 is skipped) to the calling thread's
    // processor and starts the spinner there. False, with nothing changed,
    // where a thread may not be pinned.
    bool hold(const std::vector<long>& threads);
    // One more thread onto the held processor (false when none is held).
    bool add(long thread);
    // Keeps `thread` off the held processor, on the processors the first held
    // thread had before the hold. Not on the thread's own set: a thread
    // started by a held one inherits the held processor alone. False, with
    // nothing changed, where none is held, the thread may not be moved or no
    // processor would be left.
    bool keepAway(long thread) const;
    // The threads' processors as they were, the spinner stopped.
    void release();
    bool held() const { return processor_.load() >= 0; }
    int processor() const { return processor_.load(); }

  private:
    struct Saved;
    std::vector<std::shared_ptr<Saved>> saved_;
    std::atomic<bool> stop_{false};
    WorkerThread spinner_;
    std::atomic<int> processor_{-1};
};

} // namespace plat
