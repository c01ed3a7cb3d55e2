// The main window's construction and creation: layout defaults, the status
// bar (the menus and the tool bar come from the command table in
// main_window_command_table.cpp), the docked children, and the two timers
// that keep the panel alive (5 ms: poll and panel buttons; 50 ms: the
// axis-disabled check). The panels are built in main_window_panel.cpp and the
// settings files are read and written in main_window_files.cpp.
#include "kestra/main_window.h"
#include "kestra/axis_rows.h"
#include "scope/rec_win.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ui/my_xnr.h"
#include "firmware/firmware_services.h"
#include "kestra/command_line_window.h"
#include "kestra/function_bar.h"
#include "kestra/prop_bode.h"
#include "kestra/task_list_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/main_state_files.h"
#include "mainwin/service_notice.h"
#include "mainwin/ui/axis_fail_msg.h"
#include "mainwin/ui/help_view.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/menu.h"
#include "platform/sys/log.h"
#include "scope/scope_services.h"
#include "toolkit/settings.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_res_win.h"
#include "tuning/ui/enc_win.h"
#include "tuning/ui/filter_wnd.h"
#include "tuning/ui/step_gen.h"

namespace {

constexpr const char* MainWindowTag = "mainwin";
constexpr plat::Colorref MainBackground = plat::rgb(212, 208, 200);
constexpr plat::Colorref DamagedSettingsColour = plat::rgb(255, 0, 0);
constexpr int FclkRow = 34;
constexpr int FilterParameters = 8;
constexpr int FilterFirstRow = 35;
constexpr int StatusBarId = 59393;
constexpr int StatusPane0Width = 600;
constexpr int StatusBarMinHeight = 20;
constexpr int FunctionBarRight = 925;
constexpr int FunctionBarTopAbovePanel = 9;
constexpr int FunctionBarBottomBelowPanel = 65;
constexpr int CommandLineMinHeight = 20;
// The parameter part's port check boxes and the label of the last answer's
// port below them; the update-status lamps at the bottom right.
constexpr int SocketChecksX = 545;
constexpr int SocketChecksDy = -3;
constexpr int PortLabelX = 470;
constexpr int PortLabelDy = 72;
constexpr int UpdateStatusX = 942;
constexpr int UpdateStatusY = 570;
constexpr int ReloadRequested = 5; // the driver's notify state after a database change

} // namespace

// ---- construction -----------------------------------------------------------------------------

mywindow::mywindow(myXNR* net, AxisVarTable* axisTable)
    : GuiMainPar(net, axisTable, MainBackground), netObject_(net) {
    computeLayout();
    installAxisFailMsg();
    menuBarShown = toolBarShown = statusBarShown = 1;
    context_.keyTargetAddress = NoAddress;
    lampColorTable[0] = {plat::rgb(200, 200, 200), plat::rgb(100, 0, 0)};
    filterDescriptor = {"PID filter for SMCL", FilterParameters, FilterFirstRow, "dcblCl",
                        plat::rgb(220, 220, 200)};
    titleText = KestraTitle;
    programTitle = titleText;
    readAxisTestGui();
}

mywindow::mywindow(std::unique_ptr<myXNR> net, AxisVarTable* axisTable) : mywindow(net.get(), axisTable) {
    ownedNet_ = std::move(net);
}

mywindow::~mywindow() {
    // Never closed: the network object it owns goes as the close lets it go,
    // before the children that use it.
    if (ownedNet_ != nullptr) releaseNetworkObject();
    unregisterSessionsMenu(sessionsPopup);
    if (axisTable_ != nullptr) axisTable_->closeFailMsg();
    dropAxisFailMsg();
    setServiceNoticeSink({});
    setSettingsNoticeSink({});
    destroyServiceWindows();
    // The containers save their windows first; then the bars and the menu go.
    closeWatchWindows();
    if (alive()) plat::setMenuBar(*this, nullptr);
    if (toolBar.alive()) toolBar.destroy();
    if (statusBar.alive()) statusBar.destroy();
    // The children are windows of this one: they go before the frame.
    if (algRun != nullptr) {
        unregisterWidget(algRun);
        delete algRun;
        algRun = nullptr;
    }
    detachCompileAxis();
    editor_.reset();
    editor = nullptr;
    // The receive thread polls a registered scope: unregister it first.
    if (scope_ != nullptr && network() != nullptr) network()->setScope(0, nullptr);
    scope_.reset();
    scope = nullptr;
    commandLine_.reset();
    commandLine = nullptr;
    functionBar_.reset();
    functionBar = nullptr;
    controllerList_.reset();
    axisList_.reset();
    unitList_.reset();
    controllerList = axisList = unitList = nullptr;
    subMenus.clear();
    menuBarMenu.reset();
}

// Lower panel and message pane follow the panel: the lower panel keeps at
// least 450 px below the panel top.
void mywindow::computeLayout() {
    MainLayout l;
    l.panelTop = panelTop;
    l.panelHeight = panelHeight;
    l.editorColumnWidth = editorColumnWidth;
    l.functionBarLeft = functionBarLeft;
    l.statusBarHeight = statusBarHeight;
    l.computeLayout();
    lowerTop = l.lowerTop;
    messageTop = l.messageTop;
    defaultClientHeight = l.defaultClientHeight;
    const MainRect d = l.defaultRectangle();
    defaultRect = {d.left, d.top, d.left + d.width, d.top + d.height};
    moveArea = {1, lowerTop, 1 + 457, lowerTop + 252};
    // The docked scope sits right of the move area, down to the message pane;
    // the layout stretches it to the editor's right edge.
    scopeRect = {moveArea.right + 2, lowerTop, std::max(scopeRect.right, moveArea.right + 3), messageTop};
}

void mywindow::readAxisTestGui() {
    const AxisTestGui gui = loadAxisTestGui();
    std::copy(gui.toolBar.begin(), gui.toolBar.end(), toolBarFlags.begin());
    std::copy(gui.states.begin(), gui.states.end(), stateLampFlags.begin());
}

// ---- Create -------------------------------------------------------------------------------------

bool mywindow::Create(const std::string& className, const std::string& title, uint32_t style,
                      const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = className;
    p.title = title.empty() ? titleText : title;
    p.style = style;
    p.rect = rect;
    if (!create(p)) return false;
    createContainers();
    buildMenus();
    plat::setMenuBar(*this, menuBarMenu.get());
    getBorderSize(borderWidth, borderHeight);
    fclkWidget = addWidget(new XNROBJ(this, FclkRow, 0, 0, 1, axisTable_));
    if (fclkWidget != nullptr) fclkWidget->page = AllPages;
    buildUpperPanel(); // reads "kesstra.sav"
    createFunctionBar();
    createSocketChecks(SocketChecksX, panelTop + SocketChecksDy, PortLabelX, panelTop + PortLabelDy,
                       axisTable_);
    createUpdateStatus(UpdateStatusX, UpdateStatusY, axisTable_);
    buildLowerPanel();
    loadWidgetFiles();
    createScopeAndEditor();
    createCommandLine();
    createToolBar();
    setControlsFont(nullptr);
    applyModeFlags();
    createStatusBar();
    startTimers();
    finishCreate();
    logDebug(MainWindowTag, "main window created");
    return true;
}

void mywindow::closeWatchWindows() {
    arrayWindows_.reset();
    axesWindows_.reset();
    arrayWindows = nullptr;
    axesWindows = nullptr;
    arrayWindowsPopup = axesWindowsPopup = nullptr;
}

void mywindow::createContainers() {
    arrayWindows_ = std::make_unique<ArrayWinCont>(this, axisTable_);
    axesWindows_ = std::make_unique<AxisWinCont>(this, axisTable_);
    arrayWindows = arrayWindows_.get();
    axesWindows = axesWindows_.get();
    arrayWindowsPopup = arrayWindows_->menu();
    axesWindowsPopup = axesWindows_->menu();
}

// ---- children ---------------------------------------------------------------------------------

void mywindow::createFunctionBar() {
    functionBar_ = std::make_unique<KslRun>(this, axisTable_, netObject_);
    const plat::Rect r{functionBarLeft, panelTop - FunctionBarTopAbovePanel, FunctionBarRight,
                       panelTop + FunctionBarBottomBelowPanel};
    if (!functionBar_->createChild(this, r)) {
        logDebug(MainWindowTag, "function bar not created");
        functionBar_.reset();
    }
    functionBar = functionBar_.get();
}

void mywindow::createScopeAndEditor() {
    createScope();
    editor_ = std::make_unique<BaseSimuWin>(this, nullptr);
    plat::CreateParams p;
    p.className = AlgEditorClassName;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = AlgEditorCreateRect;
    p.parent = this;
    if (!editor_->create(p)) {
        logDebug(MainWindowTag, "algorithm editor not created");
        editor_.reset();
        return;
    }
    editor = editor_.get();
    editor->setAxisList(axisList);
    attachCompileAxis();
    editor->context().setNetwork(netObject_);
    registerKestraPropBode();
    algRun =
        new AlgRun(editor, AlgRunName, 0, AlgRunRow, 0, AlgRunBitmaps[0], AlgRunBitmaps[1], AlgRunBitmaps[2]);
    algRun = addWidget(algRun);
    applyUnit(false, true);
}

// The docked main scope; the layout gives it its place.
void mywindow::createScope() {
    scope_ = std::make_unique<ScopeTool>(network(), this, ScopeMainMode, ScopeMainBufferSamples, 0,
                                         ScopeBackground, nullptr);
    scopeRect.right = std::max(scopeRect.left + 1, client().width() - 65);
    const plat::Rect r = scopeRect;
    if (scope_->createWindow(ScopeClassName, ScopeTitle, plat::WsChild | plat::WsVisible, r, this,
                             ScopeFirstToolId, ScopeToolBitmap) == 0) {
        logDebug(MainWindowTag, "main scope not created");
        scope_.reset();
        return;
    }
    scope = scope_.get();
    scope->setChannelName(0, ScopeMainChannel0);
    scope->setChannelName(1, ScopeMainChannel1);
    scope->setTimeScale(ScopeMainTimeScaleSec);
    if (network() != nullptr) network()->setScope(0, scope);
}

void mywindow::createCommandLine() {
    commandLine_ = std::make_unique<DrTextWindow>();
    const plat::Rect r{1, messageTop, std::max(2, client().width() - 65), messageTop + CommandLineMinHeight};
    if (!commandLine_->createDocked(this, r)) {
        logDebug(MainWindowTag, "command-line window not created");
        commandLine_.reset();
        return;
    }
    commandLine = commandLine_.get();
    commandLine->loadState();
    commandLine->setController(netObject_, netObject_ != nullptr ? &netObject_->printlStore() : nullptr);
    if (scope != nullptr) scope->setTextWindow(commandLine);
    DrTextWindow* pane = commandLine;
    setServiceNoticeSink(
        [pane](const std::string& text, uint32_t colour) { pane->printColoured(text, colour); });
    // The settings read so far (the driver's, the panel's) may have found a
    // damaged file; those lines waited for the pane.
    setSettingsNoticeSink(
        [pane](const std::string& text) { pane->printColoured(text, DamagedSettingsColour); });
}

void mywindow::createStatusBar() {
    if (!statusBar.create(*this, StatusBarId)) {
        logDebug(MainWindowTag, "status bar not created");
        return;
    }
    statusBar.setParts({StatusPane0Width, -1});
    statusBar.setMinHeight(StatusBarMinHeight);
    statusBar.setBackground(background());
    statusBarHeight = StatusBarMinHeight;
    if (statusBarShown == 0) {
        statusBar.show(plat::SwHide);
        statusBarHeight = 0;
    }
}

// Steps 16 and 17: the first page, the gauges, the saved rectangle, the bars.
void mywindow::finishCreate() {
    pageChoice = std::clamp(static_cast<int>(baseWnd::currentPage), 0, PageCount - 1);
    baseWnd::currentPage = 0;
    pageChoice = 0;
    showPage();
    updateSpeedometer();
    updateStepGenerator();
    if (menuBarShown == 0) {
        plat::setMenuBar(*this, nullptr); // kept for the bar menu
        getBorderSize(borderWidth, borderHeight);
    }
    // The window layer sends no WM_SIZING: the limit is kept by the frame itself.
    setMinimumWindowWidth(MinClientWidth + borderWidth);
    // At the default size the window opens as large as its content needs:
    // the panel's items stand at fixed points, in fonts whose width the
    // system decides. Another saved size is the user's choice.
    const plat::Rect& s = savedClientRect.empty() ? defaultRect : savedClientRect;
    const plat::Point need = s == defaultRect ? contentSize() : plat::Point{0, 0};
    const int width = std::max(s.width(), need.x);
    const int height = std::max(s.height(), need.y);
    moveWindow({s.left, s.top, s.left + width + borderWidth, s.top + height + borderHeight});
    if (toolBarShown == 0 && toolBar.alive()) toolBar.show(plat::SwHide);
    onLinkState();
    menuBarMenu->checkItem(CmdPrecisionNormal, context_.displayPrecisionMode == 0);
    menuBarMenu->checkItem(CmdPrecisionHigh, context_.displayPrecisionMode == 1);
}

void mywindow::setGroupPage(const ItemGroup& g, int page) {
    for (int k = g.widgets.first; k < g.widgets.end; ++k)
        if (XNROBJ* w = widget(k)) w->page = static_cast<int8_t>(page);
    auto apply = [page](const auto& items, const WidgetRange& r) {
        for (int i = r.first; i < r.end && i < static_cast<int>(items.size()); ++i) {
            GuiObj* o = items[static_cast<size_t>(i)].get();
            if (o != nullptr) o->page = page;
        }
    };
    apply(fields(), g.fields);
    apply(labels(), g.labels);
    apply(bitmapButtons(), g.bitmapButtons);
    apply(rects(), g.rects);
    apply(images(), g.images);
    apply(lamps(), g.lamps);
    apply(sliders(), g.sliders);
    apply(spidometers(), g.spidometers);
    for (int i = g.pushButtons.first; i < g.pushButtons.end && i < static_cast<int>(pushButtons().size());
         ++i)
        if (GuiObj* o = pushButtons()[static_cast<size_t>(i)].item) o->page = page;
}

mywindow::ItemGroup mywindow::beginGroup() const {
    ItemGroup g;
    auto at = [](int n) { return WidgetRange{n, n}; };
    g.widgets = at(widgetCount());
    g.fields = at(fieldCount());
    g.labels = at(static_cast<int>(labels().size()));
    g.pushButtons = at(static_cast<int>(pushButtons().size()));
    g.bitmapButtons = at(static_cast<int>(bitmapButtons().size()));
    g.rects = at(static_cast<int>(rects().size()));
    g.images = at(static_cast<int>(images().size()));
    g.lamps = at(static_cast<int>(lamps().size()));
    g.sliders = at(static_cast<int>(sliders().size()));
    g.spidometers = at(static_cast<int>(spidometers().size()));
    return g;
}

void mywindow::endGroup(ItemGroup& g) const {
    g.widgets.end = widgetCount();
    g.fields.end = fieldCount();
    g.labels.end = static_cast<int>(labels().size());
    g.pushButtons.end = static_cast<int>(pushButtons().size());
    g.bitmapButtons.end = static_cast<int>(bitmapButtons().size());
    g.rects.end = static_cast<int>(rects().size());
    g.images.end = static_cast<int>(images().size());
    g.lamps.end = static_cast<int>(lamps().size());
    g.sliders.end = static_cast<int>(sliders().size());
    g.spidometers.end = static_cast<int>(spidometers().size());
}

// ---- timers -----------------------------------------------------------------------------------

void mywindow::onTimer0() {
    checkReloadRequest();
    XnrAnswerRouter* net = network();
    if (net != nullptr && net->notifyState() == ReloadRequested) {
        net->setNotifyState(0);
        reloadDatabase();
    }
    if (net == nullptr || !net->hasDatabase()) return;
    pollWidgets();
    // One refresh of the X-Y plain view may be posted again.
    clearXyPlainRefreshFlag();
    pollTaskList();
    stepFilterPoll();
    enableButtonsTimer();
    stepButtonsTimer();
}

// "En"/"Stop", "P2P", "Zero", "Move", "Init" and the single steps follow the
// axis and what its controller offers.
void mywindow::enableButtonsTimer() {
    AxisVarTable* t = axisTable_;
    if (t == nullptr) return;
    const int axis = context_.currentAxis;
    const bool online =
        axis >= 0 && axis < SlaveReplyCodeCount && SlaveReplyCodes[static_cast<size_t>(axis)] == 0;
    const bool hasDsbl = t->stateBit(StateDsbl) >= 0;
    const bool enabled = hasDsbl && t->testState(StateDsbl) == 0;
    if (enButton != nullptr && stopButton != nullptr) {
        if (!hasDsbl) {
            enButton->enable(false);
            stopButton->enable(false);
            enableButtonState = -1;
        } else {
            const int state = enabled ? 1 : 0;
            if (state != enableButtonState) enButton->setText(enabled ? "Dis" : "En");
            enableButtonState = state;
            enButton->enable(online);
            stopButton->enable(online && enabled);
        }
    }
    p2pRunning = p2pStateWidget != nullptr && p2pStateWidget->resolved() && p2pStateWidget->value != 0.0;
    if (p2pButton != nullptr && (p2pRunning ? 1 : 0) != p2pShown) {
        p2pShown = p2pRunning ? 1 : 0;
        p2pButton->setText(p2pRunning ? "stop P2P" : "P2P");
    }
    const bool ready =
        enabled && (iFlagWidget == nullptr || !iFlagWidget->resolved() || iFlagWidget->value >= 1.0);
    auto hasFunc = [t](int row) { return t->funcRef(row) != NoAddress; };
    if (p2pButton != nullptr) p2pButton->enable((hasFunc(FuncP2p) || t->hasVar(RowP2pDel)) && ready);
    if (zeroButton != nullptr)
        zeroButton->enable(!p2pRunning && t->testState(StateRowRun) == 0 && t->hasVar(RowLocatePos));
    if (moveButton != nullptr) moveButton->enable(hasFunc(FuncMoveExe) && ready);
    if (initButton != nullptr) initButton->enable(hasFunc(FuncInitExec) && !p2pRunning);
    for (DrCButton* b : stepBitmapButtons)
        if (b != nullptr) b->enable(t->hasVar(RowTrg));
}

// The single-step button on the side the axis runs to lights while it runs.
void mywindow::stepButtonsTimer() {
    AxisVarTable* t = axisTable_;
    if (t == nullptr) return;
    const bool directionShown = toolBar.alive() && toolBar.isChecked(CmdSpeedometer);
    const bool running = t->testState(StateRowRun) != 0 && directionShown && xyPlain == nullptr;
    const double v = speedometer != nullptr ? speedometer->value : 0.0;
    const int lit[2] = {running && v < 0 ? 1 : 0, running && v > 0 ? 1 : 0};
    for (size_t i = 0; i < stepBitmapButtons.size(); ++i) {
        DrCButton* b = stepBitmapButtons[i];
        if (b != nullptr && b->currentFace() != lit[i]) b->showFace(lit[i]);
    }
}

void mywindow::onTimer1() {
    checkReloadRequest();
    XnrAnswerRouter* net = network();
    if (net != nullptr && net->hasDatabase() && axisTable_ != nullptr) {
        const int axis = context_.currentAxis;
        const bool answering =
            axis >= 0 && axis < SlaveReplyCodeCount && SlaveReplyCodes[static_cast<size_t>(axis)] == 0;
        if (answering)
            axisTable_->checkAxisFail(AxisFailIdentifier, AxisFailClassName, AxisFailBackground);
        else
            axisTable_->faultSnapshot()[0] = 1; // no fault window for a silent axis
    }
    onSlowTick();
}
