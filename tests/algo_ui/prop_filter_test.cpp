// The filter property windows against the simulated controller: the Bode
// panel's layout (coefficients under the graph for a first-order low pass,
// beside it for the biquad), opening it reads the coefficients without
// reporting, "Get from Cont" reports a variable the controller lacks in red,
// a new frequency range recomputes the curve, "Send to Cont" writes block
// frames, "upd init" applies only what differs; the rational function's
// fields and marks follow its order. Pictures of each window with its curve.
#include <QtTest/QTest>

#include <bit>
#include <filesystem>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/prop_filter.h"
#include "comm/frames.h"
#include "kestra/prop_bode.h"
#include "mainwin/axis_var_table.h"
#include "prop_sim_editor.h"
#include "tests/fixtures/algo_fixture.h"
#include "tests/mainwin_ui/widget_fixture.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/text_button.h"
#include "tools/simctl/frame_log.h"

namespace {

// Float variables of the filters inside the algorithm's segment; "bq_k1" is missing.
constexpr unsigned filtLpAddr = algofix::FloatBit | (algofix::D32Start + 0x40);
constexpr unsigned filtBqFrAddr = algofix::FloatBit | (algofix::D32Start + 0x44);
constexpr unsigned filtBqXiAddr = algofix::FloatBit | (algofix::D32Start + 0x48);
constexpr unsigned filtBqK2Addr = algofix::FloatBit | (algofix::D32Start + 0x4C);
// A z-rational function of order 2: numerator (3 words), denominator (2 words).
constexpr unsigned filtZrNAddr = algofix::FloatBit | (algofix::D32Start + 0x50);
// The tests reach the following words with address + 1, so the numerator fills offsets 0x50 to
// 0x52 and the denominator 0x5C and 0x5D.
constexpr unsigned filtZrDAddr = algofix::FloatBit | (algofix::D32Start + 0x5C);

// The base fixture supplies the simulated controller (engine), the network to it (net) and the
// window system (gui); SetUp builds an editor on them. A test puts floats into the controller,
// adds a block with add(), opens its window with open() and lets the window transfer values. The
// outcome is then read from three places: the field texts, the controller's memory and the log of
// frames. Elements belong to the editor, so the raw pointers handed out here are good as long as
// it lives.
class PropFilterTest : public mwtest::ParWindowFixture<mwtest::TestParWindow> {
  protected:
    PropFilterTest() : ParWindowFixture("main", 200) {}
    std::string writeDb(const std::string& parent) override {
        algofix::SlaveOptions o;
        // The last argument of varLine() is the number of words: 1 for the single coefficients, 3
        // and 2 for the numerator and denominator of order 2.
        o.extraVars = {
            xnrfix::varLine("lp_fr", filtLpAddr, 4, 1),   xnrfix::varLine("bq_fr", filtBqFrAddr, 4, 1),
            xnrfix::varLine("bq_xi", filtBqXiAddr, 4, 1), xnrfix::varLine("bq_k2", filtBqK2Addr, 4, 1),
            xnrfix::varLine("zr_N", filtZrNAddr, 4, 3),   xnrfix::varLine("zr_D", filtZrDAddr, 4, 2)};
        return algofix::writeSlave(parent, o);
    }
    void SetUp() override {
        ParWindowFixture::SetUp();
        // A fatal assertion in the base SetUp merely returns from that function, so without this
        // check the code below would go on with a gui or net that was never made.
        if (HasFatalFailure()) return;
        registerKestraPropBode();
        editor = makePropSimEditor(gui.get());
        ASSERT_NE(editor, nullptr);
        editor->context().setNetwork(net.get());
    }
    void TearDown() override {
        // The editor goes first, because its context still points at the network that the base
        // TearDown takes down.
        editor.reset();
        setPropBodeServices({});
        ParWindowFixture::TearDown();
    }
    VOBJEL* add(int type, int x, int y) {
        std::unique_ptr<VOBJEL> e = createElement(type, &editor->diagram(), x, y);
        // Taken before the move, which leaves e empty; afterwards the element is owned by the
        // editor.
        VOBJEL* raw = e.get();
        EXPECT_TRUE(editor->appendElement(std::move(e)));
        return raw;
    }
    PROPFILTER* open(VOBJEL* e) {
        e->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        // Gives null when the element has no window or one that is not a filter window, so callers
        // assert the result.
        return dynamic_cast<PROPFILTER*>(static_cast<PROP*>(e->propertyWindow()));
    }
    // The controller's memory is made of 32-bit words, so the float's bit pattern is stored, not
    // its converted value: 1.0f becomes 0x3F800000.
    void putFloat(unsigned addr, float v) { engine->write32(0, addr, std::bit_cast<uint32_t>(v)); }
    // Sends the command message with the button's id straight to the window, so the handler runs
    // without a mouse event. The assertion leaves this helper alone, not the calling test.
    void click(PROPFILTER* w, plat::Button* b) {
        ASSERT_NE(b, nullptr);
        w->sendMessage(plat::WmCommand, static_cast<plat::WParam>(b->controlId()), 0);
        plat::processEvents();
    }
    float getFloat(unsigned addr) { return std::bit_cast<float>(engine->read32(0, addr)); }
    // Counts over the whole log, requests from earlier sections included, so a caller has to
    // compare with a count taken before its own step.
    int writeBlocks() const {
        int n = 0;
        for (const auto& e : engine->log().entries())
            n += sim::isRequestOf(e, CmdWriteBlock) ? 1 : 0;
        return n;
    }
    // Pixels of the curve's colour (red) in the graph, counted up to 21.
    static int curvePixels(PROPFILTER* w) {
        // Without a graph the result is 0, so a check for more than 20 pixels fails instead of the
        // helper crashing.
        if (w->graph() == nullptr || w->graph()->window() == nullptr) return 0;
        w->graph()->window()->updateWindow();
        const plat::Bitmap img = w->graph()->window()->grab();
        int n = 0;
        // The limit is tested between rows: a row once begun is counted to its end and the result
        // can exceed 21. Callers just ask whether it is above 20.
        for (int y = 0; y < img.height() && n <= 20; ++y)
            for (int x = 0; x < img.width(); ++x) {
                const plat::Colorref c = img.pixel(x, y);
                // The thresholds leave room for smoothed edges: (255, 80, 80) still counts as the
                // curve, (255, 128, 128) does not.
                n += plat::redOf(c) > 200 && plat::greenOf(c) < 90 && plat::blueOf(c) < 90 ? 1 : 0;
            }
        return n;
    }
    static void shot(PROPFILTER* w, const std::string& name) {
        const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
        std::filesystem::create_directories(dir);
        w->updateWindow();
        w->grab().save(dir + "/" + name + ".png");
    }
    std::unique_ptr<BaseSimuWin> editor;
};

} // namespace

// The sections share the two windows and build on each other: the low pass goes from the initial
// 10 over the controller's 150 to typed values, and the biquad's missing variable is replaced
// before its last read. Moving a section changes what the following ones find.
TEST_F(PropFilterTest, BodePanelLayoutTransfersAndCurve) {
    putFloat(filtLpAddr, 150.0f);
    putFloat(filtBqFrAddr, 300.0f);
    putFloat(filtBqXiAddr, 0.25f);
    VOBJEL* lp = add(TypeLpf1, 300, 200);
    VOBJEL* bq = add(TypeSof, 500, 200);
    ASSERT_TRUE(lp != nullptr && bq != nullptr);
    // The names follow the labels: "lp_fr", "lp_out"; "bq_fr", "bq_xi", "bq_k1", "bq_k2", "bq_out".
    for (auto [e, label] : {std::pair{lp, "lp"}, {bq, "bq"}}) {
        e->setLabel(label);
        e->setOutputName(0, std::string(label) + "_out");
        // Hidden parameters get no name. In the biquad the visible ones have the indices 0, 1, 4
        // and 5, so field 4 belongs to "bq_k1" and field 5 to "bq_k2".
        for (int k = 0; k < e->paramCount; ++k)
            if (e->row().hidden[static_cast<size_t>(k)] == 0)
                e->setParamName(k, std::string(label) + e->row().parSuffix[static_cast<size_t>(k)]);
    }
    // Different from the 150 in the controller, so the field's text tells whether it shows the
    // initial value or the value read.
    lp->SetParamValue(10.0f, 0, 0);

    PROPFILTER* w = open(lp);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->graph(), nullptr);
    // Measured before the panel is opened; closing it must lead back to exactly this height.
    const int closedHeight = w->clientRect().height();
    EXPECT_FALSE(w->bodeShown());
    EXPECT_EQ(w->panelField(0, 0)->getText(), "10");
    {
        SCOPED_TRACE("first-order low pass: opening reads silently, the field under the graph");
        w->toggleBodePanel();
        EXPECT_TRUE(w->bodeShown());
        EXPECT_EQ(w->clientRect().height(), w->baseHeight() + w->panelHeight());
        EXPECT_EQ(w->clientRect().width(), w->panelWidth());
        EXPECT_FALSE(w->fieldsBesideGraph());
        EXPECT_EQ(w->panelFieldCount(), 1);
        EXPECT_EQ(w->panelField(0, 0)->getText(), "150");
        EXPECT_EQ(w->errorText(), "");
        EXPECT_GE(w->panelField(0, 0)->top, w->graph()->window()->rectInParent().bottom);
        EXPECT_FALSE(w->panelButton()->isEnabled()); // ">>" waits for the panel to close
        EXPECT_EQ(w->rateText().rfind("ax SR: ", 0), 0u) << w->rateText();
        EXPECT_FALSE(w->graph()->curve().empty());
        EXPECT_GT(curvePixels(w), 20);
        shot(w, "prop_filter_lpf1");
    }
    {
        SCOPED_TRACE("in a lower window the graph scrolls with the controls");
        const int graphTop = w->graph()->window()->rectInParent().top;
        const int fieldTop = w->panelField(0, 0)->top;
        const plat::Rect r = w->windowRect();
        // Taking 200 pixels off the height makes the content taller than the window, so that there
        // is something to scroll.
        w->moveWindow({r.left, r.top, r.right, r.bottom - 200});
        plat::processEvents();
        w->sendMessage(plat::WmVScroll, plat::SbLineDown, 0);
        // The graph has a window of its own, so it has to be moved along with the fields; both go
        // up by the same 10 pixels for one line down.
        EXPECT_EQ(w->graph()->window()->rectInParent().top, graphTop - 10);
        EXPECT_EQ(w->panelField(0, 0)->top, fieldTop - 10);
        w->sendMessage(plat::WmVScroll, plat::SbLineUp, 0);
        EXPECT_EQ(w->graph()->window()->rectInParent().top, graphTop);
        // The old rectangle is set again so that the later height checks do not meet the lowered
        // window.
        w->moveWindow(r);
        plat::processEvents();
    }
    {
        SCOPED_TRACE("a new frequency range recomputes the curve at once");
        w->graph()->setFreqRange(2.0, 200.0);
        // Read without processing events in between, so the curve must already have been
        // recomputed inside setFreqRange(). Its first and last points have to lie on the ends of
        // the range.
        const std::vector<PropBodePoint> c = w->graph()->curve();
        ASSERT_FALSE(c.empty());
        EXPECT_NEAR(c.front().frequency, 2.0, 1e-9);
        EXPECT_NEAR(c.back().frequency, 200.0, 1e-9);
    }
    {
        SCOPED_TRACE("\"upd init\": unchanged values apply nothing, a changed one applies once");
        ASSERT_NE(w->updInitButton(), nullptr);
        EXPECT_TRUE(w->updInitButton()->isEnabled());
        // Equal to the block's initial value, although the controller has 150, so taking the panel
        // over finds no difference and makes no undo step.
        w->panelField(0, 0)->setText("10");
        editor->undoRing().reset({});
        w->takePanelValuesAsInit();
        EXPECT_FALSE(editor->undoRing().canUndo());
        EXPECT_EQ(lp->GetParamValue(0, 0), 10.0f);
        w->panelField(0, 0)->setText("42.5");
        w->takePanelValuesAsInit();
        EXPECT_TRUE(editor->undoRing().canUndo());
        EXPECT_EQ(lp->GetParamValue(0, 0), 42.5f);
        // The rebuild keeps the panel open.
        EXPECT_TRUE(w->bodeShown());
        EXPECT_EQ(w->clientRect().height(), w->baseHeight() + w->panelHeight());
    }
    {
        SCOPED_TRACE("\"Send to Cont\" writes the panel's values as block frames");
        const int before = writeBlocks();
        w->panelField(0, 0)->setText("77.25");
        // The first argument sets the direction, true to send and false to get; a return of 0
        // means that the transfer went through.
        EXPECT_EQ(w->transferParams(true, true), 0);
        // 77.25, like 42.5 above, has an exact binary form, so the floats can be compared for
        // equality.
        EXPECT_EQ(getFloat(filtLpAddr), 77.25f);
        EXPECT_GT(writeBlocks(), before);
        EXPECT_EQ(w->errorText(), "");
    }
    {
        SCOPED_TRACE("closing the panel gives back the base height and \">>\"");
        w->toggleBodePanel();
        EXPECT_EQ(w->clientRect().height(), closedHeight);
        EXPECT_TRUE(w->panelButton()->isEnabled());
    }

    PROPFILTER* b = open(bq);
    ASSERT_NE(b, nullptr);
    {
        SCOPED_TRACE("biquad: fields beside the graph; a missing variable is not reported on opening");
        b->toggleBodePanel();
        EXPECT_TRUE(b->fieldsBesideGraph());
        EXPECT_EQ(b->panelFieldCount(), 4);
        EXPECT_LE(b->panelField(5, 0)->right, b->graph()->window()->rectInParent().left);
        EXPECT_EQ(b->panelField(0, 0)->getText(), "300");
        EXPECT_EQ(b->panelField(1, 0)->getText(), "0.25");
        EXPECT_EQ(b->errorText(), "");
        EXPECT_GT(curvePixels(b), 20);
        shot(b, "prop_filter_biquad");
    }
    {
        SCOPED_TRACE("\"Get from Cont\" shows the failure in the red line and stops there");
        // The field shows 300 from the opening, so 310 in it proves that this parameter was read
        // again before the failure.
        putFloat(filtBqFrAddr, 310.0f);
        // A marker: the read goes through 0 and 1, fails at 4 for lack of "bq_k1", and so never
        // overwrites the 9 in field 5.
        b->panelField(5, 0)->setText("9");
        EXPECT_NE(b->transferParams(false, true), 0);
        EXPECT_FALSE(b->errorText().empty());
        EXPECT_EQ(b->panelField(0, 0)->getText(), "310");
        EXPECT_EQ(b->panelField(5, 0)->getText(), "9"); // after the failure: not read
        shot(b, "prop_filter_biquad_error");
        // A good read clears the line.
        putFloat(filtBqK2Addr, 0.5f);
        // Parameter 4 now names a variable that exists, the same one as parameter 5, so the read
        // can get to the end.
        bq->setParamName(4, "bq_k2");
        b->rebuild();
        EXPECT_TRUE(b->bodeShown());
        EXPECT_EQ(b->transferParams(false, true), 0);
        EXPECT_EQ(b->errorText(), "");
    }
    {
        SCOPED_TRACE("closing destroys the window with its graph; the element opens a new one");
        // The window is destroyed by this, so b must not be used after it; the element lets go of
        // its pointer, and the next window starts with its panel closed.
        b->sendMessage(plat::WmClose, 0, 0);
        plat::processEvents();
        EXPECT_EQ(bq->propertyWindow(), nullptr);
        PROPFILTER* again = open(bq);
        ASSERT_NE(again, nullptr);
        EXPECT_FALSE(again->bodeShown());
        ASSERT_NE(again->graph(), nullptr);
    }
}

TEST_F(PropFilterTest, RationalFunctionFieldsMarksAndOrder) {
    {
        SCOPED_TRACE("the marks of order 3: the denominator ends with the implied \"+ s^3\"");
        // One mark per field, 4 + 3 = 7. The highest denominator coefficient has no field because
        // it is fixed at 1, so its power is written into the last mark.
        const std::vector<std::string> m = propRatMarks('s', 4, 3);
        const std::vector<std::string> want{"+", "*s+", "*s^2+", "*s^3", "+", "*s+", "*s^2+s^3"};
        EXPECT_EQ(m, want);
        EXPECT_EQ(propRatMarks('z', 2, 1), (std::vector<std::string>{"+", "*z", "+z"}));
    }
    auto* rat = static_cast<VSRAT*>(add(TypeSrat, 300, 200));
    ASSERT_NE(rat, nullptr);
    // Set before the values and the window, since it decides how many coefficients there are:
    // order n has n + 1 in the numerator and n in the denominator.
    rat->order = 3;
    rat->setLabel("r");
    rat->setParamName(0, "r_N");
    rat->setParamName(1, "r_D");
    rat->setParamName(2, "r_st");
    // Coefficients are stored with the constant first. These loops give 1 / (2 + 3s + 4s^2 + s^3),
    // a gain of 0.5 at frequency zero.
    for (int i = 0; i < 4; ++i)
        rat->SetParamValue(i == 0 ? 1.0f : 0.0f, 0, i);
    for (int i = 0; i < 3; ++i)
        rat->SetParamValue(static_cast<float>(i + 2), 1, i);
    auto* w = dynamic_cast<PROPRATFUNC*>(open(rat));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->degreeField(), nullptr);
    EXPECT_EQ(w->degreeField()->getText(), "3");
    EXPECT_EQ(w->degreeField()->readOnly, 0);
    w->toggleBodePanel();
    {
        SCOPED_TRACE("order 3: four numerator and three denominator fields beside the graph, a curve");
        // The last expected index exists and the next one gives null, which fixes the number at
        // four; the denominator is checked the same way for three.
        EXPECT_EQ(w->panelField(0, 3) != nullptr && w->panelField(0, 4) == nullptr, true);
        EXPECT_EQ(w->panelField(1, 2) != nullptr && w->panelField(1, 3) == nullptr, true);
        EXPECT_TRUE(w->fieldsBesideGraph());
        EXPECT_FALSE(w->graph()->curve().empty());
        EXPECT_GT(curvePixels(w), 20);
        shot(w, "prop_ratfunc_order3");
    }
    {
        SCOPED_TRACE("order 3 -> 4: the window is built again with five and four fields");
        w->degreeField()->setText("4");
        w->onDegreeEntered();
        // Events are processed before the checks, and the fields are then fetched from the window
        // again, as those of order 3 are gone.
        plat::processEvents();
        EXPECT_EQ(rat->order, 4);
        EXPECT_EQ(w->shownDegree(), 4);
        EXPECT_NE(w->panelField(0, 4), nullptr);
        EXPECT_NE(w->panelField(1, 3), nullptr);
        EXPECT_EQ(w->panelField(1, 4), nullptr);
        EXPECT_TRUE(w->bodeShown());
        EXPECT_EQ(w->degreeField()->getText(), "4");
        shot(w, "prop_ratfunc_order4");
    }
    {
        SCOPED_TRACE("run mode: the degree field is read-only, \"upd init\" disabled");
        editor->SetEditMode(0, 0);
        w->adaptToMode(0);
        EXPECT_EQ(w->degreeField()->readOnly, 1);
        ASSERT_NE(w->updInitButton(), nullptr);
        EXPECT_FALSE(w->updInitButton()->isEnabled());
    }
}

// A 1 Hz second-order low pass at 16 kHz as a z-rational function: its DC gain
// is 0.862 with the controller's floats and 0.031 with the 6 digits the panel
// shows. Whatever was read goes back to the controller and into the initial
// values bit for bit; only what the user typed goes as typed.
TEST_F(PropFilterTest, CoefficientsGoBackAtFullPrecision) {
    const std::array<float, 3> num{3.85424386e-08f, 7.70848771e-08f, 3.85424386e-08f};
    // Again the constant comes first and z^2 has the fixed factor 1. At z = 1 the sum is
    // 0.999444783 - 1.9994446 + 1, about 1.8e-7; with the six shown digits it is 0.999445 -
    // 1.99944 + 1 = 5e-6, which is why the texts cannot serve as the values sent back.
    const std::array<float, 2> den{0.999444783f, -1.9994446f};
    // Numerator first, then denominator, in the same order as wanted; index 3 is therefore den[0]
    // and index 4 is den[1].
    auto controllerBits = [&] {
        std::vector<uint32_t> v;
        for (unsigned i = 0; i < 3; ++i)
            v.push_back(engine->read32(0, filtZrNAddr + i));
        for (unsigned i = 0; i < 2; ++i)
            v.push_back(engine->read32(0, filtZrDAddr + i));
        return v;
    };
    auto putController = [&](const std::array<float, 3>& n, const std::array<float, 2>& d) {
        for (unsigned i = 0; i < 3; ++i)
            putFloat(filtZrNAddr + i, n[i]);
        for (unsigned i = 0; i < 2; ++i)
            putFloat(filtZrDAddr + i, d[i]);
    };
    std::vector<uint32_t> wanted;
    for (float v : num)
        wanted.push_back(std::bit_cast<uint32_t>(v));
    for (float v : den)
        wanted.push_back(std::bit_cast<uint32_t>(v));

    auto* rat = static_cast<VSRAT*>(add(TypeZrat, 300, 200));
    ASSERT_NE(rat, nullptr);
    rat->order = 2;
    rat->setLabel("zr");
    rat->setParamName(0, "zr_N");
    rat->setParamName(1, "zr_D");
    rat->setParamName(2, "zr_st");
    // Has to happen before the panel is opened, because the opening reads the controller.
    putController(num, den);
    PROPFILTER* w = open(rat);
    ASSERT_NE(w, nullptr);
    w->toggleBodePanel(); // reads the controller
    ASSERT_EQ(w->errorText(), "");
    EXPECT_EQ(w->panelField(1, 1)->getText(), "-1.99944"); // shown as before
    {
        SCOPED_TRACE("\"Send to Cont\" after reading writes the same bits");
        // Empty braces fill both arrays with zeros. Wiping the controller first shows that the
        // bits found afterwards were really sent by the click.
        putController({}, {});
        click(w, w->sendButton());
        EXPECT_EQ(w->errorText(), "");
        EXPECT_EQ(controllerBits(), wanted);
    }
    {
        SCOPED_TRACE("\"upd init\" takes the same bits as the initial values, once");
        editor->undoRing().reset({});
        click(w, w->updInitButton());
        EXPECT_TRUE(editor->undoRing().canUndo());
        std::vector<uint32_t> init;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < rat->ParamValueCount(k); ++i)
                init.push_back(std::bit_cast<uint32_t>(rat->GetParamValue(k, i)));
        EXPECT_EQ(init, wanted);
        editor->undoRing().reset({});
        // The initial values now equal the panel's to the last bit, so a second click finds
        // nothing to apply. A comparison with the rounded texts would see a difference here.
        click(w, w->updInitButton());
        EXPECT_FALSE(editor->undoRing().canUndo());
    }
    {
        SCOPED_TRACE("an initial value typed and applied leaves the others whole");
        TextButton* f = w->initField(0, 1);
        ASSERT_NE(f, nullptr);
        f->setText("7.5e-8");
        // Applies the window's fields to the block. The neighbours show rounded texts too, but
        // since nobody edited them their stored floats must stay as they were.
        w->applyIfModified();
        EXPECT_EQ(rat->GetParamValue(0, 1), 7.5e-8f);
        EXPECT_EQ(std::bit_cast<uint32_t>(rat->GetParamValue(0, 0)), wanted[0]);
        EXPECT_EQ(std::bit_cast<uint32_t>(rat->GetParamValue(1, 1)), wanted[4]);
    }
    {
        SCOPED_TRACE("a coefficient typed in the panel goes as typed, the rest as read");
        w->panelField(1, 0)->setText("0.9995");
        putController({}, {});
        click(w, w->sendButton());
        std::vector<uint32_t> typed = wanted;
        // Index 3 is den[0], the field typed above. The other four keep what was read from the
        // controller; the initial value 7.5e-8 typed in the previous section does not show up in
        // the panel's values.
        typed[3] = std::bit_cast<uint32_t>(0.9995f);
        EXPECT_EQ(controllerBits(), typed);
    }
}

// A filter whose poles lie on or outside the unit circle is marked in the
// red line with its pole radius; the curve is drawn all the same.
TEST_F(PropFilterTest, UnstableFiltersAreMarked) {
    struct Case {
        int type;
        int xi;         // the damping's parameter, -1 without one
        double frShare; // the frequency as a share of the sample rate
        double xiValue;
        const char* mark;
    };
    // Each type comes once beyond its stable range and once at a share of 0.05, so the mark is
    // shown to depend on the frequency and not on the type. An empty mark demands an empty line.
    const Case cases[] = {
        {TypeSof, 1, 0.25, 0.3, "unstable: pole radius 1.37"},
        {TypeSof, 1, 0.05, 0.3, ""},
        {TypeLpf, -1, 9.0 / 16.0, 0, "unstable: pole radius 15.7"},
        {TypeLpf, -1, 0.05, 0, ""},
    };
    int x = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.frShare));
        // The horizontal position advances by 150 for each case, giving 350, 500, 650 and 800, so
        // the blocks do not lie on top of each other.
        PROPFILTER* w = open(add(c.type, x += 150, 200));
        ASSERT_NE(w, nullptr);
        w->toggleBodePanel();
        ASSERT_NE(w->panelField(0, 0), nullptr);
        // Given as a share of the sample rate, the cases hold for whatever rate the window uses:
        // at 16000 Hz, 0.25 stands for 4000 Hz.
        w->panelField(0, 0)->setDouble(c.frShare * w->sampleRate());
        if (c.xi >= 0) w->panelField(c.xi, 0)->setDouble(c.xiValue);
        // The values were set by code and not typed, so the recomputation is asked for here, after
        // both fields have their new contents.
        w->recomputeBode();
        EXPECT_EQ(w->errorText(), c.mark);
        EXPECT_FALSE(w->graph()->curve().empty());
        // Pictures are taken of the marked cases, one per type, so the type number is enough to
        // keep the file names apart.
        if (*c.mark != 0) shot(w, "prop_filter_unstable_" + std::to_string(c.type));
    }
}
