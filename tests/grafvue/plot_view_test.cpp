// The zoom history, sample reduction and pixel mapping, and the view's y range.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "grafvue/core/plot_object.h"
#include "grafvue/core/zoom_ring.h"

namespace {

PlotObj plotViewInt16(int32_t n, int16_t (*f)(int32_t)) {
    PlotObj p;
    p.bytesPerSample = 2;
    EXPECT_TRUE(p.allocate(int64_t{n} * 2));
    for (int32_t i = 0; i < n; ++i) {
        const int16_t v = f(i);
        std::memcpy(p.samples.data() + 2 * static_cast<size_t>(i), &v, 2);
    }
    p.count = n;
    p.valid = 1;
    return p;
}

} // namespace

TEST(GrafvueZoomRing, TwentyOneZoomsThenUndoAndReset) {
    ZoomRing ring;
    ring.reset({0, 1000});
    ring.push({0, 1000}); // as a reload does: the whole record can be zoomed back to
    for (int i = 1; i <= 21; ++i)
        ring.push({i, 1000});
    SampleRange r;
    std::vector<int> seen;
    while (ring.undo(r))
        seen.push_back(r.first);
    // 20 slots, one of them the boundary: 18 steps back, the oldest kept is 3.
    ASSERT_EQ(seen.size(), 18u);
    EXPECT_EQ(seen.front(), 20);
    EXPECT_EQ(seen.back(), 3);
    EXPECT_FALSE(ring.canUndo());
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(ring.redo(r));
    EXPECT_EQ(r.first, 21);
    EXPECT_FALSE(ring.redo(r));

    // A push after an undo drops what could have been redone.
    ASSERT_TRUE(ring.undo(r));
    ring.push({500, 600});
    EXPECT_FALSE(ring.canRedo());
    ASSERT_TRUE(ring.undo(r));
    EXPECT_EQ(r, (SampleRange{20, 1000}));

    // After a reset there is nothing to undo, and undo changes nothing.
    ring.reset({7, 8});
    r = {1, 2};
    EXPECT_FALSE(ring.canUndo());
    EXPECT_FALSE(ring.undo(r));
    EXPECT_EQ(r, (SampleRange{1, 2}));
    ring.push({7, 8});
    ring.push({7, 7 + 1});
    EXPECT_TRUE(ring.undo(r));
    EXPECT_FALSE(ring.undo(r));
}

TEST(GrafvuePlotReduce, CacheAndPixels) {
    // 10 samples over 800 pixels: every sample, spread 80 columns apart.
    PlotObj ten = plotViewInt16(10, [](int32_t i) { return static_cast<int16_t>(i * 10); });
    ten.prepareRange(0, 10, 800, false);
    EXPECT_EQ(ten.cached, 10);
    EXPECT_EQ(ten.cacheMin, 0.0);
    EXPECT_EQ(ten.cacheMax, 90.0);
    ten.toPixels(0, 90, 800, 90, false);
    ASSERT_EQ(ten.points, 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ten.pixelX[static_cast<size_t>(i)], 80 * i);
        EXPECT_EQ(ten.pixelY[static_cast<size_t>(i)], 90 - 10 * i);
    }
    // 1000 samples over 300 columns: steps of 3 and one more every 3rd (1000 % 300 = 100).
    PlotObj ramp = plotViewInt16(1000, [](int32_t i) { return static_cast<int16_t>(i); });
    ramp.prepareRange(0, 1000, 300, false);
    ASSERT_EQ(ramp.cached, 300);
    EXPECT_EQ(ramp.cache[0], 0.0);
    EXPECT_EQ(ramp.cache[1], 3.0);
    EXPECT_EQ(ramp.cache[3], 10.0);
    EXPECT_EQ(ramp.cache[299], 996.0);
    // Nothing happens for an empty, inverted or outside range.
    for (auto [first, end] : {std::pair{5, 5}, {6, 5}, {-1, 5}, {0, 1001}}) {
        PlotObj copy = ramp;
        copy.prepareRange(first, end, 300, false);
        EXPECT_EQ(copy.cached, 300);
    }
    // A curve far outside a zoomed y range stays in 16 bits.
    ramp.toPixels(0, 0.001, 300, 500, false);
    EXPECT_EQ(ramp.pixelY[299], -32768);
    // An empty y range divides by nothing.
    ramp.toPixels(3, 3, 300, 500, false);
    EXPECT_EQ(ramp.pixelY[10], 500);
}

TEST(GrafvuePlotReduce, FullDataKeepsTwoPointsPerColumn) {
    PlotObj big = plotViewInt16(1000000, [](int32_t i) {
        return static_cast<int16_t>(i % 3 == 0 ? 1000 : i % 3 == 1 ? -1000 : 0);
    });
    big.prepareRange(0, 1000000, 800, true);
    EXPECT_EQ(big.fullEnd, 1000000);
    EXPECT_EQ(big.cacheMin, -1000.0);
    EXPECT_EQ(big.cacheMax, 1000.0);
    big.toPixels(-1000, 1000, 800, 400, true);
    EXPECT_LE(big.points, PlotMaxPoints);
    EXPECT_EQ(big.points, 1600);
    std::map<int, int> perColumn;
    for (int i = 0; i < big.points; ++i)
        ++perColumn[big.pixelX[static_cast<size_t>(i)]];
    EXPECT_EQ(perColumn.size(), 800u);
    for (auto [col, n] : perColumn)
        ASSERT_LE(n, 2) << col;
    // Each column shows its extremes.
    EXPECT_EQ(std::min(big.pixelY[0], big.pixelY[1]), 0);
    EXPECT_EQ(std::max(big.pixelY[0], big.pixelY[1]), 400);

    // A 3999-column pane of 10^6 samples stops at 4000 points.
    big.prepareRange(0, 1000000, 5000, true);
    big.toPixels(-1000, 1000, 5000, 400, true);
    EXPECT_EQ(big.points, PlotMaxPoints);
}

TEST(GrafvuePlotReduce, FlatPlotRange) {
    PlotObj flat = plotViewInt16(50, [](int32_t) { return static_cast<int16_t>(5); });
    flat.prepareRange(0, 50, 100, false);
    double max = flat.cacheMax, min = flat.cacheMin;
    viewYRange(max, min, false);
    EXPECT_DOUBLE_EQ(max, 6.02);
    EXPECT_DOUBLE_EQ(min, 3.98);
    max = 10;
    min = 0;
    viewYRange(max, min, true);
    EXPECT_EQ(max, 10.0);
    EXPECT_EQ(min, 0.0);
}
