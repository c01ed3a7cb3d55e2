// The cost of widget polling on the GUI thread. One parameter window holds
// 2000 controller-bound widgets of slave 0 (mostly single values, some
// arrays), all due at every tick of its 5 ms poll timer, against the
// simulated network in-process. For a few seconds the event loop runs as the
// program's does; the bench prints the GUI thread's CPU time over the wall
// time (goal: under 10% of one core), the answers handled and the reads sent;
// it exits 2 when the goal is not met.
//
// Usage: widget_poll_bench [seconds]   (default 5; runs offscreen unless
// QT_QPA_PLATFORM says otherwise)
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_network.h"
#include "comm/ui/my_xnr.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/support/quiet_main_par_link.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Widgets = WidgetRegistryMax;
constexpr int ArrayEvery = 50; // one 8-element array among this many widgets
constexpr double GoalShare = 0.10;

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts the answers its widgets get.
class CountingWidget : public GENXNROBJ {
  public:
    CountingWidget(XnrOwnerWindow* owner, const std::string& name, int count, AxisVarTable* t, long& replies)
        : GENXNROBJ(owner, 0, name, 0, 0, count, t), replies_(replies) {
        fieldCount = count;
    }
    void onReply(uint32_t value, int error) override {
        ++replies_;
        GENXNROBJ::onReply(value, error);
    }

  private:
    long& replies_;
};

int run(const std::string& dir, double seconds) {
    std::string root;
    const auto network = standardSimNetwork(dir, root);
    if (!network) return 1;
    sim::SimEngine& engine = *network;
    auto net = std::make_unique<myXNR>(false, "", root, dir + "/com.sav", dir + "/wddb.sav");
    auto window = std::make_unique<GuiMainPar>(net.get(), nullptr, plat::Colorref{0xC0C0C0});
    plat::CreateParams p;
    p.title = "widget poll bench";
    if (!window->create(p)) return 1;
    QuietMainParLink link(window->id());
    net->setMainWindow(&link);
    ComSetupRecord s;
    s.mode = ModeRs232;
    s.answerTimeoutMs = 200;
    s.timeLockMs = 20;
    s.tryAgain = 1;
    s.guiAlive = 0;
    net->applyComSetup(s);
    if (net->openCommunication(std::make_unique<SimInProcLink>(engine)) != 0) return 1;

    AxisVarTable table;
    table.setNetwork(net.get());
    const char* singles[] = {"pp", "QVAPPLA", "com_ver21", "page0", "test_mode", "REC64BIT", "dup"};
    long replies = 0;
    for (int i = 0; i < Widgets; ++i) {
        const bool array = i % ArrayEvery == ArrayEvery - 1;
        auto* w =
            new CountingWidget(window.get(), array ? "Apos" : singles[i % 7], array ? 8 : 1, &table, replies);
        w->bind();
        if (!window->registerWidget(w)) delete w;
    }
    const size_t sent0 = engine.log().countReceived();
    window->startTimers();
    plat::processEventsUntil([] { return false; }, 300); // warm-up
    const long replies0 = replies;
    const size_t sent1 = engine.log().countReceived();
    const double cpu0 = threadCpuSeconds();
    const auto t0 = Clock::now();
    plat::processEventsUntil([] { return false; }, static_cast<int>(seconds * 1000));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = threadCpuSeconds() - cpu0;
    const long handled = replies - replies0;
    const size_t sent = engine.log().countReceived() - sent1;

    net->closeCommunication();
    window.reset();
    net.reset();

    const double share = wall > 0 ? cpu / wall : 0;
    std::printf(
        "%d widgets on one window (%d arrays), poll timer %u ms, simctl in-process; warm-up sent %zu\n",
        Widgets, Widgets / ArrayEvery, GuiMainParPollPeriodMs, sent1 - sent0);
    std::printf("wall %.2f s, GUI thread CPU %.3f s\n", wall, cpu);
    std::printf("widget answers handled: %ld (%.0f/s), requests sent: %zu (%.0f/s)\n", handled,
                static_cast<double>(handled) / wall, sent, static_cast<double>(sent) / wall);
    std::printf("GUI thread CPU share: %.1f%% of one core (goal below %.0f%%): %s\n", share * 100,
                GoalShare * 100, share < GoalShare ? "met" : "NOT met");
    // A goal not met fails the run, so that scripts and CI see it.
    return share < GoalShare ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    if (argc > 1 && !parseBenchSeconds(argv[1], seconds)) {
        std::fprintf(stderr, "usage: %s [seconds, above 0]\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::StderrPrompt quiet;
    plat::setUserPrompt(&quiet);
    initToolkit();
    char tmpl[] = "/tmp/widget-poll-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    ::setenv("KESTRA_MACHINE_SETTINGS", (std::string(tmpl) + "/no-machine-settings.ini").c_str(), 1);
    const int rc = run(tmpl, seconds > 0 ? seconds : 5.0);
    std::filesystem::remove_all(tmpl);
    return rc;
}
