// The printl line store and the interpreter: the edge table, the ring's
// overflow count, the disabled store, and path confinement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/comhand.h"
#include "comm/printl.h"
#include "comm/record_sessions.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"

struct PrintlOut {
    std::string text;
    uint32_t colour;
};

// Collects what the store and the interpreter print. The text is copied into a std::string, so the
// pointer need only be valid during the call.
class PrintlRecorder : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int) override { lines.push_back({text, colour}); }
    std::vector<PrintlOut> lines;
};

struct PrintlStartCall {
    std::vector<std::string> names;
    int rate;
    int samples;
    std::string file;
    int appendMode;
};

// A record window driven by its public fields: a test sets `status` and `startError` to choose how
// the window answers, then reads `starts`, `stops` and `syncs` to see what reached it.
class PrintlFakeRecWin : public RecordWindow {
  public:
    explicit PrintlFakeRecWin(int id) : id_(id) {}
    int recordId() const override { return id_; }
    int slave() const override { return 0; }
    // Status 2 is the one value that counts as busy; getRecordStatus hands out the same field, so
    // both answers agree.
    bool busy() const override { return status == 2; }
    void setStopping(bool) override {}
    int getRecordStatus(long& count) override {
        count = 0;
        return status;
    }
    void syncUpdVarsCheck() override { ++syncs; }
    void onUpdVarsCheck() override {}
    void requestStop() override { ++stops; }
    void saveSettings() override {}
    // The call is logged before the result is chosen, so a failed start also appears in `starts`.
    // An empty startError gives 0 for success; any other text is passed back through `error` with
    // 1.
    int startRecord(const std::vector<std::string>& names, int rate, int samples, const std::string& file,
                    std::string& error, int appendMode) override {
        starts.push_back({names, rate, samples, file, appendMode});
        error = startError;
        return startError.empty() ? 0 : 1;
    }
    void checkVariables() override {}
    void updateTitle() override {}
    void dockInTab(RecordTable&) override {}
    void bringForward() override {}

    int status = 0;
    int syncs = 0;
    int stops = 0;
    std::string startError;
    std::vector<PrintlStartCall> starts;

  private:
    int id_;
};

class PrintlFakeServices : public RecordServices {
  public:
    // Ownership goes to the caller and `last` keeps a plain pointer, valid only while the driver
    // holds the window. It stays null until a window is asked for, which lets a test prove that
    // none was opened.
    std::unique_ptr<RecordWindow> createRecordWindow(COMHAND&, int session, uintptr_t, bool) override {
        auto w = std::make_unique<PrintlFakeRecWin>(session);
        last = w.get();
        return w;
    }
    std::unique_ptr<RecordTable> createRecordTable(COMHAND&, uintptr_t, int) override { return nullptr; }
    void recordThreadStep(COMHAND&, RecordWindow&, int) override {}
    void closePlotViewer() override {}
    PrintlFakeRecWin* last = nullptr;
};

class PrintlTest : public ::testing::Test {
  protected:
    // CTRL_ABS_PATHS is cleared first, so neither the caller's environment nor an earlier test
    // that ended early can change which paths are accepted.
    void SetUp() override {
        ::unsetenv("CTRL_ABS_PATHS");
        setRecordServices(&services);
        const std::string root = xnrfix::writeStandardDb(dir.path(), false);
        driver = std::make_unique<COMHAND>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        // The poster only notes the message and reports success. Nothing is executed until a test
        // passes the noted slot to dispatch(), which keeps storing and running apart.
        store().setPoster([this](uint32_t window, uint32_t message, uintptr_t slot) {
            posts.push_back({window, message, slot});
            return true;
        });
        store().setFileStore(true, 77, 13034);
    }
    // The driver goes first, while the services that made its windows are still registered.
    void TearDown() override {
        driver.reset();
        setRecordServices(nullptr);
    }
    PrintlMsgStore& store() { return driver->printlStore(); }
    // Stores `text` as from `slave` and runs it as the window would.
    std::vector<PrintlOut> run(const std::string& text, int slave = 0) {
        // The count before and after tells whether the line was posted at all. Without a new post
        // nothing is dispatched and the result is empty, rather than an older slot being run
        // again.
        const size_t before = posts.size();
        store().store(text, PrintlCommandFlag, 0, 0, nullptr, slave);
        PrintlRecorder out;
        if (posts.size() > before) store().dispatch(static_cast<int>(posts.back().slot), out);
        return out.lines;
    }

    struct Post {
        uint32_t window, message;
        uintptr_t slot;
    };
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    PrintlFakeServices services;
    std::unique_ptr<COMHAND> driver;
    std::vector<Post> posts;
};

TEST_F(PrintlTest, RecordLineStartsARecordingOfItsVariables) {
    EXPECT_TRUE(run("record 0x10000 trace.dat 1 1000 pos vel").empty());
    ASSERT_NE(services.last, nullptr);
    ASSERT_EQ(services.last->starts.size(), 1u);
    const PrintlStartCall& s = services.last->starts[0];
    EXPECT_EQ(s.names, (std::vector<std::string>{"pos", "vel"}));
    // The extension given in the line is replaced: trace.dat is recorded as trace.txt.
    EXPECT_EQ(s.file, "trace.txt");
    EXPECT_EQ(s.rate, 1);
    EXPECT_EQ(s.samples, 1000);
    // The mode is read as hexadecimal because of its 0x prefix; 0x10000 has just bit 16 set.
    EXPECT_EQ(s.appendMode, 0x10000);
    EXPECT_TRUE(driver->recordSessions().updateVariables.load()); // bit 16 of appendmode
    EXPECT_EQ(services.last->syncs, 1);
    EXPECT_EQ(posts.back().window, 77u);
    EXPECT_EQ(posts.back().message, 13034u);
}

TEST_F(PrintlTest, EdgeTable) {
    // Four fixed parameters and 17 variables make 21, one more than the 20 allowed (4 + 16
    // variables).
    std::string seventeen = "record 0 trace.dat 1 1000";
    for (int k = 0; k < 17; ++k)
        seventeen += " v" + std::to_string(k);
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> printed;
    };
    const std::string recordHelp =
        "record         <appendmode> <file> <rate> <num sample> [var1 var2 ...var16]";
    // The cases run in order on one driver, and the directory set by the last one is checked after
    // the loop. The refused names show that .txt is added before the check: ../x is reported as
    // ../x.txt, and nul is still a device name as nul.txt.
    const Case cases[] = {
        {"17 variables", seventeen, {"Extra parameters, maximum parameters is 20", recordHelp}},
        {"too few words", "record 0 trace.dat 1 1000", {"Missing parameters", recordHelp}},
        {"recordstop without a window", "recordstop", {}},
        {"freqstart in the base interpreter",
         "freqstart 1 100 1 0.5 sig in out 3 0.1 0.2 bode.dat",
         {"Not support KSL printl command: 'freqstart', in this application (" +
          std::string(program_invocation_short_name) + ")"}},
        {"not a command", "jump 1 2", {"Not recognizied KSL printl command: 'jump'"}},
        {"blanks", "     ", {}},
        {"parent step refused",
         "record 0 ../x 1 10 pos",
         {"File name '../x.txt' from the controller refused: \"..\" is not allowed"}},
        {"absolute refused",
         "msgdir /etc",
         {"File name '/etc' from the controller refused: absolute paths need the setting CTRL_ABS_PATHS=1"}},
        {"device refused",
         "record 0 nul 1 10 pos",
         {"File name 'nul.txt' from the controller refused: device names are not allowed"}},
        {"message directory", "msgdir logs", {"message dir set to: logs/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = run(c.line);
        // The sizes must match before the loop below indexes both lists.
        ASSERT_EQ(out.size(), c.printed.size());
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].text, c.printed[k]);
        // The accepted msgdir line is the one output that is not an error, so it is left out of
        // the colour check. For the others the first line must be red; the colour of a help line
        // after it is not checked.
        if (!out.empty() && c.printed[0].rfind("message dir", 0) != 0) {
            EXPECT_EQ(out[0].colour, TermRed);
        }
    }
    EXPECT_EQ(services.last, nullptr); // no refused line opened a record window
    EXPECT_EQ(driver->printlStore().interpreter()->messageDir(), "logs/");
}

TEST_F(PrintlTest, ARunningRecordingRefusesAndAStopReachesTheWindow) {
    run("record 0 a.dat 10 100 pos");
    ASSERT_NE(services.last, nullptr);
    // Makes the window report a running recording, so the next record line must be refused before
    // it reaches startRecord.
    services.last->status = 2;
    // Session 0's window has record id 0: a line of slave 0 meets it busy.
    EXPECT_EQ(run("record 0 b.dat 10 100 pos", 0)[0].text, "Record is still in proccess");
    EXPECT_EQ(services.last->starts.size(), 1u);
    services.last->startError = "Too mach different slaves, maximum is 9";
    // With the window idle again the line does reach startRecord, and the window's own error text
    // is printed unchanged.
    services.last->status = 0;
    const auto failed = run("record 0 b.dat 10 100 pos");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Too mach different slaves, maximum is 9");
    EXPECT_TRUE(run("recordstop").empty());
    EXPECT_EQ(services.last->stops, 1);
}

TEST_F(PrintlTest, AbsolutePathsNeedTheSettingAndArePrinted) {
    ::setenv("CTRL_ABS_PATHS", "1", 1);
    // An accepted absolute path gives two lines: the notice that it was used, then the usual
    // confirmation, with a slash added at the end.
    const auto out = run("msgdir /var/tmp/logs");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "Absolute path from the controller used: /var/tmp/logs");
    EXPECT_EQ(out[1].text, "message dir set to: /var/tmp/logs/");
    // ".." stays refused with the setting.
    EXPECT_EQ(run("msgdir /var/../etc")[0].colour, TermRed);
    ::unsetenv("CTRL_ABS_PATHS");
}

TEST_F(PrintlTest, TwentyOneLinesLoseOneAndTheCountIsReportedFirst) {
    // The ring has 20 slots. Lines d0 to d19 fill slots 0 to 19, and d20 wraps to slot 0, where d0
    // has not been run yet; that is the one lost line.
    for (int k = 0; k < 21; ++k)
        store().store("msgdir d" + std::to_string(k), PrintlCommandFlag, 0, 0, nullptr, 0);
    EXPECT_EQ(store().lost(), 1);
    // The line that overwrites another is posted too, so posts 0 and 20 both name slot 0.
    ASSERT_EQ(posts.size(), 21u);
    EXPECT_EQ(posts[20].slot, 0u); // the first slot was overwritten
    PrintlRecorder out;
    // The first post was made for d0 but runs what the slot holds now, d20. The loss is printed
    // ahead of it.
    store().dispatch(static_cast<int>(posts[0].slot), out);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].text, "1 printl command messages were lost!");
    EXPECT_EQ(out.lines[0].colour, TermRed);
    EXPECT_EQ(out.lines[1].text, "message dir set to: d20/");
    PrintlRecorder next;
    store().dispatch(static_cast<int>(posts[1].slot), next);
    ASSERT_EQ(next.lines.size(), 1u); // reported once
}

TEST_F(PrintlTest, ADisabledStoreDropsWithoutCountingAndSwitchingEmptiesTheRing) {
    // Leaves one line waiting in the ring, which the switch below has to discard.
    store().store("msgdir a", PrintlCommandFlag, 0, 0, nullptr, 0);
    store().setFileStore(false, 77, 13034);
    const size_t before = posts.size();
    // 25 lines are more than the ring holds, so a store that still counted while disabled would
    // show losses here.
    for (int k = 0; k < 25; ++k)
        store().store("msgdir b", PrintlCommandFlag, 0, 0, nullptr, 0);
    EXPECT_EQ(posts.size(), before);
    EXPECT_EQ(store().lost(), 0);
    PrintlRecorder out;
    store().dispatch(0, out);
    EXPECT_TRUE(out.lines.empty()); // a post that arrives after the switch runs nothing
    // Exactly 20 lines fit an empty ring. Had "msgdir a" still been waiting, the 20th would have
    // overwritten it and lost() would be 1.
    store().setFileStore(true, 78, 13034);
    for (int k = 0; k < 20; ++k)
        store().store("msgdir c", PrintlCommandFlag, 0, 0, nullptr, 0);
    EXPECT_EQ(store().lost(), 0); // the ring was emptied by the switch
    EXPECT_EQ(posts.back().window, 78u);
}

TEST_F(PrintlTest, ListCommandsPrintsTheTable) {
    PrintlRecorder out;
    store().listCommands(out);
    // One heading and seven lines of the table.
    ASSERT_EQ(out.lines.size(), 8u);
    EXPECT_EQ(out.lines[0].text, "List of commands send by printl from KSL program:");
    EXPECT_EQ(out.lines[0].colour, 0u);
    // Command names are padded to 15 columns: the 9 letters of freqstart and 6 blanks.
    EXPECT_EQ(out.lines[1].text.substr(0, 15), "freqstart      ");
    EXPECT_EQ(out.lines[1].colour, PrintlHelpColour);
}
