// The EtherCAT master's round trips on a veth pair, next to a raw echo of the
// same frames measured in the same run.
//
//   echo floor    a GetBufI-sized frame sent through the capture library and
//                 read back from a peer that returns every frame at once
//                 (raw socket on the far end): the cost of the wire itself
//   GetBufI       one addressed read by the master (the link diagnostic's
//                 first step: GetBufI, answer counted by the exchange thread)
//   ComFrame read a controller read request written into slave 0's receive
//                 ring and its answer cut from the transmit ring
// Rounds alternate the three so each sees the same load; each figure is the
// median of its round. Goals: GetBufI within 1.5x of the echo, the ComFrame
// read within 4x.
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

double usSince(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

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

    std::mutex mutex;
    std::condition_variable answered;
    int answers = 0;
    auto master = std::make_unique<EtcMaster>(makePcapFrameIo(), [](const std::string&, uint32_t) {});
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
        run.store(false);
        exchange.join();
        return 1;
    }
    ComFrame read{};
    buildReadFrame(read, 0x2020, 0, false);
    const std::vector<uint8_t> request(read.begin(), read.begin() + read[1] + 1);

    std::vector<double> echoUs, getUs, frameUs;
    std::array<uint8_t, ecat::FrameBufferBytes> rx{};
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> e, g, f;
        server.setEchoOnly(true);
        for (int i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            echoIo->send({probe.data(), probeLength});
            // The master's own traffic comes back too: wait for the probe's.
            for (;;) {
                const size_t n = echoIo->next(rx);
                if (n == probeLength && rx[16] == ecat::Aprd && rx[17] == ecat::IdxDiagnostic) break;
            }
            e.push_back(usSince(t));
        }
        server.setEchoOnly(false);
        for (int i = 0; i < perRound; ++i) {
            const auto t = Clock::now();
            master->LinkDiagnostic();
            g.push_back(usSince(t));
        }
        for (int i = 0; i < perRound; ++i) {
            std::unique_lock lk(mutex);
            const int want = answers + 1;
            const auto t = Clock::now();
            master->WriteToSlave(request.data(), request.size(), 0);
            answered.wait_for(lk, std::chrono::seconds(1), [&] { return answers >= want; });
            f.push_back(usSince(t));
        }
        echoUs.push_back(median(e));
        getUs.push_back(median(g));
        frameUs.push_back(median(f));
    }
    run.store(false);
    exchange.join();
    const double echo = median(echoUs);
    const double get = median(getUs);
    const double frame = median(frameUs);
    std::printf("echo floor     %8.1f us per round trip\n", echo);
    std::printf("GetBufI        %8.1f us  (%.2fx the echo, goal 1.5x: %s)\n", get, get / echo,
                get <= 1.5 * echo ? "met" : "missed");
    std::printf("ComFrame read  %8.1f us  (%.2fx the echo, goal 4x: %s)\n", frame, frame / echo,
                frame <= 4 * echo ? "met" : "missed");
    return 0;
}
