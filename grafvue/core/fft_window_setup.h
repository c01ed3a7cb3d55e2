#pragma once
// What the FFT window shows and allows for an x range, without drawing: the
// transform lengths, the step counts and texts of the four methods, and which
// methods the range permits.
#include <array>
#include <cstdint>
#include <string>

constexpr const char* FftWindowTitle = "FFT ver 1.0";

struct FftWindowSetup {
    int32_t first = 0, end = 0, limit = 0;
    int64_t powerLength = 1; // the smallest power of two >= end - first
    int64_t directSteps = 0, powerSteps = 0;
    std::array<bool, 4> enabled{};
    int checked = 3;
    std::array<std::string, 4> texts;
    std::string samplesText, powerText;

    // The method's transform length and step count.
    int64_t length(int method) const { return method == 3 ? static_cast<int64_t>(end) - first : powerLength; }
    int64_t steps(int method) const { return method == 3 ? directSteps : powerSteps; }
};

// "Extend to Power2", by zeros, cyclic (power-of-two length) and "Direct FFT"
// (the range's length) with their step counts; the extensions are disabled
// when the range is a power of two already, "Extend to Power2" alone when
// the record has no n samples from the range's first on. Direct is checked.
FftWindowSetup fftWindowSetup(int32_t first, int32_t end, int32_t limit);
// The line under the buttons ("%I64d" then the word "steps:") and the
// compact mode's "Total steps: %I64d".
std::string fftStepsText(int64_t steps);
std::string fftTotalStepsText(int64_t steps);
