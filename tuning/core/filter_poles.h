#pragma once
// Whether a filter as the curve builders compute it can run: the poles of
// its z-domain transfer function, all strictly inside the unit circle for a
// stable filter. A filter with a pole on or outside the circle has no
// frequency response to speak of (its output grows without bound), so the
// windows mark it instead of presenting its curve and margins as real.
//
// The filters are those of BodeCurve's builders, with the same coefficients.
// Plain values and functions; nothing here touches windows.
#include <span>
#include <string>

struct PoleCheck {
    bool stable = true;
    double radius = 0.0; // the largest pole magnitude; +inf when it cannot be told
};

// The polynomial c[0] + c[1] z + ... + c[n] z^n (ascending powers). Zero
// highest coefficients lower the degree; a polynomial without a non-zero
// coefficient, or with a non-finite one, is unstable with radius +inf.
PoleCheck polynomialPoles(std::span<const double> coefficients);

// As fromSecondOrderFilter: a natural frequency not above 0 passes the
// signal unchanged (stable, radius 0).
PoleCheck secondOrderPoles(double xi, double naturalFrequency, double fs);
// As fromFirstOrderFilter, kinds 0 low pass, 1 lag, 2 lead. A PI (kind 3)
// counts as stable: its pole at z = 1 is the integrator it is there for.
PoleCheck firstOrderPoles(std::span<const double> coefficients, double fs, int kind);
// As fromRationalFunction (form 0 in s, 1 in z; order + 1 denominator values).
PoleCheck rationalPoles(std::span<const double> denominator, int order, double fs, int form);

// "unstable: pole radius 1.37", or "" for a stable filter.
std::string poleCheckText(const PoleCheck& check);
