// The plot pane's arithmetic without windows: the Nichols contours, the
// range rules, where curve points land and which one the mouse finds, the
// slope guide, the Nyquist zoom and the frequency-range corrections.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

#include "tuning/core/bode_plot.h"

namespace {

constexpr double plotTestDeg = std::numbers::pi / 180.0;

// A curve of points (frequency Hz, gain dB, phase deg).
BodeCurve plotTestCurve(std::initializer_list<std::array<double, 3>> points) {
    BodeCurve c;
    for (const auto& p : points)
        c.insertPoint(p[0], std::pow(10.0, p[1] / 20.0), p[2] * plotTestDeg, -1);
    return c;
}

PlotMapping plotTestMapping() {
    PlotMapping m;
    m.width = 1000;
    m.height = 500;
    m.xMin = 1;
    m.xMax = 1e4; // 250 pixels per decade
    m.yMin = -40;
    m.yMax = 40; // 6.25 pixels per dB
    m.quantity = QGainDb;
    m.computeScales();
    return m;
}

} // namespace

TEST(BodePlot, NicholsContoursHoldTheirClosedLoopValue) {
    std::array<NicholsLine, NicholsLineCount> table{};
    buildNicholsTable(table);
    EXPECT_EQ(table[0].gain[0], 500.0);
    EXPECT_EQ(table[0].phase[0], -90.0);
    EXPECT_STREQ(table[0].label, "+0db");
    EXPECT_STREQ(table[1].label, "-0.25db");
    EXPECT_STREQ(table[25].label, "+15db");
    EXPECT_STREQ(table[26].label, "-15");
    EXPECT_STREQ(table[48].label, "-345");
    EXPECT_EQ(table[48].labelLength, 4);
    for (int c = 0; c < NicholsLineCount; ++c) {
        SCOPED_TRACE(c);
        const double value = nicholsContourValue(c);
        for (int i = c == 0 ? 1 : 0; i < NicholsLinePoints; ++i) {
            const NicholsLine& line = table[static_cast<size_t>(c)];
            ASSERT_GT(line.phase[i], -360.0) << i;
            ASSERT_LE(line.phase[i], 0.0) << i;
            const std::complex<double> l =
                std::polar(std::pow(10.0, line.gain[i] / 20.0), line.phase[i] * plotTestDeg);
            const std::complex<double> t = l / (1.0 + l);
            if (c < NicholsGainLines) {
                ASSERT_NEAR(20 * std::log10(std::abs(t)), value, 1e-9) << i;
            } else {
                const double arg = std::remainder(std::arg(t) / plotTestDeg - value, 360.0);
                ASSERT_NEAR(arg, 0.0, 1e-9) << i;
            }
        }
    }
    // A second build leaves a built table alone.
    table[5].gain[3] = 1234;
    buildNicholsTable(table);
    EXPECT_EQ(table[5].gain[3], 1234);
}

TEST(BodePlot, RangeRules) {
    // No curves: the caller's -10..10 stays and gets its 8 % margin.
    std::vector<BodeCurve> none;
    double lo = -10, hi = 10;
    EXPECT_FALSE(curveRange(none, 0, false, QGainDb, false, lo, hi));
    PlotRange r;
    EXPECT_TRUE(applyYRange(r, lo, hi, true, false));
    EXPECT_DOUBLE_EQ(r.min, -11.6);
    EXPECT_DOUBLE_EQ(r.max, 11.6);
    // A range that holds the new one stays unless forced.
    EXPECT_FALSE(applyYRange(r, -5, 5, false, false));
    EXPECT_TRUE(applyYRange(r, 3, 3, true, false));
    EXPECT_DOUBLE_EQ(r.min, 2 - 0.16);
    EXPECT_DOUBLE_EQ(r.max, 4 + 0.16);

    // The zero-dB cut keeps 0 dB in a view of curves between -20 and -10 dB.
    std::vector<BodeCurve> low{plotTestCurve({{10, -20, -10}, {100, -10, -20}})};
    lo = -10, hi = 10;
    ASSERT_TRUE(curveRange(low, 1, false, QGainDb, true, lo, hi));
    EXPECT_DOUBLE_EQ(lo, -20);
    EXPECT_DOUBLE_EQ(hi, 5);
    applyYRange(r, lo, hi, true, false);
    EXPECT_DOUBLE_EQ(r.min, -22);
    EXPECT_DOUBLE_EQ(r.max, 7);

    // Nyquist: largest gain 2 gives +-2.2 (no margin); hidden or empty curves
    // and non-finite header entries do not count.
    std::vector<BodeCurve> c(4);
    c[0] = plotTestCurve({{1, 20 * std::log10(2.0), 0}, {2, 0, -90}});
    c[1] = plotTestCurve({{1, 40, 0}});
    c[1].shownComplex = 0;
    c[3] = plotTestCurve({{1, 0, 0}});
    c[3].range.maxGain = INFINITY;
    c[3].range.minGain = NAN;
    EXPECT_DOUBLE_EQ(nyquistHalfRange(c, 4), 2.2);
    EXPECT_DOUBLE_EQ(nyquistHalfRange(c, 0), 11.0);
    PlotRange n;
    applyYRange(n, -2.2, 2.2, true, true);
    EXPECT_DOUBLE_EQ(n.max, 2.2);

    // Nichols: at least 170 degrees either side of -180, gain at least +-20.
    PlotRange x, y;
    nicholsRanges(c, 0, x, y);
    EXPECT_DOUBLE_EQ(x.min, -180 - 170 - 10);
    EXPECT_DOUBLE_EQ(x.max, -180 + 170 + 10);
    EXPECT_DOUBLE_EQ(y.min, -30);
    EXPECT_DOUBLE_EQ(y.max, 30);
}

TEST(BodePlot, CurvePixelsKeepWhereEachPointWasDrawn) {
    const PlotMapping m = plotTestMapping();
    std::vector<PlotPixel> out;
    struct Case {
        const char* name;
        double fmin, fmax;
        bool second;
        std::vector<int> drawn; // point indexes with a pixel
    };
    const Case cases[] = {
        {"all below fmin", 1000, 2000, false, {}},
        {"first point past fmax is drawn", 1, 50, false, {0, 1, 2}},
        {"whole curve, second pair", 1, 1e4, true, {0, 1, 2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BodeCurve c = plotTestCurve({{10, 0, 0}, {20, 6, -10}, {100, 20, -20}, {500, 0, -30}});
        curvePixels(c, m, k.fmin, k.fmax, k.second, out);
        ASSERT_EQ(out.size(), k.drawn.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            const ONEFREQ& p = c.points[i];
            const bool drawn =
                std::find(k.drawn.begin(), k.drawn.end(), static_cast<int>(i)) != k.drawn.end();
            const int32_t x = k.second ? p.x2 : p.x1, y = k.second ? p.y2 : p.y1;
            EXPECT_EQ(x != PlotNotDrawn, drawn) << i;
            EXPECT_EQ(y != PlotNotDrawn, drawn) << i;
            // The other pair is left as it was.
            EXPECT_EQ(k.second ? p.x1 : p.x2, k.second ? -1 : 0);
        }
    }
    // 10 Hz at 0 dB: one decade right of the left edge, on the middle row.
    BodeCurve c = plotTestCurve({{10, 0, 0}, {100, 20, 0}});
    curvePixels(c, m, 1, 1e4, false, out);
    EXPECT_EQ(c.points[0].x1, 250);
    EXPECT_EQ(c.points[0].y1, 250);
    EXPECT_EQ(c.points[1].x1, 500);
    EXPECT_EQ(c.points[1].y1, 125);

    // A point without a finite value is left out and breaks the line.
    BodeCurve holes = plotTestCurve({{10, 0, 0}, {20, 0, 0}, {40, 0, 0}});
    holes.points[1].gainDb = -INFINITY;
    holes.points[2].gainDb = 1e300; // far off, clamped
    curvePixels(holes, m, 1, 1e4, false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].start);
    EXPECT_TRUE(out[1].start);
    EXPECT_EQ(holes.points[1].x1, PlotNotDrawn);
    EXPECT_EQ(holes.points[2].y1, 500 - 32767);
}

TEST(BodePlot, NearestPointTiesAndPairsPerMode) {
    std::vector<BodeCurve> c(2);
    c[0] = plotTestCurve({{10, 0, 0}});
    c[1] = plotTestCurve({{10, 0, 0}});
    // Pane width 500: the radius is 10 pixels.
    auto place = [&](int curve, int x1, int y1, int x2, int y2) {
        ONEFREQ& p = c[static_cast<size_t>(curve)].points[0];
        p.x1 = x1, p.y1 = y1, p.x2 = x2, p.y2 = y2;
    };
    struct Case {
        const char* name;
        int mode;
        std::array<int, 8> pixels; // x1 y1 x2 y2 of curve 0, then of curve 1
        std::vector<int> order;
        int found, curve;
    };
    const Case cases[] = {
        {"strictly nearer wins", 1, {103, 100, -100, -100, 101, 100, -100, -100}, {0, 1}, 1, 1},
        {"a tie keeps the first in display order",
         1,
         {102, 100, -100, -100, 98, 100, -100, -100},
         {1, 0},
         1,
         1},
        {"a tie, other order", 1, {102, 100, -100, -100, 98, 100, -100, -100}, {0, 1}, 1, 0},
        {"out of the radius", 1, {110, 100, -100, -100, 100, 111, -100, -100}, {0, 1}, 0, -1},
        {"phase(deg) looks at the second pair only",
         3,
         {100, 100, 130, 130, -100, -100, 101, 100},
         {0, 1},
         2,
         1},
        {"gain(db) looks at the first pair only",
         1,
         {-100, -100, 100, 100, 103, 100, -100, -100},
         {0, 1},
         1,
         1},
        {"phase & gain: a gain point by the second pair",
         5,
         {104, 100, 101, 100, -100, -100, -100, -100},
         {0, 1},
         2,
         0},
        {"phase & gain: a phase point by the first pair",
         5,
         {100, 101, 104, 100, -100, -100, -100, -100},
         {0, 1},
         1,
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        place(0, k.pixels[0], k.pixels[1], k.pixels[2], k.pixels[3]);
        place(1, k.pixels[4], k.pixels[5], k.pixels[6], k.pixels[7]);
        int point = -1, curve = -1;
        EXPECT_EQ(nearestPoint(c, k.order, 2, false, k.mode, 500, 100, 100, point, curve), k.found);
        EXPECT_EQ(curve, k.curve);
    }
    // A hidden curve is never found.
    place(0, 100, 100, 100, 100);
    c[0].shown = 0;
    int point = -1, curve = -1;
    const std::vector<int> order{0};
    EXPECT_EQ(nearestPoint(c, order, 1, false, 1, 500, 100, 100, point, curve), 0);
}

TEST(BodePlot, SlopeGuideCrossesZeroDbWhereItsSlopeSays) {
    const PlotMapping m = plotTestMapping();
    // Through +20 dB at f, falling 20 dB per decade: 0 dB at 10 f.
    for (double f : {2.0, 5.0, 30.0, 100.0}) {
        SCOPED_TRACE(f);
        const int x = static_cast<int>(std::round(std::log10(f / m.xMin) * m.xScale));
        const int y = static_cast<int>(std::round(m.height - (20 - m.yMin) * m.yScale));
        const SlopeGuide g = slopeGuideThrough(m, -20, x, y);
        ASSERT_TRUE(g.valid);
        EXPECT_LE(g.x1, g.x2);
        const double fx = m.xMin * std::pow(10.0, x / m.xScale); // the frequency of the pixel taken
        const double pixelStep = std::pow(10.0, 1.0 / m.xScale);
        EXPECT_LE(g.crossingFrequency, 10 * fx * pixelStep);
        EXPECT_GE(g.crossingFrequency, 10 * fx / pixelStep);
    }
    // A flat guide runs across the pane and has no crossing.
    const SlopeGuide flat = slopeGuideThrough(m, 0, 300, 200);
    EXPECT_TRUE(flat.valid);
    EXPECT_EQ(flat.x1, 0);
    EXPECT_EQ(flat.x2, 999);
    EXPECT_EQ(flat.crossingFrequency, -1.0);
    EXPECT_EQ(slopeOfIndex(SlopeDefaultIndex), -20);
    EXPECT_EQ(slopeOfIndex(0), -160);
    EXPECT_EQ(slopeOfIndex(SlopeCount - 1), 80);
}

TEST(BodePlot, NyquistZoomShowsTheDraggedArea) {
    PlotMapping m;
    m.xKind = XKindNyquist;
    m.width = m.height = 440;
    m.xMin = m.yMin = -2.2;
    m.xMax = m.yMax = 2.2;
    m.computeScales(); // 100 pixels per unit
    ZoomRanges z;
    ASSERT_TRUE(zoomToRect(m, 120, 20, 220, 120, 1280, 1024, z));
    EXPECT_DOUBLE_EQ(z.x1, -1.0);
    EXPECT_DOUBLE_EQ(z.x2, 0.0);
    EXPECT_DOUBLE_EQ(z.y1, 2.0); // from the top edge
    EXPECT_DOUBLE_EQ(z.y2, 1.0); // from the bottom edge
    // The scale limit: screen size times scale must stay below 4e8.
    PlotMapping deep = m;
    deep.xMax = deep.xMin + 440 / 4e5; // 4e5 pixels per unit: 1280 x 4e5 > 4e8
    deep.computeScales();
    ZoomRanges kept{1, 2, 3, 4};
    EXPECT_FALSE(zoomToRect(deep, 0, 0, 10, 10, 1280, 1024, kept));
    EXPECT_EQ(kept.x1, 1);
    // Moving by (10, -20) pixels shifts the plane by (-0.1, -0.2).
    panZoom(m, 10, -20, z);
    EXPECT_DOUBLE_EQ(z.x1, -2.3);
    EXPECT_DOUBLE_EQ(z.x2, 2.1);
    EXPECT_DOUBLE_EQ(z.y1, -2.4);
    EXPECT_DOUBLE_EQ(z.y2, 2.0);
}

TEST(BodePlot, FrequencyRangeCorrections) {
    struct Case {
        double min, max, step;
        double wantMin, wantMax, wantStep;
        bool minFixed, maxFixed, stepFixed;
    };
    const Case cases[] = {
        {0, 100, 0.1, 0.01, 100, 0.1, true, false, false},
        {10, 5, 0.1, 10, 100, 0.1, false, true, false},
        {1, 10, 0, 1, 10, 0.001, false, false, true},
        {NAN, NAN, NAN, 0.01, 0.1, 0.001, true, true, true},
        {0.5, 10000, 0.1, 0.5, 10000, 0.1, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.min);
        const FreqRangeFix f = correctFreqRange(k.min, k.max, k.step);
        EXPECT_DOUBLE_EQ(f.min, k.wantMin);
        EXPECT_DOUBLE_EQ(f.max, k.wantMax);
        EXPECT_DOUBLE_EQ(f.step, k.wantStep);
        EXPECT_EQ(f.minFixed, k.minFixed);
        EXPECT_EQ(f.maxFixed, k.maxFixed);
        EXPECT_EQ(f.stepFixed, k.stepFixed);
    }
    EXPECT_EQ(filterHighFrequency(100, 50), 1000);
    EXPECT_EQ(filterHighFrequency(100, 100), 1000);
    EXPECT_EQ(filterHighFrequency(100, 150), 150);
}
