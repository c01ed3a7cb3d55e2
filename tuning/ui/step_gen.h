#pragma once
// The position step generator: a small panel in the main window that excites
// the position loop of the current axis with a square wave. While it runs, a
// window timer writes, every Delay milliseconds, alternately the Step value
// and 0 into the axis's external position reference "ref_pos_ext"; a lamp
// shows the half-period that applies the step. "Set scope" shows the
// reference and the encoder position in the scope.
//
// GUI thread only.
#include <cstdint>

#include "toolkit/ui/base_wnd.h"
#include "tuning/tuning_services.h"

class AxisVarTable;
class LAMP;

constexpr unsigned StepGenTimerId = 1;
constexpr int StepGenMinDelay = 50;
constexpr int StepGenRefPosRow = 83; // "ref_pos_ext" of the variable name table
constexpr const char* StepGenTitle = "Position step generator";
constexpr double StepGenScopeScale = 0.01; // scope time scale per millisecond of delay
constexpr uint32_t StepGenScopeTool = 4;

class ISTEPGEN : public baseWnd {
  public:
    ISTEPGEN(AxisVarTable* axisTable, ScopeTool* scope);
    ~ISTEPGEN() override;
    // A visible child of class "istepCl" (the caller's parameters) with the
    // title, the two fields, "Run", the lamp and "Set scope".
    bool create(const plat::CreateParams& params);

    // The controls' actions.
    void fieldsChanged();
    void toggleRun();
    void setScope();
    void stop();
    // One timer tick while running.
    void tick();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    AxisVarTable* axisTable;
    ScopeTool* scope;
    int delay = 500;
    int step = 100;
    int current = 0;
    bool running = false;
    TextButton* delayField = nullptr;
    TextButton* stepField = nullptr;
    plat::Button* runButton = nullptr;
    plat::Button* scopeButton = nullptr;
    LAMP* lamp = nullptr;
};
