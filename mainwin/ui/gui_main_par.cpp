// The parameter window's messages: the 5 ms poll tick, the 50 ms blink tick
// and the answers (4024) that the controller-network object announces.
#include "mainwin/ui/gui_main_par.h"

#include "comm/xnr_answer_router.h"

namespace {

constexpr int BlinkTicks = 4;
int blinkPhase = 0;

} // namespace

int lampBlinkPhase() { return blinkPhase; }

GuiMainPar::GuiMainPar(XnrAnswerRouter* net, plat::Colorref background)
    : baseWnd(background), net_(net), poller_(net, this) {}

GuiMainPar::~GuiMainPar() {
    // Widgets may reach the window while they go.
    poller_.deleteAll();
}

void GuiMainPar::startTimers() {
    setTimer(GuiMainParPollTimer, GuiMainParPollPeriodMs);
    setTimer(GuiMainParBlinkTimer, GuiMainParBlinkPeriodMs);
}

plat::LResult GuiMainPar::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == MsgAnswer) {
        poller_.onAnswer(static_cast<uint32_t>(wParam), static_cast<int>(lParam));
        return 0;
    }
    if (msg == plat::WmTimer && wParam == GuiMainParPollTimer) {
        poller_.pollWidgets();
        return 0;
    }
    if (msg == plat::WmTimer && wParam == GuiMainParBlinkTimer) {
        if (++blinkCount_ >= BlinkTicks) {
            blinkCount_ = 0;
            blinkPhase ^= 1;
        }
        return 0;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}

void GuiMainPar::showTextLine(const std::string& text, uint32_t colour) {
    baseWnd::showTextLine(text.c_str(), static_cast<plat::Colorref>(colour));
}

void GuiMainPar::postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    plat::postMessage(id(), message, static_cast<plat::WParam>(wParam), static_cast<plat::LParam>(lParam));
}
