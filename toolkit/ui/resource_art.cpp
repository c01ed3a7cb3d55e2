#include "toolkit/ui/resource_art.h"

#include <array>

#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/window_state.h"

namespace {

struct ArtRow {
    int id;
    int imageWidth;
    int imageHeight;
    int images; // tiles side by side
};

// Bitmaps: tool strips and button faces. Later windows add their rows.
constexpr ArtRow artBitmaps[] = {
    {resart::MainToolStrip, 20, 20, 31},
    {resart::TaskListToolStrip, 18, 18, 6},
    {resart::PlotToolStrip, 16, 16, 26},
    {resart::NameListMarker, 14, 18, 1},
    {resart::ScopeToolStrip, 16, 16, 11},
    {121, 20, 20, 1}, // step right
    {122, 20, 20, 1}, // step left
    {123, 20, 20, 1}, // step right, pressed
    {124, 20, 20, 1}, // step left, pressed
    {201, 24, 24, 1}, // "Show P2P control"
    {204, 24, 24, 1}, // "Show X-Y plain view"
    {300, 48, 48, 1}, // the loader windows' picture
    // The algorithm editor: tool-button faces, modified icon, pane buttons, lamps.
    {151, 16, 16, 1}, {152, 16, 16, 1}, {153, 16, 16, 1}, {154, 16, 16, 1}, {156, 16, 16, 1},
    {157, 16, 16, 1}, {158, 16, 16, 1}, {159, 12, 12, 1}, {160, 12, 12, 1}, {161, 16, 16, 1},
    {162, 16, 16, 1}, {168, 16, 16, 1}, {169, 16, 16, 1}, {170, 16, 16, 1}, {171, 16, 16, 1},
    {231, 16, 16, 1}, {232, 16, 16, 1}, {233, 16, 16, 1},
    // The algorithm editor's block icons (drawn into the blocks and shown in the Add menu).
    {106, 24, 24, 1}, {112, 24, 24, 1}, {136, 24, 24, 1}, {137, 24, 24, 1}, {138, 24, 24, 1}, {139, 24, 24, 1},
    {140, 24, 24, 1}, {163, 24, 24, 1}, {164, 24, 24, 1}, {165, 24, 24, 1}, {166, 24, 24, 1}, {167, 24, 24, 1},
    {172, 24, 24, 1}, {173, 24, 24, 1}, {174, 24, 24, 1}, {176, 24, 24, 1}, {177, 24, 24, 1}, {178, 24, 24, 1},
    {179, 24, 24, 1}, {180, 24, 24, 1}, {181, 24, 24, 1}, {183, 24, 24, 1}, {184, 24, 24, 1}, {185, 24, 24, 1},
    {186, 24, 24, 1}, {187, 24, 24, 1}, {188, 24, 24, 1}, {189, 24, 24, 1}, {191, 24, 24, 1}, {192, 24, 24, 1},
    {193, 24, 24, 1}, {198, 24, 24, 1}, {199, 24, 24, 1}, {202, 24, 24, 1}, {203, 24, 24, 1}, {225, 24, 24, 1},
    {226, 24, 24, 1}, {227, 24, 24, 1}, {228, 24, 24, 1}, {234, 24, 24, 1}, {235, 24, 24, 1}, {236, 24, 24, 1},
    {237, 24, 24, 1}, {238, 24, 24, 1}, {239, 24, 24, 1}, {240, 24, 24, 1}, {241, 24, 24, 1}, {243, 24, 24, 1},
    {244, 24, 24, 1}, {246, 24, 24, 1}, {250, 24, 24, 1}, {251, 24, 24, 1}, {252, 24, 24, 1}, {254, 24, 24, 1},
};

// Icons of the window classes.
constexpr int artIcons[] = {101, 128, 131, 132, 143, 144, 146, 155, 196, 223, 224, 242};

// 3 x 5 digits, one row per byte (bits 2..0 left to right).
constexpr std::array<std::array<uint8_t, 5>, 10> artDigits{{{7, 5, 5, 5, 7},
                                                            {2, 6, 2, 2, 7},
                                                            {7, 1, 7, 4, 7},
                                                            {7, 1, 3, 1, 7},
                                                            {5, 5, 7, 1, 1},
                                                            {7, 4, 7, 1, 7},
                                                            {7, 4, 7, 5, 7},
                                                            {7, 1, 1, 2, 2},
                                                            {7, 5, 7, 5, 7},
                                                            {7, 5, 7, 1, 7}}};

plat::Colorref artTileColour(int id, int k) {
    // Soft colours that differ from tile to tile.
    const unsigned h = static_cast<unsigned>(id * 7 + k * 5);
    return plat::rgb(static_cast<uint8_t>(160 + (h * 37) % 96), static_cast<uint8_t>(160 + (h * 59) % 96),
                     static_cast<uint8_t>(160 + (h * 83) % 96));
}

void artDigit(plat::Bitmap& b, int x, int y, int digit, plat::Colorref ink) {
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
            if (artDigits[static_cast<size_t>(digit)][static_cast<size_t>(row)] & (4 >> col))
                b.setPixel(x + col, y + row, ink);
}

void artTile(plat::Bitmap& b, int left, int w, int h, int id, int k) {
    const plat::Colorref fill = artTileColour(id, k);
    const plat::Colorref ink = plat::rgb(40, 40, 90);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            b.setPixel(left + x, y, edge ? ink : fill);
        }
    // The tile's number (1-based) in the middle.
    const int n = k + 1;
    const int digits = n >= 10 ? 2 : 1;
    int x = left + (w - (digits * 4 - 1)) / 2;
    const int y = (h - 5) / 2;
    if (n >= 10) {
        artDigit(b, x, y, (n / 10) % 10, ink);
        x += 4;
    }
    artDigit(b, x, y, n % 10, ink);
}

// An arrow from (x0, y0) to the head at (x1, y1), the head's two strokes 4
// pixels long back along the axes.
void artArrow(plat::Dc& dc, int x0, int y0, int x1, int y1) {
    dc.moveTo(x0, y0);
    dc.lineTo(x1, y1);
    const int sx = x1 > x0 ? -1 : 1, sy = y1 > y0 ? -1 : 1;
    dc.moveTo(x1, y1);
    dc.lineTo(x1 + 4 * sx, y1);
    dc.moveTo(x1, y1);
    dc.lineTo(x1, y1 + 4 * sy);
}

plat::Bitmap artPaneFace(int id) {
    const plat::Colorref ink = plat::rgb(0, 0, 0), window = plat::rgb(0, 0, 128);
    const int size = id == resart::CloseFace ? 10 : 18;
    plat::Bitmap b(size, size);
    b.fill(plat::sysColor(plat::ColorBtnFace));
    plat::Dc dc(b);
    if (id == resart::CloseFace) {
        dc.selectPen({plat::PsSolid, 2, ink});
        dc.moveTo(1, 1);
        dc.lineTo(9, 9);
        dc.moveTo(8, 1);
        dc.lineTo(0, 9);
        return b;
    }
    dc.selectPen({plat::PsSolid, 1, ink});
    if (id == resart::FloatFace) {
        // A small window with its title bar, an arrow leaving it upward right.
        dc.rectangle(1, 8, 11, 17);
        dc.fillRect({1, 8, 11, 10}, window);
        artArrow(dc, 7, 11, 16, 2);
    } else {
        // A frame, an arrow coming into its lower left corner's window.
        dc.rectangle(1, 1, 17, 17);
        dc.fillRect({3, 11, 9, 15}, window);
        artArrow(dc, 15, 3, 7, 11);
    }
    return b;
}

plat::Bitmap artGlyph20() {
    // A small right-pointing triangle (a "play" mark), 0 bits ink as the font's glyphs.
    static const uint8_t rows[12] = {0xFF, 0xFF, 0xBF, 0x9F, 0x8F, 0x87, 0x8F, 0x9F, 0xBF, 0xFF, 0xFF, 0xFF};
    return plat::Bitmap::fromMonoBits(8, 12, rows, 1);
}

} // namespace

namespace resart {

plat::Bitmap resourceBitmap(int id) {
    if (id == Glyph20) return artGlyph20();
    if (id == FloatFace || id == DockFace || id == CloseFace) return artPaneFace(id);
    for (const ArtRow& row : artBitmaps) {
        if (row.id != id) continue;
        plat::Bitmap b(row.imageWidth * row.images, row.imageHeight);
        for (int k = 0; k < row.images; ++k)
            artTile(b, k * row.imageWidth, row.imageWidth, row.imageHeight, id, k);
        return b;
    }
    return {};
}

plat::CursorShape resourceCursor(int id) {
    switch (id) {
    case 104: return plat::CursorShape::Cross; // scopes and the state window
    case DragCursor: return plat::CursorShape::SizeWE;
    case 118: return plat::CursorShape::IBeam; // terminals
    // The algorithm editor: over an element, over a pin or wire end, placing
    // a block, over the background in run mode, panning, moving the selection.
    case 133: return plat::CursorShape::PointingHand;
    case 134: return plat::CursorShape::Cross;
    case 135: return plat::CursorShape::Cross;
    case 147: return plat::CursorShape::OpenHand;
    case 148: return plat::CursorShape::ClosedHand;
    case 182: return plat::CursorShape::SizeAll;
    default: return plat::CursorShape::Arrow;
    }
}

plat::Bitmap resourceIcon(int id) {
    for (int icon : artIcons) {
        if (icon != id) continue;
        plat::Bitmap b(32, 32);
        artTile(b, 0, 32, 32, id, id % 100);
        return b;
    }
    return {};
}

} // namespace resart

void installResourceArt() { setBitmapResourceLoader(resart::resourceBitmap); }

void installGlyph20() {
    textFont* font = sharedBitmapFont();
    if (font == nullptr || font->strip().isNull()) return;
    const plat::Bitmap glyph = resart::resourceBitmap(resart::Glyph20);
    plat::Bitmap strip = font->strip(); // shares the font's pixels
    const int left = 20 * font->cellWidth();
    for (int y = 0; y < glyph.height() && y < font->cellHeight(); ++y)
        for (int x = 0; x < glyph.width() && x < font->cellWidth(); ++x)
            strip.setPixel(left + x, y, glyph.pixel(x, y));
}
