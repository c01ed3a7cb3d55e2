// The slaves' sample clock, plant blocks and the firmware side of the
// stepped-sine analyser: the sums it stores match the plant's response
// computed here, the windows end on period ends, and the layouts of both
// word sizes.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <numbers>

#include "raw_client.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/sim_engine.h"

using sim::Bytes;

namespace {

constexpr uint32_t dynFloat = sim::AddrFloatBit;
constexpr uint32_t dynSig = dynFloat | 0x1000, dynErr = dynFloat | 0x1004, dynY = dynFloat | 0x1008;

// The addresses go up in twos because a 32-bit value takes two 16-bit units on the word slave; the
// same table then serves both slaves without overlaps. Only the places of the sums and their float
// remainders differ.
std::vector<sim::SimVariable> dynAnalyserVars(uint32_t sums, uint32_t floats) {
    return {{"sig", dynSig, 4, true, 1, 0},
            {"err", dynErr, 4, true, 1, 0},
            {"y", dynY, 4, true, 1, 0},
            {"freqanl", 0x2000, 4, false, 1, 0},
            {"inject_addr", 0x2002, 4, false, 1, 0},
            {"in_faddr", 0x2004, 4, false, 1, 0},
            {"out_faddr", 0x2006, 4, false, 1, 0},
            {"inject_ampl", dynFloat | 0x2008, 4, true, 1, 0},
            {"inject_offs", dynFloat | 0x200A, 4, true, 1, 0},
            {"freq", dynFloat | 0x200C, 4, true, 1, 0},
            {"fstart_time", 0x200E, 4, false, 1, 0},
            {"sig_time", 0x2010, 4, false, 1, 0},
            {"fstart_count", 0x2012, 4, false, 1, 0},
            {"sig_count", 0x2014, 4, false, 1, 0},
            {"numerr_flag", 0x2016, 4, false, 1, 0},
            {"in_i_cos", sums, 4, false, 11, 0},
            {"in_i_cos_f", dynFloat | floats, 4, true, 7, 0}};
}

// Each slave's number is also its place in this list; measure() takes slave 1 to be the one with
// 64-bit sums.
std::vector<sim::SlaveSpec> dynNetwork() {
    sim::SlaveSpec normal;
    normal.number = 0;
    normal.name = "T";
    normal.coreType = 11;
    normal.sampleRate = 10000;
    normal.variables = dynAnalyserVars(0x3000, 0x3010);
    sim::SlaveSpec word;
    word.number = 1;
    word.name = "W";
    word.coreType = 12;
    word.wordSlave = true;
    word.sampleRate = 10000;
    word.variables = dynAnalyserVars(0x4000, 0x4020); // 64-bit sums: four 16-bit units each
    return {normal, word};
}

// The bits are copied with memcpy, since reading a uint32_t through a float pointer would be
// undefined behaviour.
float dynF(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
uint32_t dynBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// in and out hold the cosine sum as real part and its partner as imaginary part, so out / in is
// the complex gain. energy is filled for slave 0 only and stays 0 for the word slave.
struct DynResult {
    uint32_t idleCount = 0, dataCount = 0;
    std::complex<double> in, out;
    double energy = 0;
};

// The sample clock advances with requests, 64 samples each, so a run's length depends on the
// number of ticks and not on how fast the machine is.
class Dynamics : public ::testing::Test {
  protected:
    Dynamics() { engine.setSamplesPerRequest(64); }

    // One answered request to the slave: its clock runs 64 samples.
    void tick(int slave) {
        client.exchange(simtestSealed({0xAA, 0, static_cast<uint8_t>(slave), 0x00, 0, 0x20, 0}));
    }
    static Bytes simtestSealed(Bytes b) { return simtest::sealed(std::move(b)); }

    // Arms a run from `signal` on, measuring `in` -> `out`, and waits for its end.
    DynResult measure(int slave, double freq, uint32_t signal, uint32_t in, uint32_t out, int32_t idle,
                      int32_t data) {
        // The top four bits are masked off, because the engine's direct reads and writes here take
        // the plain address. The signal addresses stored below keep their float bit.
        const auto addr = [&](const char* n) { return *engine.addressOf(slave, n) & 0x0FFFFFFF; };
        engine.write32(slave, addr("inject_addr"), signal);
        engine.write32(slave, addr("in_faddr"), in);
        engine.write32(slave, addr("out_faddr"), out);
        engine.write32(slave, addr("inject_ampl"), dynBits(1.0f));
        engine.write32(slave, addr("freq"), dynBits(static_cast<float>(freq)));
        engine.write32(slave, addr("fstart_time"), static_cast<uint32_t>(idle));
        engine.write32(slave, addr("sig_time"), static_cast<uint32_t>(data));
        // The start goes last: the run must find its addresses, amplitude, frequency and window
        // lengths already set. freqanl falls back to 0 when the run has ended.
        engine.write32(slave, addr("freqanl"), 0xFFFFFFFF);
        // The bound keeps a run that never ends from hanging the test; 10000 ticks are 640000
        // samples, while two windows of 1000 samples need about 32 ticks.
        for (int i = 0; i < 10000 && engine.read32(slave, addr("freqanl")) != 0; ++i)
            tick(slave);
        EXPECT_EQ(engine.read32(slave, addr("freqanl")), 0u);
        DynResult r;
        r.idleCount = engine.read32(slave, addr("fstart_count"));
        r.dataCount = engine.read32(slave, addr("sig_count"));
        const uint32_t w = addr("in_i_cos"), f = addr("in_i_cos_f");
        const bool wide = slave == 1;
        // Each sum is stored as an integer part and a float remainder, which are added here. A
        // float takes two address units on the word slave, hence the step of 2. Remainder 2 is not
        // used: the output's begin at 3 and the energy's is 5.
        const auto rest = [&](int i) {
            return static_cast<double>(
                dynF(engine.read32(slave, f + static_cast<uint32_t>(i * (wide ? 2 : 1)))));
        };
        if (wide) {
            // A 64-bit sum fills four 16-bit units, so sum i begins at w + 4 * i.
            const auto l = [&](int i) {
                return static_cast<double>(
                    static_cast<int64_t>(engine.read64(slave, w + static_cast<uint32_t>(4 * i))));
            };
            r.in = {l(0) + rest(0), l(1) + rest(1)};
            r.out = {l(2) + rest(3), l(3) + rest(4)};
        } else {
            // Here a sum is split into two 32-bit words that do not lie side by side: h and lo are
            // their indexes. They are joined unsigned and only then read as signed, so a negative
            // sum comes out right: high FFFFFFFF with low FFFFFFFE gives -2.
            const auto hl = [&](int h, int lo) {
                const uint64_t u = static_cast<uint64_t>(engine.read32(slave, w + static_cast<uint32_t>(h)))
                                       << 32 |
                                   engine.read32(slave, w + static_cast<uint32_t>(lo));
                return static_cast<double>(static_cast<int64_t>(u));
            };
            // The two low words come first and the two high words after them: cosine 0 and 2, its
            // partner 1 and 3. The output repeats this from 5 on, and the energy has its low word
            // at 9 and its high word at 10.
            r.in = {hl(2, 0) + rest(0), hl(3, 1) + rest(1)};
            r.out = {hl(7, 5) + rest(3), hl(8, 6) + rest(4)};
            r.energy = hl(10, 9) + rest(5);
        }
        return r;
    }

    // The engine must stay declared before the client, which is built on it: members are
    // constructed in this order and destroyed in reverse.
    sim::SimEngine engine{dynNetwork()};
    simtest::InProcClient client{engine, false};
};

// b(e^-jθ)/a(e^-jθ).
std::complex<double> dynResponse(const std::vector<double>& b, const std::vector<double>& a, double theta) {
    // theta is the phase step per sample, 2π f / sample rate. Coefficient k belongs to a delay of
    // k samples, which turns the phase by -k theta.
    std::complex<double> nb, na;
    for (size_t k = 0; k < b.size(); ++k)
        nb += b[k] * std::polar(1.0, -theta * static_cast<double>(k));
    for (size_t k = 0; k < a.size(); ++k)
        na += a[k] * std::polar(1.0, -theta * static_cast<double>(k));
    return nb / na;
}

} // namespace

TEST(PlantOption, Forms) {
    sim::PlantSpec p;
    ASSERT_TRUE(sim::parsePlantOption("2:Xsig>Xy:0.5,0.25/1,-0.5", p));
    EXPECT_EQ(p.slave, 2);
    EXPECT_EQ(p.input + ">" + p.output, "Xsig>Xy");
    EXPECT_EQ(p.b, (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(p.a, (std::vector<double>{1, -0.5}));
    // The difference form takes no coefficients. p is reused, so input and output must be replaced
    // by the new text.
    ASSERT_TRUE(sim::parsePlantOption("0:ref-fb>err", p));
    EXPECT_EQ(p.input + "-" + p.subtrahend + ">" + p.output, "ref-fb>err");
    // A leading denominator coefficient of 0 is refused, since the output is solved by dividing by
    // it; so is 1e999, which is too large for a double.
    for (const char* bad : {"0:a>b", "0:a>b:1/0,1", "32:a>b:1/1", "0:a>b:1,/1", "0:a>b:1", "0:a b>c:1/1",
                            "x:a>b:1/1", "0:a-b>", "0:a>b:1/1e999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::parsePlantOption(bad, p));
    }
}

TEST_F(Dynamics, AnalyserMeasuresAPlantOnBothWordSizes) {
    // A damped biquad from the injected signal to y.
    const std::vector<double> b{0.2, 0.1, 0.05}, a{1.0, -0.6, 0.2};
    // Both slaves get the same plant, so one expected response serves both and a difference can
    // only come from the word size.
    for (int slave : {0, 1}) {
        sim::PlantSpec plant;
        plant.slave = slave;
        plant.input = "sig";
        plant.output = "y";
        plant.b = b;
        plant.a = a;
        ASSERT_TRUE(engine.addPlant(plant));
    }
    for (int slave : {0, 1}) {
        SCOPED_TRACE(slave);
        // 100 Hz at 10 kHz: 950 samples end at the period end 1000.
        const DynResult r = measure(slave, 100, dynSig, dynSig, dynY, 950, 950);
        EXPECT_EQ(r.idleCount, 1000u);
        EXPECT_EQ(r.dataCount, 1000u);
        const std::complex<double> want = dynResponse(b, a, 2 * std::numbers::pi * 100 / 10000);
        const std::complex<double> got =
            std::polar(std::abs(r.out) / std::abs(r.in), std::arg(r.out) - std::arg(r.in));
        EXPECT_NEAR(std::abs(got) / std::abs(want), 1.0, 1e-6);
        // remainder brings the phase difference into -π to π, so that two equal angles a full turn
        // apart still compare as equal.
        EXPECT_NEAR(std::remainder(std::arg(got) - std::arg(want), 2 * std::numbers::pi), 0.0, 1e-6);
        EXPECT_LT(std::arg(got), 0.0); // a lag reads negative
        if (slave == 0) {
            // E = Σ y²: for y = |G| sin, N |G|² / 2.
            EXPECT_NEAR(r.energy / (1000 * std::norm(want) / 2), 1.0, 1e-3);
        }
    }
    // The next run's switches: the numeric error flag, a zero input.
    engine.setAnalyserFault(0, sim::AnalyserFault::NumericError);
    // Only the flag matters in this run, so its sums are dropped.
    measure(0, 100, dynSig, dynSig, dynY, 100, 100);
    EXPECT_EQ(engine.read32(0, 0x2016), 1u);
    engine.setAnalyserFault(0, sim::AnalyserFault::ZeroInput);
    const DynResult zero = measure(0, 100, dynSig, dynSig, dynY, 100, 100);
    // The flag was left at 1 by the run before and must be cleared by this one.
    EXPECT_EQ(engine.read32(0, 0x2016), 0u);
    // The input sums are exactly zero while the output still has a response, the case in which out
    // / in has no meaning.
    EXPECT_EQ(std::abs(zero.in), 0.0);
    EXPECT_GT(std::abs(zero.out), 0.0);
}

TEST_F(Dynamics, DifferenceBlockClosesALoop) {
    // err = sig - y (y of the previous sample), y = G err: y/sig = G/(1 + z^-1 G),
    // y/err = G.
    const std::vector<double> b{0.3, 0.1}, a{1.0, -0.5};
    // The difference is added ahead of the plant, so err is formed before this sample's y exists
    // and uses the previous one. That delay is the z^-1 in the expected closed loop.
    sim::PlantSpec diff;
    ASSERT_TRUE(sim::parsePlantOption("0:sig-y>err", diff));
    ASSERT_TRUE(engine.addPlant(diff));
    sim::PlantSpec g;
    ASSERT_TRUE(sim::parsePlantOption("0:err>y:0.3,0.1/1,-0.5", g));
    ASSERT_TRUE(engine.addPlant(g));
    const double theta = 2 * std::numbers::pi * 250 / 10000;
    const std::complex<double> open = dynResponse(b, a, theta);
    // The polar term is the delay of one sample; at 250 Hz and 10 kHz theta is π/20.
    const std::complex<double> closed = open / (1.0 + std::polar(1.0, -theta) * open);
    struct LoopCase {
        const char* name;
        uint32_t in;
        std::complex<double> want;
    };
    // Both runs inject into sig with the loop closed; only the signal taken as input changes.
    // Measuring from err to y gives G alone although the loop is never opened.
    const LoopCase cases[] = {{"closed loop", dynSig, closed}, {"open loop", dynErr, open}};
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DynResult r = measure(0, 250, dynSig, c.in, dynY, 400, 400);
        // 400 samples are exactly ten periods, so the window is not lengthened as the 950 of the
        // other test is.
        EXPECT_EQ(r.idleCount, 400u); // 40 samples per period
        const std::complex<double> got = r.out / r.in;
        EXPECT_NEAR(std::abs(got - c.want) / std::abs(c.want), 0.0, 1e-5);
    }
}
