#include "tuning/ui/dcbl_win.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/com_setup_record.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "mainwin/var_name_tables.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/window_state.h"
#include "tuning/ui/bode_view.h"

namespace {

constexpr int dcblStateDsbl = 8, dcblStateStp = 9, dcblStateDcbl = 10, dcblStateDc = 24, dcblStateSim = 55;
constexpr int dcblRowH = 18;
constexpr int32_t dcblNoFunction = -100; // the table's reference of a function the slave lacks
constexpr int dcblScopeX = 302, dcblScopeW = 416, dcblScopeH = 220;
constexpr plat::Colorref dcblGrey = 0xD2D2D2;
constexpr plat::Colorref dcblFrame = 0x800000;
constexpr const char* dcblRatingNames[6] = {"curr_drv_peak", "curr_drv_ptime", "curr_drv_cont",
                                            "curr_mot_peak", "curr_mot_ptime", "curr_mot_cont"};
constexpr const char* dcblLimitNames[3] = {"curr_lim", "curr_tau", "command_max"};
constexpr const char* dcblStepVars[4] = {"Ucurr_ext", "Vcurr_ext", "Wcurr_ext", "cmd_amp_ext"};

int dcblRow(const char* name) {
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}

DCBLWIN* dcblOf(baseWnd* w) {
    return static_cast<DCBLWIN*>(w);
}

// A check mark and a cross, drawn once into memory contexts the images share.
struct DcblMarks {
    std::unique_ptr<plat::Dc> check, cross;
};

void dcblDrawMark(plat::Dc& dc, bool check, plat::Colorref background) {
    dc.fillRect({0, 0, 14, 14}, background);
    const plat::Colorref ink = check ? plat::rgb(0, 160, 0) : plat::rgb(220, 0, 0);
    const plat::Pen previous = dc.selectPen(plat::Pen{plat::PsSolid, 2, ink});
    if (check) {
        dc.moveTo(2, 7);
        dc.lineTo(5, 11);
        dc.lineTo(12, 2);
    } else {
        dc.moveTo(2, 2);
        dc.lineTo(12, 12);
        dc.moveTo(12, 2);
        dc.lineTo(2, 12);
    }
    dc.selectPen(previous);
}

TuningScopeFactory dcblScopeFactory = nullptr;

// Runs a host callback the program set.
template <class F> void dcblCall(const F& f) {
    if (f) f();
}

void dcblGainsChanged(void* a) {
    static_cast<DCBLWIN*>(a)->updateTau();
}

} // namespace

void setTuningScopeFactory(TuningScopeFactory factory) {
    dcblScopeFactory = factory;
}

TuningScopeFactory tuningScopeFactory() {
    return dcblScopeFactory;
}

// ---- the settings file ---------------------------------------------------------------------

bool DcblSettingsFile::write(plat::RawFile& f, const plat::WindowPlacement& wp,
                             const std::array<std::string, 4>& texts) {
    if (!WindowStateFile::writePlacement(f, wp)) return false;
    for (const std::string& t : texts) {
        char record[TextBytes] = {};
        std::memcpy(record, t.data(), std::min(t.size(), TextBytes));
        if (!f.write(record, TextBytes)) return false;
    }
    return true;
}

bool DcblSettingsFile::read(plat::RawFile& f, plat::WindowPlacement& wp, std::array<std::string, 4>& texts,
                            int& count) {
    count = 0;
    if (!WindowStateFile::readPlacement(f, wp)) return false;
    for (std::string& t : texts) {
        char record[TextBytes + 1] = {};
        if (!f.readExact(record, TextBytes)) break;
        t = record; // cut at its 80th byte at the latest
        ++count;
    }
    return true;
}

// ---- construction ----------------------------------------------------------------------------

DCBLWIN::DCBLWIN(plat::Window* owner, XnrAnswerRouter* net, DcblHostCallbacks callbacks)
    : GuiMainPar(net, DcblBrushColour), owner_(owner), callbacks_(std::move(callbacks)) {
    setBackground(DcblBackground);
    if (auto* main = dynamic_cast<GuiMainPar*>(owner)) registry_ = main;
}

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
    return globalAxisVarTable();
}

bool DCBLWIN::hasVar(const char* name) const {
    AxisVarTable* t = axis();
    return t != nullptr && t->hasVar(dcblRow(name));
}

int DCBLWIN::testState(int row) const {
    AxisVarTable* t = axis();
    return t != nullptr ? t->testState(row) : 0;
}

int DCBLWIN::writeDoubleByName(const char* name, double v) {
    AxisVarTable* t = axis();
    if (t == nullptr) return AxisVarNotDefined;
    return t->writeDouble(dcblRow(name), v, 0, 0);
}

void DCBLWIN::countFresh(void* a) {
    ++static_cast<DCBLWIN*>(a)->fresh_;
}

template <class W> W* DCBLWIN::keep(W* widget, int divider) {
    if (divider > 1) widget->setRefreshDivider(divider, false);
    widgets_.push_back(widget);
    return widget;
}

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
        scopeRegistered_ = true;
    }
    setTimer(DcblModeTimer, 50);
    setTimer(DcblMoveTimer, 10);
    // Every widget is read afresh; the field texts saved last show until the
    // controller's values replace them.
    for (XNROBJ* w : widgets_)
        w->notifyChange();
    if (bwField != nullptr) bwField->setText("500");
    loadSettings();
    return true;
}

// ---- the window's rows ---------------------------------------------------------------------

// One item of the window, made by makeRow in the table's order (which is the
// tab and drawing order). Positions are the window's, unscrolled.
struct DcblRow {
    enum Kind { Button, Par, Frame, Text, Custom } kind;
    int x = 0, y = 0, w = 0, h = 0;
    const char* text = nullptr; // caption, label, frame caption or text
    const char* tip = nullptr;
    BaseWndCallback click = nullptr;
    plat::Button*& (*button)(DCBLWIN&) = nullptr; // where a button is kept
    const char* var = nullptr;                    // a field's variable
    uint32_t flags = ParWithLabel;                // a field's flags; a text's alignment
    const char* unit = nullptr;
    int divider = 1;
    // A field's change callback and what else it needs once made.
    void (*changed)(void*) = nullptr;
    void (*made)(DCBLWIN&, PAR*) = nullptr;
    plat::Colorref colour = 0; // a text's colour
    int capacity = 8;          // a text's length
    STRW*& (*label)(DCBLWIN&) = nullptr;
    void (*custom)(DCBLWIN&, AxisVarTable*) = nullptr;
};

namespace {

constexpr int dcblLx = 110;                        // fields of the left column
constexpr int dcblRx = 302, dcblRfx = dcblRx + 80; // the right column and its fields
constexpr int dcblFw = 64;                         // field width
constexpr uint32_t dcblUnitFlags = ParWithLabel | ParWithUnitText;
constexpr uint32_t dcblLeft = AlignLeft | AlignVCenter, dcblRight = AlignRight | AlignVCenter;

} // namespace

// One row per item reads better than one field per line.
// clang-format off
const DcblRow DCBLWIN::buildRows_[] = {
    // ---- top buttons and lamps
    {.kind = DcblRow::Button, .x = 4, .y = 4, .w = 16, .h = 16, .text = ".", .tip = "Put window on top",
     .click = [](baseWnd* w, void*) { toggleTopmost(w, nullptr); }},
    {.kind = DcblRow::Button, .x = 22, .y = 4, .w = 16, .h = 16, .text = "?", .tip = "Help",
     .click = [](baseWnd* w, void*) { dcblCall(dcblOf(w)->callbacks_.openHelp); }},
    {.kind = DcblRow::Button, .x = 40, .y = 4, .w = 44, .h = 16, .text = "M<->S", .tip = "Toggle master<->slave",
     .click = [](baseWnd* w, void*) { dcblCall(dcblOf(w)->callbacks_.jumpAspiSlave); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.mSButton; }},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildLamps(t); }},
    // ---- bars and modes
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildBars(t); }},
    {.kind = DcblRow::Frame, .x = 4, .y = 138, .w = 290, .h = 28, .text = "Position erorr protection"},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 146, .w = dcblFw, .var = "max_err", .divider = 2},
    // ---- ratings
    {.kind = DcblRow::Frame, .x = 4, .y = 170, .w = 290, .h = 64, .text = "Driver"},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 178, .w = dcblFw, .var = "curr_drv_peak", .flags = dcblUnitFlags,
     .unit = "Amp", .divider = 2, .changed = countFresh, .made = [](DCBLWIN& d, PAR* p) { d.ratings[0] = p; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 196, .w = dcblFw, .var = "curr_drv_ptime", .flags = dcblUnitFlags,
     .unit = "Sec", .divider = 2, .changed = countFresh, .made = [](DCBLWIN& d, PAR* p) { d.ratings[1] = p; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 214, .w = dcblFw, .var = "curr_drv_cont", .flags = dcblUnitFlags,
     .unit = "Amp", .divider = 2, .changed = countFresh, .made = [](DCBLWIN& d, PAR* p) { d.ratings[2] = p; }},
    {.kind = DcblRow::Frame, .x = 4, .y = 238, .w = 290, .h = 64, .text = "Motor"},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 246, .w = dcblFw, .var = "curr_mot_peak", .flags = dcblUnitFlags,
     .unit = "Amp", .divider = 2, .changed = countFresh, .made = [](DCBLWIN& d, PAR* p) { d.ratings[3] = p; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 264, .w = dcblFw, .var = "curr_mot_ptime", .flags = dcblUnitFlags,
     .unit = "Sec", .divider = 2, .changed = countFresh, .made = [](DCBLWIN& d, PAR* p) { d.ratings[4] = p; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 282, .w = dcblFw, .var = "curr_mot_cont", .flags = dcblUnitFlags,
     .unit = "Amp", .divider = 2, .changed = countFresh, .made = [](DCBLWIN& d, PAR* p) { d.ratings[5] = p; }},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildLimitRows(t, 306); }},
    {.kind = DcblRow::Button, .x = dcblLx + dcblFw + 26, .y = 324, .w = 40, .h = 18, .text = "Upd",
     .tip = "Upd to controller", .click = [](baseWnd* w, void*) { dcblOf(w)->writeRatingLimits(); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.updButton; }},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) {
         d.avrCurr = d.keep(new BARPAR(&d, nullptr, dcblRow("avr_curr"), dcblLx, 360, 0, dcblFw, 100, 100000000,
                                       ParWithLabel, t));
     }},
    // ---- current loop
    {.kind = DcblRow::Frame, .x = 4, .y = 386, .w = 290, .h = 9 * dcblRowH + 30, .text = "Current loop"},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 392, .w = dcblFw, .text = "L", .var = "Inductance",
     .flags = dcblUnitFlags, .unit = "mH", .changed = dcblGainsChanged, .made = [](DCBLWIN& d, PAR* p) {
         d.inductance = p;
         d.lField = p->field(0);
     }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 410, .w = dcblFw, .text = "R", .var = "Resistance",
     .flags = dcblUnitFlags, .unit = "Ohm", .changed = dcblGainsChanged, .made = [](DCBLWIN& d, PAR* p) {
         d.resistance = p;
         d.rField = p->field(0);
     }},
    {.kind = DcblRow::Text, .x = dcblLx - 4, .y = 436, .text = "Tau", .flags = dcblRight},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable*) {
         d.tauField = d.addNumField(dcblLx, 428, dcblFw, 16, 40, nullptr, nullptr, nullptr, dcblGrey);
         if (d.tauField != nullptr) d.tauField->readOnly = 1;
     }},
    {.kind = DcblRow::Text, .x = dcblLx + dcblFw + 4, .y = 436, .text = "mS", .flags = dcblLeft, .capacity = 40,
     .label = [](DCBLWIN& d) -> STRW*& { return d.tauUnit; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 446, .w = dcblFw, .text = "BW", .var = "curr_cl_bw",
     .flags = dcblUnitFlags, .unit = "Hz", .changed = dcblGainsChanged, .made = [](DCBLWIN& d, PAR* p) {
         d.bandwidth = p;
         d.bwField = p->field(0);
         if (d.bwField != nullptr) d.bwField->setText("500");
         if (p->unitItem() != nullptr) d.bwUnit = p->unitItem();
     }},
    {.kind = DcblRow::Button, .x = dcblLx, .y = 466, .w = 40, .h = 18, .text = "Calc",
     .tip = "Calculate kp,ki from L R T BW parameters (dont send yet)",
     .click = [](baseWnd* w, void*) { dcblOf(w)->calcCurrentGains(); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.calcButton; }},
    {.kind = DcblRow::Button, .x = dcblLx + 44, .y = 466, .w = 40, .h = 18, .text = "Send",
     .tip = "Calculate and send kp,ki from L R T BW parameters",
     .click = [](baseWnd* w, void*) { dcblOf(w)->sendCurrentGains(); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.sendButton; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 488, .w = dcblFw, .var = "Upi.ki", .divider = 2},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 506, .w = dcblFw, .var = "Upi.kp", .divider = 2},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 524, .w = dcblFw, .var = "Ucf.xi", .divider = 2},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 542, .w = dcblFw, .var = "Ucf.fr", .divider = 2},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildClarkMode(t, 560); }},
    // ---- right column: current loop test
    {.kind = DcblRow::Frame, .x = dcblRx - 4, .y = 106, .w = 390, .h = 5 * dcblRowH + 20, .text = "Current loop test"},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable*) { d.buildStepFields(114); }},
    {.kind = DcblRow::Text, .x = dcblRx, .y = 142, .text = "Phase", .flags = dcblLeft},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable*) { d.buildPhaseButtons(134); }},
    {.kind = DcblRow::Button, .x = dcblRx, .y = 156, .w = 90, .h = 18, .text = "Freq analyzer",
     .tip = "Open freqency analyzer junior for current close loop test",
     .click = [](baseWnd* w, void*) { dcblCall(dcblOf(w)->callbacks_.openCloseLoopTest); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.testButtons[0]; }},
    {.kind = DcblRow::Button, .x = dcblRx + 94, .y = 156, .w = 44, .h = 18, .text = "Run",
     .tip = "Run/Stop step generator", .click = [](baseWnd* w, void*) { dcblOf(w)->toggleStepTest(); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.testButtons[1]; }},
    {.kind = DcblRow::Custom,
     .custom = [](DCBLWIN& d, AxisVarTable*) { d.stepLamp = d.addLamp(dcblRx + 150, 165, 10, 2, ""); }},
    {.kind = DcblRow::Button, .x = dcblRx + 164, .y = 156, .w = 70, .h = 18, .text = "Set scope",
     .tip = "set scope to show U/Vcurr_ext,U/Vcurr", .click = [](baseWnd* w, void*) { dcblOf(w)->setScopeCurrents(0); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.testButtons[2]; }},
    {.kind = DcblRow::Button, .x = dcblRx + 238, .y = 156, .w = 100, .h = 18, .text = "Data collection",
     .tip = "Put to record U/Vcurr_ext,U/Vcurr", .click = [](baseWnd* w, void*) { dcblOf(w)->setScopeCurrents(1); },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.testButtons[3]; }},
    {.kind = DcblRow::Text, .x = dcblRx, .y = 186, .text = "", .flags = dcblLeft, .colour = ColourRed,
     .capacity = 60, .label = [](DCBLWIN& d) -> STRW*& { return d.messageLabel; }},
    // ---- scale and magnetic pitch
    {.kind = DcblRow::Frame, .x = dcblRx - 4, .y = 202, .w = 390, .h = 4 * dcblRowH + 12,
     .text = "Scale+Magnetic Pitch"},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) {
         d.phaseError = d.keep(new WATCH_PHASE_ERR(&d, dcblRow("tst_ph_err"), dcblRx + 340, 234, "Phase error", 0, t));
     }},
    {.kind = DcblRow::Button, .x = dcblRx, .y = 210, .w = 36, .h = 18, .text = "Enc",
     .tip = "Open encoder resolution and axis type set up",
     .click = [](baseWnd* w, void*) { dcblCall(dcblOf(w)->callbacks_.openEncoderResolution); }},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildAxisType(t, 210); }},
    {.kind = DcblRow::Par, .x = dcblRfx + 60, .y = 226, .w = dcblFw, .var = "enc_360",
     .made = [](DCBLWIN& d, PAR* p) { d.enc360 = p; }},
    {.kind = DcblRow::Par, .x = dcblRfx + 60, .y = 244, .w = dcblFw, .var = "enc_360_div",
     .made = [](DCBLWIN& d, PAR* p) { d.enc360Div = p; }},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildPhases(t, 262); }},
    // ---- commutation
    {.kind = DcblRow::Frame, .x = dcblRx - 4, .y = 286, .w = 390, .h = 6 * dcblRowH + 12, .text = "Commutation"},
    {.kind = DcblRow::Par, .x = dcblRfx, .y = 294, .w = dcblFw, .var = "enc_pos"},
    {.kind = DcblRow::Par, .x = dcblRfx + 220, .y = 294, .w = dcblFw, .var = "e_pointer"},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildMoveAxis(t, 312); }},
    {.kind = DcblRow::Button, .x = dcblRx + 204, .y = 312, .w = 28, .h = 18, .text = "TD",
     .tip = "Toggle axis move direction", .click = [](baseWnd* w, void*) {
         if (dcblOf(w)->moveAxis) dcblOf(w)->moveAxis->requestToggleDirection();
     }},
    {.kind = DcblRow::Button, .x = dcblRx, .y = 336, .w = 70, .h = 18, .text = "SM enable",
     .tip = "Axis soft enable ( Stepper mode )", .click = [](baseWnd* w, void*) {
         DCBLWIN* d = dcblOf(w);
         if (d->testState(dcblStateDsbl) != 0 && d->moveAxis) d->moveAxis->requestEnable();
     },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.smEnableButton; }},
    {.kind = DcblRow::Button, .x = dcblRx + 74, .y = 336, .w = 56, .h = 18, .text = "Disable",
     .tip = "disable axis ( set en = 0)", .click = [](baseWnd* w, void*) {
         DCBLWIN* d = dcblOf(w);
         if (d->callbacks_.disableAxis)
             d->callbacks_.disableAxis();
         else if (AxisVarTable* a = d->axis())
             a->disableDrive();
     },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.disableButton; }},
    {.kind = DcblRow::Button, .x = dcblRx + 134, .y = 336, .w = 90, .h = 18, .text = "Freq analyzer",
     .tip = "Open freqency analyzer junior for Stepper/dcbl test/tune",
     .click = [](baseWnd* w, void*) { dcblCall(dcblOf(w)->callbacks_.openStepperTest); }},
    {.kind = DcblRow::Button, .x = dcblRx + 228, .y = 336, .w = 56, .h = 18, .text = "Filters",
     .tip = "Show filters sof,nf...", .click = [](baseWnd* w, void*) {
         DCBLWIN* d = dcblOf(w);
         if (d->callbacks_.openFilters)
             d->callbacks_.openFilters();
         else
             d->showTextLine(std::string("Filters: not available in this version"), ColourRed);
     }},
    {.kind = DcblRow::Button, .x = dcblRx, .y = 358, .w = 80, .h = 18, .text = "Start SMCL",
     .tip = "set motor in stepper close loop (KSL: $_smcl_start)", .click = [](baseWnd* w, void*) {
         if (AxisVarTable* a = dcblOf(w)->axis()) a->runFunction(DcblFuncSmclStart);
     },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.smclButton; }},
    {.kind = DcblRow::Button, .x = dcblRx + 84, .y = 358, .w = 80, .h = 18, .text = "Start DCBL",
     .tip = "init phase + set motor in dcbl (normal mode) (KSL: $_dcbl_start)", .click = [](baseWnd* w, void*) {
         if (AxisVarTable* a = dcblOf(w)->axis()) a->runFunction(DcblFuncDcblStart);
     },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.dcblButton; }},
    {.kind = DcblRow::Button, .x = dcblRx + 168, .y = 358, .w = 70, .h = 18, .text = "Set scope",
     .tip = "set scope to show pos_err", .click = [](baseWnd* w, void*) { dcblOf(w)->setScopePosErr(); }},
    {.kind = DcblRow::Par, .x = dcblRfx, .y = 380, .w = 56, .var = "sm_ampl", .divider = 2},
    {.kind = DcblRow::Par, .x = dcblRfx + 190, .y = 380, .w = 56, .var = "st_vpg", .divider = 2},
    {.kind = DcblRow::Par, .x = dcblRfx, .y = 398, .w = 56, .var = "st_cg", .divider = 2},
    {.kind = DcblRow::Par, .x = dcblRfx + 190, .y = 398, .w = 56, .var = "st_offs", .divider = 2},
};
// clang-format on

void DCBLWIN::makeRow(const DcblRow& r, AxisVarTable* t) {
    switch (r.kind) {
    case DcblRow::Button: {
        plat::Button* b = addButton(r.x, r.y, r.w, r.h, r.text, r.click, 0, r.tip, nullptr);
        if (r.button != nullptr) r.button(*this) = b;
        break;
    }
    case DcblRow::Par: {
        auto* p = keep(new PAR(this, r.text, dcblRow(r.var), r.x, r.y, 0, r.w, 0, 0, plat::White, 4, 1,
                               r.flags, nullptr, t),
                       r.divider);
        if (r.unit != nullptr) p->setUnitText(r.unit);
        if (r.changed != nullptr) p->setChangeCallback(r.changed, this);
        if (r.made != nullptr) r.made(*this, p);
        break;
    }
    case DcblRow::Frame:
        addGroupFrame(r.x, r.y, r.w, r.h, r.text, dcblFrame);
        break;
    case DcblRow::Text: {
        STRW* s = addText(r.x, r.y, r.text, r.colour, r.flags, background(), r.capacity);
        if (r.label != nullptr) r.label(*this) = s;
        break;
    }
    case DcblRow::Custom:
        r.custom(*this, t);
        break;
    }
}

void DCBLWIN::build() {
    AxisVarTable* t = axis();
    for (const DcblRow& r : buildRows_)
        makeRow(r, t);
    scopeY_ = 422;
    buildScope();
    moveScope();
}

// Two rows of state lamps, each lamp right of the one before and its label.
void DCBLWIN::buildLamps(AxisVarTable* t) {
    int lampX = 12;
    const auto next = [&lampX](STATELAMP* made) {
        const LAMP* l = made->lamp();
        if (l != nullptr) lampX = l->x + 2 * l->size + 2 + l->labelWidth() + 10;
        return made;
    };
    int y = 30;
    enableLamp_ = keep(next(new STATELAMP(this, "en", dcblStateDsbl, lampX, y, 10, 2, 0, t)));
    enableLamp_->normalValue = 1; // lit while enabled
    keep(next(new STATELAMP(this, "SM mode", dcblStateStp, lampX, y, 10, 2, 0, t)));
    keep(next(new STATELAMPSMCL(this, "SMCL mode", dcblStateDsbl, lampX, y, 10, 2, 0, t)));
    keep(next(new STATELAMP(this, "dcbl(phase initialized)", dcblStateDcbl, lampX, y, 10, 2, 0, t)));
    keep(next(new STATELAMP(this, "Simulation", dcblStateSim, lampX, y, 10, 3, 0, t)));
    y += 18;
    lampX = 12;
    const int row2[5] = {1, 4, 5, 2, 58};
    const char* row2Names[5] = {"LL", "sw1_flag", "sw2_flag", "RL", "sw_prot"};
    for (int k = 0; k < 5; ++k)
        keep(next(new STATELAMP(this, row2Names[k], row2[k], lampX, y, 10, 1, 0, t)));
}

// 17 pixels apart from y 62: the operating mode's row ends above the
// caption of the "Position erorr protection" frame.
void DCBLWIN::buildBars(AxisVarTable* t) {
    constexpr int barPitch = 17;
    int y = 62;
    currentBar = keep(new CURRBAR(this, "current", dcblRow("curr"), dcblLx, y, 0, dcblFw, 100, 100000000,
                                  dcblUnitFlags, t));
    currentBar->setScale(0.001);
    currentBar->setUnitText("A");
    y += barPitch;
    temperatureBar = keep(new BARPAR(this, "temperature", dcblRow("temperature"), dcblLx, y, 0, dcblFw, 100,
                                     100, dcblUnitFlags, t));
    temperatureBar->setUnitText("C");
    y += barPitch;
    keep(new BARPAR(this, "Vbus", dcblRow("Vbus"), dcblLx, y, 0, dcblFw, 100, 1000, ParWithLabel, t));
    y += barPitch;
    auto* oper = keep(
        new PAR_STR2VAL(this, "Oper mode:", dcblRow("oper_mode"), dcblLx, y, 0, 120, 5, ParWithLabel, t));
    oper->setItemText(0, "Position Alone", 0x9B0000);
    oper->setItemText(1, "Position", 0xFF0000);
    oper->setItemText(2, "Velocity", 0xCD6400);
    oper->setItemText(3, "Torque+CMMT", 0xC8009B);
    oper->setItemText(4, "Torque", 0xFF00FF);
}

// curr_lim, curr_tau and command_max, each with its (hidden) check and cross.
void DCBLWIN::buildLimitRows(AxisVarTable* t, int y) {
    static DcblMarks marks;
    if (!marks.check) {
        marks.check = std::make_unique<plat::Dc>(plat::Bitmap(14, 14));
        marks.cross = std::make_unique<plat::Dc>(plat::Bitmap(14, 14));
        dcblDrawMark(*marks.check, true, DcblBackground);
        dcblDrawMark(*marks.cross, false, DcblBackground);
    }
    for (size_t k = 0; k < 3; ++k) {
        auto* w = keep(new PAR(this, nullptr, dcblRow(dcblLimitNames[k]), dcblLx, y, 0, dcblFw, 0, 0,
                               plat::White, 4, 1, ParWithLabel, nullptr, t),
                       2);
        w->setChangeCallback(countFresh, this);
        limitRows[k] = w;
        checkImages[k] = addImage(0, dcblLx + dcblFw + 6, y + 1, 14, 14, marks.check.get());
        crossImages[k] = addImage(0, dcblLx + dcblFw + 6, y + 1, 14, 14, marks.cross.get());
        for (MyImage* im : {checkImages[k], crossImages[k]})
            if (im != nullptr) im->page = -100; // hidden
        y += dcblRowH;
    }
}

void DCBLWIN::buildClarkMode(AxisVarTable* t, int y) {
    clarkMode = keep(new PAR_LIST(this, "Curr close loop mode", dcblRow("clark_mode"), dcblLx + 40, y, 0, 120,
                                  3, ParWithLabel, t));
    if (clarkMode->list() != nullptr) {
        clarkMode->list()->setRow(0, "Phase control");
        clarkMode->list()->setRow(1, "Vector control");
        clarkMode->list()->setRow(2, "Open loop");
    }
}

// The step test's delay and amplitude with their labels.
void DCBLWIN::buildStepFields(int y) {
    auto stepFields = [](baseWnd* w, void*) { dcblOf(w)->onStepTestFields(); };
    addText(dcblRfx - 4, y + 8, "Delay", 0, dcblRight, background(), 8);
    delayField = addNumField(dcblRfx, y, 56, 16, 20, stepFields, nullptr, nullptr);
    if (delayField != nullptr) delayField->setLong(stepDelay_);
    addText(dcblRfx + 60, y + 8, "msec", 0, dcblLeft, background(), 8);
    addText(dcblRfx + 140, y + 8, "Step", 0, dcblRight, background(), 8);
    stepField = addNumField(dcblRfx + 144, y, 56, 16, 20, stepFields, nullptr, nullptr);
    if (stepField != nullptr) stepField->setDouble(stepAmplitude_);
    addText(dcblRfx + 204, y + 8, "A", 0, dcblLeft, background(), 4);
}

void DCBLWIN::buildPhaseButtons(int y) {
    const char* letters[3] = {"U", "V", "W"};
    for (int k = 0; k < 3; ++k) {
        char tip[32];
        std::snprintf(tip, sizeof tip, "Select %s phase", letters[k]);
        phaseButtons[static_cast<size_t>(k)] =
            addOwnButton(ownButtons_, toolTips, this, dcblRx + 44 + 30 * k, y, 30, 18, letters[k],
                         DcblPhaseButtonId + k, plat::Button::Radio, tip);
    }
    if (phaseButtons[0] != nullptr) phaseButtons[0]->setChecked(true);
}

void DCBLWIN::buildAxisType(AxisVarTable* t, int y) {
    axisType = keep(new PAR_STR2VAL(this, "Axis Type:", dcblRow("rotaryType"), dcblRfx + 60, y, 0, 80, 3,
                                    ParWithLabel, t));
    axisType->setItemText(0, "Linear", 0xFF0000);
    axisType->setItemText(1, "Rotary", 0xFF008C);
    axisType->setItemText(2, "AC-servo", 0xFF6400);
    axisType->setChangeCallback([](void* a) { static_cast<DCBLWIN*>(a)->onAxisTypeChange(); }, this);
}

void DCBLWIN::buildPhases(AxisVarTable* t, int y) {
    phases =
        keep(new PARPHASE(this, "Phases", dcblRow("st_phase"), dcblRfx + 60, y, 0, dcblFw, ParWithLabel, t));
    phasesList = std::make_unique<ListBox>(0, 4, ListLightBlue, 20);
    phasesList->create("dcblPhases", {0, 0, 100, 50}, this, DcblPhasesListMessage);
    phasesList->setRow(0, "2 phases");
    phasesList->setRow(1, "3 phases");
}

void DCBLWIN::buildMoveAxis(AxisVarTable* t, int y) {
    moveAxis = keep(new DIR_CONTROL(this, dcblRow("vel_ff"), dcblRx, y, dcblRx + 200, y + 20, 0, t));
    moveAxis->writeRow = dcblRow("jvl");
    moveAxis->hardwareEnableLamp = enableLamp_->lamp();
    if (moveAxis->slider() != nullptr) moveAxis->slider()->setToolTip("Move axis Left/Right");
}

void DCBLWIN::buildScope() {
    TuningScopeFactory make = tuningScopeFactory();
    if (make == nullptr) return;
    scope_ = make(network(), this, DcblScopeNumber, {dcblScopeX, 0, dcblScopeX + dcblScopeW, dcblScopeH});
    if (scope_ == nullptr) return;
    // A plain trace view: no channel controls, fitted dynamically, without
    // paper mode, layouts, export, float and record windows.
    scope_->showControls(false);
    scope_->checkTool(4);
    scope_->hideToolButtons({0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1});
    setScopePosErr();
}

void DCBLWIN::moveScope() {
    if (scope_ == nullptr || scope_->window() == nullptr) return;
    const int x = dcblScopeX - horizontal.position, y = scopeY_ - vertical.position;
    scope_->window()->moveWindow({x, y, x + dcblScopeW, y + dcblScopeH});
}

void DCBLWIN::setHScroll(int previous) {
    GuiMainPar::setHScroll(previous);
    moveScope();
}

void DCBLWIN::setVScroll(int previous) {
    GuiMainPar::setVScroll(previous);
    moveScope();
}

void DCBLWIN::recolourGauges(plat::Colorref colour) {
    for (BARPAR* b : {static_cast<BARPAR*>(currentBar), temperatureBar})
        if (b != nullptr && b->bar() != nullptr) {
            b->bar()->emptyColour = colour;
            b->bar()->redraw();
        }
    if (phaseError != nullptr && phaseError->gauge() != nullptr) {
        SPIDOMETER& g = *phaseError->gauge();
        g.backgroundColour = colour;
        // Without a value the needle is drawn in the window's colour (hidden).
        if (!phaseError->showingValue()) g.setColor(colour);
        g.draw(phaseError->showingValue());
    }
}

void DCBLWIN::bindAll() {
    for (XNROBJ* w : widgets_) {
        w->bind();
        if (registry_ != nullptr && registry_->registerWidget(w) && firstRegistered_ < 0)
            firstRegistered_ = registry_->findWidget(w);
    }
}

// ---- axis change --------------------------------------------------------------------------------

// The current bar's mode and, with curr_lim, the "Upd" button and the bar's colour.
void DCBLWIN::applyCurrentVars() {
    const bool hasCurr = hasVar("curr"), hasCurrAbs = hasVar("curr_abs");
    if (currentBar != nullptr) currentBar->mode = currentBarMode(hasCurr, hasCurrAbs);
    const bool hasLim = hasVar("curr_lim");
    if (updButton != nullptr) updButton->enable(hasLim);
    if (currentBar != nullptr) {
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
    const bool ecat = network() != nullptr && network()->activeSetup().mode == ModeEtherCat;
    const bool hasAspi = hasVar("aspi_bit");
    if (mSButton != nullptr) mSButton->enable((slave > 0 || hasAspi) && !ecat);
    if (phases != nullptr) phases->setSuspended(hasVar("avr_curr") ? 0 : 1);
    const plat::Colorref bg = slave > 0 && !ecat ? DcblSlaveBackground : DcblBackground;
    if (bg != shownBackground_) {
        shownBackground_ = bg;
        setBackground(bg);
        recolourGauges(bg);
        invalidate();
    }
}

void DCBLWIN::onAxisChange(int /*slave*/, const std::string& /*prefix*/) {
    AxisVarTable* t = axis();
    const int slave = t != nullptr ? t->slave() : 0;
    const std::string prefix = t != nullptr ? t->prefix() : "";
    axisTypeApplied = -1;
    modeCache_ = {-1, -1, -1};
    if (moveAxis != nullptr) {
        const int n = currentSTable().length;
        moveAxis->setRange(-n, n, 0);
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
    fresh_ = 0;
    ticks_ = 0;
    matchShown_ = {-1, -1, -1};
    if (smclButton != nullptr)
        smclButton->enable(t != nullptr && t->funcRef(DcblFuncSmclStart) != dcblNoFunction);
    if (dcblButton != nullptr)
        dcblButton->enable(t != nullptr && t->funcRef(DcblFuncDcblStart) != dcblNoFunction);
    applyAxisType(-1);
    cancelEdits();
    enablePhaseControls();
    applySlaveLook(slave);
}

void DCBLWIN::updateModeButtons() {
    const int dcbl = testState(dcblStateDcbl), dsbl = testState(dcblStateDsbl), dc = testState(dcblStateDc);
    if (dcbl == modeCache_[0] && dsbl == modeCache_[1] && dc == modeCache_[2]) return;
    if (dsbl != modeCache_[1]) {
        if (smEnableButton != nullptr) smEnableButton->enable(dsbl != 0);
        if (disableButton != nullptr) disableButton->enable(dsbl == 0);
    }
    modeCache_ = {dcbl, dsbl, dc};
    if (currentBar == nullptr) return;
    const char* want = currentBarVariable(hasVar("curr_abs"), hasVar("curr"), dc != 0, dcbl != 0);
    const int row = dcblRow(want);
    if (currentBar->row != row) currentBar->setIndex(row, 0);
}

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
    if (axisType == nullptr || axisType->lastError != 0) return;
    const int t = static_cast<int>(axisType->value);
    if (t != axisTypeApplied) applyAxisType(t);
}

// ---- gains ---------------------------------------------------------------------------------------

void DCBLWIN::updateTau() {
    if (inductance == nullptr || resistance == nullptr) return;
    if (inductance->lastError != 0 || resistance->lastError != 0) return; // no values yet
    const double l = inductance->value, r = resistance->value;
    if (l == lastL_ && r == lastR_) return;
    lastL_ = l;
    lastR_ = r;
    if (tauField != nullptr) tauField->setDouble(currentLoopTau(l, r));
}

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

void DCBLWIN::sendCurrentGains() {
    calcCurrentGains();
    if (ki >= 0) writeDoubleByName("Upi.ki", ki);
    if (kp >= 0) writeDoubleByName("Upi.kp", kp);
}

// ---- ratings -----------------------------------------------------------------------------------

int DCBLWIN::computeRatingLimits() {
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
    if (!(in.sampleRate > 0)) in.sampleRate = 20000.0;
    limits_ = ::computeRatingLimits(in);
    if (avrCurr != nullptr) avrCurr->barScale = limits_.barScale;
    return 0;
}

void DCBLWIN::refreshRatingChecks() {
    if (fresh_ < DcblRatingValuesNeeded) {
        ++ticks_;
        if (ticks_ < DcblRatingTicksMax) return;
    } else {
        ticks_ = 0;
    }
    limits_.peak = 50.0;
    limits_.contMin = 0.0;
    std::array<int, 3> states{};
    if (ticks_ != 0) {
        states = {RatingUnknown, RatingUnknown, RatingUnknown};
    } else {
        fresh_ = 0;
        const int rc = computeRatingLimits();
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
    for (int k = 0; k < 3; ++k)
        if (states[static_cast<size_t>(k)] != matchShown_[static_cast<size_t>(k)])
            showMatch(k, states[static_cast<size_t>(k)]);
}

void DCBLWIN::showMatch(int row, int state) {
    matchShown_[static_cast<size_t>(row)] = state;
    MyImage* check = checkImages[static_cast<size_t>(row)];
    MyImage* cross = crossImages[static_cast<size_t>(row)];
    if (check != nullptr) check->page = state == RatingMatches ? -1 : -100;
    if (cross != nullptr) cross->page = state == RatingMismatch ? -1 : -100;
    if (check != nullptr) invalidateRect(check->rect(), true);
}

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
        const int row =
            clarkMode != nullptr && clarkMode->list() != nullptr ? clarkMode->list()->getCurrent() : 0;
        if (row != 0) {
            showMessage(DcblRefusePhaseControl);
            running_ = 0;
        } else {
            if (testButtons[1] != nullptr) testButtons[1]->setText("Stop");
            startStepTimer();
            nextValue_ = stepAmplitude_;
        }
    } else {
        showMessage(DcblRefuseNotStepper);
        running_ = 0;
    }
}

void DCBLWIN::stepTick() {
    if (running_ == 0) return;
    const StepPhase p = selectStepPhase(phaseButtons[0] != nullptr && phaseButtons[0]->isChecked(),
                                        phaseButtons[1] != nullptr && phaseButtons[1]->isChecked());
    const double v = nextValue_;
    if (writeDoubleByName(p.command, v) != 0) {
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
            stepDelay_ = stepTestDelay(d);
            delayField->setLong(stepDelay_);
            if (running_ != 0) startStepTimer();
        }
    }
    if (stepField != nullptr) {
        stepAmplitude_ = stepTestAmplitude(stepField->getDouble(false), limits_.contMin);
        stepField->setDouble(stepAmplitude_);
    }
}

// ---- scope and recording -----------------------------------------------------------------------

void DCBLWIN::setScopeCurrents(int mode) {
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
    std::array<std::string, 4> texts;
    int count = 0;
    if (!DcblSettingsFile::read(f, wp, texts, count)) return;
    wp.length = static_cast<uint32_t>(WindowStateFile::PlacementSize);
    wp.showCmd = 1;
    setPlacement(wp);
    TextButton* fields[4] = {lField, rField, tauField, bwField};
    for (int k = 0; k < count; ++k)
        if (fields[k] != nullptr) fields[k]->setText(texts[static_cast<size_t>(k)]);
}

void DCBLWIN::saveSettings() {
    plat::RawFile f = openSettingsFileForWrite(DcblSettingsFileName);
    if (!f.valid()) return;
    std::array<std::string, 4> texts;
    TextButton* fields[4] = {lField, rField, tauField, bwField};
    for (int k = 0; k < 4; ++k)
        if (fields[k] != nullptr) texts[static_cast<size_t>(k)] = fields[k]->getText();
    DcblSettingsFile::write(f, placement(), texts);
}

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
    if (phasesList->getText(phasesList->getCurrent(), text) < 0) return;
    phases->putTextAndWrite(text);
}

void DCBLWIN::onClarkModeList() {
    if (clarkMode == nullptr || clarkMode->list() == nullptr) return;
    const int row = clarkMode->list()->getCurrent();
    if (row >= 0 && row <= 2) writeDoubleByName("clark_mode", row);
}

// The timers run only while the network object has a database; true when
// the message is done (the step timer's).
bool DCBLWIN::onTimerMessage(plat::WParam id) {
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
    if (running_ != 0) toggleStepTest();
    if (scope_ != nullptr) scope_->stop();
    for (XNROBJ* w : widgets_)
        if (registry_ != nullptr) registry_->unregisterWidget(w);
    firstRegistered_ = -1;
    if (owner_ != nullptr && owner_->alive()) owner_->sendMessage(DcblEndMessage, 0, 0);
}

// A click on the phases' or the current loop mode's field opens its list; true when it did.
bool DCBLWIN::onFieldClick(plat::LParam lParam) {
    const int x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    auto inside = [&](const TextButton* f) {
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
