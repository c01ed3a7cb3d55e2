// Full-data drawing against a direct scan of every sample: random samples of
// every sample type and scale, NaN and infinities, and zoom windows at the
// edges, with one sample per column, more columns than samples and more
// points than a plot may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "grafvue/core/plot_object.h"

namespace {

template <typename T> PlotObj reducePlot(const std::vector<T>& values, double scale) {
    PlotObj p;
    p.bytesPerSample = sizeof(T);
    EXPECT_TRUE(p.allocate(static_cast<int64_t>(values.size() * sizeof(T))));
    std::memcpy(p.samples.data(), values.data(), values.size() * sizeof(T));
    p.isFloat = std::is_floating_point_v<T> ? 1 : 0;
    p.scale = scale;
    p.count = static_cast<int32_t>(values.size());
    p.valid = 1;
    return p;
}

// Samples spread over the type's range; floating ones with a NaN first and
// about one in fifty NaN, infinite or a negative zero.
template <typename T> std::vector<T> reduceRandom(std::mt19937& rng, size_t n) {
    std::vector<T> v(n);
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> value(-1000, 1000);
        const T odd[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                         -std::numeric_limits<T>::infinity(), T(-0.0)};
        for (T& x : v)
            x = rng() % 50 == 0 ? odd[rng() % 4] : value(rng);
        v[0] = odd[0];
    } else {
        std::uniform_int_distribution<int64_t> value(std::numeric_limits<T>::lowest(),
                                                     std::numeric_limits<T>::max());
        for (T& x : v)
            x = static_cast<T>(value(rng));
    }
    return v;
}

struct ReducePixels {
    std::vector<int16_t> x, y;
};

// Every sample of [first, end) to its column floor(k x width / n) and its
// row; a column is drawn as its first two rows, or with three or more as its
// extreme rows, the one nearer to the next column's first row (the last
// sample's row after the last column) drawn last; 4000 points at most.
ReducePixels reduceScan(const PlotObj& p, int32_t first, int32_t end, double yMin, double yMax, int width,
                        int height) {
    width = std::min(width, PlotMaxPoints - 1);
    const double factor = yMax > yMin ? height / (yMax - yMin) : 0.0;
    auto rowOf = [&](double v) {
        const double row = height - factor * (v - yMin);
        return std::isnan(row) ? int16_t{0}
                               : static_cast<int16_t>(std::clamp(std::trunc(row), -32768.0, 32767.0));
    };
    const int64_t n = end - first;
    std::vector<int16_t> rows(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        rows[static_cast<size_t>(k)] = rowOf(p.value(first + k));
    auto columnOf = [&](int64_t k) { return k * width / n; };
    ReducePixels out;
    for (int64_t a = 0, b = 0; a < n; a = b) {
        while (b < n && columnOf(b) == columnOf(a))
            ++b;
        const size_t start = out.x.size();
        for (int64_t k = a; k < std::min(b, a + 2); ++k) {
            if (out.x.size() >= PlotMaxPoints) return out;
            out.x.push_back(static_cast<int16_t>(columnOf(a)));
            out.y.push_back(rows[static_cast<size_t>(k)]);
        }
        if (b - a < 3) continue;
        const int16_t next = rows[static_cast<size_t>(b < n ? b : n - 1)];
        const int16_t top = *std::min_element(rows.begin() + a, rows.begin() + b);
        const int16_t bottom = *std::max_element(rows.begin() + a, rows.begin() + b);
        const bool nextBelow = next > (top + bottom) / 2.0;
        out.y[start] = nextBelow ? top : bottom;
        out.y[start + 1] = nextBelow ? bottom : top;
    }
    return out;
}

bool reduceSame(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Draws [first, end) in full-data mode and compares extremes and pixels with
// the direct scan. y ranges: the plot's own, a narrow one (rows clamped), an
// empty one, a factor too large for a double, an infinite bottom.
void reduceCompare(PlotObj& p, int32_t first, int32_t end, int width, int yCase) {
    const int height = 333;
    p.prepareRange(first, end, width, true);
    double mx = p.value(first), mn = mx;
    for (int32_t i = first + 1; i < end; ++i) {
        mx = std::max(mx, p.value(i));
        mn = std::min(mn, p.value(i));
    }
    ASSERT_TRUE(reduceSame(p.cacheMax, mx)) << p.cacheMax << " " << mx;
    ASSERT_TRUE(reduceSame(p.cacheMin, mn)) << p.cacheMin << " " << mn;
    double yMin = -1200, yMax = 1200;
    if (yCase == 0 && std::isfinite(mx) && std::isfinite(mn)) {
        yMax = mx;
        yMin = mn;
        viewYRange(yMax, yMin, false);
    }
    if (yCase == 1) yMin = -10, yMax = 15;
    if (yCase == 2) yMin = yMax = 5;
    if (yCase == 3) yMin = 0, yMax = 1e-310;
    if (yCase == 4) yMin = -std::numeric_limits<double>::infinity();
    p.toPixels(yMin, yMax, width, height, true);
    const ReducePixels want = reduceScan(p, first, end, yMin, yMax, width, height);
    ASSERT_EQ(p.points, static_cast<int32_t>(want.x.size()));
    EXPECT_EQ(std::vector<int16_t>(p.pixelX.begin(), p.pixelX.begin() + p.points), want.x);
    EXPECT_EQ(std::vector<int16_t>(p.pixelY.begin(), p.pixelY.begin() + p.points), want.y);
}

template <typename T> void reduceCompareType(uint32_t seed) {
    std::mt19937 rng(seed);
    const int32_t n = 5001;
    const std::vector<T> values = reduceRandom<T>(rng, n);
    const int widths[] = {1, 2, 7, 640, 1200, 3999, 6000};
    for (double scale : {1.0, -0.25, 0.0, 1e300}) {
        PlotObj p = reducePlot(values, scale);
        // The edges, one sample per column (n = width) and one either side, a
        // single sample; then random windows, widths and y ranges.
        const std::pair<int32_t, int32_t> windows[] = {{0, n},     {0, 1},        {n - 1, n},
                                                       {1, n - 1}, {n - 2000, n}, {10, 1210},
                                                       {10, 1209}, {10, 1211},    {3000, 3037}};
        int yCase = 0;
        for (auto [first, end] : windows)
            for (int width : widths) {
                SCOPED_TRACE(std::to_string(scale) + " [" + std::to_string(first) + ", " +
                             std::to_string(end) + ") width " + std::to_string(width) + " y " +
                             std::to_string(yCase % 5));
                reduceCompare(p, first, end, width, yCase++ % 5);
            }
        for (int i = 0; i < 20; ++i) {
            const int32_t first = static_cast<int32_t>(rng() % n),
                          end = first + 1 + static_cast<int32_t>(rng() % (n - first));
            const int width = 1 + static_cast<int>(rng() % 4500), y = static_cast<int>(rng() % 5);
            SCOPED_TRACE(std::to_string(scale) + " [" + std::to_string(first) + ", " + std::to_string(end) +
                         ") width " + std::to_string(width) + " y " + std::to_string(y));
            reduceCompare(p, first, end, width, y);
        }
    }
}

} // namespace

TEST(GrafvuePlotReduce, FullDataMatchesDirectScan) {
    reduceCompareType<int8_t>(1);
    reduceCompareType<int16_t>(2);
    reduceCompareType<int32_t>(3);
    reduceCompareType<float>(4);
    reduceCompareType<double>(5);
}
