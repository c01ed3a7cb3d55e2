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
// Goal on a quiet machine: nothing lost at 20000 Hz for every width on TCP
// and in-process. Under --hog the host stalls single processors for longer
// than the FIFO lasts, which no recorder can ride out; the goal there is
// that every lost sample is reported to the user (the slave's count in
// "rfifo_full", which the session shows) and lies beside a stall longer
// than the FIFO lasts of a processor that carries the recording (the record
// thread's, the standby reader's, simctl's I/O threads'). The bench groups
// the lost samples into episodes (losses less than the FIFO's time apart:
// the FIFO never emptied between them) and lists each with the time its
// samples were due and the stall within it, as a raised watcher thread on
// every processor measured them in the same run, one step above the
// recorder's threads (a stall: how late the watcher woke, whether the
// processor stood still or the kernel held it; the recorder's own work
// cannot delay it).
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
#include <fcntl.h>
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
#include "bench/bench_stats.h"
#include "comm/comhand.h"
#include "comm/link_serial.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_session.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/sim_port.h"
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

// A window in which one processor's watcher woke late: from when it was due
// to when it ran. Meanwhile the processor stood still (a host that stopped
// it) or the kernel held it; `queuedMs` is how long the watcher waited,
// runnable, for it (the kernel's part).
struct RecBenchStall {
    int cpu = -1;
    RecBenchClock::time_point begin, end;
    double queuedMs = 0;
    double ms() const { return std::chrono::duration<double, std::milli>(end - begin).count(); }
};

// Raises the calling thread, already raised as the recorder's threads are,
// one step above them: only the machine (its host, the kernel) can keep it
// waiting then, never the recorder's own work.
void recBenchRaiseAbove() {
    int policy = 0;
    sched_param p{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &p) != 0 || policy != SCHED_FIFO) return;
    p.sched_priority = std::min(p.sched_priority + 1, ::sched_get_priority_max(SCHED_FIFO));
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p);
}

// The run-queue wait of the calling thread so far, in milliseconds, from
// its open /proc/thread-self/schedstat (-1 where there is none).
double recBenchQueuedMs(int fd) {
    char text[96] = {};
    if (fd < 0 || ::pread(fd, text, sizeof text - 1, 0) <= 0) return -1;
    char* end = nullptr;
    (void)std::strtoull(text, &end, 10); // the time it ran
    return static_cast<double>(std::strtoull(end, nullptr, 10)) / 1e6;
}

// A raised thread on every processor, each sleeping a quarter of a
// millisecond at a time and noting where it woke late (a stall is seen
// that long after it began at most). Where two or more were late at the same moment
// their processors stood still (a virtual machine's host that stopped them):
// a stop of the processors the recorder's and simctl's readers run on, longer
// than the FIFO lasts, loses samples whatever the recorder does, since the
// simulated controller's clock runs on meanwhile. A single late thread is
// only a slow wake-up where it is short; one late for longer than the FIFO
// lasts is a stall of its processor, which the losses are held against.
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
        for (const std::vector<RecBenchStall>& one : late_)
            for (const RecBenchStall& l : one) {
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
    // Every processor's late windows, by their start.
    std::vector<RecBenchStall> stalls() {
        stop();
        std::vector<RecBenchStall> out;
        for (const std::vector<RecBenchStall>& one : late_)
            out.insert(out.end(), one.begin(), one.end());
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
        return out;
    }

  private:
    void watch(size_t i) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<int>(i), &set);
        (void)::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        const plat::ThreadScheduling raised = plat::boostThread(plat::currentThreadId());
        recBenchRaiseAbove();
        const int stat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        const auto nap = std::chrono::microseconds(250);
        double queued = recBenchQueuedMs(stat);
        while (!done_.load()) {
            const auto before = RecBenchClock::now();
            std::this_thread::sleep_for(nap);
            const auto after = RecBenchClock::now();
            const double queuedNow = recBenchQueuedMs(stat);
            // Half a millisecond late is a slow wake-up of a halted processor
            // at most; anything after that the processor stood still or the
            // kernel held it.
            if (after - before - nap > std::chrono::microseconds(500))
                late_[i].push_back({static_cast<int>(i), before + nap, after, queuedNow - queued});
            queued = queuedNow;
        }
        if (stat >= 0) ::close(stat);
        plat::restoreThread(raised);
    }
    const std::chrono::microseconds limit_;
    std::atomic<bool> done_{false};
    std::vector<std::vector<RecBenchStall>> late_;
    std::vector<std::thread> watchers_;
};

// Samples the slave lost in a row: the first one's number (the slave counts
// a recording's samples from 1) and how many.
struct RecBenchLoss {
    int64_t first = 0, count = 0;
};

// The runs of samples missing from the recorded sequence of "pos" (which
// the slave's plant counts up by one every slave sample, so by the divider
// from one recorded sample to the next); `outOfOrder` counts steps that are
// no whole number of samples ahead (a sample repeated or corrupted).
std::vector<RecBenchLoss> recBenchLosses(const RecSampleBuffer& b, int words, int divider,
                                         int64_t& outOfOrder) {
    std::vector<RecBenchLoss> out;
    outOfOrder = 0;
    auto value = [&](int64_t i) -> int64_t {
        return words == 1 ? b.word(i, 0) : static_cast<int64_t>(b.word(i, 0)) << 16 | b.word(i, 1);
    };
    const int64_t mask = words == 1 ? 0xFFFF : 0xFFFFFF;
    int64_t number = 1; // the first sample of a recording finds the FIFO empty
    for (int64_t i = 1; i < b.collectedSamples(); ++i) {
        const int64_t step = (value(i) - value(i - 1)) & mask;
        if (step <= 0 || step % divider != 0) {
            ++outOfOrder;
            ++number;
            continue;
        }
        if (step != divider) out.push_back({number + 1, step / divider - 1});
        number += step / divider;
    }
    return out;
}

struct RecBenchFigures {
    int words = 0, divider = 1;
    double offered = 0, achieved = 0;
    int64_t lost = 0, reported = 0, outOfOrder = 0;
    int64_t overruns = 0, gaps = 0; // the slave's count, the samples missing from the recording
    RecCounters counters;           // the session's FIFO answers
    size_t peakFill = 0;
    int depth = 0;
    plat::ThreadBoost boost = plat::ThreadBoost::None;
    int readerCpu = -1, standbyCpu = -1;
    int64_t longestGapUs = 0, longestSentGapUs = 0;
    RecBenchStops stops;
    // When the slave's recorder started: between startFrom and startTo.
    RecBenchClock::time_point startFrom{}, startTo{};
    bool started = false;
    std::vector<RecBenchLoss> losses;
    std::vector<RecBenchStall> stalls; // every processor's late windows
    // The processors that carry the recording besides the record thread's
    // and the standby reader's: simctl's I/O threads' and its second
    // reader's (-1 where there is none).
    int simIoCpu = -1, simStandbyCpu = -1;
    double fifoMs = 0; // how long the FIFO holds this run's samples
    bool ok = false;
};

// How long the slave's FIFO holds the samples of a recording.
std::chrono::microseconds recBenchFifoSpan(int words, int divider) {
    return std::chrono::microseconds(
        static_cast<int64_t>(xnrfix::RecFixtureRecBufWords / words * divider * 1000000.0 / RecBenchRateHz));
}

// After the arm step sent the start: waits (a second at most) until the
// engine counts it, narrowing the window in which the recorder started.
void recBenchAwaitStart(sim::SimEngine& engine, int starts, RecBenchFigures& f) {
    const auto deadline = f.startFrom + std::chrono::seconds(1);
    for (;;) {
        const auto before = RecBenchClock::now();
        const bool started = engine.recorderStats(0).starts != starts;
        const auto after = RecBenchClock::now();
        if (started) {
            f.startTo = after;
            f.started = true;
            return;
        }
        f.startFrom = std::max(f.startFrom, before);
        if (after > deadline) return;
        std::this_thread::yield();
    }
}

// The session's record thread (it raises itself while collecting), which
// also notes when the slave's recorder started, so that every lost sample
// has the time it was due.
void recBenchRecord(RecSession& session, sim::SimEngine& engine, RecBenchFigures& f) {
    const int starts = engine.recorderStats(0).starts;
    while (session.state() != RecDone && session.state() != RecIdle) {
        if (session.state() != RecArm) {
            session.step();
            continue;
        }
        f.startFrom = RecBenchClock::now();
        session.step();
        recBenchAwaitStart(engine, starts, f);
    }
}

// The figures of a finished run.
void recBenchCollect(RecBenchFigures& f, const RecSession& session, const sim::RecorderStats& before,
                     const sim::RecorderStats& after, double elapsed) {
    f.offered = static_cast<double>(after.generated - before.generated) / elapsed;
    f.achieved = static_cast<double>(session.buffer().collectedSamples()) / elapsed;
    f.losses = recBenchLosses(session.buffer(), session.variables().front().words, f.divider, f.outOfOrder);
    for (const RecBenchLoss& l : f.losses)
        f.gaps += l.count;
    f.overruns = after.overruns - before.overruns;
    // A sample the FIFO had no room for leaves a gap in the sequence, and so
    // does one lost on the PC's side. The slave goes on sampling after the
    // recording's last sample until the stop reaches it: what it cannot keep
    // then counts as an overrun, but the recording misses none of it.
    f.lost = f.gaps;
    f.counters = session.counters();
    f.reported = session.lostSamples();
    f.peakFill = after.peakFill;
    f.longestGapUs = after.longestGapUs;
    f.longestSentGapUs = session.longestRequestGapUs();
    f.depth = session.fifoDepth();
    f.boost = session.readerBoost();
    f.readerCpu = session.readerProcessor();
    f.standbyCpu = session.standbyProcessor();
    f.simIoCpu = sim::ioProcessor();
    f.ok = true;
}

RecBenchFigures recBenchRun(COMHAND& driver, sim::SimEngine& engine, const std::string& dir,
                            const std::vector<const char*>& rows, int words, bool clipFirst, int divider,
                            double seconds, int simStandbyCpu) {
    RecBenchFigures f;
    f.simStandbyCpu = simStandbyCpu;
    f.words = words;
    f.divider = divider;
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
    RecBenchPauseWatch watch(recBenchFifoSpan(words, divider));
    f.fifoMs = static_cast<double>(recBenchFifoSpan(words, divider).count()) / 1000.0;
    const auto t0 = RecBenchClock::now();
    if (session.begin() != 0) {
        std::fprintf(stderr, "start failed: %s\n", session.errorText().c_str());
        return f;
    }
    std::thread reader([&] { recBenchRecord(session, engine, f); });
    reader.join();
    f.stops = watch.stops();
    f.stalls = watch.stalls();
    const double elapsed = std::chrono::duration<double>(RecBenchClock::now() - t0).count();
    recBenchCollect(f, session, before, engine.recorderStats(0), elapsed);
    session.finish(1);
    return f;
}

// Lost samples that follow one another by less than the FIFO lasts: the
// FIFO never emptied between them (it takes that long to fill from empty),
// so they are one backlog, which a stall longer than the FIFO lasts, within
// it, explains.
struct RecBenchEpisode {
    RecBenchClock::time_point from, to; // when its first sample was due, its last
    int64_t samples = 0;
    int runs = 0;
};

std::vector<RecBenchEpisode> recBenchEpisodes(const RecBenchFigures& f) {
    const auto period = std::chrono::duration<double>(f.divider / RecBenchRateHz);
    const auto due = [&](RecBenchClock::time_point start, int64_t n) {
        return start + std::chrono::duration_cast<RecBenchClock::duration>(period * static_cast<double>(n));
    };
    const auto fifo = std::chrono::duration<double, std::milli>(f.fifoMs);
    std::vector<RecBenchEpisode> out;
    for (const RecBenchLoss& l : f.losses) {
        // The recorder started between startFrom and startTo: the earliest
        // and the latest each sample can have been due.
        const auto from = due(f.startFrom, l.first), to = due(f.startTo, l.first + l.count - 1);
        if (out.empty() || from - out.back().to >= fifo) out.push_back({from, to, 0, 0});
        out.back().to = to;
        out.back().samples += l.count;
        ++out.back().runs;
    }
    return out;
}

// What a processor does for the recording; empty for nothing.
std::string recBenchRole(const RecBenchFigures& f, int cpu) {
    std::string role;
    const std::pair<int, const char*> roles[] = {{f.readerCpu, "the record thread's"},
                                                 {f.standbyCpu, "the standby reader's"},
                                                 {f.simIoCpu, "simctl's I/O threads'"},
                                                 {f.simStandbyCpu, "simctl's second reader's"}};
    for (const auto& [at, name] : roles)
        if (cpu >= 0 && cpu == at) role += (role.empty() ? "" : ", ") + std::string(name);
    return role;
}

// The stall that overlaps the episode, give or take a millisecond (the
// watcher notices a stall up to its nap after it began; the recorder's next
// request reaches the slave a little after it ended), on a processor that
// carries the recording, that held its raised threads longest; null for
// none.
const RecBenchStall* recBenchStallOf(const RecBenchFigures& f, const RecBenchEpisode& e) {
    const auto slack = std::chrono::milliseconds(1);
    const RecBenchStall* found = nullptr;
    for (const RecBenchStall& s : f.stalls)
        if (!recBenchRole(f, s.cpu).empty() && s.begin - slack <= e.to && e.from <= s.end + slack &&
            (found == nullptr || s.ms() > found->ms()))
            found = &s;
    return found;
}

// The lost samples whose episode holds a stall longer than the FIFO lasts
// of a processor that carries the recording; prints each episode (the
// first `lines`) with the stall.
int64_t recBenchExplain(const RecBenchFigures& f, size_t lines) {
    int64_t explained = 0;
    const auto ms = [&](RecBenchClock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - f.startFrom).count();
    };
    const std::vector<RecBenchEpisode> episodes =
        f.started ? recBenchEpisodes(f) : std::vector<RecBenchEpisode>{};
    for (size_t i = 0; i < episodes.size(); ++i) {
        const RecBenchEpisode& e = episodes[i];
        const RecBenchStall* s = recBenchStallOf(f, e);
        const bool longer = s != nullptr && s->ms() > f.fifoMs;
        explained += longer ? e.samples : 0;
        if (i >= lines) continue;
        std::printf("    %lld samples (%d runs) due from %.1f to %.1f ms: ",
                    static_cast<long long>(e.samples), e.runs, ms(e.from), ms(e.to));
        if (s == nullptr)
            std::printf("beside no stall of a processor that carries the recording\n");
        else
            std::printf(
                "processor %d (%s) stalled %.1f ms from %.1f ms (the kernel held it %.1f ms of it)%s\n",
                s->cpu, recBenchRole(f, s->cpu).c_str(), s->ms(), ms(s->begin), s->queuedMs,
                longer ? "" : ", not longer than the FIFO lasts");
    }
    if (episodes.size() > lines) std::printf("    ... %zu episodes of loss in all\n", episodes.size());
    if (!f.started && !f.losses.empty()) std::printf("    (the recorder's start was not seen: no times)\n");
    return explained;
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
        "lost %lld (reported %lld; FIFO overruns %lld, of them after the recording's last sample %lld), "
        "answers refused %ld, "
        "peak FIFO fill %zu words, longest gap between FIFO requests %.1f ms "
        "(sent: %.1f ms), "
        "%d reads in flight, record thread %s on processor %d (standby reader on %d), processors stood still "
        "together %d times longer than the FIFO lasts (longest %.1f ms, all at once %.1f ms)\n",
        link, words, RecBenchRateHz / divider, f.offered, f.achieved, ratio, static_cast<long long>(f.lost),
        static_cast<long long>(f.reported), static_cast<long long>(f.overruns),
        static_cast<long long>(std::max<int64_t>(0, f.overruns - f.gaps)), f.counters.rcvfail, f.peakFill,
        static_cast<double>(f.longestGapUs) / 1000.0, static_cast<double>(f.longestSentGapUs) / 1000.0,
        f.depth, plat::threadBoostName(f.boost), f.readerCpu, f.standbyCpu, f.stops.over, f.stops.longestMs,
        f.stops.longestAllMs);
}

using RecBenchLayouts = std::vector<std::pair<int, std::vector<const char*>>>;

// The goal of a run at 20000 Hz on a link that holds it. On a quiet
// machine: nothing lost. Under the hog, where the host stalls processors
// longer than the FIFO lasts: every lost sample reported to the user (the
// slave's "rfifo_full", which the session shows) and in an episode of loss
// with a stall longer than the FIFO lasts.
void recBenchJudge(const char* link, const RecBenchFigures& f, bool hog, BenchVerdict& verdict) {
    if (!hog) {
        // Where samples were lost, the episodes show what the machine did meanwhile.
        (void)recBenchExplain(f, 20);
        verdict.check(f.lost == 0 && f.outOfOrder == 0 && f.counters.rcvfail == 0,
                      "%s, %d words a sample at 20000 Hz: nothing lost (lost %lld, out of sequence %lld, "
                      "answers refused %ld)",
                      link, f.words, static_cast<long long>(f.lost), static_cast<long long>(f.outOfOrder),
                      f.counters.rcvfail);
        return;
    }
    const int64_t explained = recBenchExplain(f, 20);
    // The count the user sees covers every sample the recording misses (it
    // may also count overruns after the recording's last sample).
    verdict.check(f.reported >= f.lost && explained == f.lost && f.outOfOrder == 0 && f.counters.rcvfail == 0,
                  "%s, %d words a sample at 20000 Hz under the hog: every lost sample reported and beside a "
                  "processor's stall longer than the FIFO lasts (lost %lld, reported %lld, beside a stall "
                  "%lld, out of sequence %lld, answers refused %ld)",
                  link, f.words, static_cast<long long>(f.lost), static_cast<long long>(f.reported),
                  static_cast<long long>(explained), static_cast<long long>(f.outOfOrder),
                  f.counters.rcvfail);
}

// One link, every width. False when a run could not be made.
bool recBenchLink(const std::vector<sim::SlaveSpec>& specs, const std::string& root,
                  const std::filesystem::path& dir, const RecBenchLink& link, const RecBenchLayouts& layouts,
                  double seconds, bool hog, BenchVerdict& verdict) {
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
            const RecBenchFigures f = recBenchRun(driver, engine, dir.string(), rows, words, words == 1,
                                                  divider, seconds, tcp ? tcp->standbyProcessor() : -1);
            if (!f.ok) return false;
            recBenchPrint(link.name, words, divider, f);
            if (link.goal) {
                recBenchJudge(link.name, f, hog, verdict);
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
    const auto fifoSpan = recBenchFifoSpan(16, 1);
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
    BenchVerdict verdict;
    for (const RecBenchLink& link :
         {RecBenchLink{"tcp", true}, RecBenchLink{"in-process", true}, RecBenchLink{"pty", false}})
        if ((only.empty() || only == link.name) &&
            !recBenchLink(specs, root, dir, link, layouts, seconds, hog, verdict))
            return 1;
    std::filesystem::remove_all(dir);
    return verdict.exitCode();
}
