#pragma once
// The program's bitmaps, cursors and icons, by resource id. Each picture is
// drawn for what it means (the command its button gives, the block type, the
// state a lamp shows): small SVG files under resources/pictures/, compiled in
// and rendered on first use, then kept. A strip of images (tool bars) is that
// many pictures side by side. resources/pictures/README lists them all.
//
// installResourceArt() makes loadBitmapResource (window_state.h) answer from
// this table. GUI thread only.
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/gui_types.h"

namespace resart {

// The ids this module draws.
constexpr int MainToolStrip = 102;     // the main window's tool bar: 31 images of 20 x 20
constexpr int TaskListToolStrip = 129; // the task list's tool bar: 6 images of 18 x 18
constexpr int ScopeToolStrip = 116;    // the scope's tool bar: 11 images of 16 x 16
constexpr int DragCursor = 117;        // a scope pane dragged onto another
constexpr int Glyph20 = 200;           // 8 x 12 monochrome: the symbol of character 20
constexpr int NameListMarker = 127;    // 14 x 18
constexpr int MainIcon = 101;
constexpr int PlotToolStrip = 101;     // the plot viewer's tool bar: 26 images of 16 x 16
constexpr int ExplorerToolStrip = 305; // the network explorer's tool bar: 9 images of 20 x 20
// Pictures of the float and close buttons of dockable panes, drawn on the
// button face colour: "float out" (an arrow leaving a small window), "dock"
// (an arrow into a frame's corner), both 18 x 18, and a 10 x 10 cross.
constexpr int FloatFace = 260;
constexpr int DockFace = 261;
constexpr int CloseFace = 262;

// The bitmap of resource `id`; null when the program has none of that id.
// Each call returns a bitmap of its own.
plat::Bitmap resourceBitmap(int id);
// The cursor of resource `id` (the arrow for an id without one).
plat::CursorShape resourceCursor(int id);
// The 32 x 32 picture of icon `id`; null when there is none of that id.
plat::Bitmap resourceIcon(int id);

// The bitmaps drawn from picture files: the id, the size of one image and
// the files of its images from left to right (names without ".svg").
struct PictureEntry {
    int id;
    int imageWidth;
    int imageHeight;
    std::vector<std::string> files;
};
std::vector<PictureEntry> pictureTable();

} // namespace resart

// Installs resart::resourceBitmap as the program's bitmap loader.
void installResourceArt();
// Copies bitmap 200 into glyph 20 of the shared 8 x 12 font, so character 20
// shows that symbol wherever the font draws it. Nothing without the font.
void installGlyph20();
