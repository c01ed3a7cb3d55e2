// The API network object against the simulated network (in process, RS232):
// controller messages into the ring, the event slots and the print
// callback; state and status-word callbacks; the ring's limits and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "axlink/core/mxnr.h"
#include "axlink_test_support.h"
#include "comm/comm_constants.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

using namespace std::chrono_literals;

namespace {

// Message 0 takes no data; message 1 takes eight words.
std::string ringWriteDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/db/";
    xnrfix::writeLines(root + "system.xnr", {"A 0 prog"}, false);
    xnrfix::writeLines(
        root + "A/A.vrs",
        xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                             varLine("com_ver16", 0x2004, 4, 1), varLine("acc", 0x2010, 4, 1),
                             varLine("status_bak", 0x2030, 4, 2), varLine("pp", 0x2300, 4, 1),
                             varLine("task_st", 0x2310, 4, 4), varLine("tmask", 0x2320, 4, 4)}),
        false);
    // The fields 7 and 05 come back as the pair {5, 7} in the state callback test. The last field,
    // 0001, matches the first state word that SetUp gives the slave.
    xnrfix::writeLines(root + "A/A.stt", {"run 0 7 05 0001"}, false);
    // The %d prints the first data word, so message 1 with first word 2 gives a text ending in "m
    // 2".
    xnrfix::writeLines(root + "A/prog/user_.msg",
                       {"0 00000105 00000000 \"plain\"", "8 0 0 0 0 0 0 0 0 00000105 00000000 \"m %d\""},
                       false);
    return root;
}

// The predicate is tested before the clock, so it runs at least once even with a zero timeout. It
// can run many times, on the caller's thread, and a timeout gives false so that the test fails
// instead of hanging.
template <class P> bool ringWaitUntil(P pred, std::chrono::milliseconds timeout = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// What the client callbacks saw (plain C functions, as a client gives them).
std::mutex ringSeenMutex;
std::vector<std::pair<int, int>> ringStateEvents;
std::vector<int> ringPrintlFirstWords;
std::vector<std::vector<uint8_t>> ringStatusFrames;
std::atomic<int> ringPrintlCalls{0};

void ringOnState(int value, int type) {
    std::lock_guard g(ringSeenMutex);
    ringStateEvents.emplace_back(value, type);
}
void ringOnPrintl(const char*, int, const ApiMsgData* data) {
    {
        std::lock_guard g(ringSeenMutex);
        // A message without data is recorded as -1, which keeps it apart from a first word of 0.
        ringPrintlFirstWords.push_back(data->count > 0 ? data->data[0] : -1);
    }
    // The count goes up only after the word is stored, so a test that has seen the new count also
    // finds the entry in the vector.
    ringPrintlCalls.fetch_add(1);
}
void ringOnStatus(const unsigned char* frame) {
    std::lock_guard g(ringSeenMutex);
    // frame[1] is L, which leaves out one byte of the frame: L = 10 means 11 bytes, so L + 1 bytes
    // are copied.
    ringStatusFrames.emplace_back(frame, frame + frame[1] + 1);
}

class MxnrRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = ringWriteDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        // Bit 0 is set to match the 0001 of the "run" line, so the session start has a state to
        // report.
        specs[0].stateWords = {0x0001, 0x0000};
        engine = std::make_unique<sim::SimEngine>(specs);
        net = std::make_unique<MXNR>("", root);
        {
            // These records are globals and outlive a test, so each test has to start with them
            // empty.
            std::lock_guard g(ringSeenMutex);
            ringStateEvents.clear();
            ringPrintlFirstWords.clear();
            ringStatusFrames.clear();
        }
        ringPrintlCalls.store(0);
    }
    // The network object goes first because its link was built on *engine.
    void TearDown() override { net.reset(); }
    // Tests set their callbacks before calling this, since the session start can already produce
    // events.
    void open() {
        net->applyComSetup(axltest::fastApiSetup(net->activeSetup()));
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        // One exchange: the session has started and messages are taken.
        uint32_t value = 0;
        int type = 0;
        ASSERT_EQ(net->readVarByName(0, "acc", value, type), 0);
    }
    // Pushes message `code` with `words` and waits until the print callback saw it.
    void push(int code, const std::vector<uint32_t>& words) {
        // The count is read before the push; read afterwards, it might already include this
        // message and the wait would run into its timeout. The print callback must be set for
        // `code`, or nothing is counted.
        const int before = ringPrintlCalls.load();
        engine->pushMessage(0, code, words);
        ASSERT_TRUE(ringWaitUntil([&] { return ringPrintlCalls.load() > before; }));
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<MXNR> net;
};

TEST_F(MxnrRingTest, TheRingKeepsTheLast199AndHandsOutTheLostCountOnce) {
    net->setPrintlCallback(ringOnPrintl, 1);
    open();
    for (uint32_t i = 0; i < 201; ++i)
        engine->pushMessage(0, 1, std::vector<uint32_t>{i});
    // Taking messages before all 201 have come through would free places in the ring, and fewer
    // would be lost. With 199 places, 201 - 199 = 2 messages drop out, and they are the oldest, 0
    // and 1.
    ASSERT_TRUE(ringWaitUntil([&] { return ringPrintlCalls.load() == 201; }));

    int code = -1, colour = 0, lost = -1;
    char text[ApiMessageTextBytes];
    ApiMsgData data{};
    ASSERT_EQ(net->waitOnMsgP(&code, text, &colour, &data, &lost, 0), ApiMsgTaken);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(data.count, 1);
    EXPECT_EQ(data.data[0], 2); // messages 0 and 1 were dropped
    EXPECT_EQ(lost, 2);
    // Only the end is compared, because the text may have more in front of the message itself.
    EXPECT_STREQ(text + std::strlen(text) - 3, "m 2");
    EXPECT_EQ(colour & 0xFF000000, 0x02000000);
    ASSERT_EQ(net->waitOnMsgP(&code, nullptr, nullptr, &data, &lost, 0), ApiMsgTaken);
    // The first take handed out the count of 2 and cleared it.
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(data.data[0], 3);
    // Two messages were taken above; the loop takes the other 197, up to the one with word 200.
    int taken = 2;
    while (net->waitOnMsgP(nullptr, nullptr, nullptr, &data, nullptr, 0) == ApiMsgTaken)
        ++taken;
    EXPECT_EQ(taken, 199);
    // The last call of the loop found the ring empty and left `data` as the previous take had
    // filled it.
    EXPECT_EQ(data.data[0], 200);
    // A wait of 0 on an empty ring gives ApiMsgEmpty, while a wait that runs out gives
    // ApiMsgTimeout, as the next test shows.
    EXPECT_EQ(net->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, 0), ApiMsgEmpty);
}

TEST_F(MxnrRingTest, WaitsTimeOutAndAReleaseWakesAWaiter) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, 100), ApiMsgTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    std::atomic<int> result{1};
    // A timeout of -1 waits without limit. Nothing ensures that the thread is already waiting when
    // the release comes, so a release must also count for a wait that starts after it; otherwise
    // join() would never return.
    std::thread waiter(
        [&] { result.store(net->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, -1)); });
    net->releaseWaitMessage();
    waiter.join();
    EXPECT_EQ(result.load(), ApiMsgEmpty);

    // A message that came while nobody waited is taken at once.
    uint8_t frame[] = {0x55, 10, 0, 2, 0, 0, 0, 0, 5, 0, 0};
    net->pushMessage(1, frame, sizeof frame);
    EXPECT_EQ(net->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, -1), ApiMsgTaken);
}

// The first data word names the slot, so every case starts with 7. L is 6 plus four bytes a word:
// one word gives 10, four give 22, eight give 38.
TEST_F(MxnrRingTest, DataWordsFillTheSlotOfTheirEventCode) {
    net->setPrintlCallback(ringOnPrintl, 1);
    ApiEventHandle seven = apiCreateEvent(false, false);
    ApiEventHandle zero = apiCreateEvent(false, false);
    ASSERT_EQ(net->insertEvent(7, seven), 0);
    ASSERT_EQ(net->insertEvent(0, zero), 0);
    open();

    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int count;
    };
    const Case cases[] = {
        {"L 10: one word", {7}, 1},
        {"L 22: four words", {7, 1, 2, 3}, 4},
        {"L 38: eight words", {7, 1, 2, 3, 4, 5, 6, 8}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        push(1, c.words);
        ApiMsgData data{};
        // The message is taken in each round, so the next round's take finds its own message and
        // not an older one.
        ASSERT_EQ(net->waitOnMsgP(nullptr, nullptr, nullptr, &data, nullptr, 0), ApiMsgTaken);
        EXPECT_EQ(data.count, c.count);
        EXPECT_EQ(apiWaitEvent(seven, 0), 0);
        char text[ApiMessageTextBytes];
        ApiMsgData slot{};
        // The slot holds its own copy: the message has already left the ring and can still be read
        // here.
        ASSERT_EQ(net->getLastEventData(7, text, &slot), 0);
        EXPECT_EQ(slot.count, c.count);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(slot.data[i], static_cast<int>(c.words[static_cast<size_t>(i)]));
        EXPECT_STREQ(text + std::strlen(text) - 3, "m 7");
    }
    // A frame longer than eight words still gives eight.
    std::vector<uint8_t> longFrame(43, 0);
    // L = 42 leaves 42 - 6 = 36 data bytes, which is nine words, one more than ApiMsgData is
    // given.
    longFrame[1] = 42;
    net->pushMessage(5, longFrame.data(), longFrame.size());
    ApiMsgData data{};
    ASSERT_EQ(net->waitOnMsgP(nullptr, nullptr, nullptr, &data, nullptr, 0), ApiMsgTaken);
    EXPECT_EQ(data.count, 8);

    // L = 6 has no data: with event code 0 it fills no slot.
    net->setEventCode(0);
    // push() waits for the print callback, so the callback has to move to code 0 as well, or the
    // wait for message 0 would time out.
    net->setPrintlCallback(ringOnPrintl, 0);
    push(0, {});
    ASSERT_EQ(net->waitOnMsgP(nullptr, nullptr, nullptr, &data, nullptr, 0), ApiMsgTaken);
    EXPECT_EQ(data.count, 0);
    // apiWaitEvent with timeout 0 returns 0 for a signalled event and 1 for one that is not.
    EXPECT_EQ(apiWaitEvent(zero, 0), 1);
    ApiMsgData slot{};
    net->getLastEventData(0, nullptr, &slot);
    EXPECT_EQ(slot.count, 0);

    // Slots out of range are refused, also negative ones; a no-signal slot cannot be closed.
    EXPECT_EQ(net->insertEvent(200, seven), ApiSlotBad);
    EXPECT_EQ(net->insertEvent(-1, seven), ApiSlotBad);
    EXPECT_EQ(net->getLastEventData(200, nullptr, nullptr), ApiSlotBad);
    EXPECT_EQ(net->closeEvent(-1), ApiSlotBad);
    ASSERT_EQ(net->insertEvent(9, apiNoSignalEvent()), 0);
    EXPECT_EQ(net->closeEvent(9), ApiSlotCloseFailed);
    EXPECT_EQ(net->closeEvent(7), 0);
    int rc = 1;
    EXPECT_EQ(net->getEvent(7, &rc), nullptr);
    // An empty slot within range is no error: the event is null, yet the code is 0.
    EXPECT_EQ(rc, 0);
    // closeEvent(9) fails on the no-signal event, so the slot is given a null event instead.
    net->insertEvent(9, nullptr);
    // Slot 0's event is closed with the object.
}

// A slot takes only an event the library made and has not closed, and never
// uses one after it was closed: an event that two slots shared used to be
// freed twice, and set in freed memory by the second slot's message.
TEST_F(MxnrRingTest, ASlotUsesOnlyAnEventTheLibraryStillHolds) {
    net->setPrintlCallback(ringOnPrintl, 1);
    ApiEventHandle shared = apiCreateEvent(true, false);
    ASSERT_EQ(net->insertEvent(3, shared), 0);
    ASSERT_EQ(net->insertEvent(4, shared), 0);
    EXPECT_EQ(net->closeEvent(3), 0);
    // Closing slot 3 closed the shared event itself, so slot 4 has nothing left to close.
    EXPECT_EQ(net->closeEvent(4), ApiSlotCloseFailed);
    open();
    push(1, {4});
    ApiMsgData slot{};
    // Slot 4 still stores the data of its message although its event is gone; only the signal is
    // left out.
    ASSERT_EQ(net->getLastEventData(4, nullptr, &slot), 0);
    EXPECT_EQ(slot.count, 1);

    unsigned char junk[64];
    std::memset(junk, 0xA5, sizeof junk);
    // None of these handles may be read through: address 16 is normally not mapped, so a call that
    // followed it would crash instead of returning its error.
    const struct {
        const char* name;
        ApiEventHandle event;
    } refused[] = {{"closed", shared}, {"junk", junk}, {"a small number", reinterpret_cast<void*>(16)}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net->insertEvent(5, c.event), ApiEventUnknown);
        // Even with no time limit, the wait on an unknown event returns at once with -1.
        EXPECT_EQ(apiWaitEvent(c.event, -1), -1);
        EXPECT_FALSE(apiSetEvent(c.event));
        EXPECT_FALSE(apiCloseEvent(c.event));
    }
    int rc = 1;
    EXPECT_EQ(net->getEvent(5, &rc), nullptr);
}

TEST_F(MxnrRingTest, ThePrintCallbackSeesOnlyItsCode) {
    net->setPrintlCallback(ringOnPrintl, 0);
    open();
    // This goes straight to the engine because push() would wait for a callback that message 1
    // does not trigger here.
    engine->pushMessage(0, 1, std::vector<uint32_t>{11});
    push(0, {});
    // Both messages reach the ring; the code given to setPrintlCallback filters the callback and
    // not the ring.
    EXPECT_TRUE(ringWaitUntil([&] {
        return net->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, 0) == ApiMsgTaken &&
               net->waitOnMsgP(nullptr, nullptr, nullptr, nullptr, nullptr, 0) == ApiMsgTaken;
    }));
    std::lock_guard g(ringSeenMutex);
    // One entry of -1 is message 0, which has no data. An 11 would mean that message 1 had been
    // shown too.
    EXPECT_EQ(ringPrintlFirstWords, std::vector<int>{-1});
}

TEST_F(MxnrRingTest, StateAndStatusWordCallbacksSeeTheirFrames) {
    net->setStEvntCallback(ringOnState);
    net->setPuUpdCallback(ringOnStatus);
    open();
    // The session start's state request finds "run" set: value 5, type 7.
    ASSERT_TRUE(ringWaitUntil([&] {
        std::lock_guard g(ringSeenMutex);
        return !ringStateEvents.empty();
    }));
    {
        // The lock needs its own block: the wait further down locks the same mutex on this thread,
        // and std::mutex must not be locked twice by one thread.
        std::lock_guard g(ringSeenMutex);
        EXPECT_EQ(ringStateEvents.front(), (std::pair<int, int>{5, 7}));
    }
    const uint32_t values[] = {0x11223344, 0x55667788};
    const auto frame = engine->pushValueReport(0x5, values);
    ASSERT_TRUE(ringWaitUntil([&] {
        std::lock_guard g(ringSeenMutex);
        return !ringStatusFrames.empty();
    }));
    std::lock_guard g(ringSeenMutex);
    // pushValueReport returns the frame it sent, so the callback's copy is compared byte by byte,
    // length included.
    EXPECT_EQ(ringStatusFrames.front(), std::vector<uint8_t>(frame.begin(), frame.end()));
    EXPECT_EQ(net->statusWord(0), 0x11223344u);
}

TEST_F(MxnrRingTest, ALongAnnouncedLineIsCutToTheField) {
    ApiEventHandle event = apiCreateEvent(true, false);
    net->insertEvent(3, event);
    // The announced line is kept until the next pushed message takes it as its text. With the
    // prefix "0:" it has 292 characters, too long for the field.
    net->showMessage(std::string(290, 'x'), "0:", 1, 0, 0);
    uint8_t frame[] = {0x55, 10, 0, 2, 0, 0, 0, 0, 3, 0, 0};
    net->pushMessage(1, frame, sizeof frame);
    char text[ApiMessageTextBytes + 8];
    // The eight spare bytes behind the field are filled with '#', so a write past its end shows up
    // in the check of text[ApiMessageTextBytes].
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(net->waitOnMsgP(nullptr, text, nullptr, nullptr, nullptr, 0), ApiMsgTaken);
    EXPECT_EQ(std::strlen(text), ApiMessageTextBytes - 1);
    EXPECT_EQ(text[ApiMessageTextBytes], '#');
    EXPECT_EQ(std::string(text, 2), "0:");
    // The slot's copy of the text has to be cut in the same way as the ring's.
    ASSERT_EQ(net->getLastEventData(3, text, nullptr), 0);
    EXPECT_EQ(std::strlen(text), ApiMessageTextBytes - 1);
    EXPECT_EQ(apiWaitEvent(event, 0), 0);
}

TEST_F(MxnrRingTest, AnnouncingAndPushingFromManyThreadsKeepsEveryLineWhole) {
    // Lines are announced from several threads while messages are pushed:
    // every entry holds one whole line.
    std::atomic<bool> stop{false};
    std::thread announcer([&] {
        // Lines of forty 'b' and forty 'a' take turns, so an entry that mixes two announcements
        // would hold both letters.
        for (int i = 0; !stop.load(); ++i)
            net->showMessage(std::string(40, i % 2 ? 'a' : 'b'), "", 0, 0, 0);
    });
    uint8_t frame[] = {0x55, 10, 0, 2, 0, 0, 0, 0, 4, 0, 0};
    // 150 messages fit in the ring's 199 places, so none is dropped and the loop below checks each
    // one.
    for (int i = 0; i < 150; ++i)
        net->pushMessage(1, frame, sizeof frame);
    stop.store(true);
    // The announcer is joined before the ring is read, so from here on no other thread of the test
    // touches the object.
    announcer.join();
    char text[ApiMessageTextBytes];
    while (net->waitOnMsgP(nullptr, text, nullptr, nullptr, nullptr, 0) == ApiMsgTaken) {
        const std::string line(text);
        // An empty line is allowed, because a message can be pushed when no announced line is
        // ready for it.
        EXPECT_TRUE(line.empty() || line == std::string(40, 'a') || line == std::string(40, 'b')) << line;
    }
}

} // namespace
