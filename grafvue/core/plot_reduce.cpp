// Reducing a plot to at most one value per pane column, and its pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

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

int16_t reduceColumn(long long c) { return static_cast<int16_t>(std::clamp(c, -32768LL, 32767LL)); }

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
    for (int64_t i = first; i < end; ++i) f(p.value(i));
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

} // namespace

void PlotObj::prepareRange(int32_t first, int32_t end, int width, bool fullData) {
    if (first >= end || end > count || first < 0 || valid == 0 || width <= 0) return;
    width = std::min(width, reduceMaxWidth);
    if (fullData) {
        fullFirst = first;
        fullEnd = end;
        double mx = value(first), mn = mx;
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

void PlotObj::toPixelsLogX(double yMin, double yMax, int width, int height, int32_t first, int32_t end, bool fullData) {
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
        const int64_t index = fullData ? first + static_cast<int64_t>(pixelX[static_cast<size_t>(i)]) * n / width
                                       : first + static_cast<int64_t>(i) * n / std::max(cached, 1);
        const double col = (std::log10(static_cast<double>(std::max<int64_t>(index, 1))) - l0) * width / span;
        pixelX[static_cast<size_t>(i)] = reduceColumn(static_cast<long long>(col));
    }
}
