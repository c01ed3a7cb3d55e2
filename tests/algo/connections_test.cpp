// Connection lines and input resolution: links rebuilt from geometry by the
// reconnect pass, and the walk from an input back to the output feeding it.
#include <gtest/gtest.h>

#include "algo_test_support.h"

using algotest::addBlock;
using algotest::addLine;
using algotest::inputAt;
using algotest::outputAt;

// Block a is built with no inputs and one output, b with one of each. The line is placed by
// coordinates alone, so the links checked on both blocks and on the line come from reconnect.
TEST(Connections, OutputToInputLineIsCompleteAndStaysSoWhenTheBlockIsDragged) {
    Diagram d;
    VOBJEL* a = addBlock(d, TypeRect, 10, 10, 40, 20, 0, 1);
    VOBJEL* b = addBlock(d, TypeRect, 200, 10, 40, 20, 1, 1);
    LineC* line = addLine(d, outputAt(a, 0), inputAt(b, 0));
    d.reconnect();
    EXPECT_TRUE(line->complete());
    EXPECT_EQ(line->source(), a);
    EXPECT_EQ(line->destination(0), b);
    EXPECT_EQ(line->startState, EndOnPin);
    EXPECT_EQ(line->endState, EndOnPin);
    EXPECT_EQ(a->outputs[0].link, line);
    EXPECT_EQ(b->inputs[0].link, line);
    // Starting at -1 shows that FindSource itself writes the output number 0.
    int index = -1;
    EXPECT_EQ(FindSource(b, 0, index), a);
    EXPECT_EQ(index, 0);

    // The line is not touched by hand here, so its end at the new pin position shows that it
    // follows the block through the move and the second reconnect.
    b->MoveBy(30, 40, 0, true);
    d.reconnect();
    EXPECT_TRUE(line->complete());
    EXPECT_EQ(line->end, inputAt(b, 0));
    // An unlinked input resolves to nothing.
    std::string name;
    // Block a has no inputs, so input 0 has no link to walk from. The result 0 means no name was
    // found, and the type pointer may be null.
    EXPECT_EQ(ResolveInputName(a, 0, name, nullptr), 0);
}

TEST(Connections, BranchFromAFedLine) {
    Diagram d;
    d.dotsVisible = true;
    VOBJEL* src = addBlock(d, TypeRect, 10, 10, 40, 20, 0, 1);
    VOBJEL* dst = addBlock(d, TypeRect, 300, 100, 40, 20, 1, 1);
    LineC* trunk = addLine(d, outputAt(src, 0), {250, outputAt(src, 0).y});
    // x 150 lies between the output pin and the trunk's far end at 250, so the branch starts on
    // the line's run rather than at one of its ends. Its source is therefore the trunk, not the
    // block.
    LineC* branch = addLine(d, {150, outputAt(src, 0).y}, inputAt(dst, 0), 1);
    d.reconnect();
    EXPECT_EQ(branch->startState, EndOnLine);
    EXPECT_EQ(branch->source(), trunk);
    EXPECT_EQ(trunk->destCount, 1);
    EXPECT_EQ(trunk->destination(0), branch);
    EXPECT_TRUE(branch->complete());
    int index = -1;
    // The walk passes through two lines, from dst over branch and trunk to src.
    EXPECT_EQ(FindSource(dst, 0, index), src);
    RecordingCanvas dc;
    branch->DrawPins(dc);
    // The dot is centred on the branch point: y is 10 + 20 / 2 = 20, and two pixels around (150,
    // 20) give 148,18 to 152,22.
    EXPECT_EQ(dc.calls.back(), "ellipse 148,18,152,22");
}

// The lines meet exactly at (100, 50), but neither has a source to pass on, so touching alone
// makes no link and both meeting ends stay free.
TEST(Connections, TwoUnfedLinesStayApart) {
    Diagram d;
    LineC* a = addLine(d, {0, 50}, {100, 50});
    LineC* b = addLine(d, {100, 50}, {200, 50});
    d.reconnect();
    EXPECT_EQ(a->source(), nullptr);
    EXPECT_EQ(b->source(), nullptr);
    EXPECT_EQ(a->destCount + b->destCount, 0);
    EXPECT_EQ(a->endState, EndFree);
    EXPECT_EQ(b->startState, EndFree);
    RecordingCanvas dc;
    a->DrawBody(dc, false);
    EXPECT_EQ(dc.calls.front(), "pen 0000FF 1 dot"); // dangling: red and dotted
}

TEST(Connections, DraggedEndsSnapAndZeroLengthIsOnePixel) {
    Diagram d;
    LineC* line = addLine(d, {100, 100}, {300, 100});
    // A dragged end snaps to the other end's coordinate when it comes close. The start is at (100,
    // 100), so x 103 becomes 100 and the line turns vertical, and y 102 becomes 100 and turns it
    // horizontal. The start snaps the same way against the end at x 250.
    line->grabbed = GrabEnd;
    line->MoveTo(103, 250);
    EXPECT_EQ(line->end, (DiagPoint{100, 250}));
    line->MoveTo(250, 102);
    EXPECT_EQ(line->end, (DiagPoint{250, 100}));
    line->grabbed = GrabStart;
    line->MoveTo(247, 40);
    EXPECT_EQ(line->start, (DiagPoint{250, 40}));
    // Equal points would give length 0 and no usable inverse. The end is pushed one pixel right
    // instead, and the rectangle reaches one past the end point: 52 for x 51, 61 for y 60.
    line->setPoints({50, 60}, {50, 60});
    EXPECT_EQ(line->end, (DiagPoint{51, 60}));
    EXPECT_EQ(line->rect, (DiagRect{50, 60, 52, 61}));
    EXPECT_DOUBLE_EQ(line->length, 1.0);
    EXPECT_DOUBLE_EQ(line->inverseLength, 1.0);
    // A body drag keeps the line's shape: the end stays one pixel right of the start, at (1, 0).
    line->grabbed = GrabBody;
    line->MoveTo(0, 0);
    EXPECT_EQ(line->end, (DiagPoint{1, 0}));
}

TEST(Connections, HitTestGrabsEndsOrTheBody) {
    Diagram d;
    LineC* line = addLine(d, {100, 100}, {200, 100});
    struct Case {
        const char* name;
        int32_t x, y;
        int hit, grabbed, distance;
    };
    // One line serves all cases, so grabbed carries over from case to case. A body point one pixel
    // off is a hit with distance 2, while two pixels off is a miss that leaves distance at -1.
    const Case cases[] = {{"start", 102, 101, 1, GrabStart, 2},
                          {"end", 197, 100, 1, GrabEnd, 3},
                          {"body", 150, 101, 1, GrabBody, 2},
                          {"off the line", 150, 102, 0, GrabBody, -1},
                          {"beyond the end", 205, 100, 0, GrabBody, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int distance = -1;
        EXPECT_EQ(line->HitTest(c.x, c.y, distance, false), c.hit);
        EXPECT_EQ(line->grabbed, c.grabbed);
        EXPECT_EQ(distance, c.distance);
    }
    // L-shaped: the vertical leg first, then the horizontal one.
    line->SetDisplayMode(1);
    // With the vertical leg first the corner is (100, 200). The first two points lie one pixel off
    // a leg; (150, 150) lies on the direct diagonal, which is not part of the drawn line, and
    // misses.
    line->setPoints({100, 100}, {200, 200});
    int distance = -1;
    EXPECT_EQ(line->HitTest(101, 150, distance, false), 1);
    EXPECT_EQ(line->HitTest(150, 199, distance, false), 1);
    EXPECT_EQ(line->HitTest(150, 150, distance, false), 0);
    // Cycling puts the corner at (200, 100), so the horizontal leg comes first. Setting the corner
    // back to (100, 200) selects mode 1 again: the mode follows from the corner point.
    EXPECT_EQ(line->CycleDisplayMode(), 1);
    EXPECT_EQ(line->corner, (DiagPoint{200, 100}));
    line->setCorner({100, 200});
    EXPECT_EQ(line->displayMode, 1);
}

TEST(Connections, NinthDestinationIsRefused) {
    Diagram d;
    VOBJEL* src = addBlock(d, TypeRect, 10, 10, 40, 20, 0, 1);
    const int32_t y = outputAt(src, 0).y;
    LineC* trunk = addLine(d, outputAt(src, 0), {400, y});
    std::vector<LineC*> branches;
    // The branches start at x 100, 130 and so on up to 340, well within the trunk's run to 400.
    // Position can't exclude the last one, so the limit of eight destinations does.
    for (int i = 0; i < 9; ++i)
        branches.push_back(addLine(d, {100 + 30 * i, y}, {100 + 30 * i, y + 100}));
    d.reconnect();
    EXPECT_EQ(trunk->destCount, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(branches[static_cast<size_t>(i)]->source(), trunk);
    // The refused branch looks like an unconnected line: no source, a free start and no pin drawn.
    EXPECT_EQ(branches[8]->source(), nullptr);
    EXPECT_EQ(branches[8]->startState, EndFree);
    RecordingCanvas dc;
    branches[8]->DrawPins(dc);
    EXPECT_TRUE(dc.calls.empty());
}

TEST(Connections, ResolutionThroughASubBlockInputPin) {
    Diagram top;
    FakeControllerIo io;
    io.prefix = "Z_";
    top.services.io = &io;
    VOBJEL* feeder = addBlock(top, TypeAnd, 10, 10, 40, 20, 0, 1);
    feeder->setOutputName(0, "gate");
    auto* group = static_cast<VGROUP*>(addBlock(top, TypeGroup, 200, 0, 80, 70, 2, 1));
    // Input 0 of the group stays unwired, so the name can be found only if pin number 1 is taken
    // as the zero-based input index.
    addLine(top, outputAt(feeder, 0), inputAt(group, 1));
    Diagram& inside = group->inside();
    auto* pin = static_cast<VGROUPIN*>(addBlock(inside, TypeGroupIn, 10, 10, 46, 20, 0, 1));
    pin->pinNumber = 1;
    VOBJEL* user = addBlock(inside, TypeRect, 200, 10, 40, 20, 1, 1);
    addLine(inside, outputAt(pin, 0), inputAt(user, 0));
    // The walk crosses both windows, from user to the pin inside and from the group's input 1 to
    // feeder outside, so the links of both must be built first.
    top.reconnect();
    inside.reconnect();
    std::string name;
    uint8_t type = 0;
    ASSERT_EQ(ResolveInputName(user, 0, name, &type), 1);
    EXPECT_EQ(name, "Z_gate");
    EXPECT_EQ(type, DataInteger);
    // The same pin in a window that is no sub-block's resolves to nothing.
    Diagram loose;
    auto* loosePin = static_cast<VGROUPIN*>(addBlock(loose, TypeGroupIn, 10, 10, 46, 20, 0, 1));
    // Number 0 would be a valid input of a sub-block, so the failure comes from the window having
    // none around it.
    loosePin->pinNumber = 0;
    VOBJEL* looseUser = addBlock(loose, TypeRect, 200, 10, 40, 20, 1, 1);
    addLine(loose, outputAt(loosePin, 0), inputAt(looseUser, 0));
    loose.reconnect();
    EXPECT_EQ(ResolveInputName(looseUser, 0, name, nullptr), 0);
    // A pin number beyond the sub-block's inputs resolves to nothing too.
    pin->pinNumber = 5;
    // The group has inputs 0 and 1. No reconnect is needed, since the pin number is read during
    // the walk. name still holds the earlier text, so the return value is what tells failure.
    EXPECT_EQ(ResolveInputName(user, 0, name, nullptr), 0);
}

TEST(Connections, ASourceTravelsOneLineFurtherPerRepetition) {
    // A chain of six lines running leftwards from a block output: sorted by
    // their left edges, each line meets its feeder only after the feeder was
    // fed, so the four repetitions feed five lines and leave the sixth.
    Diagram d;
    // The orientation is set directly on the block, so LayoutPins has to run before outputAt is
    // read, or the chain would start from the old pin position.
    VOBJEL* src = addBlock(d, TypeRect, 700, 10, 40, 20, 1, 1);
    src->orientation = 2; // output on the left edge
    src->LayoutPins();
    const DiagPoint out = outputAt(src, 0);
    std::vector<LineC*> chain;
    int32_t x = out.x;
    for (int i = 0; i < 6; ++i, x -= 100)
        chain.push_back(addLine(d, {x, out.y}, {x - 100, out.y}));
    d.reconnect();
    EXPECT_EQ(chain[0]->source(), src);
    for (size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain[i]->source(), chain[i - 1]);
        EXPECT_EQ(chain[i - 1]->destination(0), chain[i]);
    }
    // The block feeds chain[0] and the repetitions carry the source on to chain[4]. The last line
    // touches chain[4] but is reached too late within this one reconnect.
    EXPECT_EQ(chain[5]->source(), nullptr);
    EXPECT_EQ(chain[5]->startState, EndFree);
}

TEST(Connections, CutAtRectsSplitsAStraightLegAndBendsTheCornerPiece) {
    Diagram d;
    LineC* line = addLine(d, {0, 50}, {300, 50});
    const DiagRect a{100, 48, 105, 53}, b{140, 48, 145, 53};
    LinePiece p, q;
    // The pieces end inside the boxes: x 102 lies in 100 to 105 and x 143 in 140 to 145, which
    // leaves a gap of 41 pixels between them.
    ASSERT_EQ(line->CutAtRects(a, b, p, q), 1);
    EXPECT_EQ(p.start, (DiagPoint{0, 50}));
    EXPECT_EQ(p.end, (DiagPoint{102, 50}));
    EXPECT_EQ(q.start, (DiagPoint{143, 50}));
    EXPECT_EQ(q.end, (DiagPoint{300, 50}));
    EXPECT_EQ(line->CutAtRects({-5, 48, 0, 53}, b, p, q), 0); // a box not strictly inside
    // Corner mode 1: vertical first, then the horizontal leg is cut; the
    // piece at the corner takes the start point and keeps the corner mode.
    line->SetDisplayMode(1);
    // The corner is now (0, 50), so the horizontal leg runs through the same boxes and is cut at
    // the same x values. The second piece is straight and needs no corner.
    line->setPoints({0, 0}, {300, 50});
    ASSERT_EQ(line->CutAtRects(a, b, p, q), 1);
    EXPECT_EQ(p.start, (DiagPoint{0, 0}));
    EXPECT_EQ(p.end, (DiagPoint{102, 50}));
    EXPECT_EQ(p.cornerMode, 1);
    EXPECT_EQ(q.start, (DiagPoint{143, 50}));
    EXPECT_EQ(q.cornerMode, 0);
}
