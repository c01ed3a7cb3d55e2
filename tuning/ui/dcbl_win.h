#pragma once
// The commutation and current-loop tuning window: the drive's and motor's
// current ratings with the limits they call for (checked against the
// controller's), the PI current loop from L and R, a current step test on one
// motor phase, the commutation set-up, the stepper and brushless start
// functions and an embedded scope. Every value shown is a controller-bound
// widget registered with the owner's registry, which polls it.
//
// Timers: 0 every 50 ms (mode buttons, rating checks), 1 every 10 ms (the
// Move axis control's sequences), 2 the step test's half period. Every timer
// event is ignored while the network object has no database loaded.
//
// GUI thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/help_view.h"
#include "tuning/core/current_loop.h"
#include "tuning/core/tuning_settings.h"
#include "tuning/tuning_services.h"

class AxisVarTable;
struct DcblRow;
class BARPAR;
class CURRBAR;
class DIR_CONTROL;
class PAR;
class PAR_LIST;
class PAR_STR2VAL;
class PARPHASE;
class STATELAMP;
class WATCH_PHASE_ERR;
class XNROBJ;

constexpr plat::Colorref DcblBrushColour = 0xC8D0D4;
constexpr plat::Colorref DcblBackground = 0xC8DCDC;
constexpr plat::Colorref DcblSlaveBackground = 0xC8EBB4;
constexpr const char* DcblSettingsFileName = "dcblwin.sav";
constexpr unsigned DcblPhasesListMessage = 2054;
constexpr unsigned DcblClarkListMessage = 2154;
constexpr unsigned DcblWidgetActiveMessage = 17724;
constexpr unsigned DcblModeTimer = 0, DcblMoveTimer = 1, DcblStepTimer = 2;
constexpr int DcblRatingTicksMax = 15;
constexpr int DcblRatingValuesNeeded = 9;
constexpr int DcblFuncDcblStart = 2, DcblFuncSmclStart = 8;
constexpr int DcblPhaseButtonId = 22100; // + 0..2: U, V, W
constexpr const char* DcblRefuseDisabled = "Axis should be enabeled";
constexpr const char* DcblRefusePhaseControl = "Close loop should be phase control";
constexpr const char* DcblRefuseNotStepper = "Not stepper mode (do soft enable)";

// "dcblwin.sav": the placement, then the L, R, Tau and BW field texts, 80
// bytes each (the text with its NUL when shorter).
struct DcblSettingsFile {
    static constexpr size_t TextBytes = 80;
    static constexpr size_t FileBytes = 44 + 4 * TextBytes; // 364
    static bool write(plat::RawFile& f, const plat::WindowPlacement& wp,
                      const std::array<std::string, 4>& texts);
    // Placement (false without one); then up to four records, stopping at the
    // first short one: `texts` gets only the whole records (checked as
    // tuning/core/tuning_settings.h says).
    static bool read(plat::RawFile& f, plat::WindowPlacement& wp, DcblTexts& texts);
};

class DCBLWIN : public GuiMainPar, public HelpTargetWindow {
  public:
    // owner: the main window; its registry polls the widgets (a window that
    // is no GuiMainPar leaves them to this window's own registry).
    // `axis`: the table of the axis the window tunes (the caller keeps it).
    DCBLWIN(plat::Window* owner, XnrAnswerRouter* net, AxisVarTable* axis, DcblHostCallbacks callbacks = {});
    ~DCBLWIN() override;

    // An overlapped window of class "dcblCl", empty title, DcblCreateRect;
    // false on failure (the caller shows DcblOpenFailText with the OS text).
    bool create(const plat::CreateParams& params);
    // F1 opens the commutation page, as "?" does.
    HelpTarget helpTarget() const override { return {DcblHelpPage, ""}; }
    // Rebinds to the program's current axis (the table's slave and prefix).
    void onAxisChange(int slave, const std::string& prefix);

    // Part of the window's behaviour that the buttons and timers run.
    void updateTau();
    void calcCurrentGains();
    void sendCurrentGains();
    int computeRatingLimits();
    void refreshRatingChecks();
    void writeRatingLimits();
    void toggleStepTest();
    void stepTick();
    void onStepTestFields();
    void updateModeButtons();
    void applyAxisType(int type);
    void setScopeCurrents(int mode);
    void setScopePosErr();
    void loadSettings();
    void saveSettings();
    // Saves "dcblwin.sav", takes the scope from the network object while it
    // is held idle, then destroys the window.
    void DestroyWindow();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void showTextLine(const std::string& text, uint32_t colour) override;

    // ---- what the tests and the owner read ----------------------------------------------
    AxisVarTable* axis() const;
    GuiMainPar* registry() const { return registry_; }
    const std::vector<XNROBJ*>& widgets() const { return widgets_; }
    bool running() const { return running_ != 0; }
    int stepDelay() const { return stepDelay_; }
    double stepAmplitude() const { return stepAmplitude_; }
    const RatingLimits& limits() const { return limits_; }
    const std::array<int, 3>& matchStates() const { return matchShown_; }
    std::string messageText() const;
    TuningScope* scope() const { return scope_.get(); }

    // Controls (owned by the window's item arrays).
    CURRBAR* currentBar = nullptr;
    BARPAR* temperatureBar = nullptr;
    WATCH_PHASE_ERR* phaseError = nullptr;
    BARPAR* avrCurr = nullptr;
    std::array<PAR*, 6> ratings{};
    std::array<PAR*, 3> limitRows{};
    std::array<MyImage*, 3> checkImages{};
    std::array<MyImage*, 3> crossImages{};
    PAR* inductance = nullptr;
    PAR* resistance = nullptr;
    PAR* bandwidth = nullptr;
    PAR_STR2VAL* axisType = nullptr;
    PAR* enc360 = nullptr;
    PAR* enc360Div = nullptr;
    PARPHASE* phases = nullptr;
    PAR_LIST* clarkMode = nullptr;
    DIR_CONTROL* moveAxis = nullptr;
    TextButton* lField = nullptr;
    TextButton* rField = nullptr;
    TextButton* tauField = nullptr;
    TextButton* bwField = nullptr;
    TextButton* delayField = nullptr;
    TextButton* stepField = nullptr;
    plat::Button* updButton = nullptr;
    plat::Button* calcButton = nullptr;
    plat::Button* sendButton = nullptr;
    std::array<plat::Button*, 3> phaseButtons{};
    std::array<plat::Button*, 4> testButtons{}; // Freq analyzer, Run, Set scope, Data collection
    plat::Button* mSButton = nullptr;
    plat::Button* smEnableButton = nullptr;
    plat::Button* disableButton = nullptr;
    plat::Button* smclButton = nullptr;
    plat::Button* dcblButton = nullptr;
    LAMP* stepLamp = nullptr;
    STRW* messageLabel = nullptr;
    STRW* tauUnit = nullptr;
    STRW* bwUnit = nullptr;
    std::unique_ptr<ListBox> phasesList;
    int axisTypeApplied = -1;
    double ki = -1.0, kp = -1.0;

  private:
    template <class W> W* keep(W* widget, int divider = 1);
    // The window's items are rows of a table, made in its order.
    static const DcblRow buildRows_[];
    void build();
    void makeRow(const DcblRow& r, AxisVarTable* t);
    void buildLamps(AxisVarTable* t);
    void buildBars(AxisVarTable* t);
    void buildLimitRows(AxisVarTable* t, int y);
    void buildClarkMode(AxisVarTable* t, int y);
    void buildStepFields(int y);
    void buildPhaseButtons(int y);
    void buildAxisType(AxisVarTable* t, int y);
    void buildPhases(AxisVarTable* t, int y);
    void buildMoveAxis(AxisVarTable* t, int y);
    // A rating or limit value came in (the change callback's argument is the window).
    static void countFresh(void* window);
    void buildScope();
    void applyCurrentVars();
    void enablePhaseControls();
    void applySlaveLook(int slave);
    bool onTimerMessage(plat::WParam id);
    void onDestroyMessage();
    bool onFieldClick(plat::LParam lParam);
    // The embedded scope at its fixed place less the scroll offsets.
    void moveScope();
    void setHScroll(int previous) override;
    void setVScroll(int previous) override;
    // The bars' empty parts and the phase-error gauge take the window's colour.
    void recolourGauges(plat::Colorref colour);
    void bindAll();
    void startStepTimer();
    void showMessage(const char* text);
    void showMatch(int row, int state);
    void onAxisTypeChange();
    void onClarkModeList();
    void onPhasesList();
    bool hasVar(const char* name) const;
    int writeDoubleByName(const char* name, double v);
    int testState(int row) const;

    plat::Window* owner_;
    DcblHostCallbacks callbacks_;
    std::vector<std::unique_ptr<plat::Button>> ownButtons_;
    GuiMainPar* registry_ = this;
    std::vector<XNROBJ*> widgets_; // made here and deleted here; the registry only lists them
    int firstRegistered_ = -1;
    std::unique_ptr<TuningScope> scope_;
    bool scopeRegistered_ = false;
    int scopeY_ = 0; // the scope's place, unscrolled
    STATELAMP* enableLamp_ = nullptr;

    double lastL_ = -1.0, lastR_ = -1.0;
    bool ratingsUsable_ = false;
    int fresh_ = 0, ticks_ = 0;
    RatingLimits limits_;
    std::array<int, 3> matchShown_{{-1, -1, -1}};
    int lastBarRange_ = -1, lastBarValue_ = -1, lastAvrTop_ = -1;
    int stepDelay_ = 125;
    double stepAmplitude_ = 1.0;
    double nextValue_ = 0.0;
    int running_ = 0;
    std::array<int, 3> modeCache_{{-1, -1, -1}};
    plat::Colorref shownBackground_ = DcblBackground;
};
