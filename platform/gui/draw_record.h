#pragma once
// A record of the texts drawing contexts write into bitmaps, kept so that a
// test can find text a user cannot read whole: text its clip or its bitmap
// cuts, and text that later drawing (a fill, a line, a block copy, another
// text) paints partly over. Off unless a test starts it; then every context of
// the GUI thread reports to it.
//
// A text lives in the bitmap it was drawn into. A block copy carries the texts
// of the copied part into the target bitmap, so text drawn into an off-screen
// strip and copied onto a window counts on the window. Drawing that wholly
// covers a text erases it (a repaint), drawing over a part of it is kept as
// covering. Characters copied one cell at a time out of a glyph strip (see
// noteGlyphStrip) count as text too, one text per row of adjacent cells.
//
// GUI thread only.
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/bitmap.h"
#include "platform/gui/gui_types.h"

namespace plat {

struct DrawnText {
    std::string text;
    Rect ink;              // the whole text's cell box where it was drawn
    Rect shown;            // the part of ink the drawing reached (format rectangle, clip, bitmap)
    Rect covered;          // bounding box of later drawing over shown; empty when none
    std::string coveredBy; // what drew there first: "fill", "line", "copy" or "text \"...\""
};

// Starts recording afresh; stopping forgets everything.
void startDrawRecord();
void stopDrawRecord();
bool drawRecordOn();
// The texts standing in `b` now, in drawing order.
std::vector<DrawnText> drawnTexts(const Bitmap& b);

// Declares `strip` a row of 256 glyph cells `cellWidth` wide: a copy of one
// cell out of it draws that character.
void noteGlyphStrip(const Bitmap& strip, int cellWidth);

// Called by the drawing context.
namespace drawrec {
// `paints`: what the text's drawing paints over (its ink, or its cell box on an
// opaque background).
void text(const Bitmap& target, const std::string& text, const Rect& ink, const Rect& shown,
          const Rect& paints);
// endsRun: the next glyph cell starts a new text even where it continues a row.
void cover(const Bitmap& target, const Rect& r, std::string_view kind, bool endsRun = true);
// The block `full` of dst, whose top-left takes src's pixel (sx, sy), was
// copied; drawing reached `area` of it. Opaque copies paint over what was there.
void copy(const Bitmap& dst, const Rect& full, const Rect& area, const Bitmap& src, int sx, int sy,
          bool opaque);
void forget(const Bitmap& b);
void carry(const Bitmap& from, const Bitmap& to); // a bitmap replaced by a copy of itself
} // namespace drawrec

} // namespace plat
