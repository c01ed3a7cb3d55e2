#pragma once
// Helpers for tests that start the stand-in program and watch its log file.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/sys/process.h"
#include "platform/sys/runtime_dir.h"

namespace test {

inline std::string standinPath() {
    return std::string(KESTRA_TEST_TOOLS_DIR) + "/standin";
}

inline std::vector<std::string> readLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

inline int countLines(const std::string& file, const std::string& prefix) {
    int n = 0;
    for (const auto& l : readLines(file))
        if (l.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Checks `condition` every 2 ms until it holds or `timeoutMs` passes.
template <class F> bool waitUntil(F condition, long timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// True once `count` lines of `file` begin with `prefix`.
inline bool waitForLine(const std::string& file, const std::string& prefix, long timeoutMs = 5000,
                        int count = 1) {
    return waitUntil([&] { return countLines(file, prefix) >= count; }, timeoutMs);
}

// The first line of `file` that begins with `prefix`, or "".
inline std::string findLine(const std::string& file, const std::string& prefix) {
    for (const auto& l : readLines(file))
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

// True once `pid` is no child of ours any more: ended and reaped (by anyone),
// so no zombie is left. Peeks without reaping.
inline bool waitReaped(int pid, long timeoutMs = 5000) {
    return waitUntil(
        [pid] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
                   errno == ECHILD;
        },
        timeoutMs);
}

// Removes the file of channel lock `name` once its holder is gone.
inline void removeLockFile(const std::string& name) {
    std::string dir;
    if (plat::userRuntimeDirectory(dir)) ::unlink((dir + "/" + name + ".lock").c_str());
}

inline int startStandin(std::vector<std::string> args) {
    args.insert(args.begin(), standinPath());
    return plat::startProcess(args, nullptr);
}

// Ends, when the test leaves its scope, every stand-in that logged its start
// into `log` and still runs: a failed check before the test's own close must
// not leave one behind. A pid is only signalled while /proc shows it as the
// stand-in, so a reused pid is left alone.
class StandinReaper {
  public:
    explicit StandinReaper(std::string log) : log_(std::move(log)) {}
    StandinReaper(const StandinReaper&) = delete;
    StandinReaper& operator=(const StandinReaper&) = delete;
    ~StandinReaper() {
        for (const auto& l : readLines(log_)) {
            if (l.rfind("start pid=", 0) != 0) continue;
            const int pid = std::atoi(l.c_str() + 10);
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            std::string argv0;
            std::getline(cmd, argv0, '\0');
            if (pid > 0 && argv0 == standinPath()) ::kill(pid, SIGKILL);
        }
    }

  private:
    std::string log_;
};

} // namespace test
