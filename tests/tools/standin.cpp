// standin: stands in for another program of the system in tests. It receives
// and answers thread messages, honours or ignores close requests, sets or waits
// on named events, holds channel locks and posts messages, and writes what it
// sees as lines to a log file, so a test can wait for a line instead of a time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sys/lock_file.h"
#include "platform/sys/named_event.h"
#include "platform/sys/thread_messages.h"

namespace {

const char Help[] = "usage: standin [options]\n"
                    "Stands in for another program of the system in tests.\n"
                    "  --log FILE            append one line per happening to FILE:\n"
                    "                          start pid=<pid> cwd=<dir> args=<a1>|<a2>|...\n"
                    "                          ready                       (endpoint open, event set)\n"
                    "                          msg <msg> <wParam> <lParam> from=<pid>\n"
                    "                          event <name> | timeout <name>\n"
                    "                          locked <name> | busy <name>\n"
                    "                          exit <code>\n"
                    "  --receive             open this process's thread-message endpoint and handle\n"
                    "                        messages; a close request (2033 or 3024) ends it with 0\n"
                    "  --echo                post every received message back to its sender\n"
                    "  --ignore-close        keep running on a close request\n"
                    "  --exit-after MS       end with 0 after MS milliseconds (default: never)\n"
                    "  --post PID MSG W L    post thread message MSG (wParam W, lParam L) to PID\n"
                    "  --set-event NAME      set the named event NAME\n"
                    "  --wait-event NAME MS  wait up to MS ms for NAME; end with 1 on time-out\n"
                    "  --hold-lock NAME      take the channel lock NAME and keep it while running;\n"
                    "                        end with 3 when another holder has it\n"
                    "  --note TEXT           ignored; shows how an argument arrived (start line)\n"
                    "Arguments not beginning with \"--\" are taken as the stood-in program's own\n"
                    "(shown in the start line). STANDIN_OPTIONS in the environment adds options\n"
                    "(blank-separated) before the command line's.\n"
                    "Steps run in this order: post, set-event, hold-lock, wait-event, receive\n"
                    "(with --receive, set-event follows the endpoint's opening).\n"
                    "Without --receive and --exit-after, a held lock is kept until killed.\n";

struct Options {
    std::string log;
    bool receive = false, echo = false, ignoreClose = false;
    long exitAfterMs = -1;
    bool post = false;
    int postPid = 0;
    long long postMsg = 0, postW = 0, postL = 0;
    std::string setEvent, waitEvent, lockName;
    long waitMs = 0;
};

std::string logFile;

void logLine(const std::string& line) {
    if (logFile.empty()) return;
    int fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t n = ::write(fd, l.data(), l.size()); // one write: lines never interleave
    (void)n;
    ::close(fd);
}

int finish(int code) {
    logLine("exit " + std::to_string(code));
    return code;
}

// Fills `o`; false on a bad command line.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto need = [&](int n) { return i + n < argc; };
        if (a == "--log" && need(1))
            o.log = argv[++i];
        else if (a == "--receive")
            o.receive = true;
        else if (a == "--echo")
            o.echo = true;
        else if (a == "--ignore-close")
            o.ignoreClose = true;
        else if (a == "--exit-after" && need(1))
            o.exitAfterMs = std::atol(argv[++i]);
        else if (a == "--post" && need(4)) {
            o.post = true;
            o.postPid = std::atoi(argv[++i]);
            o.postMsg = std::atoll(argv[++i]);
            o.postW = std::atoll(argv[++i]);
            o.postL = std::atoll(argv[++i]);
        } else if (a == "--set-event" && need(1))
            o.setEvent = argv[++i];
        else if (a == "--wait-event" && need(2)) {
            o.waitEvent = argv[++i];
            o.waitMs = std::atol(argv[++i]);
        } else if (a == "--hold-lock" && need(1))
            o.lockName = argv[++i];
        else if (a == "--note" && need(1))
            ++i;
        else if (a.rfind("--", 0) == 0)
            return false;
        // Anything else is an argument of the program stood in for (kept in the start line).
    }
    return true;
}

// The options in STANDIN_OPTIONS (blank-separated), for programs that are
// started with an argument vector of their own (the compiler, the editor).
bool parseEnvironment(Options& o) {
    const char* env = std::getenv("STANDIN_OPTIONS");
    if (env == nullptr) return true;
    std::vector<std::string> words{"standin"};
    std::string w;
    for (const char* p = env;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == '\0') break;
        } else {
            w += *p;
        }
    }
    std::vector<char*> argv;
    for (auto& x : words)
        argv.push_back(x.data());
    return parse(static_cast<int>(argv.size()), argv.data(), o);
}

std::string startLine(int argc, char** argv) {
    char cwd[4096] = "?";
    if (::getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "?");
    std::string line = "start pid=" + std::to_string(::getpid()) + " cwd=" + cwd + " args=";
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "|" : "") + std::string(argv[i]);
    return line;
}

long msUntil(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

bool setNamedEvent(const std::string& name) {
    plat::NamedEvent ev;
    return ev.open(name) && ev.set();
}

int receiveLoop(const Options& o, std::chrono::steady_clock::time_point end) {
    plat::ThreadMessageEndpoint ep;
    if (!ep.open()) return finish(4);
    // The event first: a test that saw "ready" knows the event is set too,
    // so a late set cannot answer a wait meant for another program.
    if (!o.setEvent.empty() && !setNamedEvent(o.setEvent)) return finish(7);
    logLine("ready");
    for (;;) {
        plat::ThreadMessage m;
        long wait = o.exitAfterMs < 0 ? -1 : msUntil(end);
        plat::WaitResult r = ep.receive(m, wait);
        if (r == plat::WaitResult::TimedOut) return finish(0);
        if (r == plat::WaitResult::Failed) return finish(5);
        logLine("msg " + std::to_string(m.msg) + " " + std::to_string(m.wParam) + " " +
                std::to_string(m.lParam) + " from=" + std::to_string(m.senderPid));
        if (o.echo) plat::postThreadMessage(m.senderPid, m.msg, m.wParam, m.lParam);
        if ((m.msg == 2033 || m.msg == 3024) && !o.ignoreClose) return finish(0);
    }
}

int run(const Options& o, int argc, char** argv) {
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(o.exitAfterMs < 0 ? 0 : o.exitAfterMs);
    logLine(startLine(argc, argv));
    if (o.post && !plat::postThreadMessage(o.postPid, static_cast<uint32_t>(o.postMsg), o.postW, o.postL))
        return finish(6);
    // With --receive the event says "ready": it is set once the endpoint is open.
    if (!o.setEvent.empty() && !o.receive && !setNamedEvent(o.setEvent)) return finish(7);
    plat::LockFile lock;
    if (!o.lockName.empty()) {
        if (!lock.acquire(o.lockName)) {
            logLine("busy " + o.lockName);
            return finish(3);
        }
        logLine("locked " + o.lockName);
    }
    if (!o.waitEvent.empty()) {
        plat::NamedEvent ev;
        if (!ev.open(o.waitEvent)) return finish(7);
        bool got = ev.wait(o.waitMs) == plat::WaitResult::Signalled;
        logLine((got ? "event " : "timeout ") + o.waitEvent);
        if (!got) return finish(1);
    }
    if (o.receive) return receiveLoop(o, end);
    if (o.exitAfterMs >= 0) {
        plat::Event never;
        never.wait(o.exitAfterMs);
    } else if (lock.held()) {
        ::pause();
    }
    return finish(0);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Help, stdout);
        return 0;
    }
    if (!parseEnvironment(o) || !parse(argc, argv, o)) {
        std::fputs(Help, stderr);
        return 2;
    }
    logFile = o.log;
    int rc = run(o, argc, argv);
    // Leave at once: in sanitizer builds the exit-time leak scan can take longer
    // than the close budget the tests measure against a loaded machine.
    std::fflush(nullptr);
    ::_exit(rc);
}
