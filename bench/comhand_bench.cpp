// The driver's round trip against its references, all measured in one run.
//
// Four ways to read slave 0's "pp" are set up side by side and measured in
// turns (rounds), so that each sees the same load on the machine:
//   driver in-process    the driver over simctl's in-process link
//   driver over pty      the driver over a pseudo-terminal served by simctl
//   raw client of simctl the same simctl and pseudo-terminal, no driver: one
//                        thread writes the request and reads the answer
//   echo floor           a pseudo-terminal whose peer writes back every byte
//                        it reads, in a blocking loop on its own thread with
//                        no allocation: the cost of the terminal itself
// for three patterns:
//   waited               one waited read at a time
//   8 in flight          8 callers with one waited read each (the raw clients
//                        keep 8 requests outstanding)
//   8 in flight, one     one caller keeps 8 reads outstanding, each with its
//   caller               own event, as the block transfer and the start-up
//                        scan keep theirs; shown beside the 8 callers
//   widget poll          bursts of unwaited (tagged) reads, as the parameter
//                        windows poll their widgets; answered in the driver's
//                        receive thread
// Each round measures every path once, in an order drawn for the round from
// a generator with a fixed seed (no path always follows the same one, and
// every run takes the same orders), after one unmeasured round that warms
// every path up. The thread that calls (the driver's callers, the raw
// clients) runs on the same processor for every path; the peers' threads
// are left to the scheduler alike. Per transaction: wall time, CPU time of
// the whole process (every thread: driver, simulator, echo) and context
// switches. A figure is the median over the rounds (the best is shown
// beside it); a ratio is the median of the ratios taken within each round,
// so that both of its sides met the same moment of a busy machine.
// Many short rounds (160 by default): a burst of other work spoils a few
// rounds, not a ratio. Each ratio shows how far it moves: the quartiles of
// its rounds, and the medians of the first and the second half of the
// rounds.
// The pseudo-terminal ratios are diagnostics without a goal: on a shared
// virtual machine they move with the scheduler's placement of the threads
// far more than with the driver, and 8 waited callers pay a thread hand-off
// per transaction that one raw thread never pays. The driver's speed is
// held where users meet it (flash_load_bench: the load against a raw replay
// at each baud rate and over TCP; block_transfer_bench: pipelined against
// stop-and-wait). The goal here: a waited read in-process under 15 us of
// CPU, at the median; exits 2 when it is missed, 1 when a transaction failed.
//
// Usage: comhand_bench [transactions per pattern and path] [rounds] [path] [pattern]
//   path: inproc, pty, raw or echo, pattern: waited, parallel, ring or widget, to
//   measure only that one (under a profiler).
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_network.h"
#include "bench/bench_stats.h"
#include "comm/comhand.h"
#include "comm/link_serial.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t PpAddr = 0x2020; // slave 0 "pp" of the standard fixture
constexpr int InFlight = ComMaxTransactions;
constexpr int WidgetBurst = 64;
constexpr uint32_t WidgetUserBase = 0x10000000;
constexpr size_t ReadAnswerBytes = 8;
constexpr double GoalInprocCpuUs = 15;

enum Pattern { Waited, Parallel, Ring, Widget, Patterns };
const char* const PatternNames[Patterns] = {"waited, one at a time", "waited, 8 in flight",
                                            "8 in flight, one caller", "widget poll (unwaited)"};
const char* const PatternKeys[Patterns] = {"waited", "parallel", "ring", "widget"};

struct Sample {
    double wall = 0;
    double cpu = 0;
    long switches = 0;
};

Sample sample() {
    Sample s;
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    s.cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    s.wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    s.switches = u.ru_nvcsw + u.ru_nivcsw;
    return s;
}

// Per transaction, one value per round.
struct Figures {
    bool valid = true;
    std::vector<double> wallUs, cpuUs, switches;

    // `run` performs `n` transactions; false when one failed.
    void measure(int n, const std::function<bool(int)>& run) {
        if (!valid) return;
        const Sample a = sample();
        if (!run(n)) {
            valid = false;
            return;
        }
        const Sample b = sample();
        wallUs.push_back((b.wall - a.wall) * 1e6 / n);
        cpuUs.push_back((b.cpu - a.cpu) * 1e6 / n);
        switches.push_back(static_cast<double>(b.switches - a.switches) / n);
    }
    bool measured() const { return !wallUs.empty(); }
    bool ok() const { return valid && measured(); }
};

double best(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The calling thread stays on the processor it runs on now, for every path.
void pinCallingThread() {
    const int cpu = ::sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// ---- the driver ------------------------------------------------------------------------

// Counts the answers of its unwaited reads.
class BenchDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~BenchDriver() override { closeCommunication(); }

    int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) override {
        if (user < WidgetUserBase) return COMHAND::onSlaveData(code, user, slave, extra);
        if (code != 0) failed_.store(true);
        if (answered_.fetch_add(1) + 1 == expected_.load()) {
            std::lock_guard lock(mutex_);
            done_ = true;
            allAnswered_.notify_one();
        }
        return 1;
    }
    // Queues `n` unwaited reads at once and waits for all their answers.
    bool widgetBurst(int n) {
        {
            std::lock_guard lock(mutex_);
            done_ = false;
        }
        answered_.store(0);
        expected_.store(n);
        ComFrame f{};
        buildReadFrame(f, PpAddr, 0, false);
        for (int i = 0; i < n; ++i)
            if (putwait(f, WidgetUserBase + static_cast<uint32_t>(i), ReqTagged, {}, nullptr, nullptr, false,
                        false) != 0)
                return false;
        std::unique_lock lock(mutex_);
        return allAnswered_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; }) &&
               !failed_.load();
    }

  private:
    std::atomic<int> answered_{0};
    std::atomic<int> expected_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable allAnswered_;
    bool done_ = false;
};

bool openDriver(BenchDriver& driver, std::unique_ptr<Link> link) {
    ComSetupRecord s;
    s.mode = ModeRs232;
    s.answerTimeoutMs = 500;
    s.guiAlive = 0;
    driver.applyComSetup(s);
    if (driver.openCommunication(std::move(link)) != 0) return false;
    uint32_t v = 0;
    return driver.readVarAtAddress(0, PpAddr, v) == 0; // warm-up
}

bool driverWaited(BenchDriver& d, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        if (d.readVarAtAddress(0, PpAddr, v) != 0) return false;
    return true;
}

// 8 callers that stay for the whole run (started before it, on the calling
// thread's processor as the raw clients' single thread is): a round measures
// their reads, not the start of threads.
class ParallelCallers {
  public:
    explicit ParallelCallers(BenchDriver& d) : d_(d) {
        cpu_set_t set;
        CPU_ZERO(&set);
        ::pthread_getaffinity_np(::pthread_self(), sizeof set, &set);
        for (int t = 0; t < InFlight; ++t) {
            threads_.emplace_back([this, t] { body(t); });
            ::pthread_setaffinity_np(threads_.back().native_handle(), sizeof set, &set);
        }
    }
    ~ParallelCallers() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        start_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    bool run(int n) {
        {
            std::lock_guard lock(mutex_);
            n_ = n;
            left_ = InFlight;
            ok_ = true;
            ++generation_;
        }
        start_.notify_all();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return left_ == 0; });
        return ok_;
    }

  private:
    void body(int t) {
        uint64_t seen = 0;
        for (;;) {
            int n = 0;
            {
                std::unique_lock lock(mutex_);
                start_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation_;
                n = n_;
            }
            bool ok = true;
            uint32_t v = 0;
            for (int i = t; i < n; i += InFlight)
                ok = d_.readVarAtAddress(0, PpAddr, v) == 0 && ok;
            std::lock_guard lock(mutex_);
            ok_ = ok_ && ok;
            if (--left_ == 0) done_.notify_one();
        }
    }

    BenchDriver& d_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    uint64_t generation_ = 0;
    int n_ = 0;
    int left_ = 0;
    bool ok_ = true;
    bool quit_ = false;
};

// One caller keeps 8 reads in flight, each with its own event, awaiting the
// oldest before it sends the next (as the block transfer and the start-up
// scan keep theirs).
bool driverRing(BenchDriver& d, int n) {
    struct Slot {
        plat::Event event{false};
        int status = 0;
        std::array<uint8_t, ComAnswerBufferSize> answer{};
    };
    std::array<Slot, InFlight> ring;
    int sent = 0, answered = 0;
    bool ok = true;
    while (ok && answered < n) {
        if (sent < n && sent - answered < InFlight) {
            Slot& s = ring[static_cast<size_t>(sent % InFlight)];
            ok = d.sendRead(0, PpAddr, &s.status, s.answer, &s.event) == 0;
            sent += ok ? 1 : 0;
            continue;
        }
        Slot& s = ring[static_cast<size_t>(answered % InFlight)];
        if (s.event.wait(2000) != plat::WaitResult::Signalled) break;
        ok = s.status == 0;
        ++answered;
    }
    // The driver lets go of the slots of requests still pending before they go.
    for (int i = answered; i < sent; ++i)
        d.cancelRequests(&ring[static_cast<size_t>(i % InFlight)].event);
    return ok && answered == n;
}

bool driverWidget(BenchDriver& d, int n) {
    for (int done = 0; done < n; done += WidgetBurst)
        if (!d.widgetBurst(std::min(WidgetBurst, n - done))) return false;
    return true;
}

// ---- the raw clients -----------------------------------------------------------------------

// A client that writes requests and reads answers of a known length itself.
class RawClient {
  public:
    RawClient(const std::string& path, size_t answerBytes)
        : link_(path, 115200, 2, 500), answerBytes_(answerBytes) {
        buildReadFrame(frame_, PpAddr, 0, false);
        request_ = frameBytes(frame_);
        for (int i = 0; i < WidgetBurst; ++i)
            burst_.insert(burst_.end(), request_.begin(), request_.end());
    }
    bool open() { return link_.open() == 0; }
    void close() { link_.close(); }

    bool waited(int n) {
        for (int i = 0; i < n; ++i)
            if (link_.send(request_) != 0 || !readAnswers(1)) return false;
        return true;
    }
    // Keeps up to 8 requests outstanding: a new one for every answer.
    bool parallel(int n) {
        int sent = 0, answered = 0;
        while (sent < std::min(n, InFlight))
            if (link_.send(request_) != 0)
                return false;
            else
                ++sent;
        while (answered < n) {
            if (!readAnswers(1)) return false;
            ++answered;
            if (sent < n) {
                if (link_.send(request_) != 0) return false;
                ++sent;
            }
        }
        return true;
    }
    bool widget(int n) {
        for (int done = 0; done < n; done += WidgetBurst) {
            const int k = std::min(WidgetBurst, n - done);
            if (link_.send({burst_.data(), request_.size() * static_cast<size_t>(k)}) != 0 || !readAnswers(k))
                return false;
        }
        return true;
    }

  private:
    bool readAnswers(int count) {
        const size_t want = answerBytes_ * static_cast<size_t>(count);
        size_t have = 0;
        while (have < want) {
            size_t got = 0;
            const size_t room = std::min(sizeof buf_, want - have);
            if (link_.receive({buf_, room}, std::chrono::milliseconds(2000), got) != 0) return false;
            have += got;
        }
        return true;
    }

    SerialLink link_;
    size_t answerBytes_;
    ComFrame frame_{};
    std::span<const uint8_t> request_;
    std::vector<uint8_t> burst_;
    uint8_t buf_[4096];
};

// A pseudo-terminal whose master writes back every byte it reads. The loop
// blocks in read(); it ends when the client side closes (read fails).
class EchoPeer {
  public:
    ~EchoPeer() { close(); }
    bool open() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return false;
        ::cfmakeraw(&t);
        if (::tcsetattr(master_, TCSANOW, &t) != 0) return false;
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0) return false;
        path_ = name;
        return true;
    }
    // After the client has opened the slave side.
    void start() {
        thread_ = std::thread([this] {
            uint8_t buf[4096];
            for (;;) {
                const ssize_t r = ::read(master_, buf, sizeof buf);
                if (r <= 0) return;
                for (ssize_t done = 0; done < r;) {
                    const ssize_t w = ::write(master_, buf + done, static_cast<size_t>(r - done));
                    if (w <= 0) return;
                    done += w;
                }
            }
        });
    }
    // After the client has closed the slave side.
    void close() {
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
    std::thread thread_;
};

// ---- the rig --------------------------------------------------------------------------------

enum Path { InProc, Pty, Raw, Echo, Paths };
const char* const PathNames[Paths] = {"driver, simctl in-process", "driver, simctl over pty",
                                      "raw client of simctl, pty", "echo floor, pty"};
const char* const PathKeys[Paths] = {"inproc", "pty", "raw", "echo"};

// The order of the paths in a round is drawn from a generator with this
// seed: a fixed rotation can fall into step with a rhythm of other work on
// the machine, a random order does not, and the fixed seed makes every run
// take the same orders.
constexpr uint32_t OrderSeed = 20240611;

struct ComBenchArgs {
    int n = 32000;    // transactions per pattern and path
    int rounds = 160; // short rounds: a burst of other work spoils a few, not a figure
    bool use[Paths];  // the paths measured
    bool usePattern[Patterns];
};

// Every path side by side against one simctl; `open` before any measurement.
class ComBenchRig {
  public:
    ComBenchRig(sim::SimEngine& engine, const std::string& root, const std::string& dir)
        : engine_(engine), inproc_(1, "", root, dir + "/com-a.sav", dir + "/wddb-a.sav"),
          pty_(1, "", root, dir + "/com-b.sav", dir + "/wddb-b.sav"), driverServer_(engine, false),
          rawServer_(engine, false) {}
    ~ComBenchRig() { close(); }

    bool open(const bool use[Paths]) {
        if (driverServer_.open() != 0 || rawServer_.open() != 0 || !echoPeer_.open()) return false;
        raw_ = std::make_unique<RawClient>(rawServer_.path(), ReadAnswerBytes);
        ComFrame request{};
        buildReadFrame(request, PpAddr, 0, false);
        echo_ = std::make_unique<RawClient>(echoPeer_.path(), frameBytes(request).size());
        bool ready = true;
        if (use[InProc]) ready = ready && openDriver(inproc_, std::make_unique<SimInProcLink>(engine_));
        if (use[Pty])
            ready =
                ready && openDriver(pty_, std::make_unique<SerialLink>(driverServer_.path(), 115200, 2, 500));
        if (use[Raw]) ready = ready && raw_->open() && raw_->waited(1);
        if (use[Echo]) {
            // The echo loop ends when it cannot read: it starts once the client holds the line.
            ready = ready && echo_->open();
            if (ready) echoPeer_.start();
            ready = ready && echo_->waited(1);
        }
        if (!ready) return false;
        // After every peer and driver thread has started (threads inherit
        // the processors of the thread that starts them), before the callers.
        pinCallingThread();
        inprocCallers_ = std::make_unique<ParallelCallers>(inproc_);
        ptyCallers_ = std::make_unique<ParallelCallers>(pty_);
        return true;
    }
    // `m` transactions of pattern `k` on path `p`; false when one failed.
    bool run(int p, int k, int m) {
        if (p == InProc || p == Pty) {
            BenchDriver& d = p == InProc ? inproc_ : pty_;
            return k == Waited     ? driverWaited(d, m)
                   : k == Parallel ? (p == InProc ? inprocCallers_ : ptyCallers_)->run(m)
                   : k == Ring     ? driverRing(d, m)
                                   : driverWidget(d, m);
        }
        RawClient& c = p == Raw ? *raw_ : *echo_;
        return k == Waited ? c.waited(m) : k == Parallel || k == Ring ? c.parallel(m) : c.widget(m);
    }
    void close() {
        inprocCallers_.reset();
        ptyCallers_.reset();
        inproc_.closeCommunication();
        pty_.closeCommunication();
        if (raw_) raw_->close();
        if (echo_) echo_->close();
        echoPeer_.close();
        driverServer_.close();
        rawServer_.close();
    }

  private:
    sim::SimEngine& engine_;
    BenchDriver inproc_, pty_;
    sim::PtyServer driverServer_, rawServer_;
    EchoPeer echoPeer_;
    std::unique_ptr<RawClient> raw_, echo_;
    std::unique_ptr<ParallelCallers> inprocCallers_, ptyCallers_;
};

using ComBenchFigures = std::array<std::array<Figures, Patterns>, Paths>;

// Round -1 warms every path up and is not counted; each round takes the
// paths in an order of its own (see OrderSeed).
void measureRounds(ComBenchRig& rig, sim::SimEngine& engine, const ComBenchArgs& a, ComBenchFigures& fig) {
    const int perRound = std::max(a.n / a.rounds, InFlight);
    std::mt19937 order(OrderSeed);
    std::array<int, Paths> paths;
    for (int r = -1; r < a.rounds; ++r) {
        std::iota(paths.begin(), paths.end(), 0);
        if (r >= 0) std::shuffle(paths.begin(), paths.end(), order);
        for (const int p : paths) {
            engine.log().clear(); // simctl's record of frames: no growth inside a measurement
            if (!a.use[p]) continue;
            for (int k = 0; k < Patterns; ++k) {
                if (!a.usePattern[k]) continue;
                Figures& kept = fig[static_cast<size_t>(p)][static_cast<size_t>(k)];
                Figures warmUp;
                (r < 0 ? warmUp : kept).measure(perRound, [&](int m) { return rig.run(p, k, m); });
                // A path that failed its warm-up is not measured.
                if (!warmUp.valid) kept.valid = false;
            }
        }
    }
}

// ---- printing --------------------------------------------------------------------------------

void printRow(const char* name, const Figures& f) {
    if (!f.measured() && f.valid) return;
    if (!f.ok()) {
        std::printf("  %-30s FAILED\n", name);
        return;
    }
    std::printf("  %-30s %9.1f us %9.1f us %9.1f us %9.1f us %8.2f\n", name, benchMedian(f.wallUs),
                best(f.wallUs), benchMedian(f.cpuUs), best(f.cpuUs), benchMedian(f.switches));
}

// The median of a series over its rounds, and how far it moves: the
// quartiles of the rounds, and the medians of the first and the second half
// of the rounds (what a run of half the rounds would have shown each time).
void printSpread(const char* name, const std::vector<double>& v, const char* beside) {
    const auto half = static_cast<std::ptrdiff_t>(v.size() / 2);
    const double m = benchMedian(v);
    const double a = benchMedian({v.begin(), v.begin() + half});
    const double b = benchMedian({v.begin() + half, v.end()});
    std::printf("  %-40s %6.2f%s; quartiles %.2f-%.2f, halves %.2f and %.2f (%.0f%% apart)\n", name, m,
                beside, benchQuantile(v, 0.25), benchQuantile(v, 0.75), a, b,
                m > 0 ? 100.0 * std::abs(a - b) / m : 0.0);
}

// The rounds' ratios a / b, with the ratio of the bests beside them.
void printRatio(const char* name, const Figures& a, const Figures& b) {
    if (!a.ok() || !b.ok()) return;
    std::vector<double> ratios;
    for (size_t i = 0; i < a.wallUs.size() && i < b.wallUs.size(); ++i)
        ratios.push_back(a.wallUs[i] / b.wallUs[i]);
    char beside[64];
    std::snprintf(beside, sizeof beside, " (bests %.2f)", best(a.wallUs) / best(b.wallUs));
    printSpread(name, ratios, beside);
}

void printPatterns(const ComBenchFigures& fig) {
    for (int k = 0; k < Patterns; ++k) {
        std::printf("\n%-32s %12s %12s %12s %12s %8s\n", PatternNames[k], "wall", "best", "CPU", "best CPU",
                    "switches");
        for (int p = 0; p < Paths; ++p)
            printRow(PathNames[p], fig[static_cast<size_t>(p)][static_cast<size_t>(k)]);
        printRatio("driver over pty / raw client of simctl", fig[Pty][static_cast<size_t>(k)],
                   fig[Raw][static_cast<size_t>(k)]);
        printRatio("driver over pty / echo floor", fig[Pty][static_cast<size_t>(k)],
                   fig[Echo][static_cast<size_t>(k)]);
        const Figures& d = fig[Pty][static_cast<size_t>(k)];
        if (d.ok()) printSpread("driver over pty, switches per transaction", d.switches, "");
    }
}

// False (with the usage on stderr) for a path or a pattern it does not
// know: that would measure nothing.
bool parseArgs(int argc, char** argv, ComBenchArgs& a) {
    if (argc > 1) a.n = std::max(std::atoi(argv[1]), 1);
    if (argc > 2) a.rounds = std::max(std::atoi(argv[2]), 1);
    const std::string onlyPath = argc > 3 ? argv[3] : "";
    const std::string onlyPattern = argc > 4 ? argv[4] : "";
    for (int p = 0; p < Paths; ++p)
        a.use[p] = onlyPath.empty() || onlyPath == PathKeys[p];
    for (int k = 0; k < Patterns; ++k)
        a.usePattern[k] = onlyPattern.empty() || onlyPattern == PatternKeys[k];
    if (std::none_of(a.use, a.use + Paths, [](bool u) { return u; }) ||
        std::none_of(a.usePattern, a.usePattern + Patterns, [](bool u) { return u; })) {
        std::fprintf(stderr, "usage: comhand_bench [transactions] [rounds] [inproc|pty|raw|echo] "
                             "[waited|parallel|ring|widget]\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ComBenchArgs args;
    if (!parseArgs(argc, argv, args)) return 2;
    plat::StderrPrompt quiet;
    plat::setUserPrompt(&quiet);
    char tmpl[] = "/tmp/comhand-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    std::string root;
    const auto network = standardSimNetwork(dir, root);
    if (!network) return 1;
    ComBenchFigures fig;
    {
        ComBenchRig rig(*network, root, dir);
        if (!rig.open(args.use)) {
            std::fprintf(stderr, "set-up failed\n");
            return 1;
        }
        measureRounds(rig, *network, args, fig);
    }
    std::filesystem::remove_all(dir);

    std::printf("32-bit reads of slave 0; %d rounds of %d transactions per path and pattern (paths in an\n",
                args.rounds, std::max(args.n / args.rounds, InFlight));
    std::printf("order drawn per round, seed %u); medians over the rounds (best: the lowest round). CPU is\n",
                OrderSeed);
    std::printf("the whole process's (driver, simulator and echo threads), switches are the process's\n");
    std::printf("context switches, both per transaction. The pseudo-terminal ratios are diagnostics:\n");
    std::printf("the driver's speed is held by flash_load_bench and block_transfer_bench.\n");
    printPatterns(fig);
    for (int p = 0; p < Paths; ++p)
        for (int k = 0; k < Patterns; ++k)
            if (args.use[p] && args.usePattern[k] &&
                !fig[static_cast<size_t>(p)][static_cast<size_t>(k)].ok()) {
                std::fprintf(stderr, "%s, %s: a transaction failed\n", PathNames[p], PatternNames[k]);
                return 1;
            }
    const Figures& cpu = fig[InProc][Waited];
    if (!cpu.ok()) return 0;
    // The goal is the median's; the lowest round shows the driver's own cost
    // without what other work on the machine adds.
    std::printf("\n");
    BenchVerdict verdict;
    verdict.check(benchMedian(cpu.cpuUs) < GoalInprocCpuUs,
                  "CPU per in-process waited read under %.0f us (median %.1f us, lowest round %.1f us)",
                  GoalInprocCpuUs, benchMedian(cpu.cpuUs), best(cpu.cpuUs));
    return verdict.exitCode();
}
