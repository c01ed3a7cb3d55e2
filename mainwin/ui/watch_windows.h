#pragma once
// The watch windows: array windows (up to six controller arrays side by side,
// one column per array, under a common element index) with their go-to-index
// and set/clear dialogs, and the containers that keep eight windows of a kind
// with their titles and list them in a menu.
//
// The value cells are controller-bound widgets drawn in the watch window and
// registered with the main window's registry, which polls them and hands
// them their answers. A window keeps its whole state in its own ".wva" file
// in the settings directory.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mainwin/ui/gui_main_par.h"
#include "mainwin/watch_files.h"
#include "mainwin/watch_logic.h"
#include "platform/gui/menu.h"
#include "toolkit/ui/drawn_dialog.h"

class PARVAR;
class WinContBase;
class ArrayWin;

// Commands of the watch windows' menus.
enum : unsigned {
    WatchCmdSave = 3024,
    WatchCmdOpen = 3025,
    WatchCmdRename = 3026,
    WatchCmdTopmost = 3074,
    ArrayCmdHex = 3124,
    ArrayCmdAdd = 3125,
    ArrayCmdDelete = 3126,
    ArrayCmdSetClear = 3324,
    ArrayCmdGoTo = 3325,
};
// Commands of the axes window's menus and of its column pop-up.
enum : unsigned {
    AxesCmdBuildAxes = 3027,
    AxesCmdBuildSlaves = 3028,
    AxesCmdInsertRow = 3124,
    AxesCmdDeleteChecked = 3125,
    AxesCmdDeleteDuplicates = 3127,
    AxesCmdRemoveAll = 3174,
    AxesCmdDeleteSelectedColumns = 3184,
    AxesCmdDeleteUnselectedColumns = 3185,
    AxesCmdAddColumn = 3186,
    AxesCmdWide = 3187,
    AxesCmdSelectAll = 3194,
    AxesCmdUnselectAll = 3195,
    AxesCmdRenameColumn = 3224,
};
// A column window hands a Ctrl letter to its axes window with this message (wParam: the key).
constexpr unsigned AxesColumnKeyMessage = 2124;
// The name list hands over all its names with this message ("Add all").
constexpr unsigned AxesAddNamesMessage = 21024;
// A column's drop-down list reports a pick with this message.
constexpr unsigned AxesColumnListMessage = 22024;
// The close tag a dialog hands back with DialogCloseMessage.
enum : uint32_t { WatchDlgRename = 0, WatchDlgSetClear = 1, WatchDlgGoTo = 2 };

constexpr plat::Colorref ArrayWinBackground = 0x64AFD7;
constexpr plat::Colorref ArraySelectedHeader = 0xE6C8C8;
// A column whose name the slave does not have.
constexpr plat::Colorref ArrayNotFoundColour = plat::rgb(255, 0, 0);
constexpr char ArrayNotFoundText[] = "Not found";
constexpr int ArrayColumnFields = 60;
constexpr int ArrayDlgWidth = 380;
constexpr int ArrayDlgHeight = 165;
constexpr int GoToDlgHeight = 95;

// ---- the windows' common base ----------------------------------------------------------------

class WinIetmBase : public GuiMainPar {
  public:
    // `container` null: a window that stands alone. `mainWindow` keeps the
    // registry the window's widgets join.
    WinIetmBase(WinContBase* container, GuiMainPar* mainWindow, int index, plat::Colorref background);
    ~WinIetmBase() override;

    // Creates the window with its menu, loads its state file silently and shows it.
    virtual bool make(const plat::CreateParams& params) = 0;
    virtual void clear() = 0;
    // An error code (0 when read); with `showErrors` a failure is reported in a box.
    virtual int load(const std::string& path, bool showErrors) = 0;
    void saveState();
    virtual bool save(const std::string& path) = 0;
    // The file dialog of Save and Open for this window's file kind ("wva",
    // "Array window (*.wva) | *.wva||"); the chosen file is saved or loaded.
    void fileDialog(bool saving, const char* extension, const char* filter);

    // The title also becomes the container's (menu) title.
    void setText(const std::string& text) override;
    void toggleTopmost();
    void openRenameDialog();
    RnemaeDlg* renameDialog() const { return rename_.get(); }
    plat::Menu* menu() const { return menuBar_.get(); }
    int index() const { return index_; }
    GuiMainPar* mainWindow() const { return main_; }
    // The name table the window's widgets bind through (null: the main window's).
    AxisVarTable* table() const { return table_; }
    void setTable(AxisVarTable* table) { table_ = table; }
    bool topmost() const { return topmost_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    // The dialog of kind `tag` reported its closing.
    virtual void onDialogClosed(uint32_t tag);
    // A File-menu or bar command, or another command of the window: true when handled.
    virtual bool onMenuCommand(unsigned id) = 0;
    // Ctrl keys the window does not take go to the main registry's widget shortcuts.
    int forwardCtrlKey(int key);
    // The widget under a right click shows its menu; its commands act through the main registry.
    bool rightClick(int x, int y);
    std::unique_ptr<plat::Menu> menuBar_;
    std::vector<std::unique_ptr<plat::Menu>> popups_;
    WinContBase* container_;
    GuiMainPar* main_;
    AxisVarTable* table_ = nullptr;
    int index_;

  private:
    std::unique_ptr<RnemaeDlg> rename_;
    std::array<char, WatchTitleBytes> renameBuffer_{};
    bool topmost_ = false;
};

// ---- the array window's dialogs ----------------------------------------------------------------

// The common part: the dialog is kept inside the work area of its monitor and
// shows the selected column's name, size and slave.
class ArrayDlg : public DLG_BGCOLOR {
  public:
    ArrayDlg(ArrayWin* window, plat::Colorref background, uint32_t tag);
    // Created at (x, y) moved into the work area; `height` 165 or 95.
    bool make(const std::string& title, int x, int y, int height);
    // The selected column's name (without an element index), size and slave.
    void showColumn();
    std::string shownName() const;
    std::string shownSize() const;
    // The dialog's screen position.
    plat::Point position() const;
    STRW* status() const { return status_; }

  protected:
    void setStatus(const std::string& text, plat::Colorref colour);
    virtual void layOut() = 0;
    ArrayWin* window_;
    STRW* status_ = nullptr;

  private:
    std::array<STRW*, 3> values_{};
};

class GoToIndex : public ArrayDlg {
  public:
    static constexpr int GoCommand = 1224;
    static constexpr int CloseCommand = 1225;
    explicit GoToIndex(ArrayWin* window);
    // "Go to index": the field's number becomes the window's first element.
    void go();
    // The record as the dialog holds it now.
    GoToRecord record() const;
    TextButton* indexField() const { return field(0); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void layOut() override;
};

class SetClrDlg : public ArrayDlg {
  public:
    static constexpr int ClearAllCommand = 1024;
    static constexpr int SetValueCommand = 1025;
    static constexpr int SetAllCommand = 1124;
    static constexpr int SetRangeCommand = 1125;
    static constexpr int ApplyCommand = 1224;
    static constexpr int OkCommand = 1225;
    static constexpr int CloseCommand = 1226;
    explicit SetClrDlg(ArrayWin* window);
    ~SetClrDlg() override;
    // Runs the operation on the selected array: 0 when written.
    int apply();
    SetClearRecord record() const;
    TextButton* valueField() const { return field(0); }
    TextButton* fromField() const { return field(1); }
    TextButton* toField() const { return field(2); }
    plat::Button* radio(int k) const { return radios_[static_cast<size_t>(k)].get(); }
    // Chooses a radio button as a click does.
    void choose(int command);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void layOut() override;

  private:
    void enableInputs();
    bool kindWritable(int kind, const std::string& name, int slave, XnrAnswerRouter* net);
    std::array<std::unique_ptr<plat::Button>, 4> radios_;
    int32_t mode_ = 0;
    int32_t rangeMode_ = 0;
};

// ---- the array window --------------------------------------------------------------------------

class ArrayWin : public WinIetmBase {
  public:
    ArrayWin(WinContBase* container, GuiMainPar* mainWindow, int index);
    ~ArrayWin() override;

    bool make(const plat::CreateParams& params) override;

    void clear() override;
    int load(const std::string& path, bool showErrors) override;
    bool save(const std::string& path) override;
    // The file as save writes it.
    WvaFile fileRecord() const;

    void addColumn();
    void deleteColumn();
    // The window shows exactly these columns (a window of given variables).
    void showColumns(const std::vector<WvaColumn>& records);
    void setHex(bool on);
    void selectColumn(int column);
    // The first element shown, limited to the elements.
    void setFirstElement(int first);
    void wheel(int delta);

    int columnCount() const { return static_cast<int>(columns_.size()); }
    PARVAR* column(int c) const;
    int selectedColumn() const { return selected_; }
    int firstElement() const { return first_; }
    int visibleRows() const { return visibleRows_; }
    int elementCount() const { return elementCount_; }
    bool hex() const { return hex_; }
    // The array length, slave and name (without element index) of column c; 0 / -1 / "" without one.
    int columnLength(int c) const;
    int columnSlave(int c) const;
    std::string columnName(int c) const;
    // Column c names a variable its slave does not have: its name turns red
    // and "Not found" stands in red where its size goes.
    bool columnNotFound(int c) const;
    // The element type of column c's variable (database kind), -1 when unbound.
    int columnKind(int c) const;

    void openGoTo();
    void openSetClear();
    GoToIndex* goToDialog() const { return goTo_.get(); }
    SetClrDlg* setClearDialog() const { return setClear_.get(); }
    SetClearRecord setClearRecord;
    GoToRecord goToRecord;

    void paint(plat::Dc* dc) override;
    int onCtrlKey(int virtualKey, plat::LParam keyData) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void onDialogClosed(uint32_t tag) override;
    bool onMenuCommand(unsigned id) override;

  private:
    void buildMenu();
    void updateMenu();
    void buildColumns(const std::vector<WvaColumn>& records);
    std::vector<WvaColumn> columnRecords() const;
    void refreshElements();
    void onColumnAnswer();
    void markNamesNotFound();
    // Each column's name, slave and length.
    std::vector<std::tuple<std::string, int, int>> columnsShown() const;
    void showElements();
    void onSized();
    void selectFocusedColumn();
    void onScrollBar(plat::WParam wParam);
    plat::LResult onKeyDownMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);

    std::vector<PARVAR*> columns_; // registered with the main window; deleted here
    int selected_ = -1;
    int first_ = 0;
    int visibleRows_ = 0;
    int elementCount_ = 1;
    // What the window last laid out of its columns: name, slave, length each.
    std::vector<std::tuple<std::string, int, int>> shownColumns_;
    bool hex_ = false;
    bool sizingWidth_ = false;
    plat::Menu* viewMenu_ = nullptr;
    std::unique_ptr<GoToIndex> goTo_;
    std::unique_ptr<SetClrDlg> setClear_;
};

// ---- the axes window ----------------------------------------------------------------------------

class AxesWin;
class GENVAR;

constexpr plat::Colorref AxesWinBackground = 0xDCF0F0;
constexpr plat::Colorref AxesSelectedColumn = 0xF0AFA0;
constexpr plat::Colorref AxesNameFieldColour = 0xFFE6F0;
constexpr int AxesColumnBorder = 3; // the drawn sizing border on each side of a column window
constexpr int AxesFrame = 2 * AxesColumnBorder;
constexpr int AxesRowPitch = 18;
constexpr int AxesFieldHeight = 16; // a name field, a header field and a value cell
constexpr int AxesDefaultColumnWidth = 180;

// One column of an axes window: a child window with a sizing border, a slave
// and a name prefix, and one value cell per row.
class OneAxisVars : public GuiMainPar {
  public:
    OneAxisVars(AxesWin* group, GuiMainPar* mainWindow, int column, int slave, const std::string& prefix);
    ~OneAxisVars() override;
    bool make(const plat::Rect& rect);
    // Slave limited to 0..31 (-1 keeps an empty header), prefix cut to 49 characters.
    void setAxis(int slave, const std::string& prefix);
    // 1 when the state changed.
    int setSelected(bool on);
    // The row's cell bound to prefix + row name on the slave with the row's format.
    void bindRow(int row, int format);
    void dropCells();
    void showRow(int row, bool shown, int y);
    GENVAR* cell(int row) const;
    int cellCount() const { return static_cast<int>(cells_.size()); }
    int slaveNumber() const { return slave_; }
    const std::string& prefix() const { return prefix_; }
    bool selected() const { return selected_; }
    int column() const { return column_; }
    void setColumn(int c) { column_ = c; }
    TextButton* slaveField() const { return slaveField_; }
    // The "." buttons: 0 lists the defined slaves, 1 the prefixes under which
    // the first checked row's name occurs on the column's slave. A pick
    // (message 22024) applies the slave or prefix and binds the rows again.
    void openList(int which);
    ListBox* list() const { return list_.get(); }

    void paint(plat::Dc* dc) override;
    int onCtrlKey(int virtualKey, plat::LParam keyData) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    static void headerEntered(baseWnd* window, void* argument);
    static void dotClicked(baseWnd* window, void* argument);
    void takeListPick();
    bool onCommandMessage(unsigned id, plat::LParam lParam);
    std::optional<plat::LResult> onEdgeDrag(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void onRightClick(int x, int y);
    std::unique_ptr<ListBox> list_;
    int listMode_ = 0;
    AxesWin* group_;
    GuiMainPar* main_;
    int column_;
    int slave_ = 0;
    std::string prefix_;
    bool selected_ = false;
    std::vector<GENVAR*> cells_; // registered with the main window; deleted here
    TextButton* slaveField_ = nullptr;
    TextButton* prefixField_ = nullptr;
    int dragEdge_ = 0; // -1 left, 1 right while the user sizes the column
    int dragX_ = 0;
};

class AxesWin : public WinIetmBase {
  public:
    AxesWin(WinContBase* container, GuiMainPar* mainWindow, int index);
    ~AxesWin() override;
    bool make(const plat::CreateParams& params) override;

    void clear() override;
    int load(const std::string& path, bool showErrors) override;
    bool save(const std::string& path) override;
    WxiFile fileRecord() const;
    // Builds the window from a file's contents.
    void build(const WxiFile& file);

    // Rows.
    int rowCount() const { return static_cast<int>(rows_.size()); }
    std::string rowName(int r) const;
    // The row's name field (null when there is no row r).
    TextButton* rowField(int r) const {
        return r >= 0 && r < rowCount() ? rows_[static_cast<size_t>(r)].name : nullptr;
    }
    bool rowChecked(int r) const;
    void setRowChecked(int r, bool on);
    // A row at the end (nothing at 100).
    bool addRow(const std::string& name, bool checked);
    // Insert: below the focused row (or at the end without one).
    void insertRow();
    // Opens as many rows below the focused row (or at the end) as `names`
    // holds, named so, boxes cleared; at most 100 rows in all.
    void insertNames(const std::vector<std::string>& names);
    void deleteCheckedRows();
    void deleteDuplicates();
    void checkAll(bool on);
    void removeAll();
    void setRowName(int r, const std::string& name);
    void focusRow(int r);
    // Ctrl+X (1) / Ctrl+D (0) on the focused row: that row's format in every column.
    void setFocusedRowFormat(int format);
    // The name of the first checked row without its element index ("" when none).
    std::string firstCheckedName() const;

    // Columns.
    int columnCount() const { return static_cast<int>(columns_.size()); }
    OneAxisVars* column(int c) const;
    int currentColumn() const { return current_; }
    bool addColumn(int slave, const std::string& prefix);
    void buildForAllAxes();
    void buildForAllSlaves();
    void deleteColumns(bool selected);
    void columnClicked(int c, bool ctrl);
    void setColumnAxis(int c, int slave, const std::string& prefix);
    void viewWide();
    int nameWidth() const { return nameWidth_; }
    int columnWidth(int c) const { return widths_[static_cast<size_t>(c)]; }
    void layout();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    int onCtrlKey(int virtualKey, plat::LParam keyData) override;
    int rowTop() const { return AxesFrame / 2 + 40; }

  protected:
    bool onMenuCommand(unsigned id) override;

  private:
    struct Row {
        std::unique_ptr<plat::Button> box;
        TextButton* name = nullptr;
        std::string bound; // the name the row's cells were last bound to
        std::array<int8_t, WxiMaxColumns> formats{};
    };
    void buildMenu();
    void bindRowEverywhere(int r);
    void rebuildFrom(const WxiFile& file);
    int focusedRow() const;
    void onRowBox(int r);
    void addListNames();
    bool onBoxCommand(unsigned id, plat::LParam lParam);
    bool onKeyDownMessage(plat::WParam wParam);
    std::optional<plat::LResult> onScrollMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    // The rows' name fields complete names of the current column's slave
    // behind its prefix.
    void applyCompletion();
    static void rowNameEntered(baseWnd* window, void* argument);

    std::vector<Row> rows_;
    std::vector<std::unique_ptr<OneAxisVars>> columns_;
    std::vector<int32_t> widths_ = std::vector<int32_t>(WxiMaxColumns, AxesDefaultColumnWidth);
    int nameWidth_ = WxiNameWidthMax;
    int current_ = -1;
    int scrollX_ = 0;
    int scrollY_ = 0;
    std::unique_ptr<plat::Button> allBox_;
    STRW* slaveLabel_ = nullptr;
    STRW* prefixLabel_ = nullptr;
    std::unique_ptr<plat::Menu> columnPopup_;
};

// ---- containers -------------------------------------------------------------------------------

// The containers' command ids: window k's menu item is first + k.
constexpr unsigned ArrayWinFirstCommand = 15024;
constexpr unsigned AxisWinFirstCommand = 15124;

class WinContBase {
  public:
    // Reads the titles from `titleFile` (defaults when it cannot be read).
    // `table`: the name table the windows' widgets bind through (null: the main window's).
    WinContBase(GuiMainPar* owner, AxisVarTable* table, unsigned firstCommand, std::string className,
                std::string titleFile);
    // Saves every open window's state and destroys it; then writes the titles.
    virtual ~WinContBase();
    WinContBase(const WinContBase&) = delete;
    WinContBase& operator=(const WinContBase&) = delete;

    // Creates and shows window k at (15 k, 15 k) in the kind's size, or
    // brings the open one to the front.
    virtual void openWindow(int k);
    // After the database was reloaded.
    virtual void refresh() {}

    // A command of first .. first + 7 opens that window: true when it was one.
    bool onCommand(unsigned id);
    plat::Menu* menu() { return &menu_; }
    // Entry k: the first 40 characters of title k and "...", checked while window k exists.
    void rebuildMenu();
    const std::string& title(int k) const { return titles_[static_cast<size_t>(k)]; }
    void setTitle(int k, const std::string& title);
    WinIetmBase* window(int k) const;
    // The window closed: it is forgotten (deleted later, outside its own message).
    void forget(WinIetmBase* window);
    unsigned firstCommand() const { return firstCommand_; }
    const std::string& className() const { return className_; }
    GuiMainPar* owner() const { return owner_; }

  protected:
    // A new window k of the container's kind, not yet created, and its size.
    virtual std::unique_ptr<WinIetmBase> newWindow(int k) = 0;
    virtual plat::Point windowSize() const = 0;
    void restoreOrNone(int k);
    void dropClosed();
    GuiMainPar* owner_;
    AxisVarTable* table_;
    unsigned firstCommand_;
    std::string className_;
    std::string titleFile_;
    WatchTitles titles_;
    plat::Menu menu_;
    std::array<std::unique_ptr<WinIetmBase>, WatchWindowCount> windows_;
    std::vector<std::unique_ptr<WinIetmBase>> closed_;
};

class AxisWinCont : public WinContBase {
  public:
    AxisWinCont(GuiMainPar* owner, AxisVarTable* table);
    // Every open window's columns take their slave and prefix again.
    void refresh() override;
    AxesWin* axesWindow(int k) const;

  protected:
    std::unique_ptr<WinIetmBase> newWindow(int k) override;
    plat::Point windowSize() const override { return {760, 500}; }
};

class ArrayWinCont : public WinContBase {
  public:
    ArrayWinCont(GuiMainPar* owner, AxisVarTable* table);
    ArrayWin* arrayWindow(int k) const;

  protected:
    std::unique_ptr<WinIetmBase> newWindow(int k) override;
    plat::Point windowSize() const override { return {200, 300}; }
};
