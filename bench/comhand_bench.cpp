// Speed of the driver's waited transactions. Against the simulated network
// in-process and over a pseudo-terminal, it runs N waited reads one after the
// other and prints transactions per second and CPU time per transaction (the
// whole process: driver and simulator threads). In the same run it measures
// the raw round trip of a pseudo-terminal whose peer only echoes the request
// (a read request and its answer have the same length) and prints the ratio
// of the driver's time per transaction to it. Goal: the driver adds less than
// 20% to the raw round trip.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "comm/comhand.h"
#include "comm/link_serial.h"
#include "platform/sys/user_prompt.h"
#include "bench/bench_network.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t PpAddr = 0x2020; // slave 0 "pp" of the standard fixture

double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Figures {
    int done = 0; // operations that succeeded; the figures are valid only when all did
    int asked = 0;
    double perSecond = 0;
    double usPerOp = 0;
    double cpuUsPerOp = 0;
    bool valid() const { return asked > 0 && done == asked; }
};

template <class F> Figures measure(int n, F&& op) {
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    int done = 0;
    for (; done < n; ++done)
        if (!op()) {
            std::fprintf(stderr, "operation %d failed\n", done);
            break;
        }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    if (done == 0) return {0, n};
    return {done, n, done / wall, wall * 1e6 / done, cpu * 1e6 / done};
}


Figures driverRun(COMHAND& driver, std::unique_ptr<Link> link, int n) {
    ComSetupRecord s;
    s.mode = ModeRs232;
    s.answerTimeoutMs = 500;
    s.guiAlive = 0;
    driver.applyComSetup(s);
    if (driver.openCommunication(std::move(link)) != 0) return {};
    uint32_t v = 0;
    driver.readVarAtAddress(0, PpAddr, v); // warm-up
    const Figures f = measure(n, [&] { return driver.readVarAtAddress(0, PpAddr, v) == 0; });
    driver.closeCommunication();
    return f;
}

// Request, then the whole answer, over a serial link; false on any failure.
bool exchange(SerialLink& client, std::span<const uint8_t> request, size_t answerBytes) {
    uint8_t answer[ComAnswerBufferSize];
    if (client.send(request) != 0) return false;
    size_t have = 0;
    while (have < answerBytes) {
        size_t got = 0;
        if (client.receive({answer + have, answerBytes - have}, std::chrono::milliseconds(500), got) != 0)
            return false;
        have += got;
    }
    return true;
}

// The simulator over a pseudo-terminal without the driver: its own share.
Figures rawSimRun(sim::SimEngine& engine, int n) {
    sim::PtyServer server(engine, false);
    if (server.open() != 0) return {};
    SerialLink client(server.path(), 115200, 2, 500);
    if (client.open() != 0) return {};
    ComFrame f{};
    buildReadFrame(f, PpAddr, 0, false);
    const auto request = frameBytes(f);
    exchange(client, request, 8);
    const Figures fig = measure(n, [&] { return exchange(client, request, 8); });
    client.close();
    server.close();
    return fig;
}

// A pseudo-terminal whose peer writes back every byte it reads.
Figures rawEchoRun(int n) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    SerialLink client(::ptsname(master), 115200, 2, 500);
    if (client.open() != 0) return {};
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buf[512];
        pollfd p{master, POLLIN, 0};
        while (!stop.load())
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t r = ::read(master, buf, sizeof buf);
                if (r > 0 && ::write(master, buf, static_cast<size_t>(r)) != r) break;
            }
    });
    ComFrame f{};
    buildReadFrame(f, PpAddr, 0, false);
    const auto request = frameBytes(f);
    auto roundTrip = [&] { return exchange(client, request, request.size()); };
    roundTrip();
    const Figures fig = measure(n, roundTrip);
    stop.store(true);
    echo.join();
    client.close();
    ::close(master);
    return fig;
}

void print(const char* name, const Figures& f) {
    if (!f.valid()) {
        std::printf("%-40s INVALID: %d of %d operations succeeded\n", name, f.done, f.asked);
        return;
    }
    std::printf("%-40s %9.0f /s %9.1f us wall %9.1f us CPU\n", name, f.perSecond, f.usPerOp, f.cpuUsPerOp);
}

void printRatio(const char* name, const Figures& a, const Figures& b) {
    if (!a.valid() || !b.valid()) {
        std::printf("%-40s n/a (a run was invalid)\n", name);
        return;
    }
    const double r = a.usPerOp / b.usPerOp;
    std::printf("%-40s %9.2f  (%+.0f%%)\n", name, r, (r - 1) * 100);
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    plat::StderrPrompt quiet;
    plat::setUserPrompt(&quiet);
    char tmpl[] = "/tmp/comhand-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    std::string root;
    const auto network = standardSimNetwork(tmpl, root);
    if (!network) return 1;
    sim::SimEngine& engine = *network;
    const Figures raw = rawEchoRun(n);
    const Figures rawSim = rawSimRun(engine, n);
    Figures inproc, pty;
    {
        COMHAND driver(1, "", root, std::string(tmpl) + "/com.sav", std::string(tmpl) + "/wddb.sav");
        inproc = driverRun(driver, std::make_unique<SimInProcLink>(engine), n);
        sim::PtyServer server(engine, false);
        if (server.open() != 0) return 1;
        pty = driverRun(driver, std::make_unique<SerialLink>(server.path(), 115200, 0, 500), n);
        server.close();
    }
    std::filesystem::remove_all(tmpl);
    std::printf("%d waited 32-bit reads of slave 0 per run, one at a time; CPU is the whole process's\n", n);
    std::printf("(driver and simulator threads) per transaction. The raw round trips use a\n");
    std::printf("pseudo-terminal opened the same way as the driver's, in the same run.\n\n");
    std::printf("%-40s %12s %15s %14s\n", "", "per second", "wall per op", "CPU per op");
    print("driver, simctl in-process", inproc);
    print("driver, simctl over pty", pty);
    print("raw pty round trip, echo peer", raw);
    print("raw client, simctl over pty", rawSim);
    std::printf("\n");
    printRatio("driver over pty / raw echo round trip", pty, raw);
    printRatio("driver over pty / raw client of simctl", pty, rawSim);
    std::printf("goal: driver over pty / raw echo round trip below 1.20\n");
    return 0;
}
