// The pictures the library blocks draw over their SimpleRect body: the adder,
// the logic and selection blocks, the filters, the division, the signal
// generators, the look-up tables, the custom code blocks and the delay line.
// Positions of pins, glyph offset and text anchor are relative to the block's
// top-left corner.
#include <algorithm>
#include <cstdio>
#include <string>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"

namespace {

// Colours hold red in the lowest byte, then green, then blue: in 0x1491FF, 0xFF is red 255, 0x91
// is green 145 and 0x14 is blue 20.
constexpr uint32_t drawDarkBlue = 0x320000; // red 0, green 0, blue 50
constexpr uint32_t drawOrange = 0x1491FF;   // red 255, green 145, blue 20
constexpr uint32_t drawGrey = 0x646464;     // red, green and blue 100
constexpr uint32_t drawRed = 0x0000FF;
constexpr uint32_t drawGreenLine = 0x00C800; // red 0, green 200, blue 0
constexpr uint32_t drawLampOn = 0x00FF00;
constexpr uint32_t drawLampOff = 0x004000;
constexpr int32_t drawLampHalf = 4;
constexpr unsigned drawCentreTop = 6;
constexpr unsigned drawCentreBottom = 14;

DiagPoint drawCentre(const VOBJEL& e) {
    return {(e.rect.left + e.rect.right) / 2, (e.rect.top + e.rect.bottom) / 2};
}

// Where a glyph for input k stands: the pin plus the glyph offset.
DiagPoint drawAtInput(const VOBJEL& e, int k) {
    // k must be a valid input index; the callers bound it with drawInputs.
    const InputPin& p = e.inputs[static_cast<size_t>(k)];
    return {e.rect.left + p.x + e.glyphOffset.x, e.rect.top + p.y + e.glyphOffset.y};
}

// A pin's position is the corner of its box, so half of PinBox is added for lines to meet in its
// middle.
DiagPoint drawPinCentre(const VOBJEL& e, DiagPoint pin) {
    return {e.rect.left + pin.x + PinBox / 2, e.rect.top + pin.y + PinBox / 2};
}

// Bounds the loops over inputs in this file, so that a count out of range cannot index past the
// pin and sign arrays.
int drawInputs(const VOBJEL& e) {
    return std::clamp(e.inputCount, 0, MaxInputs);
}

// The type picture of `w` x `h` centred on (x, y).
void drawTypeBitmap(Canvas& dc, const VOBJEL& e, DiagPoint c, int32_t w, int32_t h) {
    // Right and bottom are computed from left and top plus the full size, which keeps odd sizes
    // exact: 15 wide around x = 100 runs from 93 to 108, whereas adding half on each side would
    // lose a pixel.
    dc.bitmap(e.row().bitmap, {c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h});
}

// The lamp of a gate or the comparator, 10 pixels inside the output edge; not drawn without a reading.
void drawLamp(Canvas& dc, const VOBJEL& e, int32_t state) {
    if (state < 0) return;
    const DiagPoint c = drawCentre(e);
    DiagPoint at = c;
    // The output edge is right, bottom, left or top for orientation 0, 1, 2 or 3; the other
    // coordinate stays at the centre.
    switch (e.orientation & 3) {
    case 1:
        at.y = e.rect.bottom - 10;
        break;
    case 2:
        at.x = e.rect.left + 10;
        break;
    case 3:
        at.y = e.rect.top + 10;
        break;
    default:
        at.x = e.rect.right - 10;
        break;
    }
    dc.setPen(Black, 1, PenStyle::Solid);
    dc.setBrush(state != 0 ? drawLampOn : drawLampOff);
    dc.ellipse({at.x - drawLampHalf, at.y - drawLampHalf, at.x + drawLampHalf, at.y + drawLampHalf});
}

// The selectors' line from the output pin to the input in use (run mode, valid reading).
void drawSelection(Canvas& dc, const VOBJEL& e, int32_t lastValid, int32_t selected) {
    if (e.owner == nullptr || e.owner->editMode != 0 || lastValid == 0) return;
    // selected is an index into inputs, where 0 is the selector pin itself. A value below 1 or
    // past the last input therefore draws no line.
    if (selected < 1 || selected >= drawInputs(e) || e.outputCount < 1) return;
    const OutputPin& out = e.outputs[0];
    const InputPin& in = e.inputs[static_cast<size_t>(selected)];
    const DiagPoint line[] = {drawPinCentre(e, {out.x, out.y}), drawPinCentre(e, {in.x, in.y})};
    dc.setPen(drawGreenLine, 2, PenStyle::Solid);
    dc.polyline(line);
}

} // namespace

// ---- adder and gates
// -------------------------------------------------------------------------------------------
void VSIGMA::DrawBody(Canvas& dc, bool overlayOnly) {
    // The base class draws the body first, so the glyphs land on top of it. An overlay pass ends
    // after the base class has done its part, as in the other blocks here.
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    dc.glyph(rect.left + textAnchor.x, rect.top + textAnchor.y, static_cast<char>(228), drawDarkBlue);
    for (int k = 0; k < drawInputs(*this); ++k) {
        const DiagPoint at = drawAtInput(*this, k);
        // Any nonzero sign counts as set and picks the second character of signChars.
        dc.glyph(at.x, at.y, signChars[signs[static_cast<size_t>(k)] != 0 ? 1 : 0], Black);
    }
}

void VAND::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    // The picture sits 2 pixels toward the inputs.
    static constexpr DiagPoint towardInputs[4] = {{-2, 0}, {0, -2}, {2, 0}, {0, 2}};
    // Offset from an input pin to the small dot, by orientation, so that the dot follows the pin
    // when the block is turned.
    static constexpr DiagPoint besideInput[4] = {{5, 0}, {0, 6}, {-5, 0}, {0, -5}};
    const int o = orientation & 3;
    const DiagPoint c = drawCentre(*this);
    drawTypeBitmap(dc, *this, {c.x + towardInputs[o].x, c.y + towardInputs[o].y}, 14, 14);
    dc.setPen(drawOrange, 1, PenStyle::Solid);
    dc.setBrush(drawOrange);
    for (int k = 0; k < drawInputs(*this); ++k) {
        // Just the inputs with a nonzero sign get a dot.
        if (signs[static_cast<size_t>(k)] == 0) continue;
        const InputPin& p = inputs[static_cast<size_t>(k)];
        const int32_t x = rect.left + p.x + besideInput[o].x, y = rect.top + p.y + besideInput[o].y;
        dc.ellipse({x, y, x + 5, y + 5});
    }
    drawLamp(dc, *this, lampState);
}

void VCOMP::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    drawTypeBitmap(dc, *this, drawCentre(*this), 10, 10);
    // The first input is marked plus and the second minus; further inputs would stay unmarked.
    for (int k = 0; k < std::min(2, drawInputs(*this)); ++k) {
        const DiagPoint at = drawAtInput(*this, k);
        dc.glyph(at.x, at.y, k == 0 ? '+' : '-', drawGrey);
    }
    drawLamp(dc, *this, lampState);
}

void VMAX::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (!overlayOnly)
        dc.glyph(rect.left + textAnchor.x, rect.top + textAnchor.y, type == TypeMin ? 'm' : 'M', Black);
}

void VSELECT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    for (int k = 0; k < drawInputs(*this); ++k) {
        const DiagPoint at = drawAtInput(*this, k);
        // Input 0 is the selector and gets an "s". The others are numbered from 0, so input 1
        // shows "0" and input 3 shows "2".
        if (k == 0) {
            dc.glyph(at.x, at.y, 's', drawGrey);
            continue;
        }
        // Twelve characters hold any 32-bit int with its sign and the closing zero.
        char number[12];
        std::snprintf(number, sizeof number, "%d", k - 1);
        dc.text(at.x, at.y, number, drawRed, White, 0);
    }
    drawSelection(dc, *this, lastValid, selected);
}

void ZEROSWITCH::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    // The order must follow the pins: input 0 is marked "z", then come the inputs for less, equal
    // and greater. The table's size also limits the loop.
    static constexpr char marks[4] = {'z', '<', '=', '>'};
    for (int k = 0; k < std::min(4, drawInputs(*this)); ++k) {
        const DiagPoint at = drawAtInput(*this, k);
        dc.glyph(at.x, at.y, marks[k], k == 0 ? drawGrey : drawRed);
    }
    drawSelection(dc, *this, lastValid, selected);
}

// ---- filters and the division
// ----------------------------------------------------------------------------------
void VSOF::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    const DiagPoint c = drawCentre(*this);
    // The 14 by 14 picture sits 5 pixels above the centre, which leaves room below for the label,
    // cut to five characters.
    dc.bitmap(row().bitmap, {c.x - 7, c.y - 12, c.x + 7, c.y + 2});
    dc.text(c.x, rect.bottom - 5, std::string(labelText()).substr(0, 5), Black, White, drawCentreBottom);
}

void VDIV::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    for (int k = 0; k < std::min(2, drawInputs(*this)); ++k) {
        const DiagPoint at = drawAtInput(*this, k);
        dc.glyph(at.x, at.y, k == 0 ? 'a' : 'b', Black);
    }
    const DiagPoint c = drawCentre(*this);
    // In orientations 0 and 2 the stroke is horizontal and 10 pixels long; in 1 and 3 it slants
    // from lower left to upper right.
    const bool level = (orientation & 1) == 0;
    const DiagPoint stroke[] = {level ? DiagPoint{c.x - 5, c.y} : DiagPoint{c.x - 4, c.y + 4},
                                level ? DiagPoint{c.x + 5, c.y} : DiagPoint{c.x + 4, c.y - 4}};
    // The dotted pen tells the modulo block from the division.
    dc.setPen(Black, 1, type == TypeModulo ? PenStyle::Dot : PenStyle::Solid);
    dc.polyline(stroke);
}

// ---- generators, tables, custom code, delay
// ------------------------------------------------------------------------------------
void VWAVESIN::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    // In orientation 1 the label moves from the bottom edge to the top, and the picture starts 12
    // instead of 6 pixels down to make way for it.
    const bool turned = (orientation & 3) == 1;
    const int32_t top = rect.top + (turned ? 12 : 6);
    dc.bitmap(row().bitmap, {rect.left + 8, top, rect.left + 8 + 14, top + 14});
    const int32_t textBottom = turned ? rect.top + 14 : rect.bottom - 2;
    dc.text(drawCentre(*this).x, textBottom, std::string(labelText()).substr(0, 4), Black, White,
            drawCentreBottom);
}

void LUT1IN::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    const int n = drawInputs(*this);
    if (n > 1) {
        // The second letter depends on the count: two inputs are marked i and Y, three are marked
        // i, X and Y. With a single input no letter is needed.
        const char letters[3] = {'i', n == 2 ? 'Y' : 'X', 'Y'};
        for (int k = 0; k < std::min(3, n); ++k) {
            const DiagPoint at = drawAtInput(*this, k);
            dc.glyph(at.x, at.y, letters[k], Black);
        }
    }
    DiagPoint c = drawCentre(*this);
    // These two table types have their picture moved off centre, 5 pixels right in orientation 0
    // and 5 pixels left in the other three.
    if (type == TypeLut1In || type == TypeLut1XyIn) c.x += (orientation & 3) == 0 ? 5 : -5;
    drawTypeBitmap(dc, *this, c, 15, 15);
}

void VCASTUM::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    const DiagPoint c = drawCentre(*this);
    drawTypeBitmap(dc, *this, c, 14, 14);
    // The text starts 8 pixels below the centre, just under the 14-pixel picture, and is cut to
    // six characters. An empty routine name gives an empty text, as substr from 0 is valid on any
    // string.
    dc.text(c.x, c.y + 8, routine().substr(0, 6), Black, White, drawCentreTop);
}

void DELAY::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    // The picture is wider than it is high, 18 by 12, and is left out of an overlay pass.
    if (!overlayOnly) drawTypeBitmap(dc, *this, drawCentre(*this), 18, 12);
}
