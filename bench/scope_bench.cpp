// The scope against simctl over a pseudo-terminal: 8 channels of one slave
// (one command-16 frame with both clock readings) for some seconds, the
// scope window running offscreen with its 8 panes drawing. Next to it, in
// the same run, a bare driver loop that keeps the same frame 3 deep on the
// same kind of link. Prints the rows stored per second against the bare
// loop's answers per second (goal: at least 0.95), the redraw requests per
// pane per second (at most 10) and the GUI thread's CPU share while the
// panes draw (goal: under 25% of one core).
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
#include <memory>
#include <string>
#include <thread>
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
    static constexpr uint32_t Tag = TagScopeFirst;
    ComFrame frame{};
    std::atomic<long> answers{0};
    std::atomic<bool> running{true};
};

ComSetupRecord scopeBenchSetup() {
    ComSetupRecord s;
    s.mode = ModeRs232;
    s.comPort = 7;
    s.answerTimeoutMs = 1500;
    s.timeLockMs = 20;
    s.tryAgain = 2;
    s.guiAlive = 0;
    return s;
}

struct ScopeBenchFigures {
    double rowsPerSecond = 0, redrawsPerPane = 0, cpuShare = 0, standingPerSecond = 0;
    ComFrame frame{}; // the scope's request, for the bare loop
};

// The running scope for `seconds`, after a warm-up.
void scopeBenchMeasure(ScopeTool& scope, double seconds, ScopeBenchFigures& f) {
    plat::processEventsUntil([] { return false; }, 300); // warm-up
    std::vector<int> presents;
    for (int k = 0; k < 8; ++k)
        presents.push_back(scope.pane(k)->presents());
    const uint64_t rows0 = scope.engine()->rowsStored();
    const uint32_t still0 = scope.engine()->noAdvance();
    const double cpu0 = scopeBenchThreadCpu();
    const auto t0 = Clock::now();
    plat::processEventsUntil([] { return false; }, static_cast<int>(seconds * 1000));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuShare = (scopeBenchThreadCpu() - cpu0) / wall;
    f.rowsPerSecond = static_cast<double>(scope.engine()->rowsStored() - rows0) / wall;
    f.standingPerSecond = static_cast<double>(scope.engine()->noAdvance() - still0) / wall;
    long draws = 0;
    for (int k = 0; k < 8; ++k)
        draws += scope.pane(k)->presents() - presents[static_cast<size_t>(k)];
    f.redrawsPerPane = static_cast<double>(draws) / 8.0 / wall;
    const auto b = scope.engine()->block(0);
    std::copy(b.begin(), b.end(), f.frame.begin());
}

// The scope window with its 8 panes, sampling over a pseudo-terminal.
bool scopeBenchScope(sim::SimEngine& engine, const std::string& dir, const std::string& root, double seconds,
                     ScopeBenchFigures& f) {
    sim::PtyServer pty(engine, false);
    if (pty.open() != 0) return false;
    ::setenv("COM7", pty.path().c_str(), 1);
    ScopeBenchPoster poster;
    ScopeBenchRouter router(poster, false, "", root, dir + "/com.sav", dir + "/wddb.sav");
    router.applyComSetup(scopeBenchSetup());
    if (router.openCommunication() != 0) return false;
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
    scope.setAxis(scopefix::PlainSlave);
    const char* names[] = {"vel", "X_vel", "X_pos", "X_perr", "diff", "pos_err", "vel_ff", "fvar"};
    for (int k = 0; k < 8; ++k)
        scope.setChannelName(k, names[k]);
    scope.setTimeScale(1.0);
    scope.toggleRun();
    if (!scope.isSampling()) {
        std::fprintf(stderr, "the scope did not start: %s\n", scope.statusText().c_str());
        return false;
    }
    scopeBenchMeasure(scope, seconds, f);
    scope.stop(1);
    router.setScope(0, nullptr);
    router.closeCommunication();
    pty.close();
    return true;
}

// The bare loop's answers per second over the same kind of link; -1 when
// it could not run.
double scopeBenchBare(sim::SimEngine& engine, const std::string& dir, const std::string& root,
                      const ComFrame& frame, double seconds) {
    sim::PtyServer pty(engine, false);
    if (pty.open() != 0) return -1;
    ::setenv("COM7", pty.path().c_str(), 1);
    ScopeBenchDriver driver(1, "", root, dir + "/com2.sav", dir + "/wddb2.sav");
    driver.applyComSetup(scopeBenchSetup());
    if (driver.openCommunication() != 0) return -1;
    driver.frame = frame;
    for (int i = 0; i < scopeBenchDepth; ++i)
        driver.putwait(frame, ScopeBenchDriver::Tag, ReqTagged, {}, nullptr, nullptr, false, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // warm-up, as the scope's
    const long a0 = driver.answers.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double perSecond = static_cast<double>(driver.answers.load() - a0) / wall;
    driver.running.store(false);
    driver.closeCommunication();
    pty.close();
    return perSecond;
}

int run(const std::string& dir, double seconds) {
    const std::string root = scopefix::writeScopeDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    sim::SimEngine engine(specs);
    // The slave's clock steps once per answer: every answer is a new sample,
    // so the rows count what the link delivers (a wall-time clock would make
    // answers that come within one sample period repeat the sample).
    engine.setClock(scopefix::PlainSlave, 0, 1);
    ScopeBenchFigures f;
    if (!scopeBenchScope(engine, dir, root, seconds, f)) return 1;
    const double answersPerSecond = scopeBenchBare(engine, dir, root, f.frame, seconds);
    if (answersPerSecond <= 0) return 1;
    const double ratio = f.rowsPerSecond / answersPerSecond;

    std::printf("scope rows stored:        %10.1f /s\n", f.rowsPerSecond);
    std::printf("answers without time step:%9.1f /s (clock not advanced)\n", f.standingPerSecond);
    std::printf("bare loop answers:        %10.1f /s (same frame, 3 deep)\n", answersPerSecond);
    std::printf("ratio:                    %10.3f\n", ratio);
    std::printf("redraws per pane:         %10.1f /s\n", f.redrawsPerPane);
    std::printf("GUI thread CPU share:     %10.1f %% (8 panes)\n", f.cpuShare * 100.0);
    BenchVerdict verdict;
    verdict.check(ratio >= 0.95, "rows at least 0.95 of the bare loop's answers (%.3f)", ratio);
    verdict.check(f.redrawsPerPane <= 10, "at most 10 redraws per pane a second (%.1f)", f.redrawsPerPane);
    verdict.check(f.cpuShare < 0.25, "GUI thread under 25%% of one core (%.1f%%)", f.cpuShare * 100.0);
    return verdict.exitCode();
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
