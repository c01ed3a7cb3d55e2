// The symbols the small library blocks draw over their SimpleRect body.
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"

namespace {

// Colours keep red in the lowest byte and blue in the highest, the reverse of the usual RRGGBB
// notation.
constexpr uint32_t symbolPink = 0x9B15FF;  // red 255, green 21, blue 155
constexpr uint32_t symbolGreen = 0x649B69; // red 105, green 155, blue 100
constexpr uint32_t symbolRed = 0x0000FF;
constexpr uint32_t symbolBlue = 0xFF0000;

// A polyline of points relative to the block's top-left corner.
void symbolPolyline(Canvas& dc, const VOBJEL& e, std::initializer_list<DiagPoint> points, uint32_t colour) {
    std::vector<DiagPoint> abs;
    for (const DiagPoint& p : points)
        abs.push_back({e.rect.left + p.x, e.rect.top + p.y});
    dc.setPen(colour, 1, PenStyle::Solid);
    dc.polyline(abs);
}

// The image comes from the element's type row, so blocks that call this with equal numbers still
// show different symbols. The target is a square of the given size, offset from the top-left
// corner.
void symbolBitmap(Canvas& dc, const VOBJEL& e, int32_t x, int32_t y, int32_t size) {
    dc.bitmap(e.row().bitmap,
              {e.rect.left + x, e.rect.top + y, e.rect.left + x + size, e.rect.top + y + size});
}

// Reads the same top-level flag that makes VDIFF::EmitCode add its extra factor, so the colour
// shows which code is generated. An element without an owner counts as not scaled.
bool symbolScaled(const VOBJEL& e) {
    return e.owner != nullptr && e.owner->top()->scaleIntegrals != 0;
}

} // namespace

void VABS::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    // The base class handles both kinds of call; the symbol belongs to a full drawing only. The
    // other blocks below follow the same rule.
    if (overlayOnly) return;
    symbolPolyline(dc, *this, {{7, 6}, {7, 17}}, symbolPink);
    symbolPolyline(dc, *this, {{15, 6}, {15, 17}}, symbolPink);
    dc.setBrush(symbolPink);
    dc.rectangle({rect.left + 11, rect.top + 11, rect.left + 13, rect.top + 13});
}

void VSQRT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolPolyline(dc, *this, {{7, 12}, {10, 16}, {13, 6}, {20, 6}}, symbolPink);
}

void VDZ::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolPolyline(dc, *this, {{5, 24}, {10, 12}, {15, 12}, {20, 0}}, symbolPink);
}

void VDZMINMAX::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    // Only the right end follows the block's width; the steps at x = 9 and x = 15 are fixed, so a
    // wider block just gets longer level lines.
    const int32_t right = rect.width() - 1;
    symbolPolyline(dc, *this, {{0, 17}, {15, 17}, {15, 6}, {right, 6}}, symbolBlue);
    // The way back steps down at x = 9, not x = 15, which leaves a loop 6 units wide between the
    // two paths.
    symbolPolyline(dc, *this, {{right, 6}, {9, 6}, {9, 17}}, symbolBlue);
}

void VQUANT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolBitmap(dc, *this, 6, 6, 15);
}

void VSIGN::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    // Placed from the middle of the rectangle, so unlike the fixed offsets of the other symbols it
    // stays centred when the block is resized.
    if (!overlayOnly) dc.glyph((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2, 115, symbolRed);
}

void VSINUS::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolBitmap(dc, *this, 7, 7, 14);
}

void VCOSINUS::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolBitmap(dc, *this, 7, 7, 14);
}

void VFLOAT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolBitmap(dc, *this, 7, 7, 14);
}

void VINT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly) symbolBitmap(dc, *this, 7, 7, 14);
}

// Green while the editor scales integrals and differentials, red otherwise.
void VDIFF::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    const uint32_t colour = symbolScaled(*this) ? symbolGreen : symbolRed;
    dc.glyph(rect.left + 11, rect.top + 6, 100, colour);
    dc.text(rect.left + 11, rect.top + 18, "dt", colour, White, 0);
    // The line at y = 17 separates the glyph above from "dt" below, like a fraction bar.
    symbolPolyline(dc, *this, {{11, 17}, {24, 17}}, colour);
}

void VINTEGRAL::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    const uint32_t colour = symbolScaled(*this) ? symbolGreen : symbolRed;
    // The two glyphs stand 12 units apart to form one tall sign. Their codes exceed the range of a
    // signed char, where 244 becomes -12, so the receiver must treat the value as a byte.
    dc.glyph(rect.left + 10, rect.top + 2, static_cast<char>(244), colour);
    dc.glyph(rect.left + 10, rect.top + 14, static_cast<char>(245), colour);
    constexpr unsigned leftBottom = 8;
    // Only the first four characters are drawn, from the lower left corner, to keep the name
    // inside the small block; a shorter name is drawn whole.
    dc.text(rect.left + 2, rect.bottom - 2, std::string(outputName(0)).substr(0, 4), Black, White,
            leftBottom);
}
