// The scope against simctl over a pseudo-terminal: 8 channels of one slave
// (one command-16 frame with both clock readings), the scope window running
// offscreen with its 8 panes drawing. Beside it, at the same time, a bare
// driver loop keeps the scope's own frame 3 deep over a link of the same kind
// to a second simulated controller. Both meet the same machine at the same
// moment (its load, the panes' drawing, where the threads were placed): a
// loop measured alone, before or after the scope, moved by a third from one
// run to the next with the same code.
//
// The time is split into 5 rounds, each on fresh links (new threads, placed
// anew). A round's ratio is the rows the scope stored per second over the
// bare loop's answers per second; the goal holds on the median of the rounds
// (at least 0.95). It prints also the redraw requests per pane per second (at
// most 10) and the GUI thread's CPU share while the panes draw (under 25% of
// one core), both over the time of all rounds.
//
// The simulated slave's clock steps once per answer, so that every answer
// can be a row.
//
// Usage: scope_bench [seconds]   (default 10; offscreen unless
// QT_QPA_PLATFORM says otherwise)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_stats.h"
#include "comm/comhand.h"
#include "comm/xnr_answer_router.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/scope_engine.h"
#include "scope/scope_obj.h"
#include "scope/scope_services.h"
#include "tests/scope/scope_fixture.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int scopeBenchDepth = 3;
constexpr int scopeBenchRounds = 5;

double scopeBenchThreadCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class ScopeBenchPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t, uintptr_t, intptr_t) override { return true; }
};

class ScopeBenchRouter : public XnrAnswerRouter {
  public:
    using XnrAnswerRouter::XnrAnswerRouter;
    ~ScopeBenchRouter() override { closeCommunication(); }
};

// The bare loop: every answer puts the same frame back in.
class ScopeBenchDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~ScopeBenchDriver() override { closeCommunication(); }
    int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) override {
        if (user != Tag) return COMHAND::onSlaveData(code, user, slave, extra);
        if (code == 0) answers.fetch_add(1);
        if (running.load()) putwait(frame, Tag, ReqTagged, {}, nullptr, nullptr, false, false);
        return 1;
    }
    void start(std::span<const uint8_t> request) {
        std::copy(request.begin(), request.end(), frame.begin());
        for (int i = 0; i < scopeBenchDepth; ++i)
            putwait(frame, Tag, ReqTagged, {}, nullptr, nullptr, false, false);
    }
    static constexpr uint32_t Tag = TagScopeFirst;
    ComFrame frame{};
    std::atomic<long> answers{0};
    std::atomic<bool> running{true};
};

ComSetupRecord scopeBenchSetup(int port) {
    ComSetupRecord s;
    s.mode = ModeRs232;
    s.comPort = port;
    s.answerTimeoutMs = 1500;
    s.timeLockMs = 20;
    s.tryAgain = 2;
    s.guiAlive = 0;
    return s;
}

// A simulated controller on a pseudo-terminal of its own, named COM<port>.
struct ScopeBenchLine {
    explicit ScopeBenchLine(const std::vector<sim::SlaveSpec>& specs) : engine(specs), pty(engine, false) {
        // The slave's clock steps once per answer: every answer is a new
        // sample, so the rows count what the link delivers (a wall-time
        // clock would make answers within one sample period repeat it).
        engine.setClock(scopefix::PlainSlave, 0, 1);
        engine.log().setKeeping(false); // a controller keeps no log of its frames
    }
    bool open(int port) {
        if (pty.open() != 0) return false;
        ::setenv(("COM" + std::to_string(port)).c_str(), pty.path().c_str(), 1);
        return true;
    }
    sim::SimEngine engine;
    sim::PtyServer pty;
};

struct ScopeBenchRound {
    double rowsPerSecond = 0, answersPerSecond = 0, standingPerSecond = 0;
    double wall = 0, guiCpu = 0; // seconds
    long paneDraws = 0;          // of the 8 panes
};

// The running scope and the bare loop over the same `seconds`, after a
// warm-up of both.
void scopeBenchMeasure(ScopeTool& scope, const ScopeBenchDriver& bare, double seconds, ScopeBenchRound& r) {
    plat::processEventsUntil([] { return false; }, 300);
    std::vector<int> presents;
    for (int k = 0; k < 8; ++k)
        presents.push_back(scope.pane(k)->presents());
    const uint64_t rows0 = scope.engine()->rowsStored();
    const uint32_t still0 = scope.engine()->noAdvance();
    const long answers0 = bare.answers.load();
    const double cpu0 = scopeBenchThreadCpu();
    const auto t0 = Clock::now();
    plat::processEventsUntil([] { return false; }, static_cast<int>(seconds * 1000));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    r.answersPerSecond = static_cast<double>(bare.answers.load() - answers0) / wall;
    r.rowsPerSecond = static_cast<double>(scope.engine()->rowsStored() - rows0) / wall;
    r.guiCpu = scopeBenchThreadCpu() - cpu0;
    r.wall = wall;
    r.standingPerSecond = static_cast<double>(scope.engine()->noAdvance() - still0) / wall;
    for (int k = 0; k < 8; ++k)
        r.paneDraws += scope.pane(k)->presents() - presents[static_cast<size_t>(k)];
}

// The scope's 8 channels, set and started; false when it did not start.
bool scopeBenchStart(ScopeTool& scope) {
    scope.setAxis(scopefix::PlainSlave);
    const char* names[] = {"vel", "X_vel", "X_pos", "X_perr", "diff", "pos_err", "vel_ff", "fvar"};
    for (int k = 0; k < 8; ++k)
        scope.setChannelName(k, names[k]);
    scope.setTimeScale(1.0);
    scope.toggleRun();
    if (scope.isSampling()) return true;
    std::fprintf(stderr, "the scope did not start: %s\n", scope.statusText().c_str());
    return false;
}

// One round: the scope window with its 8 panes sampling over COM7, the bare
// loop over COM8, both on fresh links.
bool scopeBenchRound(const std::vector<sim::SlaveSpec>& specs, const std::string& dir,
                     const std::string& root, double seconds, ScopeBenchRound& r) {
    ScopeBenchLine scopeLine(specs), bareLine(specs);
    if (!scopeLine.open(7) || !bareLine.open(8)) return false;
    ScopeBenchPoster poster;
    ScopeBenchRouter router(poster, false, "", root, dir + "/com.sav", dir + "/wddb.sav");
    router.applyComSetup(scopeBenchSetup(7));
    ScopeBenchDriver bare(1, "", root, dir + "/com2.sav", dir + "/wddb2.sav");
    bare.applyComSetup(scopeBenchSetup(8));
    if (router.openCommunication() != 0 || bare.openCommunication() != 0) return false;
    plat::Window host;
    plat::CreateParams hp;
    hp.rect = {0, 0, 900, 800};
    if (!host.create(hp)) return false;
    ScopeTool scope(&router, &host, 8, ScopeMainBufferSamples, 0, ScopeBackground, 0);
    if (scope.createWindow("", ScopeTitle, plat::WsChild | plat::WsVisible, {0, 0, 880, 780}, &host,
                           ScopeFirstToolId, ScopeToolBitmap) == 0)
        return false;
    host.show(plat::SwShow);
    router.setScope(0, &scope);
    const bool started = scopeBenchStart(scope);
    if (started) {
        bare.start(scope.engine()->block(0));
        scopeBenchMeasure(scope, bare, seconds, r);
    }
    bare.running.store(false);
    bare.closeCommunication();
    scope.stop(1);
    router.setScope(0, nullptr);
    router.closeCommunication();
    return started;
}

// The figures and goals over the rounds.
int scopeBenchReport(const std::vector<ScopeBenchRound>& rounds) {
    std::vector<double> ratios;
    double rows = 0, answers = 0, standing = 0, wall = 0, cpuTime = 0;
    double intervals = 0;
    for (size_t i = 0; i < rounds.size(); ++i) {
        const ScopeBenchRound& r = rounds[i];
        ratios.push_back(r.rowsPerSecond / r.answersPerSecond);
        std::printf("round %zu: rows %9.1f /s, bare loop %9.1f /s, ratio %.3f\n", i + 1, r.rowsPerSecond,
                    r.answersPerSecond, ratios.back());
        rows += r.rowsPerSecond / static_cast<double>(rounds.size());
        answers += r.answersPerSecond / static_cast<double>(rounds.size());
        standing += r.standingPerSecond / static_cast<double>(rounds.size());
        wall += r.wall;
        cpuTime += r.guiCpu;
        // A window of T seconds holds up to 10 T + 1 redraws of a throttle
        // of 10 a second: the rate is that of the intervals between them.
        intervals += std::max(0.0, static_cast<double>(r.paneDraws) / 8.0 - 1.0);
    }
    const double redraws = intervals / wall;
    const double cpu = cpuTime / wall;
    const double ratio = benchMedian(ratios);
    std::printf("scope rows stored:        %10.1f /s (mean of the rounds)\n", rows);
    std::printf("answers without time step:%9.1f /s (clock not advanced)\n", standing);
    std::printf("bare loop answers:        %10.1f /s (same frame, 3 deep, at the same time)\n", answers);
    std::printf("ratio:                    %10.3f (median of %zu rounds)\n", ratio, rounds.size());
    std::printf("redraws per pane:         %10.1f /s (over the rounds)\n", redraws);
    std::printf("GUI thread CPU share:     %10.1f %% (8 panes, over the rounds)\n", cpu * 100.0);
    BenchVerdict verdict;
    verdict.check(ratio >= 0.95, "rows at least 0.95 of the bare loop's answers (%.3f)", ratio);
    verdict.check(redraws <= 10, "at most 10 redraws per pane a second (%.1f)", redraws);
    verdict.check(cpu < 0.25, "GUI thread under 25%% of one core (%.1f%%)", cpu * 100.0);
    return verdict.exitCode();
}

int run(const std::string& dir, double seconds) {
    const std::string root = scopefix::writeScopeDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<ScopeBenchRound> rounds(scopeBenchRounds);
    for (ScopeBenchRound& r : rounds)
        if (!scopeBenchRound(specs, dir, root, seconds / scopeBenchRounds, r)) return 1;
    return scopeBenchReport(rounds);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10.0;
    if (argc > 1 && !parseBenchSeconds(argv[1], seconds)) {
        std::fprintf(stderr, "usage: %s [seconds, above 0]\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::StderrPrompt quiet;
    plat::setUserPrompt(&quiet);
    initToolkit();
    char tmpl[] = "/tmp/scope-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    ::setenv("KESTRA_MACHINE_SETTINGS", (std::string(tmpl) + "/no-machine-settings.ini").c_str(), 1);
    const int rc = run(tmpl, seconds > 0 ? seconds : 10.0);
    std::filesystem::remove_all(tmpl);
    return rc;
}
