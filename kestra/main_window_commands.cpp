// The main window's commands and messages: the menu and tool-bar commands,
// the messages its own lists, tool windows, worker threads and the
// controller-network object post to it, the panel's buttons and the menus of
// the right button and the bars. What the window shows of its state is in
// main_window_move_area.cpp and main_window_status.cpp, its layout in
// main_window_layout.cpp and its close in main_window_close.cpp.
//
// A command id is offered in a fixed order: the working-directory popup, the
// watch-window containers, the record sessions, the command table
// (main_window_command_table.cpp), the State window's slave menu, the
// move-area menu's tables, the panel's numbered buttons and last the
// parameter-window base, whose widget callbacks share the id space. The working-directory and record-sessions
// ids lie above 65535: a menu posts its whole id, so those two see the whole first parameter and the others
// its low 16 bits.
//
// GUI thread only.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/reg_upd_modal.h"
#include "comm/xnr_database.h"
#include "kestra/axis_rows.h"
#include "kestra/command_line_window.h"
#include "kestra/kestra_app.h"
#include "kestra/main_window.h"
#include "kestra/main_window_internal.h"
#include "kestra/work_dir_menu.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "mainwin/ui/watch_windows.h"
#include "platform/sys/log.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"
#include "toolkit/os_error.h"
#include "toolkit/text_functions.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_win.h"
#include "tuning/ui/loop_construct.h"
#include "tuning/ui/my_freq_anal.h"

namespace {

// Messages the layer does not name.
constexpr unsigned WmSizing = 0x0214;
constexpr unsigned WmMenuSelect = 0x011F;
constexpr unsigned MsgIgnored866 = 866;
constexpr unsigned MsgStateWindowFlags = 26025; // the states window's "Upd vars": nothing to do here

constexpr int MenuRowOffset = 80; // right clicks below panel top + 80 are in the lower panel
constexpr int PopupRowOffset = 8; // tool-button popups open at panel top - 8
constexpr unsigned MenuChecked = plat::MfChecked;
constexpr plat::Colorref KslLineBackground = plat::rgb(190, 220, 220);

} // namespace

// ---- the window procedure ---------------------------------------------------------------------

plat::LResult mywindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (offerToolMessage(msg, wParam, lParam) || offerServiceMessage(msg, wParam, lParam)) return 0;
    if (auto r = onFrameMessage(msg, wParam, lParam)) return *r;
    if (auto r = onMouseMessage(msg, wParam, lParam)) return *r;
    if (auto r = onPanelMessage(msg, wParam, lParam)) return *r;
    if (auto r = onChildWindowMessage(msg, wParam, lParam)) return *r;
    return GuiMainPar::windowProc(msg, wParam, lParam);
}

// Painting, timers, sizing, close and commands; nothing for what goes on to the base.
std::optional<plat::LResult> mywindow::onFrameMessage(unsigned msg, plat::WParam wParam,
                                                      plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd: {
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        const plat::Rect c = clientRect();
        if (dc != nullptr) dc->fillRect({0, 0, c.right + 1, c.bottom + 200}, background());
        return 1;
    }
    case plat::WmTimer:
        if (wParam == GuiMainParPollTimer) {
            onTimer0();
            return 0;
        }
        if (wParam == GuiMainParBlinkTimer) {
            onTimer1();
            return 0;
        }
        return std::nullopt;
    case WmSizing: {
        auto* r = reinterpret_cast<plat::Rect*>(lParam);
        if (r != nullptr && r->width() < MinClientWidth + borderWidth)
            r->right = r->left + MinClientWidth + borderWidth;
        return 1;
    }
    case plat::WmSize: {
        const plat::LResult r = GuiMainPar::windowProc(msg, wParam, lParam);
        layout();
        return r;
    }
    case plat::WmClose:
        closeSequence();
        return 0;
    case plat::WmCommand:
        onCommand(static_cast<unsigned>(plat::loWord(wParam)), wParam, lParam);
        return 0;
    default:
        return std::nullopt;
    }
}

// The clicks: a left click and an unclaimed right click still go on to the base.
std::optional<plat::LResult> mywindow::onMouseMessage(unsigned msg, plat::WParam, plat::LParam lParam) {
    const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
    if (msg == plat::WmLButtonDown) {
        onLeftClick(x, y);
        return std::nullopt;
    }
    if (msg != plat::WmRButtonDown) return std::nullopt;
    if (y < panelTop + MenuRowOffset) {
        showBarMenu(x, y);
        return 0;
    }
    // A widget of the move area keeps its own menu; the rest of the area has the move-area menu.
    if (moveArea.contains({x, y}) && showWidgetMenu(x, y) < 0) {
        showMoveAreaMenu(x, y);
        return 0;
    }
    return std::nullopt;
}

// The panel's own messages.
std::optional<plat::LResult> mywindow::onPanelMessage(unsigned msg, plat::WParam wParam,
                                                      plat::LParam lParam) {
    switch (msg) {
    case WmMenuSelect:
    case MsgIgnored866:
    case MsgStateWindowFlags:
        return 0;
    case MsgControllerList:
        selectController();
        return 0;
    case MsgAxisList:
        selectAxis(1);
        return 0;
    case MsgAxisSelect:
        selectAxis(static_cast<int>(wParam));
        return 0;
    case MsgUnitList:
        applyUnit(true, true);
        return 0;
    case MsgAnalyserRedraw:
        if (freqAnal != nullptr) freqAnal->redraw();
        return 0;
    case MsgHelpBiquad:
        openHelp(HelpMainPage, HelpTopicBiquad);
        return 1;
    case MsgPrintlLine:
        runPrintlLine(static_cast<int>(wParam));
        return 0;
    case MsgRefreshWidget:
        refreshWidget(static_cast<int>(lParam));
        return 0;
    case MsgLinkState:
        onLinkState();
        return 0;
    case MsgHelpBlockType:
        openHelp(HelpMainPage, blockTypeHelpTopic(static_cast<int>(wParam)));
        return 0;
    case MsgPaneResize:
        onPaneResize(static_cast<int>(static_cast<intptr_t>(wParam)), static_cast<int>(lParam));
        return 0;
    default:
        return std::nullopt;
    }
}

// Child windows that close themselves: each is deleted a message after its notice.
std::optional<plat::LResult> mywindow::onChildWindowMessage(unsigned msg, plat::WParam wParam, plat::LParam) {
    switch (msg) {
    case MsgDcblGone:
        // Sent from the window's own destruction: the object goes a message later.
        if (dcblWindow != nullptr) {
            // One closed before, whose delete has not come yet, goes now.
            retiredDcbl_ = std::move(dcblWindow);
            plat::postMessage(id(), MsgDcblDelete, 0, 0);
        }
        return 0;
    case MsgDcblDelete:
        retiredDcbl_.reset();
        return 0;
    case MsgEncGone:
        // Sent from the window's close: the object goes a message later.
        if (encWindow != nullptr) {
            retiredEnc_ = std::move(encWindow); // one closed before, not deleted yet, goes now
            plat::postMessage(id(), MsgEncDelete, 0, 0);
        }
        return 0;
    case MsgEncDelete:
        retiredEnc_.reset();
        return 0;
    case MsgXyPlainGone:
        // The closing view still runs its close: it is deleted later.
        if (wParam == 0 && xyPlain != nullptr) {
            retiredXyPlain_ = std::move(xyPlain);
        }
        applyModeFlags();
        return 0;
    case FreqAnalEndMessage:
        // Posted as the analyser's window went: the object goes with it (and
        // clears the pointer), unless a new one has opened meanwhile.
        if (freqAnal != nullptr && !freqAnal->alive()) delete freqAnal;
        return 0;
    default:
        return std::nullopt;
    }
}

int mywindow::onKey(int code) {
    return focusedField() >= 0 ? GuiMainPar::onKey(code) : 0;
}

// ---- commands ----------------------------------------------------------------------------------

void mywindow::onCommand(unsigned id, plat::WParam wParam, plat::LParam lParam) {
    if (offerCommand(static_cast<uint32_t>(wParam))) return;
    if (runTableCommand(id) || runServiceCommand(id) || runMoveAreaCommand(id) || runPanelChoice(id)) return;
    GuiMainPar::windowProc(plat::WmCommand, wParam, lParam);
}

// The owners of their own command ranges, before the table.
bool mywindow::offerCommand(uint32_t wParam) {
    if (WorkDirPopup* w = workDirMenu(); w != nullptr && w->onCommand(wParam)) {
        reloadDatabase();
        setFocus();
        return true;
    }
    const auto id = static_cast<unsigned>(plat::loWord(wParam));
    if (arrayWindows != nullptr && arrayWindows->onCommand(id)) return true;
    if (axesWindows != nullptr && axesWindows->onCommand(id)) return true;
    // The record sessions of the network object come next, by their whole id.
    return netObject_ != nullptr && onRecordSessionsMenu(*netObject_, wParam, this->id()) != 0;
}

void mywindow::addToRecord(const std::string& name, int mode) {
    if (netObject_ != nullptr && !name.empty())
        (void)addVariableToRecord(*netObject_, name, mode, this->id());
}

bool mywindow::recording() const {
    return netObject_ != nullptr && anyRecording(*netObject_);
}

int mywindow::scopeChannelCount() const {
    return scope != nullptr ? scope->channelCount() : 0;
}

void mywindow::putVarInScope(int channel, const std::string& name, int general) {
    if (scope != nullptr) scope->putVarInScope(channel, name, general != 0);
}

// ---- what the command table's rows call --------------------------------------------------------

void mywindow::updateRegistryPath() {
    std::string root;
    if (netObject_ != nullptr)
        netObject_->withDatabase([&root](const XnrDataBase* db) {
            if (db != nullptr) root = db->rootDir();
        });
    if (openRegistryUpdate(this, root) == 1) reloadDatabase();
}

void mywindow::openPortsDetails() {
    if (netObject_ == nullptr) return;
    const plat::Rect r = windowRect();
    netObject_->openPortsDetails(r.left + 40, r.top + 40);
}

void mywindow::openRecordTable() {
    if (netObject_ == nullptr) return;
    netObject_->openRecordTable(this->id(), 0);
    fillRecordSessionsMenus(*netObject_);
}

void mywindow::openLoopConstructor() {
    setLoopSampleRateSource(
        [this] { return getSlaveSampleRate(context_.currentAxis, netObject_, context_.currentAxisPrefix); });
    openLoopConstruct(this, axisTable_);
}

void mywindow::floatEditor() {
    if (editor == nullptr) return;
    if (!editor->isFloating())
        editor->toggleFloat();
    else
        editor->show(plat::SwRestore);
}

void mywindow::onKeyboardModeButton() {
    context_.keyboardMode = toolBar.isChecked(CmdKeyboardMode) ? 1 : 0;
    if (context_.keyboardMode != 0) toolBar.setChecked(CmdKslLine, false);
}

void mywindow::popupMessagesMenu() {
    popupAtPanel(messagesPopup != nullptr ? messagesPopup : findPopupWithItem(CmdHistoryStart), 375);
}

void mywindow::popupWorkDirMenu() {
    popupAtPanel(workDirMenu() != nullptr ? workDirMenu()->getPopup() : workDirPopup, 515);
}

void mywindow::popupWatchMenu(bool axes) {
    if (axes)
        popupAtPanel(axesWindows != nullptr ? axesWindows->menu() : axesWindowsPopup, 745);
    else
        popupAtPanel(arrayWindows != nullptr ? arrayWindows->menu() : arrayWindowsPopup, 705);
}

void mywindow::showP2pControl() {
    modeFlags &= ~2u;
    varTableNumber = 0;
    applyModeFlags();
}

// The move area's "Variable table n" items.
bool mywindow::runMoveAreaCommand(unsigned id) {
    if (id < CmdMoveTable1 || id > CmdMoveTable8) return false;
    modeFlags |= 2u;
    varTableNumber = static_cast<int>(id - CmdMoveTable1);
    applyModeFlags();
    return true;
}

void mywindow::toggleToolButton(unsigned id) {
    toolBar.setChecked(static_cast<int>(id), !toolBar.isChecked(static_cast<int>(id)));
}

void mywindow::setPageMode(int page) {
    modeFlags = page != 0 ? (modeFlags | 1u) : (modeFlags & ~1u);
    applyModeFlags();
}

// The speedometer and the step generator share the move area's right half:
// checking one unchecks the other.
void mywindow::onSpeedometerButton(unsigned id) {
    const unsigned other = id == CmdSpeedometer ? CmdStepGenerator : CmdSpeedometer;
    toolBar.setChecked(static_cast<int>(other), false);
    checkMenu(menuBarMenu.get(), other == CmdSpeedometer ? CmdSpeedometerMenu : CmdStepGeneratorMenu, false);
    updateStepGenerator();
    updateSpeedometer();
}

// The KSL command line: while the button is checked, the controllers' printl
// command lines come to this window by message 13034 and run here, their
// output in the message pane.
void mywindow::onKslCommandLine() {
    const bool on = toolBar.isChecked(CmdKslLine);
    if (netObject_ != nullptr) netObject_->printlStore().setFileStore(on, id(), MsgPrintlLine);
    if (on) toolBar.setChecked(CmdKeyboardMode, false);
    if (commandLine != nullptr) {
        commandLine->setBackground(on ? KslLineBackground : CommandLineWhite);
        commandLine->invalidate();
    }
    checkMenu(menuBarMenu.get(), CmdKslLineMenu, on);
}

void mywindow::showCommandLine() {
    if (commandLine == nullptr) return;
    const plat::Rect c = clientRect();
    const int wanted = moveArea.bottom + MinCommandLineHeight;
    if (c.height() < wanted) {
        const plat::Rect w = windowRect();
        moveWindow({w.left, w.top, w.right, w.top + wanted + (w.height() - c.height())});
    }
    commandLine->sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(1, 1));
    commandLine->sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(1, 1));
    commandLine->setFocus();
}

void mywindow::popupAtPanel(plat::Menu* menu, int dx) {
    if (menu == nullptr) return;
    plat::Point p{client().left + dx, panelTop - PopupRowOffset};
    clientToScreen(p);
    plat::trackPopupMenu(*menu, p.x, p.y, *this);
}

plat::Menu* mywindow::findPopupWithItem(unsigned id) const {
    for (const auto& m : subMenus)
        for (int i = 0; m != nullptr && i < m->itemCount(); ++i)
            if (m->itemId(i) == id) return m.get();
    return nullptr;
}

void mywindow::setPrecision(int mode) {
    context_.displayPrecisionMode = mode;
    XNROBJ::setFloatDisplay(mode);
    // Only the check marks: the greyed "Axis configuration..." item shares the id of "Normal".
    checkMenu(menuBarMenu.get(), CmdPrecisionNormal, mode == 0);
    checkMenu(menuBarMenu.get(), CmdPrecisionHigh, mode == 1);
    refreshAllWidgets();
}

void mywindow::onLinkState() {
    const bool open = netObject_ != nullptr && netObject_->isOpen();
    // A link whose medium failed counts as closed ("Open" closes and reopens it).
    const bool usable = open && !netObject_->linkFailed();
    enableMenu(menuBarMenu.get(), CmdConnect, !usable);
    enableMenu(menuBarMenu.get(), CmdDisconnect, usable);
}

// Clicks on the selector fields open their lists (the units only while they
// can be chosen).
void mywindow::onLeftClick(int x, int y) {
    auto inside = [x, y](const TextButton* f) {
        return f != nullptr && x >= f->left && x < f->right && y >= f->top && y < f->bottom;
    };
    auto open = [this](ListBox* list, const TextButton* f, int width, int height) {
        for (int i = 0; list != nullptr && i < fieldCount(); ++i)
            if (field(i) == f) fieldCommand(list, i, width, height);
    };
    if (inside(controllerField))
        open(controllerList, controllerField, 110, 160);
    else if (inside(axisField))
        open(axisList, axisField, 110, 160);
    else if (inside(unitField) && !unitsLocked())
        open(unitList, unitField, 110, 100);
}

// ---- panel buttons -------------------------------------------------------------------------

// The panel's numbered buttons: the table buttons and the travel and gauge radios.
bool mywindow::runPanelChoice(unsigned id) {
    if (id >= CmdPanelTable1 && id < CmdPanelTable1 + 8) {
        modeFlags |= 2u;
        varTableNumber = static_cast<int>(id - CmdPanelTable1);
        applyModeFlags();
    } else if (id >= CmdPanelTravelShow && id < CmdPanelTravelShow + 4) {
        showTravelSource(id - CmdPanelTravelShow);
    } else if (id >= CmdPanelGaugeShow && id < CmdPanelGaugeShow + 2) {
        showGaugeSource(id - CmdPanelGaugeShow);
    } else {
        return false;
    }
    return true;
}

void mywindow::onEnableButton() {
    if (axisTable_ != nullptr) axisEnabled() ? disableAxis() : enableAxis();
}

void mywindow::onStopButton() {
    AxisVarTable* t = axisTable_;
    if (t == nullptr) return;
    if (t->hasVar(RowP2pSt)) t->writeU32(RowP2pSt, 0);
    t->writeU32(RowStopM, 1);
}

void mywindow::onZeroButton() {
    if (axisTable_ != nullptr) axisTable_->writeDouble(RowLocatePos, 0.0, 0, 0);
    setFocus();
}

// "En": the controller's own functions when it has them, else the enable word.
void mywindow::enableAxis() {
    axisTable_->runFunctionOrWrite(FuncExeEn, VarEn, 1);
}

void mywindow::disableAxis() {
    axisTable_->runFunctionOrWrite(FuncExeDis, VarEn, 0);
}

bool mywindow::axisEnabled() const {
    if (axisTable_ != nullptr && axisTable_->stateBit(StateDsbl) >= 0)
        return axisTable_->testState(StateDsbl) == 0;
    return enableButtonState == 1;
}

void mywindow::onP2pButton() {
    AxisVarTable* t = axisTable_;
    if (t == nullptr) return;
    const bool running = p2pRunning != 0 || (p2pStateWidget != nullptr && p2pStateWidget->value != 0.0);
    if (running)
        t->writeU32(RowP2pSt, 0);
    else
        t->runFunctionOrWrite(FuncP2p, RowP2pSt, 1);
}

// One keyboard step of the travel slider: the step field's value in user
// units, turned into counts by the slider's unit scale.
void mywindow::stepTravel(int direction) {
    if (axisTable_ == nullptr || stepField == nullptr) return;
    const double units = strtodC(stepField->text.c_str(), nullptr);
    const double scale = travelSlider != nullptr && travelSlider->scale != 0.0 ? travelSlider->scale : 1.0;
    const double counts = units / scale * direction;
    axisTable_->stepBy(RowTrg, static_cast<int32_t>(truncToInt64(counts)));
}

// ---- menus of the right button and the bars ----------------------------------------------------

void mywindow::showMoveAreaMenu(int x, int y) {
    const bool tableMode = (modeFlags & 2u) != 0;
    plat::Menu m;
    m.appendItem(CmdMoveP2p, commandText(CmdMoveP2p), tableMode ? 0u : MenuChecked);
    for (int n = 0; n < 8; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "Variable table %d", n + 1);
        m.appendItem(CmdMoveTable1 + static_cast<unsigned>(n), text,
                     tableMode && n == varTableNumber ? MenuChecked : 0u);
    }
    if (tableMode) {
        m.appendSeparator();
        appendTableRows(m, MainMenu::MoveAreaTables, {});
    }
    m.appendSeparator();
    m.appendItem(CmdMoveHelp, commandText(CmdMoveHelp));
    plat::Point p{x, y};
    clientToScreen(p);
    plat::trackPopupMenu(m, p.x, p.y, *this);
}

void mywindow::showBarMenu(int x, int y) {
    plat::Menu m;
    const std::pair<unsigned, int> bars[] = {
        {CmdMenuBar, menuBarShown}, {CmdToolBar, toolBarShown}, {CmdStatusBar, statusBarShown}};
    for (const auto& [command, shown] : bars)
        m.appendItem(command, commandText(command), shown != 0 ? MenuChecked : 0u);
    plat::Point p{x, y};
    clientToScreen(p);
    plat::trackPopupMenu(m, p.x, p.y, *this);
}

// The client area keeps its size: the window grows or shrinks by the bar.
void mywindow::toggleMenuBar() {
    const plat::Rect before = clientRect();
    menuBarShown = menuBarShown != 0 ? 0 : 1;
    plat::setMenuBar(*this, menuBarShown != 0 ? menuBarMenu.get() : nullptr);
    const plat::Rect after = clientRect();
    const plat::Rect w = windowRect();
    moveWindow({w.left, w.top, w.right, w.bottom + before.height() - after.height()});
}

void mywindow::toggleToolBar() {
    toolBarShown = toolBarShown != 0 ? 0 : 1;
    const int h = toolBar.alive() ? std::max(toolBar.height(), toolBar.windowRect().height()) : 0;
    toolBar.show(toolBarShown != 0 ? plat::SwShowNoActivate : plat::SwHide);
    const int dy = toolBarShown != 0 ? h : -h;
    panelTop += dy;
    computeLayout();
    onMoveSize(dy, 0, nullptr);
    moveArea.top += dy;
    moveArea.bottom += dy;
    scopeRect.top += dy;
    layout();
    invalidate();
}

void mywindow::toggleStatusBar() {
    statusBarShown = statusBarShown != 0 ? 0 : 1;
    statusBarHeight = statusBarShown != 0 ? 20 : 0;
    statusBar.show(statusBarShown != 0 ? plat::SwShowNoActivate : plat::SwHide);
    layout();
    showStatus();
}

// ---- help --------------------------------------------------------------------------------------

void mywindow::openHelp(const std::string& page, const std::string& topic) {
    MYHTML* view = openHelpView(helpView_, page, topic.empty());
    if (view == nullptr) {
        showOsError(HelpOpenFailText, plat::MbIconError);
        return;
    }
    if (!topic.empty()) view->findTopic(topic);
}

void mywindow::openWindowHelp(plat::WindowId window) {
    const std::optional<HelpTarget> target = helpTargetOf(plat::findWindow(window));
    if (target)
        openHelp(target->page, target->topic);
    else
        openHelp(HelpMainPage, "");
}
