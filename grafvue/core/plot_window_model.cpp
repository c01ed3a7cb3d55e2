/*
 * Holds the state behind the plot window: the plots in their slots, the shown sample range, the
 * zoom history, two cursors and the view assignments. A reload reads an index, fills `loaded` and
 * the slots, then copies `loaded` to `current`, which the other methods work on. Zooming changes
 * `range` and then calls rangeChanged, so that the cursors and the log axis fit the new range.
 * Ranges are half-open and use absolute sample indices.
 */
#include "grafvue/core/plot_window_model.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "grafvue/core/single_plot_file.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

// Makes a plot creation fail on purpose: -1 is off, and 2 lets two creations pass and fails the
// third, after which it is off again.
int modelCreateFailAfter = -1;

std::unique_ptr<PlotObj> modelNewPlot() {
    if (modelCreateFailAfter == 0) {
        modelCreateFailAfter = -1;
        return nullptr;
    }
    if (modelCreateFailAfter > 0) --modelCreateFailAfter;
    // Without the throw, lack of memory for the object arrives as null, which takeRecordSet turns
    // into Fatal.
    return std::unique_ptr<PlotObj>(new (std::nothrow) PlotObj);
}

// The time is given in UTC, not local time: 0 reads "01/Jan/1970  00:00:00" with English month
// names.
std::string modelDateText(time_t t) {
    struct tm utc {};
    gmtime_r(&t, &utc);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d/%b/%Y  %H:%M:%S", &utc);
    return buf;
}

// Numbers no recording writes (a count above a full group, a negative sample
// count): the reader took no plots, and said nothing. What is wrong, or "".
// (A negative count the reader refuses itself.)
std::string modelIndexDamage(int n, const RecHeader& h) {
    if (n != h.count || n < 0) return "";
    if (n > RecMaxPlots)
        return "the plot count " + std::to_string(n) + " is above " + std::to_string(RecMaxPlots);
    if (h.samplesPerPlot < 0) return "the sample count " + std::to_string(h.samplesPerPlot) + " is negative";
    return "";
}

} // namespace

void setPlotCreationFailureAfter(int n) {
    modelCreateFailAfter = n;
}

PlotWindowModel::PlotWindowModel() {
    applySettings(GraphSettings());
}

// A damaged or unreadable index keeps the set, its plots and its range, yet the modes are left,
// hidden plots are shown again and the cursors are reset or clamped as after a success. Fatal
// returns at once, before `current` and the cursors follow the new set.
ReloadResult PlotWindowModel::reloadRecordSet(const std::string& indexName, bool pushFullRange,
                                              bool resetCursorsFlag) {
    leaveXYZ();
    leaveFrequencyMode();
    logX = false;
    dateText.clear();
    status1.clear();
    // Copied before anything is overwritten, because takeRecordSet needs both to go back to the
    // old set.
    const PlotSetHeader before = loaded;
    const SampleRange rangeBefore = range;

    RecHeader header;
    std::vector<RecPlot> descs;
    time_t when = 0;
    ReloadResult result = ReloadResult::Kept;
    const std::string indexPath = pathInDir(workDir, indexName);
    const int n = loadRecIndex(indexPath, header, descs, when);
    if (const std::string damage = modelIndexDamage(n, header); !damage.empty()) {
        showFormatError(indexPath, damage);
        loaded = before;
    } else if (n < 0) {
        loaded = before;
    } else {
        result = takeRecordSet(header, descs, when, before, rangeBefore);
        if (result == ReloadResult::Fatal) return result;
    }
    hidden.fill(false);
    if (pushFullRange) zoom.push(range);
    current = loaded;
    if (resetCursorsFlag)
        resetCursors();
    else
        clampCursors();
    return result;
}

// The read index becomes the loaded set and its plots are loaded; a first
// sample past the end keeps the set before (`before`, `rangeBefore`).
ReloadResult PlotWindowModel::takeRecordSet(const RecHeader& header, const std::vector<RecPlot>& descs,
                                            time_t when, const PlotSetHeader& before,
                                            const SampleRange& rangeBefore) {
    // Only counts the reader took plots for make a set; others give none.
    const int32_t count = static_cast<int32_t>(descs.size());
    recordPlots = count;
    dateText = modelDateText(when);
    loaded.period = header.period;
    loaded.count = count;
    loaded.firstSample = header.firstSample;
    loaded.samplesPerPlot = std::max<int32_t>(0, header.samplesPerPlot);
    loaded.firstSlot = 0;
    // `samplesPerPlot` serves as the end index, not as a length from the first sample: with first
    // sample 100 and 1000 samples the range is [100, 1000), which is 900 samples.
    range = {loaded.firstSample, loaded.samplesPerPlot};
    zoom.reset(range);
    // A first sample at or past the end leaves no range to show.
    if (loaded.firstSample >= loaded.samplesPerPlot && count > 0) {
        // The slots have not been touched yet, so putting back the header and range is enough to
        // keep the old plots. The zoom history restarts from the old range.
        loaded = before;
        range = rangeBefore;
        zoom.reset(range);
        status1 = "ERORR loading new data";
        return ReloadResult::Kept;
    }
    // Empties every slot, not just the first `count`, so singly loaded plots and transform results
    // go too.
    for (auto& p : plots)
        p.reset();
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<PlotObj> p = modelNewPlot();
        if (p == nullptr) {
            showOsError("Fatal Error: Fail To Create PLOT object", 0);
            return ReloadResult::Fatal;
        }
        p->loadFromDescriptor(descs[static_cast<size_t>(i)], loaded.samplesPerPlot, nullptr, workDir);
        if (p->valid == 0) {
            plat::userPrompt().messageBox("Fail to load graph of '" + p->name + "' (File: " + p->dataFile +
                                              ")",
                                          "ERROR", plat::MbTopmost);
            // A plot that failed still occupies its slot, so the others keep their positions; it
            // is merely not drawn.
            drawnView[static_cast<size_t>(i)] = 0;
        }
        plots[static_cast<size_t>(i)] = std::move(p);
    }
    return ReloadResult::Loaded;
}

// Hides both cursors and puts them at the middle and the first quarter: 500 and 250 for [0, 1000).
// The length is taken in 64 bits, as the difference of two int32 values can overflow.
void PlotWindowModel::resetCursors() {
    const int64_t len = static_cast<int64_t>(range.end) - range.first;
    cursors[0] = {false, static_cast<int32_t>(range.first + len / 2)};
    cursors[1] = {false, static_cast<int32_t>(range.first + len / 4)};
}

void PlotWindowModel::clampCursors() {
    for (PlotCursor& c : cursors) {
        // std::clamp needs its lower limit not above the upper one, so an empty range is handled
        // apart.
        if (range.end <= range.first)
            c.sample = range.first;
        else
            c.sample = std::clamp(c.sample, range.first, range.end - 1);
    }
}

// Maps a pixel column to a sample and shows the cursor. With range [1000, 3000) and width 400,
// column 100 gives 1000 + 2000 * 100 / 400 = 1500. Column 400 would give 3000 and is clamped to
// 2999.
void PlotWindowModel::setCursor(int k, int x, int width) {
    if (k < 0 || k > 1 || width <= 0 || range.end <= range.first) return;
    const int64_t len = static_cast<int64_t>(range.end) - range.first;
    const int64_t sample = range.first + len * x / width;
    cursors[static_cast<size_t>(k)] = {
        true, static_cast<int32_t>(std::clamp<int64_t>(sample, range.first, range.end - 1))};
}

// The reverse of setCursor: sample 1500 in the same example gives 500 * 400 / 2000 = 100. Both
// divisions round down, so a column may come back slightly further left.
int PlotWindowModel::cursorColumn(int k, int width) const {
    const int64_t len = static_cast<int64_t>(range.end) - range.first;
    if (k < 0 || k > 1 || len <= 0) return 0;
    return static_cast<int>((cursors[static_cast<size_t>(k)].sample - static_cast<int64_t>(range.first)) *
                            width / len);
}

// To be called after each change of `range` by zooming. A log axis cannot show sample 0 or below,
// so it is switched off there.
void PlotWindowModel::rangeChanged() {
    if (range.first <= 0) logX = false;
    resetCursors();
}

bool PlotWindowModel::zoomToCursors() {
    const int32_t a = cursors[0].sample, b = cursors[1].sample;
    if (a == b) return false;
    // Both cursor samples belong to the new range, hence the + 1: cursors at 200 and 700 give
    // [200, 701), cut at the record's end.
    SampleRange r{std::min(a, b), std::min(std::max(a, b) + 1, current.samplesPerPlot)};
    if (r.end <= r.first) return false;
    range = r;
    zoom.push(range);
    rangeChanged();
    return true;
}

bool PlotWindowModel::undoZoom() {
    return showRingRange(false);
}

bool PlotWindowModel::redoZoom() {
    return showRingRange(true);
}

bool PlotWindowModel::showRingRange(bool forward) {
    SampleRange r;
    if (!(forward ? zoom.redo(r) : zoom.undo(r))) return false;
    // Nothing is pushed here: the range comes from the history itself, and a push would record the
    // step as a new zoom.
    range = r;
    rangeChanged();
    return true;
}

bool PlotWindowModel::wholeRecord() {
    const SampleRange whole{current.firstSample, current.samplesPerPlot};
    if (range == whole) return false;
    range = whole;
    zoom.push(range);
    rangeChanged();
    return true;
}

// Returns true only if the setting changed; a request for the log axis is refused while the range
// starts at 0 or below.
bool PlotWindowModel::setLogX(bool on) {
    if (on && range.first <= 0) return false;
    if (logX == on) return false;
    logX = on;
    return true;
}

// Tells the user itself when there is no room, so a caller only has to stop.
bool PlotWindowModel::hasFreeSlot() const {
    const int32_t next = current.firstSlot + current.count;
    if (frequencyMode ? next > 158 : next >= PlotTimeSlots) {
        plat::userPrompt().messageBox("No more plots avaliable", "", plat::MbTopmost);
        return false;
    }
    return true;
}

// Every check, prompt and the loading itself come before the first change to the model, so a
// refusal or failure leaves the set as it was.
bool PlotWindowModel::loadSinglePlot(const std::string& path) {
    const int32_t next = current.firstSlot + current.count;
    if (!hasFreeSlot()) return false;
    plat::RawFile f;
    SinglePlotHead head;
    if (!openSinglePlotFile(pathInDir(workDir, path), f, head)) return false;
    if (head.period != current.period &&
        plat::userPrompt().messageBox(
            "The plot is not in the same resolution as the existing plots,\n continue ?", "confirm",
            plat::MbYesNo | plat::MbTopmost | plat::MbTaskModal) != plat::IdYes)
        return false;
    auto p = std::make_unique<PlotObj>();
    // The open file is handed on, so the samples are read through the same handle as the head.
    if (!p->loadFromDescriptor(head.plot, head.count, &f, "")) {
        plat::userPrompt().messageBox("Fail to load graph of '" + head.plot.plotName + "' (File: " + path +
                                          ")",
                                      "ERROR", plat::MbTopmost);
        return false;
    }
    // Blue, red, magenta, green, and round again.
    static constexpr uint32_t singleColours[4] = {0xFF0000, 0x0000FF, 0xFF00FF, 0x00FF00};
    p->colour = singleColours[singlePlotsLoaded_++ % 4];
    p->name += "<";
    // A set without plots has no sample count to keep: it takes the plot's.
    if (current.count == 0) {
        current.samplesPerPlot = head.count;
        current.firstSample = 0;
        current.period = head.period;
        range = {0, head.count};
        zoom.reset(range);
    } else {
        // The set shrinks to its shortest plot, so that no index in range lies past a plot's end.
        // With [600, 1000) shown and a new plot of 500 samples, the range becomes [499, 500),
        // keeping one sample.
        current.samplesPerPlot = std::min(current.samplesPerPlot, head.count);
        range.end = std::min(range.end, head.count);
        range.first = std::min(range.first, std::max(0, range.end - 1));
    }
    ++current.count;
    if (!frequencyMode) loaded = current;
    // The plot goes into the view after the selected one, going round to 1: with two views,
    // selected view 1 gives 2 and selected view 2 gives 1.
    const int32_t view = selectedView >= viewCount ? 1 : selectedView + 1;
    const size_t slot = static_cast<size_t>(next);
    homeView[slot] = drawnView[slot] = view;
    hidden[slot] = false;
    plots[slot] = std::move(p);
    // Needed because the range may have become shorter above.
    clampCursors();
    status1 = "Load single plot from: " + path;
    return true;
}

PlotCommands PlotWindowModel::updateCommands() const {
    PlotCommands c;
    // In the XY and XYZ displays only leaving, the square shape and the present mode are set; the
    // other commands keep their defaults.
    if (displayMode != 0) {
        c.escape = true;
        c.square = true;
        c.xy = displayMode == 1;
        c.xyz = displayMode == 2;
        return c;
    }
    bool inView1 = false, inView2 = false;
    for (int i = 0; i < current.count && i < GraphSlots; ++i) {
        const PlotObj* p = plots[static_cast<size_t>(current.firstSlot + i)].get();
        if (p == nullptr || p->valid == 0) continue;
        const int32_t v = drawnView[static_cast<size_t>(current.firstSlot + i)];
        inView1 = inView1 || v == 1;
        inView2 = inView2 || v == 2;
    }
    c.fft = !frequencyMode;
    c.escape = frequencyMode;
    c.xyz = current.count >= 3;
    // XY needs a valid plot drawn in view 1 and another in view 2, whereas XYZ above only counts
    // the set's plots.
    c.xy = inView1 && inView2 && !fftWindowOpen;
    c.cursors = !logX;
    c.reference = !logX;
    c.zoom = cursors[0].shown && cursors[1].shown;
    c.undo = zoom.canUndo();
    c.redo = zoom.canRedo();
    c.wholeRecord = !(range == SampleRange{current.firstSample, current.samplesPerPlot});
    c.logX = range.first > 0;
    c.exports = true;
    c.openSingle = true;
    c.clear = c.statistics = c.math = c.fullView = true;
    c.plotsMenu = !frequencyMode;
    return c;
}

// The pointers are borrowed from `plots` and end with their slot, so the list must be fetched
// again after a reload. Plots that are hidden or failed to load are included.
std::vector<const PlotObj*> PlotWindowModel::setPlots() const {
    std::vector<const PlotObj*> out;
    for (int i = 0; i < current.count; ++i) {
        const size_t slot = static_cast<size_t>(current.firstSlot + i);
        if (slot < plots.size() && plots[slot] != nullptr) out.push_back(plots[slot].get());
    }
    return out;
}

TextExportRequest PlotWindowModel::textExportRequest(bool withTime) const {
    TextExportRequest r;
    r.withTime = withTime;
    r.frequencyMode = frequencyMode;
    r.fftTitle = fftTitle;
    r.period = current.period;
    r.first = range.first;
    r.end = range.end;
    return r;
}

// Takes the views, step drawing and view count; the selected view and placement in `s` are not
// applied here.
void PlotWindowModel::applySettings(const GraphSettings& s) {
    drawnView = s.drawnView;
    homeView = s.homeView;
    // The transform's results always start in their places: "Amp" drawn in
    // view 1, "Arg" listed there but not drawn, "DB" drawn in view 2.
    drawnView[PlotFftSlot] = homeView[PlotFftSlot] = 1;
    drawnView[PlotFftSlot + 1] = 0;
    homeView[PlotFftSlot + 1] = 1;
    drawnView[PlotFftSlot + 2] = homeView[PlotFftSlot + 2] = 2;
    stepDrawing = s.stepDrawing != 0;
    viewCount = s.viewCount;
    // Plots listed beyond the view count move into the views there are.
    setViewCount(viewCount);
}

// The placement stays zeroed in the result, so it has to be filled in before encoding if it is to
// be kept.
GraphSettings PlotWindowModel::settings() const {
    GraphSettings s;
    s.drawnView = drawnView;
    s.homeView = homeView;
    s.viewCount = viewCount;
    s.selectedView = selectedView;
    s.stepDrawing = stepDrawing ? 1 : 0;
    return s;
}
