// The build of a slave's program (RunTools) against the stand-in tool chain,
// whose tools do next to nothing: the time per build next to starting and
// waiting for the same five commands directly, measured in the same run. The
// build's own work (pipe, drain, the tick per period, judging the outputs)
// should stay small: goal within 1.5x of the raw starts, no 40 ms floor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/tool_chain.h"
#include "bench/bench_stats.h"
#include "comm/xnr_database.h"
#include "platform/sys/process.h"
#include "tests/fixtures/algo_fixture.h"

namespace {

using ToolsBenchClock = std::chrono::steady_clock;

struct ToolsBenchAxis : AxisContext {
    int slave() const override { return 0; }
    std::string axisPrefix() const override { return "ax1_"; }
    int rowCount() const override { return 1; }
    std::string rowText(int /*row*/) const override { return "ax1_"; }
    int currentRow() const override { return 0; }
    void setAllAxesFlag(int /*flag*/) override {}
    void switchToRow(int /*row*/) override {}
};

struct ToolsBenchKeys : ToolKeyStore {
    bool keyExists(const std::string& /*key*/) const override { return true; }
    bool readValue(const std::string& /*key*/, const std::string& /*name*/, std::string& out) const override {
        out = KESTRA_FAKE_DSP_DIR;
        return true;
    }
};

// Starts one step's command in `dir` and waits for it; false when it did
// not start.
bool toolsBenchStart(const std::vector<std::string>& argv, const std::string& dir) {
    const int pid = plat::startProcess(argv, dir.c_str());
    if (pid < 0) return false;
    plat::ChildProcess child(pid);
    child.waitFor(-1);
    return true;
}

} // namespace

int main() {
    const std::string fake = KESTRA_FAKE_DSP_DIR;
    const char* oldPath = std::getenv("PATH");
    setenv("PATH", (fake + ":" + (oldPath != nullptr ? oldPath : "")).c_str(), 1);
    char dirTemplate[] = "/tmp/kestra-tools-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string root = algofix::writeSlave(dirTemplate, algofix::SlaveOptions{});
    XnrDataBase db(root);
    ToolsBenchAxis axis;
    CompileState cs;
    cs.db = &db;
    cs.axis = &axis;
    cs.assemblyNeeded = 1;
    const std::string d = cs.slaveDir();
    for (const char* f : {"kestra.asm", "vars.asm"})
        std::ofstream(d + f) << "// code\n";
    ToolChain chain = selectToolChain(&db, 0, ToolChainChoice{}, ToolsBenchKeys());
    ToolHost host;
    DspToolRunner runner(chain, host);
    Diagram window;
    constexpr int rounds = 20;
    if (runner.RunTools(cs, window) != 0) {
        std::fprintf(stderr, "the build failed\n");
        return 1;
    }
    auto t0 = ToolsBenchClock::now();
    for (int i = 0; i < rounds; ++i)
        if (runner.RunTools(cs, window) != 0) {
            std::fprintf(stderr, "a build failed\n");
            return 1;
        }
    const double build =
        std::chrono::duration<double, std::milli>(ToolsBenchClock::now() - t0).count() / rounds;
    t0 = ToolsBenchClock::now();
    for (int i = 0; i < rounds; ++i)
        for (int step = 0; step < 5; ++step)
            if (!toolsBenchStart(runner.stepCommand(cs, step).argv, d)) return 1;
    const double raw =
        std::chrono::duration<double, std::milli>(ToolsBenchClock::now() - t0).count() / rounds;
    std::printf("build of 5 steps: %.2f ms; the same 5 commands started and waited for: %.2f ms\n", build,
                raw);
    std::filesystem::remove_all(dirTemplate);
    BenchVerdict verdict;
    verdict.check(build <= 1.5 * raw, "build within 1.5x of the raw starts (ratio %.2f)", build / raw);
    return verdict.exitCode();
}
