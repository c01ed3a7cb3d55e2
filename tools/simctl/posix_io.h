#pragma once
// Small POSIX helpers for the transports: an owned descriptor, a wake-up
// descriptor that interrupts a poll, and bounded waits and writes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace sim {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset();

  private:
    int fd_ = -1;
};

class WakeFd {
  public:
    WakeFd();
    void wake();
    void drain();
    int get() const { return fd_.get(); }

  private:
    Fd fd_;
};

enum class Wait { Readable, Timeout, Woken, Error };

// Waits until fd is readable, the wake descriptor fires, or timeoutMs pass.
Wait waitReadable(int fd, const WakeFd& wake, int timeoutMs);

// Writes all bytes, waiting for room in slices; gives up when stop is set or
// the descriptor fails. Returns true when everything was written. socket: a
// stream socket, written without waiting (whatever its own mode) and without
// a signal when the peer has gone.
bool writeAll(int fd, std::span<const uint8_t> bytes, const std::atomic<bool>& stop, bool socket = false);

bool setNonBlocking(int fd);

// Has the kernel stamp each byte a socket receives with its time of arrival.
bool stampArrivals(int fd);
// recv(2) of up to `len` bytes that also tells when the last of them arrived
// (on a socket with stampArrivals; otherwise, or when the stamp is not to be
// trusted, the time of the call).
ssize_t recvStamped(int fd, uint8_t* buf, size_t len, int flags,
                    std::chrono::steady_clock::time_point& arrival);

} // namespace sim
