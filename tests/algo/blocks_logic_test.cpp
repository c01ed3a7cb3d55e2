// The logic, selection, generator, look-up-table and delay blocks: their
// generated code over the fixture's variants, the table-size check, the
// count fields and the selectors' live index.
#include <algorithm>
#include <cmath>

#include "block_lib_support.h"

using namespace blocklib;

namespace {

VOBJEL* logicBox(Diagram& d, int32_t y, const std::string& name, uint32_t kind = KindAxis) {
    return addVar(d, TypeVar, 10, y, name, kind, 0.5f);
}

// A block of `type` fed from boxes named `ins` (general kind for the controller's "c_..." names).
VOBJEL* logicFed(Diagram& d, int type, const std::string& label, const std::vector<std::string>& ins,
                 int inputs = -1) {
    // The order matters: the block is created first, its input count is set next, and the boxes
    // are wired last, because an input must exist before a wire can reach it.
    VOBJEL* e = addLib(d, type, 300, 10, label);
    // A negative `inputs` keeps the type's own count. A block that is not a VCHNGEINNUM has no
    // count to edit and is left as it is, without an error.
    if (inputs >= 0 && inputs != e->inputCount) {
        auto* c = dynamic_cast<VCHNGEINNUM*>(e);
        if (c != nullptr) c->SetCountFromText(std::to_string(inputs));
    }
    for (size_t k = 0; k < ins.size(); ++k) {
        // The kind follows from the name's prefix: "c_int" and "cf_arr" are general, while the
        // plain box "c" is not, since it lacks the underscore.
        const bool controller = ins[k].compare(0, 2, "c_") == 0 || ins[k].compare(0, 3, "cf_") == 0;
        wire(d, logicBox(d, 10 + 50 * static_cast<int32_t>(k), ins[k], controller ? KindGeneral : KindAxis),
             0, e, static_cast<int>(k));
    }
    return e;
}

// Each character of `signs` stands for one input, '+' for a plain and '-' for an inverted one, so
// "+-" gives two inputs with the second inverted. The cast is unchecked: `type` must be one whose
// class derives from VSIGMA, and `ins` must not hold more names than there are signs.
VSIGMA* logicGate(Diagram& d, int type, const char* signs, const std::vector<std::string>& ins) {
    // The gate is created without sources, since its inputs get their final number from the sign
    // string below and are wired after that.
    auto* g = static_cast<VSIGMA*>(logicFed(d, type, "g", {}));
    g->SetCountFromText(signs);
    if (std::string(signs).size() == 1) {
        // A single input: the sign string needs two characters, the count field one.
        g->inputCount = 1;
        g->signs[0] = signs[0] == '-' ? 1 : 0;
        // The fields were written directly, past the text setter, so the resize has to be called
        // by hand once the new count is in place.
        g->resizeForCount();
    }
    for (size_t k = 0; k < ins.size(); ++k)
        wire(d, logicBox(d, 10 + 50 * static_cast<int32_t>(k), ins[k]), 0, g, static_cast<int>(k));
    return g;
}

algofix::SlaveOptions logicSlave() {
    algofix::SlaveOptions o = libSlave(true, true, true, 10);
    // The array takes 16 elements of 4, which is 0x40, so the next variable starts at 0x2340 +
    // 0x40 = 0x2380. Enlarging the array means moving ax1_sin_phase. The array's length also
    // bounds the table size that the look-up-table cases below may ask for.
    o.extraVars = {xnrfix::varLine("cf_arr", algofix::FloatBit | 0x2340, 4, 16),
                   xnrfix::varLine("ax1_sin_phase", algofix::FloatBit | 0x2380, 4, 1)};
    return o;
}

} // namespace

// Most cases run on the slave with the extra variables; logic_min2 takes the bare one. A case that
// names cf_arr or sin_phase must stay on `normal`, where these variables are declared.
TEST(BlocksLogic, GoldenCode) {
    const algofix::SlaveOptions normal = logicSlave();
    const algofix::SlaveOptions bare = libSlave(false, false, false, 10);
    const std::vector<LibCase> cases{
        {"logic_and_one.txt", normal, true, [](Diagram& d) { logicGate(d, TypeAnd, "+", {"a"}); }},
        {"logic_or_inverted.txt", normal, true,
         [](Diagram& d) {
             logicGate(d, TypeOr, "+-", {"a", "b"});
         }},
        {"logic_xor_three.txt", normal, true,
         [](Diagram& d) {
             logicGate(d, TypeXor, "+++", {"a", "b", "c"});
         }},
        {"logic_comparator.txt", normal, true,
         [](Diagram& d) {
             logicFed(d, TypeComp, "cmp", {"a", "c_int"});
         }},
        {"logic_max5.txt", normal, true,
         [](Diagram& d) {
             // Five sources are more than the block starts with, so the count is passed along and
             // set before the wiring.
             logicFed(d, TypeMax, "mx", {"a", "b", "c", "d", "e"}, 5);
         }},
        {"logic_min2.txt", bare, true,
         [](Diagram& d) {
             logicFed(d, TypeMin, "mn", {"a", "b"});
         }},
        {"logic_select_float.txt", normal, true,
         [](Diagram& d) {
             // Input 0 is the selector and the other three are the choices, hence a count of 4.
             // One choice is the integer c_int among floats, which makes the generator convert
             // that branch to float.
             logicFed(d, TypeSelect, "sw", {"s", "a", "c_int", "b"}, 4);
         }},
        {"logic_select_int.txt", normal, true,
         [](Diagram& d) {
             logicFed(d, TypeSelect, "sw", {"c_int", "a", "b"});
         }},
        {"logic_zero_float.txt", normal, true,
         [](Diagram& d) {
             logicFed(d, TypeZeroSwitch, "zs", {"s", "a", "b", "c"});
         }},
        {"logic_zero_int.txt", normal, true,
         [](Diagram& d) {
             // All four sources are integers here, so the test on the selector works on an integer
             // register and the chosen values are converted to float. GeneratedDetails looks for
             // both.
             logicFed(d, TypeZeroSwitch, "zs", {"c_int", "c_i5_lo", "c_i7_hi", "c_i5_below"});
         }},
        {"signal_sine_parallel.txt", normal, true,
         [](Diagram& d) { addLib(d, TypeWaveSin, 300, 10, "sin"); }},
        {"signal_sine_plain.txt", normal, true,
         [](Diagram& d) {
             // A phase in the controller is out of the short forms' reach.
             addLib(d, TypeWaveSin, 400, 10, "sin")->setParamName(2, "sin_phase");
         }},
        {"signal_square.txt", normal, true, [](Diagram& d) { addLib(d, TypeWaveSqr, 300, 10, "sq"); }},
        {"signal_noise.txt", normal, true, [](Diagram& d) { addLib(d, TypeWNoise, 300, 10, "nz"); }},
        {"signal_triangle.txt", normal, true, [](Diagram& d) { addLib(d, TypeWTrig, 300, 10, "tr"); }},
        {"lut_own_size2.txt", normal, true,
         [](Diagram& d) {
             auto* t = static_cast<LUT1*>(logicFed(d, TypeLut1, "lt", {"x"}));
             // A new table has two points, so these two values fill it completely.
             t->yValues[0] = 1.5f;
             t->yValues[1] = -2.0f;
         }},
        {"lut_int_array.txt", normal, true,
         [](Diagram& d) {
             auto* t = static_cast<LUT1IN*>(logicFed(d, TypeLut1In, "li", {"x", "c_arr"}));
             // Ten is exactly the length of c_arr, the largest table this array can serve;
             // TableSizeAndCountFields shows that 16 is refused.
             t->tableSize = 10;
         }},
        {"lut_size25.txt", normal, true,
         [](Diagram& d) {
             auto* t = static_cast<LUT1*>(logicFed(d, TypeLut1, "lb", {"x"}));
             // The block keeps 20 values of its own, so a size of 25 goes past them and the
             // generated table is declared without an initial list.
             t->SetCountFromText("25");
         }},
        {"lut_two_guard.txt", normal, true,
         [](Diagram& d) {
             logicFed(d, TypeLut1, "la", {"x"});
             // Two table blocks of different classes share one diagram, to show that they also
             // share one include guard in the output.
             auto* t = static_cast<LUT1IN*>(logicFed(d, TypeLut1In, "lf", {"y", "cf_arr"}));
             t->tableSize = 16;
         }},
        {"lut_xy.txt", normal, true,
         [](Diagram& d) {
             logicFed(d, TypeLut1Xy, "xy", {"x"});
             // The same array serves as both the X and the Y table. Three points are well within
             // its 16 elements.
             auto* t = static_cast<LUT1IN*>(logicFed(d, TypeLut1XyIn, "xe", {"y", "cf_arr", "cf_arr"}));
             t->tableSize = 3;
         }},
        {"delay_capacity30.txt", normal, true,
         [](Diagram& d) {
             auto* dl = static_cast<DELAY*>(logicFed(d, TypeDelay, "dl", {"x"}));
             dl->SetCountFromText("30");
         }},
    };
    runLibCases(cases);
}

// This test reads the stored goldens and compiles nothing. GoldenCode ties the generator to the
// goldens, and this test ties the goldens to the instructions that matter, so both are needed.
// Whoever regenerates a golden has to satisfy the texts listed here as well.
TEST(BlocksLogic, GeneratedDetails) {
    struct Row {
        const char* golden;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The goldens' texts that the Parts pin down, so a regenerated golden cannot drift from them.
    const std::vector<Row> rows{
        {"logic_and_one.txt", {" r0 = 1;\r\n", " r1 = pass r1;\r\n", " if eq r0 = bclr r0 by 0;\r\n"}, {}},
        {"logic_or_inverted.txt",
         {"| ~ax1_b ", " if ne r0 = bset r0 by 0;\r\n", " if eq r0 = bset r0 by 0;\r\n"},
         {}},
        {"logic_select_int.txt", {}, {" r8 = fix f8"}},
        {"logic_select_float.txt",
         {" r8 = fix f8", " if eq f0 = float r1;\r\n", " if eq f0 = pass f1;\r\n"},
         {}},
        {"logic_zero_float.txt", {" f8 = pass f8"}, {" r8 = pass r8"}},
        {"logic_zero_int.txt", {" r8 = pass r8", " if eq f0 =float r1;", " if gt f0 =float r1;"}, {}},
        {"signal_sine_parallel.txt", {" call sina(Db);\r\n f0 = f0 * f1,"}, {}},
        {"signal_sine_plain.txt", {" f0 = f0 * f1;\r\n call sina(Db);\r\n"}, {}},
        {"lut_int_array.txt", {" LUT1DTABLEINT("}, {"LUT1DTABLEFLOAT"}},
        {"lut_own_size2.txt", {" LUT1DTABLEFLOAT("}, {}},
        {"lut_size25.txt",
         {"def_buf(d32_kestra,ax1_lb_Y_table,25)"},
         {"init_bufl(d32_kestra,ax1_lb_Y_table"}},
        {"delay_capacity30.txt", {" lcntr = 30, do ", " r5=30;"}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.golden);
        const std::string text = readText(std::string(KESTRA_ALGO_GOLDEN_DIR) + "/" + r.golden);
        for (const std::string& p : r.present)
            EXPECT_NE(text.find(p), std::string::npos) << p;
        for (const std::string& a : r.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << a;
    }
    // The MAX of five: two plain loads, then three joined to the operation.
    const std::string max5 = readText(std::string(KESTRA_ALGO_GOLDEN_DIR) + "/logic_max5.txt");
    size_t joined = 0;
    // The search text stops before the terminator, so it finds the operations joined to a load as
    // well as the last one, which ends in a semicolon. Five values need four comparisons: three
    // joined and one alone. Stepping past the start of each hit keeps the loop from finding the
    // same one again.
    for (size_t p = 0; (p = max5.find(" f0 = max(f0,f1)", p)) != std::string::npos; p += 5)
        ++joined;
    EXPECT_EQ(joined, 4u);
    EXPECT_NE(max5.find(" f0 = max(f0,f1);\r\n"), std::string::npos);
    // The include guard of the tables is written once for two tables.
    const std::string guard = readText(std::string(KESTRA_ALGO_GOLDEN_DIR) + "/lut_two_guard.txt");
    // The first and the last hit being the same place proves that there is at most one. Both
    // searches would also agree if the text were absent, so the next check rules that out.
    EXPECT_EQ(guard.find("#ifndef INCLUT1D\r\n"), guard.rfind("#ifndef INCLUT1D\r\n"));
    EXPECT_NE(guard.find("#ifndef INCLUT1D\r\n"), std::string::npos);
}

// The relative jump of the delay line lands on the first instruction after the block.
TEST(BlocksLogic, DelayJumpSkipsTheBlock) {
    const std::string s = readText(std::string(KESTRA_ALGO_GOLDEN_DIR) + "/delay_capacity30.txt");
    const std::vector<std::string> lines = libLines(s);
    size_t jump = 0;
    while (jump < lines.size() && lines[jump].find("jump (pc,15)") == std::string::npos)
        ++jump;
    ASSERT_LT(jump, lines.size());
    // The count starts at 1 for the jump itself, which sits at offset 0.
    size_t k = jump + 1, instructions = 1;
    while (k < lines.size() && lines[k].find("dm(ax1_dl_out) = f6;") == std::string::npos) {
        // One semicolon per line means one instruction per line, which is what allows lines to be
        // counted as instructions.
        EXPECT_EQ(std::count(lines[k].begin(), lines[k].end(), ';'), 1) << lines[k];
        ++instructions;
        ++k;
    }
    // The store that ended the loop is added here. Jump, 13 lines between and the store make 15
    // instructions at offsets 0 to 14, so an offset of 15 reaches the one after the store. Adding
    // or removing an instruction in the block has to change the jump too.
    EXPECT_EQ(instructions + 1, 15u);
}

TEST(BlocksLogic, TableSizeAndCountFields) {
    // An external array shorter than the table.
    LibCase c{"", logicSlave(), true, [](Diagram& d) {
                  auto* t = static_cast<LUT1IN*>(logicFed(d, TypeLut1In, "li", {"x", "c_arr"}));
                  t->tableSize = 16;
              }};
    // The table asks for 16 values and the array holds 10, so the compile must end with 1, name
    // both sizes in its message and emit no table call.
    c.rc = 1;
    const LibCompile o = runLibCase(c);
    bool found = false;
    for (const std::string& m : o.messages)
        found = found || m.find("'c_arr' size=10 is less then define table size=16") != std::string::npos;
    EXPECT_TRUE(found) << testing::PrintToString(o.messages);
    EXPECT_EQ(o.s.find("LUT1DTABLE"), std::string::npos);

    Diagram d;
    auto* dl = static_cast<DELAY*>(addLib(d, TypeDelay, 10, 10, "dl"));
    auto* lut = static_cast<LUT1IN*>(addLib(d, TypeLut1In, 10, 100, "lt"));
    EXPECT_EQ(dl->capacity, 4);
    EXPECT_EQ(lut->tableSize, 2);
    struct Row {
        const char* text;
        int32_t capacity;
        int32_t size;
    };
    // The rows share the two blocks and run in order, so each starts from the count the previous
    // one left. Numbers that are too small are raised to the minimum, 1 for the delay and 2 for
    // the table. Text without a leading number keeps the current count, which is why "x9" still
    // expects 25 after the row "25". Reordering the rows changes what they should expect.
    const Row rows[] = {{"7", 7, 7}, {"0", 1, 2},    {"-3", 1, 2},  {"abc", 1, 2},
                        {"", 1, 2},  {"25", 25, 25}, {"x9", 25, 25}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        dl->SetCountFromText(r.text);
        lut->SetCountFromText(r.text);
        EXPECT_EQ(dl->capacity, r.capacity);
        EXPECT_EQ(lut->tableSize, r.size);
    }
    // The delay still stands at 25 from the last two rows, and the number of values reported for
    // parameter 4 follows that capacity.
    EXPECT_EQ(dl->ParamValueCount(4), 25);
    // Values beyond the kept 20 read as 0 and are not stored.
    auto* own = static_cast<LUT1*>(addLib(d, TypeLut1, 10, 200, "lo"));
    own->SetCountFromText("25");
    // Index 22 lies inside the table of 25 but beyond the kept values, whose indices run from 0 to
    // 19. The write must be dropped without touching memory past the array, while the reported
    // count stays 25.
    own->SetParamValue(3.0f, 2, 22);
    EXPECT_EQ(own->GetParamValue(2, 22), 0.0f);
    EXPECT_EQ(own->ParamValueCount(2), 25);
}

TEST(BlocksLogic, SelectorLiveIndex) {
    struct Row {
        double value;
        int inputs;
        int select;
        int zero;
    };
    // The selector rounds to the nearest integer and adds 1, as input 0 is the selector itself:
    // 1.4 gives 2 and 1.6 gives 3. A result outside 1 to inputs - 1 falls back to 1, so with 4
    // inputs 3.0 gives 4 and then 1. The zero switch looks at the sign without rounding: -0.4
    // gives 1, while -0.0 counts as zero and gives 2. The values of 1e30 and NaN do not fit an
    // integer, so the range has to be tested before a conversion.
    const Row rows[] = {
        {0.0, 4, 1, 2}, {1.0, 4, 2, 3}, {2.0, 4, 3, 3},          {3.0, 4, 1, 3},  {-1.0, 4, 1, 1},
        {1.4, 4, 2, 3}, {1.6, 4, 3, 3}, {-0.0, 4, 1, 2},         {1e30, 9, 1, 3}, {-1e30, 9, 1, 1},
        {7.0, 9, 8, 3}, {8.0, 9, 1, 3}, {std::nan(""), 4, 1, 2}, {-0.4, 3, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " of " << r.inputs);
        EXPECT_EQ(selectLiveIndex(r.value, r.inputs), r.select);
        EXPECT_EQ(zeroSwitchLiveIndex(r.value), r.zero);
    }
}

TEST(BlocksLogic, GeneratorStartValues) {
    Diagram d;
    struct Row {
        int type;
        std::vector<float> values;
    };
    const Row rows[] = {{TypeWaveSin, {0, 1, 0}},
                        {TypeWaveSqr, {1, 1, 0.5f, 1, 0}},
                        {TypeWNoise, {0}},
                        {TypeWTrig, {0, 1, 0, 0, 0}},
                        {TypeDelay, {1, 1, 0, 0, 0}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        VOBJEL* e = addLib(d, r.type, 10, 10, "g");
        // The values 0, 0.5 and 1 are exact in binary, so comparing floats for equality is sound
        // here. Parameters beyond the listed ones are not checked.
        for (size_t k = 0; k < r.values.size(); ++k)
            EXPECT_EQ(e->params[k].value, r.values[k]) << k;
    }
}

namespace {

// A monitor whose reading the test sets by hand. It hands out the stored value even when it
// reports itself invalid, so a block must look at the return value before it uses the number.
struct LogicLiveMonitor : LiveMonitor {
    // The parameter hides the field of the same name, so the assignment needs `this`.
    void setRefreshDivider(int divider) override { this->divider = divider; }
    void bind(const std::string& name) override { bound = name; }
    bool reading(double& v) const override {
        v = value;
        return valid;
    }
    int divider = 0;
    std::string bound;
    bool valid = false;
    double value = 0;
};

// Ownership of each monitor passes to the caller, and the factory keeps a bare pointer in order of
// creation. These pointers are good only while the owners of the monitors live.
struct LogicLiveFactory : LiveMonitorFactory {
    std::unique_ptr<LiveMonitor> makeMonitor(Diagram& /*d*/) override {
        auto m = std::make_unique<LogicLiveMonitor>();
        made.push_back(m.get());
        return m;
    }
    std::vector<LogicLiveMonitor*> made;
};

// The list is not emptied between steps, so its length is a running total and the same block may
// appear in it many times.
struct LogicRedraws : DiagramHooks {
    void redraw(Diagram& /*d*/, VOBJEL* e) override { drawn.push_back(e); }
    std::vector<VOBJEL*> drawn;
};

} // namespace

// The lamps and selector lines follow their monitors; a block is drawn again
// only when what it shows changed.
TEST(BlocksLogic, LiveLampsAndSelectors) {
    Diagram d;
    LogicLiveFactory factory;
    LogicRedraws hooks;
    // The services must be in place before the blocks are added, because the monitors are made
    // during that step; the count of two is checked right after it. The variable boxes made by
    // logicFed ask for none, so index 0 belongs to the gate and index 1 to the selector.
    d.services.monitors = &factory;
    d.services.hooks = &hooks;
    auto* gate = static_cast<VAND*>(addLib(d, TypeAnd, 300, 10, "g"));
    auto* sw = static_cast<VSELECT*>(logicFed(d, TypeSelect, "sw", {"s", "a", "b"}));
    ASSERT_EQ(factory.made.size(), 2u);
    LogicLiveMonitor& lamp = *factory.made[0];
    LogicLiveMonitor& selector = *factory.made[1];
    // The gate's monitor is checked for its output name after the diagram has settled, when the
    // names are final.
    settle(d);
    EXPECT_EQ(lamp.bound, gate->GetOutputName(0));
    struct Step {
        bool valid;
        double value;
        int32_t lampState;
        int32_t selected;
        size_t redraws;
    };
    // The redraw column is a running total. The first valid 0 changes both blocks, giving 2, and
    // its repetition adds nothing. The value 1 changes both again, giving 4. With 5 the lamp stays
    // lit, and the selector's 5 + 1 = 6 is beyond its three inputs and falls back to 1, giving 5.
    // Then -0.0 turns off the lamp alone, giving 6, and losing the reading resets both to -1,
    // giving 8.
    const Step steps[] = {
        {false, 0, -1, -1, 0}, {true, 0.0, 0, 1, 2},  {true, 0.0, 0, 1, 2}, {true, 1.0, 1, 2, 4},
        {true, 5.0, 1, 1, 5},  {true, -0.0, 0, 1, 6}, {false, 0, -1, 1, 8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.valid << " " << s.value);
        lamp.valid = selector.valid = s.valid;
        lamp.value = selector.value = s.value;
        gate->UpdateLive();
        sw->UpdateLive();
        EXPECT_EQ(gate->lampState, s.lampState);
        EXPECT_EQ(sw->selected, s.selected);
        EXPECT_EQ(hooks.drawn.size(), s.redraws);
    }
}
