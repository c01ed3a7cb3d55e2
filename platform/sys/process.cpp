/*
 * Splits command lines, starts programs with posix_spawnp and follows them until they are reaped.
 * Both ways of starting go through spawnChild: startProcess hands back the bare pid, which the
 * caller must see reaped, while runCaptured gives the child a pipe, wraps the pid in a
 * ChildProcess and lets pumpCapture alternate between reading, ticking and waiting. Within
 * ChildProcess, tryReap is where the end and exit code are recorded; after that, waits return at
 * once. A failed start leaves its reason as the last error.
 */
#include "platform/sys/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"

extern char** environ;

namespace plat {

namespace {

const char ProcessTag[] = "process";
constexpr long FallbackPollMs = 5;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The program name: quotes toggle, everything else up to a blank outside
// quotes is taken as it stands.
size_t splitProgram(const std::string& s, size_t i, std::vector<std::string>& out) {
    std::string arg;
    bool quoted = false;
    for (; i < s.size() && (quoted || !isBlank(s[i])); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else
            arg += s[i];
    }
    out.push_back(std::move(arg));
    return i;
}

// One argument after the program; returns the index after it.
size_t splitArgument(const std::string& s, size_t i, std::vector<std::string>& out) {
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || !isBlank(s[i]))) {
        size_t slashes = 0;
        while (i < s.size() && s[i] == '\\')
            ++slashes, ++i;
        if (i < s.size() && s[i] == '"') {
            arg.append(slashes / 2, '\\');
            // With three backslashes before a quote, 3 / 2 = 1 backslash is kept and the odd one
            // makes the quote literal.
            if (slashes % 2 == 1) {
                arg += '"';
            } else if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                arg += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            ++i;
            continue;
        }
        arg.append(slashes, '\\');
        if (slashes == 0 && i < s.size()) arg += s[i++];
    }
    out.push_back(std::move(arg));
    return i;
}

size_t skipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return i;
}

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
#endif
    return -1;
}

int statusToExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGTERM is 15, so a child it killed gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Spawn attributes: empty signal mask, default handling for the signals a GUI
// program commonly ignores or catches.
bool prepareAttributes(posix_spawnattr_t& attr) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across an exec, and so does the signal mask; without the reset
    // a child could inherit, say, an ignored SIGPIPE and never be ended by it.
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&defaults, sig);
    return posix_spawnattr_setsigmask(&attr, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
           posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Starts args[0] (searched in PATH) with the signal state reset, in
// `currentDir` when given, inheriting no descriptor above 2 (other libraries'
// descriptors may lack close-on-exec). With `outputFd` >= 0, standard input
// reads /dev/null and standard output and error go into `outputFd`. The pid,
// or -1 with the last error set.
pid_t spawnChild(const std::vector<std::string>& args, const char* currentDir, int outputFd,
                 const std::vector<std::pair<std::string, std::string>>* environment = nullptr) {
    // The child's environment: ours with the given names replaced or added.
    std::vector<std::string> envText;
    std::vector<char*> envp;
    if (environment != nullptr && !environment->empty()) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            // The comparison takes in the '=', so that setting PATH does not drop a variable such
            // as PATH_EXTRA.
            for (const auto& [name, value] : *environment)
                replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
            if (!replaced) envText.push_back(entry);
        }
        for (const auto& [name, value] : *environment)
            envText.push_back(name + "=" + value);
        // Pointers are taken only once envText is complete: growing it moves the strings and would
        // leave earlier pointers dangling.
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int rc = prepareAttributes(attr) ? 0 : EINVAL;
    if (rc == 0 && outputFd >= 0)
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both copies are made before the close from 3 upwards, which also closes outputFd's own
    // number in the child. The copies lack close-on-exec, so they last through the exec.
    if (rc == 0 && outputFd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    if (rc == 0 && outputFd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0 && currentDir != nullptr) rc = posix_spawn_file_actions_addchdir_np(&actions, currentDir);
    pid_t pid = -1;
    if (rc == 0)
        rc =
            ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        setLastError(rc);
        logInfo(ProcessTag, "cannot start %s: errno %d", args[0].c_str(), rc);
        return -1;
    }
    return pid;
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> out;
    size_t i = skipBlanks(commandLine, 0);
    // Without this a blank line would yield one empty program name; the empty vector makes
    // startProcess answer EINVAL.
    if (i >= commandLine.size()) return out;
    i = splitProgram(commandLine, i, out);
    for (i = skipBlanks(commandLine, i); i < commandLine.size(); i = skipBlanks(commandLine, i))
        i = splitArgument(commandLine, i, out);
    return out;
}

int startProcess(const std::vector<std::string>& args, const char* currentDir) {
    if (args.empty() || args[0].empty()) {
        setLastError(args.empty() ? EINVAL : ENOENT);
        return -1;
    }
    const pid_t pid = spawnChild(args, currentDir, -1);
    if (pid < 0) return -1;
    logDebug(ProcessTag, "started %s as pid %d", args[0].c_str(), static_cast<int>(pid));
    return pid;
}

ChildProcess::ChildProcess(int pid) : pid_(pid), pidfd_(openPidfd(pid)) {}

// Closing the pidfd does not reap: an owner that is done with a running child calls
// releaseToReaper first.
ChildProcess::~ChildProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

// Asks waitpid without blocking. True once there is nothing more to wait for, which includes a
// failed waitpid, recorded as exit code -1.
bool ChildProcess::tryReap() {
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // Once reaped, the pid may be given to another process; this flag keeps waitFor from asking
    // about it again.
    ended_ = true;
    exitCode_ = r == pid_ ? statusToExitCode(status) : -1; // ECHILD: reaped elsewhere
    return true;
}

WaitResult ChildProcess::waitFor(long timeoutMs) {
    if (ended_ || pid_ <= 0) return WaitResult::Signalled;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Tried before the time is checked, so a time-out of 0 is one look that does not block.
        if (tryReap()) return WaitResult::Signalled;
        long left = timeoutMs < 0 ? -1
                                  : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now())
                                                          .count());
        if (timeoutMs >= 0 && left <= 0) return WaitResult::TimedOut;
        if (pidfd_ >= 0) {
            // The pidfd turns readable when the child ends, and the next pass reaps it. A negative
            // `left` means no limit to poll as well. A signal only causes another pass with the
            // remaining time computed anew.
            pollfd p{pidfd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                setLastError(errno);
                return WaitResult::Failed;
            }
        } else {
            // With 40 ms left it sleeps 5, with 3 left it sleeps 3, so the last step does not run
            // past the deadline by design.
            long step = left < 0 || left > FallbackPollMs ? FallbackPollMs : left;
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }
}

void ChildProcess::releaseToReaper() {
    if (ended_ || pid_ <= 0) return;
    int pid = pid_;
    // Cleared before the thread starts, so later waits here return at once and do not compete with
    // it for the child.
    pid_ = -1;
    try {
        // A raw detached thread, not a WorkerThread: the child may outlive
        // every owner here, and the body uses nothing but its copy of the pid.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        logError(ProcessTag, "no thread to reap pid %d", pid);
    }
}

CapturedResult runCaptured(const std::vector<std::string>& args, const char* currentDir, long timeoutMs,
                           const std::function<void()>& tick, size_t maxOutput) {
    CaptureOptions o;
    o.currentDir = currentDir;
    o.timeoutMs = timeoutMs;
    o.tick = tick;
    o.maxOutput = maxOutput;
    return runCaptured(args, o);
}

namespace {

enum class CapturePipe { Open, Closed, Failed };

// Waits up to `waitMs` for the child's output and keeps what fits.
CapturePipe captureOutput(int fd, long long waitMs, const CaptureOptions& o, CapturedResult& result) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(waitMs));
    if (n < 0 && errno != EINTR) return CapturePipe::Failed;
    if (n <= 0) return CapturePipe::Open;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
        result.outputBytes += static_cast<size_t>(got);
        // What does not fit is still read and counted, so the pipe keeps emptying. With maxOutput
        // 6000 and two reads of 4096, the second keeps 1904 bytes and outputBytes is 8192.
        const size_t room = o.maxOutput > result.output.size() ? o.maxOutput - result.output.size() : 0;
        result.output.append(buf, std::min(static_cast<size_t>(got), room));
        return CapturePipe::Open;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return CapturePipe::Closed;
    return CapturePipe::Open;
}

// Runs until the child ended with its pipe closed, the time-out, or a
// failed poll; ticks meanwhile. The pipe is drained while the child runs, so
// a talkative child never blocks on it.
void pumpCapture(ChildProcess& child, int fd, const CaptureOptions& o, CapturedResult& result) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // A negative time-out counts as 0 here, unlike in waitFor, where it means no limit.
    const auto deadline = start + std::chrono::milliseconds(std::max(0L, o.timeoutMs));
    const auto period = std::chrono::milliseconds(std::max(1L, o.tickMs));
    auto nextTick = start + period;
    auto msUntil = [](Clock::time_point t) {
        return std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count());
    };
    bool open = true;
    for (;;) {
        // A closed pipe alone is not the end, as a child may close its output and run on. While
        // the pipe is open the child is not asked about, so output left in it is still read.
        if (!open && child.waitFor(0) == WaitResult::Signalled) break;
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (now >= nextTick) {
            if (o.tick) o.tick();
            nextTick += period;
            // Missed ticks are dropped, not made up: with a period of 100, a tick due at 100 but
            // reached at 350 moves the next one to 450.
            if (nextTick < now) nextTick = now + period;
        }
        const long long wait = std::min(msUntil(deadline), msUntil(nextTick));
        if (!open) {
            child.waitFor(static_cast<long>(wait));
            continue;
        }
        const CapturePipe pipe = captureOutput(fd, wait, o, result);
        if (pipe == CapturePipe::Failed) break;
        open = pipe == CapturePipe::Open;
    }
}

} // namespace

CapturedResult runCaptured(const std::vector<std::string>& args, const CaptureOptions& o) {
    CapturedResult result;
    if (args.empty() || args[0].empty()) {
        setLastError(args.empty() ? EINVAL : ENOENT);
        return result;
    }
    int fds[2];
    // Close-on-exec keeps a program started meanwhile by another thread from holding the write
    // end, which would delay the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        setLastError(errno);
        return result;
    }
    // Our copy of the write end is closed right after the start; while it stayed open, reading
    // would never reach end of file.
    const pid_t pid = spawnChild(args, o.currentDir, fds[1], &o.environment);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    ChildProcess child(pid);
    pumpCapture(child, fds[0], o, result);
    ::close(fds[0]);
    // The child itself decides, not the reason the pump stopped: one that ended right at the
    // deadline still counts as Ended. One still running, also after a failed poll, is killed; it
    // is not yet reaped, so the pid still names it.
    if (child.waitFor(0) != WaitResult::Signalled) {
        ::kill(pid, SIGKILL);
        child.waitFor(-1);
        result.run = CapturedRun::TimedOut;
        return result;
    }
    result.run = CapturedRun::Ended;
    result.exitCode = child.exitCode();
    return result;
}

} // namespace plat
