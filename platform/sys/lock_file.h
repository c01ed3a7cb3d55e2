#pragma once
// Channel locks that exclude by existence: a holder keeps an exclusive flock on
// "<name>.lock" in the per-user runtime directory (runtime_dir.h). The kernel
// drops the lock when the holder closes it or dies, so a crash never leaves a
// channel locked. The descriptor is close-on-exec: started programs do not
// inherit the lock.
#include <string>

namespace plat {

class LockFile {
  public:
    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock `name` (letters, digits, '-', '_', '.') without waiting.
    // False with the last error set: EWOULDBLOCK when another holder has it.
    bool acquire(const std::string& name);
    void release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace plat
