// What the library blocks draw (recorded calls), the limiter's run-mode
// marker and the selectors' line as their monitors deliver readings, and the
// blocks' quarter turns and mirroring.
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// A live value set by hand. It remembers the last bound name, and its divider is open to the tests
// so they can see when a block changes its refresh rate.
struct DrawMonitor : LiveMonitor {
    void setRefreshDivider(int d) override { divider = d; }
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

// `made` lists the monitors in order of creation. The tests rely on that order to know which one
// belongs to the output and which to a bound.
struct DrawMonitors : LiveMonitorFactory {
    std::unique_ptr<LiveMonitor> makeMonitor(Diagram& /*d*/) override {
        auto m = std::make_unique<DrawMonitor>();
        made.push_back(m.get());
        return m;
    }
    std::vector<DrawMonitor*> made;
};

// Counts redraw requests instead of drawing, so a test can tell an update that changed the picture
// from one that did not.
struct DrawRedraws : DiagramHooks {
    void redraw(Diagram& /*d*/, VOBJEL* e) override { drawn.push_back(e); }
    std::vector<VOBJEL*> drawn;
};

// Draws into a fresh recorder, so the result holds the calls of this one drawing.
std::vector<std::string> drawCalls(VOBJEL& e) {
    RecordingCanvas dc;
    e.DrawBody(dc, false);
    return dc.calls;
}

bool drawHas(const std::vector<std::string>& calls, const std::string& part) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.find(part) != std::string::npos; });
}

// The marker square's fill: the brush set just before a rectangle other than the block's and the panel's.
std::string drawMarkerBrush(const std::vector<std::string>& calls) {
    // Looks for a rectangle directly behind a brush change. The panel is ruled out by its colour
    // D2FFFF, the block's own rectangle by its early position, up to index 3. Additional calls at
    // the start of DrawBody would shift that limit. Empty text means that no marker was drawn.
    for (size_t i = 1; i < calls.size(); ++i)
        if (calls[i].rfind("rect ", 0) == 0 && calls[i - 1].rfind("brush ", 0) == 0 &&
            calls[i - 1] != "brush D2FFFF" && i > 3)
            return calls[i - 1];
    return {};
}

} // namespace

// Each block's picture: the calls its symbol records, block at (100, 100).
TEST(BlocksDraw, SymbolsOfTheLibrary) {
    Diagram d;
    struct Row {
        const char* name;
        int type;
        std::function<void(VOBJEL&)> setup;
        std::vector<std::string> want;
        std::vector<std::string> absent;
    };
    // Both codes lie above 127, hence the cast to a one-character string. They are compared as raw
    // bytes in the recorded text calls.
    const std::string sum(1, static_cast<char>(228)), up(1, static_cast<char>(244));
    // Each wanted entry is a fragment that must occur in some recorded call; each absent one must
    // occur in none. The order of the calls is not checked. Coordinates are absolute for a block
    // at (100, 100), so moving the block in the loop below would break these rows.
    const std::vector<Row> rows{
        {"adder signs",
         TypeSigma,
         [](VOBJEL& e) { static_cast<VSIGMA&>(e).signs[1] = 1; },
         {sum + " 320000", "+ 000000", "- 000000"},
         {}},
        {"gate, inverted input and lamp",
         TypeAnd,
         [](VOBJEL& e) {
             // Sign 1 at index 1 inverts the second input, which adds the small circle to the
             // picture. The lamp needs a state as well: the next row leaves it unset and expects
             // no ellipse in either place.
             static_cast<VAND&>(e).signs[1] = 1;
             static_cast<VAND&>(e).lampState = 1;
         },
         {"bitmap @ 111,113,125,127", "brush 1491FF", "brush 00FF00", "ellipse 126,116,134,124"},
         {}},
        {"gate without reading", TypeOr, nullptr, {"bitmap"}, {"ellipse 105,", "ellipse 126"}},
        {"comparator",
         TypeComp,
         [](VOBJEL& e) { static_cast<VCOMP&>(e).lampState = 0; },
         {"+ 646464", "- 646464", "brush 004000"},
         {}},
        {"max", TypeMax, nullptr, {"M 000000"}, {}},
        {"min", TypeMin, nullptr, {"m 000000"}, {}},
        {"selector",
         TypeSelect,
         nullptr,
         {"s 646464", "0000FF FFFFFF 0 0", "0000FF FFFFFF 0 1"},
         {"pen 00C800"}},
        {"zero switch", TypeZeroSwitch, nullptr, {"z 646464", "< 0000FF", "= 0000FF", "> 0000FF"}, {}},
        {"filter",
         TypeLpf,
         [](VOBJEL& e) { e.setLabel("lp12345"); },
         {"bitmap @ 111,110,125,124", "text 118,139 000000 FFFFFF 14 lp123"},
         {}},
        {"division", TypeDiv, nullptr, {"a 000000", "b 000000", "pen 000000 1 solid"}, {"dot"}},
        {"modulo", TypeModulo, nullptr, {"pen 000000 1 dot"}, {}},
        {"generator",
         TypeWaveSin,
         [](VOBJEL& e) { e.setLabel("sine1"); },
         {"bitmap @ 108,106,122,120", "text 116,130 000000 FFFFFF 14 sine"},
         {}},
        {"table with array input",
         TypeLut1In,
         nullptr,
         {"i 000000", "Y 000000", "118,113,133,128"},
         {"X 000000"}},
        {"x-y table with array inputs", TypeLut1XyIn, nullptr, {"i 000000", "X 000000", "Y 000000"}, {}},
        {"plain table", TypeLut1, nullptr, {"bitmap"}, {"i 000000"}},
        {"custom asm",
         TypeCastum,
         [](VOBJEL& e) { setFieldText(static_cast<VCASTUM&>(e).routineName, "myroutine", 29); },
         {"text 125,133 000000 FFFFFF 6 myrout"},
         {}},
        {"delay", TypeDelay, nullptr, {"108,107,126,119"}, {}},
        {"limiter",
         TypeLimit,
         nullptr,
         {"brush D2FFFF", "rect 105,105,144,154", "polyline 124,105 124,153",
          "polyline 105,153 114,153 134,106 144,106", "text 148,158 000000 FFFFFF 10 s_Lim"},
         {up}},
        {"two-bound limiter",
         TypeLimitUpDn,
         nullptr,
         {"polyline 105,153 114,153"},
         {"polyline 124,105 124,153"}},
        {"limited integrator", TypeIntLimit, nullptr, {up + " 0000FF"}, {}},
        {"PI", TypePi, nullptr, {"102,102,116,116", "10 s"}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        VOBJEL* e = addLib(d, r.type, 100, 100, "s");
        // Rows without a setup hold an empty function, and calling that would throw.
        if (r.setup) r.setup(*e);
        const std::vector<std::string> calls = drawCalls(*e);
        // Taken by value, because the placeholder is replaced in the copy while the table stays as
        // it is.
        for (std::string w : r.want) {
            // "@" stands for the type's picture.
            if (const size_t at = w.find('@'); at != std::string::npos)
                w.replace(at, 1, std::to_string(blockType(r.type).bitmap));
            EXPECT_TRUE(drawHas(calls, w)) << w << "\n" << testing::PrintToString(calls);
        }
        for (const std::string& a : r.absent)
            EXPECT_FALSE(drawHas(calls, a)) << a << "\n" << testing::PrintToString(calls);
    }
}

// Lim = 2: output 2.0 puts a red marker at the top once the countdown ran out,
// 1.0 a green one on the slope; no reading or edit mode, no marker. The block
// is drawn again only when the marker changed (or while counting down).
TEST(BlocksDraw, LimiterMarkerFollowsItsMonitors) {
    Diagram d;
    DrawMonitors factory;
    DrawRedraws hooks;
    d.services.monitors = &factory;
    d.services.hooks = &hooks;
    auto* lim = static_cast<VLIMIT*>(addLib(d, TypeLimit, 100, 100, "lm"));
    // The symmetric limiter has one bound, so it asks for two monitors: the output's first, then
    // the bound's.
    ASSERT_EQ(factory.made.size(), 2u) << "no lower-bound monitor for the symmetric limiter";
    DrawMonitor& out = *factory.made[0];
    DrawMonitor& upper = *factory.made[1];
    settle(d);
    EXPECT_EQ(out.bound, lim->GetOutputName(0));
    EXPECT_EQ(upper.bound, lim->GetParamName(0));
    EXPECT_EQ(upper.bound, "lm_Lim");
    // 0 is run mode; the marker is not drawn in edit mode.
    d.editMode = 0;
    out.valid = upper.valid = true;
    // Output and limit are equal, so the output sits at its upper bound and the marker belongs at
    // the top.
    out.value = upper.value = 2.0;
    lim->UpdateLive();
    EXPECT_EQ(hooks.drawn.size(), 1u);
    // The first drawing after the update still falls within the countdown, so the valid readings
    // do not show yet.
    EXPECT_EQ(drawMarkerBrush(drawCalls(*lim)), "") << "the countdown holds the marker back";
    // Cleared by hand, so that the 8 checked below must come from the next drawing.
    upper.divider = 0;
    const std::vector<std::string> top = drawCalls(*lim);
    EXPECT_EQ(upper.divider, 8);
    // Colours are noted blue first, so 0000FF is red.
    EXPECT_EQ(drawMarkerBrush(top), "brush 0000FF");
    EXPECT_TRUE(drawHas(top, "polyline 126,106 142,106")) << testing::PrintToString(top);

    lim->UpdateLive();
    // A limiter still counting down would ask for a redraw here too, so the unchanged count also
    // shows that the countdown is over.
    EXPECT_EQ(hooks.drawn.size(), 1u) << "nothing changed";
    // Half of the limit of 2.0, so the output is on the slope and the marker turns green.
    out.value = 1.0;
    lim->UpdateLive();
    EXPECT_EQ(hooks.drawn.size(), 2u);
    EXPECT_EQ(drawMarkerBrush(drawCalls(*lim)), "brush 006400");
    // Losing the output's reading is enough to remove the marker, although the bound's stays
    // valid. The removal is a change and costs one redraw.
    out.valid = false;
    lim->UpdateLive();
    EXPECT_EQ(hooks.drawn.size(), 3u);
    EXPECT_EQ(drawMarkerBrush(drawCalls(*lim)), "");
    out.valid = true;
    d.editMode = 1;
    // No update runs between the mode change and this drawing, so DrawBody has to look at the mode
    // itself.
    EXPECT_EQ(drawMarkerBrush(drawCalls(*lim)), "") << "edit mode shows the static panel";

    // The two-bound limiter binds its lower bound to p 1; a rebinding restarts the countdown.
    auto* updn = static_cast<VLIMIT*>(addLib(d, TypeLimitUpDn, 300, 100, "ud"));
    // Two monitors of the first limiter and three of this one make five; the last, index 4, is the
    // lower bound's.
    ASSERT_EQ(factory.made.size(), 5u);
    settle(d);
    EXPECT_EQ(factory.made[4]->bound, updn->GetParamName(1));
    EXPECT_EQ(updn->redrawCountdown, LimitRedrawCountdown);
}

// In run mode a selector with a valid reading draws the green line from its
// output to the input in use; edit mode and a missing reading draw none.
TEST(BlocksDraw, SelectorLineInRunMode) {
    Diagram d;
    DrawMonitors factory;
    d.services.monitors = &factory;
    auto* sel = static_cast<VSELECT*>(addLib(d, TypeSelect, 100, 100, "se"));
    auto* zs = static_cast<ZEROSWITCH*>(addLib(d, TypeZeroSwitch, 200, 100, "zs"));
    // One monitor per selector: index 0 serves the selector and index 1 the zero switch.
    ASSERT_EQ(factory.made.size(), 2u);
    for (DrawMonitor* m : factory.made) {
        m->valid = true;
        m->value = 1.0;
    }
    sel->UpdateLive();
    zs->UpdateLive();
    // The same reading of 1.0 leads to different inputs. The selector takes input 2, while the
    // zero switch sees a positive value and takes input 3, its ">" input behind z, "<" and "=".
    EXPECT_EQ(sel->selected, 2);
    EXPECT_EQ(zs->selected, 3);
    d.editMode = 0;
    const std::vector<std::string> calls = drawCalls(*sel);
    EXPECT_TRUE(drawHas(calls, "pen 00C800 2 solid")) << testing::PrintToString(calls);
    const OutputPin& o = sel->outputs[0];
    const InputPin& i = sel->inputs[2];
    // Pin positions are relative to the block, so each end is the block's corner at 100 plus the
    // pin's offset plus 2.
    EXPECT_TRUE(drawHas(calls, "polyline " + std::to_string(100 + o.x + 2) + "," +
                                   std::to_string(100 + o.y + 2) + " " + std::to_string(100 + i.x + 2) + "," +
                                   std::to_string(100 + i.y + 2)));
    EXPECT_TRUE(drawHas(drawCalls(*zs), "pen 00C800 2 solid"));
    // The missing reading takes effect through UpdateLive, which has to run before the drawing.
    factory.made[0]->valid = false;
    sel->UpdateLive();
    EXPECT_FALSE(drawHas(drawCalls(*sel), "pen 00C800"));
    d.editMode = 1;
    // The zero switch still has its valid reading, so the line can only be missing because of the
    // edit mode.
    EXPECT_FALSE(drawHas(drawCalls(*zs), "pen 00C800"));
}

// A quarter turn swaps the rectangle around its centre and moves the pins
// to the next side; limiters, integrators and tables mirror instead. Four
// turns (two mirrors) give back the block as it was.
TEST(BlocksDraw, RotationAndMirroring) {
    Diagram d;
    struct Row {
        int type;
        bool mirrors;
    };
    // The flag tells which of the two behaviours a type has: a quarter turn or a mirror. The
    // expectations below depend on it.
    const Row rows[] = {{TypeGain, false}, {TypeGainP, false},   {TypeSigma, false}, {TypeDiv, false},
                        {TypeLimit, true}, {TypeIntegral, true}, {TypePi, true},     {TypeLut1, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(blockDisplayName(r.type));
        VOBJEL* e = addLib(d, r.type, 200, 200, "r");
        const DiagRect start = e->rect;
        // Copies of the pins, taken before the first turn, because Rotate moves the pins in place.
        const auto pins = e->inputs;
        const auto outs = e->outputs;
        EXPECT_EQ(e->Rotate(), 1);
        if (r.mirrors) {
            // A mirror goes from orientation 0 straight to 2 and keeps the rectangle; the pins
            // merely change sides.
            EXPECT_EQ(e->orientation, 2);
            EXPECT_EQ(e->rect, start);
            // A pin's x is the left edge of its box, so a pin on the right side sits one PinBox in
            // from the width.
            EXPECT_EQ(e->inputs[0].x, start.width() - PinBox) << "input on the right";
            EXPECT_EQ(e->outputs[0].x, 0) << "output on the left";
        } else {
            EXPECT_EQ(e->orientation, 1);
            EXPECT_EQ(e->rect.width(), start.height());
            EXPECT_EQ(e->rect.height(), start.width());
            EXPECT_EQ(e->inputs[0].y, 0) << "input on top";
            EXPECT_EQ(e->outputs[0].y, e->rect.height() - PinBox) << "output at the bottom";
        }
        // The cast gives null for blocks that are not gains, so they skip the shape check.
        if (auto* gain = dynamic_cast<VGAIN*>(e)) {
            const GainShape g = gain->shape();
            EXPECT_EQ(g.apex.y, e->rect.bottom) << "the apex points at the output";
            // TypeGain has its second input checked against the triangle, whose shape must place
            // it at the same x after the turn.
            if (r.type == TypeGain) {
                EXPECT_EQ(gain->inputs[1].x, g.input1.x);
            }
        }
        // One turn is already done, so three more complete the circle; a mirrored block needs just
        // one more.
        for (int k = r.mirrors ? 1 : 3; k > 0; --k)
            e->Rotate();
        EXPECT_EQ(e->orientation, 0);
        // The exact rectangle must return. A rounding error in turning around the centre would let
        // a block creep with repeated turns.
        EXPECT_EQ(e->rect, start);
        for (int k = 0; k < e->inputCount; ++k) {
            EXPECT_EQ(e->inputs[static_cast<size_t>(k)].x, pins[static_cast<size_t>(k)].x) << k;
            EXPECT_EQ(e->inputs[static_cast<size_t>(k)].y, pins[static_cast<size_t>(k)].y) << k;
        }
        EXPECT_EQ(e->outputs[0].x, outs[0].x);
        EXPECT_EQ(e->outputs[0].y, outs[0].y);
    }
}
