/*
 * Runs a frequency response measurement on the controller through port_ and turns the sums it
 * collects into gain and phase. start points the controller at the signals and sets amplitude and
 * offset; then, for each frequency, startStep sets the windows and launches the run, poll follows
 * it until running is 0, and readResult fetches the sums. The amplitude and signal addresses
 * stored by start are used later by readResult and zeroInjection. Port failures pass through
 * failed, which returns the port's code with its error text.
 */
#include "tuning/core/freq_anal_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "toolkit/text_functions.h"

namespace {

// Reinterprets the bits of a word read from the controller as a float; a plain cast would convert
// the number instead.
float freqAnalFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

int freqAnalSampleCount(double rate, double samplesPerPeriod, double seconds, int minCycles) {
    const double r = samplesPerPeriod;
    // Rounds the window up to whole periods. At 8000 samples/s and 160 samples per period, 0.05 s
    // is 400 samples or 2.5 periods, so the result is 480; with minCycles 5 it is 800.
    const double n = r * std::ceil(std::max(rate * seconds, minCycles * r) / r);
    // A frequency of 0, below 0 or no number gives no window; nor does one
    // beyond what the controller's 32-bit counters hold.
    if (!(r > 0) || !std::isfinite(n) || n < 0 || n > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int>(n);
}

int64_t freqAnalJoin(uint32_t high, uint32_t low) {
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 0xFFFFFFFF with low 0xFFFFFFFE gives -2.
    return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
}

FreqAnalSums freqAnalSums(const uint32_t (&w)[FreqAnalSumWords], const float (&f)[FreqAnalSumFloats]) {
    FreqAnalSums s;
    // The two low words come first and then the two high words, so each value's halves lie two
    // apart; the energy's halves are adjacent. w[4] and f[2] are not used.
    s.iIn = static_cast<double>(freqAnalJoin(w[2], w[0])) + f[0];
    s.qIn = static_cast<double>(freqAnalJoin(w[3], w[1])) + f[1];
    s.iOut = static_cast<double>(freqAnalJoin(w[7], w[5])) + f[3];
    s.qOut = static_cast<double>(freqAnalJoin(w[8], w[6])) + f[4];
    // E's remainder follows the others' order: f[4] is Q_out's, and a small
    // output's E is no bigger than a remainder, so the wrong one spoils it.
    s.energy = static_cast<double>(freqAnalJoin(w[10], w[9])) + f[5];
    return s;
}

// The integers arrive already joined here. energy keeps its default, which does no harm because
// freqAnalPoint skips it for a wide slave.
FreqAnalSums freqAnalWideSums(const int64_t (&l)[FreqAnalWideSums], const float (&f)[FreqAnalWideFloats]) {
    FreqAnalSums s;
    s.iIn = static_cast<float>(l[0]) + f[0];
    s.qIn = static_cast<float>(l[1]) + f[1];
    s.iOut = static_cast<float>(l[2]) + f[3];
    s.qOut = static_cast<float>(l[3]) + f[4];
    return s;
}

FreqAnalPoint freqAnalPoint(const FreqAnalSums& s, double samples, double amplitude, bool wideSlave) {
    FreqAnalPoint p;
    const double in = std::sqrt(s.iIn * s.iIn + s.qIn * s.qIn);
    const double out = std::sqrt(s.iOut * s.iOut + s.qOut * s.qOut);
    p.gain = in != 0 ? out / in : 0.0;
    // The difference of two angles is not wrapped, so it can leave the range -pi to pi: 3.0 minus
    // -3.0 stays 6.0 radians.
    p.phase = std::atan2(s.qOut, s.iOut) - std::atan2(s.qIn, s.iIn);
    if (!wideSlave) {
        // Twice the magnitude over the sample count is the amplitude of the output's sine. With
        // out 500, 1000 samples, energy 500 and amplitude 1, a is 1 and extra is 1 / (2 * 500 /
        // 1000) = 1.
        const double a = 2 * out / samples;
        p.extra = a * a / (2 * s.energy * amplitude / samples);
    }
    return p;
}

// Must follow the failing call directly, before another port call can replace the error text.
int FreqAnalProtocol::failed(int rc, std::string& message) {
    message = port_.errorText();
    return rc;
}

int FreqAnalProtocol::start(const std::string& signal, const std::string& input, const std::string& output,
                            double amplitude, double offset, std::string& message) {
    // Cleared first, so that after a start that fails early zeroInjection does not write to
    // addresses from a previous run.
    signalAddress_ = FreqAnalNoAddress;
    offsetAddress_ = FreqAnalNoAddress;
    const std::string* names[3] = {&signal, &input, &output};
    const char* pointers[3] = {"inject_addr", "in_faddr", "out_faddr"};
    for (int i = 0; i < 3; ++i) {
        uint32_t address = 0;
        if (!port_.findVariable(*names[i], false, address)) {
            message = printedC(FreqAnalNotFoundText, names[i]->c_str());
            return FreqAnalNotFound;
        }
        // Stored before the write, so the signal can still be zeroed if that write or a later one
        // fails.
        if (i == 0) signalAddress_ = static_cast<int32_t>(address);
        if (int rc = port_.write32(pointers[i], address); rc != 0) return failed(rc, message);
    }
    amplitude_ = amplitude;
    if (int rc = port_.writeFloat("inject_ampl", static_cast<float>(amplitude)); rc != 0)
        return failed(rc, message);
    uint32_t offsetAt = 0;
    // The offset variable is optional: without it the run goes on with offset 0 and zeroInjection
    // leaves it out.
    if (port_.findVariable("inject_offs", true, offsetAt)) {
        offsetAddress_ = static_cast<int32_t>(offsetAt);
        offset_ = offset;
        if (int rc = port_.writeFloatAt(offsetAt, static_cast<float>(offset)); rc != 0)
            return failed(rc, message);
    } else {
        offset_ = 0.0;
    }
    return 0;
}

int FreqAnalProtocol::startStep(double frequency, double rate, double idleTime, double dataTime,
                                int minCycles, std::string& message) {
    const double perPeriod = rate / frequency;
    const int idle = freqAnalSampleCount(rate, perPeriod, std::max(idleTime, 0.0), 0);
    // The data window holds at least one period even for a time of 0, while the idle window may be
    // empty.
    const int data = freqAnalSampleCount(rate, perPeriod, std::max(dataTime, 0.0), std::max(1, minCycles));
    if (!(frequency > 0) || idle < 0 || data < 0) {
        message = printedC(FreqAnalBadFrequencyText, printedC("%g", frequency).c_str());
        return FreqAnalFailed;
    }
    idleSamples_ = idle;
    dataSamples_ = data;
    const auto window = [&](int samples) {
        // Each window is sent half a period short: 480 samples at 160 per period go out as 400. An
        // idle window of 0 becomes -80, which the signed step carries over as two's complement;
        // converting a negative double straight to unsigned would be undefined.
        return static_cast<uint32_t>(static_cast<int32_t>(samples - 0.5 * perPeriod));
    };
    if (int rc = port_.write32("fstart_time", window(idle)); rc != 0) return failed(rc, message);
    if (int rc = port_.write32("sig_time", window(data)); rc != 0) return failed(rc, message);
    if (int rc = port_.writeFloat("freq", static_cast<float>(frequency)); rc != 0) return failed(rc, message);
    // Written last, so the windows and the frequency are in place before the state that poll reads
    // as running is set.
    if (int rc = port_.write32("freqanl", 0xFFFFFFFFu); rc != 0) return failed(rc, message);
    return 0;
}

// running is the controller's state as a signed number, and 0 means the step has ended. It is set
// before the numeric error check, so it is valid even when that check fails.
int FreqAnalProtocol::poll(int& running, std::string& message) {
    uint32_t idle = 0, data = 0, state = 0;
    if (int rc = port_.read32("fstart_count", idle); rc != 0) return failed(rc, message);
    if (int rc = port_.read32("sig_count", data); rc != 0) return failed(rc, message);
    if (int rc = port_.read32("freqanl", state); rc != 0) return failed(rc, message);
    running = static_cast<int32_t>(state);
    idleCount_ = static_cast<int32_t>(idle);
    dataCount_ = static_cast<int32_t>(data);
    if (running != 0) return 0;
    // Once the step has ended, the planned totals replace the counters just read, so progress
    // finishes at the full figure.
    idleCount_ = idleSamples_;
    dataCount_ = dataSamples_;
    uint32_t flag = 0;
    if (int rc = port_.read32("numerr_flag", flag); rc != 0) return failed(rc, message);
    if (flag != 0) {
        message = FreqAnalNumericErrorText;
        return FreqAnalFailed;
    }
    return 0;
}

// point is assigned only after all reads have succeeded. For a wide slave samples stays 0, which
// is harmless since freqAnalPoint divides by it only in the other form.
int FreqAnalProtocol::readResult(bool wideSlave, FreqAnalPoint& point, std::string& message) {
    FreqAnalSums sums;
    double samples = 0;
    if (wideSlave) {
        int64_t l[FreqAnalWideSums] = {};
        uint32_t bits[FreqAnalWideFloats] = {};
        if (int rc = port_.readLongs("in_i_cos", l, FreqAnalWideSums); rc != 0) return failed(rc, message);
        if (int rc = port_.readWords("in_i_cos_f", bits, FreqAnalWideFloats); rc != 0)
            return failed(rc, message);
        float f[FreqAnalWideFloats];
        for (int i = 0; i < FreqAnalWideFloats; ++i)
            f[i] = freqAnalFloat(bits[i]);
        sums = freqAnalWideSums(l, f);
    } else {
        uint32_t w[FreqAnalSumWords] = {};
        uint32_t bits[FreqAnalSumFloats] = {};
        uint32_t n = 0;
        if (int rc = port_.readWords("in_i_cos", w, FreqAnalSumWords); rc != 0) return failed(rc, message);
        if (int rc = port_.readWords("in_i_cos_f", bits, FreqAnalSumFloats); rc != 0)
            return failed(rc, message);
        // The controller's own count is used for scaling here, not the planned dataSamples_.
        if (int rc = port_.read32("sig_count", n); rc != 0) return failed(rc, message);
        float f[FreqAnalSumFloats];
        for (int i = 0; i < FreqAnalSumFloats; ++i)
            f[i] = freqAnalFloat(bits[i]);
        sums = freqAnalSums(w, f);
        samples = static_cast<int32_t>(n);
    }
    point = freqAnalPoint(sums, samples, amplitude_, wideSlave);
    return 0;
}

// Can be called after a failed start as well, since just the addresses found so far are written.
// They are kept, so a repeated call writes the zeros again.
void FreqAnalProtocol::zeroInjection() {
    if (signalAddress_ != FreqAnalNoAddress) port_.writeZero(static_cast<uint32_t>(signalAddress_));
    if (offsetAddress_ != FreqAnalNoAddress) port_.writeZero(static_cast<uint32_t>(offsetAddress_));
}
