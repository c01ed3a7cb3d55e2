#pragma once
// What the main program needs of axis tuning and frequency response: the
// commutation window, the encoder window and its settings, the encoder-
// resolution window, the tuning analyser, the step generator, the loop
// constructor.
//
// The main window codes against this header only; the tuning library
// (tuning_ui) implements it.
//
// GUI thread only, except FreqAnal::requestStart/requestStop (any thread).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/xnr_answer_router.h"
#include "mainwin/help_topic.h"
#include "platform/gui/window.h"

class AxisVarTable;
class GuiMainPar;
class ScopeTool;
class XnrAnswerRouter;

// ---- the commutation window (DCBLWIN) --------------------------------------------------
constexpr const char* DcblClassName = "dcblCl";
constexpr plat::Rect DcblCreateRect{150, 100, 880, 775}; // the whole layout: the scope ends at 718, 642
constexpr const char* DcblOpenFailText = "Fail to open the DCBL window";
constexpr const char* DcblTitleName = "DCBL: current,commutation...";
constexpr const char* ToolTitleFormat = "%s   %ld:%s"; // name, slave, axis prefix
constexpr unsigned DcblEndMessage = 19524;             // posted to the owner when it is gone

// What the main window offers the commutation window.
struct DcblHostCallbacks {
    std::function<void()> openCloseLoopTest; // the analyser in its close-loop test
    std::function<void()> openStepperTest;   // the analyser in its stepper/commutation test
    std::function<void()> openHelp;          // the help view on "dcbltune.htm"
    std::function<void()> jumpAspiSlave;     // slave 0 <-> the slave named by aspi_bit
    std::function<void()> firstWidgetOperation;
    std::function<void()> openEncoderResolution; // the encoder resolution set-up
    std::function<void()> openFilters;           // the axis's filter window
    std::function<void()> disableAxis;           // the main window's axis disable
    std::function<double()> sampleRate;          // the current slave's, in Hz
    // "Data collection": the record window of session 0 takes the names (the
    // first clears its list); false at the first refusal.
    std::function<bool(const std::vector<std::string>&)> recordVariables;
};
constexpr const char* DcblHelpPage = HelpCommutationPage;

// The window lives in tuning/ui/dcbl_win.h.
class DCBLWIN;
constexpr int DcblScopeNumber = 1; // the network object's scope slot of its scope

// The scope a tuning window embeds, made by the scope subsystem through the
// factory the program registers (none registered: the window has no scope).
constexpr int TuningScopeToolCount = 11;
class TuningScope {
  public:
    virtual ~TuningScope() = default;
    virtual plat::Window* window() = 0;
    // What the network object polls (its scope slot).
    virtual ScopeClient* client() = 0;
    // New axis: slave and the prefix of the first two channels; sampling is
    // set up again and started when stopped.
    virtual void setAxis(int slave, const std::string& prefix) = 0;
    virtual void setChannelCount(int n) = 0;
    // Names in channel order, time span in seconds, the tool to check and run.
    virtual void showVariables(const std::vector<std::string>& names, double timeScale, int tool) = 0;
    // Stops sampling and clears the status text.
    virtual void stop() = 0;
    // The scope's side controls (grid light, scenarios, top, range, channel
    // count, time base) shown or hidden.
    virtual void showControls(bool show) = 0;
    // Hides the tool buttons whose flag is 1, tool 0 first.
    virtual void hideToolButtons(const std::array<int, TuningScopeToolCount>& flags) = 0;
    // Checks tool button k and runs its command (nothing when it is checked).
    virtual void checkTool(int tool) = 0;
};
// The commutation window's scope: 3 channels, a child of `parent` at `rect`,
// tagging its requests with scope `number`, the slot the window registers it
// in (answers come back by that number: any other slot hands them to another
// scope).
using TuningScopeFactory = std::unique_ptr<TuningScope> (*)(XnrAnswerRouter* net, plat::Window* parent,
                                                            int number, const plat::Rect& rect);
void setTuningScopeFactory(TuningScopeFactory factory);
TuningScopeFactory tuningScopeFactory();

// ---- the encoder window (ENCWIN) and its settings --------------------------------------
constexpr const char* EncClassName = "encCl";
constexpr plat::Rect EncCreateRect{100, 100, 950, 650};
constexpr const char* EncOpenFailText = "Fail to open the ENCWIN window";
constexpr const char* EncTitleName = "Encoder"; // names the window in notices
constexpr unsigned EncEndMessage = 19534;

// The range entry (0..5) of each channel's X-Y scope, per units: index
// channel x 2 + units (0 ADC, 1 volts); 3 for all four at program start. The
// option word is the display setting all X-Y scopes share. Both are kept in
// "kesstra.sav" (16 bytes, little-endian words, then the option).
constexpr size_t EncoderScopeRangeCount = 4;
struct EncoderScopeRanges {
    std::array<uint32_t, EncoderScopeRangeCount> range{{3, 3, 3, 3}};
    int32_t option = 0;
};
extern EncoderScopeRanges encoderScopeRanges;

// The window lives in tuning/ui/enc_win.h.
class ENCWIN;
constexpr unsigned EncScopeFrontMessage = 4424; // wParam: the channel

// A channel's X-Y scope in the encoder window, made by the scope subsystem
// through the factory the program registers (none: the window has no scopes).
class TuningXyScope {
  public:
    virtual ~TuningXyScope() = default;
    virtual plat::Window* window() = 0;
    virtual ScopeClient* client() = 0;
    virtual void setNames(const std::string& x, const std::string& y) = 0;
    // 0 ADC units, 1 volts.
    virtual void setUnits(int units) = 0;
    virtual int units() const = 0;
    virtual void selectRange(int entry) = 0;
    virtual int rangeEntry() const = 0;
    // Samples again on the slave at its own rate.
    virtual void restart(int slave) = 0;
    virtual void stop() = 0;
    virtual bool isFloating() const = 0;
    virtual void toggleFloat() = 0;
    // Shown normal and in front.
    virtual void bringToFront() = 0;
    // The display setting all X-Y scopes share.
    virtual int sharedDisplayOption() const = 0;
    virtual void setSharedDisplayOption(int option) = 0;
};
// Channel scope `number` (0 or 1), a child of `parent` at `rect`.
using TuningXyScopeFactory = std::unique_ptr<TuningXyScope> (*)(XnrAnswerRouter* net, plat::Window* parent,
                                                                int number, const plat::Rect& rect);
void setTuningXyScopeFactory(TuningXyScopeFactory factory);
TuningXyScopeFactory tuningXyScopeFactory();

// ---- the encoder-resolution window (EncResSetUp) ---------------------------------------
constexpr const char* EncResTitle = "Encoder resolution setup";
constexpr plat::Rect EncResCreateRect{100, 100, 700, 600};
constexpr const char* EncResOpenFailText = "Fail to open the Encoder resolution setup scope window";
constexpr const char* EncResSettingsFile = "encressetup.sav";
constexpr unsigned EncResCloseMessage = 19026; // asks the parent to destroy it
constexpr plat::Colorref ToolWindowBackground = 0xEBD2DC;

// The window lives in tuning/ui/enc_res_win.h.
class EncResSetUp;

// ---- the tuning analyser -----------------------------------------------------------------
constexpr const char* FreqAnalClassName = "bodeviewCl";
constexpr const char* FreqAnalTitle = "Frequency analyzer for tune";
constexpr plat::Rect FreqAnalCreateRect{100, 100, 680, 840};
constexpr const char* FreqAnalOpenFailText = "Fail to open the MyFreqAnal window";
constexpr plat::Colorref FreqAnalBackground = 0xDCDCDC; // RGB(220,220,220)
constexpr unsigned FreqAnalRunMessage = 21124;          // wParam 0 start, 1 stop
constexpr unsigned FreqAnalEndMessage = 19027;          // posted to the owner when its window is gone
constexpr const char* FreqAnalBusyText = "Already in proccess";
constexpr unsigned FreqAnalRedrawMessage = 2324; // to the main window

// The analyser windows live in tuning/ui/freq_anal.h (FreqAnal, the measuring
// window) and tuning/ui/my_freq_anal.h (MyFreqAnal, the tuning analyser the
// main window opens).
class FreqAnal;
class MyFreqAnal;

// ---- the step generator ------------------------------------------------------------------
constexpr const char* StepGenClassName = "istepCl";
constexpr const char* StepGenTitleName = "Step generator";
// The panel stands in the move area's right half, from the move area's
// top-left: under the point-to-point row (its "Zero" button and "jerk_mode"
// lamp end 30 pixels down), above the position slider (156 down), left of
// the scope's channel buttons (435 across); its parts need 145 x 123.
constexpr plat::Point StepGenOffset{241, 31};
constexpr int StepGenWidth = 194;
constexpr int StepGenHeight = 125;

// The window lives in tuning/ui/step_gen.h.
class ISTEPGEN;

// The scope is a peer subsystem: the program registers how a tuning window
// asks it to show variables (names in channel order, time scale in seconds,
// the scope's tool selector).
using TuningScopeShow = void (*)(ScopeTool* scope, const std::vector<std::string>& names, double timeScale,
                                 uint32_t tool);
void setTuningScopeShow(TuningScopeShow show);

// ---- the loop constructor ----------------------------------------------------------------
// The window lives in tuning/ui/loop_construct.h; the main window needs only these.
constexpr const char* LoopConstructTitle = "Loop constructor";
constexpr plat::Rect LoopConstructRect{100, 30, 900, 720};

class LoopConstruct;
// Creates the single loop-constructor window for the axis of `axis` (the
// caller keeps the table) or raises the existing one; the window, or null
// when it cannot be opened.
LoopConstruct* openLoopConstruct(plat::Window* parent, AxisVarTable* axis);
// The open loop constructor, or null.
LoopConstruct* loopConstructWindow();
// The open loop constructor (if any) relabels its parameters and retitles.
void loopConstructAxisChanged();
// Destroys the loop constructor when it exists (the main window's close).
void closeLoopConstruct();
