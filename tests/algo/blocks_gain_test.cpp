// The adder and the gain blocks: their generated code over the fixture's
// variants, the system-variable check, and the input count and signs.
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// Variable boxes x (float), the controller's integer "c_int" and float "cf_float".
VOBJEL* gainSource(Diagram& d, int32_t y, const std::string& name, uint32_t kind = KindAxis) {
    return addVar(d, TypeVar, 10, y, name, kind, 1.5f);
}

// The slave's controller variables of a run/idle gain labelled "gp".
algofix::SlaveOptions gainRunIdleSlave(bool withIdle) {
    algofix::SlaveOptions o = libSlave(true, false, true, 9);
    using xnrfix::varLine;
    o.extraVars = {varLine("ax1_gp_run", algofix::FloatBit | 0x2600, 4, 1),
                   varLine("ax1_gp_stop", algofix::FloatBit | 0x2608, 4, 1),
                   varLine("ax1_gp", algofix::FloatBit | 0x260C, 4, 1)};
    if (withIdle) o.extraVars.push_back(varLine("ax1_gp_idle", algofix::FloatBit | 0x2604, 4, 1));
    return o;
}

VOBJEL* gainAdder(Diagram& d, const std::vector<const char*>& ins, const char* signs) {
    auto* adder = static_cast<VSIGMA*>(addLib(d, TypeSigma, 200, 10, "sum"));
    adder->SetCountFromText(signs);
    for (size_t k = 0; k < ins.size(); ++k)
        wire(d, gainSource(d, 10 + 60 * static_cast<int32_t>(k), ins[k]), 0, adder, static_cast<int>(k));
    return adder;
}

} // namespace

TEST(BlocksGain, GoldenCode) {
    const algofix::SlaveOptions normal = libSlave(true, false, true, 9);
    const algofix::SlaveOptions bare = libSlave(false, false, false, 10);
    const std::vector<LibCase> cases{
        {"gain_adder_pmp.txt", normal, true,
         [](Diagram& d) {
             gainAdder(d, {"a", "b", "c"}, "+-+");
         }},
        {"gain_adder_mp.txt", normal, true,
         [](Diagram& d) {
             gainAdder(d, {"a", "b"}, "-+");
         }},
        {"gain_adder_mp_nod32.txt", bare, true,
         [](Diagram& d) {
             gainAdder(d, {"a", "b"}, "-+");
         }},
        {"gain_multiplier_int.txt", normal, true,
         [](Diagram& d) {
             // An integer controller variable first, a box in the i0 block second.
             VOBJEL* m = addLib(d, TypeGain, 200, 10, "mul");
             wire(d, addVar(d, TypeVar, 10, 10, "c_int", KindGeneral), 0, m, 0);
             wire(d, gainSource(d, 80, "k"), 0, m, 1);
         }},
        {"gain_multiplier_float.txt", bare, true,
         [](Diagram& d) {
             VOBJEL* m = addLib(d, TypeGain, 200, 10, "mul");
             wire(d, addVar(d, TypeVar, 10, 10, "cf_float", KindGeneral), 0, m, 0);
             wire(d, gainSource(d, 80, "k"), 0, m, 1);
         }},
        {"gain_simple.txt", normal, true,
         [](Diagram& d) {
             VOBJEL* g = addLib(d, TypeGainP1, 200, 10, "g1");
             g->params[0].value = 2.5f;
             wire(d, gainSource(d, 10, "x"), 0, g, 0);
         }},
        {"gain_runidle.txt", gainRunIdleSlave(true), true,
         [](Diagram& d) {
             // Every parameter names a controller variable; the gain is the one named by the label.
             VOBJEL* g = addLib(d, TypeGainP, 200, 10, "gp");
             g->setOutputName(0, "gp_out");
             wire(d, gainSource(d, 10, "x"), 0, g, 0);
         }},
    };
    runLibCases(cases);
}

TEST(BlocksGain, RunIdleGainNeedsSystemVariables) {
    LibCase c{"", gainRunIdleSlave(false), true, [](Diagram& d) {
                  VOBJEL* g = addLib(d, TypeGainP, 200, 10, "gp");
                  g->setOutputName(0, "gp_out");
                  wire(d, gainSource(d, 10, "x"), 0, g, 0);
              }};
    c.rc = 1;
    const LibCompile o = runLibCase(c);
    bool found = false;
    for (const std::string& m : o.messages)
        found = found || m.find("'ax1_gp_idle' mast be system variable") != std::string::npos;
    EXPECT_TRUE(found) << testing::PrintToString(o.messages);
    EXPECT_EQ(o.s.find("Gainrunidle"), std::string::npos);
}

TEST(BlocksGain, InputCountAndSigns) {
    Diagram d;
    auto* adder = static_cast<VSIGMA*>(addLib(d, TypeSigma, 100, 100, "s"));
    ASSERT_EQ(adder->inputCount, 2);
    struct Row {
        const char* typed;
        int count;
        const char* signs;
    };
    const Row rows[] = {
        {"+-+-", 4, "+-+-"}, // four signs, four inputs
        {"+", 4, "+-+-"},    // a single sign is refused
        {"--x+", 2, "--"},   // the walk ends at the first other character
        {"+-+-+-+-+-+-+-", 12, "+-+-+-+-+-+-"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        adder->SetCountFromText(r.typed);
        EXPECT_EQ(adder->inputCount, r.count);
        EXPECT_EQ(adder->signText(), r.signs);
        EXPECT_EQ(adder->rect.bottom - adder->rect.top, std::max(20, 12 * r.count + 5));
    }
    MenuRows menu;
    adder->AddMenuItems(menu);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_TRUE(menu[1].greyed);  // Add input at 12
    EXPECT_FALSE(menu[2].greyed); // Remove input

    // A max block counts with a number: "20" clamps to 12, text without a number keeps the count.
    VCHNGEINNUM* mx = static_cast<VCHNGEINNUM*>(addLib(d, TypeMax, 300, 100, "m"));
    mx->SetCountFromText("20");
    EXPECT_EQ(mx->inputCount, 12);
    mx->SetCountFromText("abc");
    EXPECT_EQ(mx->inputCount, 12);
    mx->SetCountFromText("1");
    EXPECT_EQ(mx->inputCount, 2);
    menu.clear();
    mx->AddMenuItems(menu);
    EXPECT_FALSE(menu[1].greyed);
    EXPECT_TRUE(menu[2].greyed); // Remove input at 2

    // Ctrl+click on input 1's pin box toggles its sign; without Ctrl nothing changes.
    adder->SetCountFromText("++");
    const DiagPoint pin = inputAt(adder, 1);
    int distance = 0;
    adder->HitTest(pin.x, pin.y, distance, false);
    EXPECT_EQ(adder->signText(), "++");
    adder->HitTest(pin.x, pin.y, distance, true);
    EXPECT_EQ(adder->signText(), "+-");
    adder->HitTest(pin.x, pin.y, distance, true);
    EXPECT_EQ(adder->signText(), "++");
}

TEST(BlocksGain, TriangleGeometry) {
    struct Row {
        int orientation, mode;
        DiagPoint a, b, apex, text;
        unsigned align;
        DiagPoint input1;
    };
    // Rectangle (100, 100, 148, 136): centre (124, 118); glyph offset (3, 4), input 0 at (0, 16).
    const Row rows[] = {
        {0, 0, {100, 100}, {100, 136}, {148, 118}, {103, 112}, 0, {22, 7}},
        {0, 1, {100, 100}, {100, 136}, {148, 118}, {103, 112}, 0, {22, 25}},
        {1, 0, {148, 100}, {100, 100}, {124, 136}, {124, 120}, 6, {34, 16}},
        {1, 1, {148, 100}, {100, 100}, {124, 136}, {124, 120}, 6, {10, 16}},
        {2, 0, {148, 100}, {148, 136}, {100, 118}, {98, 112}, 2, {22, 7}},
        {2, 1, {148, 100}, {148, 136}, {100, 118}, {98, 112}, 2, {22, 25}},
        {3, 0, {100, 136}, {148, 136}, {124, 100}, {124, 116}, 14, {10, 16}},
        {3, 1, {100, 136}, {148, 136}, {124, 100}, {124, 116}, 14, {34, 16}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "orientation " << r.orientation << " mode " << r.mode);
        const GainShape g = gainShape({100, 100, 148, 136}, r.orientation, r.mode, {0, 16}, {3, 4});
        EXPECT_EQ(g.a, r.a);
        EXPECT_EQ(g.b, r.b);
        EXPECT_EQ(g.apex, r.apex);
        EXPECT_EQ(g.centre, (DiagPoint{124, 118}));
        EXPECT_EQ(g.text, r.text);
        EXPECT_EQ(g.align, r.align);
        EXPECT_EQ(g.input1, r.input1);
    }
    // A half-pixel midpoint rounds: apex (47, 17) and A (0, 0) meet at (23.5, 8.5).
    EXPECT_EQ(gainShape({0, 0, 47, 35}, 0, 0, {0, 0}, {0, 0}).input1, (DiagPoint{22, 7}));

    // The multiplier places input 1 from the shape; Ctrl+D moves it to the other side.
    Diagram d;
    auto* m = static_cast<VGAIN*>(addLib(d, TypeGain, 100, 100, "m"));
    ASSERT_EQ(m->inputCount, 2);
    EXPECT_EQ((DiagPoint{m->inputs[1].x, m->inputs[1].y}), m->shape().input1);
    const DiagPoint before{m->inputs[1].x, m->inputs[1].y};
    EXPECT_EQ(m->CycleDisplayMode(), 1);
    EXPECT_NE((DiagPoint{m->inputs[1].x, m->inputs[1].y}), before);
    EXPECT_EQ((DiagPoint{m->inputs[1].x, m->inputs[1].y}), m->shape().input1);
    m->CycleDisplayMode();
    EXPECT_EQ((DiagPoint{m->inputs[1].x, m->inputs[1].y}), before);
}

TEST(BlocksGain, TriangleDrawing) {
    Diagram d;
    VOBJEL* mul = addLib(d, TypeGain, 100, 100, "m");
    VOBJEL* gain = addLib(d, TypeGainP1, 100, 200, "gain1");
    RecordingCanvas dc;
    mul->DrawBody(dc, false);
    gain->DrawBody(dc, false);
    auto has = [&](const std::string& call) {
        return std::find(dc.calls.begin(), dc.calls.end(), call) != dc.calls.end();
    };
    // Rectangles (100, 100, 148, 136) and (100, 200, 148, 236), orientation 0.
    auto contains = [&](const std::string& piece) {
        return std::any_of(dc.calls.begin(), dc.calls.end(),
                           [&](const std::string& c) { return c.find(piece) != std::string::npos; });
    };
    EXPECT_TRUE(contains("polygon")) << testing::PrintToString(dc.calls);
    const GainShape m = static_cast<VGAIN*>(mul)->shape();
    EXPECT_EQ(m.apex, (DiagPoint{148, 118}));
    // The multiplier's cross, and the gain's name cut to four characters.
    EXPECT_TRUE(contains("polyline")) << testing::PrintToString(dc.calls);
    EXPECT_TRUE(contains(" 0 gain")) << testing::PrintToString(dc.calls);
    EXPECT_FALSE(has("text")) << "no text for the multiplier";
}
