#pragma once
// The connection line and the input resolution over the trees that lines
// form. A line is a straight segment or an L through its corner; its ends
// connect to block pins or to other lines. Input pin 0's link is the line's
// source (a block output or a fed line), output pins 0..7 hold its
// destinations in the order they were attached. All links are rebuilt by the
// reconnect pass (Diagram::reconnect) from geometry alone.
#include <cstdint>
#include <string>

#include "algo/core/vobjel.h"

// End states.
enum LineEndState : int32_t { EndFree = 0, EndOnPin = 1, EndOnLine = 11 };

constexpr int MaxLineDestinations = 8;
constexpr int NewLineLength = 200;
constexpr uint32_t CompleteLineColour = 0x320000;
constexpr uint32_t CompleteLineMark = 0xFFFF00;
constexpr uint32_t JointDotColour = 0x505050;

class LineC : public VOBJEL {
  public:
    // For restoring: the fields come from the record.
    explicit LineC(Diagram* owner);
    // A new line from (x, y), 200 pixels to the right.
    LineC(Diagram* owner, int32_t x, int32_t y);

    void LayoutPins() override {}
    void DrawPins(Canvas& dc) override;
    DiagPoint GetAnchor() const override { return grabbed == GrabEnd ? end : start; }
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    void MoveBy(int32_t dx, int32_t dy, int flag, bool dragLines) override;
    void MoveTo(int32_t x, int32_t y) override;
    DiagRect GetExtent(bool /*withLinks*/) const override { return rect; }
    int HitTest(int32_t x, int32_t y, int& distance, bool ctrl) override;
    int Rotate() override { return 0; }
    int CycleDisplayMode() override;
    void SetDisplayMode(int mode) override;
    void Disconnect() override;
    int ConnectEnds(VOBJEL* element) override;
    int ConnectToLine(VOBJEL* line) override;
    int AttachLineEnd(VOBJEL* /*line*/, int32_t /*x*/, int32_t /*y*/, int& /*pinIndex*/) override {
        return 0;
    }
    int AttachToLine(VOBJEL* line, int32_t x, int32_t y, int& index, DiagPoint& joint) override;
    int CutAtRects(const DiagRect& a, const DiagRect& b, LinePiece& p, LinePiece& q) override;

    VOBJEL* source() const { return inputs[0].link; }
    VOBJEL* destination(int i) const { return outputs[static_cast<size_t>(i)].link; }
    bool complete() const { return source() != nullptr && destCount > 0; }
    void setPoints(DiagPoint s, DiagPoint e);
    // Stores a corner point; a corner on the L of either mode selects that mode.
    void setCorner(DiagPoint c);
    // Moves whichever end lies in `box` (the start when both do).
    void moveEndInBox(const DiagRect& box, int32_t dx, int32_t dy) override;
    // The on-line test: whether `p` lies within `tolerance` of the path, and its foot.
    bool onLine(DiagPoint p, int tolerance, DiagPoint& snapped) const;
    // The derived fields after a change of the points.
    void recompute();

    DiagPoint start;
    DiagPoint end;
    DiagPoint startJoint;
    DiagPoint endJoint;
    int32_t startState = EndFree;
    int32_t endState = EndFree;
    DiagPoint direction;
    double length = 1;
    double inverseLength = 1;
    DiagPoint corner;
    int32_t destCount = 0;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;

  private:
    void recomputeCorner();
    bool onStraight(DiagPoint p, int tolerance, DiagPoint& snapped) const;
    bool addDestination(VOBJEL* e);
};

// The element that feeds input k of `element` (through lines and sub-block
// input pins), with the output index in `sourceIndex`; null when unfed.
VOBJEL* FindSource(VOBJEL* element, int k, int& sourceIndex);
// 1 with the feeding output's full name (and its data type when `type` is
// given) when input k is fed; 0 when not.
int ResolveInputName(VOBJEL* element, int k, std::string& name, uint8_t* type);
