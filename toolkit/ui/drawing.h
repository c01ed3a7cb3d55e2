#pragma once
// Drawing shortcuts of the drawn toolkit. Each selects what it needs into the
// context and restores the previous objects before it returns, or (the select
// functions) returns the previous object for the caller to select again.
#include "platform/gui/dc.h"
#include "platform/gui/window.h"

plat::Brush selectSolidBrush(plat::Dc* dc, plat::Colorref colour);
// style: plat::BsSolid, BsNull or BsHatched; hatch: plat::HsHorizontal...
plat::Brush selectBrush(plat::Dc* dc, plat::Colorref colour, int style, int hatch);
// style: plat::PsSolid, PsDash, ...; width in pixels.
plat::Pen selectPen(plat::Dc* dc, plat::Colorref colour, int style, int width);

// Fills like a rectangle with the null pen: columns left to right - 2 and rows
// top to bottom - 2. The drawn items' coordinates count on this footprint. A
// null context does nothing.
void fillRectColor(plat::Dc* dc, int left, int top, int right, int bottom, plat::Colorref colour);

// A filled ellipse in the box, outlined with a 1-pixel pen of that style.
void drawEllipse(plat::Dc* dc, int left, int top, int right, int bottom, plat::Colorref penColour,
                 plat::Colorref fillColour, int penStyle);

// A two-colour dashed outline through the pixels of the rectangle's edges
// (left..right, top..bottom inclusive), walked clockwise from the top-left
// corner: the dashes (first colour) start at |phase mod (dash + gap)| and the
// gaps (second colour) at the end of each dash; the pattern runs on around the
// corners. Advancing the phase animates the outline. Nothing is drawn when
// dash + gap is not positive.
void drawDashedRect(plat::Dc* dc, int left, int top, int right, int bottom, int phase, int dash, int gap,
                    plat::Colorref first, plat::Colorref second, int penWidth);

// Runs `f` with a context of the owner window when there is one (the drawn
// items paint straight into their owner outside its paint message).
template <class F> void withOwnerDc(plat::Window* owner, F&& f) {
    if (owner == nullptr || !owner->alive()) return;
    plat::Dc dc(*owner);
    f(&dc);
}

// The dotted outline of a rubber band, drawn straight onto the window by
// inverting four one-pixel strips (left..right, top..bottom inclusive) with
// a cross-hatched pattern: drawing the same rectangle again erases it.
// Nothing for an empty rectangle.
void drawDragFrame(plat::Window& window, int left, int top, int right, int bottom);
