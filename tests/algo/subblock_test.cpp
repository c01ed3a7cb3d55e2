// Sub-blocks without windows: the pin blocks and the sub-block's pins, the
// password after a restore, the window rectangle on the screen, the pin
// blocks' binding and placement rules, and the generated code of nested
// sub-blocks with enable conditions.
#include <gtest/gtest.h>

#include "algo/core/diagram_image.h"
#include "block_lib_support.h"

using namespace blocklib;

namespace {

template <class T> T* subAdd(Diagram& d, int type, int32_t x, int32_t y) {
    std::unique_ptr<VOBJEL> e = createElement(type, &d, x, y);
    T* raw = static_cast<T*>(e.get());
    d.append(e);
    return raw;
}

std::vector<int32_t> subPinNumbers(Diagram& d, int type) {
    std::vector<int32_t> numbers;
    for (auto& e : d.elements)
        if (e->type == type) numbers.push_back(static_cast<VGROUPIN*>(e.get())->pinNumber);
    return numbers;
}

// Saves `d` into an image and restores it into `back`.
void subRoundTrip(Diagram& d, Diagram& back) {
    std::vector<uint8_t> image;
    ASSERT_TRUE(BuildImage(d, true, 0, 0, image));
    ASSERT_EQ(RestoreImage(back, image, true, false, SelNormal, nullptr, nullptr), 0);
}

VGROUP* subFirstGroup(Diagram& d) {
    for (auto& e : d.elements)
        if (e->type == TypeGroup) return static_cast<VGROUP*>(e.get());
    return nullptr;
}

// A sub-block at (x, y) of `d` with an enable input (condition `row`): one
// input pin feeding a gain named `gain`, whose output leaves through an
// output pin. Returns the sub-block; `pinIn` gets its input pin.
VGROUP* subGainGroup(Diagram& d, int32_t x, int32_t y, int row, const std::string& gain, VGROUPIN** pinIn) {
    auto* g = subAdd<VGROUP>(d, TypeGroup, x, y);
    g->enableInput = 1;
    g->enableCondition = row;
    Diagram& in = g->inside();
    auto* pin = subAdd<VGROUPIN>(in, TypeGroupIn, 10, 40);
    VOBJEL* k = addLib(in, TypeGainP1, 120, 30, gain);
    auto* out = subAdd<VGROUPIN>(in, TypeGroupOut, 400, 40);
    wire(in, pin, 0, k, 0);
    wire(in, k, 0, out, 0);
    in.diagramChanged(false, 0);
    if (pinIn != nullptr) *pinIn = pin;
    return g;
}

} // namespace

TEST(SubBlocks, PinBlocksAreRenumberedAndTheSubBlockFollows) {
    Diagram d;
    auto* g = subAdd<VGROUP>(d, TypeGroup, 100, 100);
    Diagram& in = g->inside();
    auto* a = subAdd<VGROUPIN>(in, TypeGroupIn, 10, 10);
    auto* b = subAdd<VGROUPIN>(in, TypeGroupIn, 10, 60);
    a->pinNumber = 3;
    b->pinNumber = 1;
    in.diagramChanged(false, 0);
    EXPECT_EQ(a->pinNumber, 1);
    EXPECT_EQ(b->pinNumber, 0);
    auto* c = subAdd<VGROUPIN>(in, TypeGroupIn, 10, 110);
    EXPECT_EQ(c->pinNumber, PinRestoreOffset);
    in.diagramChanged(false, 0);
    EXPECT_EQ(c->pinNumber, 2);
    EXPECT_EQ(g->inputCount, 3);
    EXPECT_EQ(g->outputCount, 0);
    // Eleven output pins: the eleventh... and the ninth on are deleted, 8 stay.
    for (int i = 0; i < 9; ++i)
        subAdd<VGROUPIN>(in, TypeGroupOut, 300, 10 + 40 * i);
    g->enableInput = 1;
    in.diagramChanged(false, 0);
    EXPECT_EQ(subPinNumbers(in, TypeGroupOut), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(g->inputCount, 4); // three pins and the enable input
    EXPECT_EQ(g->outputCount, 8);
    EXPECT_EQ(g->rect.height(), 12 * 8 + 5);
    // The enable input sits in the middle of the top side (orientation 0).
    EXPECT_EQ(g->inputs[3].x, (g->rect.width() - 5) / 2);
    EXPECT_EQ(g->inputs[3].y, 0);
    EXPECT_EQ(g->CycleDisplayMode(), 1);
    EXPECT_EQ(g->inputs[3].y, g->rect.height() - 5);
    // New sub-blocks count their labels.
    resetSubBlockCounter(7);
    EXPECT_EQ(subAdd<VGROUP>(d, TypeGroup, 400, 100)->labelText(), "SubBlock7");
    EXPECT_EQ(subAdd<VGROUP>(d, TypeGroup, 600, 100)->labelText(), "SubBlock8");
}

TEST(SubBlocks, TheTopDiagramDropsPinBlocks) {
    Diagram d;
    auto* pinIn = subAdd<VGROUPIN>(d, TypeGroupIn, 10, 10);
    VOBJEL* block = subAdd<VOBJEL>(d, TypeRect, 100, 10);
    subAdd<VGROUPIN>(d, TypeGroupOut, 300, 10);
    auto* g = subAdd<VGROUP>(d, TypeGroup, 100, 200);
    d.lastSelected = pinIn;
    d.diagramChanged(false, 0);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.at(0), block);
    EXPECT_EQ(d.at(1), g);
    EXPECT_EQ(d.lastSelected, nullptr);
}

TEST(SubBlocks, RestoreRelocksAndPutsTheWindowOnTheScreen) {
    Diagram d;
    auto* g = subAdd<VGROUP>(d, TypeGroup, 100, 100);
    g->setPassword("secret");
    g->passwordSet = 1;
    g->unlocked = 1;
    g->windowRect = {5000, -20, 5100, 100};
    Diagram back;
    subRoundTrip(d, back);
    VGROUP* r = subFirstGroup(back);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->unlocked, 0);
    EXPECT_TRUE(r->passwordMatches("secret"));
    EXPECT_EQ(r->windowRect, (DiagRect{0, 0, 300, 250}));
    // A condition not yet chosen (-1) reads as row 0 until a restore normalises it.
    g->enableCondition = -1;
    EXPECT_EQ(g->conditionRow(), 0);
}

TEST(SubBlocks, PinBlocksBindThroughTheSubBlock) {
    CompileBench b;
    VVAR* x = addVar(b.d, TypeVar, 10, 40, "x_from_the_axis");
    auto* g = subAdd<VGROUP>(b.d, TypeGroup, 200, 20);
    Diagram& in = g->inside();
    auto* pin = subAdd<VGROUPIN>(in, TypeGroupIn, 10, 40);
    auto* straight = subAdd<VGROUPIN>(in, TypeGroupOut, 300, 40);
    auto* pin2 = subAdd<VGROUPIN>(in, TypeGroupIn, 10, 140);
    VOBJEL* k = addLib(in, TypeGainP1, 120, 130, "kk");
    auto* viaGain = subAdd<VGROUPIN>(in, TypeGroupOut, 300, 140);
    wire(in, pin, 0, straight, 0);
    wire(in, pin2, 0, k, 0);
    wire(in, k, 0, viaGain, 0);
    in.diagramChanged(false, 0);
    wire(b.d, x, 0, g, 0);
    b.d.diagramChanged(false, 0);
    // Straight from an input pin: the link is gone after every binding.
    EXPECT_EQ(straight->inputs[0].link, nullptr);
    in.diagramChanged(false, 0);
    EXPECT_EQ(straight->inputs[0].link, nullptr);
    // Through a gain: the sub-block's output takes the gain's output name.
    EXPECT_NE(viaGain->inputs[0].link, nullptr);
    EXPECT_EQ(g->outputName(1), "kk");
    EXPECT_EQ(g->GetOutputName(1), "ax1_kk");
    // The input pin names the variable that feeds it, its own field cut to 15 characters.
    EXPECT_EQ(pin->GetOutputName(0), "ax1_x_from_the_axis");
    EXPECT_EQ(pin->outputName(0), "ax1_x_from_the_");
    EXPECT_EQ(pin2->GetOutputName(0), "");
}

TEST(SubBlocks, APinBlockInTheTopDiagramFailsTheCompile) {
    CompileBench b;
    addBlock(b.d, TypeGroupIn, 600, 300, 46, 20, 0, 1);
    const LibCompile o = libCompile(b);
    EXPECT_NE(o.rc, 0);
    bool said = false;
    for (const std::string& m : o.messages)
        said = said || m.find("This object should locate only in subblock") != std::string::npos;
    EXPECT_TRUE(said) << testing::PrintToString(o.messages);
}

TEST(SubBlocks, NestedSubBlocksWithEnableConditions) {
    {
        SCOPED_TRACE("nested golden");
        CompileBench b;
        VVAR* x = addVar(b.d, TypeVar, 10, 40, "x", KindAxis, 1.5f);
        VGROUPIN* pin = nullptr;
        VGROUP* g1 = subGainGroup(b.d, 200, 20, 2, "outer", &pin);
        g1->setLabel("Outer");
        VGROUP* g2 = subGainGroup(g1->inside(), 200, 200, 5, "inner", nullptr);
        g2->setLabel("Inner");
        wire(g1->inside(), pin, 0, g2, 0);
        wire(g1->inside(), pin, 0, g2, 1);
        g1->inside().diagramChanged(false, 0);
        wire(b.d, x, 0, g1, 0);
        wire(b.d, x, 0, g1, 1);
        addVar(b.d, TypeVar, 600, 40, "y");
        wire(b.d, g1, 0, static_cast<VOBJEL*>(b.d.at(b.d.size() - 1)), 0);
        const LibCompile o = libCompile(b);
        ASSERT_EQ(o.rc, 0) << testing::PrintToString(o.messages);
        expectGolden("subblock_nested.txt", "// ---- header\r\n" + o.h + "// ---- code\r\n" + o.s);
        lintGenerated(o.h, o.s, libKnownNames({}));
    }
    for (int row = 0; row <= MaxEnableCondition; ++row) {
        SCOPED_TRACE(row);
        CompileBench b;
        VVAR* x = addVar(b.d, TypeVar, 10, 40, "x", KindAxis, 1.5f);
        VGROUP* g = subGainGroup(b.d, 200, 20, row, "g", nullptr);
        wire(b.d, x, 0, g, 0);
        wire(b.d, x, 0, g, 1);
        const LibCompile o = libCompile(b);
        ASSERT_EQ(o.rc, 0) << testing::PrintToString(o.messages);
        const std::string jump =
            std::string(" if ") + EnableSkipMnemonics[static_cast<size_t>(row)] + " jump ax1_GropEnd0;\r\n";
        EXPECT_NE(o.s.find(jump), std::string::npos) << o.s;
        EXPECT_NE(o.s.find("\r\nax1_GropEnd0:\r\n"), std::string::npos);
    }
}

namespace {

// A comment that fails one of the three passes.
struct SubFailingComment : VCOMMENT {
    SubFailingComment(Diagram* d, int failingPass) : VCOMMENT(d, TypeComment), pass(failingPass) {
        rect = {300, 300, 360, 340};
    }
    int EmitDeclarations(CompileState& /*cs*/, CodeTextBuf& /*t*/, std::string* error) override {
        return fail(0, error);
    }
    int EmitCode(CompileState& /*cs*/, CodeTextBuf& /*t*/, std::string& error) override {
        return fail(1, &error);
    }
    int EmitReset(CompileState& /*cs*/, CodeTextBuf& /*t*/, std::string& error) override {
        return fail(2, &error);
    }
    int fail(int p, std::string* error) const {
        if (p != pass) return 0;
        if (error != nullptr) *error = "inner fault";
        return CompileErrorEmit;
    }
    int pass;
};

} // namespace

// A failure inside a sub-block is told in the sub-block's pane and summed up
// on one line of the pane above, linked to the sub-block, which counts it once.
TEST(SubBlocks, AFailureInsideIsSummedUpAbove) {
    struct Case {
        int pass;
        const char* summary;
    };
    const Case cases[] = {{0, "compilation error inside group (header)"},
                          {1, "compilation error inside subblock (code)"},
                          {2, "compilation error inside subblock (code seten)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        CompileBench b;
        VVAR* x = addVar(b.d, TypeVar, 10, 40, "x", KindAxis, 1.5f);
        VGROUP* outer = subGainGroup(b.d, 200, 20, 0, "outer", nullptr);
        VGROUP* g = subAdd<VGROUP>(outer->inside(), TypeGroup, 200, 200);
        std::unique_ptr<VOBJEL> bad = std::make_unique<SubFailingComment>(&g->inside(), c.pass);
        g->inside().append(bad);
        wire(b.d, x, 0, outer, 0);
        wire(b.d, x, 0, outer, 1);
        const LibCompile o = libCompile(b);
        EXPECT_EQ(o.rc, 1) << testing::PrintToString(o.messages);
        // Each pane tells its own part: the fault, then one summary per level.
        const Diagram* panes[] = {&g->inside(), &outer->inside(), &b.d};
        const VOBJEL* linked[] = {g->inside().at(0), g, outer};
        const std::string texts[] = {"inner fault", c.summary, c.summary};
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const RecordingMessageSink::Line* said = nullptr;
            for (const auto& line : b.sink.lines)
                if (line.pane == panes[k] && line.text.find(texts[k]) != std::string::npos) said = &line;
            ASSERT_NE(said, nullptr) << testing::PrintToString(b.sink.texts(panes[k]));
            EXPECT_EQ(said->pieces.back(), texts[k]);
            EXPECT_EQ(said->links, (std::vector<const VOBJEL*>{linked[k]}));
            EXPECT_EQ(linked[k]->selectState, SelError);
        }
    }
}

TEST(SubBlocks, GroupHeadersStopAtTheTextCapacity) {
    CompileBench b;
    auto* g = subAdd<VGROUP>(b.d, TypeGroup, 200, 20);
    sortExecutionOrder(b.d);
    compileData(g->inside()).header.appendLine(std::string(50000, 'h'));
    CodeTextBuf top;
    top.appendLine(std::string(30000, 't'));
    EXPECT_EQ(collectGroupHeaders(b.cs, b.d, top), 1);
    bool coded = false;
    for (const std::string& m : b.sink.texts())
        coded = coded || m == compileErrorMessage(19, "");
    EXPECT_TRUE(coded) << testing::PrintToString(b.sink.texts());
    CodeTextBuf fits;
    fits.appendLine(std::string(29999, 't'));
    EXPECT_EQ(collectGroupHeaders(b.cs, b.d, fits), 0);
}

namespace {

struct SubLiveMonitor : LiveMonitor {
    void setRefreshDivider(int /*divider*/) override {}
    void bind(const std::string& name) override { bound = name; }
    bool reading(double& v) const override {
        v = value;
        return valid;
    }
    std::string bound;
    bool valid = false;
    double value = 0;
};

struct SubLiveFactory : LiveMonitorFactory {
    std::unique_ptr<LiveMonitor> makeMonitor(Diagram& /*d*/) override {
        auto m = std::make_unique<SubLiveMonitor>();
        made.push_back(m.get());
        return m;
    }
    std::vector<SubLiveMonitor*> made;
};

struct SubRedraws : DiagramHooks {
    void redraw(Diagram& /*d*/, VOBJEL* e) override { drawn.push_back(e); }
    std::vector<VOBJEL*> drawn;
};

bool subDrew(const RecordingCanvas& c, const std::string& start) {
    for (const std::string& call : c.calls)
        if (call.rfind(start, 0) == 0) return true;
    return false;
}
bool subDrewText(const RecordingCanvas& c, const std::string& text) {
    for (const std::string& call : c.calls)
        if (call.rfind("text ", 0) == 0 && call.size() > text.size() &&
            call.compare(call.size() - text.size() - 1, std::string::npos, " " + text) == 0)
            return true;
    return false;
}

} // namespace

// The enable lamp follows the condition on the monitor's reading; the block
// shows the condition, the padlock (open once typed) or its icon, the label
// and its pin numbers; the pin blocks are white until wired.
TEST(SubBlocks, LampConditionLockLabelPinNumbersAndFind) {
    Diagram d;
    SubLiveFactory factory;
    SubRedraws hooks;
    algotest::PaneLines pane;
    d.services.monitors = &factory;
    d.services.hooks = &hooks;
    d.services.pane = &pane;
    VGROUPIN* pin = nullptr;
    VGROUP* g = subGainGroup(d, 100, 100, 2, "kgain", &pin);
    g->setLabel("Motor");
    g->Normalize();
    ASSERT_NE(g->monitor, nullptr);
    auto* m = static_cast<SubLiveMonitor*>(g->monitor.get());
    struct Row {
        int condition;
        bool valid;
        double value;
        int32_t state;
    };
    const Row rows[] = {{0, true, 2, 1}, {0, true, 0, 0},  {1, true, 0, 1}, {2, true, 0, 0},
                        {3, true, 0, 1}, {4, true, -1, 1}, {5, true, 1, 0}, {5, false, 0, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.condition);
        g->enableCondition = r.condition;
        m->valid = r.valid;
        m->value = r.value;
        g->UpdateLive();
        EXPECT_EQ(g->liveState, r.state);
    }
    // A redraw only when the state changed: the last two rows both redraw, a repeat does not.
    const size_t redraws = hooks.drawn.size();
    g->UpdateLive();
    EXPECT_EQ(hooks.drawn.size(), redraws);

    g->enableCondition = 3;
    RecordingCanvas c;
    g->DrawBody(c, false);
    EXPECT_TRUE(subDrewText(c, "Enb>=0")) << testing::PrintToString(c.calls);
    EXPECT_TRUE(subDrewText(c, "Motor"));
    EXPECT_TRUE(subDrew(c, "bitmap "));      // no password: the icon
    EXPECT_TRUE(subDrew(c, "brush A0A0A0")); // no reading: the grey lamp
    g->setPassword("pw");
    g->passwordSet = 1;
    RecordingCanvas locked;
    g->DrawBody(locked, false);
    EXPECT_FALSE(subDrew(locked, "bitmap "));
    EXPECT_TRUE(subDrew(locked, "brush 0AB4D2"));
    const auto lockedCalls = locked.calls.size();
    g->unlocked = 1;
    RecordingCanvas open;
    g->DrawBody(open, false);
    EXPECT_GT(open.calls.size(), lockedCalls); // the ring's left side painted over
    // Overlay-only drawing draws the marking alone.
    RecordingCanvas overlay;
    g->DrawBody(overlay, true);
    EXPECT_FALSE(subDrewText(overlay, "Motor"));

    // The pin blocks: white while unwired, with their number.
    RecordingCanvas pc;
    pin->DrawBody(pc, false);
    EXPECT_TRUE(subDrewText(pc, "IN0"));
    EXPECT_FALSE(subDrew(pc, "brush FFFFFF"));
    auto* loose = subAdd<VGROUPIN>(g->inside(), TypeGroupOut, 400, 200);
    g->inside().diagramChanged(false, 0);
    RecordingCanvas lc;
    loose->DrawBody(lc, false);
    EXPECT_TRUE(subDrew(lc, "brush FFFFFF"));
    EXPECT_TRUE(subDrewText(lc, "OUT1"));

    // Find searches the inside and sums it up on one line linked to the sub-block.
    pane.lines.clear();
    EXPECT_EQ(g->FindText("kgain"), 1);
    ASSERT_EQ(pane.lines.size(), 2u);
    EXPECT_EQ(pane.lines[1].text, " Subblock Motor:,  1 occurrence(s) found inside ...");
    EXPECT_EQ(pane.lines[1].link, g);
    EXPECT_EQ(g->selectState, SelFound);
    pane.lines.clear();
    EXPECT_EQ(g->FindText("nothing"), 0);
    EXPECT_TRUE(pane.lines.empty());
    EXPECT_EQ(g->selectState, SelNormal);
}
