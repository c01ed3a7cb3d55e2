#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "platform/sys/process.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/tools/standin_client.h"
#include "toolkit/program_start.h"

namespace {

using Clock = std::chrono::steady_clock;

class ProgramStart : public ::testing::Test {
  protected:
    std::string command(const std::string& extra) {
        // log goes in unquoted, so its path must not contain blanks; arguments in extra that do
        // contain them need quotes.
        return test::standinPath() + " --log " + log + " --receive " + extra;
    }
    // Starts the stand-in into `slot` and waits until it takes messages.
    void startReady(ProgramSlot& slot, const std::string& extra, int readyCount = 1) {
        ASSERT_NE(runProgram(command(extra), nullptr, slot, 2026), 0);
        // Successive programs of a test share the log, so readyCount is the total of ready lines
        // expected so far, not just this program's.
        ASSERT_TRUE(test::waitForLine(log, "ready", 5000, readyCount));
    }

    test::TempDir dir;
    std::string log = dir.file("log");
    plat::ScriptedPrompt prompt;
};

TEST_F(ProgramStart, SecondStartPostsToTheRunningInstance) {
    ProgramSlot slot;
    startReady(slot, "--exit-after 20000");
    int first = slot.processId;
    EXPECT_GT(first, 0);
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(slot.threadId, first);
    EXPECT_EQ(slot.process.load(), first);

    // A failed start returns 0 too, so the log lines below have to prove that the message arrived
    // and that no second instance ran.
    EXPECT_EQ(runProgram(command("--exit-after 20000"), nullptr, slot, 2026), 0);
    ASSERT_TRUE(test::waitForLine(log, "msg"));
    EXPECT_EQ(test::findLine(log, "msg"),
              "msg 2026 " + std::to_string(::getpid()) + " 0 from=" + std::to_string(::getpid()));
    EXPECT_EQ(test::countLines(log, "start"), 1) << "a second instance was started";
    EXPECT_EQ(slot.processId, first);
    EXPECT_EQ(stopThread(slot, ChildCloseMessage), 0);
    EXPECT_TRUE(test::waitReaped(first));
}

TEST_F(ProgramStart, AfterTheProgramEndsTheNextStartIsANewProcess) {
    ProgramSlot slot;
    ASSERT_NE(runProgramArgs(test::standinPath(), "--log " + log + " --exit-after 0", slot, 2026), 0);
    int first = slot.processId;
    // The next start has to wait for this, because a slot still marked as running would get the
    // message posted instead.
    ASSERT_TRUE(test::waitUntil([&] { return slot.process.load() == 0; }))
        << "the watcher did not see the end";
    EXPECT_TRUE(test::waitReaped(first));

    startReady(slot, "", 1);
    EXPECT_NE(slot.processId, first);
    EXPECT_EQ(test::countLines(log, "start"), 2);
    EXPECT_EQ(test::countLines(log, "msg"), 0) << "the new instance got the start message";
    EXPECT_EQ(stopThread(slot, ChildCloseMessage), 0);
}

TEST_F(ProgramStart, StopThreadOnAnIdleSlotPostsNothing) {
    ProgramSlot slot;
    EXPECT_EQ(stopThread(slot, ChildCloseMessage), 0);
    EXPECT_EQ(slot.process.load(), 0);
    EXPECT_TRUE(prompt.boxes().empty());
}

// A program that honours the message ends (given all the time a loaded machine
// needs); one that ignores it is given up on after the stop wait, no sooner,
// and is still reaped when it ends later.
TEST_F(ProgramStart, StopThreadWithCooperativeAndIgnoringPrograms) {
    struct Case {
        const char* name;
        const char* extra;
        uint32_t message;
        bool ignores;
    };
    const Case cases[] = {
        {"honours 2033", "", ChildCloseMessage, false},
        {"honours 3024", "", ToolCloseMessage, false},
        {"ignores 2033", "--ignore-close", ChildCloseMessage, true},
    };
    int started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSlot slot;
        startReady(slot, c.extra, ++started);
        int pid = slot.processId;
        if (!c.ignores) {
            EXPECT_EQ(stopThread(slot, c.message, 60000), 0);
        } else {
            auto t0 = Clock::now();
            EXPECT_EQ(stopThread(slot, c.message), -1);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            EXPECT_GE(ms, ProgramStopWaitMs); // it gave the program its time, then gave up
            // The program is still running after stopThread gave up, so it is ended here for the
            // reaping check below.
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        EXPECT_EQ(slot.process.load(), 0) << "the slot is idle either way";
        EXPECT_TRUE(test::waitReaped(pid, 60000)) << "zombie left";
    }
}

TEST_F(ProgramStart, FailedStartShowsTheBoxAndLeavesTheSlotIdle) {
    ProgramSlot slot;
    std::string line = "/nonexistent/kestra-tool -x \"a b\"";
    EXPECT_EQ(runProgram(line, nullptr, slot, 2026), 0);
    EXPECT_EQ(slot.process.load(), 0);
    EXPECT_EQ(slot.processId, -1);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fail to run '" + line + "'");
    EXPECT_EQ(boxes[0].text, "No such file or directory");
    EXPECT_EQ(boxes[0].style & plat::MbIconMask, plat::MbIconError);
    EXPECT_EQ(prompt.beeps(), 1);
}

TEST_F(ProgramStart, CurrentDirectoryAndArgumentsReachTheProgram) {
    ProgramSlot slot;
    ASSERT_NE(runProgram(command("--exit-after 0 --note \"a b\" --note \"\""), dir.path().c_str(), slot, 0),
              0);
    ASSERT_TRUE(test::waitForLine(log, "exit"));
    // args ends in a bar because the last argument is the quoted empty string, which must arrive
    // as an argument of its own; the quoted "a b" must arrive as one.
    EXPECT_EQ(test::findLine(log, "start"), "start pid=" + std::to_string(slot.processId) +
                                                " cwd=" + dir.path() + " args=--log|" + log +
                                                "|--receive|--exit-after|0|--note|a b|--note|");
}

// Destroying a slot while its watcher runs must not crash or block for long.
TEST_F(ProgramStart, SlotDestroyedWhileWatching) {
    int pid = 0;
    {
        ProgramSlot slot;
        startReady(slot, "");
        // Copied out because the program outlives the slot and is then closed and reaped by its id
        // alone.
        pid = slot.processId;
    }
    EXPECT_TRUE(plat::postThreadMessage(pid, ChildCloseMessage, 0, 0));
    EXPECT_TRUE(test::waitReaped(pid)) << "zombie left";
}

TEST(WaitThreadEnd, ReportsAThreadThatDoesNotEnd) {
    plat::ScriptedPrompt prompt;
    // Shared with the thread's lambda, so the event still exists if a failed ASSERT ends the test
    // early. The 10-second limit on the wait lets the thread end even if release is never set.
    auto release = std::make_shared<plat::Event>(true);
    auto worker = std::make_unique<plat::WorkerThread>();
    ASSERT_TRUE(
        worker->start([release] { return release->wait(10000) == plat::WaitResult::Signalled ? 0 : 1; }));
    EXPECT_FALSE(waitThreadEnd(worker, "SOCKET thread", 30));
    // Kept, not detached: what the thread uses stays alive until it ends.
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(worker->done());
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "SOCKET thread does not want to die after timeout=30 msec");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_NE(boxes[0].style & plat::MbTopmost, 0u);
    release->set();
    EXPECT_TRUE(waitThreadEnd(worker, "SOCKET thread", 5000));
    // Success resets the caller's pointer, while the timeout above left it set so that the wait
    // could be repeated.
    EXPECT_EQ(worker, nullptr);

    worker = std::make_unique<plat::WorkerThread>();
    ASSERT_TRUE(worker->start([] { return 0; }));
    EXPECT_TRUE(waitThreadEnd(worker, "SOCKET thread", 5000));
    EXPECT_EQ(worker, nullptr);
    // Still the one box from the timeout: waits that succeed show nothing.
    EXPECT_EQ(prompt.boxes().size(), 1u);
}

} // namespace
