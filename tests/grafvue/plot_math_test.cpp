// Plots computed from plots (the math window's operations, their checks and
// names), the statistics table's figures and texts, and the rename.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "grafvue/core/math_operation.h"
#include "grafvue/core/plot_statistics.h"
#include "grafvue/core/plot_window_model.h"

namespace {

template <typename T> PlotObj mathTestPlot(const std::vector<T>& values, const char* name, int isFloat = 0) {
    PlotObj p;
    p.name = name;
    p.bytesPerSample = sizeof(T);
    p.isFloat = isFloat;
    p.samples.resize(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(p.samples.data(), values.data(), p.samples.size());
    p.count = static_cast<int32_t>(values.size());
    p.valid = 1;
    return p;
}

PlotObj mathTestRamp(int n, double a, double b) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = a * i + b;
    return mathTestPlot(v, "ramp", 1);
}

std::vector<double> mathTestValues(const PlotObj& p) {
    std::vector<double> v;
    for (int32_t i = 0; i < p.count; ++i)
        v.push_back(p.value(i));
    return v;
}

// A model whose set holds `plots` in slots 0.., period T, range [first, end).
void mathTestModel(PlotWindowModel& m, std::vector<PlotObj> plots, double period, int32_t first,
                   int32_t end) {
    for (size_t i = 0; i < plots.size(); ++i)
        m.plots[i] = std::make_unique<PlotObj>(std::move(plots[i]));
    m.loaded.count = static_cast<int32_t>(plots.size());
    m.loaded.period = period;
    m.loaded.samplesPerPlot = end;
    m.current = m.loaded;
    m.range = {first, end};
}

} // namespace

TEST(GrafvuePlotMath, EdgeCases) {
    std::string msg;
    // Derivative of a 2-byte plot, T = 0.001: integer differences in 16 bits,
    // scale 1000, the last two values equal.
    const PlotObj shorts = mathTestPlot<int16_t>({0, 3, 7, 7, -32768, 5}, "s");
    PlotObj d = PlotObj::makeDerived(shorts, DerivedSlope, 0.001, 0, 0, 0, 6, nullptr, msg);
    ASSERT_EQ(d.valid, 1);
    EXPECT_EQ(d.bytesPerSample, 2);
    EXPECT_EQ(d.isFloat, 0);
    EXPECT_DOUBLE_EQ(d.scale, 1000.0);
    // (-32768 - 7 and 5 + 32768 wrap as 16-bit values do.)
    EXPECT_EQ(mathTestValues(d), (std::vector<double>{3000, 4000, 0, 32761000, -32763000, -32763000}));
    // The integral of the derivative gives the plot back less its first value.
    const PlotObj ramp = mathTestPlot<int16_t>({5, 9, 2, 2, 40}, "r");
    PlotObj slope = PlotObj::makeDerived(ramp, DerivedSlope, 0.001, 0, 0, 0, 5, nullptr, msg);
    PlotObj back = PlotObj::makeDerived(slope, DerivedIntegral, 0.001, 0, 0, 0, 5, nullptr, msg);
    ASSERT_EQ(back.valid, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(back.value(i), ramp.value(i) - ramp.value(0), 1e-9) << i;
    // One sample: its derivative is one 0, for integer and float plots.
    for (const PlotObj& one : {mathTestPlot<int16_t>({7}, "one"), mathTestPlot<double>({7.5}, "one", 1)}) {
        PlotObj r = PlotObj::makeDerived(one, DerivedSlope, 0.001, 0, 0, 0, 1, nullptr, msg);
        ASSERT_EQ(r.valid, 1);
        EXPECT_EQ(mathTestValues(r), std::vector<double>{0});
    }

    // Shift by 3 and -3: the first four or the last four values repeat the end.
    const PlotObj seq = mathTestPlot<int16_t>({1, 2, 3, 4, 5, 6, 7, 8}, "q");
    EXPECT_EQ(mathTestValues(PlotObj::makeShift(seq, 3)), (std::vector<double>{1, 1, 1, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mathTestValues(PlotObj::makeShift(seq, -3)), (std::vector<double>{4, 5, 6, 7, 8, 8, 8, 8}));
    EXPECT_EQ(mathTestValues(PlotObj::makeShift(seq, INT64_MIN + 1)), std::vector<double>(8, 8));

    // Linear and Multiply with a shorter Plot2 read 0 past its end.
    const PlotObj shortP2 = mathTestPlot<int16_t>({10, 20}, "p2");
    EXPECT_EQ(mathTestValues(PlotObj::makeLinear(seq, shortP2, 2, 1)).back(), 16.0);
    EXPECT_EQ(mathTestValues(PlotObj::makeProduct(seq, shortP2)),
              (std::vector<double>{10, 40, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mathTestValues(PlotObj::makeScaleOffset(shortP2, -1, 0.5)), (std::vector<double>{-9.5, -19.5}));

    // Square root: 0 where the plot is negative.
    EXPECT_EQ(mathTestValues(PlotObj::makeSqrt(mathTestPlot<int16_t>({4, -4, 9}, "n"))),
              (std::vector<double>{2, 0, 3}));

    // Best fit of a line over part of it: residual 0 everywhere, the line
    // itself also outside the range; one sample: determinant 0.
    const PlotObj line = mathTestRamp(50, 0.25, -3);
    PlotObj residual = PlotObj::makeDerived(line, DerivedFitResidual, 0.001, 0, 0, 10, 30, nullptr, msg);
    PlotObj fit = PlotObj::makeDerived(line, DerivedFitLine, 0.001, 0, 0, 10, 30, nullptr, msg);
    ASSERT_EQ(residual.valid, 1);
    ASSERT_EQ(fit.valid, 1);
    for (int i = 0; i < 50; ++i) {
        EXPECT_NEAR(residual.value(i), 0, 1e-9) << i;
        EXPECT_NEAR(fit.value(i), line.value(i), 1e-9) << i;
    }
    EXPECT_EQ(PlotObj::makeDerived(line, DerivedFitLine, 0.001, 0, 0, 10, 11, nullptr, msg).valid, 0);
    EXPECT_EQ(msg, "Fail to do best fit, determinant=0");

    // Filters: the Nyquist and frequency checks; HPF of a constant is near 0
    // in the middle but not at the ends, where taps fall off the plot.
    EXPECT_EQ(PlotObj::makeDerived(line, DerivedLowPass, 0.001, 600, 10, 0, 50, nullptr, msg).valid, 0);
    EXPECT_EQ(msg, "Cutoff freq: 600Hz > nyquist freq: 500Hz");
    EXPECT_EQ(PlotObj::makeDerived(line, DerivedHighPass, 0.001, 0, 10, 0, 50, nullptr, msg).valid, 0);
    EXPECT_EQ(msg, "Invalid freq 0Hz");
    // (The default order, given negative: its size counts.)
    const PlotObj flat = mathTestPlot(std::vector<double>(2400, 3.0), "c", 1);
    PlotObj hp = PlotObj::makeDerived(flat, DerivedHighPass, 0.001, 20, -1000, 0, 2400, nullptr, msg);
    ASSERT_EQ(hp.valid, 1);
    EXPECT_NEAR(hp.value(1200), 0, 0.02);
    EXPECT_GT(std::abs(hp.value(0)), 1.0);
    PlotObj lp = PlotObj::makeDerived(flat, DerivedLowPass, 0.001, 20, 1000, 0, 2400, nullptr, msg);
    EXPECT_NEAR(lp.value(1200) + hp.value(1200), 3.0, 1e-9);

    // Stop: "User break" and no plot, for the filter and the best fit.
    PlotMathProgress stop;
    stop.stop = true;
    EXPECT_EQ(PlotObj::makeDerived(flat, DerivedLowPass, 0.001, 20, 10, 0, 400, &stop, msg).valid, 0);
    EXPECT_EQ(msg, "User break");
    msg.clear();
    EXPECT_EQ(PlotObj::makeDerived(flat, DerivedFitLine, 0.001, 0, 0, 0, 400, &stop, msg).valid, 0);
    EXPECT_EQ(msg, "User break");
}

TEST(GrafvuePlotMath, WindowChecksNamesAndResults) {
    struct NameCase {
        int op;
        bool fit;
        const char* name;
    } names[] = {{MathDerived, false, "pos'"},       {MathIntegral, false, "pos@"},
                 {MathLinear, false, "lin_4"},       {MathMultiply, false, "mul_4"},
                 {MathNonLinear, false, ""},         {MathShift, false, "shft_4"},
                 {MathScaleOffset, false, "offs_4"}, {MathBestFit, true, "pos_fit"},
                 {MathBestFit, false, "pos_errfit"}, {MathLowPass, false, "pos_LPF"},
                 {MathHighPass, false, "pos_HPF"},   {MathSquareRoot, false, "posSQR"}};
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mathDefaultName(c.op, "pos", 4, c.fit), c.name);
    }

    PlotWindowModel m;
    PlotObj bad = mathTestRamp(10, 1, 0);
    bad.valid = 0;
    bad.name = "broken";
    mathTestModel(m, {mathTestRamp(10, 1, 0), bad}, 0.001, 0, 10);
    MathOperations ops;
    MathJob job;
    std::string msg;
    MathRequest req;
    req.operation = MathLinear;
    req.plot1 = 0;
    EXPECT_FALSE(ops.prepare(m, req, job, msg));
    EXPECT_EQ(msg, "Invalide plot select");
    req.plot2 = 1;
    EXPECT_FALSE(ops.prepare(m, req, job, msg));
    EXPECT_EQ(msg, "Plot 'broken' is not valid");
    req.operation = MathNonLinear;
    EXPECT_FALSE(ops.prepare(m, req, job, msg));
    EXPECT_EQ(msg, "");

    // A run: the result goes into the next slot as Float with its name and colour.
    req.operation = MathScaleOffset;
    req.fields.scaleA = 2;
    req.name = "twice";
    req.colour = 0x123456;
    ASSERT_TRUE(ops.prepare(m, req, job, msg));
    PlotObj r = MathOperations::compute(job, nullptr, msg);
    ASSERT_TRUE(ops.finish(m, job, std::move(r), msg));
    EXPECT_EQ(msg, "Ok");
    ASSERT_NE(m.plots[2], nullptr);
    EXPECT_EQ(m.plots[2]->name, "twice");
    EXPECT_EQ(m.plots[2]->colour, 0x123456u);
    EXPECT_EQ(m.plots[2]->format, PlotFloat);
    EXPECT_EQ(m.plots[2]->value(3), 6.0);
    EXPECT_EQ(m.current.count, 3);
    EXPECT_EQ(m.loaded.count, 3);
    EXPECT_EQ(ops.counters[MathScaleOffset], 1);
    // A failed run leaves no plot and names it.
    PlotObj failed;
    EXPECT_FALSE(ops.finish(m, job, std::move(failed), msg));
    EXPECT_EQ(msg, "Fail to create plot: twice");
    EXPECT_EQ(m.current.count, 3);

    // The plot limit: 150 in the time domain.
    for (int i = 3; i < 150; ++i)
        m.plots[static_cast<size_t>(i)] = std::make_unique<PlotObj>(mathTestRamp(2, 1, 0));
    m.current.count = m.loaded.count = 150;
    EXPECT_FALSE(ops.prepare(m, req, job, msg));
    EXPECT_EQ(msg, "Number of plots is limited to 150");
}

TEST(GrafvuePlotStatistics, FiguresTextsAndRename) {
    PlotWindowModel m;
    PlotObj twoMax = mathTestPlot<int16_t>({1, 5, -2, 5, 1}, "peaks");
    twoMax.format = PlotDecimal;
    PlotObj zeroAvg = mathTestPlot<double>({-1, 1}, "zero", 1);
    zeroAvg.format = PlotFloat;
    PlotObj big = mathTestPlot<int32_t>({1234567, 0}, "big");
    big.format = PlotDecimal;
    PlotObj hex = mathTestPlot<int16_t>({0x1e05, 0}, "hex");
    hex.format = PlotHex;
    mathTestModel(m, {twoMax, zeroAvg, big, hex}, 0.0005, 0, 5);
    for (int i = 0; i < 4; ++i)
        m.drawnView[static_cast<size_t>(i)] = 1;

    std::vector<PlotStatRow> rows = plotStatisticsRows(m);
    ASSERT_EQ(rows.size(), 4u);
    // Two equal maxima: the first index.
    EXPECT_EQ(rows[0].maximum, "5");
    EXPECT_EQ(rows[0].maxIndex, "1");
    EXPECT_EQ(rows[0].minimum, "-2");
    EXPECT_EQ(rows[0].minIndex, "2");
    EXPECT_EQ(rows[0].average, "2");
    EXPECT_EQ(rows[0].type, "Short(16 bit)");
    EXPECT_EQ(rows[0].rippleAbs, "350%");
    // An average of 0: the division's result is printed, nothing else changes.
    // (Read as 0 past its two samples.)
    EXPECT_EQ(rows[1].average, "0");
    EXPECT_EQ(rows[1].rms, "0.632456");
    EXPECT_EQ(rows[1].ripple, "inf%");
    EXPECT_EQ(rows[1].type, "DFloat(64 bit)");
    EXPECT_EQ(rows[2].maximum, "1,234,567");
    EXPECT_EQ(rows[2].type, "Long(32 bit)");
    EXPECT_EQ(rows[3].maximum, "1e05");
    EXPECT_EQ(plotStatRangeText(m), "Range: 0...4, delta=5, total 5");
    EXPECT_EQ(plotStatPeriodText(m), "Ts=0.0005");

    // One sample: that value for all three, deviation 0.
    m.plots[0]->statistics(3, 4);
    EXPECT_EQ(m.plots[0]->stats.maximum, 5);
    EXPECT_EQ(m.plots[0]->stats.minimum, 5);
    EXPECT_EQ(m.plots[0]->stats.average, 5);
    EXPECT_EQ(m.plots[0]->stats.deviation, 0);

    // No drawn plot: no rows, and the table's height is its titles and the range line.
    m.drawnView.fill(0);
    EXPECT_TRUE(plotStatisticsRows(m).empty());
    EXPECT_EQ(plotStatHeight(0), 45);

    PlotObj p = twoMax;
    renamePlot(p, std::string(40, 'x'));
    EXPECT_EQ(p.name, std::string(30, 'x'));
    renamePlot(p, "");
    EXPECT_EQ(p.name, "");
}
