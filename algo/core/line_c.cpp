/*
 * Implements a diagram's connecting line, from geometry, drawing and dragging to joining, cutting
 * and its saved record, and traces inputs back to the element that feeds them. The two end points
 * are the base data; rect, direction, length and corner are derived, so code that changes an end
 * must recompute before hit tests or drawing use them. The path is straight in mode 0 and
 * otherwise runs in two legs through the corner. A line holds its source in its first input and
 * its destinations in the first destCount outputs, while the end states tell which ends may still
 * be attached. Source tracing follows those input links back through lines and sub-block pins.
 */
#include "algo/core/line_c.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/record_bytes.h"

namespace {

constexpr int EndGrabDistance = 4;
constexpr int LineHitTolerance = 2;
constexpr int JoinTolerance = 2;
constexpr int SnapDistance = 4; // a dragged end this close to the other's x or y snaps to it

// Byte offsets in the saved record, where a point takes two 32-bit values. Saving and restoring
// share them, so moving one makes records already saved unreadable.
constexpr size_t OffStart = 1248, OffEnd = 1256, OffStartJoint = 1264, OffEndJoint = 1272,
                 OffStartState = 1280, OffEndState = 1284, OffDirection = 1288, OffLength = 1296,
                 OffInverse = 1304, OffCorner = 1312, OffDestCount = 1320;

// Works in double so that far-apart coordinates cannot overflow, then drops the fraction: an
// offset of (3, 2) is 3.6 and counts as 3, inside an end grab distance of 4.
int distanceBetween(DiagPoint a, DiagPoint b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
}

// A horizontal or vertical leg from `u` to `v`: whether p lies within the
// tolerance across it and between its ends, and the foot.
bool onLeg(DiagPoint u, DiagPoint v, DiagPoint p, int tolerance, DiagPoint& foot) {
    // Equal x selects the vertical case, which also takes a leg of no length; there p.y must match
    // exactly. The tolerance is inclusive here, unlike in onStraight: an offset of 2 with
    // tolerance 2 hits a leg but misses a straight line.
    if (u.x == v.x) {
        if (std::abs(static_cast<int64_t>(p.x) - u.x) > tolerance) return false;
        if (p.y < std::min(u.y, v.y) || p.y > std::max(u.y, v.y)) return false;
        foot = {u.x, p.y};
        return true;
    }
    if (std::abs(static_cast<int64_t>(p.y) - u.y) > tolerance) return false;
    if (p.x < std::min(u.x, v.x) || p.x > std::max(u.x, v.x)) return false;
    foot = {p.x, u.y};
    return true;
}

bool isLine(const VOBJEL* e) {
    return e != nullptr && e->type == TypeLine;
}
bool isGroupIn(const VOBJEL* e) {
    return e != nullptr && e->type == TypeGroupIn;
}

} // namespace

LineC::LineC(Diagram* owner_) : VOBJEL(owner_, TypeLine) {
    inputCount = 1;
    outputCount = MaxLineDestinations;
}

LineC::LineC(Diagram* owner_, int32_t x, int32_t y) : LineC(owner_) {
    setPoints({x, y}, {x + NewLineLength, y});
}

void LineC::setPoints(DiagPoint s, DiagPoint e) {
    start = s;
    end = e;
    recompute();
}

void LineC::recomputeCorner() {
    // From (0, 0) to (10, 5), mode 1 goes vertically first through (0, 5) and mode 2 horizontally
    // first through (10, 0). Mode 0 stores the latter too, but its path does not use it.
    corner = displayMode == 1 ? DiagPoint{start.x, end.y} : DiagPoint{end.x, start.y};
}

void LineC::recompute() {
    // Keeps the length at 1 or more, so the inverse below never divides by zero.
    if (start == end) end.x += 1;
    // Right and bottom lie one past the line, so a horizontal or vertical line still has a rect
    // one unit thick.
    rect = {std::min(start.x, end.x), std::min(start.y, end.y), std::max(start.x, end.x) + 1,
            std::max(start.y, end.y) + 1};
    direction = {end.x - start.x, end.y - start.y};
    const double dx = direction.x, dy = direction.y;
    length = std::sqrt(dx * dx + dy * dy);
    inverseLength = 1.0 / length;
    recomputeCorner();
}

// The mode follows the corner given. A corner that matches neither bend is stored and leaves the
// mode as it was.
void LineC::setCorner(DiagPoint c) {
    corner = c;
    if (c == DiagPoint{start.x, end.y})
        displayMode = 1;
    else if (c == DiagPoint{end.x, start.y})
        displayMode = 2;
}

// ---- drawing ----------------------------------------------------------------------------------------
void LineC::DrawPins(Canvas& dc) {
    if (owner == nullptr || !owner->dotsVisible) return;
    auto dot = [&dc](DiagPoint p) {
        dc.setPen(JointDotColour, 1, PenStyle::Solid);
        dc.setBrush(JointDotColour);
        dc.ellipse({p.x - 2, p.y - 2, p.x + 2, p.y + 2});
    };
    // A joint is the offset from the end to the point on the other line: an end at (10, 11) joined
    // at (10, 10) holds (0, -1), and the dot is drawn at the sum.
    if (startState == EndOnLine) dot({start.x + startJoint.x, start.y + startJoint.y});
    if (endState == EndOnLine) dot({end.x + endJoint.x, end.y + endJoint.y});
}

void LineC::DrawBody(Canvas& dc, bool overlayOnly) {
    // The overlay pass repaints just the lines that are selected or in a higher state.
    if (overlayOnly && selectState < SelSelected) return;
    const bool whole = complete();
    const uint32_t colour = whole ? CompleteLineColour : ErrorMarkColour;
    const uint32_t markSecond = whole ? CompleteLineMark : (owner != nullptr ? owner->background : White);
    std::vector<DiagPoint> path{start};
    if (displayMode != 0) path.push_back(corner);
    path.push_back(end);
    if (selectState < SelSelected) {
        dc.setPen(colour, selectState == SelHover ? 2 : 1, whole ? PenStyle::Solid : PenStyle::Dot);
        dc.polyline(path);
    } else {
        const bool selected = selectState == SelSelected;
        // The phase comes from the diagram, so the dashes of its lines move together.
        const int phase = owner != nullptr ? owner->dashPhase : 0;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            if (selected)
                dc.dashedLine(path[i], path[i + 1], 6, phase, colour, markSecond, 1);
            else
                dc.dashedLine(path[i], path[i + 1], 6, phase, ErrorMarkColour, White, 2);
        }
    }
    DrawPins(dc);
}

// ---- moving -----------------------------------------------------------------------------------------
void LineC::MoveBy(int32_t dx, int32_t dy, int /*flag*/, bool /*dragLines*/) {
    start = {start.x + dx, start.y + dy};
    end = {end.x + dx, end.y + dy};
    // The shape is unchanged, but rect and corner hold absolute positions and must follow.
    recompute();
}

void LineC::moveEndInBox(const DiagRect& box, int32_t dx, int32_t dy) {
    // The start is tested first: with both ends in the box only the start moves. The end moves
    // whenever the start is outside, without a test of its own, so the caller must know that one
    // of them is inside.
    if (box.contains(start.x, start.y))
        start = {start.x + dx, start.y + dy};
    else
        end = {end.x + dx, end.y + dy};
    recompute();
}

void LineC::MoveTo(int32_t x, int32_t y) {
    // Relies on the part that the last HitTest stored in `grabbed`.
    if (grabbed == GrabStart) {
        start = {x, y};
        // The x snap wins and y is then left alone, so snapping does not pull one end onto the
        // other. With the end at (100, 50), a start dragged to (97, 52) becomes (100, 52).
        if (std::abs(start.x - end.x) < SnapDistance)
            start.x = end.x;
        else if (std::abs(start.y - end.y) < SnapDistance)
            start.y = end.y;
    } else if (grabbed == GrabEnd) {
        end = {x, y};
        // The same rule as for the start with the test turned round: differences of 0 to 3 snap.
        if (std::abs(start.x - end.x) > SnapDistance - 1) {
            if (std::abs(start.y - end.y) < SnapDistance) end.y = start.y;
        } else {
            end.x = start.x;
        }
    } else {
        // The end is computed first because it needs the old start. Moving (10, 10)-(30, 15) to
        // (0, 0) puts the end at (20, 5).
        end = {x + end.x - start.x, y + end.y - start.y};
        start = {x, y};
    }
    recompute();
}

int LineC::HitTest(int32_t x, int32_t y, int& distance, bool /*ctrl*/) {
    const DiagPoint p{x, y};
    // Ends are tried before the body, and the start before the end, so a click near an end drags
    // that end although it also lies on the line.
    if (int d = distanceBetween(p, start); d < EndGrabDistance) {
        grabbed = GrabStart;
        distance = d;
        return 1;
    }
    if (int d = distanceBetween(p, end); d < EndGrabDistance) {
        grabbed = GrabEnd;
        distance = d;
        return 1;
    }
    // Set before the test, so a miss leaves GrabBody behind too; `distance` is not written then.
    grabbed = GrabBody;
    DiagPoint snapped;
    if (!onLine(p, LineHitTolerance, snapped)) return 0;
    // Reports the tolerance instead of the measured distance, as a fixed rank for body hits.
    distance = LineHitTolerance;
    return 1;
}

int LineC::CycleDisplayMode() {
    // Steps through straight, vertical first, horizontal first and back. The ends stay put, so
    // just the corner needs refreshing.
    displayMode = (displayMode + 1) % 3;
    recomputeCorner();
    return 1;
}

void LineC::SetDisplayMode(int mode) {
    displayMode = mode;
    recomputeCorner();
}

// ---- the on-line test ---------------------------------------------------------------------------------
bool LineC::onStraight(DiagPoint p, int tolerance, DiagPoint& snapped) const {
    const double px = static_cast<double>(p.x) - start.x, py = static_cast<double>(p.y) - start.y;
    const double dx = direction.x, dy = direction.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0) return false;
    // The cross product over the length is the signed distance across the line, and `s` below is
    // the distance along it. For (0, 0)-(10, 0) and p (4, 1), d is -1 and s is 4, which snaps to
    // (4, 0). Both use the stored direction, so it must be up to date.
    const double d = (dy * px - dx * py) / len;
    if (!(d > -tolerance && d < tolerance)) return false;
    const double s = (dx * px + dy * py) / len;
    if (s < 0 || s > len) return false;
    snapped = {start.x + static_cast<int32_t>(dx * s / len + 0.5),
               start.y + static_cast<int32_t>(dy * s / len + 0.5)};
    return true;
}

bool LineC::onLine(DiagPoint p, int tolerance, DiagPoint& snapped) const {
    if (displayMode == 0) return onStraight(p, tolerance, snapped);
    // The vertical leg first, then the horizontal one.
    const bool firstVertical = start.x == corner.x;
    const DiagPoint vu = firstVertical ? start : corner, vv = firstVertical ? corner : end;
    const DiagPoint hu = firstVertical ? corner : start, hv = firstVertical ? end : corner;
    return onLeg(vu, vv, p, tolerance, snapped) || onLeg(hu, hv, p, tolerance, snapped);
}

// ---- connecting ---------------------------------------------------------------------------------------
void LineC::Disconnect() {
    VOBJEL::Disconnect();
    // Both connect functions skip an end that is not free, so without this reset the line could
    // not be attached again.
    startState = endState = EndFree;
    destCount = 0;
}

// destCount is both the number of destinations and the next slot. On false nothing is stored, and
// the caller has to undo the half of the link the other side has already made.
bool LineC::addDestination(VOBJEL* e) {
    if (destCount >= MaxLineDestinations) return false;
    outputs[static_cast<size_t>(destCount++)].link = e;
    return true;
}

int LineC::ConnectEnds(VOBJEL* element) {
    auto connect = [&](DiagPoint p, int32_t& state) {
        if (state != EndFree) return;
        int index = 0;
        // The element sets up its own side and tells the role: 1 means it took this line as its
        // input, 2 that it feeds the line from output `index`. This side then records the matching
        // half.
        const int r = element->AttachLineEnd(this, p.x, p.y, index);
        if (r == 1) {
            if (addDestination(element)) {
                state = EndOnPin;
                return;
            }
            // A ninth destination is refused: the input it took stays unfed.
            for (InputPin& in : element->inputs)
                if (in.link == this) in.link = nullptr;
        } else if (r == 2) {
            inputs[0].link = element;
            inputs[0].sourceIndex = index;
            state = EndOnPin;
        }
    };
    // The start goes first, so it gets the last destination slot if both ends want one. The result
    // stays 1 while either end is free.
    connect(start, startState);
    connect(end, endState);
    return startState == EndFree || endState == EndFree ? 1 : 0;
}

int LineC::ConnectToLine(VOBJEL* other) {
    if (other == this) return 1;
    auto connect = [&](DiagPoint p, int32_t& state, DiagPoint& joint) {
        if (state != EndFree) return;
        int index = 0;
        // Roles as in ConnectEnds, seen from here: 1 means the other line is now fed by this one,
        // 2 that it feeds this one. The joint is filled in for drawing the dot.
        const int r = other->AttachToLine(this, p.x, p.y, index, joint);
        if (r == 1) {
            if (addDestination(other)) {
                state = EndOnLine;
                return;
            }
            other->inputs[0].link = nullptr; // refused: the other line stays unfed
        } else if (r == 2) {
            inputs[0].link = other;
            inputs[0].sourceIndex = index;
            state = EndOnLine;
        }
    };
    connect(start, startState, startJoint);
    connect(end, endState, endJoint);
    return startState == EndFree || endState == EndFree ? 1 : 0;
}

int LineC::AttachToLine(VOBJEL* line, int32_t x, int32_t y, int& index, DiagPoint& joint) {
    DiagPoint snapped;
    if (!onLine({x, y}, JoinTolerance, snapped)) return 0;
    // Written even if the join is refused below; drawing reads a joint only while its end is in
    // state EndOnLine.
    joint = {snapped.x - x, snapped.y - y};
    // Exactly one of the two lines may have a source. Two fed lines would give one of them a
    // second source, and two unfed ones leave no direction for the link.
    const bool fed = source() != nullptr, otherFed = line->inputs[0].link != nullptr;
    if (!fed && otherFed) {
        inputs[0].link = line;
        return 1;
    }
    if (fed && !otherFed && destCount < MaxLineDestinations) {
        // Taken before addDestination advances the count, so it names the slot the new line gets.
        index = destCount;
        addDestination(line);
        return 2;
    }
    return 0;
}

// ---- cutting --------------------------------------------------------------------------------------------
namespace {

// Cuts the leg u -> v (horizontal or vertical) where both boxes lie strictly
// inside it; the pieces run in the leg's ascending coordinate.
bool cutLeg(DiagPoint u, DiagPoint v, const DiagRect& a, const DiagRect& b, LinePiece& p, LinePiece& q) {
    if (u.y == v.y) {
        const int32_t y = u.y, lo = std::min(u.x, v.x), hi = std::max(u.x, v.x);
        // Both boxes must cover the leg's y, with the bottom edge excluded, and the next test
        // wants them strictly between its ends. That leaves a piece on either side.
        const bool across = y >= a.top && y < a.bottom && y >= b.top && y < b.bottom;
        if (!across || a.left <= lo || a.right >= hi || b.left <= lo || b.right >= hi) return false;
        // The pieces reach 2 units into the outer box edges. For a leg from x 0 to 100 and boxes
        // 40-45 and 50-60 they are 0-42 and 58-100; the stretch between the boxes goes.
        p = {{lo, y}, {std::min(a.left, b.left) + 2, y}, 0};
        q = {{std::max(a.right, b.right) - 2, y}, {hi, y}, 0};
        return true;
    }
    // A slanted line has no horizontal or vertical leg and is not cut.
    if (u.x != v.x) return false;
    const int32_t x = u.x, lo = std::min(u.y, v.y), hi = std::max(u.y, v.y);
    const bool across = x >= a.left && x < a.right && x >= b.left && x < b.right;
    if (!across || a.top <= lo || a.bottom >= hi || b.top <= lo || b.bottom >= hi) return false;
    p = {{x, lo}, {x, std::min(a.top, b.top) + 2}, 0};
    q = {{x, std::max(a.bottom, b.bottom) - 2}, {x, hi}, 0};
    return true;
}

// The piece that touches the corner takes the other leg's far end in place
// of the corner, so drawn with the line's corner mode it follows the old path.
void bendAtCorner(LinePiece& piece, DiagPoint cornerPoint, DiagPoint farEnd, bool cornerIsLegStart,
                  int mode) {
    // Keeping the path's direction makes the same mode rebuild the same corner. For (0, 0) via
    // (100, 0) to (100, 50) in mode 2, the piece (58, 0)-(100, 0) becomes (58, 0)-(100, 50), which
    // bends at (100, 0) again. With the ends swapped it would bend on the other side.
    const DiagPoint cut = piece.start == cornerPoint ? piece.end : piece.start;
    piece = cornerIsLegStart ? LinePiece{farEnd, cut, mode} : LinePiece{cut, farEnd, mode};
}

} // namespace

int LineC::CutAtRects(const DiagRect& a, const DiagRect& b, LinePiece& p, LinePiece& q) {
    if (displayMode == 0) return cutLeg(start, end, a, b, p, q) ? 1 : 0;
    // Legs in path order: start -> corner, corner -> end; the horizontal one is tried first.
    const bool firstHorizontal = start.y == corner.y;
    for (int pass = 0; pass < 2; ++pass) {
        // True in pass 0 if the first leg is horizontal and in pass 1 if it is not, so the
        // horizontal leg is tried first in either layout.
        const bool takeFirst = (pass == 0) == firstHorizontal;
        const DiagPoint u = takeFirst ? start : corner, v = takeFirst ? corner : end;
        if (!cutLeg(u, v, a, b, p, q)) continue;
        const bool cornerIsLegStart = !takeFirst;
        const DiagPoint farEnd = takeFirst ? end : start;
        // The pieces keep the outer ends of the cut leg, and one of those is the corner. The other
        // piece stays a plain straight one.
        LinePiece& atCorner = (p.start == corner || p.end == corner) ? p : q;
        bendAtCorner(atCorner, corner, farEnd, cornerIsLegStart, displayMode);
        return 1;
    }
    return 0;
}

// ---- the record -----------------------------------------------------------------------------------------
void LineC::saveExtension(RecordOut& out) const {
    auto point = [&out](size_t off, DiagPoint p) {
        out.i32(off, p.x);
        out.i32(off + 4, p.y);
    };
    point(OffStart, start);
    point(OffEnd, end);
    point(OffStartJoint, startJoint);
    point(OffEndJoint, endJoint);
    out.i32(OffStartState, startState);
    out.i32(OffEndState, endState);
    point(OffDirection, direction);
    out.f64(OffLength, length);
    out.f64(OffInverse, inverseLength);
    point(OffCorner, corner);
    out.i32(OffDestCount, destCount);
}

int LineC::restoreExtension(const RecordIn& in) {
    auto point = [&in](size_t off) { return DiagPoint{in.i32(off), in.i32(off + 4)}; };
    start = point(OffStart);
    end = point(OffEnd);
    startJoint = point(OffStartJoint);
    endJoint = point(OffEndJoint);
    direction = point(OffDirection);
    corner = point(OffCorner);
    // A coordinate out of range rejects the record with 1. The points have been overwritten by
    // then, so the line must not be used after a failure.
    for (DiagPoint p : {start, end, startJoint, endJoint, direction, corner})
        if (!coordinateInRange(p.x) || !coordinateInRange(p.y)) return 1;
    length = in.f64(OffLength);
    inverseLength = in.f64(OffInverse);
    // The saved states and count are not taken over: the ends begin free, so connecting can attach
    // them anew.
    startState = endState = EndFree;
    destCount = 0;
    return 0;
}

// ---- input resolution -------------------------------------------------------------------------------------
namespace {

// The link of the owning sub-block's input that a sub-block input pin stands
// for; null outside a sub-block or for a pin number beyond its inputs.
VOBJEL* groupInputFeed(const VOBJEL* pin) {
    const Diagram* d = pin->owner;
    if (d == nullptr || d->owningGroup == nullptr) return nullptr;
    const auto* in = static_cast<const VGROUPIN*>(pin);
    const VGROUP* group = d->owningGroup;
    // The stored pin number and input count are both bounded before they index the fixed input
    // array.
    if (in->pinNumber < 0 || in->pinNumber >= std::min(group->inputCount, MaxInputs)) return nullptr;
    return group->inputs[static_cast<size_t>(in->pinNumber)].link;
}

// Links form trees, but a bound keeps a damaged list from looping.
constexpr int MaxResolveSteps = 100000;

} // namespace

// Returns the first element that is neither a line nor a sub-block input pin, or null if the chain
// ends open. `sourceIndex` is written on success only.
VOBJEL* FindSource(VOBJEL* element, int k, int& sourceIndex) {
    if (element == nullptr) return nullptr;
    VOBJEL* cur = nullptr;
    int index = 0;
    // A line has a single input, so k is ignored for it. For a sub-block pin k is the starting
    // index, and for other elements it selects the input.
    if (isLine(element)) {
        cur = element->inputs[0].link;
        index = element->inputs[0].sourceIndex;
    } else if (isGroupIn(element)) {
        cur = groupInputFeed(element);
        index = k;
    } else {
        if (k < 0 || k >= MaxInputs) return nullptr;
        cur = element->inputs[static_cast<size_t>(k)].link;
    }
    for (int steps = 0; cur != nullptr && steps < MaxResolveSteps; ++steps) {
        if (isLine(cur)) {
            // Overwritten at each line, so the line nearest the source decides. If line A hangs on
            // slot 3 of line B and B on output 1 of a block, the result is 1.
            index = cur->inputs[0].sourceIndex;
            cur = cur->inputs[0].link;
        } else if (isGroupIn(cur)) {
            // Steps out of the sub-block to whatever feeds its input; the index is kept until a
            // line outside replaces it.
            cur = groupInputFeed(cur);
        } else {
            sourceIndex = index;
            return cur;
        }
    }
    return nullptr;
}

// Returns 0 for an unconnected input and leaves `name` and `type` untouched. A null `type` asks
// for the name alone.
int ResolveInputName(VOBJEL* element, int k, std::string& name, uint8_t* type) {
    int index = 0;
    VOBJEL* s = FindSource(element, k, index);
    if (s == nullptr) return 0;
    name = s->GetOutputName(index);
    if (type == nullptr) return 1;
    // A variable block counts as float unless the controller knows its bound name at an address
    // outside the algorithm's segments; then the controller's type applies. The lookup has to
    // succeed before the address is tested, since it fills in `var`.
    if (s->type == TypeVar) {
        *type = DataFloat;
        ControllerIo* io = s->owner != nullptr ? s->owner->services.io : nullptr;
        ControllerVar var;
        const auto* box = static_cast<const VVAR*>(s);
        if (io != nullptr && io->lookup(box->boundName(), var) && !io->inAlgorithmSegments(var.address))
            *type = var.type;
    } else {
        *type = s->OutputType(index);
    }
    return 1;
}
