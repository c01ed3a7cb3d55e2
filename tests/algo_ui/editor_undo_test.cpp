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

namespace {

// An element with one entry field of its own that records the parameter
// syncs it is asked for.
struct UndoFieldElement : VOBJEL {
    UndoFieldElement(Diagram* d, const void* field, std::string name)
        : VOBJEL(d, TypeGain), field_(field), name_(std::move(name)) {}
    bool OwnsControl(const void* control) const override { return control == field_; }
    std::string GetOutputName(int) override { return name_; }
    void SyncParamByName(const std::string& name, VOBJEL& source, int k) override {
        synced.push_back(name + "<" + static_cast<UndoFieldElement&>(source).name_ + ":" + std::to_string(k));
    }
    std::vector<std::string> synced;

  private:
    const void* field_;
    std::string name_;
};

} // namespace

// Enter in an element's entry field: its owner takes it as an undo step and
// every other element syncs the parameters of the owner's output name; a
// field that no element owns changes nothing.
TEST_F(EditorUndo, FieldEntryCommitsToItsElement) {
    int fieldA = 0, fieldB = 0, stray = 0;
    auto a = std::make_unique<UndoFieldElement>(&diagram(), &fieldA, "Xk");
    auto b = std::make_unique<UndoFieldElement>(&diagram(), &fieldB, "Xm");
    a->rect = {100, 100, 140, 130};
    b->rect = {300, 100, 340, 130};
    UndoFieldElement* pa = a.get();
    UndoFieldElement* pb = b.get();
    ASSERT_TRUE(editor->appendElement(std::move(a)));
    ASSERT_TRUE(editor->appendElement(std::move(b)));
    diagram().diagramChanged(true, 0);
    editor->setModified(false);

    EXPECT_FALSE(editor->commitFieldEntry(&stray));
    EXPECT_FALSE(editor->isModified());
    EXPECT_TRUE(pb->synced.empty());

    pa->rect = {110, 100, 150, 130}; // the field's text changed the element
    EXPECT_TRUE(editor->commitFieldEntry(&fieldA));
    EXPECT_TRUE(editor->isModified());
    EXPECT_TRUE(editor->undoRing().canUndo());
    EXPECT_EQ(pb->synced, std::vector<std::string>{"Xk<Xk:0"});
    EXPECT_TRUE(pa->synced.empty());
}

// A variable box's name field on the editor: a click puts the caret in it,
// Enter gives the box the typed name (cut to 15) as one undo step; a driven
// box's field and any field outside edit mode take no click.
TEST_F(EditorUndo, VariableBoxNameFieldCommitsOnEnter) {
    auto* box = static_cast<VVAR*>(place(TypeVar, 100, 100));
    ASSERT_NE(box, nullptr);
    box->SetDisplayMode(0);
    TextButton* f = editor->pool().nameField(box->slot);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->shown, 1);
    EXPECT_EQ(f->getText(), "---");
    EXPECT_EQ(editor->pool().editableNameAt(f->left + 4, f->top + 4), f);
    editor->undoRing().reset({});
    editor->setModified(false);

    click(f->left + 4, f->top + 4);
    EXPECT_GE(editor->focusedField(), 0);
    for (char c : std::string(5, '\b'))
        editor->sendMessage(plat::WmChar, static_cast<plat::WParam>(c), 0);
    for (char c : std::string("speed_reference_and_more"))
        editor->sendMessage(plat::WmChar, static_cast<plat::WParam>(c), 0);
    editor->sendMessage(plat::WmChar, 13, 0);
    plat::processEvents();
    EXPECT_EQ(box->outputName(0), "speed_reference");
    EXPECT_EQ(f->getText(), "speed_reference");
    EXPECT_TRUE(editor->isModified());
    EXPECT_TRUE(editor->undoRing().canUndo());

    // Driven: read-only and grey, the click selects the box instead.
    VOBJEL* abs = place(TypeAbs, 400, 500);
    auto* fed = static_cast<VVAR*>(place(TypeVar, 600, 500));
    ASSERT_NE(abs, nullptr);
    ASSERT_NE(fed, nullptr);
    fed->SetDisplayMode(0);
    auto wire = std::make_unique<LineC>(&diagram(), 0, 0);
    const int32_t y = abs->rect.top + abs->outputs[0].y + PinBox / 2;
    wire->setPoints({abs->rect.left + abs->outputs[0].x + 2, y},
                    {fed->rect.left + fed->inputs[0].x + 2, fed->rect.top + fed->inputs[0].y + PinBox / 2});
    ASSERT_TRUE(editor->appendElement(std::move(wire)));
    diagram().diagramChanged(false, 0);
    TextButton* ff = editor->pool().nameField(fed->slot);
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(fed->driven, 1);
    EXPECT_EQ(ff->readOnly, 1);
    EXPECT_EQ(editor->pool().editableNameAt(ff->left + 4, ff->top + 4), nullptr);
    // Outside edit mode no name field takes a click.
    editor->SetEditMode(0, 1);
    EXPECT_EQ(f->readOnly, 1);
    EXPECT_EQ(editor->pool().editableNameAt(f->left + 4, f->top + 4), nullptr);
    editor->SetEditMode(1, 1);
    EXPECT_EQ(f->readOnly, 0);
}
