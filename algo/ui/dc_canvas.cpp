// The diagram's canvas on a drawing context of the editor (its back buffer,
// or the window itself for the animation step).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/window_state.h"

namespace {

std::vector<plat::Point> canvasPoints(std::span<const DiagPoint> pts) {
    std::vector<plat::Point> out;
    out.reserve(pts.size());
    for (const DiagPoint& p : pts)
        out.push_back({p.x, p.y});
    return out;
}

} // namespace

void DcCanvas::setPen(uint32_t colour, int width, PenStyle style) {
    const int s = style == PenStyle::Solid ? plat::PsSolid
                  : style == PenStyle::Dot ? plat::PsDot
                                           : plat::PsNull;
    dc_.selectPen(plat::Pen{s, width, colour});
}

void DcCanvas::setBrush(uint32_t colour) {
    dc_.selectBrush(plat::solidBrush(colour));
}

void DcCanvas::setNullBrush() {
    dc_.selectBrush(plat::nullBrush());
}

void DcCanvas::rectangle(const DiagRect& r) {
    dc_.rectangle(r.left, r.top, r.right, r.bottom);
}

void DcCanvas::polygon(std::span<const DiagPoint> corners) {
    const auto pts = canvasPoints(corners);
    dc_.polygon(pts);
}

void DcCanvas::ellipse(const DiagRect& r) {
    dc_.ellipse(r.left, r.top, r.right, r.bottom);
}

void DcCanvas::polyline(std::span<const DiagPoint> points) {
    if (points.empty()) return;
    const auto pts = canvasPoints(points);
    dc_.polyline(pts);
    // The end point is drawn as well, so a wire reaches the pin it ends on.
    dc_.setPixel(pts.back().x, pts.back().y, dc_.pen().color);
}

void DcCanvas::dashedRect(const DiagRect& r, int dash, int gap, uint32_t first, uint32_t second, int width) {
    drawDashedRect(&dc_, r.left, r.top, r.right - 1, r.bottom - 1, 0, dash, gap, first, second, width);
}

void DcCanvas::dashedLine(DiagPoint from, DiagPoint to, int dash, int phase, uint32_t first, uint32_t second,
                          int width) {
    const int period = dash * 2;
    if (period <= 0) return;
    const int dx = to.x > from.x ? 1 : to.x < from.x ? -1 : 0;
    const int dy = to.y > from.y ? 1 : to.y < from.y ? -1 : 0;
    const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
    for (int i = 0; i <= steps; ++i) {
        const int p = ((i + phase) % period + period) % period;
        const plat::Colorref c = p < dash ? first : second;
        for (int w = 0; w < std::max(1, width); ++w)
            dc_.setPixel(from.x + dx * i + (dy != 0 ? w : 0), from.y + dy * i + (dx != 0 ? w : 0), c);
    }
}

void DcCanvas::text(int32_t x, int32_t y, std::string_view text, uint32_t colour, uint32_t background,
                    unsigned align) {
    const std::string s(text);
    const plat::Size size = dc_.textExtent(s);
    int32_t left = x;
    int32_t top = y;
    if ((align & 6) == 6)
        left = x - size.cx / 2; // centred
    else if ((align & 6) == 2)
        left = x - size.cx; // right-aligned
    if ((align & 24) == 24)
        top = y - size.cy * 3 / 4; // on the base line
    else if ((align & 8) != 0)
        top = y - size.cy; // bottom
    dc_.setTextColor(colour);
    dc_.setBkColor(background);
    dc_.setBkMode(plat::BkTransparent);
    dc_.textOut(left, top, s);
}

void DcCanvas::glyph(int32_t x, int32_t y, char c, uint32_t colour) {
    textFont* font = sharedBitmapFont();
    if (font == nullptr) {
        text(x, y, std::string_view(&c, 1), colour, 0xFFFFFF, 0);
        return;
    }
    const plat::Colorref old = dc_.setTextColor(colour);
    const int oldMode = dc_.setBkMode(plat::BkTransparent);
    font->drawGlyph(&dc_, x, y, static_cast<unsigned char>(c));
    dc_.setBkMode(oldMode);
    dc_.setTextColor(old);
}

void DcCanvas::bitmap(int id, const DiagRect& where) {
    // The block icons loaded once by the top editor; others as they are asked for.
    const plat::Bitmap* loaded = pictures_ != nullptr ? pictures_->loadedBlockBitmap(id) : nullptr;
    const plat::Bitmap b = loaded != nullptr ? *loaded : loadBitmapResource(id);
    if (b.isNull()) return;
    plat::Dc src(b);
    dc_.stretchBlt(where.left, where.top, where.width(), where.height(), src, 0, 0, b.width(), b.height());
}
