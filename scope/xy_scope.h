#pragma once
// The X-Y scope: two variables of one slave sampled as fast as the link
// allows and drawn as points (X, Y) in a square area, optionally as a fading
// trail. It docks into its owner (no caption, no bar) or floats as a window
// of its own with menu and status bar (double click, View menu).
//
// The owner registers it with the network object as X-Y scope k
// (XnrAnswerRouter::setXyScope(k, scope)); the network object then polls it
// and hands it the answers tagged 24596 + k on its receive thread. Samples
// are decoded there (XyScopeEngine) and drawn here on the GUI thread into a
// memory bitmap, of which only the changed rectangle is repainted.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/xnr_answer_router.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/controls.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "scope/core/xy_scope_engine.h"

constexpr const char* XyScopeWindowClass = "xyscopecl";

// Menu commands of the scope.
enum : unsigned {
    XyCmdPoints = 3024,
    XyCmdBigPixels = 3025,
    XyCmdLimitRate = 3026,
    XyCmdIcon = 3124,
    XyCmdWindow = 3125,
    XyCmdTrailFirst = 3224, // 8 trail entries
    XyCmdRangeFirst = 3324, // 6 range entries
    XyCmdRun = 4024,
    XyCmdTop = 4124,
};

constexpr plat::Colorref XyBackground = 0x000000;
constexpr plat::Colorref XyTraceColour = 0x00FFFF;
constexpr plat::Colorref XyGridDocked = 0x008200;
constexpr plat::Colorref XyGridFloating = 0x00A000;
constexpr plat::Colorref XyErrorBackground = 0x8C8CFF;
constexpr plat::Colorref XyStatusBackground = 0xC8C8C8;
constexpr int XyStatusHeight = 20;
constexpr const char* XyTimeOutText = "Scope time out";

class LimitRateDlg;

class XYscope : public plat::Window, public ScopeClient, protected XyScopeHost, public HelpTargetWindow {
  public:
    // F1 opens the scope's page, which has the X-Y scope.
    HelpTarget helpTarget() const override { return {HelpScopePage, ""}; }
    // Owner: receives 13024 and hosts the docked scope. Number k: 0..7.
    XYscope(plat::Window* owner, int number, XnrAnswerRouter* net);
    ~XYscope() override;

    // The docked scope as a child of `parent` (the owner when null) at
    // `rect`; the class is registered on first use. 1, or 0 on failure.
    int create(const std::string& className, uint32_t style, const plat::Rect& rect, plat::Window* parent);

    // ---- sampling ---------------------------------------------------------------------------
    // Resolves the X and Y names on the slave and builds the request (period
    // -1.0: the slave's own sample rate); an unknown name shows error 201.
    // Does not switch run.
    virtual void start(double period, int slave);
    void restart(double period, int slave) { start(period, slave); }
    // Run off, redraw, " Stop".
    void stop();
    void setRun(bool on);
    bool running() const { return engine_.running(); }
    void setName(int axis, const std::string& name) { engine_.setName(axis, name); }
    std::string name(int axis) const { return engine_.name(axis); }
    int slave() const { return engine_.slave(); }
    void setSamplePeriod(double period) { engine_.setSamplePeriod(period); }
    int rateDivider() const { return engine_.rateDivider(); }
    void setRateDivider(int d) { engine_.setRateDivider(d); }
    void setDefaultDepth(int d) { engine_.setDefaultDepth(d); }
    XyScopeEngine& engine() { return engine_; }

    // ---- display ----------------------------------------------------------------------------
    // Units 0 (ADC units) or 1 (volts): the Range popup follows.
    void setUnits(int units);
    int units() const { return units_; }
    // Range entry i (0..5) of the current units: both axes -v .. +v.
    void selectRange(int i);
    int rangeEntry() const { return rangeEntry_; }
    // Trail entry i (0..7), applied even when it is the current one.
    void selectTrail(int i);
    int trailEntry() const { return trailEntry_; }
    void setTrailLength(int count);
    int trailLength() const { return trailLength_; }
    void setRange(int axis, double min, double max);
    void setPoints(bool on);
    bool points() const { return points_; }
    void setBigPixels(bool on);
    bool bigPixels() const { return bigPixels_; }
    // Grid and labels also while docked.
    void setLabelsOn(bool on);
    bool labelsOn() const { return labelsOn_ || sharedDisplayOption() != 0; }
    // The display setting all X-Y scopes share (nonzero: grid and labels in
    // docked scopes too); program-wide.
    static int sharedDisplayOption();
    static void setSharedDisplayOption(int value);

    // Docked <-> floating.
    void toggleFloat();
    bool isFloating() const { return floating_; }
    void toggleTopmost();
    bool topmostFlag() const { return topmost_; }
    void setTopmostFlag(bool on) { topmost_ = on; }

    // Repaints the bitmap: ticks, trail and counters start afresh and the
    // answers in flight are skipped.
    virtual void drawGrid(bool repaint);
    // Tick labels into the bitmap (window mode or labels on).
    virtual void drawLabels(plat::Dc& dc);
    void clearError();
    void showError(int code, const std::string& name);
    int shownError() const { return shownError_; }
    // Status panes: 0 rate, 1 run state, 2 error.
    std::string statusText(int pane) const;
    plat::StatusBar* statusBar() const { return status_.get(); }
    void updateMenu();
    plat::Menu& menuBar() { return bar_; }
    plat::Menu& modeMenu() { return mode_; }
    plat::Menu& viewMenu() { return view_; }
    plat::Menu& rangeMenu() { return range_; }
    // The drawing (what the window shows).
    const plat::Bitmap& image() const { return image_; }
    // The drawing area inside the client area.
    plat::Rect plotRect() const { return plot_; }
    // The limit-rate dialog (modal while open).
    void openLimitRate();
    // The general window's arrangement: the status bar moves into `host`,
    // the menus lose View and Range and gain `extra` (text `extraText`) as
    // the last popup; a floating scope then has no bar of its own.
    void embedIn(plat::Window& host, plat::Menu* extra, const std::string& extraText);

    // ---- ScopeClient (receive thread) -------------------------------------------------------
    void poll() override { engine_.poll(); }
    int onReply(int code, std::span<const uint8_t> frame) override { return engine_.onReply(code, frame); }
    int activeCount() const override { return engine_.activeCount(); }
    void setActiveCount(int count) override { engine_.setActiveCount(count); }
    int configuredCount() const override { return engine_.configuredCount(); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    bool postToScope(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    bool postToOwner(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    // Whether the rate shows while docked (the general window's scope: yes).
    virtual bool rateAlwaysShown() const { return false; }
    // Whether range commands apply (the general window's scope: no).
    virtual bool rangeCommandsApply() const { return true; }
    virtual int labelWidth() const { return floating_ ? 40 : 16; }
    virtual int labelHeight() const { return floating_ ? 40 : 16; }
    void rebuildRangeMenu();
    void rebuildBar();
    bool onCommand(unsigned id);
    void drawNewPoints();
    void drawFreshPoints(plat::Dc& dc, plat::Rect& changed);
    void drawTrail(plat::Dc& dc, plat::Rect& changed);
    void pushTrail();
    // windowProc's message groups: the result of a message they take, nothing
    // for one that goes on to the base.
    std::optional<plat::LResult> onWindowMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onEngineMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void drawGridLines(plat::Dc& dc, const plat::Rect& clip);
    void plotPoint(plat::Dc& dc, int x, int y, plat::Colorref c);
    void setStatus(int pane, const std::string& text);
    plat::Rect sizeSquare(int edges, const plat::Rect& proposed);

    plat::Window* owner_;
    XnrAnswerRouter* net_;
    XyScopeEngine engine_;
    std::atomic<plat::WindowId> selfId_{0};
    std::atomic<plat::WindowId> ownerId_{0};
    std::unique_ptr<plat::StatusBar> status_;
    plat::Menu bar_, mode_, view_, range_, popup_;
    plat::Bitmap image_;
    plat::Rect plot_;
    int units_ = 0, rangeEntry_ = 0;
    int trailEntry_ = XyDefaultTrailEntry;
    int trailLength_ = 1000;
    std::vector<std::array<int32_t, 2>> trail_;
    size_t trailStart_ = 0;
    plat::Rect trailBounds_;
    bool hasLast_ = false;
    std::array<int32_t, 2> last_{};
    bool points_ = true, bigPixels_ = false, labelsOn_ = false;
    bool floating_ = false, topmost_ = false;
    plat::Rect dockedRect_;
    plat::Rect floatRect_;
    plat::Size frameExtra_{}; // window size less client size while floating
    plat::Colorref gridColour_ = XyGridDocked;
    int shownError_ = 0;
    std::array<std::string, 3> statusTexts_;
    std::vector<std::array<int32_t, 2>> fresh_;
    bool embedded_ = false;
    plat::Menu* extra_ = nullptr;
    std::string extraText_;
};

// The general X-Y scope window's scope: wide initial ranges, labels drawn by
// the window, no range commands, the rate shown in every mode.
class GENXYscope : public XYscope {
  public:
    GENXYscope(plat::Window* owner, int number, XnrAnswerRouter* net);
    void drawLabels(plat::Dc&) override {}

  protected:
    bool rateAlwaysShown() const override { return true; }
    bool rangeCommandsApply() const override { return false; }
    int labelWidth() const override { return 0; }
    int labelHeight() const override { return 0; }
};

// "X-Y scope maximum rate": the rate the scope samples at most, as a rate
// divider of the slave's sample period.
class LimitRateDlg : public plat::Window {
  public:
    explicit LimitRateDlg(XYscope& scope);
    ~LimitRateDlg() override;
    bool create(plat::Window* owner);
    // "Apply": reads the field, sets the divider, refreshes the field.
    void apply();
    void refresh();
    plat::Edit* field() const { return field_.get(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    XYscope& scope_;
    std::unique_ptr<plat::Edit> field_;
    std::unique_ptr<plat::Button> applyButton_, closeButton_;
};
