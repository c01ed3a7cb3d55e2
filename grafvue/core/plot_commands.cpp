// The plot window's view commands on its state: which graphs are shown, the
// cursors by keys, display formats, the Plots menu, the legend pop-up's
// enable, disable and remove, and the bit expansion of one plot.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "grafvue/core/plot_window_model.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* commandsExpandCaption = "Error expend bits";

// Tests the slot against both the current set and the array bounds, so callers can index the
// per-slot arrays once it returns true. It does not say that the slot holds a plot.
bool commandsSlotInSet(const PlotWindowModel& m, int32_t slot) {
    return slot >= m.current.firstSlot && slot < m.current.firstSlot + m.current.count && slot >= 0 &&
           slot < GraphSlots;
}

} // namespace

// A disabled plot (drawnView 0) is still listed under its home view, so it can be found and
// enabled again. With homeView 2 and drawnView 0, isListed is true for view 2 while isDrawn is
// false. An invalid plot is listed too.
bool PlotWindowModel::isListed(int32_t slot, int32_t view) const {
    if (slot < 0 || slot >= GraphSlots || plots[static_cast<size_t>(slot)] == nullptr) return false;
    const size_t s = static_cast<size_t>(slot);
    return !hidden[s] && (drawnView[s] == view || (drawnView[s] == 0 && homeView[s] == view));
}

bool PlotWindowModel::isDrawn(int32_t slot, int32_t view) const {
    if (slot < 0 || slot >= GraphSlots) return false;
    const PlotObj* p = plots[static_cast<size_t>(slot)].get();
    return p != nullptr && p->valid != 0 && !hidden[static_cast<size_t>(slot)] &&
           drawnView[static_cast<size_t>(slot)] == view;
}

// selectedView counts from 0, and the value viewCount stands for all graphs together; any k out of
// range selects that.
void PlotWindowModel::showGraph(int32_t k) {
    selectedView = k >= 0 && k < viewCount ? k : viewCount;
}

// With two views the steps are 0, 1, 2 (all graphs), then 0 again.
void PlotWindowModel::nextGraph() {
    if (selectedView >= viewCount)
        selectedView = 0;
    else
        selectedView = selectedView + 1; // past the last one: all graphs
}

// Plots whose home view no longer exists are dealt out over the remaining views in turn and
// disabled. For n = 2, homes 1, 3, 4, 2, 5 become 1, 1, 2, 2, 1. Plots whose home still exists
// keep both their home and their drawn state. An n out of range changes nothing.
void PlotWindowModel::setViewCount(int32_t n) {
    if (n < 1 || n > GraphMaxViews) return;
    viewCount = n;
    selectedView = n;
    int32_t next = 0;
    for (size_t s = 0; s < GraphSlots; ++s) {
        if (homeView[s] <= n) continue;
        homeView[s] = next % n + 1;
        drawnView[s] = 0;
        ++next;
    }
}

// homeView is kept, so setPlotEnabled can put each plot back where it was.
void PlotWindowModel::disableAll() {
    drawnView.fill(0);
}

// Cursor 0 decides the new state for both, so a lone cursor 0 is switched off rather than joined
// by cursor 1.
bool PlotWindowModel::toggleCursors() {
    if (logX || displayMode != 0) return false;
    const bool on = !cursors[0].shown;
    cursors[0].shown = cursors[1].shown = on;
    clampCursors();
    return true;
}

// Puts cursor 1 on the sample of cursor 0. Differences in readouts then start at 0 and grow as
// cursor 0 moves away.
bool PlotWindowModel::referenceCursor() {
    if (!cursors[0].shown || logX) return false;
    cursors[1] = {true, cursors[0].sample};
    return true;
}

bool PlotWindowModel::moveCursor(int k, int32_t delta) {
    if (k < 0 || k > 1 || !cursors[0].shown || range.end <= range.first) return false;
    PlotCursor& c = cursors[static_cast<size_t>(k)];
    const int32_t to = static_cast<int32_t>(std::clamp<int64_t>(
        static_cast<int64_t>(c.sample) + delta, range.first, static_cast<int64_t>(range.end) - 1));
    if (to == c.sample && c.shown) return false;
    c = {true, to};
    return true;
}

bool PlotWindowModel::cursorToEdge(bool end) {
    if (!cursors[0].shown || range.end <= range.first) return false;
    cursors[0].sample = end ? range.end - 1 : range.first;
    return true;
}

// A negative format gives each plot its own natural format. The loop covers all slots, not just
// those of the current set.
void PlotWindowModel::setAllFormats(int32_t format) {
    for (auto& p : plots)
        if (p != nullptr) p->format = format < 0 ? p->naturalFormat() : format;
}

void PlotWindowModel::hideAll(bool hide) {
    for (int32_t i = 0; i < current.count; ++i)
        hidden[static_cast<size_t>(current.firstSlot + i)] = hide;
}

bool PlotWindowModel::toggleHidden(int32_t slot) {
    if (!commandsSlotInSet(*this, slot)) return false;
    hidden[static_cast<size_t>(slot)] = !hidden[static_cast<size_t>(slot)];
    return true;
}

// Enabling draws the plot in its home view. False means either that the slot was refused or that
// the plot was already in the wanted state.
bool PlotWindowModel::setPlotEnabled(int32_t slot, bool on) {
    if (!commandsSlotInSet(*this, slot) || plots[static_cast<size_t>(slot)] == nullptr) return false;
    const size_t s = static_cast<size_t>(slot);
    const int32_t want = on ? homeView[s] : 0;
    if (drawnView[s] == want) return false;
    drawnView[s] = want;
    return true;
}

// With all graphs shown, the view under the drop becomes the plot's new home; a disabled plot
// stays disabled unless it was dropped over a pane. With a single graph shown, the home does not
// change, and a drop over the pane just enables the plot there. The result tells whether anything
// changed.
bool PlotWindowModel::dropPlot(int32_t slot, int32_t view, bool overPane) {
    if (displayMode != 0 || !commandsSlotInSet(*this, slot) || plots[static_cast<size_t>(slot)] == nullptr)
        return false;
    const size_t s = static_cast<size_t>(slot);
    const int32_t home = homeView[s], drawn = drawnView[s];
    if (selectedView >= viewCount) {
        // The inner max keeps the upper bound from falling below 1, since std::clamp needs ordered
        // bounds.
        homeView[s] = std::clamp(view, 1, std::max(1, viewCount));
        if (drawn != 0 || overPane) drawnView[s] = homeView[s];
    } else if (overPane) {
        drawnView[s] = homeView[s];
    }
    return homeView[s] != home || drawnView[s] != drawn;
}

// Moves the visible range without changing its length. With 1000 samples per plot and a range of
// 700 to 900, page right asks for 900 but is held to 800, the highest start that still fits 200
// samples. False means that nothing moved.
bool PlotWindowModel::scrollRange(int code, int64_t thumb) {
    if (displayMode != 0) return false;
    const int64_t len = static_cast<int64_t>(range.end) - range.first;
    const int64_t lowest = current.firstSample, highest = static_cast<int64_t>(current.samplesPerPlot) - len;
    if (len <= 0 || highest < lowest) return false;
    int64_t first = range.first;
    switch (code) {
    case 0:
        first -= 1;
        break; // line left
    case 1:
        first += 1;
        break; // line right
    case 2:
        first -= len;
        break; // page left
    case 3:
        first += len;
        break; // page right
    case 4:    // thumb released
    case 5:
        first = thumb;
        break; // thumb tracked
    case 6:
        first = lowest;
        break; // to the start
    case 7:
        first = highest;
        break; // to the end
    default:
        return false;
    }
    first = std::clamp(first, lowest, highest);
    if (first == range.first) return false;
    const int64_t shift = first - range.first;
    range = {static_cast<int32_t>(first), static_cast<int32_t>(first + len)};
    // The cursors travel with the range by the distance really moved after clamping, so they keep
    // their place in the window.
    for (PlotCursor& c : cursors)
        c.sample = static_cast<int32_t>(c.sample + shift);
    clampCursors();
    return true;
}

// Closes the gap by moving each later plot down one slot. plots, drawnView, homeView and hidden
// are parallel arrays and must move together, or a plot would take on its neighbour's state.
bool PlotWindowModel::removePlot(int32_t slot) {
    if (!commandsSlotInSet(*this, slot)) return false;
    const int32_t last = current.firstSlot + current.count - 1;
    for (int32_t s = slot; s < last; ++s) {
        const size_t to = static_cast<size_t>(s), from = static_cast<size_t>(s + 1);
        plots[to] = std::move(plots[from]);
        drawnView[to] = drawnView[from];
        homeView[to] = homeView[from];
        hidden[to] = hidden[from];
    }
    const size_t l = static_cast<size_t>(last);
    // The freed slot goes back to an enabled-by-nobody state: no plot, not drawn, home view 1, not
    // hidden.
    plots[l].reset();
    drawnView[l] = 0;
    homeView[l] = 1;
    hidden[l] = false;
    --current.count;
    if (current.firstSlot == 0 && slot < recordPlots) --recordPlots;
    // current is a working copy of one of the two stored sets, so the change has to be written
    // back to that one.
    if (frequencyMode)
        frequency = current;
    else
        loaded = current;
    if (popupSlot == slot) popupSlot = -1;
    return true;
}

// Replaces the current set with one plot per entry of plan.bits, taken from a single source plot.
// Reading, parsing and finding the source all come before the first change, so each reported
// failure leaves the set as it was.
bool PlotWindowModel::expandBits() {
    std::string text;
    auto fail = [](const std::string& text) {
        plat::userPrompt().messageBox(text, commandsExpandCaption, plat::MbOk | plat::MbTopmost);
        return false;
    };
    if (!plat::readWholeFile(pathInDir(workDir, ExpandBitsFile), text, 1 << 20))
        return fail(std::string("Cant open file ") + ExpandBitsFile);
    const ExpandPlan plan = parseExpandBits(text);
    if (!plan.error.empty()) return fail(plan.error);
    std::vector<std::string> names;
    for (int32_t i = 0; i < current.count; ++i) {
        const PlotObj* p = plots[static_cast<size_t>(current.firstSlot + i)].get();
        // An empty slot adds an empty name, which keeps the index in names equal to the row in the
        // set.
        names.push_back(p != nullptr ? p->name : std::string());
    }
    const int found = findExpandPlot(names, plan.plotWord);
    if (found < 0) return fail("Dont found plot name: " + plan.plotWord);
    // The source is moved out before the slots are cleared, because makeBitPlot reads it for every
    // new plot and the new plots may land on its old slot.
    const std::unique_ptr<PlotObj> source = std::move(plots[static_cast<size_t>(current.firstSlot + found)]);
    for (int32_t i = 0; i < current.count; ++i)
        plots[static_cast<size_t>(current.firstSlot + i)].reset();
    const int32_t n = static_cast<int32_t>(plan.bits.size());
    for (int32_t k = 0; k < n; ++k)
        plots[static_cast<size_t>(k)] =
            std::make_unique<PlotObj>(makeBitPlot(*source, k, plan.bits[static_cast<size_t>(k)]));
    current.firstSlot = 0;
    current.count = n;
    loaded = current;
    recordPlots = n;
    hidden.fill(false);
    return true;
}

// With one cursor the texts give its position, with two the difference of cursor 0 minus cursor 1.
// For a period of 0.001 and samples 1500 and 1000 that is dt 0.5, 1/dt 2 Hz and dSamp 500. In
// frequency mode the period is used as Hz per sample.
PlotReadouts PlotWindowModel::readouts() const {
    PlotReadouts r;
    if (!cursors[0].shown) return r;
    const double t = current.period;
    const int64_t p0 = cursors[0].sample, p1 = cursors[1].sample;
    const bool both = cursors[1].shown;
    const int64_t d = both ? p0 - p1 : 0;
    char buf[96];
    if (frequencyMode) {
        std::snprintf(buf, sizeof buf, both ? "dF=%0.4fHz         " : "F=%0.4fHz         ",
                      static_cast<double>(both ? d : p0) * t);
        r.first = buf;
    } else {
        std::snprintf(buf, sizeof buf, both ? "dt=%g         " : "t=%g         ",
                      static_cast<double>(both ? d : p0) * t);
        r.first = buf;
        trimExponent(r.first);
        if (r.first.size() < 20) r.first.resize(20, ' ');
        // Two cursors on one sample would divide by zero, so the second text is then left empty.
        // fabs drops the sign here, though dt keeps its own.
        if (both && d != 0) {
            std::snprintf(buf, sizeof buf, "1/dt=%gHz        ",
                          std::fabs(1.0 / (static_cast<double>(d) * t)));
            r.second = buf;
        }
    }
    std::snprintf(buf, sizeof buf, both ? "dSamp: %ld         " : "Samp: %ld          ",
                  static_cast<long>(both ? d : p0));
    r.third = buf;
    return r;
}

namespace {

// Views are numbered from 1 and the per-view arrays from 0. On failure i is not written.
bool commandsViewIndex(int32_t view, size_t& i) {
    if (view < 1 || view > GraphMaxViews) return false;
    i = static_cast<size_t>(view - 1);
    return true;
}

} // namespace

// Works as a small state machine on yMode: 0 is automatic, 1 is a zoom asked for by viewButton, 2
// is a fixed range kept from an earlier call. The lines may be placed in either order, as 2 and 5
// give a maximum of 5 and a minimum of 2. Mode 1 with a line not placed falls back to 0.
void PlotWindowModel::viewRange(int32_t view, double autoMax, double autoMin, double& max, double& min) {
    size_t v = 0;
    max = autoMax;
    min = autoMin;
    if (!commandsViewIndex(view, v)) {
        viewYRange(max, min, false);
        return;
    }
    if (yMode[v] == 1 && zoomLinePlaced[v][0] && zoomLinePlaced[v][1]) {
        max = std::max(zoomLineValue[v][0], zoomLineValue[v][1]);
        min = std::min(zoomLineValue[v][0], zoomLineValue[v][1]);
        yMode[v] = 2;
        // The lines are used up by the zoom, so the next one needs two new lines.
        zoomLinePlaced[v] = {false, false};
        if (max - min < 1e-9) viewYRange(max, min, true);
    } else if (yMode[v] == 2) {
        max = yRange[v][0];
        min = yRange[v][1];
    } else {
        yMode[v] = 0;
        viewYRange(max, min, false);
    }
    // placeZoomLine converts rows with this stored range, so it has to match what was last
    // returned for the view.
    yRange[v] = {max, min};
}

// Row 0 is the top and stands for the maximum. With a range of 0 to 10 and a height of 200, row 50
// gives (200 - 50) * 0.05 = 7.5. A refused call returns 0, which a placed line can also have as
// its value.
double PlotWindowModel::placeZoomLine(int32_t view, int k, int row, int height) {
    size_t v = 0;
    if (!commandsViewIndex(view, v) || k < 0 || k > 1 || height <= 0) return 0;
    row = std::clamp(row, 0, height);
    const double perPixel = (yRange[v][0] - yRange[v][1]) / height;
    const double value = (height - row) * perPixel + yRange[v][1];
    zoomLinePlaced[v][static_cast<size_t>(k)] = true;
    zoomLineValue[v][static_cast<size_t>(k)] = value;
    return value;
}

bool PlotWindowModel::viewButtonEnabled(int32_t view, int button) const {
    size_t v = 0;
    if (!commandsViewIndex(view, v) || displayMode != 0) return false;
    switch (button) {
    case 0:
        return zoomLinePlaced[v][0] && zoomLinePlaced[v][1];
    case 1:
        return zoomLinePlaced[v][0] || zoomLinePlaced[v][1];
    case 2:
        return yMode[v] != 0;
    default:
        return false;
    }
}

// Button 0 just asks for the zoom; the range changes when viewRange next runs. Button 1 drops the
// lines but leaves a zoom already in force, and button 2 ends that zoom.
bool PlotWindowModel::viewButton(int32_t view, int button) {
    size_t v = 0;
    if (!viewButtonEnabled(view, button) || !commandsViewIndex(view, v)) return false;
    if (button == 0) yMode[v] = 1;
    if (button == 1) zoomLinePlaced[v] = {false, false};
    if (button == 2) yMode[v] = 0;
    return true;
}

void PlotWindowModel::clearZoomLines() {
    yMode.fill(0);
    for (auto& p : zoomLinePlaced)
        p = {false, false};
}
