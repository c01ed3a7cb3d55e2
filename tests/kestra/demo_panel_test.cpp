// The demo's main window on simctl as scripts/demo starts it (its axis, its
// disturbance plant): the panel tells the simulated machine's state. "P2P"
// lights the p2p_st lamp and "run" while the axis moves; the speed gauge
// shows vel_ff live on the scale of vel_max with "vff" drawn checked, and
// "vfb" switches it to vel_fb; the emergency stop halts and disables the
// axis, and "en" goes dark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestra/main_window_command_ids.h"
#include "kestra_app_support.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_family.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/round_gauge.h"

using namespace kestratest;

namespace {

constexpr int DemoPanelEnLamp = 0, DemoPanelRunLamp = 1; // state lamp table rows

class DemoPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        db = copyDemoDb(tmp.path(), {});
        sim = std::make_unique<SimctlProcess>(
            std::vector<std::string>{"--db",    db,
                                     "--set",   "0:Xvel_max=1500.0",
                                     "--set",   "0:Xacc=20000",
                                     "--set",   "0:Xdcc=20000",
                                     "--set",   "0:Xdcc_kill=100000",
                                     "--set",   "0:Xen=1",
                                     "--set",   "0:Xcntperunit=1000.0",
                                     "--axis",  "0:X",
                                     "--set",   "0:Xp2p_pos2=3000",
                                     "--set",   "0:Xp2p_del=200",
                                     "--plant", "0:Xdisturb>Xvel_fb:0.02/1,-0.98"});
        ASSERT_FALSE(sim->pty().empty());
        writeSettings(tmp.path(), db, sim->pty());
    }
    void TearDown() override { plat::setScreenRects(std::nullopt); }

    static bool lit(XNROBJ* w) {
        auto* state = dynamic_cast<STATELAMP*>(w);
        auto* par = dynamic_cast<PARLAMP*>(w);
        const LAMP* lamp = state != nullptr ? state->lamp() : par != nullptr ? par->lamp() : nullptr;
        return lamp != nullptr && lamp->on != 0;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;
};

} // namespace

TEST_F(DemoPanelTest, LampsAndSpeedGaugeFollowTheSimulatedAxis) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    w->sendMessage(plat::WmCommand, CmdSpeedometerMenu, 0);
    ASSERT_NE(w->speedometer, nullptr);
    SPIDOMETER* gauge = w->speedometer->gauge();
    EXPECT_TRUE(w->gaugeRadios[0]->isChecked()) << "vff";
    EXPECT_TRUE(plat::processEventsUntil([&] { return lit(w->stateLamps[DemoPanelEnLamp]); }, WaitMs));

    w->sendMessage(plat::WmCommand, mywindow::CmdPanelP2P, 0);
    EXPECT_TRUE(plat::processEventsUntil([&] { return lit(w->p2pStateWidget); }, WaitMs)) << "p2p_st";
    EXPECT_TRUE(plat::processEventsUntil([&] { return lit(w->stateLamps[DemoPanelRunLamp]); }, WaitMs))
        << "run";
    // Full speed on a dial drawn for vel_max (0 to 1.05 x 1500, in thousands;
    // the scale is read less often than the value).
    EXPECT_TRUE(plat::processEventsUntil([&] { return gauge->high == 1575; }, WaitMs)) << gauge->high;
    EXPECT_TRUE(plat::processEventsUntil([&] { return gauge->lastValueText == "1500"; }, WaitMs))
        << gauge->lastValueText;
    EXPECT_EQ(gauge->multiplierText, "x1000");

    // The emergency stop ends the cycle, halts the axis and disables it.
    w->sendMessage(plat::WmCommand, CmdEmergencyStop, 0); // the menu item of F12
    EXPECT_TRUE(plat::processEventsUntil([&] { return !lit(w->stateLamps[DemoPanelEnLamp]); }, WaitMs))
        << "en";
    EXPECT_TRUE(plat::processEventsUntil(
        [&] { return !lit(w->p2pStateWidget) && !lit(w->stateLamps[DemoPanelRunLamp]); }, WaitMs));
    EXPECT_TRUE(plat::processEventsUntil([&] { return w->enButton->text() == "En"; }, WaitMs));
    EXPECT_TRUE(plat::processEventsUntil([&] { return gauge->lastValueText == "0"; }, WaitMs));

    // At rest the plant answers a disturbance on vel_fb alone: "vfb" shows it.
    AxisVarTable* table = app.axisTable();
    std::string name = "disturb";
    int element = 0;
    ASSERT_EQ(table->writeDouble(varIndexOfName(name, element), 10, 0, 0), 0);
    w->sendMessage(plat::WmCommand, mywindow::CmdPanelGaugeShow + 1, 0);
    EXPECT_TRUE(w->gaugeRadios[1]->isChecked());
    EXPECT_FALSE(w->gaugeRadios[0]->isChecked());
    EXPECT_TRUE(plat::processEventsUntil([&] { return gauge->lastValueText == "10"; }, WaitMs))
        << gauge->lastValueText;
    w->sendMessage(plat::WmCommand, mywindow::CmdPanelGaugeShow, 0);
    EXPECT_TRUE(plat::processEventsUntil([&] { return gauge->lastValueText == "0"; }, WaitMs))
        << gauge->lastValueText;
    EXPECT_EQ(closeApp(app), 0);
}
