/*
 * Moves bytes over a raw serial line, with waits that arriving bytes, a wake-up counter or a timer
 * can end. Opening sets up the line and then two epoll sets: the reader waits on one, an assisting
 * thread on the other, and both read the same descriptor, so either may find the bytes already
 * gone. Whichever takes bytes sets limitNs_ to 0, which cancels a limit set by limitWait. The
 * wake-up and timer descriptors belong to the object, not to the open port, and so outlive close.
 */
#include "platform/sys/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/sys/last_error.h"

namespace plat {

namespace {

struct BaudEntry {
    int baud;
    speed_t speed;
};
// Termios takes speed codes rather than numbers, so open refuses a rate that has no row here.
constexpr BaudEntry BaudTable[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
};

bool speedOf(int baud, speed_t& out) {
    for (const auto& e : BaudTable)
        if (e.baud == baud) {
            out = e.speed;
            return true;
        }
    return false;
}

// Never negative, because poll and epoll_wait take a negative time as no limit. Part milliseconds
// are cut off: 2.9 ms left gives 2.
long remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<long>(left.count());
}

// The same clock as the timer descriptor's, so that these values can be handed to it as absolute
// times.
int64_t monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Stored with each descriptor in the epoll sets, so that waitReady can tell which one an event
// came from.
constexpr uint32_t SerialReadyData = 0;
constexpr uint32_t SerialReadyWake = 1;
constexpr uint32_t SerialReadyTimer = 2;

int failWith(int err) {
    setLastError(err);
    return err;
}

} // namespace

// A descriptor that could not be made stays negative. Without the wake-up one, open refuses;
// without the timer, only limitWait is lost.
SerialPort::SerialPort() {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

SerialPort::~SerialPort() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (timerFd_ >= 0) ::close(timerFd_);
}

// Closes any port still open first. fd_ is set only once the line is fully configured, so each
// failure before that closes the local descriptor and leaves the object closed.
int SerialPort::open(const std::string& path, int baud, SerialParity parity) {
    close();
    if (wakeFd_ < 0) return failWith(EMFILE);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failWith(errno);
    // ENOTTY is let through: the device does not know the exclusive-use request, which is no
    // reason to refuse it.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        const int err = errno;
        ::close(fd);
        return failWith(err);
    }
    termios t{};
    speed_t speed = B9600;
    if (::tcgetattr(fd, &t) != 0 || !speedOf(baud, speed)) {
        const int err = errno != 0 ? errno : EINVAL;
        ::close(fd);
        return failWith(err);
    }
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | PARODD);
    if (parity != SerialParity::None) {
        t.c_cflag |= PARENB;
        if (parity == SerialParity::Odd) t.c_cflag |= PARODD;
        t.c_iflag |= INPCK;
    }
    // With both at 0 a read returns at once with whatever is there, or with 0 bytes. The waiting
    // is done by waitReady, and read and assistRead rely on 0 meaning that nothing was left.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    int rc = ::tcsetattr(fd, TCSANOW, &t);
    if (rc != 0 && errno == EINVAL && (t.c_cflag & PARENB) != 0) {
        // A pseudo-terminal has no parity bit, and the C library then reports
        // the setting as refused: the line works without it.
        t.c_cflag &= ~(PARENB | PARODD);
        rc = ::tcsetattr(fd, TCSANOW, &t);
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return failWith(err);
    }
    fd_ = fd;
    openWaits();
    keepsCounts_ = true;
    takeLineErrors(); // start counting from now
    // Wake-ups sent before this point are dropped, or the first read on the new port would end as
    // Interrupted.
    uint64_t drop;
    while (::read(wakeFd_, &drop, sizeof drop) > 0) {
    }
    {
        std::lock_guard lk(timerMutex_);
        // A limit left from an earlier port must not end a wait on this one.
        limitNs_.store(0);
    }
    return 0;
}

// Does nothing on a closed port, so open and the destructor may call it freely. The epoll sets go
// before the port they watch.
void SerialPort::close() {
    if (fd_ < 0) return;
    closeWaits();
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

// The assisting set is made first: among exclusive waiters the kernel wakes
// the first registered that is waiting. Without epoll the reader polls and
// no thread can assist.
void SerialPort::openWaits() {
    closeWaits();
    const int assist = ::epoll_create1(EPOLL_CLOEXEC);
    const int reader = ::epoll_create1(EPOLL_CLOEXEC);
    auto add = [](int set, int fd, uint32_t events, uint32_t tag) {
        epoll_event e{};
        e.events = events;
        e.data.u32 = tag;
        return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) == 0;
    };
    // All or nothing: if a single registration fails, both sets are closed and stay at -1.
    // waitReady then falls back to poll, and canAssist says no.
    const bool ok = assist >= 0 && reader >= 0 &&
                    add(assist, fd_, EPOLLIN | EPOLLEXCLUSIVE, SerialReadyData) &&
                    add(assist, wakeFd_, EPOLLIN, SerialReadyWake) &&
                    add(reader, fd_, EPOLLIN | EPOLLEXCLUSIVE, SerialReadyData) &&
                    add(reader, wakeFd_, EPOLLIN, SerialReadyWake) &&
                    (timerFd_ < 0 || add(reader, timerFd_, EPOLLIN, SerialReadyTimer));
    if (!ok) {
        if (assist >= 0) ::close(assist);
        if (reader >= 0) ::close(reader);
        return;
    }
    assistPoll_ = assist;
    readerPoll_ = reader;
}

void SerialPort::closeWaits() {
    if (assistPoll_ >= 0) ::close(assistPoll_);
    if (readerPoll_ >= 0) ::close(readerPoll_);
    assistPoll_ = readerPoll_ = -1;
}

// Returns what poll or epoll_wait returned: the number of ready descriptors, 0 on time-out, or -1
// with errno set. Nothing is read here, so a wake-up or a timer expiry stays pending until the
// caller consumes it.
int SerialPort::waitReady(int epollFd, int waitMs, Ready& ready) {
    ready = {};
    if (epollFd < 0) {
        pollfd p[3] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
        const int n = ::poll(p, timerFd_ >= 0 ? 3 : 2, waitMs);
        // A hang-up or an error counts as data too, so that the caller goes on to read and learns
        // the outcome from that.
        ready.data = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        ready.hangup = (p[0].revents & (POLLHUP | POLLERR)) != 0;
        ready.wake = (p[1].revents & POLLIN) != 0;
        ready.timer = timerFd_ >= 0 && (p[2].revents & POLLIN) != 0;
        return n;
    }
    // Three entries are enough: a set holds at most the port, the wake-up and the timer.
    epoll_event events[3];
    const int n = ::epoll_wait(epollFd, events, 3, waitMs);
    for (int i = 0; i < n; ++i) {
        const uint32_t tag = events[i].data.u32;
        if (tag == SerialReadyData) {
            ready.data = true;
            ready.hangup = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
        }
        if (tag == SerialReadyWake) ready.wake = true;
        if (tag == SerialReadyTimer) ready.timer = true;
    }
    return n;
}

// The caller holds the gate on entry. Each pass looks for left-over bytes, waits with the gate
// open, then acts on the wake-up before the data and on the data before the timer. A pass that
// finds nothing to return starts over with the time that remains.
SerialIo SerialPort::read(std::span<uint8_t> buf, long timeoutMs, size_t& got, SerialReadGate* gate) {
    got = 0;
    if (fd_ < 0) return SerialIo::Failed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int wait = timeoutMs < 0 ? -1 : static_cast<int>(remainingMs(deadline));
        Ready ready;
        int n = 0;
        int err = 0;
        if (assistedBytesReady(ready)) n = 1;
        if (n == 0) {
            if (gate != nullptr) gate->leave();
            n = waitReady(readerPoll_, wait, ready);
            // Kept before enter runs, since that call may change errno.
            err = errno;
            // Entered again before the result is looked at, so time-outs and failures also return
            // with the gate held. A refusal ends the read as Ok with `got` at 0.
            if (gate != nullptr && !gate->enter()) return SerialIo::Ok;
        }
        if (n < 0 && err == EINTR) continue;
        if (n < 0) return setLastError(err), SerialIo::Failed;
        if (n == 0) return SerialIo::Timeout;
        // Draining resets the counter, so several interrupt calls before this point end one read,
        // not several. Port bytes that came with the wake-up are left for the next read.
        if (ready.wake) {
            uint64_t drop;
            while (::read(wakeFd_, &drop, sizeof drop) > 0) {
            }
            return SerialIo::Interrupted;
        }
        if (ready.data) {
            // Read even after a hang-up: bytes still queued are delivered first, and only an empty
            // read then fails.
            const ssize_t r = ::read(fd_, buf.data(), buf.size());
            if (r > 0) {
                limitNs_.store(0);
                got = static_cast<size_t>(r);
                return SerialIo::Ok;
            }
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Nothing (a raw terminal's read does not block): taken meanwhile
            // by a thread that assists. Wait again.
            if (r == 0 && !ready.hangup && assistPoll_ >= 0) continue;
            // A hung-up pseudo-terminal keeps reporting POLLHUP: treat as a failure.
            setLastError(r < 0 ? errno : EIO);
            return SerialIo::Failed;
        }
        // An expiry that does not end the wait falls through to another pass.
        if (ready.timer && limitTimerEnds(timeoutMs < 0)) return SerialIo::Timeout;
    }
}

// The flag is cleared by the look, so one assisted wait costs the reader one extra poll. Without
// epoll sets the reader's own poll sees such bytes, and no look is needed.
bool SerialPort::assistedBytesReady(Ready& ready) {
    if (readerPoll_ < 0 || !assisted_.exchange(false)) return false;
    // Bytes an assisting thread was woken for and left are not in the
    // reader's set: looked for here, still in the gate.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    ready.data = true;
    ready.hangup = (p.revents & (POLLHUP | POLLERR)) != 0;
    return true;
}

// Runs on the reader when the timer has fired. It returns true only if a limit is due and still
// the current one.
bool SerialPort::limitTimerEnds(bool unlimited) {
    uint64_t ticks;
    // Takes the expiry off the descriptor, which would otherwise stay readable and end each
    // following wait at once.
    [[maybe_unused]] ssize_t r = ::read(timerFd_, &ticks, sizeof ticks);
    int64_t limit = limitNs_.load();
    {
        // A limit still ahead (set after the timer was): the timer again for it.
        std::lock_guard t(timerMutex_);
        // The timer has fired and is no longer set, so a limitWait from now on must arm it itself.
        armedNs_ = 0;
        limit = limitNs_.load();
        if (limit != 0 && limit > monotonicNs()) armTimerLocked(limit);
    }
    // Only a wait without limit has one; a limit already met by bytes
    // (cleared) or set anew for later (not yet due) lets it go on.
    return unlimited && limit != 0 && monotonicNs() >= limit && limitNs_.compare_exchange_strong(limit, 0);
}

// Waits on the assisting set, which has no timer: its own deadline bounds the wait. A negative
// time-out counts as 0 here, not as no limit.
SerialIo SerialPort::assistRead(std::span<uint8_t> buf, long timeoutMs, size_t& got) {
    got = 0;
    if (fd_ < 0 || assistPoll_ < 0) return SerialIo::Failed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0L));
    // Set before the wait, so that the reader looks for left-over bytes however this call ends.
    assisted_.store(true);
    for (;;) {
        Ready ready;
        const int n = waitReady(assistPoll_, static_cast<int>(remainingMs(deadline)), ready);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return setLastError(errno), SerialIo::Failed;
        if (n == 0) return SerialIo::Timeout;
        // The wake-up is the reader's: it stays for it.
        if (ready.wake) return SerialIo::Interrupted;
        if (!ready.data) continue;
        const ssize_t r = ::read(fd_, buf.data(), buf.size());
        if (r > 0) {
            limitNs_.store(0);
            got = static_cast<size_t>(r);
            // A full buffer may have left bytes the reader was not woken for.
            if (got == buf.size()) interrupt();
            return SerialIo::Ok;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r == 0 && !ready.hangup) continue; // taken by the reader meanwhile
        setLastError(r < 0 ? errno : EIO);
        return SerialIo::Failed;
    }
}

// Example: a call at 1000 ms for 50 ms arms the timer for 1050. A call at 1010 for 100 ms stores
// limit 1110 and leaves the timer alone, as 1050 comes sooner. At 1050 limitTimerEnds finds the
// limit still ahead, arms for 1110, and the read goes on waiting.
bool SerialPort::limitWait(long timeoutMs) {
    if (timerFd_ < 0) return false;
    const int64_t now = monotonicNs();
    const int64_t limit = now + std::max(timeoutMs, 0L) * 1000000;
    std::lock_guard t(timerMutex_);
    // Stored under the mutex before the timer is checked, so that an expiry handled at the same
    // moment either sees this limit or has already cleared armedNs_.
    limitNs_.store(limit);
    // A timer due before the limit but not yet fired wakes the read, which
    // sets it again for this limit.
    if (armedNs_ > now && armedNs_ <= limit) return true;
    armTimerLocked(limit);
    return armedNs_ == limit;
}

// timerMutex_ must be held. The time is absolute: 1050000000 ns becomes 1 s and 50000000 ns. If
// the call fails armedNs_ is 0, which limitWait reports as false.
void SerialPort::armTimerLocked(int64_t atNs) {
    itimerspec t{};
    t.it_value.tv_sec = atNs / 1000000000;
    t.it_value.tv_nsec = atNs % 1000000000;
    armedNs_ = ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &t, nullptr) == 0 ? atNs : 0;
}

// Tries to write before looking at the clock, so a time-out of 0 still sends what fits at once. A
// negative time-out waits without limit, and `written` is right on every return.
SerialIo SerialPort::write(std::span<const uint8_t> bytes, long timeoutMs, size_t& written) {
    written = 0;
    if (fd_ < 0) return SerialIo::Failed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (written < bytes.size()) {
        const ssize_t r = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (r > 0) {
            written += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return setLastError(errno), SerialIo::Failed;
        const long left = timeoutMs < 0 ? -1 : remainingMs(deadline);
        if (left == 0) return SerialIo::Timeout;
        // A wake-up also ends the wait for room (and is left for the reader).
        pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(p, 2, static_cast<int>(left));
        if (n == 0) return SerialIo::Timeout;
        // Room wins over a wake-up: while the port takes bytes, the write goes on.
        if (n > 0 && (p[1].revents & POLLIN) != 0 && (p[0].revents & POLLOUT) == 0)
            return SerialIo::Interrupted;
    }
    return SerialIo::Ok;
}

// Adds to the wake-up counter, which stays readable until a read or open drains it, so a call made
// between two waits is not lost.
void SerialPort::interrupt() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

void SerialPort::purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

// The driver's counts are running totals, and last_ holds those of the previous call. open calls
// this once and drops the result to set the starting point.
SerialLineErrors SerialPort::takeLineErrors() {
    SerialLineErrors e;
    serial_icounter_struct c{};
    if (fd_ < 0 || !keepsCounts_) return e;
    if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) {
        // A device without counters (a pseudo-terminal) is not asked again.
        if (errno == ENOTTY || errno == EINVAL) keepsCounts_ = false;
        return e;
    }
    // Going from 5 to 8 gives 3, and 8 becomes the new base.
    auto delta = [](int now, int& last) {
        const uint32_t d = static_cast<uint32_t>(now - last);
        last = now;
        return d;
    };
    e.framing = delta(c.frame, last_.frame);
    e.overrun = delta(c.overrun, last_.overrun);
    e.parity = delta(c.parity, last_.parity);
    e.breaks = delta(c.brk, last_.brk);
    e.inputOverflow = delta(c.buf_overrun, last_.bufOverrun);
    return e;
}

} // namespace plat
