#pragma once
// What the plot window knows without drawing: its 160 plot slots with their
// views, the plot-set headers and x range, the two cursors, the zoom history,
// the reload of the record set and which commands apply. The window calls it
// and paints what it holds.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grafvue/core/plot_object.h"
#include "grafvue/core/plot_set_files.h"
#include "grafvue/core/zoom_ring.h"

constexpr int PlotTimeSlots = 150; // slots 0 to 149 hold time-domain plots

struct PlotCursor {
    bool shown = false;
    int32_t sample = 0;
};

// The commands whose enabling depends on the window's state.
struct PlotCommands {
    bool fft = false, escape = false, xy = false, xyz = false, cursors = false, reference = false, zoom = false,
         undo = false, redo = false, wholeRecord = false, logX = false, exports = false, openSingle = false;
};

enum class ReloadResult {
    Loaded,     // the new set is shown (plots that failed are disabled)
    Kept,       // the index could not be used; the previous set stays
    Fatal,      // a plot object could not be created: the program ends with 100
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

    // The time-domain plots of the set, in slot order.
    std::vector<const PlotObj*> setPlots() const;
    int32_t setCount() const { return current.count; }

    void applySettings(const GraphSettings& s);
    GraphSettings settings() const;

  private:
    void rangeChanged();
    int singlePlotsLoaded_ = 0; // picks the colour of the next single plot
    bool showRingRange(bool forward);
};

// Test hook: the next `n` plot objects of a reload are created, the one after
// cannot be; negative (the default) never fails.
void setPlotCreationFailureAfter(int n);
