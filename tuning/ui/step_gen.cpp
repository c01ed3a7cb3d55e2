/*
 * Runs a two-phase timer cycle: toggleRun loads current and starts the timer, windowProc passes
 * timer messages to tick, and tick writes current and then swaps it for the other value. So
 * current holds what will be written next, not what the axis has now. Stopping, a failed write and
 * closing the window while the step is applied all write 0 to the reference.
 */
#include "tuning/ui/step_gen.h"

#include <algorithm>
#include <cmath>

#include "mainwin/axis_var_table.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/lamps.h"

namespace {

constexpr plat::Colorref stepGenBackground = plat::rgb(212, 208, 200);
constexpr plat::Colorref stepGenControlBackground = plat::rgb(255, 240, 200);
constexpr plat::Colorref stepGenLabelInk = plat::rgb(100, 120, 100);

// Shared by all panels; while it is null, "Set scope" does nothing.
TuningScopeShow stepGenScopeShow = nullptr;

int stepGenFieldInt(const TextButton* f, int fallback) {
    double v = 0;
    if (f == nullptr || !f->readDouble(v) || !std::isfinite(v)) return fallback;
    // Clamped before the cast because converting an out-of-range double to int is undefined.
    // Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
    return static_cast<int>(std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)));
}

void stepGenFieldEntered(baseWnd* w, void*) {
    if (auto* g = dynamic_cast<ISTEPGEN*>(w)) g->fieldsChanged();
}

void stepGenRunClicked(baseWnd* w, void*) {
    if (auto* g = dynamic_cast<ISTEPGEN*>(w)) g->toggleRun();
}

void stepGenScopeClicked(baseWnd* w, void*) {
    if (auto* g = dynamic_cast<ISTEPGEN*>(w)) g->setScope();
}

} // namespace

void setTuningScopeShow(TuningScopeShow show) {
    stepGenScopeShow = show;
}

ISTEPGEN::ISTEPGEN(AxisVarTable* table, ScopeTool* scopeTool)
    : baseWnd(stepGenBackground), axisTable(table), scope(scopeTool) {}

ISTEPGEN::~ISTEPGEN() {
    // Done here, while this class's windowProc and members still exist to handle messages sent
    // during destruction.
    destroy();
}

bool ISTEPGEN::create(const plat::CreateParams& params) {
    if (!plat::Window::create(params)) return false;
    addText(10, 3, StepGenTitle, 0, 0, background(), 40);
    delayField =
        addNumField(55, 23, 90, 16, 10, stepGenFieldEntered, nullptr, nullptr, stepGenControlBackground);
    addText(53, 23, "Delay", stepGenLabelInk, AlignRight, background(), 8);
    stepField =
        addNumField(55, 43, 90, 16, 10, stepGenFieldEntered, nullptr, nullptr, stepGenControlBackground);
    addText(53, 43, "Step", stepGenLabelInk, AlignRight, background(), 8);
    if (delayField != nullptr) delayField->setLong(delay);
    if (stepField != nullptr) stepField->setLong(step);
    runButton = addButton(5, 68, 100, 25, "Run", stepGenRunClicked, 0, "Run/Stop step generator", nullptr);
    lamp = addLamp(120, 80, 12, 1, "");
    scopeButton = addButton(5, 98, 100, 25, "Set scope", stepGenScopeClicked, 0,
                            "Set on scope with ref_pos_ext and enc_pos", nullptr);
    setControlsFont(nullptr);
    return true;
}

void ISTEPGEN::fieldsChanged() {
    const int d = stepGenFieldInt(delayField, delay);
    // Compared before the minimum is applied, so an entry of 20 with a delay of 500 becomes 50 and
    // the field is rewritten to show it.
    if (d != delay) {
        delay = std::max(StepGenMinDelay, d);
        if (delayField != nullptr) {
            delayField->setLong(delay);
            delayField->invalidate();
        }
        // Set again under the same id so that the new period takes effect without a restart.
        if (running) setTimer(StepGenTimerId, static_cast<unsigned>(delay));
    }
    // tick picks this up when it next reloads current; a value already waiting there is still
    // written first.
    step = stepGenFieldInt(stepField, step);
}

void ISTEPGEN::toggleRun() {
    if (running) {
        stop();
        return;
    }
    // Takes in text typed without Enter. It runs before running is set, so the timer is started
    // only once, below.
    fieldsChanged();
    running = true;
    if (runButton != nullptr) runButton->setText("Stop");
    // The first write comes one delay after the click, and it is the step, not 0.
    current = step;
    setTimer(StepGenTimerId, static_cast<unsigned>(delay));
}

void ISTEPGEN::stop() {
    running = false;
    if (runButton != nullptr) runButton->setText("Run");
    if (axisTable != nullptr) axisTable->writeU32(StepGenRefPosRow, 0);
    if (lamp != nullptr) lamp->setOn(0);
    killTimer(StepGenTimerId);
}

void ISTEPGEN::tick() {
    if (!running) return;
    // A negative step is sent as its 32-bit pattern: -100 becomes 4294967196. With no table, the
    // code 1000 ends the run like a failed write.
    const int rc =
        axisTable != nullptr ? axisTable->writeU32(StepGenRefPosRow, static_cast<uint32_t>(current)) : 1000;
    if (rc != 0) {
        stop();
        return;
    }
    if (lamp != nullptr) lamp->setOn(current != 0 ? 1 : 0);
    // With a step of 100 the writes go 100, 0, 100, 0.
    current = current != 0 ? 0 : step;
}

void ISTEPGEN::setScope() {
    if (stepGenScopeShow != nullptr && scope != nullptr)
        stepGenScopeShow(scope, {"enc_pos", "ref_pos_ext"}, delay * StepGenScopeScale, StepGenScopeTool);
}

plat::LResult ISTEPGEN::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmTimer:
        if (wParam == StepGenTimerId) {
            tick();
            return 0;
        }
        break;
    // A waiting 0 means the step was the last value written; a waiting step means the reference is
    // already 0 or the first tick has not come yet.
    case plat::WmClose:
        // The step must not stay applied when the panel goes.
        if (running && current == 0 && axisTable != nullptr) axisTable->writeU32(StepGenRefPosRow, 0);
        running = false;
        killTimer(StepGenTimerId);
        break;
    case plat::WmDestroy:
        killTimer(StepGenTimerId);
        break;
    default:
        break;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}
