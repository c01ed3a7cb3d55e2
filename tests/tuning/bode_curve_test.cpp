// The frequency-response curve: insertion and unwrapping, the range header,
// interpolation, sweeps, arithmetic and the builders against closed forms,
// and the margins of a textbook loop.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "tuning/core/bode_curve.h"

namespace {

using cplx = std::complex<double>;
constexpr double CurvePi = std::numbers::pi;

// Gives the point on the unit circle for frequency f at sample rate fs, so dividing by it delays
// by one sample. At f = fs / 4 the angle is pi / 2 and the result is j.
cplx curveZ(double f, double fs) {
    return std::polar(1.0, 2 * CurvePi * f / fs);
}

// Every point of `c` against `expected(f)`, gain and phase (mod 2 pi) to
// 1e-12 relative.
template <class F> void expectCurveMatches(const BodeCurve& c, F expected, double tolerance = 1e-12) {
    // An ASSERT leaves just this helper, so the calling test goes on. Without this check an empty
    // curve would pass, as the loop below would compare nothing.
    ASSERT_FALSE(c.points.empty());
    for (const ONEFREQ& p : c.points) {
        SCOPED_TRACE(p.frequency);
        const cplx e = expected(p.frequency);
        EXPECT_NEAR(p.gain, std::abs(e), tolerance * std::abs(e));
        EXPECT_NEAR(p.gainDb, 20 * std::log10(std::abs(e)), 1e-9);
        // Stored phases are unwrapped along the curve while std::arg stays within one turn, so the
        // difference is folded to the nearest multiple of 2 pi. A stored -190 degrees against an
        // expected 170 differs by -360, which folds to 0.
        const double d = std::remainder(p.phase - std::arg(e), 2 * CurvePi);
        EXPECT_NEAR(d, 0.0, tolerance * std::max(1.0, std::abs(std::arg(e))));
        // Holds for computed curves even when the operands carried another value: the arithmetic
        // test inserts its points with 3 and still expects -1 here.
        EXPECT_EQ(p.extra, -1.0);
    }
}

// L = 1/(s(s+1)(s+2)) with s = j f/10, sampled on the sweep 1..2000 Hz.
BodeCurve textbookLoop(double step) {
    BodeCurve c;
    for (double f : sweepFrequencies(1.0, 2000.0, step)) {
        const cplx s(0, f / 10.0);
        const cplx l = 1.0 / (s * (s + 1.0) * (s + 2.0));
        // std::arg returns a phase just past -180 degrees as a positive one, for example -190 as
        // 170. The points go in by rising frequency, so insertPoint carries each phase on from the
        // one before and the loop falls smoothly through -180.
        c.insertPoint(f, std::abs(l), std::arg(l), -1.0);
    }
    return c;
}

} // namespace

TEST(BodeCurveTest, InsertionOrdersReplacesAndUnwraps) {
    BodeCurve c;
    // The return value is the index at which the point now stands in the frequency order.
    // Inserting 15 pushes 20 from index 1 to 2, and the second insertion at 20 overwrites that
    // point, so three points remain after four calls.
    EXPECT_EQ(c.insertPoint(10, 1, 0, 5), 0);
    EXPECT_EQ(c.insertPoint(20, 1, 0, 5), 1);
    EXPECT_EQ(c.insertPoint(15, 2, 0, 5), 1);
    EXPECT_EQ(c.insertPoint(20, 3, 0, 7), 2);
    ASSERT_EQ(c.points.size(), 3u);
    EXPECT_EQ(c.points[0].frequency, 10);
    EXPECT_EQ(c.points[1].frequency, 15);
    EXPECT_EQ(c.points[2].gain, 3);
    EXPECT_EQ(c.points[2].extra, 7);
    EXPECT_EQ(c.insertPoint(5, 1, 0, 0), 0) << "a lower frequency goes first";

    struct Case {
        const char* what;
        double first, second, expected;
    };
    // The expected phase is the second one moved by whole turns until it lies within 180 degrees
    // of the first. In the last row -590 becomes -590 + 720 = 130, which is 160 away from -30.
    const Case cases[] = {
        {"+170 after -170", -170, 170, -190},
        {"-170 after +170", 170, -170, 190},
        {"full turns removed", 10, 10 + 720, 10},
        {"within half a turn kept", -100, 60, 60},
        {"beyond a turn below", -30, -30 - 360 - 200, -30 + 160},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BodeCurve u;
        u.insertPoint(1, 1, k.first * CurvePi / 180, -1);
        EXPECT_NEAR(u.points[0].phaseDeg, k.first, 1e-12) << "a first point keeps its phase";
        u.insertPoint(2, 1, k.second * CurvePi / 180, -1);
        EXPECT_NEAR(u.points[1].phaseDeg, k.expected, 1e-9);
        EXPECT_NEAR(u.points[1].phase, k.expected * CurvePi / 180, 1e-12);
    }
    BodeCurve before;
    // The point at 5 Hz has no predecessor, so its reference is the point that was first until
    // then: 170 becomes -190, 20 degrees from -170.
    before.insertPoint(10, 1, -170 * CurvePi / 180, -1);
    before.insertPoint(5, 1, 170 * CurvePi / 180, -1);
    EXPECT_NEAR(before.points[0].phaseDeg, -190, 1e-9) << "index 0 unwraps against the next point";
}

TEST(BodeCurveTest, RangeHeaderStartsAtTheFirstPointAndOnlyWidens) {
    BodeCurve c;
    EXPECT_EQ(c.range.maxGain, 100);
    EXPECT_EQ(c.range.maxGainDb, 40);
    EXPECT_EQ(c.range.minGain, 0.01);
    EXPECT_EQ(c.range.minGainDb, -40);
    EXPECT_EQ(c.range.minPhase, -2 * CurvePi);
    EXPECT_EQ(c.range.minPhaseDeg, -360);
    // The first point replaces the default limits instead of widening them; otherwise the maximum
    // would stay at 100 although the curve's largest gain is 2.
    c.insertPoint(10, 2, -1, -1);
    EXPECT_EQ(c.range.maxGain, 2);
    EXPECT_EQ(c.range.minGain, 2);
    EXPECT_EQ(c.range.maxPhase, -1);
    EXPECT_EQ(c.range.minPhase, -1);
    c.insertPoint(20, 4, -2, -1);
    c.insertPoint(30, 1, -0.5, -1);
    EXPECT_EQ(c.range.maxGain, 4);
    EXPECT_EQ(c.range.minGain, 1);
    EXPECT_EQ(c.range.minPhase, -2);
    EXPECT_EQ(c.range.maxPhase, -0.5);
    c.insertPoint(20, 3, -1, -1);
    EXPECT_EQ(c.range.maxGain, 4) << "replacing never narrows";
    // Unlike insertion, fitRange computes the limits afresh from the points inside the window.
    // Only the 20 Hz point lies in 15..25, so both gain limits become its gain of 3.
    c.fitRange(15, 25);
    EXPECT_EQ(c.range.maxGain, 3);
    EXPECT_EQ(c.range.minGain, 3);
    c.fitRange(100, 200);
    EXPECT_EQ(c.range.maxGain, 3) << "an empty window leaves the header";
    c.reset();
    EXPECT_EQ(c.range.maxGain, 100);
    EXPECT_TRUE(c.points.empty());
}

TEST(BodeCurveTest, InterpolationAtTheEndsAndBetween) {
    BodeCurve c;
    c.insertPoint(10, 1, 0, -1);
    c.insertPoint(20, 3, 1, -1);
    c.insertPoint(40, 5, 2, -1);
    struct Case {
        double f;
        bool ok;
        double gain, phase;
    };
    // Gain and phase are interpolated linearly in frequency, each on its own, and then turned into
    // real and imaginary parts. At 30 Hz, halfway from 20 to 40, the gain is (3 + 5) / 2 = 4 and
    // the phase 1.5. Frequencies beyond either end are refused, not extrapolated.
    const Case cases[] = {{10, true, 1, 0},   {40, true, 5, 2},     {15, true, 2, 0.5},
                          {30, true, 4, 1.5}, {9.999, false, 0, 0}, {40.001, false, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.f);
        double re = 0, im = 0;
        ASSERT_EQ(c.interpolate(k.f, re, im), k.ok);
        if (!k.ok) continue;
        EXPECT_NEAR(std::hypot(re, im), k.gain, 1e-12);
        EXPECT_NEAR(std::atan2(im, re), k.phase, 1e-12);
    }
    double re, im;
    EXPECT_FALSE(BodeCurve().interpolate(1, re, im));
    // Comparisons with NaN are false, so a range check that merely looks for "below the first or
    // above the last" would let it through.
    EXPECT_FALSE(c.interpolate(std::nan(""), re, im));
}

TEST(BodeCurveTest, SweepCounts) {
    struct Case {
        double start, end, step;
        size_t count;
    };
    // The step is a fraction of a decade: 1..100 spans two decades, so a step of 0.5 gives 5
    // points. An end that is off the grid is added, as in 1, 10, 50. A start above the end yields
    // just the two ends, and a start of zero or below or an infinite end yields nothing.
    const Case cases[] = {
        {1, 100, 0.5, 5},
        // Products that land a rounding below the end do not measure it twice.
        {20, 2000, 0.01, 201},
        {200, 2000, 0.25, 5},
        {1, 1000, 0.01, 301},
        {1, 50, 1, 3},
        {5, 1, 0.1, 2},
        {5, 5, 0.1, 1},
        {0, 10, 0.1, 0},
        {-1, 10, 0.1, 0},
        {1, std::numeric_limits<double>::infinity(), 0.1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.start << ".." << k.end << " step " << k.step);
        const std::vector<double> f = sweepFrequencies(k.start, k.end, k.step);
        EXPECT_EQ(f.size(), k.count);
        if (f.empty()) continue;
        EXPECT_EQ(f.front(), k.start);
        EXPECT_EQ(f.back(), k.end);
    }
    // 1000 points per decade at steps up to 0.001.
    const size_t perDecade = sweepFrequencies(1, 10, 0.001).size();
    EXPECT_EQ(perDecade, 1001u);
    // Steps under 0.001, zero included, count as 0.001, which bounds the number of points and
    // keeps a zero step from never reaching the end.
    EXPECT_EQ(sweepFrequencies(1, 10, 0).size(), perDecade);
    EXPECT_EQ(sweepFrequencies(1, 10, 0.0005).size(), perDecade);
    EXPECT_EQ(sweepFrequencies(1, 10, 0.002).size(), 501u);
    BodeCurve flat(2.0, 0.5, 1, 100, 0.5);
    ASSERT_EQ(flat.points.size(), 5u);
    for (const ONEFREQ& p : flat.points) {
        EXPECT_EQ(p.gain, 2.0);
        EXPECT_EQ(p.phase, 0.5);
        EXPECT_EQ(p.extra, -1.0);
    }
}

TEST(BodeCurveTest, MaintenanceOperations) {
    BodeCurve c;
    c.insertPoint(1, 0.0, 0, -1);
    // NaN is not equal to zero, so this point must survive removeZeroGain and the 3 Hz point ends
    // up at index 1.
    c.insertPoint(2, std::nan(""), 0, -1);
    c.insertPoint(3, 1.0, 0, -1);
    c.removeZeroGain();
    ASSERT_EQ(c.points.size(), 2u) << "only exact zeros go";
    c.shiftPhase(90);
    EXPECT_NEAR(c.points[1].phaseDeg, 90, 1e-12);
    EXPECT_NEAR(c.points[1].phase, CurvePi / 2, 1e-12);

    c.colour = 0x123;
    c.shownComplex = 0;
    c.markerShape = 3;
    c.clear();
    EXPECT_TRUE(c.points.empty());
    EXPECT_EQ(c.colour, 0x123u) << "clear keeps colour and display settings";
    EXPECT_EQ(c.markerShape, 3u);

    BodeCurve target;
    target.hollowMarkers = 1;
    target.markerShape = 2;
    c.shown = 0;
    c.insertPoint(5, 1, 0, -1);
    // Points, colour and the shown flag come from the source; shownComplex, hollowMarkers and
    // markerShape stay as they were in the target, although c has 0 and 3 for the first and last
    // of these.
    target = c;
    EXPECT_EQ(target.points.size(), 1u);
    EXPECT_EQ(target.colour, 0x123u);
    EXPECT_EQ(target.shown, 0u);
    EXPECT_EQ(target.shownComplex, 1u) << "assignment keeps the target's own display words";
    EXPECT_EQ(target.hollowMarkers, 1u);
    EXPECT_EQ(target.markerShape, 2u);
    target.shown = 1;
    EXPECT_TRUE(target.isShown(true));
    target.shownComplex = 0;
    EXPECT_TRUE(target.isShown(false));
    EXPECT_FALSE(target.isShown(true));
}

TEST(BodeCurveTest, ArithmeticAtSharedPoints) {
    const double fs = 1000;
    BodeCurve a, b;
    const double freqs[] = {10, 20, 30, 40};
    auto av = [](double f) { return cplx(1 + f / 10, -f / 20); };
    auto bv = [](double f) { return cplx(2 - f / 30, 1 + f / 50); };
    for (double f : freqs) {
        a.insertPoint(f, std::abs(av(f)), std::arg(av(f)), 3);
        // b starts at 20 Hz, so a's point at 10 Hz has no counterpart. At the other three
        // frequencies both curves hold a point, so no interpolation error enters and the closed
        // forms can be compared to 1e-12.
        if (f >= 20) b.insertPoint(f, std::abs(bv(f)), std::arg(bv(f)), 3);
    }
    auto onShared = [&](const BodeCurve& c, auto expected) {
        EXPECT_EQ(c.points.size(), 3u) << "a's point outside b is skipped";
        EXPECT_EQ(c.points.front().frequency, 20);
        expectCurveMatches(c, expected);
    };
    {
        SCOPED_TRACE("product");
        onShared(curveProduct(a, b), [&](double f) { return av(f) * bv(f); });
    }
    {
        SCOPED_TRACE("sum");
        onShared(curveSum(a, b), [&](double f) { return av(f) + bv(f); });
    }
    {
        SCOPED_TRACE("quotient");
        onShared(curveQuotient(a, b), [&](double f) { return av(f) / bv(f); });
    }
    {
        SCOPED_TRACE("plus complex");
        expectCurveMatches(curvePlusComplex(1, -2, a), [&](double f) { return av(f) + cplx(1, -2); });
    }
    // A negative factor scales the gain by its absolute value and turns the phase by -180 degrees.
    // The first point has no neighbour to unwrap against, so it is the one that shows the
    // direction of the turn.
    const BodeCurve scaled = curveScaled(-2, a);
    ASSERT_EQ(scaled.points.size(), 4u);
    EXPECT_NEAR(scaled.points[0].gain, 2 * a.points[0].gain, 1e-12);
    EXPECT_NEAR(scaled.points[0].phaseDeg, a.points[0].phaseDeg - 180, 1e-9) << "first point: turned by -180";
    for (size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(scaled.points[i].phaseDeg, a.points[i].phaseDeg - 180, 1e-9) << "unwrapped along";
    EXPECT_EQ(curveScaled(3, a).points[2].phase, a.points[2].phase);

    BodeCurve zero;
    zero.insertPoint(20, 0, 0, -1);
    zero.insertPoint(40, 0, 0, -1);
    const BodeCurve q = curveQuotient(a, zero);
    // The frequencies come from a, and the divisor is needed just within its range: 30 Hz is no
    // point of zero but lies between its 20 and 40, so it counts, while 10 Hz drops out.
    ASSERT_EQ(q.points.size(), 3u) << "a division by 0 is stored as it comes";
    EXPECT_FALSE(std::isfinite(q.points[0].gain));
    (void)fs;
}

TEST(BodeCurveTest, DifferencerAccumulatorAndBuildersMatchClosedForms) {
    const double fs = 10000, start = 1, end = 4000, step = 0.05;
    auto zinv = [&](double f) { return 1.0 / curveZ(f, fs); };
    {
        SCOPED_TRACE("differencer");
        BodeCurve c(1.0, 0.0, start, end, step);
        c.applyDifferencer(fs);
        expectCurveMatches(c, [&](double f) { return 1.0 - zinv(f); });
    }
    {
        SCOPED_TRACE("accumulator");
        // Starting from gain 2 and phase 0.5 instead of 1 and 0 shows that the operation
        // multiplies the curve already there rather than replacing it.
        BodeCurve c(2.0, 0.5, start, end, step);
        c.applyAccumulator(fs);
        expectCurveMatches(c, [&](double f) { return std::polar(2.0, 0.5) / (1.0 - zinv(f)); });
    }
    // Every first-order kind is the s-rational function of its continuous
    // form (the denominator's lower term delayed a sample).
    const double F = 120, w = 2 * CurvePi * F, k = 3.5, kp = 0.7, ki = 250;
    struct Kind {
        int kind;
        std::vector<double> coefficients, num, den;
    };
    // num and den hold the coefficients by rising power of s, so kind 0 is w / (w + s) and kind 3
    // is kp * (ki + s) / s. The 99 appears in neither list of kind 3: its first coefficient has no
    // effect.
    const Kind kinds[] = {
        {0, {F}, {w, 0}, {w, 1}},
        {1, {F, k}, {w, k}, {w, 1}},
        {2, {F, k}, {w, 1}, {w, 1 / k}},
        {3, {99, kp, ki}, {kp * ki, kp}, {0, 1}},
    };
    for (const Kind& kd : kinds) {
        SCOPED_TRACE(kd.kind);
        BodeCurve first, rational;
        first.fromFirstOrderFilter(start, end, step, kd.coefficients, fs, kd.kind);
        rational.fromRationalFunction(start, end, step, kd.num, kd.den, 1, fs, 0);
        expectCurveMatches(first, [&](double f) {
            // The derivative is taken as a backward difference. With the delayed lower term, kind
            // 0 is the recurrence y += (w / fs) * (x - y), whose gain at frequency 0 is still
            // exactly 1.
            const cplx s = fs * (1.0 - zinv(f));
            cplx top = kd.num[0] + kd.num[1] * s, bottom = kd.den[0] * zinv(f) + kd.den[1] * s;
            return top / bottom;
        });
        ASSERT_EQ(first.points.size(), rational.points.size());
        for (size_t i = 0; i < first.points.size(); ++i) {
            EXPECT_NEAR(first.points[i].gain, rational.points[i].gain, 1e-12 * rational.points[i].gain);
            EXPECT_NEAR(first.points[i].phase, rational.points[i].phase, 1e-12);
        }
    }
    {
        SCOPED_TRACE("z-rational");
        const std::vector<double> num{0.2, -0.1, 0.05}, den{0.3, -1.1, 1};
        BodeCurve c;
        c.fromRationalFunction(start, end, step, num, den, 2, fs, 1);
        expectCurveMatches(c, [&](double f) {
            const cplx z = curveZ(f, fs);
            return (num[0] + num[1] * z + num[2] * z * z) / (den[0] + den[1] * z + den[2] * z * z);
        });
        // c still holds the curve just checked, so a gain of 0 also shows that the old points were
        // overwritten.
        c.fromRationalFunction(start, end, step, num, den, 2, fs, 7);
        EXPECT_EQ(c.points[3].gain, 0.0) << "an unknown form gives gain 0";
    }
    {
        SCOPED_TRACE("second order");
        const double k1 = 0.3, k2 = 0.2, xi = 0.4, fr = 300, wn = 2 * CurvePi * fr / fs;
        BodeCurve c;
        c.fromSecondOrderFilter(start, end, step, k1, k2, xi, fr, fs);
        expectCurveMatches(c, [&](double f) {
            // i is an integrator scaled by wn, which is in radians per sample: 2 pi * 300 / 10000
            // is about 0.188. The feedback terms are divided by z because they act one sample
            // late.
            const cplx z = curveZ(f, fs), i = wn * z / (z - 1.0);
            return (i * i + 2 * k1 * i + k2) / (1.0 + (2 * xi * i + i * i) / z);
        });
    }
}

TEST(BodeCurveTest, SecondOrderFixedPoints) {
    BodeCurve flat;
    // A corner frequency of 0 switches the filter off: gain 1 and phase 0 whatever the other
    // coefficients are.
    flat.fromSecondOrderFilter(1, 1000, 0.1, 0.3, 0.2, 0.5, 0, 10000);
    ASSERT_EQ(flat.points.size(), 31u);
    for (const ONEFREQ& p : flat.points) {
        EXPECT_EQ(p.gain, 1.0);
        EXPECT_EQ(p.phase, 0.0);
    }
    // "Low pass 2nd, filter": k1 = k2 = 0, xi = sqrt(0.5).
    BodeCurve lp;
    lp.fromSecondOrderFilter(100, 1000, 1, 0, 0, std::sqrt(0.5), 100, 10000);
    ASSERT_EQ(lp.points.size(), 2u);
    // The continuous filter would give -90 degrees at its corner and about -40 dB a decade above;
    // the expected -84.6 and -39.3 include the effect of sampling at 10 kHz.
    EXPECT_NEAR(lp.points[0].gainDb, -3.01, 0.005);
    EXPECT_NEAR(lp.points[0].phaseDeg, -84.6, 0.05);
    EXPECT_NEAR(lp.points[1].gainDb, -39.3, 0.05);
}

TEST(BodeCurveTest, TextbookLoopMargins) {
    struct Case {
        double step, db, deg, rel;
    };
    // The margins are found between sampled points, so the tolerances grow with the step.
    for (const Case& k : {Case{0.01, 0.01, 0.01, 0.001}, Case{0.1, 0.1, 0.2, 0.01}}) {
        SCOPED_TRACE(k.step);
        const BodeCurve l = textbookLoop(k.step);
        double gm = 0, gf = 0, pm = 0, pf = 0;
        ASSERT_TRUE(l.gainMargin(1, 2000, gm, gf));
        ASSERT_TRUE(l.phaseMargin(1, 2000, pm, pf));
        // The phase reaches -180 where (f / 10)^2 = 2, so f = 14.142. There the gain is 1 /
        // (sqrt(2) * sqrt(3) * sqrt(6)) = 1 / 6, which is 15.563 dB below 0 dB.
        EXPECT_NEAR(gm, 15.563, k.db);
        EXPECT_NEAR(gf, 14.142, 14.142 * k.rel);
        EXPECT_NEAR(pm, 53.411, k.deg);
        EXPECT_NEAR(pf, 4.4575, 4.4575 * k.rel);
        EXPECT_FALSE(l.gainMargin(20, 2000, gm, gf)) << "window above the crossing";
        EXPECT_EQ(gm, 1e8);
        EXPECT_FALSE(l.phaseMargin(6.5, 2000, pm, pf));
        EXPECT_EQ(pm, 1e8);
        EXPECT_EQ(pf, 0);
    }
    // K e^(-sT)/s: -180 is crossed above 0 dB, -540 below it.
    BodeCurve delayed;
    const double f1 = 10, fs = 1e6;
    for (double f : sweepFrequencies(1, 100, 0.01)) {
        // In degrees this is -90 - 9 f: -180 at 10 Hz, where the gain is 2, and -540 at 50 Hz,
        // where it is 0.4. The margin must come from the second crossing. Neighbouring points
        // differ by at most about 21 degrees, so insertPoint leaves the phases as given.
        const double phase = -CurvePi / 2 - (CurvePi / 2) * f / f1;
        delayed.insertPoint(f, 2 * f1 / f, phase, -1);
    }
    double gm = 0, gf = 0;
    ASSERT_TRUE(delayed.gainMargin(1, 100, gm, gf));
    EXPECT_NEAR(gf, 50, 0.01);
    EXPECT_NEAR(gm, -20 * std::log10(0.4), 0.01);
    EXPECT_NEAR(delayed.points.back().phaseDeg, -90 - 900, 1e-6);
    (void)fs;
}

TEST(BodeCurveTest, BandwidthFindsTheLastDownwardCrossing) {
    auto curve = [](std::initializer_list<double> dbs) {
        BodeCurve c;
        double f = 1;
        for (double db : dbs) {
            // Points lie at 1, 2, 4, 8 and so on, which gives the frequencies used in the expected
            // values below.
            c.insertPoint(f, std::pow(10, db / 20), 0, -1);
            f *= 2;
        }
        return c;
    };
    double f = 0;
    EXPECT_FALSE(curve({0}).bandwidth3dB(0, 100, f));
    ASSERT_TRUE(curve({0, -1, -5}).bandwidth3dB(0, 100, f));
    // -3 dB lies halfway between -1 dB at 2 Hz and -5 dB at 4 Hz, so linear interpolation gives 3
    // Hz.
    EXPECT_NEAR(f, 2 * 0.5 + 4 * 0.5, 1e-9);
    ASSERT_TRUE(curve({0, -5, 0, -1, -7}).bandwidth3dB(0, 100, f)) << "a recovery clears the mark";
    // The drop between 1 and 2 Hz is cancelled by the return to 0 dB at 4 Hz. The last one runs
    // from -1 to -7 dB, and -3 dB is a third of the way from 8 to 16 Hz, about 10.67.
    EXPECT_NEAR(f, 8 * (4.0 / 6) + 16 * (2.0 / 6), 1e-9);
    EXPECT_FALSE(curve({0, -1, -2}).bandwidth3dB(0, 100, f));
    const double inf = std::numeric_limits<double>::infinity();
    BodeCurve zero;
    for (double fr : {1.0, 2.0, 4.0})
        zero.insertPoint(fr, 0.0, 0, -1);
    EXPECT_EQ(zero.points[0].gainDb, -inf);
    f = 123;
    EXPECT_FALSE(zero.bandwidth3dB(0, 100, f)) << "a loop of gain 0 has no bandwidth";
    // On failure the caller's variable is left as it was.
    EXPECT_EQ(f, 123);
    EXPECT_FALSE(curve({0, -2}).bandwidth3dB(0, 100, f));
    BodeCurve notch = curve({0, -1});
    notch.insertPoint(4, 0.0, 0, -1);
    // The curve does fall below -3 dB here, but interpolating towards minus infinity gives no
    // usable frequency, so the result is false.
    EXPECT_FALSE(notch.bandwidth3dB(0, 100, f)) << "no crossing into -inf dB";
}
