// The sub-block's and the pin blocks' property windows on the offscreen
// platform, the property windows' sizing rule and the type letters under the
// mouse, and the inside's markings drawn with the editor's marking pass.
#include <filesystem>

#include "algo/ui/group_win.h"
#include "algo/ui/prop_group.h"
#include "editor_fixture.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/text_button.h"

namespace {

// Runs the windows on the editor that EditorFixture sets up. The helpers build on each other:
// openGroup opens a sub-block's own window, inside puts elements into the diagram shown there, and
// groupProps asks that window for the property window. Inside and groupProps go through
// g.window(), so openGroup has to come first. The tests then drive the windows by direct calls and
// by messages, and pump the event queue before they look at the result.
class PropGroupTest : public EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        initToolkit();
        // SetUp runs for each test in the same process, so a class that an earlier test registered
        // is found here and kept. A window can only be created once its class exists, hence before
        // any helper is called.
        for (auto [name, colour] :
             {std::pair{PropertyWindowClass, PropBackground}, std::pair{"propGroupCl", PropGroupBackground},
              std::pair{AlgGroupClassName, plat::rgb(225, 255, 200)}}) {
            if (plat::findWindowClass(name)) continue;
            plat::WindowClass wc;
            wc.name = name;
            wc.hasBackground = true;
            wc.background = plat::solidBrush(colour);
            plat::registerWindowClass(wc);
        }
    }
    // The window is brought up to date before it is grabbed, so that the picture shows the state
    // just checked. The pictures are only written out; no check compares them.
    void shot(plat::Window* w, const std::string& name) {
        const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui";
        std::filesystem::create_directories(dir);
        w->updateWindow();
        w->grab().save(dir + "/" + name + ".png");
    }
    // A sub-block labelled `label` with its window open.
    VGROUP* openGroup(const std::string& label, int x, int y) {
        // A refused placement gives null, which the tests catch with ASSERT_NE before they use the
        // sub-block.
        auto* g = static_cast<VGROUP*>(place(TypeGroup, x, y));
        if (g == nullptr) return nullptr;
        g->setLabel(label);
        g->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        return g;
    }
    // The raw pointer is taken before the move, because the window owns the element afterwards. It
    // stays usable as long as the diagram keeps the element. A refused element gives null. Telling
    // the inside that it changed is part of the helper, so a test can read the sub-block's counts
    // straight after adding pins.
    VOBJEL* inside(VGROUP& g, int type, int x, int y) {
        auto* win = static_cast<GroupWin*>(g.window());
        std::unique_ptr<VOBJEL> made = createElement(type, &g.inside(), x, y);
        VOBJEL* e = made.get();
        if (!win->appendElement(std::move(made))) return nullptr;
        g.inside().diagramChanged(false, 2);
        return e;
    }
    // The sub-block window's Properties command.
    PROPGROUP* groupProps(VGROUP& g) {
        // Opened by the command and not by OpenProperties, which on a sub-block opens its inside.
        // The dynamic_cast gives null for any other kind of property window, so the caller's
        // ASSERT_NE checks the kind as well.
        static_cast<GroupWin*>(g.window())->command(algcmd::SubBlockProperties);
        plat::processEvents();
        return dynamic_cast<PROPGROUP*>(g.propertyWindow());
    }
    // Compares the whole text, so "IN1" does not match a longer caption such as "IN1 of sb1".
    static bool hasLabel(const PROP& w, const std::string& text) {
        for (const auto& l : w.labels())
            if (l->text == text) return true;
        return false;
    }
};

} // namespace

// One sub-block and one property window run through all the scopes, and each scope starts from
// what the one before left behind: the enable input stays on, the More panel stays open and the
// names stay renamed. Moving or removing a scope therefore changes what the later ones see.
TEST_F(PropGroupTest, SubBlockWindowEnableConditionMorePanelAndRename) {
    VGROUP* g = openGroup("sb1", 100, 100);
    ASSERT_NE(g, nullptr);
    // The pins land at y 40, 100 and 160. The third one is looked up by pin number 2 in the last
    // scope.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(inside(*g, TypeGroupIn, 40, 40 + 60 * i), nullptr);
    VOBJEL* kp = inside(*g, TypeIntegral, 200, 40);
    VOBJEL* ki = inside(*g, TypeIntegral, 200, 140);
    ASSERT_NE(kp, nullptr);
    ASSERT_NE(ki, nullptr);
    // Two parameters and two outputs share the beginning "mot_" and differ right after it, "k"
    // against "o". That gives the Find: field exactly "mot_" and makes four names for Rename all
    // to change.
    kp->setParamName(0, "mot_kp");
    kp->setOutputName(0, "mot_out");
    ki->setParamName(0, "mot_ki");
    ki->setOutputName(0, "mot_kiout");
    EXPECT_EQ(g->inputCount, 3);

    PROPGROUP* w = groupProps(*g);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->showInputs());
    EXPECT_EQ(w->background(), PropGroupBackground);
    EXPECT_EQ(groupProps(*g), w); // asked again: the same window
    {
        SCOPED_TRACE("with the enable input off the condition is grey and takes no click");
        ASSERT_NE(w->conditionField(), nullptr);
        ASSERT_NE(w->extraEnableBox(), nullptr);
        EXPECT_FALSE(w->extraEnableBox()->isChecked());
        EXPECT_EQ(w->conditionField()->readOnly, 1);
        EXPECT_EQ(w->conditionField()->background, PropReadOnly);
        EXPECT_EQ(w->conditionField()->getText(), "Enb<>0");
        const TextButton* f = w->conditionField();
        // The click is aimed at the middle of the field, so it is refused because of the field's
        // state and not because it missed.
        EXPECT_FALSE(w->clickCondition((f->left + f->right) / 2, (f->top + f->bottom) / 2));
    }
    {
        SCOPED_TRACE("the extra enable input: captions IN0, IN1, Enb; Enb>=0 stores row 3");
        // Emptied first, so the canUndo below can only come from switching the enable input on.
        editor->undoRing().reset({});
        w->setExtraEnable(true);
        EXPECT_EQ(g->enableInput, 1);
        EXPECT_EQ(g->inputCount, 4); // three pins and the enable input
        EXPECT_TRUE(editor->undoRing().canUndo());
        // The window has to remain the same object, since w is used to the end of the test.
        ASSERT_EQ(g->propertyWindow(), w);
        ASSERT_EQ(w->inputWidgetCount(), 4);
        EXPECT_TRUE(hasLabel(*w, "IN0"));
        EXPECT_TRUE(hasLabel(*w, "IN1"));
        EXPECT_TRUE(hasLabel(*w, "IN2"));
        EXPECT_TRUE(hasLabel(*w, "Enb"));
        // The enable input takes the fourth row, which would be IN3 if it were numbered on like a
        // pin.
        EXPECT_FALSE(hasLabel(*w, "IN3"));
        const TextButton* f = w->conditionField();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->readOnly, 0);
        EXPECT_EQ(f->background, plat::White);
        // A click inside the field opens the list; its choice applies.
        w->sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(f->left + 20, f->top + 8));
        ASSERT_NE(w->conditionList(), nullptr);
        EXPECT_TRUE(w->conditionList()->isVisible());
        EXPECT_EQ(w->conditionList()->count(), 6);
        // Selecting the row does not apply it here; the message that follows does. The row's index
        // is what the element stores: row 3 gives enableCondition 3, shown as "Enb>=0".
        w->conditionList()->select(3);
        w->sendMessage(2224, 0, 0);
        EXPECT_EQ(g->enableCondition, 3);
        // Read from the window again and not through f, so the check holds whether or not applying
        // the choice made a new field.
        ASSERT_NE(w->conditionField(), nullptr);
        EXPECT_EQ(w->conditionField()->getText(), "Enb>=0");
        shot(w, "prop_group");
    }
    {
        SCOPED_TRACE("the More panel: Find: holds the common beginning, the window grows by the panel");
        // Measured while the panel is closed; the height with the panel open is compared with it,
        // 100 pixels more.
        const int closed = w->clientRect().height();
        EXPECT_EQ(closed, w->contentHeight());
        w->toggleMorePanel();
        EXPECT_TRUE(w->morePanelShown());
        ASSERT_NE(w->findField(), nullptr);
        EXPECT_EQ(w->findField()->getText(), "mot_");
        EXPECT_EQ(w->moreButton()->text(), "<<<");
        EXPECT_EQ(w->clientRect().height(), closed + 100);
        shot(w, "prop_group_more");
    }
    {
        SCOPED_TRACE("Rename all: one undo step when names change, none when nothing does");
        auto* groupWin = static_cast<GroupWin*>(g->window());
        // Names inside the sub-block are undone in its own window's ring, not in the editor's, so
        // this is the ring to empty and to watch.
        groupWin->undoRing().reset({});
        // Two ways to change nothing: "mot_" replaced by itself, and a text that no name contains.
        // Both have to return 0, and only after both is the ring checked for a step.
        w->replaceField()->setText("mot_");
        EXPECT_EQ(w->renameAll(), 0);
        w->findField()->setText("absent");
        w->replaceField()->setText("x_");
        EXPECT_EQ(w->renameAll(), 0);
        EXPECT_FALSE(groupWin->undoRing().canUndo());
        w->findField()->setText("mot_");
        w->replaceField()->setText("axis_");
        // The result counts changed names, not elements: two elements with a parameter and an
        // output each give 4. The checks below take a parameter of one and an output of the other.
        EXPECT_EQ(w->renameAll(), 4);
        EXPECT_EQ(kp->paramName(0), "axis_kp");
        EXPECT_EQ(ki->outputName(0), "axis_kiout");
        EXPECT_TRUE(groupWin->undoRing().canUndo());
    }
    {
        SCOPED_TRACE("the password is masked; applying protects and locks the sub-block");
        ASSERT_NE(w->passwordField(), nullptr);
        EXPECT_TRUE(w->passwordField()->isMasked());
        // Set by hand, so that the 0 below shows that protecting the sub-block locks it again.
        g->unlocked = 1;
        w->setProtected(true);
        EXPECT_EQ(g->passwordSet, 1);
        EXPECT_EQ(g->unlocked, 0);
        // Longer than the limit on purpose: the element keeps the first 15 characters, and after
        // applying the field holds the same shortened text.
        w->passwordField()->setText("a-password-longer-than-15");
        w->applyIfModified();
        EXPECT_EQ(g->password(), "a-password-long");
        EXPECT_EQ(w->passwordField()->text(), "a-password-long");
    }
    {
        SCOPED_TRACE("run mode closes the More panel and disables >>> and the enable box");
        // The panel must still be open from the scopes above, otherwise finding it closed
        // afterwards would prove nothing.
        ASSERT_TRUE(w->morePanelShown());
        // The command toggles: the first one leaves edit mode, the one at the end of the scope
        // returns to it.
        editor->command(algcmd::EditMode);
        ASSERT_EQ(editor->editMode(), 0);
        EXPECT_FALSE(w->morePanelShown());
        EXPECT_EQ(w->clientRect().height(), w->contentHeight());
        ASSERT_NE(w->moreButton(), nullptr);
        EXPECT_FALSE(w->moreButton()->isEnabled());
        EXPECT_FALSE(w->extraEnableBox()->isEnabled());
        EXPECT_EQ(w->conditionField()->readOnly, 1);
        EXPECT_EQ(w->labelField()->readOnly, 1);
        // A rebuild makes the controls anew, so the disabled state has to be set again from the
        // mode and not just once when the mode changes.
        w->rebuild();
        EXPECT_FALSE(w->moreButton()->isEnabled());
        editor->command(algcmd::EditMode);
    }
    {
        SCOPED_TRACE("a pin block's window: IN2 of sb1, nothing editable");
        VOBJEL* pin2 = nullptr;
        // The type is tested before the cast, because only a pin block may be read as VGROUPIN.
        // The pin is found by its number, so its place in the element list does not matter.
        for (auto& e : g->inside().elements)
            if (e->type == TypeGroupIn && static_cast<VGROUPIN&>(*e).pinNumber == 2) pin2 = e.get();
        ASSERT_NE(pin2, nullptr);
        pin2->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        auto* io = dynamic_cast<PROPGROUPIO*>(pin2->propertyWindow());
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->caption(), "IN2 of sb1");
        EXPECT_TRUE(hasLabel(*io, "IN2 of sb1"));
        EXPECT_EQ(io->inputWidgetCount(), 1);
        EXPECT_EQ(pin2->inputCount, 0); // the element keeps its own counts
        ASSERT_NE(io->showInputsBox(), nullptr);
        // The box exists but stays hidden, as the single input row is there without it.
        EXPECT_FALSE(io->showInputsBox()->isVisible());
        shot(io, "prop_group_io");
    }
}

// Each scope places its own element, at a position of its own, and opens its own window, so the
// scopes do not build on each other.
TEST_F(PropGroupTest, SizingRuleHoverLettersAdderRowsAndInsideMarkings) {
    {
        SCOPED_TRACE("fixed width, no taller than the content; shorter is allowed");
        VOBJEL* pi = place(TypePi, 300, 300);
        ASSERT_NE(pi, nullptr);
        pi->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        auto* w = static_cast<PROP*>(pi->propertyWindow());
        ASSERT_NE(w, nullptr);
        // The client size as first opened is the reference for the whole scope. The moves below
        // use the outer rectangle, whose frame stays the same, so a change of the outer height by
        // 40 is one of 40 in the client area.
        const plat::Rect c0 = w->clientRect();
        EXPECT_EQ(c0.width(), w->contentWidth());
        EXPECT_EQ(c0.height(), w->contentHeight());
        const plat::Rect r0 = w->windowRect();
        // Too large both ways: the extra 120 and 90 pixels are both taken back.
        w->moveWindow({r0.left, r0.top, r0.right + 120, r0.bottom + 90});
        plat::processEvents();
        EXPECT_EQ(w->clientRect().width(), c0.width());
        EXPECT_EQ(w->clientRect().height(), c0.height());
        // Too small both ways: the width springs back to the content's, while the height may stay
        // 40 below it.
        w->moveWindow({r0.left, r0.top, r0.right - 50, r0.bottom - 40});
        plat::processEvents();
        EXPECT_EQ(w->clientRect().width(), c0.width());
        EXPECT_EQ(w->clientRect().height(), c0.height() - 40);
        // The panel widens the window; the rule follows.
        w->toggleInitPanel();
        EXPECT_EQ(w->clientRect().width(), c0.width() + PropInitPanelWidth);
        const plat::Rect r1 = w->windowRect();
        // The window is still 40 pixels short from the move above, so of the 200 added only 40 are
        // kept and the height ends at the content's again. The width stays at the value that
        // includes the panel.
        w->moveWindow({r1.left, r1.top, r1.right + 60, r1.bottom + 200});
        plat::processEvents();
        EXPECT_EQ(w->clientRect().width(), c0.width() + PropInitPanelWidth);
        EXPECT_EQ(w->clientRect().height(), c0.height());

        SCOPED_TRACE("the type letters under the mouse are bold in edit mode only");
        ASSERT_FALSE(w->paramMarks().empty());
        // A copy of the letter's rectangle; the mouse moves aim 5 pixels inside its corner.
        const plat::Rect m = w->paramMarks()[0].rect;
        w->sendMessage(plat::WmMouseMove, 0, plat::makeLParam(m.left + 5, m.top + 5));
        EXPECT_EQ(w->paramMarks()[0].pen, 1); // the base window's letters do not react
        w->setHoverMarks(true);
        w->sendMessage(plat::WmMouseMove, 0, plat::makeLParam(m.left + 5, m.top + 5));
        EXPECT_EQ(w->paramMarks()[0].pen, 2);
        for (size_t k = 1; k < w->paramMarks().size(); ++k)
            EXPECT_EQ(w->paramMarks()[k].pen, 1) << k;
        // A point away from the letters: the bold letter has to go back to the thin pen.
        w->sendMessage(plat::WmMouseMove, 0, plat::makeLParam(2, 2));
        EXPECT_EQ(w->paramMarks()[0].pen, 1);
        // Hovering is still switched on here, so the thin pen under the mouse comes from run mode
        // alone.
        editor->command(algcmd::EditMode);
        w->sendMessage(plat::WmMouseMove, 0, plat::makeLParam(m.left + 5, m.top + 5));
        EXPECT_EQ(w->paramMarks()[0].pen, 1);
        editor->command(algcmd::EditMode);
    }
    {
        SCOPED_TRACE("a table's window scrolls its letters with the controls");
        VOBJEL* lut = place(TypeLut1, 500, 300);
        ASSERT_NE(lut, nullptr);
        lut->SetCountFromText("12");
        lut->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        auto* w = static_cast<PROP*>(lut->propertyWindow());
        ASSERT_NE(w, nullptr);
        const plat::Rect r = w->windowRect();
        // Twelve entries do not fit into a window 120 pixels high, which leaves something to
        // scroll.
        w->moveWindow({r.left, r.top, r.right, r.top + 120});
        plat::processEvents();
        ASSERT_FALSE(w->outputMarks().empty());
        const int before = w->outputMarks()[0].rect.top;
        const TextButton* out = w->outputField(0);
        ASSERT_NE(out, nullptr);
        const int fieldBefore = out->top;
        w->sendMessage(plat::WmVScroll, plat::SbPageDown, 0);
        // Scrolling down moves the content up, so the old top minus the new one is positive. The
        // field must move by the same amount, or the letter would no longer stand beside it.
        const int moved = before - w->outputMarks()[0].rect.top;
        EXPECT_GT(moved, 0);
        EXPECT_EQ(fieldBefore - out->top, moved);
    }
    {
        SCOPED_TRACE("an added input rebuilds the adder's window only while its inputs are shown");
        VOBJEL* sum = place(TypeSigma, 700, 300);
        ASSERT_NE(sum, nullptr);
        sum->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        auto* w = static_cast<PROP*>(sum->propertyWindow());
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->countField(), nullptr);
        const std::string signs = w->countField()->getText();
        // The pointer tells a rebuild from an update: the same field afterwards means that the
        // window was not rebuilt.
        const TextButton* field = w->countField();
        sum->SetCountFromText(signs + "+");
        plat::processEvents();
        EXPECT_EQ(w->countField(), field); // hidden inputs: only the text changed
        EXPECT_EQ(w->countField()->getText(), signs + "+");
        EXPECT_EQ(w->inputWidgetCount(), 0);
        w->setShowInputs(true);
        EXPECT_EQ(w->inputWidgetCount(), sum->inputCount);
        // Each sign is one input, so two more signs than at the start must give two more rows now
        // that the inputs are shown.
        sum->SetCountFromText(signs + "+-");
        plat::processEvents();
        EXPECT_EQ(w->inputWidgetCount(), sum->inputCount);
        EXPECT_EQ(w->inputWidgetCount(), static_cast<int>(signs.size()) + 2);
        // Typed into the count field and entered.
        w->countField()->setText(signs);
        w->sendMessage(2024, 1, 0);
        plat::processEvents();
        EXPECT_EQ(w->inputWidgetCount(), static_cast<int>(signs.size()));
    }
    {
        SCOPED_TRACE("the inside's markings are drawn by the editor's marking pass");
        VGROUP* g = openGroup("sbm", 100, 500);
        ASSERT_NE(g, nullptr);
        auto* win = static_cast<GroupWin*>(g->window());
        ASSERT_TRUE(win->shown());
        VOBJEL* e = inside(*g, TypeGain, 120, 120);
        ASSERT_NE(e, nullptr);
        win->redrawAll();
        // Counts the black pixels in the row just above the element's top edge, where its marking
        // is drawn. Element rectangles count from the client area while the picture includes the
        // menu bar, so the difference of the two heights is added to y.
        auto marked = [&] {
            const plat::Bitmap b = win->grab();
            const int menu = b.height() - win->clientRect().height(); // the picture holds the menu bar
            int n = 0;
            for (int x = e->rect.left - 1; x < e->rect.right - 1; ++x)
                n += b.pixel(x, menu + e->rect.top - 1) == plat::Black ? 1 : 0;
            return n;
        };
        // Without a selection the row holds no black, so any black pixel found later belongs to
        // the marking.
        EXPECT_EQ(marked(), 0);
        e->selectState = SelSelected; // no redraw of its own
        editor->redrawAll();
        // Set on the outer diagram only. The inside showing the same phase afterwards proves that
        // the editor's pass reaches the open sub-block window.
        diagram().dashPhase = 6;
        editor->drawAnimation();
        EXPECT_EQ(g->inside().dashPhase, 6);
        EXPECT_GT(marked(), 0);
        win->close(true);
    }
}
