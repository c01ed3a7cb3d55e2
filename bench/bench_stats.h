#pragma once
// Figures over a bench's rounds.
#include <algorithm>
#include <vector>

// The median (0 for none; the mean of the middle two for an even count).
inline double benchMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}
