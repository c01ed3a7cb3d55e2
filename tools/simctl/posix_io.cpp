#include "tools/simctl/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr int WriteSliceMs = 50;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFd::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void WakeFd::drain() {
    uint64_t v = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_.get(), &v, sizeof v);
}

Wait waitReadable(int fd, const WakeFd& wake, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0) return errno == EINTR ? Wait::Timeout : Wait::Error;
    if (n == 0) return Wait::Timeout;
    if (fds[1].revents != 0) return Wait::Woken;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wait::Readable;
    return Wait::Timeout;
}

bool writeAll(int fd, std::span<const uint8_t> bytes, const std::atomic<bool>& stop, bool socket) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop.load()) return false;
        const ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, WriteSliceMs);
    }
    return true;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace sim
