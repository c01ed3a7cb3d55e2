#pragma once
// A worker thread with a done flag, so that its owner can wait for it with a
// time-out (std::thread alone can only join without limit).
//
// The thread's state (done flag, exit code, the event the join waits on) lives
// in a block shared by the object and the running thread. A running thread is
// never detached: what its body refers to belongs to the owner, and a detached
// thread could go on using it after the owner is gone. The owner stops its
// thread with the bounded stop protocol (stop()); when the thread does not end
// within the bound the owner keeps this object, and everything the body uses,
// alive. Destroying the object of a thread that still runs logs it and waits
// for the thread to end.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace plat {

// True on the process's first thread, the one that runs main (and whose
// exit, or return from main, ends the process).
bool onMainThread();

class WorkerThread {
  public:
    // The body's result becomes the exit code; an escaping exception ends the
    // thread with ExitCodeException.
    static constexpr int ExitCodeException = -1;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` on a new thread; false when this object still holds one
    // that has not been joined, or the system refused a thread. Once joinFor
    // or stop has joined a thread, the object may start the next one.
    bool start(std::function<int()> body);
    // Waits up to `timeoutMs` (negative: without limit) for the body to return;
    // true (and the thread joined) when it has. Calling thread: the owner's.
    bool joinFor(long timeoutMs);
    // The bounded stop protocol: calls `ask` (set the body's stop flag, wake its
    // wait), then waits for the body in steps of `stepMs`, asking again after
    // every step, up to `boundMs` in all. True (and joined) when the body
    // returned; false when it still runs: logged under `name`, and the caller
    // must keep this object and what the body uses alive.
    bool stop(const std::function<void()>& ask, long boundMs, long stepMs, const char* name);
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
