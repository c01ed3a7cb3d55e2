#pragma once
// The tuning analyser that the main program opens: the stepped-sine analyser
// with five prepared tests of the current axis (the stepper/brushless velocity
// plant, the brushless velocity plant, and the current loop closed, open and
// its motor plant per phase). Each test fills the analyser's names and
// amplitude from the axis, checks the axis state, prepares controller
// variables and restores them after the run, names the measured curves and,
// for the plant tests, turns a slope guide drawn on the plot into the
// velocity-loop gain "vpg" (and "st_vpg") that "Send" writes.
//
// Everything concerns the main window's current axis, reached through the
// axis table the window is given. GUI thread only.
#include <array>
#include <memory>
#include <string>

#include "platform/gui/menu.h"
#include "tuning/ui/freq_anal.h"

class AxisVarTable;
class GuiMainPar;
class LAMP;
class PAR;
class PropPage;
class RDIOPAR;
class XNROBJ;

// Modes (= pages): 0 stepper/DCBL plant, 1 current close loop, 2 current
// open loop, 3 current motor plant, 4 DCBL plant.
constexpr int FreqModeStepper = 0, FreqModeCloseLoop = 1, FreqModeOpenLoop = 2, FreqModeMotorPlant = 3,
              FreqModeDcbl = 4;

constexpr unsigned FreqCmdSaveGraph = 16124, FreqCmdLoadGraphs = 16125;
constexpr unsigned FreqCmdMode = 16024; // + mode
constexpr unsigned FreqCmdAdvanced = 16224, FreqCmdLoopMenu = 16225, FreqCmdLoop = 16524;

// Control ids of the tuning analyser's own buttons.
enum : int {
    MyFreqIdDefaultRange = 21200,
    MyFreqIdLoop,
    MyFreqIdEnable,
    MyFreqIdSmEnable,
    MyFreqIdDisable,
    MyFreqIdRun0,
    MyFreqIdSend0,
    MyFreqIdShowStepper,
    MyFreqIdRun4,
    MyFreqIdSend4,
    MyFreqIdPhase,                         // + 0..2 (U, V, W)
    MyFreqIdModeRadio = MyFreqIdPhase + 3, // + 0..2 (close, open, plant)
    MyFreqIdVexil = MyFreqIdModeRadio + 3,
    MyFreqIdRunCurrent, // + 0..2 (modes 1..3)
};

constexpr const char* MyFreqNotEnabledText = "Axis is not enabled";
constexpr const char* MyFreqNotCloseLoopText = "Axis is not in normal close loop";
constexpr const char* MyFreqNotStepperText = "Axis is not in stepper mode (do sm enable)";
constexpr const char* MyFreqNotFoundText = "Not found '%s'";
constexpr const char* MyFreqPlantName = "DCBL_plant";
constexpr const char* MyFreqStepperPlantName = "STP_plant";
constexpr plat::Colorref MyFreqSendColour = 0x960000;
// The test controls' column: as wide as its widest caption, "Close loop
// dcbl/step. gains", needs in the window's font.
constexpr int MyFreqColumnWidth = 205;
constexpr int MyFreqMinGraphWidth = 480;
constexpr const char* MyFreqStepAmplitudeLabel = "sm_ampl(0.1%)";
constexpr plat::Colorref MyFreqLockedField = 0xDCDCDC;

class MyFreqAnal : public FreqAnal {
  public:
    // axis: the main window's axis table (the caller keeps it); slot: the main
    // window's pointer to it, cleared when the window goes.
    MyFreqAnal(plat::Window* mainWindow, plat::Colorref background, XnrInt* net, AxisVarTable* axis,
               MyFreqAnal** slot);
    ~MyFreqAnal() override;

    // The analyser, the menus, tabs and test controls, then mode 0.
    bool create(const plat::CreateParams& params) override;

    void selectStepperDcblTest();
    void selectCurrentCloseLoopTest();
    void selectMode(int mode);
    // Fills the analyser's names, amplitude and offset for `mode` from the
    // axis; false when a value it needs could not be read.
    bool fillSignals(int mode);
    // The "Run" of a mode: checks, preparation, then the run.
    void runTest(int mode);
    // The 0 dB crossing of pane 1's slope guide turned into vpg (every tick).
    void gainReadout();
    void send();
    void setDefaultRange();
    void openLoopConstructor(bool handOver);
    void applyPhaseLetter();
    void setVexil(bool on);
    // The load per unit of vpg from the axis parameters; false: a read failed.
    bool computeLoadFactor();
    // The brushless plant (slot 1) from the stepper measurement in slot 0.
    void computeDcblPlant();

    void updateControls() override;
    void afterRun() override;
    void endOfRun() override;
    void onTabSelect(int stripIndex, int tab) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // ---- fields ----
    int mode = 0;
    int phase = 0; // 0 U, 1 V, 2 W
    bool vexil = false;
    double stepperAmplitudeFactor = 0.1;
    double stDivisor = 1.0;
    double vpg = 0.0;
    int savedClark = 1;
    double savedStepAmplitude = 100.0;
    // Which of the two saved values this window wrote into the drive and
    // must give back at the next restore.
    bool clarkSaved = false, stepAmplitudeSaved = false;
    int lastMode = -1;
    double loadFactor = 0.0;
    std::string loadError;
    std::string loadUnit;

    plat::Menu menuBar, fileMenu, modesMenu, viewMenu;
    PropPage* tabs = nullptr;
    std::array<plat::Button*, 3> phaseButtons{};
    std::array<plat::Button*, 3> modeButtons{};
    std::array<plat::Button*, 3> runCurrentButtons{};
    plat::Button* vexilBox = nullptr;
    plat::Button* run0 = nullptr;
    plat::Button* send0 = nullptr;
    plat::Button* showStepperBox = nullptr;
    plat::Button* run4 = nullptr;
    plat::Button* send4 = nullptr;
    plat::Button* defaultRangeButton = nullptr;
    plat::Button* loopButton = nullptr;
    plat::Button* enableButton = nullptr;
    plat::Button* smEnableButton = nullptr;
    plat::Button* disableButton = nullptr;
    STRW* vpgLabel0 = nullptr;
    STRW* stVpgLabel0 = nullptr;
    STRW* loadLabel0 = nullptr;
    STRW* vpgLabel4 = nullptr;
    STRW* loadLabel4 = nullptr;
    std::array<LAMP*, 3> lamps{};
    // The controller-bound widgets: "sm_ampl" and the current-loop mode
    // radio buttons, on a panel of their own, polled by the main window's
    // registry (or the panel's when there is no main window).
    PAR* stepAmplitudeWidget = nullptr;
    RDIOPAR* clarkWidget = nullptr;
    GuiMainPar* widgetRegistry() const { return registry_; }

  private:
    AxisVarTable* axis() const;
    std::string fullName(const char* tableName) const;
    bool hasVar(const char* tableName) const;
    int readValue(const char* tableName, double& out);
    int writeValue(const char* tableName, double value);
    bool checkEnabled();
    bool checkCloseLoop();
    bool checkStepper();
    const char* loopModeVariable() const;
    void zeroCurrentCommands();
    void showPageControls();
    void setLabel(STRW* label, const std::string& text);
    void onTestCommand(int id);
    void buildTestControls();
    void buildPlantPages(int x, int py, int w);
    void buildCurrentPages(int x, int py, int w);
    int buildAxisButtons(int x, int y, int w);
    void buildWidgets(int x, int y, int w);
    void removeWidgets();
    MyFreqAnal** slot_;
    plat::Window* mainWindow_;
    AxisVarTable* axis_;
    std::unique_ptr<GuiMainPar> widgetPanel_;
    GuiMainPar* registry_ = nullptr;
    std::vector<XNROBJ*> widgets_; // made here and deleted here; the registry only lists them
    int alive_ = 1;
    int testColumn_ = 0; // left edge of the test controls' column
};
