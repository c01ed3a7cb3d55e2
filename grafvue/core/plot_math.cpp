// Plots computed from plots (the math window's operations) and the figures
// of the statistics table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "grafvue/core/plot_object.h"

namespace {

constexpr double mathPi = 3.14159265358979323846;

// A result of `n` doubles, or an invalid plot when the memory is not there.
PlotObj mathResult(int32_t n) {
    // The caller sets valid once the samples are written. After a failed allocation error is set,
    // and callers test it before writing.
    PlotObj r;
    r.bytesPerSample = 8;
    r.isFloat = 1;
    r.scale = 1.0;
    r.format = PlotFloat;
    if (!r.allocate(static_cast<int64_t>(std::max(n, 0)) * 8)) return r;
    r.count = n;
    return r;
}

// samples is a byte buffer, so the double is copied in rather than stored through a cast pointer.
// The index is not checked.
void mathSet(PlotObj& r, int32_t i, double v) {
    std::memcpy(r.samples.data() + static_cast<size_t>(i) * 8, &v, 8);
}

// Builds a result as long as p1 by calling f once for each index; f is not called for an empty
// plot. For two operands this means that p1 alone sets the length.
template <typename F> PlotObj mathEach(const PlotObj& p1, F&& f) {
    PlotObj r = mathResult(p1.count);
    if (r.error != PlotNoError) return r;
    for (int32_t i = 0; i < p1.count; ++i)
        mathSet(r, i, f(i));
    r.valid = 1;
    return r;
}

// Raw integer differences in the source's width (wrapping as that width does).
template <typename T> void mathIntegerSlope(const PlotObj& p1, PlotObj& r) {
    // Samples past what the plot holds stay 0.
    const int32_t n =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(p1.count), p1.samples.size() / sizeof(T)));
    if (n == 0) return;
    auto raw = [&](int32_t i) {
        T v;
        std::memcpy(&v, p1.samples.data() + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        return v;
    };
    auto put = [&](int32_t i, T v) {
        std::memcpy(r.samples.data() + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
    };
    using U = std::make_unsigned_t<T>;
    // The subtraction is done unsigned because signed overflow is undefined for 32-bit samples. As
    // an 8-bit example, 100 followed by -100 gives 156 - 100 = 56, which is -200 wrapped.
    for (int32_t i = 0; i + 1 < n; ++i)
        put(i, static_cast<T>(static_cast<U>(static_cast<U>(raw(i + 1)) - static_cast<U>(raw(i)))));
    // The last value repeats the one before; a single sample has a slope of 0.
    put(n - 1, n >= 2
                   ? static_cast<T>(static_cast<U>(static_cast<U>(raw(n - 1)) - static_cast<U>(raw(n - 2))))
                   : T{});
}

// Relaxed order is enough, since the flag and the counters carry no other data between the
// threads. A null progress means that the run cannot be stopped.
bool mathStopped(PlotMathProgress* progress) {
    return progress != nullptr && progress->stop.load(std::memory_order_relaxed);
}

void mathAdvance(PlotMathProgress* progress, int64_t done) {
    if (progress != nullptr) progress->done.store(done, std::memory_order_relaxed);
}

// r is a reference parameter, so without std::move the return would copy the plot.
PlotObj mathNoMemory(PlotObj& r, std::string& message) {
    message = "Fail to alocate memory";
    r.valid = 0;
    return std::move(r);
}

// Differences of neighbours per `period`; integer plots keep their width.
PlotObj derivedSlope(const PlotObj& p1, double period, std::string& message) {
    // Neither path divides the samples by the period; the division goes into scale. Neighbours 2
    // and 5 at a period of 0.001 are stored as 3 with a scale of 1000.
    const int32_t n = p1.count;
    const bool integer =
        p1.isFloat == 0 && (p1.bytesPerSample == 1 || p1.bytesPerSample == 2 || p1.bytesPerSample == 4);
    if (!integer) {
        PlotObj r = mathResult(n);
        if (r.error != PlotNoError) return mathNoMemory(r, message);
        for (int32_t i = 0; i + 1 < n; ++i)
            mathSet(r, i, p1.value(i + 1) - p1.value(i));
        // The last value repeats the one before; a single sample has a slope of 0.
        if (n >= 2) mathSet(r, n - 1, p1.value(n - 1) - p1.value(n - 2));
        if (n == 1) mathSet(r, 0, 0.0);
        r.scale = 1.0 / period;
        r.valid = 1;
        return r;
    }
    PlotObj r;
    r.bytesPerSample = p1.bytesPerSample;
    r.isFloat = 0;
    r.format = PlotFloat;
    if (!r.allocate(static_cast<int64_t>(n) * p1.bytesPerSample)) return mathNoMemory(r, message);
    r.count = n;
    if (p1.bytesPerSample == 1) mathIntegerSlope<int8_t>(p1, r);
    if (p1.bytesPerSample == 2) mathIntegerSlope<int16_t>(p1, r);
    if (p1.bytesPerSample == 4) mathIntegerSlope<int32_t>(p1, r);
    // The integer path stores raw differences, so the source's own scale has to be carried over
    // here.
    r.scale = p1.scale / period;
    r.valid = 1;
    return r;
}

// Running sum of the samples before each one, times `period`.
PlotObj derivedIntegral(const PlotObj& p1, double period, std::string& message) {
    const int32_t n = p1.count;
    PlotObj r = mathResult(n);
    if (r.error != PlotNoError) return mathNoMemory(r, message);
    double sum = 0;
    for (int32_t k = 0; k < n; ++k) {
        // The sum is stored before the sample is added, so the result starts at 0 and the last
        // sample does not enter it: 1, 2, 3 gives 0, 1, 3, each to be multiplied by the scale.
        mathSet(r, k, sum);
        sum += p1.value(k);
    }
    r.scale = period;
    r.valid = 1;
    return r;
}

// Reports progress `done`; true (message set) when the user stopped.
bool mathBreak(PlotMathProgress* progress, int64_t done, std::string& message) {
    // Progress is stored before the stop test, so the count is up to date even when the run ends
    // here.
    mathAdvance(progress, done);
    if (!mathStopped(progress)) return false;
    message = "User break";
    return true;
}

// The least-squares line through samples first...end-1 (the line itself, or
// the samples minus it), over the whole plot.
PlotObj derivedFit(const PlotObj& p1, bool lineOnly, int32_t first, int32_t end, PlotMathProgress* progress,
                   std::string& message) {
    const int32_t n = p1.count;
    const double m = static_cast<double>(static_cast<int64_t>(end) - first);
    // sk and skk are the closed sums of k and k * k for k from 0 to m - 1, and d is the
    // determinant of the fit. For m = 2 they are 1, 1 and 1. A single sample gives d = 0, as no
    // slope can be drawn through one point.
    const double sk = m * (m - 1) / 2, skk = m * (m - 1) * (2 * m - 1) / 6, d = m * skk - sk * sk;
    // The test of m is needed as well, because a reversed range can give a nonzero d: m = -2 gives
    // d = 1.
    if (!(d != 0) || m <= 0) {
        message = "Fail to do best fit, determinant=0";
        return PlotObj();
    }
    // The total is two passes of n. The first pass covers just the fitted range, so with a short
    // range the count jumps to n when the second begins.
    if (progress != nullptr) progress->total.store(2 * static_cast<int64_t>(n), std::memory_order_relaxed);
    const int64_t every = std::max<int64_t>(1, n / 100);
    double sy = 0, sky = 0;
    for (int32_t k = 0; first + static_cast<int64_t>(k) < end; ++k) {
        const double y = p1.value(static_cast<int64_t>(first) + k);
        sy += y;
        sky += k * y;
        if (k % every == 0 && mathBreak(progress, k, message)) return PlotObj();
    }
    const double slope = (m * sky - sk * sy) / d;
    // The sums count k from 0 at first, so the intercept is moved back to plot indices. With first
    // = 10 and samples 3 and 5, the slope is 2 and the intercept 3 - 20 = -17, and the line gives
    // 3 at index 10.
    const double intercept = (skk * sy - sk * sky) / d - slope * first;
    PlotObj r = mathResult(n);
    if (r.error != PlotNoError) return mathNoMemory(r, message);
    for (int32_t i = 0; i < n; ++i) {
        const double line = slope * i + intercept;
        mathSet(r, i, lineOnly ? line : p1.value(i) - line);
        if (i % every == 0 && mathBreak(progress, static_cast<int64_t>(n) + i, message)) return PlotObj();
    }
    r.valid = 1;
    return r;
}

// The 2c+1 taps of an ideal (sinc) low-pass at `w` radians per sample, or
// its high-pass complement.
void firTaps(std::vector<double>& taps, int64_t c, double w, bool highPass) {
    // The centre tap is the limit of sin(w * i) / (pi * i) as i goes to 0, which cannot be
    // computed by the formula itself. The caller must have sized taps to 2c+1. For w = pi / 2 the
    // centre is 0.5 and its neighbours are about 0.318.
    taps[static_cast<size_t>(c)] = w / mathPi;
    for (int64_t i = 1; i <= c; ++i)
        taps[static_cast<size_t>(c + i)] = taps[static_cast<size_t>(c - i)] =
            std::sin(w * static_cast<double>(i)) / (mathPi * static_cast<double>(i));
    // The high-pass is a unit impulse minus the low-pass: every tap changes sign and the centre
    // gains 1. The example above becomes 0.5 with neighbours of about -0.318.
    if (highPass) {
        for (double& t : taps)
            t = -t;
        taps[static_cast<size_t>(c)] += 1.0;
    }
}

// False (message set) for a cutoff above Nyquist or not above 0.
bool firCutoffValid(double cutoff, double period, std::string& message) {
    char buf[160];
    // A period of 0.001 gives a limit of 500 Hz, and a cutoff of exactly 500 is accepted.
    const double nyquist = 0.5 / period;
    if (cutoff > nyquist) {
        std::snprintf(buf, sizeof buf, "Cutoff freq: %gHz > nyquist freq: %gHz", cutoff, nyquist);
        message = buf;
        return false;
    }
    // Written as a negation so that a NaN cutoff, which fails every comparison, is refused too.
    if (!(cutoff > 0)) {
        std::snprintf(buf, sizeof buf, "Invalid freq %gHz", cutoff);
        message = buf;
        return false;
    }
    return true;
}

// A FIR filter of half-length |order| (at most the plot's length).
PlotObj derivedFilter(const PlotObj& p1, bool highPass, double period, double cutoff, int64_t order,
                      PlotMathProgress* progress, std::string& message) {
    const int32_t n = p1.count;
    if (!firCutoffValid(cutoff, period, message)) return PlotObj();
    // An order past the plot adds only taps that fall outside it.
    const int64_t c = std::min<int64_t>(
        order < 0
            ? (order == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -order)
            : order,
        std::max<int32_t>(n, 1));
    std::vector<double> taps, x;
    try {
        taps.resize(static_cast<size_t>(2 * c + 1));
        x.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        message = "Fail to alocate memory for FIR";
        return PlotObj();
    }
    firTaps(taps, c, 2 * mathPi * cutoff * period, highPass);
    // The samples are read out once, since the loop below uses each of them up to 2c+1 times.
    for (int32_t i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = p1.value(i);
    PlotObj r = mathResult(n);
    if (r.error != PlotNoError) return mathNoMemory(r, message);
    if (progress != nullptr) progress->total.store(n, std::memory_order_relaxed);
    const int64_t every = n < 200 ? 1 : n / 200;
    for (int64_t k = 0; k < n; ++k) {
        // The window is cut at both ends of the plot, so samples outside it count as 0 and the
        // taps are not rescaled to make up for them. The tap index i - k + c stays within 0 to 2c.
        const int64_t lo = std::max<int64_t>(0, k - c), hi = std::min<int64_t>(n - 1, k + c);
        double y = 0;
        for (int64_t i = lo; i <= hi; ++i)
            y += x[static_cast<size_t>(i)] * taps[static_cast<size_t>(i - k + c)];
        mathSet(r, static_cast<int32_t>(k), y);
        if (k % every == 0 && mathBreak(progress, k, message)) return PlotObj();
    }
    r.valid = 1;
    return r;
}

} // namespace

PlotObj PlotObj::makeLinear(const PlotObj& p1, const PlotObj& p2, double a, double b) {
    return mathEach(p1, [&](int32_t i) { return a * p1.value(i) + b * p2.value(i); });
}

PlotObj PlotObj::makeProduct(const PlotObj& p1, const PlotObj& p2) {
    return mathEach(p1, [&](int32_t i) { return p1.value(i) * p2.value(i); });
}

// A positive shift moves the curve to later indices, and the gap is filled with the edge sample.
// In a plot of 10 samples, shift 3 makes index 5 show sample 2 and indices 0 to 3 show sample 0;
// shift -3 makes index 8 show sample 9.
PlotObj PlotObj::makeShift(const PlotObj& p1, int64_t shift) {
    const int64_t last = std::max<int64_t>(0, p1.count - 1);
    return mathEach(p1, [&](int32_t i) {
        // Held to the plot without overflowing for any shift.
        const int64_t k = shift >= 0 ? (shift > i ? 0 : i - shift) : (-shift > last - i ? last : i - shift);
        return p1.value(std::clamp<int64_t>(k, 0, last));
    });
}

PlotObj PlotObj::makeScaleOffset(const PlotObj& p1, double a, double offs) {
    return mathEach(p1, [&](int32_t i) { return a * p1.value(i) + offs; });
}

PlotObj PlotObj::makeSqrt(const PlotObj& p1) {
    return mathEach(p1, [&](int32_t i) {
        const double v = p1.value(i);
        // Negative samples give 0 instead of the NaN that std::sqrt would return.
        return v < 0 ? 0.0 : std::sqrt(v);
    });
}

// cutoff and order matter to the two filters alone, and first and end to the two fits; the other
// kinds work on the whole plot. Slope and integral take no progress, so they cannot be stopped. An
// unknown kind returns a default plot and leaves message as it was.
PlotObj PlotObj::makeDerived(const PlotObj& p1, int32_t kind, double period, double cutoff, int64_t order,
                             int32_t first, int32_t end, PlotMathProgress* progress, std::string& message) {
    switch (kind) {
    case DerivedSlope:
        return derivedSlope(p1, period, message);
    case DerivedIntegral:
        return derivedIntegral(p1, period, message);
    case DerivedFitResidual:
    case DerivedFitLine:
        return derivedFit(p1, kind == DerivedFitLine, first, end, progress, message);
    case DerivedLowPass:
    case DerivedHighPass:
        return derivedFilter(p1, kind == DerivedHighPass, period, cutoff, order, progress, message);
    default:
        return PlotObj();
    }
}

void PlotObj::statistics(int32_t first, int32_t end) {
    stats = PlotStatistics();
    if (end <= first) return;
    double mx = value(first), mn = mx, sum = mx;
    int32_t iMax = first, iMin = first;
    for (int32_t i = first + 1; i < end; ++i) {
        const double v = value(i);
        if (v > mx) {
            mx = v;
            iMax = i;
        } else if (v < mn) {
            mn = v;
            iMin = i;
        }
        sum += v;
    }
    const double m = static_cast<double>(static_cast<int64_t>(end) - first);
    const double avg = sum / m;
    // The deviation needs the finished average, hence a second pass. It divides by m, not m - 1,
    // so a single sample gives 0.
    double sq = 0;
    for (int32_t i = first; i < end; ++i) {
        const double d = value(i) - avg;
        sq += d * d;
    }
    stats.maximum = mx;
    stats.minimum = mn;
    stats.maxIndex = iMax;
    stats.minIndex = iMin;
    stats.average = avg;
    stats.deviation = std::sqrt(sq / m);
    // An average of 0 gives what the division gives (inf or nan), as shown.
    stats.deviationPercent = stats.deviation * 100 / avg;
    stats.peakToPeakPercent = (mx - mn) * 100 / avg;
}
