// Controller and axis selection of the main window, the database reload and
// the display units of the current axis.
//
// Choosing a controller or an axis rebinds the whole program: the per-axis
// variable table, every registered widget, the scope, the editor and the tool
// windows. The units (linear, rotary or screw, counts per unit, pitch) come
// from three hidden controller-bound objects whose replies land in
// recomputeUnits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/name_fields.h"
#include "comm/xnr_database.h"
#include "kestra/axis_rows.h"
#include "kestra/command_line_window.h"
#include "kestra/function_bar.h"
#include "kestra/main_window.h"
#include "mainwin/axis_layout.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "mainwin/unit_logic.h"
#include "scope/scope_services.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/text_button.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_res_win.h"
#include "tuning/ui/enc_win.h"
#include "tuning/ui/my_freq_anal.h"

namespace {

// The controller list: 13 px a row and 15 more, at most 300.
constexpr int ControllerRowPx = 13;
constexpr int ControllerExtraPx = 15;
constexpr int ControllerMaxPx = 300;
// The axis list is placed by its fill; lists open 110 x 160 below their fields.
constexpr int AxisListWidthPx = 110;
constexpr int AxisListHeightPx = 160;
// The axis buttons share the row of the "Axis name:" label.
constexpr int AxisButtonTopOffset = 19;
constexpr const char* AxisSuffix = "p_i_g";
constexpr const char* DsblState = "dsbl";
constexpr int AxisButtonLampColour = 2;
constexpr const char* NameListExtension = "flt";
constexpr uint32_t FailureColour = 255;
constexpr int32_t AxisErrorLabelFresh = 134217728;
constexpr int UnitListMarkedFrom = 8; // rows from the ninth on are marked
constexpr uint8_t UnitListMark = 7;
constexpr const char* NoUnitText = "---";
constexpr plat::Colorref LockedText = plat::rgb(0, 0, 150);
constexpr plat::Colorref LockedBackground = plat::rgb(230, 230, 255);
constexpr plat::Colorref PlainText = plat::rgb(0, 0, 0);
constexpr plat::Colorref PlainBackground = plat::rgb(255, 255, 255);
constexpr int FocusPointerDx = 10;
constexpr int FocusPointerDy = 5;

// The travel choice's buttons.
enum TravelSource : int { TravelEncPos = 0, TravelRefPos = 1, TravelGantSum = 2, TravelGantDiff = 3 };

// A steady clock counts from an arbitrary start, so only differences between two results mean
// anything. Changes to the system time cannot make the unit timing jump.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The driver's database as the name fields reach it.
class NetNameSource final : public XnrNameSource {
  public:
    // The network object is held by reference and must outlive this adapter. fillAxisButtons uses
    // it as a temporary for the length of one fillList call.
    explicit NetNameSource(const COMHAND& net) : net_(net) {}
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const override {
        net_.withDatabase(use);
    }

  private:
    const COMHAND& net_;
};

// The leading decimal number of a controller row ("3 servo"), or -1.
int leadingSlave(const std::string& row) {
    char* end = nullptr;
    const long n = std::strtol(row.c_str(), &end, 10);
    // strtol answers 0 both for "0 drive" and for text without a number, so the end pointer tells
    // them apart. "3 servo" gives 3, while "servo", an empty row, a negative number and anything
    // from SlaveCount up give -1.
    if (end == row.c_str() || n < 0 || n >= SlaveCount) return -1;
    return static_cast<int>(n);
}

void copyText(char* out, size_t size, const std::string& text) {
    // Text that does not fit is cut to size - 1 bytes, which leaves room for the closing zero. The
    // size must be at least 1, because size - 1 would wrap around for 0.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// The prefix as a button shows it: without a trailing "_".
std::string buttonCaption(const std::string& prefix) {
    // One underscore goes at most: "X_" shows as "X" and "X__" as "X_". The stored prefix keeps
    // its underscore, since variable names are built from it.
    if (!prefix.empty() && prefix.back() == '_') return prefix.substr(0, prefix.size() - 1);
    return prefix;
}

void setFieldColours(TextButton* field, plat::Colorref text, plat::Colorref background) {
    // The saved and normal copies are set together with the current colours, so both pairs agree
    // whichever one the field draws from next.
    field->textColour = text;
    field->savedTextColour = text;
    field->normalBackground = background;
    field->background = background;
    field->invalidate();
}

} // namespace

// The unit state that lives beside the window's fields.
struct mywindow::UnitMemory {
    // The recompute starts with the linear table and the screw table to choose from, and its clock
    // starts when this object is made, which is at the first call of unitMemory.
    UnitRecompute<UnitTable> recompute{LinearUnitTable, screwUnitTable(), nowMs()};
};

void mywindow::dropUnitMemory(UnitMemory* memory) {
    // UnitMemory is a complete type only in this source file, so the delete has to be compiled
    // here and not where the window's header is included.
    delete memory;
}

mywindow::UnitMemory& mywindow::unitMemory() {
    // Made on first use, so callers get a reference and need no null test.
    if (!unitMemory_) unitMemory_.reset(new UnitMemory);
    return *unitMemory_;
}

// ---- the controller list --------------------------------------------------------------------

int mywindow::fillSlaveRows(ListBox& list) const {
    // The rows are gathered inside the database callback and put into the list after it, which
    // keeps the list's work out of the callback. With no database the list ends up empty and the
    // result is 0. The "number name" form matters: leadingSlave reads the number back, and
    // selectSlaveByKey and jumpToAspiSlave search for the same text.
    std::vector<std::string> rows;
    netObject_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        for (int s = 0; s < SlaveCount; ++s)
            if (!db->isBadSlave(s)) rows.push_back(std::to_string(s) + " " + db->slaves[s].name);
    });
    list.clear();
    for (const std::string& r : rows)
        list.setRow(list.count(), r.c_str());
    return list.count();
}

void mywindow::fillControllerList() {
    if (netObject_ == nullptr || controllerList == nullptr) return;
    // Read before fillSlaveRows, which clears the list. The selection is kept as a row number, not
    // as a controller name.
    const int remembered = controllerList->getCurrent();
    const int rows = fillSlaveRows(*controllerList);
    // The list keeps its corner and width and takes its height from the rows: 5 rows give 5 x 13 +
    // 15 = 80 px, 21 give 288, and from 22 rows on (301) the 300 px limit holds.
    const plat::Rect p = controllerList->placementRect();
    controllerList->setPlacement(p.left, p.top, p.width(),
                                 std::min(rows * ControllerRowPx + ControllerExtraPx, ControllerMaxPx),
                                 false);
    controllerList->setCurrent(remembered);
    // The order counts here: selectController may change context_.currentAxis, and
    // resolveKeyTargetAddress looks its variable up on that slave.
    selectController();
    resolveKeyTargetAddress();
    applyColourScheme();
}

void mywindow::resolveKeyTargetAddress() {
    // The lookup demands these two outputs, but they are not used. "S1" is tried first and "SS1"
    // only when it has no address; if both are missing, keyTargetAddress is left at NoAddress.
    int length = 0, kind = 0;
    context_.keyTargetAddress = netObject_->lookupVar("S1", context_.currentAxis, length, kind);
    if (context_.keyTargetAddress == NoAddress)
        context_.keyTargetAddress = netObject_->lookupVar("SS1", context_.currentAxis, length, kind);
}

void mywindow::applyColourScheme() {
    std::string name;
    // The scheme follows the name of slave 0, whichever controller is selected. An unchanged
    // colour returns early and so saves applying the background again.
    netObject_->slaveName(0, name);
    const uint32_t colour = colourSchemeFor(name);
    if (colour == background()) return;
    setBackground(colour);
    applyBackground();
}

void mywindow::selectController() {
    if (netObject_ == nullptr || controllerList == nullptr) return;
    // A pending name works once. It is cleared even when no row matches, so it cannot pull a later
    // selection back to that controller.
    if (!pendingControllerName.empty()) {
        const int row = controllerList->find(pendingControllerName.c_str());
        if (row >= 0) controllerList->select(row);
        pendingControllerName.clear();
    }
    std::string row;
    // With no selection the row stays empty; the controller field and the current slave then keep
    // what they had, and the rest of the method rebinds to that slave.
    if (controllerList->getCurrent() >= 0) controllerList->getText(controllerList->getCurrent(), row);
    if (controllerField != nullptr && !row.empty()) takeListSelectionTo(controllerList, controllerField);
    // This must come before the calls below, which all work on context_.currentAxis. A row without
    // a valid leading number leaves the slave unchanged.
    if (const int slave = leadingSlave(row); slave >= 0) context_.currentAxis = slave;

    // The table is refreshed for the new slave first, because the address on the next line is read
    // from the refreshed copy.
    refreshSTable(netObject_, context_.currentAxis);
    sTableAddress_ = currentSTable().address;
    slaveSampleRate_ = getSlaveSampleRate(context_.currentAxis, netObject_, nullptr);
    if (editor != nullptr) editor->SelectToolChain(netObject_, context_.currentAxis);
    // This ends in selectAxis, so the axis prefix and the widgets are already those of the new
    // slave when the panel and the command line are rebound below.
    fillAxisButtons();

    // The panel's own slave-bound parts, then the message pane.
    GuiMainPar::rebindPanel();
    if (commandLine != nullptr) commandLine->setSlave(context_.currentAxis);
}

// ---- the axis list and buttons ----------------------------------------------------------------

void mywindow::fillAxisButtons() {
    // Zeroed before the list is looked at: without a list or a network object the count stays 0
    // instead of keeping the previous slave's prefixes.
    context_.controllerAxisPrefixCount = 0;
    if (axisList != nullptr && netObject_ != nullptr) {
        const plat::Rect p = axisList->placementRect();
        VarList::fillList(*axisList, NetNameSource(*netObject_), context_.currentAxis, p.left, p.top,
                          AxisSuffix, true);
        // Rows beyond MaxAxisPrefixes remain in the list but get no stored prefix. The length is
        // measured on the stored copy, so it is right for a prefix that copyText had to cut.
        for (int i = 0; i < axisList->count() && i < MaxAxisPrefixes; ++i) {
            std::string stem;
            axisList->getText(i, stem);
            copyText(context_.controllerAxisPrefixes[i], AxisPrefixBytes, stem);
            context_.controllerAxisPrefixLengths[i] =
                static_cast<int>(std::strlen(context_.controllerAxisPrefixes[i]));
            context_.controllerAxisPrefixCount = i + 1;
        }
    }
    // The buttons take their captions and lamp names from the prefixes just stored, so they are
    // placed after the loop.
    placeAxisButtons();
    if (freqAnal != nullptr) freqAnal->setSlave(context_.currentAxis);

    // The row last chosen on this slave; a name that is gone leaves the selection.
    if (axisList != nullptr && context_.currentAxis >= 0 && context_.currentAxis < SlaveCount) {
        // selectAxis stores this name for each slave. It is looked up by name and not by row,
        // because refilling the list may have moved the axis to another row.
        const char* last = lastAxisName[static_cast<size_t>(context_.currentAxis)].data();
        if (last[0] != 0)
            if (const int row = axisList->find(last); row >= 0) axisList->select(row);
        // A first fill has no row to keep: the first axis, not none.
        if (axisList->getCurrent() < 0 && axisList->count() > 0) axisList->select(0);
    }
    // Called even when the list is empty. The prefix is then empty and the widgets are rebound to
    // it, so nothing stays tied to the old slave's axis.
    selectAxis(1);
}

void mywindow::placeAxisButtons() {
    const int count = context_.controllerAxisPrefixCount;
    // An empty layout means that the axes are not shown as buttons; the axis field and its label
    // appear instead. Exactly one of the two forms is visible, as the page settings near the end
    // show.
    const auto places = axisButtonLayout(count, panelTop + AxisButtonTopOffset);
    const bool buttons = !places.empty();
    // The loop runs over all button slots and not just the placed ones, so that buttons left from
    // a slave with more axes are hidden.
    for (size_t k = 0; k < axisButtons.size(); ++k) {
        const bool shown = buttons && k < places.size();
        if (plat::Button* b = axisButtons[k]; b != nullptr) {
            if (shown) {
                const AxisRect& r = places[k].button;
                b->moveWindow({r.x, r.y, r.x + r.width, r.y + r.height});
                b->setText(buttonCaption(context_.controllerAxisPrefixes[k]));
            }
            b->show(shown ? plat::SwShowNoActivate : plat::SwHide);
        }
        // The lamp of a button shows whether its axis is enabled.
        auto* lamp = dynamic_cast<STATELAMPGEN*>(axisButtonLampWidgets[k]);
        // The lamp is null when the slot is empty or holds another kind of widget. A state lamp is
        // made the first time its button is shown and is reused afterwards; a refused one is tried
        // again at the next placement.
        if (lamp == nullptr && shown) lamp = addAxisButtonLamp(k);
        if (lamp == nullptr) continue;
        lamp->page = static_cast<int8_t>(shown ? AllPages : HiddenPage);
        lamp->setSuspended(shown ? 0 : 1);
        if (LAMP* item = lamp->lamp(); item != nullptr) {
            item->page = shown ? AllPages : HiddenPage;
            if (shown) {
                const AxisRect& r = places[k].lamp;
                // The layout gives the lamp's corner and size, while the item takes its centre: x
                // 100 with width 12 gives 106.
                item->x = r.x + r.width / 2;
                item->y = r.y + r.height / 2;
            }
        }
        // The full prefix goes in here, underscore included, unlike the caption: "X_" makes the
        // state name "X_dsbl".
        if (shown) lamp->setStateName(std::string(context_.controllerAxisPrefixes[k]) + DsblState);
    }
    if (axisField != nullptr) axisField->page = buttons ? HiddenPage : AllPages;
    if (axisNameLabel != nullptr) axisNameLabel->page = buttons ? HiddenPage : AllPages;
    // Before the window exists only positions and page numbers are set; there is nothing to redraw
    // yet.
    if (alive()) {
        showPage();
        invalidate(true);
    }
}

// The panel's plain lamps beside the buttons cannot follow a state; a
// state lamp on "<prefix>dsbl" of the current slave takes their place.
STATELAMPGEN* mywindow::addAxisButtonLamp(size_t k) {
    auto* lamp =
        new STATELAMPGEN(this, "", "", 0, 0, AxisButtonLampSize, AxisButtonLampColour, 0, axisTable_);
    lamp->normalValue = 1; // dark while the axis is disabled
    // A lamp that cannot be registered has no other holder and is deleted here. The plain lamp is
    // hidden only after this test, so on failure it stays in place.
    if (!registerWidget(lamp)) {
        delete lamp;
        return nullptr;
    }
    if (axisButtonLamps[k] != nullptr) axisButtonLamps[k]->page = HiddenPage;
    axisButtonLampWidgets[k] = lamp;
    return lamp;
}

void mywindow::checkAxisButton(int row) {
    // A row of -1, meaning no axis is selected, matches no button and so unchecks them all.
    for (size_t k = 0; k < axisButtons.size(); ++k)
        if (axisButtons[k] != nullptr) axisButtons[k]->setChecked(static_cast<int>(k) == row);
}

// ---- the axis ----------------------------------------------------------------------------------

void mywindow::selectAxis(int refresh) {
    // Stays empty when no row is selected, and the rebinding below then runs with an empty prefix.
    std::string prefix;
    const int row = axisList != nullptr ? axisList->getCurrent() : -1;
    if (row >= 0) {
        axisList->getText(row, prefix);
        if (axisField != nullptr) takeListSelectionTo(axisList, axisField);
        // The name is remembered per slave, so fillAxisButtons can return to this axis when the
        // slave is chosen again.
        if (context_.currentAxis >= 0 && context_.currentAxis < SlaveCount) {
            copyText(lastAxisName[static_cast<size_t>(context_.currentAxis)].data(), lastAxisName[0].size(),
                     prefix);
            lastAxisRow[static_cast<size_t>(context_.currentAxis)] = row;
        }
    }
    // The context is updated before anything is rebound, because the table, scope, command line
    // and tool windows below take the prefix from it.
    copyText(context_.currentAxisPrefix, sizeof context_.currentAxisPrefix, prefix);
    context_.currentAxisPrefixLength = static_cast<int>(std::strlen(context_.currentAxisPrefix));
    checkAxisButton(row);

    // reloadDatabase sets this flag, and the first axis selection afterwards consumes it. The name
    // list is thus read once per reload, for the slave selected then, and before the variable
    // table is bound.
    if (reloadFlag) {
        reloadFlag = false;
        readNameListFilter();
    }
    // The table goes first: the unit, filter, point-to-point, travel and gauge steps below ask it
    // which variables the new axis has.
    if (axisTable_ != nullptr) axisTable_->bindAxis(context_.currentAxis, context_.currentAxisPrefix);
    if (functionBar != nullptr) {
        std::vector<std::string> prefixes;
        for (int i = 0; i < context_.controllerAxisPrefixCount && i < MaxAxisPrefixes; ++i)
            prefixes.emplace_back(context_.controllerAxisPrefixes[i],
                                  strnlen(context_.controllerAxisPrefixes[i], AxisPrefixBytes));
        functionBar->setAxisPrefixes(prefixes, context_.currentAxisPrefix, context_.currentAxis);
    }
    bindAxisUnits();

    if (axisStatusLabel != nullptr) {
        char text[64];
        // Slave 3 with the prefix "X_" shows as "3:X_". The buffer holds 64 bytes and snprintf
        // cuts anything longer.
        std::snprintf(text, sizeof text, "%d:%s", context_.currentAxis.load(), context_.currentAxisPrefix);
        axisStatusLabel->setText(text, this);
    }
    if (commandLine != nullptr) commandLine->setAxisPrefix(context_.currentAxisPrefix);
    bindScope();
    // The argument controls this one step; everything else in the method runs for 0 as well.
    if (refresh != 0) applyModeFlags();
    updateSpeedometer();
    bindFilterAndP2p();
    // The file has to be found before rebindFollowers, which loads diagramFile_ into the editor.
    findDiagramFile();
    rebindFollowers();
    bindTravelDisplay();
    bindGaugeDisplay();
    // Restarted last, so the time that the rebinding above has taken does not count in the unit
    // decisions.
    unitMemory().recompute.restartClock(nowMs());
}

void mywindow::readNameListFilter() {
    std::string error;
    // 1 stands for "no list" and is also the result when there is no database or the slave is bad,
    // as the callback then returns early. 0 means that the file was read; any other value is a
    // failure.
    int rc = 1;
    netObject_->changeDatabase([&](XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(context_.currentAxis)) return;
        std::string path;
        db->slaveFilePath(context_.currentAxis, NameListExtension, path);
        rc = db->readNameListFile(path, context_.currentAxis, error);
    });
    // Most slaves have no name-list file: that is no failure, only no filter.
    if (rc != 0 && rc != 1) {
        // On a real failure the marker keeps its previous state, as the return skips the line that
        // sets it.
        printLine(error, FailureColour);
        return;
    }
    if (nameListMarker != nullptr) nameListMarker->page = rc == 0 ? AllPages : HiddenPage;
}

void mywindow::bindScope() {
    if (scope == nullptr) return;
    // The saved settings are loaded once, at the first binding, and before the prefix and the
    // slave are set, so the current axis has the last word. Later bindings only restart the
    // sampling.
    const bool first = !scopeStateLoaded_;
    if (first) {
        scope->loadSettings(ScopeMainSettingsFile);
        scopeStateLoaded_ = true;
    }
    scope->setAxisPrefix(context_.currentAxisPrefix, 0);
    scope->setAxis(context_.currentAxis);
    if (first)
        scope->applyToolStates();
    else
        scope->restartSampling();
}

void mywindow::bindFilterAndP2p() {
    // Without a variable table neither variable counts as present, so both choices in this method
    // take their fallback rows.
    const bool sofFr = axisTable_ != nullptr && axisTable_->hasVar(RowSofFr);
    filterFirstRow_ = sofFr ? RowSofFr : RowSofDotFr;
    // This one variable decides for all three parameters, so they switch as a set and never mix
    // rows of the two groups. A parameter already on its row is not rebound.
    const bool p2p = axisTable_ != nullptr && axisTable_->hasVar(RowP2pDel);
    const int rows[3] = {p2p ? RowP2pPos1 : RowStartPos, p2p ? RowP2pPos2 : RowEndPos,
                         p2p ? RowP2pDel : RowDel};
    for (size_t i = 0; i < 3; ++i)
        if (p2pParams[i] != nullptr && p2pParams[i]->row != rows[i]) p2pParams[i]->setIndex(rows[i], 0);
}

std::string mywindow::slaveDirectory(int slave) const {
    // The path is copied out inside the callback, so nothing points into the database afterwards.
    // An empty result means there is no database or the slave is bad.
    std::string dir;
    netObject_->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave)) db->slaveDir(dir, slave);
    });
    return dir;
}

void mywindow::findDiagramFile() {
    diagramFile_ = diagramFileForAxis(slaveDirectory(context_.currentAxis), context_.currentAxisPrefix);
}

void mywindow::rebindFollowers() {
    notifyTaskList(context_.currentAxis);
    refreshLoaders();
    refreshCompileDatabase();
    if (editor != nullptr) editor->armAlgorithmMatch();
    // Edits begun on the old axis are dropped before the widgets are bound to the new one in the
    // loop below.
    cancelEdits();
    if (encWindow != nullptr) encWindow->onAxisChange(context_.currentAxis, context_.currentAxisPrefix);
    if (xyPlain != nullptr)
        xyPlain->bindAxis(context_.currentAxis, context_.currentAxis, XyPlainPrefixX, XyPlainPrefixY);
    if (xyGenScope* xy = xyScopeWindow(); xy != nullptr) xy->applyVariables();
    if (EncResSetUp* res = encoderResolutionWindow(); res != nullptr)
        res->onAxisChange(context_.currentAxis, context_.currentAxisPrefix);
    // Each registered widget resolves its variable again. This comes after selectAxis has bound
    // the table, and before the channel scopes of the encoder window are bound.
    for (int k = 0; k < widgetCount(); ++k)
        if (XNROBJ* w = widget(k); w != nullptr) w->bind();
    // The axis's own diagram must exist: a missing one is reported as a failure.
    if (editor != nullptr) editor->loadFile(diagramFile_, 1);
    if (dcblWindow != nullptr) dcblWindow->onAxisChange(context_.currentAxis, context_.currentAxisPrefix);
    if (encWindow != nullptr) encWindow->bindChannelScopes();
    loopConstructAxisChanged();
}

// What the travel slider shows, radio button by radio button (it always
// writes the target).
constexpr int TravelRows[] = {RowEncPos, RowRefPos, RowGantSum, RowGantDiff};

void mywindow::showTravelSource(size_t k) {
    if (k >= travelRadios.size()) return;
    // Only a radio whose state changes is touched: checking one unchecks the
    // other radio buttons of its group, the axis buttons among them.
    for (size_t i = 0; i < travelRadios.size(); ++i)
        if (travelRadios[i] != nullptr && travelRadios[i]->isChecked() != (i == k))
            travelRadios[i]->setChecked(i == k);
    // The row test spares the slider a needless rebinding when it already shows this source.
    if (travelSlider != nullptr && travelSlider->row != TravelRows[k])
        travelSlider->setIndex(TravelRows[k], 0);
}

void mywindow::bindTravelDisplay() {
    if (axisTable_ == nullptr) return;
    auto checked = [&](int k) { return travelRadios[k] != nullptr && travelRadios[k]->isChecked(); };
    // The encoder position is the default when no radio button is checked.
    size_t source = TravelEncPos;
    for (size_t k = 0; k < travelRadios.size(); ++k)
        if (checked(static_cast<int>(k))) source = k;
    // The reference position is the common fallback. With the gantry sum checked (2) on an axis
    // that lacks it, the source becomes 1 and the slider moves to RowRefPos. The radio button
    // moves too, so a later axis that has the sum does not switch back by itself.
    if (!axisTable_->hasVar(RowEncPos) && source == TravelEncPos) source = TravelRefPos;
    const bool gantSum = axisTable_->hasVar(RowGantSum);
    const bool gantDiff = axisTable_->hasVar(RowGantDiff);
    if ((!gantSum && source == TravelGantSum) || (!gantDiff && source == TravelGantDiff))
        source = TravelRefPos;
    showTravelSource(source);
    // The radio buttons are disabled after showTravelSource has moved the check mark, so a
    // disabled gantry button is not left as the chosen one.
    if (travelRadios[TravelGantSum] != nullptr) travelRadios[TravelGantSum]->enable(gantSum);
    if (travelRadios[TravelGantDiff] != nullptr) travelRadios[TravelGantDiff]->enable(gantDiff);
}

// What the speed gauge shows, radio button by radio button: the profile's
// velocity or the feedback's.
constexpr int GaugeRows[] = {RowVelFf, RowVelFb};

void mywindow::showGaugeSource(size_t k) {
    if (k >= gaugeRadios.size()) return;
    // The two make a group of their own, as the travel radios do.
    for (size_t i = 0; i < gaugeRadios.size(); ++i)
        if (gaugeRadios[i] != nullptr && gaugeRadios[i]->isChecked() != (i == k))
            gaugeRadios[i]->setChecked(i == k);
    if (speedometer != nullptr && speedometer->row != GaugeRows[k]) speedometer->setIndex(GaugeRows[k], 0);
}

// The chosen source stays while the axis has it; an axis without the
// feedback's velocity shows the profile's.
void mywindow::bindGaugeDisplay() {
    if (axisTable_ == nullptr) return;
    const bool hasFeedback = axisTable_->hasVar(RowVelFb);
    const bool feedback = gaugeRadios[1] != nullptr && gaugeRadios[1]->isChecked();
    // Falling back to 0 also moves the check mark, so the profile stays chosen on the next axis
    // even if that one has the feedback's velocity.
    showGaugeSource(feedback && hasFeedback ? 1 : 0);
    if (gaugeRadios[1] != nullptr) gaugeRadios[1]->enable(hasFeedback);
}

// ---- reload ------------------------------------------------------------------------------------

void mywindow::reloadDatabase() {
    if (netObject_ == nullptr) return;
    // The reload runs between this call and resume at the end. A new early return in between would
    // have to call resume as well.
    netObject_->waitIdle(0);
    // The old prefix is emptied before the database is replaced; selectAxis sets the new one when
    // fillControllerList leads there.
    context_.currentAxisPrefix[0] = 0;
    context_.currentAxisPrefixLength = 0;
    reloadFlag = true;
    netObject_->loadNetworkDb(true);
    // selectController reads the rate again, but without a controller list fillControllerList
    // returns before reaching it.
    slaveSampleRate_ = getSlaveSampleRate(context_.currentAxis, netObject_, nullptr);
    fillControllerList();
    showStatus();
    netObject_->resume();
    if (xyPlain != nullptr)
        xyPlain->bindAxis(context_.currentAxis, context_.currentAxis, XyPlainPrefixX, XyPlainPrefixY);
    // The axes windows' columns look their slaves and prefixes up again.
    if (axesWindows != nullptr) axesWindows->refresh();
    lastAxisErrorCode = AxisErrorLabelFresh;
}

// ---- keyboard and tool-window selections ------------------------------------------------------

void mywindow::selectSlaveByKey(int n) {
    // Choosing the current slave again does nothing, which saves a full rebinding on repeated
    // keys.
    if (n < 0 || n >= SlaveCount || n == context_.currentAxis || controllerList == nullptr ||
        netObject_ == nullptr)
        return;
    std::string name;
    if (!netObject_->slaveName(n, name) || name.empty()) return;
    // This must match the row text of fillSlaveRows exactly. A bad slave has no row there, so the
    // search fails and the selection stays as it was.
    const std::string row = std::to_string(n) + " " + name;
    const int k = controllerList->find(row.c_str());
    if (k < 0) return;
    controllerList->select(k);
    refreshPaused = false;
    selectController();
}

void mywindow::selectAxisRow(int k) {
    // Any answer other than 0 from select counts as "row not chosen", and the axis then stays
    // bound as it is.
    if (axisList == nullptr || axisList->select(k) != 0) return;
    selectAxis(1);
}

void mywindow::selectNextAxisRow() {
    if (axisList == nullptr || axisList->count() == 0) return;
    // The step wraps: with 3 rows, row 2 leads to 0. With no selection, -1 + 1 gives the first
    // row.
    selectAxisRow((axisList->getCurrent() + 1) % axisList->count());
}

void mywindow::jumpToAspiSlave() {
    // 0 is the target unless slave 0 is current and its value names another slave. Called on any
    // other slave, the method therefore goes back to 0; called on slave 0 without a usable value,
    // it does nothing.
    int target = 0;
    if (context_.currentAxis == 0 && axisTable_ != nullptr && axisTable_->hasVar(RowAspiBit) &&
        aspiBitWidget != nullptr && aspiBitWidget->resolved()) {
        const double v = aspiBitWidget->value;
        // The value counts from 0 and the slaves behind it from 1, so 4 leads to slave 5. The
        // range test comes before the cast and also refuses infinities and NaN.
        if (std::isfinite(v) && v >= 0 && v + 1 < SlaveCount) target = static_cast<int>(v) + 1;
    }
    if (target == context_.currentAxis) return;
    if (target == 0) {
        // Back to slave 0 even though selectSlaveByKey skips the current one.
        std::string name;
        if (!netObject_->slaveName(0, name) || controllerList == nullptr) return;
        const int k = controllerList->find(("0 " + name).c_str());
        if (k < 0) return;
        controllerList->select(k);
        selectController();
        return;
    }
    selectSlaveByKey(target);
}

void mywindow::focusAxisList(plat::Window* caller) {
    if (axisList == nullptr || axisField == nullptr) return;
    setFocus();
    int fieldIndex = -1;
    // fieldCommand wants the field's index and not its pointer. A field that is not registered
    // ends the method below.
    for (int i = 0; i < fieldCount(); ++i)
        if (field(i) == axisField) fieldIndex = i;
    if (fieldIndex < 0) return;
    fieldCommand(axisList, fieldIndex, AxisListWidthPx, AxisListHeightPx);
    const plat::Rect list = axisList->windowRect();
    if (caller != nullptr && caller->alive()) {
        const plat::Rect c = caller->windowRect();
        const bool overlaps =
            c.left < list.right && list.left < c.right && c.top < list.bottom && list.top < c.bottom;
        if (overlaps) {
            // The caller moves right just far enough to clear the list and keeps its size: with
            // the list's right edge at 300 and the caller's left at 250, it moves by 50. Windows
            // that merely touch do not count as overlapping.
            const int dx = list.right - c.left;
            caller->moveWindow({c.left + dx, c.top, c.right + dx, c.bottom});
        }
    }
    plat::setPointerPos({list.left + FocusPointerDx, list.top + FocusPointerDy});
}

// ---- units -------------------------------------------------------------------------------------

void mywindow::unitInputChanged(void* window) {
    // The callback carries the window as void*, so the pointer registered with it must have been a
    // mywindow* and not a pointer to one of its bases.
    if (window != nullptr) static_cast<mywindow*>(window)->recomputeUnits();
}

void mywindow::fillUnitList() {
    if (unitList == nullptr) return;
    // unitTable_ and unitRowCount_ must be set before this. Clearing loses the selection, so the
    // callers select the row again afterwards.
    unitList->clear();
    for (int i = 0; i < unitRowCount_; ++i) {
        const int r = unitList->setRow(unitList->count(), unitTable_[i].name);
        if (r >= 0 && i >= UnitListMarkedFrom) unitList->setRowColor(r, UnitListMark);
    }
}

void mywindow::setUnitFieldsEditable(bool editable) {
    if (resolutionField == nullptr) return;
    resolutionField->readOnly = editable ? 0 : 1;
    if (editable)
        setFieldColours(resolutionField, PlainText, PlainBackground);
    else
        setFieldColours(resolutionField, LockedText, LockedBackground);
}

void mywindow::showUnitsLocked() {
    unitsLocked_ = true;
    setUnitFieldsEditable(false);
    // The text test makes repeated "locked" decisions cheap: once the field shows the dashes,
    // nothing more is redrawn.
    if (resolutionField != nullptr && resolutionField->getText() != NoUnitText) {
        resolutionField->setText(NoUnitText);
        if (unitField != nullptr) unitField->setText(NoUnitText);
        invalidate(false);
    }
}

void mywindow::bindAxisUnits() {
    // An axis with a rotary type keeps the old unit table for now. Its units follow in
    // recomputeUnits, when the replies arrive, and until then the lock stops refreshScaledWidgets
    // from changing the field's readOnly state.
    if (axisTable_ != nullptr && axisTable_->hasVar(VarRotaryType)) {
        // The controller's values decide once they arrive.
        unitsLocked_ = true;
        return;
    }
    unitTable_ = LinearUnitTable.data();
    unitRowCount_ = LinearUnitCount;
    // The index may come from the longer table of a previous axis. One that fits the linear table
    // is kept, so the user's unit survives a change between linear axes.
    if (unitIndex >= LinearUnitCount) {
        unitIndex = 0;
        unitScaleIndex = 0;
    }
    unitMemory().recompute.forgetRotaryType();
    setUnitTable(unitTable_, unitRowCount_);
    fillUnitList();
    if (unitLabel != nullptr) unitLabel->setText("", this);
    if (unitList != nullptr) unitList->setCurrent(unitIndex);
    // Called without redraw, so applyUnit leaves out the scaled widgets and the repaint; the
    // widgets are refreshed by the next line instead.
    applyUnit(false, true);
    refreshScaledWidgets();
    unitsLocked_ = false;
    // Comes last, so the field ends up editable whatever the refresh above has set.
    setUnitFieldsEditable(true);
}

void mywindow::refreshScaledWidgets() {
    // unitScale serves as the value when there is no resolution field to read.
    double typed = unitScale;
    if (resolutionField != nullptr) resolutionField->readDouble(typed);
    const bool changed = unitIndex != chosenUnit();
    const UnitChoiceResult r = applyUnitChoice(changed, unitIndex, typed, axisTable_);
    if (r.resolutionConverted && resolutionField != nullptr) resolutionField->setDouble(r.resolution);
    // A negative value means "leave it as it is". While the units are locked the field stays
    // read-only whatever the unit choice answers.
    if (r.resolutionEditable >= 0 && resolutionField != nullptr && !unitsLocked_)
        resolutionField->readOnly = r.resolutionEditable != 0 ? 0 : 1;
}

void mywindow::applyUnit(bool redraw, bool fromList) {
    if (fromList && unitList != nullptr) {
        const int row = unitList->getCurrent();
        if (row >= 0 && row < unitRowCount_) {
            unitIndex = row;
            if (unitField != nullptr) takeListSelectionTo(unitList, unitField);
        }
    }
    // The table may have become shorter than the index, or the list may have no selection; the
    // first unit is then used.
    if (unitIndex < 0 || unitIndex >= unitRowCount_) unitIndex = 0;
    if (stepField != nullptr) {
        stepField->textColour = unitStepFieldColour(unitIndex);
        stepField->invalidate();
    }
    if (unitLabel != nullptr) {
        const std::span<const UnitTable> table(unitTable_, static_cast<size_t>(unitRowCount_));
        const std::string text = unitLabelText(table, unitIndex, unitScaleIndex);
        unitLabel->setTextColor(text.c_str(), unitLabelColour(unitIndex), this);
    }
    // bindAxisUnits stops here and refreshes the widgets itself.
    if (!redraw) return;
    refreshScaledWidgets();
    invalidate(true);
}

namespace {

// The unit inputs as their widgets last read them; false while they must
// not be taken yet.
bool readUnitInputs(const AxisVarTable& table, const XNROBJ& rotaryType, const XNROBJ* counts,
                    const XNROBJ* pitch, UnitInputs& in) {
    // A type that is unresolved or failed is passed on as an error and not held back, so that the
    // recompute can decide what to do about it.
    in.rotaryTypeError = !rotaryType.resolved() || rotaryType.lastError != 0;
    // Counts just bound to another row (enc_360 for a rotary axis) still
    // hold the old row's value until their first reply: taken now, the
    // units would be computed from the wrong variable.
    if (!in.rotaryTypeError && counts != nullptr && counts->resolved() && !counts->answered &&
        table.hasVar(counts->row))
        return false;
    const double type = rotaryType.value;
    // A cast of a double outside the integer's range is undefined, so the value is checked first:
    // 2.0e9 lies below the 32-bit limit of 2147483647. Values that fail the check count as 0.
    in.rotaryType = std::isfinite(type) && std::fabs(type) < 2.0e9 ? static_cast<int32_t>(type) : 0;
    if (counts != nullptr) {
        in.countsRow = counts->row;
        if (table.hasVar(counts->row)) {
            const double v = counts->value;
            // The same guard for 64 bits: 9.0e18 lies just below the limit of about 9.22e18.
            in.countsPerUnit = std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<int64_t>(v) : 0;
        }
    }
    // An axis without a screw pitch leaves the default of UnitInputs in place.
    if (pitch != nullptr && table.hasVar(VarPitchScrew) && std::isfinite(pitch->value))
        in.pitch = pitch->value;
    return true;
}

} // namespace

void mywindow::recomputeUnits() {
    if (axisTable_ == nullptr || rotaryTypeWidget == nullptr || !axisTable_->hasVar(VarRotaryType)) return;
    UnitInputs in;
    if (!readUnitInputs(*axisTable_, *rotaryTypeWidget, countsWidget, pitchWidget, in)) return;
    // The decision is made by the recompute from these inputs, its memory and the time. This
    // method only carries it out, and Held and Unchanged leave the window untouched.
    const UnitDecision<UnitTable> d = unitMemory().recompute.onInput(in, nowMs());
    switch (d.step) {
    case UnitStep::Held:
    case UnitStep::Unchanged:
        return;
    case UnitStep::Locked:
        showUnitsLocked();
        return;
    case UnitStep::Rebind:
        // The counts must come from another variable. Nothing is applied yet: the reply to the new
        // row brings control back here, and readUnitInputs holds off until it has come.
        if (countsWidget != nullptr) countsWidget->setIndex(d.rebindRow, 0);
        return;
    case UnitStep::Applied:
        break;
    }
    unitTable_ = d.table.data();
    unitRowCount_ = static_cast<int>(d.table.size());
    unitScaleIndex = d.baseRow;
    unitScale = d.unitScale;
    setUnitTable(unitTable_, unitRowCount_);
    // Released before applyUnit at the end, because refreshScaledWidgets sets the field's readOnly
    // state only while the units are not locked.
    unitsLocked_ = false;
    if (resolutionField != nullptr) {
        setFieldColours(resolutionField, PlainText, PlainBackground);
        // The new scale has to be in the field before applyUnit, as refreshScaledWidgets reads the
        // number back from it.
        resolutionField->setDouble(unitScale);
    }
    if (d.refillList) {
        fillUnitList();
        if (unitLabel != nullptr) unitLabel->setText("", this);
    }
    // The index is brought into the new table's range first, since applyUnit takes the unit from
    // the list row selected on the next line.
    if (unitIndex < 0 || unitIndex >= unitRowCount_) unitIndex = 0;
    if (unitList != nullptr) unitList->setCurrent(unitIndex);
    refreshPaused = false;
    applyUnit(true, true);
}
