// The main window's commands and messages: the menu and tool-bar commands,
// the messages its own lists, tool windows, worker threads and the
// controller-network object post to it, the panel state (page, point-to-point
// group or variable table, speedometer, step generator, bars), the axis-error
// label, the status line, the layout on a size change and the close, which is
// the shutdown of the program.
//
// A command id is offered in a fixed order: the working-directory popup (its
// ids lie above 65535, so it sees the whole first parameter), the watch-window
// containers, the record sessions, the command table, the move-area menu and
// last the parameter-window base, whose widget callbacks share the id space.
//
// GUI thread only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/com_error_text.h"
#include "comm/serial_port_list.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/reg_upd_modal.h"
#include "comm/xnr_database.h"
#include "kestra/axis_rows.h"
#include "kestra/command_line_window.h"
#include "kestra/kestra_app.h"
#include "kestra/main_window.h"
#include "kestra/work_dir_menu.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/menu.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"
#include "toolkit/os_error.h"
#include "toolkit/text_functions.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_win.h"
#include "tuning/ui/loop_construct.h"
#include "tuning/ui/my_freq_anal.h"
#include "tuning/ui/step_gen.h"

namespace {

constexpr const char* MainWindowCommandsTag = "mainwin";

// Messages the layer does not name.
constexpr unsigned WmSizing = 0x0214;
constexpr unsigned WmMenuSelect = 0x011F;
constexpr unsigned MsgIgnored866 = 866;
constexpr unsigned MsgStateWindowFlags = 26025; // the states window's "Upd vars": nothing to do here

constexpr int MenuRowOffset = 80; // right clicks below panel top + 80 are in the lower panel
constexpr int PopupRowOffset = 8; // tool-button popups open at panel top - 8
constexpr int MinCommandLineHeight = 100;
constexpr int MinPaneHeight = 20;
constexpr int MinPanelHeight = 106;
constexpr int MinEditorColumn = 251;
constexpr int MaxEditorColumn = 410;
constexpr int RightColumnInset = 55;
constexpr int FunctionBarRightInset = 60;
constexpr int MessagePaneRightInset = 65;
constexpr unsigned MenuChecked = plat::MfChecked;

constexpr plat::Colorref AxisErrorRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref AxisErrorBoot = plat::rgb(100, 100, 0);
constexpr plat::Colorref AxisErrorClear = plat::rgb(0, 120, 0);
constexpr plat::Colorref KslLineBackground = plat::rgb(190, 220, 220);

enum : unsigned {
    CmdComSetup = 40001,
    CmdComStatus = 40002,
    CmdReload = 40003,
    CmdWintvo = 40004,
    CmdShowCommandLine = 40005,
    CmdPlotViewer = 40006,
    CmdRecordTable = 40007,
    CmdVerifyDb = 40095,
    CmdVerifySystem = 2290,
    CmdBootMdp = 2264,
    CmdBootAltera = 2265,
    CmdAutoLoad = 40092,
    CmdBootKsl = 40093,
    CmdTonmap = 40008,
    CmdKeyboardMode = 40009,
    CmdKslLine = 40010,
    CmdResetController = 40011,
    CmdTogglePage = 40012,
    CmdEditor = 40013,
    CmdSaveCompare = 40022,
    CmdMessagesPopup = 40023,
    CmdSpeedometer = 40024,
    CmdStepGenerator = 40025,
    CmdStates = 40026,
    CmdTaskList = 40027,
    CmdWorkDirPopup = 40028,
    CmdDcbl = 40029,
    CmdEncoder = 40089,
    CmdHelp = 40094,
    CmdArrayMenu = 40096,
    CmdAxesMenu = 40097,
    CmdSaveParamFile = 2294,
    CmdLoadParamFile = 2295,
    CmdHistoryStart = 2124,
    CmdHistoryStop = 2125,
    CmdHistoryView = 2126,
    CmdKslLineMenu = 2127,
    CmdConnect = 2225,
    CmdDisconnect = 2226,
    CmdEthernetReconnect = 40091,
    CmdSpeedometerMenu = 2244,
    CmdStepGeneratorMenu = 2245,
    CmdPagePg = 2246,
    CmdPageVars = 2247,
    CmdScopeFloat = 2284,
    CmdEmergencyStop = 2285,
    CmdGlintor = 2286,
    CmdFreqAnal = 2304,
    CmdLoopConstruct = 2305,
    CmdPrecisionNormal = 2324,
    CmdPrecisionHigh = 2325,
    CmdMoveP2p = 2824,
    CmdMoveTable1 = 2834,
    CmdMoveTable8 = 2841,
    CmdSetAllFirst = 2874,
    CmdSetAllLast = 2878,
    CmdMoveHelp = 2894,
    CmdStatistics = 2224,
    CmdNetExplorer = 40090,
    CmdSerialPorts = 2227,
    CmdRegistryPath = 2287,
    CmdPortsDetails = 2316,
    CmdMenuBar = 2924,
    CmdToolBar = 2925,
    CmdStatusBar = 2926,
};

struct ToolProgram {
    unsigned id;
    const char* name;
};
constexpr ToolProgram ToolPrograms[] = {
    {CmdWintvo, "wintvo"}, {CmdGlintor, "glintor"}, {CmdTonmap, "tonmap"}};

void checkMenu(plat::Menu* m, unsigned id, bool on) {
    if (m != nullptr) m->checkItem(id, on);
}
void enableMenu(plat::Menu* m, unsigned id, bool on) {
    if (m != nullptr) m->enableItem(id, on);
}

// Three quarters of each channel: the dim half of the error label's blink.
plat::Colorref dimmed(plat::Colorref c) {
    return plat::rgb(plat::redOf(c) * 3 / 4, plat::greenOf(c) * 3 / 4, plat::blueOf(c) * 3 / 4);
}

void setItemPage(GuiObj* item, int page) {
    if (item != nullptr) item->page = page;
}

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

// ---- commands ----------------------------------------------------------------------------------

void mywindow::onCommand(unsigned id, plat::WParam wParam, plat::LParam lParam) {
    if (offerCommand(static_cast<uint32_t>(wParam))) return;
    if (runServiceCommand(id) || runFileCommand(id) || runToolCommand(id) || runPanelCommand(id) ||
        runViewCommand(id) || runMoveAreaCommand(id))
        return;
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
    // The record sessions of the network object come next.
    if (netObject_ != nullptr && onRecordSessionsMenu(*netObject_, id, this->id()) != 0) return true;
    return false;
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

bool mywindow::runFileCommand(unsigned id) {
    return runLinkCommand(id) || runNetWindowCommand(id) || runBootCommand(id);
}

// The link: its setup, the database, connect and disconnect.
bool mywindow::runLinkCommand(unsigned id) {
    myXNR* net = netObject_;
    switch (id) {
    case CmdComSetup:
        if (net != nullptr) net->openComSetup(false);
        return true;
    case CmdRegistryPath: {
        std::string root;
        if (net != nullptr)
            net->withDatabase([&root](const XnrDataBase* db) {
                if (db != nullptr) root = db->rootDir();
            });
        if (openRegistryUpdate(this, root) == 1) reloadDatabase();
        return true;
    }
    case CmdReload:
        reloadDatabase();
        return true;
    case CmdConnect:
        if (net != nullptr) net->openCommunication();
        onLinkState();
        return true;
    // Without an Ethernet link there is no socket to reconnect: nothing happens.
    case CmdEthernetReconnect:
        if (net != nullptr) net->openSocket();
        onLinkState();
        return true;
    case CmdDisconnect:
        if (net != nullptr) net->closeCommunication();
        onLinkState();
        return true;
    default:
        return false;
    }
}

// The network object's windows: statistics, status, ports, records, checks.
bool mywindow::runNetWindowCommand(unsigned id) {
    myXNR* net = netObject_;
    switch (id) {
    case CmdStatistics:
        if (net != nullptr) net->openStatistics();
        return true;
    case CmdComStatus:
        if (net != nullptr) net->openStatusWindow();
        return true;
    case CmdNetExplorer:
        if (net != nullptr) net->openNetworkExplorer();
        return true;
    case CmdSerialPorts:
        listPortsInPane();
        return true;
    case CmdPortsDetails:
        if (net != nullptr) {
            const plat::Rect r = windowRect();
            net->openPortsDetails(r.left + 40, r.top + 40);
        }
        return true;
    case CmdRecordTable:
        if (net != nullptr) net->openRecordTable(this->id(), 0);
        if (net != nullptr) fillRecordSessionsMenus(*net);
        return true;
    case CmdVerifyDb:
        // The verification opens its result window itself.
        if (net != nullptr) net->verifyDb(0, ComSlaveCount - 1, true);
        return true;
    case CmdVerifySystem:
        if (net != nullptr) net->openSystemConfig();
        return true;
    default:
        return false;
    }
}

// The boot and load windows of the current axis's controller.
bool mywindow::runBootCommand(unsigned id) {
    myXNR* net = netObject_;
    switch (id) {
    case CmdBootMdp:
        if (net != nullptr) net->openBootWindow(context_.currentAxis);
        return true;
    case CmdBootKsl:
        if (net != nullptr) net->openKslWindow(context_.currentAxis);
        return true;
    case CmdBootAltera:
        if (net != nullptr) net->openAlteraWindow(context_.currentAxis);
        return true;
    case CmdAutoLoad:
        if (net != nullptr) net->openAutoLoadWindow(context_.currentAxis);
        return true;
    default:
        return false;
    }
}

bool mywindow::runToolCommand(unsigned id) {
    for (const auto& t : ToolPrograms) {
        if (t.id != id) continue;
        if (netObject_ != nullptr && netObject_->runToolProcess(t.name, 0) < 0)
            logDebug(MainWindowCommandsTag, "no free tool slot for %s", t.name);
        return true;
    }
    return runToolWindowCommand(id) || runControllerCommand(id);
}

// The tool windows: plots, analysis, editor, scope, command line, help.
bool mywindow::runToolWindowCommand(unsigned id) {
    switch (id) {
    case CmdPlotViewer:
        startPlotViewer("");
        return true;
    case CmdFreqAnal:
        openFreqAnal();
        return true;
    case CmdLoopConstruct:
        setLoopSampleRateSource([this] {
            return getSlaveSampleRate(context_.currentAxis, netObject_, context_.currentAxisPrefix);
        });
        openLoopConstruct(this);
        return true;
    case CmdDcbl:
        openDcblWindow();
        return true;
    case CmdEncoder:
        openEncWindow();
        return true;
    case CmdEditor:
        if (editor == nullptr) return true;
        if (!editor->isFloating())
            editor->toggleFloat();
        else
            editor->show(plat::SwRestore);
        return true;
    case CmdScopeFloat:
        if (scope != nullptr) scope->toggleFloat();
        return true;
    case CmdShowCommandLine:
        showCommandLine();
        return true;
    case CmdHelp:
        openHelp(HelpMainPage, "");
        return true;
    case CmdTaskList:
        openTaskList();
        return true;
    default:
        return false;
    }
}

// What acts on the controller: stop, reset, parameter files, message history.
bool mywindow::runControllerCommand(unsigned id) {
    switch (id) {
    case CmdEmergencyStop:
        if (axisTable_ != nullptr) axisTable_->runFunction(1);
        return true;
    case CmdResetController:
        resetController(context_.currentAxis);
        return true;
    case CmdSaveParamFile:
    case CmdLoadParamFile:
        chooseParameterFile(id == CmdLoadParamFile);
        return true;
    case CmdHistoryStart:
        startMessageHistory();
        return true;
    case CmdHistoryStop:
        stopMessageHistory();
        return true;
    case CmdHistoryView:
        viewMessageHistory();
        return true;
    default:
        return false;
    }
}

bool mywindow::runPanelCommand(unsigned id) {
    switch (id) {
    case CmdKeyboardMode:
        context_.keyboardMode = toolBar.isChecked(CmdKeyboardMode) ? 1 : 0;
        if (context_.keyboardMode != 0) toolBar.setChecked(CmdKslLine, false);
        return true;
    case CmdKslLineMenu:
        toggleToolButton(CmdKslLine);
        onKslCommandLine();
        return true;
    case CmdKslLine:
        onKslCommandLine();
        return true;
    case CmdTogglePage:
        setPageMode((modeFlags & 1u) != 0 ? 0 : 1);
        return true;
    case CmdPagePg:
        setPageMode(0);
        return true;
    case CmdPageVars:
        setPageMode(1);
        return true;
    case CmdSpeedometerMenu:
        toggleToolButton(CmdSpeedometer);
        onSpeedometerButton(CmdSpeedometer);
        return true;
    case CmdStepGeneratorMenu:
        toggleToolButton(CmdStepGenerator);
        onSpeedometerButton(CmdStepGenerator);
        return true;
    case CmdSpeedometer:
    case CmdStepGenerator:
        onSpeedometerButton(id);
        return true;
    case CmdPrecisionNormal:
        setPrecision(0);
        return true;
    case CmdPrecisionHigh:
        setPrecision(1);
        return true;
    case CmdMessagesPopup:
        popupAtPanel(messagesPopup != nullptr ? messagesPopup : findPopupWithItem(CmdHistoryStart), 375);
        return true;
    case CmdWorkDirPopup:
        popupAtPanel(workDirMenu() != nullptr ? workDirMenu()->getPopup() : workDirPopup, 515);
        return true;
    case CmdArrayMenu:
        popupAtPanel(arrayWindows != nullptr ? arrayWindows->menu() : arrayWindowsPopup, 705);
        return true;
    case CmdAxesMenu:
        popupAtPanel(axesWindows != nullptr ? axesWindows->menu() : axesWindowsPopup, 745);
        return true;
    default:
        return runPanelButton(id);
    }
}

bool mywindow::runViewCommand(unsigned id) {
    switch (id) {
    case CmdMenuBar:
        toggleMenuBar();
        return true;
    case CmdToolBar:
        toggleToolBar();
        return true;
    case CmdStatusBar:
        toggleStatusBar();
        return true;
    default:
        return false;
    }
}

bool mywindow::runMoveAreaCommand(unsigned id) {
    if (id == CmdMoveP2p) {
        modeFlags &= ~2u;
        varTableNumber = 0;
        applyModeFlags();
        return true;
    }
    if (id >= CmdMoveTable1 && id <= CmdMoveTable8) {
        modeFlags |= 2u;
        varTableNumber = static_cast<int>(id - CmdMoveTable1);
        applyModeFlags();
        return true;
    }
    if (id >= CmdSetAllFirst && id <= CmdSetAllLast) {
        applyToChosenTable(static_cast<int>(id - CmdSetAllFirst));
        return true;
    }
    if (id == CmdMoveHelp) {
        openHelp(HelpMainPage, HelpTopicVariableList);
        return true;
    }
    return false;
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
    // Only the check marks: the greyed "Axis configuration..." item shares 2324.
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

bool mywindow::runPanelButton(unsigned id) {
    AxisVarTable* t = axisTable_;
    if (runPanelChoice(id)) return true;
    switch (id) {
    case CmdPanelEn:
        if (t != nullptr) axisEnabled() ? disableAxis() : enableAxis();
        return true;
    case CmdPanelStop:
        if (t == nullptr) return true;
        if (t->hasVar(RowP2pSt)) t->writeU32(RowP2pSt, 0);
        t->writeU32(RowStopM, 1);
        return true;
    case CmdPanelP2P:
        onP2pButton();
        return true;
    case CmdPanelZero:
        if (t != nullptr) t->writeDouble(RowLocatePos, 0.0, 0, 0);
        setFocus();
        return true;
    case CmdPanelInit:
        if (t != nullptr) t->runFunction(FuncInitExec);
        return true;
    case CmdPanelMove:
        if (t != nullptr) t->runFunction(FuncMoveExe);
        return true;
    case CmdPanelStepLeft:
    case CmdPanelStepRight:
        stepTravel(id == CmdPanelStepRight ? 1 : -1);
        return true;
    case CmdPanelXyPlain:
        openXyPlain();
        return true;
    case CmdPanelP2pView:
        runMoveAreaCommand(CmdMoveP2p);
        return true;
    case CmdPanelEncRes:
        openEncoderResolution();
        return true;
    default:
        return false;
    }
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

// ---- mode refresh ------------------------------------------------------------------------------

void mywindow::applyModeFlags() {
    const int page = (modeFlags & 1u) != 0 ? 1 : 0;
    baseWnd::currentPage = page;
    pageChoice = page;
    checkMenu(menuBarMenu.get(), CmdPageVars, page == 1);
    checkMenu(menuBarMenu.get(), CmdPagePg, page == 0);
    const bool xyDocked = xyPlain != nullptr && !xyPlain->isFloating();
    const bool tableMode = (modeFlags & 2u) != 0;
    if (xyDocked || tableMode) {
        toolBar.setChecked(CmdSpeedometer, false);
        toolBar.setChecked(CmdStepGenerator, false);
    }
    setMoveAreaButtonsEnabled(!xyDocked && !tableMode);
    setGroupPage(p2pItems, xyDocked || tableMode ? PageHidden : AllPages);
    for (int n = 0; n < static_cast<int>(varTableItems.size()); ++n) {
        const bool shown = !xyDocked && tableMode && n == varTableNumber;
        setGroupPage(varTableItems[static_cast<size_t>(n)], shown ? AllPages : PageHidden);
    }
    for (size_t n = 0; n < tableButtons.size(); ++n) {
        if (tableButtons[n] == nullptr) continue;
        tableButtons[n]->setChecked(!xyDocked && tableMode && static_cast<int>(n) == varTableNumber);
        tableButtons[n]->show(xyDocked ? plat::SwHide : plat::SwShowNoActivate);
    }
    for (DrCButton* b : moveAreaButtons) {
        if (b == nullptr) continue;
        setItemPage(b, xyDocked ? PageHidden : AllPages);
    }
    updateStepGenerator();
    showPage();
    updateSpeedometer();
    focusFieldAt(-20000, -20000);
}

void mywindow::setMoveAreaButtonsEnabled(bool on) {
    toolBar.setEnabled(CmdSpeedometer, on);
    toolBar.setEnabled(CmdStepGenerator, on);
    enableMenu(menuBarMenu.get(), CmdSpeedometerMenu, on);
    enableMenu(menuBarMenu.get(), CmdStepGeneratorMenu, on);
}

// Choice c of the widget menu (0 general, 1 axis variable, 3 signed decimal,
// 4 hex) for every widget of the chosen table.
void mywindow::applyToChosenTable(int choice) {
    const WidgetRange r = varTables[static_cast<size_t>(std::clamp(varTableNumber, 0, 7))];
    for (int k = r.first; k < r.end && k < widgetCount(); ++k)
        setWidgetDisplay(choice, k);
    invalidate();
}

void mywindow::updateSpeedometer() {
    const bool on = toolBar.isChecked(CmdSpeedometer);
    if (speedometer != nullptr) speedometer->setSuspended(on ? 0 : 1);
    if (speedometerScale != nullptr) speedometerScale->setSuspended(on ? 0 : 1);
    setGroupPage(speedometerItems, on ? AllPages : PageHidden);
    checkMenu(menuBarMenu.get(), CmdSpeedometerMenu, on);
    for (plat::Button* b : gaugeRadios)
        if (b != nullptr) b->show(on ? plat::SwShowNoActivate : plat::SwHide);
    showPage();
}

namespace {
// The step generator's "Set scope": the names in channel order, per-channel
// values 0.
void kestraTuningScopeShow(ScopeTool* scope, const std::vector<std::string>& names, double timeScale,
                           uint32_t tool) {
    std::array<std::string, ScopeMaxChannels> channels{};
    for (size_t i = 0; i < names.size() && i < channels.size(); ++i)
        channels[i] = names[i];
    scope->showVariables(channels, timeScale, tool, {});
}
} // namespace

void mywindow::updateStepGenerator() {
    const bool on = toolBar.isChecked(CmdStepGenerator);
    if (on && stepGenerator == nullptr) {
        setTuningScopeShow(&kestraTuningScopeShow);
        auto gen = std::make_unique<ISTEPGEN>(axisTable_, scope);
        plat::CreateParams p;
        p.className = StepGenClassName;
        p.style = plat::WsChild | plat::WsVisible;
        p.parent = this;
        p.rect = {moveArea.left + StepGenOffset.x, moveArea.top + StepGenOffset.y,
                  moveArea.left + StepGenOffset.x + StepGenWidth,
                  moveArea.top + StepGenOffset.y + StepGenHeight};
        if (gen->create(p)) stepGenerator = std::move(gen);
        checkMenu(menuBarMenu.get(), CmdStepGeneratorMenu, stepGenerator != nullptr);
    } else if (!on && stepGenerator != nullptr) {
        stepGenerator->sendMessage(plat::WmClose);
        stepGenerator.reset();
        if (speedometer != nullptr) speedometer->setSuspended(0);
        checkMenu(menuBarMenu.get(), CmdStepGeneratorMenu, false);
    }
    // The two gantry choices sit where the step generator shows.
    for (size_t k = 2; k < travelRadios.size(); ++k)
        if (travelRadios[k] != nullptr)
            travelRadios[k]->show(stepGenerator != nullptr ? plat::SwHide : plat::SwShowNoActivate);
}

// ---- menus of the right button and the bars ----------------------------------------------------

void mywindow::showMoveAreaMenu(int x, int y) {
    const bool tableMode = (modeFlags & 2u) != 0;
    plat::Menu m;
    m.appendItem(CmdMoveP2p, "Point to point", tableMode ? 0u : MenuChecked);
    for (int n = 0; n < 8; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "Variable table %d", n + 1);
        m.appendItem(CmdMoveTable1 + static_cast<unsigned>(n), text,
                     tableMode && n == varTableNumber ? MenuChecked : 0u);
    }
    if (tableMode) {
        m.appendSeparator();
        m.appendItem(2874, "Set all general variable");
        m.appendItem(2875, "Set all axis variable");
        m.appendItem(2877, "Set all display Decimal");
        m.appendItem(2878, "Set all display Hex");
    }
    m.appendSeparator();
    m.appendItem(CmdMoveHelp, "Help...");
    plat::Point p{x, y};
    clientToScreen(p);
    plat::trackPopupMenu(m, p.x, p.y, *this);
}

void mywindow::showBarMenu(int x, int y) {
    plat::Menu m;
    m.appendItem(CmdMenuBar, "Menu bar", menuBarShown != 0 ? MenuChecked : 0u);
    m.appendItem(CmdToolBar, "Tool bar", toolBarShown != 0 ? MenuChecked : 0u);
    m.appendItem(CmdStatusBar, "Status bar", statusBarShown != 0 ? MenuChecked : 0u);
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

// ---- axis error, status line, message pane ---------------------------------------------------

void mywindow::showSlaveState(int code, int slave) {
    showAxisError(code, slave);
}

int mywindow::onKey(int code) {
    return focusedField() >= 0 ? GuiMainPar::onKey(code) : 0;
}

void mywindow::showAxisError(int code, int slave) {
    if (slave != context_.currentAxis || axisErrorLabel == nullptr) return;
    if (code == 0) {
        if (lastAxisErrorCode != 0) axisErrorLabel->setTextColor("", AxisErrorClear, this);
        lastAxisErrorCode = 0;
        return;
    }
    if (code != lastAxisErrorCode) {
        const std::string text =
            comErrorText(static_cast<ComErrorCode>(code), std::string(), slave, netObject_);
        axisErrorColour_ = code == AxisBootMode ? AxisErrorBoot : AxisErrorRed;
        axisErrorLabel->setTextColor(text.c_str(), axisErrorColour_, this);
        lastAxisErrorCode = code;
        blinkPhaseShown_ = lampBlinkPhase();
        return;
    }
    const int phase = lampBlinkPhase();
    if (phase == blinkPhaseShown_) return;
    blinkPhaseShown_ = phase;
    const plat::Colorref c = phase != 0 ? dimmed(background()) : axisErrorColour_;
    axisErrorLabel->setTextColor(axisErrorLabel->text.c_str(), c, this);
}

void mywindow::showStatus() {
    std::string path;
    if (netObject_ != nullptr) netObject_->loadDbFile(path);
    if (statusBarShown != 0 && statusBar.alive()) statusBar.setText(0, path);
    // The message-history file of the parameter-window tools does not exist in
    // this build, so no history is ever open.
    const bool historyOpen = false;
    enableMenu(menuBarMenu.get(), CmdHistoryStart, !historyOpen);
    enableMenu(menuBarMenu.get(), CmdHistoryStop, historyOpen);
}

void mywindow::listPortsInPane() {
    std::vector<USSerInfo> ports;
    const int rc = listSerialPorts(ports, 1);
    if (rc != 0) {
        printLine("Fail to list the serial ports (" + std::to_string(rc) + ")", plat::rgb(255, 0, 0));
        return;
    }
    for (const USSerInfo& p : ports)
        printLine("COM" + std::to_string(p.port) + ": " + p.name + (p.usb != 0 ? " (USB)" : ""),
                  plat::rgb(0, 0, 100));
    if (ports.empty()) printLine("No serial port found", plat::rgb(0, 0, 100));
    if (netObject_ != nullptr) netObject_->setSerialPorts(std::move(ports));
}

void mywindow::printLine(const std::string& text, uint32_t colour) {
    if (commandLine == nullptr) {
        logDebug(MainWindowCommandsTag, "%s", text.c_str());
        return;
    }
    // A docked pane squeezed below a readable height first gets room.
    if (commandLine->parent() == this && commandLine->alive() &&
        commandLine->rectInParent().height() < MinCommandLineHeight) {
        const plat::Rect c = clientRect();
        const plat::Rect w = windowRect();
        const int grow = MinCommandLineHeight - commandLine->rectInParent().height();
        if (c.height() > 0) moveWindow({w.left, w.top, w.right, w.bottom + grow});
    }
    commandLine->printColoured(text, colour);
}

void mywindow::showTextLine(const std::string& text, uint32_t colour) {
    printLine(text, colour);
}

void mywindow::showTextLine(const char* text, plat::Colorref colour) {
    printLine(text != nullptr ? text : "", colour);
}

void mywindow::applyBackground() {
    GuiMainPar::applyBackground();
    if (speedometer != nullptr && speedometer->gauge() != nullptr) invalidate();
}

// ---- tool windows ------------------------------------------------------------------------------

void mywindow::openDcblWindow() {
    if (dcblWindow != nullptr) {
        dcblWindow->show(plat::SwRestore);
        dcblWindow->setForeground();
        return;
    }
    DcblHostCallbacks cb;
    cb.openCloseLoopTest = [this] {
        openFreqAnal();
        if (freqAnal != nullptr) freqAnal->selectCurrentCloseLoopTest();
    };
    cb.openStepperTest = [this] {
        openFreqAnal();
        if (freqAnal != nullptr) freqAnal->selectStepperDcblTest();
    };
    cb.openHelp = [this] { openHelp(DcblHelpPage, ""); };
    cb.jumpAspiSlave = [this] { jumpToAspiSlave(); };
    cb.openEncoderResolution = [this] { openEncoderResolution(); };
    cb.openFilters = [this] { openFilterWindow(0); };
    cb.disableAxis = [this] { disableAxis(); };
    cb.sampleRate = [this] { return slaveSampleRate_ > 0 ? slaveSampleRate_ : 20000.0; };
    cb.recordVariables = [this](const std::vector<std::string>& names) {
        if (netObject_ == nullptr) return false;
        for (size_t i = 0; i < names.size(); ++i)
            if (addVariableToRecord(*netObject_, names[i], i == 0 ? 1 : 0, id()) < 0) return false;
        return true;
    };
    registerKestraTuningScopes();
    auto w = std::make_unique<DCBLWIN>(this, netObject_, std::move(cb));
    plat::CreateParams p;
    p.className = DcblClassName;
    p.style = plat::WsOverlappedWindow;
    p.rect = DcblCreateRect;
    if (!w->create(p)) {
        showOsError(DcblOpenFailText, 0x10);
        return;
    }
    w->show(plat::SwShowNormal);
    dcblWindow = std::move(w);
}

void mywindow::openEncWindow() {
    if (encWindow != nullptr) {
        encWindow->show(plat::SwRestore);
        encWindow->setForeground();
        return;
    }
    registerKestraTuningScopes();
    auto w = std::make_unique<ENCWIN>(
        this, netObject_, [this](plat::Window* caller) { focusAxisList(caller); },
        [this] { openEncoderResolution(); });
    plat::CreateParams p;
    p.className = EncClassName;
    p.style = plat::WsOverlappedWindow;
    p.rect = EncCreateRect;
    if (!w->create(p)) {
        showOsError(EncOpenFailText, 0x10);
        return;
    }
    w->show(plat::SwShowNormal);
    encWindow = std::move(w);
}

namespace {

// The message pane as the printl interpreter's output.
class PanePrintlOutput : public TermOutput {
  public:
    explicit PanePrintlOutput(DrTextWindow* pane) : pane_(pane) {}
    void printLine(const char* text, uint32_t colour, int) override {
        if (pane_ != nullptr) pane_->printColoured(text, colour);
    }

  private:
    DrTextWindow* pane_;
};

} // namespace

void mywindow::runPrintlLine(int slot) {
    if (netObject_ == nullptr) return;
    PanePrintlOutput out(commandLine);
    netObject_->printlStore().dispatch(slot, out);
}

FreqAnal* mywindow::openFreqAnalJunior() {
    openFreqAnal();
    return freqAnal;
}

FreqAnal* mywindow::currentFreqAnal() {
    return freqAnal;
}

void mywindow::openFreqAnal() {
    // One closed a moment ago, whose end has not come in yet, makes way.
    if (freqAnal != nullptr && !freqAnal->alive()) delete freqAnal;
    if (freqAnal != nullptr) {
        freqAnal->show(plat::SwRestore);
        freqAnal->setForeground();
        return;
    }
    auto w = std::make_unique<MyFreqAnal>(this, FreqAnalBackground, netObject_, &freqAnal);
    plat::CreateParams p;
    p.className = FreqAnalClassName;
    p.title = FreqAnalTitle;
    p.style = plat::WsOverlappedWindow;
    p.rect = FreqAnalCreateRect;
    if (!w->create(p)) {
        freqAnal = nullptr;
        showOsError(FreqAnalOpenFailText, 0x10);
        return;
    }
    // Created hidden: it shows once it is complete.
    w->show(plat::SwShow);
    freqAnal = w.release();
}

bool mywindow::showHistoryPane(const std::string& text) {
    if (!statusBar.alive()) return false;
    statusBar.setText(1, text);
    return true;
}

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

// F9: the open tool windows in a fixed order, the main window first.
void mywindow::raiseNextToolWindow() {
    std::vector<plat::Window*> list{this};
    if (editor != nullptr && editor->isFloating()) list.push_back(editor);
    for (plat::Window* w :
         {static_cast<plat::Window*>(dcblWindow.get()), static_cast<plat::Window*>(encWindow.get()),
          static_cast<plat::Window*>(freqAnal)})
        if (w != nullptr && w->alive()) list.push_back(w);
    if (++toolWindowStep >= static_cast<int>(list.size())) toolWindowStep = 0;
    plat::Window* w = list[static_cast<size_t>(toolWindowStep)];
    w->show(plat::SwRestore);
    w->setForeground();
}

// ---- layout -----------------------------------------------------------------------------------

void mywindow::layout() {
    const plat::Rect c = clientRect();
    if (c.width() <= 0) return;
    if (statusBar.alive() && statusBarShown != 0)
        statusBar.moveWindow({0, c.bottom - statusBarHeight, c.right, c.bottom});
    if (toolBar.alive() && toolBarShown != 0)
        toolBar.moveWindow({0, 0, c.right, toolBar.windowRect().height()});
    layoutRightColumn(c.width());
    layoutEditorAndBar(c.width());
    layoutGenericColumns();
    layoutMoveArea();
    layoutMessagePane(c.width(), c.height());
}

// The right column ("En", "Stop", the state lamps, their frame and images)
// keeps its distance from the right edge.
void mywindow::layoutRightColumn(int width) {
    if (enButton == nullptr) return;
    const plat::Rect r = enButton->rectInParent();
    const int edge = r.left - 30; // lamps and their labels sit left of the buttons
    const int dx = width - RightColumnInset - rightColumnOverflow() - r.left;
    if (dx == 0) return;
    for (plat::Button* b : {enButton, stopButton}) {
        if (b == nullptr) continue;
        const plat::Rect br = b->rectInParent();
        b->moveWindow({br.left + dx, br.top, br.right + dx, br.bottom});
    }
    auto dc = beginDraw();
    for (const auto& l : lamps())
        if (l->x >= edge) l->move(dc.get(), dx, 0, background(), false);
    for (const auto& s : labels())
        if (s->x >= edge && s.get() != axisErrorLabel)
            s->move(dc.get(), s->x + dx, s->y, false, background());
    for (const auto& i : images())
        if (i->x >= edge && i.get() != nameListMarker) i->move(dc.get(), dx, 0, background(), false);
    endDraw(dc);
    invalidate();
}

void mywindow::layoutEditorAndBar(int width) {
    const int right = width - FunctionBarRightInset;
    if (editor != nullptr && !editor->isFloating() && editor->alive())
        editor->moveWindow({editorColumnWidth, panelTop + 66, right, std::max(scopeRect.top, panelTop + 67)});
    if (functionBar != nullptr && functionBar->alive()) {
        const plat::Rect f = functionBar->rectInParent();
        functionBar->moveWindow({functionBarLeft, f.top, std::max(right, functionBarLeft + 1), f.bottom});
    }
}

// The generic variable columns follow the editor column's width; widgets that
// would reach into the move area go off their page.
void mywindow::layoutGenericColumns() {
    const int column = ((editorColumnWidth - 10) / 2) / 8 * 8 + 4;
    const int gap = column >= 141 ? 16 : 0;
    for (const WidgetRange* r : {&page0GenVars, &page1GenVars}) {
        for (int k = r->first; k < r->end && k < widgetCount(); ++k) {
            auto* w = dynamic_cast<PARVAR*>(widget(k));
            if (w == nullptr || w->nameField() == nullptr || w->field(0) == nullptr) continue;
            TextButton* name = w->nameField();
            TextButton* value = w->field(0);
            if (name->bottom > lowerTop) {
                w->page = static_cast<int8_t>(HiddenPage);
                name->page = HiddenPage;
                value->page = HiddenPage;
                continue;
            }
            const int x = name->left;
            name->place(x, name->top, x + column, name->bottom, name->shown != 0);
            value->place(x + column + gap, value->top, x + 2 * column + gap, value->bottom,
                         value->shown != 0);
        }
    }
}

void mywindow::layoutMoveArea() {
    if (xyPlain != nullptr && !xyPlain->isFloating() && xyPlain->alive())
        xyPlain->moveWindow({moveArea.left - XyPlainGrowLeft, moveArea.top - XyPlainGrowTop,
                             moveArea.right + XyPlainGrowRight, moveArea.bottom + XyPlainGrowBottom});
    if (stepGenerator != nullptr && stepGenerator->alive()) {
        const int x = moveArea.left + StepGenOffset.x, y = moveArea.top + StepGenOffset.y;
        stepGenerator->moveWindow({x, y, x + StepGenWidth, y + StepGenHeight});
    }
}

// The message pane under the panel and the scope beside it, down to the message top.
void mywindow::layoutMessagePane(int width, int height) {
    const bool scopeDocked = scope != nullptr && scope->alive() && !scope->isFloating();
    if (commandLine != nullptr && commandLine->alive() && commandLine->parent() == this) {
        const int right = scopeDocked ? scopeRect.left - 3 : width - MessagePaneRightInset;
        const int h = std::max(height - statusBarHeight - messageTop - 1, MinPaneHeight);
        commandLine->moveWindow({1, messageTop, std::max(right, 2), messageTop + h});
    }
    if (scopeDocked) {
        const int right = editor != nullptr ? editor->rectInParent().right : width - FunctionBarRightInset;
        scope->moveWindow(
            {scopeRect.left, scopeRect.top, right, std::max(messageTop, scopeRect.top + MinPaneHeight)});
    }
}

// How far the state lamps' labels reach right of the buttons: the column
// stands that much further left, so the labels stay inside the window
// whatever the width of their font.
int mywindow::rightColumnOverflow() const {
    if (enButton == nullptr) return 0;
    const plat::Rect r = enButton->rectInParent();
    int reach = r.right;
    for (const auto& l : lamps())
        if (l != nullptr && l->x >= r.left - 30)
            reach = std::max(reach, l->x + l->size + 3 + l->labelWidth());
    return reach - r.right;
}

plat::Point mywindow::contentSize() const {
    constexpr int margin = 4;
    const int column =
        enButton != nullptr ? enButton->rectInParent().left - 30 : std::numeric_limits<int>::max();
    int right = 0;
    int bottom = messageTop + MinCommandLineHeight;
    const auto take = [&](const GuiObj& item, const plat::Rect& r) {
        // Items of the pages the window shows; hidden ones may wait off the panel.
        if (item.page != AllPages && (item.page < 0 || item.page >= PageCount)) return;
        if (r.left >= column) {
            bottom = std::max(bottom, r.bottom); // the right column follows the right edge
            return;
        }
        if (r.top >= messageTop) return; // under the message pane
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
    };
    for (const auto& l : labels())
        if (l != nullptr && !l->text.empty()) take(*l, l->getRect());
    for (const auto& l : lamps())
        if (l != nullptr)
            take(*l,
                 {l->x - l->size, l->y - l->size, l->x + l->size + 3 + l->labelWidth(), l->y + l->size + 1});
    for (const auto& i : images())
        if (i != nullptr) take(*i, i->rect());
    for (const auto& f : fields())
        if (f != nullptr) take(*f, {f->left, f->top, f->right, f->bottom});
    for (const auto& b : pushButtons())
        if (b.button != nullptr && b.item != nullptr && b.button->alive())
            take(*b.item, b.button->rectInParent());
    for (const auto& b : bitmapButtons())
        if (b != nullptr && b->alive()) take(*b, b->rectInParent());
    const int columnWidth = enButton != nullptr ? RightColumnInset + rightColumnOverflow() + 30 : 0;
    return {right + margin + columnWidth, bottom + margin + statusBarHeight};
}

// A child asks for a pane to grow or shrink (message 19674).
void mywindow::onPaneResize(int delta, int which) {
    switch (which) {
    case 0:
        panelHeight = std::max(panelHeight + delta, MinPanelHeight);
        computeLayout();
        break;
    case 1:
        functionBarLeft = std::max(functionBarLeft + delta, 579);
        break;
    case 2: // only while the bar's extension is open; the bar of this build has none
        return;
    case 3:
        editorColumnWidth = std::clamp(editorColumnWidth + delta, MinEditorColumn, MaxEditorColumn);
        break;
    default:
        return;
    }
    const plat::Rect c = clientRect();
    postToSelf(plat::WmSize, 0, plat::makeLParam(c.width(), c.height()));
}

// ---- close -----------------------------------------------------------------------------------

bool mywindow::closeSequence() {
    if (plat::Window* dialog = editor != nullptr ? editor->context().openDialog : nullptr) {
        dialog->setFocus();
        return false;
    }
    dockAndSaveChildren();
    if (querySaveDiagram() == plat::IdCancel) return false;
    if (editor != nullptr) editor->invalidateObjects();
    // The record sessions end the plot viewer and close its two events.
    if (netObject_ != nullptr)
        netObject_->closeRecordSessions();
    else
        closePlotViewerEvents();
    saveMainState();
    if (commandLine != nullptr) commandLine->saveState();
    if (scope != nullptr) {
        scope->saveSettings(ScopeMainSettingsFile);
        scope->stop(0);
        if (scope->isFloating()) scope->toggleFloat();
    }
    releaseNetworkObject();
    GuiMainPar::windowProc(plat::WmClose, 0, 0);
    return true;
}

// What uses the network object goes first: the scopes stop, the tool windows
// and the analysers go; then the window lets go of the object.
void mywindow::releaseNetworkObject() {
    if (encWindow != nullptr) encWindow->stopScopes();
    if (algRun != nullptr) {
        unregisterWidget(algRun);
        delete algRun;
        algRun = nullptr;
    }
    destroyToolWindows();
    if (netObject_ != nullptr) netObject_->waitIdle(0);
    if (freqAnal != nullptr) {
        freqAnal->destroy();
        delete freqAnal;
        freqAnal = nullptr;
    }
    closeLoopConstruct();
    deleteNetworkObject();
}

int mywindow::querySaveDiagram() {
    return editor != nullptr ? editor->querySave(plat::MbYesNoCancel) : plat::IdYes;
}

// X-Y plain view docked and its state saved; a floating message pane docked.
void mywindow::dockAndSaveChildren() {
    if (xyPlain != nullptr) {
        if (xyPlain->isFloating()) xyPlain->toggleFloat();
        xyPlain->saveState();
    }
}

// The X-Y plain view docked into the move area; a second press leaves the
// open one as it is.
void mywindow::openXyPlain() {
    if (xyPlain != nullptr) {
        if (xyPlain->isFloating()) xyPlain->setForeground();
        return;
    }
    retiredXyPlain_.reset();
    auto view = std::make_unique<XYPLAIN>(this);
    const plat::Rect r{moveArea.left - XyPlainGrowLeft, moveArea.top - XyPlainGrowTop,
                       moveArea.right + XyPlainGrowRight, moveArea.bottom + XyPlainGrowBottom};
    if (view->create(context_.currentAxis, context_.currentAxis, XyPlainPrefixX, XyPlainPrefixY,
                     XyPlainClassName, XyPlainTitle, plat::WsChild | plat::WsVisible, r, this) == 0) {
        showOsError(XyPlainOpenFailText, 0x10);
        return;
    }
    xyPlain = std::move(view);
    xyPlain->raiseAmongSiblings();
    applyModeFlags();
}

void mywindow::destroyToolWindows() {
    // Each slot is emptied before its window is deleted: a window tells of
    // its end while it goes.
    xyPlain.reset();
    retiredXyPlain_.reset();
    if (editor != nullptr && editor->isFloating()) editor->destroy();
    destroyTaskTools();
    destroyServiceWindows();
    helpView_.reset();
    dcblWindow.reset();
    retiredDcbl_.reset();
    encWindow.reset();
    retiredEnc_.reset();
    stepGenerator.reset();
}

// The window lets go of the network object: nothing of it may reach the
// object afterwards. Deleting an owned one closes the link, which tells every
// slave that the program is gone; the working-directory list is written with it.
void mywindow::deleteNetworkObject() {
    myXNR* net = netObject_;
    if (net == nullptr) return;
    if (WorkDirPopup* w = workDirMenu()) {
        w->close();
        w->setNetwork(nullptr);
    }
    if (axisTable_ != nullptr) axisTable_->setNetwork(nullptr);
    forgetWidgets();
    net->setMainWindow(nullptr);
    net->setStatusTerminal(nullptr);
    netObject_ = nullptr;
    net_ = nullptr;
    // A borrowed object stays its caller's.
    ownedNet_.reset();
}

// The registered widgets give their request tags back to the network object
// when they go, so they go while it still exists; the window's pointers to
// them go with them.
void mywindow::forgetWidgets() {
    // The watch windows keep their state files and let their widgets go first.
    closeWatchWindows();
    // The editor deletes its own live widgets.
    if (editor != nullptr) editor->releaseWidgets();
    removeWidgets(0, widgetCount());
    for (XNROBJ** w : {&travelSlider, &countsWidget, &rotaryTypeWidget, &pitchWidget, &aspiBitWidget,
                       &refPosKWidget, &p2pStateWidget, &iFlagWidget, &fclkWidget, &jerkModeLamp})
        *w = nullptr;
    speedometer = nullptr;
    speedometerScale = nullptr;
    targetParam = delayParam = nullptr;
    p2pParams.fill(nullptr);
    axisButtonLampWidgets.fill(nullptr);
    stateLamps.fill(nullptr);
}
