/*
 * Runs frequency-response tests on one axis and turns the measured curves into gains that can be
 * sent to the controller. A test button, tab or menu item picks a mode; the signal names and
 * amplitudes are then filled in from controller values, and runTest() checks the axis state,
 * prepares the controller and starts the base class's run. When the run ends, endOfRun() names the
 * curve and, for the plant tests, derives the load factor and the plant curve. A timer tick then
 * reads the 0 dB crossing, updates the gain labels, and keeps the value that send() writes. The
 * mode, vexil, phase and lastMode fields tie these steps together.
 */
#include "tuning/ui/my_freq_anal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "comm/xnr_answer_router.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/tab_strip.h"
#include "tuning/ui/loop_construct.h"

namespace {

constexpr plat::Colorref myFreqGreen = 0x008000;
constexpr plat::Colorref myFreqDarkRed = 0x000080;
constexpr int myFreqPageTop = 22;
// These numbers are passed to AxisVarTable::testState(), which is compared with zero for each. The
// axis counts as enabled when the first of them, myFreqStateDsbl, reads zero.
constexpr int myFreqStateDsbl = 8, myFreqStateStp = 9, myFreqStateDcbl = 10, myFreqStateDc = 24;
constexpr int myFreqFuncExeEn = 5, myFreqFuncExeSm = 10;
constexpr char myFreqPhaseLetters[3] = {'U', 'V', 'W'};

// Looks a variable up by its table name, without the axis prefix. The element index that the
// lookup also fills in is dropped, so callers get the row alone.
int myFreqRow(const char* name) {
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}

// "%g" keeps six significant digits, so 1.0 / 3 gives "0.333333". It switches to an exponent for
// very small or large values, such as 2e-05, and that is the form trimExponent() deals with.
std::string myFreqNumber(double v) {
    std::string s = printedC("%g", v);
    trimExponent(s);
    return s;
}

// The panel that carries the analyser's controller-bound widgets; their
// failures go to the analyser's status line.
class MyFreqWidgetPanel : public GuiMainPar {
  public:
    MyFreqWidgetPanel(XnrAnswerRouter* net, AxisVarTable* axis, plat::Colorref bg, FreqAnal& analyser)
        : GuiMainPar(net, axis, bg), analyser_(analyser) {}
    // destroy() is called here, while this class's part of the object still exists. Once this body
    // has finished, virtual calls no longer reach the overrides below, and analyser_ is gone too.
    ~MyFreqWidgetPanel() override { destroy(); }
    void showTextLine(const std::string& text, uint32_t colour) override {
        analyser_.showStatus(text, colour);
    }
    // A null pointer must be replaced before the call, because a std::string cannot be built from
    // one.
    void showTextLine(const char* text, plat::Colorref colour) override {
        analyser_.showStatus(text != nullptr ? text : "", colour);
    }

  private:
    // Not owned. The analyser holds this panel in widgetPanel_ and drops it in removeWidgets(), so
    // the reference stays valid for the panel's life.
    FreqAnal& analyser_;
};

} // namespace

MyFreqAnal::MyFreqAnal(plat::Window* mainWindow, plat::Colorref bg, XnrInt* net, AxisVarTable* axis,
                       MyFreqAnal** slot)
    : FreqAnal(mainWindow, bg, net, &alive_), slot_(slot), mainWindow_(mainWindow), axis_(axis) {
    if (axis_ != nullptr) slave = axis_->slave();
    // "Xref_pos_ext", "Xcmd_amp_ext": the test modes' names with the axis letter.
    signalNameChars = 12;
}

MyFreqAnal::~MyFreqAnal() {
    // The widgets go first: they are unregistered and deleted while the registry and the panel
    // they were built on still exist. Only then is the window itself destroyed.
    removeWidgets();
    destroy();
    // The owner's pointer is cleared only if it still names this object. If it has been set to a
    // newer window by now, it is left as it is.
    if (slot_ != nullptr && *slot_ == this) *slot_ = nullptr;
}

AxisVarTable* MyFreqAnal::axis() const {
    return axis_;
}

// Builds the name with the axis prefix, as used in the signal fields and in messages. Without an
// axis table the prefix is empty.
std::string MyFreqAnal::fullName(const char* tableName) const {
    AxisVarTable* t = axis();
    return composeVarName(myFreqRow(tableName), t != nullptr ? t->prefix() : "");
}

// False without an axis table too, so callers can use this to skip optional variables without
// putting an error on the status line.
bool MyFreqAnal::hasVar(const char* tableName) const {
    AxisVarTable* t = axis();
    return t != nullptr && t->hasVar(myFreqRow(tableName));
}

// Returns 0 on success and otherwise leaves the reason on the status line in red. Success clears
// that line, so a message meant to stay must be shown after the last read or write. Without an
// axis table the result is AxisVarNotDefined and the message is built from the table name.
int MyFreqAnal::readValue(const char* tableName, double& out) {
    AxisVarTable* t = axis();
    const int rc = t != nullptr ? t->readDouble(myFreqRow(tableName), out, 0) : AxisVarNotDefined;
    if (rc != 0)
        showStatus(t != nullptr ? t->errorText() : printedC(MyFreqNotFoundText, tableName), FreqAnalRed);
    else
        showStatus("", 0);
    return rc;
}

// Follows the same rules as readValue(): 0 means written, and success wipes whatever the status
// line showed before.
int MyFreqAnal::writeValue(const char* tableName, double value) {
    AxisVarTable* t = axis();
    const int rc = t != nullptr ? t->writeDouble(myFreqRow(tableName), value, 0, 0) : AxisVarNotDefined;
    if (rc != 0)
        showStatus(t != nullptr ? t->errorText() : printedC(MyFreqNotFoundText, tableName), FreqAnalRed);
    else
        showStatus("", 0);
    return rc;
}

// The variable that runTest() saves and overwrites, and afterRun() puts back. It is looked up anew
// on each call, so those steps agree as long as the axis table does not change between them.
const char* MyFreqAnal::loopModeVariable() const {
    return hasVar("curr_olp") ? "curr_olp" : "clark_mode";
}

// ---- building ----------------------------------------------------------------------------------

bool MyFreqAnal::create(const plat::CreateParams& params) {
    // The base class builds its window and menus first; the items, the second column and the test
    // controls are added to them. If it fails, nothing here has been added yet.
    if (!FreqAnal::create(params)) return false;
    fileMenu.appendItem(FreqCmdSaveGraph, "Save selected graph...");
    fileMenu.appendItem(FreqCmdLoadGraphs, "Load graph(s)...");
    modesMenu.appendItem(FreqCmdMode + static_cast<unsigned>(FreqModeStepper), "Stepper/Dcbl plant test");
    modesMenu.appendItem(FreqCmdMode + static_cast<unsigned>(FreqModeDcbl), "DCBL plant test");
    modesMenu.appendSeparator();
    modesMenu.appendItem(FreqCmdMode + static_cast<unsigned>(FreqModeCloseLoop), "Current close loop test");
    modesMenu.appendItem(FreqCmdMode + static_cast<unsigned>(FreqModeOpenLoop), "Current open loop test");
    modesMenu.appendItem(FreqCmdMode + static_cast<unsigned>(FreqModeMotorPlant), "Current motor plant test");
    viewMenu.appendItem(FreqCmdAdvanced, "Advanced");
    viewMenu.appendItem(FreqCmdLoopMenu, "Loop constructor...");
    menuBar.appendPopup(&fileMenu, "File");
    menuBar.appendPopup(&modesMenu, "Modes");
    menuBar.appendPopup(&viewMenu, "View");
    plat::setMenuBar(*this, &menuBar);
    // The test controls take a second column left of the graph.
    testColumn_ = panelWidth;
    panelWidth += MyFreqColumnWidth;
    buildTestControls();
    // Room for a graph beside the two columns.
    const plat::Rect r = windowRect();
    // The window width minus the client width is the part taken by the frame, and it is kept on
    // top of the client width wanted. With a window of 700, a client area of 684 and 900 needed,
    // the new width is 700 - 684 + 900 = 916. A window that is already wide enough is not touched.
    if (clientRect().width() < panelWidth + MyFreqMinGraphWidth)
        moveWindow({r.left, r.top,
                    r.left + r.width() - clientRect().width() + panelWidth + MyFreqMinGraphWidth, r.bottom});
    layout();
    setControlsFont(nullptr);
    // Comes last because it shows and hides controls that must exist by now, and reads the table
    // length for the first amplitude.
    selectStepperDcblTest();
    return true;
}

// The plant pages' (0: stepper/dcbl, 4: dcbl) "Run" and "Send" buttons, each
// page with its gains group; `py` is the pages' top.
void MyFreqAnal::buildPlantPages(int x, int py, int w) {
    // The buttons are added while currentPage is AllPages, as set by buildTestControls(), and
    // showPageControls() shows or hides them one by one. The frames and texts further down are
    // tied to a page through currentPage instead.
    run0 = addPanelButton(this, x + 4, py, 60, 20, "Run", MyFreqIdRun0, plat::Button::Push,
                          "Start frequency analyzing for the plant stepper/DCBL");
    send0 = addPanelButton(this, x + 70, py, 60, 20, "Send", MyFreqIdSend0, plat::Button::Push,
                           "Send vpg+st_vpg measured from graph asymptote to controller");
    showStepperBox =
        addPanelButton(this, x + 4, py + 90, w - 8, 18, "show also stepper bode", MyFreqIdShowStepper,
                       plat::Button::Check, "Show both stepper and dcbl bodes");
    // From here on, what is added belongs to the stepper page. currentPage must be set before the
    // add calls and reset after them, or later controls would land on the wrong page.
    currentPage = FreqModeStepper;
    addGroupFrame(x + 1, py - 8, w - 2, 120, "Close loop dcbl/step. gains", 0);
    addText(x + 4, py + 26, "vpg:", 0, 0, background(), 8);
    // The value labels start empty. gainReadout() fills them once a plant test has finished and a
    // crossing is found.
    vpgLabel0 = addText(x + 50, py + 26, "", myFreqGreen, 0, background(), 40);
    addText(x + 4, py + 42, "st_vpg:", 0, 0, background(), 8);
    stVpgLabel0 = addText(x + 50, py + 42, "", myFreqGreen, 0, background(), 40);
    addText(x + 4, py + 58, "Load:", 0, 0, background(), 8);
    loadLabel0 = addText(x + 50, py + 58, "", myFreqDarkRed, 0, background(), 60);
    // Page 4.
    currentPage = AllPages;
    run4 = addPanelButton(this, x + 4, py, 60, 20, "Run", MyFreqIdRun4, plat::Button::Push,
                          "Start frequency analyzing for the plant DCBL");
    send4 = addPanelButton(this, x + 70, py, 60, 20, "Send", MyFreqIdSend4, plat::Button::Push,
                           "Send vpg measured from graph asymptote to controller");
    currentPage = FreqModeDcbl;
    addGroupFrame(x + 1, py - 8, w - 2, 90, "Close loop dcbl gain", 0);
    addText(x + 4, py + 26, "vpg:", 0, 0, background(), 8);
    vpgLabel4 = addText(x + 50, py + 26, "", myFreqGreen, 0, background(), 40);
    addText(x + 4, py + 42, "Load:", 0, 0, background(), 8);
    loadLabel4 = addText(x + 50, py + 42, "", myFreqDarkRed, 0, background(), 60);
    currentPage = AllPages;
}

// The current pages (1-3): the phase and mode groups and one "Run" per page.
void MyFreqAnal::buildCurrentPages(int x, int py, int w) {
    // Each id is MyFreqIdPhase plus the index into myFreqPhaseLetters, and onTestCommand()
    // subtracts the base again to get the phase. The order of the letters and of the ids must
    // therefore stay the same.
    for (int i = 0; i < 3; ++i) {
        const std::string letter(1, myFreqPhaseLetters[i]);
        phaseButtons[static_cast<size_t>(i)] =
            addPanelButton(this, x + 4 + i * 36, py, 34, 18, letter.c_str(), MyFreqIdPhase + i,
                           plat::Button::Radio, printedC("Test %s phase", letter.c_str()).c_str());
    }
    static constexpr const char* modeCaptions[3] = {"close loop", "open loop", "plant"};
    for (int i = 0; i < 3; ++i)
        modeButtons[static_cast<size_t>(i)] =
            addPanelButton(this, x + 4, py + 22 + i * 18, w - 8, 18, modeCaptions[i], MyFreqIdModeRadio + i,
                           plat::Button::Radio, "");
    vexilBox =
        addPanelButton(this, x + 4, py + 78, w - 8, 18, "vexil mode", MyFreqIdVexil, plat::Button::Check, "");
    static constexpr const char* runTips[3] = {
        "Start frequency analyzing current close loop, curr_ext -> U/Vcurr",
        "Start frequency analyzing current open loop, curr_err -> U/Vcurr",
        "Start frequency analyzing current plant, U/Vvolt -> U/Vcurr"};
    // The three buttons lie on the same spot. showPageControls() shows only the one whose index
    // equals mode - FreqModeCloseLoop.
    for (int i = 0; i < 3; ++i)
        runCurrentButtons[static_cast<size_t>(i)] = addPanelButton(
            this, x + 4, py + 98, 60, 20, "Run", MyFreqIdRunCurrent + i, plat::Button::Push, runTips[i]);
    if (phaseButtons[0] != nullptr) phaseButtons[0]->setChecked(true);
    if (modeButtons[0] != nullptr) modeButtons[0]->setChecked(true);
}

// Under the tabs from `y`: the range and loop buttons, the enable buttons and
// the lamps; the y of the lamps.
int MyFreqAnal::buildAxisButtons(int x, int y, int w) {
    defaultRangeButton =
        addPanelButton(this, x, y, w / 2 - 1, 32, "Set default\nfreq. range", MyFreqIdDefaultRange,
                       plat::Button::Push, "Set default frequency range and step according to mode");
    loopButton = addPanelButton(this, x + w / 2 + 1, y, w / 2 - 1, 32, "Loop ->\nconstructor", MyFreqIdLoop,
                                plat::Button::Push,
                                "Open loop costractor tool and load dcbl plant bode and parameters ...");
    y += 36;
    enableButton =
        addPanelButton(this, x, y, w / 3 - 1, 20, "Enable", MyFreqIdEnable, plat::Button::Push, "Enable");
    smEnableButton = addPanelButton(this, x + w / 3, y, w / 3 - 1, 20, "SM enable", MyFreqIdSmEnable,
                                    plat::Button::Push, "Axis soft enable (Stepper mode)");
    disableButton = addPanelButton(this, x + 2 * (w / 3), y, w / 3 - 1, 20, "Disable", MyFreqIdDisable,
                                   plat::Button::Push, "Disable axis");
    y += 34;
    // The lamps are 16 apart, so the last one starts at y + 32. The caller starts the widget panel
    // at y + 50, just below it. gainReadout() switches them by these indexes.
    lamps[0] = addLamp(x + 8, y, 10, 2, "Enabled");
    lamps[1] = addLamp(x + 8, y + 16, 10, 2, "Phase Initialized");
    lamps[2] = addLamp(x + 8, y + 32, 10, 2, "SM mode");
    return y;
}

void MyFreqAnal::buildTestControls() {
    const int x = testColumn_ + 4, w = MyFreqColumnWidth - 9;
    int y = 6;
    // The page that was current is put back after the controls are added, so this function leaves
    // no trace in currentPage.
    const int saved = currentPage;
    currentPage = AllPages;
    tabs = addPropPage(x, y, w, 182, w / 3, 28, 3);
    if (tabs != nullptr) {
        tabs->setTabText(0, "Step./dcbl", "plant");
        tabs->setTabText(1, "Plant", nullptr);
        tabs->setTabText(2, "Current", nullptr);
    }
    // With y at 6 the page contents start at 6 + 28 + 22 = 56. The tab box ends at 6 + 182 = 188,
    // and the buttons below it start at 6 + 186 = 192, which leaves a gap of 4.
    const int py = y + 28 + myFreqPageTop;
    buildPlantPages(x, py, w);
    buildCurrentPages(x, py, w);
    y = buildAxisButtons(x, y + 186, w);
    currentPage = saved;
    buildWidgets(x, y + 50, w);
}

// Creates the child panel and the two widgets bound to controller variables. Failure is not fatal:
// the widget pointers then stay null, and the code that uses them tests for that.
void MyFreqAnal::buildWidgets(int x, int y, int w) {
    widgetPanel_ = std::make_unique<MyFreqWidgetPanel>(dynamic_cast<XnrAnswerRouter*>(network), axis_,
                                                       background(), *this);
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {x, y, x + w, y + 82};
    p.parent = this;
    if (!widgetPanel_->create(p)) {
        widgetPanel_.reset();
        return;
    }
    // The main window's registry polls them like its own widgets.
    registry_ = dynamic_cast<GuiMainPar*>(mainWindow_);
    // If the main window is not a GuiMainPar, the panel acts as its own registry, so registry_ is
    // never null in the loop below.
    if (registry_ == nullptr) registry_ = widgetPanel_.get();
    AxisVarTable* t = axis();
    auto* amplitude = new PAR(widgetPanel_.get(), MyFreqStepAmplitudeLabel, myFreqRow("sm_ampl"), 114, 4, 0,
                              44, 0, 0, plat::White, 4, 1, ParWithLabel, nullptr, t);
    auto* clark = new RDIOPAR(widgetPanel_.get(), {"Phase control", "Vector control", "Open loop"},
                              myFreqRow("clark_mode"), 4, 26, 18, true, 0, t);
    static constexpr const char* clarkTips[3] = {"Current Phase control", "Current vector control",
                                                 "Current open loop ( only plant )"};
    for (int k = 0; k < clark->buttonCount(); ++k)
        clark->button(k)->setToolTip(clarkTips[k]);
    // A widget is kept only if the registry accepts it; a refused one is deleted at once. The
    // named pointers are set after that point, so they never refer to a deleted widget.
    for (XNROBJ* widget : std::initializer_list<XNROBJ*>{amplitude, clark}) {
        widget->bind();
        if (!registry_->registerWidget(widget)) {
            delete widget;
            continue;
        }
        // Entries in this list are owned here, and removeWidgets() deletes them.
        widgets_.push_back(widget);
        if (widget == amplitude) stepAmplitudeWidget = amplitude;
        if (widget == clark) clarkWidget = clark;
    }
}

// Each widget is unregistered before it is deleted, so the registry never holds a dangling
// pointer. The panel is released only after the loop because registry_ may point to that same
// panel. With nothing built this does no harm, so it may be called again.
void MyFreqAnal::removeWidgets() {
    for (XNROBJ* widget : widgets_) {
        if (registry_ != nullptr) registry_->unregisterWidget(widget);
        delete widget;
    }
    widgets_.clear();
    stepAmplitudeWidget = nullptr;
    clarkWidget = nullptr;
    widgetPanel_.reset();
    registry_ = nullptr;
}

// ---- modes ---------------------------------------------------------------------------------

void MyFreqAnal::showPageControls() {
    const auto vis = [](plat::Button* b, bool on) {
        if (b != nullptr) b->show(on ? plat::SwShowNoActivate : plat::SwHide);
    };
    // Covers the three current modes, which lie next to each other in number. The index arithmetic
    // here and in selectMode() depends on that.
    const bool current = mode >= FreqModeCloseLoop && mode <= FreqModeMotorPlant;
    vis(run0, mode == FreqModeStepper);
    vis(send0, mode == FreqModeStepper);
    vis(showStepperBox, mode == FreqModeStepper);
    vis(run4, mode == FreqModeDcbl);
    vis(send4, mode == FreqModeDcbl);
    for (int i = 0; i < 3; ++i) {
        // With vexil on, the signal names carry no phase letter, so the choice of phase is hidden.
        vis(phaseButtons[static_cast<size_t>(i)], current && !vexil);
        vis(modeButtons[static_cast<size_t>(i)], current);
        vis(runCurrentButtons[static_cast<size_t>(i)], mode == FreqModeCloseLoop + i);
    }
    vis(vexilBox, mode == FreqModeCloseLoop || mode == FreqModeOpenLoop);
    // Texts and frames follow currentPage, so it must be set before showPage(). The buttons above
    // have been handled already.
    currentPage = mode;
    showPage();
}

// Brings the menu, tabs, radio buttons and page into line with the mode. It does not touch the
// signal fields; callers follow it with fillSignals(), which depends on the mode and on vexil. A
// number outside 0 to 4 is clamped to the nearer end.
void MyFreqAnal::selectMode(int m) {
    mode = std::clamp(m, 0, 4);
    showPageControls();
    for (int i = 0; i < 5; ++i)
        modesMenu.checkItem(FreqCmdMode + static_cast<unsigned>(i), i == mode);
    // Five modes share three tabs: the stepper mode is tab 0, the DCBL mode is tab 1 and the three
    // current modes are tab 2. onTabSelect() makes the reverse choice.
    if (tabs != nullptr) tabs->select(mode == FreqModeStepper ? 0 : mode == FreqModeDcbl ? 1 : 2);
    if (mode >= FreqModeCloseLoop && mode <= FreqModeMotorPlant)
        for (int i = 0; i < 3; ++i)
            if (modeButtons[static_cast<size_t>(i)] != nullptr)
                modeButtons[static_cast<size_t>(i)]->setChecked(i == mode - FreqModeCloseLoop);
    updateControls();
}

void MyFreqAnal::selectStepperDcblTest() {
    selectMode(FreqModeStepper);
    fillSignals(FreqModeStepper);
}

void MyFreqAnal::selectCurrentCloseLoopTest() {
    // vexil has to be set before fillSignals(), which chooses the names by it. It is only switched
    // on here; on an axis without this variable the current setting stays.
    if (hasVar("cmd_amp_ext")) setVexil(true);
    selectMode(FreqModeCloseLoop);
    fillSignals(FreqModeCloseLoop);
}

void MyFreqAnal::setVexil(bool on) {
    vexil = on;
    if (vexilBox != nullptr) vexilBox->setChecked(on);
    showPageControls();
}

// Chooses the three signals, the amplitude and the offset for mode m. It returns false, with the
// fields unchanged, if a limit cannot be read from the controller, so runTest() does not start
// with old or made-up amplitudes.
bool MyFreqAnal::fillSignals(int m) {
    double amp = 0, offs = 0;
    const char* names[3] = {};
    switch (m) {
    case FreqModeStepper:
        names[0] = names[1] = "ref_pos_ext";
        names[2] = "vel_fb";
        amp = currentSTable().length * stepperAmplitudeFactor;
        break;
    case FreqModeDcbl: {
        names[0] = "disturb";
        names[1] = "command";
        names[2] = "vel_fb";
        // This default applies only where the axis has no "command_max", and gives an amplitude of
        // 50. If the variable exists but cannot be read, the function gives up instead.
        double commandMax = 500;
        if (hasVar("command_max") && readValue("command_max", commandMax) != 0) return false;
        amp = 0.1 * commandMax;
        break;
    }
    case FreqModeCloseLoop:
    case FreqModeOpenLoop: {
        names[0] = vexil ? "cmd_amp_ext" : "Ucurr_ext";
        // The close loop test uses the excitation itself as its input signal, while the open loop
        // test takes the error signal. The first and third names are the same for both.
        names[1] = m == FreqModeCloseLoop ? names[0] : vexil ? "Qierr" : "Ucurr_err";
        names[2] = vexil ? "Qcurr" : "Ucurr";
        double drive = 0, motor = 0;
        if (readValue("curr_drv_peak", drive) != 0 || readValue("curr_mot_peak", motor) != 0) return false;
        // The smaller of the two limits sets the scale, so neither is exceeded. With 9000 for the
        // drive and 6000 for the motor, p is 6000, the amplitude 150 and the offset 300.
        const double p = drive < motor ? drive : motor;
        amp = 0.025 * p;
        offs = 0.05 * p;
        break;
    }
    case FreqModeMotorPlant: {
        names[0] = names[1] = "Uvolt";
        names[2] = "Ucurr";
        double maxVolt = 0;
        if (readValue("Uvolt_max", maxVolt) != 0) return false;
        amp = 0.05 * maxVolt;
        break;
    }
    default:
        return false;
    }
    setSignals(fullName(names[0]), fullName(names[1]), fullName(names[2]), amp, offs);
    // The names above are written for phase U. The letter is changed only after setSignals() has
    // put them into the fields, because applyPhaseLetter() edits the field text.
    if (m >= FreqModeCloseLoop && m <= FreqModeMotorPlant && !vexil) applyPhaseLetter();
    return true;
}

// Replaces the phase letter right after the axis prefix in the three signal fields. With prefix
// "X" and phase 1, "XUcurr_ext" becomes "XVcurr_ext", while "Xvel_fb" stays as it is because "v"
// is not a capital letter.
void MyFreqAnal::applyPhaseLetter() {
    AxisVarTable* t = axis();
    const std::string prefix = t != nullptr ? t->prefix() : "";
    const char selected = myFreqPhaseLetters[phase];
    for (TextButton* f : {signalField, inputField, outputField}) {
        if (f == nullptr) continue;
        std::string text = f->getText();
        // Also guards the index below: the text must be longer than the prefix for a letter to
        // follow it. Names without this axis's prefix are left alone.
        if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
        char& letter = text[prefix.size()];
        if (letter != selected && (letter == 'U' || letter == 'V' || letter == 'W')) {
            letter = selected;
            f->setText(text);
            f->invalidate();
        }
    }
    refreshTitle();
}

// ---- checks and runs -----------------------------------------------------------------------

bool MyFreqAnal::checkEnabled() {
    AxisVarTable* t = axis();
    if (t != nullptr && t->testState(myFreqStateDsbl) == 0) return true;
    showStatus(MyFreqNotEnabledText, FreqAnalRed);
    return false;
}

// Either of the two states is enough. Otherwise the reason is shown and the caller must not start
// the run.
bool MyFreqAnal::checkCloseLoop() {
    AxisVarTable* t = axis();
    if (t != nullptr && (t->testState(myFreqStateDcbl) != 0 || t->testState(myFreqStateDc) != 0)) return true;
    showStatus(MyFreqNotCloseLoopText, FreqAnalRed);
    return false;
}

bool MyFreqAnal::checkStepper() {
    // With vexil on the test passes without looking at the axis state.
    if (vexil) return true;
    AxisVarTable* t = axis();
    if (t != nullptr && (t->testState(myFreqStateStp) != 0 || t->testState(myFreqStateDc) != 0)) return true;
    showStatus(MyFreqNotStepperText, FreqAnalRed);
    return false;
}

// Prepares and starts the test for mode m. The state checks come before the first write to the
// controller, so a refused test changes nothing there. A call while a run is active is ignored.
void MyFreqAnal::runTest(int m) {
    if (state() != 0) return;
    selectMode(m);
    switch (m) {
    case FreqModeStepper:
        if (!checkEnabled() || !checkStepper()) return;
        setZeroDbCut(true);
        // The signals are filled before the curves are deleted, so a failed read leaves the old
        // graphs in place. computeDcblPlant() later takes its source from curves[0] and writes its
        // result to curves[1].
        if (!fillSignals(m)) return;
        deleteAll();
        break;
    case FreqModeDcbl:
        if (!checkEnabled() || !checkCloseLoop()) return;
        setZeroDbCut(true);
        if (!fillSignals(m)) return;
        break;
    case FreqModeCloseLoop:
    case FreqModeOpenLoop: {
        if (!checkEnabled() || !checkStepper()) return;
        if (!vexil) {
            double clark = 0;
            if (readValue(loopModeVariable(), clark) != 0) return;
            // Kept for afterRun(), which writes it back and clears clarkSaved. The value is held
            // as an integer, so a fraction would be cut off.
            savedClark = static_cast<int>(clark);
            clarkSaved = true;
            if (writeValue(loopModeVariable(), 0) != 0) return;
        }
        double amplitudeNow = 0;
        // The step amplitude is saved in the same way and set to zero for the length of the loop
        // test.
        if (readValue("sm_ampl", amplitudeNow) != 0) return;
        savedStepAmplitude = amplitudeNow;
        stepAmplitudeSaved = true;
        if (writeValue("sm_ampl", 0) != 0) return;
        if (!fillSignals(m)) return;
        nextCurveSlot();
        break;
    }
    case FreqModeMotorPlant: {
        if (!checkEnabled() || !checkStepper()) return;
        if (!vexil) {
            double clark = 0;
            if (readValue(loopModeVariable(), clark) != 0) return;
            savedClark = static_cast<int>(clark);
            clarkSaved = true;
            // The plant test writes 2 here, where the loop tests write 0.
            if (writeValue(loopModeVariable(), 2) != 0) return;
        }
        // The three phase voltages are brought to zero before one of them is used as the
        // excitation.
        for (const char* v : {"Uvolt", "Vvolt", "Wvolt"})
            if (writeValue(v, 0) != 0) return;
        // gainReadout() accepts a crossing only while the 0 dB cut is on, so this also keeps the
        // current plant test out of the gain labels.
        setZeroDbCut(false);
        if (!fillSignals(m)) return;
        nextCurveSlot();
        break;
    }
    default:
        return;
    }
    {
        // Marks the run as started from these test controls; endOfRun() skips its evaluation for
        // other runs. It must be set before toggleRun() starts the run.
        std::lock_guard lock(mutex_);
        runKind = 1;
    }
    // computeDcblPlant() may have hidden this curve after an earlier stepper test.
    curves[0].shown = 1;
    toggleRun(1, 0);
}

void MyFreqAnal::afterRun() {
    // Only what this window saved since its last restore goes back.
    if (mode >= FreqModeCloseLoop && mode <= FreqModeMotorPlant && !vexil && clarkSaved) {
        clarkSaved = false;
        writeValue(loopModeVariable(), savedClark);
    }
    if ((mode == FreqModeCloseLoop || mode == FreqModeOpenLoop) && stepAmplitudeSaved) {
        stepAmplitudeSaved = false;
        writeValue("sm_ampl", savedStepAmplitude);
    }
}

// Sets the current excitation commands to zero after a loop test, whether it succeeded or failed.
// Variables this axis lacks are skipped, so they raise no error message.
void MyFreqAnal::zeroCurrentCommands() {
    for (const char* v : {"Ucurr_ext", "Vcurr_ext", "Wcurr_ext", "cmd_amp_ext"})
        if (hasVar(v)) writeValue(v, 0);
}

// Evaluates a finished test after the base class has done its part. runKind is reset at once, so
// the same run is not evaluated twice. After a failed run no curve is named and lastMode keeps its
// value, so the labels still belong to the last good test.
void MyFreqAnal::endOfRun() {
    FreqAnal::endOfRun();
    if (runKind != 1) return;
    runKind = 0;
    if (result != 0) {
        if (mode == FreqModeCloseLoop || mode == FreqModeOpenLoop) zeroCurrentCommands();
        return;
    }
    lastMode = mode;
    BodeCurve& c = curves[static_cast<size_t>(curveSlot)];
    const char letter = vexil ? 'Q' : myFreqPhaseLetters[phase];
    switch (mode) {
    case FreqModeCloseLoop:
    case FreqModeOpenLoop:
    case FreqModeMotorPlant: {
        static constexpr const char* formats[3] = {"%ccurr_cl%ld", "%ccurr_ol%ld", "%ccurr_Plant%ld"};
        // The slot number tells repeated tests apart: phase V in a close loop test with slot 2
        // gives "Vcurr_cl2", and with vexil on "Qcurr_cl2".
        c.setName(printedC(formats[mode - FreqModeCloseLoop], letter, static_cast<long>(curveSlot)));
        if (mode != FreqModeMotorPlant) zeroCurrentCommands();
        break;
    }
    case FreqModeDcbl:
        c.setName(printedC("%s%ld", MyFreqPlantName, static_cast<long>(curveSlot)));
        if (computeLoadFactor()) plantReady = 1;
        break;
    case FreqModeStepper:
        // The plant is derived only if the load factor step did not fail on a read. A variable the
        // axis lacks does not stop it.
        if (computeLoadFactor()) computeDcblPlant();
        break;
    default:
        break;
    }
}

// Finds the factor that gainReadout() multiplies by vpg to show the load. It returns false only
// when a read fails. If a variable does not exist it returns true and leaves a text in loadError,
// which is shown in place of the load while the gains remain usable.
bool MyFreqAnal::computeLoadFactor() {
    loadFactor = 0;
    loadError.clear();
    double rotary = 0;
    if (hasVar("rotaryType") && readValue("rotaryType", rotary) != 0) return false;
    double values[3] = {};
    static constexpr const char* names[3] = {"forceConstant", "curr_drv_peak", "cntperunit"};
    for (int i = 0; i < 3; ++i) {
        if (!hasVar(names[i])) {
            loadError = printedC(MyFreqNotFoundText, fullName(names[i]).c_str());
            return true;
        }
        if (readValue(names[i], values[i]) != 0) return false;
    }
    double f;
    if (rotary == 0) {
        loadUnit = "Kg";
        f = values[2] * 10;
    } else {
        loadUnit = "Kg*m^2";
        f = values[2] / (2 * std::numbers::pi);
    }
    // For a non-rotary axis with forceConstant 50, curr_drv_peak 10000 and cntperunit 1000, f is
    // 10000 and the factor is 10 * 50 * 10000 / 628.3185, about 7957.7. A vpg of 0.01 then shows a
    // load of about 79.6 Kg.
    loadFactor = values[1] * 0.001 * values[0] * f / 628.3185307179587;
    return true;
}

// Derives the DCBL plant from the stepper response in curves[0] and stores it in curves[1]. With T
// as the accumulated response divided by rate, the steps amount to plant = response / (w * (1 - k1
// * T)). If a needed value cannot be read it returns before changing a curve, and plantReady is
// left as it was.
void MyFreqAnal::computeDcblPlant() {
    double e = 0, s = 0, d = 1.0;
    if (readValue("enc_360", e) != 0 || readValue("sm_ampl", s) != 0) return;
    if (hasVar("enc_360_div") && readValue("enc_360_div", d) != 0) return;
    const double n = currentSTable().length;
    // With a table length of 256, enc_360 of 8192 and no divider, k1 is 256 / 8192 = 0.03125. A
    // step amplitude of 1000 makes w about 24.54.
    const double k1 = n * d / e;
    const double w = s * 2 * std::numbers::pi / n;
    // The divisor that turns vpg into st_vpg, both in the label and in send(). On an axis with
    // "sm_ampl_ainv" it leaves the step amplitude out.
    stDivisor = hasVar("sm_ampl_ainv") ? 2 * std::numbers::pi / n : w;
    curves[1].clear();
    curves[1].colour = 255;
    // Works on a copy, because the untouched response in curves[0] is still needed for the
    // quotient below.
    BodeCurve t = curves[0];
    t.applyAccumulator(rate);
    t = curveScaled(1.0 / rate, t);
    const BodeCurve x = curveScaled(w, curvePlusComplex(1, 0, curveScaled(-k1, t)));
    const BodeCurve plant = curveQuotient(curves[0], x);
    curves[1] = plant;
    setCurveCount(2);
    curveSlot = 1;
    // This name is also a marker: the "show also stepper bode" box acts on curves[0] only while it
    // carries it. It is set before name0 is read, so the description of the derived curve quotes
    // it.
    curves[0].setName(MyFreqStepperPlantName);
    const std::string name0 = curves[0].name();
    curves[1].description = curves[0].description;
    curves[1].setName(MyFreqPlantName);
    curves[1].setDescriptionText(printedC("Calculated from %s", name0.c_str()));
    // Set after the assignment from plant, which replaces what the curve held before.
    curves[1].colour = 255;
    curves[1].shown = 1;
    if (showStepperBox == nullptr || !showStepperBox->isChecked()) curves[0].shown = 0;
    BodeView::selectCurve(1);
    redraw();
    plantReady = 1;
}

// ---- the gain read-out and "Send" ----------------------------------------------------------

void MyFreqAnal::setLabel(STRW* label, const std::string& text) {
    // The comparison avoids setting the same text again on every timer tick.
    if (label != nullptr && label->text != text) label->setText(text.c_str(), this);
}

// Runs on each tick of the analyser's timer. It goes by lastMode, not by the page shown, because
// the numbers belong to the test that finished last. The second half refreshes the axis buttons
// and lamps, and is skipped without an axis table.
void MyFreqAnal::gainReadout() {
    // Asking for a crossing above zero also protects the division by it below.
    const bool crossing = pane1.zeroDbCut && pane1.guideDrawn && pane1.crossingFrequency > 0;
    const double a = pane1.crossingFrequency;
    if (lastMode == FreqModeStepper || lastMode == FreqModeDcbl) {
        STRW* vpgLabel = lastMode == FreqModeStepper ? vpgLabel0 : vpgLabel4;
        STRW* loadLabel = lastMode == FreqModeStepper ? loadLabel0 : loadLabel4;
        plat::Button* sendButton = lastMode == FreqModeStepper ? send0 : send4;
        if (crossing && plantReady == 1) {
            // A crossing at 50 gives a vpg of 2. The value is kept in the field because send()
            // writes exactly this number and not the rounded text of the label.
            vpg = 100.0 / a;
            setLabel(vpgLabel, myFreqNumber(vpg));
            setLabel(loadLabel,
                     !loadError.empty() ? loadError : myFreqNumber(loadFactor * vpg) + "  " + loadUnit);
            if (lastMode == FreqModeStepper) setLabel(stVpgLabel0, myFreqNumber(vpg / stDivisor));
            if (sendButton != nullptr && state() == 0) sendButton->enable(true);
        } else {
            setLabel(vpgLabel, "");
            setLabel(loadLabel, "");
            if (lastMode == FreqModeStepper) setLabel(stVpgLabel0, "");
            if (sendButton != nullptr) sendButton->enable(false);
        }
    } else if (mode == FreqModeStepper && crossing) {
        setLabel(vpgLabel0, myFreqNumber(100.0 / a));
    }
    AxisVarTable* t = axis();
    if (t == nullptr) return;
    const bool disabled = t->testState(myFreqStateDsbl) != 0;
    const bool stepper = t->testState(myFreqStateStp) != 0;
    // "Enable" stays available in stepper mode as well, so the axis can go from there to the
    // normal enable. "SM enable" is greyed out only when the axis is already enabled in stepper
    // mode.
    if (enableButton != nullptr) enableButton->enable(disabled || stepper);
    if (smEnableButton != nullptr) smEnableButton->enable(!(!disabled && stepper));
    if (disableButton != nullptr) disableButton->enable(!disabled);
    if (lamps[0] != nullptr) lamps[0]->setOn(disabled ? 0 : 1);
    if (lamps[1] != nullptr) lamps[1]->setOn(t->testState(myFreqStateDcbl) != 0 ? 1 : 0);
    if (lamps[2] != nullptr) lamps[2]->setOn(stepper ? 1 : 0);
}

// Both "Send" buttons end up here and the mode decides what is written: vpg alone on the DCBL
// page, st_vpg and then vpg on the stepper page. With vpg 2 and a divisor of 0.5, st_vpg is 4.
void MyFreqAnal::send() {
    if (mode == FreqModeDcbl) {
        if (writeValue("vpg", vpg) == 0)
            showStatus(printedC("Send: %s = %g", fullName("vpg").c_str(), vpg), MyFreqSendColour);
        return;
    }
    if (mode != FreqModeStepper) return;
    const double st = vpg / stDivisor;
    if (writeValue("st_vpg", st) != 0) return;
    AxisVarTable* t = axis();
    // Written directly and not through writeValue(), because a missing "vpg" is no error here:
    // st_vpg has been sent already, and the message then names only that one.
    const int rc = t != nullptr ? t->writeDouble(myFreqRow("vpg"), vpg, 0, 0) : AxisVarNotDefined;
    if (rc == 0)
        showStatus(
            printedC("Send: %s = %g, %s = %g", fullName("st_vpg").c_str(), st, fullName("vpg").c_str(), vpg),
            MyFreqSendColour);
    else if (rc == AxisVarNotDefined)
        showStatus(printedC("Send: %s = %g", fullName("st_vpg").c_str(), st), MyFreqSendColour);
    else
        showStatus(t->errorText(), FreqAnalRed);
}

// The plant modes get the range 2 to 2000 and the current modes 10 to 5000. The texts are put in
// place first, and applyFreqRange() follows once they are complete.
void MyFreqAnal::setDefaultRange() {
    for (TextButton* f : {idleField, dataField})
        if (f != nullptr) f->setText("0.1");
    if (cyclesField != nullptr) cyclesField->setText("1");
    const bool plant = mode == FreqModeStepper || mode == FreqModeDcbl;
    if (minField != nullptr) minField->setText(plant ? "2" : "10");
    if (stepField != nullptr) stepField->setText("0.1");
    if (maxField != nullptr) maxField->setText(plant ? "2000" : "5000");
    applyFreqRange();
    invalidate();
}

// The panel button passes true and hands the measured curves over; the menu items pass false and
// only open the tool.
void MyFreqAnal::openLoopConstructor(bool handOver) {
    LoopConstruct* l = openLoopConstruct(this, axis_);
    if (l == nullptr || !handOver) return;
    // The count comes from the graph pane, so it is limited to the size of the array before the
    // span is built from it.
    const int n = std::clamp(pane1.curveCount, 0, static_cast<int>(curves.size()));
    l->model.reloadMeasuredPlant(std::span<const BodeCurve>(curves.data(), static_cast<size_t>(n)));
}

// ---- controls ------------------------------------------------------------------------------

void MyFreqAnal::updateControls() {
    // Starting tests and changing the mode, phase or range is possible only while no run is
    // active. That keeps mode and vexil steady during a run, and afterRun() and endOfRun() rely on
    // them to know what to restore and evaluate.
    const bool idle = state_ == 0;
    for (plat::Button* b : {defaultRangeButton, run0, run4, vexilBox})
        if (b != nullptr) b->enable(idle);
    for (size_t i = 0; i < 3; ++i)
        for (plat::Button* b : {runCurrentButtons[i], phaseButtons[i], modeButtons[i]})
            if (b != nullptr) b->enable(idle);
    if (send0 != nullptr)
        send0->enable(idle && plantReady != 0 && lastMode == FreqModeStepper && mode == lastMode);
    if (send4 != nullptr)
        send4->enable(idle && plantReady != 0 && lastMode == FreqModeDcbl && mode == lastMode);
    for (int i = 0; i < 5; ++i)
        modesMenu.enableItem(FreqCmdMode + static_cast<unsigned>(i), idle);
    if (tabs != nullptr)
        for (int i = 0; i < 3; ++i)
            tabs->setTabEnabled(i, idle);
    viewMenu.checkItem(FreqCmdAdvanced, advanced != 0);
    for (plat::Button* b : {startButton, continueButton, singleButton})
        if (b != nullptr) b->show(advanced != 0 ? plat::SwShowNoActivate : plat::SwHide);
    // Advanced: the current-loop mode shown and "sm_ampl" open for typing.
    if (clarkWidget != nullptr)
        for (int k = 0; k < clarkWidget->buttonCount(); ++k)
            clarkWidget->button(k)->show(advanced != 0 ? plat::SwShowNoActivate : plat::SwHide);
    if (stepAmplitudeWidget != nullptr)
        stepAmplitudeWidget->setColors(advanced != 0 ? 0 : 1, stepAmplitudeWidget->textColour,
                                       advanced != 0 ? plat::White : MyFreqLockedField);
    FreqAnal::updateControls();
}

void MyFreqAnal::onTabSelect(int, int tab) {
    if (state() != 0) return;
    if (tab == 0)
        selectStepperDcblTest();
    else if (tab == 1) {
        selectMode(FreqModeDcbl);
        fillSignals(FreqModeDcbl);
    } else {
        // The current tab covers three modes, so the checked radio button decides which one comes
        // back. Close loop is the fallback if none is checked.
        int m = FreqModeCloseLoop;
        for (int i = 0; i < 3; ++i)
            if (modeButtons[static_cast<size_t>(i)] != nullptr &&
                modeButtons[static_cast<size_t>(i)]->isChecked())
                m = FreqModeCloseLoop + i;
        selectMode(m);
        fillSignals(m);
    }
}

void MyFreqAnal::onTestCommand(int idc) {
    AxisVarTable* t = axis();
    switch (idc) {
    case MyFreqIdRun0:
        runTest(FreqModeStepper);
        break;
    case MyFreqIdRun4:
        runTest(FreqModeDcbl);
        break;
    case MyFreqIdSend0:
    case MyFreqIdSend4:
        send();
        break;
    case MyFreqIdDefaultRange:
        setDefaultRange();
        break;
    case MyFreqIdLoop:
        openLoopConstructor(true);
        break;
    case MyFreqIdEnable:
        if (t != nullptr) t->runFunction(myFreqFuncExeEn);
        break;
    case MyFreqIdSmEnable:
        if (t != nullptr) t->runFunction(myFreqFuncExeSm);
        break;
    case MyFreqIdDisable:
        if (t != nullptr) t->clearEnable();
        break;
    case MyFreqIdShowStepper:
        // After other tests curves[0] holds a different measurement, and the box must not hide
        // that one.
        if (curves[0].name() == MyFreqStepperPlantName) {
            curves[0].shown = showStepperBox != nullptr && showStepperBox->isChecked() ? 1 : 0;
            redraw();
        }
        break;
    case MyFreqIdVexil:
        setVexil(vexilBox != nullptr && vexilBox->isChecked());
        // The two loop tests use other signal names with vexil on, so the fields are filled again.
        // The other modes choose theirs without looking at it.
        if (mode == FreqModeCloseLoop || mode == FreqModeOpenLoop) fillSignals(mode);
        break;
    default:
        if (idc >= MyFreqIdPhase && idc < MyFreqIdPhase + 3) {
            phase = idc - MyFreqIdPhase;
            for (int i = 0; i < 3; ++i)
                if (phaseButtons[static_cast<size_t>(i)] != nullptr)
                    phaseButtons[static_cast<size_t>(i)]->setChecked(i == phase);
            applyPhaseLetter();
        } else if (idc >= MyFreqIdModeRadio && idc < MyFreqIdModeRadio + 3) {
            // Posted rather than called, so the change happens after this click has been dealt
            // with. windowProc() then takes the same path as for the menu item and drops the
            // request if a run is active. The third radio button gives FreqModeCloseLoop + 2, the
            // plant test.
            plat::postMessage(
                id(), plat::WmCommand,
                FreqCmdMode + static_cast<unsigned>(FreqModeCloseLoop + idc - MyFreqIdModeRadio), 0);
        } else if (idc >= MyFreqIdRunCurrent && idc < MyFreqIdRunCurrent + 3) {
            runTest(FreqModeCloseLoop + idc - MyFreqIdRunCurrent);
        }
        break;
    }
}

plat::LResult MyFreqAnal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // There is no return here: the base class needs the tick as well, and gets it at the end.
    if (msg == plat::WmTimer && wParam == FreqAnalTimerId) gainReadout();
    // A closed window is not shown again: the owner deletes the object once
    // this call has returned, and opens a new one when asked.
    if (msg == plat::WmDestroy && mainWindow_ != nullptr && mainWindow_->alive())
        plat::postMessage(mainWindow_->id(), FreqAnalEndMessage, 0, 0);
    if (msg == plat::WmCommand) {
        const int idc = plat::loWord(wParam);
        if (idc >= static_cast<int>(FreqCmdMode) && idc <= static_cast<int>(FreqCmdMode) + 4) {
            if (state() == 0) {
                selectMode(idc - static_cast<int>(FreqCmdMode));
                fillSignals(mode);
            }
            // The command counts as handled even when a run is active and nothing was changed, so
            // it does not go on to the base class.
            return 0;
        }
        switch (idc) {
        case FreqCmdSaveGraph:
            saveGraph(false);
            return 0;
        case FreqCmdLoadGraphs:
            loadGraphs(true);
            return 0;
        case FreqCmdAdvanced:
            advanced = advanced != 0 ? 0 : 1;
            updateControls();
            return 0;
        case FreqCmdLoopMenu:
        case FreqCmdLoop:
            openLoopConstructor(false);
            return 0;
        default:
            break;
        }
        // The ids of the test controls must lie inside this range. A control added with an id
        // outside it would go to the base class and not to onTestCommand().
        if (idc >= MyFreqIdDefaultRange && idc <= MyFreqIdRunCurrent + 2) {
            onTestCommand(idc);
            return 0;
        }
    }
    return FreqAnal::windowProc(msg, wParam, lParam);
}
