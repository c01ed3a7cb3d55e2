/*
 * Runs the sample clock of one slave, on which axes, plant blocks and the frequency analyser work
 * through shared memory. Plant options are parsed into a PlantSpec, which addPlant() resolves to
 * typed addresses and normalised coefficients. run() looks for an armed analyser before each
 * sample while none is active, then sampleOnce() injects, steps the axes and blocks and adds to
 * the sums, until finish() stores them. The order within a sample matters, because each stage
 * reads what the earlier ones have just written.
 */
#include "tools/simctl/sim_dynamics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

namespace sim {

namespace {

constexpr uint32_t dynamicsArmed = 0xFFFFFFFF; // "freqanl" = -1
// Period ends are found on the cycle count n·f/rate; this keeps a count that
// lands on a whole number by rounding (950 + 50 samples at 100 per period).
constexpr double dynamicsCycleSlack = 1e-9;

// Reads a comma-separated list and demands that each item is consumed whole and finite, so "1,,2",
// "1x" and "inf" fail. On failure `out` may hold the items read so far.
bool dynamicsNumbers(std::string_view text, std::vector<double>& out) {
    out.clear();
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string item(text.substr(0, comma));
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || end != item.c_str() + item.size() || !std::isfinite(v)) return false;
        out.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        // Text that ends here had a trailing comma, as in "1,2,".
        if (text.empty()) return false;
    }
    return !out.empty();
}

// The separators '-', '>', ':', '/' and ',' are not name characters, so "A-B-C" fails as a
// difference: its second name would be "B-C".
bool dynamicsName(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

long dynamicsCycles(long sample, double cyclesPerSample) {
    return static_cast<long>(std::floor(static_cast<double>(sample) * cyclesPerSample + dynamicsCycleSlack));
}

// A sum as a signed 64-bit whole part and a float remainder.
void dynamicsSplit(long double sum, int64_t& whole, float& rest) {
    const long double t = std::trunc(sum);
    whole = std::fabs(t) < 9.2e18L ? static_cast<int64_t>(t) : 0;
    rest = static_cast<float>(sum - static_cast<long double>(whole));
}

uint32_t dynamicsFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

// "0:U>Y:0.1/1,-0.9" gives slave 0, input U, output Y, b = {0.1} and a = {1, -0.9}. The result is
// built in a local, so `out` is untouched on failure.
bool parsePlantOption(std::string_view text, PlantSpec& out) {
    PlantSpec p;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string slave(text.substr(0, colon));
    char* end = nullptr;
    const long n = std::strtol(slave.c_str(), &end, 10);
    // The empty test is needed because strtol consumes nothing of an empty string and returns 0,
    // which would pass as slave 0.
    if (slave.empty() || end != slave.c_str() + slave.size() || n < 0 || n > 31) return false;
    p.slave = static_cast<int>(n);
    std::string_view rest = text.substr(colon + 1);
    const size_t arrow = rest.find('>');
    if (arrow == std::string_view::npos) return false;
    const std::string_view from = rest.substr(0, arrow);
    std::string_view to = rest.substr(arrow + 1);
    // A second colon, looked for only after the '>', tells a transfer function from a difference.
    const size_t coeffs = to.find(':');
    const std::string_view outName = to.substr(0, coeffs);
    if (!dynamicsName(outName)) return false;
    p.output = std::string(outName);
    if (coeffs == std::string_view::npos) {
        // A difference: "A-B".
        const size_t minus = from.find('-');
        if (minus == std::string_view::npos || !dynamicsName(from.substr(0, minus)) ||
            !dynamicsName(from.substr(minus + 1)))
            return false;
        p.input = std::string(from.substr(0, minus));
        p.subtrahend = std::string(from.substr(minus + 1));
        out = std::move(p);
        return true;
    }
    if (!dynamicsName(from)) return false;
    p.input = std::string(from);
    const std::string_view poly = to.substr(coeffs + 1);
    const size_t slash = poly.find('/');
    if (slash == std::string_view::npos || !dynamicsNumbers(poly.substr(0, slash), p.b) ||
        !dynamicsNumbers(poly.substr(slash + 1), p.a) || p.a.front() == 0.0)
        return false;
    out = std::move(p);
    return true;
}

SlaveDynamics::SlaveDynamics(const SlaveSpec& spec) : spec_(spec) {}

std::optional<SlaveDynamics::Typed> SlaveDynamics::variable(std::string_view name) const {
    for (const SimVariable& v : spec_.variables)
        if (v.name == name) return typedAt(v.address);
    return std::nullopt;
}

bool SlaveDynamics::addPlant(const PlantSpec& plant) {
    Block b;
    const auto in = variable(plant.input);
    const auto out = variable(plant.output);
    if (!in || !out) return false;
    b.in = *in;
    b.out = *out;
    if (!plant.subtrahend.empty()) {
        const auto minus = variable(plant.subtrahend);
        if (!minus) return false;
        b.minus = *minus;
        b.difference = true;
    } else {
        if (plant.a.empty() || plant.a.front() == 0.0 || plant.b.empty()) return false;
        // Dividing by a0 spares runBlock() the division: b = {2}, a = {4, -2} become 0.5 and -0.5,
        // so y = 0.5 x + 0.5 y[n-1]. a0 itself is not stored, and the histories start at zero.
        for (double c : plant.b)
            b.b.push_back(c / plant.a.front());
        for (size_t i = 1; i < plant.a.size(); ++i)
            b.a.push_back(plant.a[i] / plant.a.front());
        b.xs.assign(b.b.size(), 0.0);
        b.ys.assign(b.a.size(), 0.0);
    }
    blocks_.push_back(std::move(b));
    return true;
}

bool SlaveDynamics::addAxis(const std::string& prefix, const SlaveMemory& memory) {
    std::optional<SimAxis> axis = SimAxis::make(spec_, prefix, spec_.sampleRate, memory);
    if (!axis) return false;
    axes_.push_back(std::move(*axis));
    return true;
}

// The flag waits for arm() to consume it; both faults can be pending for the same run.
void SlaveDynamics::setFault(AnalyserFault fault) {
    (fault == AnalyserFault::NumericError ? nextNumericError_ : nextZeroInput_) = true;
}

bool SlaveDynamics::busy(const SlaveMemory& memory) const {
    if (!blocks_.empty() || !axes_.empty() || run_.active) return true;
    const auto armed = variable("freqanl");
    return armed && memory.read32(armed->address) == dynamicsArmed;
}

bool SlaveDynamics::runFunction(const std::string& name, SlaveMemory& memory) {
    bool ran = false;
    for (SimAxis& axis : axes_)
        ran = axis.runFunction(name, memory) || ran;
    return ran;
}

std::vector<StateBitValue> SlaveDynamics::axisStateBits(const SlaveMemory& memory) const {
    std::vector<StateBitValue> out;
    for (const SimAxis& axis : axes_)
        axis.stateBits(memory, out);
    return out;
}

void SlaveDynamics::arm(SlaveMemory& m) {
    // A fresh Run puts the sums, counts and phase back to zero.
    Run r;
    const auto number = [&](const char* name) {
        const auto v = variable(name);
        return v ? readTyped(m, *v) : 0.0;
    };
    const auto word = [&](const char* name) {
        const auto v = variable(name);
        return v ? m.read32(v->address) : 0u;
    };
    r.inject = typedAt(word("inject_addr"));
    r.in = typedAt(word("in_faddr"));
    r.out = typedAt(word("out_faddr"));
    r.amplitude = number("inject_ampl");
    r.offset = number("inject_offs");
    const double rate = spec_.sampleRate > 0 ? spec_.sampleRate : 20000.0;
    // At 200 Hz and 20000 samples per second this is 0.01, or 100 samples per period.
    r.cyclesPerSample = number("freq") / rate;
    r.idleTime = static_cast<int32_t>(word("fstart_time"));
    r.dataTime = static_cast<int32_t>(word("sig_time"));
    r.zeroInput = std::exchange(nextZeroInput_, false);
    // Without an idle time the data window starts at the first sample.
    r.inData = r.idleTime <= 0;
    r.active = true;
    run_ = r;
    for (const char* counter : {"fstart_count", "sig_count"})
        if (const auto v = variable(counter)) m.write32(v->address, 0);
    // On a slave without this flag the pending fault is not consumed.
    if (const auto flag = variable("numerr_flag"))
        m.write32(flag->address, std::exchange(nextNumericError_, false) ? 1 : 0);
}

void SlaveDynamics::finish(SlaveMemory& m) {
    Run& r = run_;
    r.active = false;
    const long double sums[5] = {r.iIn, r.qIn, r.iOut, r.qOut, r.energy};
    int64_t whole[5];
    float rest[5];
    for (int i = 0; i < 5; ++i)
        dynamicsSplit(sums[i], whole[i], rest[i]);
    const auto words = variable("in_i_cos");
    const auto floats = variable("in_i_cos_f");
    // `index` counts floats; the stride turns it into an address step.
    const auto putFloat = [&](int index, float f) {
        if (!floats) return;
        const uint32_t a = floats->address + static_cast<uint32_t>(index * m.strideAt(floats->address));
        m.write32(a, dynamicsFloatBits(f));
    };
    if (spec_.wordSlave) {
        // One 64-bit integer spans four 16-bit addresses, hence the step of 4. The energy is not
        // stored on such a slave.
        if (words)
            for (int i = 0; i < 4; ++i)
                m.write64(words->address + static_cast<uint32_t>(i * 4), static_cast<uint64_t>(whole[i]));
        const int restAt[4] = {0, 1, 3, 4};
        for (int i = 0; i < 4; ++i)
            putFloat(restAt[i], rest[i]);
    } else {
        // (h:l) pairs: I_in (w2:w0), Q_in (w3:w1), I_out (w7:w5), Q_out (w8:w6), E (w10:w9).
        const int low[5] = {0, 1, 5, 6, 9};
        const int high[5] = {2, 3, 7, 8, 10};
        const int restAt[5] = {0, 1, 3, 4, 5};
        if (words) {
            const int stride = m.strideAt(words->address);
            for (int i = 0; i < 5; ++i) {
                // The unsigned cast keeps the two's complement pattern: -12 is stored as low word
                // 0xFFFFFFF4 and high word 0xFFFFFFFF.
                const uint64_t u = static_cast<uint64_t>(whole[i]);
                m.write32(words->address + static_cast<uint32_t>(low[i] * stride), static_cast<uint32_t>(u));
                m.write32(words->address + static_cast<uint32_t>(high[i] * stride),
                          static_cast<uint32_t>(u >> 32));
            }
        }
        for (int i = 0; i < 5; ++i)
            putFloat(restAt[i], rest[i]);
    }
    // Cleared after the sums are stored, so a 0 means they are in place; left armed, run() would
    // start another analysis at the next sample.
    if (const auto a = variable("freqanl")) m.write32(a->address, 0);
}

void SlaveDynamics::runBlock(SlaveMemory& m, Block& b, const std::vector<uint32_t>& axisWrote) {
    double y = 0;
    if (b.difference) {
        y = readTyped(m, b.in) - readTyped(m, b.minus);
    } else {
        // Rotating backwards moves each entry one place older and the oldest to the front, where
        // the new input replaces it. The outputs are shifted only after the sum, so there ys[0] is
        // still y[n-1]. With b = {0.1} and a1 = -0.9, a constant input of 1 gives 0.1, then 0.19.
        std::rotate(b.xs.rbegin(), b.xs.rbegin() + 1, b.xs.rend());
        b.xs.front() = readTyped(m, b.in);
        for (size_t i = 0; i < b.b.size(); ++i)
            y += b.b[i] * b.xs[i];
        for (size_t i = 0; i < b.a.size(); ++i)
            y -= b.a[i] * b.ys[i];
        if (!b.ys.empty()) {
            std::rotate(b.ys.rbegin(), b.ys.rbegin() + 1, b.ys.rend());
            b.ys.front() = y;
        }
    }
    // Adding is right only when the axis has just overwritten the variable; otherwise the block
    // would add to its own value of the sample before, and the output would grow. The history
    // keeps y without the axis's share.
    const bool onTopOfAxis = std::find(axisWrote.begin(), axisWrote.end(), b.out.address) != axisWrote.end();
    writeTyped(m, b.out, onTopOfAxis ? readTyped(m, b.out) + y : y);
}

void SlaveDynamics::sampleOnce(SlaveMemory& m) {
    Run& r = run_;
    const double phi = 2 * std::numbers::pi * static_cast<double>(r.sample) * r.cyclesPerSample;
    if (r.active) writeTyped(m, r.inject, r.offset + r.amplitude * std::sin(phi));
    std::vector<uint32_t> axisWrote; // the block outputs an axis wrote in this sample
    for (SimAxis& axis : axes_)
        if (axis.step(m))
            for (const Block& b : blocks_)
                if (axis.writesTo(b.out.address)) axisWrote.push_back(b.out.address);
    // A block that reads the output of a later one sees the previous sample's value, which puts
    // one sample of delay into a loop closed that way.
    for (Block& b : blocks_)
        runBlock(m, b, axisWrote);
    if (!r.active) return;
    const long next = r.sample + 1;
    // True for the last sample of a period: at 0.01 cycles per sample, sample 99 qualifies because
    // the count goes from 0 to 1 at 100.
    const bool periodEnd =
        dynamicsCycles(next, r.cyclesPerSample) > dynamicsCycles(r.sample, r.cyclesPerSample);
    if (!r.inData) {
        ++r.idleCount;
        // With an idle time of 950 and 100 samples per period the window ends after 1000 samples,
        // so the data starts at a whole period.
        if (r.idleCount >= r.idleTime && periodEnd) r.inData = true;
    } else {
        const double x = r.zeroInput ? 0.0 : readTyped(m, r.in);
        const double y = readTyped(m, r.out);
        const double c = std::cos(phi), s = std::sin(phi);
        r.iIn += static_cast<long double>(x * c);
        r.qIn -= static_cast<long double>(x * s);
        r.iOut += static_cast<long double>(y * c);
        r.qOut -= static_cast<long double>(y * s);
        r.energy += static_cast<long double>(y * y);
        ++r.dataCount;
    }
    r.sample = next;
    if (const auto v = variable("fstart_count")) m.write32(v->address, static_cast<uint32_t>(r.idleCount));
    if (const auto v = variable("sig_count")) m.write32(v->address, static_cast<uint32_t>(r.dataCount));
    // The sample that ends the idle window also gets here with a period end but no data; the test
    // for a count above 0 stops a "sig_time" of 0 from finishing the run there.
    if (r.inData && r.dataCount > 0 && r.dataCount >= r.dataTime && periodEnd) finish(m);
}

void SlaveDynamics::run(SlaveMemory& m, long samples) {
    for (long i = 0; i < samples; ++i) {
        if (!run_.active) {
            const auto armed = variable("freqanl");
            if (armed && m.read32(armed->address) == dynamicsArmed) arm(m);
        }
        // Nothing in the loop could arm the analyser later, so the remaining samples can be
        // skipped.
        if (!run_.active && blocks_.empty() && axes_.empty()) return;
        sampleOnce(m);
    }
}

} // namespace sim
