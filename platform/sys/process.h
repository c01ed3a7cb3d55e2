#pragma once
// Starting and watching other programs. A program is started with posix_spawnp
// from an argument vector, never through a shell, so no character of a file
// name or argument can change what is run. The child gets none of our
// descriptors beyond standard input, output and error, an empty signal mask and
// default signal handling. A started child is ours to reap: either a
// `ChildProcess` waits for it, or `reapWhenEnded` hands it to a thread that does,
// so no zombie is left.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/event.h"

namespace plat {

// Splits a command line into arguments by the rules of the Windows C run-time:
// blanks and tabs separate arguments outside double quotes; a double quote
// toggles quoting; inside quotes, two double quotes give one literal quote;
// 2n backslashes before a quote give n backslashes and the quote toggles,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal.
// The first argument (the program) ends at the first blank outside quotes and
// keeps its backslashes, as the run-time reads it.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Starts `args[0]` (searched on PATH when it holds no '/') with `args`, in
// `currentDir` when not null. Returns the process id, or -1 with the last error
// set (ENOENT for a missing program, EINVAL for an empty vector).
int startProcess(const std::vector<std::string>& args, const char* currentDir);

// Runs `args` (as startProcess does) with standard input from /dev/null and
// standard output and error on one pipe, collecting what it writes while it
// runs (at most `maxOutput` bytes are kept). `tick` is called about every
// 100 ms while waiting. A child still running after `timeoutMs` is killed and
// reaped, so nothing is left behind.
enum class CapturedRun { Ended, TimedOut, StartFailed };
struct CapturedResult {
    CapturedRun run = CapturedRun::StartFailed;
    int exitCode = -1;
    std::string output;
    size_t outputBytes = 0;
};
CapturedResult runCaptured(const std::vector<std::string>& args, const char* currentDir, long timeoutMs,
                           const std::function<void()>& tick = {}, size_t maxOutput = 1 << 20);

// The same with more choices: `environment` entries ("NAME", "value") are set
// for the child only (our own environment stays as it is), `tick` is called
// once per `tickMs` period in which the child still runs, and `outputBytes`
// counts everything the child wrote, also beyond the `maxOutput` kept.
struct CaptureOptions {
    const char* currentDir = nullptr;
    long timeoutMs = 60000;
    std::function<void()> tick;
    long tickMs = 100;
    size_t maxOutput = 1 << 20;
    std::vector<std::pair<std::string, std::string>> environment;
};
CapturedResult runCaptured(const std::vector<std::string>& args, const CaptureOptions& options);

// A started child being watched. Waits use a pidfd where the kernel has them,
// else short polls of waitpid. The child is reaped by the wait that sees it end.
class ChildProcess {
  public:
    explicit ChildProcess(int pid);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Waits up to `timeoutMs` (negative: without limit) for the child to end.
    WaitResult waitFor(long timeoutMs);
    bool ended() const { return ended_; }
    // The exit status; 128 + signal number for a child killed by a signal.
    int exitCode() const { return exitCode_; }
    // Gives a child that still runs to a detached thread that reaps it when it
    // ends; this object then no longer refers to it.
    void releaseToReaper();

  private:
    bool tryReap();

    int pid_;
    int pidfd_ = -1;
    bool ended_ = false;
    int exitCode_ = 0;
};

} // namespace plat
