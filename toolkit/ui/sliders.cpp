/*
 * Runs two slider controls: a trackbar that paints itself and follows the mouse, and a range
 * slider built on it with two draggable handles below the thumb and optional limit lines. The
 * range slider takes each message first and passes most of them on to trackbarProc(). It keeps
 * values in full and gives the trackbar halved ones, while handles and limits are placed from the
 * full range. Handle and limit positions use pixel bounds taken when the window is created, so
 * that must happen before a selection can be shown.
 */
#include "toolkit/ui/sliders.h"

#include <algorithm>
#include <cmath>

#include "toolkit/ui/drawing.h"

namespace {

// Limit lines run from the top of the control down this far.
constexpr int LimitLineBottom = 40;
// The thumb's inner part ends this far above its (enlarged) bottom.
constexpr int ThumbInnerBottomInset = 9;
// The pointed end of the thumb and the tick marks below it.
constexpr int ThumbPointHeight = 6;
constexpr int TickTop = 1;
constexpr int TickLength = 4;
// A click beside the thumb moves it by this share of the range.
constexpr int PageDivisor = 5;
// Handle 0 stands for the low end of the selection and handle 1 for the high end; limits and
// colours are paired with the same index.
constexpr int HandleCount = 2;

// C++ division cuts towards zero, which would round negative offsets the wrong way. Here -7 / 2
// first gives -3, then the remainder and the differing signs bring it down to -4.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// num / den (den > 0) to the nearest integer, halves going down.
int64_t roundHalfDown(int64_t num, int64_t den) {
    // For 5 / 2 this is 11 / 4, which gives 2; for 7 / 2 it is 15 / 4, which gives 3.
    return floorDiv(2 * num + den - 1, 2 * den);
}

// num / den (den > 0) to the nearest integer, halves going up.
int64_t roundHalfUp(int64_t num, int64_t den) {
    // For 5 / 2 this is 12 / 4 = 3; for -5 / 2 it is -8 / 4 = -2.
    return floorDiv(2 * num + den, 2 * den);
}

// Right and bottom edges are exclusive, so rectangles that merely touch do not intersect.
bool intersects(const plat::Rect& a, const plat::Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

plat::Rect boundingRect(const plat::Rect& a, const plat::Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// fillRectColor of a band that may have shrunk to nothing; an inverted band
// fills nothing.
void fillBand(plat::Dc* dc, int left, int top, int right, int bottom, plat::Colorref colour) {
    // A band one pixel wide or high is dropped too, not just an empty one.
    if (right - left < 2 || bottom - top < 2) return;
    fillRectColor(dc, left, top, right, bottom, colour);
}

// Leaves the current point at the end of the line, and paintTrackbar() relies on that to continue
// the thumb's outline.
void line(plat::Dc& dc, int x0, int y0, int x1, int y1) {
    dc.moveTo(x0, y0);
    dc.lineTo(x1, y1);
}

} // namespace

// ---- objCSliderCtrl: the trackbar ----

objCSliderCtrl::objCSliderCtrl() {
    page = -100;
    moveMask = 3;
}

bool objCSliderCtrl::create(uint32_t style, const plat::Rect& rect, plat::Window* parentWindow, int id) {
    plat::CreateParams p;
    p.style = style | plat::WsChild | SliderClipSiblings;
    p.rect = rect;
    p.parent = parentWindow;
    p.controlId = id;
    return plat::Window::create(p);
}

void objCSliderCtrl::setRange(int min, int max, bool redraw) {
    trackMin_ = min;
    trackMax_ = max;
    // An inverted range puts the position at min, because std::clamp is undefined when its upper
    // bound is below its lower one.
    trackPos_ = max < min ? min : std::clamp(trackPos_, min, max);
    if (redraw) invalidate(false);
}

void objCSliderCtrl::getRange(int& min, int& max) const {
    min = trackMin_;
    max = trackMax_;
}

int objCSliderCtrl::getRangeMin() const {
    return trackMin_;
}
int objCSliderCtrl::getRangeMax() const {
    return trackMax_;
}
// Setting a position from the program sends no notification; the mouse handlers are what call
// notify().
void objCSliderCtrl::setPos(int v) {
    trackSetPos(v);
}
int objCSliderCtrl::getPos() const {
    return trackPos_;
}

// A tick outside the present range is refused. One that a later setRange() leaves outside is drawn
// at the nearer end, because pixelOf() limits the position.
bool objCSliderCtrl::setTic(int v) {
    if (v < trackMin_ || v > trackMax_) return false;
    tics_.push_back(v);
    invalidate(false);
    return true;
}

int objCSliderCtrl::getTrackPos() const {
    return trackPos_;
}

plat::Rect objCSliderCtrl::channelRect() const {
    const plat::Rect c = clientRect();
    return {SliderChannelInset, SliderChannelTop, c.right - SliderChannelInset, SliderChannelBottom};
}

// The thumb's centre stops half a thumb short of the channel's end, so the thumb never sticks out
// of the channel.
int objCSliderCtrl::trackPixelMin() const {
    return channelRect().left + SliderThumbWidth / 2;
}
int objCSliderCtrl::trackPixelMax() const {
    return channelRect().right - SliderThumbWidth / 2;
}

// Maps a position to the thumb's centre. With range 0 to 100 on pixels 10 to 160, position 25 is
// 37.5 pixels along, rounded up to 38, so the result is 48. The 64-bit arithmetic keeps a wide
// range from overflowing, and an empty or inverted range gives the left end.
int objCSliderCtrl::pixelOf(int position) const {
    const int64_t span = int64_t{trackMax_} - trackMin_;
    const int pmin = trackPixelMin();
    if (span <= 0) return pmin;
    const int64_t offset = std::clamp<int64_t>(int64_t{position} - trackMin_, 0, span);
    return pmin + static_cast<int>(roundHalfUp(offset * (trackPixelMax() - pmin), span));
}

// The inverse of pixelOf(), for a pixel limited to the track. In the same example pixel 48 is 38
// along, and 38 x 100 / 150 = 25.33 rounds back to 25. The result stays at the minimum when the
// control is too narrow for a track.
int objCSliderCtrl::positionOf(int x) const {
    const int64_t width = trackPixelMax() - trackPixelMin();
    const int64_t span = int64_t{trackMax_} - trackMin_;
    if (width <= 0 || span <= 0) return trackMin_;
    const int64_t offset = std::clamp<int64_t>(x - trackPixelMin(), 0, width);
    return trackMin_ + static_cast<int>(roundHalfUp(offset * span, width));
}

plat::Rect objCSliderCtrl::thumbRect() const {
    const int left = pixelOf(trackPos_) - SliderThumbWidth / 2;
    return {left, SliderThumbTop, left + SliderThumbWidth, SliderThumbTop + SliderThumbHeight};
}

// thumbArea() follows trackPos_, so the old area has to be taken before the position changes. An
// unchanged position costs no repaint.
void objCSliderCtrl::trackSetPos(int v) {
    const int clamped = trackMax_ < trackMin_ ? trackMin_ : std::clamp(v, trackMin_, trackMax_);
    if (clamped == trackPos_) return;
    // Only the thumb moves: its old and new places are repainted, not the
    // whole control for every value a poll brings.
    const plat::Rect before = thumbArea();
    trackPos_ = clamped;
    invalidateRect(before, false);
    invalidateRect(thumbArea(), false);
}

plat::Rect objCSliderCtrl::thumbArea() const {
    // The outline's last stroke ends a pixel left of the thumb; the range
    // slider's inner fill reaches a pixel below it.
    const plat::Rect t = thumbRect();
    return {t.left - 1, t.top - 1, t.right + 1, t.bottom + 2};
}

// sendMessage runs the parent's handler before it returns, so callers update the position first
// and the parent can read the new one. The control id in lParam tells the parent which slider it
// was.
void objCSliderCtrl::notify(int code, int position) {
    if (parent() == nullptr) return;
    parent()->sendMessage(plat::WmHScroll, plat::makeWParam(code, position), static_cast<plat::LParam>(id()));
}

void objCSliderCtrl::mouseDown(int x, int y) {
    const plat::Rect thumb = thumbRect();
    if (thumb.contains({x, y})) {
        thumbDragged_ = true;
        // Remembers how far the thumb's centre is from the grab point, so the thumb does not jump.
        // Grabbed at 56 with its centre at 60 the offset is 4, and moving the mouse to 66 puts the
        // centre at 70.
        thumbOffset_ = pixelOf(trackPos_) - x;
        setCapture();
        return;
    }
    // At least 1, so a short range still moves: for 0 to 3 the division gives 0. The page
    // notifications carry 0 as their position, so a receiver has to ask the slider for the new
    // value.
    const int step = std::max(1, (trackMax_ - trackMin_) / PageDivisor);
    const bool left = x < pixelOf(trackPos_);
    trackSetPos(left ? trackPos_ - step : trackPos_ + step);
    notify(left ? plat::SbPageUp : plat::SbPageDown, 0);
    notify(plat::SbEndScroll, 0);
}

// Several pixels can map to one position; the parent hears about it once the position really
// changes.
void objCSliderCtrl::mouseMove(int x) {
    if (!thumbDragged_) return;
    const int v = positionOf(x + thumbOffset_);
    if (v == trackPos_) return;
    trackSetPos(v);
    notify(plat::SbThumbTrack, trackPos_);
}

// A release that ends no thumb drag is ignored. Otherwise the parent gets the final position and
// then the end of the scroll, in that order.
void objCSliderCtrl::mouseUp() {
    if (!thumbDragged_) return;
    thumbDragged_ = false;
    if (capture() == this) releaseCapture();
    notify(plat::SbThumbPosition, trackPos_);
    notify(plat::SbEndScroll, 0);
}

plat::LResult objCSliderCtrl::trackbarProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd:
        return 1; // the paint covers the whole control
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paintTrackbar(dc);
        return 0;
    }
    case plat::WmLButtonDown:
        mouseDown(plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return 0;
    case plat::WmMouseMove:
        mouseMove(plat::xOfLParam(lParam));
        return 0;
    case plat::WmLButtonUp:
        mouseUp();
        return 0;
    // Losing the capture ends the drag where it stands: the position stays and no closing
    // notification goes out.
    case plat::WmCaptureChanged:
        thumbDragged_ = false;
        return 0;
    default:
        return plat::Window::windowProc(msg, wParam, lParam);
    }
}

plat::LResult objCSliderCtrl::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    return trackbarProc(msg, wParam, lParam);
}

// Paints from back to front: face, channel, tick marks, then the thumb over them. The two ends of
// the range get a mark without being in tics_.
void objCSliderCtrl::paintTrackbar(plat::Dc& dc) {
    const plat::Colorref face = plat::sysColor(plat::ColorBtnFace);
    const plat::Colorref shadow = plat::sysColor(plat::ColorBtnShadow);
    const plat::Colorref white = plat::sysColor(plat::ColorBtnHighlight);
    dc.fillRect(clientRect(), face);
    const plat::Rect ch = channelRect();
    dc.fillRect(ch, white);
    drawBevel(&dc, ch.left, ch.top, ch.right - 1, ch.bottom - 1, -1, shadow, white);

    const plat::Rect t = thumbRect();
    // This is the pen that was selected on entry. Later selections ignore their result, so this
    // one is what must be put back at the end.
    const plat::Pen previous = selectPen(&dc, plat::sysColor(plat::ColorBtnText), plat::PsSolid, 1);
    auto tick = [&](int v) {
        line(dc, pixelOf(v), t.bottom + TickTop, pixelOf(v), t.bottom + TickTop + TickLength);
    };
    tick(trackMin_);
    tick(trackMax_);
    for (int v : tics_)
        tick(v);

    // The thumb: a box with its point downwards, lit from the top left.
    const int cx = t.left + SliderThumbWidth / 2;
    const int shoulder = t.bottom - ThumbPointHeight;
    const std::array<plat::Point, 5> outline{plat::Point{t.left, t.top}, plat::Point{t.right - 1, t.top},
                                             plat::Point{t.right - 1, shoulder},
                                             plat::Point{cx, t.bottom - 1}, plat::Point{t.left, shoulder}};
    const plat::Brush oldBrush = selectSolidBrush(&dc, face);
    // The body is filled without an outline, because its edges follow in two colours.
    dc.selectPen(plat::nullPen());
    dc.polygon(outline);
    selectPen(&dc, white, plat::PsSolid, 1);
    // From here each stroke starts where the one before ended, so their order matters: up the left
    // side and along the top in white, then down the right side and round the point in the dark
    // colour.
    line(dc, t.left, shoulder, t.left, t.top);
    dc.lineTo(t.right - 1, t.top);
    selectPen(&dc, plat::sysColor(plat::Color3dDkShadow), plat::PsSolid, 1);
    dc.lineTo(t.right - 1, shoulder);
    dc.lineTo(cx, t.bottom - 1);
    dc.lineTo(t.left - 1, shoulder - 1);
    dc.selectBrush(oldBrush);
    dc.selectPen(previous);
}

// ---- SliderHandle ----

void SliderHandle::place(int x) {
    // Lays out a five-sided marker with its tip at x - 1, just below the thumb, and a body from x
    // - 8 to x + 6. For x = 50 the tip is at 49 and the body runs from 42 to 56. The window must
    // exist, as the size is read from it.
    const int tb = slider->thumbRect().bottom;
    const int cb = slider->clientRect().bottom;
    points = {plat::Point{x - 1, tb}, plat::Point{x - 8, tb + 7}, plat::Point{x - 8, cb - 2},
              plat::Point{x + 6, cb - 2}, plat::Point{x + 6, tb + 7}};
    bounds = {x - 8, tb, x + 7, cb};
}

void SliderHandle::draw(plat::Dc* dc) const {
    if (dc == nullptr) return;
    const plat::Brush oldBrush = selectSolidBrush(dc, colour);
    const plat::Pen oldPen = selectPen(dc, 0xFFFFFF, plat::PsSolid, 1);
    dc->polygon(points);
    // A white line from the tip down to the base marks the exact place the handle points at.
    dc->moveTo(points[0].x, points[0].y);
    dc->lineTo(points[0].x, points[2].y);
    dc->selectPen(oldPen);
    dc->selectBrush(oldBrush);
}

// A new colour is painted at once through a context of its own instead of waiting for a paint
// message. Without a live window it is just stored. The result is 1 when the colour changed.
int SliderHandle::setColor(plat::Colorref c) {
    if (c == colour) return 0;
    colour = c;
    if (slider != nullptr && slider->alive()) {
        plat::Dc dc(*slider);
        draw(&dc);
    }
    return 1;
}

// The pixel bounds are a copy taken now and do not follow a later change of size. The colour is
// stored directly, since setColor() would paint before the handle has its place.
std::unique_ptr<SliderHandle> makeSliderGeometry(myCSliderCtrl* slider, plat::Colorref colour) {
    auto h = std::make_unique<SliderHandle>();
    h->slider = slider;
    h->colour = colour;
    h->pixelMin = slider->trackPixelMin();
    h->pixelMax = slider->trackPixelMax();
    h->place(0);
    return h;
}

// Works for convex polygons in either direction: a point is inside when it lies on the same side
// of all edges. For a square from (0, 0) to (4, 4), the point (2, 2) gives -8 at each edge and is
// inside; (6, 2) gives -8 at the first edge and 8 at the second and is outside. A point on an edge
// counts as inside, and a polygon squeezed to a line contains just the points on it.
int pointInPolygon(std::span<const plat::Point> points, int n, plat::Point p) {
    n = std::min(n, static_cast<int>(points.size()));
    if (n <= 0) return 0;
    int firstSign = 0;
    for (int k = 1; k <= n; ++k) {
        const plat::Point& va = points[k - 1];
        const plat::Point& vb = points[k % n];
        const int64_t ax = int64_t{va.x} - p.x, ay = int64_t{va.y} - p.y;
        const int64_t bx = int64_t{vb.x} - p.x, by = int64_t{vb.y} - p.y;
        const int64_t c = bx * ay - by * ax;
        if (c == 0) {
            if (ax * bx <= 0 && ay * by <= 0) return 1; // on this edge
            // The point is on the line through this edge but beyond its ends, so this edge decides
            // nothing.
            continue;
        }
        const int sign = c > 0 ? 1 : -1;
        if (firstSign == 0)
            firstSign = sign;
        else if (sign != firstSign)
            return 0;
    }
    return firstSign != 0 ? 1 : 0;
}

// ---- myCSliderCtrl ----

myCSliderCtrl::myCSliderCtrl() = default;

myCSliderCtrl::~myCSliderCtrl() {
    // The window goes before the handles so no paint reaches freed handles.
    destroy();
}

// The trackbar works at half resolution: a range of 0 to 2000 becomes 0 to 1000. The handles stay
// where they are until setSelRange() places them for the new range.
void myCSliderCtrl::setRange(int min, int max, bool redraw) {
    rangeMin_ = min;
    rangeMax_ = max;
    objCSliderCtrl::setRange(min / 2, max / 2, redraw);
    // Limits set before the range get their lines now.
    placeLimitPixels();
}

void myCSliderCtrl::getRange(int& min, int& max) const {
    min = rangeMin_;
    max = rangeMax_;
}

int myCSliderCtrl::getRangeMin() const {
    return rangeMin_;
}
int myCSliderCtrl::getRangeMax() const {
    return rangeMax_;
}

// The exact value is kept beside the halved one. After setPos(7) the trackbar holds 3, getPos()
// returns 7 and getTrackPos() returns 6. Dragging the thumb does not touch position_, so the place
// the user chose has to be read with getTrackPos().
void myCSliderCtrl::setPos(int v) {
    position_ = v;
    objCSliderCtrl::setPos(v / 2);
}

int myCSliderCtrl::getPos() const {
    return position_;
}
bool myCSliderCtrl::setTic(int v) {
    return objCSliderCtrl::setTic(v / 2);
}
int myCSliderCtrl::getTrackPos() const {
    return objCSliderCtrl::getTrackPos() * 2;
}

// The values are stored even without a range, but the handles then stay put. With range 0 to 1000,
// left pixel 10 and a track 200 wide, 250 puts its handle at 60. The values are neither sorted nor
// limited here.
void myCSliderCtrl::setSelRange(int low, int high) {
    selectionLow_ = low;
    selectionHigh_ = high;
    const int64_t span = int64_t{rangeMax_} - rangeMin_;
    if (span <= 0) return;
    const int values[HandleCount] = {low, high};
    for (int i = 0; i < HandleCount; ++i) {
        const int64_t p = roundHalfDown((int64_t{values[i]} - rangeMin_) * pixelWidth_, span);
        moveHandle(i, pixelMin_ + static_cast<int>(p));
    }
}

// While a handle is dragged its value comes from its pixel, and the other end is pushed along so
// that low does not pass high. With range 0 to 1000, left pixel 10 and width 200, handle 0 at
// pixel 130 reads 600 and lifts a high end of 500 to 600. After the drag the stored selection
// counts again, so a dragged value lasts only if setSelRange() has stored it.
void myCSliderCtrl::getSelRange(int& low, int& high) const {
    const int64_t span = int64_t{rangeMax_} - rangeMin_;
    if (span <= 0) {
        // No range yet: the lowest value the slider can report, not whatever
        // the caller's variables held.
        low = high = rangeMin_;
        return;
    }
    int lo = selectionLow_;
    int hi = selectionHigh_;
    if (dragged_ >= 0 && handles_[dragged_]) {
        const int64_t offset = handles_[dragged_]->x() - pixelMin_;
        const int v = pixelWidth_ > 0 ? static_cast<int>(rangeMin_ + offset * span / pixelWidth_) : rangeMin_;
        if (dragged_ == 0) {
            lo = v;
            hi = std::max(hi, lo);
        } else {
            hi = v;
            lo = std::min(lo, hi);
        }
    }
    // An unset limit fences off nothing.
    if (limitLow_ != SliderLimitUnset && lo < limitLow_) lo = limitLow_;
    if (limitHigh_ != SliderLimitUnset && hi > limitHigh_) hi = limitHigh_;
    low = lo;
    high = hi;
}

// Works out pixels and nothing more; the lines appear when the control next paints.
void myCSliderCtrl::setLimits(int low, int high) {
    if (low == limitLow_ && high == limitHigh_) return;
    limitLow_ = low;
    limitHigh_ = high;
    placeLimitPixels();
}

// Gives the column of a handle's tip, which lies one left of the handle's x. With range 0 to 1000,
// left pixel 10 and width 200, limit 250 gives 60.5, cut to 60, less 1 is 59, the tip of a handle
// placed at 60. The span must not be 0; placeLimitPixels() sees to that.
int myCSliderCtrl::limitPixel(int limit) const {
    const double span = static_cast<double>(int64_t{rangeMax_} - rangeMin_);
    const double x = (static_cast<double>(limit) - rangeMin_) * pixelWidth_ / span + pixelMin_ + 0.5;
    return static_cast<int>(std::trunc(x)) - 1;
}

void myCSliderCtrl::placeLimitPixels() {
    if (int64_t{rangeMax_} - rangeMin_ <= 0) return;
    if (limitLow_ != SliderLimitUnset) limitPixelLow_ = limitPixel(limitLow_);
    if (limitHigh_ != SliderLimitUnset) limitPixelHigh_ = limitPixel(limitHigh_);
}

// An index of -1, meaning no handle is dragged, is ignored. The repainted area joins the old and
// new places so that no trace of the old one remains.
void myCSliderCtrl::moveHandle(int i, int x) {
    if (i < 0 || i >= HandleCount || !handles_[i]) return;
    SliderHandle& h = *handles_[i];
    if (x == h.x()) return;
    const plat::Rect old = h.bounds;
    h.place(x);
    plat::Rect u = boundingRect(old, h.bounds);
    u.bottom += 1;
    invalidateRect(u, false);
}

// The window has its size by now, so the track's pixel bounds can be read; they are not refreshed
// afterwards. Limits are reset here, so they have to be set after creation.
plat::LResult myCSliderCtrl::onCreate(plat::WParam, plat::LParam) {
    notifyWindow_ = parent() != nullptr ? parent()->id() : 0;
    handles_[0] = makeSliderGeometry(this, SliderHandle0Color);
    handles_[1] = makeSliderGeometry(this, SliderHandle1Color);
    handles_[1]->place(50);
    pixelMin_ = handles_[0]->pixelMin;
    pixelMax_ = handles_[0]->pixelMax;
    pixelWidth_ = pixelMax_ - pixelMin_;
    limitPixelLow_ = 0;
    limitPixelHigh_ = 0;
    limitLow_ = SliderLimitUnset;
    limitHigh_ = SliderLimitUnset;
    return 0;
}

void myCSliderCtrl::onPaint() {
    plat::PaintDc dc(*this);
    const plat::Rect update = dc.paintRect();
    paintTrackbar(dc);
    if (update.empty()) return;
    // A negative value means the background is not known yet. It is read once from the freshly
    // painted trackbar, near the corner of the area being repainted, and kept for later paints.
    if (backgroundColour_ < 0) backgroundColour_ = dc.getPixel(update.left + 1, update.top + 1);
    paintLimits(dc, update);
}

void myCSliderCtrl::paintLimits(plat::Dc& dc, const plat::Rect& update) {
    plat::Rect thumb = thumbRect();
    thumb.bottom += 1;
    const plat::Colorref bg = static_cast<plat::Colorref>(backgroundColour_);
    const bool lowSet = limitLow_ != SliderLimitUnset;
    const bool highSet = limitHigh_ != SliderLimitUnset;
    // Unset limits lie beyond both ends: nothing is fenced off.
    const int lowPx = lowSet ? limitPixelLow_ : -1;
    const int highPx = highSet ? limitPixelHigh_ : clientRect().right;
    // Colours the part of the thumb's inside that lies between the limits. The two bands after it
    // then cover whatever of the channel and thumb lies beyond the limits with the background. For
    // an unset limit the band has no width and fillBand() drops it.
    fillBand(&dc, std::max(thumb.left + 2, lowPx), thumb.top + 2, std::min(thumb.right - 2, highPx),
             thumb.bottom - ThumbInnerBottomInset, SliderInsideLimitsColor);
    fillBand(&dc, 1, 1, lowPx + 1, thumb.bottom, bg);
    fillBand(&dc, highPx + 1, 1, clientRect().right, thumb.bottom, bg);

    bool lineDrawn[HandleCount] = {false, false};
    const int px[HandleCount] = {lowPx, highPx};
    const bool set[HandleCount] = {lowSet, highSet};
    const plat::Pen previous = selectPen(&dc, SliderLimitLineColor, plat::PsSolid, 1);
    for (int i = 0; i < HandleCount; ++i) {
        if (!set[i] || px[i] < update.left || px[i] >= update.right) continue;
        line(dc, px[i], 0, px[i], LimitLineBottom);
        lineDrawn[i] = true;
    }
    dc.selectPen(previous);
    // A handle is painted again when its limit line was drawn, so that it lies over the line, or
    // when the update area touches it. Handle 1 goes last and ends up on top.
    for (int i = 0; i < HandleCount; ++i)
        if (handles_[i] && (lineDrawn[i] || intersects(handles_[i]->bounds, update))) handles_[i]->draw(&dc);
}

void myCSliderCtrl::onLButtonDown(int x, int y) {
    if (handlesEnabled_ == 0) {
        dragged_ = -1;
        return;
    }
    const plat::Point p{x, y};
    // Searches from the last handle down, so where the two overlap the one painted on top is
    // taken.
    for (int i = HandleCount - 1; i >= 0; --i) {
        if (!handles_[i] || pointInPolygon(handles_[i]->points, 5, p) == 0) continue;
        dragged_ = i;
        dragOffset_ = handles_[i]->x() - x;
        setCapture();
        handles_[i]->setColor(i == 0 ? SliderHandle0DragColor : SliderHandle1DragColor);
        return;
    }
}

// Runs only during a handle drag. The inner std::max keeps the bounds valid for std::clamp on a
// very narrow control. The notice is posted, so unlike the trackbar's own it does not wait for the
// receiver.
void myCSliderCtrl::onMouseMove(int x) {
    moveHandle(dragged_, std::clamp(x + dragOffset_, pixelMin_, std::max(pixelMin_, pixelMax_)));
    plat::postMessage(notifyWindow_, plat::WmHScroll, plat::SbThumbTrack, static_cast<plat::LParam>(id()));
}

void myCSliderCtrl::onLButtonUp() {
    if (dragged_ < 0) return;
    if (capture() == this) releaseCapture();
    // The index is copied because dragged_ is cleared before the handle gets its normal colour
    // back.
    const int i = dragged_;
    dragged_ = -1;
    handles_[i]->setColor(i == 0 ? SliderHandle0Color : SliderHandle1Color);
}

plat::LResult myCSliderCtrl::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCreate:
        return onCreate(wParam, lParam);
    case plat::WmPaint:
        onPaint();
        return 0;
    case plat::WmLButtonDown:
        onLButtonDown(plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return trackbarProc(msg, wParam, lParam);
    case plat::WmMouseMove:
        // During a handle drag the trackbar does not see the movement, so the thumb stays where it
        // is.
        if (dragged_ < 0) return trackbarProc(msg, wParam, lParam);
        onMouseMove(plat::xOfLParam(lParam));
        return 0;
    case plat::WmLButtonUp:
        onLButtonUp();
        return trackbarProc(msg, wParam, lParam);
    default:
        return trackbarProc(msg, wParam, lParam);
    }
}
