// Waited transactions of the driver over its Ethernet link (TCP on loopback,
// simctl serving) next to the raw round trip of a TCP echo on loopback, all
// measured in the same run, in rounds that take the paths in turn (the order
// turns with the round, so no path always follows another). Goal: the
// driver within 1.5x of the echo round trip.
//
// A third figure splits the time: the same read sent by a plain blocking
// client straight to simctl, so what simctl takes to answer is told from
// what the driver adds.
//
// Each round gives every path's wall time, CPU time (the whole process:
// driver, simctl and echo threads) and context switches per transaction.
// The ratios are taken within each round, so both sides of a ratio met the
// same load; the figures printed are the median and the best over the
// rounds. The ratio is the median of the rounds' ratios (the ratio of the
// best rounds beside it).
//
// Usage: socket_bench [transactions per round] [rounds] [path]
//   path: driver, echo or direct, to measure only that one (under a
//   profiler); the driver alone also prints each thread's switches.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_network.h"
#include "comm/comhand.h"
#include "comm/frames.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/transports.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t SocketBenchPp = 0x2020; // slave 0 "pp"
constexpr size_t SocketBenchFrame = 9;     // a read request's size

class SocketBenchDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~SocketBenchDriver() override { closeCommunication(); }
};

// A TCP echo peer on loopback: one connection, every byte written back.
class SocketBenchEcho {
  public:
    SocketBenchEcho() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(listen_, nullptr, nullptr);
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buf[256];
            for (;;) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0 || ::write(c, buf, static_cast<size_t>(n)) != n) break;
            }
            ::close(c);
        });
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        a.sin_port = htons(port_);
        ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SocketBenchEcho() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        thread_.join();
        ::close(listen_);
    }
    bool roundTrips(int n) {
        uint8_t out[SocketBenchFrame] = {0xAA, 8, 0, 1, 0x20, 0x20, 0, 0, 0};
        uint8_t in[SocketBenchFrame];
        for (int i = 0; i < n; ++i) {
            if (::write(client_, out, sizeof out) != static_cast<ssize_t>(sizeof out)) return false;
            size_t got = 0;
            while (got < sizeof in) {
                const ssize_t r = ::read(client_, in + got, sizeof in - got);
                if (r <= 0) return false;
                got += static_cast<size_t>(r);
            }
        }
        return true;
    }

  private:
    int listen_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A plain blocking client of simctl: the driver's read frame, the whole answer.
class SocketBenchDirect {
  public:
    explicit SocketBenchDirect(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        buildReadFrame(frame_, SocketBenchPp, 0, true);
    }
    ~SocketBenchDirect() { ::close(fd_); }
    bool roundTrips(int n) {
        const size_t len = static_cast<size_t>(frame_[1]) + 1;
        uint8_t in[256];
        for (int i = 0; i < n; ++i) {
            if (::write(fd_, frame_.data(), len) != static_cast<ssize_t>(len)) return false;
            size_t got = 0, want = 2;
            while (got < want) {
                const ssize_t r = ::read(fd_, in + got, want - got);
                if (r <= 0) return false;
                got += static_cast<size_t>(r);
                if (got >= 2) want = static_cast<size_t>(in[1]) + 1;
            }
        }
        return true;
    }

  private:
    int fd_ = -1;
    ComFrame frame_{};
};

struct SocketBenchSample {
    double wall = 0, cpu = 0;
    long switches = 0;
};

SocketBenchSample socketBenchNow() {
    SocketBenchSample s;
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    s.cpu = static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
    s.wall = std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    s.switches = u.ru_nvcsw + u.ru_nivcsw;
    return s;
}

// Per transaction, one figure per round.
struct SocketBenchSeries {
    std::vector<double> wall, cpu, switches;
    template <typename F> bool measure(int n, F&& f) {
        const SocketBenchSample a = socketBenchNow();
        if (!f(n)) return false;
        const SocketBenchSample b = socketBenchNow();
        wall.push_back((b.wall - a.wall) / n);
        cpu.push_back((b.cpu - a.cpu) / n);
        switches.push_back(static_cast<double>(b.switches - a.switches) / n);
        return true;
    }
};

double socketBenchMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double socketBenchBest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Each round's a / b.
std::vector<double> socketBenchRatios(const SocketBenchSeries& a, const SocketBenchSeries& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.wall.size() && i < b.wall.size(); ++i)
        r.push_back(a.wall[i] / b.wall[i]);
    return r;
}

// Voluntary and forced switches of each thread of this process so far.
std::map<int, std::pair<long, long>> socketBenchThreadSwitches() {
    std::map<int, std::pair<long, long>> out;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(t.path() / "status");
        std::string key;
        long v = 0, f = 0;
        while (in >> key) {
            if (key == "voluntary_ctxt_switches:")
                in >> v;
            else if (key == "nonvoluntary_ctxt_switches:")
                in >> f;
        }
        out[std::atoi(t.path().filename().c_str())] = {v, f};
    }
    return out;
}

void socketBenchRow(const char* name, const SocketBenchSeries& s) {
    if (s.wall.empty()) return;
    std::printf("  %-34s %8.2f %8.2f %8.2f %8.2f\n", name, socketBenchMedian(s.wall), socketBenchBest(s.wall),
                socketBenchMedian(s.cpu), socketBenchMedian(s.switches));
}

} // namespace

int main(int argc, char** argv) {
    // Many short rounds: every path meets a busy machine's quiet moments alike.
    const int n = std::max(argc > 1 ? std::atoi(argv[1]) : 1000, 1);
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 40, 1);
    const std::string only = argc > 3 ? argv[3] : "";
    const char* const keys[3] = {"driver", "echo", "direct"};
    bool use[3];
    for (int p = 0; p < 3; ++p)
        use[p] = only.empty() || only == keys[p];
    // A name it does not know would measure nothing and report the goals as met.
    if (std::none_of(use, use + 3, [](bool u) { return u; })) {
        std::fprintf(stderr, "usage: socket_bench [transactions] [rounds] [driver|echo|direct]\n");
        return 2;
    }
    plat::ScriptedPrompt prompt;
    const auto dir = std::filesystem::temp_directory_path() / ("socket_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string root;
    auto engine = standardSimNetwork(dir.string(), root);
    if (!engine) return 1;
    sim::TcpServer tcp(*engine);
    if (tcp.open(0) != 0) return 1;
    SocketBenchDriver driver(1, "", root, (dir / "com.sav").string(), (dir / "wddb.sav").string());
    ComSetupRecord s;
    s.mode = ModeEthernet;
    s.answerTimeoutMs = 1000;
    s.guiAlive = 0;
    s.stateRequest = 0;
    s.tcpNoDelay = 1;
    std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
    s.ipPort = tcp.port();
    s.protocol = 0;
    driver.applyComSetup(s);
    if (driver.openCommunication() != 0) {
        std::fprintf(stderr, "the Ethernet link did not open\n");
        return 1;
    }
    SocketBenchEcho echo;
    SocketBenchDirect direct(tcp.port());
    auto waited = [&](int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            if (driver.readVarAtAddress(0, SocketBenchPp, v) != 0) return false;
        return true;
    };
    auto run = [&](int p, int count) {
        return p == 0 ? waited(count) : p == 1 ? echo.roundTrips(count) : direct.roundTrips(count);
    };
    // Warm-up: every path once, unmeasured.
    for (int p = 0; p < 3; ++p)
        if (use[p] && !run(p, std::min(n, 200))) return 1;
    const auto threadsBefore = socketBenchThreadSwitches();
    SocketBenchSeries series[3];
    for (int r = 0; r < rounds; ++r) {
        engine->log().clear(); // simctl's record of frames: no growth inside a measurement
        for (int k = 0; k < 3; ++k) {
            const int p = (r + k) % 3;
            if (use[p] && !series[p].measure(n, [&](int c) { return run(p, c); })) {
                std::fprintf(stderr, "a transaction failed\n");
                return 1;
            }
        }
    }
    const auto threadsAfter = socketBenchThreadSwitches();
    driver.closeCommunication();
    std::filesystem::remove_all(dir);
    std::printf("%d rounds of %d transactions per path; per transaction:\n", rounds, n);
    std::printf("  %-34s %8s %8s %8s %8s\n", "", "wall us", "best us", "CPU us", "switches");
    socketBenchRow("waited read, Ethernet link (TCP)", series[0]);
    socketBenchRow("raw TCP echo round trip", series[1]);
    socketBenchRow("plain client straight to simctl", series[2]);
    if (only == "driver") {
        std::printf("switches per transaction of each thread (voluntary, forced):\n");
        const double count = static_cast<double>(n) * rounds;
        for (const auto& [tid, after] : threadsAfter) {
            const auto it = threadsBefore.find(tid);
            const auto before = it != threadsBefore.end() ? it->second : std::pair<long, long>{0, 0};
            const double v = static_cast<double>(after.first - before.first) / count;
            const double f = static_cast<double>(after.second - before.second) / count;
            if (v + f >= 0.01) std::printf("  thread %d: %.2f, %.2f\n", tid, v, f);
        }
    }
    if (!use[0] || !use[1] || !use[2]) return 0;
    const auto vsEcho = socketBenchRatios(series[0], series[1]);
    const auto vsDirect = socketBenchRatios(series[0], series[2]);
    std::printf("driver / plain client of simctl: median %.2fx, bests %.2fx (what the driver adds)\n",
                socketBenchMedian(vsDirect),
                socketBenchBest(series[0].wall) / socketBenchBest(series[2].wall));
    const double ratio = socketBenchMedian(vsEcho);
    std::printf("ratio: median %.2fx, bests %.2fx (goal within 1.5x: %s)\n", ratio,
                socketBenchBest(series[0].wall) / socketBenchBest(series[1].wall),
                ratio <= 1.5 ? "met" : "NOT met");
    return ratio <= 1.5 ? 0 : 2;
}
