// Tick steps, tick tables and labels of the plot panes.
#include <gtest/gtest.h>

#include "grafvue/core/plot_ticks.h"

// Follows an axis from range to text: a step is chosen from the value range and pixel height,
// ticks are placed at its multiples, and values become short labels. Linear and logarithmic ticks
// fill the same caller-owned table, so each call overwrites the last result and its checks must
// come before the next call.
TEST(GrafvuePlotTicks, StepsTablesAndLabels) {
    struct StepCase {
        double max, min;
        int pixels;
        double step;
    } steps[] = {
        {7, -0.3, 400, 0.5}, // g = 7: 10, 5, 2, 1, 0.5; 0.5 is 27 pixels apart
        {7, -0.3, 100, 2},   // fewer pixels: a coarser step
        {1000, 0, 800, 50},  //
        {1, 1, 400, 0},      // empty range
        {1e-10, 0, 400, 0},  // under 1e-9
    };
    for (const StepCase& c : steps) {
        SCOPED_TRACE(c.pixels);
        // A step of 0 means no usable range. At 100 pixels, a step of 1 would put ticks about 14
        // pixels apart, so 2 is chosen.
        EXPECT_DOUBLE_EQ(niceStep(c.max, c.min, PlotYTickDistance, c.pixels), c.step);
    }

    AxisTick table[AxisTickLimit];
    int n = linearTicks(7, -0.3, 400, PlotYTickDistance, AxisTickLimit, table);
    ASSERT_EQ(n, 15); // 0 to 7 by 0.5
    EXPECT_EQ(table[0].value, 0.0);
    EXPECT_EQ(table[0].kind, 2);
    EXPECT_EQ(table[1].kind, 1);
    EXPECT_EQ(table[14].value, 7.0);
    // Pixels count downward, so the largest value is at 0.
    EXPECT_EQ(table[14].pixel, 0);
    EXPECT_GT(table[0].pixel, table[1].pixel);
    EXPECT_EQ(linearTicks(7, -0.3, 400, PlotYTickDistance, 4, table), 4);

    n = logTicks(5000, 3, 600, AxisTickLimit, table);
    // Counting 10, 100 and 1000 in both runs they join gives 8 + 10 + 10 + 5 = 33.
    ASSERT_EQ(n, 33); // 3..10, 10..100, 100..1000, 1000..5000
    EXPECT_EQ(table[0].value, 3.0);
    EXPECT_EQ(table[0].pixel, 600);
    EXPECT_EQ(table[n - 1].value, 5000.0);
    int decades = 0;
    for (int i = 0; i < n; ++i)
        decades += table[i].kind == 2 ? 1 : 0;
    EXPECT_EQ(decades, 3);
    // Zero has no logarithm, so no ticks are made.
    EXPECT_EQ(logTicks(5000, 0, 600, AxisTickLimit, table), 0);

    struct LabelCase {
        double v;
        const char* text;
    } labels[] = {{0.5, "0.5"},
                  {100000, "100000"},
                  {-100000, "-100000"},
                  {1234567, "1.2e+6"},
                  {0.000123456, "0.00012"},
                  {1e-20, "1e-20"},
                  {-0.0001234, "-0.00012"}};
    for (const LabelCase& c : labels) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(tickLabel(c.v), c.text);
    }
}
