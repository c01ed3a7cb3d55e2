#pragma once
// The pictures of a tool bar as a window's picture shows them. A tool-bar
// picture is drawn on the bar's own face colour, so the bar's buttons are
// found by their ink: in the bar's band of rows, the runs of columns that
// hold a pixel other than the face; runs closer together than one picture's
// width belong to one picture (a picture may have an empty column), and
// runs of at most 3 columns alone are the bar's separators. A checked
// button's frame counts as ink: its picture is the square of the picture's
// size in the middle. A numbered tile (a flat square with an edge and a digit
// in one ink) has two colours inside its edge: a drawn picture has more (its
// face around the ink, anti-aliased edges, colours of meaning). The square is
// looked at 2 pixels inside its edge, so a picture placed a pixel off the
// middle of its frame is still told right.
#include <QImage>
#include <QRect>
#include <QString>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace realx {

struct PictureCell {
    QRect rect;      // the picture's square (the ink's bounding box when it is smaller)
    int colours = 0; // distinct colours 2 pixels inside its edge
};

// The picture's square in the ink's bounding box `ink`, for pictures of `size`.
inline QRect pictureSquare(const QRect& ink, int size) {
    if (ink.width() <= size && ink.height() <= size) return ink;
    return QRect(ink.center().x() - size / 2 + 1 - size % 2, ink.center().y() - size / 2 + 1 - size % 2, size,
                 size);
}

// How many colours the rectangle of `image` holds.
inline int colourCount(const QImage& image, const QRect& r) {
    std::set<QRgb> seen;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.valid(x, y)) seen.insert(image.pixel(x, y) & 0xFFFFFFu);
    return static_cast<int>(seen.size());
}

// The most frequent colour of the rows [top, bottom): the bar's face.
inline QRgb bandFace(const QImage& image, int top, int bottom) {
    std::map<QRgb, int> counts;
    for (int y = top; y < bottom && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFFu];
    QRgb face = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) {
            face = colour;
            most = n;
        }
    return face;
}

// The pictures of the tool bar in the rows [top, bottom) of `image`, left to
// right, each `imageSize` pixels at most.
inline std::vector<PictureCell> toolBarCells(const QImage& image, int top, int bottom, int imageSize) {
    const QRgb face = bandFace(image, top, bottom);
    const auto inked = [&](int x) {
        for (int y = top; y < bottom && y < image.height(); ++y)
            if ((image.pixel(x, y) & 0xFFFFFFu) != face) return true;
        return false;
    };
    std::vector<QRect> runs; // columns only
    for (int x = 0; x < image.width(); ++x) {
        if (!inked(x)) continue;
        int end = x;
        while (end + 1 < image.width() && inked(end + 1))
            ++end;
        runs.push_back(QRect(x, top, end - x + 1, 1));
        x = end;
    }
    std::vector<PictureCell> cells;
    for (size_t k = 0; k < runs.size();) {
        QRect span = runs[k];
        size_t next = k + 1;
        while (next < runs.size() && runs[next].right() < span.left() + imageSize)
            span.setRight(runs[next++].right());
        k = next;
        if (span.width() <= 3) continue; // a separator
        int inkTop = bottom, inkBottom = top - 1;
        for (int y = top; y < bottom && y < image.height(); ++y)
            for (int x = span.left(); x <= span.right(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFFu) != face) {
                    inkTop = std::min(inkTop, y);
                    inkBottom = std::max(inkBottom, y);
                }
        const QRect square =
            pictureSquare(QRect(span.left(), inkTop, span.width(), inkBottom - inkTop + 1), imageSize);
        const QRect inside =
            square.width() > 6 && square.height() > 6 ? square.adjusted(2, 2, -2, -2) : square;
        cells.push_back({square, colourCount(image, inside)});
    }
    return cells;
}

// The cells with fewer than three colours, for a failure's message ("" when none).
inline std::string flatCells(const std::vector<PictureCell>& cells) {
    std::string out;
    for (size_t k = 0; k < cells.size(); ++k)
        if (cells[k].colours < 3)
            out += "cell " + std::to_string(k) + " at (" + std::to_string(cells[k].rect.x()) + ", " +
                   std::to_string(cells[k].rect.y()) + ") " + std::to_string(cells[k].rect.width()) + " x " +
                   std::to_string(cells[k].rect.height()) + ": " + std::to_string(cells[k].colours) +
                   " colours; ";
    return out;
}

} // namespace realx
