#pragma once
// The parameter-window base: the window that owns the registry of
// controller-bound widgets (of its own and of every window that registers
// with it), polls them on its 5 ms tick and hands each answer that the
// controller-network object announces (message 4024) to its widget.
// The registry and the polling live in ParPoller; this class ties them to the
// window's messages and timer.
//
// GUI thread only.
#include <memory>

#include "mainwin/poll_planner.h"
#include "mainwin/xnr_owner.h"
#include "toolkit/ui/base_wnd.h"

constexpr unsigned GuiMainParPollTimer = 0; // 5 ms: widget poll
constexpr unsigned GuiMainParBlinkTimer = 1; // 50 ms: lamp blink phase
constexpr unsigned GuiMainParPollPeriodMs = 5;
constexpr unsigned GuiMainParBlinkPeriodMs = 50;

// The program-wide lamp blink phase, toggled every fourth 50 ms tick.
int lampBlinkPhase();

class GuiMainPar : public baseWnd, public XnrOwnerWindow, private ParPoller::Hooks {
  public:
    GuiMainPar(XnrAnswerRouter* net, plat::Colorref background);
    ~GuiMainPar() override;

    bool registerWidget(XNROBJ* widget) { return poller_.registerWidget(widget); }
    void unregisterWidget(XNROBJ* widget) { poller_.unregisterWidget(widget); }
    void removeWidgets(int first, int end) { poller_.removeWidgets(first, end); }
    int findWidget(const XNROBJ* widget) const { return poller_.findWidget(widget); }
    void suspendWidgets(const XnrOwnerWindow* window, int flag) { poller_.suspendWidgets(window, flag); }
    void setWidgetsPage(const XnrOwnerWindow* window, int page) { poller_.setWidgetsPage(window, page); }
    void pollWidgets() { poller_.pollWidgets(); }
    void onLinkLost() override { poller_.onLinkLost(); }
    // Starts the 5 ms and 50 ms timers (the window must exist).
    void startTimers();
    ParPoller& poller() { return poller_; }
    XnrAnswerRouter* network() const { return net_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // XnrOwnerWindow
    void showTextLine(const std::string& text, uint32_t colour) override;
    void showSlaveState(int code, int slave) override {}
    void postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  protected:
    XnrAnswerRouter* net_;

  private:
    void showLinkState(int state) override { baseWnd::showSlaveState(state, 0); }

    ParPoller poller_;
    int blinkCount_ = 0;
};
