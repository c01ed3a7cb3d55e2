// The demo network's analyser run: the stepped-sine sweep of the demo's
// plant, through the analyser window, against the plant's closed form. On
// the demo's axis as scripts/demo simulates it: the tuning analyser's
// "Plant" tab sweeps the same plant after F12 and "En", and the position
// step generator moves the axis.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>

#include "analyser_net_fixture.h"
#include "mainwin/axis_var_table.h"
#include "tests/mainwin/mainwin_support.h"
#include "tuning/ui/freq_anal.h"
#include "tuning/ui/my_freq_anal.h"
#include "tuning/ui/step_gen.h"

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

// y[n] = 0.02 x[n] + 0.98 y[n-1] at 16 kHz.
std::complex<double> demoPlant(double frequency) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency / 16000);
    return 0.02 / (1.0 - 0.98 * z1);
}

// The function rows the main window runs for F12 and "En" (the demo's
// program has no "exe_en": "En" writes "en").
constexpr int DemoEmrgStopRow = 1, DemoExeEnRow = 5;
// State rows of the axis table: "dsbl" and "dcbl".
constexpr int DemoDsblRow = 8, DemoDcblRow = 10;
// Requests to wait through; each runs 400 samples (25 ms) of the slave.
constexpr int DemoRequestBudget = 200;

class DemoHost : public baseWnd {
  public:
    DemoHost() : baseWnd(0xC8D0D4) {}
};

// The demo's axis "X" added as "--axis 0:X" adds it, enabled as the demo
// seeds it, and the main window's axis table on it.
class AnaDemoAxis : public AnaDemoNet {
  protected:
    void SetUp() override {
        AnaDemoNet::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(net->writeVarByName("Xen", 0, 1, nullptr), 0);
        ASSERT_TRUE(engine->addAxis(0, "X"));
        table.setNetwork(net.get());
        table.setOwner(&owner);
        table.bindAxis(0, "X");
        plat::CreateParams p;
        p.title = "host";
        p.rect = {20, 20, 620, 420};
        ASSERT_TRUE(host.create(p));
    }
    void TearDown() override {
        analyser.reset();
        table.setNetwork(nullptr);
        AnaDemoNet::TearDown();
    }
    int32_t readInt(const char* name) {
        uint32_t v = 0;
        EXPECT_EQ(net->readVarByName(name, 0, v, nullptr), 0) << name;
        return static_cast<int32_t>(v);
    }
    // Reads until `done` holds; every read moves the slave's clock.
    bool untilTrue(const std::function<bool()>& done) {
        for (int i = 0; i < DemoRequestBudget; ++i) {
            if (done()) return true;
            readInt("Xen");
        }
        return done();
    }
    bool redShown() const {
        for (const auto& line : owner.lines)
            if (line.colour == ColourRed) return true;
        return false;
    }

    DemoHost host;
    mwtest::RecordingOwner owner;
    AxisVarTable table;
    MyFreqAnal* slot = nullptr;
    std::unique_ptr<MyFreqAnal> analyser;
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

// The "Plant" tab (Xdisturb into Xcommand, Xvel_fb out) refused the demo's
// axis as "not in normal close loop": the axis reported no loop state.
TEST_F(AnaDemoAxis, PlantTabSweepsTheDemoPlantAfterF12AndEn) {
    ASSERT_EQ(table.runFunction(DemoEmrgStopRow), 0) << table.errorText();
    ASSERT_TRUE(untilTrue([&] { return table.testState(DemoDsblRow) != 0; })) << "F12 disables";
    EXPECT_EQ(table.testState(DemoDcblRow), 0);
    ASSERT_EQ(table.runFunctionOrWrite(DemoExeEnRow, VarEn, 1), 0) << table.errorText();
    ASSERT_TRUE(untilTrue([&] {
        return table.testState(DemoDsblRow) == 0 && table.testState(DemoDcblRow) != 0;
    })) << "En: enabled, in its closed loop";

    analyser = std::make_unique<MyFreqAnal>(nullptr, FreqAnalBackground, net.get(), &table, &slot);
    plat::CreateParams p;
    p.className = FreqAnalClassName;
    p.title = FreqAnalTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = FreqAnalCreateRect;
    ASSERT_TRUE(analyser->create(p));
    slot = analyser.get();
    analyser->killTimer(FreqAnalTimerId);
    analyser->stepField->setText("1");
    analyser->setFreqRange(10, 1000);
    analyser->sendMessage(plat::WmCommand, static_cast<plat::WParam>(MyFreqIdRun4), 0);
    ASSERT_EQ(analyser->state(), 1) << analyser->statusLabel->text;
    EXPECT_EQ(analyser->signalField->getText(), "Xdisturb");
    EXPECT_EQ(analyser->inputField->getText(), "Xcommand");
    EXPECT_EQ(analyser->outputField->getText(), "Xvel_fb");
    for (int ticks = 0; analyser->state() != 0 && ticks < 20000; ++ticks)
        analyser->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
    EXPECT_EQ(analyser->errorText(), FreqAnalEndedText);
    const BodeCurve& c = analyser->curves[static_cast<size_t>(analyser->curveSlot)];
    ASSERT_EQ(c.points.size(), 3u);
    for (const ONEFREQ& point : c.points) {
        SCOPED_TRACE(point.frequency);
        const std::complex<double> want = demoPlant(point.frequency);
        EXPECT_NEAR(point.gain / std::abs(want), 1.0, 0.0005);
        EXPECT_NEAR(std::remainder(point.phase - std::arg(want), 2 * std::numbers::pi), 0.0, 0.0005);
    }
}

// The step generator's square wave goes into the demo axis's position loop:
// the reference steps and the encoder follows, with no refusal shown.
TEST_F(AnaDemoAxis, StepGeneratorMovesTheDemoAxis) {
    ISTEPGEN gen(&table, nullptr);
    plat::CreateParams p;
    p.className = StepGenClassName;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = &host;
    p.rect = {238, 3, 238 + StepGenWidth, 3 + StepGenHeight};
    ASSERT_TRUE(gen.create(p));
    const int32_t rest = readInt("Xenc_pos");
    gen.stepField->setText("100");
    gen.toggleRun();
    for (int32_t step : {100, 0, 100}) {
        SCOPED_TRACE(step);
        gen.sendMessage(plat::WmTimer, StepGenTimerId, 0);
        ASSERT_TRUE(gen.running);
        EXPECT_EQ(readInt("Xref_pos"), rest + step);
        EXPECT_TRUE(untilTrue([&] { return readInt("Xenc_pos") == rest + step; })) << readInt("Xenc_pos");
    }
    gen.toggleRun();
    EXPECT_TRUE(untilTrue([&] { return readInt("Xenc_pos") == rest; }));
    EXPECT_FALSE(redShown()) << owner.lines.front().text;
}
