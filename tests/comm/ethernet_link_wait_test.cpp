// Where the Ethernet link's frames are dealt with: on the socket's receive
// thread while the driver's receive loop waits (no hand-off between the two),
// with the loop keeping the answer time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "comhand_support.h"
#include "comm/ethernet_link.h"
#include "comm/my_socket.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t LinkWaitPp = 0x2020; // slave 0 "pp"
constexpr uint32_t LinkWaitUser = 0x7000;

// Notes the thread that prints the socket's "Thread start" line.
class LinkWaitOutput : public TermOutput {
  public:
    void printLine(const char* text, uint32_t, int) override {
        if (std::string(text).find("Thread start") == std::string::npos) return;
        std::lock_guard g(mutex);
        socketThread = std::this_thread::get_id();
        started = true;
        ++starts;
    }
    std::mutex mutex;
    std::thread::id socketThread;
    bool started = false;
    int starts = 0;
};

class LinkWaitDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    ~LinkWaitDriver() override { closeCommunication(); }
    int onSlaveData(int code, uint32_t user, int slave, const ComExtraData& extra) override {
        if (user != LinkWaitUser) return TestDriver::onSlaveData(code, user, slave, extra);
        std::lock_guard g(mutex);
        answers.push_back({code, std::this_thread::get_id()});
        return 1;
    }
    int sendTagged() {
        ComFrame f{};
        buildReadFrame(f, LinkWaitPp, 0, false);
        return putwait(f, LinkWaitUser, ReqTagged, {}, nullptr, nullptr, false, false);
    }
    size_t answerCount() {
        std::lock_guard g(mutex);
        return answers.size();
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> answers;
};

TEST(EthernetLinkWait, AnswersAreDealtWithOnTheSocketThreadAndTimeOutsStillCome) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    sim::TcpServer tcp(engine);
    ASSERT_EQ(tcp.open(0), 0);
    LinkWaitOutput out;
    LinkWaitDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    driver.setEthernetOutput(&out);
    ComSetupRecord s = fastSetup(ModeEthernet);
    s.stateRequest = 0;
    s.tryAgain = 1;
    // Generous while answers are dealt with: a time-out under load would
    // reconnect the socket, with a receive thread of its own. The time-out
    // check below takes a short one.
    s.answerTimeoutMs = 20000;
    std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
    s.ipPort = tcp.port();
    driver.applyComSetup(s);
    ASSERT_EQ(driver.openCommunication(), 0);
    ASSERT_TRUE(waitUntil([&] { return driver.pendingOfMode(ReqTagged) == 0; }, 20000ms));
    // The socket's thread says so once it runs.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard g(out.mutex);
            return out.started;
        },
        20000ms));
    std::thread::id socketThread;
    {
        std::lock_guard g(out.mutex);
        socketThread = out.socketThread;
    }

    // Waited reads, then unwaited ones: once the receive loop waits, each
    // answer is dealt with where it arrived.
    uint32_t v = 1;
    ASSERT_EQ(driver.writeVarAtAddress(0, LinkWaitPp, 77), 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(driver.readVarAtAddress(0, LinkWaitPp, v), 0);
        EXPECT_EQ(v, 77u);
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(driver.sendTagged(), 0);
    ASSERT_TRUE(waitUntil([&] { return driver.answerCount() == 8; }, 20000ms));
    {
        std::lock_guard g(driver.mutex);
        int onSocketThread = 0;
        for (const auto& a : driver.answers) {
            EXPECT_EQ(a.first, 0);
            onSocketThread += a.second == socketThread ? 1 : 0;
        }
        // The loop may still be between two waits for the first of a burst.
        EXPECT_GE(onSocketThread, 7);
    }
    {
        std::lock_guard g(out.mutex);
        EXPECT_EQ(out.starts, 1);
    }

    // A request the controller leaves unanswered still times out, after
    // answers were dealt with on the other thread, and the link goes on.
    // From idle, so that the time-out counts from the request (with others
    // pending it counts from the last answer).
    const auto idle = [&] {
        int counts[ComSlaveCount];
        driver.pendingPerSlave(counts);
        return std::all_of(std::begin(counts), std::end(counts), [](int c) { return c == 0; });
    };
    ASSERT_TRUE(waitUntil(idle, 20000ms));
    s.answerTimeoutMs = 150;
    driver.applyComSetup(s);
    ASSERT_TRUE(waitUntil(idle, 20000ms));
    engine.addFault({0, -1, sim::FaultKind::NoAnswer, 0, -1});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(driver.readVarAtAddress(0, LinkWaitPp, v), 0);
    // The receive loop's waits are whole milliseconds, cut down.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 148ms);
    engine.clearFaults();
    ASSERT_TRUE(waitUntil(
        [&] {
            uint32_t w = 0;
            return driver.readVarAtAddress(0, LinkWaitPp, w) == 0 && w == 77u;
        },
        20000ms));
}

// A receive that waits without limit: a limit set before or during the wait
// ends it with no answer once passed, unless a frame comes first.
TEST(EthernetLinkWait, ALimitSetAroundAWaitWithoutLimitEndsIt) {
    struct NoOutput : TermOutput {
        void printLine(const char*, uint32_t, int) override {}
    } out;
    EternetCore term(SocketRingFree * 2, out, nullptr);
    MySocket socket(&term);
    EthernetLink link(term, socket);
    for (bool before : {true, false}) {
        SCOPED_TRACE(before);
        const auto t0 = std::chrono::steady_clock::now();
        if (before) link.limitWait(60ms);
        auto wait = std::async(std::launch::async, [&] {
            uint8_t buf[64];
            size_t got = 0;
            return link.receive(buf, std::chrono::milliseconds(-1), got);
        });
        if (!before) link.limitWait(60ms);
        ASSERT_EQ(wait.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(wait.get(), LinkNoAnswer);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
    }
    // A frame that comes first is handed on.
    link.limitWait(60000ms);
    const std::vector<uint8_t> frame = answerFrame(0xAA, 0, {1, 2, 3});
    auto wait = std::async(std::launch::async, [&] {
        uint8_t buf[64];
        size_t got = 0;
        const int rc = link.receive(buf, std::chrono::milliseconds(-1), got);
        return rc == LinkOk ? std::vector<uint8_t>(buf, buf + got) : std::vector<uint8_t>{};
    });
    term.onSocketData(frame);
    ASSERT_EQ(wait.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(wait.get(), frame);
}

} // namespace
