// The editor's menus and keys, and its message pane: the Add menu, the items
// that run mode greys, Ctrl+U, the denied edit mode, the pane's links after
// it scrolled, its arrows, Clear and the dragged edge.
#include "editor_fixture.h"

#include <algorithm>

namespace {

class EditorMenus : public EditorFixture {};

TEST_F(EditorMenus, AddMenuRunModeGreysAndKeys) {
    EXPECT_EQ(editor->addMenuItemCount(), 58);
    // Each item shows its block's icon.
    for (int t : {3, 4, 6}) { // adder, variable box, limiter
        SCOPED_TRACE(t);
        EXPECT_TRUE(editor->addMenu().hasItemBitmap(static_cast<unsigned>(AddMenuCommandBase + t)));
    }
    for (int t : {TypeGroupIn, TypeGroupOut}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(editor->addMenu().isEnabled(static_cast<unsigned>(AddMenuCommandBase + t)));
    }
    EXPECT_TRUE(editor->addMenu().isEnabled(AddMenuCommandBase + TypeGain));

    // Run mode greys exactly these; Find, Load to controller, the compiler
    // items, View and the undimmed Add submenus stay.
    struct Item {
        int menu;
        unsigned id;
        bool greyedInRunMode;
    };
    const Item items[] = {
        {0, algcmd::Save, true},
        {0, algcmd::SaveAs, true},
        {0, algcmd::Open, true},
        {0, algcmd::Import, true},
        {0, algcmd::Print, false},
        {0, algcmd::SaveBmp, false},
        {1, algcmd::SelectAll, true},
        {1, algcmd::Dots, true},
        {1, algcmd::ScaleIntegrals, true},
        {3, algcmd::ResetScheme, true},
        {3, algcmd::Compile, true},
        {3, algcmd::Recompile, true},
        {3, algcmd::CompileAll, true},
        {3, algcmd::RecompileAll, true},
        {3, algcmd::CompileAndLoad, true},
        {3, algcmd::DesignRules, true},
        {3, algcmd::TestConnection, true},
        {3, algcmd::InitParams, true},
        {3, algcmd::LoadToController, false},
        {3, algcmd::Find, false},
        {3, algcmd::CompilerDetails, false},
        {3, algcmd::CompilerPath, false},
        {4, algcmd::Float, false},
        {4, algcmd::MessagePane, false},
    };
    editor->SetEditMode(0, 1);
    for (const Item& i : items) {
        SCOPED_TRACE(i.id);
        EXPECT_EQ(editor->menu(i.menu).isEnabled(i.id), !i.greyedInRunMode);
    }
    editor->SetEditMode(1, 1);
    for (const Item& i : items) {
        SCOPED_TRACE(i.id);
        EXPECT_TRUE(editor->menu(i.menu).isEnabled(i.id));
    }

    // Ctrl+U walks the blocks left to right (ties top to bottom) and wraps.
    place(TypeGain, 300, 100);
    place(TypeAbs, 100, 200);
    place(TypeAbs, 100, 100);
    const DiagPoint order[] = {{100, 100}, {100, 200}, {300, 100}, {100, 100}};
    for (const DiagPoint& p : order) {
        typeChar(21);
        SCOPED_TRACE(p.y);
        VOBJEL* e = elementAt(p.x, p.y);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->selectState, SelFound);
        int found = 0;
        for (auto& o : diagram().elements)
            if (o->selectState == SelFound) ++found;
        EXPECT_EQ(found, 1);
    }

    // The edit-mode tool button switches the mode and shows it on its face.
    ASSERT_NE(editor->toolButton(2), nullptr);
    QTest::mouseClick(editor->toolButton(2)->widget(), Qt::LeftButton, {}, QPoint(5, 5));
    plat::processEvents();
    EXPECT_EQ(editor->editMode(), 0);
    EXPECT_EQ(editor->toolButton(2)->currentFace(), 0);

    // Floating: an own window with the menu bar; a close request docks it,
    // and on the docked editor it does nothing.
    editor->toggleFloat();
    EXPECT_TRUE(editor->isFloating());
    EXPECT_EQ(plat::menuBar(*editor), &editor->menuBarMenu());
    EXPECT_TRUE(editor->menu(4).isChecked(algcmd::Float));
    editor->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/algo_ui_floating.png");
    editor->sendMessage(plat::WmClose, 0, 0);
    EXPECT_FALSE(editor->isFloating());
    EXPECT_EQ(plat::menuBar(*editor), nullptr);
    editor->sendMessage(plat::WmClose, 0, 0);
    EXPECT_TRUE(editor->alive());
    EXPECT_EQ(editor->parent(), &host);

    // Edit mode is refused without a compiler for the DSP.
    editor->SetEditMode(0, 1);
    AlgEditorContext& context = editor->context();
    context.compilerInstalled = false;
    editor->toggleEditMode();
    context.compilerInstalled = true;
    EXPECT_EQ(editor->editMode(), 0);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text, "Not install compiler for DSP " + context.dspName);
    EXPECT_EQ(prompt.boxes().back().caption, AlgNoCompilerCaption);

    // A tool-chain choice without an installation greys the edit-mode button
    // and leaves edit mode; one with an installation enables the button again.
    editor->SetEditMode(1, 1);
    context.compilerInstalled = false;
    editor->applyCompilerInstalled();
    EXPECT_EQ(editor->editMode(), 0);
    ASSERT_NE(editor->toolButton(2), nullptr);
    EXPECT_FALSE(editor->toolButton(2)->isEnabled());
    context.compilerInstalled = true;
    editor->applyCompilerInstalled();
    EXPECT_TRUE(editor->toolButton(2)->isEnabled());
    EXPECT_EQ(editor->editMode(), 0) << "run mode stays until the user asks";
}

TEST_F(EditorMenus, PaneLinksArrowsClearAndEdge) {
    VOBJEL* a = place(TypeGain, 100, 100);
    VOBJEL* b = place(TypeAbs, 300, 100);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    editor->showMessagePane(true);
    KesMsgWindow& text = editor->pane()->lines();
    // 450 lines, linked alternately: the oldest 50 went, the links moved with the lines.
    for (int i = 0; i < 450; ++i)
        editor->printMessage("line " + std::to_string(i), plat::Black, i % 2 == 0 ? a : b);
    const int count = paneLineCount();
    ASSERT_EQ(count, AlgPaneLines);
    const int k = count - 11; // "line 439": odd, linked to b
    ASSERT_EQ(paneLine(k), "line 439");
    text.scrollToLine(k);
    text.followLink();
    EXPECT_EQ(b->selectState, SelError);
    EXPECT_NE(a->selectState, SelError);

    // The arrow moves to the next line and follows its link.
    text.sendMessage(
        plat::WmKeyDown, plat::VkDown,
        static_cast<plat::LParam>(1u | static_cast<uint32_t>(plat::ScanDown) << 16 | plat::KeyExtendedBit));
    EXPECT_EQ(text.selectedLine, k + 1);
    EXPECT_EQ(a->selectState, SelError);
    EXPECT_NE(b->selectState, SelError);

    // Clear empties the lines and their links.
    editor->command(algmsg::PaneClear);
    EXPECT_LE(paneLineCount(), 1);
    EXPECT_TRUE(text.links().empty() ||
                std::all_of(text.links().begin(), text.links().end(),
                            [](const KesMsgWindow::Link& l) { return l.a == nullptr; }));

    // The top edge dragged down to leave less than 20 pixels hides the pane;
    // Ctrl+T shows it again at its old height.
    AlgMsgPane& pane = *editor->pane();
    const int height = pane.height;
    pane.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(100, 2));
    pane.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(100, height - 10));
    pane.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(100, height - 10));
    EXPECT_FALSE(editor->messagePaneShown());
    typeChar(20);
    EXPECT_TRUE(editor->messagePaneShown());
    EXPECT_EQ(pane.height, height);
    // Dragged up it grows, never beyond the editor's height less 100.
    pane.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(100, 2));
    pane.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(100, -5000));
    EXPECT_EQ(pane.height, editor->clientRect().height() - 100);
}

} // namespace
