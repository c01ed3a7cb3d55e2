/*
 * Measures a frequency response by driving a controller signal at one frequency after another and
 * collecting gain and phase points into curves that the Bode view base class draws. A request from
 * another thread only stores its settings under mutex_ and posts a message; the window's thread
 * then fills the fields and starts the run. From there the window timer drives the run through
 * state_: 0 is idle, 1 has a point to start, 2 has a point being measured. startPoint and
 * pollPoint take turns until nextPoint finds no further frequency and ends the run through
 * finishRun. Result, message and frequency are shared with status callers, so the run steps expect
 * mutex_ to be held already.
 */
#include "tuning/ui/freq_anal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>

#include "comm/xnr_int.h"
#include "platform/sys/raw_file.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/window_state.h"
#include "tuning/core/tuning_settings.h"
#include "tuning/ui/field_text_state.h"

namespace {

constexpr int freqAnalPanelWidth = 170;
constexpr int freqAnalLabelWidth = 66;
constexpr int freqAnalRowHeight = 17;
constexpr plat::Colorref freqAnalFieldInk = 0x3C7814;

void freqAnalSetField(TextButton* f, const std::string& text) {
    if (f == nullptr) return;
    f->setText(text);
    f->invalidate();
}

// Shown with "%g"; read back as v itself while the field shows it, so a
// setting given to the analyser is run and stored as given, not rounded.
void freqAnalSetNumber(TextButton* f, double v) {
    if (f == nullptr) return;
    f->setDouble(v);
    f->invalidate();
}

// Gives the fallback for a missing field or unreadable text. The fallback is assigned again after
// a failed read, so whatever readDouble may have left in v is not returned.
double freqAnalFieldNumber(const TextButton* f, double fallback) {
    double v = fallback;
    if (f != nullptr && !f->readDouble(v)) v = fallback;
    return v;
}

std::string freqAnalCut(const std::string& text, size_t chars) {
    return text.substr(0, std::min(text.size(), chars));
}

// The panel's fields need no action of their own on an edit: their values are read when a run or a
// point starts.
void freqAnalNoCallback(baseWnd*, void*) {}

} // namespace

// Without a network neither the port nor the protocol exists, so later code tests port_ or
// protocol_ first and startRun refuses to run. The window keeps a plain pointer to the network and
// does not own it.
FreqAnal::FreqAnal(plat::Window* ownerWindow, plat::Colorref bg, XnrInt* net, int* flag)
    : BodeView(ownerWindow, bg, flag, FreqAnalSlots), network(net) {
    panelWidth = freqAnalPanelWidth;
    if (network != nullptr) {
        port_ = std::make_unique<XnrFreqAnalPort>(*network, 0);
        protocol_ = std::make_unique<FreqAnalProtocol>(*port_);
    }
}

// The window is destroyed here and not left to the base destructor, because by then virtual calls
// no longer reach this class's windowProc.
FreqAnal::~FreqAnal() {
    // The settings are written by this class's destruction handler.
    destroy();
}

// The order matters: the panel width must be final before buildPanel lays out the controls, and
// the default times go in before readSettings, so they stay when there is no settings file.
// frequency is taken from fmin only after the stored range has been applied.
bool FreqAnal::create(const plat::CreateParams& params) {
    if (!make(params)) return false;
    widenPanelForNames();
    buildPanel();
    // From here on destruction writes the settings. A window whose creation failed earlier leaves
    // the stored ones untouched.
    panelBuilt_ = true;
    freqAnalSetNumber(idleField, 0.1);
    freqAnalSetNumber(dataField, 0.1);
    freqAnalSetNumber(cyclesField, 1.0);
    updateControls();
    setTimer(FreqAnalTimerId, FreqAnalTimerMs);
    readSettings();
    refreshTitle();
    frequency = fmin;
    freqAnalSetNumber(freqField, frequency);
    setControlsFont(nullptr);
    return true;
}

// A name field beside its label holds signalNameChars whole cells and one
// for the caret.
void FreqAnal::widenPanelForNames() {
    const textFont* font = sharedBitmapFont();
    if (signalNameChars <= 0 || font == nullptr) return;
    // With 20 name characters and cells 7 pixels wide the field needs 11 + 7 * 21 = 158 pixels,
    // and the panel becomes 9 + 66 + 158 = 233. The 9 and the label width must match what
    // buildPanel subtracts again, or the last cell is lost.
    const int field = 11 + font->cellWidth() * (signalNameChars + 1);
    panelWidth = std::max(panelWidth, 9 + freqAnalLabelWidth + field);
}

void FreqAnal::buildPanel() {
    // The measurement panel shows on every page of a derived window.
    const int savedPage = currentPage;
    // Controls created from here on belong to all pages; the page in use before is put back at the
    // end of the function.
    currentPage = AllPages;
    const int x = 4, w = panelWidth - 9;
    int y = panelBottom + 6;
    stepBar = addProgBar(x, y, w, 8, 1, 0xFFFFFF, 0xC08000, 0);
    y += 10;
    sweepBar = addProgBar(x, y, w, 8, 1, 0xFFFFFF, 0x00A000, 0);
    // The sweep bar counts percent of the whole range. The step bar gets its range anew for each
    // point, in samples.
    if (sweepBar != nullptr) sweepBar->setRange(0, 100);
    y += 12;
    // Each field with its label on its left.
    const auto labelled = [&](const char* label, bool name) {
        // Every call moves y down by the row height plus 2, that is 19 pixels, so the order of the
        // calls below is the order on screen. Only name fields are given the network; number
        // fields are limited to 20 characters.
        addText(x, y + 1, label, 0, 0, background(), 16);
        const int fx = x + freqAnalLabelWidth, fw = w - freqAnalLabelWidth;
        TextButton* f =
            name ? addField(fx, y, fw, freqAnalRowHeight, TextButtonMaxChars, freqAnalNoCallback, nullptr,
                            220, network)
                 : addNumField(fx, y, fw, freqAnalRowHeight, 20, freqAnalNoCallback, nullptr, nullptr);
        if (f != nullptr && !name) f->textColour = freqAnalFieldInk;
        y += freqAnalRowHeight + 2;
        return f;
    };
    freqField = labelled("Fr.", false);
    amplitudeField = labelled("Amplitute", false);
    offsetField = labelled("Signal offs", false);
    signalField = labelled("Signal", true);
    inputField = labelled("Input", true);
    outputField = labelled("Output", true);
    freqAnalSetNumber(offsetField, 0);
    addRect(x, y + 2, w, 22, 1);
    statusLabel = addText(x + 3, y + 5, "", FreqAnalRed, 0, background(), 252);
    y += 28;
    const struct {
        const char* caption;
        int id;
        const char* tip;
        plat::Button** out;
    } buttons[] = {
        {"Start", FreqIdStart, "Start frequency analyzing", &startButton},
        {"Continue", FreqIdContinue, "Continue from previos stop", &continueButton},
        {"Single", FreqIdSingle, "Run on single frequency", &singleButton},
        {"Clr inf", FreqIdClearInf, "Clear all graphs from  -infinte results", &clearInfButton},
        {"delete", FreqIdDelete, "Delete selected plot", &deleteButton},
        {"delete all", FreqIdDeleteAll, "Delete all plots", &deleteAllButton},
        {"Stop", FreqIdStop, "Stop  frequency analyzing", &stopButton},
    };
    // The table stores each button through the address of its member, which updateControls later
    // uses to enable or disable it.
    for (const auto& b : buttons) {
        *b.out = addPanelButton(this, x, y, w, 19, b.caption, b.id, plat::Button::Push, b.tip);
        y += 20;
    }
    idleField = labelled("Idle time", false);
    dataField = labelled("Data time", false);
    cyclesField = labelled("Min cycles", false);
    analyserBottom = y + 2;
    currentPage = savedPage;
}

// ---- requests from any thread ------------------------------------------------------------------

void FreqAnal::setup(const FreqAnalSetup& s) {
    // Stores a request without touching a control, since the caller may be on another thread;
    // onRunMessage shows the values later. It takes no lock itself, so requestStart calls it with
    // mutex_ held. Texts are cut to the lengths given here before they are kept.
    pendingSetup_ = s;
    pendingSetup_.description = freqAnalCut(s.description, 4999);
    pendingSetup_.signal = freqAnalCut(s.signal, TextButtonMaxChars);
    pendingSetup_.input = freqAnalCut(s.input, TextButtonMaxChars);
    pendingSetup_.output = freqAnalCut(s.output, TextButtonMaxChars);
    setupToShow_ = true;
    runMin_ = s.fmin;
    frequency = s.fmin;
    // Percent per decade of the range: from 1 to 1000 Hz this is 100 / 3 = 33.3, so a run that has
    // reached 10 Hz reports 33.3 percent. A range with equal ends or a start of zero gives 0,
    // which getStatus treats as having no scale.
    progressScale = s.fmax > s.fmin && s.fmin > 0 ? 100.0 / std::log10(s.fmax / s.fmin) : 0.0;
    message.clear();
    result = 0;
    description = pendingSetup_.description;
    slave = s.slave;
    requestFile = freqAnalCut(s.file, 299);
    // Kind 2 marks a run asked for by a program: endOfRun then writes the result files, and
    // closing the window only hides it. The timer clears it once the run is over and no request is
    // waiting.
    runKind = 2;
    requestPending = 1;
}

// Returns 0 once the request is posted, not once the run has started; a failure to start shows up
// later in getStatus. A running measurement is not disturbed, but its shared result and message
// are overwritten with the busy answer.
int FreqAnal::requestStart(const FreqAnalSetup& s) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != 0) {
            result = -1;
            message = FreqAnalBusyText;
            return -1;
        }
        listMode = 0;
        setup(s);
    }
    // The lock is released before posting. If the post fails, the pending mark is taken back, or
    // getStatus would go on reporting a request that no message will ever finish.
    if (!plat::postMessage(id(), FreqAnalRunMessage, 0, 0)) {
        std::lock_guard lock(mutex_);
        requestPending = 0;
        return -1;
    }
    return 0;
}

int FreqAnal::requestStart(double startHz, double stopHz, double stepHz, double amp,
                           const std::string& signal, const std::string& input, const std::string& output,
                           int slaveNumber, int minCycles, double idleTime, double dataTime,
                           const std::string& text, const std::string& resultFile) {
    FreqAnalSetup s;
    s.fmin = startHz;
    s.fmax = stopHz;
    s.step = stepHz;
    s.amplitude = amp;
    s.signal = signal;
    s.input = input;
    s.output = output;
    s.slave = slaveNumber;
    s.minCycles = minCycles;
    s.idleTime = idleTime;
    s.dataTime = dataTime;
    s.description = text;
    s.file = resultFile;
    return requestStart(s);
}

// Only posts the wish to stop. onRunMessage acts on it if a run is going on and otherwise leaves
// the run state alone.
void FreqAnal::requestStop() {
    plat::postMessage(id(), FreqAnalRunMessage, 1, 0);
}

int FreqAnal::getStatus(double* f, double* progress, int* res, std::string* text) {
    std::lock_guard lock(mutex_);
    if (res != nullptr) *res = result;
    if (text != nullptr) *text = message;
    if (f != nullptr) *f = frequency;
    if (progress != nullptr) {
        // A range of one frequency is done as soon as that frequency is.
        *progress = progressScale > 0 && runMin_ > 0 && frequency > 0
                        ? std::clamp(std::log10(frequency / runMin_) * progressScale, 0.0, 100.0)
                        : 100.0;
    }
    // A request that is posted but not yet handled counts as running, so a caller polling right
    // after requestStart does not mistake the old idle state for the end of its run.
    return requestPending == 1 ? 1 : state_;
}

std::string FreqAnal::errorText() const {
    std::lock_guard lock(mutex_);
    return message;
}

int FreqAnal::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// ---- the window's thread -----------------------------------------------------------------------

void FreqAnal::setSlave(int s) {
    {
        std::lock_guard lock(mutex_);
        slave = s;
    }
    // Called after the lock is released, as it talks to the port and repaints fields and needs no
    // shared run state beyond the slave number.
    refreshTitle();
}

void FreqAnal::setSignals(const std::string& signal, const std::string& input, const std::string& output,
                          double amp, double offset) {
    freqAnalSetField(signalField, freqAnalCut(signal, TextButtonMaxChars));
    freqAnalSetField(inputField, freqAnalCut(input, TextButtonMaxChars));
    freqAnalSetField(outputField, freqAnalCut(output, TextButtonMaxChars));
    freqAnalSetNumber(amplitudeField, amp);
    freqAnalSetNumber(offsetField, offset);
    invalidate();
    refreshTitle();
}

void FreqAnal::showStatus(const std::string& text, plat::Colorref colour) {
    if (statusLabel != nullptr) statusLabel->setTextColor(text.c_str(), colour, this);
}

// Besides the title this hands the slave number to the port and then looks up the three signal
// names there, so the port must be switched first. A name that is empty, not found or without a
// network is drawn red, a found one black.
void FreqAnal::refreshTitle() {
    std::string connection, database;
    if (connectionInTitle != 0 && network != nullptr) {
        network->connectionText(connection);
    }
    setText(printedC(FreqAnalTitleFormat, static_cast<long>(slave), connection.c_str(), database.c_str()));
    if (port_) port_->setSlave(slave);
    for (TextButton* f : {signalField, inputField, outputField}) {
        if (f == nullptr) continue;
        uint32_t address = 0;
        const bool found = port_ && !f->getText().empty() && port_->findVariable(f->getText(), true, address);
        f->textColour = found ? 0 : FreqAnalRed;
        f->invalidate();
    }
}

// For callers that do not hold mutex_. Code that already holds it, such as onRunMessage, calls
// toggleRunLocked directly.
int FreqAnal::toggleRun(int mode, int singleRun) {
    std::lock_guard lock(mutex_);
    return toggleRunLocked(mode, singleRun);
}

// Stops a run that is going on, whatever the arguments say, and otherwise starts one. Mode 1
// sweeps into a new curve, mode 2 continues from the frequency field into the current curve, and
// mode 0 with singleRun set measures one point into it.
int FreqAnal::toggleRunLocked(int mode, int singleRun) {
    result = 0;
    message.clear();
    plantReady = 0;
    if (state_ != 0) {
        // state_ becomes 0 before updateControls, which derives from it which controls are
        // enabled. A stop by the user leaves result at 0 and only sets the message.
        state_ = 0;
        updateControls();
        message = FreqAnalUserStopText;
        showStatus(message, 0);
        afterRun();
        zeroInjection();
        return 0;
    }
    result = startRun(mode, singleRun);
    if (result != 0) showStatus(message, FreqAnalRed);
    return result;
}

// Makes curveSlot an empty slot for a new run. A slot without points, left by a run that failed
// early, is used again. Otherwise the next free one is taken: with curves 0 to 2 shown, curveSlot
// becomes 3. When the last slot is filled, all curves move down by one, the oldest is lost and the
// last slot is reused.
void FreqAnal::nextCurveSlot() {
    const int last = static_cast<int>(curves.size()) - 1;
    if (!curves[static_cast<size_t>(curveSlot)].points.empty()) {
        if (curveSlot < last) {
            curveSlot = pane1.curveCount;
        } else {
            for (int i = 0; i < last; ++i)
                curves[static_cast<size_t>(i)] = curves[static_cast<size_t>(i + 1)];
            curveSlot = last;
        }
    }
    curves[static_cast<size_t>(curveSlot)].clear();
}

// Leaves state_ at 0 on every error return, so the timer does not pick up a run that could not
// start. A curve added in mode 1 then stays empty, and nextCurveSlot takes its slot again next
// time.
int FreqAnal::startRun(int mode, int singleRun) {
    single = singleRun;
    if (!port_) {
        message = "No controller network";
        return FreqAnalFailed;
    }
    port_->setSlave(slave);
    wordSlave = port_->wideSlave() ? 1 : 0;
    const double offset = freqAnalFieldNumber(offsetField, 0.0);
    amplitude = freqAnalFieldNumber(amplitudeField, 0.0);
    BodeCurve* curve = nullptr;
    if (mode == 1) {
        nextCurveSlot();
        ++runCounter;
        curve = &curves[static_cast<size_t>(curveSlot)];
        curve->setName(printedC("run%ld", static_cast<long>(runCounter)));
        curve->colour = FreqAnalSlotColours[curveSlot % 10];
        curve->shown = 1;
        curve->setDescriptionText(description);
        curve->setDescriptionDouble(BodeIdleTimeOffset, freqAnalFieldNumber(idleField, 0.0));
        curve->setDescriptionDouble(BodeDataTimeOffset, freqAnalFieldNumber(dataField, 0.0));
        curve->setDescriptionDouble(BodeMinCyclesOffset, freqAnalFieldNumber(cyclesField, 1.0));
        curve->setSlaveNumber(slave);
        curve->setSignalName(signalField != nullptr ? signalField->getText() : "");
        curve->setInputName(inputField != nullptr ? inputField->getText() : "");
        curve->setOutputName(outputField != nullptr ? outputField->getText() : "");
        curve->setTimeStamp(static_cast<int64_t>(std::time(nullptr)));
        setCurveCount(curveSlot + 1);
        // The base version is called to skip this class's updateControls, which would still see
        // the idle state; it runs further down, once state_ is set.
        BodeView::selectCurve(curveSlot);
        frequency = fmin;
    }
    runMin_ = fmin;
    progressScale = fmax > fmin && fmin > 0 ? 100.0 / std::log10(fmax / fmin) : 0.0;
    redraw();
    rate = port_->sampleRate();
    if (stepBar != nullptr) stepBar->setValue(0);
    if (sweepBar != nullptr) sweepBar->setValue(0);
    const std::string signal = signalField != nullptr ? signalField->getText() : "";
    const std::string input = inputField != nullptr ? inputField->getText() : "";
    const std::string output = outputField != nullptr ? outputField->getText() : "";
    if (int rc = protocol_->start(signal, input, output, amplitude, offset, message); rc != 0) return rc;
    // Fetched anew because curve is null when continuing or measuring a single point. The offset
    // is recorded only now, since it is read back from the protocol after its start.
    BodeCurve& target = curves[static_cast<size_t>(curveSlot)];
    target.setDescriptionDouble(BodeAmplitudeOffset, amplitude);
    target.setDescriptionDouble(BodeSignalOffsetValue, protocol_->offset());
    // The step is given in decades: 0.1 makes each frequency 10^0.1 = 1.259 times the one before,
    // about ten points per decade.
    ratio = std::pow(10.0, step);
    // An unreadable frequency field gives NaN here, so it does not silently turn into some valid
    // frequency.
    frequency = single != 0 || mode == 2 ? freqAnalFieldNumber(freqField, std::nan("")) : fmin;
    // A list run measures its points as given, not as the fields print them.
    if (listMode == 1 && listIndex >= 0 && listIndex < static_cast<int>(frequencyList.size()))
        frequency = frequencyList[static_cast<size_t>(listIndex)];
    state_ = 1;
    updateControls();
    focusFieldAt(-20000, -20000);
    return 0;
}

// endOfRun comes first because it may drop an empty curve, and updateControls then sets the delete
// buttons by the new curve count. afterRun is called with state_ already 0. Only a complete run
// outside list mode has its injection zeroed here.
void FreqAnal::finishRun(bool complete) {
    if (complete) endOfRun();
    state_ = 0;
    updateControls();
    afterRun();
    if (complete && listMode == 0) zeroInjection();
}

// The fields' values, tidied and shown again, then the next point's step;
// a refused frequency or a failed write ends the run like any other
// failure: controls back, drive values restored.
void FreqAnal::startPoint() {
    showStatus("", 0);
    double idle = freqAnalFieldNumber(idleField, 0.0), data = freqAnalFieldNumber(dataField, 0.0);
    double cyclesValue = freqAnalFieldNumber(cyclesField, 1.0);
    idle = idle < 0 ? 0.0 : idle;
    data = data < 0 ? 0.0 : data;
    // Checked and capped before the cast, because converting NaN or a value beyond the int range
    // is undefined. A field of 2.7 runs 2 cycles, while 0.4, a negative or a non-finite value runs
    // 1.
    const int cycles = std::isfinite(cyclesValue) && cyclesValue >= 1
                           ? static_cast<int>(std::min(cyclesValue, 2147483647.0))
                           : 1;
    freqAnalSetNumber(idleField, idle);
    freqAnalSetNumber(dataField, data);
    freqAnalSetNumber(cyclesField, cycles);
    freqAnalSetNumber(freqField, frequency);
    result = protocol_->startStep(frequency, rate, idle, data, cycles, message);
    if (result != 0) {
        showStatus(message, FreqAnalRed);
        finishRun(false);
        return;
    }
    if (stepBar != nullptr) {
        // The sample counts are known only after startStep. With 100 idle and 400 data samples the
        // bar runs to 500 and its marker at 100 shows where the data phase begins.
        stepBar->setRange(0, protocol_->idleSamples() + protocol_->dataSamples());
        stepBar->setMarker(protocol_->idleSamples());
    }
    if (sweepBar != nullptr && progressScale > 0 && runMin_ > 0)
        sweepBar->setValue(
            static_cast<int32_t>(std::clamp(std::log10(frequency / runMin_) * progressScale, 0.0, 100.0)));
    // Brings the curve being measured back into view if another one was selected meanwhile.
    if (pane1.selected != curveSlot) {
        BodeView::selectCurve(curveSlot);
        redraw();
    }
    state_ = 2;
}

// Polls the running step; once it is done, its point goes into the curve.
void FreqAnal::pollPoint() {
    showStatus("", 0);
    int running = 0;
    result = protocol_->poll(running, message);
    if (result != 0) {
        showStatus(message, FreqAnalRed);
        finishRun(false);
        return;
    }
    if (stepBar != nullptr) stepBar->setValue(protocol_->idleCount() + protocol_->dataCount());
    // The step is still going on: state_ stays 2 and the next timer tick polls again, so the
    // window's thread does not wait for the controller to finish.
    if (running != 0) return;
    FreqAnalPoint point;
    result = protocol_->readResult(wordSlave != 0, point, message);
    if (result != 0) {
        showStatus(message, FreqAnalRed);
        finishRun(false);
        return;
    }
    curves[static_cast<size_t>(curveSlot)].insertPoint(frequency, point.gain, point.phase, point.extra);
    redraw();
    if (stepBar != nullptr) stepBar->setValue(0);
    nextPoint();
}

// The list's next frequency or the sweep's next step, else the run's end.
void FreqAnal::nextPoint() {
    if (listMode == 1) {
        ++listIndex;
        if (listIndex < listCount && listIndex < static_cast<int>(frequencyList.size())) {
            frequency = frequencyList[static_cast<size_t>(listIndex)];
            state_ = 1;
        } else {
            finishRun(true);
        }
    } else if (!sweepReached(frequency, fmax) && single == 0) {
        frequency = sweepNext(frequency, ratio, fmax);
        state_ = 1;
    } else {
        finishRun(true);
    }
}

// Does at most one action per tick and expects mutex_ to be held. Every path out of startPoint and
// pollPoint leaves state_ at 0, 1 or 2.
void FreqAnal::onTimerTick() {
    switch (state_) {
    case 0:
        // A request that is still to be handled keeps its run kind.
        if (requestPending == 0) runKind = 0;
        break;
    case 1:
        startPoint();
        break;
    case 2:
        pollPoint();
        break;
    default:
        break;
    }
}

void FreqAnal::onRunMessage(int stop) {
    std::lock_guard lock(mutex_);
    if (setupToShow_) {
        // Settings of a request from another thread are shown here, on the
        // window's own thread.
        setupToShow_ = false;
        const FreqAnalSetup& s = pendingSetup_;
        freqAnalSetNumber(amplitudeField, s.amplitude);
        freqAnalSetField(signalField, s.signal);
        freqAnalSetField(inputField, s.input);
        freqAnalSetField(outputField, s.output);
        freqAnalSetNumber(minField, s.fmin);
        freqAnalSetNumber(stepField, s.step);
        freqAnalSetNumber(maxField, s.fmax);
        freqAnalSetNumber(idleField, s.idleTime);
        freqAnalSetNumber(dataField, s.dataTime);
        freqAnalSetNumber(cyclesField, s.minCycles);
    }
    // The fields must be filled before this call, as the range is taken from them.
    applyFreqRange();
    if (listMode == 1 && !frequencyList.empty()) {
        // The range keeps the list's own ends (the fields round them).
        fmin = frequencyList.front();
        fmax = frequencyList.back();
    }
    refreshTitle();
    invalidate();
    // toggleRunLocked would stop a running measurement, so a start request is passed on only when
    // idle and a stop request only when running.
    if ((state_ == 0 && stop == 0) || (state_ > 0 && stop == 1)) toggleRunLocked(1, 0);
    // Cleared last, so the run state is already settled when getStatus stops reporting the request
    // as pending.
    requestPending = 0;
}

void FreqAnal::zeroInjection() {
    if (protocol_) protocol_->zeroInjection();
}

// Tidies the last shown curve, then saves it if a program asked for the run, and leaves the
// outcome in result and message. If no point survives, the curve is taken off the display and
// result becomes -1 even though every step succeeded.
void FreqAnal::endOfRun() {
    const int k = pane1.curveCount - 1;
    if (k < 0) return;
    BodeCurve& c = curves[static_cast<size_t>(k)];
    const size_t before = c.points.size();
    c.removeZeroGain();
    c.fitRange(fmin, fmax);
    if (c.points.size() != before) redraw();
    if (c.points.empty()) {
        setCurveCount(k);
        message = FreqAnalEmptyPlotText;
        result = -1;
        showStatus(message, FreqAnalRed);
        return;
    }
    const bool requested = runKind == 2 && !requestFile.empty();
    if (requested) {
        std::string text;
        // The text export comes first; the graph file beside it, with the extension .fgr, is
        // written only if that worked.
        result = static_cast<int>(c.exportText(requestFile, &text, c.descriptionText().empty() ? 0 : 1));
        if (result != 0) {
            message = text;
        } else {
            std::string graph = requestFile;
            replaceExtension(graph, ".fgr");
            result = c.save(graph, false, false);
            if (result != 0) message = printedC(FreqAnalSaveFailText, graph.c_str());
        }
        std::string name = requestFile;
        const size_t cut = name.find_last_of("\\/");
        if (cut != std::string::npos) name = name.substr(cut + 1);
        // Cuts at the first dot, not the last: a file "runs/axis1.v2.txt" names the curve "axis1".
        // Without a dot the whole file name is kept.
        name = name.substr(0, name.find('.'));
        c.setName(name);
    }
    if (result == 0) {
        message = requested ? printedC(FreqAnalSavedText, requestFile.c_str()) : FreqAnalEndedText;
        showStatus(message, FreqAnalGreen);
    } else {
        showStatus(message, FreqAnalRed);
    }
}

// ---- controls ------------------------------------------------------------------------------

void FreqAnal::updateControls() {
    if (pane1.curveCount <= 0) {
        pane1.selectCurve(-1);
        pane2.selectCurve(-1);
    }
    const bool idle = state_ == 0;
    controlsEnabled = idle ? 1 : 0;
    if (idle) {
        if (stepBar != nullptr) stepBar->setValue(0);
        if (sweepBar != nullptr) sweepBar->setValue(0);
    }
    for (TextButton* f : {minField, stepField, maxField, idleField, dataField, cyclesField})
        if (f != nullptr) {
            f->enabled = controlsEnabled;
            f->invalidate();
        }
    for (TextButton* f : {freqField, amplitudeField, offsetField, signalField, inputField, outputField})
        if (f != nullptr) {
            f->enabled = controlsEnabled != 0 && advanced != 0 ? 1 : 0;
            f->invalidate();
        }
    for (plat::Button* b : {startButton, continueButton, singleButton, clearInfButton})
        if (b != nullptr) b->enable(idle);
    if (stopButton != nullptr) stopButton->enable(!idle);
    const int shown = pane1.curveCount;
    const int s = pane1.selected;
    // A single curve without points counts as nothing to delete, so both delete buttons stay off
    // for it.
    const bool curve0HasPoint = !curves.empty() && !curves[0].points.empty();
    if (deleteButton != nullptr)
        deleteButton->enable(idle && shown > 0 && (s > 0 || (s == 0 && curve0HasPoint)));
    if (deleteAllButton != nullptr)
        deleteAllButton->enable(idle && (shown > 1 || (shown == 1 && curve0HasPoint)));
}

// Whether "delete" is enabled depends on the selection, so the controls are updated with it.
void FreqAnal::selectCurve(int index) {
    BodeView::selectCurve(index);
    updateControls();
}

// A gain of 0 is minus infinity in decibels and cannot be drawn. Unlike endOfRun, this keeps a
// curve in the list even if it loses all its points.
void FreqAnal::clearInf() {
    for (int i = 0; i < pane1.curveCount && i < static_cast<int>(curves.size()); ++i) {
        curves[static_cast<size_t>(i)].removeZeroGain();
        curves[static_cast<size_t>(i)].fitRange(fmin, fmax);
    }
    redraw();
}

void FreqAnal::deleteSelected() {
    const int s = pane1.selected, c = pane1.curveCount;
    if (s >= 0 && s < c) {
        // Closes the gap by moving later curves down: deleting curve 1 of 5 moves 2, 3 and 4 to 1,
        // 2 and 3, leaves a count of 4 and clears slot 4.
        for (int i = s + 1; i < c; ++i)
            curves[static_cast<size_t>(i - 1)] = curves[static_cast<size_t>(i)];
        setCurveCount(c - 1);
        curves[static_cast<size_t>(c - 1)].clear();
        // The slot being measured into moves with its curve.
        if (s <= curveSlot && curveSlot > 0) --curveSlot;
        redraw();
    }
    updateControls();
}

void FreqAnal::deleteAll() {
    for (int i = 0; i < pane1.curveCount && i < static_cast<int>(curves.size()); ++i)
        curves[static_cast<size_t>(i)].clear();
    curveSlot = 0;
    setCurveCount(0);
    redraw();
    updateControls();
    // The next new curve is named "run1" again.
    runCounter = 0;
}

// Start and Stop share one action because toggleRun decides by state_, and updateControls enables
// just one of them at a time. Each run button leaves list mode first. False passes any other
// command on to the base window.
bool FreqAnal::onAnalyserCommand(int idc) {
    switch (idc) {
    case FreqIdStart:
    case FreqIdStop:
        listMode = 0;
        toggleRun(1, 0);
        return true;
    case FreqIdContinue:
        listMode = 0;
        toggleRun(2, 0);
        return true;
    case FreqIdSingle:
        listMode = 0;
        toggleRun(0, 1);
        return true;
    case FreqIdClearInf:
        clearInf();
        return true;
    case FreqIdDelete:
        deleteSelected();
        return true;
    case FreqIdDeleteAll:
        deleteAll();
        return true;
    default:
        return false;
    }
}

// ---- settings ------------------------------------------------------------------------------

void FreqAnal::writeSettings() {
    plat::RawFile f = openSettingsFileForWrite(FreqAnalSettingsFile);
    if (!f.valid()) return;
    if (!WindowStateFile::writePlacement(f, placement())) return;
    const double range[3] = {fmin, fmax, step};
    if (!f.write(range, sizeof range)) return;
    if (writeFieldTexts(f)) f.close();
}

void FreqAnal::readSettings() {
    plat::RawFile f = openSettingsFileForRead(FreqAnalSettingsFile);
    if (!f.valid()) return;
    const std::string path = settingsFilePath(FreqAnalSettingsFile);
    plat::WindowPlacement wp;
    const bool placed = WindowStateFile::readPlacement(f, wp);
    std::array<uint8_t, FreqRangeRecordBytes> range{};
    if (placed && f.readExact(range.data(), range.size())) {
        // Stored as minimum, maximum, step: each goes to its own field. A
        // range the window would have to correct is not the one it wrote.
        if (const FreqRangeRecord r = decodeFreqRangeRecord(range); r.valid) {
            freqAnalSetNumber(minField, r.min);
            freqAnalSetNumber(maxField, r.max);
            freqAnalSetNumber(stepField, r.step);
        } else {
            reportBadSettingsField(path, "frequency range");
        }
        readCheckedFieldTexts(*this, f, path);
    } else if (f.size() > 0) {
        reportShortSettingsFile(
            path, f.size(), static_cast<long long>(WindowStateFile::PlacementSize + FreqRangeRecordBytes));
    }
    // Comes after the field texts, so the signal offset starts at 0 whatever the file held.
    freqAnalSetNumber(offsetField, 0);
    applyFreqRange();
    if (placed) setPlacement(wp);
}

// ---- messages ------------------------------------------------------------------------------

plat::LResult FreqAnal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmTimer:
        if (wParam == FreqAnalTimerId) {
            // Held for the whole tick, so other threads see the state, result and message of a
            // finished step together.
            std::lock_guard lock(mutex_);
            onTimerTick();
        }
        break;
    case FreqAnalRunMessage:
        onRunMessage(wParam == 1 ? 1 : 0);
        return 0;
    case plat::WmCommand:
        if (onAnalyserCommand(plat::loWord(wParam))) return 0;
        break;
    case plat::WmClose: {
        bool requested = false;
        {
            std::lock_guard lock(mutex_);
            requested = runKind == 2;
        }
        if (requested) {
            // A run asked for by a program goes on hidden and writes its files.
            show(plat::SwHide);
            return 0;
        }
        break;
    }
    case plat::WmDestroy:
        // The timer is stopped and the settings are written before the base class handles the
        // message, while the fields can still be read.
        killTimer(FreqAnalTimerId);
        if (panelBuilt_) writeSettings();
        break;
    default:
        break;
    }
    return BodeView::windowProc(msg, wParam, lParam);
}
