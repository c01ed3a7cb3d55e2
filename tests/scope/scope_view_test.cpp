// What the scope window and its panes compute without drawing.
#include <gtest/gtest.h>

#include "scope/core/scope_engine.h"
#include "scope/core/scope_view.h"

TEST(ScopeViewTest, TimeSpanFloorAndTimeBase) {
    EXPECT_DOUBLE_EQ(scopeClampTimeSpan(0.05), 0.1);
    EXPECT_DOUBLE_EQ(scopeClampTimeSpan(2.0), 2.0);
    const ScopeTimeBase b = computeScopeTimeBase(1.0, 1.0 / 20000, 400);
    EXPECT_EQ(b.samplesPerScreen, 20000);
    EXPECT_DOUBLE_EQ(b.pixelsPerSecond, 400.0);
    EXPECT_DOUBLE_EQ(b.pixelsPerSample, 0.02);
    EXPECT_EQ(b.samplesPerPixel, 50);
}

TEST(ScopeViewTest, PixelColumnsFromASyntheticRing) {
    ScopeTraceRing ring(1000);
    const ScopeTimeBase base = computeScopeTimeBase(0.1, 0.001, 50); // 100 samples a screen, 0.5 px each
    ScopePixelColumns columns;
    EXPECT_EQ(columns.newest(), -1);
    // Stamps step by 1, then by 3, and wrap at 16 bits.
    uint16_t stamp = 65530;
    for (int i = 0; i < 150; ++i) {
        std::lock_guard g(ring.lock());
        ring.commitRow(stamp, 1);
        stamp = static_cast<uint16_t>(stamp + (i < 100 ? 1 : 3));
    }
    columns.update(ring, base);
    EXPECT_EQ(columns.newest(), 149);
    struct Case {
        int row;
        int column;
    };
    for (const Case& c :
         {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{99, 49}, Case{100, 0}, Case{101, 1}, Case{110, 15}}) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(ring.column(c.row), c.column);
    }
    // Later rows continue the running time.
    {
        std::lock_guard g(ring.lock());
        ring.commitRow(static_cast<uint16_t>(stamp + 2), 1);
    }
    columns.update(ring, base);
    EXPECT_EQ(columns.newest(), 150);
    EXPECT_EQ(ring.column(149), 23); // 49 x 3 = 147 -> 47 of 100 samples
    EXPECT_EQ(ring.column(150), 26); // + 5 -> 52
}

TEST(ScopeViewTest, ScenarioRowFourOnAnAxis) {
    const auto withPerr = scopeScenarios(true);
    EXPECT_EQ(withPerr[4].first, "perr");
    EXPECT_EQ(withPerr[4].second, "diff");
    EXPECT_FALSE(withPerr[4].firstGeneral);
    EXPECT_TRUE(withPerr[4].secondGeneral);
    EXPECT_EQ(scopeScenarios(false)[4].first, "pos_err");
    EXPECT_EQ(scopeScenarios(false)[7].first, "vel_ff");
}

TEST(ScopeViewTest, PaneRangeFitsAndFixedRanges) {
    // A constant signal fits to value +- 1.
    ScopePaneRange r;
    r.track(5.0, 5.0);
    EXPECT_TRUE(r.autoScale());
    EXPECT_DOUBLE_EQ(r.top(), 6.0);
    EXPECT_DOUBLE_EQ(r.bottom(), 4.0);

    // setFixed(1, 5, 5): maximum 6, minimum 5.
    ScopePaneRange f;
    f.setFixed(true, 5, 5);
    EXPECT_DOUBLE_EQ(f.fixedMax(), 6.0);
    EXPECT_DOUBLE_EQ(f.fixedMin(), 5.0);
    f.track(100, -100);
    f.autoScale();
    EXPECT_DOUBLE_EQ(f.top(), 6.0);
    EXPECT_DOUBLE_EQ(f.bottom(), 5.0);

    // Fit mode 0 keeps the range; a full reset fits for the next six draws.
    ScopePaneRange p;
    p.setFitMode(ScopeFitNone);
    p.track(10, 0);
    p.autoScale();
    const double kept = p.top();
    p.track(50, 0);
    p.autoScale();
    EXPECT_DOUBLE_EQ(p.top(), kept);
    p.reset(true);
    EXPECT_EQ(p.fitMode(), ScopeFitFull);
    int fits = 0;
    for (int draw = 0; draw < 10; ++draw) {
        if (p.fitMode() != ScopeFitNone) ++fits;
        p.track(100.0 + draw, 0);
        p.autoScale();
    }
    EXPECT_EQ(fits, 6);
    EXPECT_EQ(p.fitMode(), ScopeFitNone);
    // Tool 3 fits once.
    p.setFitMode(ScopeFitOnce);
    p.track(7, 0);
    p.track(7, 0);
    p.autoScale();
    EXPECT_NEAR(p.top(), 7.07, 1e-9);
    EXPECT_EQ(p.fitMode(), ScopeFitNone);
    // The common scale widens the applied range only.
    ScopePaneRange c;
    c.track(1, 0);
    c.autoScale(true, 10, -10);
    EXPECT_DOUBLE_EQ(c.top(), 10.0);
    EXPECT_DOUBLE_EQ(c.bottom(), -10.0);
    EXPECT_NEAR(c.displayedTop(), 1.01, 1e-12);
}

TEST(ScopeViewTest, GridLightMix) {
    // Black background, channel 0's grid RGB(112, 128, 0).
    const uint32_t grid = 112u | 128u << 8;
    EXPECT_EQ(scopeGridLight(0, grid, 0), grid);
    EXPECT_EQ(scopeGridLight(0, grid, 255), 0u);
    // 80 x 180/255 + 112 x 75/255 = 89.4; 30 x 180/255 + 128 x 75/255 = 58.8.
    EXPECT_EQ(scopeGridLight(ScopeFixedBackground, grid, 180), 89u | 58u << 8);
}
