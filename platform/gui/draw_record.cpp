// The drawn-text record: per bitmap, the texts standing in it, cut down by
// later drawing over them. Bitmaps are known by their pixel data's address;
// a new bitmap forgets whatever an old one at the same address left.
#include "platform/gui/draw_record.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

namespace plat {

namespace {

struct TargetTexts {
    std::vector<DrawnText> texts;
    // The glyph-cell text a next adjacent cell continues, and where that cell starts.
    size_t runIndex = std::numeric_limits<size_t>::max();
    Point runNext;
};

// A glyph strip's cell width and, per character, the box of its ink in its cell.
struct GlyphStrip {
    int cellWidth = 0;
    std::vector<Rect> ink;
};

struct DrawRecordState {
    bool on = false;
    std::map<const void*, TargetTexts> targets;
    std::map<const void*, GlyphStrip> glyphStrips;
};

DrawRecordState& drawRecord() {
    static DrawRecordState r;
    return r;
}

Rect commonBox(const Rect& a, const Rect& b) {
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}

Rect boundingBox(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

Rect shiftedBox(const Rect& r, int dx, int dy) {
    return r.empty() ? Rect{} : Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool blankGlyph(unsigned char c) {
    return c == 0 || c == 9 || c == ' ' || c == 255;
}

// The box of the black pixels of a cell.
Rect cellInk(const Bitmap& strip, int left, int width) {
    Rect ink;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = left; x < left + width; ++x)
            if (strip.pixel(x, y) == 0) ink = boundingBox(ink, {x - left, y, x - left + 1, y + 1});
    return ink;
}

// One cell copied out of a glyph strip: a character of the text running on
// from the cell before it, or the first of a new one. Its ink is the
// character's own pixels.
void glyphCell(const Bitmap& dst, const Rect& cell, const Rect& area, const GlyphStrip& strip,
               unsigned char c) {
    TargetTexts& t = drawRecord().targets[dst.impl()];
    const Rect ink = shiftedBox(strip.ink[c], cell.left, cell.top);
    const Rect reached = commonBox(ink, area);
    const bool blank = blankGlyph(c) || ink.empty();
    if (t.runIndex < t.texts.size() && t.runNext.x == cell.left && t.runNext.y == cell.top) {
        DrawnText& run = t.texts[t.runIndex];
        run.text += static_cast<char>(c);
        if (!blank) {
            run.ink = boundingBox(run.ink, ink);
            run.shown = boundingBox(run.shown, reached);
        }
    } else {
        t.texts.push_back(
            {std::string(1, static_cast<char>(c)), blank ? Rect{} : ink, blank ? Rect{} : reached, {}, {}});
        t.runIndex = t.texts.size() - 1;
    }
    t.runNext = {cell.right, cell.top};
}

void coverSparing(const Bitmap& target, const Rect& r, std::string_view kind, bool endsRun,
                  const std::function<bool(const DrawnText&)>& spare) {
    if (!drawRecord().on) return;
    const auto it = drawRecord().targets.find(target.impl());
    if (it == drawRecord().targets.end()) return;
    TargetTexts& t = it->second;
    if (std::none_of(t.texts.begin(), t.texts.end(),
                     [&](const DrawnText& d) { return !commonBox(d.shown, r).empty() && !spare(d); })) {
        if (endsRun) t.runIndex = std::numeric_limits<size_t>::max();
        return;
    }
    std::vector<DrawnText> kept;
    size_t run = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i < t.texts.size(); ++i) {
        DrawnText& d = t.texts[i];
        const Rect c = commonBox(d.shown, r);
        if (!c.empty() && !spare(d)) {
            if (d.covered.empty()) d.coveredBy = std::string(kind);
            d.covered = boundingBox(d.covered, c);
            if (d.covered == d.shown) continue; // painted over whole: erased, not covered
        }
        if (i == t.runIndex) run = kept.size();
        kept.push_back(std::move(d));
    }
    t.texts = std::move(kept);
    t.runIndex = endsRun ? std::numeric_limits<size_t>::max() : run;
}

// Adds a copied text; the same text at the same place (a strip copied again
// in parts, as a scrolling view does) is one text, shown where either is.
void addCarried(TargetTexts& t, const DrawnText& c) {
    for (DrawnText& e : t.texts)
        if (e.text == c.text && e.ink == c.ink) {
            e.shown = boundingBox(e.shown, c.shown);
            if (commonBox(e.covered, c.shown) == e.covered) e.covered = c.covered;
            return;
        }
    t.texts.push_back(c);
}

} // namespace

void startDrawRecord() {
    drawRecord().targets.clear();
    drawRecord().on = true;
}

void stopDrawRecord() {
    drawRecord().targets.clear();
    drawRecord().on = false;
}

bool drawRecordOn() {
    return drawRecord().on;
}

std::vector<DrawnText> drawnTexts(const Bitmap& b) {
    const auto it = drawRecord().targets.find(b.impl());
    return it == drawRecord().targets.end() ? std::vector<DrawnText>{} : it->second.texts;
}

void noteGlyphStrip(const Bitmap& strip, int cellWidth) {
    if (strip.isNull() || cellWidth <= 0) return;
    GlyphStrip g{cellWidth, std::vector<Rect>(256)};
    for (int c = 0; c < 256; ++c)
        g.ink[static_cast<size_t>(c)] = cellInk(strip, c * cellWidth, cellWidth);
    drawRecord().glyphStrips[strip.impl()] = std::move(g);
    drawRecord().targets.erase(strip.impl());
}

namespace drawrec {

void text(const Bitmap& target, const std::string& text, const Rect& ink, const Rect& shown,
          const Rect& paints) {
    if (!drawRecord().on) return;
    // The same text drawn again a pixel aside makes it bold: it does not cover itself.
    coverSparing(target, paints, "text \"" + text + "\"", true, [&](const DrawnText& d) {
        return d.text == text && std::abs(d.ink.left - ink.left) <= 1 && std::abs(d.ink.top - ink.top) <= 1;
    });
    TargetTexts& t = drawRecord().targets[target.impl()];
    t.texts.push_back({text, ink, shown, {}, {}});
    t.runIndex = std::numeric_limits<size_t>::max();
}

void cover(const Bitmap& target, const Rect& r, std::string_view kind, bool endsRun) {
    coverSparing(target, r, kind, endsRun, [](const DrawnText&) { return false; });
}

void copy(const Bitmap& dst, const Rect& full, const Rect& area, const Bitmap& src, int sx, int sy,
          bool opaque) {
    if (!drawRecord().on) return;
    // Texts count where the copy reaches without the context's clip (a paint
    // pass's clip holds only what is repainted); covering counts where it drew.
    const Rect reach = commonBox(full, {0, 0, dst.width(), dst.height()});
    const auto strip = drawRecord().glyphStrips.find(src.impl());
    if (strip != drawRecord().glyphStrips.end()) {
        const int w = strip->second.cellWidth;
        if (opaque) cover(dst, area, "copy", false);
        if (full.width() == w && sx % w == 0 && sx / w < 256) {
            const auto c = static_cast<unsigned char>(sx / w);
            // The character stands over what was there, a repaint's earlier copy of it too.
            cover(dst, commonBox(shiftedBox(strip->second.ink[c], full.left, full.top), reach), "text",
                  false);
            glyphCell(dst, full, reach, strip->second, c);
        }
        return;
    }
    const std::vector<DrawnText> before = drawnTexts(src); // src may be dst
    if (opaque) cover(dst, area, "copy");
    const int dx = full.left - sx, dy = full.top - sy;
    const Rect from = shiftedBox(reach, -dx, -dy);
    std::vector<DrawnText> carried;
    for (const DrawnText& d : before) {
        if (commonBox(d.ink, from).empty()) continue;
        const Rect shown = shiftedBox(commonBox(d.shown, from), dx, dy);
        const Rect covered = commonBox(shiftedBox(d.covered, dx, dy), shown);
        carried.push_back(
            {d.text, shiftedBox(d.ink, dx, dy), shown, covered, covered.empty() ? "" : d.coveredBy});
    }
    if (carried.empty()) return;
    TargetTexts& t = drawRecord().targets[dst.impl()];
    t.runIndex = std::numeric_limits<size_t>::max();
    for (const DrawnText& c : carried)
        addCarried(t, c);
}

void forget(const Bitmap& b) {
    if (b.isNull()) return;
    drawRecord().targets.erase(b.impl());
    drawRecord().glyphStrips.erase(b.impl());
}

void carry(const Bitmap& from, const Bitmap& to) {
    if (!drawRecord().on) return;
    const auto it = drawRecord().targets.find(from.impl());
    if (it == drawRecord().targets.end()) return;
    // What falls outside a smaller copy is gone.
    const Rect bounds{0, 0, to.width(), to.height()};
    std::vector<DrawnText> kept;
    for (DrawnText d : it->second.texts) {
        d.shown = commonBox(d.shown, bounds);
        d.covered = commonBox(d.covered, d.shown);
        if (!d.shown.empty()) kept.push_back(std::move(d));
    }
    drawRecord().targets[to.impl()].texts = std::move(kept);
}

} // namespace drawrec

} // namespace plat
