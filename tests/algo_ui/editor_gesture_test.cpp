// Mouse editing of the diagram: the drag threshold, selection clicks, rubber
// band and panning, the diagram's edges, a block dropped on a wire, the add
// placement and the element limit.
#include "editor_fixture.h"

namespace {

class EditorGestures : public EditorFixture {};

TEST_F(EditorGestures, ThresholdSelectionBandPanAndEdges) {
    VOBJEL* a = place(TypeGain, 100, 100);
    VOBJEL* b = place(TypeSigma, 300, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(diagram().size(), 2u);

    // 6 pixels in both directions move nothing; 7 moves the whole distance.
    const DiagRect start = a->rect;
    press(start.left + 10, start.top + 10);
    moveTo(start.left + 16, start.top + 16);
    EXPECT_EQ(a->rect, start);
    moveTo(start.left + 17, start.top + 10);
    release(start.left + 17, start.top + 10);
    EXPECT_EQ(a->rect.left, start.left + 7);
    EXPECT_EQ(a->rect.top, start.top);

    // Ctrl-click adds and toggles; a plain click on a selected element keeps the group.
    click(a->rect.left + 5, a->rect.top + 5);
    click(b->rect.left + 5, b->rect.top + 5, Qt::ControlModifier);
    EXPECT_EQ(selectedCount(), 2);
    click(a->rect.left + 5, a->rect.top + 5);
    EXPECT_EQ(selectedCount(), 2);
    click(a->rect.left + 5, a->rect.top + 5, Qt::ControlModifier);
    EXPECT_NE(a->selectState, SelSelected);
    EXPECT_EQ(b->selectState, SelSelected);
    EXPECT_TRUE(editor->hasSelection());

    // Edit mode: a drag on the background bands and takes only what lies wholly inside.
    click(600, 600);
    EXPECT_EQ(selectedCount(), 0);
    drag(a->rect.left - 20, a->rect.top - 20, b->rect.left + 5, b->rect.bottom + 20);
    EXPECT_EQ(a->selectState, SelSelected);
    EXPECT_EQ(b->selectState, SelNormal);
    EXPECT_EQ(diagram().originX, 0);

    struct PanCase {
        const char* name;
        int mode;
        Qt::KeyboardModifiers mods;
    };
    const PanCase pans[] = {{"edit mode with Shift", 1, Qt::ShiftModifier}, {"run mode", 0, {}}};
    for (const PanCase& c : pans) {
        SCOPED_TRACE(c.name);
        editor->SetEditMode(c.mode, 0);
        const int ax = a->rect.left;
        const int ox = diagram().originX;
        drag(700, 600, 650, 580, c.mods);
        EXPECT_EQ(diagram().originX, ox + 50);
        EXPECT_EQ(a->rect.left, ax - 50);
    }
    editor->SetEditMode(1, 0);

    // The selection stops at x 1 / 3000 and y 1 / 2400 of the diagram.
    editor->selectOnly(a);
    editor->moveSelection(-5000, -5000, false);
    EXPECT_EQ(a->GetExtent(false).left + diagram().originX, 1);
    EXPECT_EQ(a->GetExtent(false).top + diagram().originY, 1);
    editor->moveSelection(9000, 9000, false);
    EXPECT_EQ(a->GetExtent(false).right + diagram().originX, DiagramExtentX);
    EXPECT_EQ(a->GetExtent(false).bottom + diagram().originY, DiagramExtentY);

    // The docked editor's left, right and bottom edges are dragged for the
    // window it docks in: the distance and the edge go there, the editor keeps its size.
    const plat::Rect before = editor->rectInParent();
    const int w = before.width();
    const int h = before.height();
    drag(1, 300, 41, 300);
    drag(w - 2, 300, w - 32, 300);
    drag(400, h - 2, 400, h + 18);
    plat::processEvents();
    EXPECT_EQ(host.edgeDrags, (std::vector<std::pair<int, int>>{{40, 3}, {-30, 2}, {20, 0}}));
    EXPECT_EQ(editor->rectInParent(), before);
}

TEST_F(EditorGestures, GainDroppedOnAWireSplitsIt) {
    VOBJEL* gain = place(TypeGain, 300, 200);
    ASSERT_NE(gain, nullptr);
    const int32_t y = gain->rect.top + gain->inputs[0].y + PinBox / 2;
    ASSERT_LE(std::abs(y - (gain->rect.top + gain->outputs[0].y + PinBox / 2)), 1)
        << "the pins lie on one line";
    auto wire = std::make_unique<LineC>(&diagram(), 100, y + 300);
    wire->setPoints({100, y + 300}, {700, y + 300});
    ASSERT_TRUE(editor->appendElement(std::move(wire)));
    diagram().diagramChanged(false, 0);

    // Dropped so that both pins sit on the wire.
    press(gain->rect.left + 10, gain->rect.top + 10);
    moveTo(gain->rect.left + 10, gain->rect.top + 310);
    release(gain->rect.left + 10, gain->rect.top + 310);
    ASSERT_EQ(gain->rect.top + gain->inputs[0].y + PinBox / 2, y + 300);

    std::vector<LineC*> lines;
    for (auto& e : diagram().elements)
        if (e->isLine()) lines.push_back(static_cast<LineC*>(e.get()));
    ASSERT_EQ(lines.size(), 2u);
    const int32_t inX = gain->rect.left + gain->inputs[0].x;
    const int32_t outX = gain->rect.left + gain->outputs[0].x;
    EXPECT_EQ(lines[0]->start.x, 100);
    EXPECT_LE(std::abs(lines[0]->end.x - inX), PinBox);
    EXPECT_LE(std::abs(lines[1]->start.x - outX), PinBox);
    EXPECT_EQ(lines[1]->end.x, 700);
    EXPECT_EQ(gain->inputs[0].link, lines[0]);
}

TEST_F(EditorGestures, PlacementIsCancelledByARedrawAndTheListHoldsAtMost420) {
    editor->command(AddMenuCommandBase + TypeGain);
    EXPECT_EQ(editor->pendingAddType(), TypeGain);
    editor->redrawAll();
    EXPECT_EQ(editor->pendingAddType(), -1);
    click(200, 200);
    EXPECT_EQ(diagram().size(), 0u);

    for (int i = 0; diagram().size() < MaxElements; ++i)
        ASSERT_TRUE(editor->appendElement(
            createElement(TypeAbs, &diagram(), 20 + (i % 40) * 20, 40 + (i / 40) * 20)));
    EXPECT_EQ(place(TypeGain, 850, 650), nullptr);
    EXPECT_EQ(diagram().size(), static_cast<size_t>(MaxElements));
    EXPECT_EQ(editor->pendingAddType(), -1);
}

} // namespace
