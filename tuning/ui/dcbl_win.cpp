// The DC/brushless tuning window's behaviour: its construction, the change of
// axis (which variables and functions the slave has, the look of a simulated
// or disabled axis), the current-loop gains, the drive and motor ratings
// against the limits, the step test on the phases, the scope's traces, the
// settings file and the window's messages. Its items and their placement are
// in dcbl_win_layout.cpp.
#include "tuning/ui/dcbl_win.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "toolkit/settings.h"
#include "toolkit/ui/window_state.h"
#include "tuning/ui/dcbl_win_internal.h"

namespace {

constexpr int32_t dcblNoFunction = -100; // the table's reference of a function the slave lacks
// onAxisChange sets ratingsUsable_ when the axis has all six of these. With one missing,
// computeRatingLimits returns 1 and no limits are worked out.
constexpr const char* dcblRatingNames[6] = {"curr_drv_peak", "curr_drv_ptime", "curr_drv_cont",
                                            "curr_mot_peak", "curr_mot_ptime", "curr_mot_cont"};
// Stopping the step test writes 0 to each of these the axis has, whichever phase button is checked
// at that moment.
constexpr const char* dcblStepVars[4] = {"Ucurr_ext", "Vcurr_ext", "Wcurr_ext", "cmd_amp_ext"};

TuningScopeFactory dcblScopeFactory = nullptr;

} // namespace

// Keeps one factory for the whole program; a later call replaces the earlier one, and
// tuningScopeFactory answers null until the first.
void setTuningScopeFactory(TuningScopeFactory factory) {
    dcblScopeFactory = factory;
}

TuningScopeFactory tuningScopeFactory() {
    return dcblScopeFactory;
}

// ---- the settings file ---------------------------------------------------------------------

bool DcblSettingsFile::write(plat::RawFile& f, const plat::WindowPlacement& wp,
                             const std::array<std::string, 4>& texts) {
    // The placement comes first and the four texts follow as records of TextBytes each, so read
    // can find them by position alone. A failed write ends the function at once and leaves the
    // file partly filled.
    if (!WindowStateFile::writePlacement(f, wp)) return false;
    for (const std::string& t : texts) {
        // The zeroed buffer pads a short text to the full record. A text of TextBytes or more is
        // cut to that length and leaves no terminating zero in its record.
        char record[TextBytes] = {};
        std::memcpy(record, t.data(), std::min(t.size(), TextBytes));
        if (!f.write(record, TextBytes)) return false;
    }
    return true;
}

// Fails only when the placement cannot be read. Missing or bad texts still give true, and the
// caller learns of them from texts.count and texts.invalidFields.
bool DcblSettingsFile::read(plat::RawFile& f, plat::WindowPlacement& wp, DcblTexts& texts) {
    texts = DcblTexts{};
    if (!WindowStateFile::readPlacement(f, wp)) return false;
    std::array<uint8_t, DcblTextCount * DcblTextBytes> rest{};
    const long long got = f.read(rest.data(), rest.size());
    // A failed read returns a negative count, which must become 0 before the cast to size_t, or
    // the span would claim a huge length.
    texts = decodeDcblTexts(std::span(rest.data(), got > 0 ? static_cast<size_t>(got) : 0));
    return true;
}

// ---- construction ----------------------------------------------------------------------------

DCBLWIN::DCBLWIN(plat::Window* owner, XnrAnswerRouter* net, AxisVarTable* axis, DcblHostCallbacks callbacks)
    : GuiMainPar(net, axis, DcblBrushColour), owner_(owner), callbacks_(std::move(callbacks)) {
    setBackground(DcblBackground);
    // registry_ stays null when the owner is not a GuiMainPar, so its uses test it first. It is a
    // raw pointer to the owner, which therefore has to outlive this window.
    if (auto* main = dynamic_cast<GuiMainPar*>(owner)) registry_ = main;
}

// The window is closed first, while the fields that saveSettings reads still exist. Each widget
// then leaves the registry before it is deleted, so that the registry keeps no pointer to a freed
// widget.
DCBLWIN::~DCBLWIN() {
    if (alive()) DestroyWindow();
    destroy();
    for (XNROBJ* w : widgets_) {
        if (registry_ != nullptr) registry_->unregisterWidget(w);
        delete w;
    }
    widgets_.clear();
}

AxisVarTable* DCBLWIN::axis() const {
    return axisTable_;
}

bool DCBLWIN::hasVar(const char* name) const {
    AxisVarTable* t = axis();
    return t != nullptr && t->hasVar(dcblRow(name));
}

// Without an axis the answer is 0, the same as for a state that is off.
int DCBLWIN::testState(int row) const {
    AxisVarTable* t = axis();
    return t != nullptr ? t->testState(row) : 0;
}

// 0 means written; callers stop on anything else. Having no axis counts as a failure, so the step
// test and writeRatingLimits end rather than carry on silently.
int DCBLWIN::writeDoubleByName(const char* name, double v) {
    AxisVarTable* t = axis();
    if (t == nullptr) return AxisVarNotDefined;
    return t->writeDouble(dcblRow(name), v, 0, 0);
}

// A callback with an untyped argument: it must be given the DCBLWIN pointer itself. The count
// tells refreshRatingChecks when enough new values have come in, and that method sets it back to 0
// once it has used them.
void DCBLWIN::countFresh(void* a) {
    ++static_cast<DCBLWIN*>(a)->fresh_;
}

// The order matters: build makes the items, bindAll connects them, and onAxisChange then adjusts
// them to the axis. The timers start after that, so their handlers find the items in place.
bool DCBLWIN::create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    if (p.className.empty()) p.className = DcblClassName;
    if (!plat::Window::create(p)) return false;
    build();
    bindAll();
    onAxisChange(0, "");
    if (registry_ != nullptr) registry_->refreshAllWidgets();
    if (scope_ != nullptr && network() != nullptr) {
        network()->setScope(DcblScopeNumber, scope_->client());
        // Remembered so that DestroyWindow detaches the scope only if it was attached here.
        scopeRegistered_ = true;
    }
    setTimer(DcblModeTimer, 50);
    setTimer(DcblMoveTimer, 10);
    // Every widget is read afresh; the field texts saved last show until the
    // controller's values replace them.
    for (XNROBJ* w : widgets_)
        w->notifyChange();
    // A starting value for the bandwidth field; it is set before loadSettings so that a saved text
    // replaces it.
    if (bwField != nullptr) bwField->setText("500");
    loadSettings();
    return true;
}
// ---- axis change --------------------------------------------------------------------------------

// The current bar's mode and, with curr_lim, the "Upd" button and the bar's colour.
void DCBLWIN::applyCurrentVars() {
    const bool hasCurr = hasVar("curr"), hasCurrAbs = hasVar("curr_abs");
    if (currentBar != nullptr) currentBar->mode = currentBarMode(hasCurr, hasCurrAbs);
    const bool hasLim = hasVar("curr_lim");
    if (updButton != nullptr) updButton->enable(hasLim);
    if (currentBar != nullptr) {
        // Without curr_lim the bar is suspended and grey, since there is no limit to show or to
        // update.
        currentBar->setSuspended(hasLim ? 0 : 1);
        if (currentBar->bar() != nullptr) {
            currentBar->bar()->setColor(hasLim ? lampColorTable[1].on : plat::rgb(192, 192, 192), true);
            currentBar->bar()->redraw();
        }
    }
}

// The phase buttons for the phase currents the axis has; the gains and the
// step test need at least one.
void DCBLWIN::enablePhaseControls() {
    // Counts the phase currents found. An axis with Ucurr alone gives n = 1: one phase button is
    // enabled, yet the gain and test buttons and both step fields are all usable.
    int n = 0;
    const char* phaseVars[3] = {"Ucurr", "Vcurr", "Wcurr"};
    for (int k = 0; k < 3; ++k) {
        const bool has = hasVar(phaseVars[k]);
        if (phaseButtons[static_cast<size_t>(k)] != nullptr)
            phaseButtons[static_cast<size_t>(k)]->enable(has);
        n += has ? 1 : 0;
    }
    for (plat::Button* b :
         {calcButton, sendButton, testButtons[0], testButtons[1], testButtons[2], testButtons[3]})
        if (b != nullptr) b->enable(n > 0);
    for (TextButton* f : {delayField, stepField})
        if (f != nullptr) {
            f->enabled = n > 0 ? 1 : 0;
            f->invalidate();
        }
}

// "M<->S", the phases' suspension and a slave's background.
void DCBLWIN::applySlaveLook(int slave) {
    // Over EtherCAT the "M<->S" button is off and a slave keeps the normal background, whatever
    // its number.
    const bool ecat = network() != nullptr && network()->activeSetup().mode == ModeEtherCat;
    const bool hasAspi = hasVar("aspi_bit");
    if (mSButton != nullptr) mSButton->enable((slave > 0 || hasAspi) && !ecat);
    if (phases != nullptr) phases->setSuspended(hasVar("avr_curr") ? 0 : 1);
    const plat::Colorref bg = slave > 0 && !ecat ? DcblSlaveBackground : DcblBackground;
    // The colour last applied is remembered, so a change between two slaves does not recolour the
    // gauges and repaint for nothing.
    if (bg != shownBackground_) {
        shownBackground_ = bg;
        setBackground(bg);
        recolourGauges(bg);
        invalidate();
    }
}

// Both arguments are ignored; slave and prefix are read from the axis table, which is why create
// can pass 0 and an empty string. Everything remembered about the previous axis is reset here, so
// a new per-axis cache needs its reset here too.
void DCBLWIN::onAxisChange(int /*slave*/, const std::string& /*prefix*/) {
    AxisVarTable* t = axis();
    const int slave = t != nullptr ? t->slave() : 0;
    const std::string prefix = t != nullptr ? t->prefix() : "";
    axisTypeApplied = -1;
    // Must come before updateModeButtons below, which returns early when the states equal the
    // cached ones and would leave the buttons as the previous axis had them.
    modeCache_ = {-1, -1, -1};
    if (moveAxis != nullptr) {
        const int n = currentSTable().length;
        moveAxis->setRange(-n, n, 0);
        // A page is a twentieth of the one-sided range: a length of 2000 gives -2000 to 2000 and a
        // page of 100. The division is whole-number, so a length under 20 gives 0.
        moveAxis->setPageSize(n / 20);
    }
    char title[160];
    std::snprintf(title, sizeof title, ToolTitleFormat, DcblTitleName, static_cast<long>(slave),
                  prefix.c_str());
    setText(title);
    applyCurrentVars();
    updateModeButtons();
    ratingsUsable_ = std::all_of(std::begin(dcblRatingNames), std::end(dcblRatingNames),
                                 [this](const char* n) { return hasVar(n); });
    if (scope_ != nullptr) scope_->setAxis(slave, prefix);
    // Values counted for the previous axis must not make up the number needed for the new one, and
    // the waiting time starts again.
    fresh_ = 0;
    ticks_ = 0;
    matchShown_ = {-1, -1, -1};
    if (smclButton != nullptr)
        smclButton->enable(t != nullptr && t->funcRef(DcblFuncSmclStart) != dcblNoFunction);
    if (dcblButton != nullptr)
        dcblButton->enable(t != nullptr && t->funcRef(DcblFuncDcblStart) != dcblNoFunction);
    // The type of the new axis is not known yet; -1 selects the rows for an unknown type until
    // onAxisTypeChange sees a value read without error.
    applyAxisType(-1);
    cancelEdits();
    enablePhaseControls();
    applySlaveLook(slave);
}

// Runs on each tick of the mode timer as well as on an axis change, so it does nothing unless one
// of the three states has changed.
void DCBLWIN::updateModeButtons() {
    const int dcbl = testState(dcblStateDcbl), dsbl = testState(dcblStateDsbl), dc = testState(dcblStateDc);
    if (dcbl == modeCache_[0] && dsbl == modeCache_[1] && dc == modeCache_[2]) return;
    if (dsbl != modeCache_[1]) {
        if (smEnableButton != nullptr) smEnableButton->enable(dsbl != 0);
        // Exactly one of the two buttons is enabled: the enable button while the axis is disabled,
        // the disable button otherwise.
        if (disableButton != nullptr) disableButton->enable(dsbl == 0);
    }
    modeCache_ = {dcbl, dsbl, dc};
    if (currentBar == nullptr) return;
    const char* want = currentBarVariable(hasVar("curr_abs"), hasVar("curr"), dc != 0, dcbl != 0);
    const int row = dcblRow(want);
    // The bar is pointed at another variable only when the row differs, so a state change that
    // keeps the same variable leaves the bar alone.
    if (currentBar->row != row) currentBar->setIndex(row, 0);
}

// Sets labels and suspension of the two encoder rows for the type. A row in use is also notified,
// so that it is read afresh instead of showing what it held while suspended.
void DCBLWIN::applyAxisType(int type) {
    const AxisTypeRows r = axisTypeRows(type);
    axisTypeApplied = type;
    if (enc360 != nullptr) {
        enc360->setLabel(r.enc360Label);
        enc360->setSuspended(r.enc360Suspended ? 1 : 0);
        if (!r.enc360Suspended) enc360->notifyChange();
    }
    if (enc360Div != nullptr) {
        enc360Div->setLabel(r.enc360DivLabel);
        enc360Div->setSuspended(r.enc360DivSuspended ? 1 : 0);
        if (!r.enc360DivSuspended) enc360Div->notifyChange();
    }
}

void DCBLWIN::onAxisTypeChange() {
    // A value that came with an error is ignored, and the rows stay as they were.
    if (axisType == nullptr || axisType->lastError != 0) return;
    const int t = static_cast<int>(axisType->value);
    if (t != axisTypeApplied) applyAxisType(t);
}

// ---- gains ---------------------------------------------------------------------------------------

void DCBLWIN::updateTau() {
    if (inductance == nullptr || resistance == nullptr) return;
    if (inductance->lastError != 0 || resistance->lastError != 0) return; // no values yet
    const double l = inductance->value, r = resistance->value;
    // With unchanged inductance and resistance the field is left alone, so a tau typed by the user
    // or loaded from the settings stays until one of the two changes.
    if (l == lastL_ && r == lastR_) return;
    lastL_ = l;
    lastR_ = r;
    if (tauField != nullptr) tauField->setDouble(currentLoopTau(l, r));
}

// Works from the tau, bandwidth and inductance fields plus Uvolt_max. An empty or unreadable field
// is passed on as NaN and a failed voltage read as ok = false, so computeCurrentGains can tell
// missing inputs from zeros.
void DCBLWIN::calcCurrentGains() {
    double uvolt = 0.0;
    AxisVarTable* t = axis();
    const bool ok = t != nullptr && t->readDouble(dcblRow("Uvolt_max"), uvolt, 0) == 0;
    // The fields show 6 digits; the gains sent come from the values behind them.
    auto number = [](const TextButton* f) {
        double v = 0;
        return f != nullptr && f->readDouble(v) ? v : std::nan("");
    };
    const CurrentGains g = computeCurrentGains(number(tauField), number(bwField), number(lField), ok, uvolt);
    ki = g.ki;
    kp = g.kp;
    if (tauUnit != nullptr) tauUnit->setText(g.tauLabel.c_str(), this);
    if (bwUnit != nullptr) bwUnit->setText(g.bwLabel.c_str(), this);
}

// The gains are worked out again first, so what is sent matches the fields as they are now. A
// negative or NaN gain fails the test and is not written; the other one still can be.
void DCBLWIN::sendCurrentGains() {
    calcCurrentGains();
    if (ki >= 0) writeDoubleByName("Upi.ki", ki);
    if (kp >= 0) writeDoubleByName("Upi.kp", kp);
}

// ---- ratings -----------------------------------------------------------------------------------

int DCBLWIN::computeRatingLimits() {
    // Returning 1 leaves limits_ untouched, so the caller keeps the defaults it has just put
    // there.
    if (!ratingsUsable_) return 1;
    RatingInputs in;
    in.drvPeak = ratings[0]->value;
    in.drvPtime = ratings[1]->value;
    in.drvCont = ratings[2]->value;
    in.motPeak = ratings[3]->value;
    in.motPtime = ratings[4]->value;
    in.motCont = ratings[5]->value;
    in.currentFeedback = hasVar("curr") || hasVar("curr_abs");
    in.sampleRate = callbacks_.sampleRate ? callbacks_.sampleRate() : 20000.0;
    // Written as a negated comparison so that NaN is replaced too, not just zero and negative
    // rates.
    if (!(in.sampleRate > 0)) in.sampleRate = 20000.0;
    limits_ = ::computeRatingLimits(in);
    if (avrCurr != nullptr) avrCurr->barScale = limits_.barScale;
    return 0;
}

void DCBLWIN::refreshRatingChecks() {
    // Too few new values: the display stays as it is until DcblRatingTicksMax ticks have passed,
    // and then the marks become unknown. ticks_ keeps its count, so they stay unknown until enough
    // values arrive and it returns to 0.
    if (fresh_ < DcblRatingValuesNeeded) {
        ++ticks_;
        if (ticks_ < DcblRatingTicksMax) return;
    } else {
        ticks_ = 0;
    }
    // Defaults for the cases where no limits can be computed. contMin also bounds the step
    // amplitude in onStepTestFields, so it must not keep the value of an earlier calculation.
    limits_.peak = 50.0;
    limits_.contMin = 0.0;
    std::array<int, 3> states{};
    if (ticks_ != 0) {
        states = {RatingUnknown, RatingUnknown, RatingUnknown};
    } else {
        fresh_ = 0;
        const int rc = computeRatingLimits();
        // The bar takes whole numbers, so both values are scaled by 1000: the default peak of 50.0
        // gives a range of 50000, with a factor of 0.05 set below. Comparing the scaled numbers
        // avoids setting the bar again on each round.
        const int range = static_cast<int>(limits_.peak * 1000),
                  value = static_cast<int>(limits_.contMin * 1000);
        if (range != lastBarRange_ || value != lastBarValue_) {
            lastBarRange_ = range;
            lastBarValue_ = value;
            if (currentBar != nullptr && currentBar->bar() != nullptr) {
                currentBar->bar()->setRange(0, range);
                currentBar->bar()->setValue(value);
            }
            if (currentBar != nullptr) currentBar->factor = limits_.peak / 1000.0;
        }
        if (rc == 1) {
            states = {RatingMismatch, RatingMismatch, RatingMismatch};
            // No limits were computed, so there is nothing "Upd" could write.
            if (updButton != nullptr) updButton->enable(false);
        } else {
            const double expected[3] = {limits_.currLim, limits_.currTau, limits_.commandMax};
            for (int k = 0; k < 3; ++k) {
                PAR* w = limitRows[static_cast<size_t>(k)];
                states[static_cast<size_t>(k)] =
                    ratingMatchState(hasVar(dcblLimitNames[k]), w != nullptr ? w->value : 0.0, expected[k]);
            }
            if (limitRows[0] != nullptr && avrCurr != nullptr && avrCurr->bar() != nullptr) {
                const int top = static_cast<int>(limits_.barScale * limitRows[0]->value);
                if (top != lastAvrTop_) {
                    lastAvrTop_ = top;
                    avrCurr->bar()->setRange(0, top);
                }
            }
            if (updButton != nullptr) updButton->enable(true);
        }
    }
    // Only rows whose state differs from the one shown are redrawn, which avoids flicker from the
    // repeated timer calls.
    for (int k = 0; k < 3; ++k)
        if (states[static_cast<size_t>(k)] != matchShown_[static_cast<size_t>(k)])
            showMatch(k, states[static_cast<size_t>(k)]);
}

// The images are switched through their page: -1 for the one that applies, -100 for the other. An
// unknown state gives both -100. The state stored here is also what writeRatingLimits goes by.
void DCBLWIN::showMatch(int row, int state) {
    matchShown_[static_cast<size_t>(row)] = state;
    MyImage* check = checkImages[static_cast<size_t>(row)];
    MyImage* cross = crossImages[static_cast<size_t>(row)];
    if (check != nullptr) check->page = state == RatingMatches ? -1 : -100;
    if (cross != nullptr) cross->page = state == RatingMismatch ? -1 : -100;
    if (check != nullptr) invalidateRect(check->rect(), true);
}

// Writes just the rows marked as a mismatch, so matching and unknown ones are not touched. The
// first failed write ends the loop, and the rows after it keep their old values.
void DCBLWIN::writeRatingLimits() {
    const double expected[3] = {limits_.currLim, limits_.currTau, limits_.commandMax};
    for (int k = 0; k < 3; ++k) {
        if (matchShown_[static_cast<size_t>(k)] != RatingMismatch) continue;
        if (writeDoubleByName(dcblLimitNames[k], expected[k]) != 0) return;
    }
}

// ---- step test -----------------------------------------------------------------------------------

std::string DCBLWIN::messageText() const {
    return messageLabel != nullptr ? messageLabel->text : std::string();
}

void DCBLWIN::showMessage(const char* text) {
    if (messageLabel != nullptr) messageLabel->setText(text, this);
}

void DCBLWIN::startStepTimer() {
    setTimer(DcblStepTimer, static_cast<unsigned>(stepDelay_));
}

void DCBLWIN::toggleStepTest() {
    // The flag is flipped first, and each refusal below sets it back to 0. stepTick and
    // onDestroyMessage rely on this: called while the test runs, the method takes the stop branch.
    running_ = running_ != 0 ? 0 : 1;
    showMessage("");
    if (running_ == 0) {
        if (testButtons[1] != nullptr) testButtons[1]->setText("Run");
        AxisVarTable* t = axis();
        for (const char* n : dcblStepVars)
            if (t != nullptr && hasVar(n)) t->writeU32(dcblRow(n), 0);
        if (stepLamp != nullptr) stepLamp->setOn(0);
        killTimer(DcblStepTimer);
    } else if (testState(dcblStateDsbl) != 0) {
        showMessage(DcblRefuseDisabled);
        running_ = 0;
    } else if (testState(dcblStateStp) != 0) {
        // Without a list the row counts as 0, which lets the test start; any other row refuses it.
        const int row =
            clarkMode != nullptr && clarkMode->list() != nullptr ? clarkMode->list()->getCurrent() : 0;
        if (row != 0) {
            showMessage(DcblRefusePhaseControl);
            running_ = 0;
        } else {
            if (testButtons[1] != nullptr) testButtons[1]->setText("Stop");
            startStepTimer();
            // The first tick writes the amplitude and later ones alternate: an amplitude of 2
            // gives 2, 0, 2, 0.
            nextValue_ = stepAmplitude_;
        }
    } else {
        showMessage(DcblRefuseNotStepper);
        running_ = 0;
    }
}

void DCBLWIN::stepTick() {
    // A timer message already queued can still arrive after the timer was killed; it must not
    // write a current once the test has stopped.
    if (running_ == 0) return;
    const StepPhase p = selectStepPhase(phaseButtons[0] != nullptr && phaseButtons[0]->isChecked(),
                                        phaseButtons[1] != nullptr && phaseButtons[1]->isChecked());
    const double v = nextValue_;
    if (writeDoubleByName(p.command, v) != 0) {
        // Since running_ is 1 here, the toggle stops the test: it kills the timer and tries to set
        // the step variables to 0.
        toggleStepTest();
        return;
    }
    if (v == 0.0) {
        nextValue_ = stepAmplitude_;
        if (stepLamp != nullptr) stepLamp->setOn(1);
    } else {
        nextValue_ = 0.0;
        if (stepLamp != nullptr) stepLamp->setOn(0);
    }
}

void DCBLWIN::onStepTestFields() {
    if (delayField != nullptr) {
        const int d = delayField->getLong(false);
        if (d != stepDelay_) {
            // The delay is adjusted by stepTestDelay and written back, so the field shows the
            // value in use. A running test has its timer set again to take the new period at once.
            stepDelay_ = stepTestDelay(d);
            delayField->setLong(stepDelay_);
            if (running_ != 0) startStepTimer();
        }
    }
    if (stepField != nullptr) {
        // The amplitude is checked against contMin as it is at this moment. A running test takes
        // up the new amplitude after its next write of 0.
        stepAmplitude_ = stepTestAmplitude(stepField->getDouble(false), limits_.contMin);
        stepField->setDouble(stepAmplitude_);
    }
}

// ---- scope and recording -----------------------------------------------------------------------

void DCBLWIN::setScopeCurrents(int mode) {
    // Mode 0 shows the command and feedback of the selected phase on the scope; any other mode
    // hands them to the recorder, whose names need the axis prefix added.
    const StepPhase p = selectStepPhase(phaseButtons[0] != nullptr && phaseButtons[0]->isChecked(),
                                        phaseButtons[1] != nullptr && phaseButtons[1]->isChecked());
    if (mode == 0) {
        if (scope_ == nullptr) return;
        scope_->setChannelCount(2);
        scope_->showVariables({p.command, p.feedback}, 0.5, 4);
        return;
    }
    AxisVarTable* t = axis();
    const std::string prefix = t != nullptr ? t->prefix() : "";
    const std::vector<std::string> names = {composeName(prefix, p.command), composeName(prefix, p.feedback)};
    if (callbacks_.recordVariables)
        callbacks_.recordVariables(names);
    else
        showTextLine(std::string("Record (Data collection): not available in this version"), ColourRed);
}

void DCBLWIN::setScopePosErr() {
    if (scope_ == nullptr) return;
    scope_->showVariables({"pos_err", "command"}, 10.0, 4);
    scope_->setChannelCount(2);
}

// ---- settings ------------------------------------------------------------------------------------

void DCBLWIN::loadSettings() {
    plat::RawFile f = openSettingsFileForRead(DcblSettingsFileName);
    if (!f.valid()) return;
    plat::WindowPlacement wp = placement();
    DcblTexts texts;
    const std::string path = settingsFilePath(DcblSettingsFileName);
    const bool placed = DcblSettingsFile::read(f, wp, texts);
    // An empty file is passed over without a report. Both reports come before the check of placed,
    // so a file too short even for the placement is still reported.
    if (texts.count < DcblTextCount && f.size() > 0)
        reportShortSettingsFile(path, f.size(), static_cast<long long>(DcblSettingsFile::FileBytes));
    else if (!texts.invalidFields.empty())
        reportBadSettingsField(path, texts.invalidFields);
    if (!placed) return;
    wp.length = static_cast<uint32_t>(WindowStateFile::PlacementSize);
    // 1 is the normal show state, so a window closed while minimised or maximised opens at its
    // normal size.
    wp.showCmd = 1;
    setPlacement(wp);
    // The order must be the same as in saveSettings, because the file stores the texts by position
    // without names.
    TextButton* fields[4] = {lField, rField, tauField, bwField};
    for (int k = 0; k < texts.count; ++k)
        if (fields[k] != nullptr && texts.texts[static_cast<size_t>(k)])
            fields[k]->setText(*texts.texts[static_cast<size_t>(k)]);
}

void DCBLWIN::saveSettings() {
    plat::RawFile f = openSettingsFileForWrite(DcblSettingsFileName);
    if (!f.valid()) return;
    std::array<std::string, 4> texts;
    TextButton* fields[4] = {lField, rField, tauField, bwField};
    for (int k = 0; k < 4; ++k)
        if (fields[k] != nullptr) texts[static_cast<size_t>(k)] = fields[k]->getText();
    if (DcblSettingsFile::write(f, placement(), texts)) f.close();
}

// Settings are saved first, while the window still has a placement and its fields. The scope is
// then detached between waitIdle and resume; clearing scopeRegistered_ keeps a second call from
// doing that again.
void DCBLWIN::DestroyWindow() {
    saveSettings();
    if (scopeRegistered_ && network() != nullptr) {
        // No worker may be inside the scope while it goes.
        network()->waitIdle(0);
        network()->setScope(DcblScopeNumber, nullptr);
        network()->resume();
        scopeRegistered_ = false;
    }
    baseWnd::DestroyWindow();
}

// ---- messages ------------------------------------------------------------------------------------

void DCBLWIN::showTextLine(const std::string& text, uint32_t colour) {
    // Failures of the widgets go to the main window's line, as its own do.
    if (auto* main = dynamic_cast<XnrOwnerWindow*>(owner_); main != nullptr && main != this)
        main->showTextLine(text, colour);
    else
        GuiMainPar::showTextLine(text, colour);
}

void DCBLWIN::onPhasesList() {
    if (phasesList == nullptr || phases == nullptr) return;
    std::string text;
    // A negative result means there is no text for the current row, so nothing is written.
    if (phasesList->getText(phasesList->getCurrent(), text) < 0) return;
    phases->putTextAndWrite(text);
}

void DCBLWIN::onClarkModeList() {
    if (clarkMode == nullptr || clarkMode->list() == nullptr) return;
    const int row = clarkMode->list()->getCurrent();
    // Rows outside 0 to 2, such as no selection, write nothing.
    if (row >= 0 && row <= 2) writeDoubleByName("clark_mode", row);
}

// The timers run only while the network object has a database; true when
// the message is done (the step timer's).
bool DCBLWIN::onTimerMessage(plat::WParam id) {
    // Returning true ends the message here, so without a database the base class does not get its
    // timer messages either.
    if (network() == nullptr || !network()->hasDatabase()) return true;
    if (id == DcblModeTimer) {
        updateModeButtons();
        refreshRatingChecks();
    } else if (id == DcblMoveTimer) {
        if (moveAxis != nullptr && moveAxis->running() != DIR_CONTROL::Sequence::None)
            moveAxis->runSequence();
    } else if (id == DcblStepTimer) {
        stepTick();
        return true;
    }
    return false;
}

void DCBLWIN::onDestroyMessage() {
    // Stopping the test comes first, because it writes 0 to the step variables and needs the axis
    // and the window's timer.
    if (running_ != 0) toggleStepTest();
    if (scope_ != nullptr) scope_->stop();
    // The widgets are only taken off the registry here; the destructor deletes them. The owner is
    // told last, when the registry no longer refers to this window's widgets.
    for (XNROBJ* w : widgets_)
        if (registry_ != nullptr) registry_->unregisterWidget(w);
    firstRegistered_ = -1;
    if (owner_ != nullptr && owner_->alive()) owner_->sendMessage(DcblEndMessage, 0, 0);
}

// A click on the phases' or the current loop mode's field opens its list; true when it did.
bool DCBLWIN::onFieldClick(plat::LParam lParam) {
    // The casts keep the sign: a coordinate word of 0xFFFF is -1, not 65535.
    const int x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    auto inside = [&](const TextButton* f) {
        // A field on a hidden page can share its place with a visible one, so the page is tested
        // too. The edges themselves do not count as inside.
        return f != nullptr && onCurrentPage(f->page) && x > f->left && x < f->right && y > f->top &&
               y < f->bottom;
    };
    if (phases != nullptr && phases->suspended == 0 && inside(phases->field(0)) && phasesList != nullptr) {
        TextButton* f = phases->field(0);
        phasesList->setPlacement(f->left, f->bottom + 1, 100, 50, false);
        phasesList->showAtOwner();
        return true;
    }
    if (clarkMode != nullptr && inside(clarkMode->field(0))) {
        clarkMode->openList();
        return true;
    }
    return false;
}

// Messages dealt with here return at once; those that break go on to GuiMainPar as well, which
// includes WmDestroy and timers other than the step timer.
plat::LResult DCBLWIN::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case DcblPhasesListMessage:
        onPhasesList();
        return 0;
    case DcblClarkListMessage:
        onClarkModeList();
        return 0;
    case DcblWidgetActiveMessage:
        if (registry_ != nullptr) registry_->refreshWidget(static_cast<int>(lParam));
        break;
    case plat::WmTimer:
        if (onTimerMessage(wParam)) return 0;
        break;
    case plat::WmClose:
        // Goes through this class's DestroyWindow, so that the settings are saved and the scope
        // detached before the window disappears.
        DestroyWindow();
        return 0;
    case plat::WmEraseBkgnd:
        return eraseClientAndBelow(*this, wParam, background());
    case plat::WmDestroy:
        onDestroyMessage();
        break;
    case plat::WmLButtonDown:
        if (onFieldClick(lParam)) return 0;
        break;
    default:
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}
