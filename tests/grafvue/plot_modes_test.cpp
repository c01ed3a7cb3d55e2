// The FFT window's setup, frequency mode and the way back, and the X-Y and
// X-Y-Z displays with their projection, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "grafvue/core/fft_transform.h"
#include "grafvue/core/fft_window_setup.h"
#include "grafvue/core/plot_window_model.h"
#include "grafvue/core/single_plot_file.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"

namespace {

PlotObj modesTestPlot(const std::vector<double>& v, const char* name, uint32_t colour = 0) {
    PlotObj p;
    p.name = name;
    p.colour = colour;
    p.bytesPerSample = 8;
    p.isFloat = 1;
    p.samples.resize(v.size() * 8);
    std::memcpy(p.samples.data(), v.data(), p.samples.size());
    p.count = static_cast<int32_t>(v.size());
    p.valid = 1;
    return p;
}

std::vector<double> modesTestWave(int n, double (*f)(double), double cycles = 1) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = f(2 * M_PI * cycles * i / n);
    return v;
}

void modesTestSet(PlotWindowModel& m, std::vector<PlotObj> plots, int32_t samples) {
    for (size_t i = 0; i < plots.size(); ++i)
        m.plots[i] = std::make_unique<PlotObj>(std::move(plots[i]));
    m.loaded.count = static_cast<int32_t>(plots.size());
    m.loaded.period = 0.001;
    m.loaded.samplesPerPlot = samples;
    m.current = m.loaded;
    m.range = {0, samples};
    m.zoom.reset(m.range);
}

} // namespace

TEST(GrafvueFftSetup, MethodsAllowedByTheRange) {
    // Exactly 1024: only "Direct FFT", at the power-of-two cost.
    FftWindowSetup s = fftWindowSetup(0, 1024, 1024);
    EXPECT_EQ(s.enabled, (std::array<bool, 4>{false, false, false, true}));
    EXPECT_EQ(s.directSteps, s.powerSteps);
    EXPECT_EQ(s.checked, 3);
    EXPECT_EQ(s.texts[3], "Direct FFT,                10240 steps");
    // 1000 samples in a record of 1100: no 1024 from the first sample.
    s = fftWindowSetup(100, 1100, 1100);
    EXPECT_EQ(s.enabled, (std::array<bool, 4>{false, true, true, true}));
    EXPECT_EQ(s.powerLength, 1024);
    EXPECT_EQ(s.texts[1], "Extend to Power2 by zeros, 10240 steps");
    EXPECT_EQ(s.texts[2], "Extend to Power2 cycly,    10240 steps");
    EXPECT_EQ(s.samplesText, "     Samples: 1000       ");
    EXPECT_EQ(s.powerText, "Neer Power 2: 1024       ");
    s = fftWindowSetup(0, 1000, 1100);
    EXPECT_TRUE(s.enabled[0]);
    EXPECT_EQ(s.texts[0], "Extend to Power2,          10240 steps");
    // A prime length: one level, 996 x 997.
    s = fftWindowSetup(0, 997, 997);
    EXPECT_EQ(s.directSteps, 996 * 997);
    EXPECT_EQ(fftStepsText(12), "12                steps: ");
    EXPECT_EQ(fftTotalStepsText(99), "Total steps: 99");
}

TEST(GrafvueFrequencyMode, InputsEnterAndLeave) {
    PlotWindowModel m;
    std::vector<double> ramp(20);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<double>(i);
    modesTestSet(m, {modesTestPlot(ramp, "ramp")}, 20);
    m.range = {2, 7};
    // Methods 0-3 over the range 2..6 with n = 8.
    struct Case {
        int method;
        std::vector<double> values;
    } cases[] = {{0, {2, 3, 4, 5, 6, 7, 8, 9}},
                 {1, {2, 3, 4, 5, 6, 0, 0, 0}},
                 {2, {2, 3, 4, 5, 6, 2, 3, 4}},
                 {3, {2, 3, 4, 5, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        FftInput in;
        ASSERT_TRUE(m.prepareFft(0, c.method, 8, in));
        EXPECT_EQ(in.values, c.values);
        EXPECT_EQ(in.keptRange, (SampleRange{2, 7}));
    }

    // A constant c over 8 samples: 2c at index 0 of the spectrum; the views
    // show n / 2 samples from index 1 with the step 1 / (T n).
    modesTestSet(m, {modesTestPlot(std::vector<double>(8, 1.25), "const")}, 8);
    m.range = {0, 8};
    m.zoom.reset(m.range);
    m.zoom.push({0, 6});
    m.zoom.push({0, 8});
    FftInput in;
    ASSERT_TRUE(m.prepareFft(0, 3, 0, in));
    std::vector<std::complex<double>> spectrum(8);
    ASSERT_EQ(fftRun(in.values.data(), spectrum.data(), 8, nullptr), 0);
    const ZoomRing before = m.zoom;
    m.enterFrequencyMode(std::move(in), std::move(spectrum));
    EXPECT_TRUE(m.frequencyMode);
    EXPECT_EQ(m.fftTitle, "FFT const");
    EXPECT_EQ(m.current.firstSlot, 150);
    EXPECT_EQ(m.current.count, 3);
    EXPECT_EQ(m.current.samplesPerPlot, 4);
    EXPECT_EQ(m.current.firstSample, 1);
    EXPECT_DOUBLE_EQ(m.current.period, 1.0 / (0.001 * 8));
    EXPECT_EQ(m.range, (SampleRange{1, 4}));
    EXPECT_FALSE(m.zoom.canUndo()); // reset with the new range
    const char* names[] = {"Amp", "Arg", "DB"};
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(m.plots[150 + static_cast<size_t>(k)], nullptr);
        EXPECT_EQ(m.plots[150 + static_cast<size_t>(k)]->name, names[k]);
        EXPECT_EQ(m.plots[150 + static_cast<size_t>(k)]->count, 4);
        EXPECT_EQ(m.plots[150 + static_cast<size_t>(k)]->format, PlotFloat);
    }
    EXPECT_EQ(m.plots[150]->colour, plotRgb(100, 0, 0));
    EXPECT_NEAR(m.plots[150]->value(0), 2.5, 1e-12);
    EXPECT_NEAR(m.plots[150]->value(1), 0, 1e-12);
    // "Amp" drawn in view 1, "Arg" listed there but off, "DB" in view 2.
    EXPECT_EQ(m.drawnView[150], 1);
    EXPECT_EQ(m.drawnView[151], 0);
    EXPECT_EQ(m.homeView[151], 1);
    EXPECT_EQ(m.drawnView[152], 2);
    EXPECT_FALSE(m.updateCommands().fft);
    // The text export's first line names the spectrum.
    const std::string exported = textExport(m.textExportRequest(false), m.setPlots());
    EXPECT_EQ(exported.substr(0, exported.find('\n') + 1), "FFT const, df=125Hz, 3samples\r\n");

    // A ".gp1" of a result loads back as a float plot.
    test::TempDir dir;
    ASSERT_TRUE(
        saveSinglePlotFile(dir.file("amp.gp1"), *m.plots[150], m.current.samplesPerPlot, m.current.period));
    plat::RawFile f;
    SinglePlotHead head;
    ASSERT_TRUE(openSinglePlotFile(dir.file("amp.gp1"), f, head));
    PlotObj back;
    ASSERT_TRUE(back.loadFromDescriptor(head.plot, head.count, &f, ""));
    EXPECT_EQ(back.isFloat, 1);
    EXPECT_EQ(back.bytesPerSample, 8);
    EXPECT_NEAR(back.value(0), 2.5, 1e-12);

    // Leaving: the loaded header, the ring of before, the exact range; the
    // cursors, set on bins, go where a zoom to that range puts them (hidden,
    // at its middle and its quarter).
    m.cursors[0] = {true, 3};
    m.cursors[1] = {true, 2};
    m.leaveFrequencyMode();
    EXPECT_FALSE(m.cursors[0].shown);
    EXPECT_FALSE(m.cursors[1].shown);
    EXPECT_EQ(m.cursors[0].sample, 4);
    EXPECT_EQ(m.cursors[1].sample, 2);
    EXPECT_FALSE(m.frequencyMode);
    EXPECT_EQ(m.current.firstSlot, 0);
    EXPECT_EQ(m.current.count, 1);
    EXPECT_EQ(m.current.samplesPerPlot, 8);
    EXPECT_EQ(m.range, (SampleRange{0, 8}));
    EXPECT_EQ(m.plots[150], nullptr);
    EXPECT_TRUE(m.spectrum.empty());
    SampleRange r;
    ASSERT_TRUE(m.zoom.undo(r)); // the pushed range, then the ring's own history
    EXPECT_EQ(r, (SampleRange{0, 8}));
    ASSERT_TRUE(m.zoom.undo(r));
    EXPECT_EQ(r, (SampleRange{0, 6}));
    (void)before;

    // A reset ring has nothing to undo.
    ZoomRing ring;
    ring.reset({1, 9});
    EXPECT_FALSE(ring.undo(r));
}

TEST(GrafvueXyDisplays, CircleRotationsKeysAndHeaders) {
    PlotWindowModel m;
    const int n = 400;
    modesTestSet(m,
                 {modesTestPlot(modesTestWave(n, [](double t) { return std::sin(t); }), "sin", 0x0000ff),
                  modesTestPlot(modesTestWave(n, [](double t) { return std::cos(t); }), "cos", 0x00ff00),
                  modesTestPlot(modesTestWave(n, [](double t) { return t; }), "z", 0xff0000)},
                 n);
    m.drawnView = {};
    m.drawnView[0] = 1; // Y
    m.drawnView[1] = 2; // X
    m.selectedView = m.viewCount;
    m.fftWindowOpen = true;
    EXPECT_FALSE(m.updateCommands().xy);
    EXPECT_FALSE(m.enterXY());
    m.fftWindowOpen = false;
    EXPECT_TRUE(m.updateCommands().xy);
    ASSERT_TRUE(m.enterXY());
    EXPECT_EQ(m.displayMode, 1);
    EXPECT_EQ(m.current.firstSlot, PlotXySlot);
    EXPECT_EQ(m.current.count, 1);
    EXPECT_EQ(m.selectedView, 0);
    // The circle lies inside 1 % margins of the pane.
    const int w = 500, h = 300;
    m.projectCurve(w, h);
    const PlotObj& c = *m.plots[PlotXySlot];
    ASSERT_EQ(c.points, n);
    int minX = w, maxX = 0, minY = h, maxY = 0;
    for (int i = 0; i < n; ++i) {
        minX = std::min<int>(minX, c.pixelX[static_cast<size_t>(i)]);
        maxX = std::max<int>(maxX, c.pixelX[static_cast<size_t>(i)]);
        minY = std::min<int>(minY, c.pixelY[static_cast<size_t>(i)]);
        maxY = std::max<int>(maxY, c.pixelY[static_cast<size_t>(i)]);
    }
    const double gx = w / 102.0, gy = h / 102.0;
    EXPECT_NEAR(minX, gx, 1.5);
    EXPECT_NEAR(maxX, w - gx, 1.5);
    EXPECT_NEAR(minY, gy, 1.5);
    EXPECT_NEAR(maxY, h - gy, 1.5);
    EXPECT_EQ(c.colour, 0x0000ffu); // Y's colour
    EXPECT_TRUE(m.updateCommands().escape);
    m.leaveXYZ();
    EXPECT_EQ(m.displayMode, 0);
    EXPECT_EQ(m.current.firstSlot, 0);
    EXPECT_EQ(m.current.count, 3);
    EXPECT_EQ(m.selectedView, m.viewCount);
    EXPECT_EQ(m.plots[PlotXySlot], nullptr);

    // X-Y-Z: the first three plots; centre and curve size.
    ASSERT_TRUE(m.enter3D());
    EXPECT_EQ(m.displayMode, 2);
    EXPECT_NEAR(m.curveSize, std::sqrt(4 + 4 + std::pow(2 * M_PI * (n - 1) / n, 2)), 1e-3);
    m.projectCurve(300, 300);
    EXPECT_EQ(m.plots[PlotXySlot]->points, n);

    // Rotations keep the rows orthonormal; a preset is exact again after them.
    for (int i = 0; i < 10000; ++i)
        m.view.rotate(i % 3 == 0 ? 0 : 1, i % 3 == 2 ? 0 : 2, 0.37 + i * 1e-4);
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) {
            double dot = 0;
            for (size_t k = 0; k < 3; ++k)
                dot += m.view.m[a][k] * m.view.m[b][k];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12) << a << b;
        }
    ASSERT_TRUE(m.view.preset(2));
    EXPECT_EQ(m.view.m, (std::array<std::array<double, 3>, 3>{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}));
    EXPECT_FALSE(m.view.preset(3));
    // One step of rows 0 and 1 leaves row 2.
    m.view.preset(0);
    m.view.rotate(0, 1, 0.1);
    EXPECT_NEAR(m.view.m[0][0], std::cos(0.1), 1e-15);
    EXPECT_NEAR(m.view.m[0][1], std::sin(0.1), 1e-15);
    EXPECT_EQ(m.view.m[2], (std::array<double, 3>{0, 0, 1}));

    struct KeyCase {
        char key;
        int a, b, sign;
    } keys[] = {{'q', 0, 1, 1},  {'a', 0, 1, -1}, {'w', 0, 2, 1},
                {'s', 0, 2, -1}, {'e', 1, 2, 1},  {'d', 1, 2, -1}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.key);
        int a = -1, b = -1, sign = 0;
        ASSERT_TRUE(PlotViewMatrix::keyRotation(k.key, a, b, sign));
        EXPECT_EQ(a, k.a);
        EXPECT_EQ(b, k.b);
        EXPECT_EQ(sign, k.sign);
    }
    int a, b, sign;
    EXPECT_FALSE(PlotViewMatrix::keyRotation('x', a, b, sign));

    // All three constant over the range: R = 0 puts the curve on the centre.
    m.leaveXYZ();
    m.range = {5, 6};
    ASSERT_TRUE(m.enter3D());
    EXPECT_EQ(m.curveSize, 0);
    m.projectCurve(200, 100);
    EXPECT_EQ(m.plots[PlotXySlot]->pixelX[0], 100);
    EXPECT_EQ(m.plots[PlotXySlot]->pixelY[0], 50);
    m.leaveXYZ();
    EXPECT_EQ(m.current.count, 3);
}
