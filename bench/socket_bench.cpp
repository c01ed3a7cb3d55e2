// Waited transactions of the driver over its Ethernet link (TCP on loopback,
// simctl serving) next to the raw round trip of a TCP echo on loopback, both
// measured in the same run, in alternating rounds; each figure is the best
// round. Goal: the driver within 1.5x of the echo round trip.
//
// A third figure splits the time: the same read sent by a plain blocking
// client straight to simctl, so what simctl takes to answer is told from
// what the driver adds (the answer is dealt with on its socket's receive
// thread, which wakes the waiting caller: one hand-off between threads the
// echo does not have).
//
// Usage: socket_bench [transactions per round] [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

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

template <typename F>
double socketBenchTime(int n, F&& f) {
    const auto t0 = Clock::now();
    if (!f(n)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    // Many short rounds: every figure meets a busy machine's quiet moments alike.
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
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
    waited(200);
    echo.roundTrips(200);
    direct.roundTrips(200);
    double bestDriver = 1e18, bestEcho = 1e18, bestDirect = 1e18;
    for (int r = 0; r < rounds; ++r) {
        engine->log().clear(); // simctl's record of frames: no growth inside a measurement
        const double d = socketBenchTime(n, waited);
        const double e = socketBenchTime(n, [&](int c) { return echo.roundTrips(c); });
        const double x = socketBenchTime(n, [&](int c) { return direct.roundTrips(c); });
        if (d < 0 || e < 0 || x < 0) {
            std::fprintf(stderr, "a transaction failed\n");
            return 1;
        }
        bestDriver = std::min(bestDriver, d);
        bestEcho = std::min(bestEcho, e);
        bestDirect = std::min(bestDirect, x);
    }
    driver.closeCommunication();
    std::filesystem::remove_all(dir);
    std::printf("waited read over the Ethernet link (TCP loopback): %.2f us\n", bestDriver);
    std::printf("raw TCP echo round trip (loopback):               %.2f us\n", bestEcho);
    std::printf("the same read, plain client straight to simctl:   %.2f us (simctl's share)\n", bestDirect);
    std::printf("driver / plain client of simctl: %.2fx (what the driver adds)\n", bestDriver / bestDirect);
    std::printf("ratio: %.2fx (goal within 1.5x)\n", bestDriver / bestEcho);
    return 0;
}
