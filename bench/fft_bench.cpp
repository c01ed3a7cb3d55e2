// The plot viewer's transform next to FFTW on the same data in the same run,
// both planned once outside the timed calls: our plan (FftPlan::build) and
// FFTW's real-to-complex plan made with FFTW_MEASURE, as its users run it;
// then the two are timed in turns on the same input, and the ratio is the
// median of the ratios of the rounds (benchPaired). Also prints the FFT
// window's whole path (copy of the values, plan, transform, 2/n scaling).
// Times are the thread's processor time. Goals: ours at most 2 x FFTW at
// lengths of the factors 2, 3 and 5, at most 8 x at other lengths (primes),
// and every result within 1e-12 of FFTW's; exits 2 when a goal is missed.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/bench_stats.h"
#include "grafvue/core/fft_transform.h"

namespace {

// Both transforms run on this one thread: its processor time leaves out
// the time other programs on a shared machine take while it waits.
double benchThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Calls per batch: enough (about 2 ms) for the clock's own cost not to count.
template <typename F> int benchBatchCalls(F&& f) {
    int calls = 1;
    for (double t0 = benchThreadSeconds(); benchThreadSeconds() - t0 < 2e-3 && calls < (1 << 20); calls *= 2)
        for (int i = 0; i < calls; ++i)
            f();
    return calls;
}

template <typename F> double benchBatch(F&& f, int calls) {
    const double t0 = benchThreadSeconds();
    for (int i = 0; i < calls; ++i)
        f();
    return (benchThreadSeconds() - t0) / calls;
}

// Seconds per call of the best of ten batches: the batch least disturbed.
template <typename F> double benchBest(F&& f) {
    const int calls = benchBatchCalls(f);
    double best = 1e30;
    for (int batch = 0; batch < 10; ++batch)
        best = std::min(best, benchBatch(f, calls));
    return best;
}

// Ours and FFTW in turns, a batch of each per round (which one goes first
// turns with the round), so that both meet the same moment of a shared
// machine: at a million points both are bound by the memory, whose speed
// other programs change from one second to the next. Seconds per call, the
// median of the rounds for each, and the median of the rounds' ratios.
struct BenchPair {
    double a = 0, b = 0, ratio = 0;
};
template <typename F, typename G> BenchPair benchPaired(F&& a, G&& b) {
    const int callsA = benchBatchCalls(a), callsB = benchBatchCalls(b);
    std::vector<double> ta, tb, ratios;
    for (int round = 0; round < 15; ++round) {
        const bool aFirst = round % 2 == 0;
        const double first = aFirst ? benchBatch(a, callsA) : benchBatch(b, callsB);
        const double second = aFirst ? benchBatch(b, callsB) : benchBatch(a, callsA);
        ta.push_back(aFirst ? first : second);
        tb.push_back(aFirst ? second : first);
        ratios.push_back(ta.back() / tb.back());
    }
    return {benchMedian(ta), benchMedian(tb), benchMedian(ratios)};
}

bool benchSmooth(long n) {
    for (long p : {2L, 3L, 5L})
        while (n % p == 0)
            n /= p;
    return n == 1;
}

struct BenchRow {
    double ours = 0, run = 0, fftw = 0, ratio = 0, diff = 0;
    bool failed = false;
};

BenchRow benchSize(long n) {
    BenchRow row;
    std::vector<double> plot(static_cast<size_t>(n));
    uint32_t s = 1;
    for (auto& v : plot) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<double>(s >> 8) / 16777216.0 - 0.5;
    }
    std::vector<std::complex<double>> ours(plot.size());
    FftPlan plan;
    if (!plan.build(n)) {
        row.failed = true;
        return row;
    }
    int result = 0;
    double* in = fftw_alloc_real(static_cast<size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
    // Measuring overwrites the arrays: the data goes in afterwards.
    fftw_plan fp = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
    std::memcpy(in, plot.data(), plot.size() * sizeof(double));
    const BenchPair pair = benchPaired([&] { result |= plan.transform(plot.data(), ours.data(), nullptr); },
                                       [&] { fftw_execute(fp); });
    row.ours = pair.a;
    row.fftw = pair.b;
    row.ratio = pair.ratio;
    // The window's whole path, for information: the plan is part of it.
    std::vector<double> input(plot.size());
    std::vector<std::complex<double>> scaled(plot.size());
    row.run = benchBest([&] {
        std::memcpy(input.data(), plot.data(), plot.size() * sizeof(double));
        result |= fftRun(input.data(), scaled.data(), n, nullptr);
    });
    double largest = 0;
    for (long k = 0; k <= n / 2; ++k) {
        const std::complex<double> f(out[k][0], out[k][1]);
        row.diff = std::max(row.diff, std::abs(ours[static_cast<size_t>(k)] - f));
        row.diff = std::max(row.diff, std::abs(scaled[static_cast<size_t>(k)] * (n / 2.0) - f));
        largest = std::max(largest, std::abs(f));
    }
    row.diff /= largest;
    row.failed = result != 0 || !(row.diff < 1e-12);
    fftw_destroy_plan(fp);
    fftw_free(in);
    fftw_free(out);
    return row;
}

// The worst ratio among the lengths of one goal, and where.
struct BenchWorst {
    double ratio = 0;
    long n = 0;
    int lengths = 0;
    void note(long at, double r) {
        ++lengths;
        if (r < ratio) return;
        ratio = r;
        n = at;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Other sizes may be given as arguments.
    std::vector<long> sizes = {1000,    1024,     65536,    3L << 18, 1000000, 1L << 20,
                               1594323, 1L << 23, 10000000, 997,      65537,   1000003};
    if (argc > 1) sizes.clear();
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    std::printf("%10s %10s %10s %10s %8s %6s %10s %s\n", "n", "ours ms", "fftw ms", "run ms", "ratio", "goal",
                "max diff", "");
    BenchWorst smooth, other;
    int failed = 0;
    for (long n : sizes) {
        const BenchRow row = benchSize(n);
        const double goal = benchSmooth(n) ? 2.0 : 8.0, ratio = row.ratio;
        failed += row.failed ? 1 : 0;
        if (!row.failed) (benchSmooth(n) ? smooth : other).note(n, ratio);
        std::printf("%10ld %10.3f %10.3f %10.3f %8.2f %6.0f %10.2e %s\n", n, row.ours * 1e3, row.fftw * 1e3,
                    row.run * 1e3, ratio, goal, row.diff,
                    row.failed      ? "FAILED"
                    : ratio <= goal ? "met"
                                    : "missed");
        std::fflush(stdout);
    }
    BenchVerdict verdict;
    verdict.check(failed == 0, "every transform within 1e-12 of FFTW's (%d of %zu failed)", failed,
                  sizes.size());
    if (smooth.lengths > 0)
        verdict.check(smooth.ratio <= 2.0,
                      "ours <= 2 x FFTW (FFTW_MEASURE) at 2^a 3^b 5^c (worst %.2f at %ld)", smooth.ratio,
                      smooth.n);
    if (other.lengths > 0)
        verdict.check(other.ratio <= 8.0, "ours <= 8 x FFTW at other lengths (worst %.2f at %ld)",
                      other.ratio, other.n);
    return verdict.exitCode();
}
