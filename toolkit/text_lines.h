#pragma once
// The line ring behind the scrolling text window, without any window.
//
// A fixed number of slots each hold one line of L character cells and L
// attribute bytes (background palette index in the high nibble, foreground in
// the low one). Lines are numbered 0 (oldest) to lineCount() - 1; the slot of a
// line is (ring start + line) mod slot count, so once the ring is full a new
// line reuses the oldest slot.
//
// A cell is shown selected by swapping its attribute nibbles, so a selected
// cell of ordinary text (background 0) has foreground index 0; clearing and
// copying the selection recognise selected cells by that foreground index.
// The selection's start and end are kept as line numbers, which stay in order
// across the ring's wrap point.
//
// Colours are COLORREF values (0x00BBGGRR); the palette keeps them in the
// palette-relative form with 0x02 in the top byte.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {
class RawFile;
}

// Where lines are printed: the text window, or the bare ring in tests.
class TextPrinter {
  public:
    virtual ~TextPrinter() = default;
    // Writes `text` into the last line (a new one when `newLine` is set) from
    // `column` with attribute background * 16 + foreground; returns 0.
    virtual int printIdx(const char* text, int column, int foreground, int background, int newLine,
                         int batch) = 0;
    virtual int lineLength() const = 0;
};

struct TextCell {
    int column = 0;
    int line = 0;
    bool operator==(const TextCell&) const = default;
};

struct TextSelection {
    TextCell start;
    TextCell end;
    int lastDirection = 0; // +1 forward, -1 backward, 0 none yet
    bool fresh = false;    // the drag has not left its first cell yet
};

class TextLines : public TextPrinter {
  public:
    static constexpr int MaxLineLength = 300;
    static constexpr int PaletteSize = 16;
    static constexpr uint8_t NewStoreAttribute = 2; // green on background
    static constexpr uint8_t ClearedAttribute = 1;  // red on background
    static constexpr uint8_t LineEndAttribute = 0;

    // `lineLength` above MaxLineLength is cut to it. A failed allocation
    // leaves the ring without a store (hasStore() false); nothing may be
    // printed into it then.
    TextLines(int capacity, int lineLength, uint32_t background);

    bool hasStore() const { return !store_.empty(); }
    int slotCount() const { return slots_; }
    int lineLength() const override { return length_; }
    int lineCount() const { return lineCount_; }
    int ringStart() const { return ringStart_; }
    int slotOf(int line) const { return (ringStart_ + line) % slots_; }
    bool validCell(TextCell c) const;

    char* text(int slot) { return store_.data() + 2 * static_cast<size_t>(slot) * length_; }
    const char* text(int slot) const { return store_.data() + 2 * static_cast<size_t>(slot) * length_; }
    uint8_t* attributes(int slot) { return reinterpret_cast<uint8_t*>(text(slot) + length_); }
    const uint8_t* attributes(int slot) const {
        return reinterpret_cast<const uint8_t*>(text(slot) + length_);
    }
    char character(TextCell c) const { return text(slotOf(c.line))[c.column]; }
    uint8_t attribute(TextCell c) const { return attributes(slotOf(c.line))[c.column]; }
    // The line's cells up to its first 0 character.
    std::string lineText(int line) const;

    // Palette ---------------------------------------------------------------
    uint32_t paletteEntry(int index) const { return palette_[index]; }
    // Without the palette-relative flag, ready for drawing.
    uint32_t paletteColor(int index) const { return palette_[index] & 0x00FFFFFFu; }
    // Palette entry 0 is the background.
    void setBackground(uint32_t colour);
    // The nearest palette entry (smallest sum of squared component
    // differences); on a tie the lowest index, so the background wins.
    int colorIndex(uint32_t colour) const;

    // Lines -----------------------------------------------------------------
    // L - 2 blanks in red, then CR and LF with attribute 0.
    void clearLine(int slot);
    // Appends a cleared line; when the ring is full the oldest line goes.
    // Returns true when the ring wrapped.
    bool newLine();
    // Writes up to L - column characters of `text` into the last line; returns
    // the count written (0 for a column outside the line).
    int writeLast(const char* text, int column, uint8_t attribute);
    // printIdx without drawing.
    int printIdx(const char* text, int column, int foreground, int background, int newLine,
                 int batch) override;
    // A new line holding `first`, a blank and `second`, cut at L; the cells of
    // `first` take `firstAttribute`, the rest `secondAttribute`, the cells
    // behind the text character 0 with attribute 1. Returns true on a wrap.
    bool addLinePair(const char* first, const char* second, uint8_t firstAttribute, uint8_t secondAttribute);
    // One cleared line 0 at slot 0, ring start 0.
    void reset();
    // Every line in order, each as its first L - 2 characters (0 as blank)
    // and a line feed: the text file the window saves.
    std::string savedText() const;

    // Selection -------------------------------------------------------------
    // Told about every cell whose attribute changed by the selection.
    void setCellChanged(std::function<void(TextCell)> onChanged) { cellChanged_ = std::move(onChanged); }
    const TextSelection& selection() const { return selection_; }
    static bool isSelectedAttribute(uint8_t a) { return (a & 0x0F) == 0; }
    bool isSelected(TextCell c) const { return isSelectedAttribute(attribute(c)); }
    // Swaps the cell's nibbles unless its character is 0; true when it did.
    bool toggleCell(TextCell c);
    // Takes every highlight back (see the .cpp for the one-cell case).
    void removeHighlight();
    // A drag begins on `c`: start and end, fresh, no direction.
    void beginDrag(TextCell c);
    // The drag reached `c`: toggles the cells between the end and `c`.
    void dragTo(TextCell c);
    // Removes the highlight and highlights the word of name characters
    // around `c`; nothing when `c` holds no name character.
    void selectWord(TextCell c);
    // The selected characters; unselected gaps become one CR LF, a trailing
    // CR LF is dropped.
    std::string selectedText() const;

  private:
    int compare(TextCell a, TextCell b) const;
    bool step(TextCell& c, int direction) const;
    TextCell walkStart(int direction) const;
    void walk(TextCell from, TextCell to, int direction);

    int slots_ = 0;
    int length_ = 0;
    int lineCount_ = 1;
    int ringStart_ = 0;
    std::vector<char> store_;
    uint32_t palette_[PaletteSize] = {};
    TextSelection selection_;
    std::function<void(TextCell)> cellChanged_;
};

// Prints a text file into `out` line by line and returns its size.
// At most `byteLimit` bytes are read. When `marker` is given (non-empty) and
// occurs in the text, every line is printed in foreground 1 and
// `*markerFound` is set to 1; otherwise lines take `foreground`. Lines end at
// CR, LF or a 0 byte; longer lines than L - 1 characters continue on the next
// output line. A buffer that cannot be allocated is reported as a new line.
long long showTextFile(plat::RawFile& file, TextPrinter& out, int foreground, size_t byteLimit,
                       const char* marker, int column, int* markerFound);
