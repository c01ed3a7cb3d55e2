// The DC/brushless tuning window's items: one table row per button, field,
// frame or text in tab and drawing order, the builders of the groups a row
// cannot describe (lamps, bars, limits, phases, the move slider, the scope),
// and the placement of the scope as the window scrolls.
#include "tuning/ui/dcbl_win.h"

#include <cstdio>
#include <memory>
#include <string>

#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/window_state.h"
#include "tuning/ui/bode_view.h"
#include "tuning/ui/dcbl_win_internal.h"

namespace {

// The table's y values are literals, so changing this moves just the three limit rows and resizes
// the four frames whose height is computed from it. The "Commutation" frame, for example, is 7 *
// 18 + 4 = 130 high and runs from y 286 to 416.
constexpr int dcblRowH = 18;
// The scope starts at the right column's x and ends at 302 + 416 = 718. Its y is kept in scopeY_
// instead, because build() sets it and moveScope() subtracts the scroll offset from it.
constexpr int dcblScopeX = 302, dcblScopeW = 416, dcblScopeH = 220;
constexpr plat::Colorref dcblGrey = 0xD2D2D2;
constexpr plat::Colorref dcblFrame = 0x800000;

// The cast is unchecked. It holds because the click callbacks using it belong to buttons that
// makeRow and buildStepFields create on a DCBLWIN.
DCBLWIN* dcblOf(baseWnd* w) {
    return static_cast<DCBLWIN*>(w);
}

// A check mark and a cross, drawn once into memory contexts the images share.
struct DcblMarks {
    // The images receive raw pointers to these contexts, so the contexts must outlive the images;
    // buildLimitRows keeps them in a static for that reason.
    std::unique_ptr<plat::Dc> check, cross;
};

// Paints the whole 14 by 14 square first, so the bitmap's initial content never shows, then draws
// the mark with end points between 2 and 12 to leave room for the two-pixel pen.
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
    // The context outlives this call, so it gets its earlier pen back rather than keeping the
    // mark's.
    dc.selectPen(previous);
}
// Runs a host callback the program set.
template <class F> void dcblCall(const F& f) {
    // A callback the host left unset turns the click into a no-op.
    if (f) f();
}

// The argument must have been a DCBLWIN pointer when it became void*. The window has two base
// classes, so a pointer to one of them passed through void* would not be adjusted back to the
// whole object by this cast. makeRow passes `this` from a member function, which meets the rule.
void dcblGainsChanged(void* a) {
    static_cast<DCBLWIN*>(a)->updateTau();
}

} // namespace

// Puts a new widget on the list that bindAll later walks; a widget made without it is neither
// bound nor registered there. It returns the widget's own type, so a caller can create, list and
// store it in one statement. The template is defined in this source, so another source could not
// instantiate it.
template <class W> W* DCBLWIN::keep(W* widget, int divider) {
    if (divider > 1) widget->setRefreshDivider(divider, false);
    widgets_.push_back(widget);
    return widget;
}
// ---- the window's rows ---------------------------------------------------------------------

// One item of the window, made by makeRow in the table's order (which is the
// tab and drawing order). Positions are the window's, unscrolled.
struct DcblRow {
    // The kind decides which of the fields below makeRow reads; values set for another kind are
    // ignored without notice.
    enum Kind { Button, Par, Frame, Text, Custom } kind;
    int x = 0, y = 0, w = 0, h = 0;
    const char* text = nullptr; // caption, label, frame caption or text
    const char* tip = nullptr;
    BaseWndCallback click = nullptr;
    // Returns a reference to the member pointer, so makeRow can assign the new button to it. Null
    // means that nothing else needs to find the button later.
    plat::Button*& (*button)(DCBLWIN&) = nullptr; // where a button is kept
    // A Par row must set this: dcblRow builds a std::string from it, which a null pointer does not
    // allow.
    const char* var = nullptr;                    // a field's variable
    // The default suits fields. A Text row has to give its own alignment, or ParWithLabel would be
    // taken as one.
    uint32_t flags = ParWithLabel;                // a field's flags; a text's alignment
    const char* unit = nullptr;
    int divider = 1;
    // A field's change callback and what else it needs once made.
    void (*changed)(void*) = nullptr;
    // Called last for a field, after its unit and change callback are set, so it may use the unit
    // item, as the BW row does.
    void (*made)(DCBLWIN&, PAR*) = nullptr;
    plat::Colorref colour = 0; // a text's colour
    // Texts that are replaced at run time need room for the longest one, not for the initial text:
    // the message line starts empty but reserves 60.
    int capacity = 8;          // a text's length
    STRW*& (*label)(DCBLWIN&) = nullptr;
    // Runs at the row's place in the table, so whatever the builder creates takes that place in
    // the tab and drawing order.
    void (*custom)(DCBLWIN&, AxisVarTable*) = nullptr;
};

namespace {

// The left column's positions follow from this and dcblFw. Beside a limit field the marks start at
// 110 + 64 + 6 = 180 and end at 194, and the "Upd" button starts at 110 + 64 + 26 = 200, so they
// do not overlap.
constexpr int dcblLx = 110;                        // fields of the left column
constexpr int dcblRx = 302, dcblRfx = dcblRx + 80; // the right column and its fields
constexpr int dcblFw = 64;                         // field width
// Goes with setUnitText: the rows that name a unit use these flags, as do the current and
// temperature bars.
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
         // The three limit rows start at 306 and are 18 apart, so they end at 306 + 3 * 18 = 360,
         // where this bar begins. Another limit row would have to push it down.
         d.avrCurr = d.keep(new BARPAR(&d, nullptr, dcblRow("avr_curr"), dcblLx, 360, 0, dcblFw, 100, 100000000,
                                       ParWithLabel, t));
     }},
    // ---- current loop
    {.kind = DcblRow::Frame, .x = 4, .y = 386, .w = 290, .h = 9 * dcblRowH + 30, .text = "Current loop"},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 392, .w = dcblFw, .text = "L", .var = "Inductance",
     .flags = dcblUnitFlags, .unit = "mH", .changed = dcblGainsChanged, .made = [](DCBLWIN& d, PAR* p) {
         // Both pointers are kept because they serve different ends: the widget is what the
         // registry polls, while the field holds the text that the settings file stores.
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
         // Tau is not a controller variable. The field is made without keep(), so it is not in
         // widgets_ and no polling overwrites it; changes of L, R or BW reach updateTau through
         // dcblGainsChanged.
         d.tauField = d.addNumField(dcblLx, 428, dcblFw, 16, 40, nullptr, nullptr, nullptr, dcblGrey);
         // Tau is a derived value, so the user may read it but not type over it.
         if (d.tauField != nullptr) d.tauField->readOnly = 1;
     }},
    {.kind = DcblRow::Text, .x = dcblLx + dcblFw + 4, .y = 436, .text = "mS", .flags = dcblLeft, .capacity = 40,
     .label = [](DCBLWIN& d) -> STRW*& { return d.tauUnit; }},
    {.kind = DcblRow::Par, .x = dcblLx, .y = 446, .w = dcblFw, .text = "BW", .var = "curr_cl_bw",
     .flags = dcblUnitFlags, .unit = "Hz", .changed = dcblGainsChanged, .made = [](DCBLWIN& d, PAR* p) {
         d.bandwidth = p;
         d.bwField = p->field(0);
         // Gives the bandwidth a starting text before anything else fills the field.
         if (d.bwField != nullptr) d.bwField->setText("500");
         // makeRow has already called setUnitText at this point. Without a unit item, bwUnit stays
         // null.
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
    {.kind = DcblRow::Frame, .x = dcblRx - 4, .y = 106, .w = 390, .h = 5 * dcblRowH + 4, .text = "Current loop test"},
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
    {.kind = DcblRow::Frame, .x = dcblRx - 4, .y = 286, .w = 390, .h = 7 * dcblRowH + 4, .text = "Commutation"},
    {.kind = DcblRow::Par, .x = dcblRfx, .y = 294, .w = dcblFw, .var = "enc_pos"},
    {.kind = DcblRow::Par, .x = dcblRfx + 220, .y = 294, .w = dcblFw, .var = "e_pointer"},
    {.kind = DcblRow::Custom, .custom = [](DCBLWIN& d, AxisVarTable* t) { d.buildMoveAxis(t, 312); }},
    {.kind = DcblRow::Button, .x = dcblRx + 204, .y = 312, .w = 28, .h = 18, .text = "TD",
     .tip = "Toggle axis move direction", .click = [](baseWnd* w, void*) {
         // The button may be clicked whenever the window exists, so the pointer is tested although
         // the slider's row comes earlier in the table.
         if (dcblOf(w)->moveAxis) dcblOf(w)->moveAxis->requestToggleDirection();
     }},
    {.kind = DcblRow::Button, .x = dcblRx, .y = 336, .w = 70, .h = 18, .text = "SM enable",
     .tip = "Axis soft enable ( Stepper mode )", .click = [](baseWnd* w, void*) {
         DCBLWIN* d = dcblOf(w);
         // Asks for the enable unless the bit reads 0; any other result of testState, not just 1,
         // lets the request through. The request goes through the move control rather than
         // straight to the axis table.
         if (d->testState(dcblStateDsbl) != 0 && d->moveAxis) d->moveAxis->requestEnable();
     },
     .button = [](DCBLWIN& d) -> plat::Button*& { return d.smEnableButton; }},
    {.kind = DcblRow::Button, .x = dcblRx + 74, .y = 336, .w = 56, .h = 18, .text = "Disable",
     .tip = "disable axis ( set en = 0)", .click = [](baseWnd* w, void*) {
         DCBLWIN* d = dcblOf(w);
         // The host's own way of disabling comes first; the axis table is the fallback. With
         // neither a callback nor an axis the click does nothing.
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
         // Unlike the buttons that go through dcblCall, this one tells the user in red when the
         // host has set no callback.
         if (d->callbacks_.openFilters)
             d->callbacks_.openFilters();
         else
             d->showTextLine(std::string("Filters: not available in this version"), ColourRed);
     }},
    {.kind = DcblRow::Button, .x = dcblRx, .y = 358, .w = 80, .h = 18, .text = "Start SMCL",
     .tip = "set motor in stepper close loop (KSL: $_smcl_start)", .click = [](baseWnd* w, void*) {
         // Starts the function by its number on whatever axis the table is bound to at the time of
         // the click, so an axis change needs no update here.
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
    // Turns one row into one item, or into a group for Custom. It runs on the half-built window: a
    // row may use members set by earlier rows, but those of later rows are still null.
    switch (r.kind) {
    case DcblRow::Button: {
        plat::Button* b = addButton(r.x, r.y, r.w, r.h, r.text, r.click, 0, r.tip, nullptr);
        // Stores whatever addButton returned, so users of the member still have to test it for
        // null.
        if (r.button != nullptr) r.button(*this) = b;
        break;
    }
    case DcblRow::Par: {
        // The variable's name is turned into its table index here, once. A row without a text
        // passes a null label. Being listed by keep() does not yet start the polling, so the unit
        // and callback below are in place before bindAll registers the widget.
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
        // Takes the window's colour at build time.
        STRW* s = addText(r.x, r.y, r.text, r.colour, r.flags, background(), r.capacity);
        if (r.label != nullptr) r.label(*this) = s;
        break;
    }
    case DcblRow::Custom:
        r.custom(*this, t);
        break;
    }
}

// Creates all items in table order, then the scope. The order of the rows is more than cosmetic:
// the move control's builder uses the enable lamp, so the lamps' row has to stay ahead of it.
void DCBLWIN::build() {
    AxisVarTable* t = axis();
    for (const DcblRow& r : buildRows_)
        makeRow(r, t);
    // Six pixels below the "Commutation" frame, which ends at 286 + 130 = 416. It must be set
    // before moveScope, which reads it.
    scopeY_ = 422;
    buildScope();
    moveScope();
}

// Two rows of state lamps, each lamp right of the one before and its label.
void DCBLWIN::buildLamps(AxisVarTable* t) {
    int lampX = 12;
    // Moves lampX on for the following lamp. The constructor in the argument has read lampX before
    // this body runs, so a lamp is placed at the x its predecessor left. A lamp at 12 of size 10
    // with a label 14 wide gives 12 + 20 + 2 + 14 + 10 = 58. If a widget has no lamp, x stays
    // where it was.
    const auto next = [&lampX](STATELAMP* made) {
        const LAMP* l = made->lamp();
        if (l != nullptr) lampX = l->x + 2 * l->size + 2 + l->labelWidth() + 10;
        return made;
    };
    int y = 30;
    // Kept in a member because buildMoveAxis hands this lamp to the move control.
    enableLamp_ = keep(next(new STATELAMP(this, "en", dcblStateDsbl, lampX, y, 10, 2, 0, t)));
    enableLamp_->normalValue = 1; // lit while enabled
    keep(next(new STATELAMP(this, "SM mode", dcblStateStp, lampX, y, 10, 2, 0, t)));
    // Watches the same state bit as the "en" lamp but is of another class, so the two must not be
    // merged.
    keep(next(new STATELAMPSMCL(this, "SMCL mode", dcblStateDsbl, lampX, y, 10, 2, 0, t)));
    keep(next(new STATELAMP(this, "dcbl(phase initialized)", dcblStateDcbl, lampX, y, 10, 2, 0, t)));
    keep(next(new STATELAMP(this, "Simulation", dcblStateSim, lampX, y, 10, 3, 0, t)));
    y += 18;
    lampX = 12;
    // Paired by index with row2Names below; an entry added to one needs its partner in the other
    // and a new loop bound.
    const int row2[5] = {1, 4, 5, 2, 58};
    const char* row2Names[5] = {"LL", "sw1_flag", "sw2_flag", "RL", "sw_prot"};
    for (int k = 0; k < 5; ++k)
        keep(next(new STATELAMP(this, row2Names[k], row2[k], lampX, y, 10, 1, 0, t)));
}

// 17 pixels apart from y 62: the operating mode's row ends above the
// caption of the "Position erorr protection" frame.
void DCBLWIN::buildBars(AxisVarTable* t) {
    // The four rows land at 62, 79, 96 and 113. At the usual 18 the last would start at 116,
    // closer to the frame at 138.
    constexpr int barPitch = 17;
    int y = 62;
    currentBar = keep(new CURRBAR(this, "current", dcblRow("curr"), dcblLx, y, 0, dcblFw, 100, 100000000,
                                  dcblUnitFlags, t));
    // The raw value is in thousandths of an ampere: 2500 is shown as 2.5 A.
    currentBar->setScale(0.001);
    currentBar->setUnitText("A");
    y += barPitch;
    temperatureBar = keep(new BARPAR(this, "temperature", dcblRow("temperature"), dcblLx, y, 0, dcblFw, 100,
                                     100, dcblUnitFlags, t));
    temperatureBar->setUnitText("C");
    y += barPitch;
    // No member points to this bar, so widgets_ is the one place that holds it, and recolourGauges
    // does not touch it.
    keep(new BARPAR(this, "Vbus", dcblRow("Vbus"), dcblLx, y, 0, dcblFw, 100, 1000, ParWithLabel, t));
    y += barPitch;
    auto* oper = keep(
        new PAR_STR2VAL(this, "Oper mode:", dcblRow("oper_mode"), dcblLx, y, 0, 120, 5, ParWithLabel, t));
    // The item number is the value of oper_mode, so the order of these texts is fixed by the
    // controller, not by taste.
    oper->setItemText(0, "Position Alone", 0x9B0000);
    oper->setItemText(1, "Position", 0xFF0000);
    oper->setItemText(2, "Velocity", 0xCD6400);
    oper->setItemText(3, "Torque+CMMT", 0xC8009B);
    oper->setItemText(4, "Torque", 0xFF00FF);
}

// curr_lim, curr_tau and command_max, each with its (hidden) check and cross.
void DCBLWIN::buildLimitRows(AxisVarTable* t, int y) {
    // Shared by all windows of this class and drawn by the first one built. A static without a
    // lock will do because the window is used from the GUI thread alone. Testing `check` covers
    // both contexts, as they are made together.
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
        // These three rows and the six ratings report through the same callback, which makes the
        // nine values of DcblRatingValuesNeeded.
        w->setChangeCallback(countFresh, this);
        limitRows[k] = w;
        // Check and cross lie on the same spot, so at most one of them may be visible at a time.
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
    // The row number in the list is the value of clark_mode, so the texts must stay in this order.
    if (clarkMode->list() != nullptr) {
        clarkMode->list()->setRow(0, "Phase control");
        clarkMode->list()->setRow(1, "Vector control");
        clarkMode->list()->setRow(2, "Open loop");
    }
}

// The step test's delay and amplitude with their labels.
void DCBLWIN::buildStepFields(int y) {
    // One callback serves both fields, so a change in either runs the same onStepTestFields.
    auto stepFields = [](baseWnd* w, void*) { dcblOf(w)->onStepTestFields(); };
    // Labels are centred vertically on their y, and the fields are 16 high, so y + 8 puts both on
    // one line: 122 for fields at 114.
    addText(dcblRfx - 4, y + 8, "Delay", 0, dcblRight, background(), 8);
    delayField = addNumField(dcblRfx, y, 56, 16, 20, stepFields, nullptr, nullptr);
    // The field starts from the member's value, so what is shown agrees with what the step test
    // holds before the user types anything.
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
        // The buttons touch: they are 30 wide and start at 346, 376 and 406. Their ids run from
        // 22100 to 22102, so id minus DcblPhaseButtonId gives the phase index. ownButtons_ owns
        // them; the array holds plain pointers.
        phaseButtons[static_cast<size_t>(k)] =
            addOwnButton(ownButtons_, toolTips, this, dcblRx + 44 + 30 * k, y, 30, 18, letters[k],
                         DcblPhaseButtonId + k, plat::Button::Radio, tip);
    }
    // A phase is selected from the start, so the radio group is never shown without a choice.
    if (phaseButtons[0] != nullptr) phaseButtons[0]->setChecked(true);
}

void DCBLWIN::buildAxisType(AxisVarTable* t, int y) {
    axisType = keep(new PAR_STR2VAL(this, "Axis Type:", dcblRow("rotaryType"), dcblRfx + 60, y, 0, 80, 3,
                                    ParWithLabel, t));
    axisType->setItemText(0, "Linear", 0xFF0000);
    axisType->setItemText(1, "Rotary", 0xFF008C);
    axisType->setItemText(2, "AC-servo", 0xFF6400);
    // A lambda written inside a member function may call the private onAxisTypeChange, which a
    // free function such as dcblGainsChanged could not.
    axisType->setChangeCallback([](void* a) { static_cast<DCBLWIN*>(a)->onAxisTypeChange(); }, this);
}

void DCBLWIN::buildPhases(AxisVarTable* t, int y) {
    phases =
        keep(new PARPHASE(this, "Phases", dcblRow("st_phase"), dcblRfx + 60, y, 0, dcblFw, ParWithLabel, t));
    phasesList = std::make_unique<ListBox>(0, 4, ListLightBlue, 20);
    // The list reports to this window with its own message number, different from the one for the
    // clark mode list, so windowProc can tell them apart.
    phasesList->create("dcblPhases", {0, 0, 100, 50}, this, DcblPhasesListMessage);
    // The row is not the number of phases: row 0 stands for two and row 1 for three.
    phasesList->setRow(0, "2 phases");
    phasesList->setRow(1, "3 phases");
}

void DCBLWIN::buildMoveAxis(AxisVarTable* t, int y) {
    moveAxis = keep(new DIR_CONTROL(this, dcblRow("vel_ff"), dcblRx, y, dcblRx + 200, y + 20, 0, t));
    // The control is bound to vel_ff but writes to jvl, so the two rows must not be taken for one.
    moveAxis->writeRow = dcblRow("jvl");
    // Dereferences enableLamp_ untested; buildLamps must have run before.
    moveAxis->hardwareEnableLamp = enableLamp_->lamp();
    if (moveAxis->slider() != nullptr) moveAxis->slider()->setToolTip("Move axis Left/Right");
}

void DCBLWIN::buildScope() {
    // The scope is optional. Without a factory, or when the factory returns null, scope_ stays
    // null and the rest of the window is built as usual.
    TuningScopeFactory make = tuningScopeFactory();
    if (make == nullptr) return;
    // Created at y 0 with its final size; build() calls moveScope right afterwards to put it in
    // its place.
    scope_ = make(network(), this, DcblScopeNumber, {dcblScopeX, 0, dcblScopeX + dcblScopeW, dcblScopeH});
    if (scope_ == nullptr) return;
    // A plain trace view: no channel controls, fitted dynamically, without
    // paper mode, layouts, export, float and record windows.
    scope_->showControls(false);
    scope_->checkTool(4);
    scope_->hideToolButtons({0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1});
    // Has to come after scope_ is assigned. The new scope thus starts with the same set-up as the
    // lower "Set scope" button gives.
    setScopePosErr();
}

void DCBLWIN::moveScope() {
    if (scope_ == nullptr || scope_->window() == nullptr) return;
    // With the window scrolled down by 100, the scope's top goes from 422 to 322, while its size
    // stays the same. The place is computed from the unscrolled one each time, so repeated
    // scrolling adds up no error.
    const int x = dcblScopeX - horizontal.position, y = scopeY_ - vertical.position;
    scope_->window()->moveWindow({x, y, x + dcblScopeW, y + dcblScopeH});
}

void DCBLWIN::setHScroll(int previous) {
    // The base class handles the scroll first, so that moveScope then works from the current
    // offset. The same order holds for the vertical scroll.
    GuiMainPar::setHScroll(previous);
    moveScope();
}

void DCBLWIN::setVScroll(int previous) {
    GuiMainPar::setVScroll(previous);
    moveScope();
}

void DCBLWIN::recolourGauges(plat::Colorref colour) {
    // The cast gives both list entries one type, which the braced list needs. The null tests let
    // this run while the bars are not there yet.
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
        // Drawn after both colours are set, since the needle's colour matters for a gauge without
        // a value. With a value the needle keeps its own colour.
        g.draw(phaseError->showingValue());
    }
}

// Binds the widgets and registers them in the order they were made, which is the table's order.
void DCBLWIN::bindAll() {
    for (XNROBJ* w : widgets_) {
        w->bind();
        // The order of the tests matters: registerWidget must run for all widgets, and
        // firstRegistered_ is looked at afterwards. With that test in front, registration would
        // stop after the first success. The index stored is that of the first widget the registry
        // accepted; it stays -1 if none was.
        if (registry_ != nullptr && registry_->registerWidget(w) && firstRegistered_ < 0)
            firstRegistered_ = registry_->findWidget(w);
    }
}
