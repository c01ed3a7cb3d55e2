/*
 * Builds an auto-reset event on a named semaphore whose count is kept near 0 or 1. open turns the
 * plain name into a per-user path, opens the semaphore and keeps the handle only after the owner
 * and mode check passes. set, reset and wait then work on that handle, and set and wait report
 * EBADF while there is none.
 */
#include "platform/sys/named_event.h"
#include "platform/sys/event.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/runtime_dir.h"

namespace plat {

namespace {

const char NamedEventTag[] = "namedevent";

// glibc keeps named semaphores as files "sem.<name>" in /dev/shm (a sticky
// directory); the owner and mode of that file are the semaphore's.
bool ownedPrivately(const std::string& semName) {
    // The semaphore's leading slash is dropped: "/kestra-1000-X" is the file
    // "/dev/shm/sem.kestra-1000-X".
    std::string file = "/dev/shm/sem." + semName.substr(1);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    // The mask 077 covers the group and other bits: mode 0600 passes, 0640 does not.
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

std::string namedEventPath(const std::string& name) {
    // Events are shared by the user's programs; KESTRA_SESSION, when set to
    // a plain name, makes a session of its own (programs started from it
    // inherit it), as separate logins have separate events.
    std::string scope = std::to_string(::geteuid());
    if (const char* session = std::getenv("KESTRA_SESSION"); session != nullptr && isPlainName(session))
        scope += std::string("-") + session;
    return "/kestra-" + scope + "-" + name;
}

bool NamedEvent::open(const std::string& name, bool create) {
    close();
    if (!isPlainName(name)) {
        setLastError(EINVAL);
        return false;
    }
    std::string path = namedEventPath(name);
    // Without O_EXCL an existing semaphore is opened as it is, and the mode and count given here
    // are ignored. That is why owner and mode are checked afterwards in both cases.
    sem_t* s = create ? ::sem_open(path.c_str(), O_CREAT, 0600, 0) : ::sem_open(path.c_str(), 0);
    if (s == SEM_FAILED) {
        setLastError(errno);
        return false;
    }
    if (!ownedPrivately(path)) {
        ::sem_close(s);
        setLastError(EACCES);
        logError(NamedEventTag, "event %s is not private to this user; refused", path.c_str());
        return false;
    }
    sem_ = s;
    return true;
}

void NamedEvent::close() {
    if (sem_ != nullptr) ::sem_close(sem_);
    sem_ = nullptr;
}

bool NamedEvent::set() {
    if (sem_ == nullptr) {
        setLastError(EBADF);
        return false;
    }
    int value = 0;
    if (::sem_getvalue(sem_, &value) == 0 && value > 0) return true;
    if (::sem_post(sem_) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

void NamedEvent::reset() {
    if (sem_ == nullptr) return;
    // Loops until the count is 0, since two processes setting at once may have posted twice.
    while (::sem_trywait(sem_) == 0) {
    }
}

WaitResult NamedEvent::wait(long timeoutMs) {
    if (sem_ == nullptr) {
        setLastError(EBADF);
        return WaitResult::Failed;
    }
    // The deadline is absolute and computed once, so a wait resumed after a signal does not start
    // its time again. A negative timeout never uses it.
    timespec until = monotonicDeadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int rc = timeoutMs < 0 ? ::sem_wait(sem_) : ::sem_clockwait(sem_, CLOCK_MONOTONIC, &until);
        if (rc == 0) return WaitResult::Signalled;
        if (errno == EINTR) continue;
        if (errno == ETIMEDOUT) return WaitResult::TimedOut;
        setLastError(errno);
        return WaitResult::Failed;
    }
}

bool NamedEvent::remove(const std::string& name) {
    if (!isPlainName(name)) {
        setLastError(EINVAL);
        return false;
    }
    if (::sem_unlink(namedEventPath(name).c_str()) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

} // namespace plat
