// The custom code blocks' property windows on the offscreen platform: the
// counts clamped, the type letters changed by clicks, the routine captions,
// "Type default", the C window's prototype and passing boxes, and "Edit..."
// starting one code editor (the stand-in) at the routine's line.
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "algo/core/custom_block_types.h"
#include "algo/ui/prop_custom.h"
#include "comm/ksl_launch.h"
#include "editor_fixture.h"
#include "platform/sys/named_event.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/standin_client.h"
#include "toolkit/ui/text_button.h"

namespace {

// Each test places a block with the base fixture's place(), opens its property window through
// openCustom() and drives that window with texts, mouse messages and Enter. For the length of a
// test the diagram's controller access points at the member io, so a test can switch the segment
// state the type letters depend on. Any pointer to a field or button should be fetched from the
// window again after a count is applied, because that can build the window anew.
class PropCustomTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        initToolkit();
        registerEditorTestClass(PropertyWindowClass, PropBackground);
        // With this flag set a type letter has three states, l, f and F; the assembly test clears
        // it later to see l and F alternate.
        io.firstSegment = true;
        kept = diagram().services.io;
        diagram().services.io = &io;
    }
    void TearDown() override {
        // Put back before the base TearDown: io is a member of this derived fixture and is
        // destroyed before the base's members, so the diagram must not keep pointing at it.
        diagram().services.io = kept;
        EditorFixture::TearDown();
    }
    // Returns null when no window opened or when it is of another class, so callers assert the
    // result before use. Events are processed first to let the opening finish.
    PROPCSTUM* openCustom(VOBJEL* e) {
        e->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        return dynamic_cast<PROPCSTUM*>(e->propertyWindow());
    }
    // Counts typed into the three fields, then Enter.
    void typeCounts(PROPCSTUM* w, const char* in, const char* par, const char* out) {
        w->inCountField()->setText(in);
        w->parCountField()->setText(par);
        w->outCountField()->setText(out);
        // Called directly in place of the Enter key; the first section of the assembly test goes
        // through real key messages instead.
        w->applyCounts();
    }
    void clickAt(PROPCSTUM* w, plat::Point p) {
        // The position is packed with y in the upper 16 bits and x in the lower: (30, 12) becomes
        // 12 * 65536 + 30 = 786462. The mask keeps a negative x from overwriting y.
        w->sendMessage(plat::WmLButtonDown, 1, static_cast<plat::LParam>((p.y << 16) | (p.x & 0xFFFF)));
        w->sendMessage(plat::WmLButtonUp, 0, static_cast<plat::LParam>((p.y << 16) | (p.x & 0xFFFF)));
    }
    // The letters parameter k shows after each of `clicks` clicks on it.
    std::string clickParamLetter(PROPCSTUM* w, int k, int clicks) {
        std::string seen;
        for (int i = 0; i < clicks; ++i) {
            // The centre is asked for again before each click, so the helper still hits the mark
            // if a click rebuilt or moved the rows.
            clickAt(w, w->paramMarkCentre(k));
            seen += w->paramLetter(k);
        }
        return seen;
    }
    void customShot(PROP* w, const std::string& name) {
        const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
        std::filesystem::create_directories(dir);
        // Pending painting is carried out before the grab, so the picture shows the state the test
        // has just reached. The pictures are not compared with anything.
        w->updateWindow();
        w->grab().save(dir + "/" + name + ".png");
    }

    FakeControllerIo io;
    ControllerIo* kept = nullptr;
};

} // namespace

TEST_F(PropCustomTest, AssemblyWindowCountsTypesAndCaptions) {
    // The cast is unchecked: the type constant passed to place() and the class named here have to
    // be changed together.
    auto* block = static_cast<VCASTUM*>(place(TypeCastum, 300, 300));
    ASSERT_NE(block, nullptr);
    PROPCSTUM* w = openCustom(block);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->fileField()->getText(), "kestra.asm");
    EXPECT_TRUE(w->showInputs()); // the custom windows show their inputs
    {
        SCOPED_TRACE("typed 20 into \"num par\" and Enter: 15, the caret back in the field");
        TextButton* par = w->parCountField();
        // Emptied first, so that the characters sent below are the whole text and not an addition
        // to the old count.
        par->setText("");
        w->focusFieldAt(par->left + 20, par->top + 8);
        // The focus is remembered as an index, not as a pointer, because applying the count builds
        // the rows again and par may then be gone. That is also why the checks below ask the
        // window for the field anew.
        const int index = w->focusedField();
        ASSERT_GE(index, 0);
        for (char c : std::string("20\r"))
            w->sendMessage(plat::WmChar, static_cast<plat::WParam>(c), 0);
        // The count may be applied from the event loop after the key message returns, so the test
        // waits for it, 10 seconds at most.
        EXPECT_TRUE(plat::processEventsUntil([&] { return block->paramCount == 15; }, 10000));
        EXPECT_EQ(w->parCountField()->getText(), "15");
        EXPECT_EQ(w->focusedField(), index);
        EXPECT_EQ(w->paramMarks().size(), 15u); // built again with the parameter rows
    }
    {
        SCOPED_TRACE("counts are clamped into their ranges");
        struct Case {
            const char *in, *par, *out;
            int inputs, params, outputs;
        };
        // Values below a range go to 0 (-1 and -3), 9 outputs become 8, and a text that is no
        // number, "x", counts as 0. Values inside the range, such as 12 inputs, stay.
        for (const Case& c :
             {Case{"1", "-1", "1", 1, 0, 1}, Case{"-3", "4", "9", 0, 4, 8}, Case{"12", "x", "1", 12, 0, 1}}) {
            SCOPED_TRACE(std::string(c.in) + " " + c.par + " " + c.out);
            // The ring is emptied for each case, so canUndo() below can only be true through the
            // step this case makes.
            editor->undoRing().reset({});
            typeCounts(w, c.in, c.par, c.out);
            EXPECT_EQ(block->inputCount, c.inputs);
            EXPECT_EQ(block->paramCount, c.params);
            EXPECT_EQ(block->outputCount, c.outputs);
            EXPECT_EQ(w->inCountField()->getText(), std::to_string(c.inputs));
            EXPECT_EQ(w->parCountField()->getText(), std::to_string(c.params));
            EXPECT_TRUE(editor->undoRing().canUndo());
            EXPECT_EQ(w->inputWidgetCount(), c.inputs);
        }
        // The block grows along its pins: 12 inputs need 12 * 12 + 5.
        typeCounts(w, "12", "0", "1");
        EXPECT_EQ(block->rect.height(), 149);
        editor->undoRing().reset({});
        typeCounts(w, "12", "0", "1"); // nothing differs: no step
        EXPECT_FALSE(editor->undoRing().canUndo());
    }
    {
        SCOPED_TRACE("with the inputs hidden, a new input count keeps the window");
        w->setShowInputs(false);
        // Kept to compare the field's identity afterwards. The address alone would prove little,
        // as a new field could land at the old one; the typed routine text is the second witness.
        TextButton* in = w->inCountField();
        // A rebuilt window shows the block's routine again: a text typed but
        // not applied survives only in the window that was kept.
        w->funcField()->setText("typed");
        typeCounts(w, "2", "0", "1");
        EXPECT_EQ(block->inputCount, 2);
        EXPECT_EQ(w->inCountField(), in);
        EXPECT_EQ(w->funcField()->getText(), "typed");
        EXPECT_EQ(w->inputWidgetCount(), 0);
        w->setShowInputs(true);
        EXPECT_EQ(w->inputWidgetCount(), 2);
        // Typed again so that this time there is a text which the rebuild has to discard; with the
        // inputs shown, the count decides the number of rows.
        w->funcField()->setText("typed");
        typeCounts(w, "1", "0", "1");
        // Built again: one input row, and the routine as the block has it.
        EXPECT_EQ(w->inputWidgetCount(), 1);
        EXPECT_EQ(w->inputMarks().size(), 1u);
        EXPECT_EQ(w->funcField()->getText(), block->routine());
    }
    {
        SCOPED_TRACE("letters cycle l -> f -> F -> l with the 32-bit segment");
        typeCounts(w, "1", "4", "1");
        EXPECT_EQ(w->paramLetter(0), 'F');
        EXPECT_EQ(clickParamLetter(w, 0, 3), "lfF");
        // The input runs through the same cycle as the parameters. Two clicks leave it at f, away
        // from its default, which matters for "Type default" below.
        clickAt(w, w->inputMarkCentre(0));
        EXPECT_EQ(w->inputLetter(0), 'l');
        EXPECT_EQ(block->InputType(0), DataInteger);
        clickAt(w, w->inputMarkCentre(0));
        EXPECT_EQ(w->inputLetter(0), 'f');
    }
    {
        SCOPED_TRACE("captions tell where the routine finds each entry");
        // Two 40-bit parameters, one 32-bit, the fourth 'l' (32-bit); one 40-bit output.
        clickAt(w, w->paramMarkCentre(2)); // F -> l
        clickAt(w, w->paramMarkCentre(2)); // l -> f
        clickAt(w, w->paramMarkCentre(3)); // F -> l
        EXPECT_EQ(w->paramLetter(2), 'f');
        EXPECT_EQ(w->paramLetter(3), 'l');
        // Entries are numbered separately for i4 and i3. Parameters 0 and 1 are F and get 0 and 1
        // with i4; parameters 2 (f) and 3 (l) start again at 0 with i3; the output is F and
        // carries on with 2 after the two F parameters.
        EXPECT_EQ(w->paramCaptionText(0), "P (0,i4)");
        EXPECT_EQ(w->paramCaptionText(1), "P (1,i4)");
        EXPECT_EQ(w->paramCaptionText(2), "P (0,i3)");
        EXPECT_EQ(w->paramCaptionText(3), "P (1,i3)");
        EXPECT_EQ(w->outputCaptionText(0), "O (2,i4)");
        // The colour follows the same split as the caption: one for the i4 entries, another for
        // the i3 entries.
        EXPECT_EQ(w->paramCaptionColour(0), plat::rgb(100, 100, 0));
        EXPECT_EQ(w->paramCaptionColour(2), plat::rgb(0, 100, 100));
        customShot(w, "prop_cstum");
    }
    {
        SCOPED_TRACE("Type default disables itself until a type changes again");
        ASSERT_NE(w->typeDefaultButton(), nullptr);
        EXPECT_TRUE(w->typeDefaultButton()->isEnabled());
        editor->undoRing().reset({});
        // The button is a widget of its own and gets a real mouse event, whereas the marks are hit
        // through messages to the property window.
        QTest::mouseClick(w->typeDefaultButton()->widget(), Qt::LeftButton);
        plat::processEvents();
        EXPECT_TRUE(block->atDefaultTypes());
        EXPECT_FALSE(w->typeDefaultButton()->isEnabled());
        EXPECT_TRUE(editor->undoRing().canUndo());
        // Back at F, parameter 2 is counted after parameters 0 and 1 in i4, so its caption changes
        // from (0,i3) to (2,i4).
        EXPECT_EQ(w->paramCaptionText(2), "P (2,i4)");
        // Adapting to edit mode must not switch the button on again while the types are still the
        // defaults.
        w->adaptToMode(1);
        EXPECT_FALSE(w->typeDefaultButton()->isEnabled());
        clickAt(w, w->outputMarkCentre(0));
        EXPECT_EQ(w->outputLetter(0), 'l');
        EXPECT_TRUE(w->typeDefaultButton()->isEnabled());
    }
    {
        SCOPED_TRACE("without the 32-bit segment 'l' and 'F' alternate");
        io.firstSegment = false;
        // The rebuild follows the change of io, so the window is built for the new segment state
        // before the first click arrives.
        w->rebuild();
        EXPECT_EQ(w->paramLetter(1), 'F');
        EXPECT_EQ(clickParamLetter(w, 1, 3), "lFl");
        io.firstSegment = true;
    }
    {
        SCOPED_TRACE("run mode: nothing is changed by a click; routine and file apply on Enter");
        // Routine and file are applied while the editor is still in edit mode. The routine is cut
        // to 29 characters, so 40 typed ones lose the last 11.
        w->funcField()->setText(std::string(40, 'r'));
        w->fileField()->setText("filt.asm");
        w->applyFuncFile();
        EXPECT_EQ(block->routine(), std::string(29, 'r'));
        EXPECT_EQ(block->source(), "filt.asm");
        editor->SetEditMode(0, 0);
        plat::processEvents();
        // Parameter 1 was left at l by the three clicks above, and in edit mode a click would turn
        // it into another letter, so an unchanged letter shows that the click was ignored.
        const char before = w->paramLetter(1);
        clickAt(w, w->paramMarkCentre(1));
        EXPECT_EQ(w->paramLetter(1), before);
        EXPECT_FALSE(w->editButton()->isEnabled());
        EXPECT_EQ(w->funcField()->readOnly, 1);
        editor->SetEditMode(1, 0);
    }
}

TEST_F(PropCustomTest, CWindowPrototypeAndPassingBoxes) {
    auto* block = static_cast<VCASTUMC*>(place(TypeCastumC, 300, 300));
    ASSERT_NE(block, nullptr);
    // openCustom() hands out the base class, so the C window needs a second cast. A null from the
    // first cast stays null here, and one assertion covers both.
    auto* w = dynamic_cast<PROPCSTUMC*>(openCustom(block));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->fileField()->getText(), "func1.c");
    EXPECT_EQ(w->parCountField()->shown, 0); // collapsed
    typeCounts(w, "2", "0", "2");
    w->funcField()->setText("f");
    w->applyFuncFile();
    // Input 1 long and passed by address.
    clickAt(w, w->inputMarkCentre(1));
    ASSERT_NE(w->byRefBox(1), nullptr);
    QTest::mouseClick(w->byRefBox(1)->widget(), Qt::LeftButton);
    plat::processEvents();
    EXPECT_EQ(block->passing[1], 1);
    EXPECT_EQ(block->passing[0], 0);
    ASSERT_NE(w->prototypeEdit(), nullptr);
    // The first output becomes the return type and the second a pointer argument. Input 1 is long
    // after its click and carries a star because its box is ticked; input 0 keeps float and goes
    // by value.
    EXPECT_EQ(w->prototypeEdit()->text(), "float f(float in0, long *in1, float *out1)");
    EXPECT_EQ(w->inputCaptionText(0), "In0");
    EXPECT_EQ(w->inputCaptionText(1), "*In1");
    EXPECT_EQ(w->outputCaptionText(0), "Return");
    EXPECT_EQ(w->outputCaptionText(1), "Out1");
    EXPECT_TRUE(w->byRefBox(1)->isChecked());
    const plat::Rect text = w->prototypeEdit()->windowRect();
    EXPECT_GE(text.height(), 80);
    customShot(w, "prop_cstumc");
    {
        SCOPED_TRACE("File...: the chosen path, cut to 119 characters, is applied");
        const std::string chosen = "/src/" + std::string(130, 'c');
        // The answer has to be queued before the click that asks for it. The path has 5 + 130 =
        // 135 characters, of which 119 are kept: "/src/" and 114 times c.
        prompt.queuePath(chosen);
        QTest::mouseClick(w->fileButton()->widget(), Qt::LeftButton);
        plat::processEvents();
        ASSERT_EQ(prompt.fileRequests().size(), 1u);
        EXPECT_EQ(prompt.fileRequests()[0].defaultExt, "asm");
        EXPECT_FALSE(prompt.fileRequests()[0].save);
        EXPECT_EQ(block->source(), chosen.substr(0, 119));
        EXPECT_EQ(w->fileField()->getText(), chosen.substr(0, 119));
    }
    editor->SetEditMode(0, 0);
    plat::processEvents();
    EXPECT_FALSE(w->byRefBox(0)->isEnabled());
    editor->SetEditMode(1, 0);
}

// The editor here is a separate test program that writes what it receives to a log. The checks
// therefore wait for lines in that log, with a time limit, instead of looking at the window.
TEST_F(PropCustomTest, EditStartsOneEditorAtTheRoutinesLine) {
    test::TempDir dir;
    // The process id in the session name keeps test runs going on at the same time apart.
    const test::ScopedEnv session("KESTRA_SESSION", "cstmed" + std::to_string(::getpid()));
    const std::string log = dir.file("editor.log");
    // Declared after dir and so destroyed before it: the reaper finishes its work on the log while
    // the directory object still exists.
    const test::StandinReaper reaper(log);
    const test::ScopedEnv options("STANDIN_OPTIONS", "--log " + log + " --receive --set-event " +
                                                         std::string(KslEditorEvent) + " --exit-after 60000");
    // The editor program is a process-wide setting, so the old value is kept and set again at the
    // end.
    const std::string oldEditor = kslEditorProgram();
    setKslEditorProgram(test::standinPath());
    // A name with a blank and a quote stays one argument.
    const std::string name = "my \"code\".asm";
    std::ofstream(dir.file(name)) << "; filter\n  call filt1;\nfilt1: nop\n";
    auto* block = static_cast<VCASTUM*>(place(TypeCastum, 300, 300));
    ASSERT_NE(block, nullptr);
    block->editor.readyWaitMs = 30000; // a loaded machine; the editor's signal ends the wait
    PROPCSTUM* w = openCustom(block);
    ASSERT_NE(w, nullptr);
    w->codeDirectory = [&] { return dir.path(); };
    w->fileField()->setText(name);
    w->funcField()->setText("filt1");
    {
        SCOPED_TRACE("an editor that cannot start is reported, nothing else happens");
        // A path inside the fresh temporary directory where no file was made, so the start is
        // bound to fail.
        setKslEditorProgram(dir.file("no-editor"));
        EXPECT_EQ(w->openCodeEditor(), 0);
        ASSERT_EQ(prompt.boxes().size(), 1u);
        // rfind() with position 0 can match at the very beginning only, so a result of 0 means
        // that the caption starts with this text.
        EXPECT_EQ(prompt.boxes()[0].caption.rfind("Fail to run '" + dir.file("no-editor") + " ", 0), 0u)
            << prompt.boxes()[0].caption;
        EXPECT_FALSE(block->editor.running());
        setKslEditorProgram(test::standinPath());
    }
    QTest::mouseClick(w->editButton()->widget(), Qt::LeftButton);
    ASSERT_TRUE(test::waitForLine(log, "msg 2024", 30000));
    // The 3 is the line of the label in the file written above, not the line of the call.
    EXPECT_EQ(test::findLine(log, "msg 2024").rfind("msg 2024 -1 3 ", 0), 0u)
        << test::findLine(log, "msg 2024");
    // The editor is already running, so the second click reaches it as message 2026 and must not
    // start another process; the log keeps a single "start" line.
    QTest::mouseClick(w->editButton()->widget(), Qt::LeftButton);
    ASSERT_TRUE(test::waitForLine(log, "msg 2026", 30000));
    EXPECT_EQ(test::countLines(log, "start"), 1);
    const std::string start = test::findLine(log, "start");
    const std::string args = " args=" + dir.path() + "/" + name;
    // Checked before the subtraction below: with a shorter line the unsigned difference would wrap
    // and substr() would throw.
    ASSERT_GE(start.size(), args.size());
    EXPECT_EQ(start.substr(start.size() - args.size()), args) << start;
    EXPECT_EQ(test::countLines(log, "msg 2024"), 1);
    EXPECT_EQ(test::countLines(log, "msg 2026"), 1);
    setKslEditorProgram(oldEditor);
    plat::NamedEvent::remove(KslEditorEvent);
}
