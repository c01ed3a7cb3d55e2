// The editor's parameter transfers over a pseudo-terminal served by simctl:
// "Update init value" of a whole diagram with 404 parameters (92 triangle
// generators of four parameters and 12 look-up tables of a start, a step and
// a 20-value table; two blocks share each set of parameter variables, since a
// compile holds at most 400 variables), and "<-" of every element, each next
// to the raw block reads (each variable once, as the update reads it) or
// writes (each parameter of each element) with the same counts, measured in
// turns in one run (best of the rounds). Goal: each within 1.3x of raw.
//
// Usage: algo_params_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/editor_commands.h"
#include "algo/core/line_c.h"
#include "comm/link_serial.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "tests/fixtures/algo_fixture.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using BenchClock = std::chrono::steady_clock;
// Keep both counts even: blocks i and i + 1 share set i / 2, and main declares half as many sets
// as blocks. With 93 triangles the last would use set 46, while the sets end at 45.
constexpr int paramsTriangles = 92;
constexpr int paramsTables = 12;
constexpr double paramsGoal = 1.3;

class ParamsInt : public XnrInt {
  public:
    using XnrInt::XnrInt;
    // Closes the link on the early returns of main too. After a normal run it is the second close,
    // so closeCommunication has to bear being called twice.
    ~ParamsInt() override { closeCommunication(); }
};

struct ParamsAxis : AxisContext {
    int slave() const override { return 0; }
    // The variables that main declares start with this same prefix; change both together.
    std::string axisPrefix() const override { return "ax1_"; }
    int rowCount() const override { return 1; }
    std::string rowText(int) const override { return "ax1_"; }
    int currentRow() const override { return 0; }
    void setAllAxesFlag(int) override {}
    void switchToRow(int) override {}
};

struct ParamsVar {
    std::string name;
    int count;
};

// A block labelled `label` whose visible parameters are named after `shared`.
VOBJEL* paramsBlock(Diagram& d, int type, int32_t x, int32_t y, const std::string& label,
                    const std::string& shared) {
    std::unique_ptr<VOBJEL> e = createElement(type, &d, x, y);
    e->setLabel(label);
    const BlockType& row = blockType(type);
    e->setOutputName(0, label + "_out");
    for (int k = 0; k < row.parCount; ++k) {
        std::string suffix =
            row.parSuffix[static_cast<size_t>(k)] ? row.parSuffix[static_cast<size_t>(k)] : "";
        // A missing or empty suffix falls back to the parameter's own name after an underscore.
        if (suffix.empty()) suffix = std::string("_") + row.parName[static_cast<size_t>(k)];
        // Visible parameters take the shared name and hidden ones the block's label, so a pair
        // shares just what the editor shows. For block t3 with shared name p1, a visible "_low"
        // becomes p1_low.
        e->setParamName(k, (row.hidden[static_cast<size_t>(k)] != 0 ? label : shared) + suffix);
    }
    // Read before append, which gets the unique_ptr by reference and may empty it.
    VOBJEL* raw = e.get();
    d.append(e);
    return raw;
}

DiagPoint paramsPin(const VOBJEL* e, bool output, int k) {
    const int32_t px = output ? e->outputs[static_cast<size_t>(k)].x : e->inputs[static_cast<size_t>(k)].x;
    const int32_t py = output ? e->outputs[static_cast<size_t>(k)].y : e->inputs[static_cast<size_t>(k)].y;
    // Pins are relative to the block's rectangle: left 110 and a pin x of 30 give 142.
    return {e->rect.left + px + 2, e->rect.top + py + 2};
}

double paramsMs(BenchClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
}

} // namespace

// Returns 0 when both ratios meet the goal, 1 when the setup or a transfer fails and 2 when a
// ratio is too high. An argument that is not a number counts as one round.
int main(int argc, char** argv) {
    // The transfers take about 10 ms: the best of nine rounds is steady to a
    // few per cent, the best of three moved by a tenth between runs.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // The process id keeps runs at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("algo_params_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // The parameters' variables in the algorithm's 32-bit segment, one set per pair of blocks.
    std::vector<ParamsVar> vars;
    for (int i = 0; i < paramsTriangles / 2; ++i)
        for (const char* s : {"_low", "_high", "_sup", "_sdn"})
            vars.push_back({"ax1_p" + std::to_string(i) + s, 1});
    // 46 sets of four and 6 sets of three make 202 variables, or 316 values with the tables
    // counted in full.
    for (int i = 0; i < paramsTables / 2; ++i) {
        vars.push_back({"ax1_q" + std::to_string(i) + "_Start", 1});
        vars.push_back({"ax1_q" + std::to_string(i) + "_Step", 1});
        vars.push_back({"ax1_q" + std::to_string(i) + "_Y_table", 20});
    }
    algofix::SlaveOptions o;
    unsigned at = algofix::D32Start + 0x10;
    for (const ParamsVar& v : vars) {
        o.extraVars.push_back(xnrfix::varLine(v.name, algofix::FloatBit | at, 4, v.count));
        // Addresses advance by one per value, not per byte. Counted from D32Start, q0_Start is at
        // 16 + 184 = 200, q0_Step at 201, q0_Y_table at 202 to 221 and q1_Start at 222.
        at += static_cast<unsigned>(v.count);
    }
    const std::string root = algofix::writeSlave(dir.string(), o);

    std::vector<sim::SlaveSpec> specs;
    std::string error;
    // The simulator, the driver and the compiler's database all load from this root, so they agree
    // on names and addresses.
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    sim::SimEngine engine(specs);
    engine.log().setKeeping(false); // a controller keeps no log of its frames
    sim::PtyServer server(engine, false);
    if (server.open() != 0) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    // The block below ends the driver and the diagram before the server closes and the directory
    // is removed.
    int rc = 0;
    {
        ParamsInt net(false, "", root, (dir / "com.sav").string(), (dir / "wddb.sav").string());
        ComSetupRecord s;
        s.mode = ModeRs232;
        s.answerTimeoutMs = 1000;
        s.guiAlive = 0;
        net.applyComSetup(s);
        if (net.openCommunication(std::make_unique<SerialLink>(server.path(), 115200, 2, 500)) != 0) {
            std::fprintf(stderr, "cannot open the driver\n");
            return 1;
        }
        XnrDataBase db(root);
        ParamsAxis axis;
        RecordingMessageSink sink;
        SystemClock clock;
        CompileState cs;
        cs.db = &db;
        cs.axis = &axis;
        cs.sink = &sink;
        cs.clock = &clock;
        Diagram d;
        // The editor's transfers use the same driver object as the raw ones, so the ratio compares
        // the work above the link and not two links.
        XnrControllerIo io(cs, &net);
        d.services.io = &io;
        compileData(d).fileName = root + "S/algo.sal";
        armAxis(cs, d);
        std::vector<VOBJEL*> triangles;
        // Rows of 17: block 18 lands at x 110, y 90. The last row starts at y 370, above the
        // tables at 500.
        for (int i = 0; i < paramsTriangles; ++i)
            triangles.push_back(paramsBlock(d, TypeWTrig, 20 + 90 * (i % 17), 20 + 70 * (i / 17),
                                            "t" + std::to_string(i), "p" + std::to_string(i / 2)));
        for (int i = 0; i < paramsTables; ++i) {
            VOBJEL* lut = paramsBlock(d, TypeLut1, 40 + 120 * (i % 10), 500 + 90 * (i / 10),
                                      "l" + std::to_string(i), "q" + std::to_string(i / 2));
            // Has to match the 20 values declared for each Y_table.
            lut->SetCountFromText("20");
            auto line = std::make_unique<LineC>(&d);
            // Table i is fed by triangle i, so there must be at least as many triangles as tables.
            line->setPoints(paramsPin(triangles[static_cast<size_t>(i)], true, 0), paramsPin(lut, false, 0));
            std::unique_ptr<VOBJEL> owned = std::move(line);
            d.append(owned);
        }
        d.reconnect();
        d.bindVariables();
        int params = 0;
        for (auto& e : d.elements)
            for (int k = 0; k < e->paramCount; ++k)
                params += e->row().hidden[static_cast<size_t>(k)] == 0 ? 1 : 0;

        // "<-" writes every parameter of every element.
        std::vector<ParamsVar> slots;
        // One entry per visible parameter, so a variable shared by two blocks is listed twice, as
        // "<-" writes it twice. The count is capped at 20, the size of the raw buffer.
        for (auto& e : d.elements)
            for (int k = 0; k < e->paramCount; ++k)
                if (e->row().hidden[static_cast<size_t>(k)] == 0)
                    slots.push_back({e->GetParamName(k), std::min(e->ParamValueCount(k), 20)});
        // Shared by raw reads and writes. A raw write sends whatever the last read left here; the
        // timing depends on the counts, not on the values.
        std::vector<int32_t> buffer(20);
        std::string text;
        auto raw = [&](bool read) {
            for (const ParamsVar& v : read ? vars : slots) {
                const int r = read ? net.readBlockByName(v.name, 0, buffer.data(), v.count, &text)
                                   : net.writeBlockByName(v.name, 0, buffer.data(), v.count, &text);
                if (r != 0) return false;
            }
            return true;
        };
        auto update = [&] {
            // Cleared on each run, so that a failure prints the messages of that run alone.
            sink.lines.clear();
            return updateInitValues(cs, d, nullptr) == 0;
        };
        auto send = [&] {
            for (auto& e : d.elements)
                if (e->WriteParamsToController() != 0) return false;
            return true;
        };
        struct Pair {
            const char* name;
            std::function<bool()> editor;
            std::function<bool()> reference;
        };
        const Pair pairs[] = {{"Update all init values", update, [&] { return raw(true); }},
                              {"<- of every element", send, [&] { return raw(false); }}};
        std::printf("diagram: %zu elements, %d parameters, %zu variables\n", d.size(), params, vars.size());
        for (const Pair& p : pairs) {
            // Index 0 is the editor and 1 the raw transfers. They alternate within a round, so a
            // slow spell of the machine touches both.
            double best[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
            for (int r = 0; r < rounds; ++r)
                for (int way = 0; way < 2; ++way) {
                    const auto t0 = BenchClock::now();
                    const bool ok = way == 0 ? p.editor() : p.reference();
                    const double ms = paramsMs(t0);
                    if (!ok) {
                        // `text` comes from the raw transfers; the messages of an update are in
                        // the sink, printed below.
                        std::fprintf(stderr, "%s failed: %s\n", p.name, text.c_str());
                        for (const auto& l : sink.texts())
                            std::fprintf(stderr, "  %s\n", l.c_str());
                        return 1;
                    }
                    best[way] = std::min(best[way], ms);
                }
            // Best against best: 11.5 ms over 10 ms is 1.15 and meets the goal, 14 ms over 10 ms
            // is 1.40 and misses it.
            const double ratio = best[0] / best[1];
            std::printf(
                "%-24s editor %8.2f ms, raw block transfers %8.2f ms, ratio %.2fx (goal <= %.1fx) %s\n",
                p.name, best[0], best[1], ratio, paramsGoal, ratio <= paramsGoal ? "met" : "MISSED");
            // Noted and not returned at once, so the second pair is still measured.
            if (ratio > paramsGoal) rc = 2;
        }
        // Closed while the server still runs, so the driver ends before its pseudo-terminal does.
        net.closeCommunication();
    }
    server.close();
    std::filesystem::remove_all(dir);
    return rc;
}
