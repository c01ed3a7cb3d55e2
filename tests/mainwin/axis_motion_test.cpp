// The demo's servo axis moved as the main window moves it, through the axis
// table and the driver, against the demo database with simctl's axis: the
// travel slider's single step, the "P2P" button, the panel's "Stop" and F12's
// emergency stop, with the state bits the panel's lamps show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "mainwin/axis_var_table.h"
#include "mainwin/var_name_tables.h"
#include "mainwin_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/sim_dynamics.h"

using namespace mwtest;

namespace {

constexpr int EmergencyStopRow = 1; // F12's function row, "#EmrgStop"
constexpr int StateRowRun = 0;

class DemoAxisMotion : public SimNetFixture {
  protected:
    std::string writeDb(const std::string& parent) override {
        const std::string root = parent + "/demo-db/";
        std::filesystem::copy(KESTRA_DEMO_DB, root, std::filesystem::copy_options::recursive);
        return root;
    }
    void SetUp() override {
        SimNetFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(engine->addAxis(0, "X"));
        engine->setSamplesPerRequest(160); // 10 ms of the 16 kHz servo per answered request
        table.setNetwork(net.get());
        table.setOwner(&owner);
        table.bindAxis(0, "X");
        for (const auto& [name, v] :
             {std::pair{"vel_max", 1500.0}, {"acc", 20000.0}, {"dcc", 20000.0}, {"en", 1.0}})
            ASSERT_EQ(table.writeDouble(row(name), v, 0, 0), 0) << name;
    }
    void TearDown() override {
        table.setNetwork(nullptr);
        SimNetFixture::TearDown();
    }
    static int row(const char* name) {
        std::string n = name;
        int element = 0;
        return varIndexOfName(n, element);
    }
    double value(const char* name) {
        double v = 0;
        EXPECT_EQ(table.readDouble(row(name), v), 0) << name;
        return v;
    }
    // ref_pos read after read (each answer runs 10 ms) until it stands still
    // for `still` reads, or at most `reads` reads.
    std::vector<double> positions(int reads, int still = 3) {
        std::vector<double> seen;
        int same = 0;
        while (static_cast<int>(seen.size()) < reads && same < still) {
            seen.push_back(value("ref_pos"));
            same = seen.size() > 1 && seen.back() == seen[seen.size() - 2] ? same + 1 : 0;
        }
        return seen;
    }

    RecordingOwner owner;
    AxisVarTable table;
};

} // namespace

TEST_F(DemoAxisMotion, TravelStepMovesTheAxisToItsTarget) {
    ASSERT_EQ(table.stepBy(row("trg"), 3000), 0) << "the single-step button's write";
    double worstError = 0;
    std::vector<double> seen;
    for (int i = 0; i < 400 && (seen.empty() || seen.back() != 3000); ++i) {
        seen.push_back(value("ref_pos"));
        worstError = std::max(worstError, value("pos_err"));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 3000);
    // Two reads a round, 20 ms: 3000 counts at 1500 counts/s take 2.075 s.
    EXPECT_NEAR(static_cast<double>(seen.size()), 104, 2);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_GE(worstError, 5) << "the feedback trails the profile while it moves";
    positions(100);
    EXPECT_EQ(value("enc_pos"), 3000);
    EXPECT_EQ(value("pos_err"), 0);
    EXPECT_TRUE(owner.lines.empty()) << owner.lines.front().text;
}

TEST_F(DemoAxisMotion, P2pButtonCyclesAndStopHaltsBetweenTheEnds) {
    ASSERT_EQ(table.writeDouble(row("p2p_pos2"), 2000, 0, 0), 0);
    ASSERT_EQ(table.writeDouble(row("p2p_del"), 100, 0, 0), 0);
    ASSERT_EQ(table.writeU32(row("p2p_st"), 1), 0) << "\"P2P\" without the function p2p";
    double at = 0;
    for (int i = 0; i < 300 && at < 1000; ++i)
        at = value("ref_pos");
    ASSERT_GE(at, 1000);
    EXPECT_EQ(value("trg"), 2000) << "the leg's end is the target";
    ASSERT_EQ(table.writeU32(row("p2p_st"), 0), 0) << "\"Stop\"";
    ASSERT_EQ(table.writeU32(row("stop_m"), 1), 0);
    const std::vector<double> seen = positions(100);
    const double stopped = seen.back();
    EXPECT_GT(stopped, at);
    EXPECT_LT(stopped, 2000);
    EXPECT_LE(seen.size(), 20u) << "1500 counts/s stop at 20000 counts/s^2 in 75 ms";
    EXPECT_EQ(value("trg"), stopped);
    EXPECT_EQ(value("stop_m"), 0);
    EXPECT_EQ(value("p2p_st"), 0);
    EXPECT_EQ(positions(30).back(), stopped);
}

// "P2P" as the panel sends it, on the demo network as scripts/demo starts it
// (its ends and rest, its disturbance plant on the velocity feedback): the
// demo's program defines no function p2p, so the button sets p2p_st and the
// firmware's cycle runs out to p2p_pos2 and back to p2p_pos1. The velocity
// feedback shows the axis's velocity while it moves and the plant's response
// to the disturbance at rest.
TEST_F(DemoAxisMotion, P2pAsThePanelSendsItCyclesTheDemoAxisAndVelFbFollowsIt) {
    sim::PlantSpec plant;
    ASSERT_TRUE(sim::parsePlantOption("0:Xdisturb>Xvel_fb:0.02/1,-0.98", plant));
    ASSERT_TRUE(engine->addPlant(plant));
    ASSERT_EQ(table.writeDouble(row("p2p_pos2"), 3000, 0, 0), 0);
    ASSERT_EQ(table.writeDouble(row("p2p_del"), 200, 0, 0), 0);
    int p2p = -1;
    for (int k = 0; k < FuncNameCount; ++k)
        if (std::strcmp(FuncNameTable[static_cast<size_t>(k)].data(), "p2p") == 0) p2p = k;
    ASSERT_GE(p2p, 0);
    EXPECT_LT(table.funcRef(p2p), 0) << "no function p2p: a function simctl could not run";
    ASSERT_EQ(table.runFunctionOrWrite(p2p, row("p2p_st"), 1), 0);
    // Each read runs 10 ms of the servo's clock; a leg of 3000 counts takes 2.075 s.
    double at = 0, fastest = 0;
    for (int i = 0; i < 400 && at != 3000; ++i) {
        at = value("ref_pos");
        if (std::abs(value("vel_ff")) >= 1500) fastest = std::max(fastest, value("vel_fb"));
    }
    EXPECT_EQ(at, 3000) << "the first leg rests at p2p_pos1, the second runs to p2p_pos2";
    EXPECT_NEAR(fastest, 1500, 15) << "vel_fb at full speed";
    for (int i = 0; i < 400 && at != 0; ++i)
        at = value("ref_pos");
    EXPECT_EQ(at, 0) << "and back";
    EXPECT_EQ(value("p2p_st"), 1);
    ASSERT_EQ(table.writeU32(row("p2p_st"), 0), 0);
    positions(100);
    // At rest: the plant's unit gain to a constant disturbance.
    ASSERT_EQ(table.writeDouble(row("disturb"), 10, 0, 0), 0);
    double fb = 0;
    for (int i = 0; i < 20; ++i)
        fb = value("vel_fb");
    EXPECT_NEAR(fb, 10, 0.1);
    EXPECT_TRUE(owner.lines.empty()) << owner.lines.front().text;
}

// F12 runs the controller function EmrgStop, which the demo's program
// defines: simctl's axis runs it itself. From full speed it stops within
// v^2 / 2 dcc_kill and is disabled; the state bits the panel shows follow
// ("run" while it moves, "dsbl" once "en" is 0), and "P2P" is refused until
// the axis is enabled again.
TEST_F(DemoAxisMotion, EmergencyStopKillsTheMoveAndDisablesTheAxis) {
    constexpr double DccKill = 100000;
    ASSERT_EQ(table.writeDouble(row("dcc_kill"), DccKill, 0, 0), 0);
    ASSERT_EQ(table.writeDouble(row("p2p_pos2"), 3000, 0, 0), 0);
    ASSERT_EQ(table.writeU32(row("p2p_st"), 1), 0);
    for (int i = 0; i < 300 && value("vel_ff") < 1500; ++i) {
    }
    ASSERT_EQ(value("vel_ff"), 1500);
    EXPECT_NE(table.testState(StateRowRun), 0) << "the axis moves";
    EXPECT_EQ(table.testState(StateDsbl), 0);
    ASSERT_GE(table.funcRef(EmergencyStopRow), 0) << "the demo's program defines EmrgStop";
    const double before = value("ref_pos");
    // The read ran 10 ms at full speed (15 counts) before F12 came.
    ASSERT_EQ(table.runFunction(EmergencyStopRow), 0) << table.errorText();
    const double stopped = positions(100).back();
    EXPECT_NEAR(stopped - before, 15 + 1500.0 * 1500 / (2 * DccKill), 1.0) << "at dcc_kill, not dcc";
    EXPECT_EQ(value("en"), 0);
    EXPECT_EQ(value("p2p_st"), 0);
    EXPECT_EQ(value("vel_ff"), 0);
    EXPECT_EQ(table.testState(StateDsbl), 1);
    EXPECT_EQ(table.testState(StateRowRun), 0);
    EXPECT_EQ(table.writeU32(row("p2p_st"), 1), 0);
    EXPECT_EQ(value("p2p_st"), 0) << "refused while disabled";
    ASSERT_EQ(table.writeU32(row("en"), 1), 0);
    value("en");
    EXPECT_EQ(table.testState(StateDsbl), 0);
    EXPECT_TRUE(owner.lines.empty()) << owner.lines.front().text;
}

// The program on the controller is not the one the database describes (a
// build of the KSL program that was not loaded): EmrgStop lies elsewhere now,
// and the controller knows no function there. F12 then says so in red.
TEST_F(DemoAxisMotion, AFunctionTheControllerDoesNotKnowIsReportedInRed) {
    xnrfix::writeLines(root + "servo/servo_prog/user_.lbl", {"EmrgStop                   00a0"}, false);
    net->loadNetworkDb(true);
    table.bindAxis(0, nullptr);
    ASSERT_EQ(table.funcRef(EmergencyStopRow), 0xa0);
    EXPECT_NE(table.runFunction(EmergencyStopRow), 0);
    ASSERT_EQ(owner.lines.size(), 1u);
    EXPECT_EQ(owner.lines[0].colour, ColourRed);
    EXPECT_EQ(owner.lines[0].text, "Fail to run EmrgStop, Error 701");
}
