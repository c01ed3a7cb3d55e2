// The in-process link's hand-off between the driver's receive loop and a
// caller that takes its own answer: the simulator answers inside the send, so
// what a reserving caller sent is answered before it waits, and neither those
// bytes nor a limit set meanwhile may wake the loop; whatever the caller
// leaves is the loop's once it lets go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "comhand_support.h"
#include "tools/simctl/driver_link.h"

using namespace comtest;

namespace {

constexpr uint32_t PpAddr = 0x2020; // slave 0 "pp"
constexpr size_t ReadAnswerBytes = 8;

// The state letter of one of this process's threads ('S': asleep).
char threadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

class InProcLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(xnrfix::writeStandardDb(dir.path(), false), specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        link = std::make_unique<sim::InProcLink>(*engine);
        ASSERT_EQ(link->open(), sim::LinkOk);
        buildReadFrame(frame, PpAddr, 0, false);
    }
    void TearDown() override { link->close(); }
    // Sends a read of "pp"; its answer is there when send returns.
    void sendRead() { ASSERT_EQ(link->send(frameBytes(frame)), sim::LinkOk); }

    test::TempDir dir;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::InProcLink> link;
    ComFrame frame{};
};

TEST_F(InProcLinkTest, AReservingCallersAnswerIsItsAndWhatItLeavesIsTheReaders) {
    ASSERT_TRUE(link->reserve());
    EXPECT_FALSE(link->reserve()) << "one reservation at a time";
    sendRead();
    // The answer is there, but not for the reader while the caller holds it.
    EXPECT_FALSE(link->waitReadable(0ms));
    uint8_t buf[ReadAnswerBytes] = {};
    size_t got = 0;
    ASSERT_EQ(link->assistReceive({buf, 3}, 0ms, got), sim::LinkOk);
    EXPECT_EQ(got, 3u);
    EXPECT_FALSE(link->waitReadable(0ms));
    link->release();
    ASSERT_TRUE(link->waitReadable(0ms));
    ASSERT_EQ(link->takeReadable(buf, got), sim::LinkOk);
    EXPECT_EQ(got, ReadAnswerBytes - 3);
    // Nothing left: the reader times out, and a caller without bytes too.
    EXPECT_EQ(link->receive(buf, 0ms, got), sim::LinkTimeout);
    EXPECT_EQ(link->assistReceive(buf, 0ms, got), sim::LinkTimeout);
}

// The loop waits without limit while nothing is awaited; a request sets a
// limit. Set while a caller holds the reservation it wakes nobody, and the
// caller's bytes cancel it; when no bytes came, the loop learns of it on
// release, else it would wait for ever for an answer that never comes.
TEST_F(InProcLinkTest, ALimitSetWhileReservedEndsTheLoopsWaitOnceReleased) {
    SimInProcLink driverLink(*engine);
    ASSERT_EQ(driverLink.open(), 0);
    std::atomic<pid_t> loopTid{0};
    auto loop = std::async(std::launch::async, [&] {
        loopTid.store(static_cast<pid_t>(::gettid()));
        uint8_t buf[ReadAnswerBytes];
        size_t got = 0;
        return driverLink.receive(buf, std::chrono::milliseconds(-1), got);
    });
    // The loop is asleep in its wait without limit before the limit is set.
    ASSERT_TRUE(waitUntil([&] { return loopTid.load() != 0 && threadState(loopTid.load()) == 'S'; }));
    ASSERT_TRUE(driverLink.reserveOwnFrames());
    EXPECT_TRUE(driverLink.limitWait(0ms));
    driverLink.releaseOwnFrames();
    const bool ended = loop.wait_for(10s) == std::future_status::ready;
    if (!ended) driverLink.interrupt(); // lets the loop go, for the report
    EXPECT_TRUE(ended);
    EXPECT_EQ(loop.get(), LinkNoAnswer);
}

TEST_F(InProcLinkTest, AnInterruptEndsACallersWaitAndStaysForTheReader) {
    link->interrupt();
    uint8_t buf[ReadAnswerBytes];
    size_t got = 0;
    EXPECT_EQ(link->assistReceive(buf, 3000ms, got), sim::LinkAborted);
    EXPECT_EQ(link->receive(buf, 0ms, got), sim::LinkAborted);
    EXPECT_EQ(link->receive(buf, 0ms, got), sim::LinkTimeout);
}

// The loop's wait at a frame's start lets go of its gate; a caller that
// handed bytes back to it meanwhile ends that wait with none.
TEST_F(InProcLinkTest, TheLoopsWaitAtAFrameStartEndsEmptyWhenACallerHandedBytesBack) {
    SimInProcLink driverLink(*engine);
    ASSERT_EQ(driverLink.open(), 0);
    struct HandedBack final : LinkGate {
        int left = 0;
        void leave() override { ++left; }
        bool enter() override { return false; }
    } gate;
    ASSERT_EQ(driverLink.send(frameBytes(frame)), 0);
    uint8_t buf[ReadAnswerBytes];
    size_t got = 1;
    EXPECT_EQ(driverLink.receiveAtFrameStart(buf, 0ms, got, gate), LinkOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(gate.left, 1);
    // The answer is still there for the loop's next read.
    EXPECT_EQ(driverLink.receive(buf, 0ms, got), LinkOk);
    EXPECT_EQ(got, ReadAnswerBytes);
}

} // namespace
