// How the main window answers while KESTRA starts against controllers that do
// not answer. The first session's scan of the network waits for every slave
// that stays silent (its tries and answer waits); it runs on a thread of its
// own while the window is up. A 20 ms timer on the GUI thread is the probe,
// from the moment the start returns with the window up until the start has
// ended (the scan and what the start does with its results). Per case the
// bench prints the time until the window was up, the time until the start
// ended and the probe's worst lateness. Goal: never more than 100 ms late;
// exits with 2 when a case misses it.
//
// First, before any start, every picture of the program (tool bars, block
// types, lamps: resource_art's table) is rendered once from its SVG, as the
// program does on first use, and the time is printed beside the window's
// start, which then finds them rendered. Goal: under 50 ms; exits with 2 when
// missed.
//
// Cases: a stalled peer (a line that takes every request and never answers,
// 20 slaves in the database) and 30 absent slaves (simctl answers slave 0 of
// a database of 31, over a pseudo-terminal).
//
// Usage: start_up_bench [--quick]   (runs offscreen unless QT_QPA_PLATFORM
// says otherwise). Without --quick the setup's defaults hold (150 ms answer
// wait, "Try Again" 8, time lock 250 ms): the absent slaves take minutes, as
// they do in a real start. --quick: 50 ms, 2, 50 ms.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/firmware_verify.h"
#include "comm/ui/my_xnr.h"
#include "kestra/kestra_app.h"
#include "kestra/main_window.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"
#include "toolkit/ui/resource_art.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ProbePeriod = std::chrono::milliseconds(20);
constexpr double GoalLateMs = 100;
constexpr double GoalPicturesMs = 50;
// Only a start that never ends reaches it.
constexpr int StartBoundMs = 30 * 60 * 1000;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A database of `slaves` slaves of one normal-addressed core type (each has
// flash areas whose attribute blocks the scan reads); its directory.
std::string writeNetwork(const std::string& root, int slaves) {
    std::vector<std::string> lines{"// start-up bench network"};
    for (int k = 0; k < slaves; ++k)
        lines.push_back("X " + std::to_string(k));
    xnrfix::writeLines(root + "/system.xnr", lines, false);
    xnrfix::writeLines(root + "/X/X.vrs", xnrfix::xVariables(), false);
    xnrfix::writeLines(root + "/X/user_.msg", {"0 00000105 00000000 \"plain\""}, false);
    xnrfix::writeLines(root + "/X/X.stt", {"run 0 1 0001 0003"}, false);
    xnrfix::writeLines(root + "/X/user_.lbl", {"go 00001100"}, false);
    return root + "/";
}

// A pseudo-terminal nobody reads or writes on the other side.
struct StalledLine {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string path;
    StalledLine() {
        char name[128] = {};
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, name, sizeof name) == 0)
            path = name;
    }
    ~StalledLine() { ::close(master); }
    StalledLine(const StalledLine&) = delete;
    StalledLine& operator=(const StalledLine&) = delete;
};

// simctl in-process on a pseudo-terminal, serving only the first `present`
// slaves of the network.
struct PartialNetwork {
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::PtyServer> server;
    PartialNetwork(const std::string& dir, int present) {
        std::vector<sim::SlaveSpec> specs;
        std::string error;
        if (!sim::loadSlaveSpecs(writeNetwork(dir, present), specs, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        engine = std::make_unique<sim::SimEngine>(specs);
        server = std::make_unique<sim::PtyServer>(*engine, false);
        if (server->open() != 0) server.reset();
    }
    std::string path() const { return server ? server->path() : std::string(); }
};

// The GUI thread's own run time and its time waiting for a processor, in ns
// (the kernel's scheduler statistics of the calling thread).
struct SchedTimes {
    double runMs = 0;
    double queuedMs = 0;
};
SchedTimes schedTimes() {
    SchedTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long run = 0, queued = 0;
        if (std::fscanf(f, "%llu %llu", &run, &queued) == 2) {
            t.runMs = static_cast<double>(run) / 1e6;
            t.queuedMs = static_cast<double>(queued) / 1e6;
        }
        std::fclose(f);
    }
    return t;
}

// The GUI thread's worst lateness: the gap between two ticks beyond the
// period; whether the scan ran through that gap, and how the gap was spent:
// running, waiting for a processor (a busy machine), or neither (the thread
// slept or waited for a lock).
class LatenessProbe {
  public:
    explicit LatenessProbe(std::function<bool()> scanning) : scanning_(std::move(scanning)) {
        timer_.setInterval(static_cast<int>(ProbePeriod.count()));
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        last_ = Clock::now();
        lastTimes_ = schedTimes();
        timer_.start();
    }
    double worstMs() const { return worstMs_; }
    bool worstInScan() const { return worstInScan_; }
    SchedTimes worstSpent() const { return worstSpent_; }
    long ticks() const { return ticks_; }

  private:
    void tick() {
        const auto now = Clock::now();
        const bool scanning = scanning_();
        const SchedTimes times = schedTimes();
        const double late = msBetween(last_, now) - static_cast<double>(ProbePeriod.count());
        if (late > worstMs_) {
            worstMs_ = late;
            worstInScan_ = scanning && lastScanning_;
            worstSpent_ = {times.runMs - lastTimes_.runMs, times.queuedMs - lastTimes_.queuedMs};
        }
        last_ = now;
        lastTimes_ = times;
        lastScanning_ = scanning;
        ++ticks_;
    }
    std::function<bool()> scanning_;
    QTimer timer_;
    Clock::time_point last_;
    bool lastScanning_ = false;
    SchedTimes lastTimes_;
    SchedTimes worstSpent_;
    double worstMs_ = 0;
    bool worstInScan_ = false;
    long ticks_ = 0;
};

void writeSettings(const std::string& dir, const std::string& db, const std::string& line, bool quick) {
    const std::string ini = dir + "/machine.ini";
    xnrfix::writeLines(
        ini,
        {"[software\\quorvx]", "XNR_DB=" + db, "XNR_BMM=" KESTRA_FONT_DIR, "XNR_SAV=" + dir, "COM1=" + line},
        false);
    ::setenv("KESTRA_MACHINE_SETTINGS", ini.c_str(), 1);
    ComSetupRecord r;
    r.mode = ModeRs232;
    r.comPort = 1;
    if (quick) {
        r.answerTimeoutMs = 50;
        r.tryAgain = 2;
        r.timeLockMs = 50;
    }
    saveComSetup(dir + "/com.sav", r);
}

struct Figures {
    bool ok = false;
    double windowUpMs = 0;
    double startMs = 0;
    double worstLateMs = 0;
    bool worstInScan = false;
    SchedTimes worstSpent;
    long ticks = 0;
};

Figures startOnce(const std::string& dir, const std::string& line, int slaves, bool quick) {
    Figures f;
    writeSettings(dir, writeNetwork(dir + "/net", slaves), line, quick);
    myapp app("kestra", "0");
    const auto t0 = Clock::now();
    if (!app.InitInstance()) return f;
    f.windowUpMs = msBetween(t0, Clock::now());
    {
        LatenessProbe probe([&] { return app.network() != nullptr && app.network()->sessionScanRunning(); });
        f.ok = plat::processEventsUntil([&] { return app.startComplete(); }, StartBoundMs);
        f.startMs = msBetween(t0, Clock::now());
        f.worstLateMs = probe.worstMs();
        f.worstInScan = probe.worstInScan();
        f.worstSpent = probe.worstSpent();
        f.ticks = probe.ticks();
    }
    if (mywindow* w = app.mainFrame(); w != nullptr && w->alive()) {
        plat::postMessage(w->id(), plat::WmClose, 0, 0);
        plat::processEventsUntil([&] { return !w->alive(); }, StartBoundMs);
    }
    app.ExitInstance();
    return f;
}

bool report(const char* name, const Figures& f) {
    const bool met = f.ok && f.worstLateMs <= GoalLateMs;
    std::printf("%-28s window up %6.0f ms, start ended %8.0f ms, %6ld ticks, worst late %6.1f ms (goal <= "
                "%.0f): %s\n",
                name, f.windowUpMs, f.startMs, f.ticks, f.worstLateMs, GoalLateMs,
                !f.ok ? "NO START"
                : met ? "met"
                      : "NOT met");
    std::printf("%-28s   that gap: %s, GUI thread ran %.1f ms, waited for a processor %.1f ms\n", "",
                f.worstInScan ? "while the scan ran" : "outside the scan", f.worstSpent.runMs,
                f.worstSpent.queuedMs);
    return met;
}

struct PictureFigures {
    bool ok = true;
    int bitmaps = 0;
    int images = 0;
    double ms = 0;
};

// Every bitmap of the picture table rendered once (none is rendered before
// in this process).
PictureFigures renderAllPictures() {
    plat::ensureGuiApp();
    PictureFigures f;
    const std::vector<resart::PictureEntry> table = resart::pictureTable();
    const auto t0 = Clock::now();
    for (const resart::PictureEntry& e : table) {
        f.ok = !resart::resourceBitmap(e.id).isNull() && f.ok;
        ++f.bitmaps;
        f.images += static_cast<int>(e.files.size());
    }
    f.ms = msBetween(t0, Clock::now());
    return f;
}

bool reportPictures(const PictureFigures& p) {
    const bool met = p.ok && p.ms < GoalPicturesMs;
    std::printf("%-28s %d bitmaps of %d pictures rendered in %.1f ms (goal < %.0f ms): %s\n",
                "pictures at start-up", p.bitmaps, p.images, p.ms, GoalPicturesMs,
                !p.ok ? "A PICTURE MISSING"
                : met ? "met"
                      : "NOT met");
    return met;
}

int run(const std::string& dir, bool quick) {
    firmwareVerifyEnabled = true;
    const PictureFigures pictures = renderAllPictures();
    bool met = reportPictures(pictures);
    {
        StalledLine line;
        if (line.path.empty()) return 1;
        std::filesystem::create_directories(dir + "/stalled");
        const Figures f = startOnce(dir + "/stalled", line.path, 20, quick);
        met = report("stalled peer, 20 slaves", f) && met;
        // The pictures were rendered before: this start went without them.
        std::printf(
            "%-28s   the window up in %.0f ms without rendering the pictures; they add %.1f ms (%.0f %%)\n",
            "", f.windowUpMs, pictures.ms, f.windowUpMs > 0 ? 100 * pictures.ms / f.windowUpMs : 0.0);
    }
    {
        std::filesystem::create_directories(dir + "/absent/sim");
        PartialNetwork sim(dir + "/absent/sim", 1);
        if (sim.path().empty()) return 1;
        met = report("slave 0 answers, 30 absent", startOnce(dir + "/absent", sim.path(), 31, quick)) && met;
    }
    std::printf(
        "goals (pictures under %.0f ms; GUI timer never more than %.0f ms late during the start): %s\n",
        GoalPicturesMs, GoalLateMs, met ? "met" : "NOT met");
    return met ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::StderrPrompt quiet;
    plat::setUserPrompt(&quiet);
    char tmpl[] = "/tmp/start-up-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const int rc = run(tmpl, quick);
    std::filesystem::remove_all(tmpl);
    return rc;
}
