// The main window's command table: one row per command with its menu text,
// tool-bar picture and tip and its handler, and what is built from it: the
// menu bar, the tool bar and the dispatch of a command id. A row's place in
// the table is its place in its menu; its picture is its button's place in
// the tool bar (the bitmap strip is in that order).
//
// GUI thread only.
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comm/comm_constants.h"
#include "comm/ui/my_xnr.h"
#include "kestra/axis_rows.h"
#include "kestra/main_window.h"
#include "kestra/main_window_command_ids.h"
#include "kestra/main_window_internal.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/help_topic.h"
#include "platform/gui/menu.h"
#include "platform/sys/log.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"

namespace {

// The strip's images go by place: the pairs handed to addToolBar hold an id and a style but no
// picture number, so a new button needs its image at the place its row's picture names.
constexpr int CommandBarBitmap = 102;
constexpr int CommandBarImageSize = 20;
constexpr uint32_t CommandBarStyle = 0x0800 | 0x8000 | 0x0100; // flat, transparent, tips

using M = MainMenu;
using W = mywindow;
// Sep draws a line in the menu and BarSep one in the tool bar. They are independent bits: the
// network explorer's row sets both, the record table's row only BarSep.
constexpr unsigned Sep = RowMenuSeparator;
constexpr unsigned BarSep = RowBarSeparator;
constexpr unsigned Check = RowCheckButton;

// A top-level menu and its caption. Messages and Precision have no entry, since they hang inside
// File and View as popups of table rows.
struct BarMenu {
    MainMenu menu;
    const char* text;
};
// The order here is the order on the bar and need not follow the enum. buildMenus uses each menu
// value as an index into an array that ends at MainMenu::Help, so an entry beyond Help would read
// past it.
constexpr BarMenu BarMenus[] = {{M::File, "&File"}, {M::Com, "&Com"},
                                {M::Boot, "&Boot"}, {M::Tools, "&Tools"},
                                {M::View, "&View"}, {M::Configuration, "&Configuration"},
                                {M::Help, "&Help"}};

} // namespace

// Handlers are lambdas without captures because run is a plain function pointer, so the window's
// state reaches them through w. A lookup stops at the first row with the id and a handler: a
// second row with the same id and its own handler would never run. Rows with id 0 only place a
// popup and have no handler. Moving a row within its menu moves the item, while the tool bar
// follows the picture numbers and stays as it is.
const MainCommandRow mywindow::CommandTable[] = {
    // ---- File ----
    {CmdReload, M::File, "&Update database", 0, 2, "Update database",
     [](W& w, unsigned) { w.reloadDatabase(); }},
    {CmdVerifyDb, M::File, "&Verify database...", 0, 27, "Verify database",
     // The verification opens its result window itself.
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->verifyDb(0, ComSlaveCount - 1, true); }},
    {CmdVerifySystem, M::File, "&Verify system...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openSystemConfig(); }},
    {0, M::File, "&Set working directory", Sep, NoPicture, nullptr, nullptr, MainPopup::WorkDir},
    {CmdRegistryPath, M::File, "&Registry path update...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.updateRegistryPath(); }},
    {0, M::File, "&messages to file", Sep, NoPicture, nullptr, nullptr, MainPopup::Messages},
    {CmdMemoryUse, M::File, "View memory use...", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { w.openMemoryView(); }},
    {CmdFlashStructure, M::File, "Show flash memory structure...", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.openLoaderWindow(id); }},
    // ---- File / messages to file ----
    {CmdHistoryStart, M::Messages, "Start messages history", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.startMessageHistory(); }},
    {CmdHistoryStop, M::Messages, "Stop messages history", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.stopMessageHistory(); }},
    {CmdHistoryView, M::Messages, "View messages", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.viewMessageHistory(); }},
    {CmdKslLineMenu, M::Messages, "Enable KSL command line", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { w.toggleToolButton(CmdKslLine); w.onKslCommandLine(); }},
    // ---- Com ----
    {CmdComSetup, M::Com, "Set up...\tCtrl+N", 0, 0, "Communication setup (Ctrl+N)",
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openComSetup(false); }},
    {CmdComStatus, M::Com, "Show com status...", Sep, 1, "communication status window",
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openStatusWindow(); }},
    {CmdStatistics, M::Com, "Statistics...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openStatistics(); }},
    {CmdConnect, M::Com, "&Open Communication", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openCommunication(); w.onLinkState(); }},
    {CmdDisconnect, M::Com, "&Close Communication", 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->closeCommunication(); w.onLinkState(); }},
    {CmdSerialPorts, M::Com, "&View system ports ...", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { w.listPortsInPane(); }},
    {CmdNetExplorer, M::Com, "&Network explorer ...", Sep | BarSep, 22, "Network explorer...",
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openNetworkExplorer(); }},
    // Without an Ethernet link there is no socket to reconnect: the user is
    // told so, instead of choosing an item that does nothing.
    {CmdEthernetReconnect, M::Com, "&Reconnect", 0, 23, "Reconnect",
     [](W& w, unsigned) { w.reconnectSocket(); }},
    {CmdPortsDetails, M::Com, "&Ports details...", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { w.openPortsDetails(); }},
    // ---- Boot ----
    {CmdBootMdp, M::Boot, "&MDP ...\tCtrl+B", 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openBootWindow(w.context_.currentAxis); }},
    {CmdBootKsl, M::Boot, "&KSL ...\tCtrl+U", 0, 25, "KSL ...",
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openKslWindow(w.context_.currentAxis); }},
    {CmdBootAltera, M::Boot, "&ALTERA ...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openAlteraWindow(w.context_.currentAxis); }},
    {CmdBootTables, M::Boot, "&Tables ...", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.openLoaderWindow(id); }},
    {CmdBootId, M::Boot, "&Id + baud rate + CAN + boot delay...", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.openLoaderWindow(id); }},
    {CmdBootEthernet, M::Boot, "&Ethernet setting...", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.openLoaderWindow(id); }},
    {CmdBootProtected, M::Boot, "&Protected firmware name...", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.openLoaderWindow(id); }},
    {CmdAutoLoad, M::Boot, "Auto load programs...", Sep, 24, "Auto load programs to controller...",
     [](W& w, unsigned) { if (w.netObject_ != nullptr) w.netObject_->openAutoLoadWindow(w.context_.currentAxis); }},
    {CmdResetController, M::Boot, "Reset controller", Sep | BarSep, 10, "Reset controller",
     [](W& w, unsigned) { w.resetController(w.context_.currentAxis); }},
    // ---- Tools ----
    {CmdWintvo, M::Tools, "TVO...", 0, 3, "TVO ...", [](W& w, unsigned) { w.runToolProgram("wintvo"); }},
    {CmdGlintor, M::Tools, "Glintor...", 0, NoPicture, nullptr, [](W& w, unsigned) { w.runToolProgram("glintor"); }},
    {CmdTonmap, M::Tools, "Frequency analyzer...", Sep, 7, "Frequency analyzer",
     [](W& w, unsigned) { w.runToolProgram("tonmap"); }},
    {CmdFreqAnal, M::Tools, "Frequency analyzer junior...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.openFreqAnal(); }},
    {CmdLoopConstruct, M::Tools, "Loop constructor...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.openLoopConstructor(); }},
    {CmdPlotViewer, M::Tools, "Graph plot view...\tCtrl+G", Sep, 5, "Graph plot view (Ctrl+G)",
     [](W&, unsigned) { startPlotViewer(""); }},
    {0, M::Tools, "Data collection", 0, NoPicture, nullptr, nullptr, MainPopup::Sessions},
    {CmdRecordTable, M::Tools, "Record (Data collection)...", BarSep, 6, "Record (Data collection)",
     [](W& w, unsigned) { w.openRecordTable(); }},
    {CmdScopeFloat, M::Tools, "Scope...\tF4", 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.scope != nullptr) w.scope->toggleFloat(); }},
    {CmdXyScope, M::Tools, "X-Y Scope...", 0, NoPicture, nullptr, [](W& w, unsigned) { w.openXyScope(); }},
    {CmdSaveCompare, M::Tools, "Save/Compare parameters ...", Sep | BarSep, 13,
     "Save/Compare parameters (KSL file: init.* and/or flash)",
     [](W& w, unsigned) { w.openBse(w.context_.currentAxis); }},
    {CmdSaveParamFile, M::Tools, "Save parameters from RAM to file ...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.chooseParameterFile(false); }},
    {CmdLoadParamFile, M::Tools, "Load parameters from file to RAM ...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.chooseParameterFile(true); }},
    {CmdEmergencyStop, M::Tools, "Emergancy stop...\tF12", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.axisTable_ != nullptr) w.axisTable_->runFunction(1); }},
    // ---- View ----
    {0, M::View, "&Watch arrays", 0, NoPicture, nullptr, nullptr, MainPopup::WatchArrays},
    {0, M::View, "&Watch All Axes", 0, NoPicture, nullptr, nullptr, MainPopup::WatchAxes},
    {CmdSpeedometerMenu, M::View, "&Speedometer", Sep, NoPicture, nullptr,
     [](W& w, unsigned) { w.toggleToolButton(CmdSpeedometer); w.onSpeedometerButton(CmdSpeedometer); }},
    {CmdStepGeneratorMenu, M::View, "&Step generator", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.toggleToolButton(CmdStepGenerator); w.onSpeedometerButton(CmdStepGenerator); }},
    {CmdPagePg, M::View, "PG parameter", Sep, NoPicture, nullptr, [](W& w, unsigned) { w.setPageMode(0); }},
    {CmdPageVars, M::View, "Variables", 0, NoPicture, nullptr, [](W& w, unsigned) { w.setPageMode(1); }},
    {CmdEditor, M::View, "Kestra algorithm window\tCtrl+W", Sep, 12, "Float algorithm window (Ctrl+W)",
     [](W& w, unsigned) { w.floatEditor(); }},
    {CmdShowCommandLine, M::View, "Message window", BarSep, 4, "Show message window",
     [](W& w, unsigned) { w.showCommandLine(); }},
    {CmdStates, M::View, "States window...", 0, 17, "States...", [](W& w, unsigned) { w.openStateWindow(); }},
    {CmdTaskList, M::View, "Tasks window...", 0, 18, "Task list...", [](W& w, unsigned) { w.openTaskList(); }},
    {0, M::View, "Float 32 bit precision", Sep, NoPicture, nullptr, nullptr, MainPopup::Precision},
    {CmdPrecisionNormal, M::Precision, "Normal", 0, NoPicture, nullptr, [](W& w, unsigned) { w.setPrecision(0); }},
    {CmdPrecisionHigh, M::Precision, "High precision display", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.setPrecision(1); }},
    // ---- Configuration ----
    // Shares its id with "Normal" and is never enabled: no handler of its own.
    {CmdAxisConfiguration, M::Configuration, "Axis configuration...", RowGrayed, NoPicture, nullptr, nullptr},
    {CmdEncoder, M::Configuration, "Encoder...", Sep, 21, "Encoder...", [](W& w, unsigned) { w.openEncWindow(); }},
    {CmdEncoderRes, M::Configuration, "Encoder resoloution setup...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.openEncoderResolution(); }},
    {CmdDcbl, M::Configuration, "Dcbl (commutation)...", 0, 20, "dcbl (current+commutation)...",
     [](W& w, unsigned) { w.openDcblWindow(); }},
    // ---- Help ----
    {CmdHelp, M::Help, "Kestra help...\tF1", BarSep, 26, "Help (F1)", [](W& w, unsigned) { w.openHelp(HelpMainPage, ""); }},
    // ---- the tool bar's own buttons ----
    {CmdKeyboardMode, M::None, nullptr, Check, 8, "Keyboard mode, all key go to variable SS1 in controller",
     [](W& w, unsigned) { w.onKeyboardModeButton(); }},
    {CmdKslLine, M::None, nullptr, Check, 9, "Enable KSL command line", [](W& w, unsigned) { w.onKslCommandLine(); }},
    {CmdTogglePage, M::None, nullptr, BarSep, 11, "Toggle variable table/PG parameters",
     [](W& w, unsigned) { w.setPageMode((w.modeFlags & 1u) != 0 ? 0 : 1); }},
    {CmdMessagesPopup, M::None, nullptr, 0, 14, "Messages to file....",
     [](W& w, unsigned) { w.popupMessagesMenu(); }},
    {CmdSpeedometer, M::None, nullptr, Check | BarSep, 15, "Speedometer view",
     [](W& w, unsigned id) { w.onSpeedometerButton(id); }},
    {CmdStepGenerator, M::None, nullptr, Check, 16, "Step generator",
     [](W& w, unsigned id) { w.onSpeedometerButton(id); }},
    {CmdWorkDirPopup, M::None, nullptr, 0, 19, "Set working directory...",
     [](W& w, unsigned) { w.popupWorkDirMenu(); }},
    {CmdArrayMenu, M::None, nullptr, 0, 28, "Watch arrays...", [](W& w, unsigned) { w.popupWatchMenu(false); }},
    {CmdAxesMenu, M::None, nullptr, 0, 29, "Watch all axes...", [](W& w, unsigned) { w.popupWatchMenu(true); }},
    // ---- the move area's menu (right button) ----
    {CmdMoveP2p, M::MoveArea, "Point to point", 0, NoPicture, nullptr, [](W& w, unsigned) { w.showP2pControl(); }},
    {CmdSetAllGeneral, M::MoveAreaTables, "Set all general variable", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.applyToChosenTable(static_cast<int>(id - CmdSetAllGeneral)); }},
    {CmdSetAllAxis, M::MoveAreaTables, "Set all axis variable", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.applyToChosenTable(static_cast<int>(id - CmdSetAllGeneral)); }},
    {CmdSetAllDecimal, M::MoveAreaTables, "Set all display Decimal", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.applyToChosenTable(static_cast<int>(id - CmdSetAllGeneral)); }},
    {CmdSetAllHex, M::MoveAreaTables, "Set all display Hex", 0, NoPicture, nullptr,
     [](W& w, unsigned id) { w.applyToChosenTable(static_cast<int>(id - CmdSetAllGeneral)); }},
    {CmdMoveHelp, M::MoveArea, "Help...", 0, NoPicture, nullptr,
     [](W& w, unsigned) { w.openHelp(HelpMainPage, HelpTopicVariableList); }},
    // ---- the bars' menu (right button) ----
    {CmdMenuBar, M::Bars, "Menu bar", 0, NoPicture, nullptr, [](W& w, unsigned) { w.toggleMenuBar(); }},
    {CmdToolBar, M::Bars, "Tool bar", 0, NoPicture, nullptr, [](W& w, unsigned) { w.toggleToolBar(); }},
    {CmdStatusBar, M::Bars, "Status bar", 0, NoPicture, nullptr, [](W& w, unsigned) { w.toggleStatusBar(); }},
    // ---- the panel's own buttons ----
    {W::CmdPanelEn, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.onEnableButton(); }},
    {W::CmdPanelStop, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.onStopButton(); }},
    {W::CmdPanelP2P, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.onP2pButton(); }},
    {W::CmdPanelZero, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.onZeroButton(); }},
    {W::CmdPanelInit, M::None, nullptr, 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.axisTable_ != nullptr) w.axisTable_->runFunction(FuncInitExec); }},
    {W::CmdPanelMove, M::None, nullptr, 0, NoPicture, nullptr,
     [](W& w, unsigned) { if (w.axisTable_ != nullptr) w.axisTable_->runFunction(FuncMoveExe); }},
    {W::CmdPanelStepLeft, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.stepTravel(-1); }},
    {W::CmdPanelStepRight, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.stepTravel(1); }},
    {W::CmdPanelXyPlain, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.openXyPlain(); }},
    {W::CmdPanelP2pView, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.showP2pControl(); }},
    {W::CmdPanelEncRes, M::None, nullptr, 0, NoPicture, nullptr, [](W& w, unsigned) { w.openEncoderResolution(); }},
};

// The span refers to the static table itself, so it and pointers to its rows stay valid for the
// whole run of the program.
std::span<const MainCommandRow> mywindow::commandTable() {
    return CommandTable;
}

// Finds the row to run for an id, or null when no row can take it. Asking for a handler as well as
// the id settles the two special cases: 2324 gives the "Normal" row and not the greyed one, and 0
// gives null although several popup rows carry it.
const MainCommandRow* mywindow::commandRow(unsigned id) {
    for (const MainCommandRow& r : CommandTable)
        if (r.id == id && r.run != nullptr) return &r;
    return nullptr;
}

// Gives the menu text of an id, so that the right-button menus can use the table's wording. Unlike
// commandRow it needs no handler, only a text: 2324 gives "Normal", the first row with that id,
// and an id whose row has a button but no menu text, such as CmdKeyboardMode, gives "". The result
// is never null.
const char* mywindow::commandText(unsigned id) {
    for (const MainCommandRow& r : CommandTable)
        if (r.id == id && r.menuText != nullptr) return r.menuText;
    return "";
}

// A tool program the network object starts by name.
void mywindow::runToolProgram(const char* name) {
    // Without a network object nothing is started or logged. A negative result is only written to
    // the log; the user gets no message.
    if (netObject_ != nullptr && netObject_->runToolProcess(name, 0) < 0)
        logDebug(MainWindowCommandsTag, "no free tool slot for %s", name);
}

// Tells onCommand whether the id belongs to the table. False lets the id go on to the later
// takers, ending with the base window; true means a handler was called, even if it did nothing for
// want of a network object or an axis table.
bool mywindow::runTableCommand(unsigned id) {
    const MainCommandRow* r = commandRow(id);
    if (r == nullptr) return false;
    // The id goes along so that one handler can serve several rows: the "Set all" rows subtract
    // CmdSetAllGeneral from it, which makes 2878 - 2874 = 4 for "Set all display Hex".
    r->run(*this, id);
    return true;
}

// ---- the menu bar -------------------------------------------------------------------------------

plat::Menu* mywindow::newMenu() {
    // subMenus owns the menu and callers keep plain pointers. These stay valid when the vector
    // grows, because only the unique_ptr moves and not the menu it holds.
    subMenus.push_back(std::make_unique<plat::Menu>());
    return subMenus.back().get();
}

// Finds the menu that a popup row hangs in its parent. Only Precision is taken from menus; the
// others come from the window's members and may be null, in which case appendTableRows leaves the
// item out.
plat::Menu* mywindow::tablePopup(MainPopup popup, std::span<plat::Menu* const> menus) const {
    switch (popup) {
    case MainPopup::WorkDir:
        return workDirPopup;
    case MainPopup::Messages:
        return messagesPopup;
    case MainPopup::Sessions:
        return sessionsPopup;
    case MainPopup::WatchArrays:
        return arrayWindowsPopup;
    case MainPopup::WatchAxes:
        return axesWindowsPopup;
    case MainPopup::Precision:
        // Needs the full array from buildMenus. showMoveAreaMenu passes an empty span, which is
        // fine only as long as no row of MoveAreaTables asks for the Precision popup.
        return menus[static_cast<size_t>(MainMenu::Precision)];
    default:
        return nullptr;
    }
}

// Appends the rows of one menu in table order to whatever m already holds. It serves both the menu
// bar, through buildMenus, and the move-area menu, which is built anew for each right click.
void mywindow::appendTableRows(plat::Menu& m, MainMenu menu, std::span<plat::Menu* const> menus) const {
    for (const MainCommandRow& r : CommandTable) {
        if (r.menu != menu) continue;
        // Comes before the item so that the line stands above it. The popup rows with this flag
        // are WorkDir, Messages and Precision, whose menus buildMenus creates before it appends
        // rows, so their separators are not left without an item.
        if ((r.flags & RowMenuSeparator) != 0) m.appendSeparator();
        // A popup row has id 0 and must not become a plain item, which would post command 0.
        if (r.popup != MainPopup::None) {
            if (plat::Menu* sub = tablePopup(r.popup, menus)) m.appendPopup(sub, r.menuText);
        } else {
            // Greying belongs to the item and not to the id, so "Axis configuration..." can be
            // grey while "Normal", with the same id, stays usable.
            m.appendItem(r.id, r.menuText, (r.flags & RowGrayed) != 0 ? plat::MfGrayed : 0u);
        }
    }
}

// Works in three steps: create the menus, set the popup members, then append the rows. The order
// matters because tablePopup hands out those pointers while rows are appended. File is filled
// before Messages, for example, so the Messages popup is hung in File while still empty and gets
// its own rows on the next pass. The bar is only built here; attaching it to the window is a
// separate step, as in toggleMenuBar.
void mywindow::buildMenus() {
    menuBarMenu = std::make_unique<plat::Menu>();
    // Indexed directly by MainMenu: Help is 9, so there are ten slots. Slot 0, for None, stays
    // null, and the right-button menus after Help have no slot.
    std::array<plat::Menu*, static_cast<size_t>(MainMenu::Help) + 1> menus{};
    // Starts at 1 because None stands for rows without a menu item and needs no menu.
    for (size_t k = 1; k < menus.size(); ++k)
        menus[k] = newMenu();
    // Kept in a member because the tool bar's messages button opens this same menu through
    // popupMessagesMenu.
    messagesPopup = menus[static_cast<size_t>(MainMenu::Messages)];
    // This popup and the sessions popup have no rows in the table, so the row loop below adds
    // nothing to them; it only hangs them in File and Tools.
    workDirPopup = newMenu();
    sessionsPopup = newMenu();
    registerSessionsMenu(sessionsPopup);
    // Without a network object no sessions are filled in here, but the popup still exists and
    // keeps its place in Tools.
    if (netObject_ != nullptr) fillRecordSessionsMenu(*sessionsPopup, *netObject_);
    // Must follow the assignments above: a popup member still null at this point would drop its
    // item from the menu without notice.
    for (size_t k = 1; k < menus.size(); ++k)
        appendTableRows(*menus[k], static_cast<MainMenu>(k), menus);
    // Adds only the menus listed in BarMenus. The popups remain owned by subMenus, which therefore
    // has to be kept as long as the bar is in use.
    for (const BarMenu& b : BarMenus)
        menuBarMenu->appendPopup(menus[static_cast<size_t>(b.menu)], b.text);
}

// ---- the tool bar -------------------------------------------------------------------------------

std::vector<std::array<int, 2>> mywindow::toolBarEntries() {
    // Collects pointers to the rows, since the table is constant and its order must remain that of
    // the menus.
    std::vector<const MainCommandRow*> buttons;
    for (const MainCommandRow& r : CommandTable)
        if (r.picture != NoPicture) buttons.push_back(&r);
    // Picture numbers have to be unique and run from 0 without gaps, now 0 to 29. std::sort leaves
    // the order of equal keys open, and a gap would put the later buttons at places other than
    // their picture numbers.
    std::sort(buttons.begin(), buttons.end(),
              [](const MainCommandRow* a, const MainCommandRow* b) { return a->picture < b->picture; });
    std::vector<std::array<int, 2>> entries;
    for (const MainCommandRow* r : buttons) {
        // A separator is an entry of its own with id 0, placed before its button. Picture 4 is the
        // first button with one, so the list starts with four buttons, a separator and then
        // CmdShowCommandLine.
        if ((r->flags & RowBarSeparator) != 0) entries.push_back({0, plat::TbStyleSep});
        // A check button keeps its pressed state, which handlers such as onKeyboardModeButton and
        // onKslCommandLine read back with isChecked.
        const int style = (r->flags & RowCheckButton) != 0 ? plat::TbStyleCheck : plat::TbStyleButton;
        entries.push_back({static_cast<int>(r->id), style});
    }
    return entries;
}

// Creates the bar first, then adds the tips and applies the flags, as both address buttons by
// their command ids.
void mywindow::createToolBar() {
    const std::vector<std::array<int, 2>> entries = toolBarEntries();
    // Copies the entries into the plain array of int pairs that addToolBar takes; the array lives
    // only until this function returns. With today's table it has 38 pairs, 30 buttons and 8
    // separators.
    auto pairs = std::make_unique<int[][2]>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        pairs[i][0] = entries[i][0];
        pairs[i][1] = entries[i][1];
    }
    // Zero means failure. The function then leaves before the tips and flags, which would have no
    // buttons to go to.
    if (addToolBar(&toolBar, pairs.get(), static_cast<int>(entries.size()), CommandBarBitmap, "main", 0,
                   CommandBarImageSize, CommandBarStyle) == 0) {
        logDebug(MainWindowCommandsTag, "tool bar not created");
        return;
    }
    // The id ties a tip to its button, so table order does for this loop. The pictures alone
    // decide the order on the bar.
    for (const MainCommandRow& r : CommandTable)
        if (r.picture != NoPicture && r.tip != nullptr) toolTips.addTool(static_cast<int>(r.id), r.tip);
    // Comes last because hiding and disabling need the buttons to exist.
    applyToolBarFlags();
}

// The "axistest.gui" flags go to the buttons in the bar's order: 0 hides a
// button, a negative flag disables it.
void mywindow::applyToolBarFlags() {
    // Counts buttons only, so flag n belongs to the button with picture n. The flags 1, 0, -1
    // leave the communication setup as it is, hide the status button and disable "Update
    // database". Renumbering pictures would therefore move saved flags to other buttons.
    size_t flag = 0;
    for (const auto& entry : toolBarEntries()) {
        // A separator must not use up a flag: one stands before picture 4, and without this test
        // every flag from there on would land on the wrong button.
        if (entry[1] == plat::TbStyleSep) continue;
        // The list may be shorter than the bar; buttons beyond its end keep the state they were
        // created with. Surplus flags are ignored.
        if (flag >= toolBarFlags.size()) break;
        const int f = toolBarFlags[flag++];
        // A positive flag changes nothing. Since this function only hides and disables, calling it
        // again with other flags does not bring a button back.
        if (f == 0) toolBar.hideButton(entry[0], true);
        if (f < 0) toolBar.setEnabled(entry[0], false);
    }
}
