// The loop model: controller curves, the loops of each plant, the margins
// panel's texts, and the slots' names and marker words.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "tuning/core/loop_model.h"

namespace {

using mcplx = std::complex<double>;

std::vector<BodeCurve> modelSlots(int plants) {
    // The vector has its full length from the start. How many slots are in use is told to
    // calcAllBodes separately, as its second argument.
    std::vector<BodeCurve> slots(LoopMaxSlots);
    styleFixedSlots(slots);
    (void)plants;
    return slots;
}

// Gain and phase are the same at each frequency, with phase 0, so the loop values can be worked
// out by hand. The fixed name lets a test see that recomputation does not rename the plant.
BodeCurve modelConstantPlant(double gain, double fmin, double fmax, double step, uint32_t colour) {
    BodeCurve c(gain, 0.0, fmin, fmax, step);
    c.colour = colour;
    c.setName("plant");
    return c;
}

// The other gains stay at their defaults, so with vpg 1 the velocity open loop equals the plant
// itself.
LoopGains modelProportional(double vpg) {
    LoopGains g;
    g.vpg = vpg;
    return g;
}

} // namespace

TEST(LoopModelTest, ControllersWithoutPlants) {
    std::vector<BodeCurve> slots = modelSlots(0);
    // In order: lowest and highest frequency, step in decades, sample rate and feedback factor h.
    LoopSweep sweep{1, 1000, 0.1, 8000, 1.0};
    LoopGains g;
    g.vpg = 1;
    g.vig = 314;
    g.velIntegralLimit = 1000;
    g.cg = 0.5;
    g.ppg = 314;
    calcAllBodes(slots, LoopFixedSlots, g, sweep);
    // 0.5 (1 + 157/fs z/(z-1)) times flat filters.
    for (const ONEFREQ& p : slots[KindVelController].points) {
        SCOPED_TRACE(p.frequency);
        const mcplx z = std::polar(1.0, 2 * std::numbers::pi * p.frequency / sweep.fs);
        // At 1 Hz, z/(z-1) is about 0.5 - 1273j. Times 157/8000 and plus 1 this gives about 1.01 -
        // 25j, so the gain is near 12.5; at high frequencies it falls towards 0.5. The division
        // needs a frequency above 0, where z is not 1.
        const mcplx want = 0.5 * (1.0 + 157.0 / sweep.fs * z / (z - 1.0));
        EXPECT_NEAR(p.gain, std::abs(want), 1e-12 * std::abs(want));
        // Phases that differ by a full turn are equal, so the difference is folded before it is
        // compared with 0.
        EXPECT_NEAR(std::remainder(p.phase - std::arg(want), 2 * std::numbers::pi), 0, 1e-12);
    }
    // Three decades at 0.1 make 30 steps, and both ends are included.
    EXPECT_EQ(slots[KindVelController].points.size(), 31u);
    EXPECT_EQ(slots[KindPosController].points.size(), 31u);
    for (int s = 0; s < LoopFixedSlots; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(slots[s].name(), CurveKindTable[s].name);
        EXPECT_EQ(slots[s].colour, 0x14649Bu);
    }
    EXPECT_EQ(slots[KindVelController].markerShape, 2u);
    EXPECT_EQ(slots[KindPosController].hollowMarkers, 1u);
    // Plant -1 stands for no plant selected, which gives dashes in the three texts of each loop.
    for (const auto& t : loopMargins(slots, -1, 1, 1000))
        EXPECT_EQ(t.phase + t.gain + t.bandwidth, "---------");

    // An integral limit of 0 removes the integral part whatever vig holds.
    std::vector<BodeCurve> noLimit = modelSlots(0);
    g.velIntegralLimit = 0;
    calcAllBodes(noLimit, LoopFixedSlots, g, sweep);
    for (const ONEFREQ& p : noLimit[KindVelController].points)
        EXPECT_NEAR(p.gain, 0.5, 1e-12);
    g.vig = 0;
    g.velIntegralLimit = 1000;
    std::vector<BodeCurve> noVig = modelSlots(0);
    calcAllBodes(noVig, LoopFixedSlots, g, sweep);
    // Switching the integral off through vig or through its limit must give the same numbers
    // exactly, so no tolerance is used.
    for (size_t i = 0; i < noVig[KindVelController].points.size(); ++i)
        EXPECT_EQ(noVig[KindVelController].points[i].gain, noLimit[KindVelController].points[i].gain);
    // The position integral follows the same rule: with its limit at 0, a pig of 50 must leave the
    // curve as it was in the run before.
    g.pig = 50;
    g.posIntegralLimit = 0;
    std::vector<BodeCurve> noPosLimit = modelSlots(0);
    calcAllBodes(noPosLimit, LoopFixedSlots, g, sweep);
    for (size_t i = 0; i < noPosLimit[KindPosController].points.size(); ++i)
        EXPECT_EQ(noPosLimit[KindPosController].points[i].gain, noVig[KindPosController].points[i].gain);
}

TEST(LoopModelTest, PlantLoopsFeedbackFactorAndEmptyPlants) {
    const LoopSweep full{1, 100, 0.5, 1e9, 1.0};
    for (double h : {1.0, 0.5}) {
        SCOPED_TRACE(h);
        std::vector<BodeCurve> slots = modelSlots(2);
        slots[10] = modelConstantPlant(2.0, 1, 100, 0.5, 0x123456);
        // Only a colour and no points: this plant is empty, yet its loops must still take their
        // names, markers and colour.
        slots[15].colour = 0xABCDEF;
        LoopSweep sweep = full;
        sweep.h = h;
        calcAllBodes(slots, 20, modelProportional(1.0), sweep);
        ASSERT_EQ(slots[11].points.size(), 5u);
        EXPECT_NEAR(slots[11].points[2].gain, 2.0, 1e-12);
        // The closed loop is L / (1 + h L). With L = 2 this is 2 / 3 for h = 1 and 2 / 2 = 1 for h
        // = 0.5.
        EXPECT_NEAR(slots[12].points[2].gain, h == 0.5 ? 1.0 : 2.0 / 3.0, 1e-12);
        EXPECT_NEAR(slots[12].points[2].phase, 0.0, 1e-12);
        for (int k = 1; k < 5; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(slots[10 + k].name(), CurveKindTable[10 + k].name);
            EXPECT_EQ(slots[10 + k].colour, 0x123456u);
            EXPECT_EQ(slots[15 + k].name(), CurveKindTable[10 + k].name)
                << "an empty plant's loops are named";
            EXPECT_EQ(slots[15 + k].colour, 0xABCDEFu);
            EXPECT_TRUE(slots[15 + k].points.empty());
            EXPECT_EQ(slots[15 + k].markerShape, CurveKindTable[10 + k].markerShape);
            EXPECT_EQ(slots[15 + k].hollowMarkers, CurveKindTable[10 + k].hollowMarkers);
        }
        EXPECT_EQ(slots[10].name(), "plant") << "the plant keeps its name";
        EXPECT_EQ(slots[10].hollowMarkers, 0u);
    }
}

TEST(LoopModelTest, ZeroGainLoopShowsNoBandwidth) {
    std::vector<BodeCurve> slots = modelSlots(1);
    slots[10] = modelConstantPlant(2.0, 1, 1000, 0.1, 0x10);
    calcAllBodes(slots, 15, LoopGains{}, LoopSweep{1, 1000, 0.1, 8000, 1.0});
    ASSERT_FALSE(slots[12].points.empty());
    EXPECT_EQ(slots[12].points[0].gain, 0.0) << "vpg 0: the closed loop is 0";
    const auto m = loopMargins(slots, 0, 1, 1000);
    // A closed loop that is 0 everywhere has no level to fall from, so dashes must appear in place
    // of a frequency.
    EXPECT_EQ(m[0].bandwidth, "---");
    EXPECT_EQ(m[1].bandwidth, "---");
    EXPECT_EQ(m[0].phase, "---");
}

TEST(LoopModelTest, TextbookPlantMargins) {
    // L = 1/(s(s+1)(s+2)), s = j f/10, on the view's sweep grid.
    const LoopSweep sweep{1, 2000, 0.01, 1e12, 1.0};
    std::vector<BodeCurve> slots = modelSlots(1);
    BodeCurve plant;
    for (double f : sweepFrequencies(sweep.fmin, sweep.fmax, sweep.step)) {
        const mcplx s(0, f / 10);
        // With s = jw the gain is 1 at w = 0.446, where the phase is -126.6 degrees: a margin of
        // 53.4 at 4.5 Hz. The phase is -180 at w = sqrt(2), 14.1 Hz, where the gain is 1/6, or
        // 15.6 dB below 1.
        const mcplx l = 1.0 / (s * (s + 1.0) * (s + 2.0));
        // std::arg keeps the phase within one turn, so it jumps from near -180 to near +180
        // degrees at 14.1 Hz, just where the gain margin is read. The margin search has to cope
        // with that jump.
        plant.insertPoint(f, std::abs(l), std::arg(l), -1);
    }
    slots[10] = plant;
    calcAllBodes(slots, 15, modelProportional(1.0), sweep);
    const auto m = loopMargins(slots, 0, sweep.fmin, sweep.fmax);
    EXPECT_EQ(m[0].phase, "53.4 (4.5Hz)");
    EXPECT_EQ(m[0].gain, "15.6 (14.1Hz)");
    EXPECT_NE(m[0].bandwidth, "---");
    const auto none = loopMargins(slots, 1, sweep.fmin, sweep.fmax);
    EXPECT_EQ(none[0].phase, "---") << "a plant beyond the slots";
}
