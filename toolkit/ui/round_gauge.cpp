/*
 * Turns a value into a picture of a dial with a needle, held in a static bitmap and a composite
 * one. The setters store geometry, range and colours but paint nothing; draw() then lays out the
 * scale, paints the dial, copies it over the composite and forgets the last needle. From there
 * drawValue() wipes the old needle with dial pixels, writes the text and draws the new needle,
 * using lastNeedle and lastValueText to skip needless work. A change to the look of the dial
 * therefore needs a draw() before it can be seen.
 */
#include "toolkit/ui/round_gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/lamps.h"

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double DegPerRad = 180.0 / Pi;
constexpr plat::Colorref RimColor = 0x7F7F7F;
constexpr plat::Colorref BoxDarkColor = 0x02A0A0A0;
constexpr plat::Colorref BoxLightColor = 0x02FFFFFF;
// Stands in every point of a hidden needle. Real points stay within the scale radius of the
// centre, so testing the x of the first point is enough to recognise it.
constexpr int NoNeedle = -10000;
// A tick marked special by the layout; the tick makers never produce it today.
constexpr int SpecialTickKind = 4;

// Converting a NaN or a too large double to int is undefined in C++, so NaN becomes 0 and the rest
// is held within a thousand million either way.
int truncInt(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

// An empty rectangle is skipped rather than merged: a default one sits at (0, 0) and would stretch
// the result to the bitmap's corner.
plat::Rect uniteNonEmpty(const plat::Rect& a, const plat::Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return plat::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
}

// Scales each component and drops the fraction, so 200 at 0.5 gives 100. The factor must not
// exceed 1, or a component could pass 255.
plat::Colorref shade(plat::Colorref c, double f) {
    return plat::rgb(static_cast<unsigned>(plat::redOf(c) * f), static_cast<unsigned>(plat::greenOf(c) * f),
                     static_cast<unsigned>(plat::blueOf(c) * f));
}

// Characters of a label, its sign not counted.
size_t digitCount(const std::string& label) {
    return !label.empty() && label[0] == '-' ? label.size() - 1 : label.size();
}

// The labels a phase scale may write. A tick labelled "180" is not among them and stays without a
// number.
bool isPhaseLabel(const std::string& label) {
    return label == "0" || label == "-180" || label == "-90" || label == "90";
}

// The first tick whose short label ends in 0 (or 5, unless the step is a 2)
// fixes where major and labelled ticks fall.
int phaseTick(const std::vector<AxisTick>& ticks, int count, const std::string& stepText, int labelDigits) {
    // Labels longer than labelDigits are passed over, since layoutScale() would not write them
    // either. With labels 3, 4, 5 and a step of 1 the result is index 2; with a step of 0.2 the 5
    // does not count and the search goes on to a label ending in 0. Without a match the first tick
    // is the base.
    const bool stepIsTwo = !stepText.empty() && stepText.back() == '2';
    for (int i = 0; i < count; ++i) {
        const std::string label(ticks[i].label);
        const size_t n = digitCount(label);
        if (n < 1 || n > static_cast<size_t>(labelDigits)) continue;
        if (label.back() == '0' || (label.back() == '5' && !stepIsTwo)) return i;
    }
    return 0;
}

} // namespace

// The initialisers must set x, y and rimWidth before setSize() reads them. The radius starts at 0,
// so setSize() cannot take its early return and the bitmaps do get made. With the default range of
// -25 to 25 on an arc from 210 to -30 degrees, one unit is 240 / 50 = 4.8 degrees. The far-off
// lastNeedle makes the first needle count as moved.
SPIDOMETER::SPIDOMETER(plat::Window* owner_, int x_, int y_, int radius_, int rimWidth_, bool shown_)
    : owner(owner_), shown(shown_ ? 1 : 0), x(x_), y(y_), rimWidth(std::clamp(rimWidth_, 1, 10)),
      startAngle(210.0 / DegPerRad), endAngle(-30.0 / DegPerRad) {
    lastNeedle.fill(plat::Point{-1000, -1000});
    setSize(radius_);
    setValueBox(std::min(2 * radius / 3, 90));
    anglePerUnit = (startAngle - endAngle) / (high - low);
    setTicks(0x640000, nullptr, 0);
    setColor(0xC80000);
}

// With the default range and arc, 0 lies at 210 - 25 x 4.8 = 90 degrees, straight up. The formula
// also holds for low above high, where anglePerUnit is negative.
double SPIDOMETER::angleOf(double v) const {
    return startAngle - (v - low) * anglePerUnit;
}

// The sine is subtracted because bitmap rows count downwards while angles are measured with y up.
plat::Point SPIDOMETER::pointAt(double angle, double distance) const {
    return plat::Point{truncInt(centreX + distance * std::cos(angle)),
                       truncInt(centreY - distance * std::sin(angle))};
}

// The font is selected again here because a selection belongs to a context and both contexts are
// new. The new bitmaps hold no gauge until draw() has run.
void SPIDOMETER::makeBitmaps() {
    compositeBitmap_ = plat::Bitmap(width, height);
    compositeDc_ = std::make_unique<plat::Dc>(compositeBitmap_);
    dialBitmap_ = plat::Bitmap(width, height);
    dialDc_ = std::make_unique<plat::Dc>(dialBitmap_);
    if (const textFontArial* arial = sharedArialFont(); arial != nullptr && arial->systemFont() != nullptr) {
        compositeDc_->selectFont(*arial->systemFont());
        dialDc_->selectFont(*arial->systemFont());
    }
}

// Derives all sizes from the radius. For radius 100 and rim 5 the bitmaps are 203 wide with their
// centre at 101, the rim's inner edge is at 95, and the scale radius is 95 - 0.08 x 96 = 87.32,
// cut to 87. The gap between rim and scale is at least 5 pixels, so radius 15 with rim 10 leaves a
// scale radius of 0 and draw() then leaves the scale out.
void SPIDOMETER::setSize(int radius_) {
    const int r = std::max(radius_, SpidoMinRadius);
    if (r == radius) return;
    radius = r;
    width = height = 2 * r + 3;
    centreX = centreY = r + 1;
    originX = x - r - 1;
    originY = y - r - 1;
    const int rim = r - rimWidth;
    scaleRadius = truncInt(rim - std::max(0.08 * (rim + 1), 5.0));
    innerRadius = rim + 1;
    makeBitmaps();
    // The old box was measured in the former bitmap and means nothing in the new one. The value
    // box depends on the radius, so it is laid out again as well.
    lastNeedleBox = plat::Rect{};
    setValueBox(valueBoxWidth_);
}

// Zone angles are worked out in setRange() from the arc in force at that time, so the arc has to
// be set first.
void SPIDOMETER::setArc(double start, double end) {
    startAngle = start;
    endAngle = end;
    anglePerUnit = (startAngle - endAngle) / (high - low);
}

int SPIDOMETER::setRange(double low_, double high_, const double* zoneValues, int count) {
    // An empty range has no angle per unit; the dial keeps its old range.
    if (!std::isfinite(low_) || !std::isfinite(high_) || low_ == high_) return 0;
    // A null zone list counts as no zones, whatever count says.
    count = zoneValues != nullptr ? std::clamp(count, 0, SpidoZoneLimit) : 0;
    bool same = low_ == low && high_ == high && count == zoneCount;
    for (int k = 0; same && k < count; ++k)
        same = zoneValues[k] == zones[k].value;
    if (same) return 0;
    low = low_;
    high = high_;
    zoneCount = count;
    // This must come before the loop, because angleOf() reads low and anglePerUnit. A zone value
    // outside the range is put on the nearer end of the arc. For 0 to 100 on an arc from 210 to
    // -30 degrees, a zone at 80 lies at 210 - 80 x 2.4 = 18 degrees.
    anglePerUnit = (startAngle - endAngle) / (high - low);
    for (int k = 0; k < count; ++k) {
        zones[k].value = zoneValues[k];
        zones[k].angle = angleOf(std::clamp(zoneValues[k], std::min(low, high), std::max(low, high)));
    }
    return 1;
}

// A null colour list changes the default colour and leaves the zone colours alone. The number of
// zones in use stays as setRange() set it.
void SPIDOMETER::setTicks(plat::Colorref defaultColour, const plat::Colorref* zoneColours, int count) {
    defaultScaleColour = defaultColour;
    if (zoneColours == nullptr) return;
    for (int k = 0; k < std::min(count, SpidoZoneLimit); ++k)
        zones[k].colour = zoneColours[k];
}

// The order of the four shades matters: drawNeedle() gives shade k to triangle k of the needle.
void SPIDOMETER::setColor(plat::Colorref colour) {
    needleColours = {colour, shade(colour, 0.8), shade(colour, 0.5), shade(colour, 0.3)};
}

// Unless valueBoxOffset fixes the height, the box goes as low as its half width allows inside the
// rim. For radius 50, rim 4 and width 33 the reach is 45 and the half width 16, so h is the root
// of 2025 - 256, cut to 42. With the centre at 51 the box then spans rows 75 to 91, and the
// multiplier text goes to row 49, which is 26 above the box, instead of row 62.
void SPIDOMETER::setValueBox(int boxWidth) {
    valueBoxWidth_ = boxWidth;
    const double reach = radius - rimWidth - 1;
    const double half = boxWidth / 2;
    // A box wider than the face sits on the centre line instead of taking the
    // root of a negative number.
    const int h = valueBoxOffset >= 0 ? valueBoxOffset
                                      : truncInt(std::sqrt(std::max(0.0, reach * reach - half * half)));
    valueBox = plat::Rect{centreX - boxWidth / 2, centreY - 18 + h, centreX + boxWidth / 2, centreY - 2 + h};
    multiplierTextY = std::min(centreY + 3 + truncInt(0.2 * scaleRadius), valueBox.top - 26);
}

// The old place is worked out before x and y change. A given dc gets it filled with the background
// even when no redraw is asked for; the window path invalidates it instead. The bitmaps do not
// depend on the position, so the composite is simply copied to the new place.
void SPIDOMETER::move(int x_, int y_, bool redraw_, plat::Dc* dc) {
    const plat::Rect old{x - radius - 1, y - radius - 1, x + radius + 2, y + radius + 2};
    if (redraw_ && shown != 0 && owner != nullptr && owner->alive()) owner->invalidateRect(old, true);
    if (dc != nullptr && shown != 0)
        fillRectColor(dc, old.left, old.top, old.right + 1, old.bottom + 1, backgroundColour);
    x = x_;
    y = y_;
    originX = x - radius - 1;
    originY = y - radius - 1;
    setValueBox(valueBoxWidth_);
    if (!redraw_) return;
    if (dc != nullptr)
        blit(dc);
    else
        redraw();
}

// ---- the dial ----

void SPIDOMETER::drawFace() {
    plat::Dc* dc = dialDc_.get();
    fillRectColor(dc, 0, 0, 2 * radius + 4, 2 * radius + 4, backgroundColour);
    // Without a pen the face has no outline of its own. The rim is drawn last and covers the edge
    // of the ellipse.
    const plat::Pen oldPen = dc->selectPen(plat::nullPen());
    const plat::Brush oldBrush = selectSolidBrush(dc, faceColour);
    dc->ellipse(centreX - radius + 1, centreY - radius + 1, centreX + radius, centreY + radius);
    dc->selectBrush(oldBrush);
    dc->selectPen(oldPen);
    drawRingArc(dc, centreX, centreY, radius, rimWidth + 1, backgroundColour, RimColor, 0, 2 * Pi, true);
}

// Treats the arc as a straight axis unrolled at the scale radius, counting pixels from the end
// angle, where high lies. An arc from 210 to -30 degrees at radius 87 is 4.1888 x 87, cut to 364
// pixels; at density 4 that gives room for 364 / 4 + 20 = 111 ticks. The multiplier text is
// cleared first so that none is left over when there is no scale.
int SPIDOMETER::countTicks(std::vector<AxisTick>& ticks, std::string& stepText) {
    const int s = scaleRadius;
    const int length = truncInt((startAngle - endAngle) * s);
    const int firstPixel = truncInt(s * endAngle);
    const int density = std::max(tickDensity, 1);
    multiplierText.clear();
    // A reversed or empty arc has no scale (the step search needs a length).
    if (length < 1) return 0;
    ticks.assign(static_cast<size_t>(length / density + 20), AxisTick{});
    const int limit = static_cast<int>(ticks.size());
    double pixelsPerUnit = 0;
    if (scaleKind == SpidoPhase) {
        const int n = makeAxisTicks(high, low, firstPixel, length, density, limit, ticks.data(),
                                    pixelsPerUnit, 0, true);
        // The step is the distance between the first two ticks. With fewer than two it stays
        // empty, which phaseTick() takes as a step that is not a 2.
        if (n > 1) {
            char text[32];
            std::snprintf(text, sizeof text, "%s", printedC("%g", ticks[1].value - ticks[0].value).c_str());
            stepText = text;
        }
        return n;
    }
    double step = 0;
    double unit = 1;
    // The unit stays 1 unless the scale kind asks for a multiplier. With a step of 200 and a unit
    // of 1000 the step text is "0.2", so phaseTick() judges the step as the labels show it.
    const int n = makeLinearTicks(high, low, firstPixel, length, density, limit, ticks.data(), pixelsPerUnit,
                                  &step, scaleKind == SpidoLinearMultiplier ? &unit : nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "%s", printedC("%g", step / unit).c_str());
    stepText = text;
    if (unit != 1) {
        std::snprintf(text, sizeof text, "%s", printedC("x%g", unit).c_str());
        multiplierText = text;
        trimExponent(multiplierText);
        multiplierText.resize(std::min<size_t>(multiplierText.size(), SpidoMultiplierCapacity - 1));
    }
    return n;
}

// The last zone that matches wins, so zones must be given in rising order. With zones at 60 and
// 80, a tick at 80 passes both tests and takes the second colour. The slack keeps a tick exactly
// on a zone's value inside that zone despite rounding.
plat::Colorref SPIDOMETER::tickColour(double angle) const {
    // Values grow as the angle falls; a zone colours the ticks from its value on.
    constexpr double Slack = 1e-9;
    plat::Colorref colour = defaultScaleColour;
    for (int k = 0; k < zoneCount; ++k)
        if (angle <= zones[k].angle + Slack) colour = zones[k].colour;
    return colour;
}

// Major and labelled ticks are counted from the base tick k0, in both directions. With k0 = 2 on a
// linear scale, ticks 2, 7 and 12 are major, and of these 2 and 12 can carry a number.
// countTicks() runs inside, so multiplierText is up to date once this returns.
std::vector<SpidoTick> SPIDOMETER::layoutScale() {
    std::vector<AxisTick> ticks;
    std::string stepText;
    const int count = countTicks(ticks, stepText);
    const bool phase = scaleKind == SpidoPhase;
    const int k0 = phaseTick(ticks, count, stepText, labelDigits);
    const int majorEvery = phase ? 3 : 5;
    const int labelEvery = phase ? 3 : 10;
    const double s = scaleRadius;
    // Ticks reach at least 2 pixels beyond the scale line but are stopped at the rim. For scale
    // radius 87, radius 100 and rim 5, minor ticks end at 89.61 and major ones at 90.48.
    const double r2 = std::min(std::max(1.03 * s, s + 2), static_cast<double>(radius - rimWidth + 1));
    const double r3 = std::min(std::max(1.04 * s, s + 2), static_cast<double>(radius - rimWidth));
    std::vector<SpidoTick> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SpidoTick& t = out[static_cast<size_t>(i)];
        t.value = ticks[i].value;
        t.angle = angleOf(t.value);
        const bool major = (i - k0) % majorEvery == 0;
        const bool special = ticks[i].kind == SpecialTickKind;
        t.width = special ? 3 : major ? 4 : 2;
        t.reach = special || major ? r3 : r2;
        t.colour = tickColour(t.angle);
        const std::string label(ticks[i].label);
        const bool labelled =
            (i - k0) % labelEvery == 0 && digitCount(label) <= static_cast<size_t>(labelDigits);
        if (labelled && (!phase || isPhaseLabel(label))) t.label = label;
    }
    return out;
}

// Places the number on the inner side of the scale line, aligned by its sector so that it grows
// towards the centre. On the right the text ends at the point, on the left it starts there, near
// the top it hangs below, and near the bottom it stands above. At 210 degrees, for example, it
// starts at the point and is centred vertically. Angles are not brought into one turn, so the
// limits suit arcs between about -90 and 270 degrees.
void SPIDOMETER::drawLabel(const std::string& label, double angle) {
    textFontArial* font = sharedArialFont();
    if (font == nullptr || label.empty()) return;
    const double s = scaleRadius;
    const int m = scaleBandWidth;
    const double deg = angle * DegPerRad;
    plat::Point p = pointAt(angle, std::min(0.97 * s, s - 2));
    uint32_t horizontal = AlignLeft;
    uint32_t vertical = AlignTop;
    if (deg >= 81 && deg <= 99) {
        horizontal = AlignHCenter;
        p.y += m;
    } else if (deg <= 90) {
        horizontal = AlignRight;
        p.x -= 1 + m;
    } else {
        p.x += 1 + m;
    }
    if (deg < 45 || deg > 135) {
        vertical = AlignVCenter;
        if (deg > 225 || deg < -45) {
            p.y -= m - 1;
            if (deg > 225 || deg < -67.5) {
                p.x -= 2;
                horizontal = AlignHCenter;
                vertical = AlignBottom;
            }
        } else {
            p.y += 1;
        }
    }
    font->setAlign(dialDc_.get(), horizontal | vertical);
    font->drawString(dialDc_.get(), p.x, p.y, label.c_str(), static_cast<int>(label.size()));
}

void SPIDOMETER::drawScale() {
    plat::Dc* dc = dialDc_.get();
    // The layout comes first because it also sets the multiplier text used just below.
    const std::vector<SpidoTick> ticks = layoutScale();
    dc->setTextColor(labelColour);
    dc->setBkColor(faceColour);
    if (textFontArial* font = sharedArialFont(); font != nullptr && !multiplierText.empty()) {
        font->setAlign(dc, AlignHCenter);
        font->drawString(dc, centreX, multiplierTextY, multiplierText.c_str(),
                         static_cast<int>(multiplierText.size()));
    }
    const double s = scaleRadius;
    for (const SpidoTick& t : ticks) {
        drawLabel(t.label, t.angle);
        const plat::Point from = pointAt(t.angle, s + 1);
        const plat::Point to = pointAt(t.angle, t.reach);
        // The end points are whole pixels only a few apart, too coarse to give the slope, so the
        // exact direction goes along with them. Its sine is negated for rows that count downwards.
        drawThickLine(dc, from.x, from.y, to.x, to.y, std::cos(t.angle), -std::sin(t.angle), t.width,
                      faceColour, t.colour);
    }
}

void SPIDOMETER::drawScaleLine() {
    plat::Dc* dc = dialDc_.get();
    if (zoneCount == 0) {
        drawRingArc(dc, centreX, centreY, scaleRadius, 1, backgroundColour, defaultScaleColour, endAngle,
                    startAngle, false);
        return;
    }
    // Walks from the low end to the high end, closing one piece at the start of each zone. With
    // zones at 60 and 18 degrees on an arc from 210 to -30, the pieces are 210 to 60 in the
    // default colour, 60 to 18 in the first zone's and 18 to -30 in the second's.
    double from = startAngle;
    plat::Colorref colour = defaultScaleColour;
    for (int k = 0; k < zoneCount; ++k) {
        drawRingArc(dc, centreX, centreY, scaleRadius, scaleBandWidth, backgroundColour, colour,
                    zones[k].angle, from, false);
        from = zones[k].angle;
        colour = zones[k].colour;
    }
    drawRingArc(dc, centreX, centreY, scaleRadius, scaleBandWidth, backgroundColour, colour, endAngle, from,
                false);
}

// Rebuilds the dial and starts the composite afresh from it. Without showValue nothing is copied
// to the window.
void SPIDOMETER::draw(bool showValue) {
    drawFace();
    if (scaleRadius > 4) {
        if (valueBoxShown != 0)
            drawBevel(dialDc_.get(), valueBox.left, valueBox.top, valueBox.right, valueBox.bottom, -1,
                      BoxDarkColor, BoxLightColor);
        drawScale();
        drawScaleLine();
    }
    compositeDc_->bitBlt(0, 0, width, height, *dialDc_, 0, 0);
    // The composite holds no needle now: the next value draws one.
    lastNeedleBox = plat::Rect{};
    lastNeedle.fill(plat::Point{-1000, -1000});
    if (showValue) drawValue(value, true, false);
}

// ---- value and needle ----

std::string SPIDOMETER::valueText(double v, bool noText) const {
    if (noText) return {};
    char text[SpidoValueTextCapacity];
    if (decimals >= 0) {
        // A precision above 30 is cut to 30, and snprintf cuts the text to the buffer. With 2
        // decimals, 3.14159 gives "3.14".
        std::snprintf(text, sizeof text, "%0.*f", std::min<int>(decimals, 30), v);
        return text;
    }
    std::snprintf(text, sizeof text, "%lg", v);
    std::string out(text);
    trimExponent(out);
    return out;
}

std::array<plat::Point, 4> SPIDOMETER::needlePoints() const {
    if (needleShown == 0) {
        std::array<plat::Point, 4> none;
        none.fill(plat::Point{NoNeedle, NoNeedle});
        return none;
    }
    // Points are relative to the centre with y up: tip, side, tail, side. For scale radius 80
    // pointing straight up they are (0, 80), (-8, 0), (0, -16) and (8, 0). As they are whole
    // pixels, a change of value too small to shift one yields equal points, and drawValue() sees
    // no movement.
    const double a = angleOf(value);
    const double s = scaleRadius;
    const int px = truncInt(std::cos(a) * s);
    const int py = truncInt(std::sin(a) * s);
    return {plat::Point{px, py}, plat::Point{truncInt(-0.1 * py), truncInt(0.1 * px)},
            plat::Point{truncInt(-0.2 * px), truncInt(-0.2 * py)},
            plat::Point{truncInt(0.1 * py), truncInt(-0.1 * px)}};
}

// The needle's pixels in bitmap coordinates, centre included, one pixel of
// margin for the polygon edges.
plat::Rect SPIDOMETER::needleBox(const std::array<plat::Point, 4>& points) const {
    if (points[0].x == NoNeedle) return plat::Rect{};
    int left = centreX, right = centreX, top = centreY, bottom = centreY;
    for (const plat::Point& p : points) {
        left = std::min(left, centreX + p.x);
        right = std::max(right, centreX + p.x);
        top = std::min(top, centreY - p.y);
        bottom = std::max(bottom, centreY - p.y);
    }
    // Right and bottom are exclusive, so adding 2 leaves one pixel of margin beyond the last one.
    return plat::Rect{std::max(left - 1, 0), std::max(top - 1, 0), std::min(right + 2, width),
                      std::min(bottom + 2, height)};
}

// Splits the needle into four triangles around the centre, each in its own shade, which gives it a
// raised look.
void SPIDOMETER::drawNeedle(const std::array<plat::Point, 4>& points, plat::Dc* dc) {
    if (points[0].x == NoNeedle) return;
    auto at = [&](const plat::Point& p) { return plat::Point{centreX + p.x, centreY - p.y}; };
    const plat::Point centre{centreX, centreY};
    const plat::Point triangles[4][3] = {{centre, at(points[0]), at(points[1])},
                                         {centre, at(points[1]), at(points[2])},
                                         {centre, at(points[2]), at(points[3])},
                                         {centre, at(points[3]), at(points[0])}};
    const plat::Pen oldPen = dc->selectPen(plat::nullPen());
    // This first selection serves to obtain the previous brush, which is put back at the end.
    const plat::Brush oldBrush = dc->selectBrush(plat::solidBrush(needleColours[0]));
    for (int k = 0; k < 4; ++k) {
        dc->selectBrush(plat::solidBrush(needleColours[static_cast<size_t>(k)]));
        dc->polygon(triangles[k]);
    }
    dc->selectBrush(oldBrush);
    dc->selectPen(oldPen);
}

void SPIDOMETER::writeValueText() {
    textFontArial* font = sharedArialFont();
    if (valueBoxShown == 0 || font == nullptr || lastValueText.empty()) return;
    plat::Dc* dc = compositeDc_.get();
    dc->setTextColor(valueTextColour);
    dc->setBkColor(faceColour);
    dc->setBkMode(plat::BkOpaque);
    font->setAlign(dc, AlignRight);
    font->drawString(dc, valueBox.right - 3, valueBox.top + 1, lastValueText.c_str(),
                     static_cast<int>(lastValueText.size()));
}

// The box is in bitmap coordinates. It is cut to the bitmap before the origin is added to get
// window coordinates.
void SPIDOMETER::copyToWindow(plat::Dc* dc, const plat::Rect& box) {
    const plat::Rect b{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, width),
                       std::min(box.bottom, height)};
    if (dc == nullptr || b.empty()) return;
    dc->bitBlt(originX + b.left, originY + b.top, b.width(), b.height(), *compositeDc_, b.left, b.top);
}

// The needle stops at the end of the range while the text shows v itself: on a range of -25 to 25,
// a value of 40 puts the needle at 25 and "40.00" in the box. NaN puts the needle at low.
void SPIDOMETER::drawValue(double v, bool force, bool noText) {
    value = std::isnan(v) ? low : std::clamp(v, std::min(low, high), std::max(low, high));
    bool textChanged = false;
    if (valueBoxShown != 0) {
        const std::string text = valueText(v, noText);
        textChanged = text != lastValueText;
        if (textChanged || force) {
            lastValueText = text;
            fillRectColor(compositeDc_.get(), valueBox.left + 1, valueBox.top + 1, valueBox.right + 1,
                          valueBox.bottom + 1, faceColour);
        }
    }
    const std::array<plat::Point, 4> points = needlePoints();
    const bool moved = points != lastNeedle;
    if (!force && !moved && !textChanged) return;
    lastNeedle = points;
    plat::Rect joined;
    // A needle that has just been hidden gives an empty box, so the joined area is then the old
    // needle's place, which is wiped with nothing drawn over it.
    if (moved) {
        // Only the new needle's box is kept: the next move restores it, so the
        // repainted area never grows beyond two needles.
        const plat::Rect box = needleBox(points);
        joined = uniteNonEmpty(box, lastNeedleBox);
        lastNeedleBox = box;
        if (!joined.empty())
            compositeDc_->bitBlt(joined.left, joined.top, joined.width(), joined.height(), *dialDc_,
                                 joined.left, joined.top);
    }
    // The text is written again even when unchanged, because restoring the dial may have wiped
    // part of it. The needle follows, so it lies over the number, and is redrawn even when it
    // stands still because clearing the value box may have cut into it.
    if (textChanged || moved || force) writeValueText();
    drawNeedle(points, compositeDc_.get());
    if (force) {
        redraw();
        return;
    }
    // A hidden gauge still has its composite brought up to date, so it can be copied as soon as it
    // is shown.
    if (shown == 0) return;
    withOwnerDc(owner, [&](plat::Dc* dc) {
        if (moved) copyToWindow(dc, joined);
        if (textChanged)
            copyToWindow(dc,
                         plat::Rect{valueBox.left, valueBox.top, valueBox.right + 1, valueBox.bottom + 1});
    });
    drawn = 1;
}

// Copies horizontal strips, each as wide as the circle at the strip edge nearer the centre; the
// narrower edge would cut off part of the rim. For radius 50 the strips are 5 high and the centre
// is at 51: the top strip ends 46 above it, the root of 2500 - 2116 is cut to 19, and with one
// more pixel the strip is 40 wide. The smallest radius, 15, gives strips of height 1, so the loop
// still advances.
void SPIDOMETER::blit(plat::Dc* dc) {
    if (shown == 0 || dc == nullptr) return;
    const int h = std::min(radius / 10, 20);
    const double r2 = static_cast<double>(radius) * radius;
    for (int t = centreY - radius - 1; t <= centreY + radius; t += h) {
        int w = radius + 2;
        if (t >= centreY) {
            const double d = centreY - t;
            w = truncInt(std::sqrt(std::max(0.0, r2 - d * d))) + 1;
        } else if (t + h < centreY) {
            const double d = centreY - (t + h);
            w = truncInt(std::sqrt(std::max(0.0, r2 - d * d))) + 1;
        }
        dc->bitBlt(x - w, y - centreY + t, 2 * w, h, *compositeDc_, centreX - w, t);
    }
}

void SPIDOMETER::redraw() {
    withOwnerDc(owner, [&](plat::Dc* dc) { blit(dc); });
}
