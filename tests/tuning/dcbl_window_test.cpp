// The commutation and current-loop window on the simulated controller: the
// gains and "Send", the rating checks and "Upd", the step test under timer
// ticks sent by the test, the axis change on an axis that lacks most
// variables, and "dcblwin.sav".
#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "platform/sys/raw_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tuning/dcbl_support.h"
#include "toolkit/settings.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/window_state.h"
#include "tuning/core/current_loop.h"
#include "tuning/ui/dcbl_win.h"

namespace {

using namespace dcbltest;

// Holds the window under test and the callbacks it is given. A test sets controller variables
// first, calls open(), waits with pump() until the widgets have polled them, and then drives the
// window by sent messages, so the handlers run inside the call and their effects can be checked on
// the next line.
class DcblWin : public DcblNetFixture {
  protected:
    // An ASSERT in here returns from open() only, so the calling test goes on after a failed
    // creation.
    void open() {
        wnd = std::make_unique<DCBLWIN>(main.get(), net.get(), &table, callbacks);
        plat::CreateParams p;
        p.className = DcblClassName;
        p.style = plat::WsOverlappedWindow;
        p.rect = DcblCreateRect;
        ASSERT_TRUE(wnd->create(p));
        // The test sends the ticks itself.
        for (unsigned id : {DcblModeTimer, DcblMoveTimer, DcblStepTimer})
            wnd->killTimer(id);
    }
    void closeWindows() override { wnd.reset(); }
    // sendMessage returns after the handler has run. The step timer is killed again after a mode
    // tick, so that no step tick arrives beyond those the test sends.
    void tick(unsigned id) {
        wnd->sendMessage(plat::WmTimer, id, 0);
        if (id == DcblModeTimer) wnd->killTimer(DcblStepTimer);
    }
    // The command goes to the window with the control's id and not through the button, so a click
    // reaches the handler even when the button is disabled.
    void click(plat::Button* b) {
        ASSERT_NE(b, nullptr);
        wnd->sendMessage(plat::WmCommand, static_cast<plat::WParam>(b->controlId()), 0);
    }
    // Setting the text alone applies nothing: onStepTestFields() reads the fields, clamps the
    // values and writes the clamped text back.
    void enterField(TextButton* f, const std::string& text) {
        f->setText(text);
        wnd->onStepTestFields();
    }
    // The drive's peak, peak time and continuous rating come first, then the motor's in the same
    // order.
    void ratings(float dp, float dt, float dc, float mp, float mt, float mc) {
        const float v[6] = {dp, dt, dc, mp, mt, mc};
        const char* n[6] = {"Xcurr_drv_peak", "Xcurr_drv_ptime", "Xcurr_drv_cont",
                            "Xcurr_mot_peak", "Xcurr_mot_ptime", "Xcurr_mot_cont"};
        for (int k = 0; k < 6; ++k)
            setFloat(n[k], v[k]);
    }
    // Polls until the nine rating and limit widgets show the controller's
    // values, then runs one mode tick.
    void freshRatings() {
        // A rating of 0 counts as not read yet, so this helper needs six nonzero ratings; a test
        // that sets zeros has to poll with its own condition. The last two rows are narrowed to
        // float before the comparison, because the controller's value is a float and the widget's
        // a double.
        ASSERT_TRUE(pump([&] {
            for (PAR* w : wnd->ratings)
                if (w->lastError != 0 || w->value == 0.0) return false;
            return wnd->limitRows[0]->value == getFloat("Xcurr_lim") &&
                   static_cast<float>(wnd->limitRows[1]->value) == getFloat("Xcurr_tau") &&
                   static_cast<float>(wnd->limitRows[2]->value) == getFloat("Xcommand_max");
        }));
        // The polled values alone set no match state; the comparison is made in the mode tick.
        tick(DcblModeTimer);
    }

    DcblHostCallbacks callbacks;
    std::unique_ptr<DCBLWIN> wnd;
};

} // namespace

// Tau is in ms, so ki = 1000 / tau = 1000 / 2 = 500. kp = L * 0.001 * bandwidth * 2 pi * Uvolt_max
// / 100 = 0.002 * 500 * 6.283185 * 1 = 6.283185.
TEST_F(DcblWin, GainsTauAndSend) {
    setFloat("XInductance", 2);
    setFloat("XResistance", 1);
    setFloat("XUvolt_max", 100);
    setFloat("Xcurr_cl_bw", 500);
    open();
    // Tau starts as L / R = 2 / 1 = 2. The inductance is awaited as well, so both readings are in
    // before the fields are overwritten.
    ASSERT_TRUE(pump([&] { return wnd->tauField->getText() == "2"; }));
    ASSERT_TRUE(pump([&] { return wnd->inductance->value == 2 && wnd->inductance->lastError == 0; }));
    wnd->lField->setText("2");
    wnd->bwField->setText("500");
    click(wnd->sendButton);
    EXPECT_DOUBLE_EQ(wnd->ki, 500);
    EXPECT_DOUBLE_EQ(wnd->kp, 6.283185307179586);
    EXPECT_EQ(wnd->tauUnit->text, "mS  ki=500");
    EXPECT_EQ(wnd->bwUnit->text, "Hz  kp=6.28319");
    EXPECT_FLOAT_EQ(getFloat("XUpi.ki"), 500);
    EXPECT_FLOAT_EQ(getFloat("XUpi.kp"), 6.2831855f);

    // Tau 0: no ki, "Send" writes kp only.
    setFloat("XUpi.ki", 7);
    // The 7 put into ki is a marker: it survives only if "Send" leaves ki alone. Tau 0 would
    // otherwise mean a division by zero.
    wnd->tauField->setText("0");
    click(wnd->sendButton);
    EXPECT_EQ(wnd->tauUnit->text, "mS  ki=----");
    EXPECT_FLOAT_EQ(getFloat("XUpi.ki"), 7);

    // A failed Uvolt_max read: no kp, "Send" writes ki only.
    wnd->tauField->setText("4");
    // The 3 is the marker for kp, which has to survive this "Send", while the new tau gives ki =
    // 1000 / 4 = 250. A kp of -1 in the window stands for "no value".
    setFloat("XUpi.kp", 3);
    failWrites("XUvolt_max");
    click(wnd->sendButton);
    EXPECT_EQ(wnd->bwUnit->text, "Hz  kp=----");
    EXPECT_DOUBLE_EQ(wnd->kp, -1);
    engine->clearFaults();
    EXPECT_FLOAT_EQ(getFloat("XUpi.ki"), 250);
    EXPECT_FLOAT_EQ(getFloat("XUpi.kp"), 3);
}

// Tau (L / R) and L are shown with 6 digits; the gains sent come from the
// values behind them.
TEST_F(DcblWin, GainsComeFromTheValuesShownRounded) {
    // The value has more digits than the fields show: tau reads 0.707819, and L in 6 digits would
    // be 2.12346. A kp computed from that text would be about 6.67105 instead of 6.67104, enough
    // to fail the exact comparison below.
    const float l = 2.12345678f;
    setFloat("XInductance", l);
    setFloat("XResistance", 3);
    setFloat("XUvolt_max", 100);
    setFloat("Xcurr_cl_bw", 500);
    open();
    ASSERT_TRUE(pump([&] { return wnd->tauField->getText() == "0.707819"; })) << wnd->tauField->getText();
    ASSERT_TRUE(pump([&] { return wnd->inductance->value == l && wnd->inductance->lastError == 0; }));
    // The text is searched for "500" and not compared whole, so this wait does not depend on how
    // the field formats the number.
    ASSERT_TRUE(pump([&] { return wnd->bwField->getText().find("500") != std::string::npos; }));
    click(wnd->sendButton);
    const double tau = currentLoopTau(l, 3);
    // EXPECT_EQ on floats allows no tolerance, so the expected values are computed in double and
    // narrowed once, at the end.
    EXPECT_EQ(getFloat("XUpi.ki"), static_cast<float>(1000.0 / tau));
    EXPECT_EQ(getFloat("XUpi.kp"), static_cast<float>((l * 0.001) * (500 * CurrentLoopTwoPi) * 100 / 100.0));
}

TEST_F(DcblWin, RatingChecksImagesAndUpd) {
    // Drive and motor get the same ratings, so it makes no difference here which of the two sets
    // the limits. With continuous 5 and peak 10, the 25 expected below equals 5 squared, and the
    // 0.75 in tau equals 1 - 25 / 100.
    ratings(10, 2, 5, 10, 2, 5);
    const double tau = -std::log(0.75) * 8 / 40000;
    setFloat("Xcurr_lim", 25);
    setFloat("Xcurr_tau", static_cast<float>(tau));
    // One below the expected 1000, so that the third row alone mismatches.
    setFloat("Xcommand_max", 999);
    open();
    freshRatings();
    EXPECT_DOUBLE_EQ(wnd->limits().currLim, 25);
    EXPECT_DOUBLE_EQ(wnd->limits().commandMax, 1000);
    EXPECT_DOUBLE_EQ(wnd->limits().peakTime, 2);
    // The computed limit is a double, while the controller holds it rounded to float. The row must
    // still count as a match, so the comparison cannot demand equal doubles.
    EXPECT_DOUBLE_EQ(wnd->limits().currTau, tau);
    // State 1 is a match, 0 a mismatch and 2 no verdict. A match shows the check image and a
    // mismatch the cross; page -1 means shown and -100 hidden.
    EXPECT_EQ(wnd->matchStates(), (std::array<int, 3>{1, 1, 0}));
    EXPECT_EQ(wnd->checkImages[0]->page, -1);
    EXPECT_EQ(wnd->crossImages[2]->page, -1);
    EXPECT_EQ(wnd->checkImages[2]->page, -100);
    EXPECT_TRUE(wnd->updButton->isEnabled());
    std::filesystem::create_directories(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning");
    // The picture is only written out for viewing; nothing compares it. Its directory has to exist
    // before the save.
    wnd->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning/dcbl_window.png");
    // "Upd" writes only the mismatching row.
    setFloat("Xcurr_lim", 20);
    // Xcurr_lim was changed to 20 after the last mode tick, so its row still has state 1. That
    // "Upd" leaves the 20 in place shows that it goes by the states of that tick.
    click(wnd->updButton);
    EXPECT_FLOAT_EQ(getFloat("Xcommand_max"), 1000);
    EXPECT_FLOAT_EQ(getFloat("Xcurr_lim"), 20);

    // A fresh drive (all ratings 0): never NaN, curr_tau is capped at 1.
    ratings(0, 0, 0, 0, 0, 0);
    setFloat("Xcurr_lim", 0);
    setFloat("Xcurr_tau", 1);
    setFloat("Xcommand_max", 0);
    // freshRatings() would never succeed here, since it takes a rating of 0 as unread. The first
    // and last rating and two limit rows are awaited instead.
    ASSERT_TRUE(pump([&] { return wnd->ratings[0]->value == 0 && wnd->limitRows[1]->value == 1; }));
    ASSERT_TRUE(pump([&] { return wnd->ratings[5]->value == 0 && wnd->limitRows[0]->value == 0; }));
    tick(DcblModeTimer);
    EXPECT_FALSE(std::isnan(wnd->limits().currTau));
    // With peak and continuous both 0 their ratio is 0 / 0, which would turn into NaN without
    // special handling. The cap of 1 equals the value set above, so the row matches.
    EXPECT_DOUBLE_EQ(wnd->limits().currTau, 1.0);
    EXPECT_EQ(wnd->matchStates(), (std::array<int, 3>{1, 1, 1}));

    // Fifteen ticks without nine fresh values: no image.
    for (int k = 0; k < DcblRatingTicksMax; ++k)
        tick(DcblModeTimer);
    // No pump() runs between the ticks, so the widgets get no new values. The earlier matches must
    // not stay on display: the states fall back to 2, and check and cross are both hidden.
    EXPECT_EQ(wnd->matchStates(), (std::array<int, 3>{2, 2, 2}));
    EXPECT_EQ(wnd->checkImages[0]->page, -100);
    EXPECT_EQ(wnd->crossImages[0]->page, -100);
}

TEST_F(DcblWin, StepTestPhasesRefusalsFailuresAndClose) {
    ratings(10, 2, 5, 10, 2, 5);
    states(0x2); // enabled, stepper mode
    open();
    // No fresh ratings yet: Cmin 0 clamps every amplitude to 0; with them 5 A.
    freshRatings();
    // The smaller continuous rating is 5, so -7 is clamped to -5 with its sign kept. The delay has
    // a lower bound of 10, which turns 3 into 10. The fields show the clamped values.
    enterField(wnd->stepField, "-7");
    EXPECT_DOUBLE_EQ(wnd->stepAmplitude(), -5);
    EXPECT_EQ(wnd->stepField->getText(), "-5");
    enterField(wnd->delayField, "3");
    EXPECT_EQ(wnd->stepDelay(), 10);
    EXPECT_EQ(wnd->delayField->getText(), "10");
    enterField(wnd->stepField, "2");

    // The phase buttons and the command variable their choice must drive. With neither U nor V
    // checked the test runs on W.
    struct PhaseCase {
        bool u, v;
        const char* command;
    };
    const PhaseCase phases[] = {
        {true, false, "XUcurr_ext"}, {false, false, "XWcurr_ext"}, {false, true, "XVcurr_ext"}};
    for (const PhaseCase& c : phases) {
        SCOPED_TRACE(c.command);
        wnd->phaseButtons[0]->setChecked(c.u);
        wnd->phaseButtons[1]->setChecked(c.v);
        wnd->phaseButtons[2]->setChecked(!c.u && !c.v);
        // The same button starts and stops the test. Starting arms the step timer, which is killed
        // again so that the three ticks below are the only ones.
        click(wnd->testButtons[1]);
        wnd->killTimer(DcblStepTimer);
        ASSERT_TRUE(wnd->running()) << wnd->messageText();
        EXPECT_EQ(wnd->testButtons[1]->text(), "Stop");
        std::vector<float> seen;
        for (int k = 0; k < 3; ++k) {
            tick(DcblStepTimer);
            seen.push_back(getFloat(c.command));
        }
        // The first tick writes the amplitude, the second 0, the third the amplitude again.
        // Stopping after the third tick catches the command at 2, so the 0 read afterwards comes
        // from the stop itself.
        EXPECT_EQ(seen, (std::vector<float>{2, 0, 2}));
        click(wnd->testButtons[1]);
        EXPECT_FALSE(wnd->running());
        EXPECT_EQ(getFloat(c.command), 0.0f);
    }

    // A failing write stops the test and clears the four commands.
    wnd->phaseButtons[0]->setChecked(true);
    wnd->phaseButtons[1]->setChecked(false);
    wnd->phaseButtons[2]->setChecked(false);
    // V is not the phase under test, so its 3 can only go to 0 through the clearing of the
    // commands. The fault on U is still active at that moment, which shows that one failing write
    // does not keep V from being cleared.
    setFloat("XVcurr_ext", 3);
    click(wnd->testButtons[1]);
    wnd->killTimer(DcblStepTimer);
    failWrites("XUcurr_ext");
    tick(DcblStepTimer);
    engine->clearFaults();
    EXPECT_FALSE(wnd->running());
    EXPECT_EQ(getFloat("XVcurr_ext"), 0.0f);
    EXPECT_EQ(wnd->testButtons[1]->text(), "Run");

    // The refusals.
    struct Refusal {
        uint16_t word;
        int clarkRow;
        const char* text;
    };
    // 0x1 has the disabled bit set and the stepper bit 0x2 clear, so it breaks two conditions; the
    // text expected for it shows that the disabled check comes first. 0x2 passes both checks and
    // is refused only for the Clark mode row 1.
    const Refusal refusals[] = {
        {0x1, 0, DcblRefuseDisabled}, {0x0, 0, DcblRefuseNotStepper}, {0x2, 1, DcblRefusePhaseControl}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        states(r.word);
        wnd->clarkMode->list()->setCurrent(r.clarkRow);
        click(wnd->testButtons[1]);
        EXPECT_FALSE(wnd->running());
        EXPECT_EQ(wnd->messageText(), r.text);
    }

    // Closing while the test runs writes the zeros.
    states(0x2);
    // Row 0 takes back the last refusal. The U button is still checked from the failing-write
    // part, so the command to watch is XUcurr_ext.
    wnd->clarkMode->list()->setCurrent(0);
    click(wnd->testButtons[1]);
    wnd->killTimer(DcblStepTimer);
    tick(DcblStepTimer);
    EXPECT_EQ(getFloat("XUcurr_ext"), 2.0f);
    wnd->sendMessage(plat::WmClose, 0, 0);
    // Closing ends the window but not the C++ object, which wnd still owns, so its state can still
    // be asked for.
    EXPECT_FALSE(wnd->alive());
    EXPECT_FALSE(wnd->running());
    EXPECT_EQ(getFloat("XUcurr_ext"), 0.0f);
    // back() on an empty vector is undefined, hence the ASSERT before it. The end message must be
    // the last one the main window got.
    ASSERT_FALSE(main->messages.empty());
    EXPECT_EQ(main->messages.back().first, DcblEndMessage);
}

TEST_F(DcblWin, AxisChangeEnablesAndAxisTypes) {
    open();
    // Axis X has everything.
    EXPECT_TRUE(wnd->calcButton->isEnabled());
    EXPECT_TRUE(wnd->smclButton->isEnabled());
    EXPECT_TRUE(wnd->dcblButton->isEnabled());
    EXPECT_TRUE(wnd->mSButton->isEnabled()); // aspi_bit
    // The title ends with the slave number and the axis prefix.
    EXPECT_EQ(wnd->text(), "DCBL: current,commutation...   0:X");
    EXPECT_EQ(wnd->currentBar->mode, 2);

    // The table is bound to the new axis before the window is told, because the names looked up
    // below come from the table's binding.
    table.bindAxis(0, "Y");
    wnd->onAxisChange(0, "Y");
    EXPECT_EQ(wnd->text(), "DCBL: current,commutation...   0:Y");
    for (plat::Button* b : wnd->phaseButtons)
        EXPECT_FALSE(b->isEnabled());
    // These buttons work on variables that Y lacks, so they are disabled. A failure prints the
    // button's text, as the loop alone would not tell which one it was.
    for (plat::Button* b :
         {wnd->calcButton, wnd->sendButton, wnd->testButtons[0], wnd->testButtons[1], wnd->testButtons[2],
          wnd->testButtons[3], wnd->updButton, wnd->smclButton, wnd->dcblButton, wnd->mSButton})
        EXPECT_FALSE(b->isEnabled()) << b->text();
    EXPECT_EQ(wnd->delayField->enabled, 0);
    EXPECT_EQ(wnd->stepField->enabled, 0);
    EXPECT_EQ(wnd->phases->suspended, 1);
    EXPECT_EQ(wnd->currentBar->mode, 0);
    // Neither curr nor curr_abs, neither dc nor dcbl: the bar shows sm_ampl.
    std::string name;
    // The bar keeps a table row, not a name. varName() turns it into the full name with the axis
    // prefix, which shows the variable chosen and the axis together.
    table.varName(wnd->currentBar->row, name);
    EXPECT_EQ(name, "Ysm_ampl");
    states(0x40); // Y dcbl
    tick(DcblModeTimer);
    table.varName(wnd->currentBar->row, name);
    EXPECT_EQ(name, "Ycommand");

    // Back to X for the axis types, which are set through XrotaryType.
    table.bindAxis(0, "X");
    wnd->onAxisChange(0, "X");
    struct TypeCase {
        uint32_t type;
        const char* l360;
        const char* lDiv;
        int s360, sDiv;
    };
    // An empty label goes with suspended 1: type 0 uses enc_360 alone, types 1 and 2 the divisor
    // alone, and type 5 both under their plain names. Type 5 comes last, so it must also undo the
    // labels and suspensions of the rows before it.
    const TypeCase types[] = {{0, "Pole pair length", "", 0, 1},
                              {1, "", "Pole Pair num / rev", 1, 0},
                              {2, "", "Pole Pair num / rev", 1, 0},
                              {5, "enc_360", "enc_360_div", 0, 0}};
    EXPECT_EQ(wnd->enc360->labelText(), "enc_360");
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.type);
        setInt("XrotaryType", c.type);
        // The type reaches the window by polling, so the labels are checked only after the window
        // reports it as applied.
        ASSERT_TRUE(pump([&] { return wnd->axisTypeApplied == static_cast<int>(c.type); }));
        EXPECT_EQ(wnd->enc360->labelText(), c.l360);
        EXPECT_EQ(wnd->enc360Div->labelText(), c.lDiv);
        EXPECT_EQ(wnd->enc360->suspended, c.s360);
        EXPECT_EQ(wnd->enc360Div->suspended, c.sDiv);
    }
}

TEST_F(DcblWin, SettingsFileGoldenAndShortFiles) {
    // The 364 bytes: the placement, then four 80-byte texts.
    plat::WindowPlacement wp;
    wp.length = 44;
    wp.flags = 0;
    wp.showCmd = 1;
    wp.minPosition = {-1, -1};
    wp.maxPosition = {-1, -1};
    wp.normal = {200, 200, 900, 750};
    const std::string path = settingsDir.path() + "/" + DcblSettingsFileName;
    {
        plat::RawFile f = plat::RawFile::open(path, plat::GenericWrite, plat::CreateAlways);
        ASSERT_TRUE(f.valid());
        // The texts are written in the order L, R, tau and bandwidth, at offsets 44, 124, 204 and
        // 284. The last one ends at 284 + 80 = 364.
        ASSERT_TRUE(DcblSettingsFile::write(f, wp, {"2", "1", "2", "500"}));
        ASSERT_TRUE(f.close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), DcblSettingsFile::FileBytes);
    ASSERT_EQ(bytes.size(), 364u);
    const int32_t words[11] = {44, 0, 1, -1, -1, -1, -1, 200, 200, 900, 750};
    // The vector starts as zeros, so the comparison also demands that the rest of each 80-byte
    // text is zero and not leftover memory.
    std::vector<uint8_t> golden(364, 0);
    std::memcpy(golden.data(), words, sizeof words);
    std::memcpy(&golden[44], "2", 1);
    std::memcpy(&golden[124], "1", 1);
    std::memcpy(&golden[204], "2", 1);
    std::memcpy(&golden[284], "500", 3);
    EXPECT_EQ(bytes, golden);

    // A file of the placement and one and a half records: L is taken, the
    // others keep their texts.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // 44 + 80 + 40 = 164 bytes, so the file ends in the middle of the R text.
        out.write(reinterpret_cast<const char*>(golden.data()), 44 + 80 + 40);
    }
    open();
    // Without a stored text L shows "---", as the second short file proves, so this "2" comes from
    // the file. The "500" is the bandwidth field's own text, since its record is not in the file.
    EXPECT_EQ(wnd->lField->getText(), "2");
    EXPECT_EQ(wnd->bwField->getText(), "500");
    EXPECT_EQ(wnd->tauField->getText(), "");
    wnd.reset();
    // Only the placement: the fields keep their texts.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(golden.data()), 44);
    }
    open();
    EXPECT_EQ(wnd->lField->getText(), "---");
    EXPECT_EQ(wnd->bwField->getText(), "500");
    // The close writes the whole file into the settings directory.
    wnd->tauField->setText("1.5");
    wnd->sendMessage(plat::WmClose, 0, 0);
    std::ifstream again(path, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(again)),
                                     std::istreambuf_iterator<char>());
    // The size is asserted first because the next line reads from offset 204, the tau text.
    // Building the string from a pointer stops at the first zero byte, so it relies on the stored
    // terminator.
    ASSERT_EQ(saved.size(), 364u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[204])), "1.5");
}

TEST_F(DcblWin, ATextWithoutItsTerminatorKeepsTheFieldsTextAndIsNamed) {
    const std::string path = settingsDir.path() + "/" + DcblSettingsFileName;
    {
        plat::RawFile f = plat::RawFile::open(path, plat::GenericWrite, plat::CreateAlways);
        ASSERT_TRUE(f.valid());
        plat::WindowPlacement wp;
        wp.length = 44;
        wp.showCmd = 1;
        wp.normal = {200, 200, 900, 750};
        ASSERT_TRUE(DcblSettingsFile::write(f, wp, {"7", "1", "2", "500"}));
        ASSERT_TRUE(f.close());
    }
    std::vector<uint8_t> bytes = test::fileBytes(path);
    // Bytes 44 to 123 are exactly the L record. Without a zero byte in it, a reader that looked
    // for the terminator would run on into the R text at 124.
    std::fill(bytes.begin() + 44, bytes.begin() + 124, 'Z'); // the L text, 80 characters
    ASSERT_TRUE(plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end())));
    std::vector<std::string> lines;
    setSettingsNoticeSink([](const std::string&) {}); // takes the reports of earlier files
    setSettingsNoticeSink([&](const std::string& line) { lines.push_back(line); });
    open();
    // The sink captures the local vector by reference, so it is removed before the vector goes out
    // of scope.
    setSettingsNoticeSink({});
    // L falls back to its own text while R is still read from the same file: one bad record does
    // not reject the others. Exactly one notice is expected, naming the field.
    EXPECT_EQ(wnd->lField->getText(), "---");
    EXPECT_EQ(wnd->rField->getText(), "1");
    EXPECT_EQ(lines, std::vector<std::string>{"Settings file '" + settingsFilePath(DcblSettingsFileName) +
                                              "': L field is not valid; its default is used"});
}

namespace {

// The embedded scope as the window drives it: a plain child window that
// records the window's calls.
class DcblFakeScope : public TuningScope {
  public:
    plat::Window* window() override { return &child; }
    // The fake has no client to offer, so the window has to cope with a null one.
    ScopeClient* client() override { return nullptr; }
    void setAxis(int slave, const std::string& prefix) override {
        calls.push_back("axis " + std::to_string(slave) + " " + prefix);
    }
    void setChannelCount(int n) override { calls.push_back("count " + std::to_string(n)); }
    // The double is left out of the record, so the tests do not check it.
    void showVariables(const std::vector<std::string>& names, double, int tool) override {
        std::string c = "show";
        for (const std::string& n : names)
            c += " " + n;
        calls.push_back(c + " tool " + std::to_string(tool));
    }
    void stop() override { calls.push_back("stop"); }
    void showControls(bool show) override { calls.push_back(show ? "controls shown" : "controls hidden"); }
    // Records the indices of the tools whose flag is 1, in ascending order.
    void hideToolButtons(const std::array<int, TuningScopeToolCount>& flags) override {
        std::string c = "hide";
        for (int t = 0; t < TuningScopeToolCount; ++t)
            if (flags[static_cast<size_t>(t)] == 1) c += " " + std::to_string(t);
        calls.push_back(c);
    }
    void checkTool(int tool) override { calls.push_back("check " + std::to_string(tool)); }

    plat::Window child;
    std::vector<std::string> calls;
};

// Points to the scope made last without owning it. The window owns the scope, so the pointer is
// good only while that window exists.
DcblFakeScope* dcblFakeScope = nullptr;

// Returns null when the child window cannot be created; dcblFakeScope is then left as it was,
// which the tests catch with their null check. The raw pointer is taken before ownership moves to
// the caller.
std::unique_ptr<TuningScope> dcblMakeFakeScope(XnrAnswerRouter*, plat::Window* parent, int,
                                               const plat::Rect& rect) {
    auto s = std::make_unique<DcblFakeScope>();
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = rect;
    p.parent = parent;
    if (!s->child.create(p)) return nullptr;
    dcblFakeScope = s.get();
    return s;
}

} // namespace

TEST_F(DcblWin, EmbeddedScopeScrollingSlaveColourAndLampRows) {
    setTuningScopeFactory(&dcblMakeFakeScope);
    open();
    // The factory is global state, so it is taken back right after the window is built; windows of
    // later tests would otherwise get the fake too.
    setTuningScopeFactory(nullptr);
    ASSERT_NE(dcblFakeScope, nullptr);
    // A plain trace view: no channel controls, tools 1, 2, 6, 8, 9 and 10
    // hidden, fitted dynamically, on the position error.
    const std::vector<std::string> built{"controls hidden",   "check 4",
                                         "hide 1 2 6 8 9 10", "show pos_err command tool 4",
                                         "count 2",           "axis 0 X"};
    // Guards the begin() + 6 below. Only the first six calls are compared, so further calls after
    // the build-up do no harm.
    ASSERT_GE(dcblFakeScope->calls.size(), built.size());
    EXPECT_EQ(std::vector<std::string>(dcblFakeScope->calls.begin(), dcblFakeScope->calls.begin() + 6),
              built);

    // Scrolling either way moves the scope with the rest, keeping its size.
    const plat::Rect home = dcblFakeScope->child.rectInParent();
    EXPECT_EQ(home.left, 302);
    EXPECT_EQ(home.width(), 416);
    // The scroll flags are set by hand, because at its default size the window shows its whole
    // layout and has nothing to scroll.
    wnd->vScrollOn = wnd->hScrollOn = true;
    wnd->sendMessage(plat::WmVScroll, plat::SbLineDown, 0);
    wnd->sendMessage(plat::WmHScroll, plat::SbLineDown, 0);
    wnd->sendMessage(plat::WmHScroll, plat::SbLineDown, 0);
    // One line step is 10 pixels: two to the right and one down move the scope by -20 and -10. One
    // page up then takes back both horizontal steps.
    EXPECT_EQ(dcblFakeScope->child.rectInParent(),
              (plat::Rect{home.left - 20, home.top - 10, home.right - 20, home.bottom - 10}));
    wnd->sendMessage(plat::WmVScroll, plat::SbLineUp, 0);
    wnd->sendMessage(plat::WmHScroll, plat::SbPageUp, 0);
    EXPECT_EQ(dcblFakeScope->child.rectInParent(), home);

    // The background fills 200 pixels below the client area as well.
    const plat::Rect c = wnd->clientRect();
    // The bitmap is 250 pixels taller than the client area, 50 more than the fill may cover. The
    // marker colour tells filled from untouched: row +190 is inside the 200 extra pixels and row
    // +210 outside.
    plat::Bitmap face(c.width(), c.height() + 250);
    face.fill(plat::rgb(1, 2, 3));
    {
        plat::Dc dc(face);
        EXPECT_EQ(wnd->sendMessage(plat::WmEraseBkgnd, reinterpret_cast<plat::WParam>(&dc), 0), 1);
    }
    EXPECT_EQ(face.pixel(5, c.height() + 190), DcblBackground);
    EXPECT_EQ(face.pixel(5, c.height() + 210), plat::rgb(1, 2, 3));

    // A slave above 0 on a serial link: the window, the bars' empty parts and
    // the phase-error gauge with its dial take the slave colour; back on
    // slave 0 the usual one.
    for (int slave : {1, 0}) {
        SCOPED_TRACE(slave);
        const plat::Colorref want = slave > 0 ? DcblSlaveBackground : DcblBackground;
        table.bindAxis(slave, "X");
        wnd->onAxisChange(slave, "X");
        EXPECT_EQ(wnd->background(), want);
        EXPECT_EQ(wnd->currentBar->bar()->emptyColour, want);
        EXPECT_EQ(wnd->temperatureBar->bar()->emptyColour, want);
        ASSERT_NE(wnd->phaseError->gauge(), nullptr);
        EXPECT_EQ(wnd->phaseError->gauge()->backgroundColour, want);
        // The dial is kept as a bitmap of its own, so a new background colour shows there only if
        // the bitmap is redrawn as well.
        EXPECT_EQ(wnd->phaseError->gauge()->dialBitmap().pixel(0, 0), want);
    }
    EXPECT_EQ(dcblFakeScope->calls.back(), "axis 0 X");
    dcblFakeScope = nullptr;

    // The state lamps of the two top rows: no label runs into the next lamp.
    int rows = 0;
    const auto& lamps = wnd->lamps();
    // k + 1 is compared instead of size() - 1, which would wrap around for an empty list.
    for (size_t k = 0; k + 1 < lamps.size(); ++k) {
        const LAMP& a = *lamps[k];
        const LAMP& b = *lamps[k + 1];
        if (a.y != b.y || a.y > 60) continue;
        ++rows;
        // A lamp reaches from x - size to x + size and its label starts 2 pixels further right, so
        // the label's end must stay left of the next lamp's edge.
        EXPECT_GT(b.x - b.size, a.x + a.size + 2 + a.labelWidth()) << a.label << " / " << b.label;
    }
    // Proves that the loop compared something. Two rows with 10 lamps together give 8 neighbouring
    // pairs.
    EXPECT_EQ(rows, 8);
}

// At its default size the window shows its whole layout: every frame, text,
// field and the embedded scope lie inside the client area, unscrolled.
TEST_F(DcblWin, TheDefaultSizeShowsTheWholeLayout) {
    setTuningScopeFactory(&dcblMakeFakeScope);
    open();
    setTuningScopeFactory(nullptr);
    ASSERT_NE(dcblFakeScope, nullptr);
    const plat::Rect client = wnd->clientRect();
    // The scope, frames, labels and fields share one bounds check, and the text names the offender
    // with its rectangle.
    const auto check = [&](const std::string& what, const plat::Rect& r) {
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
            << what << " (" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ") outside "
            << client.right << " x " << client.bottom;
    };
    check("the scope", dcblFakeScope->child.rectInParent());
    for (const auto& f : wnd->rects())
        check("a frame", f->rect);
    // Labels on page -100 are hidden and empty ones draw nothing, so neither has to fit.
    for (const auto& l : wnd->labels())
        if (l->page != -100 && !l->text.empty()) check("label " + l->text, l->getRect());
    for (const auto& f : wnd->fields())
        if (f->shown != 0) check("a field", {f->left, f->top, f->right, f->bottom});
}
