#pragma once
// Mutexes with priority inheritance: while a raised thread (one that keeps
// pace with a device, see thread_priority.h) waits for one, the thread that
// holds it runs at the waiter's priority. A lock that such a thread shares
// with ordinary threads (a window's) is of this kind: otherwise the raised
// thread would wait for an ordinary holder that every other ordinary thread
// may keep from running. Where the system has no such mutexes they are
// ordinary ones. Both meet the standard's Lockable requirements.
#include <pthread.h>

namespace plat {

class PiMutex {
  public:
    PiMutex() : PiMutex(false) {}
    ~PiMutex();
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

  protected:
    explicit PiMutex(bool recursive);

  private:
    pthread_mutex_t mutex_;
};

// Taken again by the thread that holds it, as std::recursive_mutex.
class PiRecursiveMutex : public PiMutex {
  public:
    PiRecursiveMutex() : PiMutex(true) {}
};

} // namespace plat
