// Main-program loads through the driver: one flash page over simctl's TCP
// server (loopback), and 8192 words over its paced pseudo-terminal (the bytes
// take their wire time at the line's speed) at 115200 and 921600 baud. Each
// stands beside a raw client that replays the same request frames on the same
// kind of link, waits for the answers the load waited for, and sleeps the
// load's poll pauses — all in one run. The ratio says what the load adds to
// the wire and the boot firmware's own time. Goal: load <= 1.2 x raw.
//
// Usage: flash_load_bench [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "comm/link_serial.h"
#include "firmware/core/flash_steps.h"
#include "tests/firmware/flash_support.h"
#include "tools/simctl/transports.h"

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr size_t BenchWords = 8192;
// One flash page of the main program's region (its end keeps the attributes).
constexpr size_t BenchPageWords = 0x7F00;
constexpr int BenchTcp = 0; // "baud" of the TCP case
constexpr double BenchGoal = 1.2;

// The test host with the real clock: the poll pauses are real and counted.
class BenchHost : public flashtest::FlashTestHost {
  public:
    void sleepMs(long ms) override {
        slept += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(BenchClock::now().time_since_epoch())
            .count();
    }
    long slept = 0;
};

speed_t benchSpeed(int baud) {
    return baud == 921600 ? B921600 : B115200;
}

// Whether the boot firmware answers a request of this command.
bool benchAnswered(uint8_t command) {
    return command != 2 && command != 3 && command != 4 && command != 5 && command != 0x23 && command != 24;
}

int benchOpenPty(const std::string& path, int baud) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetospeed(&t, benchSpeed(baud));
    ::cfsetispeed(&t, benchSpeed(baud));
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

int benchConnectTcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The raw client: writes each frame on `fd` and reads the answer when one is due.
double replay(int fd, const std::vector<sim::Bytes>& frames, long pausesMs) {
    if (fd < 0) return -1;
    const auto began = BenchClock::now();
    std::vector<uint8_t> in;
    uint8_t buf[512];
    for (const sim::Bytes& f : frames) {
        if (::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) break;
        if (!benchAnswered(f[3])) continue;
        size_t len = 0;
        for (;;) {
            if (in.size() >= 2 && in.size() >= static_cast<size_t>(in[1]) + 1) {
                len = static_cast<size_t>(in[1]) + 1;
                break;
            }
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            in.insert(in.end(), buf, buf + n);
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(len, in.size())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs));
    return std::chrono::duration<double, std::milli>(BenchClock::now() - began).count();
}

struct BenchResult {
    double loadMs = 0;
    double rawMs = 0;
};

// Opens the driver on simctl's TCP server (`baud` BenchTcp) or its paced
// pseudo-terminal at `baud`.
bool benchOpen(COMHAND& driver, int baud, sim::PtyServer& server, sim::TcpServer& tcp) {
    ComSetupRecord setup;
    setup.answerTimeoutMs = 1000;
    setup.guiAlive = 0;
    if (baud == BenchTcp) {
        if (tcp.open(0) != 0) return false;
        setup.mode = ModeEthernet;
        setup.stateRequest = 0;
        setup.tcpNoDelay = 1;
        std::snprintf(setup.ipAddress, sizeof setup.ipAddress, "127.0.0.1");
        setup.ipPort = tcp.port();
        setup.protocol = 0;
        driver.applyComSetup(setup);
        return driver.openCommunication() == 0;
    }
    if (server.open() != 0) return false;
    setup.mode = ModeRs232;
    driver.applyComSetup(setup);
    return driver.openCommunication(std::make_unique<SerialLink>(server.path(), baud, 2, 1000)) == 0;
}

bool runOnce(int baud, size_t wordCount, BenchResult& out) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("flash_load_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string root = flashtest::writeFlashDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) return false;
    sim::SimEngine engine(specs);
    engine.write32(0, *engine.addressOf(0, "SS2"), 1);
    engine.setBoot(0, true);
    sim::PtyServer server(engine, false, true);
    sim::TcpServer tcp(engine);
    COMHAND driver(1, "", root, dir + "/com.sav", dir + "/wddb.sav");
    if (!benchOpen(driver, baud, server, tcp)) return false;
    BenchHost host;
    host.mode = FlashModeBoot;
    FlashSteps steps(driver, host);
    steps.setClearValue(flashtest::TestClearValue);
    const std::string image = root + "M7/M7.edb";
    flashtest::writeText(image, flashtest::imageText({flashtest::testWords(wordCount, 5), "M7main"}));
    engine.log().clear();
    const auto began = BenchClock::now();
    const int r = steps.loadFile(LoadKindMdp, image, "edb", false, true);
    out.loadMs = std::chrono::duration<double, std::milli>(BenchClock::now() - began).count();
    if (r != 1) {
        std::fprintf(stderr, "load failed:\n%s", host.dump().c_str());
        return false;
    }
    std::vector<sim::Bytes> frames;
    for (const auto& e : engine.log().entries())
        if (e.direction == sim::Direction::Received && e.bytes.size() > 3 && (e.bytes[2] & 0x1F) == 0)
            frames.push_back(e.bytes);
    driver.closeCommunication();
    engine.setBoot(0, true);
    const int fd = baud == BenchTcp ? benchConnectTcp(tcp.port()) : benchOpenPty(server.path(), baud);
    out.rawMs = replay(fd, frames, host.slept);
    if (fd >= 0) ::close(fd);
    std::filesystem::remove_all(dir);
    return out.rawMs > 0;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    firmwareVerifyEnabled = false;
    BenchVerdict verdict;
    for (int baud : {BenchTcp, 115200, 921600}) {
        const size_t words = baud == BenchTcp ? BenchPageWords : BenchWords;
        BenchResult best{1e18, 1e18};
        for (int i = 0; i < rounds; ++i) {
            BenchResult r;
            if (!runOnce(baud, words, r)) return 1;
            best.loadMs = std::min(best.loadMs, r.loadMs);
            best.rawMs = std::min(best.rawMs, r.rawMs);
        }
        const double ratio = best.loadMs / best.rawMs;
        const std::string link =
            baud == BenchTcp ? std::string("over TCP") : "at " + std::to_string(baud) + " baud";
        std::printf("%zu words %s: load %.1f ms, raw replay %.1f ms, ratio %.2f\n", words, link.c_str(),
                    best.loadMs, best.rawMs, ratio);
        verdict.check(ratio <= BenchGoal, "load %s within %.1fx of the raw replay (%.2f)", link.c_str(),
                      BenchGoal, ratio);
    }
    return verdict.exitCode();
}
