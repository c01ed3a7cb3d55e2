// The recorder against simctl sampling in real time at 20000 Hz with rate
// divider 1, at 1, 4 and 16 words per sample, over TCP, in-process and over a
// pseudo-terminal. Prints per run the offered samples/s (what simctl
// sampled), the achieved samples/s (what reached the session's buffer), the
// lost samples (simctl's FIFO overruns, or gaps in the recorded sequence
// where they are more),
// the loss the session reported ("rfifo_full"), the peak FIFO fill, the
// longest gap between FIFO requests (as the slave took them in, and as the
// recorder sent them: a gap the slave saw alone was not the PC's), the FIFO
// reads kept in flight and how
// the record thread was raised, and how often the whole machine stood still
// for longer than the FIFO lasts (two raised threads on two processors late
// at the same moment: the host of a virtual machine that stopped its
// processors; such a stop loses samples whatever the recorder does).
// Goal: nothing lost at 20000 Hz for every width on TCP and in-process.
// The pseudo-terminal's round trip is slower than the FIFO lasts at 16 words
// a sample: for it the bench prints the highest rate (20000 Hz over a
// divider of 1, 2, 4 ...) it holds without loss, a figure and not a goal.
// The reference, measured first in the same run: two bare threads passing a
// byte to and fro over a socket pair as fast as they can, for as long as one
// run: how often one round trip took longer than the slave's FIFO lasts at
// 16 words a sample; once at normal priority, once both raised as the
// record thread is. A round trip between raised threads that outlasts the
// FIFO is the floor no design of the recorder gets under: on a kernel that
// does not preempt system calls, a raised thread woken on a CPU where
// another program is inside a long call waits for that call to end.
//
// simctl's link threads run raised, on one processor kept from halting (a
// controller keeps its own time whatever the PC runs), and over TCP a second
// reader on another processor shares their reads, so the figures are the
// PC's side, but for stops of the whole machine.
//
// Usage: record_bench [seconds per run, default 10] [--hog] [--link tcp|in-process|pty]
//   --link only that link (default: all three)
//   --hog  keeps every core busy meanwhile (stress-ng --cpu <cores> when it
//          is installed, else one busy process a core), at normal priority.
// Exits 2 when a goal is not met.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_args.h"
#include "comm/comhand.h"
#include "comm/link_serial.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_session.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using RecBenchClock = std::chrono::steady_clock;
constexpr double RecBenchRateHz = 20000.0;
constexpr uint32_t RecBenchPp = 0x2230; // "pp" of slave 0

class RecBenchDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~RecBenchDriver() override { closeCommunication(); }
};

class RecBenchHost : public RecSessionHost {
  public:
    bool post(unsigned, intptr_t) override { return true; }
};

// Processors that stood still together while a run recorded.
struct RecBenchStops {
    int over = 0; // two or more at once, longer than the FIFO lasts
    double longestMs = 0, longestAllMs = 0;
};

struct RecBenchFigures {
    double offered = 0, achieved = 0;
    int64_t lost = 0, reported = 0;
    size_t peakFill = 0;
    int depth = 0;
    plat::ThreadBoost boost = plat::ThreadBoost::None;
    int readerCpu = -1, standbyCpu = -1;
    int64_t longestGapUs = 0, longestSentGapUs = 0;
    RecBenchStops stops;
    bool ok = false;
};

// Samples missing where the first variable does not follow its predecessor
// by the divider: it is "pos", which the slave's plant counts up by one every
// slave sample.
int64_t recBenchGaps(const RecSampleBuffer& b, int words, int divider) {
    int64_t gaps = 0;
    auto value = [&](int64_t i) -> int64_t {
        return words == 1 ? b.word(i, 0) : static_cast<int64_t>(b.word(i, 0)) << 16 | b.word(i, 1);
    };
    const int64_t mask = words == 1 ? 0xFFFF : 0xFFFFFF;
    for (int64_t i = 1; i < b.collectedSamples(); ++i)
        if (const int64_t step = (value(i) - value(i - 1)) & mask; step != divider)
            gaps += step / divider - 1;
    return gaps;
}

// A raised thread on every processor, each sleeping 1 ms at a time and
// noting where it woke late. Where two or more were late at the same moment
// their processors stood still (a virtual machine's host that stopped them):
// a stop of the processors the recorder's and simctl's readers run on, longer
// than the FIFO lasts, loses samples whatever the recorder does, since the
// simulated controller's clock runs on meanwhile. A single late thread is
// only a slow wake-up, and is not counted.
class RecBenchPauseWatch {
  public:
    explicit RecBenchPauseWatch(std::chrono::microseconds limit)
        : limit_(limit), late_(std::max(1u, std::thread::hardware_concurrency())) {
        for (size_t i = 0; i < late_.size(); ++i)
            watchers_.emplace_back([this, i] { watch(i); });
    }
    ~RecBenchPauseWatch() { stop(); }
    void stop() {
        done_.store(true);
        for (std::thread& t : watchers_)
            if (t.joinable()) t.join();
    }
    // Stops of two processors or more at once: how many were longer than the
    // limit, the longest, and the longest of every processor at once.
    RecBenchStops stops() {
        stop();
        std::vector<std::pair<RecBenchClock::time_point, int>> edges;
        for (const std::vector<Late>& one : late_)
            for (const Late& l : one) {
                edges.emplace_back(l.begin, 1);
                edges.emplace_back(l.end, -1);
            }
        std::sort(edges.begin(), edges.end());
        const int all = static_cast<int>(late_.size());
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        RecBenchStops r;
        int late = 0;
        RecBenchClock::time_point fromTwo{}, fromAll{};
        for (const auto& [at, step] : edges) {
            const int before = std::exchange(late, late + step);
            if (before < 2 && late >= 2) fromTwo = at;
            if (before < all && late == all) fromAll = at;
            if (before == all && late < all) r.longestAllMs = std::max(r.longestAllMs, ms(at - fromAll));
            if (before >= 2 && late < 2) {
                r.over += at - fromTwo > limit_ ? 1 : 0;
                r.longestMs = std::max(r.longestMs, ms(at - fromTwo));
            }
        }
        return r;
    }

  private:
    struct Late {
        RecBenchClock::time_point begin, end;
    };
    void watch(size_t i) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<int>(i), &set);
        (void)::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        const plat::ThreadScheduling raised = plat::boostThread(plat::currentThreadId());
        const auto nap = std::chrono::milliseconds(1);
        while (!done_.load()) {
            const auto before = RecBenchClock::now();
            std::this_thread::sleep_for(nap);
            const auto after = RecBenchClock::now();
            // Half a millisecond late is a slow wake-up of a halted processor
            // at most; anything after that the processor stood still.
            if (after - before - nap > std::chrono::microseconds(500))
                late_[i].push_back({before + nap, after});
        }
        plat::restoreThread(raised);
    }
    const std::chrono::microseconds limit_;
    std::atomic<bool> done_{false};
    std::vector<std::vector<Late>> late_;
    std::vector<std::thread> watchers_;
};

RecBenchFigures recBenchRun(COMHAND& driver, sim::SimEngine& engine, const std::string& dir,
                            const std::vector<const char*>& rows, int words, bool clipFirst, int divider,
                            double seconds) {
    RecBenchFigures f;
    sim::RecorderConfig config;
    config.realTimeHz = RecBenchRateHz;
    engine.configureRecorder(0, config);
    const sim::RecorderStats before = engine.recorderStats(0);
    RecBenchHost host;
    RecSession session(driver, 0, host);
    session.directory = dir;
    for (size_t r = 0; r < rows.size(); ++r)
        session.rows[r] = rows[r];
    session.clips[0] = clipFirst;
    session.settings.rate = divider;
    session.settings.samples = static_cast<int32_t>(RecBenchRateHz / divider * seconds);
    // How long the FIFO holds the samples of this run.
    RecBenchPauseWatch watch(std::chrono::microseconds(
        static_cast<int64_t>(xnrfix::RecFixtureRecBufWords / words * divider * 1000000.0 / RecBenchRateHz)));
    const auto t0 = RecBenchClock::now();
    if (session.begin() != 0) {
        std::fprintf(stderr, "start failed: %s\n", session.errorText().c_str());
        return f;
    }
    // The session's record thread: it raises itself while collecting.
    std::thread reader([&session] {
        while (session.state() != RecDone && session.state() != RecIdle)
            session.step();
    });
    reader.join();
    f.stops = watch.stops();
    const double elapsed = std::chrono::duration<double>(RecBenchClock::now() - t0).count();
    const sim::RecorderStats after = engine.recorderStats(0);
    const int64_t generated = after.generated - before.generated;
    f.offered = static_cast<double>(generated) / elapsed;
    f.achieved = static_cast<double>(session.buffer().collectedSamples()) / elapsed;
    // A sample the FIFO had no room for leaves a gap in the sequence; a
    // sample lost on the PC's side leaves one too.
    f.lost = std::max(after.overruns - before.overruns,
                      recBenchGaps(session.buffer(), session.variables().front().words, divider));
    f.reported = session.lostSamples();
    f.peakFill = after.peakFill;
    f.longestGapUs = after.longestGapUs;
    f.longestSentGapUs = session.longestRequestGapUs();
    f.depth = session.fifoDepth();
    f.boost = session.readerBoost();
    f.readerCpu = session.readerProcessor();
    f.standbyCpu = session.standbyProcessor();
    f.ok = true;
    session.finish(1);
    return f;
}

struct RecBenchTail {
    int64_t roundTrips = 0, over = 0;
    double longestMs = 0;
    plat::ThreadBoost boost = plat::ThreadBoost::None;
};

RecBenchTail recBenchPingPong(double seconds, std::chrono::microseconds limit, bool raised) {
    RecBenchTail t;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return t;
    const plat::ThreadScheduling self =
        raised ? plat::boostThread(plat::currentThreadId()) : plat::ThreadScheduling{};
    t.boost = self.boost;
    std::thread echo([fd = fds[1], raised] {
        if (raised) (void)plat::boostThread(plat::currentThreadId());
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != 0)
            if (::write(fd, &c, 1) != 1) break;
    });
    const auto end = RecBenchClock::now() + std::chrono::duration<double>(seconds);
    char c = 1;
    for (auto now = RecBenchClock::now(); now < end; ++t.roundTrips) {
        if (::write(fds[0], &c, 1) != 1 || ::read(fds[0], &c, 1) != 1) break;
        const auto back = RecBenchClock::now();
        t.longestMs = std::max(t.longestMs, std::chrono::duration<double, std::milli>(back - now).count());
        t.over += back - now > limit ? 1 : 0;
        now = back;
    }
    c = 0;
    (void)::write(fds[0], &c, 1);
    echo.join();
    plat::restoreThread(self);
    ::close(fds[0]);
    ::close(fds[1]);
    return t;
}

// The CPU hog: one busy process a core at normal priority.
class RecBenchHog {
  public:
    void start() {
        const std::string cores = std::to_string(std::thread::hardware_concurrency());
        std::vector<std::string> args = {"stress-ng", "--cpu", cores, "--quiet"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "stress-ng", nullptr, nullptr, argv.data(), environ) == 0) {
            pids_.push_back(pid);
            std::printf("hog: stress-ng --cpu %s\n", cores.c_str());
            return;
        }
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                std::atomic<unsigned long> n{0};
                for (;;)
                    n.fetch_add(1, std::memory_order_relaxed);
            }
            if (child > 0) pids_.push_back(child);
        }
        std::printf("hog: %zu busy processes\n", pids_.size());
    }
    ~RecBenchHog() {
        for (pid_t pid : pids_)
            ::kill(pid, SIGTERM);
        for (pid_t pid : pids_)
            ::waitpid(pid, nullptr, 0);
    }

  private:
    std::vector<pid_t> pids_;
};

struct RecBenchLink {
    const char* name;
    bool goal; // 0 lost at 20000 Hz is a goal on this link
};

// Opens the driver on `link` against the engine; servers kept in `keep`.
int recBenchOpen(RecBenchDriver& driver, sim::SimEngine& engine, const std::string& link,
                 std::unique_ptr<sim::PtyServer>& pty, std::unique_ptr<sim::TcpServer>& tcp) {
    ComSetupRecord s;
    s.answerTimeoutMs = 500;
    s.guiAlive = 0;
    s.stateRequest = 0;
    if (link == "pty") {
        pty = std::make_unique<sim::PtyServer>(engine, false);
        if (pty->open() != 0) return 1;
        s.mode = ModeRs232;
        driver.applyComSetup(s);
        return driver.openCommunication(std::make_unique<SerialLink>(pty->path(), 115200, 2, 500));
    }
    if (link == "in-process") {
        s.mode = ModeRs232;
        driver.applyComSetup(s);
        return driver.openCommunication(std::make_unique<SimInProcLink>(engine));
    }
    tcp = std::make_unique<sim::TcpServer>(engine);
    if (tcp->open(0) != 0) return 1;
    s.mode = ModeEthernet;
    s.tcpNoDelay = 1;
    std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
    s.ipPort = tcp->port();
    s.protocol = 0;
    driver.applyComSetup(s);
    return driver.openCommunication();
}

void recBenchPrint(const char* link, int words, int divider, const RecBenchFigures& f) {
    const double ratio = f.offered > 0 ? f.achieved / f.offered : 0;
    std::printf(
        "%-10s %2d words/sample, %5.0f Hz: offered %9.1f samples/s, achieved %9.1f samples/s, ratio %.5f, "
        "lost %lld (reported %lld), peak FIFO fill %zu words, longest gap between FIFO requests %.1f ms "
        "(sent: %.1f ms), "
        "%d reads in flight, record thread %s on processor %d (standby reader on %d), processors stood still "
        "together %d times longer than the FIFO lasts (longest %.1f ms, all at once %.1f ms)\n",
        link, words, RecBenchRateHz / divider, f.offered, f.achieved, ratio, static_cast<long long>(f.lost),
        static_cast<long long>(f.reported), f.peakFill, static_cast<double>(f.longestGapUs) / 1000.0,
        static_cast<double>(f.longestSentGapUs) / 1000.0, f.depth, plat::threadBoostName(f.boost),
        f.readerCpu, f.standbyCpu, f.stops.over, f.stops.longestMs, f.stops.longestAllMs);
}

using RecBenchLayouts = std::vector<std::pair<int, std::vector<const char*>>>;

// One link, every width. False when a run could not be made; `goal` turns
// false when a goal run lost samples.
bool recBenchLink(const std::vector<sim::SlaveSpec>& specs, const std::string& root,
                  const std::filesystem::path& dir, const RecBenchLink& link, const RecBenchLayouts& layouts,
                  double seconds, bool& goal) {
    sim::SimEngine engine(specs);
    // Tens of thousands of frames a second: nothing here reads the log.
    engine.log().setKeeping(false);
    // "pos" counts the slave's samples: pos += pp every sample, pp = 1.
    sim::PlantSpec counter;
    engine.write32(0, RecBenchPp, 1);
    if (!sim::parsePlantOption("0:pp>pos:1/1,-1", counter) || !engine.addPlant(counter)) return false;
    RecBenchDriver driver(1, "", root, (dir / "com.sav").string(), (dir / "wddb.sav").string());
    std::unique_ptr<sim::PtyServer> pty;
    std::unique_ptr<sim::TcpServer> tcp;
    if (recBenchOpen(driver, engine, link.name, pty, tcp) != 0) {
        std::fprintf(stderr, "the %s link did not open\n", link.name);
        return false;
    }
    for (const auto& [words, rows] : layouts) {
        // Without a goal: the highest rate held without loss, halving it.
        for (int divider = 1; divider <= 64; divider *= 2) {
            // One word a sample: "pos" clipped to its low 16 bits.
            const RecBenchFigures f =
                recBenchRun(driver, engine, dir.string(), rows, words, words == 1, divider, seconds);
            if (!f.ok) return false;
            recBenchPrint(link.name, words, divider, f);
            if (link.goal) {
                goal = goal && f.lost == 0;
                break;
            }
            if (f.lost == 0) {
                std::printf("%-10s %2d words/sample: holds %.0f Hz without loss\n", link.name, words,
                            RecBenchRateHz / divider);
                break;
            }
        }
    }
    driver.closeCommunication();
    return true;
}

} // namespace

struct RecBenchArgs {
    double seconds = 10.0;
    bool hog = false;
    std::string only;
};

// False for anything the bench cannot run as asked: a run of no time, or a
// link it does not know, would otherwise measure nothing and report the
// goal as met.
bool parseRecBenchArgs(int argc, char** argv, RecBenchArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hog") {
            args.hog = true;
        } else if (a == "--link" && i + 1 < argc) {
            args.only = argv[++i];
            if (args.only != "tcp" && args.only != "in-process" && args.only != "pty") return false;
        } else if (!parseBenchSeconds(argv[i], args.seconds)) {
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv) {
    RecBenchArgs args;
    if (!parseRecBenchArgs(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: record_bench [seconds per run, above 0] [--hog] [--link tcp|in-process|pty]\n");
        return 2;
    }
    const double seconds = args.seconds;
    const bool hog = args.hog;
    const std::string& only = args.only;
    plat::ScriptedPrompt prompt;
    const auto dir = std::filesystem::temp_directory_path() / ("record_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string root = xnrfix::writeRecorderDb(dir.string());
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    RecBenchHog hogs;
    if (hog) hogs.start();
    // The simulated slave stands for a controller, which keeps its own time.
    sim::setRealTimeIo(true);
    const RecBenchLayouts layouts = {
        {1, {"pos"}}, {4, {"pos", "fpos"}}, {16, {"pos", "pos", "pos", "pos", "pos", "pos", "pos", "pos"}}};
    const auto fifoSpan = std::chrono::microseconds(
        static_cast<int64_t>(xnrfix::RecFixtureRecBufWords / 16 * 1000000.0 / RecBenchRateHz));
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    for (const bool raised : {false, true}) {
        const RecBenchTail tail = recBenchPingPong(seconds, fifoSpan, raised);
        std::printf(
            "reference, two %s threads passing a byte over a socket pair for %.0f s: %lld round trips, "
            "longest %.1f ms, %lld longer than the %u-word FIFO lasts at 16 words a sample (%.1f ms)\n",
            plat::threadBoostName(tail.boost), seconds, static_cast<long long>(tail.roundTrips),
            tail.longestMs, static_cast<long long>(tail.over), xnrfix::RecFixtureRecBufWords,
            static_cast<double>(fifoSpan.count()) / 1000.0);
    }
    bool goal = true;
    for (const RecBenchLink& link :
         {RecBenchLink{"tcp", true}, RecBenchLink{"in-process", true}, RecBenchLink{"pty", false}})
        if ((only.empty() || only == link.name) &&
            !recBenchLink(specs, root, dir, link, layouts, seconds, goal))
            return 1;
    std::filesystem::remove_all(dir);
    // With one link chosen, the line names what was measured, not the whole goal's links.
    std::printf("goal (0 lost at 20000 Hz, every width, %s%s): %s\n",
                only.empty() ? "TCP and in-process" : only.c_str(), hog ? ", CPU hog on every core" : "",
                goal ? "met" : "NOT met");
    return goal ? 0 : 2;
}
