// The main window's move area and its mode: the point-to-point group or one
// of the eight variable tables, the parameter page, the speedometer and the
// step generator that share its right half, and the X-Y plain view docked
// over the whole area. Every change of mode ends in applyModeFlags, which
// shows and hides the items of the groups.
//
// GUI thread only.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kestra/main_window.h"
#include "kestra/main_window_internal.h"
#include "mainwin/ui/widget_family.h"
#include "scope/scope_services.h"
#include "toolkit/os_error.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/step_gen.h"

namespace {

void setItemPage(GuiObj* item, int page) {
    if (item != nullptr) item->page = page;
}

} // namespace

void mywindow::applyModeFlags() {
    const int page = (modeFlags & 1u) != 0 ? 1 : 0;
    baseWnd::currentPage = page;
    pageChoice = page;
    checkMenu(menuBarMenu.get(), CmdPageVars, page == 1);
    checkMenu(menuBarMenu.get(), CmdPagePg, page == 0);
    const bool xyDocked = xyPlain != nullptr && !xyPlain->isFloating();
    const bool tableMode = (modeFlags & 2u) != 0;
    if (xyDocked || tableMode) {
        toolBar.setChecked(CmdSpeedometer, false);
        toolBar.setChecked(CmdStepGenerator, false);
    }
    setMoveAreaButtonsEnabled(!xyDocked && !tableMode);
    setGroupPage(p2pItems, xyDocked || tableMode ? PageHidden : AllPages);
    for (int n = 0; n < static_cast<int>(varTableItems.size()); ++n) {
        const bool shown = !xyDocked && tableMode && n == varTableNumber;
        setGroupPage(varTableItems[static_cast<size_t>(n)], shown ? AllPages : PageHidden);
    }
    for (size_t n = 0; n < tableButtons.size(); ++n) {
        if (tableButtons[n] == nullptr) continue;
        tableButtons[n]->setChecked(!xyDocked && tableMode && static_cast<int>(n) == varTableNumber);
        tableButtons[n]->show(xyDocked ? plat::SwHide : plat::SwShowNoActivate);
    }
    for (DrCButton* b : moveAreaButtons) {
        if (b == nullptr) continue;
        setItemPage(b, xyDocked ? PageHidden : AllPages);
    }
    updateStepGenerator();
    showPage();
    updateSpeedometer();
    focusFieldAt(-20000, -20000);
}

void mywindow::setMoveAreaButtonsEnabled(bool on) {
    toolBar.setEnabled(CmdSpeedometer, on);
    toolBar.setEnabled(CmdStepGenerator, on);
    enableMenu(menuBarMenu.get(), CmdSpeedometerMenu, on);
    enableMenu(menuBarMenu.get(), CmdStepGeneratorMenu, on);
}

// Choice c of the widget menu (0 general, 1 axis variable, 3 signed decimal,
// 4 hex) for every widget of the chosen table.
void mywindow::applyToChosenTable(int choice) {
    const WidgetRange r = varTables[static_cast<size_t>(std::clamp(varTableNumber, 0, 7))];
    for (int k = r.first; k < r.end && k < widgetCount(); ++k)
        setWidgetDisplay(choice, k);
    invalidate();
}

void mywindow::updateSpeedometer() {
    const bool on = toolBar.isChecked(CmdSpeedometer);
    if (speedometer != nullptr) speedometer->setSuspended(on ? 0 : 1);
    if (speedometerScale != nullptr) speedometerScale->setSuspended(on ? 0 : 1);
    setGroupPage(speedometerItems, on ? AllPages : PageHidden);
    checkMenu(menuBarMenu.get(), CmdSpeedometerMenu, on);
    for (plat::Button* b : gaugeRadios)
        if (b != nullptr) b->show(on ? plat::SwShowNoActivate : plat::SwHide);
    showPage();
}

namespace {
// The step generator's "Set scope": the names in channel order, per-channel
// values 0.
void kestraTuningScopeShow(ScopeTool* scope, const std::vector<std::string>& names, double timeScale,
                           uint32_t tool) {
    std::array<std::string, ScopeMaxChannels> channels{};
    for (size_t i = 0; i < names.size() && i < channels.size(); ++i)
        channels[i] = names[i];
    scope->showVariables(channels, timeScale, tool, {});
}
} // namespace

void mywindow::updateStepGenerator() {
    const bool on = toolBar.isChecked(CmdStepGenerator);
    if (on && stepGenerator == nullptr) {
        setTuningScopeShow(&kestraTuningScopeShow);
        auto gen = std::make_unique<ISTEPGEN>(axisTable_, scope);
        plat::CreateParams p;
        p.className = StepGenClassName;
        p.style = plat::WsChild | plat::WsVisible;
        p.parent = this;
        p.rect = {moveArea.left + StepGenOffset.x, moveArea.top + StepGenOffset.y,
                  moveArea.left + StepGenOffset.x + StepGenWidth,
                  moveArea.top + StepGenOffset.y + StepGenHeight};
        if (gen->create(p)) stepGenerator = std::move(gen);
        checkMenu(menuBarMenu.get(), CmdStepGeneratorMenu, stepGenerator != nullptr);
    } else if (!on && stepGenerator != nullptr) {
        stepGenerator->sendMessage(plat::WmClose);
        stepGenerator.reset();
        if (speedometer != nullptr) speedometer->setSuspended(0);
        checkMenu(menuBarMenu.get(), CmdStepGeneratorMenu, false);
    }
    // The two gantry choices sit where the step generator shows.
    for (size_t k = 2; k < travelRadios.size(); ++k)
        if (travelRadios[k] != nullptr)
            travelRadios[k]->show(stepGenerator != nullptr ? plat::SwHide : plat::SwShowNoActivate);
}

// The X-Y plain view docked into the move area; a second press leaves the
// open one as it is.
void mywindow::openXyPlain() {
    if (xyPlain != nullptr) {
        if (xyPlain->isFloating()) xyPlain->setForeground();
        return;
    }
    retiredXyPlain_.reset();
    auto view = std::make_unique<XYPLAIN>(this);
    const plat::Rect r{moveArea.left - XyPlainGrowLeft, moveArea.top - XyPlainGrowTop,
                       moveArea.right + XyPlainGrowRight, moveArea.bottom + XyPlainGrowBottom};
    if (view->create(context_.currentAxis, context_.currentAxis, XyPlainPrefixX, XyPlainPrefixY,
                     XyPlainClassName, XyPlainTitle, plat::WsChild | plat::WsVisible, r, this) == 0) {
        showOsError(XyPlainOpenFailText, 0x10);
        return;
    }
    xyPlain = std::move(view);
    xyPlain->raiseAmongSiblings();
    applyModeFlags();
}
