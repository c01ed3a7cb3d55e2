// The EtherCAT master's round trips on a veth pair, next to a raw echo of the
// same frames measured in the same run.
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
// Rounds alternate the three so each sees the same load; each figure is the
// median of its round, and the figures printed are the medians of the rounds
// (with their spread). Goals: GetBufI within 1.5x of the echo, the ComFrame
// read within 4x. The simulated line's own part is printed beside them (it is
// the peer's, not the master's): its time per frame from taking it in to
// sending it back (echo only, and through the slave chain), and the frames
// through it per transaction (the master's ring rounds included).
//
// Needs root: the process moves into a network namespace of its own and makes
// the pair there.
// Usage: ethercat_bench [round trips per round] [rounds]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/ecat_master.h"
#include "comm/frames.h"
#include "comm/link_pcap.h"
#include "tools/simctl/ecat_chain.h"
#include "tools/simctl/ecat_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double usSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

bool makePair() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link add kbench0 type veth peer name kbench1 && ip link set kbench0 up && "
                       "ip link set kbench1 up") == 0;
}

} // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (::geteuid() != 0 || !makePair()) {
        std::printf("ethercat_bench: skipped (needs root for a network namespace and a veth pair)\n");
        return 0;
    }
    sim::SlaveSpec spec;
    spec.number = 0;
    spec.variables = {{"pp", 0x2020, 4, false, 1, 0}};
    sim::SimEngine engine({spec});
    sim::EcatChain chain(&engine, 1);
    sim::EcatRawServer server(chain);
    if (server.open("kbench1") != 0) {
        std::printf("ethercat_bench: cannot serve kbench1\n");
        return 1;
    }

    // The echo floor: the capture library on its own.
    auto echoIo = makePcapFrameIo();
    if (echoIo->open({"kbench0", "bench"}, [](const std::string&, uint32_t) {}) != 0) {
        std::printf("ethercat_bench: cannot open kbench0 with %s\n", PcapLibraryName);
        return 1;
    }
    ecat::FrameBuilder probe;
    probe.add(ecat::Aprd, ecat::IdxDiagnostic, ecat::address(0, EcatRegDlControl), 2, nullptr);
    const size_t probeLength = probe.finish();
    constexpr size_t ProbeNumberAt = ecat::HeaderBytes + 10; // the datagram's data

    std::mutex mutex;
    std::condition_variable answered;
    int answers = 0;
    // The master's red lines, shown when the line does not come up.
    std::mutex redMutex;
    std::vector<std::string> redLines;
    auto master = std::make_unique<EtcMaster>(makePcapFrameIo(), [&](const std::string& text, uint32_t rgb) {
        if (rgb != EcatRed) return;
        std::lock_guard g(redMutex);
        redLines.push_back(text);
    });
    if (master->OpenAdapter({"kbench0", "bench"}) != 0) return 1;
    std::atomic<bool> run{true};
    std::thread exchange([&] {
        std::array<uint8_t, 256> buf{};
        while (run.load())
            if (master->ExchangeCycle(buf.data(), 5) == EcatFrameOk) {
                std::lock_guard g(mutex);
                ++answers;
                answered.notify_one();
            }
    });
    if (master->InitNetwork() != 0) {
        std::printf("ethercat_bench: the line did not initialise\n");
        std::lock_guard g(redMutex);
        for (const auto& l : redLines)
            std::printf("  %s\n", l.c_str());
        run.store(false);
        exchange.join();
        return 1;
    }
    ComFrame read{};
    buildReadFrame(read, 0x2020, 0, false);
    const std::vector<uint8_t> request(read.begin(), read.begin() + read[1] + 1);

    // One probe's round trip; a probe lost on the way is sent again and
    // timed afresh.
    std::array<uint8_t, ecat::FrameBufferBytes> rx{};
    uint16_t probeNumber = 0;
    int probesLost = 0;
    auto echoOnce = [&]() -> double {
        for (;;) {
            ++probeNumber;
            uint8_t* number = probe.data() + ProbeNumberAt;
            number[0] = static_cast<uint8_t>(probeNumber);
            number[1] = static_cast<uint8_t>(probeNumber >> 8);
            const auto t = Clock::now();
            echoIo->send({probe.data(), probeLength});
            // The master's own traffic comes back too: wait for the probe's.
            while (usSince(t) < 100'000) {
                const size_t n = echoIo->next(rx);
                if (n == probeLength && rx[16] == ecat::Aprd && rx[17] == ecat::IdxDiagnostic &&
                    rx[ProbeNumberAt] == number[0] && rx[ProbeNumberAt + 1] == number[1])
                    return usSince(t);
            }
            ++probesLost;
        }
    };
    // The line's own part of a phase: frames through it per transaction and
    // its time per frame.
    struct LineShare {
        double frames = 0;
        double usPerFrame = 0;
    };
    auto lineShare = [&](uint64_t frames0, int64_t ns0, int transactions) {
        const auto frames = static_cast<double>(server.framesAnswered() - frames0);
        return LineShare{frames / transactions,
                         frames > 0 ? static_cast<double>(server.answerNs() - ns0) / 1000.0 / frames : 0};
    };
    std::vector<double> echoUs, getUs, frameUs;
    std::vector<LineShare> echoLine, getLine, frameLine;
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> e, g, f;
        server.setEchoOnly(true);
        // What came back while the capture was not read goes first.
        for (const auto t = Clock::now(); usSince(t) < 20'000 && echoIo->next(rx) != 0;) {
        }
        uint64_t frames0 = server.framesAnswered();
        int64_t ns0 = server.answerNs();
        for (int i = 0; i < perRound; ++i)
            e.push_back(echoOnce());
        echoLine.push_back(lineShare(frames0, ns0, perRound));
        server.setEchoOnly(false);
        frames0 = server.framesAnswered();
        ns0 = server.answerNs();
        for (int i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            master->LinkDiagnostic();
            g.push_back(usSince(t));
        }
        getLine.push_back(lineShare(frames0, ns0, perRound));
        frames0 = server.framesAnswered();
        ns0 = server.answerNs();
        for (int i = 0; i < perRound; ++i) {
            std::unique_lock lk(mutex);
            const int want = answers + 1;
            const auto t = Clock::now();
            master->WriteToSlave(request.data(), request.size(), 0);
            answered.wait_for(lk, std::chrono::seconds(1), [&] { return answers >= want; });
            f.push_back(usSince(t));
        }
        frameLine.push_back(lineShare(frames0, ns0, perRound));
        echoUs.push_back(median(e));
        getUs.push_back(median(g));
        frameUs.push_back(median(f));
    }
    run.store(false);
    exchange.join();
    const double echo = median(echoUs);
    const double get = median(getUs);
    const double frame = median(frameUs);
    auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return std::array<double, 2>{*lo, *hi};
    };
    auto line = [](const std::vector<LineShare>& v) {
        std::vector<double> frames, us;
        for (const auto& s : v) {
            frames.push_back(s.frames);
            us.push_back(s.usPerFrame);
        }
        return LineShare{median(frames), median(us)};
    };
    const auto [echoLo, echoHi] = spread(echoUs);
    const auto [getLo, getHi] = spread(getUs);
    const auto [frameLo, frameHi] = spread(frameUs);
    const LineShare el = line(echoLine);
    const LineShare gl = line(getLine);
    const LineShare fl = line(frameLine);
    std::printf("%d rounds of %d; figures: median of the rounds [lowest, highest round]\n", rounds, perRound);
    std::printf("echo floor     %8.1f us per round trip [%.1f, %.1f]\n", echo, echoLo, echoHi);
    if (probesLost != 0) std::printf("               (%d probes lost and sent again)\n", probesLost);
    std::printf("GetBufI        %8.1f us  (%.2fx the echo, goal 1.5x: %s) [%.1f, %.1f]\n", get, get / echo,
                get <= 1.5 * echo ? "met" : "missed", getLo, getHi);
    std::printf("ComFrame read  %8.1f us  (%.2fx the echo, goal 4x: %s) [%.1f, %.1f]\n", frame, frame / echo,
                frame <= 4 * echo ? "met" : "missed", frameLo, frameHi);
    std::printf("the simulated line (the peer): per frame, in to out: echo only %.1f us, through the slaves "
                "%.1f us (GetBufI phase) %.1f us (ComFrame phase)\n",
                el.usPerFrame, gl.usPerFrame, fl.usPerFrame);
    std::printf("  frames through it per transaction, ring rounds included: echo %.1f, GetBufI %.1f, "
                "ComFrame read %.1f\n",
                el.frames, gl.frames, fl.frames);
    return 0;
}
