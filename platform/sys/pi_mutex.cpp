#include "platform/sys/pi_mutex.h"

#include <cstdlib>

#include "platform/sys/log.h"

namespace plat {

PiMutex::PiMutex(bool recursive) {
    pthread_mutexattr_t a;
    ::pthread_mutexattr_init(&a);
    if (recursive) ::pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    // Without priority inheritance it is still a mutex.
    (void)::pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    if (::pthread_mutex_init(&mutex_, &a) != 0) {
        ::pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_NONE);
        if (::pthread_mutex_init(&mutex_, &a) != 0) std::abort();
    }
    ::pthread_mutexattr_destroy(&a);
}

PiMutex::~PiMutex() { ::pthread_mutex_destroy(&mutex_); }

void PiMutex::lock() {
    // Only a fault of the program fails here (a lock it already holds, a
    // mutex gone): nothing can go on safely after it.
    if (const int rc = ::pthread_mutex_lock(&mutex_); rc != 0) {
        logError("mutex", "lock failed: %d", rc);
        std::abort();
    }
}

void PiMutex::unlock() { ::pthread_mutex_unlock(&mutex_); }

bool PiMutex::try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }

} // namespace plat
