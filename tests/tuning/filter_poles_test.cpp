// Filter stability: the largest pole radius of the filters as the curve
// builders compute them, and the verdict on or outside the unit circle.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "tuning/core/filter_poles.h"

namespace {

// The radius expected when no poles can be computed from the input; it always goes with an
// unstable verdict here.
constexpr double Inf = std::numeric_limits<double>::infinity();

// Ascending coefficients of the monic polynomial with these roots.
std::vector<double> fromRoots(const std::vector<std::complex<double>>& roots) {
    // Multiplies by (z - r) for one root at a time: each coefficient moves up one power and is
    // also subtracted times r. Roots 0.5 and -0.3 give {-0.15, -0.2, 1}. Only real parts are
    // returned, so complex roots must be passed in conjugate pairs.
    std::vector<std::complex<double>> c{1.0};
    for (const auto& r : roots) {
        std::vector<std::complex<double>> next(c.size() + 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i + 1] += c[i];
            next[i] -= r * c[i];
        }
        c = next;
    }
    std::vector<double> out;
    for (const auto& v : c)
        out.push_back(v.real());
    return out;
}

struct Case {
    const char* name;
    PoleCheck got;
    bool stable;
    double radius;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.stable, c.stable);
        // Infinity needs an exact comparison, because the difference of two infinities is not a
        // number. Other radii may be off by 0.5 percent, and by at least 0.0005 so that a radius
        // of 0 has some room too.
        if (std::isinf(c.radius))
            EXPECT_EQ(c.got.radius, c.radius);
        else
            EXPECT_NEAR(c.got.radius, c.radius, 0.005 * std::max(c.radius, 0.1));
    }
}

} // namespace

TEST(FilterPoles, SecondOrderSections) {
    // With w = 2 pi f / fs, 1 kHz at 16 kHz gives w = 0.3927 and a radius of sqrt(1 - 2 * 0.707 *
    // w) = 0.6669. The limit for this damping lies between 2.6 and 2.7 kHz, well below half the
    // sampling rate.
    expectCases({
        {"low pass 1 kHz at 16 kHz", secondOrderPoles(0.707, 1000, 16000), true, 0.6669},
        {"notch at fs/4, xi 0.3", secondOrderPoles(0.3, 4000, 16000), false, 1.368},
        {"low pass 9 kHz at 16 kHz", secondOrderPoles(0.707, 9000, 16000), false, 15.74},
        {"low pass 2.6 kHz at 16 kHz", secondOrderPoles(0.707, 2600, 16000), true, 0.9522},
        {"low pass 2.7 kHz at 16 kHz", secondOrderPoles(0.707, 2700, 16000), false, 1.0840},
        {"low pass 3 kHz at 16 kHz", secondOrderPoles(0.707, 3000, 16000), false, 1.4982},
        {"switched off", secondOrderPoles(0.707, 0, 16000), true, 0},
        {"unreadable damping", secondOrderPoles(std::nan(""), 1000, 16000), false, Inf},
    });
}

TEST(FilterPoles, FirstOrderAndRationalBlocks) {
    const double lowPass[] = {1000}, fast[] = {7000}, lead[] = {1000, 10}, noGain[] = {1000, 0};
    const double pi[] = {1000, 1, 300};
    // s^2 + 1.414 w s + w^2 and s^2 + w s, as the blocks hold them: monic, ascending.
    const double w = 2 * std::numbers::pi * 100;
    const double sLowPass[] = {w * w, 1.414 * w, 1}, sIntegrator[] = {0, w, 1};
    const std::vector<double> zStable = fromRoots({0.5, -0.3, {0.2, 0.6}, {0.2, -0.6}, 0.9});
    const std::vector<double> zOutside = fromRoots({0.5, -0.3, {0.2, 0.6}, {0.2, -0.6}, -1.1});
    const std::vector<double> zOnCircle = fromRoots({1.0, -0.5, 0.25});
    // The first-order radii follow |1 - w|: 1 kHz at 20 kHz gives 0.6858, and 7 kHz gives w =
    // 2.1991 and 1.1991. The lead's gain multiplies w, so |1 - 3.1416| = 2.1416. A radius of
    // exactly 1 counts as unstable.
    expectCases({
        {"low pass 1 kHz", firstOrderPoles(lowPass, 20000, 0), true, 0.6858},
        {"lag beyond fs/pi", firstOrderPoles(fast, 20000, 1), false, 1.1991},
        {"lead 1 kHz k 10", firstOrderPoles(lead, 20000, 2), false, 2.1416},
        {"lead without gain", firstOrderPoles(noGain, 20000, 2), true, 0},
        {"PI", firstOrderPoles(pi, 20000, 3), true, 0},
        {"z degree 5 inside", rationalPoles(zStable, 5, 20000, 1), true, 0.9},
        {"z degree 5 outside", rationalPoles(zOutside, 5, 20000, 1), false, 1.1},
        {"z root on the circle", rationalPoles(zOnCircle, 3, 20000, 1), false, 1.0},
        {"s low pass 100 Hz", rationalPoles(sLowPass, 2, 20000, 0), true, 0.9775},
        {"s integrator", rationalPoles(sIntegrator, 2, 20000, 0), false, 1.0},
        {"z all zero", rationalPoles(std::vector<double>(4, 0.0), 3, 20000, 1), false, Inf},
    });
}

TEST(FilterPoles, Text) {
    // The radius is shown with three significant digits, 1.368 as 1.37 and 15.74 as 15.7. A stable
    // filter gives an empty text.
    EXPECT_EQ(poleCheckText(secondOrderPoles(0.3, 4000, 16000)), "unstable: pole radius 1.37");
    EXPECT_EQ(poleCheckText(secondOrderPoles(0.707, 9000, 16000)), "unstable: pole radius 15.7");
    EXPECT_EQ(poleCheckText(secondOrderPoles(0.707, 1000, 16000)), "");
}
