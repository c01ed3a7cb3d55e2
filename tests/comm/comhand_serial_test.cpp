// The driver against the simulated controller network on a pseudo-terminal,
// in mode 1 (RS232, full duplex) and mode 0 (RS485, half duplex round robin).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "comhand_support.h"
#include "comm/boot_status_listener.h"
#include "comm/history_file.h"
#include "comm/history_ring.h"
#include "comm/link_serial.h"
#include "comm/xnr_database.h"
#include "platform/sys/lock_file.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t SerialPpAddr = 0x2020; // slave 0 "pp"
constexpr uint32_t DoutAddr = 0x2030;     // slave 1 "dout"

struct Net {
    explicit Net(const std::string& root) {
        std::string error;
        EXPECT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
    }
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
};

class SerialTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        startNetwork(xnrfix::writeStandardDb(dir.path(), false));
    }
    // A simulated network and a driver (not opened) on the database at `dbRoot`.
    void startNetwork(const std::string& dbRoot) {
        driver.reset();
        if (pty) pty->close();
        root = dbRoot;
        net = std::make_unique<Net>(root);
        pty = std::make_unique<sim::PtyServer>(*net->engine, rs485());
        ASSERT_EQ(pty->open(), 0);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    }
    void TearDown() override {
        driver.reset();
        pty->close();
    }
    bool rs485() const { return GetParam() == ModeRs485; }
    void open(ComSetupRecord s) {
        // No state requests at the session start: the faults hit the test's requests.
        s.stateRequest = 0;
        s.comPort = 7;
        ::setenv("COM7", (portPath.empty() ? pty->path() : portPath).c_str(), 1);
        driver->applyComSetup(s);
        ASSERT_EQ(driver->openCommunication(), 0);
        ASSERT_TRUE(driver->isOpen());
        // The open still writes the slaves' list-enable words: let them go
        // through before a test arms a one-shot fault.
        ASSERT_TRUE(waitUntil([&] { return nothingPending(); }));
    }
    bool nothingPending() const {
        int counts[ComSlaveCount];
        driver->pendingPerSlave(counts);
        return std::all_of(std::begin(counts), std::end(counts), [](int c) { return c == 0; });
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::unique_ptr<Net> net;
    std::unique_ptr<sim::PtyServer> pty;
    std::unique_ptr<TestDriver> driver;
    std::string portPath; // the name COM7 is opened by (empty: the terminal's own)
};

INSTANTIATE_TEST_SUITE_P(Modes, SerialTest, ::testing::Values(ModeRs232, ModeRs485),
                         [](const auto& info) { return info.param == ModeRs485 ? "Rs485" : "Rs232"; });

TEST_P(SerialTest, ReadsAndWritesByAddressAndName) {
    open(fastSetup(GetParam()));
    EXPECT_EQ(driver->writeVarByName(0, "pp", 1234), 0);
    EXPECT_EQ(net->engine->read32(0, SerialPpAddr), 1234u);
    uint32_t v = 0;
    int type = 0;
    EXPECT_EQ(driver->readVarByName(0, "pp", v, type), 0);
    EXPECT_EQ(v, 1234u);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(driver->writeVarAtAddress(1, DoutAddr, 0xDEADBEEF), 0);
    uint8_t status = 0xFF;
    EXPECT_EQ(driver->readVarAtAddress(1, DoutAddr, v, &status), 0);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(driver->readVarByName(0, "nosuch", v, type), 201);
    EXPECT_EQ(driver->readVarByName(2, "pp", v, type), 202);
}

TEST_P(SerialTest, TwoSlavesAtOnceAreServedInTurn) {
    open(fastSetup(GetParam()));
    auto worker = [&](int slave, uint32_t address) {
        for (uint32_t i = 1; i <= 20; ++i) {
            if (driver->writeVarAtAddress(slave, address, i * 10 + slave) != 0) return false;
            uint32_t v = 0;
            if (driver->readVarAtAddress(slave, address, v) != 0 || v != i * 10 + slave) return false;
        }
        return true;
    };
    auto a = std::async(std::launch::async, worker, 0, SerialPpAddr);
    auto b = std::async(std::launch::async, worker, 1, DoutAddr);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_EQ(driver->statusCount(StatNoAnswer), 0u);
}

TEST_P(SerialTest, FaultsGiveTheirCodesAndCounters) {
    struct Case {
        const char* name;
        sim::FaultKind kind;
        int value;
        int want;
        int counter;
    };
    const int startCode = GetParam() == ModeRs485 ? LinkNoAnswer : LinkStartByte;
    const Case cases[] = {
        {"bad sum", sim::FaultKind::BadSum, 0, LinkBadSum, StatChecksum},
        {"short frame", sim::FaultKind::Truncated, 0, LinkNoAnswer, StatShortRead},
        {"missing answer", sim::FaultKind::NoAnswer, 0, LinkNoAnswer, StatNoAnswer},
        {"wrong start byte", sim::FaultKind::WrongStartByte, 0, startCode, StatStartByte},
        {"controller error", sim::FaultKind::Error, 7, 407, 0},
    };
    ComSetupRecord s = fastSetup(GetParam());
    s.tryAgain = 1;
    open(s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = c.counter != 0 ? driver->statusCount(c.counter) : 0;
        // Only a read takes the fault: the recovery writes of the case before
        // may still be on their way.
        net->engine->addFault({0, sim::CmdRead, c.kind, c.value, 1});
        uint32_t v = 0;
        EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), c.want);
        if (c.counter != 0) {
            EXPECT_GT(driver->statusCount(c.counter), before);
        }
        net->engine->clearFaults();
        // The line recovers: the next read succeeds.
        EXPECT_TRUE(waitUntil([&] { return driver->readVarAtAddress(0, SerialPpAddr, v) == 0; }));
    }
}

TEST_P(SerialTest, TheLogHoldsTheReloadAndIsSavedWhenTheDriverGoes) {
    const std::string log = dir.file("session.log");
    HisParamRecord p = driver->historySettings();
    std::snprintf(p.fileName, sizeof p.fileName, "%s", log.c_str());
    driver->setHistorySettings(p);
    ASSERT_EQ(driver->createHistory(), 0);
    open(fastSetup(GetParam()));
    driver->loadNetworkDb(true);
    driver.reset(); // no stopHistory: the driver saves the log as it goes
    std::ifstream in(log, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), HistoryHeaderSize);
    std::vector<uint32_t> reloads;
    size_t at = HistoryHeaderSize;
    while (at + HistoryRecordHeaderSize <= bytes.size()) {
        const size_t length = bytes[at] | static_cast<size_t>(bytes[at + 1]) << 8;
        ASSERT_GE(length, HistoryRecordHeaderSize);
        ASSERT_LE(at + length, bytes.size());
        if (bytes[at + 2] == HistorySlaveTable) {
            EXPECT_EQ(length, HistoryRecordHeaderSize + 4 + XnrSlaveTableBytes);
            uint32_t argument = 0;
            std::memcpy(&argument, bytes.data() + at + HistoryRecordHeaderSize, 4);
            reloads.push_back(argument);
        }
        at += length;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(reloads, std::vector<uint32_t>{1});
}

class NoListener : public BootStatusListener {
  public:
    void bootStatus(int, int, uint32_t) override {}
};

TEST_P(SerialTest, WaitIdleHoldsTheBootStatusScanUntilResume) {
    startNetwork(xnrfix::writeBootChainDb(dir.path())); // slave 0 has "bootst"
    open(fastSetup(GetParam()));
    NoListener listener;
    ASSERT_EQ(driver->addScanEntry(0, &listener, true), 0);
    auto& log = net->engine->log();
    // Frames the slaves took for five idle passes, besides one read that
    // queues behind them.
    auto scansOfIdlePasses = [&] {
        log.clear();
        for (int i = 0; i < 5; ++i)
            driver->onIdle();
        uint32_t v = 0;
        EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), 0);
        return log.countReceived() - 1;
    };
    EXPECT_GT(scansOfIdlePasses(), 0u);
    // Each answer's idle pass asks again: the drain is bounded, so what it
    // left pending goes out before the count starts.
    driver->waitIdle(1);
    ASSERT_TRUE(waitUntil([&] { return nothingPending(); }, 20000ms));
    EXPECT_EQ(scansOfIdlePasses(), 0u);
    driver->resume();
    EXPECT_GT(scansOfIdlePasses(), 0u);
    EXPECT_EQ(driver->removeScanEntry(&listener), 0);
}

TEST_P(SerialTest, RetriesUpToTryAgainThenLatchesUntilAProbeIsAnswered) {
    ComSetupRecord s = fastSetup(GetParam());
    s.tryAgain = 10;
    open(s);
    driver->setMainProgram(0);
    auto& log = net->engine->log();
    // One lost answer: a later attempt succeeds (the link recovery may refuse
    // some attempts with 156 meanwhile; each of them counts as one). On a slow
    // run the recovery's own probe reads reach the slave as well, so the reads
    // are counted within "Try Again" rather than exactly.
    net->engine->addFault({0, sim::CmdRead, sim::FaultKind::NoAnswer, 0, 1});
    log.clear();
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), 0);
    EXPECT_GE(log.countReceived(sim::CmdRead), 2u);
    EXPECT_LE(log.countReceived(sim::CmdRead), 10u);
    // A silent slave: at most "Try Again" attempts reach it, then 4 is latched.
    driver->closeCommunication();
    s.tryAgain = 3;
    open(s);
    net->engine->addFault({0, -1, sim::FaultKind::NoAnswer, 0, -1});
    log.clear();
    const int rc = driver->readVarAtAddress(0, SerialPpAddr, v);
    EXPECT_TRUE(rc == LinkNoAnswer || rc == ComFail) << rc;
    EXPECT_GE(log.countReceived(sim::CmdRead), 1u);
    EXPECT_LE(log.countReceived(sim::CmdRead), 3u);
    EXPECT_EQ(driver->latchedError(0), LinkNoAnswer);
    if (GetParam() == ModeRs485) return; // probes run on full-duplex links only
    net->engine->clearFaults();
    EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), LinkNoAnswer); // at once, and probes
    // Each refused call probes again (a probe may fall into the recovery's
    // purge); the first answered probe clears the latch.
    EXPECT_TRUE(waitUntil([&] { return driver->readVarAtAddress(0, SerialPpAddr, v) == 0; }));
}

TEST_P(SerialTest, WriteThreadCarriesTheFrames) {
    ComSetupRecord s = fastSetup(GetParam());
    s.writeThread = 1;
    open(s);
    EXPECT_TRUE(driver->writeThreadRunning());
    EXPECT_EQ(driver->writeVarByName(0, "pp", 55), 0);
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), 0);
    EXPECT_EQ(v, 55u);
    driver->closeCommunication();
    EXPECT_FALSE(driver->writeThreadRunning());
    EXPECT_EQ(driver->runningThreads(), 0);
}

TEST_P(SerialTest, WriteVarFromTextByType) {
    open(fastSetup(GetParam()));
    struct Case {
        const char* name;
        const char* text;
        int want;
        uint64_t raw;
        bool wide;
    };
    const float f = 2.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    const Case cases[] = {
        {"pp", "-12", 0, static_cast<uint32_t>(-12), false},
        {"fvar", "2.5", 0, fbits, false},
        {"l64", "0x123456789A", 0, 0x123456789AULL, true},
        {"l64", "-5", 0, static_cast<uint64_t>(-5), true},
        {"pp", "abc", ComMissingParams, 0, false},
        {"nosuch", "1", 201, 0, false},
    };
    const std::map<std::string, uint32_t> addr = {
        {"pp", SerialPpAddr}, {"fvar", xnrfix::XFloatVar}, {"l64", 0x40010}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        EXPECT_EQ(driver->writeVarFromText(0, c.name, c.text), c.want);
        if (c.want != 0) continue;
        const uint32_t a = addr.at(c.name);
        if (c.wide) {
            EXPECT_EQ(net->engine->read64(0, a), c.raw);
        } else {
            EXPECT_EQ(net->engine->read32(0, a), static_cast<uint32_t>(c.raw));
        }
    }
}

TEST_P(SerialTest, ClosingEndsEveryThreadPromptly) {
    ComSetupRecord s = fastSetup(GetParam());
    s.writeThread = 1;
    s.guiAlive = 1;
    open(s);
    uint32_t v = 0;
    EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), 0);
    EXPECT_GE(driver->runningThreads(), 2);
    driver->closeCommunication();
    // Every thread ended within its stop bound: none is reported as stuck.
    EXPECT_EQ(driver->runningThreads(), 0);
    for (const auto& box : prompt.boxes())
        EXPECT_EQ(box.text.find("does not want to die"), std::string::npos) << box.text;
    EXPECT_FALSE(driver->isOpen());
    EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), ComNotAvailable);
    // And it opens again.
    open(s);
    EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), 0);
}

// A USB serial adapter that is unplugged and plugged in again comes back
// under the same name: the driver opens the port again by itself, with the
// line settings it had (the terminal starts at 38400 bits per second).
TEST_P(SerialTest, AnUnpluggedUsbAdapterIsOpenedAgainWithItsSettings) {
    pty->close();
    portPath = dir.file("ttyUSB0");
    pty->setLinkPath(portPath);
    ASSERT_EQ(pty->open(), 0);
    driver->setSerialPorts({{"USB Serial Port (COM7)", 1, 7}});
    ComSetupRecord s = fastSetup(GetParam());
    s.writeThread = 1;
    open(s);
    ASSERT_EQ(pty->lineBaud(), 115200);
    EXPECT_EQ(driver->writeVarAtAddress(0, SerialPpAddr, 1), 0);

    pty->close();
    // Its next read fails; the port is not there to open again.
    ASSERT_TRUE(waitUntil([&] { return driver->linkFailed(); }));
    ASSERT_EQ(pty->open(), 0);
    EXPECT_TRUE(waitUntil([&] { return driver->writeVarAtAddress(0, SerialPpAddr, 2) == 0; }, 10000ms));
    EXPECT_EQ(net->engine->read32(0, SerialPpAddr), 2u);
    EXPECT_EQ(pty->lineBaud(), 115200);
    EXPECT_TRUE(driver->isOpen());
    EXPECT_FALSE(driver->linkFailed());
}

// Full duplex only: on RS485 a slave speaks only when asked.
class LateAnswerTest : public SerialTest {};
INSTANTIATE_TEST_SUITE_P(Modes, LateAnswerTest, ::testing::Values(ModeRs232),
                         [](const auto&) { return "Rs232"; });

// An answer that comes after its request was given up answers none of the
// requests pending when it comes: it is counted and passed over, and the
// request waiting meanwhile takes its own answer. The late answer must not
// fail that request and start a recovery, whose requests would meet the next
// late answer in turn while traffic goes on.
TEST_P(LateAnswerTest, ALateAnswerFailsNoRequestThatFollows) {
    ComSetupRecord s = fastSetup(GetParam());
    s.tryAgain = 1; // each read is one request
    open(s);
    sim::SimEngine& engine = *net->engine;
    uint32_t value = 70;
    // How many reads wait for their answers when the late one comes.
    for (const size_t waiting : {1u, 3u}) {
        SCOPED_TRACE(waiting);
        engine.write32(0, SerialPpAddr, ++value);
        const uint32_t startByteErrors = driver->statusCount(StatStartByte);
        const uint32_t lateAnswers = driver->statusCount(StatWriteTimeout);
        engine.addFault({0, sim::CmdRead, sim::FaultKind::Held, 0, static_cast<int>(waiting) + 1});
        // The first answer is held past the time-out, once.
        const int events = driver->linkEventCount();
        uint32_t v = 0;
        EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), LinkNoAnswer);
        // The recovery takes requests again once it has counted the event.
        ASSERT_TRUE(waitUntil([&] { return driver->linkEventCount() > events; }));
        // Nothing is awaited now and the last answer is older than the
        // time-out: the slave's pushes, each acknowledged by a frame that
        // expects no answer, are no sign of a silent link (no event below).
        const size_t acks = engine.log().countReceived(sim::CmdControl);
        for (int i = 0; i < 2; ++i)
            engine.pushStates(0);
        ASSERT_TRUE(waitUntil([&] { return engine.log().countReceived(sim::CmdControl) >= acks + 2; }));
        // The next reads wait for their answers, held as well; then all
        // come, the late one first.
        std::vector<std::future<int64_t>> reads;
        for (size_t i = 0; i < waiting; ++i)
            reads.push_back(std::async(std::launch::async, [&] {
                uint32_t w = 0;
                const int rc = driver->readVarAtAddress(0, SerialPpAddr, w);
                return rc != 0 ? -int64_t{rc} : int64_t{w};
            }));
        ASSERT_TRUE(waitUntil([&] { return engine.heldAnswers() == waiting + 1; }));
        engine.releaseHeldAnswers();
        for (auto& r : reads)
            EXPECT_EQ(r.get(), value);
        EXPECT_EQ(driver->statusCount(StatStartByte), startByteErrors);
        EXPECT_EQ(driver->statusCount(StatWriteTimeout), lateAnswers + 1);
        // Traffic goes on, without another recovery.
        for (uint32_t i = 1; i <= 3; ++i) {
            EXPECT_EQ(driver->writeVarAtAddress(0, SerialPpAddr, ++value), 0);
            EXPECT_EQ(driver->readVarAtAddress(0, SerialPpAddr, v), 0);
            EXPECT_EQ(v, value);
        }
        EXPECT_EQ(driver->linkEventCount(), events + 1);
    }
}

TEST(SerialOpen, MissingPortIsReportedAndRefusesRequests) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    COMHAND driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    ComSetupRecord s = fastSetup(ModeRs232);
    driver.applyComSetup(s);
    EXPECT_NE(driver.openCommunication(std::make_unique<SerialLink>(dir.file("no-tty"), 115200, 0, 100)), 0);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes()[0].caption, "error com port: " + dir.file("no-tty") + " ");
    uint32_t v = 0;
    EXPECT_EQ(driver.readVarAtAddress(0, SerialPpAddr, v), ComNotAvailable);
    driver.closeCommunication();
    EXPECT_EQ(driver.runningThreads(), 0);
}

TEST(SerialOpen, OtherMediaAreNotAvailable) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    COMHAND driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    struct Case {
        int mode;
        int want;
    };
    // Ethernet opens its socket link (ethernet_link_test.cpp).
    const Case cases[] = {{ModeCan, ComNotAvailable}, {ModeEtherCat, ComNotAvailable}, {ModeUsb, ComNoUsb}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        driver.applyComSetup(fastSetup(c.mode));
        EXPECT_EQ(driver.openCommunication(), c.want);
        EXPECT_FALSE(driver.isOpen());
        uint32_t v = 0;
        EXPECT_EQ(driver.readVarAtAddress(0, SerialPpAddr, v), ComNotAvailable);
        driver.closeCommunication();
    }
}

TEST(SerialOpen, EtherCatHeldByAnotherProcessIsReported) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    const test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", dir.path());
    COMHAND driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    // The channel's lock file held through another open file, as another
    // process holds it.
    plat::LockFile other;
    ASSERT_TRUE(other.acquire("kestra-ethercat-channel"));
    driver.applyComSetup(fastSetup(ModeEtherCat));
    EXPECT_EQ(driver.openCommunication(), ComNotAvailable);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text, "Another application already work with Ethercat");
    EXPECT_EQ(prompt.boxes().back().caption, "Ethercat is bussy");
    EXPECT_FALSE(driver.isOpen());
}

// A link bounds a wait without limit (limitWait) instead of waking it: the
// wait ends with LinkNoAnswer once the limit has passed, and bytes that come
// first cancel it, so that a later wait without limit is not ended by it.
TEST(LinkWait, LimitEndsAWaitWithoutLimitUnlessBytesComeFirst) {
    test::TempDir dir;
    Net net(xnrfix::writeStandardDb(dir.path(), false));
    ComFrame request{};
    buildReadFrame(request, SerialPpAddr, 0, false);
    // A pseudo-terminal whose master side the test drives: it answers each
    // request by writing the request back.
    struct Pty {
        int master = -1;
        std::string path;
        Pty() {
            master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            char name[128] = {};
            if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                ::ptsname_r(master, name, sizeof name) == 0)
                path = name;
        }
        ~Pty() {
            if (master >= 0) ::close(master);
        }
    } pty;
    ASSERT_FALSE(pty.path.empty());
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Link>()> make;
        std::function<void(Link&)> bytesCome; // makes bytes arrive for the next receive
    };
    const Case cases[] = {
        {"simctl in-process", [&] { return std::make_unique<SimInProcLink>(*net.engine); },
         [&](Link& l) { EXPECT_EQ(l.send(frameBytes(request)), 0); }},
        {"serial port (pseudo-terminal)",
         [&] { return std::make_unique<SerialLink>(pty.path, 115200, 2, 500); },
         [&](Link&) { EXPECT_EQ(::write(pty.master, "ab", 2), 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = c.make();
        ASSERT_EQ(link->open(), 0);
        uint8_t buf[64];
        size_t got = 0;
        // No bytes: the limit ends the wait, not before it has passed.
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(link->limitWait(30ms));
        EXPECT_EQ(link->receive(buf, -1ms, got), LinkNoAnswer);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
        // Bytes before the limit: they are taken, and the limit is gone.
        ASSERT_TRUE(link->limitWait(30ms));
        c.bytesCome(*link);
        EXPECT_EQ(link->receive(buf, -1ms, got), LinkOk);
        EXPECT_GT(got, 0u);
        auto waiting = std::async(std::launch::async, [&] {
            size_t n = 0;
            return link->receive(buf, -1ms, n);
        });
        EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
        c.bytesCome(*link);
        EXPECT_EQ(waiting.get(), LinkOk);
        link->close();
    }
}

// The state letter of one of this process's threads ('S': asleep).
char serialThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// A caller that reads the port while the receive loop waits is woken by the
// bytes instead of the loop. What it leaves unread (its buffer was full) the
// loop's next wait finds, though the bytes never woke the loop.
TEST(LinkWait, BytesACallerLeavesAreFoundByTheLoop) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    char name[128] = {};
    ASSERT_TRUE(::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                ::ptsname_r(master, name, sizeof name) == 0);
    SerialLink link(name, 115200, 2, 500);
    ASSERT_EQ(link.open(), 0);
    ASSERT_TRUE(link.assists());
    struct TestGate final : LinkGate {
        std::mutex m;
        void leave() override { m.unlock(); }
        bool enter() override {
            m.lock();
            return true;
        }
    } gate;
    auto loop = std::async(std::launch::async, [&] {
        std::lock_guard held(gate.m);
        std::string seen;
        uint8_t buf[64];
        // A wake-up (LinkAbort) may come first; a wait that misses the bytes
        // ends with LinkNoAnswer.
        for (int i = 0; i < 4 && seen.size() < 4; ++i) {
            size_t got = 0;
            const int rc = link.receiveAtFrameStart(buf, 3000ms, got, gate);
            if (rc == LinkOk)
                seen.append(reinterpret_cast<const char*>(buf), got);
            else if (rc != LinkAbort)
                break;
        }
        return seen;
    });
    std::atomic<pid_t> callerTid{0};
    auto caller = std::async(std::launch::async, [&] {
        std::string taken;
        // The loop lets go of the gate while it waits.
        if (!waitUntil([&] { return gate.m.try_lock(); })) return taken;
        callerTid.store(static_cast<pid_t>(::gettid()));
        uint8_t buf[4];
        size_t got = 0;
        if (link.assistReceive(buf, 3000ms, got) == LinkOk)
            taken.assign(reinterpret_cast<const char*>(buf), got);
        gate.m.unlock();
        return taken;
    });
    // The bytes come while the caller waits.
    EXPECT_TRUE(
        waitUntil([&] { return callerTid.load() != 0 && serialThreadState(callerTid.load()) == 'S'; }));
    ASSERT_EQ(::write(master, "abcdefgh", 8), 8);
    EXPECT_EQ(caller.get(), "abcd");
    EXPECT_EQ(loop.get(), "efgh");
    link.close();
    ::close(master);
}

} // namespace
