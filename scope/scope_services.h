#pragma once
// What the main program needs of the scope and data recording: the docked main
// scope, the docked X-Y plain view, the general X-Y scope, a slave's sample
// rate, and the start of the plot viewer with its two named events.
//
// The main window codes against this header only; the scope library
// implements it.
//
// GUI thread only, except ScopeTool::poll/onReply and the request counts,
// which the network object calls on its receive thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "comm/record_sessions.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/named_event.h"
#include "scope/core/xy_plane.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/program_start.h"
#include "toolkit/ui/base_wnd.h"

class GuiMainPar;
class XnrInt;

// ---- the main scope ------------------------------------------------------------------------
constexpr const char* ScopeClassName = "scopeclkes";
constexpr const char* ScopeTitle = "Scope";
constexpr int ScopeMainMode = 2;
constexpr int ScopeMainBufferSamples = 100000;
constexpr plat::Colorref ScopeBackground = 0xC8D0D4; // RGB(212,208,200)
constexpr int ScopeFirstToolId = 40030;              // 11 buttons: 40030 to 40040
constexpr int ScopeToolButtonCount = 11;
constexpr int ScopeToolBitmap = 116;
constexpr const char* ScopeMainSettingsFile = "kesscope.sav";
constexpr const char* ScopeMainChannel0 = "pos_err";
constexpr const char* ScopeMainChannel1 = "vel_ff";
constexpr double ScopeMainTimeScaleSec = 10.0;
constexpr double ScopeMinTimeScaleSec = 0.1;
constexpr int ScopeMaxChannels = 8;
constexpr int ScopeOldComVersionChannels = 2; // communication version below 15
constexpr int ScopeNewComVersion = 15;
// The general/axis menu of a channel's name field (right button).
constexpr unsigned ScopeGeneralCommand = 27974, ScopeAxisCommand = 27975;
constexpr const char* ScopeExportProgressTitle = "Convert data...";
// The commutation/current-loop tuning window's scope: number 1, 3 channels.
constexpr const char* ScopeTuningClassName = "scopecldcbl";
constexpr int ScopeTuningNumber = 1;
constexpr int ScopeTuningChannels = 3;
constexpr int ScopeTuningBufferSamples = 25000;
constexpr plat::Colorref ScopeTuningBackground = 0xCDDCDC; // RGB(220,220,205)
// A scope's name when its owner gives none, and its title once an axis is chosen.
constexpr const char* ScopeDefaultName = "scopeA";
constexpr const char* ScopeTitleAxisFormat = "Scope: Axis: %s";

class ScopeEngine;
class ScopeObj;
class ScopeRangeDialog;
struct ScopeToolParts;

class ScopeTool : public plat::Window, public ScopeClient, public HelpTargetWindow {
  public:
    // F1 in the scope, docked or floating, opens the scope's page.
    HelpTarget helpTarget() const override { return {HelpScopePage, ""}; }
    // The main window passes (net, itself, ScopeMainMode, ScopeMainBufferSamples,
    // 0, ScopeBackground, nullptr): the channel count, the ring's rows, the scope
    // number, the own background and the scope's name (null: "scopeA").
    ScopeTool(XnrAnswerRouter* net, plat::Window* owner, int mode, int bufferSamples, int number,
              plat::Colorref background, const char* name);
    ~ScopeTool() override;

    // The scope frame and its tool bar (command ids firstToolId ..
    // firstToolId + 10, images from toolBitmap); nonzero on success.
    int createWindow(const std::string& className, const std::string& title, uint32_t style,
                     const plat::Rect& rect, plat::Window* parent, int firstToolId, int toolBitmap);

    // Re-applies every checked tool-bar command (first axis selection).
    void applyToolStates();
    // While sampling, empties the trace ring and every channel plot; with 1
    // the panes also forget their ranges.
    void clearPlots(int withCursors);
    // A ScopeSettingsFile; 0 on success.
    int loadSettings(const std::string& fileName);
    int saveSettings(const std::string& fileName);
    // 2 when the slave's communication version is below 15, else 8.
    int maxChannels() const;
    // Sets sampling up again (every later axis selection).
    virtual void restartSampling();
    // The slave of every channel, and the axis's default channel.
    void setAxis(int slave);
    // Every channel's axis prefix, then the title names the axis.
    void setAxisPrefix(const std::string& prefix, int restart);
    // Channel k's axis prefix (shown in front of its name field unless the
    // channel is general); with restart, sampling is set up again while it runs.
    void setChannelPrefix(int channel, const std::string& prefix, int restart);
    // The title "Scope: Axis: <prefix>".
    virtual void setTitleAxis(const std::string& prefix);
    const std::string& name() const { return name_; }
    void setChannelName(int channel, const std::string& name);
    // At least ScopeMinTimeScaleSec; rescales the plots.
    void setTimeScale(double seconds);
    // Shows the named variables (empty = unused), a time scale (-1.0 keeps
    // it), the tool to check and run, and per-channel general flags; grows
    // the channel count as needed and starts sampling.
    void showVariables(const std::array<std::string, ScopeMaxChannels>& names, double timeScale,
                       uint32_t flags, const std::array<int, ScopeMaxChannels>& options);
    // Stops sampling; with 1 also clears the status text.
    void stop(int clear);
    // Docked <-> floating (F4, command 2284, close).
    void toggleFloat();
    // The window the scope prints its text lines to (the command-line window).
    void setTextWindow(plat::Window* window) { textWindow_ = window; }

    // Starts or stops sampling (tool 0, PageDown).
    void toggleRun();
    // PageUp (scan code 0x49) steps the layout; PageDown (0x51) is tool 0.
    // True when the key was the scope's.
    bool onScopeKey(int scanCode);
    int channelCount() const { return channelCount_; }
    // 1..8: rebuilds the panel.
    void setChannelCount(int n);
    // Puts a variable into channel k and starts (Ctrl+1..8 of the main
    // window's widgets).
    void putVarInScope(int channel, const std::string& name, bool general);
    // -1 all plots in one pane, 0 one pane per channel, k the k-th alone.
    int layoutMode() const { return layoutMode_; }
    void setLayoutMode(int mode);
    bool isToolChecked(int tool) const;
    void runTool(int tool);
    // Shows (true) or hides the side controls: "Grid light" and the "...",
    // ".", "F", count and "R" buttons; the panes take the room they leave.
    void showControls(bool show);
    // Hides the tool buttons whose flag is 1 (tool 0 first) and shows the
    // others; a hidden tool 2 also leaves PageUp unused.
    void hideToolButtons(const std::array<int, ScopeToolButtonCount>& flags);
    bool isToolHidden(int tool) const;
    // Checks or clears tool button k without running its command.
    void checkToolButton(int tool, bool on);
    std::string statusText() const;
    ScopeEngine* engine() const { return engine_.get(); }
    ScopeObj* pane(int channel) const;
    bool ownsWindow(plat::WindowId id) const;
    // The range dialog ("F"): at most one; the dialog tells when it closes.
    void openRangeDialog();
    void rangeDialogClosed();
    ScopeRangeDialog* rangeDialog() const { return rangeDialog_.get(); }
    // The side buttons' popups: scenario row (0..7) and channel count (1..8).
    void runScenario(int row);
    // Tool 6: the trace as record files in the working directory, then the
    // plot viewer ("*<valid channels>"); 0, or the conversion's code after
    // its message box.
    int showInPlotViewer();
    // Tool 10: one record session per slave group, with the group's
    // variables; "Multi session" with more than one. The sessions filled.
    int copyToRecordWindows();
    void toggleSimulink();
    // Channel k's kind: general (no axis prefix) or a variable of the axis.
    // A change sets sampling up again while it runs.
    bool isGeneral(int channel) const;
    void setGeneral(int channel, bool general);
    void toggleGeneral(int channel);
    // The general/axis menu of channel k's name field, at a screen point.
    void showChannelKindMenu(int channel, plat::Point screen);
    // Ctrl+R (plots reset with their ranges) and Ctrl+T (paper mode); true
    // when the character was one of them.
    bool onControlChar(int ch);
    // Swaps two channels: texts, kinds, colours and fixed ranges; sampling
    // restarts. Nothing for the same channel.
    void swapChannels(int a, int b);
    // A pane dragged from `channel` and released at a screen point: over
    // another pane the two channels swap, elsewhere nothing happens.
    void dropPane(int channel, plat::Point screen);
    // "Enable show plot" (the one-pane layout), "c.s." and "Grid light".
    void setShowPlot(int channel, bool on);
    void setCommonScale(bool on);
    bool commonScale() const;
    void setGridLight(int v);
    int gridLight() const;
    // Channel k's name field (null outside the panel).
    plat::Window* nameField(int channel) const;
    // The axis prefix shown in front of channel k's name field: the scope's
    // prefix for an axis channel, empty for a general one.
    std::string fieldPrefix(int channel) const;
    // The last export's progress window: channels converted and in all.
    std::pair<int, int> exportProgress() const;

    bool isFloating() const { return floating_.load(); }
    bool isSampling() const { return sampling_.load(); }
    int slave() const { return slave_; }
    const std::string& axisPrefix() const { return prefix_; }
    const std::string& channelName(int channel) const;
    double timeScale() const { return timeScale_; }
    XnrAnswerRouter* network() const { return net_; }

    // ScopeClient: called by the network object on its receive thread.
    void poll() override;
    int onReply(int code, std::span<const uint8_t> frame) override;
    int takeReply(int code, std::span<const uint8_t> frame) override;
    void afterLoopSend() override;
    int activeCount() const override;
    void setActiveCount(int count) override;
    int configuredCount() const override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    friend struct ScopeToolParts;
    friend class ScopeObj;
    void createToolBar(int firstToolId, int toolBitmap);
    void createSideControls();
    void buildPanel();
    void destroyPanel();
    void layout();
    void placeSideControls(const plat::Rect& c, int count);
    void placePane(int k, int count, int H, int paneWidth);
    void readFields();
    bool axisHasPerr() const;
    void startSampling();
    void afterSetup();
    void colourNameFields();
    void placeNameFields();
    // windowProc's message groups and the steps of painting the scope's face.
    plat::LResult onInputMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void onRateMessage(plat::WParam wParam, plat::LParam lParam);
    void onErrorMessage(plat::WParam wParam, plat::LParam lParam);
    bool onCommand(int command, int code);
    bool onMenuOrFieldCommand(int command, int code);
    // Tools 1, 3, 4 and 5: paper mode, fit once, dynamic fit and clip.
    void togglePaper();
    void runFitTool(int tool);
    void onSideButton(int which);
    void paintFace();
    void paintStrips(plat::Dc& dc);
    void paintPrefixes(plat::Dc& dc);
    void paintLabels(plat::Dc& dc);
    void paintStatus(plat::Dc& dc, const plat::Rect& c);

    XnrAnswerRouter* net_;
    plat::Window* owner_;
    plat::Window* textWindow_ = nullptr;
    std::atomic<bool> floating_{false};
    std::atomic<bool> sampling_{false};
    std::atomic<int> activeCount_{0};
    std::atomic<int> configuredCount_{0};
    int slave_ = 0;
    std::string prefix_;
    std::array<std::string, ScopeMaxChannels> prefixes_; // per channel
    std::string name_ = ScopeDefaultName;
    std::array<std::string, ScopeMaxChannels> channels_;
    double timeScale_ = ScopeMainTimeScaleSec;
    int channelCount_ = 2;
    int layoutMode_ = 0;
    int ringRows_ = ScopeMainBufferSamples;
    std::unique_ptr<ScopeToolParts> parts_;
    std::unique_ptr<ScopeEngine> engine_;
    std::unique_ptr<ScopeRangeDialog> rangeDialog_;
};

// ---- the docked X-Y plain view -------------------------------------------------------------
// The orientation menu's picture of an entry: the X axis (red) and the Y axis
// (blue) as arrows toward their growing values; `checked` for the current
// entry, framed on a light yellow.
plat::Bitmap xyOrientationPicture(int entry, bool checked);
constexpr const char* XyPlainClassName = "xyclname";
constexpr const char* XyPlainTitle = "X-Y";
constexpr const char* XyPlainPrefixX = "X_";
constexpr const char* XyPlainPrefixY = "Y_";
constexpr const char* XyPlainOpenFailText = "Fail to open the XYPLAIN window";
constexpr const char* XyPlainSettingsFile = "xyplain.sav"; // floating rectangle (16) + flag (4)
constexpr unsigned XyPlainEndMessage = 19574;              // wParam 0: gone; 1: docked/floating
// The view's rectangle is the move area grown by these margins.
constexpr int XyPlainGrowLeft = 2, XyPlainGrowTop = 5, XyPlainGrowRight = 2, XyPlainGrowBottom = 2;

struct XyPlainParts;

// The X-Y plain view's orientation menu: orientation k is first + k.
constexpr unsigned XyPlainOrientationFirstCommand = 15124;

// The working plane of the current slave's X and Y axes (variable prefixes
// "X_" and "Y_") between their software limits, with the target ("trg", red)
// and position ("ref_pos", blue) marks; dragging a target line or a
// Ctrl+click moves the axes. Docked in the main window's panel or floating.
class XYPLAIN : public GuiMainPar, public HelpTargetWindow {
  public:
    HelpTarget helpTarget() const override { return {HelpScopePage, ""}; }
    explicit XYPLAIN(plat::Window* owner);
    ~XYPLAIN() override;
    // The docked view: slaves of X and Y (currentAxis twice), their variable
    // prefixes, class, title, style, rectangle and parent; 0 on failure (the
    // main window then shows XyPlainOpenFailText).
    int create(int slaveX, int slaveY, const std::string& prefixX, const std::string& prefixY,
               const std::string& className, const std::string& title, uint32_t style, const plat::Rect& rect,
               plat::Window* parent);
    // Re-binds the view to the variables of a new axis (and after a reload).
    void bindAxis(int slaveX, int slaveY, const std::string& prefixX, const std::string& prefixY);
    // Writes XyPlainSettingsFile (at close, after docking).
    void saveState();
    // Docked <-> floating; posts XyPlainEndMessage (1) and WM_SIZE to the owner.
    void toggleFloat();
    bool isFloating() const { return floating_; }
    void setOrientation(int entry);
    int orientation() const;
    // Message 15024: reads the widgets and redraws when anything changed.
    void refresh();
    // The mouse on the plane (client coordinates): Ctrl+click, drag start,
    // drag move and release, as the messages do.
    void onMouseTarget(plat::Point client, bool sendMove, int dragMode);
    int hitTest(plat::Point client);
    int dragMode() const;
    bool moveMode() const;
    const XyPlaneGeometry& geometry() const;
    plat::Rect planeRect() const;
    // The plane as drawn (its bitmap).
    const plat::Bitmap& planeImage() const;
    // The widgets: 0, 1 X limits, 2, 3 Y limits, 4 X target, 5 X position,
    // 6 Y target, 7 Y position.
    XNROBJ* widget(int k) const;
    void paint(plat::Dc* dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void layout();
    void layoutTicks();
    void drawPlane();
    void drawPositions(plat::Dc& dc, double valueX, double valueY, std::optional<int> px,
                       std::optional<int> py, plat::Colorref colour, bool withValues);
    std::optional<plat::LResult> onPlaneMouse(unsigned msg, plat::WParam wParam, plat::Point at);
    void orientationMenu(plat::Point screen);
    void closePane();
    void loadState();
    plat::Window* owner_;
    bool floating_ = false;
    std::unique_ptr<XyPlainParts> parts_;
};

// The flag that keeps message 15024 to one per poll tick of the main window:
// set when a widget of the pane posts it, cleared by the main window's poll
// timer. postXyPlainRefresh posts only while it is clear.
void postXyPlainRefresh(plat::WindowId pane);
void clearXyPlainRefreshFlag();
constexpr unsigned XyPlainRefreshMessage = 15024;

// ---- the general X-Y scope --------------------------------------------------------------------
constexpr const char* XyScopeTitle = "X-Y scope";
constexpr const char* XyScopeOpenFailText = "Fail to open the X-Y scope window";
constexpr unsigned XyScopeCloseMessage = 19025; // asks the parent to destroy it
constexpr int XyGenScopeNumber = 2;

struct XyGenScopeParts;
class GENXYscope;

// Any two variables of one slave against each other: the embedded X-Y scope
// (number 2) with a panel of ranges, names, flips and readouts.
class xyGenScope : public baseWnd, public HelpTargetWindow {
  public:
    HelpTarget helpTarget() const override { return {HelpScopePage, ""}; }
    xyGenScope(GuiMainPar* parameterWindow, XnrAnswerRouter* net, plat::Colorref background);
    // Holds the traffic, docks and unregisters the scope, saves "xy_scope.sav".
    ~xyGenScope() override;
    // class, title XyScopeTitle, style, rectangle; 0 on failure.
    int create(const std::string& className, const std::string& title, uint32_t style,
               const plat::Rect& rect);
    // Rebinds its variables (slave menu, names, scope restart).
    void applyVariables();
    void applyRanges(bool square);
    void flipUpDown();
    void flipLeftRight();
    void flipXY();
    void clearScope();
    void toggleTop();
    GENXYscope* scope() const;
    // The readouts of the latest raw X (0) and Y (1).
    std::string readout(int axis) const;
    plat::Menu* slavesMenu() const;
    void writeState(plat::RawFile& f) override;
    void readState(plat::RawFile& f) override;
    void paint(plat::Dc* dc) override;
    int onCtrlKey(int virtualKey, plat::LParam keyData) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void onSampleValues(uint32_t rawX, uint32_t rawY);
    void makeLabelStrips();
    void drawTickLabels();
    void layoutPanel();
    void buildPanel();
    GuiMainPar* main_;
    XnrAnswerRouter* net_;
    std::unique_ptr<XyGenScopeParts> parts_;
};

// ---- sample rate ------------------------------------------------------------------------------
// The slave's sample rate in Hz: its base rate from the database (20000.0 when
// the database or the slave is missing), divided by the value of
// "%ssamp_rate_div" (prefix) when a prefix is given and that variable reads
// with a value above 0. Reading the divider waits for the link.
constexpr const char* SampleRateDividerFormat = "%ssamp_rate_div";
double getSlaveSampleRate(int slave, XnrInt* net, const char* prefix);

// ---- the plot viewer -------------------------------------------------------------------------
// The named auto-reset events shared with the plot viewer (GFocusEvent: come
// forward, GReloadEvent: reload). openPlotViewerEvents opens (creating, not
// set) both; true when both are open.
extern plat::NamedEvent GFocusEvent;
extern plat::NamedEvent GReloadEvent;
bool openPlotViewerEvents();
void closePlotViewerEvents();

// How the scope finds the plot viewer program (the path in `path`, false when
// there is none). The program registers the viewer's own lookup at start-up;
// until it does, the viewer counts as not available.
using PlotViewerFinder = bool (*)(std::string& path);
void setPlotViewerFinder(PlotViewerFinder finder);

// The plot viewer's program slot (one running instance).
ProgramSlot& plotViewerSlot();

// Ctrl+G and command 40006: starts the plot viewer with `argument` followed by
// " Process_id=<our process id>", or, when it already runs, sets GFocusEvent.
// 1 when the viewer already ran and was only brought forward, else 0 (so the
// scope knows to ask a running viewer to reload). Without a plot viewer
// program a notice line says so.
int startPlotViewer(const std::string& argument);

// ---- record sessions -------------------------------------------------------------------------
// The record windows (RecWin), the record table (RecTab) and the record step
// of the driver's sessions. The program registers these with
// setRecordServices at start-up. Until the recorder exists no window opens
// (a line in the message pane says so) and no session becomes active.
constexpr const char* RecordWindowNoticeName = "Record (Data collection)";
constexpr plat::Rect RecTabCreateRect{20, 20, 600, 500};
RecordServices& scopeRecordServices();
// One step of the session's recording state machine (record thread).
void recordThreadStep(COMHAND& driver, RecordWindow& window, int session);
