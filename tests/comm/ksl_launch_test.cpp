// Compiler, editor and log viewer launch against the stand-in program, which
// logs its arguments, working directory and the thread messages it receives.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/comhand.h"
#include "comm/ksl_launch.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/tools/standin_client.h"

std::string launchReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "args=" part of the n-th start line of `log`.
std::string launchArgs(const std::string& log, int n = 1) {
    int seen = 0;
    for (const auto& l : test::readLines(log))
        if (l.rfind("start ", 0) == 0 && ++seen == n) return l.substr(l.find(" args=") + 6);
    return "";
}

int launchPid(const std::string& log, int n = 1) {
    int seen = 0;
    for (const auto& l : test::readLines(log))
        if (l.rfind("start pid=", 0) == 0 && ++seen == n) return std::atoi(l.c_str() + 10);
    return 0;
}

// Index of the first line beginning with `prefix`, or -1.
int launchLineIndex(const std::string& log, const std::string& prefix) {
    const auto lines = test::readLines(log);
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].rfind(prefix, 0) == 0) return static_cast<int>(k);
    return -1;
}

// Ends the slot's program, if one runs, and waits for its watcher.
void launchEndProgram(ProgramSlot& slot) {
    const int pid = slot.process.load();
    if (pid > 0) ::kill(pid, SIGKILL);
    if (slot.watcher != nullptr) {
        slot.watcher->joinFor(-1);
        slot.watcher.reset();
    }
}

class KslLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        // "ZEditEvent" of this test and its stand-ins only: tests running
        // side by side would set each other's.
        ::setenv("KESTRA_SESSION", ("launch" + std::to_string(::getpid())).c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        driver = std::make_unique<COMHAND>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        setKslCompilerProgram(test::standinPath());
        setKslEditorProgram(test::standinPath());
        // A sanitizer build of the stand-in can take longer than the usual
        // second to start on a loaded machine; the file message must not be
        // lost to that.
        setKslEditorReadyWaitMs(30000);
    }
    void TearDown() override {
        // The slots are process-wide: a stand-in left running keeps its
        // watcher thread alive into the next tests, and a later test that
        // forks would fork a process with that thread in it.
        for (int slave = 0; slave < KslSlaves; ++slave)
            launchEndProgram(kslEditorSlot(slave));
        launchEndProgram(kslCompilerSlot());
        driver.reset();
        setKslEditorReadyWaitMs(KslEditorReadyMs);
        ::unsetenv("KESTRA_SESSION");
        ::unsetenv("STANDIN_OPTIONS");
    }
    // The stand-ins started next log to `log`; an editor signals "ZEditEvent"
    // when it is ready, the compiler never does.
    void standinLogsTo(const std::string& log, bool editor = true) {
        std::string options = "--log " + log + " --receive --exit-after 30000";
        if (editor) options += std::string(" --set-event ") + KslEditorEvent;
        ::setenv("STANDIN_OPTIONS", options.c_str(), 1);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::unique_ptr<COMHAND> driver;
};

TEST_F(KslLaunchTest, CompilerGetsTheStarredLineInTheProgramDirectory) {
    const std::string log = dir.file("compiler.log");
    standinLogsTo(log, false);
    ASSERT_EQ(driver->compileKsl(root + "X/prog/main src.ksl", 0, 2, 1), 1);
    ASSERT_TRUE(test::waitForLine(log, "ready"));
    // Four slaves: the single-slave file of slave 0 is passed; the database
    // directory and the source keep their blanks inside their stars.
    EXPECT_EQ(launchArgs(log), "*" + root + "X/prog/main src.ksl*|2|*" + root + "*|*SingleSlave.xnr*|" +
                                   std::to_string(::getpid()) + "|1|0");
    EXPECT_EQ(launchReadFile(root + "SingleSlave.xnr"), "X 0 prog\n");
    EXPECT_NE(test::findLine(log, "start ").find(" cwd=" + root + "X/prog "), std::string::npos);
    EXPECT_EQ(kslCurrentSource(0), root + "X/prog/main src.ksl");
    const int first = launchPid(log);
    EXPECT_EQ(kslCompilerSlot().processId, first); // the slot exposes the started pid
    EXPECT_EQ(kslMessageSource(first), KslSlaves);
    EXPECT_EQ(kslMessageSource(::getpid()), -1);

    // A new compile asks the running compiler to close first.
    ASSERT_EQ(driver->compileKsl(root + "X/prog/main src.ksl", 0, 0, 0), 1);
    ASSERT_TRUE(test::waitForLine(log, "ready", 5000, 2));
    const int closeAt = launchLineIndex(log, "msg 2033 0 0");
    ASSERT_GE(closeAt, 0);
    EXPECT_LT(closeAt, launchLineIndex(log, "start pid=" + std::to_string(launchPid(log, 2))));
    EXPECT_TRUE(test::waitReaped(first));
    EXPECT_EQ(kslMessageSource(first), -1);

    // One slave defined: the system file itself is passed.
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog"}, false);
    driver->loadNetworkDb(false);
    ASSERT_EQ(driver->compileKsl("m.ksl", 0, 1, 0), 1);
    ASSERT_TRUE(test::waitForLine(log, "ready", 5000, 3));
    EXPECT_EQ(launchArgs(log, 3),
              "*m.ksl*|1|*" + root + "*|*system.xnr*|" + std::to_string(::getpid()) + "|0|0");
    driver.reset(); // closes the compiler
    EXPECT_TRUE(test::waitForLine(log, "exit 0", 5000, 3));
}

// The compiler's last messages ("load after compile") are posted as it exits
// and may be handled after its watcher has seen the end: they are still its
// own, until another compile starts.
TEST_F(KslLaunchTest, TheLastCompilersMessagesCountAfterItsEnd) {
    const std::string log = dir.file("compiler.log");
    standinLogsTo(log, false);
    ASSERT_EQ(driver->compileKsl(root + "X/prog/main src.ksl", 0, 2, 1), 1);
    ASSERT_TRUE(test::waitForLine(log, "ready"));
    const int pid = launchPid(log);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_NE(kslCompilerSlot().watcher, nullptr);
    ASSERT_TRUE(kslCompilerSlot().watcher->joinFor(60000)); // it has seen the end
    EXPECT_EQ(kslCompilerSlot().process.load(), 0);
    EXPECT_EQ(kslMessageSource(pid), KslSlaves);
    EXPECT_EQ(kslMessageSource(::getpid()), -1);
}

// A compiler chosen in a directory with blanks is started from that path,
// with the fields after it as they always are.
TEST_F(KslLaunchTest, ACompilerPathWithBlanksStaysOneArgument) {
    const std::string log = dir.file("compiler.log");
    standinLogsTo(log, false);
    std::filesystem::create_directories(dir.file("my tools"));
    std::filesystem::create_symlink(test::standinPath(), dir.file("my tools/kslc"));
    setKslCompilerProgram(dir.file("my tools/kslc"));
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog"}, false);
    driver->loadNetworkDb(false);
    ASSERT_EQ(driver->compileKsl("m.ksl", 0, 0, 0), 1);
    ASSERT_TRUE(test::waitForLine(log, "ready"));
    EXPECT_EQ(launchArgs(log),
              "*m.ksl*|0|*" + root + "*|*system.xnr*|" + std::to_string(::getpid()) + "|0|0");
}

TEST_F(KslLaunchTest, AMissingProgramDirectoryStartsNothing) {
    const std::string log = dir.file("compiler.log");
    standinLogsTo(log);
    std::filesystem::remove_all(root + "X/prog3");
    EXPECT_EQ(driver->compileKsl("m.ksl", 3, 0, 0), 0);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Fail to open directory: " + root + "X/prog3/");
    EXPECT_NE(prompt.boxes()[0].style & plat::MbIconError, 0u);
    EXPECT_EQ(kslCompilerSlot().process.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(KslLaunchTest, EditorForms_RunningEditor_AndTheCompileMessagesInOrder) {
    const std::string elog = dir.file("editor.log");
    const std::string clog = dir.file("compiler.log");
    xnrfix::writeLines(root + "X/prog/prog.fst", {"main.ksl", "inc.ksl"}, false);
    standinLogsTo(elog);
    // The main source opens the source list in the option form.
    EXPECT_EQ(setKslSourceName(root + "X/prog/MAIN.KSL", 0, *driver, 7), 1);
    ASSERT_TRUE(test::waitForLine(elog, "ready"));
    EXPECT_EQ(launchArgs(elog), "-o|" + root + "X/prog/prog.fst*|" + std::to_string(::getpid()) + "|0|7");
    EXPECT_TRUE(test::waitForLine(elog, "msg 2038 0 0"));
    const int editor = launchPid(elog);
    EXPECT_EQ(kslEditorSlot(0).processId, editor);
    EXPECT_EQ(kslMessageSource(editor), 0);

    // Asked again while it runs: only 2026 with our id, nothing started.
    EXPECT_EQ(driver->runKslEditor(root + "X/prog/inc.ksl", root + "X/prog/", 0, 1, 0), 1);
    EXPECT_TRUE(test::waitForLine(elog, "msg 2026 " + std::to_string(::getpid()) + " 0"));

    // A compile tells the slave's editor before (2025) and after (2039 with
    // the compiler's id) the start.
    standinLogsTo(clog, false);
    ASSERT_EQ(driver->compileKsl(root + "X/prog/main.ksl", 0, 0, 0), 1);
    ASSERT_TRUE(test::waitForLine(clog, "ready"));
    const std::string started = "msg 2039 " + std::to_string(launchPid(clog)) + " 0";
    ASSERT_TRUE(test::waitForLine(elog, started));
    EXPECT_LT(launchLineIndex(elog, "msg 2025 0 0"), launchLineIndex(elog, started));

    // An include file of another slave: the plain form, its blank kept in one argument.
    standinLogsTo(elog);
    EXPECT_EQ(setKslSourceName(root + "X/prog3/inc file.ksl", 3, *driver, 0), 0);
    ASSERT_TRUE(test::waitForLine(elog, "ready", 5000, 2));
    EXPECT_EQ(launchArgs(elog, 2), root + "X/prog3/inc file.ksl");
    // Its ready signal, not another program's, let the file message go.
    EXPECT_TRUE(test::waitForLine(elog, "msg 2038 0 0", 5000, 2));

    // The editor reports its end: the slot is idle again.
    resetKslSourceSlot(3);
    EXPECT_EQ(kslEditorSlot(3).processId, -1);
    EXPECT_EQ(kslMessageSource(launchPid(elog, 2)), -1);

    // The driver's end asks the editors to close (2033). It waits only a
    // short while for each, so a slow editor may still be reading it.
    driver.reset();
    EXPECT_TRUE(test::waitForLine(elog, "msg 2033 0 0"));
    EXPECT_TRUE(test::waitReaped(editor));
    // The slave-3 editor, forgotten by its slot, is closed here: it would
    // otherwise hold the test's output open until its own end.
    const int forgotten = launchPid(elog, 2);
    EXPECT_TRUE(plat::postThreadMessage(forgotten, KslMsgCompilerClose, 0, 0));
    EXPECT_TRUE(test::waitReaped(forgotten));
}

TEST_F(KslLaunchTest, LogViewerGetsTheStarredHistoryFile) {
    const std::string tools = dir.file("tools");
    std::filesystem::create_directories(tools);
    std::filesystem::create_symlink(test::standinPath(), tools + "/evtrail");
    ::setenv("TVO_PATH", tools.c_str(), 1);
    const std::string log = dir.file("viewer.log");
    ::setenv("STANDIN_OPTIONS", ("--log " + log + " --receive --exit-after 30000").c_str(), 1);
    driver->runLogViewer();
    ASSERT_TRUE(test::waitForLine(log, "ready"));
    EXPECT_EQ(launchArgs(log), "*" + hisLogFilePath(driver->historySettings()) + "*");
    driver->runLogViewer(); // running: told again instead of a second start
    EXPECT_TRUE(test::waitForLine(log, "msg 3025"));
    driver.reset();
    EXPECT_TRUE(test::waitForLine(log, "msg 3024"));
    ::unsetenv("TVO_PATH");
}

// The tool programs load the database again after a reload (not after a
// plain load); the log viewer shows the log again after a save.
TEST_F(KslLaunchTest, ToolsHearOfAReloadAndTheLogViewerOfASave) {
    const std::string tools = dir.file("tools");
    std::filesystem::create_directories(tools);
    for (const char* name : {"wintvo", "evtrail"})
        std::filesystem::create_symlink(test::standinPath(), tools + "/" + name);
    ::setenv("TVO_PATH", tools.c_str(), 1);
    ASSERT_EQ(driver->openLocalNet(0), 0); // the tools' relay, on a free port
    const std::string toolLog = dir.file("tool.log");
    const std::string viewerLog = dir.file("viewer.log");
    ::setenv("STANDIN_OPTIONS", ("--log " + toolLog + " --receive --exit-after 30000").c_str(), 1);
    ASSERT_EQ(driver->runToolProcess("wintvo", 0), 0);
    ASSERT_TRUE(test::waitForLine(toolLog, "ready"));
    ::setenv("STANDIN_OPTIONS", ("--log " + viewerLog + " --receive --exit-after 30000").c_str(), 1);
    driver->runLogViewer();
    ASSERT_TRUE(test::waitForLine(viewerLog, "ready"));
    HisParamRecord p = driver->historySettings();
    std::snprintf(p.fileName, sizeof p.fileName, "%s", dir.file("h.log").c_str());
    driver->setHistorySettings(p);
    ASSERT_EQ(driver->createHistory(), 0);

    driver->loadNetworkDb(false);
    driver->loadNetworkDb(true);
    driver->saveHistory();
    // Messages arrive in order: once the close request is there, all are.
    driver.reset();
    ASSERT_TRUE(test::waitForLine(toolLog, "msg 3024"));
    ASSERT_TRUE(test::waitForLine(viewerLog, "msg 3024"));
    EXPECT_EQ(test::countLines(toolLog, "msg 3026"), 1);
    EXPECT_EQ(test::countLines(toolLog, "msg 3026 0 0 "), 1);
    EXPECT_EQ(test::countLines(viewerLog, "msg 3025"), 1);
    EXPECT_EQ(test::countLines(viewerLog, "msg 3025 0 0 "), 1);
    ::unsetenv("TVO_PATH");
}

TEST(KslLaunchSplitTest, StarredFieldsStayOneArgument) {
    EXPECT_EQ(splitStarredLine("kslc *a b.ksl* 2  *x y/* *f.xnr* 1 0 3"),
              (std::vector<std::string>{"kslc", "*a b.ksl*", "2", "*x y/*", "*f.xnr*", "1", "0", "3"}));
    EXPECT_EQ(splitStarredLine("  p  q "), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(splitStarredLine("p *open end"), (std::vector<std::string>{"p", "*open end"}));
}
