// Block memory transfer and the write-array request against the simulated
// controller network in-process: piece sizes, the pipeline depth, the
// refusals made before any request, and the endings by controller error and
// by answer size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "comhand_support.h"
#include "comm/com_status_sink.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t BlockBase = 0x5000;          // plain 32-bit memory of slave 0
constexpr uint32_t BlockBase16 = 0x100100;      // 16-bit region of slave 0's core
constexpr uint32_t BlockBitRegion = 0x01000020; // 32-bit bit region of slave 0's core
constexpr uint32_t BlockFunc1 = 0x1000;         // label "func1" of slave 0

class BlockStatusSink : public ComStatusSink {
  public:
    void postStatus(uint32_t message, intptr_t parameter) override {
        std::lock_guard g(mutex);
        posted.emplace_back(message, parameter);
    }
    int count(uint32_t message, intptr_t parameter) {
        std::lock_guard g(mutex);
        return static_cast<int>(std::count(posted.begin(), posted.end(), std::make_pair(message, parameter)));
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, intptr_t>> posted;
};

// The block requests the simulator received since the log was cleared: the
// byte count of each read, the payload bytes of each write.
std::vector<int> blockPieceBytes(const sim::FrameLog& log) {
    std::vector<int> pieces;
    for (const auto& e : log.entries()) {
        if (e.direction != sim::Direction::Received || e.bytes.size() < 5) continue;
        const uint8_t command = e.bytes[3] & 0x1F;
        const size_t addressBytes = (e.bytes[3] & 0x20) != 0 ? 4 : 3;
        if (command == sim::CmdReadBlock || command == sim::CmdReadBlockHigh)
            pieces.push_back(e.bytes[4 + addressBytes]);
        else if (command == sim::CmdWriteBlock)
            pieces.push_back(e.bytes[1] - 4 - static_cast<int>(addressBytes));
    }
    return pieces;
}

bool isBlockRequest(const sim::LogEntry& e) {
    if (e.direction != sim::Direction::Received || e.bytes.size() < 4) return false;
    const uint8_t command = e.bytes[3] & 0x1F;
    return command == sim::CmdReadBlock || command == sim::CmdReadBlockHigh || command == sim::CmdWriteBlock;
}

// Block requests the simulator received before it sent its first answer.
int blockRequestsBeforeFirstAnswer(const sim::FrameLog& log) {
    int n = 0;
    for (const auto& e : log.entries()) {
        if (e.direction == sim::Direction::Sent) break;
        if (isBlockRequest(e)) ++n;
    }
    return n;
}

// The shortest time between block request k and request k - depth.
std::chrono::steady_clock::duration blockShortestSpacing(const sim::FrameLog& log, size_t depth) {
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& e : log.entries())
        if (isBlockRequest(e)) times.push_back(e.time);
    auto shortest = std::chrono::steady_clock::duration::max();
    for (size_t k = depth; k < times.size(); ++k)
        shortest = std::min(shortest, times[k] - times[k - depth]);
    return shortest;
}

// The most block requests of slave 0 that were ever awaiting their answers,
// as the log shows them (an answer may be logged just after the request it
// released, so this can exceed the true depth by one).
int blockPeakOutstanding(const sim::FrameLog& log) {
    int open = 0, peak = 0;
    for (const auto& e : log.entries()) {
        if (isBlockRequest(e))
            peak = std::max(peak, ++open);
        else if (e.direction == sim::Direction::Sent && open > 0)
            --open;
    }
    return peak;
}

class BlockTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->setStatusSink(&sink);
        ComSetupRecord setup = fastSetup(ModeRs232);
        setup.answerTimeoutMs = 3000; // the late answers below must not time out
        driver->applyComSetup(setup);
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        engine->log().clear();
    }
    void TearDown() override { driver.reset(); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    BlockStatusSink sink;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<TestDriver> driver;
};

TEST_F(BlockTransferTest, HundredValuesGoInFiftySixBytePiecesAtMostFourOutstanding) {
    for (uint32_t i = 0; i < 100; ++i)
        engine->write32(0, BlockBase + i, 0x10000 * i + 7);
    // Every answer comes late, so the driver fills its ring before the first
    // answer arrives.
    constexpr int DelayMs = 100;
    engine->addFault({0, sim::CmdReadBlock, sim::FaultKind::LateAnswer, DelayMs, -1});
    std::vector<int32_t> values(100, -1);
    uint8_t statusByte = 0xFF;
    ASSERT_EQ(driver->transferBlock(0, values.data(), BlockBase, 100, 0, true, &statusByte), 0);
    EXPECT_EQ(statusByte, 0);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(values[i], static_cast<int32_t>(0x10000 * i + 7)) << i;
    EXPECT_EQ(blockPieceBytes(engine->log()), (std::vector<int>{56, 56, 56, 56, 56, 56, 56, 8}));
    // Four went out before any answer; a fifth only once the first answer
    // was in, which the simulator holds back for the delay.
    EXPECT_GE(blockRequestsBeforeFirstAnswer(engine->log()), 4);
    EXPECT_GE(blockShortestSpacing(engine->log(), 4), std::chrono::milliseconds(DelayMs));
    EXPECT_EQ(driver->latchedError(0), 0);
}

TEST_F(BlockTransferTest, PiecePlanner) {
    struct Case {
        const char* name;
        uint32_t address;
        int count;
        bool isRead;
        bool fast;
        std::vector<int> pieces;
        int peak; // upper bound on requests in flight (one more than the ring allows, see above)
    };
    const Case cases[] = {
        {"62 values read in one piece", BlockBase, 62, true, false, {248}, 1},
        {"long read, not fast", BlockBase, 63, true, false, {56, 56, 56, 56, 28}, 5},
        {"any read in fast mode", BlockBase, 100, true, true, {248, 152}, 5},
        {"100 16-bit values", BlockBase16, 100, true, false, {200}, 1},
        {"write", BlockBase, 30, false, false, {56, 56, 8}, 5},
        {"fast mode leaves writes alone", BlockBase, 30, false, true, {56, 56, 8}, 5},
        {"16-bit write", BlockBase16, 30, false, false, {56, 4}, 5},
        {"bit region", BlockBitRegion, 12, true, false, {20, 20, 8}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDriver::MediaState media;
        media.socket = c.fast;
        media.socketConnected = c.fast;
        driver->setMediaState(media);
        engine->log().clear();
        std::vector<int32_t> values(static_cast<size_t>(c.count), 3);
        EXPECT_EQ(driver->transferBlock(0, values.data(), c.address, c.count, 0, c.isRead), 0);
        EXPECT_EQ(blockPieceBytes(engine->log()), c.pieces);
        EXPECT_LE(blockPeakOutstanding(engine->log()), c.peak);
    }
    driver->setMediaState({});
}

TEST_F(BlockTransferTest, HostModesAndTheSixtyFourBitRegion) {
    // Doubles from a float address, 16-bit words sign-extended, raw words.
    const float f = 2.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    engine->write32(0, xnrfix::XFloatVar & 0x0FFFFFFF, fbits);
    std::array<double, 1> d{};
    ASSERT_EQ(driver->transferBlock(0, d.data(), xnrfix::XFloatVar, 1, 1, true), 0);
    EXPECT_EQ(d[0], 2.5);
    std::array<int16_t, 2> raw = {-2, 300};
    ASSERT_EQ(driver->transferBlock(0, raw.data(), BlockBase16, 2, -1, false), 0);
    std::array<int32_t, 2> wide{};
    ASSERT_EQ(driver->transferBlock(0, wide.data(), BlockBase16, 2, 0, true), 0);
    EXPECT_EQ(wide, (std::array<int32_t, 2>{-2, 300}));
    std::array<double, 2> dd{};
    ASSERT_EQ(driver->transferBlock(0, dd.data(), BlockBase16, 2, 1, true), 0);
    EXPECT_EQ(dd, (std::array<double, 2>{-2.0, 300.0}));
    // On a word-addressed core the 64-bit region moves as 32-bit halves.
    std::array<int64_t, 2> pair = {0x1122334455667788LL, -5};
    ASSERT_EQ(driver->transferBlockByName(5, pair.data(), "wd", 2, 0, false), 0);
    EXPECT_EQ(engine->read64(5, 0x800010), 0x1122334455667788ULL);
    std::array<int64_t, 2> back{};
    ASSERT_EQ(driver->transferBlockByName(5, back.data(), "wd", 2, 0, true), 0);
    EXPECT_EQ(back, pair);
}

TEST_F(BlockTransferTest, RefusalsComeBeforeAnyRequest) {
    std::array<int32_t, 4> values{};
    EXPECT_EQ(driver->transferBlock(0, values.data(), BlockBitRegion, 4, 0, false), 270);
    // 64-bit memory of a core whose elements are one address apart.
    EXPECT_EQ(driver->transferBlockByName(0, values.data(), "l64", 1, 0, true), 275);
    EXPECT_EQ(driver->transferBlockByName(0, values.data(), "nosuch", 1, 0, true), 201);
    EXPECT_EQ(driver->transferBlock(0, values.data(), BlockBase, 0, 0, true), 0);
    EXPECT_EQ(engine->log().countReceived(), 0u);
}

TEST_F(BlockTransferTest, ControllerErrorEndsAtOnceAndClearsTheLatch) {
    engine->addFault({0, sim::CmdReadBlock, sim::FaultKind::Error, 7, 1});
    std::vector<int32_t> values(100);
    EXPECT_EQ(driver->transferBlock(0, values.data(), BlockBase, 100, 0, true), 407);
    EXPECT_EQ(driver->latchedError(0), 0);
    // No retry: the remaining pieces in flight are awaited, nothing more.
    EXPECT_LE(engine->log().countReceived(sim::CmdReadBlock), 4u);
}

TEST_F(BlockTransferTest, AnswerSizeMismatchIsCountedAndPosted) {
    engine->addFault({0, sim::CmdReadBlock, sim::FaultKind::WrongLength, 0, 1});
    std::vector<int32_t> values(10);
    const uint32_t before = driver->statusCount(StatAnswerSize);
    EXPECT_EQ(driver->transferBlock(0, values.data(), BlockBase, 10, 0, true), FrameAnswerSizeError);
    EXPECT_EQ(driver->statusCount(StatAnswerSize), before + 1);
    EXPECT_EQ(sink.count(MsgStatusKind, StatAnswerSize), 1);
    EXPECT_EQ(driver->latchedError(0), 0);
}

TEST_F(BlockTransferTest, WriteArrayLimitsAndRun) {
    std::array<int32_t, 41> longs{};
    EXPECT_EQ(driver->writeArray(0, longs.data(), BlockBase, 41, BlockFunc1), 271);
    EXPECT_EQ(driver->writeArray(0, longs.data(), BlockBase, 0, BlockFunc1), 271);
    EXPECT_EQ(driver->writeArray(0, longs.data(), BlockBitRegion, 1, BlockFunc1), 270);
    EXPECT_EQ(driver->writeArray(0, longs.data(), 0x40010, 1, BlockFunc1), 221);
    EXPECT_EQ(engine->log().countReceived(), 0u);

    std::array<int16_t, 80> words{};
    for (int i = 0; i < 80; ++i)
        words[static_cast<size_t>(i)] = static_cast<int16_t>(i - 40);
    const int r = driver->writeArray(0, words.data(), BlockBase16, 80, BlockFunc1);
    EXPECT_GE(r, ComRunTaskBase);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, BlockBase16 + 79)), 39);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, BlockBase16)), -40);
    // The array's run request (the log also holds what simctl sent, in an
    // order the two threads decide).
    const auto entries = engine->log().entries();
    const auto write = std::find_if(entries.begin(), entries.end(),
                                    [](const sim::LogEntry& e) { return sim::isRequestOf(e, sim::CmdRun); });
    ASSERT_NE(write, entries.end());
    EXPECT_EQ(write->bytes[1], 160 + 10); // L = element bytes + 10

    std::array<int32_t, 40> fit{};
    fit[39] = 123456;
    EXPECT_GE(driver->writeArray(0, fit.data(), BlockBase, 40, BlockFunc1), ComRunTaskBase);
    EXPECT_EQ(engine->read32(0, BlockBase + 39), 123456u);

    TestDriver rs485(1, "", root, dir.file("com2.sav"), dir.file("wddb2.sav"));
    rs485.applyComSetup(fastSetup(ModeRs485));
    EXPECT_EQ(rs485.writeArray(0, fit.data(), BlockBase, 1, BlockFunc1), 801);
}

} // namespace

namespace {

TEST(BlockTransferLatch, ALatchedSlaveIsOnlyProbedOutsideTheMainProgram) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    TestDriver driver(0, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    driver.applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(driver.openCommunication(std::make_unique<SimInProcLink>(engine)), 0);
    engine.addFault({0, sim::CmdReadBlock, sim::FaultKind::NoAnswer, 0, -1});
    std::array<int32_t, 4> values{};
    EXPECT_NE(driver.transferBlock(0, values.data(), BlockBase, 4, 0, true), 0);
    ASSERT_NE(driver.latchedError(0), 0);
    engine.log().clear();
    const int latched = driver.latchedError(0);
    EXPECT_EQ(driver.transferBlock(0, values.data(), BlockBase, 4, 0, true),
              latched == LinkNoAnswer ? 100 + LinkNoAnswer : latched);
    // No block request, only the probe read.
    EXPECT_EQ(engine.log().countReceived(sim::CmdReadBlock), 0u);
    EXPECT_TRUE(engine.log().waitFor(
        [](const auto& entries) {
            return std::any_of(entries.begin(), entries.end(),
                               [](const sim::LogEntry& e) { return sim::isRequestOf(e, sim::CmdRead); });
        },
        std::chrono::seconds(3)));
}

} // namespace

namespace {

// A serial link that counts its writes.
class CountingLink : public FakeLink {
  public:
    int send(std::span<const uint8_t> bytes) override {
        ++sends;
        return FakeLink::send(bytes);
    }
    std::atomic<int> sends{0};
};

// A driver on a counting serial link with nothing else on the line, and
// the writes and frames it had sent once open.
class BlockTransferWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        ComSetupRecord setup = fastSetup(ModeRs232);
        setup.stateRequest = 0; // nothing else on the line
        driver.applyComSetup(setup);
        auto owned = std::make_unique<CountingLink>();
        link = owned.get();
        ASSERT_EQ(driver.openCommunication(std::move(owned)), 0);
        sendsBefore = link->sends.load();
        framesBefore = link->sentCount();
    }
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    TestDriver driver{1, "", xnrfix::writeStandardDb(dir.path(), false), dir.file("com.sav"),
                      dir.file("wddb.sav")};
    CountingLink* link = nullptr;
    int sendsBefore = 0;
    size_t framesBefore = 0;
};

TEST_F(BlockTransferWrites, PiecesQueuedBeforeAWaitGoOutInOneWrite) {
    // A write of four 56-byte pieces: the whole ring, queued before the first wait.
    std::array<int32_t, 56> values{};
    int rc = -1;
    std::thread transfer([&] { rc = driver.transferBlock(0, values.data(), BlockBase, 56, 0, false); });
    const bool sent = link->waitSent(framesBefore + 4, std::chrono::seconds(20));
    EXPECT_EQ(link->sends.load() - sendsBefore, 1);
    const auto frames = link->sent();
    for (size_t k = framesBefore; sent && k < frames.size(); ++k)
        link->feed(answerFrame(frames[k][0], frames[k][2], {0}));
    transfer.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(link->sentCount(), framesBefore + 4);
}

// A caller that queues several reads before it waits (the init scan): with
// the hold on, its reads stay in the batch until it sends them, in one write.
TEST_F(BlockTransferWrites, HeldReadsGoOutInOneWriteWhenSent) {
    struct Read {
        int status = 4;
        std::array<uint8_t, 8> answer{};
        plat::Event event;
    };
    std::array<Read, 3> reads;
    for (Read& r : reads) {
        driver.holdSends(true);
        EXPECT_EQ(driver.sendRead(0, BlockBase, &r.status, r.answer, &r.event), 0);
        driver.holdSends(false);
    }
    EXPECT_EQ(link->sentCount(), framesBefore); // held
    driver.sendHeld();
    ASSERT_TRUE(link->waitSent(framesBefore + reads.size(), std::chrono::seconds(20)));
    EXPECT_EQ(link->sends.load() - sendsBefore, 1);
    const auto frames = link->sent();
    for (size_t k = framesBefore; k < frames.size(); ++k)
        link->feed(answerFrame(frames[k][0], frames[k][2], {0}));
    for (Read& r : reads)
        EXPECT_EQ(r.event.wait(20000), plat::WaitResult::Signalled);
}

// A driver that asks again from each answer it gets and notes what the loop
// does around a burst of answers.
class BurstDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    ~BurstDriver() override { closeCommunication(); }
    int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) override {
        if (user != Tag) return TestDriver::onSlaveData(code, user, slave, extra);
        if (code == 0) answers.fetch_add(1);
        if (inLoopBurst()) inBurst.fetch_add(1);
        if (again.fetch_sub(1) > 0) putwait(frame, Tag, ReqTagged, {}, nullptr, nullptr, false, false);
        return 1;
    }
    void afterLoopSend() override {
        std::lock_guard g(m);
        if (link != nullptr) seen.push_back({link->sends.load(), link->sentCount()});
        changed.notify_all();
    }
    bool waitAfterSends(size_t n) {
        std::unique_lock g(m);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return seen.size() >= n; });
    }
    static constexpr uint32_t Tag = 4242;
    ComFrame frame{};
    CountingLink* link = nullptr;
    std::atomic<int> answers{0}, inBurst{0}, again{0};
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<int, size_t>> seen; // writes and frames sent at each afterLoopSend
};

// The requests made from the answers of one burst go out in one write, and
// the work put off during the burst runs after that write, before the loop
// waits again.
TEST(ReceiveLoopBurst, WorkPutOffRunsAfterTheBurstsRequestsAreWritten) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    BurstDriver driver(1, "", xnrfix::writeStandardDb(dir.path(), false), dir.file("com.sav"),
                       dir.file("wddb.sav"));
    ComSetupRecord setup = fastSetup(ModeRs232);
    setup.stateRequest = 0; // nothing else on the line
    driver.applyComSetup(setup);
    auto owned = std::make_unique<CountingLink>();
    CountingLink* link = owned.get();
    ASSERT_EQ(driver.openCommunication(std::move(owned)), 0);
    {
        std::lock_guard g(driver.m);
        driver.link = link;
    }
    buildReadFrame(driver.frame, BlockBase, 0, false);
    const size_t before = link->sentCount();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(
            driver.putwait(driver.frame, BurstDriver::Tag, ReqTagged, {}, nullptr, nullptr, false, false), 0);
    ASSERT_TRUE(link->waitSent(before + 3, std::chrono::seconds(20)));
    const int writes = link->sends.load();
    driver.again.store(3);
    std::vector<uint8_t> burst;
    const auto frames = link->sent();
    for (size_t k = before; k < before + 3; ++k) {
        const auto a = answerFrame(frames[k][0], frames[k][2], {1, 2, 3, 4});
        burst.insert(burst.end(), a.begin(), a.end());
    }
    link->feed(burst);
    ASSERT_TRUE(driver.waitAfterSends(1));
    EXPECT_EQ(driver.answers.load(), 3);
    EXPECT_EQ(driver.inBurst.load(), 3);
    EXPECT_FALSE(driver.inLoopBurst()); // not the loop
    std::lock_guard g(driver.m);
    EXPECT_EQ(driver.seen.front().first - writes, 1);   // the three asked again: one write
    EXPECT_EQ(driver.seen.front().second, before + 6u); // written before the work put off
}

} // namespace
