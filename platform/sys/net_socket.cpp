/*
 * Wraps IPv4 sockets, turning errno values into one set of socket error numbers. A NetSocket owns
 * one descriptor, and its waits poll a NetCancel's eventfd beside it so that another thread can
 * end them. For a shared receive, shareReceive builds two epoll sets over the same socket, one for
 * the receive thread and one for an assisting thread, and an eventfd by which the receive thread
 * is told to look again. close() drops these sets together with the socket.
 */
#include "platform/sys/net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {

struct ErrnoCode {
    int err;
    int code;
};

// clang-format off
constexpr ErrnoCode ErrnoCodes[] = {
    {EINTR, SockCancelled},        {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},               {EMFILE, 10024},          {ENFILE, 10024},
    {EAGAIN, SockWouldBlock},      {EINPROGRESS, 10036},     {EALREADY, 10036},
    {EBADF, SockNotSocket},        {ENOTSOCK, SockNotSocket}, {EDESTADDRREQ, 10039},
    {EPROTOTYPE, 10041},           {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},           {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},        {ENETDOWN, 10050},        {ENETUNREACH, 10051},
    {ENETRESET, 10052},            {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {EPIPE, 10054},                {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},              {ENOTCONN, SockNotConnected}, {ESHUTDOWN, 10058},
    {ETIMEDOUT, SockTimedOut},     {ECONNREFUSED, SockRefused}, {EHOSTUNREACH, 10065},
    {EHOSTDOWN, 10065},
};
// clang-format on

} // namespace

// Several errno values can share a number (EMFILE and ENFILE both give 10024), so the result
// cannot be mapped back.
int errnoToSocketError(int err) {
    for (const ErrnoCode& e : ErrnoCodes)
        if (e.err == err) return e.code;
    return err;
}

std::string dottedAddress(uint32_t addressNet) {
    const auto* b = reinterpret_cast<const uint8_t*>(&addressNet);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

int lookupHost(const std::string& name, uint32_t& addressNet) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        switch (rc) {
        case EAI_AGAIN:
            return SockTryAgain;
        case EAI_FAIL:
            return SockNoRecovery;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return SockNoData;
#endif
        default:
            return SockHostNotFound;
        }
    }
    // Stands when the lookup succeeds but its list holds no IPv4 entry; `addressNet` is then left
    // untouched.
    int result = SockNoData;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        addressNet = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        result = 0;
        break;
    }
    ::freeaddrinfo(list);
    return result;
}

// ---- NetCancel ------------------------------------------------------------------

NetCancel::NetCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NetCancel::~NetCancel() {
    if (fd_ >= 0) ::close(fd_);
}

// The write adds 1 to the eventfd's counter, which keeps the descriptor readable for every poll on
// it until reset().
void NetCancel::set() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

// One read returns the whole counter to 0, however many sets came before. The descriptor is
// non-blocking, so a reset with nothing set returns at once.
void NetCancel::reset() {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

bool NetCancel::isSet() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero time-out only looks; the counter is not read, so the cancel stays set.
    return ::poll(&p, 1, 0) > 0;
}

// ---- NetSocket --------------------------------------------------------------------

namespace {

sockaddr_in netSocketAddress(uint32_t addressNet, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = addressNet;
    return a;
}

} // namespace

NetSocket::~NetSocket() {
    close();
}

int NetSocket::create(bool stream, uint16_t localPort, uint32_t bindAddressNet) {
    close();
    const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return errnoToSocketError(errno);
    // Lets a stream socket bind a port that still has old connections in TIME_WAIT.
    if (stream) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    const sockaddr_in a = netSocketAddress(bindAddressNet, localPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        return errnoToSocketError(err);
    }
    stream_ = stream;
    fd_.store(fd);
    return 0;
}

uint16_t NetSocket::localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_.load(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// A stream socket is made non-blocking for the attempt and polled in slices together with
// `cancel`. On return from that path it is in blocking mode, whatever mode it had before.
int NetSocket::connect(uint32_t addressNet, uint16_t port, NetCancel& cancel,
                       const std::function<void()>& tick, int sliceMs) {
    const int fd = fd_.load();
    if (fd < 0) return SockNotSocket;
    const sockaddr_in a = netSocketAddress(addressNet, port);
    if (!stream_)
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0
                   ? 0
                   : errnoToSocketError(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // -1 marks an attempt still under way; any other value ends the loop, and a first connect
        // that succeeds never enters it.
        result = errno == EINPROGRESS ? -1 : errnoToSocketError(errno);
        while (result < 0) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
            const int n = ::poll(p, 2, sliceMs);
            if (n < 0 && errno != EINTR) {
                result = errnoToSocketError(errno);
            } else if (n > 0 && p[1].revents != 0) {
                result = SockCancelled;
            } else if (n > 0 && p[0].revents != 0) {
                // Becoming writable only says that the attempt has ended; SO_ERROR tells whether
                // it succeeded.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                result = err == 0 ? 0 : errnoToSocketError(err);
            } else if (tick) {
                // Reached when a slice runs out and also when a signal interrupts the poll. A
                // cancel set by `tick` is seen by the next poll.
                tick();
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return result;
}

// The listening socket becomes non-blocking, which is what lets accept return SockWouldBlock
// instead of waiting.
int NetSocket::listen(int backlog) {
    const int fd = fd_.load();
    if (::listen(fd, backlog) != 0) return errnoToSocketError(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

int NetSocket::accept(NetSocket& out, uint32_t& peerAddressNet, uint16_t& peerPort) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // On Linux the new descriptor does not inherit the listener's O_NONBLOCK, so `out` blocks.
    const int fd = ::accept4(fd_.load(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) return errnoToSocketError(errno == EWOULDBLOCK ? EAGAIN : errno);
    // Closed only after a connection was taken, so a failed accept leaves `out` as it was.
    out.close();
    out.stream_ = true;
    out.fd_.store(fd);
    peerAddressNet = a.sin_addr.s_addr;
    peerPort = ntohs(a.sin_port);
    return 0;
}

int NetSocket::waitReadable(NetCancel& cancel, int timeoutMs) const {
    pollfd p[2] = {{fd_.load(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    const int n = ::poll(p, 2, timeoutMs);
    // A signal is reported as a time-out, so 0 may come before `timeoutMs` has passed.
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    // Tested before the socket, so a cancel wins over data that arrived at the same time.
    if (p[1].revents != 0) return -1;
    // A hang-up or error counts as readable, because the next receive reports it. An invalid
    // descriptor (POLLNVAL) gives -1.
    return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : -1;
}

int NetSocket::setNoDelay(bool on) {
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_.load(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0
                                                                                 : errnoToSocketError(errno);
}

int NetSocket::bindToDevice(const std::string& name) {
    const int fd = fd_.load();
    if (fd < 0) return SockNotSocket;
    // An empty name passes length 0, which removes an earlier binding.
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) != 0)
        return errnoToSocketError(errno);
    return 0;
}

int NetSocket::setBroadcast(bool on) {
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_.load(), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0 ? 0
                                                                                 : errnoToSocketError(errno);
}

int NetSocket::setReceiveBuffer(int bytes) {
    return ::setsockopt(fd_.load(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0
               ? 0
               : errnoToSocketError(errno);
}

int NetSocket::setSendTimeout(int ms) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs; 0 ms means no limit to the system.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd_.load(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0
                                                                                  : errnoToSocketError(errno);
}

// Repeats until every byte is handed over, as one call may take only part. After -1 some bytes may
// already have gone out, and their number is not reported.
long NetSocket::send(std::span<const uint8_t> bytes, int& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a closed peer shows up as EPIPE, mapped to 10054, instead of a SIGPIPE
        // that would end the process by default.
        const ssize_t n = ::send(fd_.load(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A send time-out reports "would block" on a blocking socket.
            error = errno == EAGAIN || errno == EWOULDBLOCK ? SockTimedOut : errnoToSocketError(errno);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long NetSocket::sendTo(std::span<const uint8_t> bytes, uint32_t addressNet, uint16_t port, int& error) {
    const sockaddr_in a = netSocketAddress(addressNet, port);
    // One call sends one datagram, so there is no remainder to loop over.
    const ssize_t n = ::sendto(fd_.load(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n < 0) {
        error = errno == EAGAIN || errno == EWOULDBLOCK ? SockTimedOut : errnoToSocketError(errno);
        return -1;
    }
    return n;
}

long NetSocket::recv(std::span<uint8_t> buffer, int& error) {
    for (;;) {
        const ssize_t n = ::recv(fd_.load(), buffer.data(), buffer.size(), 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = errnoToSocketError(errno);
        return -1;
    }
}

long NetSocket::recvFrom(std::span<uint8_t> buffer, uint32_t& fromNet, uint16_t& fromPort, int& error) {
    for (;;) {
        sockaddr_in a{};
        // recvfrom overwrites the length, so it is set anew for each try.
        socklen_t len = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_.load(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n >= 0) {
            fromNet = a.sin_addr.s_addr;
            fromPort = ntohs(a.sin_port);
            return n;
        }
        if (errno == EINTR) continue;
        error = errnoToSocketError(errno);
        return -1;
    }
}

long NetSocket::recvNow(std::span<uint8_t> buffer, int& error) {
    for (;;) {
        // MSG_DONTWAIT applies to this call alone; the socket stays blocking for recv and send.
        const ssize_t n = ::recv(fd_.load(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = errnoToSocketError(errno == EWOULDBLOCK ? EAGAIN : errno);
        return -1;
    }
}

// ---- the shared receive ----------------------------------------------------------------

namespace {
// Tags kept in the epoll entries, by which netWaitOn tells what woke it without comparing
// descriptors.
constexpr uint32_t netWaitData = 0;
constexpr uint32_t netWaitCancel = 1;
constexpr uint32_t netWaitNudge = 2;
constexpr uint32_t netWaitAssistCancel = 3;

bool netWaitAdd(int set, int fd, uint32_t events, uint32_t tag) {
    epoll_event e{};
    e.events = events;
    e.data.u32 = tag;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) == 0;
}

// 1 data (or a hang-up: the receive tells), 0 time-out, -1 cancelled or
// failed; a nudge counts as data (and is taken).
int netWaitOn(int set, int nudgeFd, int timeoutMs) {
    // Each set has three entries, so four places hold everything that can be ready at once.
    epoll_event events[4];
    int n = 0;
    do {
        n = ::epoll_wait(set, events, 4, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    int result = 0;
    for (int i = 0; i < n; ++i) {
        switch (events[i].data.u32) {
        case netWaitData:
            // A -1 already found is kept, so a cancel wins over data in the same batch, in
            // whichever order they come.
            result = result < 0 ? result : 1;
            break;
        case netWaitNudge: {
            uint64_t drop = 0;
            // The nudge must be read here: the entry is level-triggered, and an unread counter
            // would end every later wait at once.
            [[maybe_unused]] const ssize_t r = ::read(nudgeFd, &drop, sizeof drop);
            result = result < 0 ? result : 1;
            break;
        }
        default:
            // Both cancel tags land here. Their counters are not read, so further waits also end
            // until the NetCancel is reset.
            result = -1;
            break;
        }
    }
    return result;
}
} // namespace

bool NetSocket::shareReceive(const NetCancel& cancel, const NetCancel& assistCancel) {
    closeSharedWaits();
    const int fd = fd_.load();
    if (fd < 0 || !stream_ || cancel.fd() < 0 || assistCancel.fd() < 0) return false;
    // The assisting set first: among exclusive waiters the kernel wakes the
    // first registered that is waiting.
    const int assist = ::epoll_create1(EPOLL_CLOEXEC);
    const int reader = ::epoll_create1(EPOLL_CLOEXEC);
    const int nudge = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The chain stops at the first failure, and the block below then closes whatever was made. The
    // members are assigned only when all steps succeeded, so a half-built share is never visible.
    const bool ok = assist >= 0 && reader >= 0 && nudge >= 0 &&
                    netWaitAdd(assist, fd, EPOLLIN | EPOLLEXCLUSIVE, netWaitData) &&
                    netWaitAdd(assist, cancel.fd(), EPOLLIN, netWaitCancel) &&
                    netWaitAdd(assist, assistCancel.fd(), EPOLLIN, netWaitAssistCancel) &&
                    netWaitAdd(reader, fd, EPOLLIN | EPOLLEXCLUSIVE, netWaitData) &&
                    netWaitAdd(reader, cancel.fd(), EPOLLIN, netWaitCancel) &&
                    netWaitAdd(reader, nudge, EPOLLIN, netWaitNudge);
    if (!ok) {
        for (int f : {assist, reader, nudge})
            if (f >= 0) ::close(f);
        return false;
    }
    assistWait_ = assist;
    readerWait_ = reader;
    nudgeFd_ = nudge;
    return true;
}

int NetSocket::waitShared(int timeoutMs) const {
    // Without a successful shareReceive the set is -1, epoll_wait fails, and the result is -1.
    return netWaitOn(readerWait_, nudgeFd_, timeoutMs);
}

int NetSocket::waitAssisting(int timeoutMs) const {
    // The nudge is registered only in the receive thread's set, so no descriptor for it is passed.
    return assistWait_ < 0 ? -1 : netWaitOn(assistWait_, -1, timeoutMs);
}

// Takes the socket out of the receive thread's set, while its cancel and nudge entries go on
// waking it. The entry is deleted and later added again because epoll does not allow modifying one
// made with EPOLLEXCLUSIVE. False also when the socket was not in the set, as after a second hold.
bool NetSocket::holdFromReceiver() const {
    return readerWait_ >= 0 && ::epoll_ctl(readerWait_, EPOLL_CTL_DEL, fd_.load(), nullptr) == 0;
}

// Added again behind the assisting set, whose place among the socket's
// exclusive waiters stays first.
bool NetSocket::returnToReceiver() const {
    return readerWait_ >= 0 && netWaitAdd(readerWait_, fd_.load(), EPOLLIN | EPOLLEXCLUSIVE, netWaitData);
}

// Nudges add up in the counter and are taken by a single read, so several before the receive
// thread wakes count as one. Without a share this does nothing.
void NetSocket::nudgeReceiver() const {
    if (nudgeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(nudgeFd_, &one, sizeof one);
}

// Setting each member to -1 makes a repeated call harmless; both shareReceive and close() start
// with it.
void NetSocket::closeSharedWaits() {
    for (int* f : {&readerWait_, &assistWait_, &nudgeFd_}) {
        if (*f >= 0) ::close(*f);
        *f = -1;
    }
}

void NetSocket::shutdownBoth() {
    const int fd = fd_.load();
    // On a datagram socket the call reports "not connected" but still wakes
    // a blocked receive, which then returns 0.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void NetSocket::close() {
    closeSharedWaits();
    // The exchange hands the number to one caller only, so a second close, such as the
    // destructor's, finds -1 and closes nothing.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

} // namespace plat
