// The driver's record sessions: the record thread runs the recorder's step
// while its session is active, a stop takes the window's check box and marks
// it stopping, the driver's end stops an active session, and closing the
// sessions saves a busy window's settings before the windows and the table go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "comm/comhand.h"
#include "comm/record_sessions.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"

// Counts of the calls that reach the windows, the table and the services. They are atomic because
// the record thread adds to `steps` while the test reads it, and they are kept outside the windows
// so that they can be read after those are destroyed.
struct SessionLog {
    std::atomic<int> steps{0};
    std::atomic<int> saves{0};
    std::atomic<int> checks{0};
    std::atomic<int> stopping{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> tablesDestroyed{0};
    std::atomic<int> viewerCloses{0};
    std::atomic<int> variableChecks{0};
    std::atomic<int> titles{0};
    std::atomic<int> syncs{0};
    std::atomic<int> relabels{0};
};

// Counts calls in the shared log, except for `docked` and `raised`, which belong to the single
// window and go with it.
class SessionFakeWindow : public RecordWindow {
  public:
    SessionFakeWindow(SessionLog& log, int id) : log_(log), id_(id) {}
    ~SessionFakeWindow() override { ++log_.destroyed; }
    int recordId() const override { return id_; }
    int slave() const override { return 0; }
    bool busy() const override { return busyFlag; }
    // Counts only switching on; a call with false adds nothing.
    void setStopping(bool on) override { log_.stopping += on ? 1 : 0; }
    int getRecordStatus(long& count) override {
        count = 0;
        return 0;
    }
    void syncUpdVarsCheck() override { ++log_.syncs; }
    void onUpdVarsCheck() override { ++log_.checks; }
    void requestStop() override {}
    void saveSettings() override { ++log_.saves; }
    int startRecord(const std::vector<std::string>&, int, int, const std::string&, std::string&,
                    int) override {
        return 0;
    }
    void checkVariables() override { ++log_.variableChecks; }
    void updateTitle() override { ++log_.titles; }
    void dockInTab(RecordTable&) override { ++docked; }
    void bringForward() override { ++raised; }
    bool busyFlag = false;
    int docked = 0;
    int raised = 0;

  private:
    SessionLog& log_;
    int id_;
};

class SessionFakeTable : public RecordTable {
  public:
    explicit SessionFakeTable(SessionLog& log) : log_(log) {}
    ~SessionFakeTable() override { ++log_.tablesDestroyed; }
    void updateTabLabels() override { ++log_.relabels; }
    void bringForward() override {}

  private:
    SessionLog& log_;
};

class SessionFakeServices : public RecordServices {
  public:
    explicit SessionFakeServices(SessionLog& log) : log_(log) {}
    std::unique_ptr<RecordWindow> createRecordWindow(COMHAND&, int session, uintptr_t, bool) override {
        // The record id is 10 + session, so a lookup by id cannot be mistaken for one by session
        // number: session 2 has the id 12.
        return std::make_unique<SessionFakeWindow>(log_, 10 + session);
    }
    std::unique_ptr<RecordTable> createRecordTable(COMHAND&, uintptr_t, int) override {
        return std::make_unique<SessionFakeTable>(log_);
    }
    void recordThreadStep(COMHAND&, RecordWindow&, int) override {
        ++log_.steps;
        // Wakes a test that is blocked in stepsPass(); without it, the wait there might not notice
        // the new value.
        log_.steps.notify_all();
        std::this_thread::yield();
    }
    void closePlotViewer() override { ++log_.viewerCloses; }

  private:
    SessionLog& log_;
};

// Waits for the record thread's steps to pass `count`: for the steps
// themselves, not for a time.
bool stepsPass(std::atomic<int>& steps, int count) {
    // wait(seen) blocks only while the value still equals `seen`, so a step taken between the load
    // and the wait is not missed. The loop ends once the count is exceeded: with `count` 3 it
    // returns at 4 steps or more. The result is true whenever it returns, which lets it be used in
    // an ASSERT_TRUE.
    for (int seen = steps.load(); seen <= count; seen = steps.load())
        steps.wait(seen);
    return true;
}

class RecordSessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setRecordServices(&services);
        const std::string root = xnrfix::writeStandardDb(dir.path(), false);
        driver = std::make_unique<COMHAND>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    }
    // reset() does nothing if the test has already ended the driver, so this works after such a
    // test too.
    void TearDown() override {
        driver.reset();
        setRecordServices(nullptr);
    }
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    // The log is declared before the services that refer to it, and both before the driver, so
    // members are destroyed in the reverse, safe order for those references.
    SessionLog log;
    SessionFakeServices services{log};
    std::unique_ptr<COMHAND> driver;
};

TEST_F(RecordSessionsTest, ActiveSessionStepsAndStopsWithTheCheckBox) {
    // The cast holds because the registered services create no other kind of window.
    auto* w = static_cast<SessionFakeWindow*>(driver->openRecordWindow(0, true, 2));
    ASSERT_NE(w, nullptr);
    // The lookup goes by record id, so 12 finds the window of session 2 and 2 finds nothing.
    EXPECT_EQ(driver->findRecordWindow(12), w);
    EXPECT_EQ(driver->findRecordWindow(2), nullptr);
    EXPECT_EQ(driver->openRecordWindow(0, true, 2), w); // brought forward, not made again
    EXPECT_EQ(w->raised, 1);
    ASSERT_TRUE(driver->startRecordThread(2));
    EXPECT_EQ(log.steps.load(), 0); // idle until active
    // The thread is already running; this flag is what lets it call recordThreadStep.
    driver->recordSessions().setActive(2, true);
    ASSERT_TRUE(stepsPass(log.steps, 3));
    driver->stopRecordThread(2);
    EXPECT_FALSE(driver->recordSessions().threadRunning(2));
    EXPECT_EQ(log.checks.load(), 1); // the shared flag was clear: the check box is read
    EXPECT_EQ(log.stopping.load(), 1);
    // Read after the thread has stopped, so the number no longer moves.
    const int steps = log.steps.load();
    driver->recordSessions().updateVariables.store(true);
    // The same session can be started again after a stop.
    ASSERT_TRUE(driver->startRecordThread(2));
    driver->stopRecordThread(2);
    EXPECT_EQ(log.checks.load(), 1); // the flag was set: the box is left alone
    // Whether the second run takes a step is left open; the count just cannot fall.
    EXPECT_GE(log.steps.load(), steps);
}

TEST_F(RecordSessionsTest, TheDriversEndStopsAnActiveSession) {
    ASSERT_NE(driver->openRecordWindow(0, false, 0), nullptr);
    ASSERT_TRUE(driver->startRecordThread(0));
    driver->recordSessions().setActive(0, true);
    // Waits for at least one step, so the driver is ended while the thread is really at work and
    // not before it began.
    ASSERT_TRUE(stepsPass(log.steps, 0));
    driver.reset(); // stops and joins the thread before the window goes
    // The log belongs to the test fixture, so it can still be read after the driver is gone.
    EXPECT_EQ(log.destroyed.load(), 1);
}

TEST_F(RecordSessionsTest, ClosingSavesABusyWindowAndDropsWindowsAndTable) {
    // Two windows are opened and only this one is made busy, so one save against two destroyed
    // windows shows that the idle one was not saved.
    auto* busy = static_cast<SessionFakeWindow*>(driver->openRecordWindow(0, true, 0));
    ASSERT_NE(driver->openRecordWindow(0, true, 1), nullptr);
    busy->busyFlag = true;
    ASSERT_NE(driver->openRecordTable(0, 0), nullptr);
    // Asking for session 1 again returns its existing window. It was opened before the table, so
    // this second call is its first chance to be docked.
    auto* again = static_cast<SessionFakeWindow*>(driver->openRecordWindow(0, true, 1));
    EXPECT_EQ(again->docked, 1); // with the table open, an existing window joins it
    driver->closeRecordSessions();
    EXPECT_EQ(log.viewerCloses.load(), 1);
    EXPECT_EQ(log.saves.load(), 1);
    EXPECT_EQ(log.destroyed.load(), 2);
    EXPECT_EQ(log.tablesDestroyed.load(), 1);
    EXPECT_EQ(driver->recordSessions().table(), nullptr);
    // 10 is the record id of session 0, whose window has been destroyed; `busy` and `again` must
    // not be used from here on.
    EXPECT_EQ(driver->findRecordWindow(10), nullptr);
    // Without registered services no window opens.
    setRecordServices(nullptr);
    EXPECT_EQ(driver->openRecordWindow(0, true, 0), nullptr);
    EXPECT_EQ(driver->openRecordWindow(0, true, 9), nullptr); // no session 9
}

TEST_F(RecordSessionsTest, ReloadLinkChangeAndResumeReachTheWindows) {
    ASSERT_NE(driver->openRecordWindow(0, true, 0), nullptr);
    ASSERT_NE(driver->openRecordWindow(0, true, 4), nullptr);
    ASSERT_NE(driver->openRecordTable(0, 0), nullptr);
    // Reloading the database makes both windows check their variables, while the one table
    // relabels its tabs once.
    driver->loadNetworkDb(false);
    EXPECT_EQ(log.variableChecks.load(), 2);
    EXPECT_EQ(log.relabels.load(), 1);
    driver->onOpened();
    EXPECT_EQ(log.titles.load(), 2);
    driver->resume(); // no session active: nothing ticked
    EXPECT_EQ(log.syncs.load(), 0);
    // No record thread was started, so this only marks the session active. Of the two open
    // windows, resume() then syncs the one of session 4 and sets the shared flag.
    driver->recordSessions().setActive(4, true);
    driver->resume();
    EXPECT_EQ(log.syncs.load(), 1);
    EXPECT_TRUE(driver->recordSessions().updateVariables.load());
}
