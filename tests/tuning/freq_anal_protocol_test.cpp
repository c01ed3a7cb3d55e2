// The stepped-sine protocol: sample counts, the (h:l) sums, refused
// frequencies, and whole sweeps against the simulated controller with a
// biquad plant, on both word sizes, through the controller network.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "tests/fixtures/xnr_fixture.h"
#include "tests/mainwin/mainwin_support.h"
#include "tests/support/scoped_env.h"
#include "tools/simctl/transports.h"
#include "tuning/ui/freq_anal_port.h"

namespace {

// Checks the stepped-sine measurement from its arithmetic up to whole exchanges with a simulated
// controller. The fixture puts the same second-order plant on two slaves, and each measured point
// is compared with that plant's closed-form response. A measurement names its signals once with
// start, then runs startStep, poll until nothing is running, and readResult for each frequency.
// The injection stays set up between frequencies, so the tests end with zeroInjection.
class FreqAnalNet : public mwtest::SimNetFixture {
  protected:
    std::string writeDb(const std::string& parent) override { return xnrfix::writeAnalyserDb(parent); }
    void SetUp() override {
        mwtest::SimNetFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below could use an engine that was never made.
        if (HasFatalFailure()) return;
        // Requests move the simulated clock: 400 samples are 20 ms at 20 kHz, so polling itself
        // lets a measurement finish.
        engine->setSamplesPerRequest(400);
        for (int slave : {0, 1}) {
            sim::PlantSpec plant;
            const std::string p = slave == 0 ? "T" : "TW";
            // Slave 1 gives "1:TWsig>TWy:" and the coefficients, numerator before the slash. They
            // must stay equal to those in freqAnalBiquad.
            ASSERT_TRUE(sim::parsePlantOption(
                std::to_string(slave) + ":" + p + "sig>" + p + "y:0.2,0.1,0.05/1,-0.6,0.2", plant));
            ASSERT_TRUE(engine->addPlant(plant));
        }
    }

    // Measures one frequency; the point, or a failure code.
    int measure(FreqAnalProtocol& protocol, XnrFreqAnalPort& port, double f, FreqAnalPoint& point) {
        std::string message;
        if (int rc = protocol.startStep(f, port.sampleRate(), 0.1, 0.1, 1, message); rc != 0) return rc;
        int running = 1;
        for (int polls = 0; running != 0; ++polls) {
            if (int rc = protocol.poll(running, message); rc != 0) return rc;
            // Bounds a measurement that never finishes; -2 comes from this helper, other failure
            // codes from the protocol.
            if (polls > 2000) return -2;
        }
        return protocol.readResult(port.wideSlave(), point, message);
    }

    // z1 is a delay of one sample. At 0 Hz it is 1 and the gain is 0.35 / 0.6, about 0.583.
    static std::complex<double> freqAnalBiquad(double f, double rate) {
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);
        return (0.2 + 0.1 * z1 + 0.05 * z1 * z1) / (1.0 - 0.6 * z1 + 0.2 * z1 * z1);
    }
};

} // namespace

TEST(FreqAnalProtocolTables, SampleCountsSumsAndRefusedFrequencies) {
    struct CountCase {
        double rate, perPeriod, seconds;
        int minCycles, samples;
    };
    // The time is raised to the minimum cycles: 0.001 s at 10 kHz is 10 samples, one period, so
    // three cycles need 30. A zero or NaN period gives -1, as does 1e6 s at 20 kHz, whose 2e10
    // samples overflow a 32-bit int.
    const CountCase counts[] = {
        {10000, 100, 0.1, 0, 1000}, {10000, 100, 0.1, 1, 1000}, {10000, 10, 0.001, 3, 30},
        {10000, 100, 0, 0, 0},      {10000, 0, 0.1, 1, -1},     {10000, NAN, 0.1, 1, -1},
        {20000, 3, 1e6, 1, -1},
    };
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(freqAnalSampleCount(c.rate, c.perPeriod, c.seconds, c.minCycles), c.samples);
    }
    // The high word comes first and carries the sign; the low word is unsigned.
    EXPECT_EQ(freqAnalJoin(0xFFFFFFFF, 0xFFFFFFFF), -1);
    EXPECT_EQ(freqAnalJoin(1, 0), int64_t{1} << 32);
    EXPECT_EQ(freqAnalJoin(0, 0xFFFFFFFF), int64_t{0xFFFFFFFF});
    // The sums: words and remainders; E has its own, after Q_out's.
    const uint32_t w[FreqAnalSumWords] = {0xFFFFFFFF, 5, 0xFFFFFFFF, 0, 77, 10, 0, 0, 0, 3, 1};
    // Low words precede their high words: iIn joins w[2] and w[0] to -1, plus 0.5 is -0.5. The
    // energy is 2^32 + 3 from w[10] and w[9], plus f[5]. The values 77, 9 and 100 must not show up
    // in any sum.
    const float f[FreqAnalSumFloats] = {0.5f, 0.25f, 9, 0.125f, -0.5f, 0.75f, 100};
    const FreqAnalSums s = freqAnalSums(w, f);
    EXPECT_EQ(s.iIn, -0.5);
    EXPECT_EQ(s.qIn, 5.25);
    EXPECT_EQ(s.iOut, 10.125);
    EXPECT_EQ(s.qOut, -0.5);
    EXPECT_EQ(s.energy, 4294967299.0 + 0.75);
    // No input: gain 0.
    EXPECT_EQ(freqAnalPoint(FreqAnalSums{0, 0, 1, 1, 1}, 10, 1, false).gain, 0.0);
}

TEST_F(FreqAnalNet, SweepsAndSinglesMatchThePlantOnBothWordSizes) {
    struct SlaveCase {
        int slave;
        const char* prefix;
        double tolerance;
    };
    const SlaveCase slaves[] = {{0, "T", 1e-6}, {1, "TW", 1e-5}};
    for (const SlaveCase& sc : slaves) {
        SCOPED_TRACE(sc.prefix);
        XnrFreqAnalPort port(*net, sc.slave);
        EXPECT_EQ(port.sampleRate(), 20000.0);
        EXPECT_EQ(port.wideSlave(), sc.slave == 1);
        FreqAnalProtocol protocol(port);
        std::string message;
        const std::string p = sc.prefix;
        ASSERT_EQ(protocol.start(p + "sig", p + "sig", p + "y", 10.0, 0.0, message), 0) << message;
        EXPECT_EQ(protocol.offsetAddress() == FreqAnalNoAddress,
                  sc.slave == 1); // no "inject_offs" on the twin
        // The decades 5..5000 Hz and two whole-period singles.
        for (double f : {5.0, 50.0, 500.0, 5000.0, 40.0, 2500.0}) {
            // One period is 4000 samples at 5 Hz, longer than 0.1 s, and 4 samples at 5000 Hz.
            SCOPED_TRACE(f);
            FreqAnalPoint point;
            ASSERT_EQ(measure(protocol, port, f, point), 0);
            const std::complex<double> want = freqAnalBiquad(f, 20000);
            EXPECT_NEAR(point.gain / std::abs(want), 1.0, sc.tolerance);
            // The remainder wraps the difference into -pi..pi, so phases on either side of the cut
            // still compare as close.
            EXPECT_NEAR(std::remainder(point.phase - std::arg(want), 2 * std::numbers::pi), 0.0,
                        sc.tolerance);
            // On slave 0 extra is the reciprocal of the amplitude, about 0.1 for 10; the wide
            // slave reports -1 instead.
            if (sc.slave == 0)
                EXPECT_NEAR(protocol.amplitude() * point.extra, 1.0, 1e-3);
            else
                EXPECT_EQ(point.extra, -1.0);
        }
        // A period that is no whole number of samples: within one part per cycle.
        FreqAnalPoint odd;
        // 20000 / 333.3 is about 60.006 samples. In 0.1 s there are about 33 cycles, so the
        // allowed gain error is about 3 %.
        ASSERT_EQ(measure(protocol, port, 333.3, odd), 0);
        EXPECT_NEAR(odd.gain / std::abs(freqAnalBiquad(333.3, 20000)), 1.0, 1.0 / (0.1 * 333.3));
        protocol.zeroInjection();
    }
}

TEST_F(FreqAnalNet, OnePointOverAPty) {
    // The same controller behind a pseudo terminal: the driver's serial
    // transport carries the whole exchange of one frequency.
    net->closeCommunication();
    // The server wraps the fixture's own engine, so the plants added in SetUp still answer.
    sim::PtyServer pty(*engine, false);
    ASSERT_EQ(pty.open(), 0);
    // The driver finds port 7 through this variable, so it must be set before openCommunication.
    test::ScopedEnv com("COM7", pty.path().c_str());
    ComSetupRecord s = comtest::fastSetup(ModeRs232);
    s.comPort = 7;
    s.tryAgain = 1;
    net->applyComSetup(s);
    ASSERT_EQ(net->openCommunication(), 0);
    XnrFreqAnalPort port(*net, 0);
    FreqAnalProtocol protocol(port);
    std::string message;
    ASSERT_EQ(protocol.start("Tsig", "Tsig", "Ty", 10.0, 0.0, message), 0) << message;
    FreqAnalPoint point;
    ASSERT_EQ(measure(protocol, port, 500.0, point), 0);
    const std::complex<double> want = freqAnalBiquad(500.0, 20000);
    EXPECT_NEAR(point.gain / std::abs(want), 1.0, 1e-6);
    EXPECT_NEAR(std::remainder(point.phase - std::arg(want), 2 * std::numbers::pi), 0.0, 1e-6);
    protocol.zeroInjection();
    net->closeCommunication();
    pty.close();
}

TEST_F(FreqAnalNet, FailuresNameTheirCause) {
    XnrFreqAnalPort port(*net, 0);
    FreqAnalProtocol protocol(port);
    std::string message;
    EXPECT_EQ(protocol.start("Tsig", "nosuch", "Ty", 1.0, 0.0, message), FreqAnalNotFound);
    EXPECT_EQ(message, "Variable 'nosuch' not found");
    // A failed start leaves the protocol usable. The nonzero offset gives zeroInjection something
    // to clear at the end.
    ASSERT_EQ(protocol.start("Tsig", "Tsig", "Ty", 1.0, 0.05, message), 0);
    // NaN needs its own case because it compares false with everything, so a plain "f <= 0" would
    // let it through.
    for (double f : {0.0, -10.0, std::nan("")}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(protocol.startStep(f, 20000, 0.1, 0.1, 1, message), FreqAnalFailed);
    }
    // The controller's numeric error ends the point.
    engine->setAnalyserFault(0, sim::AnalyserFault::NumericError);
    FreqAnalPoint point;
    EXPECT_EQ(measure(protocol, port, 500, point), FreqAnalFailed);
    // A zero input gives gain 0.
    engine->setAnalyserFault(0, sim::AnalyserFault::ZeroInput);
    ASSERT_EQ(measure(protocol, port, 500, point), 0);
    EXPECT_EQ(point.gain, 0.0);
    protocol.zeroInjection();
    // Both start at 1 so that a read which stored nothing could not pass for a cleared variable.
    uint32_t sig = 1, offs = 1;
    ASSERT_EQ(port.read32("Tsig", sig), 0);
    ASSERT_EQ(port.read32("inject_offs", offs), 0);
    EXPECT_EQ(sig, 0u);
    EXPECT_EQ(offs, 0u);
}
