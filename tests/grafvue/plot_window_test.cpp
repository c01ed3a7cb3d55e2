// The plot window offscreen, driven by its messages, and the viewer program as
// a process with the test as its caller.
#ifdef GRAFVUE_WITH_WINDOW
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "grafvue/grafvue_services.h"
#include "grafvue/ui/plot_window.h"
#include "mainwin/help_topic.h"
#include "platform/gui/keys.h"
#include "platform/sys/named_event.h"
#include "platform/sys/process.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "scope/scope_services.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/save_pass.h"

namespace {

// "gtvo.rec" of two int16 ramps of 1000 samples with their data files.
void plotWindowWriteSet(const test::TempDir& dir) {
    RecHeader h;
    h.count = 2;
    h.samplesPerPlot = 1000;
    h.period = 0.001;
    std::vector<uint8_t> idx(RecHeaderBytes + 2 * RecPlotBytes);
    encodeRecHeader(h, idx.data());
    for (int i = 0; i < 2; ++i) {
        RecPlot p;
        p.dataFile = "p" + std::to_string(i) + ".dat";
        p.plotName = "plot" + std::to_string(i);
        p.colour = 0x02000064;
        encodeRecPlot(p, idx.data() + RecHeaderBytes + static_cast<size_t>(i) * RecPlotBytes);
        std::vector<int16_t> d(1000);
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = static_cast<int16_t>(i == 0 ? k : 1000 - k);
        std::ofstream(dir.file(p.dataFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    }
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

// "gtvo.rec" of one plot "short" of 100 samples (its data from p0.dat).
void plotWindowWriteShortSet(const test::TempDir& dir) {
    RecHeader h;
    h.count = 1;
    h.samplesPerPlot = 100;
    h.period = 0.001;
    std::vector<uint8_t> idx(RecHeaderBytes + RecPlotBytes);
    encodeRecHeader(h, idx.data());
    RecPlot p;
    p.dataFile = "p0.dat";
    p.plotName = "short";
    encodeRecPlot(p, idx.data() + RecHeaderBytes);
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

// The lines of the viewer's log that report a reload of the record set.
std::vector<std::string> plotWindowReloadLines(const std::string& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("record set") != std::string::npos) lines.push_back(line);
    return lines;
}

plat::LParam plotWindowPoint(int x, int y) {
    return static_cast<plat::LParam>((y << 16) | (x & 0xFFFF));
}

} // namespace

TEST(GrafvueWindow, CursorsZoomAndUndoThroughMessages) {
    plat::ensureGuiApp();
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    plotWindowWriteSet(dir);
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 1000, 600}));
    w.show(plat::SwShow);
    w.reload(true, true);
    ASSERT_EQ(w.model.setCount(), 2);
    const plat::Rect pane = w.paneRect(0);
    const int width = pane.right - pane.left;
    ASSERT_GT(width, 100);

    // Left button: cursor 0 follows the mouse; right button: cursor 1.
    const int y = (pane.top + pane.bottom) / 2;
    w.sendMessage(plat::WmLButtonDown, plat::MkLButton, plotWindowPoint(pane.left + width / 10, y));
    w.sendMessage(plat::WmMouseMove, plat::MkLButton, plotWindowPoint(pane.left + width / 5, y));
    w.sendMessage(plat::WmLButtonUp, 0, plotWindowPoint(pane.left + width / 5, y));
    w.sendMessage(plat::WmRButtonDown, plat::MkRButton, plotWindowPoint(pane.left + width / 2, y));
    w.sendMessage(plat::WmRButtonUp, 0, plotWindowPoint(pane.left + width / 2, y));
    EXPECT_TRUE(w.model.cursors[0].shown && w.model.cursors[1].shown);
    EXPECT_EQ(w.model.cursors[0].sample, 1000 * (width / 5) / width);
    EXPECT_EQ(w.model.cursors[1].sample, 1000 * (width / 2) / width);

    w.sendMessage(plat::WmChar, 26, 0); // Ctrl+Z
    EXPECT_EQ(w.model.range, (SampleRange{w.model.cursors[0].sample == 0 ? 0 : 1000 * (width / 5) / width,
                                          1000 * (width / 2) / width + 1}));
    w.updateWindow();
    EXPECT_TRUE(w.model.undoZoom());
    EXPECT_EQ(w.model.range, (SampleRange{0, 1000}));
    w.sendMessage(plat::WmChar, 26, 0); // hidden cursors: nothing
    EXPECT_EQ(w.model.range, (SampleRange{0, 1000}));
    w.updateWindow();

    // The window's picture shows the curves: pixels of the plot colour in the pane.
    const plat::Bitmap img = w.grab();
    int coloured = 0;
    for (int x = pane.left; x < pane.right; ++x)
        for (int yy = pane.top; yy < pane.bottom; ++yy)
            if (img.pixel(x, yy) == plat::rgb(0x64, 0, 0)) ++coloured;
    EXPECT_GT(coloured, width / 2);

    // The exports: the zoomed range as text with time, the picture as a
    // bitmap file and printed to a PDF.
    w.model.cursors[0] = {true, 100};
    w.model.cursors[1] = {true, 199};
    w.sendMessage(plat::WmCommand, PlotCmdZoom, 0);
    ASSERT_EQ(w.model.range, (SampleRange{100, 200}));
    prompt.queuePath(dir.file("out.txt"));
    w.sendMessage(plat::WmCommand, PlotCmdExportTextTime, 0);
    std::ifstream text(dir.file("out.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[1].substr(0, 29), "Time(Sec)             plot0(s");
    EXPECT_EQ(lines[2].substr(0, 8), "0.100000");
    EXPECT_EQ(w.model.status1, "save to ( as text ): " + dir.file("out.txt"));
    prompt.queuePath(dir.file("shot.bmp"));
    w.sendMessage(plat::WmCommand, PlotCmdSaveBitmap, 0);
    const std::vector<uint8_t> bmp = test::fileBytes(dir.file("shot.bmp"));
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[2] | (bmp[3] << 8) | (bmp[4] << 16) | (bmp[5] << 24), static_cast<int>(bmp.size()));
    prompt.queuePdfPath(dir.file("print.pdf"));
    w.sendMessage(plat::WmCommand, PlotCmdPrint, 0);
    const std::vector<uint8_t> pdf = test::fileBytes(dir.file("print.pdf"));
    ASSERT_GT(pdf.size(), 100u);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF");

    // A bundle saved and opened again through the File commands.
    prompt.queuePath(dir.file("set.gpp"));
    w.sendMessage(plat::WmCommand, PlotCmdSaveBundle, 0);
    EXPECT_EQ(w.model.status1, "Save to: " + dir.file("set.gpp"));
    std::filesystem::remove(dir.file("p1.dat"));
    prompt.queuePath(dir.file("set.gpp"));
    w.sendMessage(plat::WmCommand, PlotCmdOpenBundle, 0);
    EXPECT_EQ(w.model.status1, "Load from: " + dir.file("set.gpp"));
    EXPECT_EQ(w.model.setCount(), 2);
    EXPECT_EQ(w.model.plots[1]->valid, 1);
    EXPECT_EQ(w.model.range, (SampleRange{0, 1000}));

    // Closing writes "kgraph.sav".
    w.sendMessage(plat::WmClose, 0, 0);
    EXPECT_EQ(test::fileBytes(dir.file("kgraph.sav")).size(), GraphSettingsBytes);
}

TEST(GrafvueWindow, ReloadEventAndStopKey) {
    plat::ensureGuiApp();
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    const std::string session = "grafvue-test-" + std::to_string(::getpid());
    test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
    plotWindowWriteSet(dir);
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 800, 500}));
    w.reload(true, true);
    w.model.cursors[0] = {true, 900};

    // Set twice while busy: one reload, the cursors clamped into the new set.
    plotWindowWriteShortSet(dir);
    plat::NamedEvent reloadEvent;
    ASSERT_TRUE(reloadEvent.open(GReloadEventName));
    reloadEvent.set();
    reloadEvent.set();
    w.pollEvents();
    EXPECT_EQ(w.model.setCount(), 1);
    EXPECT_EQ(w.model.cursors[0].sample, 99);
    EXPECT_TRUE(w.model.cursors[0].shown);
    plotWindowWriteSet(dir); // a second reload would take this set
    w.pollEvents();
    EXPECT_EQ(w.model.setCount(), 1);
    EXPECT_EQ(w.model.plots[0]->name, "short");

    // F12's first press goes to the caller; auto-repeats and keys without a caller do not.
    plat::ThreadMessageEndpoint own;
    ASSERT_TRUE(own.open());
    struct Case {
        uint32_t caller;
        plat::LParam keyData;
        bool forwarded;
    } cases[] = {{static_cast<uint32_t>(::getpid()), 0x580001, true},
                 {static_cast<uint32_t>(::getpid()), 0x40580001, false},
                 {0, 0x580001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyData);
        w.callerThread = c.caller;
        EXPECT_EQ(w.filterMessage(plat::WmKeyDown, plat::VkF12, c.keyData, 0, false), c.forwarded);
        plat::ThreadMessage m;
        const bool got = own.receive(m, c.forwarded ? 10000 : 0) == plat::WaitResult::Signalled;
        EXPECT_EQ(got, c.forwarded);
        if (got) {
            EXPECT_EQ(m.msg, static_cast<uint32_t>(plat::WmKeyDown));
            EXPECT_EQ(m.lParam, 0x580001);
        }
    }
    // F1's first press opens the help view on the viewer's page.
    EXPECT_FALSE(w.filterMessage(plat::WmKeyDown, plat::VkF1, 0x403B0001, 0, false)) << "an auto-repeat";
    EXPECT_EQ(w.helpView(), nullptr);
    EXPECT_TRUE(w.filterMessage(plat::WmKeyDown, plat::VkF1, HelpKeyData, 0, false));
    ASSERT_NE(w.helpView(), nullptr);
    EXPECT_EQ(std::filesystem::path(w.helpView()->currentPath()).filename().string(), HelpViewerPage);
    // 2033 from another process than the caller is dropped.
    w.callerThread = 1;
    EXPECT_TRUE(w.filterMessage(PlotViewerCloseMessage, 0, 0, ::getpid(), true));
    EXPECT_TRUE(w.alive());
    w.destroy();
    plat::NamedEvent::remove(GReloadEventName);
    plat::NamedEvent::remove(GFocusEventName);
}

int readOnlyFolder(const std::string&, plat::SaveStep step) {
    return step == plat::SaveStep::Create ? EROFS : 0;
}

// Settings that cannot be saved at the close are told in one box (before the
// loop ends, or it would not show) and the old file stays.
TEST(GrafvueWindow, CloseReportsSettingsItCannotSave) {
    plat::ensureGuiApp();
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    plotWindowWriteSet(dir);
    plat::ScriptedPrompt prompt;
    PlotWindow w;
    w.model.workDir = dir.path();
    ASSERT_TRUE(w.createMain({20, 20, 800, 500}));
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("kgraph.sav"), "old settings"));
    prompt.clear();
    plat::setSaveFaultHook(readOnlyFolder);
    w.sendMessage(plat::WmClose, 0, 0);
    plat::setSaveFaultHook(nullptr);
    EXPECT_FALSE(w.alive());
    const auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, SaveFailureCaption);
    EXPECT_NE(boxes[0].text.find(dir.file("kgraph.sav") + ": " + std::strerror(EROFS)), std::string::npos)
        << boxes[0].text;
    const std::vector<uint8_t> kept = test::fileBytes(dir.file("kgraph.sav"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old settings");
}

// A plot object that cannot be created during a reload ends the program with 100.
TEST(GrafvueWindow, FailedPlotCreationEndsWith100) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    plotWindowWriteSet(dir);
    EXPECT_EXIT(
        {
            plat::ensureGuiApp();
            test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
            test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
            const std::string session = "grafvue-fatal-" + std::to_string(::getpid());
            test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
            static plat::ScriptedPrompt prompt;
            // Kept reachable, not destroyed: the program ends with the window open.
            static PlotWindow* w = new PlotWindow;
            w->model.workDir = dir.path();
            if (w->createMain({20, 20, 800, 500})) {
                plat::NamedEvent::remove(GReloadEventName); // nothing left behind
                plat::NamedEvent::remove(GFocusEventName);
                setPlotCreationFailureAfter(1);
                w->reload(true, true);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(100), "");
}

// The program as a process: the reload event set twice while it is busy
// (stopped) gives one reload with the cursors clamped; the caller's close
// message ends it, and it writes its settings.
TEST(GrafvueWindow, ProgramReloadsOnceThenClosesOnTheCallersMessage) {
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    const std::string session = "grafvue-process-" + std::to_string(::getpid());
    test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
    test::ScopedEnv logLevel("KESTRA_LOG", "info");
    plotWindowWriteSet(dir);
    plat::ThreadMessageEndpoint own;
    ASSERT_TRUE(own.open());
    // The shell becomes the viewer (same pid) with its log in viewer.log.
    const int pid = plat::startProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>viewer.log", GRAFVUE_PROGRAM,
                                        "*3", "Process_id=" + std::to_string(::getpid())},
                                       dir.path().c_str());
    ASSERT_GT(pid, 0);
    plat::ChildProcess child(pid);
    const std::string log = dir.file("viewer.log");
    auto waitLines = [&](size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (plotWindowReloadLines(log).size() < n && std::chrono::steady_clock::now() < end &&
               !child.ended())
            child.waitFor(20);
        return plotWindowReloadLines(log).size() >= n;
    };
    if (!waitLines(1)) ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitLines(1)) << "the viewer reported no start";
    EXPECT_NE(plotWindowReloadLines(log)[0].find("loaded: 2 plots of 1000 samples, cursors at 500 and 250"),
              std::string::npos);
    {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        plotWindowWriteShortSet(dir);
        plat::NamedEvent reload;
        const bool opened = reload.open(GReloadEventName);
        if (opened) {
            reload.set();
            reload.set();
        }
        ::kill(pid, SIGCONT);
        ASSERT_TRUE(opened);
    }
    if (!waitLines(2)) ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitLines(2)) << "no reload";
    EXPECT_NE(plotWindowReloadLines(log)[1].find("loaded: 1 plots of 100 samples, cursors at 99 and 99"),
              std::string::npos)
        << plotWindowReloadLines(log)[1];
    // The program is ready for thread messages once a post reaches it. Its
    // endpoint's file alone does not say so: a dead process with the same
    // id may have left one, which the program replaces when it opens its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool posted = false;
    while (!(posted = plat::postThreadMessage(pid, PlotViewerCloseMessage, 0, 0)) &&
           std::chrono::steady_clock::now() < deadline && !child.ended())
        child.waitFor(20);
    if (!posted) ::kill(pid, SIGKILL);
    ASSERT_TRUE(posted);
    if (child.waitFor(60000) != plat::WaitResult::Signalled) {
        ::kill(pid, SIGKILL);
        child.waitFor(-1);
        FAIL() << "the viewer did not close";
    }
    EXPECT_EQ(child.exitCode(), 0);
    // The two sets of the event gave one reload.
    EXPECT_EQ(plotWindowReloadLines(log).size(), 2u);
    plat::NamedEvent::remove(GReloadEventName);
    plat::NamedEvent::remove(GFocusEventName);
    const std::vector<uint8_t> saved = test::fileBytes(dir.file("kgraph.sav"));
    ASSERT_EQ(saved.size(), GraphSettingsBytes);
    const GraphSettings s = parseGraphSettings(saved.data(), saved.size());
    EXPECT_EQ(s.viewCount, 3); // from the command line
}
#endif

#ifdef GRAFVUE_WITH_WINDOW
TEST(GrafvueWindow, MainProgramStartsTheViewerThenBringsItForward) {
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    const std::string session = "grafvue-start-" + std::to_string(::getpid());
    test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
    test::ScopedEnv viewer(PlotViewerSetting, GRAFVUE_PROGRAM);
    plotWindowWriteSet(dir);
    // The viewer reads the record set of the directory it starts in: ours.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    setPlotViewerFinder(findPlotViewerProgram);
    ASSERT_EQ(startPlotViewer(""), 0);
    std::filesystem::current_path(before);
    const int pid = plotViewerSlot().process.load();
    ASSERT_GT(pid, 0);
    std::string endpoint;
    ASSERT_TRUE(plat::threadMessagePath(pid, endpoint));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(endpoint) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(endpoint));
    // A second start only brings the running viewer forward: it takes the focus event.
    EXPECT_EQ(startPlotViewer(""), 1);
    plat::NamedEvent focus;
    ASSERT_TRUE(focus.open(GFocusEventName));
    const auto focusDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < focusDeadline) {
        // The viewer polls the event; once it took the signal, a set here posts again.
        taken = focus.wait(0) != plat::WaitResult::Signalled;
        if (!taken) {
            focus.set();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(stopThread(plotViewerSlot(), PlotViewerCloseMessage, 60000), 0);
    closePlotViewerEvents();
    setPlotViewerFinder(nullptr);
    EXPECT_EQ(test::fileBytes(dir.file("kgraph.sav")).size(), GraphSettingsBytes);
    plat::NamedEvent::remove(GReloadEventName);
    plat::NamedEvent::remove(GFocusEventName);
}
#endif
