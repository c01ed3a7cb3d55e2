// The demo after its own diagram build: the build (F7 in the editor) runs the
// stand-in DSP tool chain on the demo database, and the next start of the
// demo, simctl and KESTRA both on the rebuilt database, verifies the
// controller against it without a difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "algo/ui/base_simu_win.h"
#include "comm/firmware_verify.h"
#include "comm/ui/my_xnr.h"
#include "comm/xnr_files.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"

using namespace kestratest;

namespace {

class DemoRebuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        // The build finds the sorter on the search path, as the demo sets it.
        pathWas_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        const std::string path =
            std::string(KESTRA_TEST_TOOLS_DIR) + "/dsp:" + KESTRA_COMSCAN_DIR + ":" + pathWas_;
        ::setenv("PATH", path.c_str(), 1);
        db = copyDemoDb(tmp.path(), {});
        firmwareVerifyEnabled = true;
    }
    void TearDown() override {
        firmwareVerifyEnabled = false;
        ::setenv("PATH", pathWas_.c_str(), 1);
        plat::setScreenRects(std::nullopt);
    }

    // simctl and KESTRA started on the database as the demo starts them;
    // `during` runs once the start has ended. The differences the start's
    // verification found.
    template <class F> uint32_t start(F during) {
        SimctlProcess sim({"--db", db, "--set", "0:Xen=1"});
        EXPECT_FALSE(sim.pty().empty());
        writeSettings(tmp.path(), db, sim.pty());
        myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
        EXPECT_TRUE(app.InitInstance());
        EXPECT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
        const uint32_t differences = app.network()->statusCount(StatVerifyErrors);
        during(*app.mainFrame());
        EXPECT_EQ(closeApp(app), 0);
        return differences;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;

  private:
    std::string pathWas_;
};

} // namespace

TEST_F(DemoRebuildTest, StartAfterTheDiagramsBuildFindsNoDifference) {
    FirmwareAttributes before;
    ASSERT_EQ(readFirmwareFileAttributes(db + "servo/servo.vrs", before, 1, 1, -1), 0);
    EXPECT_EQ(start([](mywindow& w) {
                  ASSERT_NE(w.editor, nullptr);
                  w.editor->SetEditMode(1, 0);
                  w.editor->compileAxis();
              }),
              0u);
    // The sorter rewrote the variable file with the build's variables.
    ASSERT_NE(readText(db + "servo/servo.vrs").find("Xkes_ver "), std::string::npos);
    FirmwareAttributes after;
    ASSERT_EQ(readFirmwareFileAttributes(db + "servo/servo.vrs", after, 1, 1, -1), 0);
    EXPECT_EQ(compareFileAttributes(before, after), 0);
    EXPECT_EQ(start([](mywindow&) {}), 0u);
}
