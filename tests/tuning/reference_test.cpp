// The builders and the loop model against reference values of the control
// package (tests/tuning/reference/tuning_reference.m): builders to 1e-9,
// margins and bandwidths at the 0.01-decade sweep to 0.01 dB, 0.01 degree
// and 0.1 % in frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tuning/core/loop_model.h"

namespace {

// One reference value: the complex response re + j im of builder id at f.
struct RefBuilderPoint {
    int id;
    double f, re, im;
};
// Margins and bandwidth of one loop: gm in dB at frequency gf, pm in degrees at pf, and the 3 dB
// bandwidth bw.
struct RefLoop {
    double gm, gf, pm, pf, bw;
};
struct RefTable {
    std::vector<RefBuilderPoint> builders;
    std::vector<double> plantNum, plantDen;
    int plantOrder = 0;
    std::map<std::string, RefLoop> loops;
};

// Reads the table line by line, the first word choosing the kind: B a builder point, PN and PD the
// plant's coefficients, L a loop. Lines with another first word are skipped without a message.
RefTable readRefTable() {
    RefTable t;
    std::ifstream in(TUNING_REFERENCE_TABLE);
    // ASSERT cannot be used in a function that returns a value. With an unreadable file the table
    // stays empty, and the size checks in the tests stop them.
    EXPECT_TRUE(in.good()) << TUNING_REFERENCE_TABLE;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "B") {
            RefBuilderPoint p{};
            s >> p.id >> p.f >> p.re >> p.im;
            t.builders.push_back(p);
        } else if (tag == "PN" || tag == "PD") {
            std::vector<double>& c = tag == "PN" ? t.plantNum : t.plantDen;
            // The order comes first and the rest of the line is coefficients: "PN 1 0.3 0.1" gives
            // order 1 and {0.3, 0.1}. PN and PD both set plantOrder, so the later line wins.
            s >> t.plantOrder;
            double v;
            while (s >> v)
                c.push_back(v);
        } else if (tag == "L") {
            std::string name;
            // Zeroed, so a line that ends early leaves zeros and not indeterminate values.
            RefLoop l{};
            s >> name >> l.gm >> l.gf >> l.pm >> l.pf >> l.bw;
            t.loops[name] = l;
        }
    }
    return t;
}

// Builder `id` of the reference script, one point at f (sample rate 10 kHz).
BodeCurve refBuilder(int id, double f) {
    const double fs = 10000;
    BodeCurve c;
    switch (id) {
    case 1:
        c.fromSecondOrderFilter(f, f, 0.01, 0.3, 0.2, 0.4, 300, fs);
        break;
    case 2:
        c.fromSecondOrderFilter(f, f, 0.01, 0, 0, std::sqrt(0.5), 100, fs);
        break;
    case 3:
        c.fromFirstOrderFilter(f, f, 0.01, std::vector<double>{120}, fs, 0);
        break;
    case 4:
        c.fromFirstOrderFilter(f, f, 0.01, std::vector<double>{120, 3.5}, fs, 1);
        break;
    case 5:
        c.fromFirstOrderFilter(f, f, 0.01, std::vector<double>{120, 3.5}, fs, 2);
        break;
    case 6:
        c.fromFirstOrderFilter(f, f, 0.01, std::vector<double>{0, 0.7, 250}, fs, 3);
        break;
    case 7:
        c.fromRationalFunction(f, f, 0.01, std::vector<double>{1, 2e-3, 1e-6},
                               std::vector<double>{1, 1e-3, 4e-6}, 2, fs, 0);
        break;
    case 8:
        c.fromRationalFunction(f, f, 0.01, std::vector<double>{0.2, -0.1, 0.05},
                               std::vector<double>{0.3, -1.1, 1}, 2, fs, 1);
        break;
    default:
        break;
    }
    return c;
}

} // namespace

TEST(ReferenceTest, BuildersMatchTheControlPackage) {
    const RefTable t = readRefTable();
    // Without this count a short or empty table would pass, as the loop would have little or
    // nothing to compare.
    ASSERT_EQ(t.builders.size(), 64u);
    for (const RefBuilderPoint& p : t.builders) {
        SCOPED_TRACE(testing::Message() << "builder " << p.id << " at " << p.f << " Hz");
        const BodeCurve c = refBuilder(p.id, p.f);
        ASSERT_EQ(c.points.size(), 1u);
        const std::complex<double> want(p.re, p.im), got = pointValue(c.points[0]);
        // The distance between complex values checks gain and phase at once, without phase
        // wrapping. It is relative: a wanted magnitude of 0.01 allows 1e-11.
        EXPECT_LE(std::abs(got - want), 1e-9 * std::abs(want)) << got << " vs " << want;
    }
}

TEST(ReferenceTest, ModelMarginsAndBandwidthsMatchTheControlPackage) {
    const RefTable t = readRefTable();
    // One order is passed for both polynomials, so they must have the same length.
    ASSERT_EQ(t.plantNum.size(), t.plantDen.size());
    ASSERT_EQ(t.loops.size(), 2u);
    // Neighbouring points lie a factor of 10^0.01, about 1.023, apart, so the 0.1 % frequency
    // tolerance is finer than one step.
    const LoopSweep sweep{1.0, 2000.0, 0.01, 8000.0, 1.0};
    std::vector<BodeCurve> slots(LoopMaxSlots);
    // The plant must be in slot 10 before calcAllBodes runs; the loops are then read from slots 11
    // to 14.
    slots[10].fromRationalFunction(sweep.fmin, sweep.fmax, sweep.step, t.plantNum, t.plantDen, t.plantOrder,
                                   sweep.fs, 1);
    LoopGains g; // "Set gains to default"
    g.vpg = 1;
    g.velIntegralLimit = 1000;
    g.vig = 314;
    g.ppg = 314;
    g.cg = 0.5;
    g.sgIdle = 1;
    calcAllBodes(slots, 15, g, sweep);
    struct Loop {
        const char* name;
        int open, closed;
    };
    for (const Loop& l : {Loop{"vel", 11, 12}, Loop{"pos", 13, 14}}) {
        SCOPED_TRACE(l.name);
        // at() throws on a missing name, so a renamed loop fails the test.
        const RefLoop& r = t.loops.at(l.name);
        double gm = 0, gf = 0, pm = 0, pf = 0, bw = 0;
        // These calls report success separately; stopping here keeps the initial zeros from being
        // compared as results.
        ASSERT_TRUE(slots[l.open].gainMargin(sweep.fmin, sweep.fmax, gm, gf));
        ASSERT_TRUE(slots[l.open].phaseMargin(sweep.fmin, sweep.fmax, pm, pf));
        ASSERT_TRUE(slots[l.closed].bandwidth3dB(sweep.fmin, sweep.fmax, bw));
        EXPECT_NEAR(gm, r.gm, 0.01);
        // Margins have absolute limits, frequencies relative ones: at 100 Hz the limit is 0.1 Hz.
        EXPECT_NEAR(gf, r.gf, 0.001 * r.gf);
        EXPECT_NEAR(pm, r.pm, 0.01);
        EXPECT_NEAR(pf, r.pf, 0.001 * r.pf);
        EXPECT_NEAR(bw, r.bw, 0.001 * r.bw);
    }
}
