#pragma once
// Figures over a bench's rounds, and the verdict on its goals.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

// The median (0 for none; the mean of the middle two for an even count).
inline double benchMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The value below which the share `q` (0..1) of `v` lies, between
// neighbours (0 for none).
inline double benchQuantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = std::clamp(q, 0.0, 1.0) * static_cast<double>(v.size() - 1);
    const auto below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

// The exit code of a run that could not measure on this machine (say, for
// want of a right it needs): no verdict, which scripts/bench reports apart.
constexpr int BenchSkipped = 77;

// The goals of one run. Each goal is printed as one line,
//   goal: <what>: met        or        goal: <what>: missed
// and the run's exit code is 2 when any goal was missed, so that a run
// whose output says "missed" never ends as if it had met its goals.
// (Exit code 1 stays with runs that failed.)
class BenchVerdict {
  public:
    // Prints the goal's line; returns `ok`.
    __attribute__((format(printf, 3, 4))) bool check(bool ok, const char* what, ...) {
        char text[512];
        va_list args;
        va_start(args, what);
        std::vsnprintf(text, sizeof text, what, args);
        va_end(args);
        std::printf("goal: %s: %s\n", text, ok ? "met" : "missed");
        std::fflush(stdout);
        ++(ok ? met_ : missed_);
        return ok;
    }
    int met() const { return met_; }
    int missed() const { return missed_; }
    int exitCode() const { return missed_ == 0 ? 0 : 2; }

  private:
    int met_ = 0, missed_ = 0;
};
