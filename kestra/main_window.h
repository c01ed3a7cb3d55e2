#pragma once
// The one main frame window of the program: a parameter window (GuiMainPar)
// whose panel of controller-bound widgets shows the current axis, with a menu
// bar, a tool bar, a status bar and four docked children (the main scope, the
// algorithm editor, the command-line window and the controller-function bar).
//
// The class is large because the window is: its work is split by job over
//   main_window.cpp          construction, creation, panels, settings files,
//                            the two timers
//   main_window_command_table.cpp  the command table; the menu bar, the tool
//                            bar and the dispatch built from it
//   main_window_commands.cpp commands, messages, mode refresh, layout, close
//   main_window_select.cpp   controller and axis selection, reload, units
// Each file adds its own private helpers in its section below.
//
// GUI thread only.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestra/ksl_intrep_kes.h"
#include "kestra/main_window_command_ids.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/gui/controls.h"
#include "platform/sys/save_failures.h"

class myXNR;
class AxisVarTable;
class TextButton;
class ListBox;
class STRW;
class MyImage;
class XNROBJ;
class STATELAMPGEN;
class PAR;
class SPIDOPAR;
class PARSCALESPIDO;
class RDIOPAR;
class LAMP;
class DrTextWindow;
class AxisContext;
class BaseSimuWin;
class ScopeTool;
class AlgRun;
class DCBLWIN;
class ENCWIN;
class XYPLAIN;
class MyFreqAnal;
class ISTEPGEN;
class DrCButton;
class KslRun;
class MYHTML;
class ArrayWinCont;
class AxisWinCont;
class TaskList;
class BSE;
class MEMDSP;
class StateWin;
class EncResSetUp;
class xyGenScope;
class SBOOT;
class FilterWnd;
struct MainStateLimits;
namespace plat {
class Menu;
}

// Registers the tuning windows' scopes (kestra/tuning_scopes.cpp).
void registerKestraTuningScopes();
// The X-Y scopes' shared display setting, as "kesstra.sav" keeps it.
void applyXyDisplayOption(int option);

// ---- the main window's context --------------------------------------------------------
constexpr int MaxAxisPrefixes = 128;
constexpr int AxisPrefixBytes = 10;
constexpr int SlaveCount = 32;
constexpr int32_t NoAddress = -100;
// A page the main window never shows: items put there are hidden.
constexpr int HiddenPage = 100;

// What the main window knows of the controller and axis it shows, its
// keyboard mode and its display precision. The window owns it
// (mywindow::context()) and the code that follows its axis reaches it through
// the window (the application's key filter, the network object's link), so
// two main windows never see each other's axis.
struct MainWindowContext {
    // Written on the GUI thread; the network object's receive thread reads it.
    std::atomic<int> currentAxis{0};
    char currentAxisPrefix[AxisPrefixBytes * 2] = {};
    int currentAxisPrefixLength = 0;
    // The axis prefixes of the current controller.
    char controllerAxisPrefixes[MaxAxisPrefixes][AxisPrefixBytes] = {};
    int controllerAxisPrefixLengths[MaxAxisPrefixes] = {};
    int controllerAxisPrefixCount = 0;
    int keyboardMode = 0;                 // the "Keyboard mode" tool button
    int32_t keyTargetAddress = NoAddress; // "S1", else "SS1", else -100
    int displayPrecisionMode = 0;         // 0 normal, 1 high precision
};
// Milliseconds per count of the clock the program times with.
inline constexpr double MsPerPerfCount = 1000.0 *
                                         static_cast<double>(std::chrono::steady_clock::period::num) /
                                         static_cast<double>(std::chrono::steady_clock::period::den);
// The start of the main window's title (the connection follows it).
inline constexpr const char* KestraTitle = "Quorvex KESTRA 6.13";

// Main window messages and commands used across the files.
enum : unsigned {
    MsgControllerList = 2034,
    MsgAxisList = 2035,
    MsgAxisSelect = 2134,
    MsgUnitList = 2044,
    MsgAnalyserRedraw = 2324,
    MsgHelpBiquad = 2899,
    MsgPrintlLine = 13034,
    MsgRefreshWidget = 17724,
    MsgLinkState = 18224,
    MsgDcblGone = 19524,
    MsgDcblDelete = 19525, // deletes the commutation window that went
    MsgEncGone = 19534,
    MsgEncDelete = 19535, // deletes the encoder window that went
    MsgXyPlainGone = 19574,
    MsgHelpBlockType = 19664,
    MsgPaneResize = 19674,
};

class mywindow : public GuiMainPar, public KesPrintlHost {
  public:
    // The program's window owns its network object: the close lets go of it
    // and deletes it (a window destroyed without its close does the same).
    mywindow(std::unique_ptr<myXNR> net, AxisVarTable* axisTable);
    // The caller keeps the network object (several windows on one network):
    // the close only lets go of it.
    mywindow(myXNR* net, AxisVarTable* axisTable);
    ~mywindow() override;
    // The axis, keyboard mode and display precision of this window.
    MainWindowContext& context() { return context_; }
    const MainWindowContext& context() const { return context_; }
    // The record window of session 0 takes a parameter field's name.
    void addToRecord(const std::string& name, int mode) override;
    bool recording() const override;
    // The docked scope: its channel count, and a widget's variable put into it.
    int scopeChannelCount() const override;
    void putVarInScope(int channel, const std::string& name, int general) override;

    // KesPrintlHost: what the printl interpreter uses of the main window.
    GuiMainPar& historyOwner() override { return *this; }
    FreqAnal* openFreqAnalJunior() override;
    FreqAnal* currentFreqAnal() override;

    // ================= creation, layout, settings files, timers (main_window.cpp)
    // The frame's create: class, title, style and rectangle of the start-up.
    bool Create(const std::string& className, const std::string& title, uint32_t style,
                const plat::Rect& rect);
    void computeLayout();
    static constexpr int MinClientWidth = 985; // the window keeps at least this + its border
    void loadMainState();
    void saveMainState(); // "kesgenvarmain.sav", "kesnamebox.sav", "kesstra.sav"
    void loadWidgetFiles();
    void onTimer0();
    void onTimer1();
    // onTimer0 and onTimer1 are the whole work of WM_TIMER 0 and 1, the base's
    // own timer handling (reload request, widget poll, blink phase) included:
    // the window procedure calls them and does not pass the two timers on.

    // ---- more of the creation part (main_window.cpp, main_window_panel.cpp,
    //      main_window_files.cpp) ----
    // The title "Quorvex KESTRA 6.13" the constructor formats; Create uses it
    // when it is given an empty title.
    std::string titleText;
    static constexpr int PageHidden = 100;
    static constexpr int PageCount = 9; // pages 0..8

    // Commands the panel's own controls send through onCommand (wParam = id).
    enum PanelCommand : unsigned {
        CmdPanelEn = CmdPanelFirst,
        CmdPanelStop,
        CmdPanelP2P,
        CmdPanelZero,
        CmdPanelInit,
        CmdPanelMove,
        CmdPanelStepLeft,
        CmdPanelStepRight,
        CmdPanelXyPlain,                          // bitmap 204 "Show X-Y plain view"
        CmdPanelP2pView,                          // bitmap 201 "Show P2P control"
        CmdPanelEncRes,                           // "Enc": the encoder-resolution window
        CmdPanelTable1 = CmdPanelTableFirst,      // + n: table button "1".."8"
        CmdPanelTravelShow = CmdPanelTravelFirst, // + k: enc_pos, ref_pos, gant_sum, gant_diffm
        CmdPanelGaugeShow = CmdPanelGaugeFirst,   // + k: vff, vfb
    };

    // The state lamps by table row (creation order); null for a lamp that
    // "axistest.gui" left out.
    std::array<XNROBJ*, 24> stateLamps{};
    XNROBJ* fclkWidget = nullptr;                  // widget 0, "#fclk"
    std::array<DrCButton*, 2> stepBitmapButtons{}; // left, right single step
    std::array<DrCButton*, 2> moveAreaButtons{};   // X-Y plain view, P2P control
    std::array<plat::Button*, 4> travelRadios{};   // enc_pos, ref_pos, gant_sum, gant_diffm
    std::array<plat::Button*, 2> gaugeRadios{};    // vff, vfb
    plat::Button* encButton = nullptr;
    STRW* unitPerCountLabel = nullptr;
    STRW* controllerLabel = nullptr;
    PAR* targetParam = nullptr;
    PAR* delayParam = nullptr;
    XNROBJ* jerkModeLamp = nullptr;
    // Menus the other parts fill or show: the working-directory popup (filled
    // by the application's WorkDirMenu), the record-sessions popup, and the
    // array-window and axes-window containers' menus.
    plat::Menu* workDirPopup = nullptr;
    plat::Menu* sessionsPopup = nullptr;
    plat::Menu* messagesPopup = nullptr; // "&messages to file"
    plat::Menu* arrayWindowsPopup = nullptr;
    plat::Menu* axesWindowsPopup = nullptr;
    // The controller-function bar and the watch-window containers.
    KslRun* functionBar = nullptr;
    ArrayWinCont* arrayWindows = nullptr;
    AxisWinCont* axesWindows = nullptr;
    // The "axistest.gui" tool-bar flags applied to a created tool bar.
    void applyToolBarFlags();
    // The command table (main_window_command_table.cpp): every command of
    // the menus, the tool bar and the panel's buttons; the row of a command
    // with a handler (null: none); a command's menu text ("" without one).
    static std::span<const MainCommandRow> commandTable();
    static const MainCommandRow* commandRow(unsigned id);
    static const char* commandText(unsigned id);
    // The tool bar's (command, style) pairs in the bar's order, separators included.
    static std::vector<std::array<int, 2>> toolBarEntries();
    // The state lamp table: label, state row, colour, dark value, blink.
    struct StateLampRow {
        const char* label;
        int stateRow;
        int colour;
        int dark;
        int blink;
    };
    static const StateLampRow StateLampTable[24];
    // The filter window's descriptor (the tool commands open the window).
    struct FilterWindowDescriptor {
        std::string title;
        int parameterCount = 0;
        int firstRow = 0; // VarNameTable row of the first parameter
        std::string className;
        plat::Colorref background = 0;
    };
    FilterWindowDescriptor filterDescriptor;
    // The client rectangle "kesstra.sav" gave (the default rectangle when it gave none).
    plat::Rect savedClientRect{};

    // Layout fields (client pixels).
    int panelTop = 41;
    int panelHeight = 337;
    int editorColumnWidth = 251;
    int lowerTop = 0;
    int messageTop = 0;
    int defaultClientHeight = 0;
    plat::Rect defaultRect{};
    int functionBarLeft = 579;
    int statusBarHeight = 20;
    int borderWidth = 0;
    int borderHeight = 0;
    plat::Rect moveArea{};  // the point-to-point group / variable table area
    plat::Rect scopeRect{}; // the docked scope

    // State fields.
    uint32_t modeFlags = 0; // bit 0 "Variables" page, bit 1 variable table in the move area
    int varTableNumber = 0; // 0..7
    int unitIndex = 0;
    int unitScaleIndex = 0;
    double unitScale = 1.0;
    std::array<std::array<char, 20>, SlaveCount> lastAxisName{};
    std::array<int, SlaveCount> lastAxisRow{};
    int menuBarShown = 1;
    int toolBarShown = 1;
    int statusBarShown = 1;
    std::string pendingControllerName;
    int enableButtonState = -1; // -1 unknown, 0 "En" shown, 1 "Dis" shown
    int p2pRunning = 0;
    int p2pShown = -1;
    int lastAxisErrorCode = 134217728;
    bool refreshPaused = false;
    bool reloadFlag = false;
    int pageChoice = 0; // the page the mode flags chose (the base shows baseWnd::currentPage)

    // "axistest.gui" flags.
    std::array<int, 30> toolBarFlags{};
    std::array<int, 24> stateLampFlags{};

    // Registry index ranges of widget groups: [first, end).
    struct WidgetRange {
        int first = 0;
        int end = 0;
    };
    WidgetRange pgParameters;             // page 0 parameters
    std::array<WidgetRange, 8> varTables; // the 8 generic variable tables
    WidgetRange page0GenVars, page1GenVars;
    WidgetRange p2pGroup;
    // Groups of panel items shown, hidden or moved as a block: the ranges of
    // registry indices and of the base's item arrays that one group took.
    struct ItemGroup {
        WidgetRange widgets, fields, labels, pushButtons, bitmapButtons, rects, images, lamps, sliders,
            spidometers;
    };
    ItemGroup p2pItems;                     // the point-to-point group
    std::array<ItemGroup, 8> varTableItems; // the 8 variable tables
    ItemGroup speedometerItems;             // gauge and scale
    // Puts every item and widget of a group on `page` (AllPages shows it on
    // every page, PageHidden on none); showPage applies it.
    void setGroupPage(const ItemGroup& group, int page);

    // Controls and items the other files use (owned by the window or its base).
    plat::ToolBar toolBar;
    plat::StatusBar statusBar;
    std::unique_ptr<plat::Menu> menuBarMenu; // kept while hidden
    std::vector<std::unique_ptr<plat::Menu>> subMenus;
    TextButton* controllerField = nullptr;
    TextButton* axisField = nullptr;
    TextButton* unitField = nullptr;
    TextButton* resolutionField = nullptr;
    TextButton* stepField = nullptr;
    STRW* axisStatusLabel = nullptr; // "%ld:%s"
    STRW* axisErrorLabel = nullptr;
    STRW* unitLabel = nullptr;
    STRW* axisNameLabel = nullptr;
    ListBox* controllerList = nullptr;
    ListBox* axisList = nullptr;
    ListBox* unitList = nullptr;
    plat::Button* enButton = nullptr;
    plat::Button* stopButton = nullptr;
    plat::Button* p2pButton = nullptr;
    plat::Button* zeroButton = nullptr;
    plat::Button* initButton = nullptr;
    plat::Button* moveButton = nullptr;
    std::array<plat::Button*, 2> stepButtons{};  // left, right (bitmap buttons)
    std::array<plat::Button*, 8> tableButtons{}; // "1".."8"
    std::array<plat::Button*, 9> axisButtons{};
    std::array<LAMP*, 9> axisButtonLamps{};
    std::array<XNROBJ*, 9> axisButtonLampWidgets{}; // "dsbl" of each axis
    MyImage* nameListMarker = nullptr;              // bitmap 127
    SPIDOPAR* speedometer = nullptr;
    PARSCALESPIDO* speedometerScale = nullptr;
    XNROBJ* travelSlider = nullptr; // the TRAVEL widget on row 21
    XNROBJ* countsWidget = nullptr; // hidden cntperunit / enc_360
    XNROBJ* rotaryTypeWidget = nullptr;
    XNROBJ* pitchWidget = nullptr;
    XNROBJ* aspiBitWidget = nullptr;
    XNROBJ* refPosKWidget = nullptr;
    XNROBJ* p2pStateWidget = nullptr; // p2p_st
    XNROBJ* iFlagWidget = nullptr;    // I_flag
    std::array<PAR*, 4> p2pParams{};  // start, end, delay, (target)

    // Children. The message pane, the editor and the scope belong to their
    // members below (commandLine_, editor_, scope_); these point at them.
    // The tool windows are this window's own, deleted here at the close or a
    // message after their own close (the retired ones wait for that message).
    // Two stay plain pointers: algRun, made with new, is also listed in the
    // widget registry and leaves it before this window deletes it; the
    // analyser, which this window deletes, clears freqAnal itself as it goes.
    DrTextWindow* commandLine = nullptr; // the message pane
    BaseSimuWin* editor = nullptr;
    ScopeTool* scope = nullptr;
    AlgRun* algRun = nullptr;
    std::unique_ptr<DCBLWIN> dcblWindow;
    std::unique_ptr<DCBLWIN> retiredDcbl_; // destroyed, deleted at MsgDcblDelete
    std::unique_ptr<ENCWIN> encWindow;
    std::unique_ptr<ENCWIN> retiredEnc_; // closed, deleted at MsgEncDelete
    std::unique_ptr<XYPLAIN> xyPlain;
    std::unique_ptr<XYPLAIN> retiredXyPlain_; // closed, deleted at the next open or at the end
    MyFreqAnal* freqAnal = nullptr;
    std::unique_ptr<ISTEPGEN> stepGenerator;

    // The all-axes compile clears it before its walk through the axes and sets
    // it to 1 after.
    int allAxesFlag = 1;

    myXNR* networkObject() const { return netObject_; }

    // ================= commands, messages, close (main_window_commands.cpp)
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void onCommand(unsigned id, plat::WParam wParam, plat::LParam lParam);
    void printLine(const std::string& text, uint32_t colour);
    void showAxisError(int code, int slave);
    void showStatus();
    void applyBackground() override;
    void applyModeFlags();
    void updateSpeedometer();
    void updateStepGenerator();
    void layout();
    // The close sequence; false when it was refused. Every settings file the
    // close writes is one save pass: the files that could not be saved are
    // shown in one box at its end, or, while the report is held, kept for
    // the program's exit to show with its own.
    bool closeSequence();
    // The program's exit goes on after the close: the close keeps its failed
    // saves for it (takeHeldSaveFailures) instead of showing them.
    void holdSaveReport(bool held) { saveReportHeld_ = held; }
    std::vector<plat::SaveFailure> takeHeldSaveFailures() { return std::exchange(heldSaveFailures_, {}); }
    // F9: the next open tool window to the front.
    void raiseNextToolWindow();
    // Lines of the widgets and the axis table go to the message pane.
    void showTextLine(const std::string& text, uint32_t colour) override;
    void showTextLine(const char* text, plat::Colorref colour) override;
    // The message history's file in the status bar's second pane.
    bool showHistoryPane(const std::string& text) override;
    // A report of a slave's state: the axis-error label of the current axis.
    void showSlaveState(int code, int slave) override;
    // Keys reach the base only while one of the window's fields has the focus,
    // so that without one a key neither scrolls nor moves the focus.
    int onKey(int code) override;
    // The step index of F9, kept between presses.
    int toolWindowStep = 0;

    // ================= controller and axis selection, units (main_window_select.cpp)
    void fillControllerList();
    void selectController();
    void fillAxisButtons();
    void selectAxis(int refresh);
    void reloadDatabase();
    void applyUnit(bool redraw, bool fromList);
    // Alt+0..9: slave n.
    void selectSlaveByKey(int n);
    // Alt+X and the axis buttons: axis row k.
    void selectAxisRow(int k);
    void selectNextAxisRow();
    void jumpToAspiSlave();
    void focusAxisList(plat::Window* caller);
    // Callbacks of the hidden unit inputs.
    void recomputeUnits();
    // The change callback the hidden cntperunit / enc_360, rotaryType and
    // pitchScrew objects are given (argument: the main window).
    static void unitInputChanged(void* window);
    // The unit table in use, its rows and its base row (the row whose factor is 1).
    int unitRowCount() const { return unitRowCount_; }
    int unitBaseRow() const { return unitScaleIndex; }
    // No unit source on this axis: the "Res" and "Unit" fields show "---".
    bool unitsLocked() const { return unitsLocked_; }
    // What the last controller selection looked up.
    double slaveSampleRate() const { return slaveSampleRate_; }
    // The diagram file of the current axis (the editor loads it).
    // The first row of the filter window's parameters: sof_fr, or sof.fr.
    int filterFirstRow() const { return filterFirstRow_; }

    // ================= tool windows and tool commands (main_window_tools.cpp)
    // The task list: opened once, then brought forward; rebound on a slave
    // change; polled every tick; closed by its message 19024.
    // The open flash-page and loader windows re-read their slave.
    void refreshLoaders();
    void openTaskList();
    void notifyTaskList(int slave);
    void closeTaskList();
    void pollTaskList();
    // An answer of the task list's poll (receive thread).
    void taskListReply(int field, int offset, std::span<const uint8_t> payload, int code);
    uint32_t taskListWindow() const;
    TaskList* taskList() const;
    // Resets one controller, or every defined one for `slave` 32 and above,
    // after the question (`question`, or the standard one); a slave in its
    // boot program is only restarted, without the question.
    void resetController(int slave, const std::string& question = {});
    // ================= the services' tool windows (main_window_services.cpp)
    // Each opener raises an open window, else creates it; a window that
    // cannot be created shows its failure text.
    void openBse(int slave);
    // notifyBse and refreshMemoryView are kept among the operations the main
    // window offers its windows; none of them calls these yet.
    void notifyBse(int slave);
    void openMemoryView();
    void refreshMemoryView();
    void openStateWindow();
    void setStateWindowSlave(int slave);
    void openEncoderResolution();
    void openXyScope();
    void openXyPlain();
    // The flash-page and loader windows, by their command (CmdBootTables...CmdBootProtected,
    // CmdFlashStructure).
    void openLoaderWindow(unsigned command);
    // A link event: the open flash-page and loader windows show it.
    void notifyLoaders();
    void requestStateRefresh() override;
    BSE* bseWindow() const { return bse_; }
    MEMDSP* memoryView() const { return memDsp_.get(); }
    StateWin* stateWindow() const { return stateWin_.get(); }
    // The open state window and its number of status words, for the network
    // object's receive thread (0 when none is open).
    uint32_t stateWordWindowId() const { return stateWordWindowId_.load(); }
    int stateWordWindowWords() const { return stateWordWindowWords_.load(); }
    EncResSetUp* encoderResolutionWindow() const { return encRes_.get(); }
    xyGenScope* xyScopeWindow() const { return xyScope_.get(); }
    SBOOT* loaderWindow(int k) const { return loaders_[static_cast<size_t>(k)]; }
    // Filter windows k = 0..3 on their definitions (0: the main window's
    // descriptor); their parameters are read every fifth tick in turn.
    static constexpr int FilterWindowCount = 4;
    void openFilterWindow(int k);
    void setFilterDefinition(int k, const FilterWindowDescriptor& definition);
    FilterWnd* filterWindow(int k) const;
    void stepFilterPoll();
    void pollFilterRows(int k);
    // Messages 4088-4343: the value (or the failure) of filter k's row.
    void showFilterReply(int k, int row, uint32_t value, int code);
    // Message 20001: the edited rows are written; 20000: the window closes,
    // after the question whether to send its unsent changes.
    void sendFilterParams(int k);
    void closeFilterWindow(int k);

    // Save (CmdSaveParamFile) and load (CmdLoadParamFile) of a parameter file (".prm").
    void chooseParameterFile(bool load);
    // The firmware-version rule of a load: 0 same, 1 no file, 2 no version
    // line, 3 read failure, 4 newer file refused, 5 older file taken, 6 not taken.
    int checkPrmCompatibility(const std::string& path, int row, double& fileVersion, double& firmwareVersion);
    int transferParameterFile(const std::string& path, bool load);
    void saveParameterFile(const std::string& path);
    // The firmware tools' checks the parameter files use (the services by default).
    std::function<int(int)> verifySlaveFirmware;
    std::function<int(const std::string&, int)> writeSaveParameterList;

  protected:
    // The close's question whether to save a modified diagram: the editor's
    // answer (IdYes, IdNo or IdCancel); IdYes without an editor.
    virtual int querySaveDiagram();

  private:
    myXNR* netObject_;
    std::unique_ptr<myXNR> ownedNet_; // set when the window owns netObject_
    MainWindowContext context_;

    // ---- main_window.cpp private helpers (add below) ----
    void readAxisTestGui();
    void createContainers();
    // main_window_command_table.cpp
    static const MainCommandRow CommandTable[];
    void buildMenus();
    plat::Menu* newMenu();
    // The popup a row places; `menus` are the bar's menus by MainMenu.
    plat::Menu* tablePopup(MainPopup popup, std::span<plat::Menu* const> menus) const;
    void appendTableRows(plat::Menu& m, MainMenu menu, std::span<plat::Menu* const> menus) const;
    bool runTableCommand(unsigned id);
    void runToolProgram(const char* name);
    void createFunctionBar();
    void createScopeAndEditor();
    void createScope();
    void createCommandLine();
    void createToolBar();
    void createStatusBar();
    void finishCreate();
    // The client size the content needs: the panel's items (every label,
    // lamp, image, field and button on a page the window shows, but those
    // the message pane covers), the message pane at its least height, the
    // right column and the status bar.
    plat::Point contentSize() const;
    int rightColumnOverflow() const;
    void stepButtonsTimer();
    void enableButtonsTimer();
    // Binds and registers a widget made with new: the registry owns it from
    // then on. A full registry refuses it: deleted here, null.
    template <class W> W* addWidget(W* w) {
        w->bind();
        if (registerWidget(w)) return w;
        delete w;
        return nullptr;
    }
    ItemGroup beginGroup() const;
    void endGroup(ItemGroup& group) const;
    // main_window_panel.cpp
    void buildUpperPanel();
    void addStateLamps(int top);
    void addControllerSelector(int top);
    void addAxisButtons(int top);
    void addUnitGroup(int top);
    void buildLowerPanel();
    void addMoveAreaButtons(int lower);
    void addHiddenObjects();
    void addP2pGroup(int lower);
    void addTravelSlider(int lower, XNROBJ* leftEnd, XNROBJ* rightEnd);
    void addSpeedometer(int lower);
    void addVariableTables(int lower);
    void addParameterPages();
    void addGenVarColumn(WidgetRange& range, int x, int y, int count);
    plat::Button* addRadio(int x, int y, int width, const std::string& caption, const std::string& tip,
                           unsigned command);
    static void panelCommand(baseWnd* window, void* argument);
    // main_window_files.cpp
    std::vector<XNROBJ*> genVarWidgets() const;
    void screenLimits(MainStateLimits& limits);

    std::unique_ptr<ListBox> controllerList_, axisList_, unitList_;
    std::vector<std::unique_ptr<plat::Button>> ownButtons_; // radio and check buttons
    std::unique_ptr<KslRun> functionBar_;
    std::unique_ptr<ArrayWinCont> arrayWindows_;
    std::unique_ptr<AxisWinCont> axesWindows_;
    std::unique_ptr<DrTextWindow> commandLine_;
    std::unique_ptr<BaseSimuWin> editor_;
    std::unique_ptr<ScopeTool> scope_;
    std::unique_ptr<MYHTML> helpView_;
    // The code generator's view of the current axis (main_window_axis_context.cpp).
    void attachCompileAxis();
    void refreshCompileDatabase();
    void detachCompileAxis();
    std::unique_ptr<AxisContext> compileAxis_;

    // ---- main_window_tools.cpp private helpers (add below) ----
    bool offerToolMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void destroyTaskTools();
    mutable std::mutex taskListMutex_;
    std::unique_ptr<TaskList> taskList_;
    // ---- main_window_services.cpp private helpers ----
    bool offerServiceMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<bool> offerServiceCloseMessage(unsigned msg, plat::WParam wParam);
    bool runServiceCommand(unsigned id);
    void destroyServiceWindows();
    static constexpr size_t LoaderWindowCount = 5;
    // The save-compare window and the loaders clear their slot themselves
    // when they go, so their slots are plain pointers: this window deletes
    // bse_ at its close message or the close. A loader closed by the user
    // deletes itself (its deleteOnClose); the close deletes the ones still open.
    BSE* bse_ = nullptr;
    std::unique_ptr<MEMDSP> memDsp_;
    std::mutex stateWinMutex_, xyScopeMutex_, encResMutex_;
    std::unique_ptr<StateWin> stateWin_;
    std::atomic<uint32_t> stateWordWindowId_{0};
    std::atomic<int> stateWordWindowWords_{0};
    void noteStateWindow();
    std::unique_ptr<xyGenScope> xyScope_;
    std::unique_ptr<EncResSetUp> encRes_;
    std::array<SBOOT*, LoaderWindowCount> loaders_{};
    std::array<std::unique_ptr<FilterWnd>, FilterWindowCount> filters_;
    std::array<FilterWindowDescriptor, FilterWindowCount> filterDefs_{};
    int filterCycle_ = 0;
    int filterCalls_ = 0;

    // ---- main_window_commands.cpp private helpers (add below) ----
    // windowProc's message groups: the result of a message they take, nothing
    // for a message that goes on to the base window.
    std::optional<plat::LResult> onFrameMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onPanelMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onChildWindowMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    bool offerCommand(uint32_t wParam);
    // "View system ports": the port lister's list into the driver (its
    // connection line marks USB adapters) and one line per port in the pane.
    void listPortsInPane();
    void reconnectSocket();
    bool runMoveAreaCommand(unsigned id);
    // What the command table's rows call.
    void updateRegistryPath();
    void openPortsDetails();
    void openRecordTable();
    void openLoopConstructor();
    void floatEditor();
    void onKeyboardModeButton();
    void popupMessagesMenu();
    void popupWorkDirMenu();
    void popupWatchMenu(bool axes);
    void showP2pControl();
    void setPageMode(int page);
    void toggleToolButton(unsigned id);
    void onSpeedometerButton(unsigned id);
    void onKslCommandLine();
    void showCommandLine();
    void popupAtPanel(plat::Menu* menu, int dx);
    plat::Menu* findPopupWithItem(unsigned id) const;
    void showMoveAreaMenu(int x, int y);
    void showBarMenu(int x, int y);
    void toggleMenuBar();
    void toggleToolBar();
    void toggleStatusBar();
    void setPrecision(int mode);
    void setMoveAreaButtonsEnabled(bool on);
    void applyToChosenTable(int choice);
    void onPaneResize(int delta, int which);
    void onLinkState();
    void onLeftClick(int x, int y);
    void openDcblWindow();
    void openEncWindow();
    void openFreqAnal();
    // Message 13034: runs the printl line of the store's slot.
    void runPrintlLine(int slot);

  public:
    // Opens the help view on `page`; with a topic, shows the page at the
    // topic's heading (the page is then not shown first).
    void openHelp(const std::string& page, const std::string& topic);
    // F1 in `window`: the help of the nearest window with help of its own
    // (helpTargetOf), else the contents page.
    void openWindowHelp(plat::WindowId window);
    MYHTML* helpView() const { return helpView_.get(); }

  private:
    void layoutRightColumn(int width);
    void layoutEditorAndBar(int width);
    void layoutGenericColumns();
    void layoutMoveArea();
    void layoutMessagePane(int width, int height);
    bool closeAndSave();
    void dockAndSaveChildren();
    void destroyToolWindows();
    void releaseNetworkObject();
    void deleteNetworkObject();
    void forgetWidgets();
    // The watch-window containers save their windows and titles and go.
    void closeWatchWindows();
    void onEnableButton();
    void onStopButton();
    void onZeroButton();
    bool runPanelChoice(unsigned id);
    void enableAxis();
    void disableAxis();
    bool axisEnabled() const;
    void onP2pButton();
    void stepTravel(int direction);
    int blinkPhaseShown_ = -1;
    uint32_t axisErrorColour_ = 0;
    bool saveReportHeld_ = false;
    std::vector<plat::SaveFailure> heldSaveFailures_;

    // ---- main_window_select.cpp private helpers (add below) ----
    int fillSlaveRows(ListBox& list) const;
    void resolveKeyTargetAddress();
    void applyColourScheme();
    void placeAxisButtons();
    STATELAMPGEN* addAxisButtonLamp(size_t k);
    void checkAxisButton(int row);
    void readNameListFilter();
    void bindAxisUnits();
    void bindScope();
    void bindFilterAndP2p();
    void findDiagramFile();
    void rebindFollowers();
    void bindTravelDisplay();
    // The travel slider shows source k (enc_pos, ref_pos, gant_sum, gant_diffm) and its radio is checked.
    void showTravelSource(size_t k);
    void bindGaugeDisplay();
    // The speed gauge shows source k (vel_ff, vel_fb) and its radio is checked.
    void showGaugeSource(size_t k);
    void fillUnitList();
    void showUnitsLocked();
    void setUnitFieldsEditable(bool editable);
    void refreshScaledWidgets();
    std::string slaveDirectory(int slave) const;

    const UnitTable* unitTable_ = LinearUnitTable.data();
    int unitRowCount_ = LinearUnitCount;
    bool unitsLocked_ = false;
    // The unit recomputation's memory (last type, counts, pitch, time stamp).
    struct UnitMemory;
    static void dropUnitMemory(UnitMemory* memory);
    UnitMemory& unitMemory();
    std::unique_ptr<UnitMemory, void (*)(UnitMemory*)> unitMemory_{nullptr, &dropUnitMemory};
    int32_t sTableAddress_ = NoAddress;
    double slaveSampleRate_ = 0.0;
    bool scopeStateLoaded_ = false;
    int filterFirstRow_ = 35;
    std::string diagramFile_;
};
