// The recorder against simctl sampling in real time at 20000 Hz with rate
// divider 1, 1, 4 and 16 words per sample, 10 s each, over a pseudo-terminal
// and over TCP. Prints per run the offered samples/s (what simctl sampled),
// the achieved samples/s (what reached the session's buffer), their ratio,
// the lost samples (simctl's FIFO overruns plus gaps in the recorded
// sequence) and the peak FIFO fill. Goal: nothing lost, ratio >= 0.999.
// The reference, measured first in the same run: two bare threads passing a
// byte to and fro over a socket pair as fast as they can, for as long as one
// run: how often one round trip (two wake-ups, where a recording cycle has
// three) took longer than the slave's FIFO lasts at 16 words a sample. What
// the machine's scheduling loses there no recorder can make up.
//
// Usage: record_bench [seconds per run, default 10]
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/comhand.h"
#include "comm/link_serial.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_session.h"
#include "tests/fixtures/xnr_fixture.h"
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

struct RecBenchFigures {
    double offered = 0, achieved = 0;
    int64_t lost = 0;
    size_t peakFill = 0;
    int64_t longestGapUs = 0;
    bool ok = false;
};

// Samples whose first variable does not follow its predecessor by one: it is
// "pos", which the slave's plant counts up by one every sample.
int64_t recBenchGaps(const RecSampleBuffer& b, int words) {
    int64_t gaps = 0;
    auto value = [&](int64_t i) -> int64_t {
        return words == 1 ? b.word(i, 0) : static_cast<int64_t>(b.word(i, 0)) << 16 | b.word(i, 1);
    };
    const int64_t mask = words == 1 ? 0xFFFF : 0xFFFFFF;
    for (int64_t i = 1; i < b.collectedSamples(); ++i)
        if (((value(i) - value(i - 1)) & mask) != 1) gaps += ((value(i) - value(i - 1)) & mask) - 1;
    return gaps;
}

RecBenchFigures recBenchRun(COMHAND& driver, sim::SimEngine& engine, const std::string& dir,
                            const std::vector<const char*>& rows, bool clipFirst, double seconds) {
    RecBenchFigures f;
    sim::RecorderConfig config;
    config.realTimeHz = RecBenchRateHz;
    engine.configureRecorder(0, config);
    const sim::RecorderStats before = engine.recorderStats(0);
    // The frame log holds this run's frames only: at some 20000 frames a
    // second the runs before would only hold memory.
    engine.log().clear();
    RecBenchHost host;
    RecSession session(driver, 0, host);
    session.directory = dir;
    for (size_t r = 0; r < rows.size(); ++r) session.rows[r] = rows[r];
    session.clips[0] = clipFirst;
    session.settings.rate = 1;
    session.settings.samples = static_cast<int32_t>(RecBenchRateHz * seconds);
    const auto t0 = RecBenchClock::now();
    if (session.begin() != 0) {
        std::fprintf(stderr, "start failed: %s\n", session.errorText().c_str());
        return f;
    }
    while (session.state() != RecDone && session.state() != RecIdle) session.step();
    const double elapsed = std::chrono::duration<double>(RecBenchClock::now() - t0).count();
    const sim::RecorderStats after = engine.recorderStats(0);
    const int64_t generated = after.generated - before.generated;
    f.offered = static_cast<double>(generated) / elapsed;
    f.achieved = static_cast<double>(session.buffer().collectedSamples()) / elapsed;
    f.lost = (after.overruns - before.overruns) + recBenchGaps(session.buffer(), session.variables().front().words);
    f.peakFill = after.peakFill;
    f.longestGapUs = after.longestGapUs;
    f.ok = true;
    session.finish(1);
    return f;
}

struct RecBenchTail {
    int64_t roundTrips = 0, over = 0;
    double longestMs = 0;
};

RecBenchTail recBenchPingPong(double seconds, std::chrono::microseconds limit) {
    RecBenchTail t;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return t;
    std::thread echo([fd = fds[1]] {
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
    ::close(fds[0]);
    ::close(fds[1]);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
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
    const std::vector<std::pair<int, std::vector<const char*>>> layouts = {
        {1, {"pos"}}, {4, {"pos", "fpos"}}, {16, {"pos", "pos", "pos", "pos", "pos", "pos", "pos", "pos"}}};
    const auto fifoSpan = std::chrono::microseconds(
        static_cast<int64_t>(xnrfix::RecFixtureRecBufWords / 16 * 1000000.0 / RecBenchRateHz));
    const RecBenchTail tail = recBenchPingPong(seconds, fifoSpan);
    std::printf("reference, two threads passing a byte over a socket pair for %.0f s: %lld round trips, longest "
                "%.1f ms, %lld longer than the %u-word FIFO lasts at 16 words a sample (%.1f ms)\n",
                seconds, static_cast<long long>(tail.roundTrips), tail.longestMs, static_cast<long long>(tail.over),
                xnrfix::RecFixtureRecBufWords, static_cast<double>(fifoSpan.count()) / 1000.0);
    bool goal = true;
    for (const char* path : {"pty", "tcp"}) {
        sim::SimEngine engine(specs);
        // "pos" counts the slave's samples: pos += pp every sample, pp = 1.
        sim::PlantSpec counter;
        engine.write32(0, RecBenchPp, 1);
        if (!sim::parsePlantOption("0:pp>pos:1/1,-1", counter) || !engine.addPlant(counter)) return 1;
        RecBenchDriver driver(1, "", root, (dir / "com.sav").string(), (dir / "wddb.sav").string());
        ComSetupRecord s;
        s.answerTimeoutMs = 500;
        s.guiAlive = 0;
        s.stateRequest = 0;
        std::unique_ptr<sim::PtyServer> pty;
        std::unique_ptr<sim::TcpServer> tcp;
        int rc = 0;
        if (std::string(path) == "pty") {
            pty = std::make_unique<sim::PtyServer>(engine, false);
            if (pty->open() != 0) return 1;
            s.mode = ModeRs232;
            driver.applyComSetup(s);
            rc = driver.openCommunication(std::make_unique<SerialLink>(pty->path(), 115200, 2, 500));
        } else {
            tcp = std::make_unique<sim::TcpServer>(engine);
            if (tcp->open(0) != 0) return 1;
            s.mode = ModeEthernet;
            s.tcpNoDelay = 1;
            std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
            s.ipPort = tcp->port();
            s.protocol = 0;
            driver.applyComSetup(s);
            rc = driver.openCommunication();
        }
        if (rc != 0) {
            std::fprintf(stderr, "the %s link did not open\n", path);
            return 1;
        }
        for (const auto& [words, rows] : layouts) {
            // One word a sample: "pos" clipped to its low 16 bits.
            const RecBenchFigures f = recBenchRun(driver, engine, dir.string(), rows, words == 1, seconds);
            if (!f.ok) return 1;
            const double ratio = f.offered > 0 ? f.achieved / f.offered : 0;
            std::printf("%s, %2d words/sample: offered %9.1f samples/s, achieved %9.1f samples/s, ratio %.5f, "
                        "lost %lld, peak FIFO fill %zu words, longest gap between FIFO requests %.1f ms\n",
                        path, words, f.offered, f.achieved, ratio, static_cast<long long>(f.lost), f.peakFill,
                        static_cast<double>(f.longestGapUs) / 1000.0);
            goal = goal && f.lost == 0 && ratio >= 0.999;
        }
        driver.closeCommunication();
    }
    std::filesystem::remove_all(dir);
    std::printf("goal (0 lost, ratio >= 0.999 on both): %s\n", goal ? "met" : "NOT met");
    return 0;
}
