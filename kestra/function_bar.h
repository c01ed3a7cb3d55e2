#pragma once
// The controller-function bar: runs a KSL function of the current axis by
// name ("Run"), shows the result, and, extended with ">>", a grid of 75 user
// buttons each bound to a function: a general function (the name as it is) or
// an axis function (the current axis prefix + the shown name), so one button
// runs the function of whichever axis is current. The buttons persist in
// "kslrun.sav".
//
// GUI thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mainwin/function_bar_file.h"
#include "platform/gui/controls.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"

class AxisVarTable;
class ListCol;
class XnrInt;
class KslRun;

constexpr const char* FunctionBarClassName = "kslruncl";
constexpr const char* FunctionBarTitle = "Controller functions";
constexpr unsigned FunctionButtonFirstId = 16024;
constexpr int FunctionCellWidth = 120;
constexpr int FunctionCellHeight = 34;
constexpr int FunctionButtonMargin = 4;
// The button menu.
enum : unsigned {
    FunctionMenuSelect = 12024,
    FunctionMenuGeneral = 12025,
    FunctionMenuAxis = 12026,
    FunctionMenuClear = 12027,
    FunctionMenuClearAll = 12028,
};
constexpr unsigned FunctionBarRunId = 2;
constexpr unsigned FunctionBarListId = 3;
constexpr unsigned FunctionBarExtendId = 4;
constexpr unsigned FunctionBarNameId = 5;
constexpr unsigned FunctionBarEditId = 6;
// The function list under the name field (or the button's edit field): the
// slave's functions that begin with the field's text.
constexpr int FunctionListRows = 150;
constexpr unsigned FunctionListMessage = 3224; // its row moves arrive as + 1
constexpr plat::Colorref FunctionAxisCellColour = plat::rgb(255, 205, 205);
constexpr plat::Colorref FunctionGeneralCellColour = plat::rgb(220, 255, 230);
constexpr plat::Colorref FunctionResultGood = plat::rgb(0, 120, 0);
constexpr plat::Colorref FunctionResultBad = plat::rgb(255, 0, 0);

// One user button: drawn by itself; a left click runs its function, a right
// click opens the button menu of the bar.
class KslCButton : public plat::Window {
  public:
    KslCButton(KslRun* bar, int index) : bar_(bar), index_(index) {}
    ~KslCButton() override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    KslRun* bar_;
    int index_;
    bool pressed_ = false;
};

class KslRun : public plat::Window {
  public:
    // `owner` gets 19674 when the left border is dragged; the buttons are
    // read from `file` on creation and written there by saveButtons (the
    // main window's close).
    KslRun(plat::Window* owner, AxisVarTable* axis, XnrInt* net, std::string file = FunctionBarFileName);
    ~KslRun() override;
    bool createChild(plat::Window* parent, const plat::Rect& rect);
    bool saveButtons() const;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // After every axis change: the controller's axis prefixes, the current
    // axis's prefix and slave. Re-checks "Run" and refreshes every button.
    void setAxisPrefixes(const std::vector<std::string>& prefixes, const std::string& current, int slave);
    // Runs the function of that name on the current axis; the run's result
    // (0 started) and the result line.
    int runFunction(const std::string& name);
    // Runs button k's function (its name goes to the name field first).
    int runButton(int k);
    // The button menu's commands for button k.
    void onButtonMenu(int k, unsigned command);
    void showButtonMenu(int k);
    void setButtonFunction(int k, const std::string& name);
    void toggleExtension();
    bool extended() const { return extended_; }
    // Whether `name` is a function of the current slave.
    bool functionExists(const std::string& name) const;

    const FunctionButtonRecords& buttons() const { return buttons_; }
    KslCButton* gridButton(int k) { return grid_[static_cast<size_t>(k)].get(); }
    plat::Button& runButton() { return run_; }
    plat::Button& listButton() { return list_; }
    plat::Button& extendButton() { return extend_; }
    plat::Edit& nameField() { return name_; }
    plat::Edit& editField() { return edit_; }
    const std::string& resultText() const { return result_; }
    plat::Colorref resultColour() const { return resultColour_; }
    plat::Rect cellRect(int k) const;
    // The "Run" enabling after the name field changed.
    void checkRunButton();
    // Opens the function list under the name field (or, with `forEdit`, under
    // the button's edit field) with the functions that begin with its text;
    // hides it when none does.
    void openFunctionList(bool forEdit);
    // The same with the functions that begin with `typed`.
    void openFunctionList(bool forEdit, const std::string& typed);
    void hideFunctionList();
    ListCol* functionList() const { return functionList_.get(); }
    bool functionListShown() const;
    // A row of the list taken: it goes into the field the list belongs to;
    // `done` closes the list (Enter, a double click), and for the button's
    // edit field makes the name the button's function.
    void takeListRow(int row, bool done);

  private:
    // windowProc's groups.
    void onCreate();
    void createButtonGrid();
    void onCommand(unsigned id, int code);
    bool onListMessage(unsigned msg, plat::WParam wParam);
    void onBorderDrag(unsigned msg, int x);
    void refreshButton(int k);
    void placeEditOver(int k);
    void commitEdit();
    void paint();

    plat::Window* owner_;
    AxisVarTable* axis_;
    XnrInt* net_;
    std::string file_;
    FunctionButtonRecords buttons_;
    std::array<std::unique_ptr<KslCButton>, FunctionButtonCount> grid_;
    std::vector<std::string> prefixes_;
    std::string currentPrefix_;
    int slave_ = 0;
    int editing_ = -1;
    bool extended_ = false;
    int stripHeight_ = 0;
    std::string result_;
    plat::Colorref resultColour_ = plat::rgb(100, 100, 100);
    plat::Edit name_;
    plat::Edit edit_;
    plat::Button run_;
    plat::Button list_;
    plat::Button extend_;
    plat::Menu menu_;
    int dragX_ = -1;
    std::string checkedName_;
    std::unique_ptr<ListCol> functionList_;
    bool listForEdit_ = false;
};
