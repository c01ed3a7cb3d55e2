// The X-Y plain pane's geometry (orientations, value and pixel mapping, hit
// test, position texts) and the two X-Y settings files.
#include <gtest/gtest.h>

#include <cmath>

#include "scope/core/xy_plane.h"
#include "scope/core/xy_settings.h"

TEST(XyPlaneTest, OrientationsPutTheAxesWhereTheTableSays) {
    // Limits 0..100 on both axes over a 200 x 100 plane.
    struct Case {
        int entry;
        int xDimension;
        bool xGrowsTowardZero; // pixel falls as X grows
        bool yGrowsTowardZero;
    } cases[] = {
        {0, 0, false, true},  // X right, Y up
        {1, 0, false, false}, // Y down
        {2, 0, true, true},   {3, 0, true, false}, {4, 1, true, false},
        {5, 1, false, false},                                            // X vertical, downward
        {6, 1, true, true},   {7, 1, false, true}, {12, 1, false, true}, // limited to 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        XyPlaneGeometry g;
        g.setOrientation(c.entry);
        g.setSize(200, 100);
        g.setLimits(0, 0, 100);
        g.setLimits(1, 0, 100);
        g.layoutTicks();
        EXPECT_EQ(g.dimensionOf(0), c.xDimension);
        EXPECT_EQ(g.dimensionOf(1), 1 - c.xDimension);
        const int x0 = *g.toPixel(0, 0), x1 = *g.toPixel(100, 0);
        const int y0 = *g.toPixel(0, 1), y1 = *g.toPixel(100, 1);
        EXPECT_EQ(x1 < x0, c.xGrowsTowardZero);
        EXPECT_EQ(y1 < y0, c.yGrowsTowardZero);
        EXPECT_EQ(std::abs(x1 - x0), g.size(c.xDimension));
        // The mouse maps back onto the value it points at.
        const int p = *g.toPixel(25, 0);
        EXPECT_NEAR(g.valueAt(0, p), 25, 1.0);
    }
    // Orientation 0: the screen point of (X, Y) = (100, 0) is the bottom right.
    XyPlaneGeometry g;
    g.setSize(200, 100);
    g.setLimits(0, 0, 100);
    g.setLimits(1, 0, 100);
    g.layoutTicks();
    EXPECT_EQ(g.toScreen(*g.toPixel(100, 0), *g.toPixel(0, 1)), (std::array<int, 2>{200, 100}));
    g.setOrientation(5);
    g.layoutTicks();
    // Orientation 5: X on the vertical dimension, growing downward.
    EXPECT_EQ(g.toScreen(*g.toPixel(100, 0), *g.toPixel(0, 1)), (std::array<int, 2>{0, 100}));
}

TEST(XyPlaneTest, ValuesLimitsAndHits) {
    EXPECT_DOUBLE_EQ(xyPlaneToValue(100, 50, 0, 10), 5);
    EXPECT_DOUBLE_EQ(xyPlaneToValue(100, 150, 0, 10), 10); // limited
    EXPECT_DOUBLE_EQ(xyPlaneToValue(100, -5, 0, 10), 0);
    // sw2 <= sw1 gives sw2 wherever the mouse is.
    for (int p : {0, 37, 100}) {
        EXPECT_DOUBLE_EQ(xyPlaneToValue(100, p, 7, 7), 7);
        EXPECT_DOUBLE_EQ(xyPlaneToValue(100, p, 9, 3), 3);
    }
    EXPECT_DOUBLE_EQ(xyPlaneToValue(100, 5, NAN, 3), 3);

    // A limit or value that is not a number is never a pixel.
    XyPlaneGeometry g;
    g.setSize(200, 100);
    g.setLimits(0, 0, NAN);
    g.setLimits(1, 0, 100);
    g.layoutTicks();
    EXPECT_FALSE(g.toPixel(5, 0).has_value());
    EXPECT_EQ(g.tickCount(0), 0);
    EXPECT_FALSE(g.toPixel(NAN, 1).has_value());
    EXPECT_FALSE(g.toPixel(INFINITY, 1).has_value());
    EXPECT_TRUE(g.toPixel(5, 1).has_value());

    // Within 2 pixels of the target lines at (50, 40).
    struct Hit {
        int x, y, mode;
    } hits[] = {{50, 40, XyDragBoth},       {52, 38, XyDragBoth}, {53, 40, XyDragVertical},
                {48, 90, XyDragHorizontal}, {47, 90, XyDragNone}, {150, 42, XyDragVertical},
                {-1, 40, XyDragNone},       {50, 101, XyDragNone}};
    for (const Hit& h : hits) {
        SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y));
        EXPECT_EQ(g.hitTest(h.x, h.y, {50, 40}), h.mode);
    }
}

TEST(XyPlaneTest, PositionTexts) {
    EXPECT_EQ(xyPositionText(12345, 1.0), "+12,345");
    EXPECT_EQ(xyPositionText(-1234567.9, 1.0), "-1,234,567");
    EXPECT_EQ(xyPositionText(12345, 0.001), "+12.345000");
    EXPECT_EQ(xyPositionText(NAN, 1.0), "");
}

TEST(XySettingsTest, ScopeAndPlainFilesRoundTripAndCheckTheirValues) {
    XyScopeSettings s;
    s.bigPixels = 1;
    s.trailEntry = 3;
    s.points = 0;
    s.slave = 7;
    s.rateDivider = 250;
    s.fields = {"10", "-5", "Y_a", "0", "100", "X_b"};
    const auto bytes = xyScopeSettingsBytes(s);
    EXPECT_EQ(bytes.size(), 5u * 4 + 192 + 6 * 120);
    XyScopeSettings r;
    parseXyScopeSettings(bytes, r);
    EXPECT_EQ(r.bigPixels, 1);
    EXPECT_EQ(r.trailEntry, 3);
    EXPECT_EQ(r.points, 0);
    EXPECT_EQ(r.slave, 7);
    EXPECT_EQ(r.rateDivider, 250);
    EXPECT_EQ(r.fields, s.fields);
    EXPECT_EQ(r.fieldsRead, 6);

    struct Case {
        const char* what;
        int32_t slave, divider;
        size_t cut;
        int32_t wantSlave, wantDivider;
    } cases[] = {
        {"slave 40", 40, 5, 0, 0, 5},           {"negative slave", -1, 5, 0, 0, 5},
        {"divider 0", 3, 0, 0, 3, 1},           {"divider too big", 3, 100001, 0, 3, 1},
        {"divider cut short", 3, 77, 18, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XyScopeSettings w;
        w.slave = c.slave;
        w.rateDivider = c.divider;
        auto b = xyScopeSettingsBytes(w);
        if (c.cut != 0) b.resize(c.cut);
        XyScopeSettings got;
        parseXyScopeSettings(b, got);
        EXPECT_EQ(got.slave, c.wantSlave);
        EXPECT_EQ(got.rateDivider, c.wantDivider);
    }
    // A text without its terminator was never written by the window: its
    // field keeps the default and is named.
    auto b = xyScopeSettingsBytes(s);
    std::fill(b.begin() + 212, b.begin() + 212 + 120, 'A');
    XyScopeSettings cut;
    parseXyScopeSettings(b, cut);
    EXPECT_EQ(cut.fields[0], "2e8");
    EXPECT_EQ(cut.fields[1], "-5");
    EXPECT_EQ(cut.invalidFields, "field text");

    XyPlainSettings p;
    p.floatRect = {10, 20, 410, 320};
    p.orientation = 5;
    XyPlainSettings q;
    parseXyPlainSettings(xyPlainSettingsBytes(p), q);
    EXPECT_EQ(q.floatRect, p.floatRect);
    EXPECT_EQ(q.orientation, 5);
    p.orientation = 9;
    XyPlainSettings nine;
    parseXyPlainSettings(xyPlainSettingsBytes(p), nine);
    EXPECT_EQ(nine.orientation, 0); // outside 0..7: the default, named
    EXPECT_EQ(nine.invalidFields, "orientation");
    XyPlainSettings d;
    parseXyPlainSettings(std::vector<uint8_t>(10, 0), d);
    EXPECT_EQ(d.floatRect, (std::array<int32_t, 4>{50, 50, 550, 450}));
    // A rectangle past the end of the number range is no window's.
    p.floatRect = {INT32_MAX - 400, 20, INT32_MAX, 320};
    parseXyPlainSettings(xyPlainSettingsBytes(p), d);
    EXPECT_EQ(d.floatRect, (std::array<int32_t, 4>{50, 50, 550, 450}));
}
