// The demo network's analyser run: the stepped-sine sweep of the demo's
// plant, through the analyser window, against the plant's closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>

#include "analyser_net_fixture.h"
#include "tuning/ui/freq_anal.h"

namespace {

// The demo network as scripts/demo starts it: its database (16 kHz servo
// slave) and its plant, a first-order lag from the disturbance into the
// velocity feedback. The response to a unit sine is below one count above
// 80 Hz, so the feedback must hold it unrounded for the sweep to see it.
class AnaDemoNet : public AnalyserNetFixture {
  protected:
    std::string writeDb(const std::string& parent) override {
        const std::string root = parent + "/demo-db/";
        std::filesystem::copy(KESTRA_DEMO_DB, root, std::filesystem::copy_options::recursive);
        return root;
    }
    void SetUp() override {
        AnalyserNetFixture::SetUp();
        if (HasFatalFailure()) return;
        addPlant("0:Xdisturb>Xvel_fb:0.02/1,-0.98");
    }
    void TearDown() override {
        wnd.reset();
        AnalyserNetFixture::TearDown();
    }
    std::unique_ptr<FreqAnal> wnd;
};

} // namespace

// Each asked frequency once, the last one too when the products land a
// rounding below it; "extra" is 1 for the clean sine of a unit injection,
// also where the plant's answer is small (1-2 kHz).
TEST_F(AnaDemoNet, DemoPlantSweptOverItsWholeRangeMatchesItsClosedForm) {
    openPlainAnalyser(wnd);
    ASSERT_FALSE(HasFatalFailure());
    wnd->setSignals("Xdisturb", "Xdisturb", "Xvel_fb", 1.0, 0.0);
    struct Sweep {
        const char* step;
        double fmin, fmax;
        size_t count;
    };
    const Sweep sweeps[] = {{"0.1", 10, 1000, 21}, {"0.25", 200, 2000, 5}};
    for (const Sweep& sw : sweeps) {
        SCOPED_TRACE(testing::Message() << sw.fmin << ".." << sw.fmax << " step " << sw.step);
        wnd->deleteAll();
        wnd->stepField->setText(sw.step);
        wnd->setFreqRange(sw.fmin, sw.fmax);
        wnd->sendMessage(plat::WmCommand, static_cast<plat::WParam>(FreqIdStart), 0);
        ASSERT_EQ(wnd->state(), 1) << wnd->errorText();
        for (int ticks = 0; wnd->state() != 0 && ticks < 20000; ++ticks)
            wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
        EXPECT_EQ(wnd->errorText(), FreqAnalEndedText);
        const BodeCurve& c = wnd->curves[0];
        ASSERT_EQ(c.points.size(), sw.count);
        EXPECT_EQ(c.points.front().frequency, sw.fmin);
        EXPECT_EQ(c.points.back().frequency, sw.fmax);
        for (const ONEFREQ& p : c.points) {
            SCOPED_TRACE(p.frequency);
            // y[n] = 0.02 x[n] + 0.98 y[n-1] at 16 kHz.
            const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * p.frequency / 16000);
            const std::complex<double> want = 0.02 / (1.0 - 0.98 * z1);
            EXPECT_NEAR(p.gain / std::abs(want), 1.0, 0.01);
            EXPECT_NEAR(std::remainder(p.phase - std::arg(want), 2 * std::numbers::pi) * 180 /
                            std::numbers::pi,
                        0.0, 0.5);
            EXPECT_NEAR(p.extra, 1.0, 0.01);
        }
    }
}
