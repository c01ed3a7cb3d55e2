#pragma once
// What the main program needs of the firmware, flash and controller-program
// tools: the handler of the compile-and-load thread messages, the compiler's
// close, the quiet firmware check and the parameter-list helpers of the
// parameter window, and the tool windows that the parameter window opens
// (RAM/flash parameters, DSP memory view, state bits, flash pages and loaders).
//
// The main program codes against this header only; the firmware library
// implements it.
//
// GUI thread only (StateWin::update excepted).
#include <cstdint>
#include <string>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "firmware/core/dsp_segments.h"
#include "firmware/core/param_compare.h"
#include "firmware/core/state_grid.h"
#include "firmware/flash_pages.h"
#include "firmware/sboot.h"
#include "platform/gui/controls.h"
#include "platform/gui/dc.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/thread_messages.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/window_state.h"

class GuiMainPar;
class XnrInt;

// ---- compile and load ---------------------------------------------------------------------
// Thread messages of the workflow (the compiler's own are in kslc_services.h).
enum : uint32_t {
    MsgLoadAfterCompile = 2040, // wParam mode, lParam slave
    MsgCompileRunEnded = 2041,
    MsgShowSourceLine = 2024,
    MsgEditorClosed = 2032,
    MsgCompilerClose = 2033,
};

// The application's message filter passes every thread message other than
// 3024 and 3025 here. Nonzero when the message was handled. Messages of the
// compile workflow are accepted only from the compiler process this program
// started.
int handleCompilerMessage(const plat::ThreadMessage& message, XnrInt* net);
// Posts MsgCompilerClose to the running compiler and waits for it to end
// (called when the driver is destroyed); nothing when none runs.
void closeCompiler();

// ---- helpers of the parameter window ------------------------------------------------------
// Compares the slave's database with its firmware, without message boxes,
// reports or windows: 0 same, -1 firmware and database differ, -2 no answer.
int verifySlaveQuiet(XnrInt* net, int slave);
// The path of the slave's KSL source whose name holds "init", empty when none.
void findInitSource(XnrInt* net, int slave, std::string& path);
// Writes the names of the variables between SAVE_PARAM_RAM_ST and
// SAVE_PARAM_RAM_END into `fileName` ("%s\n", arrays "%s[%ld]\n" per
// element); 0 on success, above 0 when it reported something, below 0 on failure.
constexpr const char* SaveParamVersionVar = "ver_mdp";
int writeSaveParamList(const std::string& fileName, XnrInt* net, int slave, const std::string& versionVar);
// The slave's source list (program path with ".fst") and its first line, the
// main source, relative to the program directory; 1 when the list is missing
// or empty, else 0.
// Kept as the loaders' shared reading of the source list; no caller here yet.
int readMainSourceName(std::string& mainSource, std::string& listPath, int slave, XnrInt* net);

// ---- the RAM/flash parameter window (BSE) -----------------------------------------------------
constexpr const char* BseClassName = "BSE";
constexpr plat::Rect BseCreateRect{100, 100, 630, 500}; // wide enough for "Up" and "Down" at x 450..520
constexpr unsigned ToolCloseRequestMessage = 3024;      // with the window's wParam
constexpr uintptr_t BseCloseParam = 550;
constexpr const char* BseTitleName = "BSE";

class BseListPane;
class BseMessagePane;
class SaveFlashModal;

// The RAM/flash parameter window (bse_window.cpp): compares the slave's RAM
// parameters with their flash copy, or, for a slave without one, with the
// init source of its controller program.
class BSE : public DLG_BGCOLOR {
  public:
    // slot: the parent's pointer to it, cleared when the window is destroyed.
    BSE(BSE** slot, XnrInt* net, GuiMainPar* parameterWindow, int slave);
    ~BSE() override;
    // parent, class "BSE", style, rectangle; 0 on failure.
    int create(plat::Window* parent, const std::string& className, uint32_t style, const plat::Rect& rect);
    void rebuildSlaveList();
    // Reads and compares everything again.
    void refresh();
    // 0 when the slave is not in the window's list or nothing changed (the
    // caller refreshes then), 1 when the window switched and refreshed.
    int selectSlave(int slave);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // Commands of the window and of its panes.
    void stepChange(int direction);
    void updateUndoButton();
    void toggleUndo();
    void setHexDisplay();
    void writeBackSource();
    void openInEditor();
    // The undone rows' flash values back to RAM; -1 in source mode.
    int restoreUndone(BseMessagePane* pane);

    // What the window shows, for the save dialog and the tests.
    const std::vector<BseEntry>& rows() const { return rows_; }
    BseScanState scanState() const { return scanState_; }
    bool flashMode() const { return flashMode_; }
    int currentSlave() const { return slave_; }
    int errorCount() const { return errors_; }
    int selectedRow() const;
    BseListPane* listPane() const { return list_.get(); }
    BseMessagePane* messagePane() const { return messages_.get(); }
    plat::Button* hexBox() const { return hex_.get(); }
    const std::string& initPath() const { return initPath_; }
    // Called with the save dialog before its modal run (tests drive it).
    std::function<void(SaveFlashModal&)> saveDialogHook;

  private:
    int rebuildSlaveListFor(int slave);
    bool positionChooser(int slave);
    int onSlaveChanged();
    void createButtons();
    void createPanes();
    void layoutPanes();
    int loadEntries();
    void scan();
    void showRow(size_t i, bool redraw);
    void showCounters();
    void updateButtons();
    bool hexOn() const;
    void print(const std::string& text, BseColour colour, bool newLine);
    void reportStatus(int code, int error, const std::string& text, BseColour colour, long number = 0);
    void requestClose();

    BSE** slot_;
    XnrInt* net_;
    plat::Window* parent_ = nullptr;
    int slave_;
    int chosen_;
    bool flashMode_ = false;
    bool everRefreshed_ = false;
    bool stopRequested_ = false;
    BseScanState scanState_ = BseScanState::Idle;
    int errors_ = 0;
    int read_ = 0;
    std::vector<BseEntry> rows_;
    std::vector<uint16_t> ram_, flash_;
    std::string initPath_, mainPath_, listPath_;
    int initIndex_ = 0;
    std::vector<std::pair<int, std::string>> slaves_;
    ListBox* chooser_ = nullptr;
    int chooserField_ = -1;
    std::unique_ptr<plat::Button> hex_;
    std::unique_ptr<BseListPane> list_;
    std::unique_ptr<BseMessagePane> messages_;
};

// ---- the DSP memory view (MEMDSP) --------------------------------------------------------------
constexpr const char* MemDspTitle = "Dsp Memory view";
constexpr plat::Rect MemDspCreateRect{100, 40, 600, 700};
constexpr uintptr_t MemDspCloseParam = 560;
// The status text's left edge in the client area, and the font of the view's texts.
constexpr int MemDspStatusX = 240;
inline plat::Font memDspTextFont() {
    return plat::Font{"Arial", 15, 400, false};
}

// The DSP memory view (memdsp_window.cpp): how the segments of the slave's
// DSP program fill its memory blocks, from the slave's ".seg" file.
class MEMDSP : public DLG {
  public:
    MEMDSP(plat::Window* parent, XnrInt* net, GuiMainPar* parameterWindow);
    ~MEMDSP() override;
    // (class, class, title, style, rectangle) as the parameter window passes them; 0 on failure.
    int create(const std::string& windowClass, const std::string& className, const std::string& title,
               uint32_t style, const plat::Rect& rect);
    // Rebuilds the slave chooser and redraws the chosen slave's memory use.
    void refresh();
    // Shows `slave` (the chooser follows); false when it is not in the list.
    bool chooseSlave(int slave);
    void paint(plat::Dc& dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    // What the view shows, for its tests.
    const MemView& view() const { return view_; }
    int slave() const { return slave_; }

  private:
    void onSlaveChanged();
    void loadSegments();
    int statusTextWidth() const;
    void drawSegmentLabel(plat::Dc& dc, const MemSegment& s);

    plat::Window* parent_;
    XnrInt* net_;
    int slave_ = -1;
    int coreType_ = 0;
    MemView view_;
    std::vector<std::pair<int, std::string>> slaves_;
    ListBox* chooser_ = nullptr;
    int chooserField_ = -1;
};

// ---- the state-bits window (StateWin) -------------------------------------------------------
constexpr const char* StateWinClassName = "stwin";
constexpr const char* StateWinTitle = "State";
constexpr const char* StateWinSettingsFile = "states.sav";
constexpr plat::Rect StateWinCreateRect{100, 100, 700, 500};
constexpr const char* StateWinOpenFailText = "Fail to open the State window";
constexpr unsigned StateWinCloseMessage = 38024;
constexpr unsigned StateWinWordMessage = 5024;  // wParam: status word
constexpr unsigned StateWinSlaveMessage = 5025; // wParam: slave or -1
constexpr int StateWinStatusHeight = 20;

// Menu commands of the state window.
enum : unsigned {
    StateCmdFullView = 3025,
    StateCmdShowFirst = 3034, // 3034..3039: display modes 0..5
    StateCmdTopmost = 3054,
    StateCmdUpdate = 4024,
    StateCmdBitmap = 4025,
    StateCmdPrint = 4026,
    StateCmdMainWindow = 4124,
    StateCmdCopy = 5024,
    StateCmdSlaveFirst = 2024, // 2024..2055: the slave menu, passed to the main window
};

class StateTipMini;

// The status bits of one slave as a grid (state_window.cpp): a row per shown
// status word, a column per bit (bit 0 at the right), each cell coloured by
// the state's value and labelled by the display mode. The network object
// posts 5024 (status word) when a word arrived; Ctrl+click sets a state on
// the controller; the right button shows a state's details.
//
// GUI thread, except update(), which any thread may call: off the GUI thread
// it only asks the window (by a posted message) to refresh.
class StateWin : public BaseWin {
  public:
    StateWin(plat::Window* parent, GuiMainPar* parameterWindow, XnrInt* net);
    ~StateWin() override;
    // class "stwin", title "State"; loads the tables of `slave`; false on failure.
    bool create(const plat::CreateParams& params);
    // Applies the placement, display mode and view saved in `settingsFile`.
    void restoreState(const std::string& settingsFile);
    // Re-reads the shown states (a full refresh, once until the next 5024).
    void update();
    // Rebuilds the tables and rows after a database change or a new slave.
    void reload();
    // The placement, then the display mode and the full-view flag (i32 each).
    void writeState(plat::RawFile& f) override;
    void readState(plat::RawFile& f) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    int slave = 0; // the slave it shows; set by the parameter window

    // What the window shows, for the program and its tests.
    plat::WindowId windowId() const { return selfId_.load(); }
    int wordCount() const { return wordCount_.load(); }
    int stateCount() const { return static_cast<int>(states_.size()); }
    int displayMode() const { return displayMode_; }
    bool fullView() const { return fullView_; }
    bool topmostFlag() const { return topmost_; }
    int selectedState() const { return selected_; }
    int pressedState() const { return pressed_; }
    const std::vector<int>& shownWords() const { return shown_; }
    StateGridSize grid() const { return grid_; }
    // The background the cell was last drawn with; -1 for none.
    int64_t cellBackground(int state) const;
    std::string cellText(int state) const;
    plat::Menu& menuBarMenu() { return bar_; }
    plat::StatusBar* statusBar() const { return status_.get(); }
    plat::Window* tipWindow() const;
    // The centre of a state's cell in client coordinates (-1, -1 when hidden).
    plat::Point cellCentre(int state) const;

  private:
    void loadStates();
    void buildRows();
    void copyValues(int firstWord, int words);
    void drawGrid(plat::Dc& dc, bool resize);
    void drawCell(plat::Dc& dc, int state, bool onlyChanged);
    void drawPressedFrame(int state, bool pressed);
    void wordArrived(int word);
    void fullRefresh();
    void requestStates();
    void select(int state);
    void setDisplayMode(int mode);
    void toggleFullView();
    void toggleTopmost();
    void copyName();
    void updateMenus();
    void rebuildBar();
    void fillWindowMenu();
    void layout(bool resize);
    void openTip(int state, int x, int y);
    void closeTip();
    bool onCommand(unsigned id);
    bool onChar(int c);
    void onSlaveChanged(int changed);
    void onPaint();
    void onMouse(unsigned msg, plat::WParam wParam, int x, int y);
    void onLeftDown(bool press, int x, int y);
    void onMouseMove(bool leftHeld, int x, int y);
    void onLeftUp(int x, int y);
    bool onArrowKey(int vk);
    bool onCloseMessage();
    plat::Rect snapDragged(int edges, const plat::Rect& proposed);
    std::string slaveName() const;

    plat::Window* parent_;
    XnrInt* net_;
    std::thread::id guiThread_;
    std::atomic<plat::WindowId> selfId_{0};
    std::atomic<bool> refreshDone_{false};
    std::atomic<bool> refreshPosted_{false};
    std::atomic<int> wordCount_{0};
    std::mutex tablesMutex_; // the tables against a refresh while they are rebuilt
    std::vector<StateCellInfo> states_;
    std::vector<int32_t> values_;
    std::vector<uint8_t> wordFlags_;
    std::vector<int64_t> colours_;
    std::vector<int> wordRow_;
    std::vector<int> shown_{0};
    int displayMode_ = StateShowNames;
    bool fullView_ = true;
    std::string invalidSettings_; // the fields "states.sav" held but could not be used
    bool topmost_ = false;
    int selected_ = -1;
    int pressed_ = -1;
    bool pressedShown_ = false;
    bool sizing_ = false;
    StateGridSize grid_;
    std::unique_ptr<plat::StatusBar> status_;
    std::unique_ptr<StateTipMini> tip_;
    plat::Menu bar_, file_, edit_, view_, window_;
};

// ---- the flash-page and loader windows --------------------------------------------------------
constexpr const char* BootDialogClassName = "bootdialog";
constexpr const char* FlashTitle = "Flash memory";
constexpr const char* FlashOpenFailText = "Fail to open the flash window";
constexpr const char* LoadFirmNameOpenFailText = "Fail to open the load firmname name window";
constexpr const char* LoadIdOpenFailText = "Fail to open the load id window";
constexpr const char* LoadIpOpenFailText = "Fail to open the load ip window";
constexpr const char* TablesOpenFailText = "Fail to open the Load tables window";
constexpr plat::Rect FlashCreateRect{100, 100, 600, 500};
constexpr plat::Rect LoaderCreateRect{100, 100, 550, 480};
// Kinds of SBOOT::showModeState.
enum : int { ModeStateError = 1, ModeStateNormal = 2, ModeStateBoot = 4, ModeStateNetworkChanged = 8 };

// The flash-page windows on the loader frame: LOADFIRMNAME, LOADID, LOADIP,
// PTB and FLASH (firmware/flash_pages.h).
