// The editor's live indicators with injected answers and ticks: the match
// lamp and its hatch, the run lamp's blink, the 81st variable box, the tip's
// delay, a block monitor's answers on a gate's lamp; and the pictures of the editor for review (every block
// in every selection state, run mode with the hatch, the pane with error lines).
#include "editor_fixture.h"

#include <QImage>
#include <filesystem>

#include "algo/core/compile_state.h"
#include "algo/ui/tip_var.h"

namespace {

class EditorLive : public EditorFixture {
  protected:
    void TearDown() override {
        setAlgTickSource(nullptr);
        setEditorHatchBit(0, false);
        setEditorHatchBit(1, false);
        EditorFixture::TearDown();
    }
    std::string outputPath(const std::string& name) {
        const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
        std::filesystem::create_directories(dir);
        return dir + "/" + name + ".png";
    }
    // Pixels inside the rectangle that differ from `background`.
    int inkIn(const plat::Bitmap& b, const DiagRect& r, plat::Colorref background) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += b.pixel(x, y) != background ? 1 : 0;
        return n;
    }
};

TEST_F(EditorLive, MatchLampRunLampFieldLimitTipAndBlockMonitor) {
    // The compiled header names the key: the first answer is skipped, then
    // equal -> 170, other -> 171 with the hatch in run mode, error -> dark.
    CodeTextBuf& headerKey = editor->context().compile.headerKey;
    headerKey.init();
    headerKey.appendLine("#define kes_ver_key 0\nkes_ver, 4711\n");
    editor->armAlgorithmMatch();
    MONKESMATCH* m = editor->matchWidget();
    ASSERT_NE(m, nullptr);
    const int ok = editor->matchLampImage();
    editor->SetEditMode(0, 1);
    struct Answer {
        uint32_t value;
        int error;
        int lampShown; // -1 none, 0 image 170, 1 image 171
        bool hatch;
    };
    const Answer answers[] = {{99, 0, -1, false}, {4711, 0, 0, false}, {4712, 0, 1, true}, {0, 7, -1, false}};
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.value);
        m->onReply(a.value, a.error);
        EXPECT_EQ(editor->imageShown(ok), a.lampShown == 0);
        EXPECT_EQ(editor->imageShown(ok + 1), a.lampShown == 1);
        EXPECT_EQ(editor->hatchShown(), a.hatch);
        if (a.hatch) {
            // The hatch line through (20, 20) is drawn over the white diagram.
            EXPECT_EQ(editor->backBuffer().pixel(200, 400), AlgHatchColour);
            editor->grab().save(outputPath("editor_run_hatch"));
        }
    }

    // A "_run" value other than 0 blinks, the phase changing at most every
    // 150 ms: with answers every 100 ms, every second answer.
    uint32_t now = 1000;
    setAlgTickSource([&now] { return now; });
    AlgRun lamp(editor.get(), AlgRunName, 0, AlgRunRow, 0, AlgRunBitmaps[0], AlgRunBitmaps[1],
                AlgRunBitmaps[2]);
    lamp.address = 0x100; // bound
    std::vector<int> shown;
    for (int k = 0; k < 6; ++k) {
        now += 100;
        lamp.onReply(1, 0);
        shown.push_back(editor->runLampShown());
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 1, 2, 2, 1, 1}));
    lamp.onReply(0, 0);
    EXPECT_EQ(editor->runLampShown(), 0);
    lamp.onReply(1, 5);
    EXPECT_EQ(editor->runLampShown(), -1);

    // The 81st variable box is refused with its red line.
    editor->SetEditMode(1, 1);
    for (int i = 0; i + 1 < LiveFieldPool::Capacity; ++i)
        ASSERT_TRUE(
            editor->appendElement(createElement(TypeVar, &diagram(), 20 + (i % 10) * 80, 40 + (i / 10) * 30)))
            << i;
    ASSERT_NE(place(TypeVar, 820, 300), nullptr);
    EXPECT_EQ(place(TypeVar, 850, 600), nullptr);
    EXPECT_EQ(diagram().size(), static_cast<size_t>(LiveFieldPool::Capacity));
    EXPECT_TRUE(paneHas("Fail to alocate more variable object, limit is 80"));
    // Deleting one box frees its field for the next.
    editor->selectOnly(diagram().at(0));
    key(plat::VkDelete);
    EXPECT_NE(place(TypeVar, 850, 600), nullptr);

    // The tip of a wire shows on the third tick after the request and goes with a key.
    diagram().clear();
    VOBJEL* abs = place(TypeAbs, 100, 500);
    ASSERT_NE(abs, nullptr);
    abs->setOutputName(0, "mag");
    auto wire = std::make_unique<LineC>(&diagram(), 0, 0);
    const int32_t y = abs->rect.top + abs->outputs[0].y + PinBox / 2;
    wire->setPoints({abs->rect.left + abs->outputs[0].x + 2, y}, {400, y});
    ASSERT_TRUE(editor->appendElement(std::move(wire)));
    diagram().diagramChanged(false, 0);
    editor->SetEditMode(0, 1);
    editor->setFocus();
    editor->sendMessage(plat::WmSetFocus, 0, 0);
    moveTo(300, y, false);
    EXPECT_FALSE(variableTipShown(*editor));
    EXPECT_FALSE(tickVariableTip(*editor));
    EXPECT_FALSE(tickVariableTip(*editor));
    EXPECT_TRUE(tickVariableTip(*editor));
    EXPECT_TRUE(variableTipShown(*editor));
    EXPECT_NE(variableTipName(*editor).find("mag"), std::string::npos);
    // Its pop-up: the name and its value field, 8 px a character + 146 wide.
    TipVar* tip = variableTipWindow(*editor);
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->name(), variableTipName(*editor));
    EXPECT_EQ(tip->clientRect().width(), 8 * static_cast<int>(tip->name().size()) + 146);
    EXPECT_EQ(tip->clientRect().height(), TipVarHeight);
    tip->grab().save(outputPath("editor_variable_tip"));
    key('A');
    EXPECT_FALSE(variableTipShown(*editor));
    EXPECT_FALSE(tip->isVisible());

    // A block's monitor reads its widget's answers: a gate's lamp follows them
    // and is drawn again in the editor's picture at once; a lost binding hides it.
    editor->SetEditMode(1, 1);
    diagram().clear();
    auto* gate = static_cast<VAND*>(place(TypeAnd, 200, 200));
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(gate->monitor, nullptr);
    GENXNROBJ* widget = editorMonitorWidget(*gate->monitor);
    ASSERT_NE(widget, nullptr);
    diagram().diagramChanged(false, 0);
    EXPECT_EQ(widget->variableName(), gate->GetOutputName(0));
    widget->address = 0x100; // resolved, a float
    widget->typeCode = TypeFloat;
    // The lamp sits 10 pixels inside the output edge, centred.
    const int lx = gate->rect.right - 10, ly = (gate->rect.top + gate->rect.bottom) / 2;
    struct LampAnswer {
        uint32_t value;
        int error;
        int32_t lamp;
    };
    const uint32_t one = 0x3F800000u; // 1.0f
    for (const LampAnswer& a : {LampAnswer{one, 0, 1}, LampAnswer{0, 0, 0}, LampAnswer{one, 7, -1}}) {
        SCOPED_TRACE(testing::Message() << a.value << " " << a.error);
        widget->onReply(a.value, a.error);
        EXPECT_EQ(gate->lampState, a.lamp);
        const plat::Colorref at = editor->backBuffer().pixel(lx, ly);
        EXPECT_EQ(at == 0x00FF00u, a.lamp == 1) << std::hex << at;
        EXPECT_EQ(at == 0x004000u, a.lamp == 0) << std::hex << at;
    }
    widget->onReply(one, 0);
    EXPECT_EQ(gate->lampState, 1);
    widget->notifyChange();
    EXPECT_EQ(gate->lampState, -1);
}

TEST_F(EditorLive, EveryBlockDrawnInEveryStateAndThePaneWithErrorLines) {
    // Every type the Add menu offers, in the five selection states, drawn
    // through the editor's canvas into one picture, two types a row.
    plat::Bitmap sheet(1200, 30 * 70 + 40);
    plat::Dc dc(sheet);
    dc.fillRect({0, 0, sheet.width(), sheet.height()}, AlgEditBackground);
    DcCanvas canvas(dc);
    int placed = 0;
    for (int t = TypeLine + 1; t <= LastElementType; ++t) {
        if (!offeredInAddMenu(t) || t == TypeGroupIn || t == TypeGroupOut) continue;
        for (int s = 0; s < 5; ++s) {
            const int x = 20 + (placed % 2) * 600 + s * 115;
            const int y = 20 + (placed / 2) * 70;
            std::unique_ptr<VOBJEL> e = createElement(t, &diagram(), x, y);
            ASSERT_NE(e, nullptr) << t;
            e->SetSelectState(s);
            e->DrawBody(canvas, false);
            SCOPED_TRACE(testing::Message() << "type " << t << " state " << s);
            EXPECT_GT(inkIn(sheet, e->GetRect(), AlgEditBackground), 0);
        }
        ++placed;
    }
    EXPECT_GE(placed, 50);
    sheet.save(outputPath("blocks_in_states_0_to_4"));

    // The docked editor with one block of every type.
    diagram().clear();
    int k = 0;
    for (int t = TypeLine + 1; t <= LastElementType; ++t) {
        if (!offeredInAddMenu(t) || t == TypeGroupIn || t == TypeGroupOut) continue;
        editor->appendElement(createElement(t, &diagram(), 30 + (k % 8) * 115, 30 + (k / 8) * 85));
        ++k;
    }
    diagram().diagramChanged(false, 0);
    editor->grab().save(outputPath("editor_all_blocks"));

    // The pane with error lines linked to their blocks.
    editor->showMessagePane(true);
    for (int i = 0; i < 5; ++i)
        editor->printMessage("Error: input " + std::to_string(i) + " not connected", plat::rgb(255, 0, 0),
                             diagram().at(static_cast<size_t>(i)));
    editor->grab().save(outputPath("editor_pane_errors"));
    EXPECT_EQ(paneLine(paneLineCount() - 1), "Error: input 4 not connected");
}

} // namespace
