// The plot viewer's transform next to FFTW on the same data in the same run:
// the FFT window's whole path (copy of the plot's values, plan, transform,
// 2/n scaling, n complex outputs) against an FFTW real-to-complex plan
// (FFTW_ESTIMATE) and its execution. Prints both times and their ratio.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "grafvue/core/fft_transform.h"

namespace {

double benchSeconds(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of a few runs, at least 0.2 s of runs for small sizes.
template <typename F> double benchBest(F&& f) {
    double best = 1e30, spent = 0;
    for (int i = 0; i < 3 || (spent < 0.2 && i < 2000); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = benchSeconds(t0);
        best = std::min(best, s);
        spent += s;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Other sizes may be given as arguments.
    std::vector<long> sizes = {1000, 997, 1024, 3L << 18, 1000000, 1L << 20, 1L << 23, 1000003};
    if (argc > 1) sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    std::printf("%10s %14s %14s %8s %12s\n", "n", "grafvue ms", "fftw ms", "ratio", "max diff");
    for (long n : sizes) {
        std::vector<double> plot(static_cast<size_t>(n));
        uint32_t s = 1;
        for (auto& v : plot) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<double>(s >> 8) / 16777216.0 - 0.5;
        }
        std::vector<double> input(plot.size());
        std::vector<std::complex<double>> ours(plot.size());
        int result = 0;
        const double tOurs = benchBest([&] {
            std::memcpy(input.data(), plot.data(), plot.size() * sizeof(double));
            result = fftRun(input.data(), ours.data(), n, nullptr);
        });
        if (result != 0) {
            std::printf("%10ld failed with %d\n", n, result);
            return 1;
        }

        double* in = fftw_alloc_real(static_cast<size_t>(n));
        fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
        const double tFftw = benchBest([&] {
            fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
            std::memcpy(in, plot.data(), plot.size() * sizeof(double));
            fftw_execute(plan);
            fftw_destroy_plan(plan);
        });
        // The same spectrum (ours is scaled by 2/n).
        double diff = 0, largest = 0;
        for (long k = 0; k <= n / 2; ++k) {
            const std::complex<double> f(out[k][0], out[k][1]);
            diff = std::max(diff, std::abs(ours[static_cast<size_t>(k)] * (n / 2.0) - f));
            largest = std::max(largest, std::abs(f));
        }
        fftw_free(in);
        fftw_free(out);
        std::printf("%10ld %14.3f %14.3f %8.2f %12.2e\n", n, tOurs * 1e3, tFftw * 1e3, tOurs / tFftw, diff / largest);
    }
    return 0;
}
