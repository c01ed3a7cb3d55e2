// resource_pictures: a contact sheet of every picture of resource_art, each
// at its own size and enlarged (three times, large ones less), with its id (strip:image), for a
// person to check that they read well. Saves the sheet to the path given as
// its argument; 0 on success, 1 when a picture is missing or the file fails.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/gui/window.h"
#include "toolkit/ui/resource_art.h"

namespace {

constexpr int Zoom = 3;
constexpr int CellWidth = 150;
constexpr int CellHeight = 24 * Zoom + 22;
constexpr int Columns = 8;

struct Cell {
    std::string label;
    plat::Bitmap strip;
    int left;
    int width;
    int height;
};

void drawCell(plat::Dc& dc, const Cell& c, int x, int y) {
    plat::Dc src(c.strip);
    const int zoom = std::clamp(24 * Zoom / c.height, 1, Zoom);
    dc.stretchBlt(x, y + 12, c.width, c.height, src, c.left, 0, c.width, c.height);
    dc.stretchBlt(x + c.width + 6, y + 12, c.width * zoom, c.height * zoom, src, c.left, 0, c.width,
                  c.height);
    dc.textOut(x, y, c.label);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: resource_pictures out.png\n");
        return 2;
    }
    plat::ensureGuiApp();
    std::vector<Cell> cells;
    for (const resart::PictureEntry& e : resart::pictureTable()) {
        const plat::Bitmap strip = resart::resourceBitmap(e.id);
        if (strip.isNull()) {
            std::fprintf(stderr, "resource_pictures: no picture %d\n", e.id);
            return 1;
        }
        for (size_t k = 0; k < e.files.size(); ++k) {
            const std::string label =
                e.files.size() > 1 ? std::to_string(e.id) + ":" + std::to_string(k) : std::to_string(e.id);
            cells.push_back({label + " " + e.files[k], strip, static_cast<int>(k) * e.imageWidth,
                             e.imageWidth, e.imageHeight});
        }
    }
    const int rows = (static_cast<int>(cells.size()) + Columns - 1) / Columns;
    plat::Bitmap sheet(Columns * CellWidth, rows * CellHeight + 4);
    plat::Dc dc(sheet);
    dc.fillRect({0, 0, sheet.width(), sheet.height()}, plat::solidBrush(plat::rgb(255, 255, 255)));
    dc.selectFont(plat::Font{"DejaVu Sans", 11});
    for (size_t i = 0; i < cells.size(); ++i) {
        const int col = static_cast<int>(i) % Columns, row = static_cast<int>(i) / Columns;
        drawCell(dc, cells[i], col * CellWidth + 4, row * CellHeight + 2);
    }
    return sheet.save(argv[1]) ? 0 : 1;
}
