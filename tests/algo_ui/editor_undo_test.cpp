// The undo ring and the clipboard: the ring's depth, the saved image and the
// modified mark, the redo tail, and copy, cut and paste.
#include "editor_fixture.h"

#include "temp_dir.h"

namespace {

class EditorUndo : public EditorFixture {
  protected:
    bool titleMarked() { return editor->text().find('*') != std::string::npos; }
    // One undo step: the selection moves a pixel right.
    void step() { key(plat::VkRight); }
};

TEST_F(EditorUndo, RingDepthSavedImageAndRedoTail) {
    test::TempDir dir;
    VOBJEL* a = place(TypeGain, 100, 100);
    ASSERT_NE(a, nullptr);
    editor->selectOnly(a);
    for (int i = 0; i < 25; ++i)
        step();
    int undone = 0;
    while (editor->undoRing().canUndo()) {
        editor->undo();
        ++undone;
    }
    EXPECT_EQ(undone, 19);
    const int beeps = prompt.beeps();
    editor->undo();
    EXPECT_EQ(prompt.beeps(), beeps + 1);
    EXPECT_FALSE(editor->menu(1).isEnabled(algcmd::Undo));
    EXPECT_TRUE(editor->menu(1).isEnabled(algcmd::Redo));

    // A push after an undo drops the redo tail.
    editor->selectAll();
    step();
    EXPECT_FALSE(editor->undoRing().canRedo());
    EXPECT_FALSE(editor->menu(1).isEnabled(algcmd::Redo));

    // Save, undo, redo: the "*" goes and comes back with the saved image.
    prompt.queuePath(dir.file("ring.sal"));
    editor->saveAs();
    EXPECT_FALSE(editor->isModified());
    EXPECT_FALSE(titleMarked());
    step();
    EXPECT_TRUE(titleMarked());
    editor->undo();
    EXPECT_FALSE(editor->isModified());
    EXPECT_FALSE(titleMarked());
    editor->redo();
    EXPECT_TRUE(editor->isModified());
    EXPECT_TRUE(titleMarked());
    editor->undo();
    EXPECT_FALSE(editor->isModified());

    // Twenty further steps drop the saved image: undoing all the way back
    // never clears the mark, even where the diagram equals the file.
    for (int i = 0; i < 20; ++i)
        step();
    while (editor->undoRing().canUndo()) {
        editor->undo();
        EXPECT_TRUE(editor->isModified());
    }
}

TEST_F(EditorUndo, CopyCutAndPaste) {
    VOBJEL* a = place(TypeGain, 100, 100);
    ASSERT_NE(a, nullptr);
    editor->selectOnly(a);
    typeChar(3); // Ctrl+C
    for (int i = 1; i <= 3; ++i) {
        typeChar(22); // Ctrl+V
        SCOPED_TRACE(i);
        EXPECT_NE(elementAt(100 + 30 * i, 100 + 30 * i), nullptr);
    }
    EXPECT_EQ(diagram().size(), 4u);

    // Cut and paste put the element back where it was, selected.
    VOBJEL* last = elementAt(190, 190);
    ASSERT_NE(last, nullptr);
    editor->selectOnly(last);
    typeChar(24); // Ctrl+X
    EXPECT_EQ(diagram().size(), 3u);
    EXPECT_EQ(elementAt(190, 190), nullptr);
    typeChar(22);
    ASSERT_NE(elementAt(190, 190), nullptr);
    EXPECT_EQ(elementAt(190, 190)->selectState, SelSelected);
    EXPECT_EQ(selectedCount(), 1);

    // Paste here: the group's reference corner lands on the clicked point.
    plat::setPopupMenuChooser([](const plat::Menu&, plat::Point) { return algcmd::PasteHere; });
    editor->sendMessage(plat::WmRButtonDown, plat::MkRButton, plat::makeLParam(500, 400));
    EXPECT_NE(elementAt(500, 400), nullptr);
}

} // namespace
