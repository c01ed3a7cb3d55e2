#pragma once
// The toolkit's text-drawing objects.
//
// A bitmap font is a strip of 256 fixed-size glyph cells in one monochrome
// bitmap; drawing a character is one block transfer of its cell, so ink takes
// the target context's text colour and the cell background its background
// colour. The strip comes from a ".bmm" file (found through the "XNR_BMM"
// setting), from the built-in 8 x 12 table, or, when the file is missing, from
// cells rendered once with Arial. `textFontArial` offers the same drawing and
// measuring calls on a proportional system font.
//
// The ".bmm" file's layout and lookup are in toolkit/bmm_font_file.h.
//
// GUI thread only. Nothing changes in a font after construction except the
// alignment, which every caller sets before it draws.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"

// Alignment flags of `textFont::setAlign` and of the drawn items: horizontal
// from bits 1-2 (6 centres on x, else 2 puts the right edge on x, else the left
// edge), vertical from bits 3-4 (24 centres on y, else 8 puts the bottom edge on
// y, else the top edge).
enum : uint32_t {
    AlignLeft = 0,
    AlignTop = 0,
    AlignRight = 2,
    AlignHCenter = 6,
    AlignBottom = 8,
    AlignVCenter = 24,
};

// The built-in 8 x 12 glyphs: rows of 256 bytes top to bottom, byte k of a row
// is glyph k, 0 bits ink. Codes 0, 9, 32 and 255 are blank.
constexpr int BuiltinFontWidth = 8;
constexpr int BuiltinFontHeight = 12;
constexpr size_t BuiltinFontBytes = 256 * BuiltinFontHeight;
extern const std::array<uint8_t, BuiltinFontBytes> builtinFont8x12;

// Longest run of number characters drawn as one group (longer runs continue
// as a new group).
constexpr int MaxGroupedRun = 99;
// Width in pixels of the digit-group mark.
constexpr int GroupMarkWidth = 3;

class textFont {
  public:
    // Builds a font of w x h cells. 8 x 12 takes the built-in table and opens no
    // file whatever the name. Any other size reads `fileName` (found as
    // findBmmFontFile says); a missing or unreadable file shows "Can't find file %s" when
    // `showError` is set, and the cells are rendered from Arial either way.
    // `window` is accepted for the callers' sake (any context is compatible).
    textFont(plat::Window* window, const std::string& fileName, int w, int h, bool showError);
    virtual ~textFont();
    textFont(const textFont&) = delete;
    textFont& operator=(const textFont&) = delete;

    // Alignment for the next outputs from the AlignXxx flags above.
    void setAlign(plat::Dc* dc, uint32_t flags);

    // Draws `count` characters at (x, y) moved by the alignment; each advances
    // by the cell width, backwards when `reverse` is set.
    virtual void drawString(plat::Dc* dc, int x, int y, const char* text, int count, bool reverse = false);
    // w x count; with grouping plus 3 per digit-group mark (a leading '-' is
    // not a digit).
    virtual int textWidth(const char* text, int count, bool grouping = false);
    virtual int charWidth(unsigned char c);

    // drawString of a terminated text, forward.
    void drawText(plat::Dc& dc, int x, int y, const char* text);
    // One cell at (x, y), no alignment.
    void drawGlyph(plat::Dc* dc, int x, int y, unsigned char c);
    // Draws `text` with group marks between the thousands of its numbers and
    // returns the x behind it. A null or empty text draws nothing.
    int drawClipped(plat::Dc* dc, const char* text, int x, int y);
    // Draws one run of digits (and '-') right-aligned ending at xRight with a
    // mark between groups of three counted from the right. Uses the alignment
    // the caller set; y is the baseline row below the cells.
    void drawClippedPart(plat::Dc* dc, const char* digits, int xRight, int y);

    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    int horizontalMode() const { return horizontalMode_; } // 0 left, 1 centred, 2 right
    int verticalOffset() const { return verticalOffset_; } // 0, -h/2 or -h
    // The glyph strip (256 x w by h, monochrome), null for textFontArial.
    const plat::Bitmap& strip() const { return stripBitmap_; }
    // The 3 x h digit-group mark (monochrome).
    const plat::Bitmap& mark() const { return markBitmap_; }
    // textFontArial: the system font it measures, which the caller selects into
    // the context before drawing; null for the bitmap fonts.
    const plat::Font* systemFont() const { return hasSystemFont_ ? &systemFont_ : nullptr; }

  protected:
    // For textFontArial: no strip, no mark.
    textFont() = default;

    int cellWidth_ = 0;
    int cellHeight_ = 0;
    int verticalOffset_ = 0;
    int horizontalMode_ = 0;
    uint32_t rasterOperation_ = plat::RopSrcCopy;
    plat::Font systemFont_;
    bool hasSystemFont_ = false;

  private:
    void buildStrip(const std::vector<uint8_t>& bits, bool fromBuiltin);
    void renderFromArial();
    void buildMark();
    int drawOtherRun(plat::Dc* dc, const char* run, int count, int x, int y);
    int drawNumberRun(plat::Dc* dc, const char* run, int count, int x, int y);

    std::unique_ptr<plat::Dc> glyphDc_;
    plat::Bitmap stripBitmap_;
    std::unique_ptr<plat::Dc> markDc_;
    plat::Bitmap markBitmap_;
};

// The same calls on a proportional system font. drawString writes with the
// font the context has selected (the caller selects `systemFont()`), textWidth sums
// the measured character widths and ignores grouping.
class textFontArial : public textFont {
  public:
    textFontArial(plat::Window* window, const plat::Font& font);

    void drawString(plat::Dc* dc, int x, int y, const char* text, int count, bool reverse = false) override;
    int textWidth(const char* text, int count, bool grouping = false) override;
    int charWidth(unsigned char c) override;

  private:
    std::array<uint8_t, 256> widths_{};
};

// The shared fonts of the process, made once by initToolkit (toolkit_init.h):
// the 8 x 12 bitmap font and Arial (15 pixels, weight 500). Null before that
// and after freeSharedFonts.
textFont* sharedBitmapFont();
textFontArial* sharedArialFont();
// The font of an item that is given none: the shared Arial font when it
// exists, else the shared 8 x 12 font (null when neither exists).
textFont* defaultItemFont();
// Creates the shared fonts that do not exist yet and frees them; callers hold
// windowClassLock() (initToolkit does).
void createSharedFonts();
void freeSharedFonts();
