// A main-program load of 8192 words through the driver over simctl's paced
// pseudo-terminal (the bytes take their wire time at the line's speed), at
// 115200 and 921600 baud, beside a raw client that replays the same request
// frames on the same paced line, waits for the answers the load waited for,
// and sleeps the load's poll pauses — all in one run. The ratio says what the
// load adds to the wire and the boot firmware's own time. Goal: load <= 1.2 x raw.
//
// Usage: flash_load_bench [rounds]
#include <fcntl.h>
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

#include "comm/link_serial.h"
#include "firmware/core/flash_steps.h"
#include "tests/firmware/flash_support.h"
#include "tools/simctl/transports.h"

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr size_t BenchWords = 8192;
constexpr double BenchGoal = 1.2;

// The test host with the real clock: the poll pauses are real and counted.
class BenchHost : public flashtest::FlashTestHost {
  public:
    void sleepMs(long ms) override {
        slept += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(BenchClock::now().time_since_epoch()).count();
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

// The raw client: writes each frame and reads the answer when one is due.
double replay(const std::string& path, int baud, const std::vector<sim::Bytes>& frames, long pausesMs) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetospeed(&t, benchSpeed(baud));
    ::cfsetispeed(&t, benchSpeed(baud));
    ::tcsetattr(fd, TCSANOW, &t);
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
    const double ms = std::chrono::duration<double, std::milli>(BenchClock::now() - began).count();
    ::close(fd);
    return ms;
}

struct BenchResult {
    double loadMs = 0;
    double rawMs = 0;
};

bool runOnce(int baud, BenchResult& out) {
    const std::string dir = std::filesystem::temp_directory_path() / ("flash_load_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string root = flashtest::writeFlashDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) return false;
    sim::SimEngine engine(specs);
    engine.write32(0, *engine.addressOf(0, "SS2"), 1);
    engine.setBoot(0, true);
    sim::PtyServer server(engine, false, true);
    if (server.open() != 0) return false;
    COMHAND driver(1, "", root, dir + "/com.sav", dir + "/wddb.sav");
    ComSetupRecord setup;
    setup.mode = ModeRs232;
    setup.answerTimeoutMs = 1000;
    setup.guiAlive = 0;
    driver.applyComSetup(setup);
    if (driver.openCommunication(std::make_unique<SerialLink>(server.path(), baud, 2, 1000)) != 0) return false;
    BenchHost host;
    host.mode = FlashModeBoot;
    FlashSteps steps(driver, host);
    steps.setClearValue(flashtest::TestClearValue);
    const std::string image = root + "M7/M7.edb";
    flashtest::writeText(image, flashtest::imageText({flashtest::testWords(BenchWords, 5), "M7main"}));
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
    out.rawMs = replay(server.path(), baud, frames, host.slept);
    std::filesystem::remove_all(dir);
    return out.rawMs > 0;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    firmwareVerifyEnabled = false;
    bool met = true;
    for (int baud : {115200, 921600}) {
        BenchResult best{1e18, 1e18};
        for (int i = 0; i < rounds; ++i) {
            BenchResult r;
            if (!runOnce(baud, r)) return 1;
            best.loadMs = std::min(best.loadMs, r.loadMs);
            best.rawMs = std::min(best.rawMs, r.rawMs);
        }
        const double ratio = best.loadMs / best.rawMs;
        met = met && ratio <= BenchGoal;
        std::printf("%zu words at %d baud: load %.1f ms, raw replay %.1f ms, ratio %.2f (goal <= %.1f)\n",
                    BenchWords, baud, best.loadMs, best.rawMs, ratio, BenchGoal);
    }
    return met ? 0 : 3;
}
