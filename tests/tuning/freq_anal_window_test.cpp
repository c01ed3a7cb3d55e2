// The analyser window against the simulated controller with a biquad plant:
// sweeps, singles and continues through the window's own buttons and timer,
// refused frequencies, failures, curve slots, requests from other threads and
// the settings file.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <thread>

#include "analyser_net_fixture.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/mainwin/mainwin_support.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/freq_anal.h"

namespace {

std::complex<double> anaWinBiquad(double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    return (0.2 + 0.1 * z1 + 0.05 * z1 * z1) / (1.0 - 0.6 * z1 + 0.2 * z1 * z1);
}

class AnaWinNet : public AnalyserNetFixture {
  protected:
    void SetUp() override {
        AnalyserNetFixture::SetUp();
        if (HasFatalFailure()) return;
        addPlant("0:Tsig>Ty:0.2,0.1,0.05/1,-0.6,0.2");
        addPlant("1:TWsig>TWy:0.2,0.1,0.05/1,-0.6,0.2");
    }
    void TearDown() override {
        wnd.reset();
        AnalyserNetFixture::TearDown();
    }
    void open() {
        openPlainAnalyser(wnd);
        if (HasFatalFailure()) return;
        wnd->advanced = 1;
        wnd->updateControls();
    }
    // The names, amplitude and range of a run on `slave`.
    void prepare(int slave, double fmin, double fmax, double step) {
        const std::string p = slave == 0 ? "T" : "TW";
        wnd->setSlave(slave);
        wnd->setSignals(p + "sig", p + "sig", p + "y", 10.0, 0.0);
        wnd->stepField->setText(std::to_string(step));
        wnd->setFreqRange(fmin, fmax);
    }
    void click(int idc) { wnd->sendMessage(plat::WmCommand, static_cast<plat::WParam>(idc), 0); }
    // Timer ticks until the run is idle again (bounded).
    int runToIdle() {
        int ticks = 0;
        while (wnd->state() != 0 && ticks < 20000) {
            wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
            ++ticks;
        }
        return ticks;
    }
    static void expectPlant(const BodeCurve& c, double f, double tolerance) {
        const ONEFREQ* found = nullptr;
        for (const ONEFREQ& p : c.points)
            if (p.frequency == f) found = &p;
        ASSERT_NE(found, nullptr) << f;
        const std::complex<double> want = anaWinBiquad(f, 20000);
        EXPECT_NEAR(found->gain / std::abs(want), 1.0, tolerance) << f;
        EXPECT_NEAR(std::remainder(found->phase - std::arg(want), 2 * std::numbers::pi), 0.0, tolerance) << f;
    }
    uint32_t readWord(int slave, const std::string& name) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(net->readVarByName(name, slave, v, nullptr), 0);
        return v;
    }

    std::unique_ptr<FreqAnal> wnd;
};

} // namespace

TEST_F(AnaWinNet, SweepsSinglesAndContinueMatchThePlantOnBothWordSizes) {
    open();
    struct SlaveCase {
        int slave;
        double tolerance;
    };
    for (const SlaveCase sc : {SlaveCase{0, 1e-6}, SlaveCase{1, 1e-5}}) {
        SCOPED_TRACE(sc.slave);
        wnd->deleteAll();
        prepare(sc.slave, 5, 5000, 1);
        click(FreqIdStart);
        ASSERT_EQ(wnd->state(), 1) << wnd->errorText();
        runToIdle();
        EXPECT_EQ(wnd->errorText(), FreqAnalEndedText);
        const BodeCurve& c = wnd->curves[0];
        EXPECT_EQ(c.name(), "run1");
        EXPECT_EQ(c.slaveNumber(), sc.slave);
        ASSERT_EQ(c.points.size(), 4u);
        for (double f : {5.0, 50.0, 500.0, 5000.0})
            expectPlant(c, f, sc.tolerance);
        for (const ONEFREQ& p : c.points)
            if (sc.slave == 0)
                EXPECT_NEAR(p.extra * 10.0, 1.0, 1e-3);
            else
                EXPECT_EQ(p.extra, -1.0);
        // The injection is zeroed at the end.
        EXPECT_EQ(readWord(sc.slave, sc.slave == 0 ? "Tsig" : "TWsig"), 0u);

        // Continue from 500 Hz: the repeated points replace the earlier ones.
        wnd->freqField->setText("500");
        click(FreqIdContinue);
        runToIdle();
        EXPECT_EQ(c.points.size(), 4u);
        // Singles at whole-period frequencies add a point each, and one at a
        // period of no whole number of samples is within one part per cycle.
        for (double f : {40.0, 2500.0}) {
            wnd->freqField->setText(std::to_string(f));
            click(FreqIdSingle);
            runToIdle();
            expectPlant(c, f, sc.tolerance);
        }
        wnd->freqField->setText("333.3");
        click(FreqIdSingle);
        runToIdle();
        ASSERT_EQ(c.points.size(), 7u);
        const ONEFREQ& odd = c.points[3];
        EXPECT_EQ(odd.frequency, 333.3);
        EXPECT_NEAR(odd.gain / std::abs(anaWinBiquad(333.3, 20000)), 1.0, 1.0 / (0.1 * 333.3));
    }
    // The sweep ends exactly at the maximum.
    wnd->deleteAll();
    prepare(0, 5, 3000, 1);
    click(FreqIdStart);
    runToIdle();
    ASSERT_EQ(wnd->curves[0].points.size(), 4u);
    EXPECT_EQ(wnd->curves[0].points.back().frequency, 3000.0);
    EXPECT_EQ(wnd->curves[0].points[2].frequency, 500.0);
}

TEST_F(AnaWinNet, RefusedFrequenciesAndFailures) {
    open();
    prepare(0, 100, 1000, 1);
    click(FreqIdStart);
    runToIdle();
    ASSERT_EQ(wnd->curves[0].points.size(), 2u);
    // A "Fr." of 0, below 0 or no number is refused at its step: red
    // message, idle, nothing added, the controls back.
    for (const char* text : {"0", "-5", "abc"}) {
        SCOPED_TRACE(text);
        wnd->freqField->setText(text);
        click(FreqIdSingle);
        runToIdle();
        EXPECT_EQ(wnd->curves[0].points.size(), 2u);
        EXPECT_NE(wnd->errorText().find("can not be measured"), std::string::npos) << wnd->errorText();
        EXPECT_EQ(wnd->statusLabel->textColour, FreqAnalRed);
        EXPECT_TRUE(wnd->startButton->isEnabled());
    }
    // An unknown name: 201, nothing started.
    wnd->setSignals("Tsig", "nosuch", "Ty", 1.0, 0.0);
    EXPECT_EQ(wnd->toggleRun(1, 0), FreqAnalNotFound);
    EXPECT_EQ(wnd->errorText(), "Variable 'nosuch' not found");
    EXPECT_EQ(wnd->state(), 0);
    // The controller's numeric error stops the run.
    wnd->setSignals("Tsig", "Tsig", "Ty", 10.0, 0.0);
    engine->setAnalyserFault(0, sim::AnalyserFault::NumericError);
    click(FreqIdStart);
    runToIdle();
    EXPECT_EQ(wnd->errorText(), FreqAnalNumericErrorText);
    // Zero input gives gain 0; the end of run drops the zero point and with
    // it the empty curve the failed run left.
    engine->setAnalyserFault(0, sim::AnalyserFault::ZeroInput);
    EXPECT_EQ(wnd->pane1.curveCount, 2);
    wnd->freqField->setText("100");
    click(FreqIdSingle);
    runToIdle();
    EXPECT_EQ(wnd->errorText(), FreqAnalEmptyPlotText);
    EXPECT_EQ(wnd->pane1.curveCount, 1);
    // A write the controller refuses (error 3 on "fstart_time") stops the
    // run at its step without zeroing the injection: the signal keeps the
    // value it had.
    int length = 0, kind = 0, stride = 0;
    uint8_t sizeCode = 0;
    const int32_t fstart = net->lookupVarInfo("fstart_time", 0, length, sizeCode, kind, stride);
    ASSERT_GE(fstart, 0);
    const float seven = 7.0f;
    uint32_t sevenBits = 0;
    std::memcpy(&sevenBits, &seven, sizeof sevenBits);
    ASSERT_EQ(net->writeVarByName("Tsig", 0, sevenBits, nullptr), 0);
    sim::FaultRule refuse;
    refuse.slave = 0;
    refuse.kind = sim::FaultKind::Error;
    refuse.value = 3;
    refuse.count = 1;
    refuse.address = fstart;
    engine->addFault(refuse);
    wnd->freqField->setText("100");
    click(FreqIdSingle);
    runToIdle();
    engine->clearFaults();
    EXPECT_NE(wnd->result, 0);
    EXPECT_FALSE(wnd->errorText().empty());
    EXPECT_EQ(wnd->statusLabel->textColour, FreqAnalRed);
    EXPECT_EQ(readWord(0, "Tsig"), sevenBits);
}

TEST_F(AnaWinNet, CurveSlotsDeleteAndShift) {
    open();
    prepare(0, 500, 1000, 1);
    for (int i = 0; i < 3; ++i) {
        click(FreqIdStart);
        runToIdle();
    }
    ASSERT_EQ(wnd->pane1.curveCount, 3);
    EXPECT_EQ(wnd->curves[2].name(), "run3");
    EXPECT_EQ(wnd->curves[1].colour, FreqAnalSlotColours[1]);
    // Deleting curve 0 moves the slot being measured with its curve:
    // Continue adds to the last shown curve.
    wnd->selectCurve(0);
    click(FreqIdDelete);
    ASSERT_EQ(wnd->pane1.curveCount, 2);
    EXPECT_EQ(wnd->curveSlot, 1);
    wnd->freqField->setText("700");
    click(FreqIdContinue);
    runToIdle();
    EXPECT_EQ(wnd->curves[1].name(), "run3");
    EXPECT_EQ(wnd->curves[1].points.size(), 3u);
    EXPECT_EQ(wnd->curves[0].points.size(), 2u);
    // With 40 curves in use a new run shifts all down; the oldest is lost.
    click(FreqIdDeleteAll);
    EXPECT_EQ(wnd->pane1.curveCount, 0);
    EXPECT_EQ(wnd->runCounter, 0);
    for (int i = 0; i < FreqAnalSlots; ++i) {
        wnd->curves[static_cast<size_t>(i)].insertPoint(100, 1, 0, -1);
        wnd->curves[static_cast<size_t>(i)].setName("c" + std::to_string(i));
    }
    wnd->setCurveCount(FreqAnalSlots);
    wnd->curveSlot = FreqAnalSlots - 1;
    click(FreqIdStart);
    runToIdle();
    EXPECT_EQ(wnd->pane1.curveCount, FreqAnalSlots);
    EXPECT_EQ(wnd->curves[0].name(), "c1");
    EXPECT_EQ(wnd->curves[FreqAnalSlots - 2].name(), "c39");
    EXPECT_EQ(wnd->curves[FreqAnalSlots - 1].name(), "run1");
    EXPECT_EQ(wnd->curves[FreqAnalSlots - 1].points.size(), 2u);
}

TEST_F(AnaWinNet, RequestsFromOtherThreadsRunHiddenAndWriteTheirFiles) {
    open();
    wnd->show(plat::SwShow);
    wnd->offsetField->setText("0.25"); // a request leaves the offset as it is
    const std::string table = dir.file("x.frtxt");
    const std::string longText(5000, 'd');
    int first = 99, second = 99;
    std::thread([&] {
        first = wnd->requestStart(50, 500, 1, 10, "Tsig", "Tsig", "Ty", 0, 1, 0.1, 0.1, longText, table);
    }).join();
    EXPECT_EQ(first, 0);
    double progress = -1;
    int status = -1;
    std::thread([&] { status = wnd->getStatus(nullptr, &progress, nullptr, nullptr); }).join();
    EXPECT_EQ(status, 1); // pending until the window's thread takes it
    wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
    EXPECT_EQ(wnd->runKind, 2); // an idle tick keeps a pending request's kind
    // Closed while a request runs: only hidden, the run goes on.
    wnd->sendMessage(plat::WmClose);
    EXPECT_TRUE(wnd->alive());
    EXPECT_FALSE(wnd->isVisible());
    ASSERT_TRUE(plat::processEventsUntil([&] { return wnd->state() != 0; }, 10000));
    EXPECT_EQ(wnd->runKind, 2);
    // A second request while running is refused; the run goes on.
    std::thread([&] {
        second = wnd->requestStart(50, 500, 1, 10, "Tsig", "Tsig", "Ty", 0, 1, 0.1, 0.1, "", table);
    }).join();
    EXPECT_EQ(second, -1);
    EXPECT_EQ(wnd->errorText(), FreqAnalBusyText);
    runToIdle();
    wnd->sendMessage(plat::WmTimer, FreqAnalTimerId, 0);
    std::string message;
    std::thread([&] { status = wnd->getStatus(nullptr, &progress, nullptr, &message); }).join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(message, "Save to: " + table + " + .fgr successfuly");
    EXPECT_EQ(progress, 100.0);
    EXPECT_TRUE(std::filesystem::exists(table));
    EXPECT_TRUE(std::filesystem::exists(dir.file("x.fgr")));
    EXPECT_EQ(wnd->curves[0].name(), "x");
    EXPECT_EQ(wnd->runKind, 0);
    // The long description is cut to its field: the offset behind it stays.
    BodeCurve saved;
    ASSERT_EQ(saved.load(dir.file("x.fgr"), false), 0);
    EXPECT_EQ(saved.descriptionText(), std::string(BodeTextChars, 'd'));
    EXPECT_EQ(saved.descriptionDouble(BodeSignalOffsetValue), 0.25);
    EXPECT_EQ(saved.points.size(), 2u);
    // One frequency only (min = max): progress 100, no NaN.
    std::thread([&] {
        wnd->requestStart(200, 200, 1, 10, "Tsig", "Tsig", "Ty", 0, 1, 0.1, 0.1, "", "");
    }).join();
    std::thread([&] { wnd->getStatus(nullptr, &progress, nullptr, nullptr); }).join();
    EXPECT_EQ(progress, 100.0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return wnd->state() != 0; }, 10000));
    runToIdle();
    std::thread([&] { wnd->getStatus(nullptr, &progress, nullptr, nullptr); }).join();
    EXPECT_TRUE(progress >= 0 && progress <= 100) << progress;
}

TEST_F(AnaWinNet, SettingsFileRoundTripInTheSettingsDirectory) {
    open();
    wnd->stepField->setText("0.2");
    wnd->setFreqRange(3, 3000);
    wnd->setSignals("Tsig", "Terr", "Ty", 7.5, 0.25);
    wnd->idleField->setText("0.3");
    wnd.reset();
    const std::string file = settingsDir.file(FreqAnalSettingsFile);
    ASSERT_TRUE(std::filesystem::exists(file));
    // Placement, three doubles, then the 120-byte field texts.
    EXPECT_EQ((std::filesystem::file_size(file) - 44 - 24) % 120, 0u);
    open();
    EXPECT_EQ(wnd->fmin, 3.0);
    EXPECT_EQ(wnd->fmax, 3000.0);
    EXPECT_EQ(wnd->step, 0.2);
    EXPECT_EQ(wnd->inputField->getText(), "Terr");
    EXPECT_EQ(wnd->amplitudeField->getText(), "7.5");
    EXPECT_EQ(wnd->idleField->getText(), "0.3");
    EXPECT_EQ(wnd->offsetField->getText(), "0");
}

namespace {

// A slave as the protocol sees it: every transfer recorded in order; the
// controller finishes on the second poll.
class AnaWinRecordingPort : public FreqAnalPort {
  public:
    bool findVariable(const std::string& name, bool, uint32_t& address) override {
        if (name == "inject_offs" && !withOffset) return false;
        address = 0x100;
        return true;
    }
    int write32(const std::string& name, uint32_t value) override {
        if (name == "fstart_time" || name == "sig_time") windows.push_back(static_cast<int32_t>(value));
        return log("w " + name);
    }
    int writeFloat(const std::string& name, float) override { return log("w " + name); }
    int writeFloatAt(uint32_t, float) override { return log("w inject_offs"); }
    int read32(const std::string& name, uint32_t& value) override {
        value = name == "freqanl" ? (++polls < 2 ? 0xFFFFFFFFu : 0u) : 0u;
        return log("r " + name);
    }
    int readWords(const std::string& name, uint32_t* out, int count) override {
        for (int i = 0; i < count; ++i)
            out[i] = 0;
        return log("r " + name);
    }
    int readLongs(const std::string& name, int64_t*, int) override { return log("r " + name); }
    int writeZero(uint32_t) override { return log("zero"); }
    std::string errorText() override { return {}; }
    int log(const std::string& entry) {
        calls.push_back(entry);
        return 0;
    }
    bool withOffset = true;
    int polls = 0;
    std::vector<int32_t> windows; // "fstart_time", "sig_time" as written
    std::vector<std::string> calls;
};

} // namespace

TEST(AnaWinProtocolOrder, StartStepPollsAndResultInOrder) {
    for (bool withOffset : {true, false}) {
        SCOPED_TRACE(withOffset);
        AnaWinRecordingPort port;
        port.withOffset = withOffset;
        FreqAnalProtocol protocol(port);
        std::string message;
        ASSERT_EQ(protocol.start("s", "i", "o", 1.0, 0.5, message), 0);
        ASSERT_EQ(protocol.startStep(100, 10000, 0.1, 0.1, 1, message), 0);
        EXPECT_EQ(protocol.idleSamples(), 1000);
        EXPECT_EQ(protocol.dataSamples(), 1000);
        // Half a period less: the controller ends each window at the first
        // period end at or after its count.
        EXPECT_EQ(port.windows, (std::vector<int32_t>{950, 950}));
        int running = 1;
        while (running != 0)
            ASSERT_EQ(protocol.poll(running, message), 0);
        FreqAnalPoint point;
        ASSERT_EQ(protocol.readResult(false, point, message), 0);
        protocol.zeroInjection();
        std::vector<std::string> want = {"w inject_addr", "w in_faddr", "w out_faddr", "w inject_ampl"};
        if (withOffset) want.push_back("w inject_offs");
        for (const char* c : {"w fstart_time", "w sig_time", "w freq", "w freqanl", "r fstart_count",
                              "r sig_count", "r freqanl", "r fstart_count", "r sig_count", "r freqanl",
                              "r numerr_flag", "r in_i_cos", "r in_i_cos_f", "r sig_count", "zero"})
            want.push_back(c);
        if (withOffset) want.push_back("zero");
        EXPECT_EQ(port.calls, want);
    }
}

// The fields show 6 digits; a range and an amplitude given to the window run
// as given, not as shown.
TEST_F(AnaWinNet, SettingsShownRoundedRunAsGiven) {
    open();
    const double fmin = 12.3456789, amp = 10.0 / 3;
    prepare(0, fmin, 5000, 1);
    wnd->setSignals("Tsig", "Tsig", "Ty", amp, 0.0);
    EXPECT_EQ(wnd->minField->getText(), "12.3457");
    EXPECT_EQ(wnd->amplitudeField->getText(), "3.33333");
    click(FreqIdStart);
    ASSERT_EQ(wnd->state(), 1) << wnd->errorText();
    runToIdle();
    ASSERT_FALSE(wnd->curves[0].points.empty());
    EXPECT_EQ(wnd->curves[0].points.front().frequency, fmin);
    EXPECT_EQ(wnd->amplitude, amp);
}
