// The init-source scan of the parameter compare window over a pseudo-terminal
// served by simctl: 3000 parameter lines read with six reads in flight, next
// to the same lines read one at a time, in turns in one run. Each figure is
// the best of the rounds. Goal: six in flight take at most 0.25 of the time.
//
// Usage: init_scan_bench [lines] [rounds]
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
#include "firmware/core/init_source.h"
#include "tools/simctl/transports.h"

namespace {

using Clock = std::chrono::steady_clock;
// Upper limit for the six-in-flight time divided by the one-at-a-time time. The limit itself
// passes: 100 ms against 400 ms gives 0.25, which is met.
constexpr double Goal = 0.25;

class BenchDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    // Covers the early returns in main, which leave without closing. On the normal path main has
    // already closed, so this is then a second call.
    ~BenchDriver() override { closeCommunication(); }
};

// Cycles through the four forms by index, so 3000 lines hold 750 of each and row 5 gets the
// task_st form. Only the text of a row is set here.
std::vector<BseEntry> benchRows(int lines) {
    static const char* const forms[] = {"pp = 0;", "task_st[3] = 0;  // task", "tmask[15] = 0x0;",
                                        "page0 = 0;"};
    std::vector<BseEntry> rows(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i)
        rows[static_cast<size_t>(i)].line = forms[i % 4];
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so the scan has at least one row.
    const int lines = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, BseMaxRows) : 3000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = (std::filesystem::temp_directory_path() / "init_scan_bench").string();
    // The directory name is the same on each run, and a run that returns early leaves its files
    // there.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string root;
    auto engine = standardSimNetwork(dir, root);
    if (!engine) return 1;
    int rc = 0;
    {
        // Server and driver live in this inner block so that both are gone before the directory is
        // removed. The driver, declared later, is destroyed first, while its server still exists.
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
        const InitVarLookup lookup = initLookupFor(driver);
        double best[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        // Same order as best: index 0 is six in flight, index 1 the reference. The ratio below
        // relies on it.
        const int inFlight[2] = {6, 1};
        for (int r = 0; r < rounds; ++r)
            for (int way = 0; way < 2; ++way) {
                // Fresh rows and an emptied log for each pass, both prepared before the clock
                // starts.
                std::vector<BseEntry> rows = benchRows(lines);
                engine->log().clear();
                const auto t0 = Clock::now();
                const InitScanResult res = runInitScan(driver, rows, 0, lookup, inFlight[way], {}, {});
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                // A scan that read too few lines or met errors has no comparable time, so it ends
                // the bench.
                if (res.read != lines || res.errors != 0) {
                    std::fprintf(stderr, "scan read %d of %d lines, %d errors\n", res.read, lines,
                                 res.errors);
                    return 1;
                }
                best[way] = std::min(best[way], ms);
            }
        const double ratio = best[0] / best[1];
        std::printf(
            "%d lines: six in flight %8.2f ms, one at a time %8.2f ms, ratio %.3f (goal <= %.2f) %s\n", lines,
            best[0], best[1], ratio, Goal, ratio <= Goal ? "met" : "MISSED");
        // A missed goal returns 2, a failed run 1.
        if (ratio > Goal) rc = 2;
        driver.closeCommunication();
    }
    std::filesystem::remove_all(dir);
    return rc;
}
