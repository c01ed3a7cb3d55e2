// The driver's variable-list, state and task-table calls, the boot-chain
// refusal, the master-boot delay and the write thread's overrun guard, against
// the simulated controller network in-process (and a gated link for the write
// thread).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "comhand_support.h"
#include "comm/request_stats.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t PpAddr = 0x2020;     // "pp" of slave 0 (both databases)
constexpr uint32_t L64Addr = 0x40010;   // "l64" of slave 0: 64-bit
constexpr uint32_t TaskStAddr = 0x2040; // "task_st" of slave 0: 16 words
constexpr uint32_t TmaskAddr = 0x2050;  // "tmask" of slave 0: 16 words
constexpr uint32_t WlAddr = 0x2100;     // "wl" of slave 5 (16-bit memory units): 4 words
// Sixteen words from 0x2040 end at 0x204F, so tmask follows task_st directly and a write past the
// end of one table shows up in the other.
constexpr int Tasks = 16;

// Runs a driver against a simulator in the same process. Derived fixtures choose the database by
// calling start() from SetUp. The driver's link works on the engine, so the driver is declared
// after it and has to go first.
class SimNetTest : public ::testing::Test {
  protected:
    // Loads the slaves, builds the simulator, and applies the setup before opening so that the
    // connection starts with it. The assertions leave only this function, but a fatal failure
    // during SetUp also keeps gtest from running the test body.
    void start(const std::string& dbRoot, ComSetupRecord setup = fastSetup(ModeRs232)) {
        root = dbRoot;
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->applyComSetup(setup);
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    }
    // Drops the driver while the engine its link uses still exists.
    void TearDown() override { driver.reset(); }

    // Declared first and so destroyed last: it is still in place while the driver shuts down.
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<TestDriver> driver;
};

class CallsTest : public SimNetTest {
  protected:
    void SetUp() override { start(xnrfix::writeStandardDb(dir.path(), false)); }
};

TEST_F(CallsTest, ReadVarListDecodesEveryMemberAtItsWidth) {
    // The write call takes raw 32-bit words, so the float travels as its bit pattern, 0xBFC00000
    // for -1.5, and is compared as bits after the read.
    const float f = -1.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    ASSERT_EQ(driver->writeVarAtAddress(0, PpAddr, 0x12345678), 0);
    ASSERT_EQ(driver->writeVarAtAddress(0, xnrfix::XFloatVar, fbits), 0);
    ASSERT_EQ(driver->writeVarFromText(0, "l64", "0x1122334455667788"), 0);
    ASSERT_EQ(driver->writeVarByName(0, "Apos[3]", 77), 0);
    std::array<uint64_t, 4> values{};
    uint8_t sizes[ComMaxListVars] = {};
    // Starts at a value other than 0 so that the check below proves the call has written it.
    uint8_t status = 0xFF;
    // The names are separated by blanks and commas in mixed runs, and the results follow the order
    // of the list.
    ASSERT_EQ(driver->readVarList(0, "pp fvar  l64,Apos[3]", values, sizes, &status), 0);
    EXPECT_EQ(status, 0);
    // Widths in bytes. The 4-byte values must arrive zero-extended in their 64-bit slots, or the
    // comparison with the wanted words fails.
    const uint8_t wantSizes[] = {4, 4, 8, 4};
    const uint64_t wantValues[] = {0x12345678, fbits, 0x1122334455667788ULL, 77};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sizes[i], wantSizes[i]);
        EXPECT_EQ(values[i], wantValues[i]);
    }
    // One command-16 transaction carried all four.
    EXPECT_EQ(engine->log().countReceived(sim::CmdReadVars), 1u);
}

// Every request is counted by its command in the statistics, as the slave
// received them: one per request, the addresses of a list read (command 16).
TEST_F(CallsTest, SentRequestsAreCountedByTheirCommand) {
    const RequestStats& stats = driver->requestStats();
    struct Row {
        const char* label;
        // Index into the driver's statistics; the command beside it is what the simulator's log is
        // searched for.
        int kind;
        uint8_t command;
        uint32_t want;
    } rows[] = {{"Read", 0, sim::CmdRead, 2},
                {"Write", 1, sim::CmdWrite, 3},
                {"Set state", 5, sim::CmdState, 1},
                {"Read 64bit", 14, sim::CmdRead64, 1},
                {"Read pac", 16, sim::CmdReadVars, 4}};
    std::vector<uint32_t> before;
    std::vector<size_t> received;
    for (const Row& r : rows) {
        // Both sides are compared as differences, so requests sent before this point do not count.
        before.push_back(stats.counter(r.kind));
        received.push_back(engine->log().countReceived(r.command));
    }
    // This counter must not move: the driver has to recognise the command of all requests sent
    // below.
    const uint32_t unknown = stats.counter(ComRequestKindUnknown);
    uint32_t value = 0;
    uint32_t words[2] = {};
    for (uint32_t v : {1u, 2u, 3u})
        ASSERT_EQ(driver->writeVarAtAddress(0, PpAddr, v), 0);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(driver->readVarAtAddress(0, PpAddr, value), 0);
    ASSERT_EQ(driver->setState(0, 3, 2), 0);
    ASSERT_EQ(driver->readVar64(0, L64Addr, words), 0);
    std::array<uint64_t, 4> values{};
    uint8_t sizes[ComMaxListVars] = {};
    ASSERT_EQ(driver->readVarList(0, "pp fvar l64 Apos[3]", values, sizes), 0);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.label);
        EXPECT_EQ(stats.counter(r.kind) - before[i], r.want);
        const size_t requests = engine->log().countReceived(r.command) - received[i];
        EXPECT_EQ(r.kind == 16 ? 1u : static_cast<size_t>(r.want), requests);
    }
    EXPECT_EQ(stats.counter(ComRequestKindUnknown), unknown);
}

TEST_F(CallsTest, ReadVarListRefusalsAndAnswerFaults) {
    std::string twentyOne;
    // One name more than the limit. Repeating the same variable is enough, since the limit applies
    // to the length of the list.
    for (int i = 0; i < ComMaxListVars + 1; ++i)
        twentyOne += "pp ";
    struct Case {
        const char* name;
        int slave;
        std::string names;
        sim::FaultKind fault;
        int faultValue;
        // An error from the controller is returned as 400 plus its code, so code 7 gives 407.
        int want;
    };
    // Marks a case without a fault; it is compared but not handed to the engine.
    constexpr auto None = static_cast<sim::FaultKind>(-1);
    const Case cases[] = {
        {"unknown name", 0, "pp nosuch", None, 0, ComListUnknown},
        {"no names", 0, " , ", None, 0, ComListCount},
        {"21 names", 0, twentyOne, None, 0, ComListCount},
        {"communication version below 15", 1, "din", None, 0, ComNoSupport},
        {"controller error", 0, "pp fvar", sim::FaultKind::Error, 7, 407},
        {"answer one byte short", 0, "pp fvar", sim::FaultKind::WrongLength, 0, FrameAnswerSizeError},
    };
    // One slot more than the limit, so that the 21-name case is refused for its count and not for
    // a buffer that is too small.
    std::array<uint64_t, ComMaxListVars + 1> values{};
    uint8_t sizes[ComMaxListVars + 1] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != None) engine->addFault({c.slave, sim::CmdReadVars, c.fault, c.faultValue, 1});
        // Taken before the call, because the counter keeps its value from case to case and only
        // the wrong-length answer may raise it.
        const uint32_t sizeErrors = driver->statusCount(StatAnswerSize);
        EXPECT_EQ(driver->readVarList(c.slave, c.names, values, sizes), c.want);
        EXPECT_EQ(driver->statusCount(StatAnswerSize) - sizeErrors, c.want == FrameAnswerSizeError ? 1u : 0u);
        // Keeps a fault that was not used up from reaching the next case.
        engine->clearFaults();
    }
}

TEST_F(CallsTest, SetStateWaitsForTheAnswerAndChecksTheRange) {
    XnrDataBase db(root, "");
    // The bounds come from the database, so the range cases follow it if states are added. More
    // than 3 are needed because state 3 is used throughout.
    const int count = db.stateBitCount[0];
    ASSERT_GT(count, 3);
    struct Case {
        const char* name;
        int slave;
        int state;
        // 2 sets the bit, 0 clears it and 1 toggles it.
        int value;
        int want;
        bool bitAfter; // bit 3 of state word 0 once the call returned
    };
    // The order matters, because each case starts from the bit its predecessor left: the first
    // toggle finds it clear and the second finds it set. The refused calls then expect it to stay
    // clear.
    const Case cases[] = {
        {"set", 0, 3, 2, 0, true},
        {"clear", 0, 3, 0, 0, false},
        {"toggle on", 0, 3, 1, 0, true},
        {"toggle off", 0, 3, 1, 0, false},
        {"negative state", 0, -1, 2, ComStateRange, false},
        {"one past the last state", 0, count, 2, ComStateRange, false},
        {"slave not in the network", 2, 0, 2, ComStateRange, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->log().clear();
        EXPECT_EQ(driver->setState(c.slave, c.state, c.value), c.want);
        // State 3 is bit 3 of the first word, hence the mask 8.
        EXPECT_EQ((engine->stateWord(0, 0) & 8) != 0, c.bitAfter);
        // A state outside the range is refused before anything is sent, so the simulator must not
        // see a command.
        EXPECT_EQ(engine->log().countReceived(sim::CmdState), c.want == 0 ? 1u : 0u);
    }
    // The highest valid state is accepted, which puts the limit exactly at count.
    EXPECT_EQ(driver->setState(0, count - 1, 2), 0);
    engine->addFault({0, sim::CmdState, sim::FaultKind::Error, 9, 1});
    EXPECT_EQ(driver->setState(0, 3, 2), 409);
}

// Task words of slave 0, task_st then tmask, as the simulator holds them.
std::vector<uint32_t> taskWords(sim::SimEngine& e) {
    std::vector<uint32_t> w;
    for (uint32_t base : {TaskStAddr, TmaskAddr})
        for (uint32_t i = 0; i < Tasks; ++i)
            w.push_back(e.read32(0, base + i));
    return w;
}

TEST_F(CallsTest, TaskTablesChangeOnlyTheRequestedTasks) {
    struct Case {
        const char* name;
        // Kind 0 writes 0 to task_st and 1 to tmask. Kinds 1, 2 and 3 leave task_st alone and
        // write -1, 1 and 0 to tmask.
        int kind;
        int count;
        int offset;
        std::vector<std::pair<int, uint32_t>> taskSt; // task, value
        std::vector<std::pair<int, uint32_t>> tmask;
    };
    const uint32_t minus1 = 0xFFFFFFFFu;
    const Case cases[] = {
        {"kill tasks 2-3", 0, 2, 2, {{2, 0}, {3, 0}}, {{2, 1}, {3, 1}}},
        {"stop tasks 5-6", 1, 2, 5, {}, {{5, minus1}, {6, minus1}}},
        {"continue task 9", 2, 1, 9, {}, {{9, 1}}},
        {"kind 3 on tasks 12-14", 3, 3, 12, {}, {{12, 0}, {13, 0}, {14, 0}}},
        {"kill task 0", 0, 1, 0, {{0, 0}}, {{0, 1}}},
        {"kill the last task", 0, 1, 15, {{15, 0}}, {{15, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < Tasks; ++i) {
            // Every word gets its own value, so a write to the wrong task or table cannot go
            // unnoticed.
            engine->write32(0, TaskStAddr + i, 0x100 + i);
            engine->write32(0, TmaskAddr + i, 0x200 + i);
        }
        // Starts from the seeded memory and overlays the expected changes, so untouched words are
        // checked as well.
        std::vector<uint32_t> want = taskWords(*engine);
        for (auto [task, v] : c.taskSt)
            want[static_cast<size_t>(task)] = v;
        // The snapshot holds both tables in one vector, so task 5 of tmask is at index 16 + 5 =
        // 21.
        for (auto [task, v] : c.tmask)
            want[Tasks + static_cast<size_t>(task)] = v;
        EXPECT_EQ(driver->transferSlaveTables(TaskStAddr, TmaskAddr, c.kind, 0, c.count, c.offset), 0);
        EXPECT_EQ(taskWords(*engine), want);
    }
}

TEST_F(CallsTest, TaskOffsetsAreDoubledOnSixteenBitCores) {
    // Addresses on slave 5 count 16-bit units, so one 32-bit word takes two of them.
    for (uint32_t i = 0; i < 4; ++i)
        engine->write32(5, WlAddr + 2 * i, 0x300 + i);
    // Offset 1 with count 2 must reach words 1 and 2, at 0x2102 and 0x2104. Undoubled offsets
    // would hit the wrong addresses. One table can serve as both arguments because kinds 1 and 2
    // write just the second.
    EXPECT_EQ(driver->transferSlaveTables(WlAddr, WlAddr, 2, 5, 2, 1), 0);
    EXPECT_EQ(driver->transferSlaveTables(WlAddr, WlAddr, 1, 5, 1, 3), 0);
    // Word 0 lies before both ranges and keeps its seed; word 3, at 0x2106, gets the -1 of the
    // second call.
    const uint32_t want[] = {0x300, 1, 1, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine->read32(5, WlAddr + 2 * i), want[i]);
    }
}

TEST_F(CallsTest, DatabaseQuestions) {
    EXPECT_EQ(driver->checkSlaveSegments(0), 1);
    EXPECT_EQ(driver->checkSlaveSegments(2), 0); // not in the network
    // The first number past the valid slaves gets the same 0 as an absent slave or a failed check,
    // so the result does not tell these apart.
    EXPECT_EQ(driver->checkSlaveSegments(ComSlaveCount), 0);
    std::string file;
    driver->loadDbFile(file);
    // Despite its name, the call hands back the path of the database file.
    EXPECT_EQ(file, root + "system.xnr");
    // A segment whose end lies below its start fails the check.
    xnrfix::writeLines(root + "X/X.seg", {"pm_code 00010000  00000100"}, false);
    // The driver works on the database it has loaded, so the changed segment file counts only
    // after this reload.
    driver->loadNetworkDb(false);
    EXPECT_EQ(driver->checkSlaveSegments(0), 0);
}

// ---- reaching a slave through another --------------------------------------------------

// A setup applied from the window while another thread's transactions run:
// the new record replaces the active one under the queue lock, and the
// transactions read their tries and lock time under it (a data race for the
// thread sanitizer otherwise). Nothing is reopened, nothing fails.
TEST_F(CallsTest, SetupAppliedInPlaceWhileTransactionsRun) {
    // Shared with the caller thread, hence atomic. Failures are counted there and judged after the
    // join.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::thread caller([&] {
        while (!stop.load()) {
            uint32_t value = 0;
            if (driver->readVarAtAddress(0, PpAddr, value) != 0) failures.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int k = 0; k < 20; ++k) {
        ComSetupRecord s = fastSetup(ModeRs232);
        // The tries cycle through 2, 3 and 4 while the lock time climbs from 10 to 29, so each
        // applied record differs from the one before.
        s.tryAgain = 2 + k % 3;
        s.timeLockMs = 10 + k;
        driver->applyComSetup(s);
        const int seen = reads.load();
        // Waits for a read to finish after each change, so that transactions really run between
        // the setups instead of all twenty being applied at once.
        ASSERT_TRUE(waitUntil([&] { return reads.load() > seen; }, 20000ms));
    }
    stop.store(true);
    caller.join();
    EXPECT_EQ(failures.load(), 0);
    // The last round has k = 19, which gives 10 + 19 = 29.
    EXPECT_EQ(driver->activeSetup().timeLockMs, 29);
}

class ChainTest : public SimNetTest {
  protected:
    void SetUp() override { start(xnrfix::writeBootChainDb(dir.path())); }
    // Returns the result of the call and drops the value, since these tests ask whether a slave
    // can be reached.
    int read(int slave) {
        uint32_t v = 0;
        return driver->readVarAtAddress(slave, PpAddr, v);
    }
};

TEST_F(ChainTest, SlaveBehindABootingLinkSlaveIsRefused) {
    struct Case {
        const char* name;
        int booting; // latched in boot mode by one read
        int slave;
        int want;
    };
    const Case cases[] = {
        {"behind a booting slave with linkrs232", 4, 5, ComMasterBoot},
        {"the booting slave itself", 4, 4, 0},
        {"behind a booting slave without linkrs232", 6, 7, 0},
        {"slave 0 is never refused", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This changes the simulator alone. The driver learns of it from the answer to the next
        // read, so that read must come before the one being tested.
        engine->setBoot(c.booting, true);
        ASSERT_EQ(read(c.booting), 0);
        EXPECT_EQ(read(c.slave), c.want);
        engine->setBoot(c.booting, false);
        // Without this read the latch would outlast the case and the slaves behind would still be
        // refused.
        ASSERT_EQ(read(c.booting), 0); // a normal answer clears the latch
        EXPECT_EQ(read(c.slave), 0);
    }
}

TEST_F(ChainTest, BootRefusalSetsTheStatusAndTheEvent) {
    engine->setBoot(4, true);
    ASSERT_EQ(read(4), 0);
    ComFrame f{};
    buildReadFrame(f, PpAddr, 5, false);
    plat::Event ev;
    int status = 0;
    // The refusal is reported in three ways: by the return value, the status and the event. The
    // event matters to a caller that waits on it, as no answer will come to set it.
    EXPECT_EQ(driver->putwait(f, 0, ReqRead, {}, &status, &ev, false, false), ComMasterBoot);
    EXPECT_EQ(status, ComMasterBoot);
    EXPECT_TRUE(ev.isSet());
    EXPECT_EQ(driver->pendingOfMode(ReqRead), 0); // nothing entered the ring
}

TEST_F(ChainTest, ResettingAnOldMasterStartsTheBootDelayUntilTheNextAnswer) {
    struct Case {
        const char* name;
        int timeLockMs;
        int slave;
        int mode;
        // The lock time counts towards the wait: with 20 a delay of 530 remains, with 600 none
        // does. Mode 1 and a slave other than 0 start no delay.
        long want;
    };
    const Case cases[] = {
        {"old master", 20, 0, 0, 530},
        {"lock time above the delay", 600, 0, 0, 0},
        {"back to normal, no reset", 20, 0, 1, 0},
        {"not the master", 20, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComSetupRecord s = fastSetup(ModeRs232);
        s.timeLockMs = c.timeLockMs;
        // Each case reopens on a new link, so the setup is applied while the driver is closed.
        driver->closeCommunication();
        driver->applyComSetup(s);
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        driver->resetSlave(c.slave, c.mode);
        EXPECT_EQ(driver->masterBootDelay(), c.want);
        // An answer from slave 4 is enough to end the delay; it need not come from the master that
        // was reset.
        ASSERT_EQ(read(4), 0);
        EXPECT_EQ(driver->masterBootDelay(), 0);
    }
}

TEST(MasterBootDelay, NormalCoresHaveNone) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    TestDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    driver.applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(driver.openCommunication(std::make_unique<FakeLink>()), 0);
    // The same call that starts a delay in the old-master case above; here the standard database
    // makes the difference.
    driver.resetSlave(0, 0);
    EXPECT_EQ(driver.masterBootDelay(), 0);
}

// ---- the write thread's ring --------------------------------------------------------------

// A link whose writes wait at a gate, so that the write thread can be held
// inside a write while more bytes queue behind it.
class GatedLink : public FakeLink {
  public:
    // Counts the entry before waiting, so that a test can see the writer has arrived while it is
    // still held. The lock is given up before the real send, which keeps the other methods usable
    // meanwhile.
    int send(std::span<const uint8_t> frame) override {
        {
            std::unique_lock g(gateMutex_);
            ++entered_;
            // notify_all is needed because the sender and the test wait on the same condition
            // variable for different things.
            gateChanged_.notify_all();
            gateChanged_.wait(g, [&] { return open_; });
        }
        return FakeLink::send(frame);
    }
    // Stops sends that reach the gate from now on; one already past it carries on.
    void hold() {
        std::lock_guard g(gateMutex_);
        open_ = false;
    }
    void release() {
        std::lock_guard g(gateMutex_);
        open_ = true;
        gateChanged_.notify_all();
    }
    int entered() {
        std::lock_guard g(gateMutex_);
        return entered_;
    }
    // n is the total since the link was made, so callers add to an earlier entered(). The time
    // limit turns a writer that does not arrive into a failure instead of a hang.
    bool waitEntered(int n) {
        std::unique_lock g(gateMutex_);
        return gateChanged_.wait_for(g, 3s, [&] { return entered_ >= n; });
    }

  private:
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    int entered_ = 0;
    // Open at first, so that the traffic of opening the driver passes without help. Guarded by
    // gateMutex_, like the count.
    bool open_ = true;
};

TEST(WriteThread, RefusesABurstThatDoesNotFitAndKeepsTheUnsentBytes) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    TestDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    ComSetupRecord s = fastSetup(ModeRs232);
    s.writeThread = 1;
    s.answerTimeoutMs = 10000; // the opening's state requests stay pending, quietly
    driver.applyComSetup(s);
    std::vector<ComFrame> frames(7);
    // Different addresses give the frames different bytes, so a lost or swapped frame shows in the
    // final comparison.
    for (size_t i = 0; i < frames.size(); ++i)
        buildReadFrame(frames[i], 0x2000 + static_cast<uint32_t>(i), 0, false);
    // Byte 1 of a frame holds its length less one.
    const size_t frameBytes = static_cast<size_t>(frames[0][1]) + 1;
    // Room for four frames behind the one being written, not for a fifth.
    driver.setWriteRingBytes(4 * frameBytes + 1);
    auto owned = std::make_unique<GatedLink>();
    // The driver takes over the link, so this pointer is good only while the driver keeps it;
    // nothing uses it after the close at the end.
    GatedLink* link = owned.get();
    ASSERT_EQ(driver.openCommunication(std::move(owned)), 0);
    ASSERT_TRUE(driver.writeThreadRunning());
    // Joins the sent pieces into one stream, so the comparisons do not depend on how the writer
    // split the bytes.
    auto sentBytes = [&] {
        std::vector<uint8_t> all;
        for (const auto& f : link->sent())
            all.insert(all.end(), f.begin(), f.end());
        return all;
    };
    // What the opening sent has gone out; from here on the test is the only writer.
    ASSERT_TRUE(waitUntil([&] { return sentBytes().size() == driver.bytesSent(); }));
    const size_t before = sentBytes().size();
    link->hold();
    // Read while the writer is idle and the gate is shut, so the next entry can only be frame 0.
    const int entered = link->entered();
    // Send-only requests expect no answer, so the call does not wait for one and the test can
    // queue frames while the writer is held.
    auto sendOnly = [&](size_t i) {
        return driver.putwait(frames[i], 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
    };
    ASSERT_EQ(sendOnly(0), 0);
    // Without this wait frame 0 might still take up room in the ring, and one of the next four
    // would be refused.
    ASSERT_TRUE(link->waitEntered(entered + 1)); // frame 0 is inside the write, the ring is empty
    for (size_t i = 1; i <= 4; ++i)
        ASSERT_EQ(sendOnly(i), 0);
    const uint32_t failures = driver.statusCount(StatCallFailure);
    EXPECT_EQ(sendOnly(5), 0); // the writer never fails; the refusal is counted
    EXPECT_EQ(driver.statusCount(StatCallFailure), failures + 1);
    link->release();
    // Frames 0 to 4 in order. Frame 5 must be missing entirely: a part of it in the stream would
    // break the comparison.
    std::vector<uint8_t> want;
    for (size_t i = 0; i <= 4; ++i)
        want.insert(want.end(), frames[i].begin(),
                    frames[i].begin() + static_cast<std::ptrdiff_t>(frameBytes));
    auto sentSince = [&] {
        auto all = sentBytes();
        return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    // Waits for at least the wanted length, so surplus bytes end the wait and then fail the
    // comparison.
    ASSERT_TRUE(waitUntil([&] { return sentSince().size() >= want.size(); }));
    EXPECT_EQ(sentSince(), want);
    // With room again the next frame goes out.
    ASSERT_EQ(sendOnly(6), 0);
    // Frame 6 follows frame 4 directly, which shows that the refused frame is not sent later.
    want.insert(want.end(), frames[6].begin(), frames[6].begin() + static_cast<std::ptrdiff_t>(frameBytes));
    ASSERT_TRUE(waitUntil([&] { return sentSince().size() >= want.size(); }));
    EXPECT_EQ(sentSince(), want);
    driver.closeCommunication();
    // Closing must have ended the driver's threads by the time it returns.
    EXPECT_EQ(driver.runningThreads(), 0);
}

} // namespace
