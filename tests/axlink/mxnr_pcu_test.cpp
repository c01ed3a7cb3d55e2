// The id-byte network object against simctl's PCU-style slave: its answers
// start with the id byte and carry no sum, on the serial path and through
// the Ethernet link (whose frames then end one byte early). A plain object
// cannot read them.
#include <gtest/gtest.h>

#include <cstdio>

#include "axlink/core/api_frame.h"
#include "axlink_test_support.h"
#include "comm/comm_constants.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

constexpr uint8_t pcuTestId = 0x3C;
constexpr unsigned pcuAccAddress = 0x2010;

std::string pcuWriteDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/pcu/";
    xnrfix::writeLines(root + "system.xnr", {"S 0"}, false);
    xnrfix::writeLines(root + "S/S.vrs",
                       xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                                            varLine("acc", pcuAccAddress, 4, 1)}),
                       false);
    return root;
}

// The fixture writes a small database and builds the engine from it, and open() makes the network
// object from the same directory, so names and addresses agree at both ends.
class MxnrPcuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = pcuWriteDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        engine->setPcuId(0, pcuTestId);
        // 777 is the value each read expects first; the loop in the first test puts it back after
        // its write.
        engine->write32(0, pcuAccAddress, 777);
    }
    void TearDown() override {
        // This frees an object that a test left behind, also after a failed assertion. It runs
        // before the members are destroyed, so the engine still exists while the object closes its
        // link.
        if (net != nullptr) apiDeleteNetwork(net);
        // Both values belong to the library and outlive the fixture, so they go back to 0 for
        // later tests.
        apiLibrary().pendingMode.store(0);
        apiLibrary().pendingId.store(0);
    }
    // The next object as setModeEx(mode, id, 0) and openXNR make it.
    MXNR* open(int mode) {
        apiLibrary().pendingMode.store(mode);
        // The id is set for mode 0 too, so the two tests differ in the mode and not in the id.
        apiLibrary().pendingId.store(pcuTestId);
        net = apiOpenNetwork("", root);
        return net;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    MXNR* net = nullptr;
};

TEST_F(MxnrPcuTest, TheIdByteObjectReadsAndWritesThePcuSlaveOnBothLinks) {
    sim::TcpServer tcp(*engine);
    // Port 0 lets the system choose a free port; tcp.port() passes the real one to the setup
    // below.
    ASSERT_EQ(tcp.open(0), 0);
    for (const bool ethernet : {false, true}) {
        SCOPED_TRACE(ethernet ? "Ethernet" : "serial");
        MXNR* o = open(1);
        ASSERT_NE(dynamic_cast<MXNRPCU*>(o), nullptr);
        ComSetupRecord r = axltest::fastApiSetup(o->activeSetup());
        r.stateRequest = 0;
        if (ethernet) {
            r.mode = ModeEthernet;
            std::snprintf(r.ipAddress, sizeof r.ipAddress, "127.0.0.1");
            r.ipPort = tcp.port();
            r.protocol = 0;
            o->applyComSetup(r);
            ASSERT_EQ(o->openCommunication(), 0);
        } else {
            o->applyComSetup(r);
            ASSERT_EQ(o->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        }
        uint32_t value = 0;
        int type = 0;
        EXPECT_EQ(o->readVarByName(0, "acc", value, type), 0);
        EXPECT_EQ(value, 777u);
        EXPECT_EQ(o->writeVarAtAddress(0, pcuAccAddress, 778), 0);
        // The write is checked in the engine's own memory first, so a matching error in the
        // object's write and read cannot hide.
        EXPECT_EQ(engine->read32(0, pcuAccAddress), 778u);
        EXPECT_EQ(o->readVarAtAddress(0, pcuAccAddress, value), 0);
        EXPECT_EQ(value, 778u);
        // Both passes share one engine, so without this the Ethernet pass would read 778 where it
        // expects 777.
        engine->write32(0, pcuAccAddress, 777);
        apiDeleteNetwork(o);
        // The object is already deleted; a pointer left here would make TearDown delete it again.
        net = nullptr;
    }
}

TEST_F(MxnrPcuTest, APlainObjectCannotReadThePcuSlave) {
    MXNR* o = open(0);
    ASSERT_EQ(dynamic_cast<MXNRPCU*>(o), nullptr);
    ComSetupRecord r = axltest::fastApiSetup(o->activeSetup());
    r.stateRequest = 0;
    // The read below is meant to fail, so a short timeout and a low retry setting keep the test
    // quick.
    r.answerTimeoutMs = 200;
    r.tryAgain = 1;
    o->applyComSetup(r);
    // Opening succeeds even with the wrong kind of object; the mismatch shows only when an answer
    // has to be read.
    ASSERT_EQ(o->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    uint32_t value = 0;
    EXPECT_NE(o->readVarAtAddress(0, pcuAccAddress, value), 0);
}

} // namespace
