#include "platform/gui/dc.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include "platform/gui/caption.h"
#include "platform/gui/draw_record.h"
#include "platform/gui/qt_bridge.h"

namespace plat {

namespace {

// Set while a routine that reports its drawing to the drawn-text record as a
// whole plots pixel by pixel.
thread_local int wholeReported = 0;
struct ReportWhole {
    ReportWhole() { ++wholeReported; }
    ~ReportWhole() { --wholeReported; }
    ReportWhole(const ReportWhole&) = delete;
    ReportWhole& operator=(const ReportWhole&) = delete;
};

Colorref toMono(Colorref c) {
    unsigned lum = (redOf(c) * 30 + greenOf(c) * 59 + blueOf(c) * 11) / 100;
    return lum >= 128 ? White : 0;
}

// On/off run lengths of the one-pixel styled pens.
std::span<const int> penPattern(int style) {
    static constexpr std::array<int, 2> dash{18, 6};
    static constexpr std::array<int, 2> dot{3, 3};
    static constexpr std::array<int, 4> dashDot{9, 6, 3, 6};
    static constexpr std::array<int, 6> dashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
    case PsDash:
        return dash;
    case PsDot:
        return dot;
    case PsDashDot:
        return dashDot;
    case PsDashDotDot:
        return dashDotDot;
    default:
        return {};
    }
}

bool patternOn(std::span<const int> pattern, int step) {
    if (pattern.empty()) return true;
    int period = 0;
    for (int v : pattern)
        period += v;
    int pos = step % period;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pos < pattern[i]) return i % 2 == 0;
        pos -= pattern[i];
    }
    return true;
}

bool hatchOn(int hatch, int x, int y) {
    bool h = (y & 7) == 0, v = (x & 7) == 0, f = ((x - y) & 7) == 0, b = ((x + y) & 7) == 0;
    switch (hatch) {
    case HsHorizontal:
        return h;
    case HsVertical:
        return v;
    case HsFDiagonal:
        return f;
    case HsBDiagonal:
        return b;
    case HsCross:
        return h || v;
    default:
        return f || b;
    }
}

Qt::BrushStyle qtHatch(int hatch) {
    switch (hatch) {
    case HsHorizontal:
        return Qt::HorPattern;
    case HsVertical:
        return Qt::VerPattern;
    case HsFDiagonal:
        return Qt::FDiagPattern;
    case HsBDiagonal:
        return Qt::BDiagPattern;
    case HsCross:
        return Qt::CrossPattern;
    default:
        return Qt::DiagCrossPattern;
    }
}

Qt::PenStyle qtPenStyle(int style) {
    switch (style) {
    case PsDash:
        return Qt::DashLine;
    case PsDot:
        return Qt::DotLine;
    case PsDashDot:
        return Qt::DashDotLine;
    case PsDashDotDot:
        return Qt::DashDotDotLine;
    default:
        return Qt::SolidLine;
    }
}

uint32_t applyRop(uint32_t rop, Colorref d, Colorref s, Colorref pat) {
    switch (rop) {
    case RopSrcPaint:
        return d | s;
    case RopSrcAnd:
        return d & s;
    case RopSrcInvert:
        return d ^ s;
    case RopDstInvert:
        return ~d & White;
    case RopPatCopy:
        return pat;
    case RopPatInvert:
        return d ^ pat;
    case RopBlackness:
        return 0;
    case RopWhiteness:
        return White;
    default:
        return s;
    }
}

Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

constexpr size_t DirtyBoxesMax = 32;

Rect intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

} // namespace

// ---- Bitmap ----

Bitmap::Bitmap(int width, int height, int bitsPerPixel) : impl_(std::make_shared<Impl>()) {
    drawrec::forget(*this);
    impl_->image = QImage(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    impl_->image.fill(Qt::white);
    impl_->mono = bitsPerPixel == 1;
}

Bitmap Bitmap::fromMonoBits(int width, int height, std::span<const uint8_t> bits, int bytesPerRow) {
    Bitmap b(width, height, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t at = static_cast<size_t>(y) * bytesPerRow + x / 8;
            bool white = at < bits.size() && (bits[at] & (0x80 >> (x % 8))) != 0;
            b.setPixel(x, y, white ? White : 0);
        }
    }
    return b;
}

int Bitmap::width() const {
    return impl_ ? impl_->image.width() : 0;
}
int Bitmap::height() const {
    return impl_ ? impl_->image.height() : 0;
}
int Bitmap::bitsPerPixel() const {
    return impl_ && impl_->mono ? 1 : 32;
}

Colorref Bitmap::pixel(int x, int y) const {
    if (!impl_ || !impl_->image.valid(x, y)) return 0;
    return fromQRgb(reinterpret_cast<const QRgb*>(impl_->image.constScanLine(y))[x]);
}

void Bitmap::setPixel(int x, int y, Colorref c) {
    if (!impl_ || !impl_->image.valid(x, y)) return;
    if (impl_->mono) c = toMono(c);
    reinterpret_cast<QRgb*>(impl_->image.scanLine(y))[x] = toQRgb(c);
}

void Bitmap::fill(Colorref c) {
    if (!impl_) return;
    impl_->image.fill(toQRgb(impl_->mono ? toMono(c) : plainColor(c)));
}

bool Bitmap::save(const std::string& path) const {
    return impl_ && impl_->image.save(QString::fromStdString(path));
}

Bitmap bitmapFromImage(const QImage& image) {
    auto impl = std::make_shared<Bitmap::Impl>();
    impl->image = image.convertToFormat(QImage::Format_RGB32);
    Bitmap b(impl);
    drawrec::forget(b);
    return b;
}

// ---- Dc ----
// A window context is made and ended in window_dc.cpp, which knows the window.

Dc::Dc(Bitmap target) : target_(std::move(target)) {}

Dc::Dc() : target_(1, 1, 1) {}

Pen Dc::selectPen(const Pen& p) {
    return std::exchange(pen_, p);
}
Brush Dc::selectBrush(const Brush& b) {
    return std::exchange(brush_, b);
}
Font Dc::selectFont(const Font& f) {
    return std::exchange(font_, f);
}
Colorref Dc::setTextColor(Colorref c) {
    return std::exchange(textColor_, c);
}
Colorref Dc::setBkColor(Colorref c) {
    return std::exchange(bkColor_, c);
}
int Dc::setBkMode(int mode) {
    return std::exchange(bkMode_, mode);
}

void Dc::setClipRect(const Rect& r) {
    clip_ = r;
    hasClip_ = !r.empty();
}

Colorref Dc::forTarget(Colorref c) const {
    return target_.bitsPerPixel() == 1 ? toMono(c) : plainColor(c);
}

bool Dc::clipped(int x, int y) const {
    if (target_.isNull() || x < 0 || y < 0 || x >= target_.width() || y >= target_.height()) return true;
    return hasClip_ && !clip_.contains({x, y});
}

void Dc::touched(const Rect& r) {
    if (r.empty()) return;
    // Pixel by pixel a line grows one box: a box takes what overlaps or
    // borders it (corners too); the one grown last is asked first.
    const auto borders = [&r](const Rect& box) {
        return !intersect({box.left - 1, box.top - 1, box.right + 1, box.bottom + 1}, r).empty();
    };
    auto box = dirty_.rbegin();
    while (box != dirty_.rend() && !borders(*box))
        ++box;
    if (box != dirty_.rend()) {
        *box = unite(*box, r);
        std::swap(*box, dirty_.back());
        return;
    }
    if (dirty_.size() < DirtyBoxesMax)
        dirty_.push_back(r);
    else
        dirty_.back() = unite(dirty_.back(), r);
}

void Dc::plot(int x, int y, Colorref c) {
    if (clipped(x, y)) return;
    reinterpret_cast<QRgb*>(target_.impl()->image.scanLine(y))[x] = toQRgb(forTarget(c));
    touched({x, y, x + 1, y + 1});
    if (wholeReported == 0 && drawRecordOn()) drawrec::cover(target_, {x, y, x + 1, y + 1}, "line");
}

void Dc::setPixel(int x, int y, Colorref c) {
    plot(x, y, c);
}

Colorref Dc::getPixel(int x, int y) const {
    if (clipped(x, y)) return 0xFFFFFFFFu; // what GDI answers outside the clip
    return target_.pixel(x, y);
}

Point Dc::moveTo(int x, int y) {
    patternStep_ = 0;
    return std::exchange(pos_, Point{x, y});
}

void Dc::lineTo(int x, int y) {
    penLine(pos_, {x, y}, false);
    pos_ = {x, y};
}

// Bresenham from a to b; one-pixel pens only. Wide pens are geometric (round
// ends) and go through QPainter.
void Dc::penLine(Point a, Point b, bool withEnd) {
    if (pen_.style == PsNull) return;
    if (pen_.width > 1) {
        std::array<Point, 2> pts{a, b};
        painterShape(0, pts, {});
        return;
    }
    auto pattern = penPattern(pen_.style);
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    Point p = a;
    while (true) {
        bool atEnd = p == b;
        if (atEnd && !withEnd) break;
        if (patternOn(pattern, patternStep_++)) plot(p.x, p.y, pen_.color);
        if (atEnd) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
}

bool Dc::reaches(const Rect& r) const {
    return !reachable(r).empty();
}

// The part of r that drawing reaches: inside the target and the clip rectangle.
Rect Dc::reachable(const Rect& r) const {
    if (target_.isNull()) return {};
    Rect out{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, target_.width()),
             std::min(r.bottom, target_.height())};
    if (hasClip_) {
        out.left = std::max(out.left, clip_.left);
        out.top = std::max(out.top, clip_.top);
        out.right = std::min(out.right, clip_.right);
        out.bottom = std::min(out.bottom, clip_.bottom);
    }
    return out;
}

void Dc::fillRect(const Rect& r, const Brush& b) {
    if (b.style == BsNull) return;
    if (b.style == BsSolid) {
        // Row by row: the same pixels as plotting each one, without the per-pixel work.
        const Rect a = reachable(r);
        if (a.empty()) return;
        const QRgb v = toQRgb(forTarget(b.color));
        for (int y = a.top; y < a.bottom; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(target_.impl()->image.scanLine(y));
            std::fill(row + a.left, row + a.right, v);
        }
        touched(a);
        drawrec::cover(target_, a, "fill");
        return;
    }
    const ReportWhole whole;
    drawrec::cover(target_, reachable(r), "fill");
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            if (b.style == BsSolid || hatchOn(b.hatch, x, y))
                plot(x, y, b.color);
            else if (bkMode_ == BkOpaque)
                plot(x, y, bkColor_);
        }
    }
}

void Dc::invertRect(const Rect& r) {
    const ReportWhole whole; // inverted text stays readable
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (!clipped(x, y)) plot(x, y, ~target_.pixel(x, y) & White);
}

void Dc::rectangle(int left, int top, int right, int bottom) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (pen_.style == PsNull) {
        fillRect({left, top, right - 1, bottom - 1}, brush_);
        return;
    }
    if (pen_.width > 1) {
        painterShape(1, {}, {left, top, right, bottom});
        return;
    }
    fillRect({left + 1, top + 1, right - 1, bottom - 1}, brush_);
    patternStep_ = 0;
    const std::array<Point, 5> pts{Point{left, top}, Point{right - 1, top}, Point{right - 1, bottom - 1},
                                   Point{left, bottom - 1}, Point{left, top}};
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        penLine(pts[i], pts[i + 1], false);
}

void Dc::ellipse(int left, int top, int right, int bottom) {
    painterShape(2, {}, {left, top, right, bottom});
}

void Dc::polygon(std::span<const Point> pts) {
    painterShape(3, pts, {});
}

void Dc::polyline(std::span<const Point> pts) {
    patternStep_ = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        penLine(pts[i], pts[i + 1], false);
    if (!pts.empty()) pos_ = pts.back();
}

// kind: 0 wide line, 1 wide-pen rectangle, 2 ellipse, 3 polygon.
void Dc::painterShape(int kind, std::span<const Point> pts, const Rect& box) {
    if (target_.isNull()) return;
    QPainter p(&target_.impl()->image);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (hasClip_) p.setClipRect(toQRect(clip_));
    if (pen_.style == PsNull || (kind == 0 && pen_.width <= 0)) {
        p.setPen(Qt::NoPen);
    } else {
        QPen qp(toQColor(forTarget(pen_.color)), pen_.width <= 1 ? 0 : pen_.width, qtPenStyle(pen_.style),
                Qt::RoundCap, Qt::RoundJoin);
        p.setPen(qp);
    }
    if (brush_.style == BsNull || kind == 0)
        p.setBrush(Qt::NoBrush);
    else
        p.setBrush(QBrush(toQColor(forTarget(brush_.color)),
                          brush_.style == BsHatched ? qtHatch(brush_.hatch) : Qt::SolidPattern));
    QPolygon poly;
    for (const Point& pt : pts)
        poly << QPoint(pt.x, pt.y);
    switch (kind) {
    case 0:
        p.drawLine(poly[0], poly[1]);
        break;
    case 1:
        p.drawRect(QRect(box.left, box.top, box.width() - 1, box.height() - 1));
        break;
    case 2:
        p.drawEllipse(QRect(box.left, box.top, box.width() - 1, box.height() - 1));
        break;
    default:
        p.drawPolygon(poly);
        break;
    }
    Rect bounds = kind == 1 || kind == 2 ? box : fromQRect(poly.boundingRect());
    int grow = std::max(pen_.width, 1);
    // Only what the clip let through is shown: a shape drawn outside a
    // paint's area would otherwise have its box repainted for nothing.
    touched(reachable({bounds.left - grow, bounds.top - grow, bounds.right + grow, bounds.bottom + grow}));
    // An outline's box says too little of where it runs to count as drawing over text.
    if (kind == 0 || brush_.style != BsNull)
        drawrec::cover(target_, reachable({bounds.left, bounds.top, bounds.right + 1, bounds.bottom + 1}),
                       kind == 0 ? "line" : "fill");
}

namespace {

// The font text is drawn with: aliased, as the system draws its pixel text.
// Without hinting: the hinted outlines of some faces rasterise badly without
// antialiasing (the zeros of the sans faces at 13 pixels get bars sticking
// out at both sides, and a row of them looks struck through).
QFont dcDrawFont(const Font& font) {
    QFont f = toQFont(font);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The box of the pixels a text's drawing inks, from its top-left corner:
// a cover of the empty edges of its cell hides nothing.
QRect inkBox(const QFont& f, const std::string& text) {
    static std::map<std::pair<QString, std::string>, QRect> known;
    const auto key = std::make_pair(f.key(), text);
    if (const auto it = known.find(key); it != known.end()) return it->second;
    const QFontMetrics metrics(f);
    const QString s = toQString(text);
    const int pad = metrics.height();
    QImage scratch(metrics.horizontalAdvance(s) + 2 * pad, 3 * pad, QImage::Format_RGB32);
    scratch.fill(Qt::white);
    {
        QPainter p(&scratch);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QPoint(pad, pad + metrics.ascent()), s);
    }
    QRect ink;
    for (int y = 0; y < scratch.height(); ++y)
        for (int x = 0; x < scratch.width(); ++x)
            if (scratch.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x - pad, y - pad, 1, 1);
    return known[key] = ink;
}

// Tells the drawn-text record of a text drawn at `at` within its format
// rectangle `clip`; a text on an opaque background also paints `background`.
// The context's clip rectangle is left out: a paint pass's clip holds only
// what is repainted, and the text outside it still shows from before.
void recordText(const Bitmap& target, const QFont& f, const std::string& text, QPoint at, const QRect& clip,
                const QRect& background) {
    const QRect inTarget = clip.intersected(QRect(0, 0, target.width(), target.height()));
    const QRect ink = inkBox(f, text).translated(at);
    const Rect shown = fromQRect(inTarget.intersected(ink));
    drawrec::text(target, text, fromQRect(ink), shown,
                  background.isNull() ? shown : fromQRect(inTarget.intersected(background)));
}

} // namespace

Size Dc::textExtent(const std::string& text) const {
    QFontMetrics fm(dcDrawFont(font_));
    return Size{fm.horizontalAdvance(toQString(text)), fm.height()};
}

void Dc::textOut(int x, int y, const std::string& text) {
    // Left-aligned and unclipped, drawText needs only the top-left corner.
    drawText(text, Rect{x, y, x, y}, DtLeft | DtNoClip);
}

namespace {

// The top-left corner of text of extent `ext` drawn in `r` with `format`.
QPoint textOrigin(const Rect& r, unsigned format, Size ext) {
    int x = r.left, y = r.top;
    if (format & DtCenter)
        x = r.left + (r.width() - ext.cx) / 2;
    else if (format & DtRight)
        x = r.right - ext.cx;
    if ((format & DtSingleLine) && (format & DtVCenter))
        y = r.top + (r.height() - ext.cy) / 2;
    else if ((format & DtSingleLine) && (format & DtBottom))
        y = r.bottom - ext.cy;
    return {x, y};
}

} // namespace

// Whether text `height` pixels high drawn in `r` with `format` would leave
// every pixel of the target untouched, told without the text's width: a
// window repainting a small area draws all its labels, and shaping the ones
// outside that area was most of the cost of a paint.
bool Dc::textHidden(const Rect& r, unsigned format, int height) const {
    Rect seen{0, 0, target_.width(), target_.height()};
    if (hasClip_) seen = intersect(seen, clip_);
    const int y = textOrigin(r, format, {0, height}).y();
    Rect box{std::numeric_limits<int>::min() / 2, y, std::numeric_limits<int>::max() / 2, y + height};
    if (!(format & DtNoClip))
        box = intersect(box, r);
    else if (!(format & (DtCenter | DtRight)))
        box.left = r.left;
    else if (!(format & DtCenter))
        box.right = r.right;
    return intersect(box, seen).empty();
}

void Dc::drawText(const std::string& text, const Rect& r, unsigned format) {
    if (target_.isNull()) return;
    QFont f = dcDrawFont(font_);
    const QFontMetrics fm(f);
    // The drawing record sees hidden text too: text drawn wholly outside its
    // window is what it looks for.
    if (!drawRecordOn() && textHidden(r, format, fm.height())) return;
    const bool caption = (format & DtMnemonic) != 0;
    const Size ext{fm.horizontalAdvance(toQString(caption ? captionDisplayText(text) : text)), fm.height()};
    const QPoint at = textOrigin(r, format, ext);
    const int x = at.x(), y = at.y();
    QPainter p(&target_.impl()->image);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(f);
    QRect clip = (format & DtNoClip) ? QRect(x, y, ext.cx, ext.cy) : toQRect(r);
    if (hasClip_) clip = clip.intersected(toQRect(clip_));
    p.setClipRect(clip);
    if (bkMode_ == BkOpaque) p.fillRect(QRect(x, y, ext.cx, ext.cy), toQColor(forTarget(bkColor_)));
    p.setPen(toQColor(forTarget(textColor_)));
    if (caption)
        drawCaption(p, QRect(x, y, ext.cx, ext.cy), Qt::AlignLeft | Qt::AlignTop, text);
    else
        p.drawText(QPoint(x, y + fm.ascent()), toQString(text));
    touched(fromQRect(clip));
    if (drawRecordOn())
        recordText(target_, f, caption ? captionDisplayText(text) : text, {x, y},
                   (format & DtNoClip) ? QRect(x, y, ext.cx, ext.cy) : toQRect(r),
                   bkMode_ == BkOpaque ? QRect(x, y, ext.cx, ext.cy) : QRect());
}

void Dc::patBlt(int x, int y, int w, int h, uint32_t rop) {
    if (target_.isNull() || brush_.style == BsNull) return;
    const ReportWhole whole;
    if (rop == RopPatCopy || rop == RopBlackness || rop == RopWhiteness)
        drawrec::cover(target_, reachable({x, y, x + w, y + h}), "fill");
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            if (clipped(i, j)) continue;
            const bool on = brush_.style == BsSolid || hatchOn(brush_.hatch, i, j);
            const Colorref pat = plainColor(on ? brush_.color : bkColor_);
            plot(i, j, applyRop(rop, target_.pixel(i, j), 0, pat) & White);
        }
}

bool Dc::bitBlt(int x, int y, int w, int h, const Dc& src, int sx, int sy, uint32_t rop) {
    return stretchBlt(x, y, w, h, src, sx, sy, w, h, rop);
}

// Nearest-pixel copy with the monochrome/colour conversions described above.
bool Dc::stretchBlt(int x, int y, int w, int h, const Dc& src, int sx, int sy, int sw, int sh, uint32_t rop) {
    if (target_.isNull() || src.target_.isNull() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return false;
    // A copy within one bitmap must read the pixels as they were before.
    QImage source =
        src.target_.impl() == target_.impl() ? src.target_.impl()->image.copy() : src.target_.impl()->image;
    const bool srcMono = src.target_.bitsPerPixel() == 1;
    const bool dstMono = target_.bitsPerPixel() == 1;
    if (rop == RopSrcCopy && w == sw && h == sh && srcMono == dstMono) {
        // A plain copy: whole rows of the part both bitmaps hold.
        Rect a = reachable({x, y, x + w, y + h});
        a.left = std::max(a.left, x - sx);
        a.top = std::max(a.top, y - sy);
        a.right = std::min(a.right, x - sx + source.width());
        a.bottom = std::min(a.bottom, y - sy + source.height());
        if (a.empty()) return true;
        for (int j = a.top; j < a.bottom; ++j) {
            const QRgb* from =
                reinterpret_cast<const QRgb*>(source.constScanLine(j - y + sy)) + (a.left - x + sx);
            QRgb* to = reinterpret_cast<QRgb*>(target_.impl()->image.scanLine(j)) + a.left;
            std::copy(from, from + a.width(), to);
        }
        touched(a);
        drawrec::copy(target_, {x, y, x + w, y + h}, a, src.target_, sx, sy, true);
        return true;
    }
    const ReportWhole whole;
    const Rect reached = reachable({x, y, x + w, y + h});
    if (w == sw && h == sh)
        drawrec::copy(target_, {x, y, x + w, y + h}, reached, src.target_, sx, sy, rop == RopSrcCopy);
    else if (rop == RopSrcCopy)
        drawrec::cover(target_, reached, "copy");
    for (int j = 0; j < h; ++j) {
        int syy = sy + static_cast<int>(static_cast<long long>(j) * sh / h);
        for (int i = 0; i < w; ++i) {
            int sxx = sx + static_cast<int>(static_cast<long long>(i) * sw / w);
            if (clipped(x + i, y + j) || !source.valid(sxx, syy)) continue;
            Colorref s = fromQRgb(reinterpret_cast<const QRgb*>(source.constScanLine(syy))[sxx]);
            if (srcMono && !dstMono)
                s = s == White ? plainColor(bkColor_) : plainColor(textColor_);
            else if (!srcMono && dstMono)
                s = s == plainColor(src.bkColor_) ? White : 0;
            Colorref d = target_.pixel(x + i, y + j);
            plot(x + i, y + j, applyRop(rop, d, s, brush_.color) & White);
        }
    }
    return true;
}

} // namespace plat
