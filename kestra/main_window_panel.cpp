// The main window's panels: the upper panel (axis status, "En"/"Stop", the
// state lamps, the controller and axis selectors, the unit group) and the
// lower panel (the move area with the point-to-point group or a variable
// table, the speed gauge, and the two parameter pages on the left).
//
// Every item is made through the base's add operations and so takes the
// base's current page at that moment: the builders set it before each group.
// Controls whose action belongs to the window's commands send a panel command
// (mywindow::PanelCommand) through onCommand.
#include <cstdio>
#include <cstring>
#include <string>

#include "kestra/axis_rows.h"
#include "kestra/main_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/round_gauge.h"

namespace {

constexpr plat::Colorref Purple = plat::rgb(128, 0, 128);
constexpr const char* ListClass = "lbwin";
constexpr int FieldHeight = 17;

// Upper panel.
constexpr int RightColumnX = 930;
constexpr int LampX = 938;
constexpr int LampSize = 6;
constexpr int LampStep = 18;
constexpr int LampFrameX = 926; // around the lamps, which start 12 left of LampX
constexpr int LampFrameWidth = 57;
constexpr int ControllerListRows = 50;
constexpr int UnitListRows = 12;
constexpr int ListRowChars = 40;
constexpr int DropListWidth = 110;
constexpr int DropListHeight = 160;
constexpr int UnitListHeight = 100;
constexpr int FirstUnitRowInColour = 8;
constexpr uint8_t UnitRowColourMark = 7;

// Lower panel.
constexpr int MoveAreaWidth = 457;
constexpr int MoveAreaHeight = 254; // the frame: the "P2P" button ends at its top + 253
constexpr int TableButtonX = 430;   // the 26-pixel buttons inside the move area's frame (right line 457)
constexpr int TableButtonSize = 22;
constexpr int TableRows = 15;
constexpr int RowStep = 17;
constexpr int TableX = 221;
constexpr int GenVarX = 125;
constexpr int GenVarNameWidth = 112;
constexpr int GenVarFieldWidth = 116;
constexpr int GeneralKindWidgets = 8;
constexpr int Page0GenVarTop = 236;
constexpr int Page0GenVars = 38;
constexpr int Page1GenVars = 45;
constexpr int PgParamX = 91;
constexpr int PgParamWidth = 140;
constexpr int P2pParamWidth = 120;
constexpr int GaugeRadius = 40;
constexpr double GaugeArcStart = 3.5343;
constexpr double GaugeArcEnd = -0.3927;
constexpr double GaugeMax = 42000.0;
constexpr plat::Colorref GaugeColour = plat::rgb(120, 0, 120);
constexpr int GaugeScaleDivider = 12;
// The dial's value box: counts per second in whole digits, in a box as wide
// as the dial leaves room for between the ends of its scale.
constexpr int GaugeDecimals = 0;
constexpr int GaugeValueBoxWidth = 44;

// VarNameTable rows of the panel.
constexpr int PgParameterRows[] = {RowVelMax, RowAccP, RowDccP, RowDccKillP, RowNewSmFac, RowJerk};

void* commandArgument(unsigned command) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(command));
}

} // namespace

// label, state row, colour, dark value, blink; creation order.
const mywindow::StateLampRow mywindow::StateLampTable[24] = {
    {"en", 8, 2, 1, 0},    {"run", 0, 2, 0, 0},   {"SM", 9, 2, 0, 0},    {"SMCL", 10, 2, 0, 0},
    {"dcbl", 10, 2, 0, 0}, {"hall", 28, 2, 0, 0}, {"dc", 24, 2, 0, 0},   {"ind", 11, 2, 0, 0},
    {"Bind", 57, 2, 0, 0}, {"LL", 1, 4, 0, 0},    {"RL", 2, 4, 0, 0},    {"flt", 3, 1, 0, 1},
    {"perr", 6, 1, 0, 1},  {"I^2t", 7, 1, 0, 1},  {"cerr", 17, 1, 0, 1}, {"lerr", 23, 1, 0, 1},
    {"Aeer", 12, 1, 0, 1}, {"Beer", 20, 1, 0, 1}, {"tamp", 25, 1, 0, 1}, {"dler", 26, 1, 0, 1},
    {"Tdrv", 27, 1, 0, 1}, {"Tmot", 34, 1, 0, 1}, {"LowV", 29, 1, 0, 1}, {"sim", 55, 3, 0, 0},
};

void mywindow::panelCommand(baseWnd* window, void* argument) {
    const auto id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
    static_cast<mywindow*>(window)->onCommand(id, id, 0);
}

// A radio or check button of the window whose clicks arrive as WM_COMMAND `command`.
plat::Button* mywindow::addRadio(int x, int y, int width, const std::string& caption, const std::string& tip,
                                 unsigned command) {
    auto b = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.title = caption;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {x, y, x + width, y + FieldHeight};
    p.parent = this;
    p.controlId = static_cast<int>(command);
    if (!alive() || !b->create(p, plat::Button::Radio)) return nullptr;
    if (!tip.empty()) toolTips.addTool(p.controlId, tip);
    ownButtons_.push_back(std::move(b));
    return ownButtons_.back().get();
}

// ---- upper panel ------------------------------------------------------------------------------

void mywindow::buildUpperPanel() {
    const int top = panelTop;
    baseWnd::currentPage = AllPages;
    axisStatusLabel = addText(2, top - 6, "", Purple, AlignLeft, background(), 40);
    axisErrorLabel = addText(55, top - 6, "", plat::Black, AlignLeft, background(), 120);
    enButton = addButton(RightColumnX, top - 5, 55, 30, "En", panelCommand, 0, "Enable/Disable(F12) axis",
                         commandArgument(CmdPanelEn));
    stopButton = addButton(RightColumnX, top + 30, 55, 30, "Stop", panelCommand, 0, "Stop axis move",
                           commandArgument(CmdPanelStop));
    addRect(925, top - 8, std::max(1, client().width() - 925), std::max(1, client().height() - (top - 8)), 0);
    addStateLamps(top);
    addImage(104, 924, 620, 65, 47); // within the column's frame
    nameListMarker = addImage(127, 940, 675, 14, 18);
    if (nameListMarker != nullptr) nameListMarker->page = PageHidden; // shown when a name list is read
    addControllerSelector(top);
    addAxisButtons(top);
    addUnitGroup(top);
}

// One lamp per table row whose "axistest.gui" flag is not 0, packed from the
// top; -1 creates it suspended.
void mywindow::addStateLamps(int top) {
    int y = top + 80;
    for (size_t i = 0; i < stateLamps.size(); ++i) {
        const int flag = stateLampFlags[i];
        if (flag == 0) continue;
        const StateLampRow& r = StateLampTable[i];
        STATELAMP* lamp =
            std::strcmp(r.label, "SMCL") == 0
                ? new STATELAMPSMCL(this, r.label, r.stateRow, LampX, y, LampSize, r.colour, 0, axisTable_)
                : new STATELAMP(this, r.label, r.stateRow, LampX, y, LampSize, r.colour, 0, axisTable_);
        lamp->normalValue = r.dark;
        lamp->blink = r.blink;
        lamp->page = AllPages;
        stateLamps[i] = addWidget(lamp);
        if (stateLamps[i] != nullptr && flag < 0) stateLamps[i]->setSuspended(1);
        y += LampStep;
    }
    addRect(LampFrameX, top + 65, LampFrameWidth, y - (top + 65) - LampStep / 2, 0);
}

void mywindow::addControllerSelector(int top) {
    addRect(1, top + 19 - 5, 300, 50, 0);
    controllerLabel = addText(6, top + 19, "Contr' Id:", plat::Black, AlignLeft, background(), 20);
    controllerField = addField(4, top + 34, 108, FieldHeight, ListRowChars, nullptr, nullptr);
    axisNameLabel = addText(136, top + 19, "Axis name:", plat::Black, AlignLeft, background(), 20);
    axisField = addField(134, top + 34, 80, FieldHeight, ListRowChars, nullptr, nullptr);
    auto makeList = [this](int x, int y, int rows, int height, unsigned message) {
        auto list = std::make_unique<ListBox>(plat::Black, rows, ListLightBlue, ListRowChars);
        list->create(ListClass, {x, y, x + DropListWidth, y + height}, this, message); // hidden until opened
        return list;
    };
    controllerList_ =
        makeList(4, top + 34 + FieldHeight + 1, ControllerListRows, DropListHeight, MsgControllerList);
    axisList_ = makeList(134, top + 34 + FieldHeight + 1, ControllerListRows, DropListHeight, MsgAxisList);
    controllerList = controllerList_.get();
    axisList = axisList_.get();
}

// Nine radio buttons, hidden until the axis list lays them out (with their lamps).
void mywindow::addAxisButtons(int top) {
    for (size_t k = 0; k < axisButtons.size(); ++k) {
        auto b = std::make_unique<WidgetButton>(
            [](void* window, WidgetButton* button) {
                auto* self = static_cast<mywindow*>(window);
                for (size_t j = 0; j < self->axisButtons.size(); ++j)
                    if (self->axisButtons[j] == button) self->selectAxisRow(static_cast<int>(j));
            },
            this);
        plat::CreateParams p;
        p.style = plat::WsChild; // hidden
        p.rect = {130 + 14, top + 34, 130 + 60, top + 34 + 14};
        p.parent = this;
        if (!b->create(p, plat::Button::Radio)) continue;
        b->show(plat::SwHide); // a child not hidden outright shows with its parent
        toolTips.addTool(b->controlId(), "Alt+X");
        axisButtons[k] = b.get();
        ownButtons_.push_back(std::move(b));
    }
}

void mywindow::addUnitGroup(int top) {
    addRect(305, top + 14, 185, 50, 0);
    addText(309, top + 20, "Res", plat::Black, AlignLeft, background(), 8);
    resolutionField = addField(333, top + 19, 110, FieldHeight, ListRowChars, nullptr, nullptr);
    if (resolutionField != nullptr) {
        resolutionField->setText("1.0");
        resolutionField->readOnly = 1;
    }
    unitLabel = addText(446, top + 20, "", plat::Black, AlignLeft, background(), 16);
    unitPerCountLabel = unitLabel;
    addText(309, top + 40, "Unit", plat::Black, AlignLeft, background(), 8);
    unitField = addField(333, top + 39, 110, FieldHeight, ListRowChars, nullptr, nullptr);
    unitList_ = std::make_unique<ListBox>(plat::Black, UnitListRows, ListLightBlue, ListRowChars);
    unitList_->create(ListClass, {333, top + 59, 333 + DropListWidth, top + 59 + UnitListHeight}, this,
                      MsgUnitList);
    unitList = unitList_.get();
    encButton = addButton(442, top + 39, 45, 20, "Enc", panelCommand, 0,
                          "Open encoder resolution and axis type set up", commandArgument(CmdPanelEncRes));
    for (int i = 0; i < LinearUnitCount; ++i) {
        unitList->setRow(i, LinearUnitTable[static_cast<size_t>(i)].name);
        if (i >= FirstUnitRowInColour) unitList->setRowColor(i, UnitRowColourMark);
    }
    // The saved unit, table and layout apply to everything built from here on.
    loadMainState();
    unitList->select(unitIndex);
    if (unitField != nullptr) unitField->setText(LinearUnitTable[static_cast<size_t>(unitIndex)].name);
}

// ---- lower panel ------------------------------------------------------------------------------

void mywindow::buildLowerPanel() {
    const int lower = lowerTop;
    baseWnd::currentPage = AllPages;
    addMoveAreaButtons(lower);
    addHiddenObjects();
    addP2pGroup(lower);
    addSpeedometer(lower);
    addVariableTables(lower);
    addParameterPages();
    baseWnd::currentPage = 0;
}

void mywindow::addMoveAreaButtons(int lower) {
    moveAreaButtons[0] = addBitmapButton(TableButtonX, lower + 24, 204, nullptr, nullptr, panelCommand,
                                         "Show X-Y plain view", commandArgument(CmdPanelXyPlain));
    moveAreaButtons[1] = addBitmapButton(TableButtonX, lower + 227, 201, nullptr, nullptr, panelCommand,
                                         "Show P2P control", commandArgument(CmdPanelP2pView));
    for (size_t n = 0; n < tableButtons.size(); ++n) {
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams p;
        // From L + 50: the X-Y plain view's picture button above ends at L + 50.
        const int y = lower + 50 + static_cast<int>(n) * TableButtonSize;
        p.title = std::to_string(n + 1);
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = {TableButtonX, y, TableButtonX + TableButtonSize, y + TableButtonSize};
        p.parent = this;
        p.controlId = static_cast<int>(CmdPanelTable1 + n);
        if (!b->create(p, plat::Button::PushCheck)) continue;
        char tip[40];
        std::snprintf(tip, sizeof tip, "Set variable table %ld", static_cast<long>(n + 1));
        toolTips.addTool(p.controlId, tip);
        tableButtons[n] = b.get();
        ownButtons_.push_back(std::move(b));
    }
}

// Polled for their values only: the position multiplier, the unit inputs
// (whose changes recompute the units) and the slave named by aspi_bit.
void mywindow::addHiddenObjects() {
    auto hidden = [this](int row) {
        XNROBJ* w = addWidget(new XNROBJ(this, row, 0, 0, 1, axisTable_));
        if (w != nullptr) w->page = AllPages;
        return w;
    };
    refPosKWidget = hidden(RowRefPosK);
    if (refPosKWidget != nullptr) setMultiplierWidget(findWidget(refPosKWidget));
    countsWidget = hidden(RowCntPerUnit);
    rotaryTypeWidget = hidden(RowRotaryType);
    pitchWidget = hidden(RowPitchScrew);
    for (XNROBJ* w : {countsWidget, rotaryTypeWidget, pitchWidget})
        if (w != nullptr) w->setChangeCallback(unitInputChanged, this);
    aspiBitWidget = hidden(RowAspiBit);
}

void mywindow::addP2pGroup(int lower) {
    p2pItems = beginGroup();
    addRect(1, lower, MoveAreaWidth, MoveAreaHeight, 0);
    auto par = [this](int row, int x, int y, int flags) {
        return addWidget(new PAR(this, nullptr, row, x, y, 0, P2pParamWidth, 0, 0, plat::White, 4, 1, flags,
                                 nullptr, axisTable_));
    };
    XNROBJ* leftEnd = par(RowSw1Pos, 83, lower + 206, ParWithLabel);
    XNROBJ* rightEnd = par(RowSw2Pos, 293, lower + 206, ParWithLabel);
    p2pParams[0] = par(RowStartPos, 83, lower + 187, ParWithLabel);
    p2pParams[1] = par(RowEndPos, 293, lower + 187, ParWithLabel);
    addTravelSlider(lower, leftEnd, rightEnd);
    targetParam = par(RowTarget, 58, lower + 90, ParWithLabel);
    p2pParams[3] = targetParam;
    char tip[80];
    std::snprintf(tip, sizeof tip, "Move to target (run KSL function $_%s)", "move_exe");
    moveButton =
        addButton(178, lower + 83, 55, 29, "Move", panelCommand, 0, tip, commandArgument(CmdPanelMove));
    p2pButton = addButton(13, lower + 35, 90, 25, "P2P", panelCommand, 0, "start/stop Point To Point move",
                          commandArgument(CmdPanelP2P));
    p2pStateWidget =
        addWidget(new PARLAMP(this, "p2p_st", RowP2pSt, 115, lower + 47, LampSize, 0, axisTable_));
    delayParam = par(RowDel, 58, lower + 65, ParWithLabel | ParWithUnitText);
    if (delayParam != nullptr) delayParam->setUnitText("msec");
    p2pParams[2] = delayParam;
    jerkModeLamp =
        addWidget(new PARLAMP(this, "jerk_mode", RowJerkMode, 250, lower + 17, LampSize, 0, axisTable_));
    // Right of the I_flag lamp's label, which lies between "Init" and "Zero".
    zeroButton = addButton(160, lower + 5, 80, 25, "Zero", panelCommand, 0, "Locate position to 0",
                           commandArgument(CmdPanelZero));
    std::snprintf(tip, sizeof tip, "run KSL function $_%s", "init_exec");
    initButton =
        addButton(13, lower + 5, 90, 25, "Init", panelCommand, 0, tip, commandArgument(CmdPanelInit));
    iFlagWidget = addWidget(new PARLAMP(this, "I_flag", RowIFlag, 115, lower + 17, LampSize, 0, axisTable_));
    const char* travelNames[] = {"enc_pos", "ref_pos", "gant_sum", "gant_diffm"};
    const char* travelTips[] = {"Show encoder position (enc_pos)", "Show profile position (ref_pos)",
                                "Show 2_enc_pos + 1_enc_pos", "Show 2_enc_pos - 1_enc_pos"};
    for (size_t k = 0; k < travelRadios.size(); ++k)
        travelRadios[k] = addRadio(13 + 95 * static_cast<int>(k), lower + 136, 92, travelNames[k],
                                   travelTips[k], CmdPanelTravelShow + static_cast<unsigned>(k));
    // The four make a group of their own (showTravelSource checks one and
    // clears the others): the window's other radio buttons, the axis buttons
    // among them, share their parent.
    for (plat::Button* r : travelRadios)
        if (r != nullptr) r->setGroupExclusive(false);
    if (travelRadios[0] != nullptr) travelRadios[0]->setChecked(true);
    endGroup(p2pItems);
    p2pGroup = p2pItems.widgets;
}

// The travel slider with its step field and single-step buttons.
void mywindow::addTravelSlider(int lower, XNROBJ* leftEnd, XNROBJ* rightEnd) {
    stepField = addField(153, lower + 229, 110, 16, 20, nullptr, nullptr);
    if (stepField != nullptr) stepField->setText("1");
    stepBitmapButtons[0] = addBitmapButton(129, lower + 227, 122, nullptr, nullptr, panelCommand,
                                           "Move single step left", commandArgument(CmdPanelStepLeft));
    stepBitmapButtons[1] = addBitmapButton(265, lower + 227, 121, nullptr, nullptr, panelCommand,
                                           "Move single step right", commandArgument(CmdPanelStepRight));
    if (stepBitmapButtons[0] != nullptr) stepBitmapButtons[0]->setFaceBitmap(1, 124);
    if (stepBitmapButtons[1] != nullptr) stepBitmapButtons[1]->setFaceBitmap(1, 123);
    auto* travel =
        addWidget(new TRAVEL(this, RowTrg, 10, lower + 156, TableButtonX - 4, lower + 187, 0, axisTable_));
    if (travel != nullptr) {
        // The software limits bound the slider, the point-to-point start and
        // end mark the span, and the position multiplier divides the encoder
        // position (addHiddenObjects made it before this group).
        travel->setCompanions(leftEnd, rightEnd, p2pParams[0], p2pParams[1], refPosKWidget);
        travel->stepField = stepField;
        travelSlider = travel;
    }
}

void mywindow::addSpeedometer(int lower) {
    speedometerItems = beginGroup();
    const int cx = moveArea.left + 238 + 107;
    const int cy = lower + 3 + 52;
    addText(cx, cy - GaugeRadius - 14, "Velocity", plat::Black, AlignHCenter, background(), 12);
    speedometer = addWidget(
        new SPIDOPAR(this, RowVelFf, cx, cy, GaugeRadius, 0.0, GaugeMax, GaugeColour, 0, axisTable_));
    if (speedometer != nullptr && speedometer->gauge() != nullptr) {
        SPIDOMETER* g = speedometer->gauge();
        g->setArc(GaugeArcStart, GaugeArcEnd);
        // The default box of this small dial holds four characters: a cut
        // "1500.00" read as "0.00".
        g->decimals = GaugeDecimals;
        g->setValueBox(GaugeValueBoxWidth);
    }
    gaugeRadios[0] =
        addRadio(cx - 60, lower + 108, 55, "vff", "Show pg velociry (vel_ff)", CmdPanelGaugeShow);
    gaugeRadios[1] =
        addRadio(cx + 5, lower + 108, 55, "vfb", "Show 1/T velocity (enc_d_f)", CmdPanelGaugeShow + 1);
    // A group of their own: the window's other radio buttons share their parent.
    for (plat::Button* r : gaugeRadios)
        if (r != nullptr) r->setGroupExclusive(false);
    if (gaugeRadios[0] != nullptr) gaugeRadios[0]->setChecked(true);
    if (speedometer != nullptr) {
        speedometerScale = addWidget(new PARSCALESPIDO(this, 0, speedometer->gauge(), 1.0, 0, axisTable_));
        if (speedometerScale != nullptr) speedometerScale->setRefreshDivider(GaugeScaleDivider, false);
    }
    endGroup(speedometerItems);
}

// Eight tables of generic variables for the move area, none shown at first.
void mywindow::addVariableTables(int lower) {
    baseWnd::currentPage = PageHidden;
    for (size_t n = 0; n < varTableItems.size(); ++n) {
        varTableItems[n] = beginGroup();
        for (int i = 0; i < TableRows; ++i) {
            auto* w = addWidget(new PARVAR(this, nullptr, i < GeneralKindWidgets ? 0 : 1, TableX,
                                           lower + 1 + RowStep * i, GenVarNameWidth, GenVarFieldWidth, 0, 1,
                                           axisTable_));
            if (w != nullptr) w->page = PageHidden;
        }
        endGroup(varTableItems[n]);
        varTables[n] = varTableItems[n].widgets;
    }
}

void mywindow::addGenVarColumn(WidgetRange& range, int x, int y, int count) {
    range.first = widgetCount();
    for (int i = 0; i < count; ++i) {
        auto* w = addWidget(new PARVAR(this, nullptr, i < GeneralKindWidgets ? 0 : 1, x, y + RowStep * i,
                                       GenVarNameWidth, GenVarFieldWidth, 0, 1, axisTable_));
        if (w != nullptr) w->page = static_cast<int8_t>(baseWnd::currentPage);
    }
    range.end = widgetCount();
}

void mywindow::addParameterPages() {
    const int top = panelTop;
    baseWnd::currentPage = 0;
    // Ends above the first generic variable row.
    addGroupFrame(1, top + 72, 248, 18 * 6 + 14, "PG parameters", plat::Black);
    pgParameters.first = widgetCount();
    int y = top + 82;
    for (int row : PgParameterRows) {
        auto* w = addWidget(new PAR(this, nullptr, row, PgParamX, y, 0, PgParamWidth, 0, 0, plat::White, 4, 1,
                                    ParWithLabel, nullptr, axisTable_));
        if (w != nullptr) w->page = 0;
        y += 18;
    }
    pgParameters.end = widgetCount();
    addGenVarColumn(page0GenVars, GenVarX, Page0GenVarTop, Page0GenVars);
    baseWnd::currentPage = 1;
    addGenVarColumn(page1GenVars, GenVarX, top + 69, Page1GenVars);
}
