/*
 * Turns an x range into the lengths, step counts, button states and label texts of four transform
 * methods. Lengths come first, since the step counts, the enabled flags and finally the texts all
 * derive from them.
 */
#include "grafvue/core/fft_window_setup.h"

#include <cinttypes>
#include <cstdio>

#include "grafvue/core/fft_transform.h"

namespace {

// The format must consume exactly one int64_t; output beyond 119 characters is cut off.
std::string setupFormat(const char* fmt, int64_t v) {
    char buf[120];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

FftWindowSetup fftWindowSetup(int32_t first, int32_t end, int32_t limit) {
    FftWindowSetup s;
    s.first = first;
    s.end = end;
    s.limit = limit;
    // Widened before subtracting, so extreme int32 bounds cannot overflow.
    const int64_t len = static_cast<int64_t>(end) - first;
    // A length of 1000 gives 1024; an empty or reversed range leaves 1.
    while (s.powerLength < len)
        s.powerLength *= 2;
    s.directSteps = len > 0 ? fftSteps(len) : 0;
    s.powerSteps = fftSteps(s.powerLength);
    s.enabled = {true, true, true, true};
    // With first 0, end 1000 and limit 1010, 1010 < 1024 disables only method 0.
    if (s.powerLength == len)
        s.enabled[0] = s.enabled[1] = s.enabled[2] = false;
    else if (limit < first + s.powerLength)
        s.enabled[0] = false;
    s.checked = 3;
    s.texts[0] = setupFormat("Extend to Power2,          %" PRId64 " steps", s.powerSteps);
    s.texts[1] = setupFormat("Extend to Power2 by zeros, %" PRId64 " steps", s.powerSteps);
    s.texts[2] = setupFormat("Extend to Power2 cycly,    %" PRId64 " steps", s.powerSteps);
    s.texts[3] = setupFormat("Direct FFT,                %" PRId64 " steps", s.directSteps);
    s.samplesText = setupFormat("     Samples: %" PRId64 "       ", len);
    s.powerText = setupFormat("Neer Power 2: %" PRId64 "       ", s.powerLength);
    return s;
}

std::string fftStepsText(int64_t steps) {
    return setupFormat("%" PRId64, steps) + "                steps: ";
}

std::string fftTotalStepsText(int64_t steps) {
    return setupFormat("Total steps: %" PRId64, steps);
}
