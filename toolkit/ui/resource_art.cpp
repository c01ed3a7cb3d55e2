/*
 * Supplies the toolkit's pictures, window icons and cursor shapes by numeric id. Constant tables
 * tie an id to SVG names, a size and a background. resourceBitmap draws a few small faces and one
 * glyph in code and sends other ids through a cache that renders on the first request and hands
 * out pixel copies. Icons have their own table and are rendered on each call; cursors map straight
 * to platform shapes. An id found nowhere gives a null bitmap, or the arrow for a cursor. The two
 * install functions connect this to the rest: one passes resourceBitmap on as the bitmap loader,
 * the other writes the glyph into the shared font, which must be loaded by then.
 */
#include "toolkit/ui/resource_art.h"

#include <map>
#include <span>

#include "platform/gui/svg_picture.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/window_state.h"

namespace {

// The pictures are SVG files compiled into the program (resources/pictures/,
// whose README tells what each one means), one file per image; a strip of
// images (a tool bar) is that many files side by side.
constexpr const char* mainStrip[] = {"main-comm-setup",
                                     "main-comm-status",
                                     "main-db-update",
                                     "main-tvo",
                                     "main-messages",
                                     "main-graph-plot",
                                     "main-record",
                                     "main-freq-analyzer",
                                     "main-keyboard-mode",
                                     "main-ksl-command-line",
                                     "main-reset",
                                     "main-var-pg-toggle",
                                     "main-algorithm",
                                     "main-save-compare",
                                     "main-messages-to-file",
                                     "main-speedometer",
                                     "main-step-generator",
                                     "main-states",
                                     "main-task-list",
                                     "main-work-dir",
                                     "main-dcbl",
                                     "main-encoder",
                                     "main-net-explorer",
                                     "main-reconnect",
                                     "main-auto-load",
                                     "main-ksl",
                                     "main-help",
                                     "main-db-verify",
                                     "main-watch-arrays",
                                     "main-watch-axes",
                                     "main-spare"};
// Position in these lists is position in the strip: entry k lands at x = k x image width, so
// inserting a name in the middle shifts every later picture.
constexpr const char* scopeStrip[] = {"scope-on-off",      "scope-paper",       "scope-toggle-windows",
                                      "scope-fit",         "scope-fit-dynamic", "scope-fit-clip",
                                      "scope-last-data",   "scope-reset",       "scope-float",
                                      "scope-same-window", "scope-record"};
constexpr const char* plotStrip[] = {"plot-show-mode",
                                     "plot-max-views",
                                     "plot-show-all",
                                     "plot-xy",
                                     "plot-3d",
                                     "plot-clear",
                                     "plot-cursors",
                                     "plot-cursor-to-solid",
                                     "plot-zoom",
                                     "plot-undo-zoom",
                                     "plot-redo-zoom",
                                     "plot-full",
                                     "plot-fft",
                                     "plot-escape-frequency",
                                     "plot-statistics",
                                     "plot-save-text",
                                     "plot-save-bitmap",
                                     "plot-grid",
                                     "plot-log-x",
                                     "plot-print",
                                     "plot-expand-bits",
                                     "plot-hex",
                                     "plot-decimal",
                                     "plot-float",
                                     "plot-default-format",
                                     "plot-math"};
constexpr const char* taskStrip[] = {"task-kill",       "task-stop",        "task-resume",
                                     "task-sleep-time", "task-open-editor", "task-topmost"};
constexpr const char* explorerStrip[] = {"explorer-refresh",    "explorer-test",   "explorer-boot-holding",
                                         "explorer-boot",       "explorer-normal", "explorer-connect",
                                         "explorer-connect-db", "explorer-break",  "explorer-new-ip"};

// Background given to the renderer for strips, icons and the pictures that are not blocks. It is a
// fixed colour, while artPaneFace asks for the system's button colour, so the two need not match.
constexpr plat::Colorref FaceColour = plat::rgb(212, 208, 200);

// One strip bitmap. The width and height are those of a single image; artStrip multiplies the
// width by the number of files. The span only refers to its names, so they must live as long as
// the row, as the constant arrays above do.
struct ArtRow {
    int id;
    int imageWidth;
    int imageHeight;
    plat::Colorref background;
    std::span<const char* const> files; // left to right
};

// Single pictures: one file each. Block pictures stand on their block's fill.
struct SingleRow {
    int id;
    int width;
    int height;
    plat::Colorref background;
    const char* file;
};
// Searched from the top by id after the strips, so an id must be new in both tables: a repeated
// one would be hidden by the earlier row. The order of the rows has no other effect.
constexpr SingleRow artSingles[] = {
    {151, 16, 16, FaceColour, "editor-float"},
    {156, 16, 16, FaceColour, "editor-dock"},
    {152, 16, 16, FaceColour, "editor-top"},
    {157, 16, 16, FaceColour, "editor-top-on"},
    {153, 16, 16, FaceColour, "editor-edit"},
    {158, 16, 16, FaceColour, "editor-edit-on"},
    {161, 16, 16, FaceColour, "editor-pane"},
    {162, 16, 16, FaceColour, "editor-pane-on"},
    {154, 16, 16, FaceColour, "editor-modified"},
    {159, 12, 12, FaceColour, "pane-hide"},
    {160, 12, 12, FaceColour, "pane-clear"},
    {168, 16, 16, FaceColour, "lamp-compile-ok"},
    {169, 16, 16, FaceColour, "lamp-compile-fail"},
    {170, 16, 16, FaceColour, "lamp-match-ok"},
    {171, 16, 16, FaceColour, "lamp-match-bad"},
    {231, 16, 16, FaceColour, "lamp-run-idle"},
    {232, 16, 16, FaceColour, "lamp-run-1"},
    {233, 16, 16, FaceColour, "lamp-run-2"},
    {121, 20, 20, FaceColour, "step-right"},
    {122, 20, 20, FaceColour, "step-left"},
    {123, 20, 20, FaceColour, "step-right-pressed"},
    {124, 20, 20, FaceColour, "step-left-pressed"},
    {201, 24, 24, FaceColour, "p2p-control"},
    {204, 24, 24, FaceColour, "xy-plain"},
    {127, 14, 18, FaceColour, "name-list"},
    {300, 48, 48, FaceColour, "loader"},
    {106, 24, 24, plat::rgb(155, 255, 210), "block-white-noise"},
    {112, 24, 24, plat::rgb(230, 230, 230), "block-lpf2"},
    {136, 24, 24, plat::rgb(175, 190, 235), "block-multiplier"},
    {137, 24, 24, plat::rgb(240, 230, 170), "block-adder"},
    {138, 24, 24, plat::rgb(250, 250, 120), "block-limiter"},
    {139, 24, 24, plat::rgb(210, 210, 230), "block-biquad"},
    {140, 24, 24, plat::rgb(205, 255, 220), "block-integral"},
    {163, 24, 24, plat::rgb(200, 200, 200), "block-line"},
    {164, 24, 24, plat::rgb(200, 200, 200), "block-variable"},
    {165, 24, 24, plat::rgb(175, 160, 235), "block-gain-run-idle"},
    {166, 24, 24, plat::rgb(255, 210, 250), "block-gain"},
    {167, 24, 24, plat::rgb(255, 165, 100), "block-scaled-integral"},
    {172, 24, 24, plat::rgb(155, 205, 220), "block-absolute"},
    {173, 24, 24, plat::rgb(205, 205, 120), "block-dead-zone"},
    {174, 24, 24, plat::rgb(185, 195, 220), "block-sqrt"},
    {176, 24, 24, plat::rgb(205, 255, 220), "block-differential"},
    {177, 24, 24, plat::rgb(255, 180, 220), "block-maximum"},
    {178, 24, 24, plat::rgb(155, 180, 250), "block-minimum"},
    {179, 24, 24, plat::rgb(210, 240, 255), "block-divider"},
    {180, 24, 24, plat::rgb(200, 200, 200), "block-switch"},
    {181, 24, 24, plat::rgb(175, 230, 120), "block-sign"},
    {183, 24, 24, plat::rgb(205, 255, 220), "block-limit-integral"},
    {184, 24, 24, plat::rgb(125, 200, 225), "block-float"},
    {185, 24, 24, plat::rgb(190, 190, 190), "block-sine"},
    {186, 24, 24, plat::rgb(190, 190, 190), "block-cosine"},
    {187, 24, 24, plat::rgb(220, 220, 220), "block-lpf1"},
    {188, 24, 24, plat::rgb(220, 220, 220), "block-lag"},
    {189, 24, 24, plat::rgb(220, 220, 220), "block-lead"},
    {191, 24, 24, plat::rgb(125, 255, 220), "block-integer"},
    {192, 24, 24, plat::rgb(192, 192, 192), "block-comparator"},
    {193, 24, 24, plat::rgb(210, 255, 120), "block-hysteresis"},
    {198, 24, 24, plat::rgb(255, 255, 240), "block-custom-asm"},
    {199, 24, 24, plat::rgb(255, 205, 120), "block-quantizer"},
    {202, 24, 24, plat::rgb(155, 255, 210), "block-sine-wave"},
    {203, 24, 24, plat::rgb(155, 255, 210), "block-square-wave"},
    {225, 24, 24, plat::rgb(185, 165, 115), "block-delay"},
    {226, 24, 24, plat::rgb(210, 210, 230), "block-pi"},
    {227, 24, 24, plat::rgb(125, 255, 150), "block-s-rational"},
    {228, 24, 24, plat::rgb(255, 250, 120), "block-z-rational"},
    {234, 24, 24, plat::rgb(155, 255, 210), "block-triangle-wave"},
    {235, 24, 24, plat::rgb(120, 0, 250), "block-separator"},
    {236, 24, 24, plat::rgb(210, 210, 180), "block-zero-switch"},
    {237, 24, 24, plat::rgb(192, 192, 192), "block-and"},
    {238, 24, 24, plat::rgb(192, 192, 192), "block-or"},
    {239, 24, 24, plat::rgb(192, 192, 192), "block-xor"},
    {240, 24, 24, plat::rgb(255, 255, 245), "block-subblock"},
    {241, 24, 24, plat::rgb(140, 240, 255), "block-modulo"},
    {243, 24, 24, plat::rgb(255, 155, 155), "block-subblock-in"},
    {244, 24, 24, plat::rgb(185, 195, 255), "block-subblock-out"},
    {246, 24, 24, plat::rgb(255, 255, 240), "block-custom-c"},
    {250, 24, 24, plat::rgb(220, 255, 230), "block-assign"},
    {251, 24, 24, plat::rgb(185, 135, 120), "block-lut-xy"},
    {252, 24, 24, plat::rgb(255, 155, 155), "block-lut"},
    {254, 24, 24, plat::rgb(255, 255, 255), "block-comment"},
};

// Finished widths follow from the lists: the main strip is 31 x 20 = 620 pixels wide, the plot
// strip 26 x 16 = 416.
constexpr ArtRow artStrips[] = {
    {resart::MainToolStrip, 20, 20, FaceColour, mainStrip},
    {resart::TaskListToolStrip, 18, 18, FaceColour, taskStrip},
    {resart::PlotToolStrip, 16, 16, FaceColour, plotStrip},
    {resart::ScopeToolStrip, 16, 16, FaceColour, scopeStrip},
    {resart::ExplorerToolStrip, 20, 20, FaceColour, explorerStrip},
};
// Stops the build when a list gains or loses a name without this count being changed too. It
// checks the number only; two swapped names still compile.
static_assert(std::size(mainStrip) == 31 && std::size(taskStrip) == 6 && std::size(plotStrip) == 26 &&
              std::size(scopeStrip) == 11 && std::size(explorerStrip) == 9);

// Icons of the window classes, 32 x 32: the picture of what the window does.
struct IconRow {
    // Icon ids are looked up by resourceIcon alone; resourceBitmap does not search this table.
    int id;
    const char* file;
};
// Several ids may share a file, as 101 and 146 do. The files are the ones the strips and blocks
// use, rendered again at icon size, so editing a picture changes its icon too.
constexpr IconRow artIcons[] = {
    {101, "main-watch-axes"},       {128, "main-algorithm"},     {131, "main-task-list"},
    {132, "main-states"},           {143, "main-dcbl"},          {144, "main-encoder"},
    {146, "main-watch-axes"},       {155, "main-var-pg-toggle"}, {196, "scope-on-off"},
    {223, "main-ksl-command-line"}, {224, "main-help"},          {242, "block-subblock"},
};

// Turns a bare table name into the path of the compiled-in file: "main-help" becomes
// ":/pictures/main-help.svg". The tables must therefore hold names without folder or extension.
std::string artPath(const char* file) {
    return std::string(":/pictures/") + file + ".svg";
}

// A strip of pictures side by side; null when one of them is missing.
plat::Bitmap artStrip(const ArtRow& row) {
    const int count = static_cast<int>(row.files.size());
    // Room for all images in one row, with no gap between them.
    plat::Bitmap strip(row.imageWidth * count, row.imageHeight);
    plat::Dc dc(strip);
    for (int k = 0; k < count; ++k) {
        // Rendered at exactly the cell's size, so the copy below needs no scaling.
        const plat::Bitmap one = plat::renderSvgPicture(artPath(row.files[static_cast<size_t>(k)]),
                                                        row.imageWidth, row.imageHeight, row.background);
        // One missing picture gives up the whole strip rather than leaving an empty cell in it.
        // artCached then stores that null result.
        if (one.isNull()) return {};
        plat::Dc src(one);
        // For 20 pixel images, picture 0 fills columns 0 to 19 and picture 3 starts at column 60.
        dc.bitBlt(k * row.imageWidth, 0, row.imageWidth, row.imageHeight, src, 0, 0, plat::RopSrcCopy);
    }
    return strip;
}

// Renders without looking at the cache; artCached calls it once for each id. Strips are tried
// before single pictures and the first match wins.
plat::Bitmap artRender(int id) {
    for (const ArtRow& row : artStrips)
        if (row.id == id) return artStrip(row);
    for (const SingleRow& row : artSingles)
        if (row.id == id)
            return plat::renderSvgPicture(artPath(row.file), row.width, row.height, row.background);
    // An unknown id ends here as a null bitmap, which is cached like a real one.
    return {};
}

// Rendered once, on first use (installResourceArt renders them all); the
// callers get copies, so a caller that draws on its bitmap spoils no other's.
std::map<int, plat::Bitmap>& artCache() {
    // Created on the first call and kept until the program ends. Nothing is ever removed and there
    // is no lock, so calls must not overlap between threads.
    static std::map<int, plat::Bitmap> cache;
    return cache;
}

// Makes a bitmap with pixels of its own. Copying a plat::Bitmap object is not enough, because such
// copies share their pixels, which is what installGlyph20 relies on.
plat::Bitmap artCopy(const plat::Bitmap& b) {
    // Keeps a null result null, so callers can still tell that the picture is missing.
    if (b.isNull()) return {};
    plat::Bitmap copy(b.width(), b.height());
    plat::Dc dst(copy);
    plat::Dc src(b);
    dst.bitBlt(0, 0, b.width(), b.height(), src, 0, 0, plat::RopSrcCopy);
    return copy;
}

// Looks the id up, renders it when absent, and returns a copy, never the stored bitmap.
plat::Bitmap artCached(int id) {
    auto& cache = artCache();
    auto it = cache.find(id);
    // The entry is stored even when rendering gave null, so a missing picture is not tried again
    // on later requests.
    if (it == cache.end()) it = cache.emplace(id, artRender(id)).first;
    return artCopy(it->second);
}

// An arrow from (x0, y0) to the head at (x1, y1), the head's two strokes 4
// pixels long back along the axes.
void artArrow(plat::Dc& dc, int x0, int y0, int x1, int y1) {
    dc.moveTo(x0, y0);
    dc.lineTo(x1, y1);
    // The head's strokes run back towards the start, so each sign is opposite to the direction of
    // travel. From (7, 11) to (16, 2), sx is -1 and sy is 1, and the strokes end at (12, 2) and
    // (16, 6). Equal coordinates count as moving left or up.
    const int sx = x1 > x0 ? -1 : 1, sy = y1 > y0 ? -1 : 1;
    dc.moveTo(x1, y1);
    dc.lineTo(x1 + 4 * sx, y1);
    dc.moveTo(x1, y1);
    dc.lineTo(x1, y1 + 4 * sy);
}

// Draws one of three button faces on each call, without the cache, so the system's button colour
// is read afresh each time. resourceBitmap passes only FloatFace, DockFace and CloseFace; the last
// branch below takes whatever is not one of the other two.
plat::Bitmap artPaneFace(int id) {
    const plat::Colorref ink = plat::rgb(0, 0, 0), window = plat::rgb(0, 0, 128);
    // The close face is 10 pixels square and the other two are 18; the coordinates below are fixed
    // for these sizes and do not scale.
    const int size = id == resart::CloseFace ? 10 : 18;
    plat::Bitmap b(size, size);
    // The whole face is filled first, since the strokes below cover only part of it.
    b.fill(plat::sysColor(plat::ColorBtnFace));
    plat::Dc dc(b);
    if (id == resart::CloseFace) {
        // The cross uses a pen 2 pixels wide, the other faces one of 1 pixel.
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
        // Painted after the frame because both start at (1, 8): the bar has to lie over the
        // frame's top edge.
        dc.fillRect({1, 8, 11, 10}, window);
        // Comes last so that the line, which starts inside the window at (7, 11), stays visible on
        // top of it.
        artArrow(dc, 7, 11, 16, 2);
    } else {
        // A frame, an arrow coming into its lower left corner's window.
        dc.rectangle(1, 1, 17, 17);
        dc.fillRect({3, 11, 9, 15}, window);
        // The head is at (7, 11), the top edge of the filled window, and its strokes run to (11,
        // 11) and (7, 7).
        artArrow(dc, 15, 3, 7, 11);
    }
    return b;
}

plat::Bitmap artGlyph20() {
    // A small right-pointing triangle (a "play" mark), 0 bits ink as the font's glyphs.
    static const uint8_t rows[12] = {0xFF, 0xFF, 0xBF, 0x9F, 0x8F, 0x87, 0x8F, 0x9F, 0xBF, 0xFF, 0xFF, 0xFF};
    // 8 x 12 pixels at one bit each take one byte a row, hence the 12 bytes. The size equals a
    // cell of the shared font, so installGlyph20 can fill that cell completely.
    return plat::Bitmap::fromMonoBits(8, 12, rows, 1);
}

} // namespace

namespace resart {

// The ids drawn in code are tested before the tables, so a table row using one of them would never
// be reached. The caller may draw on what it gets: the result is either freshly drawn or a copy of
// the cached picture.
plat::Bitmap resourceBitmap(int id) {
    if (id == Glyph20) return artGlyph20();
    if (id == FloatFace || id == DockFace || id == CloseFace) return artPaneFace(id);
    return artCached(id);
}

// Lists the table pictures, strips first and then singles, without rendering anything. Names come
// as in the tables, without folder and extension, and a single picture has a list of one. Icons
// and the faces drawn in code are not included.
std::vector<PictureEntry> pictureTable() {
    std::vector<PictureEntry> table;
    for (const ArtRow& row : artStrips)
        table.push_back({row.id, row.imageWidth, row.imageHeight,
                         std::vector<std::string>(row.files.begin(), row.files.end())});
    for (const SingleRow& row : artSingles)
        table.push_back({row.id, row.width, row.height, {row.file}});
    return table;
}

// Works without files or cache. The case labels must all differ, so DragCursor cannot take a
// number already used here.
plat::CursorShape resourceCursor(int id) {
    switch (id) {
    case 104:
        return plat::CursorShape::Cross; // scopes and the state window
    case DragCursor:
        return plat::CursorShape::SizeWE;
    case 118:
        return plat::CursorShape::IBeam; // terminals
    // The algorithm editor: over an element, over a pin or wire end, placing
    // a block, over the background in run mode, panning, moving the selection.
    case 133:
        return plat::CursorShape::PointingHand;
    case 134:
        return plat::CursorShape::Cross;
    case 135:
        return plat::CursorShape::Cross;
    case 147:
        return plat::CursorShape::OpenHand;
    case 148:
        return plat::CursorShape::ClosedHand;
    case 182:
        return plat::CursorShape::SizeAll;
    // An id not listed gets the ordinary arrow, so the caller needs no check for failure.
    default:
        return plat::CursorShape::Arrow;
    }
}

// Renders anew on each call, so a caller that needs an icon often should keep it. The result is
// null for an id not in artIcons.
plat::Bitmap resourceIcon(int id) {
    for (const IconRow& icon : artIcons)
        if (icon.id == id) return plat::renderSvgPicture(artPath(icon.file), 32, 32, FaceColour);
    return {};
}

} // namespace resart

// Must run before the toolkit asks the loader for these pictures. It passes the function itself; a
// table picture is rendered when that function is first called with its id.
void installResourceArt() {
    setBitmapResourceLoader(resart::resourceBitmap);
}

// Replaces cell 20 of the shared bitmap font with the glyph drawn in code. Running it again writes
// the same pixels once more.
void installGlyph20() {
    textFont* font = sharedBitmapFont();
    // Without a loaded font there is nothing to write into. The call then does nothing and is not
    // repeated from here, so it has to come after the font is loaded.
    if (font == nullptr || font->strip().isNull()) return;
    const plat::Bitmap glyph = resart::resourceBitmap(resart::Glyph20);
    plat::Bitmap strip = font->strip(); // shares the font's pixels
    // The cells stand side by side in the strip, so with 8 pixel cells number 20 covers columns
    // 160 to 167.
    const int left = 20 * font->cellWidth();
    // Both loops stop at the smaller of glyph and cell, which keeps the writes out of cell 21.
    // Were the cell larger than the glyph, the rest of it would keep its old pixels.
    for (int y = 0; y < glyph.height() && y < font->cellHeight(); ++y)
        for (int x = 0; x < glyph.width() && x < font->cellWidth(); ++x)
            strip.setPixel(left + x, y, glyph.pixel(x, y));
}
