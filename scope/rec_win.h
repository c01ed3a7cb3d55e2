#pragma once
// The data-collection windows: one RecWin per record session (its settings,
// variable rows, Start/Stop, three status lines and a progress bar), and the
// tab container RecTab that can hold the windows of sessions A to H.
//
// The recording itself is the session's (scope/core/record_session.h): the
// window only moves what the user typed into the session's settings, starts
// it, and shows what the record thread left in the status lines. Both
// windows live on the GUI thread.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/record_sessions.h"
#include "comm/ui/name_fields.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/controls.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "scope/core/record_command.h"
#include "scope/core/record_session.h"

class COMHAND;
struct RecTabFile;

// Command ids of the window's controls and menus.
enum : unsigned {
    RecCmdCircular = 1024,
    RecCmdUpdVars = 1025,
    RecCmdSync = 1026,
    RecCmdTrigger = 1027,
    RecCmdMulti = 1028,
    RecCmdStartEvent = 1124,
    RecCmdStopEvent = 1125,
    RecCmdStart = 1224,
    RecCmdStop = 1225,
    RecCmdGraph = 1226,
    RecCmdSaveSettings = 1324,
    RecCmdLoadSettings = 1325,
    RecCmdClearVariables = 1326,
    RecCmdSetup = 2124,
    RecCmdComStatus = 2125,
    RecCmdTopmost = 2424,
    RecCmdRowClip = 20024,
    RecCmdClipAll = 20025,
    // Entry fields (own ids: edits notify with EnChange).
    RecFieldSamples = 1100,
    RecFieldRate = 1101,
    RecFieldStartLine = 1102,
    RecFieldStopLine = 1103,
    RecFieldSlave = 1104,
    RecFieldFirstRow = 1110, // + row: the drawn variable rows (focusedField)
    RecFirstClipBox = 1140,  // + row
    RecTabCmdClose = 6024,
    RecTabCmdAdd = 6025,
};
constexpr unsigned RecMsgSlaveChosen = 1824;
// A variable row took an entry (Enter or Escape): check the variables again.
constexpr unsigned RecMsgVarEdited = 1924;
constexpr const char* RecWinClassName = "recwinclass";
constexpr const char* RecTabClassName = "rectabclass";
constexpr const char* RecTabTitle = "Data collection sessions";
constexpr const char* RecSettingsFilter = "Record window (*.rcw) | *.rcw||";
constexpr const char* RecTitleFormat = "Session=%c   slave=%ld.%s     %s";
constexpr const char* RecListFullText = "Variable list full";
constexpr int RecWinWidth = 569;
constexpr int RecRowsTop = 118;
constexpr plat::Colorref RecLetterGrey = 0x8C8C8C;
constexpr plat::Colorref RecLetterRed = 0xFF;

class RecTab;

// The rate labels of a session window: the sample frequency, the sample
// period, the slave's base rate in front of the Rate field, and the recording
// time (seconds, or minutes and seconds from one minute on).
struct RecRateTexts {
    std::string hz, msec, base, time;
};

// The slave numbers and names of the defined slaves, "%ld (%s)" each: the
// "Slave:" choosers of the tool windows.
struct SlaveListEntry {
    int slave = 0;
    std::string text;
};
std::vector<SlaveListEntry> fillSlaveList(COMHAND& driver);

class RecWin : public plat::Window, public RecordWindow, public RecSessionHost, public HelpTargetWindow {
  public:
    // F1 opens the scope's page, which has the data collection.
    HelpTarget helpTarget() const override { return {HelpScopePage, ""}; }
    RecWin(COMHAND& driver, int session);
    ~RecWin() override;

    // The framed window (or, with a container, a child of it); reads
    // "rec_win%ld.sav". False when it cannot be made.
    bool open(uintptr_t parent, bool show);
    RecSession& session() { return session_; }
    const RecSession& session() const { return session_; }

    // Puts a name into the first empty row: 0 done, -1 while recording, 1
    // "Variable list full". `clearFirst` empties the list first.
    int addVariable(const std::string& name, int clearFirst);
    // 0 for a slave above 31 (or below 0), else 1.
    int setSlave(int slave);
    // ".rcw": the settings, names and slave, never the placement. 0 on success.
    int loadSettingsFile(const std::string& path);
    int saveSettingsFile(const std::string& path) const;
    void onStart();
    int rowLimit() const { return session_.rowLimit; }
    int shownRows() const { return static_cast<int>(rows_.size()); }
    std::string rowText(int row) const;
    bool recording() const { return session_.state() != RecIdle; }
    // The type letter shown beside a row and its colour.
    std::string rowLetter(int row, plat::Colorref& colour) const;
    void setContainer(RecTab* tab) { container_ = tab; }
    RecTab* container() const { return container_; }
    plat::Menu& sessionsMenu() { return sessions_; }
    // "Multi session": the session starts with the other open sessions.
    void setMultiSession(bool on) { multi_.setChecked(on); }
    bool multiSession() const { return multi_.isChecked(); }
    // The connection label (refreshed with the title).
    const std::string& connectionLabel() const { return connection_; }
    // Up and down among the enabled entry fields, wrapping; `from` is the
    // field that has the focus, or the window itself (the keys of its drawn
    // variable rows arrive there): then from the field that has the focus,
    // else the first or the last. False when `from` is none of these.
    bool moveFieldFocus(plat::WindowId from, int step);
    // The field that has the focus, by its id (RecFieldSamples ...,
    // RecFieldFirstRow + row); 0 for none.
    unsigned focusedField();
    // The variable rows: name fields drawn by the window that offer the
    // slave's variable names in a drop-down list while typing.
    VarList* rowField(int row) const;
    // The rows' shared drop-down list.
    ListCol* nameList() const { return nameList_.get(); }
    plat::Button& button(unsigned id);
    // The Samples and Rate fields (RecFieldSamples, RecFieldRate).
    plat::Edit& edit(unsigned id) { return id == RecFieldSamples ? samples_ : rate_; }
    RecRateTexts rateTexts() const;

    // RecordWindow
    int recordId() const override { return session_.index(); }
    int slave() const override { return session_.windowSlave; }
    bool busy() const override { return session_.active() || session_.state() != RecIdle; }
    void setStopping(bool on) override;
    int getRecordStatus(long& count) override { return session_.getRecordStatus(count); }
    void syncUpdVarsCheck() override;
    void onUpdVarsCheck() override;
    void requestStop() override { session_.requestStop(1); }
    void saveSettings() override;
    int startRecord(const std::vector<std::string>& names, int rate, int samples, const std::string& file,
                    std::string& error, int appendMode) override;
    void checkVariables() override;
    // For programs: startRecord into the caller's arrays (one per name, each
    // of `samples` values) instead of files.
    int startRecordInto(const std::vector<std::string>& names, int rate, int samples, const std::string& file,
                        std::string& error, int appendMode, const std::vector<double*>& arrays);
    // For programs: bit i of `mask` becomes row i's 16-bit clip box and the
    // variables are checked again: 0; 1 with record error 17 when the slave
    // offers no 16-bit clip.
    int setClip16(int mask);
    // For programs: the trigger box set as if clicked: 0 (1 without the box).
    int setTrigger(int on);
    void updateTitle() override;
    void dockInTab(RecordTable& table) override;
    void bringForward() override;

    // RecSessionHost
    bool post(unsigned message, intptr_t wParam) override;
    void setProgress(int percent) override { progress_.store(percent); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void createControls();
    void rebuildRows();
    void layoutBelowRows();
    void readControls();
    void applyControls();
    void setControlsEnabled(bool on);
    void onCommand(unsigned id, int code);
    bool onOptionCommand(unsigned id);
    void onSettingsFileCommand(bool save);
    void onOtherCommand(unsigned id);
    // windowProc's message groups: the result of a message they take, nothing
    // for one that goes on to the base.
    std::optional<plat::LResult> onFrameMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onKeyMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    bool onKeyDownMessage(plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onRecordMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void onEnded(int result);
    void chooseSlave();
    void paint();
    void fillSessionsMenu();
    void closeSessionWindow();
    RecSessionTable sessionTable() const;
    int bottomOfRows() const;

    // One entry of the Up/Down order: an entry field, or a variable row.
    struct RecFocusSlot {
        plat::Edit* edit = nullptr;
        int row = -1;
    };
    std::vector<RecFocusSlot> focusSlots();
    void focusSlot(const RecFocusSlot& slot);
    bool enterRow(int row);
    // The focused row gives up the focus; with `recheck` the variables are
    // checked again (its text may have changed).
    void dropRowFocus(bool recheck);
    void showRowCaret();
    void onRowClick(int x, int y);
    bool onRowKeyDown(plat::WParam vk, plat::LParam keyData);

    COMHAND& driver_;
    RecSession session_;
    std::unique_ptr<XnrNameSource> names_;
    RecTab* container_ = nullptr;
    bool clipSupport_ = false;
    bool applying_ = false;
    std::array<uint8_t, 44> placement_{};
    bool havePlacement_ = false;

    plat::Button circular_, updVars_, sync_, trigger_, multi_, startEvent_, stopEvent_, start_, stop_, graph_,
        top_, clipAll_;
    plat::Edit samples_, rate_, startLine_, stopLine_, slave_;
    std::unique_ptr<ListColAddAll> nameList_; // before the rows: they point to it
    std::vector<std::unique_ptr<VarList>> rows_;
    int focusedRow_ = -1;
    bool shiftHeld_ = false;
    std::vector<std::unique_ptr<plat::Button>> clips_;
    plat::Menu bar_, file_, tools_, sessions_;
    std::atomic<int> progress_{0};
    std::string connection_;
};

class RecTab : public plat::Window, public RecordTable, public HelpTargetWindow {
  public:
    // F1 opens the scope's page, which has the data collection.
    HelpTarget helpTarget() const override { return {HelpScopePage, ""}; }
    explicit RecTab(COMHAND& driver);
    ~RecTab() override;
    bool open(uintptr_t parent);
    // The tab's session windows, in tab order.
    const std::vector<int>& tabs() const { return tabs_; }
    int current() const { return current_; }
    void select(int tab);
    // Adds the first session 0..7 without a window; false when none is free.
    bool addTab();
    // Closes the current tab's window; false while it records.
    bool closeTab();
    void takeWindow(RecWin& w);
    void createButtons();
    void adoptSessions(const RecTabFile& state);
    void windowGone(int session);
    // The two small buttons by the strip (RecTabCmdClose, RecTabCmdAdd).
    plat::Button& button(unsigned id) { return id == RecTabCmdClose ? close_ : add_; }
    // The strip's height above the tab windows.
    static constexpr int StripHeight = 24;

    void updateTabLabels() override;
    void bringForward() override;
    // Writes "rectab.sav" now; the tabs stay as they are while their windows go.
    void closing() override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    RecWin* windowOf(int tab) const;
    void saveState();
    void paintStrip();
    void fit();

    COMHAND& driver_;
    std::vector<int> tabs_;
    std::vector<std::string> labels_;
    int current_ = -1;
    int spin_ = 0;
    bool closing_ = false;
    plat::Button close_, add_;
};

// The driver's record services: the windows above and their record step.
RecordServices& recordWindowServices();

// The driver's Sessions popup: "Sessions tab..." (checked while the record
// table exists), then "Session %c, slave=%ld.%s" (checked) for an open
// session window, else "Session %c". Command ids from RecSessionsMenuBase.
constexpr unsigned RecSessionsMenuBase = 101000;
void fillRecordSessionsMenu(plat::Menu& menu, COMHAND& driver);
// 1 when `id` was a Sessions-menu command (the window or table opened).
int onRecordSessionsMenu(COMHAND& driver, unsigned id, uintptr_t parent);
// Ctrl+J / Ctrl+Q of a parameter field (mode 0 add, 1 put): session 0's
// window opens (or comes forward) and takes the name.
int addVariableToRecord(COMHAND& driver, const std::string& name, int mode, uintptr_t parent);
// A Sessions popup of another window (the main window's) is refreshed with
// those of the session windows.
void registerSessionsMenu(plat::Menu* menu);
void unregisterSessionsMenu(plat::Menu* menu);
// Refreshes every Sessions menu.
void fillRecordSessionsMenus(COMHAND& driver);
// Keeps a closed window's object until the next window is made (it closed
// from its own handler).
void retireRecordWindow(std::unique_ptr<RecordWindow> window);
void retireRecordTable(std::unique_ptr<RecordTable> table);
// F5 typed in a session window or its fields starts or stops; up and down
// typed in one of its entry fields move the focus among them.
bool recordWindowKey(plat::WindowId target, unsigned msg, plat::WParam key);
// True while any session records.
bool anyRecording(COMHAND& driver);
