// The EtherCAT master with the capture library on a veth pair whose far end
// the simulated line serves through a raw socket. The test process moves into
// a network namespace of its own and makes the pair there: no other
// interface is touched. Needs root; skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "comm/link_pcap.h"
#include "ecat_support.h"
#include "platform/sys/user_prompt.h"
#include "tests/comm/comhand_support.h"
#include "tools/simctl/ecat_server.h"
#include "tools/simctl/xnr_adapter.h"

using namespace ecattest;

namespace {

// The master over the capture library on one end, the chain on the other.
class VethRig {
  public:
    explicit VethRig(int n) : engine(chainSlaves(n)), chain(&engine, n), server(chain) {}
    // The chain must already answer on the far end when the master opens its adapter, so the
    // server comes first. A failure at either step returns false and leaves the cleanup to the
    // destructor, which copes with a null master.
    bool open() {
        if (server.open(VethSlaves) != 0) return false;
        master = std::make_unique<EtcMaster>(makePcapFrameIo(), log.sink());
        waitForAnswers(*master);
        return master->OpenAdapter({VethMaster, "veth master end"}) == 0;
    }
    // Needs a successful open(), because the thread uses master without a check. The flag is set
    // before the thread exists; set afterwards, the loop could read false and end at once.
    void start() {
        running.store(true);
        exchange = std::thread([this] {
            std::array<uint8_t, 256> buf{};
            while (running.load())
                master->ExchangeCycle(buf.data(), 5);
        });
    }
    // The order matters: the exchange thread dereferences master, so it is stopped and joined
    // before the master goes, and the line is closed last. The joinable check covers a test that
    // ended before start().
    ~VethRig() {
        running.store(false);
        if (exchange.joinable()) exchange.join();
        master.reset();
        server.close();
    }

    // Members are constructed in this order: the chain takes the engine's address and the server
    // takes the chain. The log stands before the master, which writes through its sink.
    sim::SimEngine engine;
    sim::EcatChain chain;
    sim::EcatRawServer server;
    LineLog log;
    std::unique_ptr<EtcMaster> master;
    std::atomic<bool> running{false};
    std::thread exchange;
};

// The driver, its master waiting for every answer.
class VethDriver : public comtest::TestDriver {
  public:
    using comtest::TestDriver::TestDriver;
    // Closes while this class is still whole: once the base destructor runs, a virtual call no
    // longer reaches the override below.
    ~VethDriver() override { closeCommunication(); }
    void etherCatMasterMade(EtcMaster& master) override { waitForAnswers(master); }
};

} // namespace

TEST(EcatVeth, InitialisationServiceOperationsAndLoopbackOverTheWire) {
    std::string why;
    if (!makeVethPair(why)) GTEST_SKIP() << why;
    VethRig rig(3);
    // Delays add up along the line: slave 1 is expected at 500 ns and slave 2 at 500 + 400 = 900
    // ns.
    rig.chain.setHopDelay(0, 500);
    rig.chain.setHopDelay(1, 400);
    ASSERT_TRUE(rig.open()) << (rig.log.lines().empty() ? "" : rig.log.lines().back().text);
    EXPECT_TRUE(rig.log.has("Device name selected:"));
    rig.start();
    ASSERT_EQ(rig.master->InitNetwork(), 0);
    EXPECT_EQ(rig.master->slaveCount(), 3);
    EXPECT_EQ(rig.master->delayNs(1), 500);
    EXPECT_EQ(rig.master->delayNs(2), 900);
    EXPECT_EQ(ecatIdentityName(rig.master->slaveInfo(2).first, rig.master->slaveInfo(2).second), "axis2");

    // The clock copies of the initialisation may still be on the wire (a
    // slow build): a waited read answers once they are through.
    ASSERT_TRUE(comtestWait([&] { return rig.master->GetSetBufWaitAns(0x0010, 2, 0, 3, true, 1) == 0; }));
    rig.log.clear();
    EXPECT_EQ(rig.master->LinkDiagnostic(), 0);
    // The lambda joins the whole log for the failure message; it runs only when the check fails.
    EXPECT_TRUE(rig.log.has("Detect 3 slaves ok")) << [&] {
        std::string all;
        for (const auto& l : rig.log.lines())
            all += l.text + "\n";
        return all;
    }();
    // The bytes count up from 1, so index 9 holds 10. The call asks for 10 and returns 16, the
    // size of the image set here.
    rig.chain.setEeprom(0, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(rig.master->ReadEeprom(0, 0, 10, false), 16);
    EXPECT_EQ(rig.master->eeprom()[9], 10);

    rig.chain.setEcho(2, true);
    // Cleared so that the search below can only find a line logged by this loopback run.
    rig.log.clear();
    rig.master->LoopbackTest(4, 300, 2);
    const auto got = rig.log.find("TEST: recived ");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->rgb, EcatBlue) << got->text;
}

TEST(EcatVeth, DriverReadsAndWritesThroughTheRingsOverTheWire) {
    std::string why;
    if (!makeVethPair(why)) GTEST_SKIP() << why;
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    sim::EcatChain chain(&engine, 6);
    sim::EcatRawServer server(chain);
    ASSERT_EQ(server.open(VethSlaves), 0);
    VethDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    ComSetupRecord setup = comtest::fastSetup(ModeEtherCat);
    std::snprintf(setup.adapterName, sizeof setup.adapterName, "%s", VethMaster);
    driver.applyComSetup(setup);
    ASSERT_EQ(driver.openCommunication(), 0);
    constexpr uint32_t pp = 0x2020;
    ASSERT_EQ(driver.writeVarAtAddress(3, pp, 0xCAFE0003), 0);
    // Read straight from the engine, so the write is proved without relying on the driver's own
    // read path.
    EXPECT_EQ(engine.read32(3, pp), 0xCAFE0003u);
    uint32_t back = 0;
    ASSERT_EQ(driver.readVarAtAddress(0, pp, back), 0);
    // The loss need not show in the first read, so the read is repeated for up to five seconds
    // until it reports the missing slave.
    chain.setRemoved(3, true);
    EXPECT_TRUE(
        comtest::waitUntil([&] { return driver.readVarAtAddress(3, pp, back) == ComEcatNoSlave; }, 5000ms));
    EXPECT_EQ(driver.notifyState(), 10);
    // The master's side closes before the line it talks to. The driver's destructor calls
    // closeCommunication again, so a second call has to be harmless.
    driver.closeCommunication();
    server.close();
}

// simctl itself serving the line on the far end: `simctl --ecat IFACE --chain N`.
TEST(EcatVeth, SimctlServesTheChainOnTheInterface) {
    std::string why;
    if (!makeVethPair(why)) GTEST_SKIP() << why;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor
    // 1 does not carry the flag and becomes its standard output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = KESTRA_SIMCTL_PROGRAM;
    std::vector<std::string> args = {program, "--ecat", VethSlaves, "--chain", "2", "--db", root};
    // The pointers refer to the buffers of the strings in args, so args must stay alive and
    // unchanged until the spawn. posix_spawn needs the null at the end.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    // The parent also drops its write end here. With that held open, a child that died early would
    // give no end of file and the loop below would wait out its timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its first line names the interface once it serves.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time so as to stop exactly at the newline. It also ends on end of file,
    // on an error, or when ten seconds pass without a byte.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1)
        line += c;
    EXPECT_EQ(line, std::string(VethSlaves) + "\n");

    LineLog log;
    EtcMaster master(makePcapFrameIo(), log.sink());
    waitForAnswers(master);
    ASSERT_EQ(master.OpenAdapter({VethMaster, "veth master end"}), 0);
    std::atomic<bool> run{true};
    std::thread exchange([&] {
        std::array<uint8_t, 256> buf{};
        while (run.load())
            master.ExchangeCycle(buf.data(), 5);
    });
    // These are EXPECT and not ASSERT: an early return would destroy a thread that is still
    // joinable, which terminates the process.
    EXPECT_EQ(master.InitNetwork(), 0);
    EXPECT_EQ(master.slaveCount(), 2);
    run.store(false);
    exchange.join();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    // simctl has to catch SIGTERM and exit with 0; a process ended by the signal itself fails
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
