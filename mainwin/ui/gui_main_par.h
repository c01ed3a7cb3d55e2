#pragma once
// The parameter-window base: the window that owns the registry of
// controller-bound widgets (of its own and of every window that registers
// with it), polls them on its 5 ms tick and hands each answer that the
// controller-network object announces (message 4024) to its widget.
// The registry and the polling live in ParPoller; this class ties them to the
// window's messages and timer.
//
// GUI thread only.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mainwin/poll_planner.h"
#include "mainwin/xnr_owner.h"
#include "platform/sys/raw_file.h"
#include "toolkit/program_start.h"
#include "toolkit/ui/base_wnd.h"

constexpr unsigned GuiMainParPollTimer = 0;  // 5 ms: widget poll
constexpr unsigned GuiMainParBlinkTimer = 1; // 50 ms: lamp blink phase
constexpr unsigned GuiMainParPollPeriodMs = 5;
constexpr unsigned GuiMainParBlinkPeriodMs = 50;

// The program-wide lamp blink phase, toggled every fourth 50 ms tick.
int lampBlinkPhase();

class AxisVarTable;
class GENCHECKPAR;
class LAMP;
class STRW;
struct WidgetMenuItem;
using WidgetMenu = std::vector<WidgetMenuItem>;

// The network object's notify states the parameter window acts on.
constexpr int NotifyReloadDatabase = 10; // the EtherCAT slaves changed: rebind and reconnect
constexpr int NotifyLinkEventA = 6;      // cleared here
constexpr int NotifyLinkEventB = 8;      // cleared here
constexpr int SocketPortCount = 6;       // ports "A", "B", "C", "N", "E", "U"
constexpr int SocketChecksPerPort = 8;
constexpr int StatusWordsNone = -100;
// A port's socket table holds its sockets' settings 64 (or 75) elements apart.
constexpr int SocketPitchShort = 64;
constexpr int SocketPitchLong = 75;
// The element pitch of a socket table of `length` elements and the number of
// boxes its port shows (box 0 always, at most 8).
void socketBoxLayout(int length, int& pitch, int& count);

// A user unit: its name and its size in the linear base unit.
struct UnitTable {
    char name[16];
    double factor;
};
constexpr int LinearUnitCount = 8;
constexpr int ScrewUnitCount = 12;
// "count" first, then the linear units.
extern const std::array<UnitTable, LinearUnitCount> LinearUnitTable;
// The program-wide screw table: the linear rows, then the rotary ones, whose
// factors the main window recomputes for the axis.
std::array<UnitTable, ScrewUnitCount>& screwUnitTable();

constexpr uint32_t UnitColourNone = 0x960000;    // no unit applied
constexpr uint32_t UnitColourScaled = 0x6400;    // scaled by the resolution
constexpr uint32_t UnitColourMultKind3 = 0x6464; // ... and divided by the multiplier
constexpr uint32_t UnitColourMultKind4 = 0x64C8;
constexpr int VarRefPosK = 118; // the axis's position multiplier
constexpr int VarRotaryType = 227;

// Pop-up commands of the widget menus.
constexpr unsigned CmdWidgetDisplayFirst = 17924; // + 0..9
constexpr unsigned CmdWidgetDisplayLast = 17933;  // "Cancel"
constexpr unsigned CmdWidgetScopeFirst = 18024;   // + 0..19
constexpr unsigned CmdWidgetScopeLast = 18043;

// The scales and colours that the widgets of each unit kind take.
struct UnitScales {
    double kind12 = 1.0; // kinds 1 and 2
    double kind3 = 1.0;
    double kind4 = 1.0;
    uint32_t colour12 = UnitColourNone;
    uint32_t colour3 = UnitColourNone;
    uint32_t colour4 = UnitColourNone;
};

// What a unit choice did to the main window's "Res" field.
struct UnitChoiceResult {
    double resolution = 0.0;
    bool resolutionConverted = false; // the new value is to be written into the field
    int resolutionEditable = -1;      // 1 or 0 when the field's state is to change, else -1
};

class GuiMainPar : public baseWnd, public XnrOwnerWindow, private ParPoller::Hooks {
  public:
    // `axisTable`: the axis the window's widgets and panel follow unless given
    // another (null: none); the caller keeps it and outlives the window.
    GuiMainPar(XnrAnswerRouter* net, AxisVarTable* axisTable, plat::Colorref background);
    ~GuiMainPar() override;

    bool registerWidget(XNROBJ* widget) { return poller_.registerWidget(widget); }
    void unregisterWidget(XNROBJ* widget) { poller_.unregisterWidget(widget); }
    void removeWidgets(int first, int end) { poller_.removeWidgets(first, end); }
    int findWidget(const XNROBJ* widget) const { return poller_.findWidget(widget); }
    void suspendWidgets(const XnrOwnerWindow* window, int flag) { poller_.suspendWidgets(window, flag); }
    void setWidgetsPage(const XnrOwnerWindow* window, int page) { poller_.setWidgetsPage(window, page); }
    void pollWidgets() { poller_.pollWidgets(); }
    XNROBJ* widget(int k) const { return poller_.widget(k); }
    int widgetCount() const { return poller_.count(); }
    // The link went down: every widget forgets its value, queued answers are dropped.
    void onLinkLost() { poller_.onLinkLost(); }
    // Starts the 5 ms and 50 ms timers (the window must exist).
    void startTimers();
    ParPoller& poller() { return poller_; }

    // The controller-message history file (gui_main_par_history.cpp): the
    // file name, and whether a start asks for it first. A start appends to a
    // chosen file, or creates the current one anew without the question.
    std::string messageHistoryFile = "msg.msgksl";
    bool messageHistoryAsk = true;
    int startMessageHistory();
    void stopMessageHistory();
    // Copies the history to "msgtmp.msgksl" and shows the copy in the code
    // editor (the editor shown before is asked to close).
    void viewMessageHistory();
    // One controller message into the open history (any thread).
    void logControllerMessage(const std::string& line);
    bool messageHistoryOpen() const;
    ProgramSlot& messageViewerSlot() { return historyViewer_; }
    // "Quorvex KESTRA 6.13": the title's first part.
    std::string programTitle;
    // The title: program title, the driver's connection line and `suffix`;
    // the open history is shown in the status pane (showHistoryPane) or
    // appended to the connection line.
    virtual void updateTitle(const std::string& suffix = {});
    // The status pane of the history: true when the window has one.
    virtual bool showHistoryPane(const std::string& /*text*/) { return false; }
    XnrAnswerRouter* network() const { return net_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // ---- units -------------------------------------------------------------------------
    // Applies the unit of its row's kind to registered widget k (scale,
    // colour, precision); a widget without a row, with scaling off or of
    // kind 0 gets scale 1 and the plain colour and keeps its precision.
    void refreshWidget(int k);
    void refreshAllWidgets();
    // A new unit (index into the unit table) or resolution: works out the
    // scales of the three unit kinds and applies them to every widget.
    // `typedResolution` is the "Res" field's value.
    UnitChoiceResult applyUnitChoice(bool changed, int unit, double typedResolution, AxisVarTable* axis);
    const UnitScales& unitScales() const { return scales_; }
    int multiplier() const { return multiplier_; }
    int chosenUnit() const { return unit_; }
    // The main window's rotary or screw table replaces the linear one.
    void setUnitTable(const UnitTable* table, int count);
    // The widget whose integer value divides the kind-3 and kind-4 scales (-1: none).
    void setMultiplierWidget(int k) { multiplierWidget_ = k; }

    // ---- widget pop-up commands -------------------------------------------------------
    // c: 0 general and 1 axis variable, 3 to 5 signed, hex and unsigned
    // display; others nothing here.
    void setWidgetDisplay(int c, int k);
    // A right click at (x, y): the first widget that takes it shows its
    // menu; its index, or -1.
    int showWidgetMenu(int x, int y);
    int popupWidget() const { return popupWidget_; }
    void setPopupWidget(int k) { popupWidget_ = k; }

    // The scope and record commands of widget k's menu (c 0 to 7: scope
    // channel c; 18 and 19: add or put to the record window). They belong to
    // the scope windows and do nothing until those exist.
    void putWidgetInScope(int c, int k);
    // Adds a separator and the "Watch" submenu for the variable `name` at
    // `address` (-100: unknown) to a widget's menu.
    void appendWatchMenu(WidgetMenu& menu, const std::string& name, int32_t address) const;
    // The scope window's channel count (0 without a scope window).
    virtual int scopeChannelCount() const { return 0; }
    // Puts the variable into scope channel `channel` (0-based) and starts the
    // scope; general: the name is used as given (no axis prefix).
    virtual void putVarInScope(int channel, const std::string& name, int general);
    // Whether the record window records now.
    virtual bool recording() const { return false; }
    // "Add to Record" (mode 0) and "Put to Record" (1) of a parameter field:
    // the record window takes the name.
    virtual void addToRecord(const std::string& name, int mode);

    // ---- timer 1 ----------------------------------------------------------------------
    // The 50 ms step: blink phase, multiplier widget, status-word poll.
    void onSlowTick();
    // Before every timer's work: a database reload the network object asked
    // for (notify state 10) rebinds the panel and reconnects every slave;
    // the link-event states 6 and 8 are only cleared.
    void checkReloadRequest();
    // After a slave or axis change: the main window reloads the axis's
    // database first, then rebinds its panel (the port boxes and the
    // update-status lamps, gui_main_par_panel.cpp).
    virtual void rebindPanel();
    // The status words of the current slave (address -100: none) and their
    // number of 16-bit words.
    void setStatusWordArea(int32_t address, int32_t words);
    // The registry index of the first socket check box (-1: none); box 0 of
    // each port is its GUI-active box.
    void setFirstSocketCheck(int k) { firstSocketCheck_ = k; }
    // Queues the status-word read of the current slave when the port of the
    // last answer is GUI-active. The queue result, or -1 when nothing was sent.
    int pollStatusWords();

    // ---- the panel's port boxes and update-status lamps (gui_main_par_panel.cpp) -------
    // Eight boxes per port "A", "B", "C", "N", "E", "U" (rows 14 apart, right
    // to left 17 apart from x; the "U" row 40 further left and 15 higher),
    // registered in that order; then the controller-port label at (labelX, labelY).
    // `table`: the axis table the boxes follow (null: the window's).
    void createSocketChecks(int x, int y, int labelX, int labelY, AxisVarTable* table = nullptr);
    // The "upd_status" widget of slave 0 and its lamps "stu" and "prl" from (x, y).
    void createUpdateStatus(int x, int y, AxisVarTable* table = nullptr);
    // A port box's value changed: the slaves' tables are reset and their states asked again.
    void onSocketCheck();
    // A reply of "upd_status": bit 0 held for longer than the debounce period
    // lights lamp 1 and resets the slaves' tables; bit 1 drives lamp 2.
    void onUpdateStatus();
    // Message 18124: the port of the last answer in its colour; 0xFF clears it.
    void showControllerPort(int code);
    // The states of the slaves are to be read afresh: no fault window opens
    // before the axis was seen enabled again.
    void requestStateRefresh() override;
    // The port box j of port p (null when there is none), and the port's set_soc name.
    GENCHECKPAR* socketCheck(int port, int j) const;
    STRW* controllerPortLabel() const { return portLabel_; }
    LAMP* updateStatusLamp(int k) const { return updLamps_[static_cast<size_t>(k)]; }
    // The update-status debounce's clock in milliseconds.
    std::function<int64_t()> panelClockMs;
    static constexpr int64_t UpdateStatusDebounceMs = 1000;

    // The Ctrl shortcuts of a focused widget field: 1-8 put it in a scope
    // channel, A toggles its variable kind, D and X choose decimal and hex
    // display, J and Q add or put it to the record. 1 when handled.
    virtual int widgetShortcut(int key, uintptr_t control);
    int onCtrlKey(int virtualKey, plat::LParam keyData) override;

    // XnrOwnerWindow
    void showTextLine(const std::string& text, uint32_t colour) override;
    // baseWnd's form of the same call: a call through baseWnd* reaches the
    // window's text line as well.
    void showTextLine(const char* text, plat::Colorref colour) override;
    void showSlaveState(int /*code*/, int /*slave*/) override {}
    void postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int shownPage() const override { return currentPage; }
    AxisVarTable* axisTable() const override { return axisTable_; }

  protected:
    XnrAnswerRouter* net_;
    AxisVarTable* const axisTable_;

  private:
    void showLinkState(int state) override { baseWnd::showSlaveState(state, 0); }

    void onMultiplierTick();
    void scaleByMultiplier();
    bool portGuiActive(int port) const;
    void openListAt(int x, int y);

    ParPoller poller_;
    int blinkCount_ = 0;

    UnitScales scales_;
    int multiplier_ = 1;
    int lastMultiplierValue_ = 0;
    int multiplierWidget_ = -1;
    int popupWidget_ = -1;
    int unit_ = 0;
    int previousUnit_ = 0;
    double resolution_ = 1.0;
    const UnitTable* units_ = LinearUnitTable.data();
    int unitCount_ = LinearUnitCount;
    bool statusUpdateBusy_ = false;
    int32_t statusWordAddress_ = StatusWordsNone;
    int32_t statusWordCount_ = 0;
    int firstSocketCheck_ = -1;
    std::array<std::string, SocketPortCount> socketVars_;
    std::array<std::array<int, SocketChecksPerPort>, SocketPortCount> socketValues_{};
    STRW* portLabel_ = nullptr;
    AxisVarTable* panelTable_ = nullptr;
    int updStatusWidget_ = -1;
    std::array<LAMP*, 2> updLamps_{};
    int updLastError_ = 0;
    int64_t updSetSince_ = -1;
    std::array<int, 2> updLampState_{{2, 2}}; // both lamps off
    // message history (guarded: the network object logs from its threads)
    mutable std::mutex historyMutex_;
    plat::RawFile history_;
    ProgramSlot historyViewer_;
};
