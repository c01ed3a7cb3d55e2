// Block transfer over a pseudo-terminal served by simctl: 10000 32-bit values
// read and written with the pipelined transfer (56-byte pieces, up to 4 in
// flight) next to the same pieces sent stop-and-wait (one piece per call, each
// awaited before the next), measured in turns in one run. Each figure is the
// best of the rounds. Goal: the pipelined transfer at least 2x as fast.
//
// Usage: block_transfer_bench [values] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench/bench_network.h"
#include "comm/comhand.h"
#include "comm/link_serial.h"
#include "tools/simctl/transports.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t BenchBase = 0x10000; // plain 32-bit memory of slave 0
// At the default 10000 values this makes 715 pieces: 714 full ones and a last one of 4 values.
constexpr int PieceElements = 14;       // 56 bytes
constexpr double Goal = 2.0;

class BenchDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    // Also covers the early returns of main: the driver is declared after the server, so it is
    // destroyed first and closes its link while the server still exists.
    ~BenchDriver() override { closeCommunication(); }
};

bool pipelined(COMHAND& d, std::vector<int32_t>& values, bool isRead) {
    // The whole vector goes into one call, which leaves the splitting into pieces to the driver.
    return d.transferBlock(0, values.data(), BenchBase, static_cast<int>(values.size()), 0, isRead) == 0;
}

bool stopAndWait(COMHAND& d, std::vector<int32_t>& values, bool isRead) {
    const int n = static_cast<int>(values.size());
    for (int at = 0; at < n; at += PieceElements) {
        const int count = std::min(PieceElements, n - at);
        // The address advances by one per 32-bit value, not by four: the second piece starts at
        // BenchBase + 14.
        if (d.transferBlock(0, values.data() + at, BenchBase + static_cast<uint32_t>(at), count, 0, isRead) !=
            0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max raises that to 1, so at least one value
    // is transferred.
    const int valueCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = (std::filesystem::temp_directory_path() / "block_transfer_bench").string();
    // The directory has the same name on every run, so what an earlier run left behind is deleted
    // first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string root;
    auto engine = standardSimNetwork(dir, root);
    if (!engine) return 1;
    int rc = 0;
    {
        // The inner block ends the server and the driver before their directory is removed below.
        sim::PtyServer server(*engine, false);
        if (server.open() != 0) {
            std::fprintf(stderr, "cannot open a pseudo-terminal\n");
            return 1;
        }
        BenchDriver driver(1, "", root, dir + "/com.sav", dir + "/wddb.sav");
        ComSetupRecord s;
        s.mode = ModeRs232;
        s.answerTimeoutMs = 1000;
        s.guiAlive = 0;
        driver.applyComSetup(s);
        if (driver.openCommunication(std::make_unique<SerialLink>(server.path(), 115200, 2, 500)) != 0) {
            std::fprintf(stderr, "cannot open the driver\n");
            return 1;
        }
        std::vector<int32_t> values(static_cast<size_t>(valueCount));
        // Each value depends on its index, so a piece that lands at the wrong place shows in the
        // check at the end.
        for (int i = 0; i < valueCount; ++i)
            values[static_cast<size_t>(i)] = i * 7;
        const char* const names[2] = {"write", "read"};
        // The write pass comes first: it puts the pattern into the slave's memory that the read
        // pass then fetches.
        for (int isRead = 0; isRead < 2; ++isRead) {
            double best[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
            for (int r = 0; r < rounds; ++r)
                for (int way = 0; way < 2; ++way) {
                    // Cleared before the clock starts, so that neither the clearing nor a log
                    // grown in earlier rounds counts in the figure.
                    engine->log().clear();
                    const auto t0 = Clock::now();
                    const bool ok = way == 0 ? pipelined(driver, values, isRead != 0)
                                             : stopAndWait(driver, values, isRead != 0);
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    if (!ok) {
                        std::fprintf(stderr, "%s failed\n", names[isRead]);
                        return 1;
                    }
                    best[way] = std::min(best[way], ms);
                }
            // Stop-and-wait over pipelined: 30 ms against 10 ms gives 3.00x and meets the goal, 15
            // ms against 10 ms gives 1.50x and misses it.
            const double ratio = best[1] / best[0];
            std::printf("%-5s %d values: pipelined %8.2f ms, stop-and-wait %8.2f ms, ratio %.2fx (goal >= "
                        "%.1fx) %s\n",
                        names[isRead], valueCount, best[0], best[1], ratio, Goal,
                        ratio >= Goal ? "met" : "MISSED");
            // A miss in either direction is enough for exit code 2, but the run goes on to measure
            // the other; 1 stays with failures.
            if (ratio < Goal) rc = 2;
        }
        // The vector now holds what the last read of the final round stored.
        for (int i = 0; i < valueCount; ++i)
            if (values[static_cast<size_t>(i)] != i * 7) {
                std::fprintf(stderr, "value %d read back wrong\n", i);
                return 1;
            }
        driver.closeCommunication();
    }
    std::filesystem::remove_all(dir);
    return rc;
}
