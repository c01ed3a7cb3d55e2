/*
 * Draws bevelled lamp squares with optional labels, and smoothed lines and ring arcs pixel by
 * pixel. The lamp setters either go through redrawNow, which draws on the owner window at once, or
 * through invalidate, which leaves the work to the owner's next paint. drawLabel ends in drawLamp,
 * where state, colour table and size become pixels. The line and ring routines share blend, which
 * mixes an edge colour into a body colour.
 */
#include "toolkit/ui/lamps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "toolkit/ui/drawing.h"

LampColors lampColorTable[8] = {
    {0x000000, 0xC8FFDC}, {0x000046, 0x0000FF}, {0x004600, 0x64FF64}, {0x460000, 0xFFFA78},
    {0x004646, 0x00FFFF}, {0x464600, 0xFFFF00}, {0x460046, 0xFF00FF}, {0x424242, 0xFFFFFF},
};

namespace {

constexpr plat::Colorref RimTop = 0xC8C8C8;
constexpr plat::Colorref RimRight = 0x505050;
constexpr plat::Colorref RimBottom = 0x828282;
constexpr plat::Colorref RimLeft = 0xEBEBEB;

// Relies on the null pen that drawLamp selects; with another pen the polygon would get an outline.
// The previous brush is put back.
void fillQuad(plat::Dc* dc, std::array<plat::Point, 4> pts, plat::Colorref c) {
    plat::Brush previous = selectSolidBrush(dc, c);
    dc->polygon(pts);
    dc->selectBrush(previous);
}

struct Channels {
    double r, g, b;
};
// Scaled channels stay doubles and may pass 255: 200 x 1.5 is 300, and blend mixes with the full
// 300 before it limits the result.
Channels channelsOf(plat::Colorref c, double scale = 1.0) {
    return {plat::redOf(c) * scale, plat::greenOf(c) * scale, plat::blueOf(c) * scale};
}

// Channel by channel edge x e + body x (1 - e), truncated and saturated to 8 bits.
plat::Colorref blend(double e, const Channels& edge, const Channels& body) {
    auto mix = [e](double a, double b) {
        return static_cast<unsigned>(std::clamp(static_cast<int>(e * a + (1.0 - e) * b), 0, 255));
    };
    return plat::rgb(mix(edge.r, body.r), mix(edge.g, body.g), mix(edge.b, body.b));
}

} // namespace

// ---- LAMP ----

LAMP::LAMP(int size_, int colourIndex_)
    : size(std::clamp(size_, 2, 40)), colourIndex(std::clamp(colourIndex_, 0, 7)) {}

LAMP::LAMP(int x_, int y_, int size_, int colourIndex_, const char* label_, plat::Window* owner_,
           textFont* font_)
    : LAMP(size_, colourIndex_) {
    // Position, owner, font and label must be in place before invalidate, which works out its
    // rectangle from them.
    x = x_;
    y = y_;
    owner = owner_;
    font = font_ != nullptr ? font_ : sharedBitmapFont();
    setLabel(label_);
    invalidate();
}

void LAMP::setLabel(const char* text) {
    // Null gives an empty label. Stopping at capacity - 1 leaves room for the closing zero.
    const size_t n = text == nullptr ? 0 : strnlen(text, LampLabelCapacity - 1);
    std::memcpy(label, text == nullptr ? "" : text, n);
    label[n] = '\0';
    labelLength = static_cast<int32_t>(n);
}

int LAMP::labelWidth() const {
    return font == nullptr ? 0 : font->textWidth(label, labelLength, false);
}

plat::Rect LAMP::area() const {
    // The taller of lamp and label sets the height: size 4 with a 12-pixel font gives max(4, 6) =
    // 6, so the box runs from y - 7 to y + 7.
    const int half = std::max(size, font != nullptr ? (font->cellHeight() + 1) / 2 : 0);
    return {x - size - 1, y - half - 1, x + size + 3 + labelWidth(), y + half + 1};
}

void LAMP::invalidate() {
    if (owner == nullptr || !owner->alive()) return;
    owner->invalidateRect({x - size - 1, y - size - 1, x + size + 3 + labelWidth(), y + size + 1}, false);
}

void LAMP::setOn(int on_) {
    // Draws even when the flag stays the same; setState is the one that compares first.
    on = on_ != 0 ? 1 : 0;
    redrawNow();
}

void LAMP::setState(int colourIndex_, int on_) {
    const int index = std::clamp(colourIndex_, 0, 7);
    const int flag = on_ != 0 ? 1 : 0;
    if (index == colourIndex && flag == on) return;
    colourIndex = index;
    on = flag;
    redrawNow();
}

void LAMP::setDisabled(int disabled_) {
    const int flag = disabled_ != 0 ? 1 : 0;
    if (flag == disabled) return;
    disabled = flag;
    // The label changes colour too, and redrawNow draws the lamp alone, so this waits for the
    // owner's paint.
    invalidate();
}

void LAMP::redrawNow() {
    if (owner == nullptr || !owner->alive()) return;
    plat::Dc dc(*owner);
    drawLamp(&dc);
}

void LAMP::drawLabel(plat::Dc* dc) {
    if (dc == nullptr) return;
    if (font != nullptr && labelLength > 0) {
        const plat::Colorref previousColour = dc->textColor();
        if (disabled != 0) dc->setTextColor(LampDisabledTextColor);
        const plat::Font* systemFont = font->systemFont();
        plat::Font previousFont;
        if (systemFont != nullptr) previousFont = dc->selectFont(*systemFont);
        font->setAlign(dc, AlignVCenter);
        font->drawString(dc, x + size + 2, y, label, labelLength, false);
        if (systemFont != nullptr) dc->selectFont(previousFont);
        if (disabled != 0) dc->setTextColor(previousColour);
    }
    drawLamp(dc);
}

void LAMP::drawLamp(plat::Dc* dc) {
    if (dc == nullptr) return;
    const LampColors& row = lampColorTable[std::clamp(colourIndex, 0, 7)];
    const plat::Colorref c = disabled != 0 ? LampDisabledColor : (on != 0 ? row.on : row.off);
    const int s = size;
    // Half side of the inner square: size 10 gives 20 / 3 - 1 = 5. At size 2 the floor of 2 makes
    // both squares coincide, which leaves no rim.
    const int d = std::max(2 * s / 3 - 1, 2);
    plat::Pen previousPen = dc->selectPen(plat::nullPen());
    fillRectColor(dc, x - s + 1, y - s + 1, x + s - 1, y + s - 1, c);
    const std::array<plat::Point, 4> p{
        plat::Point{x - s, y - s}, {x + s, y - s}, {x + s, y + s}, {x - s, y + s}};
    const std::array<plat::Point, 4> q{
        plat::Point{x - d, y - d}, {x + d, y - d}, {x + d, y + d}, {x - d, y + d}};
    const plat::Colorref rim[4] = {RimTop, RimRight, RimBottom, RimLeft};
    for (size_t k = 0; k < 4; ++k) {
        // p and q list their corners clockwise from the top left, so side k joins corners k and k
        // + 1, and rim must stay in the order top, right, bottom, left. The modulo closes the last
        // side.
        const size_t n = (k + 1) % 4;
        fillQuad(dc, {p[k], p[n], q[n], q[k]}, rim[k]);
    }
    dc->selectPen(previousPen);
}

void LAMP::drawAt(plat::Dc* dc, int x_, int y_, int on_) {
    if (on_ < 0) return;
    on = on_;
    x = x_;
    y = y_;
    drawLamp(dc);
}

void LAMP::drawState(plat::Dc* dc, int on_) {
    if (on_ < 0) return;
    on = on_;
    drawLamp(dc);
}

void LAMP::move(plat::Dc* dc, int dx, int dy, plat::Colorref background, bool redraw) {
    if (moveMask == 0) return;
    const int w = labelWidth();
    const int hh = font == nullptr ? 0 : font->cellHeight() / 2;
    const plat::Rect before{x + size + 2, y - hh, x + size + 3 + w, y + hh};
    const plat::Rect after{x + size + 2 + dx, y - hh + dy, x + size + 2 + w + dx, y + hh + dy};
    // Both wipes work from the old x and y, so they must come before the shift.
    eraseUncovered(dc, background, before, after);
    fillRectColor(dc, x - size - 1, y - size - 1, x + size + 1, y + size + 1, background);
    x += dx;
    y += dy;
    if (redraw) drawLamp(dc);
}

// ---- smooth lines ----

void drawThickLine(plat::Dc* dc, int x1, int y1, int x2, int y2, double ux, double uy, double width,
                   plat::Colorref edgeColour, plat::Colorref lineColour) {
    if (dc == nullptr) return;
    const double half = std::max(width, 1.0) * 0.5;
    const int k = static_cast<int>(half);
    const double length = std::hypot(double(x2 - x1), double(y2 - y1));
    if (length == 0.0) return;
    if (ux == 0.0 && uy == 0.0) {
        ux = (x2 - x1) / length;
        uy = (y2 - y1) / length;
    }
    const Channels edge = channelsOf(edgeColour), line = channelsOf(lineColour);
    for (int y = std::min(y1, y2) - k; y <= std::max(y1, y2) + k; ++y) {
        for (int x = std::min(x1, x2) - k; x <= std::max(x1, x2) + k; ++x) {
            // Cross product with the direction; it is a distance in pixels only when (ux, uy) has
            // length 1.
            const double dist = std::fabs((x - x1) * uy - (y - y1) * ux);
            if (dist > half) continue;
            dc->setPixel(x, y, blend(dist / half, edge, line));
        }
    }
}

void drawRingArc(plat::Dc* dc, int cx, int cy, int radius, int thickness, plat::Colorref edgeColour,
                 plat::Colorref ringColour, double fromAngle, double toAngle, bool shade) {
    if (dc == nullptr) return;
    const int t = std::max(thickness, 2);
    const int inner = radius - t;
    const double middle = (inner + radius) / 2.0;
    const Channels edge = channelsOf(edgeColour);
    for (int j = -radius - 1; j <= radius + 1; ++j) {
        for (int i = -radius - 1; i <= radius + 1; ++i) {
            const int rr = i * i + j * j;
            if (rr <= inner * inner || rr > radius * radius) continue;
            // j is negated because screen y grows downward. atan2 gives -pi to pi and a2 the same
            // angle from 0 to 2 pi; testing both accepts an arc given as -1..1 as well as 3..4.
            const double a = std::atan2(-double(j), double(i));
            const double a2 = a < 0 ? a + 2 * std::numbers::pi : a;
            if (!((fromAngle <= a && a <= toAngle) || (fromAngle <= a2 && a2 <= toAngle))) continue;
            // 0 in the middle of the band, 1 at its rims: radius 20 and thickness 6 put the middle
            // at 17, so a pixel 20 away gets the pure edge colour.
            const double e = std::fabs(std::sqrt(double(rr)) - middle) / (t / 2.0);
            // The shaded ring colour may pass 255; blend saturates.
            const double scale = shade ? 1.0 + std::cos(a + fromAngle) : 1.0;
            dc->setPixel(cx + i, cy + j, blend(e, edge, channelsOf(ringColour, scale)));
        }
    }
}
