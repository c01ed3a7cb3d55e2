/*
 * Computes and measures sampled frequency responses. Filter formulas are evaluated on the unit
 * circle for each frequency of a logarithmic sweep, and curve arithmetic combines one curve with
 * another interpolated at the first one's frequencies. Both paths store their results through
 * insertPoint, which keeps the points ordered, unwraps the phase and widens the range header.
 * Interpolation and the margin and bandwidth searches depend on that order. The text and number
 * fields of a curve live at fixed byte offsets in its description block.
 */
#include "tuning/core/bode_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr double DegPerRad = 180.0 / std::numbers::pi;
constexpr double NotFoundMargin = 1e8;

// Gives z = e^(j·2π·f/fs); at f = fs/4 that is j. Since its length is 1, its conjugate equals 1/z,
// which the differencer and the accumulator use.
std::complex<double> unitCircle(double frequency, double fs) {
    const double theta = TwoPi * frequency / fs;
    return {std::cos(theta), std::sin(theta)};
}

void setPointValue(ONEFREQ& p, std::complex<double> c) {
    p.gain = std::abs(c);
    p.gainDb = 20.0 * std::log10(p.gain);
    p.phase = std::atan2(c.imag(), c.real());
    p.phaseDeg = p.phase * DegPerRad;
    p.extra = -1.0;
}

// Sweeps and inserts h(f) for every frequency of the sweep.
template <class F> void sweepInto(BodeCurve& curve, double start, double end, double step, F h) {
    for (double f : sweepFrequencies(start, end, step)) {
        const std::complex<double> c = h(f);
        curve.insertPoint(f, std::abs(c), std::atan2(c.imag(), c.real()), -1.0);
    }
}

enum class Combine { Product, Sum, Quotient };

BodeCurve combine(const BodeCurve& a, const BodeCurve& b, Combine how) {
    BodeCurve out;
    for (const ONEFREQ& p : a.points) {
        double re = 0, im = 0;
        if (!b.interpolate(p.frequency, re, im)) continue;
        const std::complex<double> A = pointValue(p), B{re, im};
        std::complex<double> C;
        switch (how) {
        case Combine::Product:
            C = A * B;
            break;
        case Combine::Sum:
            C = A + B;
            break;
        // A zero B gives a non-finite point, stored as it is.
        case Combine::Quotient:
            C = A * std::conj(B) / std::norm(B);
            break;
        }
        out.insertPoint(p.frequency, std::abs(C), std::atan2(C.imag(), C.real()), -1.0);
    }
    return out;
}

double coefficient(std::span<const double> c, size_t i) {
    return i < c.size() ? c[i] : 0.0;
}

} // namespace

ONEFREQ::ONEFREQ(double f, double g, double ph, double x)
    : frequency(f), gain(g), gainDb(20.0 * std::log10(g)), phase(ph), phaseDeg(ph * DegPerRad), extra(x) {}

std::complex<double> pointValue(const ONEFREQ& p) {
    return {p.gain * std::cos(p.phase), p.gain * std::sin(p.phase)};
}

std::vector<double> sweepFrequencies(double start, double end, double step) {
    std::vector<double> out;
    // A start at or below 0, or a non-finite bound, would never reach the end.
    if (!(start > 0.0) || !std::isfinite(start) || !std::isfinite(end)) return out;
    // A step that is too small or NaN falls back to 0.001 decade. With start 1, end 50 and step 1
    // the ratio is 10 and the result is 1, 10, 50.
    const double ratio = std::pow(10.0, step > 0.001 ? step : 0.001);
    double f = start;
    out.push_back(f);
    while (f != end) {
        f = sweepNext(f, ratio, end);
        out.push_back(f);
    }
    return out;
}

bool sweepReached(double f, double end) {
    // Repeated products gather a few units of rounding over a sweep; a step
    // is never finer than a part in a thousand.
    constexpr double RoundingShare = 1e-9;
    // With end = 1000 the allowance is 1e-6, so 999.9999999 counts as reached; otherwise the sweep
    // would add a point almost on top of the last one.
    return f >= end || end - f <= RoundingShare * std::abs(end);
}

double sweepNext(double f, double ratio, double end) {
    const double next = f * ratio;
    return sweepReached(next, end) ? end : next;
}

BodeCurve::BodeCurve() {
    reset();
}

BodeCurve::BodeCurve(double gain, double phase, double start, double end, double step) {
    reset();
    for (double f : sweepFrequencies(start, end, step))
        insertPoint(f, gain, phase, -1.0);
}

BodeCurve& BodeCurve::operator=(const BodeCurve& other) {
    if (this == &other) return *this;
    points = other.points;
    range = other.range;
    colour = other.colour;
    description = other.description;
    shown = other.shown;
    return *this;
}

BodeCurve& BodeCurve::operator=(BodeCurve&& other) noexcept {
    if (this == &other) return *this;
    points = std::move(other.points);
    range = other.range;
    colour = other.colour;
    description = other.description;
    shown = other.shown;
    return *this;
}

void BodeCurve::reset() {
    points.clear();
    range = BodeRange{};
    colour = BodeDefaultColour;
    description.fill(0);
    // The stamp lies inside the description, so it must follow the fill.
    setTimeStamp(static_cast<int64_t>(std::time(nullptr)));
    shown = 1;
    shownComplex = 1;
    hollowMarkers = 0;
    markerShape = 0;
}

// The range header keeps its old values until the next insertion, which finds the curve empty and
// overwrites them.
void BodeCurve::clear() {
    points.clear();
    description.fill(0);
}

void BodeCurve::takeRange(const ONEFREQ& p) {
    range.maxGain = range.minGain = p.gain;
    range.maxGainDb = range.minGainDb = p.gainDb;
    range.maxPhase = range.minPhase = p.phase;
    range.maxPhaseDeg = range.minPhaseDeg = p.phaseDeg;
}

// Relies on hi not being below lo, so that one value cannot pass both limits. A NaN fails both
// comparisons and changes nothing.
void BodeCurve::widenRange(const ONEFREQ& p) {
    auto widen = [](double v, double& hi, double& lo) {
        if (v > hi)
            hi = v;
        else if (v < lo)
            lo = v;
    };
    widen(p.gain, range.maxGain, range.minGain);
    widen(p.gainDb, range.maxGainDb, range.minGainDb);
    widen(p.phase, range.maxPhase, range.minPhase);
    widen(p.phaseDeg, range.maxPhaseDeg, range.minPhaseDeg);
}

// A replaced point's extremes stay in the range, since a curve that already has points only gets
// its header widened here; fitRange rebuilds it from the points.
int BodeCurve::insertPoint(double frequency, double gain, double phase, double extra) {
    const bool wasEmpty = points.empty();
    ONEFREQ p(frequency, gain, phase, extra);
    // From the end: builders and analysers append, one comparison per point.
    size_t index = 0;
    bool replace = false;
    for (size_t i = points.size(); i-- > 0;) {
        if (points[i].frequency == frequency) {
            index = i;
            replace = true;
            break;
        }
        if (points[i].frequency < frequency) {
            index = i + 1;
            break;
        }
    }
    if (replace)
        points[index] = p;
    else
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(index), p);

    if (points.size() > 1) {
        // The first point has no predecessor and takes its successor as reference; the size check
        // ensures that there is one.
        const double q = index >= 1 ? points[index - 1].phase : points[index + 1].phase;
        // Puts phase on the same count of whole turns as q, then moves it one turn if it is still
        // more than π away. With q = -3.5 and phase = 3.0 both counts are 0, the gap is 6.5, and u
        // becomes 3.0 - 6.283 = -3.283. One such move is enough for a phase within -π..π, as atan2
        // gives.
        double u = phase - TwoPi * (std::trunc(phase / TwoPi) - std::trunc(q / TwoPi));
        if (u - q > Pi)
            u -= TwoPi;
        else if (u - q < -Pi)
            u += TwoPi;
        points[index].phase = u;
        points[index].phaseDeg = u * DegPerRad;
    }
    if (wasEmpty)
        takeRange(points[index]);
    else
        widenRange(points[index]);
    return static_cast<int>(index);
}

bool BodeCurve::interpolate(double f, double& re, double& im) const {
    const size_t n = points.size();
    if (n == 0 || f < points.front().frequency || f > points.back().frequency) return false;
    if (std::isnan(f)) return false;
    size_t i = 0;
    // The search below needs f strictly under points[hi], so the last frequency is handled apart.
    // The loop keeps points[lo] <= f < points[hi] and stops when the two are neighbours.
    if (f == points.back().frequency) {
        i = n - 1;
    } else {
        size_t lo = 0, hi = n - 1, mid = (n - 1) / 2;
        while (mid != lo) {
            if (points[mid].frequency <= f)
                lo = mid;
            else
                hi = mid;
            mid = (lo + hi) / 2;
        }
        i = lo;
    }
    double gain = points[i].gain, phase = points[i].phase;
    if (i + 1 < n) {
        const ONEFREQ &a = points[i], &b = points[i + 1];
        // t is the weight of the lower point: f = 12 between 10 and 20 gives 0.8 for a and 0.2 for
        // b. Blending the phase needs it unwrapped; 179° and -179° would average to 0°.
        const double t = (b.frequency - f) / (b.frequency - a.frequency);
        gain = b.gain * (1 - t) + a.gain * t;
        phase = b.phase * (1 - t) + a.phase * t;
    }
    re = gain * std::cos(phase);
    im = gain * std::sin(phase);
    return true;
}

void BodeCurve::shiftPhase(double degrees) {
    for (ONEFREQ& p : points) {
        p.phaseDeg += degrees;
        p.phase += degrees / DegPerRad;
    }
}

void BodeCurve::removeZeroGain() {
    std::erase_if(points, [](const ONEFREQ& p) { return p.gain == 0.0; });
}

void BodeCurve::fitRange(double low, double high) {
    bool first = true;
    for (const ONEFREQ& p : points) {
        if (p.frequency > high) break;
        if (p.frequency < low) continue;
        // The first point in the band replaces the header instead of widening it, so the range can
        // also shrink. The early break relies on the frequency order.
        if (first)
            takeRange(p);
        else
            widenRange(p);
        first = false;
    }
}

// The factor is 1 - 1/z: at fs/2, where z = -1, it is 2 and the gain rises by about 6 dB.
void BodeCurve::applyDifferencer(double fs) {
    for (ONEFREQ& p : points)
        setPointValue(p, pointValue(p) * (1.0 - std::conj(unitCircle(p.frequency, fs))));
}

void BodeCurve::applyAccumulator(double fs) {
    // At f = k fs the divisor is 0: the point becomes non-finite, as computed.
    for (ONEFREQ& p : points)
        setPointValue(p, pointValue(p) / (1.0 - std::conj(unitCircle(p.frequency, fs))));
}

// The reference is the first point in the band minus 3 dB. A later rise above it discards a
// crossing, so the result is the fall after which the level stays down to the end of the band.
// frequency can hold a discarded crossing when the result is false.
bool BodeCurve::bandwidth3dB(double low, double high, double& frequency) const {
    if (points.size() < 2) return false;
    bool found = false, haveReference = false;
    double r = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const ONEFREQ& p = points[i];
        if (p.frequency > high) break;
        if (p.frequency < low) continue;
        if (!haveReference) {
            r = p.gainDb - 3.0;
            haveReference = true;
            continue;
        }
        if (p.gainDb > r) {
            found = false;
            continue;
        }
        // A crossing needs finite levels on both sides: a loop of gain 0
        // (-inf dB throughout) has no bandwidth.
        const double d0 = points[i - 1].gainDb, d1 = p.gainDb;
        if (found || !std::isfinite(d0) || !std::isfinite(d1) || !std::isfinite(r)) continue;
        // Linear in dB between the two points: with r = -3, 100 Hz at -2 dB and 200 Hz at -4 dB
        // give 100·1/2 + 200·1/2 = 150 Hz. Index i - 1 exists because the reference point came
        // earlier.
        frequency = points[i - 1].frequency * (r - d1) / (d0 - d1) + p.frequency * (d0 - r) / (d0 - d1);
        found = true;
    }
    return found;
}

bool BodeCurve::gainMargin(double low, double high, double& margin, double& frequency) const {
    margin = NotFoundMargin;
    if (points.size() < 2) return false;
    bool result = false;
    for (size_t i = 1; i < points.size(); ++i) {
        const ONEFREQ &a = points[i - 1], &b = points[i];
        if (b.frequency > high) break;
        if (b.frequency < low) continue;
        // At these angles the response is real and negative. A segment counts when its phase falls
        // through the level or touches it; a NaN phase fails the test.
        for (double level : {-540.0, -180.0, 180.0}) {
            if (!(b.phaseDeg <= level && level <= a.phaseDeg)) continue;
            const double d = a.phaseDeg - b.phaseDeg;
            double wa = 0.5, wb = 0.5;
            if (d > 0) {
                wa = (a.phaseDeg - level) / d;
                wb = (level - b.phaseDeg) / d;
            }
            // Each end is weighted by the other's distance from the level. From -175°, -8 dB, 100
            // Hz to -195°, -12 dB, 200 Hz, wa is 0.25 and wb 0.75, so g is -9 dB and the margin is
            // 9 dB at 125 Hz.
            const double g = a.gainDb * wb + b.gainDb * wa;
            if (g < 0 && -g < margin) {
                margin = -g;
                frequency = b.frequency * wa + a.frequency * wb;
                result = true;
            }
            break;
        }
    }
    return result;
}

bool BodeCurve::phaseMargin(double low, double high, double& margin, double& frequency) const {
    // Zero doubles as the not-found mark that the return tests.
    frequency = 0;
    margin = NotFoundMargin;
    for (size_t i = 1; i < points.size(); ++i) {
        const ONEFREQ &a = points[i - 1], &b = points[i];
        if (b.frequency > high) break;
        if (!(b.frequency >= low && b.gainDb <= 0 && a.gainDb >= 0)) continue;
        const double d = a.gainDb - b.gainDb;
        double wa = 0.5, wb = 0.5;
        if (d > 0) {
            wa = a.gainDb / d;
            wb = -b.gainDb / d;
        }
        double phase = a.phaseDeg * wb + b.phaseDeg * wa;
        // Folds the phase into -360..0, excluding -360, so the margin lies above -180 and at most
        // at 180: 125° becomes -235° and gives -55°.
        phase -= 360.0 * std::trunc(phase / 360.0);
        if (phase > 0) phase -= 360.0;
        const double candidate = phase + 180.0;
        if (candidate < margin) {
            margin = candidate;
            frequency = a.frequency * wb + b.frequency * wa;
        }
    }
    return frequency > 0;
}

void BodeCurve::fromSecondOrderFilter(double start, double end, double step, double k1, double k2, double xi,
                                      double naturalFrequency, double fs) {
    clear();
    const double w = TwoPi * naturalFrequency / fs;
    sweepInto(*this, start, end, step, [&](double f) -> std::complex<double> {
        if (!(w > 0)) return 1.0;
        const std::complex<double> z = unitCircle(f, fs), zInv = 1.0 / z;
        const std::complex<double> I = w * z / (z - 1.0);
        return (I * I + 2.0 * k1 * I + k2) / (1.0 + zInv * (2.0 * xi * I + I * I));
    });
}

void BodeCurve::fromFirstOrderFilter(double start, double end, double step, std::span<const double> c,
                                     double fs, int kind) {
    clear();
    const double w = TwoPi * coefficient(c, 0) / fs, k = coefficient(c, 1);
    sweepInto(*this, start, end, step, [&](double f) -> std::complex<double> {
        const std::complex<double> z = unitCircle(f, fs), zInv = 1.0 / z;
        const std::complex<double> I = w * z / (z - 1.0);
        switch (kind) {
        case 0:
            return I / (1.0 + I * zInv);
        case 1:
            return (k + I) / (1.0 + I * zInv);
        case 2:
            return (1.0 + I) / (1.0 / k + I * zInv);
        case 3:
            return k * (1.0 + (coefficient(c, 2) / fs) * z / (z - 1.0));
        default:
            return 0.0;
        }
    });
}

void BodeCurve::fromRationalFunction(double start, double end, double step, std::span<const double> num,
                                     std::span<const double> den, int order, double fs, int form) {
    clear();
    const size_t n = order > 0 ? static_cast<size_t>(order) : 0;
    sweepInto(*this, start, end, step, [&](double f) -> std::complex<double> {
        const std::complex<double> z = unitCircle(f, fs), zInv = 1.0 / z;
        if (form != 0 && form != 1) return 0.0;
        // For form 0, s is approximated by the backward difference fs·(1 - 1/z). Coefficients run
        // from the constant term upward, with power holding x^i.
        const std::complex<double> x = form == 1 ? z : fs * (1.0 - zInv);
        std::complex<double> top = 0.0, bottom = 0.0, power = 1.0;
        for (size_t i = 0; i <= n; ++i) {
            top += coefficient(num, i) * power;
            // s-domain: every denominator term but the highest waits a sample.
            bottom += coefficient(den, i) * power * (form == 0 && i < n ? zInv : 1.0);
            power *= x;
        }
        return top / bottom;
    });
}

std::string BodeCurve::textAt(size_t offset, size_t maxChars) const {
    const char* begin = reinterpret_cast<const char*>(description.data()) + offset;
    return std::string(begin, strnlen(begin, maxChars));
}

void BodeCurve::setTextAt(size_t offset, size_t maxChars, const std::string& text) {
    const size_t n = std::min(text.size(), maxChars);
    // Clearing maxChars + 1 bytes removes a longer old text and leaves a terminator: the name
    // takes 39 + 1 = 40 bytes, ending just before the time stamp at offset 40.
    std::memset(description.data() + offset, 0, maxChars + 1);
    std::memcpy(description.data() + offset, text.data(), n);
}

namespace {
template <class T> T getLe(const uint8_t* p) {
    T v;
    // memcpy works at an offset that is not aligned for T; the bytes are taken in the host's own
    // order.
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void putLe(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
} // namespace

int64_t BodeCurve::timeStamp() const {
    return getLe<int64_t>(description.data() + BodeTimeOffset);
}
void BodeCurve::setTimeStamp(int64_t seconds) {
    putLe(description.data() + BodeTimeOffset, seconds);
}
double BodeCurve::descriptionDouble(size_t offset) const {
    // The last offset that fits is 5752, as 5752 + 8 = 5760. Beyond it a read gives 0 and
    // setDescriptionDouble writes nothing.
    return offset + 8 <= BodeDescriptionSize ? getLe<double>(description.data() + offset) : 0.0;
}
void BodeCurve::setDescriptionDouble(size_t offset, double value) {
    if (offset + 8 <= BodeDescriptionSize) putLe(description.data() + offset, value);
}
int32_t BodeCurve::slaveNumber() const {
    return getLe<int32_t>(description.data() + BodeSlaveOffset);
}
void BodeCurve::setSlaveNumber(int32_t slave) {
    putLe(description.data() + BodeSlaveOffset, slave);
}

BodeCurve curveProduct(const BodeCurve& a, const BodeCurve& b) {
    return combine(a, b, Combine::Product);
}
BodeCurve curveSum(const BodeCurve& a, const BodeCurve& b) {
    return combine(a, b, Combine::Sum);
}
BodeCurve curveQuotient(const BodeCurve& a, const BodeCurve& b) {
    return combine(a, b, Combine::Quotient);
}

BodeCurve curvePlusComplex(double re, double im, const BodeCurve& a) {
    BodeCurve out;
    for (const ONEFREQ& p : a.points) {
        const std::complex<double> C = pointValue(p) + std::complex<double>(re, im);
        out.insertPoint(p.frequency, std::abs(C), std::atan2(C.imag(), C.real()), -1.0);
    }
    return out;
}

// A negative factor becomes a phase turn of -π, so that the gain stays non-negative: a factor of
// -2 doubles the gain and takes π off the phase.
BodeCurve curveScaled(double factor, const BodeCurve& a) {
    BodeCurve out;
    for (const ONEFREQ& p : a.points)
        out.insertPoint(p.frequency, p.gain * std::abs(factor), factor < 0 ? p.phase - Pi : p.phase, -1.0);
    return out;
}
