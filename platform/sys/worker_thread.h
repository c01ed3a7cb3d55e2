#pragma once
// A worker thread with a done flag, so that its owner can wait for it with a
// time-out (std::thread alone can only join without limit).
//
// The thread's state (done flag, exit code, the event the join waits on) lives
// in a block shared by the object and the running thread. When the object is
// destroyed while its thread still runs, the thread is detached and keeps that
// block alive by itself: the object can be dropped at any time, and a thread
// that never ends costs its stack, never a use of freed memory. What the body
// itself refers to must outlive it; that is the body owner's business.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace plat {

class WorkerThread {
  public:
    // The body's result becomes the exit code; an escaping exception ends the
    // thread with ExitCodeException.
    static constexpr int ExitCodeException = -1;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` on a new thread; false when this object already holds one
    // or the system refused a thread.
    bool start(std::function<int()> body);
    // Waits up to `timeoutMs` (negative: without limit) for the body to return;
    // true (and the thread joined) when it has. Calling thread: the owner's.
    bool joinFor(long timeoutMs);
    // True once the body has returned (false before start).
    bool done() const;
    bool started() const { return state_ != nullptr; }
    int exitCode() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace plat
