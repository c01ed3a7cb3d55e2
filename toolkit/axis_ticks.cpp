/*
 * Chooses grid steps and lays tick marks along linear, degree and logarithmic axes. The two linear
 * makers pick a step first; a step of 0 means no ticks, and they then set the scale and return.
 * Otherwise placeTicks gets the first value and the scale from firstTick and climbs in value,
 * which moves towards pixel 0, until the axis ends or the array is full. The logarithmic maker
 * walks the decades in a loop of its own. Callers must provide room for tickLimit records.
 */
#include "toolkit/axis_ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "toolkit/text_functions.h"

namespace {

constexpr double MinRange = 1e-9;
constexpr int UnitTries = 30;
constexpr int DegreeStepTries = 100;
// 10^k, 5·10^(k-1), 2·10^(k-1), 10^(k-1), ...
constexpr double StepMultipliers[3] = {0.5, 0.4, 0.5};

// Double to a pixel without the undefined behaviour of an out-of-range cast.
int toPixel(double v) {
    // Clamping leaves a NaN as it is, and casting that to int is undefined, so it becomes pixel 0.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give a negative
// pixel.
int16_t toPixel16(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Exponents are printed without leading zeros ("1e+05" becomes "1e+5"), the
// way the system's labels always looked.
void trimLabelExponent(char* text) {
    char* e = std::strchr(text, 'e');
    if (e == nullptr) return;
    char* digits = e + 1;
    if (*digits == '+' || *digits == '-') ++digits;
    char* first = digits;
    // The last digit stays even when it is a zero, so an exponent never ends up empty.
    while (*first == '0' && first[1] != '\0')
        ++first;
    // Source and target overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(digits, first, std::strlen(first) + 1);
}

// The length is taken after the exponent is trimmed, so it matches the stored text.
void setLabel(AxisTick& t, double shown) {
    std::snprintf(t.label, sizeof t.label, "%s", printedC("%g", shown).c_str());
    trimLabelExponent(t.label);
    t.labelLength = static_cast<int32_t>(std::strlen(t.label));
}

void clearLabel(AxisTick& t) {
    t.label[0] = '\0';
    t.labelLength = 0;
}

// The scale for an axis without ticks. Equal bounds give 0 instead of a division by zero.
double rangeScale(double max, double min, int length) {
    return max == min ? 0.0 : length / (max - min);
}

// The power of ten u with step / u in [0.1, 0.9): first 1, 0.1, 0.01, ..., then 1, 10, 100, ...
double labelUnit(double step) {
    // A step of 0.02 gives 0.1 and a step of 20 gives 100, so both are labelled 0.2 per step. The
    // limit of 0.9 keeps a step that rounding left just under 1 from matching a unit too small.
    double u = 1;
    for (int i = 0; i < UnitTries; ++i, u /= 10)
        if (step / u >= 0.1 && step / u < 0.9) return u;
    u = 1;
    for (int i = 0; i < UnitTries; ++i, u *= 10)
        if (step / u >= 0.1 && step / u < 0.9) return u;
    return 1;
}

// Places ticks first, first + step, ... while their pixel stays on the axis.
template <class KindOf>
int placeTicks(double max, double min, double step, int pixelOffset, int length, int tickLimit,
               AxisTick* ticks, double& scale, double origin, double unit, KindOf kindOf) {
    int firstPixel = 0;
    double first = firstTick(max, min, step, length, scale, firstPixel, origin);
    // The first multiple of the step already lies beyond the maximum.
    if (firstPixel < 0) return 0;
    int count = 0;
    for (int i = 0; count < tickLimit; ++i) {
        // Multiplying afresh for each tick keeps rounding errors from adding up along the axis.
        double value = first + i * step;
        // Rounding up turns -0.4 into 0, so a tick less than a pixel past the maximum is still
        // placed.
        int pixel = i == 0 ? firstPixel : toPixel(std::ceil(length - (value - min) * scale));
        if (pixel < 0) break;
        AxisTick& t = ticks[count++];
        t.value = value;
        t.pixel = toPixel16(pixel + pixelOffset);
        t.kind = static_cast<int16_t>(kindOf(value));
        setLabel(t, value / unit);
    }
    return count;
}

} // namespace

// For 0 to 10 on 200 pixels with a minimum distance of 30, those 30 pixels span 1.5 units. The
// steps tried are 10, 5, 2 and 1; 2 is the last above 1.5 and lies 40 pixels apart.
double niceGridStep(double max, double min, int minDistance, int length) {
    double d = max - min;
    // Negated so that a NaN range ends here too, as does a reversed one.
    if (!(d >= MinRange)) return 0;
    // With zero inside the range, the larger side limits the first step, so that a tick besides
    // zero can fit.
    double m = max > 0 && min < 0 ? std::max(max, -min) : d;
    double s = std::pow(10.0, std::ceil(std::log10(m)));
    int cycle = 0;
    while (s > m) {
        s *= StepMultipliers[cycle];
        cycle = (cycle + 1) % 3;
    }
    double t = d / length * minDistance;
    if (!(t < s)) return 0;
    double last = s;
    // The cycle carries on from the loop above; starting it again could break the 1-2-5 sequence.
    while (s > t) {
        last = s;
        s *= StepMultipliers[cycle];
        cycle = (cycle + 1) % 3;
    }
    return last;
}

double degreeGridStep(double max, double min, int minDistance, int length) {
    double d = max - min;
    if (!(d >= MinRange)) return 0;
    if (d <= 60) return niceGridStep(max, min, minDistance, length);
    double t = d / length * minDistance;
    static constexpr double Steps[] = {15, 30, 45, 90};
    double s = 10;
    // A range of 720 on 200 pixels with a distance of 30 needs more than 108 degrees, so the steps
    // run 10, 15, 30, 45, 90 and stop at 180. The count ends the loop when the needed step is
    // infinite.
    for (int n = 0; t > s && n < DegreeStepTries; ++n)
        s = n < 4 ? Steps[n] : s * 2;
    return s;
}

double firstTick(double max, double min, double step, int length, double& scale, int& firstPixel,
                 double origin) {
    // The bounds must differ and the step must not be 0; the tick makers return before this when
    // the step is 0.
    scale = length / (max - min);
    double k = std::trunc((min - origin) / step);
    double first = k * step + origin;
    // Truncation goes towards zero. With origin 0 and step 2, a minimum of 3 gives 2, which lies
    // below it, so one step is added to make 4; a minimum of -3 gives -2, already inside.
    if (min > 0 && min > first) first = (k + 1) * step + origin;
    firstPixel = toPixel(std::trunc(length - (first - min) * scale));
    return first;
}

int makeLinearTicks(double max, double min, int pixelOffset, int length, int minDistance, int tickLimit,
                    AxisTick* ticks, double& scale, double* step, double* unit) {
    double s = niceGridStep(max, min, minDistance, length);
    if (step != nullptr) *step = s;
    if (s == 0) {
        scale = rangeScale(max, min, length);
        return 0;
    }
    double u = unit != nullptr ? labelUnit(s) : 1;
    int count = placeTicks(max, min, s, pixelOffset, length, tickLimit, ticks, scale, 0, u,
                           [](double v) { return v == 0 ? 2 : 1; });
    if (unit != nullptr) *unit = u;
    return count;
}

int makeAxisTicks(double max, double min, int pixelOffset, int length, int minDistance, int tickLimit,
                  AxisTick* ticks, double& scale, double origin, bool degrees) {
    double s =
        degrees ? degreeGridStep(max, min, minDistance, length) : niceGridStep(max, min, minDistance, length);
    if (s == 0) {
        scale = rangeScale(max, min, length);
        return 0;
    }
    auto kindOf = [origin, degrees](double v) {
        if (v == origin) return 2;
        double off = v - origin;
        // Whole turns from the origin are emphasised: 720 survives the division and truncation, 90
        // comes back as 0.
        return degrees && std::trunc(off / 360) * 360 == off ? 2 : 1;
    };
    return placeTicks(max, min, s, pixelOffset, length, tickLimit, ticks, scale, origin, 1, kindOf);
}

int makeLogTicks(double max, double min, int length, int tickLimit, AxisTick* ticks, double& scale) {
    // Bounds that are not positive or not ordered have no logarithmic axis.
    if (!(min > 0) || !(max > min)) {
        // The tests are negated, so NaN bounds come here as well.
        scale = 0;
        return 0;
    }
    double lmin = std::log10(min), lmax = std::log10(max);
    scale = length / (lmax - lmin);
    double k = std::trunc(lmin);
    // Truncating a negative logarithm rounds up, so go one decade lower; its values below the
    // minimum are skipped in the loop.
    if (lmin < 0) k -= 1;
    int count = 0;
    for (; k < std::ceil(lmax) && count < tickLimit; k += 1) {
        double b = std::pow(10.0, k);
        // Ten times one decade equals the start of the next, so that value is entered twice, first
        // as a minor tick and then as a labelled one. Both count towards the limit.
        for (int j = 1; j <= 10 && count < tickLimit; ++j) {
            double v = j * b;
            if (v < min || v > max) continue;
            AxisTick& t = ticks[count++];
            t.value = v;
            t.pixel = toPixel16(toPixel(std::trunc(length - (std::log10(v) - lmin) * scale)));
            t.kind = j == 1 ? 2 : 0;
            if (j == 1)
                setLabel(t, v);
            else
                clearLabel(t);
        }
    }
    return count;
}
