// The driver in mode 4: requests through the EtherCAT master's rings to the
// simulated controllers, slaves leaving and coming back, the channel's lock
// and closing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ecat_support.h"
#include "platform/sys/lock_file.h"
#include "platform/sys/user_prompt.h"
#include "tests/comm/comhand_support.h"
#include "tools/simctl/xnr_adapter.h"

using namespace ecattest;

namespace {

constexpr uint32_t DriverPpAddr = 0x2020; // "pp" of slave 0 of the standard database
constexpr const char* DriverChannelLock = "kestra-ethercat-channel";

// The driver with the EtherCAT master and the boot latch in view.
class EcatTestDriver : public comtest::TestDriver {
  public:
    using comtest::TestDriver::TestDriver;
    // The receive thread calls virtual operations: closed before this part goes.
    ~EcatTestDriver() override { closeCommunication(); }
    using COMHAND::bootLatchedFor;
    using COMHAND::ecatMaster;
    using COMHAND::linkMarkedFailed;
    // As in the chain rig (the program's own waits are windows a loaded
    // machine misses).
    void etherCatMasterMade(EtcMaster& master) override { waitForAnswers(master); }
};

// A name as a slave's identity texts carry it: 16-bit words, bytes swapped.
std::pair<std::string, std::string> driverIdentity(const std::string& name) {
    std::string swapped(24, '\0');
    for (size_t k = 0; k < name.size() && k < swapped.size(); ++k)
        swapped[k ^ 1] = name[k];
    return {swapped.substr(0, 12), swapped.substr(12)};
}

} // namespace

class EcatDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test has its own runtime directory, so parallel tests do not
        // meet on the channel lock.
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::filesystem::copy_file(root + "system.xnr", root + "ethercat.xnr");
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        chain = std::make_unique<sim::EcatChain>(engine.get(), 6);
        driver = std::make_unique<EcatTestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord setup = comtest::fastSetup(ModeEtherCat);
        std::snprintf(setup.adapterName, sizeof setup.adapterName, "sim0");
        driver->applyComSetup(setup);
        driver->setEcatFrameIoFactory([this] {
            auto io = std::make_unique<sim::EcatInProcIo>(*chain);
            line = io.get();
            return io;
        });
    }
    void TearDown() override { driver.reset(); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::EcatChain> chain;
    sim::EcatInProcIo* line = nullptr;
    std::unique_ptr<EcatTestDriver> driver;
};

TEST_F(EcatDriverTest, VariablesGoThroughTheRingsAndSyncIsRefusedAsDecided) {
    EXPECT_EQ(driver->sendEcatSync(1, 0), 119);
    EXPECT_FALSE(driver->setEtherCatChangeConfig(true)); // no master yet
    ASSERT_EQ(driver->openCommunication(), 0);
    ASSERT_TRUE(driver->isOpen());
    // The verification window's "Enable change configuration" reaches the master.
    ASSERT_NE(driver->ecatMaster(), nullptr);
    EXPECT_FALSE(driver->ecatMaster()->changeConfig());
    EXPECT_TRUE(driver->setEtherCatChangeConfig(true));
    EXPECT_TRUE(driver->ecatMaster()->changeConfig());
    EXPECT_TRUE(driver->setEtherCatChangeConfig(false));
    EXPECT_FALSE(driver->ecatMaster()->changeConfig());
    for (int slave : {0, 3}) {
        SCOPED_TRACE(slave);
        const uint32_t value = 0x12345678u + static_cast<uint32_t>(slave);
        ASSERT_EQ(driver->writeVarAtAddress(slave, DriverPpAddr, value), 0);
        EXPECT_EQ(engine->read32(slave, DriverPpAddr), value);
        engine->write32(slave, DriverPpAddr, value ^ 0xFFFF);
        uint32_t back = 0;
        ASSERT_EQ(driver->readVarAtAddress(slave, DriverPpAddr, back), 0);
        EXPECT_EQ(back, value ^ 0xFFFF);
    }
    EXPECT_EQ(driver->sendEcatSync(1, 32), 31);
    EXPECT_EQ(driver->sendEcatSync(1, 0), 501);
    // The slave reset writes the reset request to the slave's AL control.
    driver->resetSlave(3, 0);
    EXPECT_TRUE(comtest::waitUntil([&] { return chain->memory(3, 0x0120, 1)[0] == 0x72; }));
}

TEST_F(EcatDriverTest, RemovedSlaveIsRefusedWith158UntilItReturns) {
    ASSERT_EQ(driver->openCommunication(), 0);
    uint32_t v = 0;
    ASSERT_EQ(driver->readVarAtAddress(3, DriverPpAddr, v), 0);
    chain->setRemoved(3, true);
    EXPECT_TRUE(comtest::waitUntil(
        [&] { return driver->readVarAtAddress(3, DriverPpAddr, v) == ComEcatNoSlave; }, 5000ms));
    EXPECT_EQ(driver->notifyState(), 10);
    EXPECT_EQ(driver->readVarAtAddress(0, DriverPpAddr, v), 0);
    driver->setNotifyState(0);
    chain->setRemoved(3, false);
    EXPECT_TRUE(
        comtest::waitUntil([&] { return driver->readVarAtAddress(3, DriverPpAddr, v) == 0; }, 5000ms));
    EXPECT_EQ(driver->notifyState(), 10);
    // The reload that follows rescans the line and loads "ethercat.xnr".
    driver->loadNetworkDb(true);
    EXPECT_TRUE(driver->hasDatabase());
    std::string name;
    EXPECT_TRUE(driver->slaveName(3, name));
    EXPECT_EQ(driver->readVarAtAddress(3, DriverPpAddr, v), 0);
}

TEST_F(EcatDriverTest, ChannelHeldElsewhereIsBusyAndClosingFreesIt) {
    {
        // Another holder of the channel (its own open file, as another
        // process would have).
        plat::LockFile other;
        ASSERT_TRUE(other.acquire(DriverChannelLock));
        EXPECT_EQ(driver->openCommunication(), ComNotAvailable);
        EXPECT_FALSE(driver->isOpen());
        const auto boxes = prompt.boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().caption, "Ethercat is bussy");
        EXPECT_EQ(boxes.back().text, "Another application already work with Ethercat");
    }
    ASSERT_EQ(driver->openCommunication(), 0);
    plat::LockFile probe;
    EXPECT_FALSE(probe.acquire(DriverChannelLock));
    driver->closeCommunication();
    // Every thread was woken and ended: none outlived the close's bound (the
    // close says so in a box and leaves it running).
    EXPECT_EQ(driver->runningThreads(), 0);
    for (const auto& box : prompt.boxes())
        EXPECT_EQ(box.text.find("does not want to die"), std::string::npos) << box.text;
    EXPECT_FALSE(driver->isOpen());
    EXPECT_EQ(driver->sendEcatSync(1, 0), 119);
    EXPECT_TRUE(probe.acquire(DriverChannelLock));
}

TEST_F(EcatDriverTest, StatusScansFollowIdentityBootAndResetAndTheReloadRefillsTheTable) {
    ASSERT_EQ(driver->openCommunication(), 0);
    // The database's clock records went to the master: slave 0 runs at
    // 10000 Hz, slave 5 at 16000, the others at the default.
    ASSERT_NE(driver->ecatMaster(), nullptr);
    EXPECT_EQ(driver->ecatMaster()->clockFactor(0), 10000.0);
    EXPECT_EQ(driver->ecatMaster()->clockFactor(5), 16000.0);
    EXPECT_EQ(driver->ecatMaster()->clockFactor(1), 20000.0);

    // Status bit 14 latches the boot flag and clears it again; the line
    // still matches the database, so nothing is notified.
    chain->setStatusWord(1, 0xC000);
    EXPECT_TRUE(comtest::waitUntil([&] { return driver->bootLatchedFor(1); }, 5000ms));
    chain->setStatusWord(1, 0x8000);
    EXPECT_TRUE(comtest::waitUntil([&] { return !driver->bootLatchedFor(1); }, 5000ms));
    EXPECT_EQ(driver->notifyState(), 0);

    // Another controller at position 3: its identity differs from the table.
    const auto [first, second] = driverIdentity("Y");
    chain->setInfo(3, first, second, 0x8000);
    EXPECT_TRUE(comtest::waitUntil([&] { return driver->notifyState() == 10; }, 5000ms));
    // The reload rescans the line and takes the slaves from it; a slave that
    // stayed keeps its program directory. While it rescans, requests are
    // refused as over a failed link.
    std::atomic<bool> markedDuringRescan{false};
    ASSERT_NE(line, nullptr);
    line->setObserver([&](std::span<const uint8_t>) {
        if (driver->linkMarkedFailed()) markedDuringRescan.store(true);
    });
    driver->loadNetworkDb(true);
    line->setObserver({});
    EXPECT_TRUE(markedDuringRescan.load());
    EXPECT_FALSE(driver->linkMarkedFailed());
    std::string name;
    EXPECT_TRUE(driver->slaveName(3, name));
    EXPECT_EQ(name, "Y");
    driver->withDatabase([](const XnrDataBase* db) {
        ASSERT_NE(db, nullptr);
        EXPECT_STREQ(db->slaves[0].name, "X");
        EXPECT_STREQ(db->slaves[0].programDir, "prog");
        EXPECT_EQ(db->slaves[2].name[0], 0);
    });

    // Scans that go unanswered: the line was reset, the table is emptied.
    driver->setNotifyState(0);
    chain->dropFrames(1'000'000);
    EXPECT_TRUE(comtest::waitUntil([&] { return driver->notifyState() == 10; }, 5000ms));
    EXPECT_EQ(driver->ecatMaster()->scanPeriod(), EcatScanPeriodFastMs);
    chain->dropFrames(0);
}

TEST_F(EcatDriverTest, FramesDroppedFromARingAreCountedAndFailTheirSlave) {
    ASSERT_EQ(driver->openCommunication(), 0);
    struct Case {
        sim::EcatChain::AnswerFault fault;
        int kind;
    };
    for (const Case c : {Case{sim::EcatChain::AnswerFault::WrongSlave, StatOverrun},
                         Case{sim::EcatChain::AnswerFault::BadSum, StatChecksum}}) {
        SCOPED_TRACE(c.kind);
        // The recovery after a failed request refuses for a while, and the
        // first reads after the open may time out on a loaded machine: the
        // deadline only bounds a hung line.
        uint32_t v = 0;
        ASSERT_TRUE(
            comtest::waitUntil([&] { return driver->readVarAtAddress(3, DriverPpAddr, v) == 0; }, 30000ms));
        const uint32_t before = driver->statusCount(c.kind);
        // The answer to a pending read comes back spoiled: the read fails
        // with 17 at once rather than by its time-out.
        chain->corruptAnswers(3, c.fault, 1);
        int status = 4;
        std::array<uint8_t, 260> answer{};
        plat::Event done{false};
        ASSERT_EQ(driver->sendRead(3, DriverPpAddr, &status, answer, &done), 0);
        ASSERT_EQ(done.wait(5000), plat::WaitResult::Signalled);
        EXPECT_EQ(status, 17);
        EXPECT_TRUE(comtest::waitUntil([&] { return driver->statusCount(c.kind) == before + 1; }, 5000ms));
    }
    uint32_t v = 0;
    EXPECT_TRUE(
        comtest::waitUntil([&] { return driver->readVarAtAddress(3, DriverPpAddr, v) == 0; }, 30000ms));
}
