/*
 * Draws text labels (`STRW`) and bevelled frames (`STRECT`) straight onto a device context, with
 * the line and fill routines they share. A label can change in two ways: the calls that take a
 * window store the new state and invalidate the area for a later paint, while `move` erases and
 * redraws at once on the given context, as `STRECT::setRect` does for frames. `STRW::getRect` ties
 * the label code together, since invalidating, erasing and grouped drawing rely on it, so it must
 * keep matching what `draw` covers.
 */
#include "toolkit/ui/drawn_items.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/ui/drawing.h"

namespace {

// `capacity` counts a terminating zero, so at most capacity - 1 characters stay: with 5, "abcdef"
// becomes "abcd". Null gives an empty text.
std::string cutText(const char* text, int capacity) {
    if (text == nullptr) return {};
    std::string s(text);
    if (s.size() > static_cast<size_t>(capacity - 1)) s.resize(static_cast<size_t>(capacity - 1));
    return s;
}

plat::Rect unite(const plat::Rect& a, const plat::Rect& b) {
    return plat::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
}

} // namespace

// ---- STRW ----

STRW::STRW(const char* text_, int x_, int y_, plat::Colorref textColour_, uint32_t alignment_,
           plat::Colorref backgroundColour_, int capacity_, textFont* font_)
    : capacity(std::max(capacity_, 1)), x(static_cast<int16_t>(x_)), y(static_cast<int16_t>(y_)),
      textColour(textColour_), backgroundColour(backgroundColour_ >= 1 && backgroundColour_ <= 20
                                                    ? plat::sysColor(static_cast<int>(backgroundColour_))
                                                    : backgroundColour_),
      alignment(alignment_), font(font_ != nullptr ? font_ : defaultItemFont()) {
    // Needs the capacity already raised to at least 1: with 0, the capacity - 1 in `cutText` would
    // become a huge unsigned size and nothing would be cut.
    setText(text_);
}

// (x, y) is the anchor that the alignment refers to, not always the top left corner. A centred
// label at x = 100 with a 41 pixel wide text spans 80 to 121. Without a font the result is an
// empty rectangle at the anchor.
plat::Rect STRW::getRect() const {
    if (font == nullptr) return plat::Rect{x, y, x, y};
    const int width = font->textWidth(text.c_str(), length, digitGrouping != 0);
    const int height = font->cellHeight();
    plat::Rect r;
    // The centre flags are compared as a whole and before the right and bottom flags, so an
    // alignment that shares only some of their bits is not taken for centred.
    if ((alignment & AlignHCenter) == AlignHCenter)
        r.left = x - width / 2;
    else if (alignment & AlignRight)
        r.left = x - width;
    else
        r.left = x;
    r.right = r.left + width;
    if ((alignment & AlignVCenter) == AlignVCenter) {
        r.top = y - height / 2;
        r.bottom = y + height / 2;
    } else if (alignment & AlignBottom) {
        r.top = y - height;
        r.bottom = y;
    } else {
        r.top = y;
        r.bottom = y + height;
    }
    return r;
}

void STRW::draw(plat::Dc* dc) {
    if (dc == nullptr || font == nullptr) return;
    font->setAlign(dc, alignment);
    dc->setBkColor(backgroundColour);
    dc->setTextColor(textColour);
    const plat::Font* systemFont = font->systemFont();
    plat::Font previous;
    if (systemFont != nullptr) previous = dc->selectFont(*systemFont);
    if (digitGrouping != 0) {
        // The grouped drawing runs rightwards from its start, so it starts at
        // the left edge of the label's rectangle whatever the alignment.
        font->setAlign(dc, alignment & AlignVCenter);
        font->drawClipped(dc, text.c_str(), getRect().left, y);
    } else {
        font->drawString(dc, x, y, text.c_str(), length, false);
    }
    // Only the font is put back; the alignment and the two colours stay set on the context.
    if (systemFont != nullptr) dc->selectFont(previous);
}

void STRW::invalidate(plat::Window* window) {
    if (window != nullptr) window->invalidateRect(getRect(), true);
}

// Sets `length` together with the text, because measuring and drawing use `length`; assigning
// `text` directly would leave it stale.
void STRW::setText(const char* newText) {
    text = cutText(newText, capacity);
    length = static_cast<int32_t>(text.size());
}

void STRW::setText(const char* newText, plat::Window* window) {
    // Measured before the text changes. If a left-aligned text shrinks from 80 to 50 pixels, the
    // union still covers 80, so the tail of the old text is erased too.
    const plat::Rect before = getRect();
    setText(newText);
    const plat::Rect after = getRect();
    if (window != nullptr) window->invalidateRect(unite(before, after), true);
}

void STRW::setTextColor(const char* newText, plat::Colorref colour, plat::Window* window) {
    textColour = colour;
    setText(newText, window);
}

void STRW::move(plat::Dc* dc, int newX, int newY, bool redraw, plat::Colorref background) {
    // Bit 1 of `moveMask` frees x and bit 2 frees y; a locked coordinate keeps its present value,
    // and with 0 the label is fixed.
    if (moveMask == 0) return;
    if ((moveMask & 1) == 0) newX = x;
    if ((moveMask & 2) == 0) newY = y;
    if (newX == x && newY == y) return;
    const plat::Rect before = getRect();
    const int dx = newX - x, dy = newY - y;
    const plat::Rect after{before.left + dx, before.top + dy, before.right + dx, before.bottom + dy};
    // Must run before x and y change, and runs even without `redraw`, so the old place is cleared
    // in either case.
    eraseUncovered(dc, background, before, after);
    x = static_cast<int16_t>(newX);
    y = static_cast<int16_t>(newY);
    if (redraw) draw(dc);
}

// Stores the values as given, with no repaint. Unlike in the constructor, a background of 1 to 20
// is not looked up as a system colour here.
void STRW::setColors(plat::Colorref textColour_, plat::Colorref backgroundColour_) {
    textColour = textColour_;
    backgroundColour = backgroundColour_;
}

// ---- STRECT ----

STRECT::STRECT(const plat::Rect& rectangle, int depth_, bool shown_)
    : rect(rectangle), depth(std::clamp(depth_, -10, 10)), shown(shown_ ? 1 : 0) {}

void STRECT::draw(plat::Dc* dc) {
    if (shown != 0)
        drawBevel(dc, rect.left, rect.top, rect.right, rect.bottom, depth, FrameDarkColor, FrameLightColor);
}

void STRECT::setRect(plat::Dc* dc, const plat::Rect& rectangle, plat::Colorref background, bool redraw) {
    if (moveMask == 0) return;
    if (shown == 0) {
        rect = rectangle;
        return;
    }
    // Drawing the old frame again at the same depth, with both colours set to the background,
    // wipes exactly the lines it had drawn. `rect` may change only after this.
    drawBevel(dc, rect.left, rect.top, rect.right, rect.bottom, depth, background, background);
    rect = rectangle;
    if (redraw) draw(dc);
}

// ---- free routines ----

namespace {

// One-pixel fills in fillRectColor's footprint.
void rowFill(plat::Dc* dc, int row, int fromX, int toX, plat::Colorref c) {
    fillRectColor(dc, fromX, row, toX + 2, row + 2, c);
}
void columnFill(plat::Dc* dc, int column, int fromY, int toY, plat::Colorref c) {
    fillRectColor(dc, column, fromY, column + 2, toY + 2, c);
}

// Two one-pixel frames, offset by one pixel, look like a groove. For left 10 and right 50 the
// light columns are 11 and 49, the dark ones 10 and 48. Dark comes last and so wins where the
// frames cross. The upper dark row lies at top - 1, just outside the rectangle.
void drawEtched(plat::Dc* dc, int left, int top, int right, int bottom, plat::Colorref dark,
                plat::Colorref light) {
    rowFill(dc, top, left, right - 2, light);
    rowFill(dc, bottom, left, right - 2, light);
    columnFill(dc, left + 1, top, bottom - 2, light);
    columnFill(dc, right - 1, top, bottom - 2, light);
    rowFill(dc, top - 1, left, right - 2, dark);
    rowFill(dc, bottom - 1, left, right - 2, dark);
    columnFill(dc, left, top, bottom - 2, dark);
    columnFill(dc, right - 2, top, bottom - 2, dark);
}

} // namespace

plat::LResult eraseClientAndBelow(const plat::Window& window, plat::WParam wParam, plat::Colorref colour) {
    if (auto* dc = reinterpret_cast<plat::Dc*>(wParam); dc != nullptr) {
        plat::Rect r = window.clientRect();
        r.bottom += 200;
        dc->fillRect(r, colour);
    }
    // A non-zero answer to the erase message tells Windows that the background is done, so it does
    // not erase again.
    return 1;
}

// A positive depth looks raised (light at left and top), a negative one sunken, and 0 gives the
// etched groove. The depth's size is the number of nested one-pixel rings, each one pixel further
// in.
void drawBevel(plat::Dc* dc, int left, int top, int right, int bottom, int depth, plat::Colorref dark,
               plat::Colorref light) {
    if (dc == nullptr) return;
    if (depth == 0) {
        drawEtched(dc, left, top, right, bottom, dark, light);
        return;
    }
    const int n = std::abs(depth);
    const plat::Colorref first = depth > 0 ? light : dark;
    const plat::Colorref second = depth > 0 ? dark : light;
    plat::Pen previous = selectPen(dc, first, plat::PsSolid, 1);
    for (int i = 0; i < n; ++i) {
        dc->moveTo(left + i, bottom - i);
        dc->lineTo(left + i, top + i);
        dc->lineTo(right - i, top + i);
    }
    // The returned pen is ignored on purpose: it is the first bevel pen, while `previous` holds
    // the caller's, which is restored at the end.
    selectPen(dc, second, plat::PsSolid, 1);
    for (int i = 0; i < n; ++i) {
        dc->moveTo(left + i, bottom - i);
        dc->lineTo(right - i, bottom - i);
        dc->lineTo(right - i, top + i);
    }
    dc->selectPen(previous);
}

// Fills the part of the old rectangle `o` that the new one `n` leaves bare. Meant for a shift
// without resizing, where overlapping rectangles always have a corner of `n` inside `o`; if no
// corner is inside, nothing is filled.
void eraseUncovered(plat::Dc* dc, plat::Colorref colour, const plat::Rect& o, const plat::Rect& n) {
    const plat::Rect i{std::max(o.left, n.left), std::max(o.top, n.top), std::min(o.right, n.right),
                       std::min(o.bottom, n.bottom)};
    if (i.left >= i.right || i.top >= i.bottom) {
        fillRectColor(dc, o.left, o.top, o.right + 1, o.bottom + 1, colour);
        return;
    }
    // The corner found tells which L-shaped rest remains: a full-height strip at one side and a
    // strip above or below the overlap `i`. Moving (0, 0, 100, 20) by (-10, -5) leaves the overlap
    // (0, 0, 90, 15), so the fills start at x = 90 and at y = 15.
    if (o.contains({n.right, n.bottom})) {
        fillRectColor(dc, i.right, o.top, o.right + 1, o.bottom + 1, colour);
        fillRectColor(dc, o.left, i.bottom, i.right + 1, o.bottom + 1, colour);
    } else if (o.contains({n.left, n.bottom})) {
        fillRectColor(dc, o.left, o.top, i.left + 1, o.bottom + 1, colour);
        fillRectColor(dc, i.left, i.bottom, i.right + 1, o.bottom + 1, colour);
    } else if (o.contains({n.left, n.top})) {
        fillRectColor(dc, o.left, o.top, i.left + 1, o.bottom + 1, colour);
        fillRectColor(dc, i.left, o.top, i.right + 1, i.top + 1, colour);
    } else if (o.contains({n.right, n.top})) {
        fillRectColor(dc, i.right, o.top, o.right + 1, o.bottom + 1, colour);
        fillRectColor(dc, o.left, o.top, i.right + 1, i.top + 1, colour);
    }
}
