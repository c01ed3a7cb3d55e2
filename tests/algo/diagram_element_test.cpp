// The element root and SimpleRect: pins, geometry, names, parameters and
// their transfers.
#include <gtest/gtest.h>

#include "algo/core/diagram_image.h"
#include "algo_test_support.h"

using algotest::addBlock;
using algotest::addLine;

TEST(DiagramElement, PinLayoutPerOrientation) {
    Diagram d;
    // The arguments after the type are left, top, width, height, input count and output count. A
    // pin is a 5-pixel circle placed relative to the block's top left corner, so the right-hand
    // output column starts at 40 - 5 = 35.
    VOBJEL* e = addBlock(d, TypeRect, 0, 0, 40, 20, 0, 1);
    // cy = 11, b = 4: the output column starts one pixel below the input column.
    EXPECT_EQ(e->outputs[0].x, 35);
    EXPECT_EQ(e->outputs[0].y, 8);
    struct Case {
        int orientation;
        DiagPoint in0, in1, out0, glyph, anchor;
    };
    // 40 x 20, two inputs and one output: cx = 21, cy = 11, a = 10, b = 4.
    const Case cases[] = {
        {0, {0, 1}, {0, 13}, {35, 8}, {6, -3}, {19, 1}},
        {1, {11, 0}, {23, 0}, {18, 15}, {0, 6}, {16, 5}},
        {2, {35, 1}, {35, 13}, {0, 8}, {-9, -3}, {10, 1}},
        {3, {11, 15}, {23, 15}, {18, 0}, {0, -13}, {16, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        // Setting the field directly, without Rotate, keeps the rectangle at 40 x 20 for all four
        // cases. That is why orientations 1 and 3 put the far row of pins at 20 - 5 = 15 and not
        // at 35.
        e->orientation = c.orientation;
        e->inputCount = 2;
        e->LayoutPins();
        EXPECT_EQ((DiagPoint{e->inputs[0].x, e->inputs[0].y}), c.in0);
        EXPECT_EQ((DiagPoint{e->inputs[1].x, e->inputs[1].y}), c.in1);
        EXPECT_EQ((DiagPoint{e->outputs[0].x, e->outputs[0].y}), c.out0);
        EXPECT_EQ(e->glyphOffset, c.glyph);
        EXPECT_EQ(e->textAnchor, c.anchor);
    }
}

TEST(DiagramElement, RotateSetPinCountsAndMirroring) {
    Diagram d;
    VOBJEL* e = addBlock(d, TypeRect, 100, 100, 40, 20, 1, 1);
    EXPECT_EQ(e->Rotate(), 1);
    // A quarter turn swaps width and height around a fixed centre. The block 100,100 to 140,120
    // has its centre at 120,110, so the 20 x 40 result starts at 120 - 10 = 110 and 110 - 20 = 90.
    EXPECT_EQ(e->rect, (DiagRect{110, 90, 130, 130}));
    EXPECT_EQ(e->orientation, 1);
    // Counts at or above the limits (or negative) are ignored; the pins are laid out again.
    e->inputs[0].x = 999;
    e->SetPinCounts(12, 8);
    EXPECT_EQ(e->inputCount, 1);
    EXPECT_EQ(e->outputCount, 1);
    EXPECT_NE(e->inputs[0].x, 999);
    // The two counts are judged separately: the negative input count is refused while the 3
    // outputs of the same call are taken.
    e->SetPinCounts(-1, 3);
    EXPECT_EQ(e->inputCount, 1);
    EXPECT_EQ(e->outputCount, 3);
    // Integrators mirror; pin blocks and comments do not turn at all.
    VOBJEL* integral = addBlock(d, TypeIntegral, 0, 0, 40, 20, 1, 1);
    // Starting from 3 tells a mirror from a quarter turn: the block flips to the opposite side, 1,
    // and its rectangle stays as it was.
    integral->orientation = 3;
    EXPECT_EQ(integral->Rotate(), 1);
    EXPECT_EQ(integral->orientation, 1);
    EXPECT_EQ(integral->rect, (DiagRect{0, 0, 40, 20}));
    EXPECT_EQ(addBlock(d, TypeGroupIn, 0, 0, 46, 20, 0, 1)->Rotate(), 0);
    EXPECT_EQ(addBlock(d, TypeComment, 0, 0, 80, 35, 0, 0)->Rotate(), 0);
}

TEST(DiagramElement, NormalizeTakesTableColumnsWidensAndKeepsInsideTheArea) {
    Diagram d;
    VOBJEL* e = addBlock(d, TypeLimit, 10, 10, 40, 20, 1, 1);
    e->fillColour = 0x123456;
    e->paramCount = 9;
    e->displayMode = 7;
    // This rectangle is only 5 wide and 2 high. Normalize keeps the top left corner and widens
    // each side to 10, which gives 20 for both right and bottom.
    e->rect = {10, 10, 15, 12};
    e->Normalize();
    EXPECT_EQ(e->fillColour, BlockTypeTable[TypeLimit].colour);
    EXPECT_EQ(e->paramCount, 1);
    EXPECT_EQ(e->displayMode, 0);
    EXPECT_EQ(e->rect, (DiagRect{10, 10, 20, 20}));

    // Through an image: x = -30 comes back at 0, a right edge on the area edge stays.
    Diagram src;
    // Assigning the rectangle after addBlock puts the block outside the area, so the correction
    // has to happen during the restore. A block is shifted, not clipped: -30 moves right by 30,
    // and a right edge of 3010 moves left by 10 to 3000, both keeping their width of 40.
    addBlock(src, TypeRect, 0, 0, 40, 20, 0, 1)->rect = {-30, 5, 10, 25};
    addBlock(src, TypeRect, 0, 0, 40, 20, 0, 1)->rect = {2960, 100, 3000, 120};
    addBlock(src, TypeRect, 0, 0, 40, 20, 0, 1)->rect = {2970, 200, 3010, 220};
    std::vector<uint8_t> image;
    ASSERT_TRUE(BuildImage(src, true, 0, 0, image));
    Diagram dst;
    ASSERT_EQ(RestoreImage(dst, image, true, true, SelNormal, nullptr, nullptr), ImageOk);
    ASSERT_EQ(dst.size(), 3u);
    EXPECT_EQ(dst.at(0)->rect, (DiagRect{0, 5, 40, 25}));
    EXPECT_EQ(dst.at(1)->rect, (DiagRect{2960, 100, 3000, 120}));
    EXPECT_EQ(dst.at(2)->rect, (DiagRect{2960, 200, 3000, 220}));
}

TEST(DiagramElement, HitTestOfABlock) {
    Diagram d;
    VOBJEL* e = addBlock(d, TypeRect, 100, 100, 40, 20, 1, 1);
    struct Case {
        const char* name;
        int editMode;
        int32_t x, y;
        int hit, grabbed;
    };
    // The block covers 100 to 139 across and 100 to 119 down, because the right edge does not
    // belong to it. A pin can be grabbed only in edit mode; elsewhere the same point still hits,
    // but takes the body.
    const Case cases[] = {
        {"body", 1, 120, 110, 1, GrabBody},
        {"free input pin", 1, 101, 107, 1, GrabPin},
        {"free output pin", 1, 137, 110, 1, GrabPin},
        {"pin outside edit mode", 0, 101, 107, 1, GrabBody},
        {"right edge excluded", 1, 140, 110, 0, GrabBody},
        {"left edge included", 1, 100, 100, 1, GrabBody},
    };
    // One block goes through all the cases, so a GrabPin left by one case must be replaced by the
    // next HitTest, even when that test misses.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.editMode = c.editMode;
        int distance = 0;
        EXPECT_EQ(e->HitTest(c.x, c.y, distance, false), c.hit);
        // The distance is written on a miss too: the case at x = 140 also turns the 0 into 3.
        EXPECT_EQ(distance, 3);
        EXPECT_EQ(e->grabbed, c.grabbed);
    }
}

TEST(DiagramElement, LineEndOnALinkedInputTakesTheNextFreeMatchingPinElseAnOutput) {
    Diagram d;
    VOBJEL* e = addBlock(d, TypeRect, 100, 100, 40, 40, 3, 1);
    // Two inputs and the output share one spot, the third input lies elsewhere.
    e->inputs[1] = e->inputs[0];
    e->outputs[0].x = e->inputs[0].x;
    e->outputs[0].y = e->inputs[0].y;
    // Pin positions are relative to the block, while AttachLineEnd takes diagram coordinates,
    // hence the added corner. The extra pixel puts the point inside the pin.
    const DiagPoint p{e->rect.left + e->inputs[0].x + 1, e->rect.top + e->inputs[0].y + 1};
    LineC a(&d, 0, 0), b(&d, 0, 0), c(&d, 0, 0), fed(&d, 0, 0);
    int pin = -1;
    // The result tells what was taken: 1 for an input, 2 for an output, 0 for nothing. The index
    // of the pin comes back through the last argument.
    EXPECT_EQ(e->AttachLineEnd(&a, p.x, p.y, pin), 1);
    EXPECT_EQ(e->inputs[0].link, &a);
    EXPECT_EQ(e->AttachLineEnd(&b, p.x, p.y, pin), 1);
    EXPECT_EQ(e->inputs[1].link, &b);
    EXPECT_EQ(e->inputs[2].link, nullptr);
    // No free input left there: an unfed line takes the output, a fed one nothing.
    fed.inputs[0].link = e;
    // The fed line must try before c does. Once c holds the output, a 0 here would no longer show
    // that the line was refused because its own input already has a source.
    EXPECT_EQ(e->AttachLineEnd(&fed, p.x, p.y, pin), 0);
    EXPECT_EQ(e->AttachLineEnd(&c, p.x, p.y, pin), 2);
    EXPECT_EQ(pin, 0);
    EXPECT_EQ(e->outputs[0].link, &c);
    EXPECT_EQ(e->AttachLineEnd(&fed, 0, 0, pin), 0); // outside the rectangle
}

TEST(DiagramElement, NamesCarryTheAxisPrefixUnlessEmpty) {
    Diagram d;
    FakeControllerIo io;
    io.prefix = "X1_";
    d.services.io = &io;
    VOBJEL* e = addBlock(d, TypeGain, 0, 0, 40, 40, 2, 1);
    // An unnamed pin or parameter gives an empty string and not the bare prefix, so callers can
    // still tell that there is no name.
    EXPECT_EQ(e->GetOutputName(0), "");
    EXPECT_EQ(e->GetParamName(0), "");
    e->setOutputName(0, "speed");
    e->setParamName(0, "0123456789abcdefXYZ"); // kept to 15 characters
    EXPECT_EQ(e->GetOutputName(0), "X1_speed");
    // The 15-character limit applies to the stored name; the prefix comes on top when the name is
    // read, giving 18 characters here.
    EXPECT_EQ(e->GetParamName(0), "X1_0123456789abcde");
    // An index past the outputs gives an empty name instead of reading beyond the array.
    EXPECT_EQ(e->GetOutputName(9), "");
}

TEST(DiagramElement, SegmentAndTypeBytesFollowTheTableUnlessTheSlaveHasNoFirstSegment) {
    Diagram d;
    FakeControllerIo io;
    d.services.io = &io;
    VOBJEL* lag = addBlock(d, 27, 0, 0, 40, 40, 1, 1);
    VOBJEL* integral = addBlock(d, TypeIntegral, 0, 0, 40, 40, 1, 1);
    // The segment is chosen per parameter, not per block: the same block has parameter 0 in
    // segment 0 and parameter 2 in segment 1.
    EXPECT_EQ(lag->ParamSegment(0), 0);
    EXPECT_EQ(lag->ParamSegment(2), 1);
    EXPECT_EQ(integral->OutputSegment(0), 1);
    EXPECT_EQ(lag->OutputSegment(0), 0);
    io.firstSegment = false; // no "d32_kestra" on the slave
    for (int t = 1; t <= LastElementType; ++t) {
        // makeElement leaves the element out of the diagram, so each one is destroyed at the end
        // of its pass. Every parameter and output slot is asked, including those the type does not
        // use.
        std::unique_ptr<VOBJEL> e = makeElement(t, &d);
        SCOPED_TRACE(t);
        for (int k = 0; k < MaxParams; ++k)
            EXPECT_EQ(e->ParamSegment(k), 1);
        for (int k = 0; k < MaxOutputs; ++k)
            EXPECT_EQ(e->OutputSegment(k), 1);
    }
    VOBJEL* toFloat = addBlock(d, 23, 0, 0, 40, 40, 1, 1);
    EXPECT_EQ(toFloat->InputType(0), DataInteger);
    EXPECT_EQ(toFloat->InputType(1), DataFloat);
    EXPECT_EQ(addBlock(d, TypeAnd, 0, 0, 40, 40, 2, 1)->OutputType(0), DataInteger);
}

TEST(DiagramElement, ParameterTransfersWithTheController) {
    Diagram d;
    FakeControllerIo io;
    io.prefix = "A_";
    algotest::PaneLines pane;
    d.services.io = &io;
    d.services.pane = &pane;
    // A biquad: parameters 2 and 3 are hidden states and never move.
    VOBJEL* e = addBlock(d, TypeSof, 0, 0, 40, 40, 1, 1);
    const char* names[] = {"fr", "xi", "s1", "s2", "k1", "k2"};
    for (int k = 0; k < 6; ++k) {
        e->setParamName(k, names[k]);
        // The values run from -2.75 in steps of 1, so parameter 1 holds -1.75 and shows how a
        // fraction is cut for an integer variable.
        e->params[static_cast<size_t>(k)].value = -2.75f + static_cast<float>(k);
    }
    constexpr uint32_t FloatVar = 1u << 29;
    // Bit 29 of the first word marks a float variable; A_xi lacks it and is therefore treated as
    // an integer. A_s2 and A_k1 are left out on purpose: a missing variable must not make the
    // transfer fail.
    io.vars = {{"A_fr", {FloatVar | 0x100, 3}, {}},
               {"A_xi", {0x104, 2}, {}},
               {"A_s1", {FloatVar | 0x108, 3}, {}},
               {"A_k2", {FloatVar | 0x10C, 3}, {}}};
    EXPECT_EQ(e->WriteParamsToController(), 0);
    EXPECT_EQ(io.find("A_fr")->words, (std::vector<uint32_t>{std::bit_cast<uint32_t>(-2.75f)}));
    EXPECT_EQ(io.find("A_xi")->words, (std::vector<uint32_t>{static_cast<uint32_t>(-1)})); // -1.75 truncated
    EXPECT_TRUE(io.find("A_s1")->words.empty());
    // Read back: a missing variable is skipped, values arrive, hidden ones stay.
    io.find("A_fr")->words = {std::bit_cast<uint32_t>(8.5f)};
    io.find("A_k2")->words = {std::bit_cast<uint32_t>(0.25f)};
    io.find("A_s1")->words = {std::bit_cast<uint32_t>(99.0f)};
    EXPECT_EQ(e->ReadParamsFromController(), 0);
    EXPECT_FLOAT_EQ(e->params[0].value, 8.5f);
    // The integer word written above is read back as the signed value -1, so the round trip has
    // lost the fraction of -1.75.
    EXPECT_FLOAT_EQ(e->params[1].value, -1.0f);
    // The controller offers 99 for this hidden state, yet the block keeps its own -0.75.
    EXPECT_FLOAT_EQ(e->params[2].value, -0.75f);
    EXPECT_FLOAT_EQ(e->params[5].value, 0.25f);
    EXPECT_GT(pane.shown, 0);
    // A failing write stops the loop and prints its text in red.
    io.failWrites = 7;
    // The controller's error code is passed through as the result. The last line names A_fr, the
    // first parameter, because nothing is tried after the failure.
    EXPECT_EQ(e->WriteParamsToController(), 7);
    ASSERT_FALSE(pane.lines.empty());
    EXPECT_EQ(pane.lines.back().text, "write failed: A_fr");
    EXPECT_EQ(pane.lines.back().colour, 0x0000FFu);
}

TEST(DiagramElement, FindTextAndSyncParamByName) {
    Diagram d;
    algotest::PaneLines pane;
    d.services.pane = &pane;
    VOBJEL* pi = addBlock(d, TypePi, 0, 0, 40, 40, 1, 1);
    pi->setParamName(1, "kp");
    pi->setOutputName(0, "kp");
    // The result counts the matches: one parameter and one output. A search also sets the
    // selection state, so a later search without a match puts it back to SelNormal.
    EXPECT_EQ(pi->FindText("kp"), 2);
    EXPECT_EQ(pi->selectState, SelFound);
    ASSERT_EQ(pane.lines.size(), 2u);
    // The text after the colon is the parameter's own caption, "Kp", not the name "kp" that was
    // searched for.
    EXPECT_EQ(pane.lines[0].text, " PI, parameter 1: Kp");
    EXPECT_EQ(pane.lines[1].text, " PI, output 0");
    EXPECT_EQ(pane.lines[0].link, pi);
    EXPECT_EQ(pi->FindText("KP"), 0);
    EXPECT_EQ(pi->selectState, SelNormal);

    // A look-up table's Y values reach every parameter of the same name, at most 20.
    auto* lut = static_cast<LUT1*>(addBlock(d, TypeLut1, 0, 0, 40, 40, 1, 1));
    lut->tableSize = 5;
    lut->setParamName(2, "tab");
    for (int i = 0; i < 5; ++i)
        lut->yValues[static_cast<size_t>(i)] = static_cast<float>(i) + 0.5f;
    auto* other = static_cast<LUT1*>(addBlock(d, TypeLut1, 0, 0, 40, 40, 1, 1));
    other->tableSize = 5;
    other->setParamName(2, "tab");
    // The call is made on the block that receives: it compares the given name with its own
    // parameters and copies from the source block's parameter 2.
    other->SyncParamByName(other->GetParamName(2), *lut, 2);
    EXPECT_EQ(other->yValues, lut->yValues);
}

TEST(DiagramElement, DrawingAndMenus) {
    Diagram d;
    VOBJEL* e = addBlock(d, TypeRect, 10, 20, 40, 20, 1, 1);
    RecordingCanvas dc;
    e->SetSelectState(SelSelected);
    e->DrawBody(dc, true);
    // With true the body is a single dashed frame, moved one pixel up and left of the block at
    // 10,20 to 50,40, with no pins drawn.
    EXPECT_EQ(dc.calls, (std::vector<std::string>{"dashrect 9,19,49,39 6 6 000000 FFFF37 1"}));
    dc.calls.clear();
    // The result is 1 only when the state really changes, so setting the same state again gives 0.
    EXPECT_EQ(e->SetSelectState(SelNormal), 1);
    EXPECT_EQ(e->SetSelectState(SelNormal), 0);
    e->DrawBody(dc, false);
    ASSERT_GE(dc.calls.size(), 3u);
    EXPECT_EQ(dc.calls[1], "pen 000000 1 solid");
    EXPECT_EQ(dc.calls[2], "rect 10,20,50,40");
    // The output pin is drawn last, at the position that LayoutPins gives: 10 + 35 = 45 and 20 + 8
    // = 28, 5 pixels across.
    EXPECT_EQ(dc.calls.back(), "ellipse 45,28,50,33");

    d.editMode = 0;
    MenuRows rows = e->ContextMenuRows(true);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[3].text, "Rotate \tCtrl+R");
    EXPECT_TRUE(rows[0].greyed);
    EXPECT_FALSE(rows[6].greyed);
    EXPECT_EQ(rows[9].id, CmdProperties);
    d.editMode = 1;
    // An adder has extra rows for its inputs. With 12 inputs it is at its maximum, so adding is
    // greyed while the last row stays usable.
    VOBJEL* adder = addBlock(d, TypeSigma, 0, 0, 40, 40, 12, 1);
    rows = adder->ContextMenuRows(true);
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[11].text, "Add input");
    EXPECT_TRUE(rows[11].greyed);
    EXPECT_FALSE(rows[12].greyed);
    LineC* line = addLine(d, {0, 0}, {50, 0});
    rows = line->ContextMenuRows(true);
    EXPECT_EQ(rows.size(), 8u);
    EXPECT_TRUE(rows[3].greyed);
}

namespace {

// Stands in for the real monitor factory. It counts what it makes and keeps the settings each
// monitor receives, so the test can see both how often and how a block asks for one.
struct ElementMonitors : LiveMonitorFactory {
    struct Monitor : LiveMonitor {
        void setRefreshDivider(int d) override { divider = d; }
        void bind(const std::string& name) override { bound = name; }
        int divider = 0;
        std::string bound;
    };
    std::unique_ptr<LiveMonitor> makeMonitor(Diagram& /*d*/) override {
        ++made;
        return std::make_unique<Monitor>();
    }
    int made = 0;
};

} // namespace

TEST(DiagramElement, LiveBlocksGetTheirMonitorOnceAndAfterARestore) {
    Diagram d;
    ElementMonitors monitors;
    d.services.monitors = &monitors;
    // Each element is a temporary that is gone after its check; the counter keeps the total, one
    // monitor for each of the seven types.
    for (int t : {TypeComp, TypeZeroSwitch, TypeSelect, TypeAnd, TypeOr, TypeXor, TypeGroup})
        ASSERT_TRUE(createElement(t, &d, 10, 10)) << t;
    EXPECT_EQ(monitors.made, 7);
    auto* comp = static_cast<VCOMP*>(addBlock(d, TypeComp, 10, 10, 40, 40, 2, 1));
    ASSERT_TRUE(comp->monitor);
    EXPECT_EQ(static_cast<ElementMonitors::Monitor*>(comp->monitor.get())->divider, 1);
    comp->Normalize();
    EXPECT_EQ(monitors.made, 8); // Normalize again keeps the monitor it has
    // The block hooks itself to the monitor's change callback. Calling it by hand must work even
    // though no controller is connected.
    ASSERT_TRUE(comp->monitor->onChange);
    EXPECT_NO_THROW(comp->monitor->onChange());
    // Plain blocks get none; without a factory nothing is made.
    addBlock(d, TypeGain, 10, 10, 40, 40, 2, 1);
    EXPECT_EQ(monitors.made, 8);
    d.services.monitors = nullptr;
    EXPECT_FALSE(static_cast<VAND*>(addBlock(d, TypeAnd, 10, 10, 40, 40, 2, 1))->monitor);
}
