// The demo's servo axis moved as the main window moves it, through the axis
// table and the driver, against the demo database with simctl's axis: the
// travel slider's single step, the "P2P" button and the panel's "Stop".
#include <gtest/gtest.h>

#include <filesystem>

#include "mainwin/axis_var_table.h"
#include "mainwin_support.h"

using namespace mwtest;

namespace {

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
        engine->setSamplesPerRequest(160);  // 10 ms of the 16 kHz servo per answered request
        table.setNetwork(net.get());
        table.setOwner(&owner);
        table.bindAxis(0, "X");
        for (const auto& [name, v] : {std::pair{"vel_max", 1500.0}, {"acc", 20000.0}, {"dcc", 20000.0}, {"en", 1.0}})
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
