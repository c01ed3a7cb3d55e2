#pragma once
// The editor's find window (Tools > Find, Ctrl+F): one name field that offers
// the algorithm's variable names while typing, "Go" and "Cancel". A search
// lists every hit in the editor's message pane and marks it on the diagram.
// One find window per editor; closing it asks the editor to destroy it.
//
// GUI thread only.
#include <memory>
#include <string>
#include <vector>

#include "comm/ui/name_fields.h"
#include "toolkit/ui/drawn_dialog.h"

class BaseSimuWin;
class CompileState;

constexpr const char* FindWindowClass = "mainclA";
constexpr uint32_t FindWindowStyle = 0xca0000; // caption, system menu, minimize box
constexpr plat::Colorref FindBackground = plat::rgb(222, 218, 210);
constexpr plat::Colorref FindAlgNameColour = plat::rgb(120, 0, 120);
namespace findid {
constexpr unsigned Field = 1524, List = 1525, Go = 1624, Cancel = 1625;
} // namespace findid
constexpr int FindListWidth = 170;

// The text of the last search, for every find window of the process.
std::string& lastFindText();

// The name field: the axis prefix and the typed text are looked up in the
// compile's variable names; a controller variable outside the algorithm's
// segments is listed in black, an algorithm variable in purple.
class KesVarList : public VarList {
  public:
    KesVarList(plat::Window* owner, const CompileState& cs);
    int fillMatches(int& height, int& width) override;

  private:
    const CompileState& cs_;
};

class DlgFind : public DLG {
  public:
    explicit DlgFind(BaseSimuWin& editor);
    ~DlgFind() override;
    // Creates the window ("Find") with its field and buttons and shows it.
    bool open();
    // "Go" or Enter: the search on the owner editor; the hit count.
    int search();
    KesVarList* nameField() const { return field_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    BaseSimuWin& editor_;
    KesVarList* field_ = nullptr; // owned by the dialog's field list
};
