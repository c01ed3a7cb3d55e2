// The quiet compile that runs after every edit (checkChanged) on a full
// editor window: 420 elements, 80 variable boxes feeding 40 chains of library
// blocks (gains, limiters, integrators, filters, functions) joined by lines.
// Prints its time and the ratio to one image build of the same window
// measured in the same run. Goal: under 20 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/diagram_image.h"
#include "algo/core/line_c.h"
#include "bench/bench_stats.h"
#include "comm/xnr_database.h"
#include "tests/fixtures/algo_fixture.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double millisSince(BenchClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
}

struct BenchAxis : AxisContext {
    int slave() const override { return 0; }
    std::string axisPrefix() const override { return "ax1_"; }
    int rowCount() const override { return 1; }
    std::string rowText(int /*row*/) const override { return "ax1_"; }
    int currentRow() const override { return 0; }
    void setAllAxesFlag(int /*flag*/) override {}
    void switchToRow(int /*row*/) override {}
};

struct BenchRunner : ToolRunner {
    int RunTools(CompileState& /*cs*/, Diagram& /*window*/) override { return 0; }
};

DiagPoint benchPin(const VOBJEL* e, bool output, int k) {
    const int32_t x = output ? e->outputs[static_cast<size_t>(k)].x : e->inputs[static_cast<size_t>(k)].x;
    const int32_t y = output ? e->outputs[static_cast<size_t>(k)].y : e->inputs[static_cast<size_t>(k)].y;
    return {e->rect.left + x + 2, e->rect.top + y + 2};
}

void benchLine(Diagram& d, const VOBJEL* from, const VOBJEL* to) {
    auto line = std::make_unique<LineC>(&d);
    line->setPoints(benchPin(from, true, 0), benchPin(to, false, 0));
    std::unique_ptr<VOBJEL> e = std::move(line);
    d.append(e);
}

VOBJEL* benchBox(Diagram& d, int32_t x, int32_t y, const std::string& name) {
    std::unique_ptr<VOBJEL> e = createElement(TypeVar, &d, x, y);
    auto* box = static_cast<VVAR*>(e.get());
    d.pool().setName(box->slot, name);
    box->SyncFromControls();
    d.append(e);
    return box;
}

VOBJEL* benchBlock(Diagram& d, int type, int32_t x, int32_t y, const std::string& label) {
    std::unique_ptr<VOBJEL> e = createElement(type, &d, x, y);
    e->setLabel(label);
    const BlockType& row = blockType(type);
    const std::string out = row.outSuffix[0] != nullptr ? row.outSuffix[0] : "";
    e->setOutputName(0, out == "#" ? label : label + out);
    for (int k = 0; k < row.parCount; ++k) {
        std::string suffix =
            row.parSuffix[static_cast<size_t>(k)] ? row.parSuffix[static_cast<size_t>(k)] : "";
        if (suffix.empty()) suffix = std::string("_") + row.parName[static_cast<size_t>(k)];
        e->setParamName(k, label + suffix);
    }
    VOBJEL* raw = e.get();
    d.append(e);
    return raw;
}

// 40 chains (30 of four blocks, 10 of three), each from a variable box
// through its blocks to a variable box: 80 boxes, 150 blocks, 190 lines.
void benchWindow(Diagram& d) {
    // Blocks of few variables, so the window stays within the 400 algorithm variables.
    static const int types[] = {TypeGainP1, TypeLimit, TypeIntegral, TypeLpf1, TypeAbs,
                                TypeDz,     TypeSign,  TypeQuant,    TypeAbs,  TypeSign};
    int n = 0;
    for (int c = 0; c < 40; ++c) {
        const int32_t x0 = 20 + (c / 20) * 1400, y = 20 + (c % 20) * 90;
        const int blocks = c < 30 ? 4 : 3;
        VOBJEL* prev = benchBox(d, x0, y, "in" + std::to_string(c));
        for (int k = 0; k < blocks; ++k) {
            VOBJEL* b = benchBlock(d, types[n % 10], x0 + 220 + 150 * k, y, "b" + std::to_string(n));
            ++n;
            benchLine(d, prev, b);
            prev = b;
        }
        VOBJEL* sink = createElement(TypeAssign, &d, x0 + 220 + 150 * blocks, y).release();
        std::unique_ptr<VOBJEL> owned(sink);
        auto* assign = static_cast<VVAR*>(sink);
        d.pool().setName(assign->slot, "out" + std::to_string(c));
        assign->SyncFromControls();
        d.append(owned);
        benchLine(d, prev, sink);
    }
}

// What the compile of the bench's window works with.
struct CompileBenchSetup {
    BenchAxis axis;
    RecordingMessageSink sink;
    SystemClock clock;
    BenchRunner runner;
    CompileState cs;
};

// Times `runs` calls of `f`: the best and the mean in milliseconds.
template <class F> std::pair<double, double> compileBenchTime(int runs, F&& f) {
    double best = 1e18, sum = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = BenchClock::now();
        f();
        const double ms = millisSince(t0);
        best = std::min(best, ms);
        sum += ms;
    }
    return {best, sum / runs};
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("algo_compile_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string root = algofix::writeSlave(dir.string());
    XnrDataBase db(root);
    CompileBenchSetup set;
    CompileState& cs = set.cs;
    cs.db = &db;
    cs.axis = &set.axis;
    cs.sink = &set.sink;
    cs.clock = &set.clock;
    cs.tools = &set.runner;
    Diagram d;
    XnrControllerIo io(cs);
    d.services.io = &io;
    compileData(d).fileName = root + "S/algo.sal";
    armAxis(cs, d);
    benchWindow(d);
    d.reconnect();
    d.bindVariables();
    // A full compile first, so the quiet one compares against matching keys.
    const int built = compile(cs, d, CompileFull, false, false, true);

    std::vector<uint8_t> image;
    const double imageBest = compileBenchTime(runs, [&] { BuildImage(d, true, 0, 0, image); }).first;
    const auto [best, mean] = compileBenchTime(runs, [&] { checkChanged(cs, d); });
    std::printf(
        "elements %zu, image %zu bytes, full compile %d, quiet compile status %d (0: matches the build)\n",
        d.size(), image.size(), built, compileData(d).status);
    std::printf("checkChanged: best %.2f ms, mean %.2f ms\n", best, mean);
    std::printf("one image build: %.3f ms; ratio compile/image %.1f\n", imageBest, best / imageBest);
    if (built != 0) {
        const std::vector<std::string> texts = set.sink.texts();
        for (size_t i = texts.size() > 8 ? texts.size() - 8 : 0; i < texts.size(); ++i)
            std::printf("  %s\n", texts[i].c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // A quiet compile that does not match the build measured the wrong work.
    if (built != 0 || compileData(d).status != 0) return 1;
    BenchVerdict verdict;
    verdict.check(best < 20.0, "quiet compile (checkChanged) under 20 ms (best %.2f ms)", best);
    return verdict.exitCode();
}
