// The driver's Ethernet link (mode 3) against the simulated network on
// loopback: TCP, UDP on the plain port, and UDP after the device handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

#include "comhand_support.h"
#include "comm/ethernet_link.h"
#include "comm/my_socket.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/device_responder.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

// Runs the real driver over loopback against a simulated controller and checks how the link opens,
// fails, recovers and takes new settings. Requests go from the driver through its socket to a
// simulated TCP or UDP server and on to the engine, whose memory, log and faults the tests also
// reach directly. Answers come back on receive threads, so the tests poll with waitUntil and read
// shared lists under a mutex. A test usually opens a server first, puts its port in a setup
// record, applies the record and only then opens communication.
constexpr uint32_t EthPpAddr = 0x2020;    // slave 0 "pp"
constexpr uint32_t EthBlockBase = 0x5000; // plain 32-bit memory of slave 0

// Lines of the Ethernet terminal; a chosen line presses Escape.
class EthTestOutput : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int) override {
        std::lock_guard g(mutex);
        lines.emplace_back(text, colour);
        // The handler runs with the mutex still held. The mutex is not recursive, so a handler
        // that calls has(), count() or printLine() on this object would deadlock.
        if (!escapeOn.empty() && escapeOn == text && onEscapeLine) onEscapeLine();
    }
    bool has(const std::string& text) {
        std::lock_guard g(mutex);
        for (const auto& l : lines)
            if (l.first == text) return true;
        return false;
    }
    // Matches the start of a line unless anywhere is set. The text after a number matters: "try 1
    // connect UDP" does not match "try 10 connect UDP", because a blank has to follow the 1.
    int count(const std::string& prefix, bool anywhere = false) {
        std::lock_guard g(mutex);
        int n = 0;
        for (const auto& l : lines)
            n += (anywhere ? l.first.find(prefix) != std::string::npos : l.first.rfind(prefix, 0) == 0) ? 1
                                                                                                        : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, uint32_t>> lines;
    std::string escapeOn;
    std::function<void()> onEscapeLine;
};

class EthTestDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    // Closed before this part goes: the receive thread calls the overrides.
    ~EthTestDriver() override { closeCommunication(); }
    void onPrintlFrame() override { ++printl; }
    // The event is noted in its own scope so that the base handler runs without eventMutex held.
    void onLinkEvent(int flag, int code, int slave) override {
        {
            std::lock_guard g(eventMutex);
            linkEvents.push_back({flag, code, slave});
        }
        TestDriver::onLinkEvent(flag, code, slave);
    }
    // Raised in a driver callback and polled by the test thread, hence atomic.
    std::atomic<int> printl{0};
    std::mutex eventMutex;
    std::vector<std::array<int, 3>> linkEvents;
};

class EthernetLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        // The specs and the driver come from the same database directory, so both sides agree on
        // the variables. The save files lie in the temporary directory, which keeps runs apart.
        driver = std::make_unique<EthTestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->setEthernetOutput(&out);
        driver->setUdpTryWaitMs(2000);
    }
    // Servers that are locals of a test body are already gone here. The driver is closed by its
    // destructor while the output and the engine still exist.
    void TearDown() override { driver.reset(); }
    // The protocol is 0 for TCP and 1 for UDP in the calls below. The port has to be known by now,
    // so a server is opened before its record is made.
    ComSetupRecord setup(int port, int protocol) {
        ComSetupRecord s = fastSetup(ModeEthernet);
        s.stateRequest = 0;
        std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
        s.ipPort = port;
        s.protocol = static_cast<int16_t>(protocol);
        return s;
    }
    // True only when no slave has a request pending. Tests wait for it after opening so that
    // start-up traffic does not mix with the requests they count or disturb.
    bool idle() const {
        int counts[ComSlaveCount];
        driver->pendingPerSlave(counts);
        return std::all_of(std::begin(counts), std::end(counts), [](int c) { return c == 0; });
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    EthTestOutput out;
    // Declared last and so destroyed first: it keeps a pointer to out, which must outlive it.
    std::unique_ptr<EthTestDriver> driver;
};

TEST_F(EthernetLinkTest, TcpReadsWritesPushesAndFastBlockReads) {
    sim::TcpServer tcp(*engine);
    // Port 0 lets the system choose a free port; tcp.port() then tells which one it was.
    ASSERT_EQ(tcp.open(0), 0);
    driver->applyComSetup(setup(tcp.port(), 0));
    ASSERT_EQ(driver->openCommunication(), 0);
    ASSERT_TRUE(driver->isOpen());
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000ms));
    // The socket's reader (once it runs) is among the threads that take the
    // answers in.
    ASSERT_NE(driver->ethernetSocket(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return driver->ethernetSocket()->receiveThreadId() != 0; }, 20000ms));
    const std::vector<long> takers = driver->receiveThreadIds();
    const long reader = driver->ethernetSocket()->receiveThreadId();
    EXPECT_NE(std::find(takers.begin(), takers.end(), reader), takers.end());
    EXPECT_EQ(driver->writeVarAtAddress(0, EthPpAddr, 4321), 0);
    // Looks straight into the engine's memory, so a write that never left the driver would be
    // noticed. The read below then covers the way back.
    EXPECT_EQ(engine->read32(0, EthPpAddr), 4321u);
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), 0);
    EXPECT_EQ(v, 4321u);
    engine->pushPrintl("hello");
    EXPECT_TRUE(waitUntil([&] { return driver->printl.load() == 1; }, 20000ms));

    // Slave 0 over a socket: a block read of 100 values goes in 248-byte pieces.
    engine->log().clear();
    std::vector<int32_t> values(100);
    EXPECT_EQ(driver->transferBlock(0, values.data(), EthBlockBase, 100, 0, true), 0);
    size_t requests = 0;
    for (const auto& e : engine->log().entries())
        requests += e.direction == sim::Direction::Received ? 1 : 0;
    // 100 values of 4 bytes are 400 bytes, which go as one piece of 248 and one of 152. Only
    // entries the engine received are counted, since its answers are logged as well.
    EXPECT_EQ(requests, 2u);

    // The terminal's variable commands look names up in the driver's database.
    EternetCore* term = driver->ethernetTerminal();
    term->setDebugMode(true);
    term->executeLine("getvar 127.0.0.1 nosuch 0 1");
    // The expected line is built by the driver's own error text function for code 201, so the test
    // does not repeat the wording.
    EXPECT_TRUE(out.has(comErrorText(static_cast<ComErrorCode>(201), "nosuch", 0, driver.get())));
    term->setDebugMode(false);

    // Timer 0 runs only for the plain port 10001.
    EXPECT_EQ(driver->ethernetTerminal()->timerPeriod(0), 0);
    driver->closeCommunication();
    EXPECT_FALSE(driver->isOpen());
    // The terminal goes with the link: a pointer fetched before closing must not be used any more.
    EXPECT_EQ(driver->ethernetTerminal(), nullptr);
    EXPECT_TRUE(driver->receiveThreadIds().empty());
}

TEST_F(EthernetLinkTest, UnreachableTargetLeavesTheLinkOpenButUnusable) {
    plat::NetSocket closed;
    // Holding the port without listening makes the system refuse the connection, and no other
    // process can take the port meanwhile.
    ASSERT_EQ(closed.create(true, 0), 0); // bound, never listening
    driver->applyComSetup(setup(closed.localPort(), 0));
    // Opening reports the error, yet the link object stays. That is why isOpen() is true while
    // each read is refused, and why closing is still needed.
    EXPECT_EQ(driver->openCommunication(), ComNoEthernet);
    EXPECT_TRUE(driver->isOpen());
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), ComNoEthernet);
    EXPECT_TRUE(out.has("The attempt to connect was rejected"));
    EXPECT_TRUE(out.has("Fail to connect 0 ->127.0.0.1:" + std::to_string(closed.localPort()) + " TCP"));
    driver->closeCommunication();
    EXPECT_FALSE(driver->isOpen());
}

TEST_F(EthernetLinkTest, DroppedTcpLinkRefusesUntilReconnected) {
    sim::TcpServer tcp(*engine);
    ASSERT_EQ(tcp.open(0), 0);
    driver->applyComSetup(setup(tcp.port(), 0));
    ASSERT_EQ(driver->openCommunication(), 0);
    // The server may register its client a little after the driver's connect returns; dropping
    // clients before that would drop none.
    ASSERT_TRUE(waitUntil([&] { return tcp.clientCount() == 1 && idle(); }, 20000ms));
    tcp.dropClients();
    MySocket* s = driver->ethernetSocket();
    // The loss is noticed asynchronously, so the test has to wait for linkUp() to fall before it
    // expects refusals.
    ASSERT_TRUE(waitUntil([&] { return !s->linkUp(); }, 20000ms));
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), ComNoEthernet);
    // The reconnect timer's tick (the window runs it every 2000 ms on 10001).
    driver->ethernetTerminal()->reconnectTick();
    // The pointer is the one taken before the drop: the tick brings the same socket object back up
    // instead of replacing it.
    ASSERT_TRUE(s->linkUp());
    EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), 0);

    // Auto-reconnect on a plain port starts the timer; on another port not.
    MySocket probe(driver->ethernetTerminal());
    // The target is set first, so port 10001 is already known when auto-reconnect is switched on
    // and the timer is decided.
    probe.setTarget("127.0.0.1", 10001);
    probe.setAutoReconnect(true);
    EXPECT_EQ(driver->ethernetTerminal()->timerPeriod(0), SocketReconnectMs);
}

TEST_F(EthernetLinkTest, UdpOnThePlainPortNeedsNoHandshake) {
    sim::DeviceSpec spec;
    sim::DeviceResponder device(*engine, spec);
    ASSERT_EQ(device.open(0), 0);
    sim::UdpServer data(*engine);
    if (data.open(10001, "127.0.0.1") != 0) GTEST_SKIP() << "UDP port 10001 on loopback is taken";
    driver->applyComSetup(setup(10001, 1));
    ASSERT_EQ(driver->openCommunication(), 0);
    uint32_t v = 0;
    // The value is put straight into the engine, so reading 77 proves that the request and its
    // answer travelled over UDP.
    engine->write32(0, EthPpAddr, 77);
    EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(device.requests(2), 0);
}

TEST_F(EthernetLinkTest, UdpHandshakeStatusesEscapeAndTimeOut) {
    // The device's own port 30718 is needed here: skip when it is taken.
    sim::DeviceSpec spec;
    spec.address = "127.0.0.1";
    spec.basePort = 10002;
    spec.ports = 3;
    sim::DeviceResponder device(*engine, spec);
    if (device.open(UdpDevicePort) != 0) GTEST_SKIP() << "UDP port 30718 on loopback is taken";
    struct Case {
        int forced; // -1: the real outcome
        bool usable;
    };
    // Only the real outcome and a forced status 1 leave a usable link; 2 to 7 end in
    // ComNoEthernet. Each status is still an answer, so a refusal also takes just one try.
    const Case cases[] = {{-1, true}, {1, true},  {2, false}, {3, false},
                          {4, false}, {5, false}, {6, false}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced);
        device.forceInitStatus(c.forced);
        driver->applyComSetup(setup(10003, 1));
        ASSERT_EQ(driver->openCommunication(), c.usable ? 0 : ComNoEthernet);
        EXPECT_EQ(out.count("try 1 connect UDP"), 1);
        EXPECT_EQ(out.count("try 2 connect UDP"), 0); // the first answer ends the tries
        if (c.usable) {
            uint32_t v = 0;
            engine->write32(0, EthPpAddr, 55);
            EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), 0);
            EXPECT_EQ(v, 55u);
            EXPECT_NE(device.dataPort(10003), 0);
        } else {
            uint32_t v = 0;
            EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), ComNoEthernet);
        }
        driver->disconnectSocket(0, 1);
        driver->closeCommunication();
        std::lock_guard g(out.mutex);
        // The counts above are exact per case, so the lines of one case must not remain for the
        // next.
        out.lines.clear();
    }
    device.forceInitStatus(-1);

    // A silent device: Escape in the terminal ends the tries; without it
    // the twentieth try gives up.
    device.setFault(sim::DeviceFault::Silence);
    // With a wait of 1 ms per try, the run through all twenty tries stays short.
    driver->setUdpTryWaitMs(1);
    out.escapeOn = "try 3 connect UDP ( press Esc to exit)";
    // Called from inside printLine while the third try is being announced, so the fourth must
    // never be printed.
    out.onEscapeLine = [&] { driver->ethernetTerminal()->escape(); };
    driver->applyComSetup(setup(10003, 1));
    ASSERT_EQ(driver->openCommunication(), ComNoEthernet);
    driver->closeCommunication();
    EXPECT_EQ(out.count("try 3 connect UDP"), 1);
    EXPECT_EQ(out.count("try 4 connect UDP"), 0);
    EXPECT_FALSE(out.has("Time out waiting for UDP init"));
    // The lines of the first run are kept. Tries 1 to 3 are therefore listed twice after the
    // second run, while try 20 appears once, which is what the count below relies on.
    out.escapeOn.clear();
    ASSERT_EQ(driver->openCommunication(), ComNoEthernet);
    EXPECT_TRUE(out.has("Time out waiting for UDP init"));
    EXPECT_EQ(out.count("try 20 connect UDP"), 1);
    EXPECT_EQ(out.count("try 21 connect UDP"), 0);
}

// An answer whose start byte is beyond the newest request (a late answer)
// counts as a write time-out and is dropped; one within the pending requests
// is a start-byte error with a link event.
TEST_F(EthernetLinkTest, LateAnswersAgainstStartByteErrors) {
    sim::TcpServer tcp(*engine);
    ASSERT_EQ(tcp.open(0), 0);
    ComSetupRecord s = setup(tcp.port(), 0);
    s.syncProtection = 1;
    driver->applyComSetup(s);
    ASSERT_EQ(driver->openCommunication(), 0);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000ms));
    {
        // Events from opening the link are thrown away, so a start-byte event found at the end
        // comes from the faults set here.
        std::lock_guard g(driver->eventMutex);
        driver->linkEvents.clear();
    }
    // The counters are not reset by the test, so later checks compare with these starting values.
    const uint32_t lateBefore = driver->statusCount(StatWriteTimeout);
    const uint32_t startBefore = driver->statusCount(StatStartByte);
    // One request pending: its answer comes with the next start byte.
    engine->addFault({0, -1, sim::FaultKind::WrongStartByte, 0, 1});
    int status = -1;
    std::array<uint8_t, 64> answer{};
    plat::Event done;
    ASSERT_EQ(driver->sendRead(0, EthPpAddr, &status, answer, &done), 0);
    ASSERT_TRUE(waitUntil([&] { return driver->statusCount(StatWriteTimeout) == lateBefore + 1; }, 20000ms));
    EXPECT_EQ(driver->statusCount(StatStartByte), startBefore);
    // The dropped answer leaves its request pending. Without this cancel the next part would start
    // with three pending requests instead of two.
    driver->cancelRequests(&done);
    // Two pending: the first one's answer carries the second's start byte.
    engine->addFault({0, -1, sim::FaultKind::WrongStartByte, 0, 1});
    int status2 = -1;
    std::array<uint8_t, 64> answer2{};
    plat::Event done2;
    ASSERT_EQ(driver->sendRead(0, EthPpAddr, &status, answer, &done), 0);
    // With this second request pending, a start byte one too high belongs to a known request. It
    // is then an error and no longer a late answer.
    ASSERT_EQ(driver->sendRead(0, EthPpAddr, &status2, answer2, &done2), 0);
    ASSERT_TRUE(waitUntil([&] { return driver->statusCount(StatStartByte) > startBefore; }, 20000ms));
    // Both requests point at local buffers and events, so they are withdrawn before those go out
    // of scope.
    driver->cancelRequests(&done);
    driver->cancelRequests(&done2);
    std::lock_guard g(driver->eventMutex);
    const std::array<int, 3> startByteEvent{0, LinkStartByte, -1};
    EXPECT_NE(std::find(driver->linkEvents.begin(), driver->linkEvents.end(), startByteEvent),
              driver->linkEvents.end());
}

} // namespace

namespace {

// Applying a setup from the setup window over an open Ethernet link: what
// reopens the link and what takes effect in place.
TEST_F(EthernetLinkTest, ApplyingASetupReopensOnlyForTheLinksOwnFields) {
    sim::TcpServer tcp(*engine);
    ASSERT_EQ(tcp.open(0), 0);
    // Both servers share one engine, so the read after each change succeeds whichever port the
    // link uses.
    sim::TcpServer other(*engine);
    ASSERT_EQ(other.open(0), 0);
    const ComSetupRecord base = setup(tcp.port(), 0);
    driver->applyComSetup(base);
    ASSERT_EQ(driver->openCommunication(), 0);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000ms));
    struct Case {
        const char* name;
        std::function<void(ComSetupRecord&)> change;
        bool reopen;
    };
    const Case cases[] = {
        {"answer time-out", [](ComSetupRecord& r) { r.answerTimeoutMs = 1700; }, false},
        {"try again", [](ComSetupRecord& r) { r.tryAgain = 5; }, false},
        {"time lock", [](ComSetupRecord& r) { r.timeLockMs = 40; }, false},
        {"port", [&](ComSetupRecord& r) { r.ipPort = other.port(); }, true},
        {"ip text", [](ComSetupRecord& r) { std::snprintf(r.ipAddress, sizeof r.ipAddress, "localhost"); },
         true},
    };
    // The receive thread says it started on its own time: wait for it.
    ASSERT_TRUE(waitUntil([&] { return out.count("Thread start", true) == 1; }, 20000ms));
    // Changes add up: each case alters one more field of the record already applied, so only that
    // field can cause a reopening. From the port case on, the link stays on the other server.
    ComSetupRecord current = base;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every opening starts a receive thread, which says so.
        const int starts = out.count("Thread start", true);
        c.change(current);
        driver->applyComSetup(current, 0);
        EXPECT_TRUE(driver->isOpen());
        if (c.reopen)
            EXPECT_TRUE(waitUntil([&] { return out.count("Thread start", true) > starts; }, 20000ms));
        else
            EXPECT_EQ(out.count("Thread start", true), starts);
        EXPECT_EQ(driver->activeSetup().answerTimeoutMs, current.answerTimeoutMs);
        uint32_t v = 0;
        EXPECT_EQ(driver->readVarAtAddress(0, EthPpAddr, v), 0);
    }
    // The record was saved.
    ComSetupRecord saved;
    loadComSetup(dir.file("com.sav"), saved);
    EXPECT_EQ(saved.tryAgain, 5);
    // A change of mode closes the Ethernet link.
    current.mode = ModeCan;
    driver->applyComSetup(current, -1);
    EXPECT_EQ(driver->ethernetSocket(), nullptr);
}

TEST_F(EthernetLinkTest, AWaitingReadTakesANewAnswerTimeOut) {
    sim::TcpServer tcp(*engine);
    ASSERT_EQ(tcp.open(0), 0);
    ComSetupRecord s = setup(tcp.port(), 0);
    // Long enough that the read cannot end by itself within the 30 s allowed below.
    s.answerTimeoutMs = 60000;
    s.tryAgain = 1;
    driver->applyComSetup(s);
    ASSERT_EQ(driver->openCommunication(), 0);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000ms));
    engine->addFault({0, -1, sim::FaultKind::NoAnswer, 0, -1});
    auto read = std::async(std::launch::async, [&] {
        uint32_t v = 0;
        return driver->readVarAtAddress(0, EthPpAddr, v);
    });
    // The request must be pending before the time-out changes; otherwise it would simply start
    // with the new value and prove nothing about a wait under way.
    ASSERT_TRUE(waitUntil([&] { return !idle(); }, 20000ms));
    s.answerTimeoutMs = 100;
    driver->applyComSetup(s, -1);
    // Far below the old 60 s: the wait under way took the new time-out.
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_NE(read.get(), 0);
    engine->clearFaults();
}

TEST(ComSetupApply, AFailedSaveIsShownAndTheRecordStillApplies) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    // The directory is never created, so opening the save file for writing fails.
    const std::string path = dir.file("missing-dir") + "/com.sav";
    COMHAND driver(1, "", root, path, dir.file("wddb.sav"));
    ComSetupRecord r = fastSetup(ModeCan);
    r.answerTimeoutMs = 1234;
    driver.applyComSetup(r, 0);
    // Stops the test here when no box was shown, since the next line reads the first one.
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes()[0].caption.rfind("Fail to open file '" + path + "' to save com setup", 0), 0u);
    EXPECT_EQ(driver.activeSetup().answerTimeoutMs, 1234);
    driver.closeCommunication();
}

} // namespace
