// The transform against a plain DFT for lengths of every kind of factor,
// the step counts shown before a run, and stopping and running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "grafvue/core/fft_transform.h"

namespace {

std::vector<double> fftTestSignal(int64_t n) {
    std::vector<double> x(static_cast<size_t>(n));
    uint32_t s = 12345u + static_cast<uint32_t>(n);
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<double>(s >> 8) / static_cast<double>(1u << 24) - 0.5 + 0.25;
    }
    return x;
}

// The plain sum, from a table of the n roots of unity (angles in long double).
struct FftDirectSum {
    explicit FftDirectSum(int64_t n) : cosT(static_cast<size_t>(n)), sinT(static_cast<size_t>(n)) {
        for (int64_t e = 0; e < n; ++e) {
            const long double t = 2.0L * 3.14159265358979323846264338327950288L *
                                  static_cast<long double>(e) / static_cast<long double>(n);
            cosT[static_cast<size_t>(e)] = static_cast<double>(std::cos(t));
            sinT[static_cast<size_t>(e)] = static_cast<double>(std::sin(t));
        }
    }
    std::complex<double> bin(const std::vector<double>& x, int64_t k) const {
        const int64_t n = static_cast<int64_t>(x.size());
        double re = 0, im = 0;
        int64_t e = 0;
        for (int64_t j = 0; j < n; ++j) {
            re += x[static_cast<size_t>(j)] * cosT[static_cast<size_t>(e)];
            im -= x[static_cast<size_t>(j)] * sinT[static_cast<size_t>(e)];
            e += k;
            if (e >= n) e -= n;
        }
        return {re, im};
    }
    std::vector<double> cosT, sinT;
};

// Largest distance between the run's output and the direct sum at the given
// bins, relative to the largest output.
double fftRelativeError(int64_t n, const std::vector<int64_t>& bins) {
    std::vector<double> x = fftTestSignal(n), input = x;
    std::vector<std::complex<double>> out(static_cast<size_t>(n));
    EXPECT_EQ(fftRun(input.data(), out.data(), n, nullptr), 0);
    const FftDirectSum direct(n);
    double largest = 0, err = 0;
    for (const auto& c : out)
        largest = std::max(largest, std::abs(c));
    for (int64_t k : bins) {
        const std::complex<double> want = direct.bin(x, k) * (2.0 / static_cast<double>(n));
        err = std::max(err, std::abs(out[static_cast<size_t>(k)] - want));
    }
    return err / largest;
}

// The largest distance from a direct sum in long double at the given bins,
// relative to the largest output (whole spectrum), of the unscaled plan.
double fftPlanError(int64_t n, const std::vector<int64_t>& bins) {
    const std::vector<double> x = fftTestSignal(n);
    std::vector<std::complex<double>> out(static_cast<size_t>(n));
    FftPlan plan;
    EXPECT_TRUE(plan.build(n));
    EXPECT_EQ(plan.transform(x.data(), out.data(), nullptr), 0);
    double largest = 0, err = 0;
    for (const auto& c : out)
        largest = std::max(largest, std::abs(c));
    std::vector<long double> cosT(static_cast<size_t>(n)), sinT(static_cast<size_t>(n));
    for (int64_t e = 0; e < n; ++e) {
        const long double t = 2.0L * 3.14159265358979323846264338327950288L * static_cast<long double>(e) /
                              static_cast<long double>(n);
        cosT[static_cast<size_t>(e)] = std::cos(t);
        sinT[static_cast<size_t>(e)] = std::sin(t);
    }
    for (int64_t k : bins) {
        long double re = 0, im = 0;
        for (int64_t j = 0, e = 0; j < n; ++j, e = (e + k) % n) {
            re += x[static_cast<size_t>(j)] * cosT[static_cast<size_t>(e)];
            im -= x[static_cast<size_t>(j)] * sinT[static_cast<size_t>(e)];
        }
        const std::complex<double> want(static_cast<double>(re), static_cast<double>(im));
        err = std::max(err, std::abs(out[static_cast<size_t>(k)] - want));
    }
    return err / largest;
}

} // namespace

TEST(GrafvueFftTransform, MatchesTheDirectSumForEveryKindOfLength) {
    // 1, powers of two (odd and even count of halvings), small primes of
    // every radix, a prime beyond the radices (chirp convolution, alone and
    // as the half of an even length), mixed lengths.
    for (int64_t n :
         {1, 2, 3, 4, 5, 7, 8, 12, 16, 32, 60, 61, 67, 97, 194, 210, 201, 997, 1000, 1024, 2310}) {
        SCOPED_TRACE(n);
        std::vector<int64_t> all;
        for (int64_t k = 0; k < n; ++k)
            all.push_back(k);
        EXPECT_LT(fftRelativeError(n, all), 1e-9);
    }
    // Lengths past the cache block (blocked stages; 2^18 also with its last
    // stage's roots taken as it goes), also with the general radices: a
    // spread of bins.
    for (int64_t n : {3 * 32768, 1 << 18, 2 * 3 * 5 * 7 * 11 * 17}) {
        SCOPED_TRACE(n);
        EXPECT_LT(fftRelativeError(n, {0, 1, 2, 3, n / 3, n / 2, n / 2 + 1, n - 2, n - 1}), 1e-9);
    }
}

// Rounding only: within a few units of 1e-16 per halving of the length, at
// every bin of short lengths and a spread of bins of long ones. The cases
// reach each path of the plan: 1 and 2, the radix-2 stage among radix 4,
// radices 3 and 5, the general radix, the chirp convolution for an odd
// prime and as the half of an even length, blocks of the cache (several,
// and a count of blocks that is not a multiple of four), the outermost
// stage whose roots are taken as it goes; the innermost radix 2, 4 and 8
// done while gathering; the unpacking of an even length from a table of its
// own (up to 2^15) and from the root tables (2^16 and up); the outer stages
// in place (up to 2^15 points) and in tiles in the caller's output and, for
// a chirp convolution of 2^16 points, in narrower tiles there and in a
// buffer of the plan's own.
TEST(GrafvueFftTransform, WithinRoundingOfTheSizeAtEveryPath) {
    struct Case {
        int64_t n;
        bool allBins;
    } cases[] = {{1, true},         {2, true},        {3, true},        {8, true},
                 {12, true},        {16, true},       {512, true},      {1000, true},
                 {1023, true},      {997, true},      {2 * 1031, true}, {2 * 2053, true},
                 {1 << 16, false},  {3 << 15, false}, {1 << 18, false}, {2 * 3 * 5 * 7 * 11 * 17, false},
                 {2 * 16411, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<int64_t> bins;
        if (c.allBins) {
            for (int64_t k = 0; k < c.n; ++k)
                bins.push_back(k);
        } else {
            bins = {0, 1, 2, 3, 5, c.n / 4 + 1, c.n / 3, c.n / 2 - 1, c.n / 2, c.n / 2 + 1, c.n - 3, c.n - 1};
        }
        const double tolerance = 4e-16 * (1.0 + std::log2(static_cast<double>(c.n)));
        EXPECT_LT(fftPlanError(c.n, bins), tolerance);
    }
}

// Blocks are gathered a cache line at a time from wherever the line starts:
// the input at any place in memory gives the same spectrum to the bit.
TEST(GrafvueFftTransform, SameSpectrumWhereverTheInputLies) {
    for (int64_t n : {int64_t{1} << 16, int64_t{3} << 15, int64_t{2} * 4099}) {
        SCOPED_TRACE(n);
        const std::vector<double> x = fftTestSignal(n);
        FftPlan plan;
        ASSERT_TRUE(plan.build(n));
        std::vector<std::complex<double>> first(static_cast<size_t>(n)), out(static_cast<size_t>(n));
        std::vector<double> shifted(static_cast<size_t>(n + 8));
        for (size_t offset = 0; offset < 8; ++offset) {
            std::copy(x.begin(), x.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
            ASSERT_EQ(
                plan.transform(shifted.data() + offset, offset == 0 ? first.data() : out.data(), nullptr), 0);
            if (offset > 0) {
                EXPECT_TRUE(out == first) << offset;
            }
        }
    }
}

TEST(GrafvueFftTransform, ScalesByTwoOverNIndexZeroIncluded) {
    std::vector<double> c(8, 1.5);
    std::vector<std::complex<double>> out(8);
    ASSERT_EQ(fftRun(c.data(), out.data(), 8, nullptr), 0);
    EXPECT_NEAR(out[0].real(), 3.0, 1e-12);
    EXPECT_NEAR(out[0].imag(), 0.0, 1e-12);
    for (size_t k = 1; k < 8; ++k)
        EXPECT_NEAR(std::abs(out[k]), 0.0, 1e-12) << k;

    // A cosine at bin 3 of 1000 gives amplitude 1 at 3 and at 997.
    std::vector<double> cosine(1000);
    for (size_t j = 0; j < cosine.size(); ++j)
        cosine[j] = std::cos(2 * M_PI * 3 * static_cast<double>(j) / 1000);
    std::vector<std::complex<double>> spectrum(1000);
    ASSERT_EQ(fftRun(cosine.data(), spectrum.data(), 1000, nullptr), 0);
    EXPECT_NEAR(spectrum[3].real(), 1.0, 1e-12);
    EXPECT_NEAR(spectrum[997].real(), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(spectrum[4]), 0.0, 1e-12);
}

TEST(GrafvueFftTransform, StepCounts) {
    struct Case {
        int64_t n, steps, factor;
    } cases[] = {
        {1, 0, 1},
        {2, 2, 2},
        {997, 996 * 997, 997},
        {1024, 10 * 1024, 2},
        {65536, 16 * 65536, 2},
        {12, 12 * (1 + 1 + 2), 2},
        {1000, 1000 * (3 + 3 * 4), 2},
        {49, 49 * 12, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(fftSteps(c.n), c.steps);
        EXPECT_EQ(fftSmallestFactor(c.n), c.factor);
    }
    // The recursion as written: p * S(m / p) + (p - 1) * m.
    for (int64_t m : {360, 1001, 4096, 999983}) {
        const int64_t p = fftSmallestFactor(m);
        EXPECT_EQ(fftSteps(m), p * fftSteps(m / p) + (p - 1) * m) << m;
    }
}

TEST(GrafvueFftTransform, ProgressStopAndMemory) {
    const int64_t n = 1 << 16;
    std::vector<double> x = fftTestSignal(n);
    std::vector<std::complex<double>> out(static_cast<size_t>(n));

    FftProgress progress;
    progress.total = fftSteps(n);
    ASSERT_EQ(fftRun(x.data(), out.data(), n, &progress), 0);
    EXPECT_GE(progress.done.load(), progress.total * 99 / 100);
    EXPECT_LE(progress.done.load(), progress.total);

    FftProgress stopped;
    stopped.total = 100;
    stopped.stop = true;
    EXPECT_EQ(fftRun(x.data(), out.data(), n, &stopped), 1);
    EXPECT_EQ(fftRun(x.data(), out.data(), 997, &stopped), 1);

    // Every allocation of a run in turn fails: always -1, never a crash.
    for (int64_t len : {int64_t{1024}, int64_t{997}, int64_t{999}}) {
        int failures = 0;
        for (int k = 0; k < 40; ++k) {
            setFftAllocationFailureAfter(k);
            const int r = fftRun(x.data(), out.data(), len, nullptr);
            setFftAllocationFailureAfter(-1);
            if (r == 0) break;
            EXPECT_EQ(r, -1) << len << " " << k;
            ++failures;
        }
        EXPECT_GT(failures, 0) << len;
        EXPECT_LT(failures, 40) << len;
    }
}
