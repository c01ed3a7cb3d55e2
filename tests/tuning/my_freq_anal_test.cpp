// The tuning analyser and the position step generator on the simulated
// controller's axis "T": the signals and amplitudes of the test modes, the
// axis checks, the drive values saved and given back around a current test,
// the brushless plant computed from a stepper measurement, the load factor,
// vpg from a slope guide, "Send" and the hand-over to the loop constructor;
// the step generator's square wave under timer ticks sent by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <numbers>

#include "analyser_net_fixture.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/mainwin/mainwin_support.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/loop_construct.h"
#include "tuning/ui/my_freq_anal.h"
#include "tuning/ui/step_gen.h"

namespace {

class TuneAnaHost : public baseWnd {
  public:
    TuneAnaHost() : baseWnd(0xC8D0D4) {}
    bool make() {
        plat::CreateParams p;
        p.title = "host";
        p.rect = {20, 20, 620, 420};
        return create(p);
    }
};

class TuneAnaNet : public AnalyserNetFixture {
  protected:
    void SetUp() override {
        AnalyserNetFixture::SetUp();
        if (HasFatalFailure()) return;
        // Phase U: a current loop closed around G, the difference first (so
        // it sees the last sample's output).
        for (const char* block : {"0:TVcurr_ext>TVcurr:0.5,0.25/1,-0.5", "0:TUcurr_ext-TUcurr>TUcurr_err",
                                  "0:TUcurr_err>TUcurr:0.3,0.1/1,-0.5"})
            addPlant(block);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.make());
        table.setNetwork(net.get());
        table.setOwner(&owner);
        table.bindAxis(0, "T");
        refreshSTable(net.get(), 0);
    }
    void TearDown() override {
        closeLoopConstruct();
        wnd.reset();
        table.setNetwork(nullptr);
        AnalyserNetFixture::TearDown();
    }
    void open(plat::Window* mainWindow = nullptr) {
        wnd = std::make_unique<MyFreqAnal>(mainWindow, FreqAnalBackground, net.get(), &table, &slot);
        plat::CreateParams p;
        p.className = FreqAnalClassName;
        p.title = FreqAnalTitle;
        p.style = plat::WsOverlappedWindow;
        p.rect = FreqAnalCreateRect;
        ASSERT_TRUE(wnd->create(p));
        slot = wnd.get();
        wnd->killTimer(FreqAnalTimerId);
    }
    void setFloat(const std::string& name, float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        ASSERT_EQ(net->writeVarByName(name, 0, u, nullptr), 0) << name;
    }
    float getFloat(const std::string& name) {
        uint32_t u = 0;
        EXPECT_EQ(net->readVarByName(name, 0, u, nullptr), 0) << name;
        float v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    // Bits 0-3 of status word 0: dsbl, stp, dcbl, dc.
    void states(uint16_t word) { net->onVarUpdate(0, 0, word); }
    void click(int idc) { wnd->sendMessage(plat::WmCommand, static_cast<plat::WParam>(idc), 0); }
    void runToIdle() {
        for (int i = 0; i < 20000 && wnd->state() != 0; ++i)
            wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
    }
    std::string status() const { return wnd->statusLabel->text; }

    TuneAnaHost host;
    mwtest::RecordingOwner owner;
    AxisVarTable table;
    MyFreqAnal* slot = nullptr;
    std::unique_ptr<MyFreqAnal> wnd;
};

} // namespace

TEST_F(TuneAnaNet, SignalsChecksAndTheDriveValuesOfACurrentTest) {
    open();
    // Mode 0: 1024 sine-table steps give amplitude 102.4.
    EXPECT_EQ(wnd->signalField->getText(), "Tref_pos_ext");
    EXPECT_EQ(wnd->outputField->getText(), "Tvel_fb");
    EXPECT_EQ(wnd->amplitudeField->getText(), "102.4");
    // The close-loop test: the smaller peak current P gives 0.025 P and 0.05 P.
    setFloat("Tcurr_drv_peak", 10);
    setFloat("Tcurr_mot_peak", 8);
    wnd->selectCurrentCloseLoopTest();
    EXPECT_EQ(wnd->mode, FreqModeCloseLoop);
    EXPECT_FALSE(wnd->vexil); // the axis has no cmd_amp_ext
    EXPECT_EQ(wnd->signalField->getText(), "TUcurr_ext");
    EXPECT_EQ(wnd->amplitudeField->getText(), "0.2");
    EXPECT_EQ(wnd->offsetField->getText(), "0.4");
    // Phase V: the letters follow.
    click(MyFreqIdPhase + 1);
    EXPECT_EQ(wnd->signalField->getText(), "TVcurr_ext");
    EXPECT_EQ(wnd->inputField->getText(), "TVcurr_ext");
    EXPECT_EQ(wnd->outputField->getText(), "TVcurr");

    // The axis checks refuse a run with their text in red.
    struct CheckCase {
        uint16_t word;
        int button;
        const char* text;
    };
    const CheckCase checks[] = {
        {0x1, MyFreqIdRunCurrent, MyFreqNotEnabledText},
        {0x0, MyFreqIdRunCurrent, MyFreqNotStepperText},
        {0x2, MyFreqIdRun4, MyFreqNotCloseLoopText},
    };
    setFloat("Tclark_mode", 3);
    setFloat("Tsm_ampl", 55);
    for (const CheckCase& c : checks) {
        SCOPED_TRACE(c.text);
        states(c.word);
        click(c.button);
        EXPECT_EQ(status(), c.text);
        EXPECT_EQ(wnd->statusLabel->textColour, FreqAnalRed);
        EXPECT_EQ(wnd->state(), 0);
        EXPECT_EQ(getFloat("Tclark_mode"), 3.0f); // nothing changed on the controller
    }

    // Enabled, in stepper mode: the close-loop test zeroes the loop mode and
    // sm_ampl while it runs and gives both back afterwards.
    states(0x2);
    wnd->selectMode(FreqModeCloseLoop);
    wnd->stepField->setText("1");
    wnd->setFreqRange(100, 1000);
    click(MyFreqIdRunCurrent);
    ASSERT_NE(wnd->state(), 0) << status();
    EXPECT_EQ(getFloat("Tclark_mode"), 0.0f);
    EXPECT_EQ(getFloat("Tsm_ampl"), 0.0f);
    runToIdle();
    EXPECT_EQ(getFloat("Tclark_mode"), 3.0f);
    EXPECT_EQ(getFloat("Tsm_ampl"), 55.0f);
    EXPECT_EQ(wnd->curves[0].name(), "Vcurr_cl0");
    EXPECT_EQ(wnd->curves[0].points.size(), 2u);
    EXPECT_EQ(getFloat("TVcurr_ext"), 0.0f);
    EXPECT_EQ(wnd->lastMode, FreqModeCloseLoop);
    // A motor-plant test saves and gives back the loop mode only: sm_ampl,
    // saved by no one since, is not written.
    setFloat("Tsm_ampl", 77);
    setFloat("TUvolt_max", 40);
    click(MyFreqIdModeRadio + 2);
    plat::processEvents();
    EXPECT_EQ(wnd->mode, FreqModeMotorPlant);
    EXPECT_EQ(wnd->signalField->getText(), "TVvolt");
    EXPECT_EQ(wnd->amplitudeField->getText(), "2");
    click(MyFreqIdRunCurrent + 2);
    EXPECT_EQ(getFloat("Tclark_mode"), 2.0f);
    runToIdle();
    EXPECT_EQ(getFloat("Tclark_mode"), 3.0f);
    EXPECT_EQ(getFloat("Tsm_ampl"), 77.0f);
}

TEST_F(TuneAnaNet, BrushlessPlantLoadVpgSendAndLoopConstructor) {
    open();
    const double rate = 20000, n = 1024;
    // sm_ampl S with W = S 2pi / N = 0.5: st_vpg = vpg / 0.5.
    const double s = 0.5 * n / (2 * std::numbers::pi);
    setFloat("Tsm_ampl", static_cast<float>(s));
    setFloat("Tenc_360", 4096);
    setFloat("TforceConstant", 20);
    setFloat("Tcurr_drv_peak", 10);
    setFloat("Tcntperunit", 1000);
    const double w = static_cast<float>(s) * 2 * std::numbers::pi / n, k1 = n / 4096.0;
    // A stepper measurement synthesised from a plant G: the computation must
    // give G back.
    BodeCurve g;
    g.fromRationalFunction(2, 2000, 0.1, std::vector<double>{0.3, 0.1}, std::vector<double>{1, -0.7}, 1, rate,
                           1);
    BodeCurve& c0 = wnd->curves[0];
    c0.clear();
    for (const ONEFREQ& p : g.points) {
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * p.frequency / rate);
        const std::complex<double> gv = pointValue(p);
        const std::complex<double> a = 1.0 / (1.0 - z1) / rate;
        const std::complex<double> m = gv * w / (1.0 + gv * w * k1 * a);
        c0.insertPoint(p.frequency, std::abs(m), std::arg(m), -1);
    }
    wnd->setCurveCount(1);
    wnd->rate = rate;
    wnd->mode = FreqModeStepper;
    wnd->runKind = 1;
    wnd->result = 0;
    wnd->endOfRun();
    ASSERT_EQ(wnd->pane1.curveCount, 2);
    EXPECT_EQ(wnd->curves[0].name(), MyFreqStepperPlantName);
    EXPECT_EQ(wnd->curves[0].shown, 0u);
    const BodeCurve& plant = wnd->curves[1];
    EXPECT_EQ(plant.name(), MyFreqPlantName);
    EXPECT_EQ(plant.descriptionText(), "Calculated from STP_plant");
    ASSERT_EQ(plant.points.size(), g.points.size());
    for (size_t i = 0; i < g.points.size(); ++i) {
        EXPECT_NEAR(plant.points[i].gain / g.points[i].gain, 1.0, 1e-9);
        EXPECT_NEAR(std::remainder(plant.points[i].phase - g.points[i].phase, 2 * std::numbers::pi), 0.0,
                    1e-9);
    }
    EXPECT_EQ(wnd->plantReady, 1);
    EXPECT_NEAR(wnd->stDivisor, 0.5, 1e-6);
    // Load factor: no rotaryType, so Kg and cntperunit x 10.
    EXPECT_EQ(wnd->loadUnit, "Kg");
    EXPECT_NEAR(wnd->loadFactor, 10 * 0.001 * 20 * 10000 / 628.3185307179587, 1e-9);
    // A slope guide crossing 0 dB at 50 Hz: vpg 2, st_vpg 4.
    wnd->pane1.zeroDbCut = true;
    wnd->pane1.guideDrawn = true;
    wnd->pane1.crossingFrequency = 50;
    wnd->lastMode = FreqModeStepper;
    wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
    EXPECT_EQ(wnd->vpgLabel0->text, "2");
    EXPECT_EQ(wnd->stVpgLabel0->text, "4");
    EXPECT_TRUE(wnd->send0->isEnabled());
    click(MyFreqIdSend0);
    EXPECT_EQ(status(), "Send: Tst_vpg = 4, Tvpg = 2");
    EXPECT_EQ(wnd->statusLabel->textColour, MyFreqSendColour);
    EXPECT_NEAR(getFloat("Tst_vpg"), 4.0f, 1e-5);
    EXPECT_EQ(getFloat("Tvpg"), 2.0f);
    // The loop constructor takes "DCBL_plant" as a plant.
    click(MyFreqIdLoop);
    LoopConstruct* loop = loopConstructWindow();
    ASSERT_NE(loop, nullptr);
    bool found = false;
    for (int i = LoopFixedSlots; i < loop->curveCount(); ++i)
        found = found || loop->curves()[static_cast<size_t>(i)].name() == MyFreqPlantName;
    EXPECT_TRUE(found);
    // Page 4 sends vpg alone.
    wnd->selectMode(FreqModeDcbl);
    wnd->vpg = 2.5;
    click(MyFreqIdSend4);
    EXPECT_EQ(status(), "Send: Tvpg = 2.5");
    EXPECT_EQ(getFloat("Tvpg"), 2.5f);
    // Vexil mode: the vector current command and the quadrature current, no
    // phase letter.
    setFloat("Tcurr_drv_peak", 10);
    setFloat("Tcurr_mot_peak", 8);
    wnd->setVexil(true);
    struct VexilCase {
        int mode;
        const char* input;
    };
    for (const VexilCase& v :
         {VexilCase{FreqModeCloseLoop, "Tcmd_amp_ext"}, VexilCase{FreqModeOpenLoop, "TQierr"}}) {
        SCOPED_TRACE(v.mode);
        wnd->selectMode(v.mode);
        ASSERT_TRUE(wnd->fillSignals(v.mode));
        EXPECT_EQ(wnd->signalField->getText(), "Tcmd_amp_ext");
        EXPECT_EQ(wnd->inputField->getText(), v.input);
        EXPECT_EQ(wnd->outputField->getText(), "TQcurr");
    }
    wnd->setVexil(false);
    // An axis without the load parameters names the first one missing.
    table.bindAxis(0, "Q");
    EXPECT_TRUE(wnd->computeLoadFactor());
    EXPECT_EQ(wnd->loadError, "Not found 'QforceConstant'");
}

TEST_F(TuneAnaNet, StepGeneratorSquareWave) {
    ISTEPGEN gen(&table, nullptr);
    plat::CreateParams p;
    p.className = StepGenClassName;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = &host;
    p.rect = {238, 3, 238 + StepGenWidth, 3 + StepGenHeight};
    ASSERT_TRUE(gen.create(p));
    const auto ref = [&] {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(net->readVarByName("Tref_pos_ext", 0, v, nullptr), 0);
        return static_cast<int32_t>(v);
    };
    const auto tick = [&] { gen.sendMessage(plat::WmTimer, StepGenTimerId, 0); };
    // Delays below 50 ms become 50; fractions are cut.
    struct DelayCase {
        const char* text;
        int delay;
    };
    for (const DelayCase& d : {DelayCase{"10", 50}, DelayCase{"120.9", 120}}) {
        SCOPED_TRACE(d.text);
        gen.delayField->setText(d.text);
        gen.fieldsChanged();
        EXPECT_EQ(gen.delay, d.delay);
        EXPECT_EQ(gen.delayField->getText(), std::to_string(d.delay));
    }
    gen.stepField->setText("250");
    gen.toggleRun();
    EXPECT_TRUE(gen.running);
    EXPECT_EQ(gen.runButton->text(), "Stop");
    std::vector<int32_t> written;
    for (int i = 0; i < 3; ++i) {
        tick();
        written.push_back(ref());
    }
    EXPECT_EQ(written, (std::vector<int32_t>{250, 0, 250}));
    // Stop writes 0.
    gen.toggleRun();
    EXPECT_EQ(ref(), 0);
    EXPECT_EQ(gen.runButton->text(), "Run");
    // Closing with the step applied writes 0 first.
    gen.toggleRun();
    tick();
    EXPECT_EQ(ref(), 250);
    gen.sendMessage(plat::WmClose);
    EXPECT_EQ(ref(), 0);
}

TEST_F(TuneAnaNet, CurrentLoopTestsMeasureTheLoopAndItsPlant) {
    open();
    states(0x2);
    setFloat("Tcurr_drv_peak", 10);
    setFloat("Tcurr_mot_peak", 8);
    const auto g = [](double f) {
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / 20000);
        return (0.3 + 0.1 * z1) / (1.0 - 0.5 * z1);
    };
    const auto closed = [&](double f) {
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / 20000);
        return g(f) / (1.0 + z1 * g(f));
    };
    struct LoopCase {
        int mode;
        const char* name;
        std::function<std::complex<double>(double)> want;
    };
    const LoopCase cases[] = {{FreqModeCloseLoop, "Ucurr_cl0", closed}, {FreqModeOpenLoop, "Ucurr_ol1", g}};
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        wnd->selectMode(c.mode);
        wnd->stepField->setText("1");
        wnd->setFreqRange(50, 5000);
        click(MyFreqIdRunCurrent + c.mode - FreqModeCloseLoop);
        ASSERT_NE(wnd->state(), 0) << status();
        EXPECT_EQ(getFloat("inject_offs"), 0.4f); // 0.05 P
        runToIdle();
        const BodeCurve& curve = wnd->curves[static_cast<size_t>(wnd->curveSlot)];
        EXPECT_EQ(curve.name(), c.name);
        ASSERT_EQ(curve.points.size(), 3u) << status();
        for (const ONEFREQ& p : curve.points) {
            const std::complex<double> want = c.want(p.frequency);
            EXPECT_NEAR(p.gain / std::abs(want), 1.0, 1e-6) << p.frequency;
            EXPECT_NEAR(std::remainder(p.phase - std::arg(want), 2 * std::numbers::pi), 0.0, 1e-6)
                << p.frequency;
        }
        // The injection and the current commands are zero afterwards.
        EXPECT_EQ(getFloat("TUcurr_ext"), 0.0f);
        EXPECT_EQ(getFloat("inject_offs"), 0.0f);
    }
}

TEST_F(TuneAnaNet, AxisWidgetsButtonsAndSendWithoutVpg) {
    // The main window's registry polls the "sm_ampl" and "clark_mode"
    // widgets while the analyser lives.
    GuiMainPar mainWindow(net.get(), &table, 0xC8D0D4);
    plat::CreateParams mp;
    mp.title = "main";
    mp.rect = {0, 0, 300, 200};
    ASSERT_TRUE(mainWindow.create(mp));
    open(&mainWindow);
    wnd->show(plat::SwShow);
    PAR* amplitude = wnd->stepAmplitudeWidget;
    RDIOPAR* clark = wnd->clarkWidget;
    ASSERT_NE(amplitude, nullptr);
    ASSERT_NE(clark, nullptr);
    EXPECT_EQ(wnd->widgetRegistry(), &mainWindow);
    EXPECT_GE(mainWindow.findWidget(amplitude), 0);
    EXPECT_GE(mainWindow.findWidget(clark), 0);
    EXPECT_EQ(amplitude->fullName(), "Tsm_ampl");
    EXPECT_EQ(amplitude->labelText(), MyFreqStepAmplitudeLabel);
    ASSERT_EQ(clark->buttonCount(), 3);
    // Not advanced: "sm_ampl" locked on grey, the loop-mode buttons hidden;
    // "Advanced" opens the one and shows the others.
    EXPECT_EQ(amplitude->field(0)->readOnly, 1);
    EXPECT_EQ(amplitude->field(0)->background, MyFreqLockedField);
    EXPECT_FALSE(clark->button(0)->isVisible());
    click(FreqCmdAdvanced);
    EXPECT_EQ(amplitude->field(0)->readOnly, 0);
    EXPECT_EQ(amplitude->field(0)->background, plat::White);
    EXPECT_TRUE(clark->button(2)->isVisible());
    // A typed amplitude reaches the drive; a loop-mode value checks its button.
    amplitude->putTextAndWrite("42");
    EXPECT_EQ(getFloat("Tsm_ampl"), 42.0f);
    const float two = 2.0f; // the fixture's loop-mode variable is a float
    uint32_t twoBits = 0;
    std::memcpy(&twoBits, &two, sizeof twoBits);
    clark->onReply(twoBits, 0);
    EXPECT_TRUE(clark->button(2)->isChecked());
    EXPECT_FALSE(clark->button(0)->isChecked());

    // The axis buttons follow the states: disabled, enabled in stepper
    // mode, enabled in the brushless loop.
    struct ButtonCase {
        uint16_t word;
        bool enable, smEnable, disable;
    };
    for (const ButtonCase& c : {ButtonCase{0x1, true, true, false}, ButtonCase{0x2, true, false, true},
                                ButtonCase{0x4, false, true, true}}) {
        SCOPED_TRACE(c.word);
        states(c.word);
        wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
        EXPECT_EQ(wnd->enableButton->isEnabled(), c.enable);
        EXPECT_EQ(wnd->smEnableButton->isEnabled(), c.smEnable);
        EXPECT_EQ(wnd->disableButton->isEnabled(), c.disable);
    }
    // "Disable" clears "en"; "Enable" runs the axis function "exe_en",
    // which this controller lacks: the table says so in red.
    setFloat("Ten", 1);
    click(MyFreqIdDisable);
    EXPECT_EQ(getFloat("Ten"), 0.0f);
    owner.lines.clear();
    click(MyFreqIdEnable);
    ASSERT_FALSE(owner.lines.empty());
    EXPECT_NE(owner.lines.back().text.find("exe_en"), std::string::npos) << owner.lines.back().text;
    EXPECT_EQ(owner.lines.back().colour, ColourRed);

    // Page 0's Send on an axis without "vpg" sends st_vpg alone.
    table.bindAxis(0, "S");
    wnd->selectMode(FreqModeStepper);
    wnd->vpg = 2;
    wnd->stDivisor = 0.5;
    click(MyFreqIdSend0);
    EXPECT_EQ(status(), "Send: Sst_vpg = 4");
    EXPECT_EQ(wnd->statusLabel->textColour, MyFreqSendColour);
    EXPECT_NEAR(getFloat("Sst_vpg"), 4.0f, 1e-6);
    table.bindAxis(0, "T");

    // Closed, the analyser takes its widgets out of the registry.
    const int before = mainWindow.widgetCount();
    wnd.reset();
    EXPECT_EQ(mainWindow.widgetCount(), before - 2);
    mainWindow.destroy();
}
