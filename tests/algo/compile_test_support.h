#pragma once
// A compile set-up for tests: the fixture's slave database, the current axis
// and its axis list, a fixed clock, a recording message sink and a tool
// runner double, and builders for variable boxes and wired diagrams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"
#include "algo_test_support.h"
#include "comm/xnr_database.h"
#include "temp_dir.h"
#include "tests/fixtures/algo_fixture.h"
#include "toolkit/text_functions.h"

namespace algotest {

struct FixedClock : Clock {
    int64_t t = 1700000000;
    int64_t now() const override { return t; }
};

// Rows of the axis list: their prefixes. Switching runs the axis change.
struct FakeAxis : AxisContext {
    std::vector<std::string> rows{"ax1_"};
    int row = 0;
    int allAxesFlag = 1;
    std::vector<int> switches;
    std::function<void()> onSwitch;
    int slave() const override { return 0; }
    std::string axisPrefix() const override {
        return row >= 0 && row < (int)rows.size() ? rows[(size_t)row] : "";
    }
    int rowCount() const override { return static_cast<int>(rows.size()); }
    std::string rowText(int r) const override { return rows[static_cast<size_t>(r)]; }
    int currentRow() const override { return row; }
    void setAllAxesFlag(int f) override { allAxesFlag = f; }
    void switchToRow(int r) override {
        row = r;
        switches.push_back(r);
        if (onSwitch) onSwitch();
    }
};

struct RunnerDouble : ToolRunner {
    int calls = 0;
    int result = 0;
    bool spoil = false; // a failed build spoils the keys, as the tool runner does
    int RunTools(CompileState& cs, Diagram& window) override {
        ++calls;
        if (result != 0 && spoil) spoilKeys(cs, window, false);
        return result;
    }
};

struct CompileBench {
    explicit CompileBench(const algofix::SlaveOptions& o = {}) {
        root = algofix::writeSlave(dir.path(), o);
        db = std::make_unique<XnrDataBase>(root);
        cs.db = db.get();
        cs.axis = &axis;
        cs.sink = &sink;
        cs.clock = &clock;
        cs.tools = &runner;
        d.services.io = &io;
        compileData(d).fileName = root + "S/algo.sal";
        armAxis(cs, d);
    }
    std::string slaveDir() const { return root + "S/"; }

    test::TempDir dir;
    std::string root;
    std::unique_ptr<XnrDataBase> db;
    FakeAxis axis;
    RecordingMessageSink sink;
    FixedClock clock;
    RunnerDouble runner;
    CompileState cs;
    XnrControllerIo io{cs};
    Diagram d;
};

// A variable box (or assignment) named `name` of `kind` with initial value `value`.
inline VVAR* addVar(Diagram& d, int type, int32_t x, int32_t y, const std::string& name,
                    uint32_t kind = KindAxis, float value = 0) {
    std::unique_ptr<VOBJEL> e = createElement(type, &d, x, y);
    auto* box = static_cast<VVAR*>(e.get());
    box->kind = kind;
    d.pool().setName(box->slot, name);
    box->SyncFromControls();
    box->params[0].value = value;
    d.append(e);
    return box;
}

// A block of `type` with its pins and the given output and parameter names.
inline VOBJEL* addNamed(Diagram& d, int type, int32_t x, int32_t y, int ins, int outs,
                        const std::vector<std::string>& outNames, const std::vector<std::string>& parNames) {
    VOBJEL* e = addBlock(d, type, x, y, 40, 40, ins, outs);
    for (size_t k = 0; k < outNames.size(); ++k)
        e->setOutputName(static_cast<int>(k), outNames[k]);
    for (size_t k = 0; k < parNames.size(); ++k)
        e->setParamName(static_cast<int>(k), parNames[k]);
    return e;
}

inline void wire(Diagram& d, VOBJEL* from, int out, VOBJEL* to, int in) {
    addLine(d, outputAt(from, out), inputAt(to, in));
}

inline void settle(Diagram& d) {
    d.reconnect();
    d.bindVariables();
}

inline std::string readText(const std::string& path) {
    const std::vector<uint8_t> b = test::fileBytes(path);
    return std::string(b.begin(), b.end());
}

} // namespace algotest
