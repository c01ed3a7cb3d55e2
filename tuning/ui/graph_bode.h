#pragma once
// The frequency-response plot pane: draws its owner's curves as gain,
// gain dB, phase, phase degrees, Nyquist plane, phase and gain overlaid, or
// Nichols chart into a back buffer and shows it; under the mouse it reads
// points out in tips, selects curves, draws a slope guide, shifts phases
// through its owner, zooms and pans the Nyquist plane and goes full screen.
//
// The pane does not own the curves: the owner sets `curves` and the count.
// It talks to its owner only by messages (GraphCurveClicked, GraphClickStarted,
// GraphAddDegrees; typed characters and the extended Delete key are posted on).
//
// GUI thread only.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "toolkit/ui/axis_ticks.h"
#include "tuning/core/bode_curve.h"
#include "tuning/core/bode_plot.h"

// Messages of the pane to its owner.
constexpr unsigned GraphCurveClicked = 13125; // wParam: the curve under the click, -1 none
constexpr unsigned GraphClickStarted = 13126;
constexpr unsigned GraphAddDegrees = 13127; // wParam: signed degrees
// A tip asks its pane to remove it (lParam: the tip's window id).
constexpr unsigned GraphTipRemove = 9024;
constexpr const char* GraphWindowClass = "tercl";

// Commands of the pane's buttons and context menu.
enum : unsigned {
    GraphCmdAutoScale = 1124,
    GraphCmdZoom = 1125,
    GraphCmdMove = 1126,
    GraphCmdSlope = 2024, // + slope index
    GraphCmdAdd360 = 3024,
    GraphCmdSub360 = 3025,
    GraphCmdAdd180 = 3026,
    GraphCmdSub180 = 3027,
    GraphCmdFixTip = 3124,
    GraphCmdClearTips = 3125,
};

constexpr const char* GraphModeTitles[7] = {"Gain",    "Gain(db)",     "Phase",  "Phase(deg)",
                                            "Nyquist", "Phase & Gain", "Nichols"};
constexpr plat::Colorref GraphModeBackground[7] = {0xFFFAF5, 0xFFFAF5, 0xE6FFFF, 0xE6FFFF,
                                                   0xFFFFFF, 0xE6FFFF, 0xF0FFF0};
constexpr plat::Colorref GraphModeCurveColour[7] = {0x820000, 0x820000, 0x006464, 0x006464,
                                                    0x640A64, 0x006464, 0x7A3C00};
constexpr plat::Colorref GraphHoverTipBackground = 0xFFF5DC;
constexpr plat::Colorref GraphFixedTipBackground = 0xDCEBFF;
constexpr plat::Colorref GraphCrossTipBackground = 0xE1FFC8;
constexpr int GraphTipSlots = 10;
constexpr int GraphMaxFixedTips = 9;
constexpr const char* GraphZoomLimitText = "Can not zoom in any more";

// A marker of the pane at (x, y), size s, with the context's pen and brush:
// 1 square, 2 triangle, 3 diamond, else an ellipse.
void drawPlotMarker(plat::Dc& dc, int shape, int x, int y, int s);

// The read-out tip: a small frameless tool window of lines of text that
// the user can move with the mouse and close with Escape.
class STIP : public plat::Window {
  public:
    struct Line {
        std::string text;
        plat::Colorref colour = 0;
        int x = 0, y = 0;
        int length = 0;
    };
    STIP(plat::Window* pane, plat::Colorref background);
    ~STIP() override;
    bool make();
    // Characters taken (at most 120); -1 when 15 lines are there already.
    int addLine(const std::string& text, int x, int y, plat::Colorref colour);
    void paint(plat::Dc* dc, bool fill);
    void drawFrame(plat::Dc* dc);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    plat::Window* owner;
    plat::Colorref background;
    std::vector<Line> lines;
    int lineCount = 0;
    int width = 0, height = 0;
    bool focused = false;
    bool dragging = false;
    plat::Point dragStart;
};

class GraphBode : public plat::Window {
  public:
    explicit GraphBode(plat::Window* owner);
    ~GraphBode() override;
    GraphBode(const GraphBode&) = delete;
    GraphBode& operator=(const GraphBode&) = delete;

    // A child of `parent` with the class "tercl" at `rect`; false on failure.
    bool make(plat::Window* parent, const plat::Rect& rect, bool visible);

    void draw(int mode, double fmin, double fmax);
    void setCurveCount(int n);
    void selectCurve(int index);
    void setXRange(double min, double max, bool redraw);
    void setUnits(int unit);
    void setZeroDbCut(bool flag) { zeroDbCut = flag; }
    void computeXTicks();
    void computeYTicks();
    bool setYRange(double min, double max, bool force);
    bool setXKind(int kind);
    void drawGrid(bool fill, bool copy);
    void drawCurve(BodeCurve& curve, int index, double fmin, double fmax, bool overlay);
    // Copies the back buffer to the window with the highlight and guide on top.
    void copyToWindow();

    int nearestPoint(int x, int y, int& pointIndex, int& curveIndex) const;
    void showHoverTip(int x, int y);
    void hideHoverTip();
    void drawSlopeGuide(int x, int y);
    void eraseSlopeGuide();
    void showContextMenu(int x, int y);
    void clearTips();
    void makeTips();
    // rect null: the whole screen.
    void toggleFullScreen(const plat::Rect* rect);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // ---- what the owner reads and writes ----
    plat::Window* owner;
    std::span<BodeCurve> curves;
    int curveCount = 0;
    std::vector<int> order;
    int selected = -1;
    bool pointMarkers = true;
    bool fullScreen = false;
    bool zeroDbCut = false;

    // ---- state (read by tests) ----
    int paneMode = 1;
    int xKind = XKindFrequency;
    PlotMapping map;
    double lastFmin = 10, lastFmax = 10000;
    int unit = 0;
    std::array<AxisTick, AxisTickLimit> xTicks{};
    std::array<AxisTick, AxisTickLimit> yTicks{};
    int xTickCount = 0, yTickCount = 0;
    int zeroRow = -1;
    bool overlay = false;
    int width = 0, height = 0;
    plat::Bitmap buffer;
    std::unique_ptr<plat::Dc> bufferDc;
    plat::Colorref background = GraphModeBackground[1];

    // interaction
    plat::Point highlight{-1, -1};
    int highlightShape = 0;
    plat::Colorref highlightColour = 0x64FAE6;
    double lastTipFrequency = -1.0;
    int lastTipCurve = -1, lastTipPoint = -1;
    int slopeIndex = SlopeDefaultIndex;
    SlopeGuide guide;
    bool guideDrawn = false;
    double crossingFrequency = -1.0;
    std::array<std::unique_ptr<STIP>, GraphTipSlots> tips;
    int fixedTips = 0;
    std::unique_ptr<STIP> crossTip;
    bool moveMode = false, dragging = false, zoomed = false;
    plat::Point dragStart, lastMouse;
    plat::Rect dragRect;
    ZoomRanges zoom;
    std::array<std::unique_ptr<plat::Button>, 3> buttons;
    plat::ToolTipControl toolTips;
    plat::Window* savedParent = nullptr;
    plat::Rect savedRect;

    STIP* hoverTip() const { return tips[static_cast<size_t>(fixedTips)].get(); }

  private:
    // The slope guide's line (drawn over the curves and over the back buffer).
    static constexpr plat::Colorref SlopeGuideColour = 0x640064;
    void ensureBuffer();
    void drawVerticalLines(plat::Dc& dc);
    void drawHorizontalLines(plat::Dc& dc, bool phasePass);
    void drawXLabels(plat::Dc& dc);
    void onSizeMessage(plat::LParam lParam);
    void paintWindow();
    void onMouseMessage(unsigned msg, plat::WParam wParam, int x, int y);
    void forwardKeyMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void runPass(int quantity, bool overlayPass, double fmin, double fmax);
    void drawNyquistMarks();
    void drawNichols();
    void restoreArea(int x, int y, int w, int h);
    void forgetHighlight();
    void drawHighlight(int x, int y, const BodeCurve& c);
    void placeButtons();
    void showButtons(bool on);
    void updateButtons();
    void onLButtonDown(int x, int y);
    void onMouseMove(plat::WParam keys, int x, int y);
    void onCommand(unsigned id);
    void zoomToDragRect();
    void removeTip(plat::WindowId id);
    bool complexView() const { return xKind != XKindFrequency; }
    std::vector<PlotPixel> pixels_;
    std::vector<std::array<plat::Point, NicholsLinePoints>> nicholsPixels_;
};
