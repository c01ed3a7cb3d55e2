/*
 * Checks the tick generators for linear, degree and logarithmic axes by passing fixed ranges,
 * pixel lengths and minimum distances and comparing exact results. The step functions are tested
 * alone first, then the generators that fill a tick array owned by the caller and return how many
 * entries are valid. Pixels run against values: the maximum sits at the offset and the minimum a
 * full axis length further. Kind 2 marks an emphasised tick, 1 a normal one and 0 a minor one
 * inside a decade.
 */
#include "toolkit/axis_ticks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TickWant {
    double value;
    int pixel;
    int kind;
    // A null label means the label is left unchecked, not that it is expected to be empty.
    const char* label;
};

void expectTicks(const AxisTick* ticks, int count, const std::vector<TickWant>& want) {
    // The size check comes first because the loop indexes want by count. A failed ASSERT only
    // leaves this helper; the calling test goes on.
    ASSERT_EQ(count, static_cast<int>(want.size()));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("tick " + std::to_string(i));
        EXPECT_DOUBLE_EQ(ticks[i].value, want[i].value);
        EXPECT_EQ(ticks[i].pixel, want[i].pixel);
        EXPECT_EQ(ticks[i].kind, want[i].kind);
        if (want[i].label != nullptr) {
            EXPECT_STREQ(ticks[i].label, want[i].label);
            EXPECT_EQ(ticks[i].labelLength, static_cast<int>(std::string(want[i].label).size()));
        }
    }
}

TEST(AxisTicks, GridSteps) {
    struct Case {
        const char* name;
        bool degrees;
        double max, min;
        int minDistance, length;
        double want;
    };
    // A step is accepted by its pixel distance. For 100 over 500 px a unit is 5 px, so step 5
    // lands exactly 25 px apart and is passed over for 10. Across 3600 degrees 360 gives only 30
    // px, so it doubles to 720, which gives 60 px.
    const Case cases[] = {
        {"100 over 500, 25 px", false, 100, 0, 25, 500, 10},
        {"100 over 500, 40 px", false, 100, 0, 40, 500, 10},
        {"100 over 500, 60 px", false, 100, 0, 60, 500, 20},
        {"straddling zero", false, 7, -3, 30, 200, 2},
        {"narrower than 1e-9", false, 1 + 1e-10, 1, 10, 100, 0},
        {"no step fits", false, 1, 0, 500, 100, 0},
        {"degrees -360..0", true, 0, -360, 32, 300, 45},
        {"degrees small t", true, 0, -360, 5, 300, 10},
        {"degrees doubling", true, 3600, 0, 50, 300, 720},
        {"degrees up to 60 use 1-2-5", true, 60, 0, 25, 500, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double got = c.degrees ? degreeGridStep(c.max, c.min, c.minDistance, c.length)
                               : niceGridStep(c.max, c.min, c.minDistance, c.length);
        EXPECT_DOUBLE_EQ(got, c.want);
    }
}

TEST(AxisTicks, LinearStraddlingZeroWithUnit) {
    AxisTick ticks[AxisTickLimit];
    double scale = 0, step = 0, unit = 0;
    // The range of 10 over 200 px gives scale 20, so value -2 lies at (7 + 2) * 20 = 180. Asking
    // for the unit divides the labels by it: -2 with unit 10 reads "-0.2".
    int n = makeLinearTicks(7, -3, 0, 200, 30, AxisTickLimit, ticks, scale, &step, &unit);
    EXPECT_DOUBLE_EQ(step, 2);
    EXPECT_DOUBLE_EQ(unit, 10);
    EXPECT_DOUBLE_EQ(scale, 20);
    expectTicks(
        ticks, n,
        {{-2, 180, 1, "-0.2"}, {0, 140, 2, "0"}, {2, 100, 1, "0.2"}, {4, 60, 1, "0.4"}, {6, 20, 1, "0.6"}});
}

TEST(AxisTicks, LinearOffsetLimitAndNoUnit) {
    AxisTick ticks[AxisTickLimit];
    double scale = 0;
    // Offset 5 shifts each pixel by 5, the limit of 2 cuts the list after the lowest two ticks,
    // and without a unit pointer the labels carry the plain values.
    int n = makeLinearTicks(7, -3, 5, 200, 30, 2, ticks, scale, nullptr, nullptr);
    expectTicks(ticks, n, {{-2, 185, 1, "-2"}, {0, 145, 2, "0"}});
}

TEST(AxisTicks, LinearSmallStepReportsUnit) {
    AxisTick ticks[AxisTickLimit];
    double scale = 0, step = 0, unit = 0;
    // One unit spans 1000 px, so 0.05 gives 50 px, enough for the wanted 40. With unit 0.1 the
    // tick at 0.05 is labelled "0.5".
    int n = makeLinearTicks(0.3, 0, 0, 300, 40, AxisTickLimit, ticks, scale, &step, &unit);
    EXPECT_DOUBLE_EQ(step, 0.05);
    EXPECT_DOUBLE_EQ(unit, 0.1);
    ASSERT_GE(n, 3);
    EXPECT_STREQ(ticks[0].label, "0");
    EXPECT_STREQ(ticks[1].label, "0.5");
    EXPECT_STREQ(ticks[2].label, "1");
}

TEST(AxisTicks, NarrowRangeGivesNoTicksAndScale) {
    AxisTick ticks[AxisTickLimit];
    // Starting at -1 shows that the outputs are written even when no tick is made.
    double scale = -1, step = -1;
    EXPECT_EQ(makeLinearTicks(5, 5, 0, 100, 10, AxisTickLimit, ticks, scale, &step, nullptr), 0);
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(makeLinearTicks(1 + 1e-10, 1, 0, 100, 10, AxisTickLimit, ticks, scale, nullptr, nullptr), 0);
    // A range that is narrow but not empty still gets a scale. The subtraction repeats the
    // rounding of the bounds, since the difference is not exactly 1e-10.
    EXPECT_DOUBLE_EQ(scale, 100 / ((1 + 1e-10) - 1));
    EXPECT_EQ(makeAxisTicks(5, 5, 0, 100, 10, AxisTickLimit, ticks, scale, 0, true), 0);
    EXPECT_EQ(scale, 0);
}

TEST(AxisTicks, DegreeAxisEmphasis) {
    struct Case {
        const char* name;
        double origin;
        std::vector<TickWant> head; // first ticks
        std::vector<double> emphasised;
    };
    // Emphasis falls on whole turns from the origin: origin 0 hits both -360 and 0, while from
    // -180 the neighbours -540 and 180 lie outside the range. Half pixels round up, as -315 is at
    // 262.5 and gives 263.
    const Case cases[] = {
        {"origin 0",
         0,
         {{-360, 300, 2, "-360"},
          {-315, 263, 1, "-315"},
          {-270, 225, 1, nullptr},
          {-225, 188, 1, nullptr},
          {-180, 150, 1, nullptr}},
         {-360, 0}},
        {"origin -180",
         -180,
         {{-360, 300, 1, nullptr},
          {-315, 263, 1, nullptr},
          {-270, 225, 1, nullptr},
          {-225, 188, 1, nullptr},
          {-180, 150, 2, nullptr}},
         {-180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxisTick ticks[AxisTickLimit];
        double scale = 0;
        int n = makeAxisTicks(0, -360, 0, 300, 32, AxisTickLimit, ticks, scale, c.origin, true);
        ASSERT_EQ(n, 9);
        expectTicks(ticks, 5, c.head);
        std::vector<double> emph;
        for (int i = 0; i < n; ++i)
            if (ticks[i].kind == 2) emph.push_back(ticks[i].value);
        EXPECT_EQ(emph, c.emphasised);
        EXPECT_EQ(ticks[8].pixel, 0);
    }
}

TEST(AxisTicks, LogDecades) {
    AxisTick ticks[AxisTickLimit];
    double scale = 0;
    int n = makeLogTicks(10000, 10, 300, AxisTickLimit, ticks, scale);
    EXPECT_DOUBLE_EQ(scale, 100);
    // Three decades of ten ticks each, both ends included, so an inner boundary such as 100
    // appears twice.
    ASSERT_EQ(n, 30);
    std::vector<double> values;
    for (int i = 0; i < n; ++i)
        values.push_back(ticks[i].value);
    EXPECT_EQ(values[9], 100);  // end of the first decade, minor
    EXPECT_EQ(values[10], 100); // and again as the next decade's first
    EXPECT_EQ(ticks[9].kind, 0);
    EXPECT_EQ(ticks[10].kind, 2);
    EXPECT_STREQ(ticks[0].label, "10");
    EXPECT_STREQ(ticks[10].label, "100");
    EXPECT_STREQ(ticks[20].label, "1000");
    EXPECT_STREQ(ticks[1].label, "");
    EXPECT_EQ(ticks[0].pixel, 300);
    EXPECT_EQ(ticks[29].value, 10000);
    EXPECT_EQ(ticks[29].kind, 0);
    EXPECT_EQ(ticks[29].labelLength, 0);
    EXPECT_EQ(ticks[29].pixel, 0);
    // Equality is allowed because the doubled decade boundaries share a pixel.
    for (int i = 0; i + 1 < n; ++i)
        EXPECT_GE(ticks[i].pixel, ticks[i + 1].pixel);
}

TEST(AxisTicks, LogLimitAndBadBounds) {
    AxisTick ticks[AxisTickLimit];
    double scale = 0;
    // The limit of 12 keeps the first decade's ten ticks and two of the next; the scale still
    // describes the full range.
    EXPECT_EQ(makeLogTicks(10000, 10, 300, 12, ticks, scale), 12);
    EXPECT_DOUBLE_EQ(scale, 100);
    EXPECT_STREQ(ticks[10].label, "100");
    // Not a logarithmic range: nothing, instead of a division by zero.
    EXPECT_EQ(makeLogTicks(10, 0, 300, 12, ticks, scale), 0);
    EXPECT_EQ(makeLogTicks(10, 10, 300, 12, ticks, scale), 0);
    EXPECT_EQ(scale, 0);
}

TEST(AxisTicks, LabelExponentWithoutLeadingZeros) {
    AxisTick ticks[AxisTickLimit];
    double scale = 0;
    // The usual printf form would be "1e+06"; the labels drop the zero. Index 10 opens the second
    // decade.
    int n = makeLogTicks(1e8, 1e6, 200, AxisTickLimit, ticks, scale);
    ASSERT_GT(n, 10);
    EXPECT_STREQ(ticks[0].label, "1e+6");
    EXPECT_STREQ(ticks[10].label, "1e+7");
}

} // namespace
