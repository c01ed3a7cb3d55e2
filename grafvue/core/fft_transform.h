#pragma once
// The discrete Fourier transform of the plot viewer (and of axlink's fftrun):
// a mixed-radix transform of any length that splits by the smallest factor
// first. A plan holds the factors and every twiddle factor, computed once;
// the transform then runs the stages iteratively (radix 4 and 2, 3, 5, and a
// general radix for other primes up to 64). A length with a prime factor
// above 64 goes through Bluestein's chirp convolution on a power of two, so
// every length costs n log n.
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

// The smallest divisor of m from 2 up to floor(sqrt(m)), or m itself.
int64_t fftSmallestFactor(int64_t m);
// The step count shown before a run: 0 for 1, else p * fftSteps(m / p) +
// (p - 1) * m with p the smallest factor of m.
int64_t fftSteps(int64_t m);

// Shared between a running transform and the window that shows it: the
// transform adds to `done` as it goes (scaled to `total`) and ends with
// result 1 as soon as it sees `stop`.
struct FftProgress {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    int64_t total = 0;
};

class FftComplexPlan;
class FftRoots;
struct FftTicker;

// The plan of a transform of n real values.
class FftPlan {
  public:
    FftPlan();
    ~FftPlan();
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    // Computes factors and twiddles for length n (n >= 1). False when the
    // memory is not there.
    bool build(int64_t n);
    int64_t size() const { return n_; }

    // The full spectrum of x[0 .. n-1]: out[k] = sum x[j] W^(jk), W =
    // exp(-2 pi i / n), all n values (the upper half by conjugate symmetry).
    // Returns 0 when done, 1 when `progress` asked to stop, -1 when memory
    // ran out. `progress` may be null.
    int transform(const double* x, std::complex<double>* out, FftProgress* progress) const;

  private:
    bool transformEven(const double* x, std::complex<double>* out, FftTicker& ticker) const;
    int64_t n_ = 0;
    std::unique_ptr<FftComplexPlan> half_; // n/2 complex points (even n)
    std::unique_ptr<FftComplexPlan> full_; // n complex points (odd n)
    std::unique_ptr<FftRoots> post_;       // W^k for the even-length unpacking
};

// What the FFT window's run does with the plot's values: plan, transform,
// and every output (index 0 included) times 2 / n. `x` holds n values and
// may be overwritten; `out` receives n values. 0 done, 1 stopped, -1 memory.
int fftRun(double* x, std::complex<double>* out, int64_t n, FftProgress* progress);

// Test hook: the next `n` allocations of a plan or a transform succeed and
// the one after fails as if memory ran out; negative (the default) never.
void setFftAllocationFailureAfter(int n);
