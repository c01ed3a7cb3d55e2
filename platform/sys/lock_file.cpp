/*
 * Holds a named lock by keeping a descriptor open with an exclusive flock on it. acquire stores
 * the descriptor only after flock succeeds, so a non-negative fd_ is what held() and release()
 * take as ownership.
 */
#include "platform/sys/lock_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/runtime_dir.h"

namespace plat {

bool LockFile::acquire(const std::string& name) {
    // An object that already holds a lock reports success whatever `name` is.
    if (fd_ >= 0) return true;
    if (!isPlainName(name)) {
        setLastError(EINVAL);
        return false;
    }
    std::string dir;
    if (!userRuntimeDirectory(dir)) return false;
    std::string path = dir + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        setLastError(errno);
        return false;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may change errno, so flock's reason is saved first.
        int err = errno;
        ::close(fd);
        setLastError(err);
        return false;
    }
    fd_ = fd;
    return true;
}

void LockFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace plat
