#pragma once
// The variable tip of the algorithm editor: a small bordered pop-up over a
// wire in run mode that names the wire's source variable and shows its live
// value, read by a controller-bound field that the main window polls.
//
// GUI thread only.
#include <functional>
#include <string>
#include <utility>

#include "mainwin/xnr_obj.h"
#include "platform/gui/window.h"

class BaseSimuWin;
class TipVar;

constexpr const char* TipVarClassName = "tipCl";
constexpr int TipVarHeight = 28;
constexpr int TipVarFieldWidth = 130;

// The tip's value field: a named widget whose answers the tip shows.
class TipVarField : public GENXNROBJ {
  public:
    TipVarField(XnrOwnerWindow* owner, TipVar& tip);
    void onReply(uint32_t value, int error) override;

  private:
    TipVar& tip_;
};

class TipVar : public plat::Window {
  public:
    // `dismiss` hides the tip the editor's way (a key, a character or a close
    // on the tip); the editor's live part passes it, so the tip stands below it.
    TipVar(BaseSimuWin& editor, std::function<void()> dismiss)
        : editor_(editor), dismiss_(std::move(dismiss)) {}
    ~TipVar() override;
    // Hidden, as a bordered pop-up of the editor.
    bool createHidden();
    // Places the tip at the screen point, as wide as the name needs (8 px a
    // character + 146, at most the screen's width), and empties its value.
    void place(plat::Point screen, const std::string& name);
    void setValue(const std::string& text, uint32_t colour);
    // Shows it without taking the focus from the editor.
    void showTip();
    void hideTip();
    const std::string& name() const { return name_; }
    const std::string& valueText() const { return value_; }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    BaseSimuWin& editor_;
    std::function<void()> dismiss_;
    std::string name_;
    std::string value_;
    uint32_t colour_ = 0;
    int width_ = 146;
};
