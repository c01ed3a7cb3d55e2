// The EtherCAT master's round trips on a veth pair, next to a raw echo of the
// same frames measured in the same run, and what an idle master costs.
//
//   echo floor    a GetBufI-sized frame sent through the capture library and
//                 read back from a peer that returns every frame at once
//                 (raw socket on the far end): the cost of the wire itself.
//                 Each probe carries a number of its own, so only its own
//                 answer ends its wait (the master's answers of the other
//                 phases look the same and stay in the capture's buffer)
//   GetBufI       one addressed read by the master (the link diagnostic's
//                 first step: GetBufI, answer counted by the exchange thread)
//   ComFrame read a controller read request written into slave 0's receive
//                 ring and its answer cut from the transmit ring
//   idle          a line of 32 slaves with nothing asked: the processor time
//                 of the master's exchange thread and the frames on the line
//                 over a span, then the first ComFrame read after it next to
//                 reads that follow each other at once. A span starts once
//                 the rounds the last reads' answers keep going are over
//                 (EcatRingActiveMs)
// Rounds alternate the three round trips so each sees the same load; each
// figure is the median of its round, and the figures printed are the medians
// of the rounds (with their spread). Goals: GetBufI within 1.5x of the echo,
// the ComFrame read within 4x; the idle master below 2% of a core, and the
// first read after idle less than 1 ms slower. The simulated line's own part
// is printed beside them (it is the peer's, not the master's): its time per
// frame from taking it in to sending it back (echo only, and through the
// slave chain), and the frames through it per transaction (the master's ring
// rounds included). Each goal ends in a line of its own, met or missed; the
// exit code is 2 when one was missed, 1 when the line does not come up.
//
// Needs root: the process moves into a network namespace of its own and makes
// the pair there.
// Usage: ethercat_bench [round trips per round] [rounds]
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "comm/ecat_master.h"
#include "comm/frames.h"
#include "comm/link_pcap.h"
#include "tools/simctl/ecat_chain.h"
#include "tools/simctl/ecat_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double GetBufIGoal = 1.5;    // x the echo
constexpr double ComFrameGoal = 4;     // x the echo
constexpr double IdleCpuGoal = 2;      // % of a core
constexpr double IdleAddedGoal = 1000; // us
constexpr int IdleSlaves = 32;
constexpr int IdleRounds = 5;
constexpr auto IdleSpan = std::chrono::milliseconds(500);
constexpr auto SettleSpan = std::chrono::milliseconds(300);
// The rounds behind a ring's last bytes, and a poll period more.
constexpr auto RingActiveSpan = std::chrono::milliseconds(EcatRingActiveMs + EcatIdlePollMs);
constexpr int ReadsBehindEachOther = 20;
constexpr long ExchangeSliceMs = 100;
constexpr long AnswerWaitMs = 1000;
constexpr const char* MasterEnd = "kbench0";
constexpr const char* LineEnd = "kbench1";

double usSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

bool makePair() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link add kbench0 type veth peer name kbench1 && ip link set kbench0 up && "
                       "ip link set kbench1 up") == 0;
}

std::array<double, 2> spread(const std::vector<double>& v) {
    if (v.empty()) return {0, 0};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, *hi};
}

// A master on the pair's one end with its exchange thread, in front of a
// chain of simulated slaves served on the other end.
class BenchLine {
  public:
    explicit BenchLine(int slaves) : engine_(specs(slaves)), chain_(&engine_, slaves), server_(chain_) {
        ComFrame read{};
        buildReadFrame(read, 0x2020, 0, false);
        request_.assign(read.begin(), read.begin() + read[1] + 1);
    }
    ~BenchLine() {
        run_.store(false);
        if (master_) master_->interrupt();
        if (exchange_.joinable()) exchange_.join();
        master_.reset();
        server_.close();
    }
    BenchLine(const BenchLine&) = delete;
    BenchLine& operator=(const BenchLine&) = delete;

    // The line served, the adapter open and the network initialised; false
    // after saying why.
    bool up() {
        if (server_.open(LineEnd) != 0) {
            std::printf("ethercat_bench: cannot serve %s\n", LineEnd);
            return false;
        }
        master_ =
            std::make_unique<EtcMaster>(makePcapFrameIo(), [this](const std::string& text, uint32_t rgb) {
                if (rgb != EcatRed) return;
                std::lock_guard g(redMutex_);
                redLines_.push_back(text);
            });
        if (master_->OpenAdapter({MasterEnd, "bench"}) != 0) {
            std::printf("ethercat_bench: cannot open %s with %s\n", MasterEnd, PcapLibraryName);
            return false;
        }
        run_.store(true);
        exchange_ = std::thread([this] { exchangeLoop(); });
        if (master_->InitNetwork() == 0) return true;
        std::printf("ethercat_bench: the line did not initialise\n");
        std::lock_guard g(redMutex_);
        for (const auto& l : redLines_)
            std::printf("  %s\n", l.c_str());
        return false;
    }

    double linkDiagnosticUs() {
        const auto t = Clock::now();
        master_->LinkDiagnostic();
        return usSince(t);
    }

    // The answer is handed over as the master hands its own to a waiting
    // caller: the waiter looks for it a while before it sleeps.
    double comFrameReadUs() {
        answered_.reset();
        const auto t = Clock::now();
        master_->WriteToSlave(request_.data(), request_.size(), 0);
        answered_.wait(AnswerWaitMs);
        return usSince(t);
    }

    // The processor time the exchange thread has used so far.
    double exchangeCpuSeconds() {
        clockid_t id{};
        timespec t{};
        if (pthread_getcpuclockid(exchange_.native_handle(), &id) != 0 || clock_gettime(id, &t) != 0)
            return 0;
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }

    sim::EcatRawServer& server() { return server_; }

  private:
    static std::vector<sim::SlaveSpec> specs(int slaves) {
        std::vector<sim::SlaveSpec> out(static_cast<size_t>(slaves));
        for (int i = 0; i < slaves; ++i) {
            out[static_cast<size_t>(i)].number = i;
            out[static_cast<size_t>(i)].variables = {{"pp", 0x2020, 4, false, 1, 0}};
        }
        return out;
    }

    // As the driver's receive loop runs it: calls of up to ExchangeSliceMs,
    // ended early by interrupt().
    void exchangeLoop() {
        std::array<uint8_t, 256> buf{};
        while (run_.load())
            if (master_->ExchangeCycle(buf.data(), ExchangeSliceMs) == EcatFrameOk) answered_.set();
    }

    sim::SimEngine engine_;
    sim::EcatChain chain_;
    sim::EcatRawServer server_;
    std::unique_ptr<EtcMaster> master_;
    std::vector<uint8_t> request_;
    EcatSignal answered_;
    std::mutex redMutex_; // the master's red lines, shown when the line does not come up
    std::vector<std::string> redLines_;
    std::atomic<bool> run_{false};
    std::thread exchange_;
};

// The echo floor: numbered probes through the capture library on their own.
class EchoProbe {
  public:
    EchoProbe() {
        probe_.add(ecat::Aprd, ecat::IdxDiagnostic, ecat::address(0, EcatRegDlControl), 2, nullptr);
        length_ = probe_.finish();
    }
    bool open() {
        if (io_->open({MasterEnd, "bench"}, [](const std::string&, uint32_t) {}) == 0) return true;
        std::printf("ethercat_bench: cannot open %s with %s\n", MasterEnd, PcapLibraryName);
        return false;
    }
    // What came back while the capture was not read goes first.
    void drain() {
        for (const auto t = Clock::now(); usSince(t) < 20'000 && io_->next(rx_) != 0;) {
        }
    }
    // One probe's round trip; a probe lost on the way is sent again and
    // timed afresh.
    double roundTripUs() {
        for (;;) {
            ++number_;
            uint8_t* number = probe_.data() + NumberAt;
            number[0] = static_cast<uint8_t>(number_);
            number[1] = static_cast<uint8_t>(number_ >> 8);
            const auto t = Clock::now();
            io_->send({probe_.data(), length_});
            // The master's own traffic comes back too: wait for the probe's.
            while (usSince(t) < 100'000) {
                const size_t n = io_->next(rx_);
                if (n == length_ && rx_[16] == ecat::Aprd && rx_[17] == ecat::IdxDiagnostic &&
                    rx_[NumberAt] == number[0] && rx_[NumberAt + 1] == number[1])
                    return usSince(t);
            }
            ++lost_;
        }
    }
    int lost() const { return lost_; }

  private:
    static constexpr size_t NumberAt = ecat::HeaderBytes + 10; // the datagram's data
    std::unique_ptr<EcatFrameIo> io_ = makePcapFrameIo();
    ecat::FrameBuilder probe_;
    size_t length_ = 0;
    uint16_t number_ = 0;
    int lost_ = 0;
    std::array<uint8_t, ecat::FrameBufferBytes> rx_{};
};

// The line's own part of a phase: frames through it per transaction and its
// time per frame.
struct LineShare {
    double frames = 0;
    double usPerFrame = 0;
};

// One kind of round trip over the rounds: the median of each round and the
// line's share in it.
struct Phase {
    std::vector<double> roundUs;
    std::vector<LineShare> line;

    template <class Once> void round(sim::EcatRawServer& server, int n, Once once) {
        const uint64_t frames0 = server.framesAnswered();
        const int64_t ns0 = server.answerNs();
        std::vector<double> us;
        for (int i = 0; i < n; ++i)
            us.push_back(once());
        roundUs.push_back(benchMedian(us));
        const auto frames = static_cast<double>(server.framesAnswered() - frames0);
        line.push_back(
            {frames / n, frames > 0 ? static_cast<double>(server.answerNs() - ns0) / 1000.0 / frames : 0});
    }
    double us() const { return benchMedian(roundUs); }
    LineShare share() const {
        std::vector<double> frames, us;
        for (const auto& s : line) {
            frames.push_back(s.frames);
            us.push_back(s.usPerFrame);
        }
        return {benchMedian(frames), benchMedian(us)};
    }
};

struct RoundTrips {
    Phase echo, get, frame;
    int probesLost = 0;
};

// The three round trips over a line of one slave; false when it does not
// come up.
bool measureRoundTrips(int perRound, int rounds, RoundTrips& out) {
    BenchLine line(1);
    EchoProbe probe;
    if (!line.up() || !probe.open()) return false;
    sim::EcatRawServer& server = line.server();
    for (int r = 0; r < rounds; ++r) {
        server.setEchoOnly(true);
        probe.drain();
        out.echo.round(server, perRound, [&] { return probe.roundTripUs(); });
        server.setEchoOnly(false);
        out.get.round(server, perRound, [&] { return line.linkDiagnosticUs(); });
        out.frame.round(server, perRound, [&] { return line.comFrameReadUs(); });
    }
    out.probesLost = probe.lost();
    return true;
}

// Prints the round trips and judges their goals.
void printRoundTrips(const RoundTrips& m, int perRound, int rounds, BenchVerdict& verdict) {
    const double echo = m.echo.us(), get = m.get.us(), frame = m.frame.us();
    const auto [echoLo, echoHi] = spread(m.echo.roundUs);
    const auto [getLo, getHi] = spread(m.get.roundUs);
    const auto [frameLo, frameHi] = spread(m.frame.roundUs);
    std::printf("%d rounds of %d; figures: median of the rounds [lowest, highest round]\n", rounds, perRound);
    std::printf("echo floor     %8.1f us per round trip [%.1f, %.1f]\n", echo, echoLo, echoHi);
    if (m.probesLost != 0) std::printf("               (%d probes lost and sent again)\n", m.probesLost);
    std::printf("GetBufI        %8.1f us  (%.2fx the echo) [%.1f, %.1f]\n", get, get / echo, getLo, getHi);
    std::printf("ComFrame read  %8.1f us  (%.2fx the echo) [%.1f, %.1f]\n", frame, frame / echo, frameLo,
                frameHi);
    const LineShare el = m.echo.share(), gl = m.get.share(), fl = m.frame.share();
    std::printf("the simulated line (the peer): per frame, in to out: echo only %.1f us, through the slaves "
                "%.1f us (GetBufI phase) %.1f us (ComFrame phase)\n",
                el.usPerFrame, gl.usPerFrame, fl.usPerFrame);
    std::printf("  frames through it per transaction, ring rounds included: echo %.1f, GetBufI %.1f, "
                "ComFrame read %.1f\n",
                el.frames, gl.frames, fl.frames);
    verdict.check(get <= GetBufIGoal * echo, "GetBufI within %.1fx the echo (%.2fx)", GetBufIGoal,
                  get / echo);
    verdict.check(frame <= ComFrameGoal * echo, "ComFrame read within %.0fx the echo (%.2fx)", ComFrameGoal,
                  frame / echo);
}

struct IdleFigures {
    std::vector<double> cpuPercent;
    std::vector<double> framesPerSecond;
    std::vector<double> firstUs;
    std::vector<double> behindUs;
};

// Spans of an idle line of 32 slaves, each followed by a ComFrame read and
// reads right behind it; false when the line does not come up.
bool measureIdle(IdleFigures& out) {
    BenchLine line(IdleSlaves);
    if (!line.up()) return false;
    // The initialisation's frames and its first rounds are through first.
    std::this_thread::sleep_for(SettleSpan);
    for (int r = 0; r < IdleRounds; ++r) {
        if (r > 0) std::this_thread::sleep_for(RingActiveSpan);
        const double cpu0 = line.exchangeCpuSeconds();
        const uint64_t frames0 = line.server().framesAnswered();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(IdleSpan);
        const double seconds = usSince(t0) / 1e6;
        out.cpuPercent.push_back(100 * (line.exchangeCpuSeconds() - cpu0) / seconds);
        out.framesPerSecond.push_back(static_cast<double>(line.server().framesAnswered() - frames0) /
                                      seconds);
        out.firstUs.push_back(line.comFrameReadUs());
        std::vector<double> behind;
        for (int i = 0; i < ReadsBehindEachOther; ++i)
            behind.push_back(line.comFrameReadUs());
        out.behindUs.push_back(benchMedian(behind));
    }
    return true;
}

// Prints the idle figures and judges their goals.
void printIdle(const IdleFigures& m, BenchVerdict& verdict) {
    const double cpu = benchMedian(m.cpuPercent), first = benchMedian(m.firstUs);
    const double behind = benchMedian(m.behindUs), added = first - behind;
    const auto [cpuLo, cpuHi] = spread(m.cpuPercent);
    std::printf("idle master, %d slaves, %d spans of %lld ms: exchange thread %.2f%% of a core [%.2f, %.2f], "
                "%.0f frames/s on the line\n",
                IdleSlaves, IdleRounds, static_cast<long long>(IdleSpan.count()), cpu, cpuLo, cpuHi,
                benchMedian(m.framesPerSecond));
    std::printf("first ComFrame read after idle %.1f us, reads right behind each other %.1f us\n", first,
                behind);
    verdict.check(cpu < IdleCpuGoal, "idle master with %d slaves below %.0f%% of a core (%.2f%%)", IdleSlaves,
                  IdleCpuGoal, cpu);
    verdict.check(added < IdleAddedGoal, "first ComFrame read after idle less than %.0f us slower (%+.1f us)",
                  IdleAddedGoal, added);
}

} // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (::geteuid() != 0 || !makePair()) {
        // Not measured is not met: a run without root must not read as a pass.
        std::printf("ethercat_bench: skipped (needs root for a network namespace and a veth pair)\n");
        return BenchSkipped;
    }
    BenchVerdict verdict;
    RoundTrips trips;
    if (!measureRoundTrips(perRound, rounds, trips)) return 1;
    printRoundTrips(trips, perRound, rounds, verdict);
    IdleFigures idle;
    if (!measureIdle(idle)) return 1;
    printIdle(idle, verdict);
    return verdict.exitCode();
}
