#pragma once
// What the controller-bound code (axis tables, widgets) needs of the window
// that owns it. On the window side a `baseWnd` implements it; the headless
// code and its tests see only this.
#include <cstdint>
#include <string>

class AxisVarTable;

// Window message asking an owner to reapply the user unit to one widget
// (first parameter: the widget's VarNameTable row, second: its tag).
constexpr uint32_t MsgReapplyUnit = 17724;
constexpr uint32_t ColourRed = 255; // COLORREF of failure lines

class XnrOwnerWindow {
  public:
    virtual ~XnrOwnerWindow() = default;
    // A coloured line in the window's message pane (colour: COLORREF).
    virtual void showTextLine(const std::string& text, uint32_t colour) = 0;
    // A slave's link or reply state (0 good).
    virtual void showSlaveState(int /*code*/, int /*slave*/) {}
    // The page the window shows; widgets of other pages are not live.
    virtual int shownPage() const { return 0; }
    // Queues a message to the window itself (never sends).
    virtual void postToSelf(uint32_t /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) {}
    // The axis table a widget follows when it is given none (null: none).
    virtual AxisVarTable* axisTable() const { return nullptr; }
};
