// The block property windows on the offscreen platform: names following the
// label, one undo step per Enter, the initial-value panel, the count windows'
// rebuilds, the variable box's and the comment's windows, and a window near
// the screen's corner kept on the screen; pictures of each kind.
#include <filesystem>
#include <functional>

#include "algo/ui/prop_window.h"
#include "editor_fixture.h"
#include "toolkit/ui/text_button.h"

namespace {

// Opens property windows on blocks placed in the fixture's editor, changes their fields as a user
// would, and applies the change by applyIfModified, by a message or by a click. The result is read
// from the element, since the windows only edit what the element holds. Undo steps are checked by
// emptying the editor's ring before a change and asking canUndo after it.
class PropWindowTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        initToolkit();
        registerEditorTestClass(PropertyWindowClass, PropBackground);
    }
    // Also used to ask again for a window that is already open; the element then returns the one
    // it has.
    PROP* open(VOBJEL* e) {
        e->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        return static_cast<PROP*>(e->propertyWindow());
    }
    // Pictures for looking at only. The window is updated first, so that changes just made are
    // painted.
    void shot(PROP* w, const std::string& name) {
        const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
        std::filesystem::create_directories(dir);
        w->updateWindow();
        w->grab().save(dir + "/" + name + ".png");
    }
};

} // namespace

TEST_F(PropWindowTest, BlockWindowsApplyNamesValuesAndLabel) {
    VOBJEL* pi = place(TypePi, 300, 300);
    ASSERT_NE(pi, nullptr);
    PROP* w = open(pi);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind(), PropKind::Plain);
    EXPECT_EQ(w->text(), "  PI  ");
    ASSERT_NE(w->labelField(), nullptr);
    EXPECT_EQ(w->initFieldCount(), 3); // lim, kp, ki: the two states keep none
    EXPECT_EQ(open(pi), w);            // opened again: the same window
    {
        SCOPED_TRACE("the label names the parameters; Enter applies once");
        // Emptied here and again before the second apply, so each canUndo answers for a single
        // apply.
        editor->undoRing().reset({});
        w->labelField()->setText("pid.");
        // Label and value are changed together, and one apply must bring both into the element.
        // The first index is the parameter, so 1 is kp. 0.5 is exact in a float, which allows the
        // comparison by equality.
        w->initField(1, 0)->setText("0.5");
        w->applyIfModified();
        EXPECT_EQ(pi->paramName(0), "pid.lim");
        EXPECT_EQ(pi->paramName(1), "pid.kp");
        EXPECT_EQ(pi->paramName(2), "pid.ki");
        EXPECT_EQ(pi->GetParamValue(1, 0), 0.5f);
        EXPECT_EQ(pi->labelText(), "pid.");
        EXPECT_TRUE(editor->undoRing().canUndo());
        editor->undoRing().reset({});
        w->applyIfModified(); // nothing differs: no step
        EXPECT_FALSE(editor->undoRing().canUndo());
        // A label ending in a dot is put before the name as it is, giving "pid.kp"; a plain label
        // is joined by an underscore, giving "pid_kp".
        w->labelField()->setText("pid");
        w->applyIfModified();
        EXPECT_EQ(pi->paramName(1), "pid_kp");
    }
    {
        SCOPED_TRACE("Ctrl+I opens the initial-value panel");
        const int narrow = w->clientRect().width();
        w->sendMessage(plat::WmChar, 9, 0);
        EXPECT_TRUE(w->initPanelShown());
        EXPECT_EQ(w->clientRect().width(), narrow + PropInitPanelWidth);
        shot(w, "prop_pi");
    }
    {
        SCOPED_TRACE("a type without parameters has no panel");
        PROP* a = open(place(TypeAbs, 500, 100));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->panelButton(), nullptr);
        // The key must do nothing here, as there is no panel to open.
        a->sendMessage(plat::WmChar, 9, 0);
        EXPECT_FALSE(a->initPanelShown());
        EXPECT_EQ(a->labelField(), nullptr);
    }
    {
        SCOPED_TRACE("near the screen's corner the window stays on the screen");
        // Placed 5 pixels from the corner, where a window set beside the block could easily begin
        // at a negative position.
        PROP* c = open(place(TypeGainP1, 5, 5));
        ASSERT_NE(c, nullptr);
        EXPECT_GE(c->windowRect().left, 0);
        EXPECT_GE(c->windowRect().top, 0);
    }
    {
        SCOPED_TRACE("separator and sub-block show Name:");
        // The separator spans the drawing's height, so it is not found by its top.
        place(TypeSeparator, 600, 400);
        // A new element goes to the end of the list, so the last one is taken and its type is
        // checked.
        VOBJEL* sep = diagram().elements.back().get();
        ASSERT_EQ(sep->type, TypeSeparator);
        PROP* s = open(sep);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->labelField(), nullptr);
    }
}

// The initial-value fields show 6 digits: an Enter that applies something
// else leaves the values the user did not change whole.
TEST_F(PropWindowTest, AppliedWindowsKeepUntouchedValuesWhole) {
    // Reading "0.123457" back would give another float: the two differ by about 0.0000002, far
    // more than the spacing of floats of this size.
    const float held = 0.123456789f; // shown "0.123457"
    struct Case {
        const char* name;
        int type;
        int k; // the parameter holding the value
        std::function<void(PROP*)> edit;
    };
    // The cases apply something other than the held value: a new label, a value for parameter 2
    // while parameter 1 is watched, and an Enter with nothing changed.
    const Case cases[] = {
        {"block: the label renamed", TypePi, 1, [](PROP* w) { w->labelField()->setText("p2"); }},
        {"block: another value typed", TypePi, 1, [](PROP* w) { w->initField(2, 0)->setText("3"); }},
        {"variable box: Enter", TypeVar, 0, [](PROP*) {}},
    };
    int y = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Raised before use, so the blocks stand at y 200, 300 and 400.
        VOBJEL* e = place(c.type, 300, y += 100);
        ASSERT_NE(e, nullptr);
        // The setter takes the value first and then the indices, while the getter takes only the
        // indices.
        e->SetParamValue(held, c.k, 0);
        PROP* w = open(e);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->initField(c.k, 0), nullptr);
        // Makes sure that the field really shows the shortened value, without which the case would
        // test nothing.
        EXPECT_EQ(w->initField(c.k, 0)->getText(), "0.123457");
        c.edit(w);
        w->applyIfModified();
        // Compared exactly, because a value written back from its shown text would be only
        // slightly off.
        EXPECT_EQ(e->GetParamValue(c.k, 0), held);
    }
}

// Each scope opens a window of a different kind on an element of its own.
TEST_F(PropWindowTest, CountVariableAndCommentWindows) {
    {
        SCOPED_TRACE("adder: the count field");
        VOBJEL* sum = place(TypeSigma, 300, 100);
        PROP* w = open(sum);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->countField(), nullptr);
        EXPECT_EQ(w->kind(), PropKind::CountInputs);
        const std::string before = w->countField()->getText();
        // One sign stands for one input, so a text one character longer must give one input more.
        w->countField()->setText(before + "+");
        w->sendMessage(2024, 1, 0);
        EXPECT_EQ(sum->inputCount, static_cast<int>(before.size()) + 1);
        EXPECT_EQ(w->countField()->getText(), before + "+");
        shot(w, "prop_changein");
    }
    {
        SCOPED_TRACE("look-up table: 30 -> 25 keeps the window, 30 -> 10 rebuilds it");
        auto* lut = static_cast<LUT1IN*>(place(TypeLut1, 300, 400));
        ASSERT_NE(lut, nullptr);
        PROP* w = open(lut);
        ASSERT_NE(w, nullptr);
        lut->SetCountFromText("30");
        plat::processEvents();
        EXPECT_EQ(w->shownTableSize(), 30);
        // Kept to recognise a rebuild: after the step to 25 the window must still have this very
        // field. It is not used after the step to 10, which makes the controls anew.
        TextButton* field = w->countField();
        lut->SetCountFromText("25");
        plat::processEvents();
        EXPECT_EQ(w->countField(), field);
        EXPECT_EQ(w->shownTableSize(), 25);
        lut->SetCountFromText("10");
        plat::processEvents();
        EXPECT_EQ(w->shownTableSize(), 10);
        shot(w, "prop_lut");
        // "View array...": a column per array variable, in the element's order.
        for (int k = 0; k < lut->paramCount; ++k)
            lut->setParamName(k, "tab" + std::to_string(k));
        lut->setOutputName(0, "tout");
        // Gives the size for a name: 10 for any name and 0 for none. Both branches are written as
        // int64_t so that they have one common type.
        auto words = [](const std::string& name) { return name.empty() ? int64_t{0} : int64_t{10}; };
        // The expected columns come from the same function of the element and sizes, so the checks
        // below show that the window keeps its number and order.
        const std::vector<std::string> names = propArrayRows(*lut, words);
        ASSERT_FALSE(names.empty());
        w->openArrayWindow(words);
        PropArrayWin* a = w->arrayWindow();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), "View arrayes");
        ASSERT_EQ(a->columnCount(), static_cast<int>(names.size()));
        for (int c = 0; c < a->columnCount(); ++c)
            EXPECT_EQ(a->columnName(c), names[static_cast<size_t>(c)]) << c;
        w->openArrayWindow(words);
        EXPECT_EQ(w->arrayWindow(), a); // open: brought forward, not made again
        // After closing, the property window must have forgotten the array window, or a later call
        // would bring forward one that is gone.
        a->sendMessage(plat::WmClose, 0, 0);
        plat::processEvents();
        EXPECT_EQ(w->arrayWindow(), nullptr);
    }
    {
        SCOPED_TRACE("variable box: its name and initial value; a driven box is grey");
        VOBJEL* v = place(TypeVar, 100, 600);
        ASSERT_NE(v, nullptr);
        PROP* w = open(v);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->kind(), PropKind::Var);
        ASSERT_NE(w->outputField(0), nullptr);
        EXPECT_EQ(w->outputField(0)->readOnly, 0);
        EXPECT_TRUE(w->hasInitFields());
        shot(w, "prop_var");
        // Set directly on the element, which tells the window nothing, hence the explicit rebuild.
        static_cast<VVAR*>(v)->driven = 1;
        w->rebuild();
        EXPECT_EQ(w->outputField(0)->readOnly, 1);
        EXPECT_EQ(w->outputField(0)->background, PropReadOnly);
        EXPECT_FALSE(w->hasInitFields());
        VOBJEL* a = place(TypeAssign, 100, 700);
        // An assignment box has no initial value either, even though nothing drives it.
        PROP* aw = open(a);
        ASSERT_NE(aw, nullptr);
        EXPECT_FALSE(aw->hasInitFields());
    }
    {
        SCOPED_TRACE("comment: every change is applied with its own undo step");
        VOBJEL* c = place(TypeComment, 600, 100);
        ASSERT_NE(c, nullptr);
        PROP* w = open(c);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->commentEdit(), nullptr);
        EXPECT_NE(w->labelField(), nullptr);
        // Emptied after the window has opened, so the step found below comes from the text alone.
        editor->undoRing().reset({});
        // Neither Enter nor applyIfModified follows: setting the text alone must reach the
        // element.
        w->commentEdit()->setText("The speed loop");
        EXPECT_EQ(static_cast<VCOMMENT*>(c)->text(), "The speed loop");
        EXPECT_TRUE(editor->undoRing().canUndo());
        // Sized by the user, the text fills the window below the controls.
        const plat::Rect r = w->windowRect();
        // Made 100 wider and 80 higher. The edit must follow, 3 pixels narrower than the client
        // area.
        w->moveWindow({r.left, r.top, r.left + r.width() + 100, r.top + r.height() + 80});
        plat::processEvents();
        const plat::Rect client = w->clientRect();
        const plat::Rect edit = w->commentEdit()->windowRect();
        EXPECT_EQ(edit.width(), client.width() - 3);
        EXPECT_GT(edit.height(), 200);
        shot(w, "prop_comment");
    }
}

// The element's window is opened on a controller that holds one full gain set and part of another.
// The later scopes use the names chosen and the list hidden by the earlier ones.
TEST_F(PropWindowTest, GainSetListAndClosing) {
    FakeControllerIo io;
    io.prefix = "ax1_";
    io.segmentLow = 0x8000;
    io.segmentHigh = 0x9000;
    // "pig" has all three of run, idle and stop, while "vpg" has only run. So the list must hold
    // one row, shown without the controller's prefix.
    for (const char* n : {"ax1_pig_run", "ax1_pig_idle", "ax1_pig_stop", "ax1_vpg_run"})
        io.vars.push_back({n, {0x2000, 3}, {}});
    // The fake is a local variable of this test, so the fixture's own io is kept here and put back
    // at the end. The fake is in place before the block's window opens and fills its list.
    ControllerIo* kept = diagram().services.io;
    diagram().services.io = &io;
    VOBJEL* set = place(TypeGainP, 300, 300);
    ASSERT_NE(set, nullptr);
    PROP* w = open(set);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->kind(), PropKind::FixedGain);
    {
        SCOPED_TRACE("the list offers only the sets the controller holds in full");
        ASSERT_NE(w->gainList(), nullptr);
        ASSERT_EQ(w->gainList()->count(), 1);
        std::string row;
        w->gainList()->getRow(0, row);
        EXPECT_EQ(row, "pig");
        EXPECT_FALSE(w->gainList()->isVisible());
        TextButton* f = w->labelField();
        ASSERT_NE(f, nullptr);
        // A real mouse click on the widget and not a direct call, so the path from the click to
        // the field is tested too. It aims at the middle of the label field.
        QTest::mouseClick(static_cast<plat::Window*>(w)->widget(), Qt::LeftButton, {},
                          QPoint((f->left + f->right) / 2, (f->top + f->bottom) / 2));
        plat::processEvents();
        EXPECT_TRUE(w->gainList()->isVisible());
        // Hidden again, so that the check outside edit mode starts without a visible list.
        w->gainList()->show(plat::SwHide);
    }
    {
        SCOPED_TRACE("choosing a set names the parameters and the shared gain, one undo step");
        editor->undoRing().reset({});
        // The argument is the row in the list. The three own parameters are named after the set,
        // "pig_run" and so on, and the fourth gets the set's letters joined by underscores,
        // "p_i_g".
        w->chooseGainSet(0);
        EXPECT_EQ(set->labelText(), "pig");
        EXPECT_EQ(set->paramName(0), "pig_run");
        EXPECT_EQ(set->paramName(1), "pig_idle");
        EXPECT_EQ(set->paramName(2), "pig_stop");
        EXPECT_EQ(set->paramName(3), "p_i_g");
        EXPECT_TRUE(editor->undoRing().canUndo());
        shot(w, "prop_fixpar");
    }
    {
        SCOPED_TRACE("outside edit mode the label field opens no list");
        editor->SetEditMode(0, 1);
        TextButton* f = w->labelField();
        // The same click as above, so only the mode can make the difference.
        QTest::mouseClick(static_cast<plat::Window*>(w)->widget(), Qt::LeftButton, {},
                          QPoint((f->left + f->right) / 2, (f->top + f->bottom) / 2));
        plat::processEvents();
        EXPECT_FALSE(w->gainList()->isVisible());
        editor->SetEditMode(1, 1);
    }
    {
        SCOPED_TRACE("Escape closes the window for good; the element opens a new one");
        // Character 27 is Escape. The window is gone after this and w must not be used again; the
        // element has dropped its pointer, so the next open makes a new window.
        w->sendMessage(plat::WmChar, 27, 0);
        plat::processEvents();
        EXPECT_EQ(set->propertyWindow(), nullptr);
        PROP* again = open(set);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->isVisible());
        again->sendMessage(plat::WmClose, 0, 0);
        plat::processEvents();
        EXPECT_EQ(set->propertyWindow(), nullptr);
        // A mode change reaches no closed window.
        editor->SetEditMode(0, 1);
        editor->SetEditMode(1, 1);
        // The element must still be able to open a window after two closings and the mode changes.
        EXPECT_NE(open(set), nullptr);
    }
    // Put back before io goes out of scope, since the diagram outlives this function and would
    // otherwise hold a pointer to a destroyed object.
    diagram().services.io = kept;
}
