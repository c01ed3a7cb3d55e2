// Reducing a plot to at most one value per pane column, and its pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "grafvue/core/plot_object.h"

namespace {

// Reduction works on panes narrower than the pixel arrays; wider panes are
// drawn as if 3999 pixels wide rather than not at all.
constexpr int reduceMaxWidth = PlotMaxPoints - 1;

int16_t reduceRow(double yMin, double factor, int height, double v) {
    double row = height - factor * (v - yMin);
    if (std::isnan(row)) return 0;
    return static_cast<int16_t>(std::clamp(std::trunc(row), -32768.0, 32767.0));
}

int16_t reduceColumn(long long c) {
    return static_cast<int16_t>(std::clamp(c, -32768LL, 32767LL));
}

template <typename T, typename F> void reduceVisitTyped(const PlotObj& p, int64_t first, int64_t end, F&& f) {
    const uint8_t* base = p.samples.data();
    for (int64_t i = first; i < end; ++i) {
        T v;
        std::memcpy(&v, base + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        f(static_cast<double>(v) * p.scale);
    }
}

// Calls f(value(i)) for i in [first, end), reading the sample buffer in one
// typed loop where it can (full-data drawing visits every sample).
template <typename F> void reduceVisit(const PlotObj& p, int64_t first, int64_t end, F&& f) {
    const int64_t held = p.bytesPerSample > 0 ? static_cast<int64_t>(p.samples.size()) / p.bytesPerSample : 0;
    const bool plain = p.fftView == FftNone || p.isFloat != 0;
    if (plain && first >= 0 && end <= held) {
        if (p.isFloat != 0 && p.bytesPerSample == 8) return reduceVisitTyped<double>(p, first, end, f);
        if (p.isFloat != 0 && p.bytesPerSample == 4) return reduceVisitTyped<float>(p, first, end, f);
        if (p.isFloat == 0 && p.bytesPerSample == 2) return reduceVisitTyped<int16_t>(p, first, end, f);
        if (p.isFloat == 0 && p.bytesPerSample == 4) return reduceVisitTyped<int32_t>(p, first, end, f);
        if (p.isFloat == 0 && p.bytesPerSample == 1) return reduceVisitTyped<int8_t>(p, first, end, f);
    }
    for (int64_t i = first; i < end; ++i)
        f(p.value(i));
}

// The cached values (one per step of columns) as pixels.
void reduceCachedToPixels(PlotObj& p, double yMin, double factor, int width, int height) {
    const int32_t cached = p.cached;
    if (cached <= 0) return;
    const int n = std::min(cached, PlotMaxPoints);
    const long long step = cached < width ? width / cached : 1, rem = cached < width ? width % cached : 0;
    long long col = 0, acc = 0;
    for (int i = 0; i < n; ++i) {
        p.pixelX[static_cast<size_t>(i)] = reduceColumn(col);
        p.pixelY[static_cast<size_t>(i)] = reduceRow(yMin, factor, height, p.cache[static_cast<size_t>(i)]);
        col += step;
        acc += rem;
        if (acc >= cached) {
            ++col;
            acc -= cached;
        }
    }
    p.points = n;
}

// Full-data drawing: each of the `n` samples goes to its column (`step`
// columns and `rem`/`n` more per sample); a column keeps at most two points.
struct ReduceColumns {
    PlotObj& p;
    double yMin;
    double factor;
    int height;
    int64_t n, step, rem;
    int64_t col = 0, acc = 0;
    int64_t columnStart = -1; // index of the column's first point
    int64_t samplesInColumn = 0;
    int64_t lastCol = -1;
    int16_t top = 0, bottom = 0, row = 0;
    bool full = false;

    // A column of three or more samples is drawn as its extreme rows, the one
    // nearer to where the curve goes next drawn last.
    void finish(int16_t nextRow) {
        if (samplesInColumn < 3 || columnStart < 0 || columnStart + 1 >= p.points) return;
        const bool nextBelow = nextRow > (static_cast<int>(top) + bottom) / 2.0;
        p.pixelY[static_cast<size_t>(columnStart)] = nextBelow ? top : bottom;
        p.pixelY[static_cast<size_t>(columnStart + 1)] = nextBelow ? bottom : top;
    }

    // Adds a point in the current column; false (and full) when no room is left.
    bool put() {
        if (p.points >= PlotMaxPoints) {
            full = true;
            return false;
        }
        p.pixelX[static_cast<size_t>(p.points)] = reduceColumn(col);
        p.pixelY[static_cast<size_t>(p.points)] = row;
        ++p.points;
        return true;
    }

    void add(double v) {
        if (full) return;
        row = reduceRow(yMin, factor, height, v);
        if (col != lastCol) {
            finish(row);
            if (p.points >= PlotMaxPoints) {
                full = true;
                return;
            }
            lastCol = col;
            columnStart = p.points;
            samplesInColumn = 1;
            top = bottom = row;
            put();
        } else {
            ++samplesInColumn;
            top = std::min(top, row);
            bottom = std::max(bottom, row);
            if (samplesInColumn == 2 && !put()) return;
        }
        col += step;
        acc += rem;
        if (acc >= n) {
            ++col;
            acc -= n;
        }
    }
};

// Full-data drawing in one tight pass per column: the extremes of a column's
// raw samples give its extreme rows, since the row of a sample falls (or
// rises) with its value when scale, y origin and factor are finite and the
// scale and factor not 0. Anything else (an FFT view, a size without a typed
// reader, an odd scale or y range) goes through ReduceColumns sample by sample.

// The extremes of raw samples [a, b) with NaN left out (lo > hi when there
// was nothing else) and whether there was one. The lanes fill one 16-byte
// register each, so that the compiler keeps them there.
template <typename T> struct ReduceSpan {
    T lo, hi;
    bool nan;
};

template <typename T> ReduceSpan<T> reduceSpan(const uint8_t* base, int64_t a, int64_t b) {
    constexpr size_t lanes = 16 / sizeof(T);
    constexpr bool floating = std::is_floating_point_v<T>;
    constexpr T top = floating ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
    constexpr T bottom = floating ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
    T lo[lanes], hi[lanes], nan[lanes], x[lanes];
    for (size_t j = 0; j < lanes; ++j) {
        lo[j] = top;
        hi[j] = bottom;
        nan[j] = 0;
    }
    int64_t i = a;
    for (; i + static_cast<int64_t>(lanes) <= b; i += static_cast<int64_t>(lanes)) {
        std::memcpy(x, base + static_cast<size_t>(i) * sizeof(T), sizeof x);
        for (size_t j = 0; j < lanes; ++j) {
            lo[j] = x[j] < lo[j] ? x[j] : lo[j]; // a NaN compares false and is passed over
            hi[j] = x[j] > hi[j] ? x[j] : hi[j];
            if constexpr (floating) nan[j] = x[j] == x[j] ? nan[j] : x[j];
        }
    }
    for (; i < b; ++i) {
        std::memcpy(x, base + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        lo[0] = x[0] < lo[0] ? x[0] : lo[0];
        hi[0] = x[0] > hi[0] ? x[0] : hi[0];
        if constexpr (floating) nan[0] = x[0] == x[0] ? nan[0] : x[0];
    }
    ReduceSpan<T> s{top, bottom, false};
    for (size_t j = 0; j < lanes; ++j) {
        s.lo = lo[j] < s.lo ? lo[j] : s.lo;
        s.hi = hi[j] > s.hi ? hi[j] : s.hi;
        s.nan = s.nan || nan[j] != nan[j];
    }
    return s;
}

// Raw samples of one type as rows: the first of a range and the next ones
// read where they are.
template <typename T> struct ReduceTyped {
    const uint8_t* base; // the first sample of the range
    double scale, yMin, factor;
    int height;

    int16_t row(T x) const { return reduceRow(yMin, factor, height, static_cast<double>(x) * scale); }
    int16_t rowAt(int64_t k) const {
        T x;
        std::memcpy(&x, base + static_cast<size_t>(k) * sizeof(T), sizeof(T));
        return row(x);
    }
    // The least and the greatest row of samples [a, b).
    std::pair<int16_t, int16_t> rows(int64_t a, int64_t b) const {
        const ReduceSpan<T> s = reduceSpan<T>(base, a, b);
        int16_t top = 0, bottom = 0; // NaN alone
        if (s.lo <= s.hi) {
            const int16_t r0 = row(s.lo), r1 = row(s.hi);
            top = std::min(r0, r1);
            bottom = std::max(r0, r1);
            if (s.nan) { // a NaN is drawn on row 0
                top = std::min<int16_t>(top, 0);
                bottom = std::max<int16_t>(bottom, 0);
            }
        }
        return {top, bottom};
    }
};

// A column of the full-data picture once its two points are placed.
struct ReduceDone {
    int64_t start = -1; // index of its first point
    int64_t samples = 0;
    int16_t top = 0, bottom = 0;
};

// The same rule as ReduceColumns::finish.
void reduceFinish(PlotObj& p, const ReduceDone& d, int16_t nextRow) {
    if (d.samples < 3 || d.start < 0 || d.start + 1 >= p.points) return;
    const bool nextBelow = nextRow > (static_cast<int>(d.top) + d.bottom) / 2.0;
    p.pixelY[static_cast<size_t>(d.start)] = nextBelow ? d.top : d.bottom;
    p.pixelY[static_cast<size_t>(d.start + 1)] = nextBelow ? d.bottom : d.top;
}

void reducePut(PlotObj& p, int col, int16_t row) {
    p.pixelX[static_cast<size_t>(p.points)] = reduceColumn(col);
    p.pixelY[static_cast<size_t>(p.points)] = row;
    ++p.points;
}

// Full-data pixels of the `n` samples at `t.base` over `width` columns, a
// column at a time: sample k lies in column floor(k x width / n), so column
// c holds samples [ceil(c n / width), ceil((c + 1) n / width)). Its first two
// samples are its points; with three or more these become its extreme rows.
template <typename T> void reduceColumnsTyped(PlotObj& p, const ReduceTyped<T>& t, int64_t n, int width) {
    ReduceDone done;
    for (int c = 0; c < width; ++c) {
        const int64_t a = (c * n + width - 1) / width, b = ((c + 1) * n + width - 1) / width;
        if (a >= b) continue;
        const int16_t first = t.rowAt(a);
        reduceFinish(p, done, first);
        if (p.points >= PlotMaxPoints) return;
        const int64_t start = p.points;
        reducePut(p, c, first);
        if (b - a >= 2) {
            if (p.points >= PlotMaxPoints) return;
            reducePut(p, c, t.rowAt(a + 1));
        }
        done = {start, b - a, 0, 0};
        if (b - a >= 3) std::tie(done.top, done.bottom) = t.rows(a, b);
    }
    reduceFinish(p, done, t.rowAt(n - 1));
}

// Calls f(T{}) with the raw sample type T of a plot whose samples [0, end)
// are held and whose values are monotone in them; false (nothing called)
// for any other plot.
template <typename F> bool reduceTyped(const PlotObj& p, int64_t end, F&& f) {
    const int64_t held = p.bytesPerSample > 0 ? static_cast<int64_t>(p.samples.size()) / p.bytesPerSample : 0;
    const bool plain = p.fftView == FftNone || p.isFloat != 0;
    if (!plain || end > held || !std::isfinite(p.scale) || p.scale == 0) return false;
    if (p.isFloat != 0 && p.bytesPerSample == 8)
        f(double{});
    else if (p.isFloat != 0 && p.bytesPerSample == 4)
        f(float{});
    else if (p.isFloat == 0 && p.bytesPerSample == 2)
        f(int16_t{});
    else if (p.isFloat == 0 && p.bytesPerSample == 4)
        f(int32_t{});
    else if (p.isFloat == 0 && p.bytesPerSample == 1)
        f(int8_t{});
    else
        return false;
    return true;
}

// Full-data pixels through the typed column pass; false when the plot needs
// the visit of every sample.
bool reduceColumnsFast(PlotObj& p, double yMin, double factor, int width, int height) {
    // The row of a value is monotone in it, and no step makes a NaN of a number.
    if (!std::isfinite(yMin) || !std::isfinite(factor) || !(factor > 0)) return false;
    const int64_t first = p.fullFirst, n = static_cast<int64_t>(p.fullEnd) - first;
    const uint8_t* base =
        p.samples.data() + static_cast<size_t>(first) * static_cast<size_t>(p.bytesPerSample);
    return reduceTyped(p, p.fullEnd, [&](auto sample) {
        using T = decltype(sample);
        reduceColumnsTyped<T>(p, ReduceTyped<T>{base, p.scale, yMin, factor, height}, n, width);
    });
}

// The extremes of values [first, end) as the visit of every sample finds
// them (a NaN first value stays, later NaNs are passed over): `mx` and `mn`
// hold the first value and take the extremes of the others' raw samples.
// False (nothing done) when the plot needs that visit.
bool reduceRangeFast(const PlotObj& p, int64_t first, int64_t end, double& mx, double& mn) {
    return reduceTyped(p, end, [&](auto sample) {
        const ReduceSpan<decltype(sample)> s = reduceSpan<decltype(sample)>(p.samples.data(), first + 1, end);
        if (std::isnan(mx) || s.lo > s.hi) return;
        double lo = static_cast<double>(s.lo) * p.scale, hi = static_cast<double>(s.hi) * p.scale;
        if (p.scale < 0) std::swap(lo, hi);
        mx = std::max(mx, hi);
        mn = std::min(mn, lo);
    });
}

} // namespace

void PlotObj::prepareRange(int32_t first, int32_t end, int width, bool fullData) {
    if (first >= end || end > count || first < 0 || valid == 0 || width <= 0) return;
    width = std::min(width, reduceMaxWidth);
    if (fullData) {
        fullFirst = first;
        fullEnd = end;
        double mx = value(first), mn = mx;
        if (!reduceRangeFast(*this, first, end, mx, mn))
            reduceVisit(*this, first + 1, end, [&](double v) {
                mx = std::max(mx, v);
                mn = std::min(mn, v);
            });
        cacheMax = mx;
        cacheMin = mn;
        return;
    }
    const int64_t n = static_cast<int64_t>(end) - first;
    cached = static_cast<int32_t>(std::min<int64_t>(n, width));
    cache.resize(static_cast<size_t>(cached));
    const int64_t step = n >= width ? n / width : 1, rem = n >= width ? n % width : 0;
    int64_t index = first, acc = 0;
    for (int32_t k = 0; k < cached; ++k) {
        cache[static_cast<size_t>(k)] = value(index);
        index += step;
        acc += rem;
        if (acc >= width) {
            ++index;
            acc -= width;
        }
    }
    // The range of the finite values: a dB view of an exact 0 (-inf) keeps
    // the rest of its curve on the scale.
    bool any = false;
    for (double v : cache) {
        if (!std::isfinite(v)) continue;
        cacheMin = any ? std::min(cacheMin, v) : v;
        cacheMax = any ? std::max(cacheMax, v) : v;
        any = true;
    }
    if (!any) cacheMin = cacheMax = 0;
}

void PlotObj::toPixels(double yMin, double yMax, int width, int height, bool fullData) {
    points = 0;
    if (pixelX.size() < PlotMaxPoints || pixelY.size() < PlotMaxPoints || width <= 0) return;
    width = std::min(width, reduceMaxWidth);
    // An empty y range draws every value on the bottom row.
    const double factor = yMax > yMin ? height / (yMax - yMin) : 0.0;
    if (!fullData) {
        reduceCachedToPixels(*this, yMin, factor, width, height);
        return;
    }
    const int64_t n = static_cast<int64_t>(fullEnd) - fullFirst;
    if (n <= 0 || fullEnd > count || fullFirst < 0) return;
    if (reduceColumnsFast(*this, yMin, factor, width, height)) return;
    ReduceColumns columns{*this, yMin, factor, height, n, width / n, width % n};
    reduceVisit(*this, fullFirst, fullEnd, [&](double v) { columns.add(v); });
    columns.finish(columns.row);
}

void viewYRange(double& max, double& min, bool keep) {
    if (max - min < 1e-9) {
        max += 1;
        min -= 1;
    }
    if (!keep) {
        const double margin = (max - min) * 0.01;
        max += margin;
        min -= margin;
    }
}

void PlotObj::toPixelsLogX(double yMin, double yMax, int width, int height, int32_t first, int32_t end,
                           bool fullData) {
    toPixels(yMin, yMax, width, height, fullData);
    if (first <= 0 || end <= first || points <= 0) return;
    width = std::min(width, reduceMaxWidth);
    const double l0 = std::log10(static_cast<double>(first));
    const double span = std::log10(static_cast<double>(end)) - l0;
    if (!(span > 0)) return;
    const int64_t n = static_cast<int64_t>(end) - first;
    for (int32_t i = 0; i < points; ++i) {
        // The sample a point stands for: its place among the cached values,
        // or (full data) the first sample of its linear column.
        const int64_t index = fullData
                                  ? first + static_cast<int64_t>(pixelX[static_cast<size_t>(i)]) * n / width
                                  : first + static_cast<int64_t>(i) * n / std::max(cached, 1);
        const double col = (std::log10(static_cast<double>(std::max<int64_t>(index, 1))) - l0) * width / span;
        pixelX[static_cast<size_t>(i)] = reduceColumn(static_cast<long long>(col));
    }
}
