/*
 * Draws progress bars inside a window and offers a small window of its own that reports a running
 * job. ProgBar maps a value to a pixel column and repaints just the span that changed; ProgBarGrid
 * puts tick marks and end labels on top through drawExtras; WinProgBar owns a ProgBar plus a text
 * line and is driven by step() from the caller's loop. The inner rectangle, scale and fillX belong
 * together: layout and setRange recompute them, and the drawing code trusts them. A hidden bar
 * keeps its value and geometry current without painting.
 */
#include "toolkit/ui/progress_bars.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "toolkit/ui/drawing.h"

namespace {

// A double to a pixel column without the undefined behaviour of an
// out-of-range cast.
int truncPixel(double v) {
    // clamp does not catch NaN, as comparisons with it are false, so it needs its own test. The
    // limit of 1e9 leaves room to add inner.left without overflowing an int.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

} // namespace

// ---- ProgBar ----

ProgBar::ProgBar(plat::Window* owner_, const plat::Rect& rectangle, int depth_, plat::Colorref emptyColour_,
                 plat::Colorref barColour_)
    : STRECT(rectangle, depth_, true), emptyColour(emptyColour_), barColour(barColour_), owner(owner_) {
    layout(rectangle);
}

// With inner.left 11, minimum 0 and a scale of 2 pixels per unit, value 25 lands on column 61. The
// subtraction is done in double, so widely spaced int32_t values cannot overflow.
int ProgBar::valueToPixel(int32_t v) const {
    return inner.left + truncPixel((static_cast<double>(v) - minimum) * scale);
}

// Recomputes what follows from the rectangle, but leaves rect and markerX to the caller. A frame
// of depth -1 or 1 around {10, 10, 200, 40} gives the inner area {11, 11, 200, 41}.
void ProgBar::layout(const plat::Rect& r) {
    const int d = std::abs(depth);
    inner = plat::Rect{r.left + d, r.top + d, r.right + 1 - d, r.bottom + 2 - d};
    scale = static_cast<double>(inner.right - inner.left) / (static_cast<double>(maximum) - minimum);
    fillX = valueToPixel(value);
}

void ProgBar::fillSpan(plat::Dc* dc, int from, int to, plat::Colorref colour) {
    fillRectColor(dc, from, inner.top, to, inner.bottom, colour);
}

// The marker is a 2-pixel line over the rows the fills paint.
void ProgBar::drawMarker(plat::Dc* dc) {
    if (dc == nullptr || markerOn == 0 || markerX < inner.left || markerX >= inner.right) return;
    dc->fillRect(plat::Rect{markerX, inner.top, markerX + 2, inner.bottom - 1}, markerColour);
}

// The marker comes last because the two fills would paint over it.
void ProgBar::draw(plat::Dc* dc) {
    if (shown == 0 || dc == nullptr) return;
    STRECT::draw(dc);
    fillSpan(dc, inner.left, std::min(fillX + 1, inner.right), barColour);
    fillSpan(dc, fillX, inner.right, emptyColour);
    drawMarker(dc);
}

// Hook called by setValue after a partial repaint, for decorations that the new span may have
// covered; a plain bar has none.
void ProgBar::drawExtras(plat::Dc*) {}

// Returns the value before the call. The clamp needs minimum <= maximum, which setRange
// guarantees. When the new value falls on the same pixel column nothing is painted.
int32_t ProgBar::setValue(int32_t v) {
    const int32_t previous = value;
    value = std::clamp(v, minimum, maximum);
    const int x = valueToPixel(value);
    if (shown == 0) {
        fillX = x;
        return previous;
    }
    if (x != fillX) {
        withOwnerDc(owner, [&](plat::Dc* dc) {
            // Growing from column 61 to 81 paints 61 up to 82 in the bar colour. Shrinking from 81
            // to 61 paints from 61 to the right end in the empty colour.
            const bool shrinks = x <= fillX;
            const int from = shrinks ? x : fillX;
            const int to = shrinks ? std::max(fillX + 1, inner.right) : std::min(x + 1, inner.right);
            fillSpan(dc, from, to, shrinks ? emptyColour : barColour);
            if (markerOn != 0 && markerX >= from && markerX < to) drawMarker(dc);
            drawExtras(dc);
        });
    }
    // Moved after the painting, since the code above still needs the old edge.
    fillX = x;
    return previous;
}

// Starts a new run: the value goes back to the minimum and the bar is redrawn empty.
void ProgBar::setRange(int32_t minimum_, int32_t maximum_) {
    minimum = minimum_;
    // The range is never empty, so the scale never divides by zero.
    const int64_t atLeast = static_cast<int64_t>(minimum_) + 1;
    maximum = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(maximum_, atLeast), std::numeric_limits<int32_t>::max()));
    // Reached when minimum_ is the largest int32_t: the maximum cannot go higher, so the minimum
    // steps down by one. In the ordinary case setRange(5, 3) gives 5 to 6.
    if (maximum <= minimum) minimum = maximum - 1;
    scale = static_cast<double>(inner.right - inner.left) / (static_cast<double>(maximum) - minimum);
    value = minimum;
    fillX = inner.left;
    if (markerOn != 0) markerX = valueToPixel(markerValue);
    redraw();
}

// The old rectangle is kept so that the part the new one does not cover can be erased. Without a
// live window, or while hidden, the geometry is stored and nothing is drawn.
void ProgBar::setRect(const plat::Rect& rectangle, plat::Colorref background) {
    const plat::Rect old = rect;
    layout(rectangle);
    if (markerOn != 0) markerX = valueToPixel(markerValue);
    if (shown == 0 || owner == nullptr || !owner->alive()) {
        rect = rectangle;
        return;
    }
    plat::Dc dc(*owner);
    eraseUncovered(&dc, background, old, rectangle);
    STRECT::setRect(&dc, rectangle, background, true);
}

// A command other than SwShow hides the bar, and asking for the current state does nothing. With
// erase, the area is also filled with the empty colour at once, without waiting for the owner to
// repaint.
void ProgBar::show(int command, bool erase) {
    const int32_t on = command == plat::SwShow ? 1 : 0;
    if (on == shown) return;
    shown = on;
    if (on != 0) {
        redraw();
        return;
    }
    if (owner == nullptr || !owner->alive()) return;
    owner->invalidateRect(plat::Rect{rect.left, rect.top - 1, rect.right + 1, rect.bottom + 1}, erase);
    if (erase) {
        plat::Dc dc(*owner);
        fillRectColor(&dc, rect.left, rect.top, rect.right + 2, rect.bottom + 2, emptyColour);
    }
}

void ProgBar::redraw() {
    withOwnerDc(owner, [&](plat::Dc* dc) { draw(dc); });
}

void ProgBar::setColor(plat::Colorref colour, bool repaint) {
    if (colour == barColour) return;
    barColour = colour;
    if (repaint && owner != nullptr && owner->alive())
        owner->invalidateRect(plat::Rect{rect.left, rect.top, fillX + 1, rect.bottom}, false);
}

// The position is stored even while the marker is off. The invalidated strip spans both places: a
// move from column 40 to 60 covers 40 up to 62, the 2 being the marker's width.
void ProgBar::setMarker(int32_t v) {
    markerValue = v;
    const int old = markerX;
    markerX = valueToPixel(v);
    if (markerX == old || markerOn == 0 || owner == nullptr || !owner->alive()) return;
    owner->invalidateRect(
        plat::Rect{std::min(old, markerX), rect.top, std::max(old, markerX) + 2, rect.bottom}, false);
}

// ---- ProgBarGrid ----

ProgBarGrid::ProgBarGrid(plat::Window* owner_, const plat::Rect& rectangle, int depth_,
                         plat::Colorref emptyColour_, plat::Colorref barColour_, int wantedTicks_,
                         textFont* font_)
    : ProgBar(owner_, rectangle, depth_, emptyColour_, barColour_), wantedTicks(wantedTicks_),
      labelBackground(emptyColour_), font(font_ != nullptr ? font_ : sharedBitmapFont()) {
    computeTicks();
}

// Recomputes the tick columns from the inner area and range, so it must run again after either
// changes. With inner.left 11 and inner.right 212 the span is 200, and a tick the maker puts at 50
// moves to 11 + 200 - 50 = 161. A bar without width gets no ticks.
void ProgBarGrid::computeTicks() {
    // The tick maker counts pixels from the maximum's end (a vertical axis);
    // the bar runs from its minimum on the left, so the positions are mirrored.
    const int span = inner.right - inner.left - 1;
    double pixelsPerUnit = 0;
    tickCount = span > 0 ? makeLinearTicks(maximum, minimum, 0, span, std::max(wantedTicks, 1),
                                           ProgBarGridTickLimit, ticks, pixelsPerUnit, nullptr, nullptr)
                         : 0;
    for (int i = 0; i < tickCount; ++i)
        ticks[i].pixel = static_cast<int16_t>(inner.left + span - ticks[i].pixel);
}

void ProgBarGrid::layoutTicks() {
    computeTicks();
    if (shown != 0) withOwnerDc(owner, [&](plat::Dc* dc) { drawExtras(dc); });
}

void ProgBarGrid::draw(plat::Dc* dc) {
    if (shown == 0) return;
    ProgBar::draw(dc);
    drawExtras(dc);
}

void ProgBarGrid::drawExtras(plat::Dc* dc) {
    if (dc == nullptr) return;
    if (tickCount > 0) {
        const plat::Pen previous = selectPen(dc, tickColour, plat::PsSolid, 1);
        for (int i = 0; i < tickCount; ++i) {
            const int p = ticks[i].pixel;
            // A tick in the marker's column is left out, or it would be drawn over the marker.
            if (markerOn != 0 && markerX == p) continue;
            // Tick length goes by index, not by value: a longTickStep of 5 makes ticks 0, 5 and 10
            // long, and 0 makes them all short.
            const bool longTick = longTickStep > 0 && i % longTickStep == 0;
            dc->moveTo(p, inner.bottom - (longTick ? 8 : 5));
            dc->lineTo(p, inner.bottom - 1);
        }
        dc->selectPen(previous);
    }
    drawLabels(dc);
}

// Writes the minimum to the left of the bar and the maximum with its unit to the right, and
// records in labelRect the area they take. setRect and setRange use that record to wipe old
// labels. A maximum of 500 with labelFactor 0.1 and unit " s" reads "50 s".
void ProgBarGrid::drawLabels(plat::Dc* dc) {
    labelRect = plat::Rect{inner.left, inner.top - 1, inner.right, inner.bottom};
    if (tickCount == 0 || font == nullptr) return;
    const plat::Colorref oldText = dc->setTextColor(labelColour);
    const plat::Colorref oldBack = dc->setBkColor(labelBackground);
    const int oldMode = dc->setBkMode(plat::BkOpaque);
    const plat::Font* systemFont = font->systemFont();
    plat::Font previous;
    if (systemFont != nullptr) previous = dc->selectFont(*systemFont);

    char text[96];
    std::snprintf(text, sizeof text, "%lg", minimum * labelFactor);
    int n = static_cast<int>(std::strlen(text));
    font->setAlign(dc, AlignRight);
    font->drawString(dc, inner.left - 2, inner.top, text, n);
    labelRect.left -= font->textWidth(text, n) + 2;

    const std::string unit = unitText.substr(0, ProgBarGridUnitCapacity - 1);
    std::snprintf(text, sizeof text, "%lg%s", maximum * labelFactor, unit.c_str());
    n = static_cast<int>(std::strlen(text));
    font->setAlign(dc, AlignLeft);
    font->drawString(dc, inner.right + 2, inner.top, text, n);
    labelRect.right += font->textWidth(text, n) + 2;
    // Labels taller than the bar still get wiped by a later invalidation.
    labelRect.bottom = std::max(labelRect.bottom, inner.top + font->cellHeight());

    if (systemFont != nullptr) dc->selectFont(previous);
    dc->setBkMode(oldMode);
    dc->setBkColor(oldBack);
    dc->setTextColor(oldText);
}

// The old label area has to be invalidated first, because layoutTicks can end in drawLabels, which
// overwrites labelRect.
void ProgBarGrid::setRect(const plat::Rect& rectangle, plat::Colorref background) {
    if (owner != nullptr && owner->alive()) owner->invalidateRect(labelRect, true);
    ProgBar::setRect(rectangle, background);
    layoutTicks();
}

void ProgBarGrid::setRange(int32_t minimum_, int32_t maximum_) {
    if (owner != nullptr && owner->alive()) owner->invalidateRect(labelRect, true);
    // With no ticks drawExtras paints neither ticks nor labels, so the redraw inside
    // ProgBar::setRange cannot show the old scale.
    tickCount = 0;
    ProgBar::setRange(minimum_, maximum_);
    layoutTicks();
}

// ---- WinProgBar ----

uint32_t progressClockMs() {
    // Cut to 32 bits, the count wraps after about 49.7 days. step() subtracts unsigned values, so
    // it survives the wrap: from 4294967290 to 10 is 16 ms.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The window is made first because the bar's width comes from its client area. It is disabled, so
// it takes no mouse or keyboard input. The contents are painted directly at the end, as the
// caller's loop may not process messages before the first step.
WinProgBar::WinProgBar(int left, int top, int right, int bottom, const char* title, int32_t count,
                       plat::Colorref emptyColour, plat::Colorref windowColour, plat::Colorref barColour,
                       uint32_t intervalMs, textFont* font, ProgressClock clock)
    : windowColour_(windowColour), font_(font), intervalMs_(intervalMs),
      clock_(clock ? std::move(clock) : ProgressClock(progressClockMs)) {
    plat::CreateParams p;
    p.title = title != nullptr ? title : "";
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.exStyle = plat::WsExTopmost;
    p.rect = plat::Rect{left, top, right, bottom};
    create(p);
    enable(false);
    client_ = clientRect();
    bar_ = std::make_unique<ProgBar>(this, plat::Rect{10, 10, client_.right - 10, 40}, -1, emptyColour,
                                     barColour);
    bar_->setValue(0);
    bar_->setRange(0, count);
    // Nothing to count: the bar stays empty and the line shows 0 %.
    percentFactor_ = count > 0 ? 100.0 / count : 0.0;
    if (alive()) {
        plat::Dc dc(*this);
        fillRectColor(&dc, client_.left, client_.top, client_.right + 2, client_.bottom + 2, windowColour_);
        bar_->draw(&dc);
    }
    lastUpdateMs_ = clock_();
}

// Once bar_ is null, windowProc and drawText skip it, so messages that arrive during destroy() do
// no harm.
WinProgBar::~WinProgBar() {
    // The bar draws into this window: it goes first.
    bar_.reset();
    destroy();
}

// Updates that come sooner than the interval are dropped to keep the caller's loop fast, except
// the one that reaches the maximum, so the finished state is shown.
void WinProgBar::step(int32_t value) {
    const uint32_t now = clock_();
    if (now - lastUpdateMs_ < intervalMs_ && value != bar_->maximum) return;
    lastUpdateMs_ = now;
    bar_->setValue(value);
    if (font_ != nullptr && alive()) {
        plat::Dc dc(*this);
        drawText(&dc);
    }
    // Only this window's pending work runs; other windows' messages stay
    // queued while the caller's loop is busy.
    if (alive()) dispatchOwnMessages();
}

// Adds to the current value rather than setting it. The sum is made in 64 bits so it cannot
// overflow, and setValue then limits it to the range. The interval is not consulted, and the text
// line waits for the next step or repaint.
void WinProgBar::setPos(int32_t delta) {
    const int64_t target = static_cast<int64_t>(bar_->value) + delta;
    bar_->setValue(static_cast<int32_t>(std::clamp<int64_t>(target, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max())));
}

std::string WinProgBar::textLine() const {
    if (!bar_) return {};
    char text[128];
    // Truncated, not rounded: 2 of 3 shows 66.
    const long percent = static_cast<long>(std::trunc(bar_->value * percentFactor_));
    std::snprintf(text, sizeof text, "Complate %ld from %ld( %ld%%)", static_cast<long>(bar_->value),
                  static_cast<long>(bar_->maximum), percent);
    return text;
}

// Opaque text on the window colour replaces the previous line without erasing first, which avoids
// flicker. The dc's colours, mode and font are put back afterwards.
void WinProgBar::drawText(plat::Dc* dc) {
    if (dc == nullptr || font_ == nullptr || !bar_) return;
    // The blanks wipe the rest of a longer previous line.
    const std::string line = textLine() + std::string(20, ' ');
    const plat::Font* systemFont = font_->systemFont();
    plat::Font previous;
    if (systemFont != nullptr) previous = dc->selectFont(*systemFont);
    font_->setAlign(dc, AlignLeft);
    const plat::Colorref oldText = dc->setTextColor(bar_->barColour);
    const plat::Colorref oldBack = dc->setBkColor(windowColour_);
    const int oldMode = dc->setBkMode(plat::BkOpaque);
    font_->drawString(dc, 10, client_.bottom - 16, line.c_str(), static_cast<int>(line.size()));
    dc->setBkMode(oldMode);
    dc->setBkColor(oldBack);
    dc->setTextColor(oldText);
    if (systemFont != nullptr) dc->selectFont(previous);
}

plat::LResult WinProgBar::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        // A paint message can arrive while the window is being created, before bar_ exists.
        if (bar_) bar_->draw(&dc);
        drawText(&dc);
        return 0;
    }
    case plat::WmEraseBkgnd: {
        // The message carries the drawing context in wParam.
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        const plat::Rect c = clientRect();
        fillRectColor(dc, c.left, c.top, c.right + 2, c.bottom + 2, windowColour_);
        return defWindowProc(msg, wParam, lParam);
    }
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}
