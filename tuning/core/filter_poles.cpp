#include "tuning/core/filter_poles.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "toolkit/text_functions.h"

namespace {

constexpr double polesTwoPi = 2.0 * std::numbers::pi;
constexpr double polesInfinite = std::numeric_limits<double>::infinity();

using PolesPoly = std::vector<double>; // ascending powers

// The Schur-Cohn step (Jury's table row by row): with |a0| < |an|, p has all
// roots inside the circle exactly when (an p(z) - a0 z^n p(1/z)) / z has.
// Strict comparisons put roots on the circle among the unstable.
bool polesSchurStable(PolesPoly a) {
    while (a.size() > 1) {
        const double lead = a.back(), last = a.front();
        if (!(std::abs(last) < std::abs(lead))) return false;
        const size_t n = a.size() - 1;
        PolesPoly next(n);
        double scale = 0;
        for (size_t j = 0; j < n; ++j) {
            next[j] = lead * a[j + 1] - last * a[n - 1 - j];
            scale = std::max(scale, std::abs(next[j]));
        }
        // Rescaled so that high degrees neither overflow nor vanish.
        if (!(scale > 0) || !std::isfinite(scale)) return false;
        for (double& v : next)
            v /= scale;
        a = std::move(next);
    }
    return true;
}

double polesQuadraticRadius(double c0, double c1, double c2) {
    const double disc = c1 * c1 - 4 * c2 * c0;
    if (disc < 0) return std::sqrt(c0 / c2);
    // The root of the larger magnitude without cancellation; the other from
    // the product of the roots.
    const double q = -0.5 * (c1 + std::copysign(std::sqrt(disc), c1));
    if (q == 0) return 0.0;
    return std::max(std::abs(q / c2), std::abs(c0 / q));
}

std::complex<double> polesEvaluateMonic(const PolesPoly& b, std::complex<double> z) {
    std::complex<double> v = 1.0;
    for (size_t i = b.size() - 1; i-- > 0;)
        v = v * z + b[i];
    return v;
}

// Durand-Kerner: all roots at once from points spread on a circle that
// holds every root (Cauchy's bound).
double polesDurandKerner(const PolesPoly& c) {
    const size_t n = c.size() - 1;
    PolesPoly b(c.size());
    double bound = 0;
    for (size_t i = 0; i <= n; ++i) {
        b[i] = c[i] / c[n];
        if (i < n) bound = std::max(bound, std::abs(b[i]));
    }
    std::vector<std::complex<double>> z(n);
    for (size_t k = 0; k < n; ++k)
        z[k] = std::polar(1.0 + bound, polesTwoPi * static_cast<double>(k) / static_cast<double>(n) + 0.4);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        double change = 0;
        for (size_t k = 0; k < n; ++k) {
            std::complex<double> den = 1.0;
            for (size_t j = 0; j < n; ++j)
                if (j != k) den *= z[k] - z[j];
            if (den == 0.0) den = 1e-12;
            const std::complex<double> step = polesEvaluateMonic(b, z[k]) / den;
            z[k] -= step;
            change = std::max(change, std::abs(step) / std::max(1.0, std::abs(z[k])));
        }
        if (!(change > 1e-15)) break;
    }
    double radius = 0;
    for (const auto& r : z)
        radius = std::max(radius, std::abs(r));
    return radius;
}

double polesLargestRadius(const PolesPoly& c) {
    switch (c.size() - 1) {
    case 1:
        return std::abs(c[0] / c[1]);
    case 2:
        return polesQuadraticRadius(c[0], c[1], c[2]);
    default:
        return polesDurandKerner(c);
    }
}

PolesPoly polesMultiply(const PolesPoly& a, const PolesPoly& b) {
    PolesPoly out(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            out[i + j] += a[i] * b[j];
    return out;
}

PolesPoly polesPower(const PolesPoly& p, size_t n) {
    PolesPoly out{1.0};
    for (size_t i = 0; i < n; ++i)
        out = polesMultiply(out, p);
    return out;
}

double polesValueAt(std::span<const double> c, size_t i) {
    return i < c.size() ? c[i] : 0.0;
}

} // namespace

PoleCheck polynomialPoles(std::span<const double> coefficients) {
    const PoleCheck unknown{false, polesInfinite};
    if (!std::all_of(coefficients.begin(), coefficients.end(), [](double v) { return std::isfinite(v); }))
        return unknown;
    PolesPoly c(coefficients.begin(), coefficients.end());
    while (!c.empty() && c.back() == 0)
        c.pop_back();
    if (c.empty()) return unknown;
    if (c.size() == 1) return {true, 0.0};
    const double radius = polesLargestRadius(c);
    return {polesSchurStable(c), std::isfinite(radius) ? radius : polesInfinite};
}

PoleCheck secondOrderPoles(double xi, double naturalFrequency, double fs) {
    const double w = polesTwoPi * naturalFrequency / fs;
    if (!(w > 0)) return {};
    // The builder's 1 + z^-1 (2 xi I + I^2), I = w z / (z - 1), times (z - 1)^2.
    const double c[] = {1.0 - 2.0 * xi * w, w * w + 2.0 * xi * w - 2.0, 1.0};
    return polynomialPoles(c);
}

PoleCheck firstOrderPoles(std::span<const double> coefficients, double fs, int kind) {
    const double w = polesTwoPi * polesValueAt(coefficients, 0) / fs, k = polesValueAt(coefficients, 1);
    // Without a frequency (and a lead without gain) the builders give a
    // constant: the pole cancels.
    if (kind < 0 || kind > 2 || w == 0 || (kind == 2 && k == 0)) return {};
    // The denominators 1 + I z^-1 and 1/k + I z^-1, times (z - 1) (and k).
    const double c[] = {(kind == 2 ? k * w : w) - 1.0, 1.0};
    return polynomialPoles(c);
}

PoleCheck rationalPoles(std::span<const double> denominator, int order, double fs, int form) {
    const size_t n = order > 0 ? static_cast<size_t>(order) : 0;
    if (form == 1) {
        PolesPoly c(n + 1);
        for (size_t i = 0; i <= n; ++i)
            c[i] = polesValueAt(denominator, i);
        return polynomialPoles(c);
    }
    if (form != 0) return {};
    // sum d_i x^i (z^-1 but for the highest), x = fs (1 - z^-1), times
    // z^n / fs^n: d_n (z-1)^n + sum_{i<n} d_i fs^(i-n) (z-1)^i z^(n-1-i).
    const PolesPoly zMinusOne{-1.0, 1.0};
    PolesPoly total(n + 1, 0.0);
    for (size_t i = 0; i <= n; ++i) {
        PolesPoly term = polesPower(zMinusOne, i);
        if (i < n) term.insert(term.begin(), n - 1 - i, 0.0);
        const double scale =
            polesValueAt(denominator, i) * std::pow(fs, static_cast<double>(i) - static_cast<double>(n));
        for (size_t j = 0; j < term.size(); ++j)
            total[j] += scale * term[j];
    }
    return polynomialPoles(total);
}

std::string poleCheckText(const PoleCheck& check) {
    return check.stable ? std::string() : printedC("unstable: pole radius %.3g", check.radius);
}
