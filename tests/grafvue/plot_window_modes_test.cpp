// The plot window's tools offscreen: the FFT window (stop, memory failure, a
// run into frequency mode and back), the statistics table, and the X-Y and
// X-Y-Z displays, with screenshots for review.
#ifdef GRAFVUE_WITH_WINDOW
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "grafvue/core/fft_transform.h"
#include "grafvue/ui/plot_window.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

// "gtvo.rec" of three int16 plots of 1000 samples: 1000 sin, 1000 cos (one
// period) and a ramp.
void modesWindowWriteSet(const test::TempDir& dir) {
    RecHeader h;
    h.count = 3;
    h.samplesPerPlot = 1000;
    h.period = 0.001;
    std::vector<uint8_t> idx(RecHeaderBytes + 3 * RecPlotBytes);
    encodeRecHeader(h, idx.data());
    const uint32_t colours[3] = {0x020000C8, 0x0200C800, 0x02C80000};
    for (int i = 0; i < 3; ++i) {
        RecPlot p;
        p.dataFile = "m" + std::to_string(i) + ".dat";
        p.plotName = i == 0 ? "sin" : i == 1 ? "cos" : "ramp";
        p.colour = colours[i];
        encodeRecPlot(p, idx.data() + RecHeaderBytes + static_cast<size_t>(i) * RecPlotBytes);
        std::vector<int16_t> d(1000);
        for (size_t k = 0; k < d.size(); ++k) {
            const double t = 2 * M_PI * static_cast<double>(k) / 1000;
            d[k] = static_cast<int16_t>(std::lround(i == 0   ? 1000 * std::sin(t)
                                                    : i == 1 ? 1000 * std::cos(t)
                                                             : k));
        }
        std::ofstream(dir.file(p.dataFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    }
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

std::string modesShotPath(const std::string& name) {
    const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/grafvue";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

// Pixels of `colour` inside `r` of the window's picture.
int modesCount(const plat::Bitmap& img, const plat::Rect& r, plat::Colorref colour) {
    int n = 0;
    for (int x = r.left; x < r.right; ++x)
        for (int y = r.top; y < r.bottom; ++y)
            if (img.pixel(x, y) == colour) ++n;
    return n;
}

plat::Bitmap modesShot(plat::Window& w, const std::string& name) {
    w.invalidate(true);
    w.updateWindow();
    plat::Bitmap img = w.grab();
    img.save(modesShotPath(name));
    return img;
}

} // namespace

TEST(GrafvueWindowModes, FftWindowFrequencyModeAndStatistics) {
    plat::ensureGuiApp();
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    modesWindowWriteSet(dir);
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 600}));
    w.show(plat::SwShow);
    w.reload(true, true);
    ASSERT_EQ(w.model.setCount(), 3);

    // Ctrl+F opens the FFT window; X-Y is off while it is open.
    w.sendMessage(plat::WmChar, 6, 0);
    FftWindow* fft = w.fftWindow();
    ASSERT_NE(fft, nullptr);
    EXPECT_TRUE(w.model.fftWindowOpen);
    EXPECT_FALSE(w.model.updateCommands().xy);
    w.sendMessage(plat::WmChar, 25, 0); // Ctrl+Y: nothing
    EXPECT_EQ(w.model.displayMode, 0);
    // 1000 samples of a record of 1000: no 1024 from the first sample.
    EXPECT_EQ(fft->current().enabled, (std::array<bool, 4>{false, true, true, true}));
    EXPECT_EQ(fft->method(), 3);
    EXPECT_EQ(fft->selectedPlot(), 0);
    const plat::Bitmap fftShot = modesShot(*fft, "fft_window");
    EXPECT_GT(modesCount(fftShot, fft->clientRect(), plat::rgb(0, 0, 0)), 200); // the method texts

    // Stop: 1 at once, the time domain stays, the FFT window stays open.
    w.sendMessage(FftRunMessage, 0, 1024);
    ASSERT_TRUE(fft->running());
    fft->clickStop();
    EXPECT_FALSE(fft->running());
    EXPECT_FALSE(w.model.frequencyMode);
    plat::processEvents(); // the stopped worker's late word is dropped
    EXPECT_FALSE(w.model.frequencyMode);
    EXPECT_EQ(w.fftWindow(), fft);

    // Memory: -1 and the box; still the time domain.
    setFftAllocationFailureAfter(0);
    w.sendMessage(FftRunMessage, 0, 1024);
    ASSERT_TRUE(plat::processEventsUntil([&] { return !fft->running(); }, 60000));
    setFftAllocationFailureAfter(-1);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text, "Memory Foalt while executing FFT");
    EXPECT_FALSE(w.model.frequencyMode);

    // A run (zeros to 1024): frequency mode; the FFT window closes itself.
    fft->checkMethod(1);
    fft->clickRun();
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.fftWindow() == nullptr; }, 60000));
    ASSERT_TRUE(w.model.frequencyMode);
    EXPECT_FALSE(w.model.fftWindowOpen);
    EXPECT_EQ(w.model.fftTitle, "FFT sin");
    EXPECT_EQ(w.model.current.samplesPerPlot, 512);
    EXPECT_EQ(w.model.range, (SampleRange{1, 512}));
    // A sine of one period in 1000 of 1024 samples: the magnitude peaks at index 1.
    EXPECT_GT(w.model.plots[150]->value(1), 900);
    const plat::Bitmap freqShot = modesShot(w, "frequency_mode");
    EXPECT_GT(modesCount(freqShot, w.paneRect(0), plat::rgb(100, 0, 0)), 50);   // "Amp"
    EXPECT_GT(modesCount(freqShot, w.paneRect(1), plat::rgb(100, 0, 100)), 50); // "DB"
    EXPECT_EQ(modesCount(freqShot, w.paneRect(0), plat::rgb(200, 0, 0)), 0);

    // Esc: the time domain with the ring and the range of before.
    w.sendMessage(plat::WmChar, 27, 0);
    EXPECT_FALSE(w.model.frequencyMode);
    EXPECT_EQ(w.model.range, (SampleRange{0, 1000}));
    EXPECT_EQ(w.model.current.count, 3);
    EXPECT_EQ(w.model.current.firstSlot, 0);

    // The statistics table: one block per drawn plot, sized to them.
    w.sendMessage(plat::WmCommand, PlotCmdStatistics, 0);
    PlotStatWindow* stat = w.statWindow();
    ASSERT_NE(stat, nullptr);
    ASSERT_EQ(stat->rows().size(), 2u); // plots 0 and 1 are drawn by the presets
    EXPECT_EQ(stat->rows()[0].maximum, "1,000");
    EXPECT_EQ(stat->clientRect().bottom, 2 * 60 + 45);
    const plat::Bitmap statShot = modesShot(*stat, "statistics");
    EXPECT_GT(modesCount(statShot, stat->clientRect(), plat::rgb(200, 0, 0)), 10); // the name in its colour
    // Esc: the table leaves, the corner is kept for the next opening.
    stat->sendMessage(plat::WmClose, 0, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.statWindow() == nullptr; }, 60000));

    // Ctrl+M: the math window; "Scale+offs" of "ramp" makes a new plot.
    w.sendMessage(plat::WmChar, 13, 0);
    MathWindow* math = w.mathWindow();
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math->operation(), MathDerived);
    EXPECT_EQ(math->nameText(), "sin'");
    math->choosePlot(0, 2);
    math->chooseOperation(MathScaleOffset);
    EXPECT_EQ(math->nameText(), "offs_0");
    math->setField(0, "2");
    math->setField(1, "0.5");
    math->createPlot();
    ASSERT_TRUE(plat::processEventsUntil([&] { return !math->running(); }, 60000));
    EXPECT_EQ(math->message(), "Ok");
    EXPECT_EQ(math->messageColour(), plat::rgb(0, 100, 0));
    ASSERT_EQ(w.model.current.count, 4);
    EXPECT_EQ(w.model.plots[3]->name, "offs_0");
    EXPECT_EQ(w.model.plots[3]->value(10), 20.5);
    EXPECT_EQ(w.model.plots[3]->colour, 0xC80000u); // ramp's colour
    EXPECT_EQ(math->nameText(), "offs_1");
    // A failure shows in red: LPF above the Nyquist frequency.
    math->chooseOperation(MathLowPass);
    math->setField(0, "600");
    math->createPlot();
    ASSERT_TRUE(plat::processEventsUntil([&] { return !math->running(); }, 60000));
    EXPECT_EQ(math->message(), "Cutoff freq: 600Hz > nyquist freq: 500Hz");
    EXPECT_EQ(w.model.current.count, 4);
    math->chooseOperation(MathLinear);
    modesShot(*math, "math_window");
    w.sendMessage(plat::WmClose, 0, 0);
}

TEST(GrafvueWindowModes, XyCircleAndXyzCurve) {
    plat::ensureGuiApp();
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    modesWindowWriteSet(dir);
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 700}));
    w.show(plat::SwShow);
    w.reload(true, true);

    // Ctrl+Y: Y = sin (view 1) against X = cos (view 2): a circle.
    w.sendMessage(plat::WmChar, 25, 0);
    ASSERT_EQ(w.model.displayMode, 1);
    const plat::Bitmap xy = modesShot(w, "xy_circle");
    const plat::Rect pane = w.paneRect(0);
    EXPECT_GT(modesCount(xy, pane, plat::rgb(200, 0, 0)), 200);
    // Its pixels touch all four 1 % margins.
    int minX = 1 << 20, maxX = -1;
    for (int x = pane.left; x < pane.right; ++x)
        for (int y = pane.top; y < pane.bottom; ++y)
            if (xy.pixel(x, y) == plat::rgb(200, 0, 0)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    const int width = pane.right - pane.left;
    EXPECT_NEAR(minX - pane.left, width / 102.0, 2);
    EXPECT_NEAR(pane.right - 1 - maxX, width / 102.0, 2);
    w.sendMessage(plat::WmChar, 27, 0);
    EXPECT_EQ(w.model.displayMode, 0);
    EXPECT_EQ(w.model.current.count, 3);

    // X-Y-Z: the first three plots, a square pane, keys and presets turn it.
    w.sendMessage(plat::WmCommand, PlotCmdXYZ, 0);
    ASSERT_EQ(w.model.displayMode, 2);
    const plat::Rect square = w.paneRect(0);
    EXPECT_NEAR(square.right - square.left, square.bottom - square.top, 2);
    w.sendMessage(plat::WmChar, 'q', 0);
    EXPECT_NEAR(w.model.view.m[0][0], std::cos(30 / 500.0), 1e-12);
    w.sendMessage(plat::WmChar, 'e', 0);
    w.sendMessage(plat::WmCommand, PlotCmdRotate + 4, 0); // rows 0 and 2
    w.sendMessage(plat::WmCommand, PlotCmdPresetYZ, 0);
    EXPECT_EQ(w.model.view.m, (std::array<std::array<double, 3>, 3>{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}));
    w.sendMessage(plat::WmCommand, PlotCmdPresetXY, 0);
    w.sendMessage(plat::WmChar, 'w', 0);
    const plat::Bitmap xyz = modesShot(w, "xyz_curve");
    EXPECT_GT(modesCount(xyz, square, plat::rgb(0, 200, 0)), 100); // the curve in Y's colour
    // The axes picture in the band: the X axis in X's colour.
    EXPECT_GT(modesCount(xyz, {10, 40, 120, 140}, plat::rgb(200, 0, 0)), 20);
    w.sendMessage(plat::WmChar, 27, 0);
    EXPECT_EQ(w.model.displayMode, 0);
    EXPECT_EQ(w.model.current.firstSlot, 0);
    EXPECT_EQ(w.model.current.count, 3);
    w.sendMessage(plat::WmClose, 0, 0);
}
#endif
