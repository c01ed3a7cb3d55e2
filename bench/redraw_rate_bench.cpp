// How much of a processor KESTRA's GUI thread takes while the demo's axis
// moves. KESTRA starts on a copy of the demo database against simctl (a
// program of its own, with scripts/demo's options), as scripts/demo starts
// it, with paint pacing on as the program has it; once its start has ended
// and a second has passed, the GUI thread's CPU time is measured over a
// fixed time of its message loop: first with the axis standing, then, in a
// second start, with simctl running the axis point to point (p2p_st 1 on
// its command line). Prints both shares of a core and their ratio. Goal:
// moving under 10 % of a core; exits 2 when missed.
//
// Usage: redraw_rate_bench [seconds]   (default 5; runs offscreen unless
// QT_QPA_PLATFORM says otherwise)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "comm/com_setup_record.h"
#include "kestra/kestra_app.h"
#include "kestra/main_window.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr double GoalMovingShare = 0.10;
constexpr int StartBoundMs = 120000;
constexpr int SettleMs = 1000;
constexpr int SimctlStartMs = 15000;

// simctl serving the database on a pseudo-terminal; stopped and reaped on
// destruction.
class Simctl {
  public:
    explicit Simctl(std::vector<std::string> args) {
        args.insert(args.begin(), {KESTRA_SIMCTL_PROGRAM, "--pty"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (pid_ > 0) pty_ = firstLine();
    }
    ~Simctl() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Simctl(const Simctl&) = delete;
    Simctl& operator=(const Simctl&) = delete;
    const std::string& pty() const { return pty_; }

  private:
    std::string firstLine() {
        std::string line;
        pollfd p{out_, POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, SimctlStartMs) > 0 && ::read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return c == '\n' ? line : std::string();
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pty_;
};

// simctl's options as scripts/demo gives them.
std::vector<std::string> demoSimctlArgs() {
    std::ifstream in(KESTRA_DEMO_SIMCTL_ARGS);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') args.push_back(line);
    return args;
}

void writeSettings(const std::string& dir, const std::string& db, const std::string& pty) {
    const std::string ini = dir + "/machine.ini";
    std::ofstream(ini) << "[software\\quorvx]\nXNR_DB=" << db
                       << "\nXNR_BMM=" KESTRA_FONT_DIR "\nXNR_SAV=" << dir << "\nCOM1=" << pty
                       << "\nFLASH_CLEAR_VALUE=5ac1ea50\nPARAM_SAVE_VALUE=5a5e0f1a\n";
    ::setenv("KESTRA_MACHINE_SETTINGS", ini.c_str(), 1);
    ComSetupRecord r;
    r.mode = ModeRs232;
    r.comPort = 1;
    saveComSetup(dir + "/com.sav", r);
}

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The program's own loop (no polling timer of the bench's) for `ms`.
void runLoopFor(int ms) {
    bool over = false;
    QTimer::singleShot(ms, [&] { over = true; });
    plat::runMessageLoopUntil([&] { return over; });
}

// One start of KESTRA against simctl; the GUI thread's share of a core over
// `seconds` of its loop, or a negative value when the start failed.
double measure(const std::string& dir, const std::string& db, bool moving, double seconds) {
    std::vector<std::string> args{"--db", db};
    for (const std::string& a : demoSimctlArgs())
        args.push_back(a);
    if (moving) args.insert(args.end(), {"--set", "0:Xp2p_st=1"});
    Simctl sim(args);
    if (sim.pty().empty()) return -1;
    writeSettings(dir, db, sim.pty());
    double share = -1;
    myapp app("kestra", "0 " + db + " system.xnr");
    if (app.InitInstance() && plat::processEventsUntil([&] { return app.startComplete(); }, StartBoundMs)) {
        runLoopFor(SettleMs);
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = threadCpuSeconds();
        runLoopFor(static_cast<int>(seconds * 1000));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (threadCpuSeconds() - cpu0) / wall;
    }
    if (mywindow* w = app.mainFrame(); w != nullptr && w->alive()) {
        plat::postMessage(w->id(), plat::WmClose, 0, 0);
        plat::processEventsUntil([&] { return !w->alive(); }, StartBoundMs);
    }
    app.ExitInstance();
    return share;
}

int run(const std::string& dir, double seconds) {
    const std::string db = dir + "/db/";
    std::filesystem::copy(KESTRA_DEMO_DB, db, std::filesystem::copy_options::recursive);
    // As the program's main turns it on.
    plat::setFramePacing(true);
    const double standing = measure(dir, db, false, seconds);
    const double moving = measure(dir, db, true, seconds);
    if (standing < 0 || moving < 0) {
        std::fprintf(stderr, "redraw_rate_bench: KESTRA did not start against simctl\n");
        return 1;
    }
    std::printf("GUI thread over %.1f s: axis standing %5.1f %% of a core, moving %5.1f %% (ratio %.2f)\n",
                seconds, 100 * standing, 100 * moving, standing > 0 ? moving / standing : 0.0);
    BenchVerdict verdict;
    verdict.check(moving < GoalMovingShare,
                  "GUI thread under %.0f %% of a core while the axis moves (%.1f %%)", 100 * GoalMovingShare,
                  100 * moving);
    return verdict.exitCode();
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    if (argc > 1 && !parseBenchSeconds(argv[1], seconds)) {
        std::fprintf(stderr, "usage: redraw_rate_bench [seconds]\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::ensureGuiApp();
    plat::StderrPrompt quiet;
    plat::setUserPrompt(&quiet);
    char tmpl[] = "/tmp/redraw-rate-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const int rc = run(tmpl, seconds);
    std::filesystem::remove_all(tmpl);
    return rc;
}
