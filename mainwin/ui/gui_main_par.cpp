// The parameter window's messages: the 5 ms poll tick, the 50 ms blink tick
// and the answers (4024) that the controller-network object announces.
#include "mainwin/ui/gui_main_par.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/frames.h"
#include "comm/model_table.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/service_notice.h"
#include "mainwin/var_name_tables.h"

namespace {

// Turns the parameter window's messages into work on the widgets held by its ParPoller, and keeps
// the unit scales those widgets display with. Any timer message first checks whether the network
// object wants a reload; then the fast timer polls widgets and the slow one blinks, follows the
// multiplier and reads status words. applyUnitChoice computes one set of scales, which
// refreshWidget hands out by the unit kind of a widget's row. A change to the scales therefore
// needs a refresh before widgets show it.
constexpr int BlinkTicks = 4;
// Kept outside the class, so lamps anywhere read the same phase. Four 50 ms ticks make a phase
// last about 200 ms.
int blinkPhase = 0;
constexpr int8_t PrecisionFine = 8;
constexpr int8_t PrecisionKind2 = 6;
constexpr int8_t PrecisionFree = -1;
constexpr int StatusReadMaxBytes = 240;

} // namespace

int lampBlinkPhase() {
    return blinkPhase;
}

// Factors are sizes in millimetres, so an inch is 25.4. Row 0, "count", is handled apart by
// applyUnitChoice, which applies no scaling for index 0.
const std::array<UnitTable, LinearUnitCount> LinearUnitTable{{
    {"count", 1.0},
    {"nm", 1e-6},
    {"um", 0.001},
    {"mm", 1.0},
    {"cm", 10.0},
    {"Meter", 1000.0},
    {"inch", 25.4},
    {"mil", 0.0254},
}};

// Built on the first call and returned by reference, so factors written by one caller are seen by
// the others. The rotary rows follow the eight linear ones, at indices 8 to 11.
std::array<UnitTable, ScrewUnitCount>& screwUnitTable() {
    static std::array<UnitTable, ScrewUnitCount> table = [] {
        std::array<UnitTable, ScrewUnitCount> t{};
        std::copy(LinearUnitTable.begin(), LinearUnitTable.end(), t.begin());
        const char* rotary[] = {"rad", "milrad ", "deg ", "rev"};
        for (size_t i = 0; i < 4; ++i) {
            UnitTable& row = t[LinearUnitCount + i];
            // The row starts zeroed and the last byte is never copied to, so the name stays
            // terminated.
            std::strncpy(row.name, rotary[i], sizeof row.name - 1);
            row.factor = 1.0; // recomputed for the axis by the main window
        }
        return t;
    }();
    return table;
}

GuiMainPar::GuiMainPar(XnrAnswerRouter* net, AxisVarTable* axisTable, plat::Colorref background)
    : baseWnd(background), net_(net), axisTable_(axisTable), poller_(net, this) {}

GuiMainPar::~GuiMainPar() {
    // Widgets may reach the window while they go.
    poller_.deleteAll();
}

void GuiMainPar::startTimers() {
    setTimer(GuiMainParPollTimer, GuiMainParPollPeriodMs);
    setTimer(GuiMainParBlinkTimer, GuiMainParBlinkPeriodMs);
}

plat::LResult GuiMainPar::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // Runs ahead of the timer's own work, so polling in the same tick already meets the rebound
    // panel.
    if (msg == plat::WmTimer) checkReloadRequest();
    if (msg == MsgAnswer) {
        poller_.onAnswer(static_cast<uint32_t>(wParam), static_cast<int>(lParam));
        return 0;
    }
    if (msg == plat::WmTimer && wParam == GuiMainParPollTimer) {
        poller_.pollWidgets();
        return 0;
    }
    if (msg == plat::WmTimer && wParam == GuiMainParBlinkTimer) {
        onSlowTick();
        return 0;
    }
    if (msg == MsgReapplyUnit) {
        refreshWidget(static_cast<int>(lParam));
        return 0;
    }
    if (msg == plat::WmRButtonDown) {
        // The 16-bit halves are cast to signed so that negative coordinates survive: 65531 becomes
        // -5.
        showWidgetMenu(static_cast<int16_t>(plat::loWord(static_cast<uintptr_t>(lParam))),
                       static_cast<int16_t>(plat::hiWord(static_cast<uintptr_t>(lParam))));
        return 0;
    }
    if (msg == plat::WmCommand) {
        const unsigned id = static_cast<unsigned>(plat::loWord(wParam));
        if (id >= CmdWidgetDisplayFirst && id <= CmdWidgetDisplayLast) {
            // The offset from the first id is the command: 17927 gives 3. It acts on the widget
            // remembered in popupWidget_.
            setWidgetDisplay(static_cast<int>(id - CmdWidgetDisplayFirst), popupWidget_);
            return 0;
        }
        if (id >= CmdWidgetScopeFirst && id <= CmdWidgetScopeLast) {
            if (popupWidget_ >= 0) putWidgetInScope(static_cast<int>(id - CmdWidgetScopeFirst), popupWidget_);
            return 0;
        }
    }
    if (msg == plat::WmLButtonDown) {
        // The base window handles the click before a list may open, and its result is what the
        // caller gets.
        const plat::LResult r = baseWnd::windowProc(msg, wParam, lParam);
        openListAt(plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return r;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}

void GuiMainPar::onSlowTick() {
    if (++blinkCount_ >= BlinkTicks) {
        blinkCount_ = 0;
        blinkPhase ^= 1;
    }
    onMultiplierTick();
    pollStatusWords();
}

void GuiMainPar::checkReloadRequest() {
    if (net_ == nullptr || statusUpdateBusy_) return;
    const int state = net_->notifyState();
    if (state == NotifyLinkEventA || state == NotifyLinkEventB) {
        // Reset to 0 so that the next tick does not see the same event again.
        net_->setNotifyState(0);
        return;
    }
    if (state != NotifyReloadDatabase) return;
    // Rebinding may pump messages, and with them further timer ticks.
    statusUpdateBusy_ = true;
    rebindPanel();
    net_->reconnectAll();
    // The request is cleared before the busy flag drops, so the next tick does not start the same
    // reload again.
    net_->setNotifyState(0);
    statusUpdateBusy_ = false;
}

void GuiMainPar::setStatusWordArea(int32_t address, int32_t words) {
    statusWordAddress_ = address;
    // A negative count becomes 0, which pollStatusWords treats as nothing to read.
    statusWordCount_ = std::max(words, 0);
}

int GuiMainPar::pollStatusWords() {
    if (net_ == nullptr || firstSocketCheck_ < 0 || statusWordAddress_ == StatusWordsNone ||
        statusWordCount_ < 1)
        return -1;
    const AxisVarTable* axis = axisTable_;
    const int s = axis != nullptr ? axis->slave() : 0;
    // Starts as true so that the read is sent only when the database shows an older core. A null
    // database or a slave index out of range therefore also ends in -1.
    bool newFamily = true;
    net_->withDatabase([&](const XnrDataBase* db) {
        newFamily =
            db == nullptr || s < 0 || s >= XnrMaxSlaves || db->newCoreFamily[static_cast<size_t>(s)] != 0;
    });
    if (newFamily || !portGuiActive(net_->modeNibble())) return -1;
    ComFrame f{};
    // Two bytes per word, capped at 240: 150 words would need 300 bytes, so 120 words are read.
    // The cap also keeps the length within the uint8_t passed below.
    const int bytes = std::min(statusWordCount_ * 2, StatusReadMaxBytes);
    buildReadBlockFrame(f, static_cast<uint32_t>(statusWordAddress_), s, static_cast<uint8_t>(bytes),
                        isExtendedAddressedCore(net_->slaveCoreType(s)));
    return net_->putwait(f, 0, ReqStateWords, {}, nullptr, nullptr, false, false);
}

// A changed multiplier rescales the kind-3 widgets at once.
void GuiMainPar::onMultiplierTick() {
    const XNROBJ* m = poller_.widget(multiplierWidget_);
    // Until the multiplier widget is resolved its value is not used and the scales stay as they
    // are.
    if (m == nullptr || !m->resolved()) return;
    const int v = static_cast<int>(m->value);
    if (v == lastMultiplierValue_) return;
    lastMultiplierValue_ = v;
    if (v > 0 && unit_ > 0) {
        // Always derived from kind12, so successive changes do not pile up: with kind12 at 0.01, a
        // value of 4 gives 0.0025, and a later 2 gives 0.005.
        scales_.kind3 = v > 1 ? scales_.kind12 / v : scales_.kind12;
        scales_.colour3 = v > 1 ? UnitColourMultKind3 : UnitColourScaled;
    }
    refreshAllWidgets();
}

void GuiMainPar::refreshWidget(int k) {
    XNROBJ* w = poller_.widget(k);
    if (w == nullptr) return;
    // A row outside the name table counts as having no unit, which also covers widgets with a
    // negative row.
    const int kind = w->row >= 0 && w->row < static_cast<int>(VarNameTable.size())
                         ? VarNameTable[static_cast<size_t>(w->row)].unitKind
                         : UnitNone;
    if (w->unitScaling == 0 || kind == UnitNone) {
        w->setScale(1.0);
        w->textColour = UnitColourNone;
        return;
    }
    if (kind == UnitKind4) {
        w->setScale(scales_.kind4);
        w->textColour = scales_.colour4;
        w->precision = PrecisionFine;
    } else if (kind == UnitKind3) {
        w->setScale(scales_.kind3);
        w->textColour = scales_.colour3;
        w->precision = PrecisionFine;
    } else {
        w->setScale(scales_.kind12);
        w->textColour = scales_.colour12;
        w->precision = kind == UnitKind2 ? PrecisionKind2 : PrecisionFree;
    }
}

void GuiMainPar::refreshAllWidgets() {
    for (int k = 0; k < poller_.count(); ++k)
        refreshWidget(k);
}

// Keeps the pointer, not a copy, so the table must outlive its use here. An index past the new end
// falls back to 0, as when unit 10 of twelve rows meets a table of eight. Scales are not
// recomputed until applyUnitChoice runs.
void GuiMainPar::setUnitTable(const UnitTable* table, int count) {
    if (table == nullptr || count < 1) return;
    units_ = table;
    unitCount_ = count;
    if (unit_ >= count) unit_ = 0;
    if (previousUnit_ >= count) previousUnit_ = 0;
}

UnitChoiceResult GuiMainPar::applyUnitChoice(bool changed, int unit, double typedResolution,
                                             AxisVarTable* axis) {
    UnitChoiceResult r;
    unit_ = unit >= 0 && unit < unitCount_ ? unit : 0;
    multiplier_ = 1;
    uint32_t k = 0;
    if (axis != nullptr && axis->hasVar(VarRefPosK) && axis->readInt(VarRefPosK, k) == 0)
        multiplier_ = static_cast<int32_t>(k);
    // A registered multiplier widget takes precedence over the value read from the axis.
    if (const XNROBJ* m = poller_.widget(multiplierWidget_)) multiplier_ = static_cast<int>(m->value);
    r.resolution = typedResolution;
    if (unit_ == 0) {
        scales_ = UnitScales{};
    } else {
        const double newFactor = units_[unit_].factor;
        if (changed && previousUnit_ != 0 && newFactor != 0.0) {
            // Keeps the physical size when the unit changes: 2 inch turned into mm gives 2 * 25.4
            // / 1 = 50.8. Coming from "count" there is no size to convert, so the typed number
            // stands.
            r.resolution = typedResolution * units_[previousUnit_].factor / newFactor;
            r.resolutionConverted = true;
        }
        scales_.kind12 = scales_.kind3 = r.resolution;
        // Kind 4 takes half the resolution. With 0.01 and a multiplier of 4, scaleByMultiplier
        // then leaves kind12 at 0.01, kind3 at 0.0025 and kind4 at 0.00125.
        scales_.kind4 = r.resolution / 2;
        scales_.colour12 = scales_.colour3 = scales_.colour4 = UnitColourScaled;
        scaleByMultiplier();
    }
    resolution_ = r.resolution;
    // For an axis that has the rotary type variable the result stays -1, leaving the field's state
    // alone.
    if (axis == nullptr || !axis->hasVar(VarRotaryType)) r.resolutionEditable = unit_ != 0 ? 1 : 0;
    // Must follow the conversion above, which still needs the old unit.
    previousUnit_ = unit_;
    refreshAllWidgets();
    return r;
}

void GuiMainPar::scaleByMultiplier() {
    // Zero and negative multipliers stop here too, so there is no division by zero.
    if (multiplier_ <= 1) return;
    scales_.kind3 /= multiplier_;
    scales_.kind4 /= multiplier_;
    scales_.colour3 = UnitColourMultKind3;
    scales_.colour4 = UnitColourMultKind4;
}

void GuiMainPar::putVarInScope(int /*channel*/, const std::string& /*name*/, int /*general*/) {
    // The scope belongs to the scope subsystem; without it the user is told so.
    noticeNotAvailable("Scope and data recording");
}

void GuiMainPar::addToRecord(const std::string& /*name*/, int /*mode*/) {
    noticeNotAvailable("Scope and data recording");
}

int GuiMainPar::onCtrlKey(int virtualKey, plat::LParam) {
    const TextButton* f = field(focusedField());
    // The field's address serves as the control value for widgetShortcut. Without a focused field
    // the key is reported as not handled.
    return f != nullptr ? widgetShortcut(virtualKey, reinterpret_cast<uintptr_t>(f)) : 0;
}

void GuiMainPar::showTextLine(const std::string& text, uint32_t colour) {
    // The baseWnd:: qualifier is essential: a plain call would pick the const char* overload
    // below, which calls back here without end.
    baseWnd::showTextLine(text.c_str(), static_cast<plat::Colorref>(colour));
}

void GuiMainPar::showTextLine(const char* text, plat::Colorref colour) {
    // A null text is shown as an empty line, since a std::string must not be built from null.
    showTextLine(std::string(text != nullptr ? text : ""), static_cast<uint32_t>(colour));
}

void GuiMainPar::postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The message is queued, so the caller continues before windowProc handles it.
    plat::postMessage(id(), message, static_cast<plat::WParam>(wParam), static_cast<plat::LParam>(lParam));
}
