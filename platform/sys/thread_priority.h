#pragma once
// Raising one thread above the ordinary time-sharing threads, for work that
// must keep pace with a device (a recorder draining a controller's FIFO).
//
// The strongest scheduling the system grants is taken: a real-time FIFO
// policy, else round-robin, else the best nice value allowed; without any
// permission the thread stays as it was. Threads are named by their system
// id (currentThreadId), so one thread may raise another.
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

} // namespace plat
