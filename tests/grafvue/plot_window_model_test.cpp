// The plot window's state without a window: reloads of the record set, cursors
// and zoom, command enabling, and the viewer's command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "grafvue/core/plot_window_model.h"
#include "grafvue/core/single_plot_file.h"
#include "grafvue/core/viewer_command_line.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"

namespace {

void windowModelPut32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes "gtvo.rec" with `names` (int16 plots of `samples` samples) and
// their data files, except the ones in `missing`.
void windowModelWriteSet(const test::TempDir& dir, int32_t first, int32_t samples,
                         const std::vector<std::string>& names,
                         const std::vector<std::string>& missing = {}) {
    std::vector<uint8_t> idx;
    windowModelPut32(idx, static_cast<uint32_t>(names.size()));
    windowModelPut32(idx, static_cast<uint32_t>(first));
    windowModelPut32(idx, static_cast<uint32_t>(samples));
    windowModelPut32(idx, 0);
    const double period = 0.001;
    uint64_t bits;
    std::memcpy(&bits, &period, 8);
    windowModelPut32(idx, static_cast<uint32_t>(bits));
    windowModelPut32(idx, static_cast<uint32_t>(bits >> 32));
    for (const std::string& n : names) {
        RecPlot rec;
        rec.dataFile = n + ".dat";
        rec.plotName = n;
        uint8_t raw[RecPlotBytes];
        encodeRecPlot(rec, raw);
        idx.insert(idx.end(), raw, raw + RecPlotBytes);
        if (std::find(missing.begin(), missing.end(), n) != missing.end()) continue;
        std::vector<int16_t> data(static_cast<size_t>(samples));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<int16_t>(i);
        std::ofstream(dir.file(n + ".dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
    }
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

} // namespace

TEST(GrafvueWindowModel, ReloadCases) {
    test::TempDir dir;
    PlotWindowModel m;
    m.workDir = dir.path();
    plat::ScriptedPrompt prompt;

    windowModelWriteSet(dir, 0, 1000, {"pos", "vel", "acc"}, {"vel"});
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);
    EXPECT_EQ(m.setCount(), 3);
    EXPECT_EQ(m.range, (SampleRange{0, 1000}));
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, "Fail to load graph of 'vel' (File: vel.dat)");
    EXPECT_EQ(prompt.boxes()[0].caption, "ERROR");
    EXPECT_EQ(m.plots[0]->valid, 1);
    EXPECT_EQ(m.plots[1]->valid, 0);
    EXPECT_EQ(m.drawnView[1], 0); // disabled
    EXPECT_EQ(m.plots[2]->value(999), 999.0);
    EXPECT_EQ(m.dateText.size(), 21u); // "14/Dec/2026  19:30:59"
    EXPECT_EQ(m.dateText.substr(11, 2), "  ");
    EXPECT_EQ(m.cursors[0].sample, 500);
    EXPECT_EQ(m.cursors[1].sample, 250);
    EXPECT_FALSE(m.cursors[0].shown);

    // A first sample at or past the end: the previous set stays.
    prompt.clear();
    for (int32_t first : {400, 500}) {
        SCOPED_TRACE(first);
        windowModelWriteSet(dir, first, 400, {"other"});
        EXPECT_EQ(m.reloadRecordSet("gtvo.rec", true, false), ReloadResult::Kept);
        EXPECT_EQ(m.status1, "ERORR loading new data");
        EXPECT_EQ(m.setCount(), 3);
        EXPECT_EQ(m.plots[0]->name, "pos");
        EXPECT_EQ(m.range, (SampleRange{0, 1000}));
    }

    // A reload that keeps the cursors clamps them into the shorter set.
    m.cursors[0] = {true, 900};
    windowModelWriteSet(dir, 0, 100, {"a"});
    EXPECT_EQ(m.reloadRecordSet("gtvo.rec", true, false), ReloadResult::Loaded);
    EXPECT_EQ(m.cursors[0].sample, 99);
    EXPECT_TRUE(m.cursors[0].shown);
    EXPECT_EQ(m.plots[1], nullptr);

    // Count 0: no plots, the date is shown.
    windowModelWriteSet(dir, 0, 0, {});
    EXPECT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);
    EXPECT_EQ(m.setCount(), 0);
    EXPECT_FALSE(m.dateText.empty());
    EXPECT_TRUE(prompt.boxes().empty());

    // A plot object that cannot be created ends the program.
    windowModelWriteSet(dir, 0, 10, {"a", "b"});
    setPlotCreationFailureAfter(1);
    EXPECT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Fatal);
    setPlotCreationFailureAfter(-1);

    // No index: a box, nothing changes.
    prompt.clear();
    PlotWindowModel empty;
    empty.workDir = dir.file("none");
    EXPECT_EQ(empty.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Kept);
    EXPECT_EQ(empty.setCount(), 0);
}

// A record set whose period or scale is NaN, infinite, zero or negative used
// to load with a time axis without numbers and no message: the viewer shows
// its format error and keeps the set it had.
TEST(GrafvueWindowModel, ReloadRefusesPeriodsAndScalesItCannotDraw) {
    test::TempDir dir;
    PlotWindowModel m;
    m.workDir = dir.path();
    plat::ScriptedPrompt prompt;
    windowModelWriteSet(dir, 0, 10, {"good"});
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);
    const double inf = std::numeric_limits<double>::infinity();
    // 5e-324 and 1e308 are finite and above 0 but cannot be drawn: a time
    // axis without numbers, values that overflow to the clamped 2147483647.
    for (bool period : {true, false}) {
        for (double v : {std::nan(""), inf, -inf, 0.0, -0.5, 5e-324, 1e308}) {
            SCOPED_TRACE(std::string(period ? "period " : "scale ") + std::to_string(v));
            prompt.clear();
            RecPlot p;
            p.dataFile = "good.dat";
            p.plotName = "bad";
            p.scale = period ? 1.0 : v;
            std::vector<uint8_t> idx(RecHeaderBytes + RecPlotBytes);
            encodeRecHeader(RecHeader{1, 0, 10, period ? v : 0.001}, idx.data());
            encodeRecPlot(p, idx.data() + RecHeaderBytes);
            std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
                .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
            EXPECT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Kept);
            ASSERT_EQ(prompt.boxes().size(), 1u);
            EXPECT_EQ(prompt.boxes()[0].text.rfind(
                          "Format error in file '" + dir.file("gtvo.rec") + "':\n" +
                              (period ? "the sample period " : "plot record 1: the scale "),
                          0),
                      0u)
                << prompt.boxes()[0].text;
            EXPECT_EQ(prompt.boxes()[0].caption, "Open Error");
            EXPECT_EQ(m.loaded.period, 0.001);
            EXPECT_EQ(m.plots[0]->name, "good");
        }
    }
}

TEST(GrafvueWindowModel, CursorsZoomAndCommands) {
    test::TempDir dir;
    windowModelWriteSet(dir, 0, 1000, {"a", "b", "c"});
    PlotWindowModel m;
    m.workDir = dir.path();
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);

    PlotCommands c = m.updateCommands();
    EXPECT_FALSE(c.zoom);
    EXPECT_FALSE(c.undo);
    EXPECT_FALSE(c.redo);
    EXPECT_FALSE(c.wholeRecord);
    EXPECT_FALSE(c.logX);
    EXPECT_TRUE(c.xy);  // plot 0 in view 1, plot 1 in view 2
    EXPECT_TRUE(c.xyz); // 3 plots
    EXPECT_TRUE(c.fft);
    EXPECT_FALSE(c.escape);

    // Equal cursors: nothing.
    m.setCursor(0, 80, 800);
    m.setCursor(1, 80, 800);
    EXPECT_EQ(m.cursors[0].sample, 100);
    EXPECT_TRUE(m.updateCommands().zoom);
    EXPECT_FALSE(m.zoomToCursors());

    m.setCursor(1, 160, 800);
    ASSERT_TRUE(m.zoomToCursors());
    EXPECT_EQ(m.range, (SampleRange{100, 201}));
    EXPECT_EQ(m.cursorColumn(0, 101), 50);
    c = m.updateCommands();
    EXPECT_TRUE(c.undo);
    EXPECT_FALSE(c.zoom); // the cursors are hidden after a zoom
    EXPECT_TRUE(c.wholeRecord);
    EXPECT_TRUE(c.logX);

    ASSERT_TRUE(m.undoZoom());
    EXPECT_EQ(m.range, (SampleRange{0, 1000}));
    EXPECT_FALSE(m.undoZoom());
    ASSERT_TRUE(m.redoZoom());
    EXPECT_EQ(m.range, (SampleRange{100, 201}));

    // Logx: on above 0; a zoom to a range from 0 switches it off; not at 0.
    EXPECT_TRUE(m.setLogX(true));
    EXPECT_FALSE(m.updateCommands().cursors);
    m.cursors[0] = {true, 0};
    m.cursors[1] = {true, 10};
    ASSERT_TRUE(m.zoomToCursors());
    EXPECT_FALSE(m.logX);
    EXPECT_FALSE(m.setLogX(true));

    // The cursor's end is clamped; an empty range never divides.
    m.setCursor(0, 10000, 800);
    EXPECT_EQ(m.cursors[0].sample, 10);
    m.range = {5, 5};
    m.setCursor(0, 10, 800);
    EXPECT_EQ(m.cursorColumn(0, 800), 0);

    m.displayMode = 1;
    c = m.updateCommands();
    EXPECT_FALSE(c.zoom || c.fft || c.exports || c.logX || c.openSingle);
    EXPECT_TRUE(c.escape);
    m.displayMode = 0;
    m.frequencyMode = true;
    c = m.updateCommands();
    EXPECT_FALSE(c.fft);
    EXPECT_TRUE(c.escape);
}

TEST(GrafvueWindowModel, SinglePlots) {
    test::TempDir dir;
    windowModelWriteSet(dir, 0, 1000, {"a"});
    PlotWindowModel m;
    m.workDir = dir.path();
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);
    auto save = [&](const char* file, int32_t n, double period) {
        PlotObj p = *m.plots[0];
        p.name = "copy";
        ASSERT_TRUE(saveSinglePlotFile(dir.file(file), p, n, period));
    };
    save("long.gp1", 1000, 0.001);
    save("short.gp1", 400, 0.001);
    save("other.gp1", 1000, 0.002);
    plat::ScriptedPrompt prompt;

    // A longer or equal plot: the set keeps its samples; blue, then red.
    ASSERT_TRUE(m.loadSinglePlot("long.gp1"));
    EXPECT_EQ(m.setCount(), 2);
    EXPECT_EQ(m.current.samplesPerPlot, 1000);
    EXPECT_EQ(m.plots[1]->name, "copy<");
    EXPECT_EQ(m.plots[1]->colour, 0xFF0000u);
    EXPECT_EQ(m.drawnView[1], 1);
    EXPECT_EQ(m.status1, "Load single plot from: long.gp1");
    // Another period answered "No": nothing changes.
    prompt.queueAnswer(plat::IdNo);
    EXPECT_FALSE(m.loadSinglePlot("other.gp1"));
    EXPECT_EQ(m.setCount(), 2);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "confirm");
    // A shorter plot: the set and the range shrink to it.
    ASSERT_TRUE(m.loadSinglePlot("short.gp1"));
    EXPECT_EQ(m.current.samplesPerPlot, 400);
    EXPECT_EQ(m.loaded.samplesPerPlot, 400);
    EXPECT_EQ(m.range, (SampleRange{0, 400}));
    EXPECT_EQ(m.plots[2]->colour, 0x0000FFu);

    // No free slot: the box, nothing read.
    prompt.clear();
    m.current.count = PlotTimeSlots;
    EXPECT_FALSE(m.loadSinglePlot("long.gp1"));
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, "No more plots avaliable");
}

TEST(GrafvueWindowModel, CommandLine) {
    struct Case {
        const char* text;
        uint32_t thread;
        int views;
        const char* bundle;
    } cases[] = {
        {"", 0, -1, ""},
        {"*3 Process_id=1234", 1234, 3, ""},
        {"*0 Process_id=77", 77, -1, ""},
        {"*9", 0, -1, ""},
        {"\"/tmp/my set.gpp\"", 0, -1, "/tmp/my set.gpp"},
        {"set.gpp", 0, -1, "set.gpp"},
        {"set.gpp Process_id=77", 77, -1, ""},
        {"Process_id=99999999999", 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ViewerCommandLine cl = parseViewerCommandLine(c.text);
        EXPECT_EQ(cl.callerThread, c.thread);
        EXPECT_EQ(cl.viewCount, c.views);
        EXPECT_EQ(cl.bundlePath, c.bundle);
    }
}

TEST(GrafvueWindowModel, LegendDropAndScrolling) {
    test::TempDir dir;
    windowModelWriteSet(dir, 10, 1000, {"a", "b", "c"});
    plat::ScriptedPrompt prompt;
    PlotWindowModel m;
    m.workDir = dir.path();
    m.viewCount = m.selectedView = 3;
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);

    // Dropping a legend row: slot 2 starts disabled in view 1.
    struct DropCase {
        const char* what;
        int32_t selected; // the views shown: 3 all, else that one
        int32_t view;
        bool overPane;
        bool changed;
        int32_t home, drawn;
    } drops[] = {
        {"disabled row on the legend of view 3: moves, still disabled", 3, 3, false, true, 3, 0},
        {"the same again: nothing changes", 3, 3, false, false, 3, 0},
        {"over the pane of view 2: moves and is enabled", 3, 2, true, true, 2, 2},
        {"drawn row on the legend of view 1: moves drawn", 3, 1, false, true, 1, 1},
        {"below the last view: clamped to view 3", 3, 9, false, true, 3, 3},
        {"one view shown, outside its pane: nothing", 0, 1, false, false, 3, 3},
    };
    m.drawnView[2] = 0;
    m.homeView[2] = 1;
    for (const DropCase& c : drops) {
        SCOPED_TRACE(c.what);
        m.selectedView = c.selected;
        EXPECT_EQ(m.dropPlot(2, c.view, c.overPane), c.changed);
        EXPECT_EQ(m.homeView[2], c.home);
        EXPECT_EQ(m.drawnView[2], c.drawn);
    }
    // One view shown: a drop on its pane enables the plot in its home view.
    m.drawnView[2] = 0;
    EXPECT_TRUE(m.dropPlot(2, 1, true));
    EXPECT_EQ(m.homeView[2], 3);
    EXPECT_EQ(m.drawnView[2], 3);
    EXPECT_FALSE(m.dropPlot(5, 1, true)); // outside the set
    m.selectedView = m.viewCount;

    // The scroll bar over the range [100, 200) of the record [10, 1000).
    m.range = {100, 200};
    struct ScrollCase {
        int code;
        int64_t thumb;
        bool changed;
        int32_t first;
    } scrolls[] = {
        {1, 0, true, 101},                      // line right
        {0, 0, true, 100},                      // line left
        {3, 0, true, 200},                      // page right
        {2, 0, true, 100},                      // page left
        {5, 950, true, 900},                    // thumb tracked past the end: the last page
        {1, 0, false, 900},                     // at the end
        {4, 0, true, 10},                       // thumb released before the first sample
        {0, 0, false, 10},                      // at the start
        {2, 0, false, 10},   {7, 0, true, 900}, // to the end
        {6, 0, true, 10},                       // to the start
        {8, 0, false, 10},                      // end of scrolling: nothing
    };
    for (const ScrollCase& c : scrolls) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.thumb);
        m.cursors[0] = {true, m.range.first + 30};
        m.cursors[1] = {false, m.range.first + 60};
        EXPECT_EQ(m.scrollRange(c.code, c.thumb), c.changed);
        EXPECT_EQ(m.range, (SampleRange{c.first, c.first + 100}));
        // The cursors keep their places inside the range.
        EXPECT_EQ(m.cursors[0].sample, c.first + 30);
        EXPECT_EQ(m.cursors[1].sample, c.first + 60);
        EXPECT_TRUE(m.cursors[0].shown);
    }
    // The X-Y displays do not scroll.
    m.displayMode = 1;
    EXPECT_FALSE(m.scrollRange(1, 0));
    EXPECT_FALSE(m.dropPlot(0, 2, true));
}
