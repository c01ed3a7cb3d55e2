/*
 * Paints simple shapes and outlines into a device context. The select helpers hand back the object
 * they displaced, and the filled shapes put it back once they are drawn. The dashed outline
 * selects nothing: it walks the perimeter position by position, turns each position into a point
 * and paints that pixel directly. The drag frame opens its own context on the window and inverts
 * what is there.
 */
#include "toolkit/ui/drawing.h"

#include <cstdlib>

plat::Brush selectSolidBrush(plat::Dc* dc, plat::Colorref colour) {
    return dc != nullptr ? dc->selectBrush(plat::solidBrush(colour)) : plat::Brush{};
}

plat::Brush selectBrush(plat::Dc* dc, plat::Colorref colour, int style, int hatch) {
    return dc != nullptr ? dc->selectBrush(plat::Brush{style, colour, hatch}) : plat::Brush{};
}

plat::Pen selectPen(plat::Dc* dc, plat::Colorref colour, int style, int width) {
    return dc != nullptr ? dc->selectPen(plat::Pen{style, width, colour}) : plat::Pen{};
}

void fillRectColor(plat::Dc* dc, int left, int top, int right, int bottom, plat::Colorref colour) {
    if (dc == nullptr) return;
    plat::Brush oldBrush = selectSolidBrush(dc, colour);
    plat::Pen oldPen = dc->selectPen(plat::nullPen());
    dc->rectangle(left, top, right, bottom);
    dc->selectPen(oldPen);
    dc->selectBrush(oldBrush);
}

void drawEllipse(plat::Dc* dc, int left, int top, int right, int bottom, plat::Colorref penColour,
                 plat::Colorref fillColour, int penStyle) {
    if (dc == nullptr) return;
    plat::Pen oldPen = selectPen(dc, penColour, penStyle, 1);
    plat::Brush oldBrush = selectSolidBrush(dc, fillColour);
    dc->ellipse(left, top, right, bottom);
    dc->selectBrush(oldBrush);
    dc->selectPen(oldPen);
}

namespace {

// Paints one outline pixel, as a square of the pen's width around it.
void outlinePixel(plat::Dc& dc, int x, int y, int width, plat::Colorref c) {
    if (width <= 1) {
        dc.setPixel(x, y, c);
        return;
    }
    // An even width puts the extra pixel right and below: width 3 covers x - 1 to x + 1, width 4
    // covers x - 1 to x + 2.
    int x0 = x - (width - 1) / 2, y0 = y - (width - 1) / 2;
    dc.fillRect(plat::Rect{x0, y0, x0 + width, y0 + width}, c);
}

// The outline position s (0 at the top-left corner, clockwise) as a pixel.
plat::Point outlinePoint(int left, int top, int right, int bottom, int s) {
    // Each side leaves its end corner to the next side, so no corner comes twice. With w = 4 and h
    // = 2, s 0-3 is the top, 4-5 the right, 6-9 the bottom and 10-11 the left side.
    int w = right - left, h = bottom - top;
    if (s < w) return {left + s, top};
    s -= w;
    if (s < h) return {right, top + s};
    s -= h;
    if (s < w) return {right - s, bottom};
    s -= w;
    return {left, bottom - s};
}

} // namespace

void drawDashedRect(plat::Dc* dc, int left, int top, int right, int bottom, int phase, int dash, int gap,
                    plat::Colorref first, plat::Colorref second, int penWidth) {
    int period = dash + gap;
    if (dc == nullptr || period <= 0 || dash < 0 || gap < 0) return;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    int offset = std::abs(phase % period);
    int perimeter = 2 * ((right - left) + (bottom - top));
    if (perimeter == 0) perimeter = 1; // a one-pixel rectangle is its corner
    // Dashes first, then the gaps over the rest, so the two passes tile the outline.
    for (int pass = 0; pass < 2; ++pass) {
        int start = pass == 0 ? offset : (offset + dash) % period;
        int length = pass == 0 ? dash : gap;
        for (int s = 0; s < perimeter; ++s) {
            // The double modulo keeps the result in 0..period - 1 when s is before start. With
            // dash 3, gap 2 and phase -7, offset is 2: dashes take s = 2, 3, 4 and gaps s = 0, 1.
            int inPiece = ((s - start) % period + period) % period;
            if (inPiece >= length) continue;
            plat::Point p = outlinePoint(left, top, right, bottom, s);
            outlinePixel(*dc, p.x, p.y, penWidth, pass == 0 ? first : second);
        }
    }
}

void drawDragFrame(plat::Window& window, int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) return;
    plat::Dc dc(window);
    const plat::Brush previous = dc.selectBrush(plat::Brush{plat::BsHatched, 0, plat::HsDiagCross});
    dc.setBkColor(plat::rgb(255, 255, 255));
    const int width = right - left + 1;
    dc.patBlt(left, top, width, 1, plat::RopPatInvert);
    dc.patBlt(left, bottom, width, 1, plat::RopPatInvert);
    // The side strips leave out the top and bottom rows; a corner inverted twice would come out
    // unchanged.
    dc.patBlt(left, top + 1, 1, bottom - top - 1, plat::RopPatInvert);
    dc.patBlt(right, top + 1, 1, bottom - top - 1, plat::RopPatInvert);
    dc.selectBrush(previous);
}
