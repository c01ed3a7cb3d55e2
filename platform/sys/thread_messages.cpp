/*
 * Passes fixed-size datagrams between processes of one user, each receiver owning a socket file
 * named by its process id. A sender builds that path from the id, encodes the message and sends it
 * through a socket made for that one post. The receiver reads without blocking first, polls only
 * when nothing usable waits, and checks credentials and size before it hands a message on. Paths
 * of open endpoints sit in one process-wide list under a mutex, so that closing or process exit
 * removes the files; open() also sweeps files of processes that died. receive() needs a successful
 * open() before it.
 */
#include "platform/sys/thread_messages.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/runtime_dir.h"

namespace plat {

namespace {

const char ThreadMessagesTag[] = "threadmsg";
// A receiver that does not read for this long is treated as hung.
constexpr long PostQueueWaitMs = 200;

// Shifts instead of copying memory, so the bytes come out the same on any host: 0x0102 in 4 bytes
// becomes 02 01 00 00.
void putLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened to 64 bits before the shift; as a plain int, a shift by 32 or more would be
// undefined.
uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

bool makeAddress(int pid, sockaddr_un& addr) {
    std::string path;
    if (!threadMessagePath(pid, path)) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The extra byte is the terminating NUL. It fits because threadMessagePath refuses a path that
    // would fill sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The endpoint files this process has open, removed at exit too: an
// endpoint that is never destroyed (held by an object that lives to the end,
// or a thread still running) leaves no file behind. Never destroyed itself,
// as exit handlers may run after the static destructors.
struct EndpointFiles {
    std::mutex mutex;
    int pid = 0; // the process the paths belong to (a forked child inherits them)
    std::vector<std::string> paths;
};

EndpointFiles& endpointFiles() {
    static auto* files = new EndpointFiles;
    return *files;
}

void removeEndpointFilesAtExit() {
    EndpointFiles& f = endpointFiles();
    // A forked child leaves its parent's files alone (and their lock, which
    // another thread of the parent may have held at the fork).
    if (f.pid != ::getpid()) return;
    std::lock_guard g(f.mutex);
    for (const std::string& p : f.paths)
        ::unlink(p.c_str());
    f.paths.clear();
}

void addEndpointFile(const std::string& path) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(removeEndpointFilesAtExit); });
    EndpointFiles& f = endpointFiles();
    std::lock_guard g(f.mutex);
    // In a forked child the inherited paths are the parent's. They are forgotten here, so the
    // child's exit handler unlinks only what the child opened itself.
    if (f.pid != ::getpid()) {
        f.pid = ::getpid();
        f.paths.clear();
    }
    f.paths.push_back(path);
}

void dropEndpointFile(const std::string& path) {
    EndpointFiles& f = endpointFiles();
    std::lock_guard g(f.mutex);
    std::erase(f.paths, path);
}

// A process id as an endpoint file names it: decimal digits, no leading zero.
bool endpointPid(const char* name, int& pid) {
    const size_t n = std::strlen(name);
    // Nine digits give at most 999999999, so atoi below cannot overflow an int.
    if (n == 0 || n > 9 || name[0] == '0') return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    pid = std::atoi(name);
    return true;
}

// Removes the endpoint files of processes that have ended without removing
// their own (killed, crashed): a socket named by a process id that no longer
// exists. Anything else in the directory stays.
void sweepEndedEndpoints(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    // Checking and unlinking relative to this descriptor keeps both on the directory being listed.
    // It belongs to the stream, and closedir closes it.
    const int fd = ::dirfd(d);
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        int pid = 0;
        if (!endpointPid(e->d_name, pid) || pid == ::getpid()) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // that it ended; EPERM means it lives under another user, so its file stays.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        if (::unlinkat(fd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    if (removed > 0) logDebug(ThreadMessagesTag, "removed %d endpoint files of ended processes", removed);
}

// Rounds down, so less than one millisecond left counts as 0 and ends the wait.
long msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

} // namespace

// The number takes bytes 0 to 3, wParam 4 to 11 and lParam 12 to 19. Negative values travel as
// two's complement: -1 is eight 0xFF bytes and decodes to -1 again. decodeThreadMessage must keep
// the same offsets.
std::array<uint8_t, ThreadMessageSize> encodeThreadMessage(uint32_t msg, int64_t wParam, int64_t lParam) {
    std::array<uint8_t, ThreadMessageSize> out{};
    putLe(out.data(), msg, 4);
    putLe(out.data() + 4, static_cast<uint64_t>(wParam), 8);
    putLe(out.data() + 12, static_cast<uint64_t>(lParam), 8);
    return out;
}

bool decodeThreadMessage(const uint8_t* data, size_t size, ThreadMessage& out) {
    if (data == nullptr || size != ThreadMessageSize) return false;
    out.msg = static_cast<uint32_t>(getLe(data, 4));
    out.wParam = static_cast<int64_t>(getLe(data + 4, 8));
    out.lParam = static_cast<int64_t>(getLe(data + 12, 8));
    return true;
}

bool threadMessagePath(int pid, std::string& out) {
    if (pid <= 0) {
        setLastError(EINVAL);
        return false;
    }
    std::string dir;
    if (!userRuntimeDirectory(dir)) return false;
    std::string path = dir + "/" + std::to_string(pid);
    // A size equal to the array is refused too, since the NUL needs the last byte: with 108 bytes
    // the longest path is 107 characters.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        setLastError(ENAMETOOLONG);
        return false;
    }
    out = std::move(path);
    return true;
}

bool postThreadMessage(int pid, uint32_t msg, int64_t wParam, int64_t lParam) {
    sockaddr_un addr{};
    if (!makeAddress(pid, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setLastError(errno);
        return false;
    }
    // Splits the wait into seconds and microseconds: 200 ms gives 0 and 200000. It bounds how long
    // sendto blocks on a full queue, after which the send fails with EAGAIN.
    timeval tv{PostQueueWaitMs / 1000, (PostQueueWaitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto bytes = encodeThreadMessage(msg, wParam, lParam);
    ssize_t n;
    do
        n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                     sizeof addr);
    while (n < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) {
        setLastError(n < 0 ? err : EMSGSIZE);
        logDebug(ThreadMessagesTag, "post %u to pid %d failed: errno %d", msg, pid, n < 0 ? err : EMSGSIZE);
        return false;
    }
    return true;
}

bool ThreadMessageEndpoint::open() {
    if (fd_ >= 0) return true;
    sockaddr_un addr{};
    if (!makeAddress(static_cast<int>(::getpid()), addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setLastError(errno);
        return false;
    }
    std::string dir;
    if (userRuntimeDirectory(dir)) sweepEndedEndpoints(dir);
    int on = 1;
    ::unlink(addr.sun_path); // left by a dead process that had our id
    // Credentials are switched on before bind makes the socket reachable, because readOne drops a
    // datagram that arrives without them.
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        setLastError(errno);
        logError(ThreadMessagesTag, "cannot open endpoint %s: errno %d", addr.sun_path, errno);
        ::close(fd);
        return false;
    }
    // Set only once the bind has succeeded, so a failed open leaves the object closed and open()
    // can be tried again.
    fd_ = fd;
    path_ = addr.sun_path;
    pid_ = static_cast<int>(::getpid());
    addEndpointFile(path_);
    return true;
}

void ThreadMessageEndpoint::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    // In a forked child the file is still the parent's.
    if (pid_ == static_cast<int>(::getpid())) {
        ::unlink(path_.c_str());
        // Dropped after the unlink, so if the process exits in between, the exit handler still
        // knows the path; a second unlink merely fails.
        dropEndpointFile(path_);
    }
    fd_ = -1;
    path_.clear();
}

WaitResult ThreadMessageEndpoint::receive(ThreadMessage& out, long timeoutMs) {
    if (fd_ < 0) {
        setLastError(EBADF);
        return WaitResult::Failed;
    }
    // The deadline is fixed once, so interrupted polls and dropped datagrams do not lengthen the
    // wait.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Reading comes before the time check, so a timeout of 0 still takes a waiting message,
        // and one that arrives just as poll expires is not missed.
        WaitResult r = readOne(out);
        if (r != WaitResult::TimedOut) return r;
        long left = timeoutMs < 0 ? -1 : msLeft(deadline);
        if (left == 0) return WaitResult::TimedOut;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            setLastError(errno);
            return WaitResult::Failed;
        }
    }
}

// Goes on past unusable datagrams until one passes or the queue is empty. An empty queue is
// reported as TimedOut at once; whether to wait longer is up to receive().
WaitResult ThreadMessageEndpoint::readOne(ThreadMessage& out) {
    for (;;) {
        // The spare byte lets a 21-byte datagram arrive whole and fail the exact size check;
        // longer ones are cut and flagged with MSG_TRUNC.
        uint8_t data[ThreadMessageSize + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{data, sizeof data};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        // MSG_TRUNC as an input flag makes n the datagram's real length even when it exceeds the
        // buffer, so the size check and the log see the true size.
        ssize_t n = ::recvmsg(fd_, &mh, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitResult::TimedOut;
            setLastError(errno);
            return WaitResult::Failed;
        }
        const cmsghdr* c = CMSG_FIRSTHDR(&mh);
        ucred cred{};
        bool haveCred = c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                        c->cmsg_len >= CMSG_LEN(sizeof(ucred));
        if (haveCred) std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        // Missing credentials count as a foreign sender. The log then shows pid 0 and uid 0, as
        // cred was zeroed.
        if (!haveCred || cred.uid != ::geteuid()) {
            logWarn(ThreadMessagesTag, "dropped a message from pid %d uid %u (not this user)",
                    static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid));
            continue;
        }
        if ((mh.msg_flags & MSG_TRUNC) != 0 || !decodeThreadMessage(data, static_cast<size_t>(n), out)) {
            logWarn(ThreadMessagesTag, "dropped a malformed message of %zd bytes from pid %d", n,
                    static_cast<int>(cred.pid));
            continue;
        }
        // Decoding fills only the number and the two parameters; the sender comes from the
        // kernel's data.
        out.senderPid = static_cast<int>(cred.pid);
        out.senderUid = static_cast<unsigned>(cred.uid);
        return WaitResult::Signalled;
    }
}

} // namespace plat
