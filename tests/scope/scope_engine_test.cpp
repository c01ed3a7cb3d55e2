// The scope's sampling engine against the simulated network: the setup of
// channels, blocks and clocks, the decoding of real answers with the time
// rules and faults, and the throttles on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "comm/com_setup_record.h"
#include "comm/xnr_answer_router.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/scope_engine.h"
#include "tests/comm/comhand_support.h"
#include "tests/scope/scope_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

// One recorded post of the engine. Posts to the scope window and to the panes go into one list, so
// their order of arrival stays visible and `pane` tells them apart.
struct ScopeEngPost {
    unsigned message;
    uintptr_t w;
    intptr_t l;
    int pane; // -1: the scope window
};

// Plays the window side of the engine and records what it is told instead of drawing. With a link
// open the engine may call in from the receiving side while the test thread is polling, so `m`
// guards the lists and texts, and the values used without it are atomic.
class ScopeEngHost : public ScopeEngineHost {
  public:
    bool postToScope(unsigned message, uintptr_t w, intptr_t l) override { return add({message, w, l, -1}); }
    // A pane post has no third argument, so `l` is recorded as 0 and the channel number becomes
    // the pane.
    bool postToPane(int channel, unsigned message, uintptr_t w) override {
        return add({message, w, 0, channel});
    }
    void setValueText(int channel, const std::string& text, uint32_t) override {
        std::lock_guard g(m);
        labels[static_cast<size_t>(channel)] = text;
        ++labelUpdates;
    }
    void setStatusText(const std::string& text, uint32_t) override {
        std::lock_guard g(m);
        status = text;
    }
    // Keeps the latest text and validity per channel, so after a second setup the test sees that
    // setup's result.
    void channelResolved(int channel, const std::string& fieldText, bool valid, int, int, uint32_t) override {
        std::lock_guard g(m);
        fields[static_cast<size_t>(channel)] = fieldText;
        valids[static_cast<size_t>(channel)] = valid;
    }
    void setBackground(uint32_t colour) override { background = colour; }
    void samplingReset(double) override { ++resets; }
    // Time stands still until a test adds to `now`. Anything the engine limits by time therefore
    // stays shut after its first report, however long the test really runs.
    int64_t nowMs() override { return now.load(); }

    // Returns true for each post, so the engine sees its message as accepted. The lock covers just
    // the push.
    bool add(const ScopeEngPost& p) {
        {
            std::lock_guard g(m);
            posts.push_back(p);
        }
        return true;
    }
    // Pane -2 counts posts to any target, -1 those to the scope window, and 0 or more those of
    // that channel's pane.
    size_t count(unsigned message, int pane = -2) {
        std::lock_guard g(m);
        size_t n = 0;
        for (const auto& p : posts)
            if (p.message == message && (pane == -2 || p.pane == pane)) ++n;
        return n;
    }
    // Returns a copy, so the caller can walk it without the lock while further posts arrive.
    std::vector<ScopeEngPost> of(unsigned message) {
        std::lock_guard g(m);
        std::vector<ScopeEngPost> out;
        for (const auto& p : posts)
            if (p.message == message) out.push_back(p);
        return out;
    }
    void clear() {
        std::lock_guard g(m);
        posts.clear();
    }
    std::mutex m;
    std::vector<ScopeEngPost> posts;
    std::array<std::string, 8> labels, fields;
    std::array<bool, 8> valids{};
    std::string status;
    int labelUpdates = 0;
    std::atomic<uint32_t> background{0};
    std::atomic<int> resets{0};
    std::atomic<int64_t> now{1000};
};

// Accepts and drops the router's own window messages. The tests look at the host's records and the
// router's counters instead.
class ScopeEngPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t, uintptr_t, intptr_t) override { return true; }
};

// Delivers crafted answers as the receive thread would.
class ScopeEngRouter : public XnrAnswerRouter {
  public:
    using XnrAnswerRouter::XnrAnswerRouter;
    // Closes the link while this derived object is still whole. TearDown has usually closed it
    // already, so closing twice has to be harmless.
    ~ScopeEngRouter() override { closeCommunication(); }
    // Puts the frame into the receive buffer under the queue lock and hands it on with the tag of
    // the given scope. The frame needs at least three bytes, because the slave number comes from
    // the low five bits of the third, and it must fit the buffer. The result is what onSlaveData
    // returns.
    int deliver(const std::vector<uint8_t>& frame, int code, int scope = 0) {
        std::lock_guard q(queueMutex_);
        // Clears the bytes a longer frame before this one left behind; the copy below overwrites
        // no more than the new frame's length.
        rx_.fill(0);
        std::copy(frame.begin(), frame.end(), rx_.begin());
        return onSlaveData(code, TagScopeFirst + static_cast<uint32_t>(scope), frame[2] & 0x1F, {});
    }
};

// A command-16 answer of slave 0 with 4-byte clocks around the values.
std::vector<uint8_t> scopeEngGroupAnswer(uint32_t clock1, std::vector<std::pair<uint64_t, int>> values,
                                         uint32_t clock2, uint8_t slaveByte = 0) {
    std::vector<uint8_t> p;
    // Appends the low n bytes of v, lowest first: put(0x1234, 2) gives 34 12.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The same clock is given at both ends for a good answer, as two different readings mean it
    // moved while the values were read. With values {7, 4} and {9, 2} the payload is 4 + 4 + 2 + 4
    // = 14 bytes.
    put(clock1, 4);
    for (auto [v, n] : values)
        put(v, n);
    put(clock2, 4);
    return answerFrame(0xAA, slaveByte, p);
}

// Wires a simulated network, a router and an engine together for each test. No link is open after
// SetUp: tests that need live answers open one, the others hand crafted frames to the router or
// the engine.
class ScopeEngineTest : public ::testing::Test {
  protected:
    // Each step needs the one before: the database gives the slave specs, the specs make the
    // simulator, and the engine is built on the router.
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = scopefix::writeScopeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        sim = std::make_unique<sim::SimEngine>(specs);
        router = std::make_unique<ScopeEngRouter>(poster, false, "", root, dir.file("com.sav"),
                                                  dir.file("wddb.sav"));
        engine = std::make_unique<ScopeEngine>(*router, host, 0, 2000, 0xC8D0D4);
        // Registers the engine as scope 0, so that answers tagged TagScopeFirst reach it.
        router->setScope(0, engine.get());
    }
    void TearDown() override {
        // A failed assertion in SetUp can end it before the router exists, and TearDown still runs
        // then.
        if (router) {
            // The scope is detached before the link closes, so nothing is handed to an engine that
            // is about to go.
            router->setScope(0, nullptr);
            router->closeCommunication();
        }
        // The engine was built on a reference to the router, so it has to be destroyed first.
        engine.reset();
        router.reset();
    }
    void openInProcess() {
        router->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(router->openCommunication(std::make_unique<SimInProcLink>(*sim)), 0);
    }
    // Fills the first channels from the texts and sets the count. Without a prefix the channels
    // are general and their names are taken as written; with one, all of them get it and a test
    // marks the exceptions afterwards. Other fields keep their values, so a test that needs a
    // blank channel assigns ScopeChannel{} first.
    void channelsOf(std::initializer_list<const char*> texts, std::string prefix = "") {
        int c = 0;
        for (const char* t : texts) {
            engine->channels[static_cast<size_t>(c)].text = t;
            engine->channels[static_cast<size_t>(c)].axisPrefix = prefix;
            engine->channels[static_cast<size_t>(c)].general = prefix.empty();
            ++c;
        }
        engine->channelCount = c;
    }
    // Command-16 requests the simulated network answered so far.
    size_t listRequests(uint8_t command) const {
        size_t n = 0;
        // The command is byte 3 of a request, so shorter entries are skipped. Received is meant
        // from the simulator's side: what the engine sent.
        for (const auto& e : sim->log().entries())
            if (e.direction == sim::Direction::Received && e.bytes.size() > 3 && e.bytes[3] == command) ++n;
        return n;
    }
    // Stops the scope and waits until nothing of it is in flight.
    void stopAndDrain() {
        // Stopping comes first, because a running scope keeps asking and the pending count might
        // not reach zero. Once it has, the test can compare counters and read the ring while
        // nothing changes them.
        engine->stop();
        ASSERT_TRUE(waitUntil(
            [&] { return router->totalPendingInRange(TagScopeFirst, TagScopeFirst + 1, 0, 32) == 0; }));
    }

    // The order of these members matters: they are destroyed from the bottom up, so the engine
    // goes before the router, and both go before the host, the poster, the simulator and the
    // directory they use.
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> sim;
    ScopeEngPoster poster;
    ScopeEngHost host;
    std::unique_ptr<ScopeEngRouter> router;
    std::unique_ptr<ScopeEngine> engine;
};

} // namespace

// A text is an optional slave number with "^", a name, and an optional "&" mask in decimal or 0x
// form. A mask that is missing its digits, malformed or above 32 bits clears maskOk but keeps the
// name and leaves all bits set.
TEST(ScopeChannelTextTest, SlavePrefixNameAndMask) {
    struct Case {
        const char* text;
        bool hasSlave;
        int slave;
        const char* prefix;
        const char* name;
        bool maskOk;
        uint32_t mask;
    };
    const Case cases[] = {
        {"vel", false, 0, "", "vel", true, 0xFFFFFFFFu},
        {"2^vel&0x10", true, 2, "2^", "vel", true, 0x10},
        {"12^pos&255", true, 12, "12^", "pos", true, 255},
        {"vel&x", false, 0, "", "vel", false, 0xFFFFFFFFu},
        {"vel&0x", false, 0, "", "vel", false, 0xFFFFFFFFu},
        {"vel&99999999999", false, 0, "", "vel", false, 0xFFFFFFFFu},
        {"vel&", false, 0, "", "vel", false, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScopeChannelText t = parseScopeChannelText(c.text);
        EXPECT_EQ(t.hasSlave, c.hasSlave);
        // The slave number is compared just where the text names one; without "^" the parser's
        // value is left unchecked.
        if (c.hasSlave) {
            EXPECT_EQ(t.slave, c.slave);
        }
        EXPECT_EQ(t.displayPrefix, c.prefix);
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.maskOk, c.maskOk);
        EXPECT_EQ(t.mask, c.mask);
    }
}

// The raw word carries a bit pattern and the type decides how it is read: 0xFFFF as type 1 is -1,
// and the low 32 bits of -1234567 as type 4 come back negative. Types 5 and 0 have no reading
// here, so they give dashes and 0.
TEST(ScopeValueTextTest, TypesAndGrouping) {
    float f = 2.5f;
    uint32_t fbits = 0;
    // Copies the bits instead of converting the number: 2.5f becomes 0x40200000, not 2.
    std::memcpy(&fbits, &f, 4);
    double d = 1e-20;
    uint64_t dbits = 0;
    std::memcpy(&dbits, &d, 8);
    struct Case {
        uint64_t raw;
        int type;
        const char* text;
        double value;
    };
    const Case cases[] = {
        {1234567, 2, "1,234,567", 1234567.0},
        {static_cast<uint32_t>(-1234567), 4, "-1,234,567", -1234567.0},
        {0xFFFF, 1, "-1", -1.0},
        {1, 6, "True", 1.0},
        {0, 6, "False", 0.0},
        {fbits, 3, "2.5", 2.5},
        {dbits, 9, "1e-20", 1e-20},
        {1234567890123ull, 8, "1,234,567,890,123", 1234567890123.0},
        {5, 5, "--------", 0.0},
        {5, 0, "--------", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scopeValueText(c.raw, c.type), c.text);
        EXPECT_DOUBLE_EQ(scopeSampleValue(c.raw, c.type), c.value);
    }
    // The second argument decides the wording. Code 3 gives the time-out text with true, but the
    // plain "com ERROR" with false, as the fault test below checks.
    EXPECT_EQ(scopeErrorText(3, true, 0, nullptr), "!!! Scope Time out");
    EXPECT_EQ(scopeErrorText(4, false, 0, nullptr), "!!! com ERROR");
    EXPECT_EQ(scopeErrorText(157, false, 0, nullptr), "!!! com ERROR 157");
    // A label has little room: these 26 characters are cut to the first 19 and three dots.
    EXPECT_EQ(scopeLabelErrorText("!!! com ERROR 157 and more"), "!!! com ERROR 157 a...");
}

// Both conditions have to hold for the smaller depth. Port 10002 gives 2 in Ethernet mode, while
// the same port number in a serial setup changes nothing and the depth stays 3.
TEST(ScopeDepthTest, SocketOffTheRawPortKeepsTwoInFlight) {
    struct Case {
        int mode;
        int port;
        int depth;
    };
    for (const Case& c :
         {Case{ModeEthernet, 10002, 2}, Case{ModeEthernet, 10001, 3}, Case{ModeRs232, 10002, 3}}) {
        SCOPED_TRACE(c.port);
        ComSetupRecord r;
        r.mode = c.mode;
        r.ipPort = c.port;
        EXPECT_EQ(scopeInFlightDepth(r), c.depth);
    }
}

TEST_F(ScopeEngineTest, SetupBuildsBlocksClocksAndDivisors) {
    openInProcess();
    struct Case {
        const char* what;
        int defaultSlave;
        std::vector<const char*> texts;
        bool simulink;
        bool ok;
        int blocks;
        const char* clock;
        const char* status;
    };
    // The clock follows from the slaves in use: "fclk" for one, "ecat_fclkl" for several,
    // "simulink_ti" when asked for, and none for the old slave. The highest rate must be a whole
    // multiple of the others: 20000/10000 is 2, but 20000/15000 is 1.33 and refuses the start. A
    // bad mask costs just its own channel, so "cnt" still starts with one block.
    const std::vector<Case> cases = {
        {"old slave", scopefix::OldSlave, {"vel"}, false, true, 1, "", ""},
        {"two slaves", 0, {"vel", "1^vel"}, false, true, 2, "ecat_fclkl", ""},
        {"one slave", 0, {"vel", "cnt"}, false, true, 1, "fclk", ""},
        {"simulink", 0, {"vel"}, true, true, 1, "simulink_ti", ""},
        {"rates 20000/10000", 0, {"vel", "1^vel"}, false, true, 2, "ecat_fclkl", ""},
        {"rates 20000/15000",
         0,
         {"vel", "2^vel"},
         false,
         false,
         2,
         "ecat_fclkl",
         "20000/(samplerate of slave 2=15000) is not integer"},
        {"wide clock",
         scopefix::WideClockSlave,
         {"vel"},
         false,
         false,
         0,
         "fclk",
         "Size 'fclk' is more then 4 bytes, slave 5"},
        {"bad mask", 0, {"vel&x", "cnt"}, false, true, 1, "fclk", "bit mask error format"},
        {"slave conflict", scopefix::OldSlave, {"vel", "0^vel"}, false, false, 0, "", "Slave id conflict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->defaultSlave = c.defaultSlave;
        engine->simulink = c.simulink;
        int k = 0;
        for (const char* t : c.texts) {
            // A fresh channel drops the slave, address and mask that the case before resolved.
            engine->channels[static_cast<size_t>(k)] = ScopeChannel{};
            engine->channels[static_cast<size_t>(k)].text = t;
            engine->channels[static_cast<size_t>(k)].general = true;
            ++k;
        }
        engine->channelCount = k;
        EXPECT_EQ(engine->start(), c.ok);
        EXPECT_EQ(host.status, c.status);
        // After a refused start the block count and clock name are not compared, so their values
        // in those rows just complete the table.
        if (c.ok) {
            EXPECT_EQ(engine->blockCount(), c.blocks);
            EXPECT_EQ(engine->clockName(), c.clock);
        }
        engine->stop();
    }
    // The read-list frame of the old slave: the channel, then "bootst".
    engine->defaultSlave = scopefix::OldSlave;
    engine->channels[0] = ScopeChannel{};
    engine->channels[0].text = "vel";
    engine->channels[0].general = true;
    engine->channelCount = 1;
    ASSERT_TRUE(engine->start());
    const auto b = engine->block(0);
    // Four bytes up to and including the command, two addresses of three bytes and one last byte
    // make 11.
    ASSERT_EQ(b.size(), 11u);
    EXPECT_EQ(b[3], CmdReadList);
    // Addresses go out high byte first: 0x240C is sent as 00 24 0C and put together again here.
    EXPECT_EQ(b[4] << 16 | b[5] << 8 | b[6], static_cast<int>(scopefix::VelAddr));
    EXPECT_EQ(b[7] << 16 | b[8] << 8 | b[9], static_cast<int>(scopefix::BootstAddr));
    EXPECT_FALSE(engine->groupProtocol());
    engine->stop();

    // Divisors 1 and 2 with decimation; "varscope" holds the channels' addresses.
    engine->defaultSlave = 0;
    channelsOf({"vel", "1^X_pos"});
    ASSERT_TRUE(engine->start());
    // The divisor is the highest rate over the slave's own: 20000/20000 = 1 for slave 0 and
    // 20000/10000 = 2 for slave 1. A divisor above 1 is what switches decimation on here.
    EXPECT_EQ(engine->group(0).rateDivisor, 1);
    EXPECT_EQ(engine->group(1).rateDivisor, 2);
    EXPECT_TRUE(engine->decimation());
    // Each slave gets its channel's address in its own "varscope": slave 0 at the start of it,
    // slave 1 one address further.
    EXPECT_EQ(sim->read32(0, scopefix::VarscopeAddr), scopefix::VelAddr);
    EXPECT_EQ(sim->read32(1, scopefix::VarscopeAddr + 1), scopefix::XPosAddr);
    engine->stop();

    // "2^vel&0x10": vel of slave 2 with the axis prefix unless general, bit 4 only.
    engine->channels[0] = ScopeChannel{};
    engine->channels[0].text = "2^vel&0x10";
    engine->channels[0].axisPrefix = "X_";
    engine->channelCount = 1;
    ASSERT_TRUE(engine->start());
    // With the prefix "X_" the name resolves to "X_vel" at 0x2400 and not to the plain "vel" at
    // 0x240C. The text handed to the host stays as it was typed.
    EXPECT_EQ(engine->channels[0].slave, 2);
    EXPECT_EQ(engine->channels[0].address, scopefix::XVelAddr);
    EXPECT_EQ(engine->channels[0].mask, 0x10u);
    EXPECT_EQ(host.fields[0], "2^vel&0x10");
    engine->stop();
}

// Takes live answers from the simulator through the router into the ring, and checks counts,
// values, stamps and labels against what was written into the slave.
TEST_F(ScopeEngineTest, AnswersOfTheSimulatedNetworkFillTheRing) {
    openInProcess();
    sim->setClock(0, 0, 1);
    // Channel 0 is not general, so "vel" with its prefix reads "X_vel"; the value belongs there.
    // 0xFFFE in the 16-bit "cnt" has to come out as -2.
    sim->write32(0, scopefix::XVelAddr, 1234567);
    sim->write32(0, scopefix::CntAddr, 0xFFFE);
    channelsOf({"vel", "cnt", "ready"}, "X_");
    engine->channels[1].general = true;
    engine->channels[2].general = true;
    engine->setupSampling(); // resolves "ready" into the status word
    // "ready" is bit 1 of the status word, so 0x0002 sets it and the channel reads 1, shown as
    // "True".
    sim->write32(0, scopefix::StatusAddr, 0x0002);
    ASSERT_TRUE(engine->start());
    engine->poll();
    ASSERT_TRUE(waitUntil([&] { return engine->rowsStored() >= 20; }));
    const int depth = engine->depth();
    stopAndDrain();
    // Each answer steps the clock by one: all but the first 3 are rows. The
    // requests still out when the scope stops (up to its depth) may come back
    // after it and make no row.
    const size_t requests = listRequests(CmdReadVars);
    // The two bounds together allow for the requests still out at the stop. With 20 rows and a
    // depth of 3, for example, between 23 and 26 requests must have been seen.
    EXPECT_LE(engine->rowsStored() + 3, requests);
    EXPECT_GE(engine->rowsStored() + 3 + static_cast<uint64_t>(depth), requests);
    const ScopeTraceRing& ring = engine->ring();
    // writeIndex is the slot the next row will take, so the newest row lies one before it.
    const int last = ring.writeIndex() - 1;
    EXPECT_DOUBLE_EQ(ring.value(0, last), 1234567.0);
    EXPECT_DOUBLE_EQ(ring.value(1, last), -2.0);
    // One bit per channel that has a value in this row: 0x07 means all three.
    EXPECT_EQ(ring.mask(last), 0x07);
    EXPECT_DOUBLE_EQ(ring.value(2, last), 1.0);
    EXPECT_EQ(host.labels[2], "True");
    // Stamps are 16 bits wide and wrap, so the difference is cut back to 16 bits: from 65535 to 0
    // it is still 1.
    EXPECT_EQ(static_cast<uint16_t>(ring.stamp(last) - ring.stamp(last - 1)), 1);
    EXPECT_EQ(host.labels[0], "1,234,567");
    EXPECT_EQ(host.labels[1], "-2");
    EXPECT_GE(host.count(ScopeMsgRedraw, 0), 1u);
}

// One run goes through all the faults, and each stage starts from the state the last one left. The
// host's clock stands still meanwhile, so it is moved on by 1000 ms before an error report is
// expected; otherwise the limit on repeated link errors could swallow it.
TEST_F(ScopeEngineTest, FaultsOfTheClockAndThePayload) {
    openInProcess();
    channelsOf({"vel"});
    sim->setClock(0, 100, 1);
    ASSERT_TRUE(engine->start());
    engine->poll();
    ASSERT_TRUE(waitUntil([&] { return engine->rowsStored() >= 5; }));

    // The clock moved between the two readings: dropped, counted.
    sim->addFault({0, CmdReadVars, sim::FaultKind::ClockMoved, 0, 1});
    ASSERT_TRUE(waitUntil([&] { return engine->clockMismatches() == 1; }));

    // A payload one byte short: error 114 and the size-error count.
    host.now += 1000;
    sim->addFault({0, CmdReadVars, sim::FaultKind::WrongLength, 0, 1});
    // Searches all error posts instead of taking the first, as the wanted one need not be at the
    // front.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& p : host.of(ScopeMsgError))
            if (p.w == FrameAnswerSizeError && p.l == 1) return true;
        return false;
    }));
    EXPECT_EQ(router->statusCount(StatAnswerSize), 1u);

    // A standing clock stores nothing.
    sim->setClock(0, 5000, 0);
    // The count is taken as a base, and five more standing answers are awaited before the rows are
    // read. By then the answers made with the old, moving clock are through, and the next five
    // must not add a row.
    const uint32_t standing = engine->noAdvance();
    ASSERT_TRUE(waitUntil([&] { return engine->noAdvance() >= standing + 5; }));
    const uint64_t rows = engine->rowsStored();
    ASSERT_TRUE(waitUntil([&] { return engine->noAdvance() >= standing + 10; }));
    EXPECT_EQ(engine->rowsStored(), rows);

    // A clock running backwards clears the plots.
    host.clear();
    // The step of -1 makes each answer older than the last. Two clears are awaited to see that the
    // engine keeps noticing it, and the row count must not move.
    sim->setClock(0, 5000, static_cast<uint32_t>(-1));
    ASSERT_TRUE(waitUntil([&] { return host.count(ScopeMsgClear) >= 2; }));
    EXPECT_EQ(engine->rowsStored(), rows);

    // A jump of more than half a second clears and reports a link error.
    sim->setClock(0, 100000, 1);
    // Going to 100000 is itself a jump. Rows have to flow again before the posts are cleared, so
    // that the errors counted next belong to the second jump.
    ASSERT_TRUE(waitUntil([&] { return engine->rowsStored() > rows; }));
    host.clear();
    host.now += 1000;
    // From about 100000 to 200000 is some 100000 ticks, which at 20000 Hz is 5 seconds; half a
    // second would be 10000 ticks.
    sim->setClock(0, 200000, 1);
    ASSERT_TRUE(waitUntil([&] { return host.count(ScopeMsgError) >= 1; }));
    const auto errors = host.of(ScopeMsgError);
    EXPECT_EQ(errors.front().w, static_cast<uintptr_t>(ScopeErrTimeOut));
    EXPECT_EQ(errors.front().l, 0); // a link error of slave 0
    EXPECT_GE(host.count(ScopeMsgClear), 1u);
    EXPECT_EQ(scopeErrorText(static_cast<int>(errors.front().w), false, 0, nullptr), "!!! com ERROR");

    // Controller errors 3 (scope time-out: clear) and 252 (boot: 261).
    host.now += 1000;
    host.clear();
    sim->addFault({0, CmdReadVars, sim::FaultKind::Error, ScopeErrTimeOut, 1});
    ASSERT_TRUE(waitUntil([&] { return host.count(ScopeMsgError) >= 1; }));
    EXPECT_EQ(host.of(ScopeMsgError).front().w, static_cast<uintptr_t>(ScopeErrTimeOut));
    EXPECT_GE(host.count(ScopeMsgClear), 1u);
    host.now += 1000;
    host.clear();
    // The boot code is not passed on as it came: the scope is told ScopeErrCommFlagged instead.
    sim->addFault({0, CmdReadVars, sim::FaultKind::Error, ControllerBootModeCode, 1});
    ASSERT_TRUE(waitUntil([&] { return host.count(ScopeMsgError) >= 1; }));
    EXPECT_EQ(host.of(ScopeMsgError).front().w, static_cast<uintptr_t>(ScopeErrCommFlagged));
    stopAndDrain();
}

// The same path over a serial device, with the older read-list protocol. The router opens the port
// itself here: the variable COM7 leads port number 7 to the pseudo-terminal.
TEST_F(ScopeEngineTest, ReadListAnswersOverAPty) {
    sim::PtyServer pty(*sim, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM7", pty.path().c_str(), 1);
    ComSetupRecord s = fastSetup(ModeRs232);
    s.comPort = 7;
    router->applyComSetup(s);
    ASSERT_EQ(router->openCommunication(), 0);
    // A step of 2 shows that the stamps follow the slave's clock and do not merely count answers.
    sim->setClock(scopefix::OldSlave, 10, 2);
    sim->write32(scopefix::OldSlave, scopefix::VelAddr, static_cast<uint32_t>(-77));
    engine->defaultSlave = scopefix::OldSlave;
    channelsOf({"vel"});
    ASSERT_TRUE(engine->start());
    engine->poll();
    ASSERT_TRUE(waitUntil([&] { return engine->rowsStored() >= 10; }));
    stopAndDrain();
    const ScopeTraceRing& ring = engine->ring();
    const int last = ring.writeIndex() - 1;
    EXPECT_DOUBLE_EQ(ring.value(0, last), -77.0);
    EXPECT_EQ(static_cast<uint16_t>(ring.stamp(last) - ring.stamp(last - 1)), 2);
    // The router lets go of its end before the server behind it closes.
    router->closeCommunication();
    pty.close();
}

// No link is open, so the test alone decides when an answer arrives and how much time lies between
// two of them. That makes the number of labels, redraws and reports predictable.
TEST_F(ScopeEngineTest, ThrottlesOnAFakeClock) {
    engine->defaultSlave = scopefix::PlainSlave;
    channelsOf({"vel", "cnt"});
    engine->setupSampling();
    ASSERT_TRUE(engine->setupOk());
    // Running without a link: the refused queueing stops the scope.
    ASSERT_TRUE(engine->start());
    engine->poll();
    EXPECT_EQ(host.count(ScopeMsgStop), 1u);
    // A setup leaves 4 to discard: the first three answers below return 0 and the fourth returns
    // 1, but makes no row either.
    EXPECT_EQ(engine->group(scopefix::PlainSlave).discard, 4);
    // Still running, but nothing more is queued (as while the network waits).
    engine->setActiveCount(0);

    // Crafted answers, 3 discarded first; every answer one tick later.
    host.clear();
    uint32_t clock = 100000;
    // Sends 7 for "vel" in 4 bytes and 9 for "cnt" in 2. The clock is captured by reference and
    // the caller must advance it after each answer, since a standing clock stores nothing.
    auto answer = [&](int code = 0) {
        return router->deliver(scopeEngGroupAnswer(clock, {{7, 4}, {9, 2}}, clock, scopefix::PlainSlave),
                               code);
    };
    for (int i = 0; i < 3; ++i, ++clock)
        EXPECT_EQ(answer(), 0);
    EXPECT_EQ(answer(), 1); // first use: the first-reply flag only (gap from 0)
    ++clock;
    const int labels0 = host.labelUpdates;
    // 100 answers, 10 ms apart. Each redraw is acknowledged at once, so that time alone limits the
    // next one and not a redraw still pending.
    for (int ms = 0; ms < 1000; ms += 10, ++clock) {
        host.now += 10;
        EXPECT_EQ(answer(), 1);
        engine->redrawHandled(0);
        engine->redrawHandled(1);
    }
    // 104 answers went in; the three discarded and the first one make no row. Each label update
    // touches both channels, hence the division by 2 below, and on 10 ms steps one update per 60
    // ms is expected: 1000 / 60 = 16, give or take 2.
    EXPECT_EQ(engine->rowsStored(), 100u);
    // Labels every 50 ms, redraws every 100 ms (both panes), one rate report.
    EXPECT_NEAR((host.labelUpdates - labels0) / 2, 1000 / 60, 2);
    EXPECT_NEAR(static_cast<double>(host.count(ScopeMsgRedraw, 0)), 10.0, 1.0);
    EXPECT_EQ(host.count(ScopeMsgRedraw, 0), host.count(ScopeMsgRedraw, 1));
    // Exactly 1000 ms have passed since the first reply and that is not yet enough; the answer 10
    // ms later brings the report.
    ASSERT_EQ(host.count(ScopeMsgRate), 0u);
    host.now += 10;
    answer();
    ++clock;
    ASSERT_EQ(host.count(ScopeMsgRate), 1u);
    // The report counts values, not rows: 101 rows of 2 channels are 202.
    EXPECT_EQ(host.of(ScopeMsgRate).front().l, 2 * 101);

    // A pane with its redraw still pending gets no second one.
    engine->redrawHandled(0);
    engine->redrawHandled(1);
    const size_t redraws = host.count(ScopeMsgRedraw, 0);
    // The answers are 200 ms apart, so time would allow five redraws. The first is posted and
    // stays unacknowledged, which holds back the other four.
    for (int i = 0; i < 5; ++i, ++clock) {
        host.now += 200;
        answer();
    }
    EXPECT_EQ(host.count(ScopeMsgRedraw, 0), redraws + 1);

    // Link errors: one report per slave per 100 ms while running.
    host.clear();
    // (The network object hands link errors on only while the slave is
    // silent: straight to the scope here.)
    for (int i = 0; i < 10; ++i) {
        // Ten errors in 200 ms: the first is reported at once and a second after the 100 ms have
        // passed, while a third would need more time than the loop gives. The suppressed ones are
        // still taken with 1.
        host.now += 20;
        const auto frame = scopeEngGroupAnswer(clock, {}, clock, scopefix::PlainSlave);
        EXPECT_EQ(engine->onReply(LinkNoAnswer, frame), 1);
    }
    EXPECT_EQ(host.count(ScopeMsgError), 2u);
    // A code with flag bits only is data.
    const uint64_t before = engine->rowsStored();
    // Without this step the answer would count as a standing clock and store no row.
    ++clock;
    EXPECT_EQ(engine->onReply(0x40000000,
                              scopeEngGroupAnswer(clock, {{7, 4}, {9, 2}}, clock, scopefix::PlainSlave)),
              1);
    EXPECT_EQ(engine->rowsStored(), before + 1);
    engine->stop();
}

TEST_F(ScopeEngineTest, ChannelChangesWhileSamplingAreClean) {
    openInProcess();
    channelsOf({"vel", "cnt"});
    ASSERT_TRUE(engine->start());
    engine->poll();
    ASSERT_TRUE(waitUntil([&] { return engine->rowsStored() >= 3; }));
    // As setChannelCount does: hold the reply-busy flag while rebuilding.
    for (int n = 1; n <= 4; ++n) {
        // While the flag is held answers are refused, so none is decoded against a half-written
        // channel list. It is given back before the setup runs.
        engine->acquireReplyBusy();
        channelsOf({"vel", "cnt", "X_pos", "fvar"});
        // channelsOf set the count to 4; this narrows it, so the rounds run with 1, 2, 3 and 4
        // channels.
        engine->channelCount = n;
        engine->releaseReplyBusy();
        engine->setupSampling();
        engine->poll();
        // The row count runs on across setups, so any increase from here shows that the new setup
        // is sampling.
        const uint64_t rows = engine->rowsStored();
        ASSERT_TRUE(waitUntil([&] { return engine->rowsStored() > rows; }));
    }
    stopAndDrain();
}

// Answers kept during a burst of the receive loop: nothing reaches the ring
// until the loop has sent and calls afterLoopSend, then all of them in their
// order; a new setup in between drops them (as it empties the ring) without
// using its discard count; a full keep decodes at once; a rebuild of the
// panes refuses them as it refuses answers.
TEST_F(ScopeEngineTest, KeptAnswersAreDecodedAfterTheSendInOrder) {
    // No link: this thread stands in for the receive loop, the only caller.
    engine->defaultSlave = scopefix::PlainSlave;
    channelsOf({"vel"});
    // Feeds n answers as the receive loop would, each one tick later. The value is 1000 + clock,
    // so a row in the ring tells which answer it came from.
    auto take = [&](int n, uint32_t& clock) {
        for (int i = 0; i < n; ++i, ++clock)
            ASSERT_EQ(engine->takeReply(
                          0, scopeEngGroupAnswer(clock, {{1000 + clock, 4}}, clock, scopefix::PlainSlave)),
                      1);
    };
    auto lastValue = [&] { return engine->ring().value(0, engine->ring().writeIndex() - 1); };
    ASSERT_TRUE(engine->setupSampling()); // not started: nothing is asked
    uint32_t clock = 100;
    take(10, clock);
    EXPECT_EQ(engine->rowsStored(), 0u);
    engine->afterLoopSend();
    const uint64_t perSetup = engine->rowsStored(); // the first answers after a setup are thrown away
    ASSERT_GT(perSetup, 0u);
    ASSERT_LT(perSetup, 10u);
    // The clocks ran from 100 to 109, so the newest row holds 1109 and the one before it 1108: the
    // kept answers were decoded in order.
    EXPECT_DOUBLE_EQ(lastValue(), 1109.0);
    EXPECT_DOUBLE_EQ(engine->ring().value(0, engine->ring().writeIndex() - 2), 1108.0);

    take(5, clock);
    // The five answers above are still kept when this setup runs, and the send after it must find
    // nothing to decode.
    ASSERT_TRUE(engine->setupSampling());
    engine->afterLoopSend();
    EXPECT_EQ(engine->rowsStored(), perSetup);
    // Ten new answers give the full perSetup again. Had the five dropped ones used up the discard
    // count, more rows would have come out.
    take(10, clock);
    engine->afterLoopSend();
    EXPECT_EQ(engine->rowsStored(), 2 * perSetup);

    ASSERT_TRUE(engine->setupSampling());
    take(ScopeKeptReplies + 4, clock);
    EXPECT_GT(engine->rowsStored(), 2 * perSetup); // the full keep went to the ring
    engine->afterLoopSend();
    // With 4 of each setup's answers thrown away, perSetup is 6. This round feeds ScopeKeptReplies
    // + 4 and so stores ScopeKeptReplies rows; added to the 12 before, that is 3 * 6 +
    // ScopeKeptReplies - 6.
    EXPECT_EQ(engine->rowsStored(), 3 * perSetup + ScopeKeptReplies - 6);
    EXPECT_DOUBLE_EQ(lastValue(), 1000.0 + clock - 1);

    engine->acquireReplyBusy();
    // A refused answer returns 0 and not 1, so the caller can tell it was not taken.
    EXPECT_EQ(engine->takeReply(0, scopeEngGroupAnswer(clock, {{1, 4}}, clock, scopefix::PlainSlave)), 0);
    engine->releaseReplyBusy();
}
