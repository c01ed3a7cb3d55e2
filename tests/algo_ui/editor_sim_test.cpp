// The editor's live indicators against the simulated controller on the
// algorithm fixture's database: the match lamp skips the first answer and
// then follows the controller's key (equal, other with the hatch in run
// mode), a wire's tip shows the live value of its variable, and the run
// lamp without its controller variable follows the axis state.
#include <QtTest/QTest>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/compile_state.h"
#include "algo/core/line_c.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/editor_live.h"
#include "algo/ui/tip_var.h"
#include "mainwin/axis_var_table.h"
#include "tests/fixtures/algo_fixture.h"
#include "tests/mainwin_ui/widget_fixture.h"
#include "toolkit/ui/resource_art.h"

namespace {

constexpr uint32_t editorSimKeyAddress = 0x2100; // "ax1_kes_ver"

class EditorSim : public mwtest::ParWindowFixture<mwtest::TestParWindow> {
  protected:
    EditorSim() : ParWindowFixture("main", 200) {}
    std::string writeDb(const std::string& parent) override { return algofix::writeSlave(parent); }
    void SetUp() override {
        ParWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        table.bindAxis(0, "ax1_");
        installResourceArt();
        if (!plat::findWindowClass(AlgEditorClassName)) {
            plat::WindowClass wc;
            wc.name = AlgEditorClassName;
            wc.hasBackground = true;
            wc.background = plat::solidBrush(AlgFrameBackground);
            plat::registerWindowClass(wc);
        }
        editor = std::make_unique<BaseSimuWin>(gui.get(), nullptr);
        plat::CreateParams ep;
        ep.className = AlgEditorClassName;
        ep.style = plat::WsOverlappedWindow | plat::WsVisible;
        ep.rect = {0, 0, 900, 700};
        ASSERT_TRUE(editor->create(ep));
        editor->SetEditMode(1, 0);
        plat::processEvents();
    }
    void TearDown() override {
        setEditorHatchBit(0, false);
        setEditorHatchBit(1, false);
        editor.reset();
        ParWindowFixture::TearDown();
    }
    std::unique_ptr<BaseSimuWin> editor;
};

} // namespace

TEST_F(EditorSim, MatchLampFollowsTheControllerKeyAndTheTipItsVariable) {
    engine->write32(0, editorSimKeyAddress, 4711);
    CodeTextBuf& headerKey = editor->context().compile.headerKey;
    headerKey.init();
    headerKey.appendLine("#define kes_ver_key 0\nax1_kes_ver, 4711\n");
    editor->armAlgorithmMatch();
    MONKESMATCH* m = editor->matchWidget();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->skipCount, 1);
    editor->SetEditMode(0, 1);
    {
        SCOPED_TRACE("equal key: the first answer skipped, then the match lamp");
        ASSERT_TRUE(pump([&] { return editor->matchLampState() == 1; })) << editor->matchLampState();
        EXPECT_EQ(m->skipCount, 0);
        EXPECT_FALSE(editor->hatchShown());
    }
    {
        SCOPED_TRACE("another key: the other lamp and the hatch in run mode");
        engine->write32(0, editorSimKeyAddress, 4712);
        ASSERT_TRUE(pump([&] { return editor->matchLampState() == 0; })) << editor->matchLampState();
        EXPECT_TRUE(editor->hatchShown());
    }
    {
        SCOPED_TRACE("the tip of a wire shows its variable's live value");
        editor->SetEditMode(1, 1);
        std::unique_ptr<VOBJEL> abs = createElement(TypeAbs, &editor->diagram(), 100, 500);
        VOBJEL* a = abs.get();
        ASSERT_TRUE(editor->appendElement(std::move(abs)));
        a->setOutputName(0, "ax1_acc"); // no compile set the axis prefix: the full name
        auto wire = std::make_unique<LineC>(&editor->diagram(), 0, 0);
        const int32_t y = a->rect.top + a->outputs[0].y + PinBox / 2;
        wire->setPoints({a->rect.left + a->outputs[0].x + 2, y}, {400, y});
        ASSERT_TRUE(editor->appendElement(std::move(wire)));
        editor->diagram().diagramChanged(false, 0);
        engine->write32(0, algofix::AccAddress, 321);
        editor->SetEditMode(0, 1);
        editor->setFocus();
        editor->sendMessage(plat::WmSetFocus, 0, 0);
        editor->sendMessage(plat::WmMouseMove, 0, plat::makeLParam(300, y));
        for (int k = 0; k < 3; ++k)
            tickVariableTip(*editor);
        ASSERT_TRUE(variableTipShown(*editor));
        TipVar* tip = variableTipWindow(*editor);
        ASSERT_NE(tip, nullptr);
        EXPECT_NE(tip->name().find("ax1_acc"), std::string::npos) << tip->name();
        EXPECT_TRUE(pump([&] { return tip->valueText() == "321"; })) << tip->valueText();
    }
}

namespace {

// The slave with the axis state "algrun" (bit 0 of the first state word).
class EditorSimRunState : public EditorSim {
  protected:
    std::string writeDb(const std::string& parent) override {
        const std::string r = algofix::writeSlave(parent);
        xnrfix::writeLines(r + "S/S.stt", {"st_run 3 1", "ax1_algrun 0 1"}, true);
        return r;
    }
    void TearDown() override {
        // The database goes with the network, after the editor.
        if (editor) editor->context().compile.db = nullptr;
        EditorSim::TearDown();
    }
    // The state word as the controller pushes it, once the table reads it.
    void SetUp() override {
        EditorSim::SetUp();
        // The test steps the lamp itself: the window's own blink timer would
        // step it too whenever the event loop runs long (a loaded machine).
        if (editor) editor->killTimer(BaseSimuWin::AnimationTimerId);
    }
    void setAlgRun(bool on) {
        engine->setStateWord(0, 0, on ? 1 : 0);
        engine->pushStates(0);
        ASSERT_TRUE(pump([&] { return table.testState(56) == (on ? 1 : 0); }));
    }
};

} // namespace

// Without a controller variable for the run lamp the lamp follows the axis
// state "algrun", and only while the slave's memory segments check.
TEST_F(EditorSimRunState, FallbackRunLampNeedsTheSegmentsToCheck) {
    AlgRun lamp(editor.get(), AlgRunName, 0, AlgRunRow, 0, AlgRunBitmaps[0], AlgRunBitmaps[1],
                AlgRunBitmaps[2]);
    ASSERT_FALSE(lamp.resolved()); // never bound: the lamp is left to the fallback
    setAlgRun(true);
    stepEditorRunLamp(*editor);
    const int first = editor->runLampShown();
    stepEditorRunLamp(*editor);
    EXPECT_EQ((std::vector<int>{first, editor->runLampShown()}), (std::vector<int>{1, 2}));
    setAlgRun(false);
    stepEditorRunLamp(*editor);
    EXPECT_EQ(editor->runLampShown(), 0);

    // A segment that ends below its start: stopped, whatever the state says,
    // though a database is loaded.
    xnrfix::writeLines(root + "S/S.seg", {"pm_code 00010000  00000100"}, true);
    net->loadNetworkDb(false);
    table.bindAxis(0, "ax1_");
    ASSERT_EQ(net->checkSlaveSegments(0), 0);
    net->withDatabase([&](const XnrDataBase* db) { editor->context().compile.db = db; });
    setAlgRun(true);
    stepEditorRunLamp(*editor);
    EXPECT_EQ(editor->runLampShown(), 0);
}
