// The stand-ins of the later subsystems: the docked editor and scope are real
// child windows of their classes; an unmodified diagram never asks to save; the sample rate
// falls back to the database's default.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ksl_launch.h"
#include "comm/xnr_int.h"
#include "firmware/firmware_services.h"
#include "grafvue/grafvue_services.h"
#include "kslc/kslc_services.h"
#include "mainwin/service_notice.h"
#include "platform/sys/last_error.h"
#include "platform/sys/user_prompt.h"
#include "scope/scope_obj.h"
#include "scope/scope_services.h"
#include "temp_dir.h"
#include "tests/tools/standin_client.h"
#include "toolkit/os_error.h"
#include "tuning/tuning_services.h"

namespace {

// One message caught by the fixture's sink, kept with its colour so that a test can look at what
// the user would have been told.
struct Notice {
    std::string text;
    uint32_t colour;
};

// Collects notices and message boxes for all the tests of this fixture, so that a test can also
// prove that nothing was said.
class Services : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        // The lambda holds a pointer to this fixture. TearDown has to take the sink away again, or
        // a later notice would write into a destroyed object.
        setServiceNoticeSink([this](const std::string& text, uint32_t colour) {
            notices.push_back({text, colour});
        });
    }
    void TearDown() override { setServiceNoticeSink({}); }

    plat::ScriptedPrompt prompt;
    std::vector<Notice> notices;
};

// A class with a background, as the start-up registers it.
void registerClass(const char* name, plat::Colorref background) {
    // Returns when the name is already known, so the tests can run in any order in one process.
    // The first registration wins, and a different background given later has no effect.
    if (plat::findWindowClass(name)) return;
    plat::WindowClass wc;
    wc.name = name;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(background);
    plat::registerWindowClass(wc);
}

TEST_F(Services, EditorAndScopeAreChildWindowsOfTheirClasses) {
    registerClass(AlgEditorClassName, plat::rgb(255, 255, 205));
    registerClass(ScopeClassName, plat::rgb(212, 208, 200));
    plat::Window host;
    plat::CreateParams hostParams;
    // Large enough for the scope, which is placed at x = 100 with a width of 300 and a height of
    // 200.
    hostParams.rect = {0, 0, 600, 400};
    ASSERT_TRUE(host.create(hostParams));
    host.show(plat::SwShowNormal);

    BaseSimuWin editor(nullptr, nullptr);
    plat::CreateParams ep;
    ep.className = AlgEditorClassName;
    ep.style = plat::WsChild | plat::WsVisible;
    ep.rect = AlgEditorCreateRect;
    ep.parent = &host;
    ASSERT_TRUE(editor.create(ep));

    ScopeTool scope(nullptr, &host, ScopeMainMode, ScopeMainBufferSamples, 0, ScopeBackground, 0);
    // The scope has its own creation method, which reports success by a non-zero result, unlike
    // the bool of the editor's create.
    ASSERT_NE(scope.createWindow(ScopeClassName, ScopeTitle, plat::WsChild | plat::WsVisible,
                                 {100, 0, 300, 200}, &host, ScopeFirstToolId, ScopeToolBitmap),
              0);

    struct Case {
        const char* name;
        plat::Window* window;
        plat::Colorref background;
    };
    const Case cases[] = {
        // The editor starts in run mode: its diagram is white.
        {"editor", &editor, plat::White},
        {"scope", &scope, plat::rgb(212, 208, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.window->parent(), &host);
        EXPECT_TRUE(c.window->isVisible());
        c.window->invalidate();
        // Paints at once instead of waiting for a message loop, which this test does not run.
        // Without it the backing store could be read before the window has drawn itself.
        c.window->updateWindow();
        const plat::Rect r = c.window->clientRect();
        // The right and bottom edges lie just outside the client area, so subtracting 2 gives a
        // point inside the corner: (298, 198) in an area of 300 by 200. The point is also well
        // away from the editor's buttons at the top left.
        EXPECT_EQ(c.window->backingStore().pixel(r.right - 2, r.bottom - 2), c.background);
        if (c.window == &scope) {
            // The scope shows its panes: the first channel's is a visible child.
            ASSERT_NE(scope.pane(0), nullptr);
            EXPECT_TRUE(scope.pane(0)->isVisible());
            continue;
        }
        // The editor shows its four tool buttons in the top-left corner.
        for (int k = 0; k < 4; ++k) {
            ASSERT_NE(editor.toolButton(k), nullptr);
            EXPECT_TRUE(editor.toolButton(k)->isVisible());
            // The buttons stand side by side, 18 pixels apart: 0, 18, 36 and 54.
            EXPECT_EQ(editor.toolButton(k)->rectInParent().left, 18 * k);
        }
    }
    // Neither window may fall back on a "not available" notice while it is created or drawn.
    EXPECT_TRUE(notices.empty());
}

TEST_F(Services, EditorKeepsTheStateTheMainWindowReads) {
    BaseSimuWin editor(nullptr, nullptr);
    // Unmodified: Yes at once, without a question, whatever the buttons.
    EXPECT_EQ(editor.querySave(plat::MbYesNoCancel), plat::IdYes);
    // Checks that the Yes came without a box, since an answer scripted into the prompt would look
    // the same to the caller.
    EXPECT_TRUE(prompt.boxes().empty());

    EXPECT_FALSE(editor.isFloating());
    editor.toggleFloat();
    EXPECT_TRUE(editor.isFloating());
    editor.toggleFloat();
    EXPECT_FALSE(editor.isFloating());

    editor.SetEditMode(1, 0);
    // The mode is set to 1 first so that the toggle has something to turn back: 1 becomes 0.
    EXPECT_EQ(editor.editMode(), 1);
    editor.toggleEditMode();
    EXPECT_EQ(editor.editMode(), 0);

    ScopeTool scope(nullptr, nullptr, ScopeMainMode, ScopeMainBufferSamples, 0, ScopeBackground, 0);
    scope.setTimeScale(0.01);
    // The requested 0.01 is below the smallest allowed scale, so the scope holds the minimum
    // instead of the value it was given.
    EXPECT_DOUBLE_EQ(scope.timeScale(), ScopeMinTimeScaleSec);
    scope.setChannelName(1, ScopeMainChannel1);
    // Valid channels run from 0 to ScopeMaxChannels - 1, so this index is the first one beyond
    // them. The name must be dropped, and reading it back gives an empty text.
    scope.setChannelName(ScopeMaxChannels, "beyond");
    EXPECT_EQ(scope.channelName(1), "vel_ff");
    EXPECT_EQ(scope.channelName(ScopeMaxChannels), "");
    EXPECT_EQ(scope.onReply(0, {}), 0); // every answer goes to the driver
}

TEST_F(Services, RunLampFollowsTheAxisPrefix) {
    AxisVarTable table;
    AlgRun lamp(nullptr, AlgRunName, 0, AlgRunRow, 0, AlgRunBitmaps[0], AlgRunBitmaps[1], AlgRunBitmaps[2]);
    // Without an editor there is no main window to take the table from.
    lamp.rebindTable(&table);
    // The prefix is put in front of the name as it stands, with nothing added between: "X_" gives
    // "X_alg_run" and "Y" gives "Yalg_run".
    for (const char* prefix : {"X_", "Y"}) {
        SCOPED_TRACE(prefix);
        table.bindAxis(0, prefix);
        // The table gets its prefix before the lamp binds, as the name is expected to follow the
        // prefix of this round and not of the one before.
        lamp.bind();
        EXPECT_EQ(lamp.variableName(), std::string(prefix) + "alg_run");
        EXPECT_FALSE(lamp.resolved()); // no network object: nothing to look up
    }
}

TEST_F(Services, SampleRateFallsBackToTheDefault) {
    // With no network object there is no database to ask, and the default of 20000 must come back
    // rather than a null pointer being followed.
    EXPECT_DOUBLE_EQ(getSlaveSampleRate(0, nullptr, "X"), 20000.0);

    test::TempDir dir;
    ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
    // A database directory without files: no slave is defined.
    XnrInt net(false, "", dir.path() + "/", dir.file("com.sav"), dir.file("wddb.sav"));
    // The cast gives both entries the type const char*; a bare nullptr beside a string literal
    // would leave the list without a common type.
    for (const char* prefix : {static_cast<const char*>(nullptr), "X"}) {
        SCOPED_TRACE(prefix != nullptr ? prefix : "no prefix");
        EXPECT_DOUBLE_EQ(getSlaveSampleRate(0, &net, prefix), 20000.0);
        // A high slave number must get the same default as slave 0, with a prefix and without one.
        EXPECT_DOUBLE_EQ(getSlaveSampleRate(40, &net, prefix), 20000.0);
    }
}

TEST_F(Services, PlotViewerStartsOnceThenComesForward) {
    test::TempDir dir;
    ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
    const std::string log = dir.file("viewer.log");
    const std::string viewer = dir.file("grafvue");
    {
        std::ofstream script(viewer);
        script << "#!/bin/sh\nexec '" << test::standinPath() << "' --log '" << log
               << "' --receive --note \"$@\"\n";
    }
    ASSERT_EQ(::chmod(viewer.c_str(), 0700), 0);
    setPlotViewerFinder(findPlotViewerProgram);

    // No viewer configured and none on PATH: one notice, nothing started.
    ::unsetenv(PlotViewerSetting);
    // Copied into a string before PATH is changed, because the pointer from getenv may no longer
    // be valid after setenv.
    const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    ::setenv("PATH", dir.file("nothing-here").c_str(), 1);
    // Returns 0 here as it does after a real start, so the notice is what tells the two apart.
    EXPECT_EQ(startPlotViewer(""), 0);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Graph plot view: not available in this version");

    ::setenv(PlotViewerSetting, viewer.c_str(), 1);
    ASSERT_EQ(startPlotViewer(""), 0); // started, not only brought forward
    // The viewer is another process writing its log in its own time, so the test waits for the
    // ready line before it looks for the start line.
    ASSERT_TRUE(test::waitForLine(log, "ready"));
    EXPECT_NE(test::findLine(log, "start ").find("|--note|Process_id=" + std::to_string(::getpid())),
              std::string::npos);

    // While it runs, a second start only brings it forward.
    ASSERT_TRUE(openPlotViewerEvents());
    // Cleared first, so that the signal found below must come from the second start.
    GFocusEvent.reset();
    EXPECT_EQ(startPlotViewer(""), 1);
    // A wait of 0 does not block: the event has to be set by the time startPlotViewer returns.
    EXPECT_EQ(GFocusEvent.wait(0), plat::WaitResult::Signalled);
    // Still one start line in the log, so the second call launched no other process.
    EXPECT_EQ(test::countLines(log, "start "), 1);

    // The viewer is ended before the events are closed and before the directory with its script
    // and log is removed.
    EXPECT_EQ(stopThread(plotViewerSlot(), PlotViewerCloseMessage), 0);
    closePlotViewerEvents();
    ::unsetenv(PlotViewerSetting);
}

// Messages of the compile workflow count only from the programs this process
// started; an editor's end is left to the other handlers.
TEST_F(Services, CompileMessagesCountOnlyFromTheStartedPrograms) {
    // Three different ids, so that a case can send the same message as the compiler, as the editor
    // or as a stranger.
    constexpr int CompilerPid = 424242, EditorPid = 434343, ForeignPid = 999999;
    ProgramSlot& compiler = kslCompilerSlot();
    // The slot is filled by hand to look like a running compiler; no program is started for this
    // test.
    compiler.processId = compiler.threadId = CompilerPid;
    compiler.process.store(CompilerPid);
    ProgramSlot& editor = kslEditorSlot(3);
    struct Case {
        const char* name;
        uint32_t msg;
        int pid;
        int handled;
        size_t notices;
        int editorId; // the editor slot's process id afterwards
    };
    // The last number shows whether the editor's slot was released: it becomes -1 when the editor
    // itself reports its end, and stays as it was when the same message comes from a stranger or
    // from the compiler.
    const Case cases[] = {
        {"a foreign load request (mode 5) starts nothing", MsgLoadAfterCompile, ForeignPid, 1, 0, EditorPid},
        {"a foreign editor end", MsgEditorClosed, ForeignPid, 0, 0, EditorPid},
        {"an editor end sent by the compiler", MsgEditorClosed, CompilerPid, 0, 0, EditorPid},
        {"the compiler's run end", MsgCompileRunEnded, CompilerPid, 1, 0, EditorPid},
        {"the compiler's source line (no stored source)", MsgShowSourceLine, CompilerPid, 1, 0, EditorPid},
        {"the editor's own end", MsgEditorClosed, EditorPid, 0, 0, -1},
        {"another message", 3333, CompilerPid, 0, 0, EditorPid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        // Filled again for every case, because the editor's own end empties the slot and the case
        // after it expects a running editor.
        editor.processId = editor.threadId = EditorPid;
        editor.process.store(EditorPid);
        plat::ThreadMessage m;
        m.msg = c.msg;
        m.wParam = 5;
        m.senderPid = c.pid;
        // A result of 1 means the message is used up, as for the foreign load request that is
        // swallowed without effect. With 0 it is left for the other handlers, even when the
        // editor's slot was cleared on the way.
        EXPECT_EQ(handleCompilerMessage(m, nullptr), c.handled);
        EXPECT_EQ(notices.size(), c.notices);
        EXPECT_EQ(editor.processId, c.editorId);
    }
    // The slots are reached by reference and outlast this test, so the invented editor and the
    // compiler's process value are cleared for the tests that follow.
    resetKslSourceSlot(3);
    compiler.process.store(0);
}

TEST_F(Services, CompilerCommandLineKeepsBlanksBetweenStars) {
    KslcCommandLine line;
    line.mainSource = "/a b/main.ksl";
    line.mode = KslcCompareAsk;
    line.dbDir = "/x y/";
    line.dbFile = "system.xnr";
    line.threadId = 1234;
    line.slave = 3;
    // The stars enclose the source, the directory and the database name, so the blanks in "/a
    // b/main.ksl" and "/x y/" do not split them. The numbers outside are the mode (2), the thread
    // id (1234), a field left at 0 here, and the slave (3), in that fixed order.
    EXPECT_EQ(formatKslcCommandLine("kslc", line), "kslc */a b/main.ksl* 2 */x y/* *system.xnr* 1234 0 3");
}

} // namespace

TEST(AlgoServices, BlockTypeHelpTopicIsTheDisplayNameUpToItsComma) {
    struct Case {
        int type;
        const char* topic;
    };
    // Types 11, 61 and -1 must give an empty topic, so a caller can ask for any number, negative
    // ones included. Blanks inside a name are kept, as in "Low pass 1ord".
    const Case cases[] = {{0, "Vobjel"}, {6, "Integral"}, {26, "Low pass 1ord"}, {11, ""}, {60, "Comments"},
                          {61, ""},      {-1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(blockTypeHelpTopic(c.type), c.topic);
    }
}
