/*
 * Keeps the lines of a scrolling text window in one buffer used as a ring, lets the mouse
 * highlight cells in it, and prints text files through the TextPrinter interface. Printed text
 * enters through newLine, which picks and clears a slot, and writeLast, which fills the newest
 * line; lines are found through slotOf, so nothing moves when the ring wraps. Highlighting has no
 * storage of its own: toggleCell swaps colour nibbles, and the selection code reads that state
 * back from the attributes. A drag must begin with beginDrag before dragTo extends it.
 */
#include "toolkit/text_lines.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* TextLinesTag = "textlines";
constexpr uint32_t PaletteFlag = 0x02000000u;

constexpr uint32_t paletteRgb(unsigned r, unsigned g, unsigned b) {
    // Red sits in the low byte, so paletteRgb(50, 128, 168) gives 0x02A88032. Each component must
    // stay within 255, or it would spill into the next one.
    return PaletteFlag | r | g << 8 | b << 16;
}

// Entry 0 is only a placeholder, which the constructor replaces with the window's background.
// Black therefore has an entry of its own, index 13.
constexpr uint32_t InitialPalette[TextLines::PaletteSize] = {
    0,
    paletteRgb(255, 0, 0),
    paletteRgb(0, 255, 0),
    paletteRgb(0, 0, 255),
    paletteRgb(128, 128, 0),
    paletteRgb(128, 0, 128),
    paletteRgb(0, 128, 128),
    paletteRgb(128, 128, 128),
    paletteRgb(192, 192, 192),
    paletteRgb(255, 255, 0),
    paletteRgb(255, 0, 255),
    paletteRgb(0, 255, 255),
    paletteRgb(255, 255, 255),
    paletteRgb(0, 0, 0),
    paletteRgb(0, 128, 0),
    paletteRgb(50, 128, 168),
};

uint8_t swapNibbles(uint8_t a) {
    // Green text on the background, 0x02, becomes 0x20 and so has foreground index 0; a second
    // swap gives 0x02 back.
    return static_cast<uint8_t>((a << 4) | (a >> 4));
}

} // namespace

// At least one slot is kept because slotOf divides by the slot count, and at least two characters
// because clearLine reserves the last two cells of a line.
TextLines::TextLines(int capacity, int lineLength, uint32_t background)
    : slots_(std::max(capacity, 1)), length_(std::clamp(lineLength, 2, MaxLineLength)) {
    std::copy(std::begin(InitialPalette), std::end(InitialPalette), palette_);
    palette_[0] = PaletteFlag | (background & 0x00FFFFFFu);
    try {
        // Each slot takes its characters and then as many attribute bytes, so 100 lines of 80 need
        // 16000 bytes. The characters start as 0, which toggleCell refuses to highlight.
        store_.resize(2 * static_cast<size_t>(slots_) * length_);
    } catch (const std::bad_alloc&) {
        logError(TextLinesTag, "no memory for %d lines of %d characters", slots_, length_);
        return;
    }
    for (int s = 0; s < slots_; ++s)
        std::memset(attributes(s), NewStoreAttribute, length_);
}

bool TextLines::validCell(TextCell c) const {
    return c.line >= 0 && c.line < lineCount_ && c.column >= 0 && c.column < length_;
}

std::string TextLines::lineText(int line) const {
    // A line can fill all its cells without a 0, and its attribute bytes follow directly, so the
    // search has to stop at the line length.
    const char* t = text(slotOf(line));
    return std::string(t, strnlen(t, length_));
}

// Palette -------------------------------------------------------------------

void TextLines::setBackground(uint32_t colour) {
    palette_[0] = PaletteFlag | (colour & 0x00FFFFFFu);
}

int TextLines::colorIndex(uint32_t colour) const {
    auto component = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < PaletteSize; ++i) {
        long d = 0;
        // The three shifts leave out the top byte, so the palette flag does not count towards the
        // distance.
        for (int shift : {0, 8, 16}) {
            long diff = component(colour, shift) - component(palette_[i], shift);
            d += diff * diff;
        }
        // The strict comparison keeps the first of equal entries: with a black background, black
        // gives index 0 and not 13.
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Lines ---------------------------------------------------------------------

void TextLines::clearLine(int slot) {
    char* t = text(slot);
    uint8_t* a = attributes(slot);
    std::memset(t, ' ', length_ - 2);
    std::memset(a, ClearedAttribute, length_ - 2);
    t[length_ - 2] = '\r';
    t[length_ - 1] = '\n';
    // Swapping the nibbles of 0 gives 0 again, so isSelected reports the two line-end cells as
    // selected whether or not they were toggled.
    a[length_ - 2] = LineEndAttribute;
    a[length_ - 1] = LineEndAttribute;
}

bool TextLines::newLine() {
    bool wrapped = false;
    if (++lineCount_ > slots_) {
        lineCount_ = slots_;
        ringStart_ = (ringStart_ + 1) % slots_;
        wrapped = true;
        // The selection keeps pointing at the same text.
        selection_.start.line = std::max(selection_.start.line - 1, 0);
        selection_.end.line = std::max(selection_.end.line - 1, 0);
    }
    // The slot must be worked out after the ring start has moved, or the wrong line would be
    // blanked.
    clearLine(slotOf(lineCount_ - 1));
    return wrapped;
}

int TextLines::writeLast(const char* text, int column, uint8_t attribute) {
    if (text == nullptr || column < 0 || column >= length_) return 0;
    // At most the cells from the column to the line's end are written: at column 75 of 80, five
    // characters. No terminator is copied, so the cells behind the text keep what they held.
    int n = static_cast<int>(strnlen(text, length_ - column));
    int slot = slotOf(lineCount_ - 1);
    std::memcpy(this->text(slot) + column, text, n);
    std::memset(attributes(slot) + column, attribute, n);
    return n;
}

int TextLines::printIdx(const char* text, int column, int foreground, int background, int newLine, int) {
    if (!hasStore()) return 0;
    if (newLine) this->newLine();
    // Only the low four bits of each index count; foreground 2 on background 1 is stored as 0x12.
    // The written count is dropped, as callers of the interface get 0.
    writeLast(text, column, static_cast<uint8_t>((background & 0x0F) << 4 | (foreground & 0x0F)));
    return 0;
}

bool TextLines::addLinePair(const char* first, const char* second, uint8_t firstAttribute,
                            uint8_t secondAttribute) {
    bool wrapped = newLine();
    int slot = slotOf(lineCount_ - 1);
    std::string joined = std::string(first != nullptr ? first : "") + ' ' + (second != nullptr ? second : "");
    // For "ab" and "xyz" the first two cells take the first attribute and the next four, blank
    // included, the second. The joined text is longer than the first part before the cut, so the
    // second length cannot go below 0; it is 0 when the first part fills the line.
    int firstLength = static_cast<int>(std::min(std::strlen(first != nullptr ? first : ""), size_t(length_)));
    int n = std::min(static_cast<int>(joined.size()), length_);
    char* t = text(slot);
    uint8_t* a = attributes(slot);
    std::memset(t, 0, length_);
    std::memset(a, ClearedAttribute, length_);
    std::memcpy(t, joined.data(), n);
    std::memset(a, firstAttribute, firstLength);
    std::memset(a + firstLength, secondAttribute, n - firstLength);
    return wrapped;
}

void TextLines::reset() {
    ringStart_ = 0;
    // The other slots keep their old bytes. They are out of reach with a count of 1, and newLine
    // clears each one before it is used again.
    lineCount_ = 1;
    clearLine(0);
    selection_.start = selection_.end = TextCell{};
}

std::string TextLines::savedText() const {
    std::string out;
    out.reserve(static_cast<size_t>(lineCount_) * (length_ - 1));
    for (int line = 0; line < lineCount_; ++line) {
        const char* t = text(slotOf(line));
        // Both line-end cells are left out and one line feed is added, so every line takes length_
        // - 1 bytes, as reserved above.
        for (int c = 0; c < length_ - 2; ++c)
            out.push_back(t[c] == 0 ? ' ' : t[c]);
        out.push_back('\n');
    }
    return out;
}

// Selection -----------------------------------------------------------------

bool TextLines::toggleCell(TextCell c) {
    if (!validCell(c)) return false;
    int slot = slotOf(c.line);
    if (text(slot)[c.column] == 0) return false;
    uint8_t& a = attributes(slot)[c.column];
    a = swapNibbles(a);
    // The listener is called after the swap, so it reads the new attribute when it looks at the
    // cell.
    if (cellChanged_) cellChanged_(c);
    return true;
}

void TextLines::removeHighlight() {
    if (!hasStore()) return;
    // Equal ends can mean one highlighted cell or no highlight at all, so the cell is toggled only
    // if it shows as selected.
    if (selection_.start == selection_.end) {
        if (validCell(selection_.end) && isSelected(selection_.end)) toggleCell(selection_.end);
        return;
    }
    // The sweep below covers the whole ring and goes by the attributes, so it does not need the
    // old start.
    selection_.start = selection_.end;
    for (int line = 0; line < lineCount_; ++line)
        for (int col = 0; col < length_; ++col)
            if (isSelected({col, line})) toggleCell({col, line});
}

// Nothing is highlighted yet; the fresh flag makes the first dragTo include this cell.
void TextLines::beginDrag(TextCell c) {
    selection_.start = selection_.end = c;
    selection_.fresh = true;
    selection_.lastDirection = 0;
}

int TextLines::compare(TextCell a, TextCell b) const {
    if (a.line != b.line) return a.line > b.line ? 1 : -1;
    if (a.column != b.column) return a.column > b.column ? 1 : -1;
    return 0;
}

// One cell on in `direction`, from the end of one line to the start of the
// next and back; false at either end of the ring.
bool TextLines::step(TextCell& c, int direction) const {
    TextCell n = c;
    n.column += direction;
    if (n.column >= length_) n = {0, n.line + 1};
    if (n.column < 0) n = {length_ - 1, n.line - 1};
    if (n.line < 0 || n.line >= lineCount_) return false;
    c = n;
    return true;
}

// The first cell a continuing walk toggles: one past the end, except that a
// step forward past the last column stays on it.
TextCell TextLines::walkStart(int direction) const {
    TextCell c = selection_.end;
    if (direction > 0) {
        c.column = std::min(c.column + 1, length_ - 1);
        return c;
    }
    // At the very first cell of the ring the step fails and leaves c alone, so the walk starts on
    // the selection's end itself.
    step(c, direction);
    return c;
}

void TextLines::walk(TextCell from, TextCell to, int direction) {
    TextCell c = from;
    // The toggle comes before the test, so the target is included, and direction 0 toggles just
    // one cell. The guard bounds the loop by the number of cells in the ring.
    for (long guard = static_cast<long>(lineCount_) * length_; guard >= 0; --guard) {
        toggleCell(c);
        if (c == to || direction == 0 || !step(c, direction)) break;
    }
}

void TextLines::dragTo(TextCell target) {
    if (!validCell(target)) return;
    int direction = compare(target, selection_.end);
    if (direction == 0 && !selection_.fresh) return;
    TextCell from = selection_.end;
    // A drag from column 5 to 8 toggles 5 to 8, and going on to 10 toggles 9 and 10. Turning back
    // to 7 starts on the old end and toggles 10, 9, 8 and 7, which takes their highlight off
    // again.
    if (selection_.lastDirection == 0 || direction == selection_.lastDirection) {
        if (selection_.fresh)
            selection_.fresh = false;
        else
            from = walkStart(direction);
    }
    walk(from, target, direction);
    selection_.end = target;
    selection_.lastDirection = direction;
}

void TextLines::selectWord(TextCell c) {
    removeHighlight();
    if (!validCell(c) || !isNameChar(character(c))) return;
    const char* t = text(slotOf(c.line));
    int first = c.column;
    int last = c.column;
    // The word is sought within one line only. If name characters fill columns 4 to 8 and the
    // click is on 6, first ends at 4 and last at 8.
    while (first > 0 && isNameChar(t[first - 1]))
        --first;
    while (last + 1 < length_ && isNameChar(t[last + 1]))
        ++last;
    for (int col = first; col <= last; ++col)
        toggleCell({col, c.line});
    selection_.start = {first, c.line};
    selection_.end = {last, c.line};
}

std::string TextLines::selectedText() const {
    const TextSelection& s = selection_;
    if (!hasStore()) return {};
    if (s.start == s.end) {
        if (!validCell(s.end) || !isSelected(s.end) || character(s.end) == 0) return {};
        return std::string(1, character(s.end));
    }
    int firstLine = std::clamp(std::min(s.start.line, s.end.line), 0, lineCount_ - 1);
    int lastLine = std::clamp(std::max(s.start.line, s.end.line), 0, lineCount_ - 1);
    // The columns are sorted apart from the lines, so the scan may begin before the selection or
    // run past it; the attribute test in the loop leaves out the surplus cells.
    int firstColumn = std::min(s.start.column, s.end.column);
    int lastColumn = std::max(s.start.column, s.end.column);
    std::string out;
    bool gap = false;
    for (int line = firstLine; line <= lastLine; ++line) {
        int from = line == firstLine ? firstColumn : 0;
        int to = line == lastLine ? lastColumn : length_ - 1;
        for (int col = from; col <= to; ++col) {
            char ch = character({col, line});
            if (ch != 0 && isSelected({col, line})) {
                out.push_back(ch);
                gap = false;
            } else if (!out.empty() && !gap) {
                out += "\r\n";
                gap = true;
            }
        }
    }
    if (out.ends_with("\r\n")) out.resize(out.size() - 2);
    return out;
}

// Text files ------------------------------------------------------------------

long long showTextFile(plat::RawFile& file, TextPrinter& out, int foreground, size_t byteLimit,
                       const char* marker, int column, int* markerFound) {
    if (markerFound != nullptr) *markerFound = 0;
    long long size = file.size();
    if (size <= 0) return size;
    size_t want = std::min(static_cast<size_t>(size), byteLimit);
    std::string buffer;
    try {
        buffer.resize(want);
    } catch (const std::bad_alloc&) {
        out.printIdx("Fail to alocate buffer for message!", 0, 1, 0, 1, 0);
        return size;
    }
    long long got = file.read(buffer.data(), want);
    // A failed read leaves an empty buffer: nothing is printed, yet the file size is still
    // returned.
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (marker != nullptr && *marker != 0 && buffer.find(marker) != std::string::npos) {
        foreground = 1;
        if (markerFound != nullptr) *markerFound = 1;
    }
    auto isBreak = [](char c) { return c == '\r' || c == '\n' || c == 0; };
    // Each output line takes what fits from the column on, and the rest of a
    // long line follows on the next; a column outside the line still moves on.
    int fits = std::min(out.lineLength() - 1, out.lineLength() - column);
    size_t maxPiece = static_cast<size_t>(std::max(fits, 1));
    size_t i = 0;
    while (i < buffer.size()) {
        // Runs of breaks are skipped together, so CR LF counts as one line end and empty lines are
        // not printed.
        while (i < buffer.size() && isBreak(buffer[i]))
            ++i;
        if (i >= buffer.size()) break;
        size_t end = i;
        while (end < buffer.size() && !isBreak(buffer[end]) && end - i < maxPiece)
            ++end;
        std::string piece = buffer.substr(i, end - i);
        out.printIdx(piece.c_str(), column, foreground, 0, 1, 0);
        i = end;
    }
    return size;
}
