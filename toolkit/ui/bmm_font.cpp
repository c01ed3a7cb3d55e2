/*
 * Draws and measures text, either by copying fixed cells out of a glyph strip or through a system
 * font. The constructor fills the strip and a small group mark once, and drawing then only copies
 * from them. Text with numbers is split into runs; each number run is measured with its marks and
 * then drawn from its right end leftwards. Alignment is state kept in the font object, so it must
 * be set before each output, and number drawing overrides it for a moment and puts it back. Two
 * process-wide instances are owned here and handed out as plain pointers.
 */
#include "toolkit/ui/bmm_font.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/draw_record.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/bmm_font_file.h"

namespace {

// Points and commas are not number characters, so "12.5" splits into "12", "." and "5".
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-';
}

int numberRunLength(const char* p) {
    int n = 0;
    // The cap keeps a run within drawNumberRun's buffer. The terminating zero is not a number
    // character, so it ends the loop by itself.
    while (n < MaxGroupedRun && isNumberChar(p[n]))
        ++n;
    return n;
}

int otherRunLength(const char* p) {
    int n = 0;
    // The zero needs its own test here, as it would otherwise count as an ordinary character.
    while (p[n] != '\0' && !isNumberChar(p[n]))
        ++n;
    return n;
}

} // namespace

// ---- textFont ----

textFont::textFont(plat::Window* /*window*/, const std::string& fileName, int w, int h, bool showError) {
    // At least one pixel each way, so the bitmaps are never empty.
    cellWidth_ = std::max(w, 1);
    cellHeight_ = std::max(h, 1);
    if (cellWidth_ == BuiltinFontWidth && cellHeight_ == BuiltinFontHeight) {
        buildStrip({}, true);
        buildMark();
        plat::noteGlyphStrip(stripBitmap_, cellWidth_);
        return;
    }
    const std::string path = findBmmFontFile(fileName);
    std::vector<uint8_t> rows;
    if (readBmmFontFile(path, cellWidth_, cellHeight_, rows)) {
        buildStrip(rows, false);
    } else {
        if (showError)
            plat::userPrompt().messageBox("Can't find file " + path, "ERROR", plat::MbOk | plat::MbTaskModal);
        // The blank strip and its context must exist first, because renderFromArial draws through
        // glyphDc_.
        buildStrip({}, false);
        renderFromArial();
    }
    buildMark();
    plat::noteGlyphStrip(stripBitmap_, cellWidth_);
}

textFont::~textFont() = default;

// The last argument of fromMonoBits is the bytes per row. 256 cells of w pixels take 256 * w / 8 =
// 32 * w bytes, so width 10 needs 320; the built-in table's 8-pixel cells need 256. Empty bits
// give a fresh strip to draw into.
void textFont::buildStrip(const std::vector<uint8_t>& bits, bool fromBuiltin) {
    const int width = 256 * cellWidth_;
    if (fromBuiltin)
        stripBitmap_ = plat::Bitmap::fromMonoBits(width, cellHeight_, builtinFont8x12, 256);
    else if (!bits.empty())
        stripBitmap_ = plat::Bitmap::fromMonoBits(width, cellHeight_, bits, 32 * cellWidth_);
    else
        stripBitmap_ = plat::Bitmap(width, cellHeight_, 1);
    glyphDc_ = std::make_unique<plat::Dc>(stripBitmap_);
    glyphDc_->setTextColor(plat::Black);
    glyphDc_->setBkColor(plat::White);
}

// Cells drawn from Arial at the cell height, each squeezed into the cell
// width when it is wider; code 0 stays blank.
void textFont::renderFromArial() {
    plat::ensureGuiApp();
    const plat::Font font{"Arial", cellHeight_, 400, false};
    for (int code = 1; code < 256; ++code) {
        const std::string s(1, static_cast<char>(code));
        plat::Dc measure;
        measure.selectFont(font);
        const int textW = measure.textExtent(s).cx;
        // A character without width leaves its cell untouched and avoids an empty bitmap.
        if (textW <= 0) continue;
        plat::Bitmap cell(textW, cellHeight_, 1);
        plat::Dc cellDc(cell);
        cellDc.selectFont(font);
        cellDc.setTextColor(plat::Black);
        cellDc.setBkColor(plat::White);
        cellDc.textOut(0, 0, s);
        // A narrower glyph keeps its width at the left of its cell, while one 14 wide is squeezed
        // into a 10-wide cell. With that width, code 65 lands at x = 650.
        const int drawnW = std::min(textW, cellWidth_);
        glyphDc_->stretchBlt(code * cellWidth_, 0, drawnW, cellHeight_, cellDc, 0, 0, textW, cellHeight_);
    }
}

// A small comma: columns 0-1 of rows h-3 and h-2 and column 0 of row h-1.
void textFont::buildMark() {
    markBitmap_ = plat::Bitmap(GroupMarkWidth, cellHeight_, 1);
    const int h = cellHeight_;
    // In a 12-pixel cell these are rows 9 and 10, with the tail of the comma in row 11.
    for (int row : {h - 3, h - 2}) {
        markBitmap_.setPixel(0, row, plat::Black);
        markBitmap_.setPixel(1, row, plat::Black);
    }
    markBitmap_.setPixel(0, h - 1, plat::Black);
    markDc_ = std::make_unique<plat::Dc>(markBitmap_);
    markDc_->setTextColor(plat::Black);
    markDc_->setBkColor(plat::White);
}

void textFont::setAlign(plat::Dc* /*dc*/, uint32_t flags) {
    // The centre value 6 contains the right-edge bit 2, so the whole mask is compared first; a
    // plain bit test would take right for centre. The vertical flags 24 and 8 work the same way.
    if ((flags & AlignHCenter) == AlignHCenter)
        horizontalMode_ = 1;
    else if (flags & AlignRight)
        horizontalMode_ = 2;
    else
        horizontalMode_ = 0;
    // Integer division rounds towards zero: a height of 15 gives an offset of -7.
    if ((flags & AlignVCenter) == AlignVCenter)
        verticalOffset_ = -cellHeight_ / 2;
    else if (flags & AlignBottom)
        verticalOffset_ = -cellHeight_;
    else
        verticalOffset_ = 0;
}

void textFont::drawString(plat::Dc* dc, int x, int y, const char* text, int count, bool reverse) {
    if (dc == nullptr || text == nullptr || count <= 0 || !glyphDc_) return;
    const int w = cellWidth_;
    y += verticalOffset_;
    // Three characters 8 wide at x = 100 start at 76 when right-aligned and at 88 when centred.
    if (horizontalMode_ == 2)
        x -= w * count;
    else if (horizontalMode_ == 1)
        x -= (w * count) / 2;
    for (int i = 0; i < count; ++i) {
        // Without the unsigned cast, codes above 127 could turn negative and point left of the
        // strip.
        const int c = static_cast<unsigned char>(text[i]);
        dc->bitBlt(x, y, w, cellHeight_, *glyphDc_, c * w, 0, rasterOperation_);
        x += reverse ? -w : w;
    }
}

int textFont::textWidth(const char* text, int count, bool grouping) {
    if (count <= 0) return 0;
    int width = cellWidth_ * count;
    if (!grouping) return width;
    const bool sign = text != nullptr && text[0] == '-';
    // One mark goes before each full group of three except the leading one. "1234567" has (7 - 1)
    // / 3 = 2 marks and is 62 wide with 8-pixel cells; "-123456" has (7 - 2) / 3 = 1 and is 59
    // wide.
    return width + GroupMarkWidth * (sign ? (count - 2) / 3 : (count - 1) / 3);
}

int textFont::charWidth(unsigned char /*c*/) {
    return cellWidth_;
}

void textFont::drawText(plat::Dc& dc, int x, int y, const char* text) {
    if (text == nullptr) return;
    drawString(&dc, x, y, text, static_cast<int>(std::strlen(text)), false);
}

void textFont::drawGlyph(plat::Dc* dc, int x, int y, unsigned char c) {
    if (dc == nullptr || !glyphDc_) return;
    dc->bitBlt(x, y, cellWidth_, cellHeight_, *glyphDc_, c * cellWidth_, 0, rasterOperation_);
}

int textFont::drawClipped(plat::Dc* dc, const char* text, int x, int y) {
    if (text == nullptr) return x;
    // Runs alternate, number runs first; a number run longer than the group
    // buffer continues as a fresh number run behind it.
    bool number = true;
    for (const char* p = text; *p != '\0'; number = !number) {
        const int n = number ? numberRunLength(p) : otherRunLength(p);
        // A run may be empty: "A1234" starts with a number run of length 0, which is skipped, then
        // draws "A" and then "1234".
        if (n > 0) x = number ? drawNumberRun(dc, p, n, x, y) : drawOtherRun(dc, p, n, x, y);
        p += n;
    }
    return x;
}

int textFont::drawOtherRun(plat::Dc* dc, const char* run, int count, int x, int y) {
    drawString(dc, x, y, run, count, false);
    return x + textWidth(run, count, false);
}

int textFont::drawNumberRun(plat::Dc* dc, const char* run, int count, int x, int y) {
    char digits[MaxGroupedRun + 1];
    // Fits with its terminator because numberRunLength never returns more than MaxGroupedRun.
    std::memcpy(digits, run, static_cast<size_t>(count));
    digits[count] = '\0';
    const int grouped = textWidth(digits, count, true);
    const int savedMode = horizontalMode_;
    const int savedOffset = verticalOffset_;
    // drawClippedPart passes a right edge and a bottom line, so the font has to align right and
    // bottom while it runs.
    horizontalMode_ = 2;
    verticalOffset_ = -cellHeight_;
    // The caller's vertical alignment still applies, so the digits sit on the
    // same rows as the rest of the text.
    drawClippedPart(dc, digits, x + grouped, y + cellHeight_ + savedOffset);
    // Put back because the next run of the same text, and other users of the font, rely on the
    // caller's alignment.
    horizontalMode_ = savedMode;
    verticalOffset_ = savedOffset;
    return x + grouped;
}

// Works from the last group to the first. With 8-pixel cells and xRight 162, "1234567" draws "567"
// from 138, a mark at 135, "234" from 111, a mark at 108 and "1" from 100. Up to three characters
// are drawn without a mark.
void textFont::drawClippedPart(plat::Dc* dc, const char* digits, int xRight, int y) {
    if (digits == nullptr) return;
    int end = static_cast<int>(std::strlen(digits));
    int start = std::max(end - 3, 0);
    drawString(dc, xRight, y, digits + start, end - start, false);
    while (start > 0) {
        // For "-123456", "123" is already drawn when the sign is found. The group is then drawn
        // again as "-123" against the same right edge, so the digits land on themselves.
        if (digits[start - 1] == '-') {
            // The sign belongs to its group: no mark between them.
            start = std::max(start - 3, 0);
            drawString(dc, xRight, y, digits + start, end - start, false);
            continue;
        }
        // Steps left over the group just drawn plus the mark's width, which gives the mark's left
        // edge and the next group's right edge.
        xRight -= GroupMarkWidth + textWidth(digits + start, end - start, false);
        if (dc != nullptr && markDc_)
            dc->bitBlt(xRight, y - cellHeight_, GroupMarkWidth, cellHeight_, *markDc_, 0, 0);
        end = start;
        start = std::max(end - 3, 0);
        drawString(dc, xRight, y, digits + start, end - start, false);
    }
}

// ---- textFontArial ----

textFontArial::textFontArial(plat::Window* /*window*/, const plat::Font& font) {
    plat::ensureGuiApp();
    systemFont_ = font;
    hasSystemFont_ = true;
    plat::Dc measure;
    measure.selectFont(font);
    // A space is enough to get the line height, which setAlign uses for the vertical offsets.
    cellHeight_ = measure.textExtent(" ").cy;
    for (int c = 0; c < 256; ++c) {
        const int w = measure.textExtent(std::string(1, static_cast<char>(c))).cx;
        // Widths are kept in one byte each, so they are limited to 255.
        widths_[static_cast<size_t>(c)] = static_cast<uint8_t>(std::clamp(w, 0, 255));
    }
}

void textFontArial::drawString(plat::Dc* dc, int x, int y, const char* text, int count, bool /*reverse*/) {
    if (dc == nullptr || text == nullptr || count <= 0) return;
    // Widths vary by character, so the alignment shift comes from the summed widths and not from
    // count times a cell width.
    const int width = textWidth(text, count, false);
    if (horizontalMode_ == 2)
        x -= width;
    else if (horizontalMode_ == 1)
        x -= width / 2;
    dc->textOut(x, y + verticalOffset_, std::string(text, static_cast<size_t>(count)));
}

int textFontArial::textWidth(const char* text, int count, bool /*grouping*/) {
    if (text == nullptr) return 0;
    int width = 0;
    for (int i = 0; i < count; ++i)
        width += widths_[static_cast<unsigned char>(text[i])];
    return width;
}

int textFontArial::charWidth(unsigned char c) {
    return widths_[c];
}

// ---- shared fonts ----

namespace {
// These own the fonts; the functions below hand out plain pointers that callers must not delete.
std::unique_ptr<textFont> sharedBitmap;
std::unique_ptr<textFontArial> sharedArial;
} // namespace

textFont* sharedBitmapFont() {
    return sharedBitmap.get();
}
textFontArial* sharedArialFont() {
    return sharedArial.get();
}

textFont* defaultItemFont() {
    if (sharedArial) return sharedArial.get();
    return sharedBitmap.get();
}

void createSharedFonts() {
    // A font that already exists is kept, so a repeated call leaves pointers handed out earlier
    // valid.
    if (!sharedBitmap)
        sharedBitmap =
            std::make_unique<textFont>(nullptr, "myFont.bmm", BuiltinFontWidth, BuiltinFontHeight, false);
    if (!sharedArial)
        sharedArial = std::make_unique<textFontArial>(nullptr, plat::Font{"Arial", 15, 500, false});
}

// Pointers obtained before this call dangle afterwards, so whatever still draws with these fonts
// has to be finished first.
void freeSharedFonts() {
    sharedBitmap.reset();
    sharedArial.reset();
}
