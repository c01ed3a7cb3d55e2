// The plot window's command set: the view commands and readouts on the
// window's state, bit expansion with its failure boxes, which tool-bar
// buttons and menu items each state enables, the legend's pop-up with the
// rename dialog and the colour dialog, the keys, the held rotation buttons,
// and screenshots of stacked views for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "grafvue/core/plot_window_model.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#ifdef GRAFVUE_WITH_WINDOW
#include "grafvue/ui/plot_window.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/sys/named_event.h"
#include "toolkit/plot_viewer_names.h"
#include <unistd.h>
#endif

namespace {

// "gtvo.rec" with int16 plots of 1000 samples: plot i is a sine of
// amplitude 1000 / (i + 1) and i + 1 periods, in colour `colours[i % 3]`.
void commandsWriteSet(const test::TempDir& dir, const std::vector<std::string>& names) {
    RecHeader h;
    h.count = static_cast<int32_t>(names.size());
    h.samplesPerPlot = 1000;
    h.period = 0.001;
    std::vector<uint8_t> idx(RecHeaderBytes + names.size() * RecPlotBytes);
    encodeRecHeader(h, idx.data());
    const uint32_t colours[3] = {0x020000C8, 0x0200A000, 0x02C80000};
    for (size_t i = 0; i < names.size(); ++i) {
        RecPlot p;
        p.dataFile = "w" + std::to_string(i) + ".dat";
        p.plotName = names[i];
        p.colour = colours[i % 3];
        encodeRecPlot(p, idx.data() + RecHeaderBytes + i * RecPlotBytes);
        std::vector<int16_t> d(1000);
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = static_cast<int16_t>(
                std::lround(1000.0 / static_cast<double>(i + 1) *
                            std::sin(2 * M_PI * static_cast<double>((i + 1) * k) / 1000)));
        std::ofstream(dir.file(p.dataFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    }
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

std::vector<std::string> commandsNames(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("p" + std::to_string(i));
    return names;
}

} // namespace

TEST(GrafvueWindowCommands, ViewCommandsReadoutsAndRemove) {
    test::TempDir dir;
    commandsWriteSet(dir, commandsNames(20));
    plat::ScriptedPrompt prompt;
    PlotWindowModel m;
    m.workDir = dir.path();
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);

    // Eight views with 20 plots, then two graphs: the plots of views 3 to 8
    // get home views 1, 2, 1, 2, ... and are disabled.
    m.setViewCount(8);
    for (size_t s = 0; s < 20; ++s)
        m.homeView[s] = m.drawnView[s] = static_cast<int32_t>(s % 8) + 1;
    m.setViewCount(2);
    EXPECT_EQ(m.selectedView, 2);
    int32_t next = 0;
    for (size_t s = 0; s < 20; ++s) {
        SCOPED_TRACE(s);
        if (s % 8 < 2) {
            EXPECT_EQ(m.homeView[s], static_cast<int32_t>(s % 8) + 1);
            EXPECT_EQ(m.drawnView[s], m.homeView[s]);
        } else {
            EXPECT_EQ(m.homeView[s], next++ % 2 + 1);
            EXPECT_EQ(m.drawnView[s], 0);
            EXPECT_TRUE(m.isListed(static_cast<int32_t>(s), m.homeView[s]));
            EXPECT_FALSE(m.isDrawn(static_cast<int32_t>(s), m.homeView[s]));
        }
    }

    // Page Up with 3 views: graph 1, 2, 3, all graphs, graph 1.
    m.setViewCount(3);
    const int32_t pages[] = {0, 1, 2, 3, 0};
    for (int32_t want : pages) {
        m.nextGraph();
        EXPECT_EQ(m.selectedView, want);
    }
    m.showGraph(7); // beyond the views: all graphs
    EXPECT_EQ(m.selectedView, 3);

    // Readouts: cursor 0 alone, both apart, both on one sample.
    struct ReadoutCase {
        bool show1;
        int32_t p0, p1;
        const char *first, *second, *third;
    } readoutCases[] = {
        {false, 250, 0, "t=0.25              ", "", "Samp: 250          "},
        {true, 300, 100, "dt=0.2              ", "1/dt=5Hz        ", "dSamp: 200         "},
        {true, 100, 300, "dt=-0.2             ", "1/dt=5Hz        ", "dSamp: -200         "},
        {true, 40, 40, "dt=0                ", "", "dSamp: 0         "},
    };
    for (const ReadoutCase& c : readoutCases) {
        SCOPED_TRACE(c.first);
        m.cursors[0] = {true, c.p0};
        m.cursors[1] = {c.show1, c.p1};
        const PlotReadouts r = m.readouts();
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.second, c.second);
        EXPECT_EQ(r.third, c.third);
    }
    m.cursors[0].shown = false;
    EXPECT_EQ(m.readouts().first, "");

    // Cursor keys: Home, End, arrows and "," "." stay inside the range;
    // Ctrl+R puts cursor 1 on cursor 0.
    m.cursors[0] = {true, 500};
    m.cursors[1] = {true, 10};
    EXPECT_TRUE(m.cursorToEdge(true));
    EXPECT_EQ(m.cursors[0].sample, 999);
    EXPECT_FALSE(m.moveCursor(0, 1));
    EXPECT_TRUE(m.cursorToEdge(false));
    EXPECT_FALSE(m.moveCursor(0, -1));
    EXPECT_TRUE(m.moveCursor(1, -20));
    EXPECT_EQ(m.cursors[1].sample, 0);
    EXPECT_TRUE(m.referenceCursor());
    EXPECT_EQ(m.cursors[1].sample, m.cursors[0].sample);
    m.cursors[0].shown = false;
    EXPECT_FALSE(m.cursorToEdge(true));
    EXPECT_FALSE(m.referenceCursor());

    // Display formats: all Hex, then each its natural one.
    m.setAllFormats(PlotHex);
    EXPECT_EQ(m.plots[3]->format, PlotHex);
    m.plots[3]->scale = 0.5;
    m.setAllFormats(-1);
    EXPECT_EQ(m.plots[3]->format, PlotFloat);
    EXPECT_EQ(m.plots[4]->format, PlotDecimal);

    // Remove slot 0 of a set of 3: slots 1 and 2 move down with their views
    // and hidden flags.
    commandsWriteSet(dir, {"a", "b", "c"});
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);
    m.homeView[1] = 2;
    m.drawnView[1] = 0;
    m.homeView[2] = m.drawnView[2] = 3;
    m.hidden[2] = true;
    ASSERT_TRUE(m.removePlot(0));
    EXPECT_EQ(m.current.count, 2);
    EXPECT_EQ(m.loaded.count, 2);
    EXPECT_EQ(m.plots[0]->name, "b");
    EXPECT_EQ(m.homeView[0], 2);
    EXPECT_EQ(m.drawnView[0], 0);
    EXPECT_EQ(m.plots[1]->name, "c");
    EXPECT_EQ(m.drawnView[1], 3);
    EXPECT_TRUE(m.hidden[1]);
    EXPECT_EQ(m.plots[2], nullptr);
    EXPECT_FALSE(m.hidden[2]);
    EXPECT_FALSE(m.removePlot(2)); // outside the set
    m.hideAll(true);
    EXPECT_FALSE(m.isListed(0, 2));
    EXPECT_TRUE(m.toggleHidden(0));
    EXPECT_TRUE(m.isListed(0, 2));
    EXPECT_FALSE(m.toggleHidden(5));
}

TEST(GrafvueWindowCommands, ExpandBitsAndItsBoxes) {
    test::TempDir dir;
    commandsWriteSet(dir, {"other", "drive:status", "last"});
    plat::ScriptedPrompt prompt;
    PlotWindowModel m;
    m.workDir = dir.path();
    ASSERT_EQ(m.reloadRecordSet("gtvo.rec", true, true), ReloadResult::Loaded);

    struct Case {
        const char* text; // null: no file
        const char* box;
    } cases[] = {{nullptr, "Cant open file expbit.txt"},
                 {"", "Error reading plot name to expend"},
                 {"status\n/ none\n", "No plots defined in expbit.txt"},
                 {"missing\nb0 0\n", "Dont found plot name: missing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        std::filesystem::remove(dir.file("expbit.txt"));
        if (c.text != nullptr) std::ofstream(dir.file("expbit.txt")) << c.text;
        prompt.clear();
        EXPECT_FALSE(m.expandBits());
        ASSERT_EQ(prompt.boxes().size(), 1u);
        EXPECT_EQ(prompt.boxes()[0].text, c.box);
        EXPECT_EQ(prompt.boxes()[0].caption, "Error expend bits");
        EXPECT_EQ(m.current.count, 3);
    }

    // Twenty bit lines, sixteen used; the plot is found after its "drive:" prefix.
    std::string text = "status\n";
    for (int i = 0; i < 20; ++i)
        text += "bit" + std::to_string(i) + " " + std::to_string(i) + "\n";
    std::ofstream(dir.file("expbit.txt")) << text;
    prompt.clear();
    ASSERT_TRUE(m.expandBits());
    EXPECT_TRUE(prompt.boxes().empty());
    EXPECT_EQ(m.current.count, 16);
    EXPECT_EQ(m.current.firstSlot, 0);
    EXPECT_EQ(m.plots[15]->name, "bit15");
    EXPECT_EQ(m.plots[16], nullptr);
    // Bit 0 of plot 1 (amplitude 500) in lane 0, bit 1 in lane 1 (2 + the bit).
    const int16_t raw = static_cast<int16_t>(std::lround(500 * std::sin(2 * M_PI * 2 * 100 / 1000)));
    EXPECT_EQ(m.plots[0]->value(100), raw & 1);
    EXPECT_EQ(m.plots[1]->value(100), 2 + ((raw >> 1) & 1));
}

#ifdef GRAFVUE_WITH_WINDOW
namespace {

std::string commandsShotPath(const std::string& name) {
    const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/grafvue";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

plat::Bitmap commandsShot(plat::Window& w, const std::string& name) {
    w.invalidate(true);
    w.updateWindow();
    plat::Bitmap img = w.grab();
    img.save(commandsShotPath(name));
    return img;
}

int commandsCount(const plat::Bitmap& img, const plat::Rect& r, plat::Colorref colour) {
    int n = 0;
    for (int x = r.left; x < r.right; ++x)
        for (int y = r.top; y < r.bottom; ++y)
            if (img.pixel(x, y) == colour) ++n;
    return n;
}

// The ids of every command the window can enable, and where each shows.
constexpr unsigned commandsIds[] = {
    PlotCmdXY,         PlotCmdXYZ,      PlotCmdSquare,     PlotCmdFft,         PlotCmdLeaveFft,
    PlotCmdStatistics, PlotCmdMath,     PlotCmdClear,      PlotCmdCursors,     PlotCmdReference,
    PlotCmdZoom,       PlotCmdUndoZoom, PlotCmdRedoZoom,   PlotCmdWholeRecord, PlotCmdLogX,
    PlotCmdExportText, PlotCmdFullView, PlotCmdOpenSingle,
};

// Settings in a directory of the test's own, and the viewer's named events
// in a session of its own (another viewer's reload event must not reach it).
struct CommandsFixtureEnv {
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str()};
    test::ScopedEnv sav{"XNR_SAV", dir.path().c_str()};
    std::string sessionName = "grafvue-commands-" + std::to_string(::getpid());
    test::ScopedEnv session{"KESTRA_SESSION", sessionName.c_str()};
    ~CommandsFixtureEnv() {
        plat::NamedEvent::remove(GReloadEventName);
        plat::NamedEvent::remove(GFocusEventName);
    }
};

} // namespace

TEST(GrafvueWindowCommands, EnablingMatrixOnToolBarAndMenus) {
    plat::ensureGuiApp();
    CommandsFixtureEnv env;
    commandsWriteSet(env.dir, {"a", "b", "c"});
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = env.dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 700}));
    w.show(plat::SwShow);
    w.reload(true, true);
    EXPECT_EQ(w.toolBar().buttonCount(), 26 + 8);
    EXPECT_EQ(w.menuBar().itemText(0), "&File");
    EXPECT_EQ(w.menuBar().itemText(3), "&Plots");

    // Each state and the commands it enables (the rest are disabled), on the
    // tool bar and in the menus alike.
    auto state = [&](const char* name) -> std::vector<unsigned> {
        std::string n = name;
        if (n == "start")
            return {PlotCmdXY,         PlotCmdXYZ,      PlotCmdFft,       PlotCmdStatistics,
                    PlotCmdMath,       PlotCmdClear,    PlotCmdCursors,   PlotCmdReference,
                    PlotCmdExportText, PlotCmdFullView, PlotCmdOpenSingle};
        if (n == "cursors")
            return {PlotCmdXY,   PlotCmdXYZ,        PlotCmdFft,      PlotCmdStatistics,
                    PlotCmdMath, PlotCmdClear,      PlotCmdCursors,  PlotCmdReference,
                    PlotCmdZoom, PlotCmdExportText, PlotCmdFullView, PlotCmdOpenSingle};
        if (n == "zoomed")
            return {PlotCmdXY,    PlotCmdXYZ,        PlotCmdFft,       PlotCmdStatistics, PlotCmdMath,
                    PlotCmdClear, PlotCmdCursors,    PlotCmdReference, PlotCmdUndoZoom,   PlotCmdWholeRecord,
                    PlotCmdLogX,  PlotCmdExportText, PlotCmdFullView,  PlotCmdOpenSingle};
        if (n == "logx")
            return {PlotCmdXY,   PlotCmdXYZ,        PlotCmdFft,      PlotCmdStatistics,
                    PlotCmdMath, PlotCmdClear,      PlotCmdUndoZoom, PlotCmdWholeRecord,
                    PlotCmdLogX, PlotCmdExportText, PlotCmdFullView, PlotCmdOpenSingle};
        if (n == "fft window")
            return {PlotCmdXYZ,        PlotCmdFft,      PlotCmdRedoZoom,  PlotCmdStatistics,
                    PlotCmdMath,       PlotCmdClear,    PlotCmdCursors,   PlotCmdReference,
                    PlotCmdExportText, PlotCmdFullView, PlotCmdOpenSingle};
        if (n == "x-y") return {PlotCmdXY, PlotCmdSquare};
        if (n == "x-y-z") return {PlotCmdXYZ, PlotCmdSquare};
        return {};
    };
    auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        w.refreshChildren();
        const std::vector<unsigned> on = state(name);
        for (unsigned id : commandsIds) {
            SCOPED_TRACE(id);
            const bool want = std::find(on.begin(), on.end(), id) != on.end();
            if (id != PlotCmdSquare && id != PlotCmdOpenSingle && id != PlotCmdFullView) {
                EXPECT_EQ(w.toolBar().isEnabled(static_cast<int>(id)), want);
            }
            if (id != PlotCmdLeaveFft && id != PlotCmdClear && id != PlotCmdCursors &&
                id != PlotCmdReference && id != PlotCmdLogX && id != PlotCmdStatistics) {
                EXPECT_EQ(w.menuBar().isEnabled(id), want);
            }
        }
    };
    check("start");
    w.sendMessage(plat::WmChar, 3, 0); // Ctrl+C
    EXPECT_TRUE(w.toolBar().isChecked(PlotCmdCursors));
    check("cursors");
    w.model.cursors[0].sample = 100;
    w.model.cursors[1].sample = 199;
    w.toolBar().click(PlotCmdZoom);
    ASSERT_EQ(w.model.range, (SampleRange{100, 200}));
    check("zoomed");
    w.sendMessage(plat::WmChar, 12, 0); // Ctrl+L
    ASSERT_TRUE(w.model.logX);
    EXPECT_TRUE(w.menuBar().isChecked(PlotCmdLogXMenu));
    check("logx");
    w.sendMessage(plat::WmChar, 12, 0);
    w.toolBar().click(PlotCmdUndoZoom);
    w.toolBar().click(PlotCmdFft);
    ASSERT_NE(w.fftWindow(), nullptr);
    check("fft window");
    w.sendMessage(FftClosedMessage, 0, 0);
    w.toolBar().click(PlotCmdXY);
    ASSERT_EQ(w.model.displayMode, 1);
    EXPECT_TRUE(w.toolBar().isChecked(PlotCmdXY));
    check("x-y");
    EXPECT_NE(w.menuBar().itemFlags(3) & plat::MfGrayed, 0u); // the Plots menu
    w.toolBar().click(PlotCmdAllGraphs);
    ASSERT_EQ(w.model.displayMode, 0);
    w.toolBar().click(PlotCmdXYZ);
    ASSERT_EQ(w.model.displayMode, 2);
    check("x-y-z");
    w.sendMessage(plat::WmChar, 27, 0);
    EXPECT_EQ(w.model.displayMode, 0);
    EXPECT_EQ(w.menuBar().itemFlags(3) & plat::MfGrayed, 0u);
    w.destroy();
}

TEST(GrafvueWindowCommands, LegendPopupRenameColourAndPlotsMenu) {
    plat::ensureGuiApp();
    CommandsFixtureEnv env;
    commandsWriteSet(env.dir, {"a", "b", "c"});
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = env.dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 700}));
    w.show(plat::SwShow);
    w.reload(true, true);
    // Slot 0 drawn in view 1, slot 1 in view 2, slot 2 listed disabled in view 1.
    ASSERT_EQ(w.model.drawnView[2], 0);
    const plat::Rect row0 = w.legendRow(0), row2 = w.legendRow(2);
    ASSERT_GT(row0.bottom, row0.top);
    ASSERT_GT(row2.top, row0.top);

    // The pop-up offers the commands by the plot's state.
    std::vector<std::pair<unsigned, unsigned>> seen; // id, flags of the last pop-up
    unsigned choose = 0;
    plat::setPopupMenuChooser([&](const plat::Menu& m, plat::Point) {
        seen.clear();
        for (int i = 0; i < m.itemCount(); ++i)
            seen.emplace_back(m.itemId(i), m.itemFlags(i));
        return choose;
    });
    auto popup = [&](const plat::Rect& row, unsigned id) {
        choose = id;
        w.sendMessage(plat::WmRButtonDown, plat::MkRButton,
                      static_cast<plat::LParam>(((row.top + 4) << 16) | 40));
    };
    auto flagsOf = [&](unsigned id) {
        for (auto& s : seen)
            if (s.first == id) return s.second;
        return 0xFFFFu;
    };
    popup(row2, 0);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(flagsOf(PlotCmdPlotDecimal) & plat::MfChecked, plat::MfChecked);
    EXPECT_EQ(flagsOf(PlotCmdPlotEnable) & plat::MfGrayed, 0u);
    EXPECT_EQ(flagsOf(PlotCmdPlotDisable) & plat::MfGrayed, plat::MfGrayed);
    popup(row2, PlotCmdPlotEnable);
    EXPECT_EQ(w.model.drawnView[2], 1);
    popup(row2, PlotCmdPlotDisable);
    EXPECT_EQ(w.model.drawnView[2], 0);
    // The check box does the same.
    w.sendMessage(plat::WmLButtonDown, plat::MkLButton,
                  static_cast<plat::LParam>(((row2.top + 6) << 16) | 8));
    EXPECT_EQ(w.model.drawnView[2], 1);
    popup(row0, PlotCmdPlotHex);
    EXPECT_EQ(w.model.plots[0]->format, PlotHex);

    // Change color: the colour dialog's choice; a cancelled dialog keeps it.
    prompt.queueColor(0x00123456);
    popup(row0, PlotCmdPlotColour);
    EXPECT_EQ(w.model.plots[0]->colour, 0x00123456u);
    popup(row0, PlotCmdPlotColour);
    EXPECT_EQ(w.model.plots[0]->colour, 0x00123456u);

    // Rename: Apply with 40 characters keeps 30; an empty name; Ok closes.
    popup(row0, PlotCmdPlotRename);
    PlotRenameDialog* dlg = w.renameDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->text(), "Rename plot: a");
    EXPECT_EQ(dlg->edit()->text(), "a");
    EXPECT_EQ(dlg->edit()->textColor(), 0x123456u); // the name in the plot's colour
    EXPECT_EQ(dlg->toolTipText(PlotRenameDialog::ApplyCommand), "Apply plot name");
    dlg->edit()->setText(std::string(40, 'n'));
    dlg->sendMessage(plat::WmCommand, PlotRenameDialog::ApplyCommand, 0);
    EXPECT_EQ(w.model.plots[0]->name, std::string(30, 'n'));
    EXPECT_EQ(w.menuBar().subMenu(3)->itemText(3), std::string(30, 'n'));
    dlg->edit()->setText("");
    dlg->sendMessage(plat::WmCommand, PlotRenameDialog::ApplyCommand, 0);
    EXPECT_EQ(w.model.plots[0]->name, "");
    dlg->edit()->setText("speed");
    dlg->sendMessage(plat::WmCommand, PlotRenameDialog::OkCommand, 0);
    EXPECT_EQ(w.model.plots[0]->name, "speed");
    plat::processEvents();
    EXPECT_EQ(w.renameDialog(), nullptr);
    // Esc closes it too.
    popup(row0, PlotCmdPlotRename);
    ASSERT_NE(w.renameDialog(), nullptr);
    w.renameDialog()->sendMessage(plat::WmChar, 27, 0);
    plat::processEvents();
    plat::processEvents();
    EXPECT_EQ(w.renameDialog(), nullptr);

    // Save the plot as a single plot file; hide it; the Plots menu shows it again.
    prompt.queuePath(env.dir.file("one.gp1"));
    popup(row0, PlotCmdPlotSave);
    EXPECT_EQ(w.model.status1, "Save plot < speed > to: " + env.dir.file("one.gp1"));
    EXPECT_EQ(test::fileBytes(env.dir.file("one.gp1")).size(), 140u + 2000u);
    popup(row0, PlotCmdPlotHide);
    EXPECT_TRUE(w.model.hidden[0]);
    EXPECT_FALSE(w.menuBar().isChecked(PlotCmdTogglePlot + 0));
    w.sendMessage(plat::WmCommand, PlotCmdTogglePlot + 0, 0);
    EXPECT_FALSE(w.model.hidden[0]);
    EXPECT_TRUE(w.menuBar().isChecked(PlotCmdTogglePlot + 0));

    // Remove plot: the set closes up, the Plots menu follows.
    popup(w.legendRow(1), PlotCmdPlotRemove);
    EXPECT_EQ(w.model.current.count, 2);
    EXPECT_EQ(w.model.plots[1]->name, "c");
    EXPECT_EQ(w.menuBar().subMenu(3)->itemCount(), 3 + 2);
    plat::setPopupMenuChooser(nullptr);
    w.destroy();
}

TEST(GrafvueWindowCommands, KeysHeldRotationAndScreenshots) {
    plat::ensureGuiApp();
    CommandsFixtureEnv env;
    commandsWriteSet(env.dir, {"sine", "half", "third"});
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = env.dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 700}));
    w.show(plat::SwShow);
    w.reload(true, true);

    // 3 plots in 2 views with legend values, the grid, both cursors and the readouts.
    w.command(PlotCmdPlotEnable); // no pop-up yet: nothing
    w.model.drawnView[2] = 1;
    w.sendMessage(plat::WmChar, 3, 0); // Ctrl+C
    w.sendMessage(plat::WmKeyDown, plat::VkHome, 0);
    EXPECT_EQ(w.model.cursors[0].sample, 0);
    w.sendMessage(plat::WmKeyDown, plat::VkRight, 0);
    w.sendMessage(plat::WmKeyDown, plat::VkRight, 0);
    EXPECT_EQ(w.model.cursors[0].sample, 2);
    w.sendMessage(plat::WmKeyDown, plat::VkEnd, 0);
    EXPECT_EQ(w.model.cursors[0].sample, 999);
    w.model.cursors[0].sample = 125;
    w.sendMessage(plat::WmChar, '.', 0);
    EXPECT_EQ(w.model.cursors[1].sample, 251);
    const plat::Bitmap two = commandsShot(w, "grafvue_two_views");
    const plat::Rect pane0 = w.paneRect(0), pane1 = w.paneRect(1);
    EXPECT_GT(commandsCount(two, pane0, plat::rgb(200, 0, 0)), 200);
    EXPECT_GT(commandsCount(two, pane0, plat::rgb(0, 0, 200)), 200);
    EXPECT_GT(commandsCount(two, pane1, plat::rgb(0, 160, 0)), 200);
    EXPECT_GT(commandsCount(two, pane0, plat::rgb(192, 192, 192)), pane0.right - pane0.left);
    // The readouts under the panes, the legend values beside them.
    const plat::Rect readouts{PlotLegendWidth, pane1.bottom + 40, pane1.right, pane1.bottom + 62};
    const int area = (readouts.right - readouts.left) * (readouts.bottom - readouts.top);
    EXPECT_GT(area - commandsCount(two, readouts, plat::rgb(225, 225, 214)), 100);
    EXPECT_GT(commandsCount(two, {0, pane0.top, PlotLegendWidth - 60, pane0.bottom}, plat::rgb(200, 0, 0)),
              20);
    // The grid off: no grey bars. The shot holds the menu bar above the
    // client area, so the pane's first rows in it are the tool bar's, whose
    // pictures may hold the grey; so may the pane's own buttons at its right.
    w.sendMessage(plat::WmChar, 7, 0); // Ctrl+G
    const plat::Rect plotArea{pane0.left, pane0.top + 24, pane0.right - 20, pane0.bottom};
    EXPECT_EQ(commandsCount(commandsShot(w, "grafvue_no_grid"), plotArea, plat::rgb(192, 192, 192)), 0);
    w.sendMessage(plat::WmChar, 7, 0);

    // One view of eight: "8 graphs", then graph 1 alone through Page Up.
    w.sendMessage(plat::WmCommand, PlotCmdGraphs + 7, 0);
    EXPECT_EQ(w.model.viewCount, 8);
    EXPECT_EQ(w.shownViews(), 8);
    commandsShot(w, "grafvue_eight_views");
    w.sendMessage(plat::WmKeyDown, plat::VkPrior, 0);
    EXPECT_EQ(w.shownViews(), 1);
    const plat::Bitmap one = commandsShot(w, "grafvue_one_of_eight");
    EXPECT_GT(commandsCount(one, w.paneRect(0), plat::rgb(200, 0, 0)), 400);
    w.sendMessage(plat::WmCommand, PlotCmdAllGraphs, 0);
    w.sendMessage(plat::WmCommand, PlotCmdGraphs + 1, 0);
    // Formats from the tool bar; Delete clears the graphs.
    w.toolBar().click(PlotCmdHex);
    EXPECT_EQ(w.model.plots[1]->format, PlotHex);
    w.toolBar().click(PlotCmdNatural);
    EXPECT_EQ(w.model.plots[1]->format, PlotDecimal);
    w.sendMessage(plat::WmKeyDown, plat::VkDelete, 0);
    EXPECT_EQ(w.model.drawnView[0], 0);
    EXPECT_EQ(w.model.drawnView[1], 0);

    // Vertical zoom lines by Ctrl and the mouse in view 1, then the view's
    // three buttons: take the lines, clear them, back to automatic.
    w.sendMessage(plat::WmCommand, PlotCmdAllGraphs, 0);
    w.model.drawnView[0] = 1;
    w.updateWindow();
    const plat::Rect zp = w.paneRect(0);
    const int zh = zp.bottom - zp.top;
    const double top = w.model.yRange[0][0], bottom = w.model.yRange[0][1];
    EXPECT_FALSE(w.viewButton(1, 0).isEnabled());
    EXPECT_FALSE(w.viewButton(1, 2).isEnabled());
    auto ctrlClick = [&](unsigned down, unsigned up, int row) {
        const plat::LParam at = static_cast<plat::LParam>(((zp.top + row) << 16) | (zp.left + 50));
        w.sendMessage(
            down, plat::MkControl | (down == plat::WmLButtonDown ? plat::MkLButton : plat::MkRButton), at);
        w.sendMessage(up, plat::MkControl, at);
    };
    ctrlClick(plat::WmLButtonDown, plat::WmLButtonUp, zh / 4);
    EXPECT_TRUE(w.viewButton(1, 1).isEnabled());
    EXPECT_FALSE(w.viewButton(1, 0).isEnabled());
    ctrlClick(plat::WmRButtonDown, plat::WmRButtonUp, 3 * zh / 4);
    ASSERT_TRUE(w.viewButton(1, 0).isEnabled());
    const double line0 = (zh - zh / 4) * (top - bottom) / zh + bottom;
    const double line1 = (zh - 3 * zh / 4) * (top - bottom) / zh + bottom;
    EXPECT_DOUBLE_EQ(w.model.zoomLineValue[0][0], line0);
    w.sendMessage(plat::WmCommand, PlotCmdViewButton + 0, 0);
    w.invalidate(true);
    w.updateWindow();
    EXPECT_EQ(w.model.yMode[0], 2);
    EXPECT_DOUBLE_EQ(w.model.yRange[0][0], line0);
    EXPECT_DOUBLE_EQ(w.model.yRange[0][1], line1);
    commandsShot(w, "grafvue_vertical_zoom");
    ctrlClick(plat::WmLButtonDown, plat::WmLButtonUp, 10);
    w.sendMessage(plat::WmCommand, PlotCmdViewButton + 1, 0);
    EXPECT_FALSE(w.model.zoomLinePlaced[0][0]);
    w.sendMessage(plat::WmCommand, PlotCmdViewButton + 2, 0);
    w.invalidate(true);
    w.updateWindow();
    EXPECT_EQ(w.model.yMode[0], 0);
    EXPECT_DOUBLE_EQ(w.model.yRange[0][0], top);

    // X-Y-Z: a rotation button turns the curve while it is held, and stops
    // when it is released.
    w.toolBar().click(PlotCmdXYZ);
    ASSERT_EQ(w.model.displayMode, 2);
    PlotRotateButton& b = w.rotateButton(0);
    ASSERT_TRUE(b.alive());
    b.sendMessage(plat::WmLButtonDown, plat::MkLButton, 0);
    EXPECT_EQ(w.heldRotation(), 0);
    const double start = w.model.view.m[0][0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // One step turns rows 0 and 1 by 0.06 rad; four or more steps show the repeat.
    while (std::acos(std::clamp(w.model.view.m[0][0], -1.0, 1.0)) < 0.06 * 3.5 &&
           std::chrono::steady_clock::now() < deadline)
        plat::processEvents();
    EXPECT_GT(std::acos(std::clamp(w.model.view.m[0][0], -1.0, 1.0)), 0.06 * 3.5) << start;
    b.sendMessage(plat::WmLButtonUp, 0, 0);
    EXPECT_EQ(w.heldRotation(), -1);
    const auto turned = w.model.view.m;
    plat::processEvents();
    EXPECT_EQ(w.model.view.m, turned);
    commandsShot(w, "grafvue_xyz_ticks");
    w.destroy();
}

// The legend rows under the mouse: the raised frame, a drag onto another
// view's legend and onto a pane with the marching frame and the outline
// after the drop; the scroll bar; the smallest size and the move back; the
// orange y labels of a view with a fixed range.
TEST(GrafvueWindowCommands, LegendDragScrollBarAndSize) {
    plat::ensureGuiApp();
    CommandsFixtureEnv env;
    commandsWriteSet(env.dir, {"a", "b", "c"});
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = env.dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 700}));
    w.show(plat::SwShow);
    w.reload(true, true);
    ASSERT_EQ(w.model.drawnView[2], 0);
    auto at = [](int x, int y) { return static_cast<plat::LParam>((y << 16) | (x & 0xFFFF)); };

    // The picture holds the menu bar above the client area: the legend's
    // top line (at the first pane's top) gives the offset.
    const plat::Rect row0 = w.legendRow(0);
    int dy = -1;
    {
        const plat::Bitmap plain = commandsShot(w, "grafvue_legend");
        for (int y = 0; y < plain.height() && dy < 0; ++y)
            if (plain.pixel(60, y) == plat::rgb(120, 120, 120)) dy = y - w.paneRect(0).top;
        ASSERT_GE(dy, 0);
    }

    // The row under the mouse gets a raised frame: white above, black below.
    w.sendMessage(plat::WmMouseMove, 0, at(40, row0.top + 5));
    EXPECT_EQ(w.hoverRow(), 0);
    plat::Bitmap img = commandsShot(w, "grafvue_legend_hover");
    EXPECT_EQ(img.pixel(60, dy + row0.top), plat::rgb(255, 255, 255));
    EXPECT_EQ(img.pixel(60, dy + row0.bottom - 1), plat::rgb(0, 0, 0));

    // Slot 2 (disabled, view 1) dragged onto the legend of view 2: it moves
    // there still disabled and is outlined for five ticks. Outside the
    // window the mouse shows that nothing can be dropped.
    const plat::Rect pane0 = w.paneRect(0), pane1 = w.paneRect(1);
    const plat::Rect row2 = w.legendRow(2);
    w.sendMessage(plat::WmLButtonDown, plat::MkLButton, at(40, row2.top + 5));
    EXPECT_EQ(w.draggedRow(), -1); // not before the mouse moves
    w.sendMessage(plat::WmMouseMove, plat::MkLButton, at(-20, -20));
    EXPECT_EQ(w.draggedRow(), 2);
    EXPECT_EQ(w.cursorShape(), plat::CursorShape::NoDrop);
    w.sendMessage(plat::WmMouseMove, plat::MkLButton, at(40, pane1.top + 40));
    EXPECT_EQ(w.cursorShape(), plat::CursorShape::Arrow);
    const plat::Bitmap marching0 = commandsShot(w, "grafvue_legend_drag");
    w.sendMessage(plat::WmTimer, PlotTickTimer, 0);
    const plat::Bitmap marching1 = commandsShot(w, "grafvue_legend_drag_tick");
    int moved = 0;
    for (int x = row2.left + 2; x < row2.right; ++x)
        moved += marching0.pixel(x, dy + row2.top) != marching1.pixel(x, dy + row2.top);
    EXPECT_GT(moved, 10); // the dashes march
    w.sendMessage(plat::WmLButtonUp, 0, at(40, pane1.top + 40));
    EXPECT_EQ(w.draggedRow(), -1);
    EXPECT_EQ(w.model.homeView[2], 2);
    EXPECT_EQ(w.model.drawnView[2], 0);
    EXPECT_EQ(w.outlinedRow(), 2);
    for (int tick = 0; tick < 5; ++tick)
        w.sendMessage(plat::WmTimer, PlotTickTimer, 0);
    EXPECT_EQ(w.outlinedRow(), -1);
    // Dropped over pane 1: home and drawn there; its curve is drawn in blue.
    const plat::Rect moved2 = w.legendRow(2);
    w.sendMessage(plat::WmLButtonDown, plat::MkLButton, at(40, moved2.top + 5));
    w.sendMessage(plat::WmMouseMove, plat::MkLButton, at(pane0.left + 50, pane0.top + 20));
    w.sendMessage(plat::WmLButtonUp, 0, at(pane0.left + 50, pane0.top + 20));
    EXPECT_EQ(w.model.homeView[2], 1);
    EXPECT_EQ(w.model.drawnView[2], 1);
    EXPECT_GT(commandsCount(commandsShot(w, "grafvue_legend_dropped"), pane0, plat::rgb(0, 0, 200)), 200);

    // The scroll bar moves the zoomed range by lines, pages and the thumb;
    // the X-Y-Z display's slider reporting to the window moves nothing.
    w.model.cursors[0] = {true, 100};
    w.model.cursors[1] = {true, 199};
    w.sendMessage(plat::WmCommand, PlotCmdZoom, 0);
    ASSERT_EQ(w.model.range, (SampleRange{100, 200}));
    w.updateWindow();
    EXPECT_EQ(w.scrollPos(plat::SbHorz), 100);
    w.sendMessage(plat::WmHScroll, plat::SbLineDown, 0);
    EXPECT_EQ(w.model.range, (SampleRange{101, 201}));
    w.sendMessage(plat::WmHScroll, plat::SbPageDown, 0);
    EXPECT_EQ(w.model.range, (SampleRange{201, 301}));
    EXPECT_EQ(w.scrollPos(plat::SbHorz), 201);
    w.sendMessage(plat::WmHScroll, plat::SbLineDown, 1);
    EXPECT_EQ(w.model.range, (SampleRange{201, 301}));
    w.setScrollPos(plat::SbHorz, 900);
    w.sendMessage(plat::WmHScroll, plat::SbThumbTrack, 0);
    EXPECT_EQ(w.model.range, (SampleRange{900, 1000}));

    // A view with a fixed y range: its number and y labels in orange.
    const plat::Colorref orange = plat::rgb(225, 119, 41);
    const plat::Rect labels0{PlotLegendWidth - 60, dy + pane0.top, pane0.left, dy + pane0.bottom};
    EXPECT_EQ(commandsCount(commandsShot(w, "grafvue_auto_range"), labels0, orange), 0);
    w.model.yMode[0] = 2;
    img = commandsShot(w, "grafvue_fixed_range");
    EXPECT_GT(commandsCount(img, labels0, orange), 20);
    EXPECT_GT(commandsCount(img,
                            {pane0.right, dy + pane0.top, pane0.right + PlotRightMargin, dy + pane0.top + 20},
                            orange),
              3);
    EXPECT_EQ(
        commandsCount(img, {PlotLegendWidth - 60, dy + pane1.top, pane1.left, dy + pane1.bottom}, orange), 0);

    // Eight views: a resize that would leave the panes 20 pixels or less
    // high is taken back; no size below 324 x 300.
    w.sendMessage(plat::WmCommand, PlotCmdGraphs + 7, 0);
    const plat::Rect before = w.windowRect();
    w.moveWindow({before.left, before.top, before.right, before.top + 320});
    plat::processEvents();
    EXPECT_EQ(w.windowRect(), before);
    w.sendMessage(plat::WmCommand, PlotCmdGraphs + 0, 0);
    w.moveWindow({before.left, before.top, before.left + 100, before.top + 100});
    plat::processEvents();
    EXPECT_GE(w.windowRect().right - w.windowRect().left, PlotMinWidth);
    EXPECT_GE(w.windowRect().bottom - w.windowRect().top, PlotMinHeight);
    w.destroy();
}
// The tool bar is built from the command table in picture order: picture i of
// the bitmap strip belongs to command 40001 + i, and the separators and check
// buttons stay where they were. Every button row has its handler and tip.
TEST(GrafvueWindowCommands, ToolBarRowsKeepTheirPicturesIdsAndStyles) {
    const std::set<unsigned> separatorBefore{40001, 40006, 40013, 40015, 40020, 40021, 40022, 40026};
    const std::set<unsigned> checkButtons{40003, 40004, 40005, 40007, 40018, 40019, 40021};
    std::vector<const PlotWindow::CommandRow*> buttons;
    for (const PlotWindow::CommandRow& r : PlotWindow::commandTable())
        if (r.picture != PlotWindow::NoPlotButton) buttons.push_back(&r);
    ASSERT_EQ(buttons.size(), 26u);
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->picture < b->picture; });
    for (size_t i = 0; i < buttons.size(); ++i) {
        const PlotWindow::CommandRow& r = *buttons[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.picture, static_cast<int>(i));
        EXPECT_EQ(r.id, 40001 + i);
        EXPECT_EQ((r.barFlags & 1) != 0, separatorBefore.count(r.id) == 1);
        EXPECT_EQ((r.barFlags & 2) != 0, checkButtons.count(r.id) == 1);
        EXPECT_NE(r.handler, nullptr);
        ASSERT_NE(r.tip, nullptr);
        EXPECT_NE(std::string(r.tip), "");
    }
}

#endif
