/*
 * Wraps the descriptor calls the transports block in, so that a thread can be told to stop. Reads
 * wait in a poll that a WakeFd can end; writes wait in short slices and look at a stop flag
 * between them. For sockets, the kernel's wall-clock arrival stamps are converted to the steady
 * clock.
 */
#include "tools/simctl/posix_io.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
// The longest that one wait for room in writeAll puts off its next look at stop.
constexpr int WriteSliceMs = 50;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFd::wake() {
    const uint64_t one = 1;
    // The result can be ignored: a write refused because the counter is full finds the descriptor
    // readable already.
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void WakeFd::drain() {
    uint64_t v = 0;
    // One read resets the counter to zero, so several wakes are drained together; with none
    // pending it returns at once.
    [[maybe_unused]] ssize_t n = ::read(fd_.get(), &v, sizeof v);
}

Wait waitReadable(int fd, const WakeFd& wake, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    // A signal counts as a time-out, so the caller's loop simply comes round again.
    if (n < 0) return errno == EINTR ? Wait::Timeout : Wait::Error;
    if (n == 0) return Wait::Timeout;
    // Tested first, so a wake-up wins over bytes that are waiting too.
    if (fds[1].revents != 0) return Wait::Woken;
    // A hang-up or an error counts as readable, so the caller's next read reports it.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wait::Readable;
    return Wait::Timeout;
}

bool writeAll(int fd, std::span<const uint8_t> bytes, const std::atomic<bool>& stop, bool socket) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop.load()) return false;
        const ssize_t n =
            socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                   : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // No room and an interrupting signal are passing states, so these go on to the poll and
        // another try.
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

bool stampArrivals(int fd) {
    const int one = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0;
}

namespace {
// A stamp older than this is not believed (the wall clock was set meanwhile).
constexpr std::chrono::seconds OldestArrival{1};
// Two reads of the wall clock this close together hold the steady clock's
// read between them to within half of it.
constexpr std::chrono::nanoseconds ClockPairWithin{2000};

std::chrono::nanoseconds wallOf(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The kernel stamps arrivals by the wall clock: the same moment on the
// steady clock, never after now.
std::chrono::steady_clock::time_point steadyOf(const timespec& stamp) {
    std::chrono::steady_clock::time_point now;
    std::chrono::nanoseconds wall{};
    for (int i = 0; i < 4; ++i) {
        timespec before{}, after{};
        ::clock_gettime(CLOCK_REALTIME, &before);
        // The steady clock is read between two wall-clock reads and paired with their mean: reads
        // at 1000 and 1400 ns give 1200, and their gap of 400 is close enough to stop. After four
        // tries the last pair is used.
        now = std::chrono::steady_clock::now();
        ::clock_gettime(CLOCK_REALTIME, &after);
        wall = (wallOf(before) + wallOf(after)) / 2;
        if (wallOf(after) - wallOf(before) < ClockPairWithin) break;
    }
    const auto age = wall - wallOf(stamp);
    // A stamp ahead of the wall clock would give an arrival in the future.
    if (age < std::chrono::nanoseconds::zero()) return now;
    if (age > OldestArrival) return now;
    return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
}
} // namespace

ssize_t recvStamped(int fd, uint8_t* buf, size_t len, int flags,
                    std::chrono::steady_clock::time_point& arrival) {
    iovec io{buf, len};
    // The CMSG macros read headers in place, so the buffer needs the alignment of cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &m, flags);
    // On end of stream or failure arrival is left unchanged.
    if (n <= 0) return n;
    // This stands if no time stamp message is found below.
    arrival = std::chrono::steady_clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        arrival = steadyOf(stamp);
    }
    return n;
}

} // namespace sim
