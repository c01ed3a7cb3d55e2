/*
 * Calculates what a frequency-response plot pane needs, from curve data to pixels and back. Ranges
 * are first gathered from the curves' range headers and put into a PlotMapping, whose
 * computeScales must run before points are mapped, because the scales are stored rather than
 * derived on each call. curvePixels then maps a curve and also records in its points where each
 * was drawn; nearestPoint searches those records and not the frequencies, so it reflects the last
 * drawing pass. The slope guide, zoom and pan work on the same mapping. The Nichols contours are a
 * separate shared table that has to be built before it is read.
 */
#include "tuning/core/bode_plot.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

// Starts with zero label lengths, which buildNicholsTable takes as the sign of an unfilled table.
std::array<NicholsLine, NicholsLineCount> NicholsLines;

namespace {

constexpr double bodePlotDegree = std::numbers::pi / 180.0;
constexpr double bodePlotPixelLimit = 32767.0;

// In dB; the position is the contour index. The 0 dB entry must stay first, since
// buildNicholsTable replaces the first point of table[0] by hand.
const double bodePlotGainContours[NicholsGainLines] = {0,  -0.25, -0.5, -1,  -2,  -3,  -4,  -5,   -7,
                                                       -9, -12,   -18,  -24, -30, -40, -50, 0.25, 0.5,
                                                       1,  2,     3,    4,   5,   7,   10,  15};

// Open-loop gain dB and phase in (-360, 0] of the closed loop T.
void bodePlotOpenLoopPoint(std::complex<double> t, double& gainDb, double& phaseDeg) {
    // Inverts T = L / (1 + L). T = 1 makes the divisor zero.
    const std::complex<double> l = t / (1.0 - t);
    gainDb = 20.0 * std::log10(std::abs(l));
    phaseDeg = std::atan2(l.imag(), l.real()) / bodePlotDegree;
    // atan2 yields -180 to 180, so the upper half is moved down a turn: 90 becomes -270.
    if (phaseDeg > 0) phaseDeg -= 360.0;
    // A phase a hair above 0 lands on -360 itself once rounded.
    if (phaseDeg <= -360.0) phaseDeg = std::nextafter(-360.0, 0.0);
}

void bodePlotLabel(NicholsLine& line, const char* format, double value) {
    const int n = std::snprintf(line.label, sizeof line.label, format, value);
    // snprintf returns the length the full text would have had, or a negative number on failure,
    // so it is held to 0..19 to match what the 20-byte label can contain.
    line.labelLength = std::clamp(n, 0, static_cast<int>(sizeof line.label) - 1);
}

// Truncation of a pixel coordinate that stays inside the 16-bit range.
int32_t bodePlotPixel(double v) {
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. A NaN passes through the clamp, which is why pixelOf tests for finite values
    // before calling this.
    return static_cast<int32_t>(std::trunc(std::clamp(v, -bodePlotPixelLimit, bodePlotPixelLimit)));
}

// Any q other than the first three quantities reads the phase in degrees; bodePlotQuantity follows
// the same rule.
double bodePlotHeaderEntry(const BodeRange& r, int q, bool max) {
    switch (q) {
    case QGain:
        return max ? r.maxGain : r.minGain;
    case QGainDb:
        return max ? r.maxGainDb : r.minGainDb;
    case QPhase:
        return max ? r.maxPhase : r.minPhase;
    default:
        return max ? r.maxPhaseDeg : r.minPhaseDeg;
    }
}

double bodePlotQuantity(const ONEFREQ& p, int q) {
    switch (q) {
    case QGain:
        return p.gain;
    case QGainDb:
        return p.gainDb;
    case QPhase:
        return p.phase;
    default:
        return p.phaseDeg;
    }
}

} // namespace

// ---- the Nichols chart ------------------------------------------------------------------------

double nicholsContourValue(int i) {
    // i must lie in 0..48. Phase contours run in 15 degree steps: i = 26 gives -15 and i = 48
    // gives -345.
    if (i < NicholsGainLines) return bodePlotGainContours[i];
    return -15.0 * (i - NicholsGainLines + 1);
}

void buildNicholsTable(std::array<NicholsLine, NicholsLineCount>& table) {
    // The label is written after a contour's points, and even the 0 dB contour gets a non-empty
    // one (\"+0db\"), so a second call stops here.
    if (table[0].labelLength > 0) return;
    const double spread = std::atan(5.0);
    for (int c = 0; c < NicholsLineCount; ++c) {
        NicholsLine& line = table[static_cast<size_t>(c)];
        const double value = nicholsContourValue(c);
        for (int i = 0; i < NicholsLinePoints; ++i) {
            std::complex<double> t;
            if (c < NicholsGainLines) {
                // Points densest near -180 degrees, where the contours bend.
                const double x = 5.0 - 10.0 * i / (NicholsLinePoints - 1);
                // phi runs from 0 at i = 0 to -360 at i = 199. The closed-loop steps are about
                // 0.26 degrees at both ends and about 6.6 degrees around -180.
                const double phi = 180.0 * std::atan(x) / spread - 180.0;
                t = std::polar(std::pow(10.0, value / 20.0), phi * bodePlotDegree);
            } else {
                // Along a phase contour the closed-loop gain rises evenly in dB, from -100 at i =
                // 0 to +15 at i = 199.
                const double m = std::pow(10.0, (115.0 * i / (NicholsLinePoints - 1) - 100.0) / 20.0);
                t = std::polar(m, value * bodePlotDegree);
            }
            bodePlotOpenLoopPoint(t, line.gain[i], line.phase[i]);
        }
        bodePlotLabel(line, c < NicholsGainLines ? "%+gdb" : "%+g", value);
    }
    // A closed loop of exactly 1 has no open loop.
    table[0].gain[0] = 500.0;
    table[0].phase[0] = -90.0;
}

// ---- ranges ---------------------------------------------------------------------------------------

bool curveRange(std::span<const BodeCurve> curves, int count, bool complexView, int q, bool zeroDbCut,
                double& min, double& max) {
    bool found = false;
    // A negative count becomes 0 before the unsigned conversion, which would otherwise turn it
    // into a huge number.
    const size_t n = std::min(curves.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < n; ++i) {
        const BodeCurve& c = curves[i];
        if (!c.isShown(complexView) || c.points.empty()) continue;
        double hi = bodePlotHeaderEntry(c.range, q, true);
        double lo = bodePlotHeaderEntry(c.range, q, false);
        // When just one end of a header is finite it stands for both: lo = -inf with hi = 12
        // contributes 12..12.
        if (!std::isfinite(hi) && !std::isfinite(lo)) continue;
        if (!std::isfinite(hi)) hi = lo;
        if (!std::isfinite(lo)) lo = hi;
        min = found ? std::min(min, lo) : lo;
        max = found ? std::max(max, hi) : hi;
        found = true;
    }
    // Runs even if no curve contributed, so the caller's starting values are widened too and must
    // be initialised; the result still says false. A range of -3..2 becomes -5..5.
    if (q == QGainDb && zeroDbCut) {
        max = std::max(max, 5.0);
        min = std::min(min, -5.0);
    }
    return found;
}

bool applyYRange(PlotRange& range, double min, double max, bool force, bool nyquist) {
    // The bare data span is compared with a range that may already include its margin, so small
    // changes in the data do not rescale the pane.
    if (!force && range.min <= min && range.max >= max) return false;
    if (max - min < 1e-9) {
        // max has to be set first, as it needs the old min. A flat curve at 3 becomes 2..4, and
        // with the margin 1.84..4.16.
        max = min + 1;
        min = min - 1;
    }
    const double margin = nyquist ? 0.0 : 0.08 * (max - min);
    range.min = min - margin;
    range.max = max + margin;
    return true;
}

double nyquistHalfRange(std::span<const BodeCurve> curves, int count) {
    double lo = 0, hi = 10.0;
    // Only hi is used afterwards. It is replaced, not just raised, by a curve's value: a largest
    // gain of 2 gives 2.2, while no curve gives 11.
    curveRange(curves, count, true, QGain, false, lo, hi);
    return 1.1 * hi;
}

void nicholsRanges(std::span<const BodeCurve> curves, int count, PlotRange& x, PlotRange& y) {
    double lo = -350.0, hi = -10.0;
    curveRange(curves, count, true, QPhaseDeg, false, lo, hi);
    // The larger distance from -180 is used on both sides to keep the chart centred. Phases of
    // -400..-30 give d = 220 and the range -410..50; without curves d = 170 gives -360..0.
    const double d = std::max({std::abs(hi + 180.0), std::abs(lo + 180.0), 170.0});
    x = {-180.0 - d - 10.0, -180.0 + d + 10.0};
    double gmin = -30.0, gmax = 30.0;
    curveRange(curves, count, true, QGainDb, false, gmin, gmax);
    y = {std::min(gmin, -20.0), std::max(gmax, 20.0)};
}

// ---- mapping ---------------------------------------------------------------------------------------

void PlotMapping::computeScales() {
    // An empty or reversed range, or a frequency axis starting at or below 0, gives scale 0
    // instead of a division by zero; slopeGuideThrough and zoomToRect refuse such a mapping. A
    // width of 900 over 10..10000 Hz gives 300 pixels per decade.
    if (xKind == XKindFrequency)
        xScale = xMin > 0 && xMax > xMin ? width / (std::log10(xMax) - std::log10(xMin)) : 0.0;
    else
        xScale = xMax > xMin ? width / (xMax - xMin) : 0.0;
    yScale = yMax > yMin ? height / (yMax - yMin) : 0.0;
}

bool PlotMapping::pixelOf(const ONEFREQ& p, int32_t& x, int32_t& y) const {
    double u = 0, v = 0;
    switch (xKind) {
    case XKindNyquist:
        u = p.gain * std::cos(p.phase) - xMin;
        v = p.gain * std::sin(p.phase);
        break;
    case XKindNichols:
        u = p.phaseDeg - xMin;
        v = p.gainDb;
        break;
    default:
        // A frequency of 0 or less has no logarithm; the NaN makes the finite test below reject
        // the point.
        u = p.frequency > 0 ? std::log10(p.frequency) - std::log10(xMin) : NAN;
        v = bodePlotQuantity(p, quantity);
        break;
    }
    // Distances are measured from the right and bottom edges and truncated there, so x is rounded
    // towards the right: width 100 and an offset of 10.5 give column 89.5, truncated to 89, and x
    // = 11.
    const double column = width - u * xScale;
    const double row = (v - yMin) * yScale;
    if (!std::isfinite(column) || !std::isfinite(row)) return false;
    x = width - bodePlotPixel(column);
    y = height - bodePlotPixel(row);
    return true;
}

int PlotMapping::zeroRow() const {
    // Same rounding as pixelOf while yMin is not above 0, so the zero line agrees with points of
    // value 0. With yMin = -60, yScale = 10 and height = 700 the row is 100.
    return bodePlotPixel(std::ceil(yMin * yScale + height));
}

void curvePixels(BodeCurve& curve, const PlotMapping& m, double fmin, double fmax, bool secondPair,
                 std::vector<PlotPixel>& out) {
    out.clear();
    // Every point is reset, including those outside the frequency range, or nearestPoint would
    // still find pixels of an earlier drawing.
    for (ONEFREQ& p : curve.points) {
        (secondPair ? p.x2 : p.x1) = PlotNotDrawn;
        (secondPair ? p.y2 : p.y1) = PlotNotDrawn;
    }
    size_t i = 0;
    // The negated test also skips leading points whose frequency is NaN. Points are expected in
    // rising frequency order.
    while (i < curve.points.size() && !(curve.points[i].frequency >= fmin))
        ++i;
    bool hole = true;
    for (; i < curve.points.size(); ++i) {
        ONEFREQ& p = curve.points[i];
        int32_t x = 0, y = 0;
        if (m.pixelOf(p, x, y)) {
            (secondPair ? p.x2 : p.x1) = x;
            (secondPair ? p.y2 : p.y1) = y;
            out.push_back({x, y, hole});
            hole = false;
        } else {
            hole = true;
        }
        // Tested after the point is stored, so the line continues to one point beyond fmax instead
        // of stopping short of it.
        if (p.frequency > fmax) break;
    }
}

// ---- hit-testing -----------------------------------------------------------------------------------

int nearestPoint(std::span<const BodeCurve> curves, std::span<const int> order, int count, bool complexView,
                 int paneMode, int width, int x, int y, int& pointIndex, int& curveIndex) {
    // The radius follows the pane width: 1000 pixels give r = 20 and a starting best of 400. Below
    // a width of 50 r is 0 and nothing can be found.
    const int r = static_cast<int>(std::trunc(0.02 * width));
    long long best = static_cast<long long>(r) * r;
    int found = 0;
    const bool first = paneMode != 3;
    const bool second = paneMode == 3 || paneMode == 5;
    const size_t n = std::min(order.size(), static_cast<size_t>(std::max(count, 0)));
    auto consider = [&](int32_t px, int32_t py, int kind, int point, int curve) {
        const long long dx = static_cast<long long>(px) - x, dy = static_cast<long long>(py) - y;
        // Cheap square test before the distance. An offset of (15, 15) passes it but fails below,
        // since 450 is not under 400.
        if (std::llabs(dx) >= r || std::llabs(dy) >= r) return;
        const long long d = dx * dx + dy * dy;
        // Ties keep the earlier hit, so the curve that comes first in order wins, and within a
        // point the first pixel pair. The output indices are written only on a hit.
        if (d >= best) return;
        best = d;
        found = kind;
        pointIndex = point;
        curveIndex = curve;
    };
    for (size_t k = 0; k < n; ++k) {
        const int ci = order[k];
        // Entries of order that name no curve are skipped. The curveIndex returned refers to
        // curves, not to the position in order.
        if (ci < 0 || static_cast<size_t>(ci) >= curves.size()) continue;
        const BodeCurve& c = curves[static_cast<size_t>(ci)];
        if (!c.isShown(complexView)) continue;
        for (size_t j = 0; j < c.points.size(); ++j) {
            const ONEFREQ& p = c.points[j];
            if (first) consider(p.x1, p.y1, 1, static_cast<int>(j), ci);
            if (second) consider(p.x2, p.y2, 2, static_cast<int>(j), ci);
        }
    }
    return found;
}

// ---- the slope guide ---------------------------------------------------------------------------------

SlopeGuide slopeGuideThrough(const PlotMapping& m, double slope, int x, int y) {
    SlopeGuide g;
    if (m.width <= 0 || m.height <= 0 || m.xScale == 0) return g;
    // One decade to the right is xScale pixels and changes the value by slope; the minus sign is
    // there because rows grow downwards. With xScale = 300, yScale = 10 and slope -20, k is about
    // 0.67, a falling line.
    g.k = -(m.yScale * slope) / m.xScale;
    // A level line is handled apart because the edge and crossing formulas below divide by k.
    if (g.k == 0) {
        g = {true, 0, y, m.width - 1, y, 0, -1.0};
        return g;
    }
    const double right = m.width - 1, bottom = m.height - 1;
    struct End {
        double x, y;
    };
    End ends[2];
    int n = 0;
    // Where the line meets the left, right, top and bottom edges, in that order; the loop keeps
    // the first two that lie within the pane.
    const End tries[4] = {{0, y + g.k * (0 - x)},
                          {right, y + g.k * (right - x)},
                          {x + (0 - y) / g.k, 0},
                          {x + (bottom - y) / g.k, bottom}};
    for (const End& e : tries) {
        if (n == 2) break;
        if (e.x >= 0 && e.x <= right && e.y >= 0 && e.y <= bottom) ends[n++] = e;
    }
    // A line that misses the pane returns with valid still false, although k is already set.
    if (n < 2) return g;
    if (ends[1].x < ends[0].x) std::swap(ends[0], ends[1]);
    g.valid = true;
    g.x1 = bodePlotPixel(ends[0].x);
    g.y1 = bodePlotPixel(ends[0].y);
    g.x2 = bodePlotPixel(ends[1].x);
    g.y2 = bodePlotPixel(ends[1].y);
    // Follows the unrounded line to the 0 dB row, possibly beyond the pane, so the frequency may
    // lie outside the axis range. With xMin = 10 and xScale = 300, column 600 gives 1000 Hz.
    const double column = ends[0].x + (m.zeroRow() - ends[0].y) / g.k;
    g.crossingFrequency = std::pow(10.0, std::log10(m.xMin) + column / m.xScale);
    return g;
}

// ---- the Nyquist plane ----------------------------------------------------------------------------------

bool zoomToRect(const PlotMapping& m, int left, int top, int right, int bottom, int screenWidth,
                int screenHeight, ZoomRanges& out) {
    // Tests the scale before the zoom, not the one the rectangle would lead to. Being negated, it
    // refuses a NaN scale as well.
    if (!(screenWidth * m.xScale < NyquistScaleLimit && screenHeight * m.yScale < NyquistScaleLimit))
        return false;
    if (m.xScale <= 0 || m.yScale <= 0) return false;
    out.x1 = left / m.xScale + m.xMin;
    out.x2 = right / m.xScale + m.xMin;
    // Rows are flipped into values, so y1, from the top edge, is the larger for a rectangle with
    // top above bottom; panZoom puts the lower end in y1.
    out.y1 = (m.height - top) / m.yScale + m.yMin;
    out.y2 = (m.height - bottom) / m.yScale + m.yMin;
    return true;
}

void panZoom(const PlotMapping& m, int dx, int dy, ZoomRanges& out) {
    if (m.xScale <= 0 || m.yScale <= 0) return;
    // Both ends shift equally, which keeps the scale and lets the plane follow the mouse: 20
    // pixels to the right at 10 pixels per unit lower both x ends by 2. The y sign is opposite
    // because rows grow downwards.
    out.x1 = m.xMin - dx / m.xScale;
    out.x2 = m.xMax - dx / m.xScale;
    out.y1 = m.yMin + dy / m.yScale;
    out.y2 = m.yMax + dy / m.yScale;
}

// ---- the graph window's frequency range --------------------------------------------------------------

FreqRangeFix correctFreqRange(double min, double max, double step) {
    FreqRangeFix f{min, max, step};
    // Written as negations so that a NaN is corrected too.
    if (!(f.step >= 0.001)) {
        f.step = 0.001;
        f.stepFixed = true;
    }
    if (!(f.min >= 0.01) || !std::isfinite(f.min)) {
        f.min = 0.01;
        f.minFixed = true;
    }
    // Must follow the correction of min, which it compares with and derives from: min 0 and max
    // 0.005 become 0.01 and 0.1.
    if (!(f.max > f.min) || !std::isfinite(f.max)) {
        f.max = 10 * f.min;
        f.maxFixed = true;
    }
    return f;
}
