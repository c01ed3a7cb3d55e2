#pragma once
// The "Axis Error" message: a small top-most window that names the axis that
// a fault disabled, lists the faults that caused it in red, blinks its
// headline, and offers to close the message or to enable the axis again. The
// axis table keeps the one open window (AxisVarTable::checkAxisFail).
//
// GUI thread only.
#include <string>
#include <vector>

#include "mainwin/axis_var_table.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"

constexpr const char* AxisFailTitle = "Axis Error";
constexpr const char* AxisFailClassName = "axisdisCl";
constexpr int AxisFailIdentifier = 150;
constexpr uint32_t AxisFailBackground = 0xBEE6FF;
constexpr int AxisFailWidth = 420;
constexpr int AxisFailHeight = 220;
enum : unsigned { AxisFailClose = 4024, AxisFailEnable = 4025, AxisFailDontShow = 4026 };

class AxisFailMsg : public plat::Window, public AxisFailWindow {
  public:
    // positions: the newly set faults, as positions in AxisFailStateList.
    AxisFailMsg(int identifier, AxisVarTable* table, std::vector<int> positions, plat::Colorref background);
    ~AxisFailMsg() override;
    // Opens the window centred on the screen, top-most; false when it cannot be made.
    bool open(const std::string& className);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    void requestClose() override;
    void closeNow() override;

    const std::string& headline() const { return headline_; }
    // The fault texts listed.
    std::vector<std::string> faultTexts() const;
    plat::Button& closeButton() { return close_; }
    plat::Button& enableButton() { return enable_; }

  private:
    void paint();
    void onEnableAxis();

    [[maybe_unused]] int identifier_; // the creator's id for this window; nothing reads it yet
    AxisVarTable* table_;
    std::vector<int> positions_;
    plat::Colorref background_;
    std::string headline_;
    bool headlineShown_ = true;
    plat::Button close_;
    plat::Button enable_;
    plat::Button dontShow_;
};

// Makes the table's fault windows AxisFailMsg windows (program start);
// dropAxisFailMsg frees the last one (program exit, after the table closed it).
void installAxisFailMsg();
void dropAxisFailMsg();
