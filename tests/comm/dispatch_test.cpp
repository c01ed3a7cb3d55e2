// The driver's dispatch against the simulated network (in process, RS232):
// pushes and their acknowledgements, controller messages and their sequence
// tracking, the state request, the value report, the keeper's cadence, the
// frames of link recovery and the boot-status scan. Frames the simulator
// cannot produce on its own (repeats, gaps, a lost-push flag) are injected
// into the driver's receive stream beside the simulator's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <numeric>
#include <thread>

#include "comhand_support.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t APrRepeat = 0x2100;
constexpr uint32_t ARstPipe = 0x2104;
constexpr uint32_t APuAck = 0x210C;
constexpr uint32_t BPrRepeat = 0x3100;

// Slave 0 "A": version 16, states, every flag variable. Slave 1 "B": version
// 15 with a 2-entry message table. Slave 2 "C": version 16, no states, no
// GUI-alive signal.
std::string writeDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/db/";
    const std::string model = xnrfix::modelId(NormalCoreTypeExample);
    xnrfix::writeLines(root + "system.xnr", {"A 0 prog", "B 1 prog", "C 2"}, false);
    xnrfix::writeLines(
        root + "A/A.vrs",
        xnrfix::sortedLines({varLine(model, 0x2000, 4, 1), varLine("com_ver16", 0x2004, 4, 1),
                             varLine("status_bak", 0x2030, 4, 2), varLine("pr_repeat", APrRepeat, 4, 1),
                             varLine("rstpipe", ARstPipe, 4, 1), varLine("guiIsActive", 0x2108, 4, 1),
                             varLine("pu_ack", APuAck, 4, 1), varLine("bootst", 0x2110, 4, 1),
                             varLine("pr_idbuf", 0x2200, 4, 8), varLine("pp", 0x2300, 4, 1),
                             varLine("task_st", 0x2310, 4, 4), varLine("tmask", 0x2320, 4, 4)}),
        false);
    xnrfix::writeLines(root + "A/A.stt", {"run 0 7 05 0001", "flt 3 9 06 0002", "pe 17 1"}, false);
    xnrfix::writeLines(root + "A/prog/user_.msg",
                       {"2 00000001 00000002 0000010a 0000000b \"Axis %d at %d\"",
                        "0 00000105 00000000 \"plain\"", "1 00000001 00000100 00000000 \"bad %s %n %*d\""},
                       false);
    xnrfix::writeLines(
        root + "B/B.vrs",
        xnrfix::sortedLines({varLine(model, 0x3000, 4, 1), varLine("com_ver15", 0x3004, 4, 1),
                             varLine("pr_repeat", BPrRepeat, 4, 1), varLine("pr_idbuf", 0x3200, 4, 2),
                             varLine("pp", 0x3300, 4, 1), varLine("task_st", 0x3310, 4, 4),
                             varLine("tmask", 0x3320, 4, 4)}),
        false);
    xnrfix::writeLines(root + "B/prog/user_.msg", {"0 00000100 00000000 \"b says\""}, false);
    xnrfix::writeLines(
        root + "C/C.vrs",
        xnrfix::sortedLines({varLine(model, 0x4000, 4, 1), varLine("com_ver16", 0x4004, 4, 1)}), false);
    return root;
}

// The simulator's in-process link, with a side door for injected frames.
class TapLink : public Link {
  public:
    explicit TapLink(sim::SimEngine& engine) : sim_(engine) {}
    int open() override { return sim_.open(); }
    int send(std::span<const uint8_t> frame) override {
        return sim_.send(frame) == sim::LinkOk ? 0 : LinkWriteFailed;
    }
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        if (takeInjected(buf, got)) return LinkOk;
        const int rc = sim_.receive(buf, timeout.count() < 0 ? std::chrono::hours(1) : timeout, got);
        if (got == 0 && takeInjected(buf, got)) return LinkOk;
        if (rc == sim::LinkClosed) return LinkReadFail;
        return rc;
    }
    void interrupt() override { sim_.interrupt(); }
    void close() override { sim_.close(); }
    void inject(const std::vector<uint8_t>& frame) {
        {
            std::lock_guard g(mutex_);
            injected_.insert(injected_.end(), frame.begin(), frame.end());
        }
        sim_.interrupt();
    }

  private:
    bool takeInjected(std::span<uint8_t> buf, size_t& got) {
        std::lock_guard g(mutex_);
        if (injected_.empty()) return false;
        got = std::min(buf.size(), injected_.size());
        std::copy_n(injected_.begin(), got, buf.begin());
        injected_.erase(injected_.begin(), injected_.begin() + static_cast<std::ptrdiff_t>(got));
        return true;
    }
    sim::InProcLink sim_;
    std::mutex mutex_;
    std::vector<uint8_t> injected_;
};

struct Shown {
    std::string text;
    std::string title;
    int colour;
};

class DispatchDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    // The receive thread calls the overrides below until the link is closed.
    ~DispatchDriver() override { closeCommunication(); }
    void showMessage(const std::string& text, const std::string& title, int colour, long, long) override {
        std::lock_guard g(mutex);
        shown.push_back({text, title, colour});
    }
    void onStateChanged(int slave, int state) override {
        std::lock_guard g(mutex);
        changes.emplace_back(slave, state);
    }
    void onStateKind(uint8_t attribute, int32_t kind) override {
        std::lock_guard g(mutex);
        kinds.emplace_back(attribute, kind);
    }
    void onStateReadFailed(int slave) override {
        std::lock_guard g(mutex);
        readFailed.push_back(slave);
    }
    void printToTerminals(const std::string& text, int terminal) override {
        std::lock_guard g(mutex);
        printed.emplace_back(text, terminal);
    }
    void onMessageCode(int message) override {
        std::lock_guard g(mutex);
        codes.push_back(message);
    }
    // The application side answers a value report by acknowledging it.
    void onStatusWords() override { sendCommandVar(1); }
    void onVarUpdate(int slave, int wordIndex, uint16_t word) override {
        {
            std::lock_guard g(mutex);
            updateThreads.push_back(std::this_thread::get_id());
        }
        TestDriver::onVarUpdate(slave, wordIndex, word);
    }
    int stateValue(int slave, int state) {
        std::lock_guard d(dbMutex_);
        int32_t v = -1;
        db_->stateEntry(slave, state, v);
        return v;
    }
    template <class T> T get(T DispatchDriver::*member) {
        std::lock_guard g(mutex);
        return this->*member;
    }

    std::mutex mutex;
    std::vector<Shown> shown;
    std::vector<std::pair<int, int>> changes;
    std::vector<std::pair<int, int>> kinds;
    std::vector<int> readFailed;
    std::vector<std::pair<std::string, int>> printed;
    std::vector<int> codes;
    std::vector<std::thread::id> updateThreads;
};

// A request of the log: command byte and payload.
uint8_t commandOf(const sim::LogEntry& e) {
    return e.bytes.size() > 3 ? e.bytes[3] : 0xFF;
}
bool isRequest(const sim::LogEntry& e, int slave, int command) {
    return e.direction == sim::Direction::Received && e.bytes.size() > 4 && (e.bytes[2] & 0x1F) == slave &&
           commandOf(e) == command;
}
uint16_t controlWord(const sim::LogEntry& e) {
    return static_cast<uint16_t>(e.bytes[4] | e.bytes[5] << 8);
}
// A queued write (command 3): address (3 bytes) and the value in frame order.
bool isWriteTo(const sim::LogEntry& e, int slave, uint32_t address) {
    if (!isRequest(e, slave, CmdWriteQueued) || e.bytes.size() < 12) return false;
    return static_cast<uint32_t>(e.bytes[4] << 16 | e.bytes[5] << 8 | e.bytes[6]) == address;
}
uint32_t writtenValue(const sim::LogEntry& e) {
    return getFrameWord32(e.bytes.data() + 7);
}

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = writeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        specs[0].stateWords = {0x0001, 0x0000};
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<DispatchDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    }
    void TearDown() override { driver.reset(); }
    // Waited reads over the open link, each met by a push.
    void pushesDuringWaitedReads();

    void open(ComSetupRecord s = fastSetup(ModeRs232)) {
        auto link = std::make_unique<TapLink>(*engine);
        tap = link.get();
        driver->applyComSetup(s);
        ASSERT_EQ(driver->openCommunication(std::move(link)), 0);
        // The session start's flags and the state requests have been answered:
        // nothing of the simulator's is in flight when a test injects a frame.
        ASSERT_TRUE(waitUntil(
            [&] {
                return driver->stateValue(0, 0) == 1 && !driver->get(&DispatchDriver::readFailed).empty();
            },
            10000ms));
        engine->log().clear();
    }
    size_t count(const std::function<bool(const sim::LogEntry&)>& pred) {
        auto entries = engine->log().entries();
        return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), pred));
    }
    bool waitLog(const std::function<bool(const sim::LogEntry&)>& pred, size_t n = 1) {
        return engine->log().waitFor(
            [&](const sim::LogEntries& es) {
                return static_cast<size_t>(std::count_if(es.begin(), es.end(), pred)) >= n;
            },
            10000ms);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<DispatchDriver> driver;
    TapLink* tap = nullptr;
};

TEST_F(DispatchTest, SessionStartWritesRepeatFlagsAndRequestsStates) {
    auto link = std::make_unique<TapLink>(*engine);
    driver->applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(driver->openCommunication(std::move(link)), 0);
    EXPECT_TRUE(
        waitLog([](const auto& e) { return isWriteTo(e, 0, APrRepeat) && writtenValue(e) == 0xFFFFFFFF; }));
    EXPECT_TRUE(
        waitLog([](const auto& e) { return isWriteTo(e, 1, BPrRepeat) && writtenValue(e) == 0xFFFFFFFF; }));
    // Version-16 slaves without "lst_en" are asked for their state words.
    EXPECT_TRUE(
        waitLog([](const auto& e) { return isRequest(e, 0, CmdControl) && controlWord(e) == 0x1000; }));
    EXPECT_TRUE(
        waitLog([](const auto& e) { return isRequest(e, 2, CmdControl) && controlWord(e) == 0x1000; }));
    EXPECT_EQ(count([](const auto& e) { return isRequest(e, 1, CmdControl); }), 0u);
    // A slave without state words answers with an error: its read failed.
    EXPECT_TRUE(waitUntil([&] { return !driver->get(&DispatchDriver::readFailed).empty(); }, 10000ms));
    EXPECT_EQ(driver->get(&DispatchDriver::readFailed), std::vector<int>{2});
    EXPECT_TRUE(waitUntil([&] { return driver->stateValue(0, 0) == 1; }, 10000ms));
    // The rising "run" state was reported with its kind and attribute.
    // States are reported by their edges: "run" rose; "flt", which reports
    // falling edges, was seen at 0 for the first time.
    EXPECT_EQ(driver->get(&DispatchDriver::changes), (std::vector<std::pair<int, int>>{{0, 0}, {0, 3}}));
    EXPECT_EQ(driver->get(&DispatchDriver::kinds), (std::vector<std::pair<int, int>>{{5, 7}, {6, 9}}));
}

TEST_F(DispatchTest, PushesAreAcknowledgedAndApplied) {
    open();
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int ack; // -1: none
        int state;
        int value;
    };
    const sim::StateItem dItem{0, 1, 0x0008}; // word 1 bit 3: state 19
    const Case cases[] = {
        {"G with lost pushes", answerFrame(0x47, 0, {0x85, 0, 0x09, 0x00}), 0x8005, 3, 1},
        {"F of a version-16 slave", answerFrame(0x46, 0, {0, 0x01, 0x00}), 0x1001, 3, 0},
        {"E, index beyond the count", answerFrame(0x45, 0, {7, 0x02, 0x00}), -1, 17, 1},
        {"D as the simulator packs it", {0x44}, -1, 19, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->log().clear();
        if (c.frame[0] == 0x44)
            engine->pushStateItems(0x44, 0, std::span(&dItem, 1));
        else
            tap->inject(c.frame);
        EXPECT_TRUE(waitUntil([&] { return driver->stateValue(0, c.state) == c.value; }));
        if (c.ack >= 0) {
            EXPECT_TRUE(waitLog(
                [&](const auto& e) { return isRequest(e, 0, CmdControl) && controlWord(e) == c.ack; }));
        }
    }
    EXPECT_EQ(driver->statusCount(StatLostPush), 1u);
    // "flt" (bit 3) reports falling edges only: set, then cleared.
    EXPECT_EQ(driver->get(&DispatchDriver::kinds).back(), (std::pair<int, int>{6, 9}));
}

TEST_F(DispatchTest, ControllerMessagesAreFormattedSafelyAndShownOnce) {
    open();
    struct Case {
        const char* name;
        int message;
        std::vector<uint32_t> params;
        std::string text;
        std::string titleEnd;
    };
    const Case cases[] = {
        {"with parameters", 0, {3, 250}, "Axis 3 at 250", "0:"},
        {"without parameters", 1, {}, "plain", "0:"},
        // "%n" and "*" are printed, never acted on.
        {"hostile format", 2, {7}, "%n", "0:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = driver->get(&DispatchDriver::shown).size();
        const size_t codesBefore = driver->get(&DispatchDriver::codes).size();
        engine->pushMessage(0, c.message, c.params);
        // The message code is reported after the text is shown: wait for both.
        ASSERT_TRUE(waitUntil([&] {
            return driver->get(&DispatchDriver::shown).size() > before &&
                   driver->get(&DispatchDriver::codes).size() > codesBefore;
        }));
        const Shown s = driver->get(&DispatchDriver::shown).back();
        EXPECT_NE(s.text.find(c.text), std::string::npos) << s.text;
        EXPECT_EQ(s.title.substr(s.title.size() - 2), c.titleEnd);
        EXPECT_EQ(s.title[0], c.params.empty() ? ' ' : '\x10');
    }
    const auto shown = driver->get(&DispatchDriver::shown);
    EXPECT_EQ(shown[0].text, "Axis 3 at 250");
    EXPECT_EQ(shown[0].colour, 10);
    EXPECT_EQ(shown[1].text, "plain");
    EXPECT_EQ(shown[1].colour, 5);
    EXPECT_EQ(driver->get(&DispatchDriver::printed).front(),
              (std::pair<std::string, int>{"Axis 3 at 250", 11}));
    EXPECT_EQ(driver->get(&DispatchDriver::codes), (std::vector<int>{0, 1, 2}));
    // Every message of a version-16 slave is acknowledged with its sequence number.
    EXPECT_TRUE(
        waitLog([](const auto& e) { return isRequest(e, 0, CmdControl) && controlWord(e) < 256; }, 3));
}

TEST_F(DispatchTest, ARepeatedMessageIsAcknowledgedAgainButShownOnce) {
    open();
    const auto frame = engine->pushMessage(0, 1, {});
    ASSERT_TRUE(waitUntil([&] { return driver->get(&DispatchDriver::shown).size() == 1; }));
    tap->inject(frame);
    auto acks = [&](const sim::LogEntry& e) {
        return isRequest(e, 0, CmdControl) && controlWord(e) == frame[5];
    };
    EXPECT_TRUE(waitLog(acks, 2));
    EXPECT_TRUE(waitUntil([&] { return driver->statusCount(StatLostMessage) == 1; }));
    EXPECT_EQ(driver->get(&DispatchDriver::shown).size(), 1u);
}

TEST_F(DispatchTest, AnOutOfRangeMessageNumberIsReportedNotShown) {
    open();
    engine->pushMessage(0, 40, {});
    ASSERT_TRUE(waitUntil([&] { return !driver->get(&DispatchDriver::shown).empty(); }));
    const std::string text = driver->get(&DispatchDriver::shown).front().text;
    EXPECT_NE(text.find(": message number 41 is out of range in slave 0"), std::string::npos) << text;
    EXPECT_TRUE(driver->get(&DispatchDriver::codes).empty());
}

TEST_F(DispatchTest, AVersion15SlaveIsAskedToRepeatFourTimesThenReset) {
    open();
    // The largest table over the slaves: slave 2 has no "pr_idbuf" and counts 20.
    EXPECT_EQ(driver->messageRepeat(), 20);
    auto message = [](uint8_t sequence) { return answerFrame(0x55, 1, {1, 0, sequence}); };
    tap->inject(message(0));
    tap->inject(message(1));
    ASSERT_TRUE(waitUntil([&] { return driver->get(&DispatchDriver::shown).size() == 2; }));
    tap->inject(message(0)); // still in the table: a duplicate
    auto repeats = [](const sim::LogEntry& e) { return isWriteTo(e, 1, BPrRepeat); };
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        tap->inject(message(7)); // 2 was due, and the table is full
        ASSERT_TRUE(waitLog(repeats, static_cast<size_t>(i)));
    }
    std::vector<uint32_t> written;
    for (const auto& e : engine->log().entries())
        if (repeats(e)) written.push_back(writtenValue(e));
    EXPECT_EQ(written, (std::vector<uint32_t>{20, 20, 20, 20, 0xFFFFFFFF}));
    EXPECT_EQ(driver->statusCount(StatLostMessage), 1u);
    // The table was emptied: the next message is taken whatever its number.
    tap->inject(message(9));
    EXPECT_TRUE(waitUntil([&] { return driver->get(&DispatchDriver::shown).size() == 3; }));
    // A version-15 slave is never acknowledged.
    EXPECT_EQ(count([](const auto& e) { return isRequest(e, 1, CmdControl); }), 0u);
}

TEST_F(DispatchTest, AValueReportIsAcknowledgedThroughPuAck) {
    open();
    const uint32_t values[] = {11, 22};
    engine->pushValueReport(0x5, values);
    EXPECT_TRUE(waitLog([](const auto& e) { return isWriteTo(e, 0, APuAck) && writtenValue(e) == 1; }));
}

TEST_F(DispatchTest, TheKeeperSignalsEvery200Ms) {
    ComSetupRecord s = fastSetup(ModeRs232);
    s.guiAlive = 1;
    open(s);
    // The keeper's word is 1; a link recovery sends 1000.
    auto alive = [](const sim::LogEntry& e) { return isRequest(e, 0, CmdGuiAlive) && controlWord(e) == 1; };
    ASSERT_TRUE(engine->log().waitFor(
        [&](const auto& es) { return std::count_if(es.begin(), es.end(), alive) >= 6; }, 5000ms));
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& e : engine->log().entries())
        if (alive(e)) times.push_back(e.time);
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
    // A late first signal shortens the mean a little; a loaded machine only
    // lengthens the gaps, so the ceiling is ten periods.
    EXPECT_GE(mean, 150.0);
    EXPECT_LE(mean, 2000.0);
    // Only slaves with "guiIsActive" take the signal.
    EXPECT_EQ(
        count([](const auto& e) { return isRequest(e, 2, CmdGuiAlive) || isRequest(e, 1, CmdGuiAlive); }),
        0u);
}

TEST_F(DispatchTest, AMissedAnswerSendsTheRecoveryFramesInOrder) {
    // Over the pseudo-terminal: the slaves' receivers resynchronise after the
    // frame with the wrong sum as a serial line lets them.
    sim::PtyServer pty(*engine, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM7", pty.path().c_str(), 1);
    ComSetupRecord s = fastSetup(ModeRs232);
    s.comPort = 7;
    s.guiAlive = 1;
    s.tryAgain = 1;
    // The recovery purges the line after the lock time: long enough for the
    // simulator's reader, however loaded, to have taken the poke before.
    s.timeLockMs = 500;
    driver->applyComSetup(s);
    ASSERT_EQ(driver->openCommunication(), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return driver->stateValue(0, 0) == 1 && !driver->get(&DispatchDriver::readFailed).empty(); },
        10000ms));
    engine->log().clear();
    engine->addFault({0, CmdRead, sim::FaultKind::NoAnswer, 0, 1});
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, 0x2004, v), LinkNoAnswer);
    // The recovery's frames, each found after the one before it: the read,
    // the frame with the wrong sum, "rstpipe" (it takes the link-event count),
    // the GUI-alive word 1000, "pr_repeat" and the state request. A loaded
    // machine may add link events of its own around them.
    using Pred = std::function<bool(const sim::LogEntry&)>;
    const Pred steps[] = {
        [](const auto& e) { return isRequest(e, 0, CmdRead); },
        [](const auto& e) { return e.direction == sim::Direction::Junk; },
        [](const auto& e) { return isWriteTo(e, 0, ARstPipe); },
        [](const auto& e) { return isRequest(e, 0, CmdGuiAlive) && controlWord(e) == 1000; },
        [](const auto& e) { return isWriteTo(e, 0, APrRepeat); },
        [](const auto& e) { return isRequest(e, 0, CmdControl) && controlWord(e) == 0x1000; },
    };
    auto stepsFound = [&](const sim::LogEntries& es) {
        size_t at = 0, found = 0;
        for (const auto& step : steps) {
            auto it = std::find_if(es.begin() + static_cast<std::ptrdiff_t>(at), es.end(), step);
            if (it == es.end()) break;
            at = static_cast<size_t>(it - es.begin()) + 1;
            ++found;
        }
        return found;
    };
    engine->log().waitFor([&](const auto& es) { return stepsFound(es) == std::size(steps); }, 10000ms);
    EXPECT_EQ(stepsFound(engine->log().entries()), std::size(steps));
    EXPECT_GE(driver->linkEventCount(), 1);
    // The link works again.
    EXPECT_TRUE(waitUntil([&] { return driver->readVarAtAddress(0, 0x2004, v) == 0; }, 10000ms));

    // While the flash pages search a slave id, the recovery still resets the
    // pipes but re-arms no slave: no "pr_repeat", no state request.
    driver->setSlaveIdSearch(true);
    engine->log().clear();
    engine->addFault({0, CmdRead, sim::FaultKind::NoAnswer, 0, 1});
    EXPECT_EQ(driver->readVarAtAddress(0, 0x2004, v), LinkNoAnswer);
    engine->log().waitFor(
        [&](const auto& es) {
            return std::any_of(es.begin(), es.end(), [](const auto& e) { return isWriteTo(e, 0, ARstPipe); });
        },
        10000ms);
    EXPECT_TRUE(waitUntil([&] { return driver->readVarAtAddress(0, 0x2004, v) == 0; }, 10000ms));
    const auto searched = engine->log().entries();
    EXPECT_TRUE(std::any_of(searched.begin(), searched.end(),
                            [](const auto& e) { return isWriteTo(e, 0, ARstPipe); }));
    EXPECT_FALSE(std::any_of(searched.begin(), searched.end(), [](const auto& e) {
        return isWriteTo(e, 0, APrRepeat) || (isRequest(e, 0, CmdControl) && controlWord(e) == 0x1000);
    }));
    driver->setSlaveIdSearch(false);
    driver->closeCommunication();
}

// Over the pseudo-terminal and over the Ethernet link a waited read may take
// its answer on the caller's thread. The frames a slave sends on its own
// meanwhile are still dealt with on the receive thread (the loop's, or the
// socket's), in their order with the answers, and every answer reaches its
// caller.
TEST_F(DispatchTest, PushesDuringWaitedReadsStayOnTheReceiveThread) {
    sim::PtyServer pty(*engine, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM7", pty.path().c_str(), 1);
    ComSetupRecord s = fastSetup(ModeRs232);
    s.comPort = 7;
    driver->applyComSetup(s);
    ASSERT_EQ(driver->openCommunication(), 0);
    pushesDuringWaitedReads();
}

TEST_F(DispatchTest, PushesDuringWaitedReadsOverEthernetStayOnTheSocketThread) {
    sim::TcpServer tcp(*engine);
    ASSERT_EQ(tcp.open(0), 0);
    ComSetupRecord s = fastSetup(ModeEthernet);
    std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
    s.ipPort = tcp.port();
    driver->applyComSetup(s);
    ASSERT_EQ(driver->openCommunication(), 0);
    pushesDuringWaitedReads();
    driver->closeCommunication();
}

void DispatchTest::pushesDuringWaitedReads() {
    ASSERT_TRUE(waitUntil(
        [&] { return driver->stateValue(0, 0) == 1 && !driver->get(&DispatchDriver::readFailed).empty(); },
        10000ms));
    constexpr uint32_t pp = 0x2300;
    uint32_t v = 0;
    // A push lands while the caller waits for a late answer.
    ASSERT_EQ(driver->writeVarAtAddress(0, pp, 0x1234), 0);
    engine->log().clear();
    engine->addFault({0, CmdRead, sim::FaultKind::LateAnswer, 200, 1});
    const sim::StateItem set{0, 1, 0x0008}; // word 1 bit 3: state 19
    auto pusher = std::async(std::launch::async, [&] {
        if (waitLog([](const auto& e) { return isRequest(e, 0, CmdRead); }))
            engine->pushStateItems(0x44, 0, std::span(&set, 1));
    });
    EXPECT_EQ(driver->readVarAtAddress(0, pp, v), 0);
    EXPECT_EQ(v, 0x1234u);
    pusher.get();
    EXPECT_TRUE(waitUntil([&] { return driver->stateValue(0, 19) == 1; }));
    // Reads one after another, each met by a push sent once its request is in.
    constexpr int reads = 100;
    const size_t readsBefore = engine->log().countReceived(CmdRead);
    std::atomic<bool> quit{false};
    auto pushes = std::async(std::launch::async, [&] {
        for (int k = 1; k <= reads && !quit.load(); ++k) {
            const size_t want = readsBefore + static_cast<size_t>(k);
            auto readsIn = [&](const sim::LogEntries& es) {
                return static_cast<size_t>(std::count_if(es.begin(), es.end(), [](const auto& e) {
                           return sim::isRequestOf(e, CmdRead);
                       })) >= want;
            };
            if (!engine->log().waitFor(readsIn, 10000ms)) return false;
            const sim::StateItem item{0, 1, static_cast<uint16_t>(k % 2 == 0 ? 0 : 0x0008)};
            engine->pushStateItems(0x44, 0, std::span(&item, 1));
        }
        return true;
    });
    // A failed step ends the pusher's waits too.
    struct PushQuit {
        std::atomic<bool>& flag;
        ~PushQuit() { flag.store(true); }
    } pushQuit{quit};
    for (int i = 0; i < reads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(driver->writeVarAtAddress(0, pp, static_cast<uint32_t>(i)), 0);
        ASSERT_EQ(driver->readVarAtAddress(0, pp, v), 0);
        ASSERT_EQ(v, static_cast<uint32_t>(i));
    }
    EXPECT_TRUE(pushes.get());
    // The last push cleared the bit.
    EXPECT_TRUE(waitUntil([&] { return driver->stateValue(0, 19) == 0; }));
    const auto threads = driver->get(&DispatchDriver::updateThreads);
    EXPECT_FALSE(threads.empty());
    for (const auto& t : threads)
        EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(driver->statusCount(StatNoAnswer), 0u);
}

class Listener : public BootStatusListener {
  public:
    void bootStatus(int kind, int slaveByte, uint32_t value) override {
        std::lock_guard g(mutex);
        seen.push_back({kind, slaveByte, value});
    }
    std::vector<std::tuple<int, int, uint32_t>> get() {
        std::lock_guard g(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::tuple<int, int, uint32_t>> seen;
};

// A listener told an answer while another thread removes and destroys it:
// the removal waits until the call has returned, so the listener is never
// used after it is gone.
TEST_F(DispatchTest, ARemovedListenerIsNeverCalledAfterItsRemoval) {
    open();
    struct Shared {
        plat::Event entered{true};
        plat::Event release{true};
        std::atomic<bool> alive{true};
        std::atomic<int> usedAfterRemoval{0};
    };
    auto shared = std::make_shared<Shared>();
    class Holding : public BootStatusListener {
      public:
        explicit Holding(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        ~Holding() override { s_->alive.store(false); }
        void bootStatus(int, int, uint32_t) override {
            s_->entered.set();
            s_->release.wait(10000);
            if (!s_->alive.load()) s_->usedAfterRemoval.fetch_add(1);
        }

      private:
        std::shared_ptr<Shared> s_;
    };
    auto* listener = new Holding(shared);
    ASSERT_EQ(driver->addScanEntry(0, listener, true), 0);
    ASSERT_EQ(shared->entered.wait(3000), plat::WaitResult::Signalled);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        driver->removeScanEntry(listener);
        delete listener;
        removed.store(true);
    });
    // Released once the removal has returned (an unsafe removal) or has had
    // ample time to get there (a safe one waits for the call to end).
    waitUntil([&] { return removed.load(); }, 300ms);
    shared->release.set();
    remover.join();
    EXPECT_EQ(shared->usedAfterRemoval.load(), 0);
}

// Listeners come and go from several threads while the scan answers (run
// under the thread sanitizer in the suite).
TEST_F(DispatchTest, ListenersComingAndGoingDuringTheScanStayValid) {
    open();
    class Counting : public BootStatusListener {
      public:
        void bootStatus(int, int, uint32_t) override { calls.fetch_add(1); }
        std::atomic<int> calls{0};
    };
    std::vector<std::thread> threads;
    std::atomic<int> rounds{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto l = std::make_unique<Counting>();
                if (driver->addScanEntry(0, l.get(), true) < 0) continue;
                waitUntil([&] {
                    driver->sendNextScanRequest();
                    return l->calls.load() > 0;
                });
                driver->removeScanEntry(l.get());
                rounds.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(rounds.load(), 100);
}

// Damaged "com.sav" times: an answer time-out of -1 is taken as the shortest
// the setup window allows, so a silent controller is noticed; a lock time of
// 0x7FFFFFFF (the window takes it) pauses recovery, but closing ends the pause.
TEST_F(DispatchTest, DamagedSetupTimesNeitherHideASilentControllerNorHangTheClose) {
    {
        ComSetupRecord r;
        r.answerTimeoutMs = -1;
        r.tryAgain = 1;
        ASSERT_EQ(saveComSetup(dir.file("com.sav"), r), 0);
        driver = std::make_unique<DispatchDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord loaded = driver->activeSetup();
        EXPECT_EQ(loaded.answerTimeoutMs, 1);
        loaded.stateRequest = 0;
        loaded.guiAlive = 0;
        engine->addFault({0, CmdRead, sim::FaultKind::NoAnswer, 0, -1});
        auto link = std::make_unique<TapLink>(*engine);
        driver->applyComSetup(loaded);
        ASSERT_EQ(driver->openCommunication(std::move(link)), 0);
        uint32_t v = 0;
        EXPECT_EQ(driver->readVarAtAddress(0, 0x2004, v), LinkNoAnswer);
        EXPECT_GE(driver->statusCount(StatNoAnswer), 1u);
        // Noticed by the link's time-out, not by the transaction's last resort.
        for (const auto& m : driver->get(&DispatchDriver::shown))
            EXPECT_EQ(m.text.find("Time out waiting"), std::string::npos) << m.text;
        driver->closeCommunication();
        engine->clearFaults();
    }
    {
        ComSetupRecord r = fastSetup(ModeRs232);
        r.timeLockMs = 0x7FFFFFFF;
        ASSERT_EQ(saveComSetup(dir.file("com.sav"), r), 0);
        driver = std::make_unique<DispatchDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        EXPECT_EQ(driver->activeSetup().timeLockMs, 0x7FFFFFFF);
        open(driver->activeSetup());
        // A frame with a bad sum starts the recovery and its lock-time pause.
        auto bad = answerFrame(0x55, 0, {1, 0, 0});
        bad.back() ^= 0xFF;
        tap->inject(bad);
        ComFrame f{};
        buildReadFrame(f, 0x2004, 0, false);
        ASSERT_TRUE(waitUntil([&] {
            return driver->putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false) == ComFail;
        }));
        driver->closeCommunication();
        EXPECT_EQ(driver->runningThreads(), 0);
        for (const auto& box : prompt.boxes())
            EXPECT_EQ(box.text.find("does not want to die"), std::string::npos) << box.text;
        EXPECT_FALSE(driver->isOpen());
    }
}

TEST_F(DispatchTest, TheBootStatusScanReportsNormalAndBootPrograms) {
    open();
    Listener l;
    EXPECT_EQ(driver->addScanEntry(2, &l, true), -1); // no "bootst"
    EXPECT_EQ(driver->addScanEntry(0, &l, true), 0);
    ASSERT_TRUE(waitUntil([&] { return !l.get().empty(); }));
    EXPECT_EQ(l.get().front(), std::make_tuple(2, 0, 0u));
    engine->setBoot(0, true);
    ASSERT_TRUE(waitUntil([&] {
        driver->sendNextScanRequest();
        return !l.get().empty() && std::get<0>(l.get().back()) == 4;
    }));
    EXPECT_EQ(std::get<2>(l.get().back()), 0xB00B0055u);
    EXPECT_EQ(driver->removeScanEntry(&l), 0);
    EXPECT_EQ(driver->removeScanEntry(&l), -1);
}

} // namespace
