#pragma once
// What the plot window knows without drawing: its 160 plot slots with their
// views, the plot-set headers and x range, the two cursors, the zoom history,
// the reload of the record set and which commands apply. The window calls it
// and paints what it holds.
#include <array>
#include <complex>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "grafvue/core/plot_object.h"
#include "grafvue/core/plot_set_files.h"
#include "grafvue/core/zoom_ring.h"

struct RecHeader;
struct RecPlot;

constexpr int PlotTimeSlots = 150; // slots 0 to 149 hold time-domain plots
constexpr int PlotFftSlot = 150;   // "Amp", "Arg", "DB"; 153 to 158 computed in frequency mode
constexpr int PlotXySlot = 159;    // the curve of the X-Y and X-Y-Z displays

// Colours as the window system gives them: red in the low byte.
constexpr uint32_t plotRgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

// The values a transform runs on and what the plot window keeps for the way
// back to the time domain.
struct FftInput {
    int32_t slot = 0;
    int method = 3;
    int64_t n = 0;
    SampleRange keptRange;
    std::vector<double> values;
    std::string plotName;
};

// The projection of the X-Y-Z display: rows 0 and 1 are the screen's
// directions, row 2 takes part in rotations only.
struct PlotViewMatrix {
    std::array<std::array<double, 3>, 3> m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // Turns rows a and b by angle t in their plane and makes them orthonormal
    // again; the third row stays.
    void rotate(int a, int b, double t);
    // The preset views: 0 X-Y, 1 X-Z, 2 Y-Z; false for another number.
    bool preset(int which);
    // Keys q/a, w/s, e/d: rows and direction of a rotation; false for another key.
    static bool keyRotation(char key, int& a, int& b, int& sign);
};

struct PlotCursor {
    bool shown = false;
    int32_t sample = 0;
};

// The three cursor readouts under the panes.
struct PlotReadouts {
    std::string first, second, third;
};

// The commands whose enabling depends on the window's state.
struct PlotCommands {
    bool fft = false, escape = false, xy = false, xyz = false, cursors = false, reference = false,
         zoom = false, undo = false, redo = false, wholeRecord = false, logX = false, exports = false,
         openSingle = false;
    // Off in the X-Y displays: clearing the graphs, statistics, math, full
    // plot view; the Plots menu also in frequency mode; squaring only there.
    bool clear = false, statistics = false, math = false, fullView = false, plotsMenu = false, square = false;
};

enum class ReloadResult {
    Loaded, // the new set is shown (plots that failed are disabled)
    Kept,   // the index could not be used; the previous set stays
    Fatal,  // a plot object could not be created: the program ends with 100
};

class PlotWindowModel {
  public:
    std::array<std::unique_ptr<PlotObj>, GraphSlots> plots;
    std::array<int32_t, GraphSlots> drawnView{}; // 0 disabled, 1 to 8
    std::array<int32_t, GraphSlots> homeView{};
    std::array<bool, GraphSlots> hidden{};
    int32_t viewCount = 2;
    int32_t selectedView = 2; // viewCount: all views shown
    int displayMode = 0;      // 0 stacked, 1 X-Y, 2 X-Y-Z
    bool frequencyMode = false;
    bool logX = false;
    bool fftWindowOpen = false;
    PlotSetHeader current, loaded;
    SampleRange range;
    ZoomRing zoom;
    int32_t recordPlots = 0;
    std::array<PlotCursor, 2> cursors;
    std::string dateText;
    std::string status1; // status bar pane 1
    std::string workDir; // the record set is read from here
    bool grid = true;
    bool stepDrawing = false; // steps between points further apart than a column
    bool fullData = false;    // every sample of the range visited while drawing
    int32_t popupSlot = -1;   // the plot of the last legend pop-up
    // Per view (index view - 1): y mode 0 automatic, 1 take the zoom lines,
    // 2 keep the present range; the two vertical zoom lines (placed or not,
    // their values) and the range the pane shows.
    std::array<int32_t, GraphMaxViews> yMode{};
    std::array<std::array<bool, 2>, GraphMaxViews> zoomLinePlaced{};
    std::array<std::array<double, 2>, GraphMaxViews> zoomLineValue{};
    std::array<std::array<double, 2>, GraphMaxViews> yRange{}; // maximum, minimum

    // Frequency mode: its header, the spectrum the three result plots show,
    // and the time domain's x range and zoom ring for the way back.
    PlotSetHeader frequency;
    std::vector<std::complex<double>> spectrum;
    SampleRange keptRange;
    ZoomRing keptZoom;
    std::string fftTitle; // "FFT %s"

    // X-Y and X-Y-Z: the plots taking part (slots), the projection, the
    // centres and size of the curve, and the x axis of the pane.
    std::array<int32_t, 3> xyzSlots{{-1, -1, -1}};
    PlotViewMatrix view;
    std::array<double, 3> centre{};
    double curveSize = 0;
    double xAxisMin = 0, xAxisMax = 0;

    PlotWindowModel();

    // Reads "gtvo.rec" (`indexName` in the working directory), replaces the
    // plots, and sets the range, zoom history and cursors. Failures are shown
    // in boxes; a plot that cannot be loaded is disabled.
    ReloadResult reloadRecordSet(const std::string& indexName, bool pushFullRange, bool resetCursors);

    // Cursor 0 in the middle and cursor 1 at the first quarter of the range, hidden.
    void resetCursors();
    // Both cursors into the range.
    void clampCursors();
    // Cursor `k` at pixel `x` of a pane `width` pixels wide; shows it.
    void setCursor(int k, int x, int width);
    // The pixel column of cursor `k`'s sample in a pane `width` pixels wide.
    int cursorColumn(int k, int width) const;

    // Zooms to the cursors and remembers the range; false when nothing changed.
    bool zoomToCursors();
    bool undoZoom();
    bool redoZoom();
    // The whole record as a new zoom; false when it is shown already.
    bool wholeRecord();
    // Switches the logarithmic x axis; switching on needs a range above 0.
    bool setLogX(bool on);

    // Adds the plot of a single plot file to the set (File "Open single plot"):
    // into the next free slot, in the selected view, with the next colour of
    // the cycle and "<" after its name. False when nothing was added (the
    // reason was shown or the user declined).
    bool loadSinglePlot(const std::string& path);
    // A slot for one more plot: in the time domain up to 150 plots, in
    // frequency mode up to slot 158. Else "No more plots avaliable" is shown.
    bool hasFreeSlot() const;

    PlotCommands updateCommands() const;

    // The view commands. A plot is listed in view v when it is not hidden and
    // either drawn there or disabled with v as its home view; it is drawn when
    // it is also valid.
    bool isListed(int32_t slot, int32_t view) const;
    bool isDrawn(int32_t slot, int32_t view) const;
    // The view that pane `v` (0-based among the shown ones) shows.
    int32_t paneView(int v) const { return selectedView >= viewCount ? v + 1 : selectedView + 1; }
    // "Only graph k + 1" (k = viewCount: all graphs).
    void showGraph(int32_t k);
    // Page Up: the next single graph, after the last one all graphs, then graph 1.
    void nextGraph();
    // "n graphs": plots whose home view is now beyond n get home views 1, 2,
    // ... in turn and are disabled; all views shown.
    void setViewCount(int32_t n);
    // "Clear graphs": every plot disabled.
    void disableAll();
    // Cursors on or off (Ctrl+C); false when the logarithmic x axis forbids them.
    bool toggleCursors();
    // Cursor 1 onto cursor 0's sample (only while cursor 0 is shown).
    bool referenceCursor();
    // Cursor `k` by `delta` samples inside the range; Home and End put
    // cursor 0 on the range's first or last sample. Only while cursor 0 is shown.
    bool moveCursor(int k, int32_t delta);
    bool cursorToEdge(bool end);
    // Display format of every plot: Hex, Decimal, Float, or < 0 its natural one.
    void setAllFormats(int32_t format);
    // The Plots menu: hide or show all, toggle one (slots of the set only).
    void hideAll(bool hide);
    bool toggleHidden(int32_t slot);
    // The legend pop-up's "Enable" and "Disable" (drawn in the home view or 0).
    bool setPlotEnabled(int32_t slot, bool on);
    // "Remove plot": the slots above move one down with their views.
    bool removePlot(int32_t slot);
    // A legend row of `slot` dropped on `view` (clamped to the views), over a
    // pane or not. With all views shown the view becomes the plot's home, and
    // its drawn view too when it was drawn or lands on a pane; with one view
    // shown only a drop on the pane enables it in its home view. False when
    // nothing changed.
    bool dropPlot(int32_t slot, int32_t view, bool overPane);
    // The horizontal scroll bar: a scroll code (line, page left or right,
    // thumb) moves the x range without changing its length, inside
    // [first sample, samples per plot]; the cursors keep their offsets.
    // False when the range stays.
    bool scrollRange(int code, int64_t thumb);
    // Applies "expbit.txt" from the working directory to the set; false with
    // the box shown ("Error expend bits") when it cannot.
    bool expandBits();
    // The y range of `view` for plots whose values span [autoMin, autoMax]:
    // automatic (1 % margins, a flat range opened to +-1), the zoom lines'
    // values (the mode then keeps them), or the range kept. Stored per view.
    void viewRange(int32_t view, double autoMax, double autoMin, double& max, double& min);
    // Zoom line `k` of `view` at pixel row `row` of a pane `height` high,
    // from the view's present range; the line's value.
    double placeZoomLine(int32_t view, int k, int row, int height);
    // The per-view buttons: take the lines (both placed), clear them, back
    // to automatic. False when the button is not enabled.
    bool viewButton(int32_t view, int button);
    bool viewButtonEnabled(int32_t view, int button) const;
    // Every view back to automatic without lines (the X-Y displays and frequency mode).
    void clearZoomLines();
    // The readouts of the cursors (empty while cursor 0 is hidden).
    PlotReadouts readouts() const;

    // The transform's input of method 0 to 3 from the plot in `slot` over
    // the x range: 0 n samples from the first one on, 1 the range padded
    // with zeros to n, 2 the range repeated to n, 3 exactly the range.
    // False when the memory is not there.
    bool prepareFft(int32_t slot, int method, int64_t n, FftInput& input) const;
    // Shows the spectrum of a finished run: "Amp", "Arg" and "DB" in slots
    // 150 to 152 over n / 2 samples from index 1, frequency step 1 / (T n).
    void enterFrequencyMode(FftInput&& input, std::vector<std::complex<double>>&& result);
    // Back to the time domain with its header, zoom ring and exact x range.
    void leaveFrequencyMode();

    // The X-Y display (display mode 1): X is the first valid plot drawn in
    // view 2, Y the first in view 1. False when they are not there.
    bool enterXY();
    // The X-Y-Z display (mode 2) over the first three plots of the set.
    bool enter3D();
    // Back to the stacked views.
    void leaveXYZ();
    // The curve's pixels for a pane of `width` x `height`.
    void projectCurve(int width, int height);

    // The time-domain plots of the set, in slot order.
    std::vector<const PlotObj*> setPlots() const;
    int32_t setCount() const { return current.count; }
    // What the text export writes: the shown range, with the spectrum's
    // title and frequency step in frequency mode.
    TextExportRequest textExportRequest(bool withTime) const;

    void applySettings(const GraphSettings& s);
    GraphSettings settings() const;

  private:
    void rangeChanged();
    ReloadResult takeRecordSet(const RecHeader& header, const std::vector<RecPlot>& descs, time_t when,
                               const PlotSetHeader& before, const SampleRange& rangeBefore);
    int32_t keptSelectedView_ = 0; // the views shown before an X-Y display
    int singlePlotsLoaded_ = 0;    // picks the colour of the next single plot
    bool showRingRange(bool forward);
};

// Test hook: the next `n` plot objects of a reload are created, the one after
// cannot be; negative (the default) never fails.
void setPlotCreationFailureAfter(int n);
