// The demo's controller takes programs as a user loads them: KESTRA on a copy
// of the demo database against simctl started with scripts/demo's own
// options (read from the file scripts/demo reads). The KSL window compiles the
// demo's controller program and loads it (the slave goes to boot mode and
// back); the flash then compares equal with the compiled program. The main
// DSP program's image loads from the MDP window and compares equal too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/ksl_launch.h"
#include "comm/load_kind_table.h"
#include "demo_fixture.h"
#include "firmware/core/flash_steps.h"
#include "firmware/firmware_windows.h"
#include "firmware/prog_windows.h"
#include "kestra/main_window_command_ids.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"

using namespace kestratest;

namespace {

constexpr long DemoLoadWaitMs = 120000; // a sanitizer build compiles and loads slowly

// The message area of a loader window (or that it is closed).
std::string loaderLines(const SBOOT* w) {
    if (w == nullptr) return "window closed";
    std::string out;
    for (int r = 0; r < LoaderMessageRows; ++r)
        out += w->messageText(r, 0) + "\n";
    return out;
}

class DemoLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            if (const char* value = std::getenv(name)) displayWas_.emplace_back(name, value);
        pathWas_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        // The compiler lies beside the installed program, on the path here.
        ::setenv("PATH", (std::string(KESTRA_KSLC_DIR) + ":" + KESTRA_COMSCAN_DIR + ":" + pathWas_).c_str(),
                 1);
        db = copyDemoDb(tmp.path(), {});
        std::vector<std::string> args{"--db", db};
        const std::vector<std::string> demo = demoSimctlArgs();
        ASSERT_FALSE(demo.empty());
        args.insert(args.end(), demo.begin(), demo.end());
        sim = std::make_unique<SimctlProcess>(args);
        ASSERT_FALSE(sim->pty().empty());
        writeSettings(tmp.path(), db, sim->pty());
        std::ofstream(tmp.file("machine.ini"), std::ios::app)
            << "FLASH_CLEAR_VALUE=5ac1ea50\nPARAM_SAVE_VALUE=5a5e0f1a\n";
    }
    void TearDown() override {
        for (const auto& [name, value] : displayWas_)
            ::setenv(name, value.c_str(), 1);
        ::setenv("PATH", pathWas_.c_str(), 1);
        plat::setScreenRects(std::nullopt);
    }

    // Boot > MDP...: the main DSP program's image loads and compares equal.
    void loadMdpImage(mywindow& w, COMHAND& driver) {
        w.sendMessage(plat::WmCommand, CmdBootMdp, 0);
        auto* mdp = dynamic_cast<MBDPDLG*>(bootLoaderOf(driver));
        ASSERT_NE(mdp, nullptr);
        EXPECT_TRUE(plat::processEventsUntil([&] { return !mdp->fileFieldText().empty(); }, DemoLoadWaitMs));
        EXPECT_EQ(mdp->selectedKind(), LoadKindMdp);
        EXPECT_TRUE(mdp->fileFieldText().ends_with("servo/servo.edb")) << mdp->fileFieldText();
        // Its Boot button switches the slave to boot mode, where the image loads.
        mdp->sendMessage(plat::WmCommand, plat::makeWParam(LoaderCmdBoot, 0), 0);
        ASSERT_TRUE(
            plat::processEventsUntil([&] { return mdp->modeState() == FlashModeBoot; }, DemoLoadWaitMs))
            << loaderLines(mdp);
        EXPECT_EQ(mdp->loadFile(LoadKindMdp, false, true), 1) << loaderLines(mdp);
        EXPECT_EQ(mdp->compareKind(LoadKindMdp, false, true), CompareOk) << loaderLines(mdp);
        mdp->sendMessage(plat::WmCommand, plat::makeWParam(LoaderCmdNormal, 0), 0);
        EXPECT_TRUE(
            plat::processEventsUntil([&] { return mdp->modeState() == FlashModeNormal; }, DemoLoadWaitMs))
            << loaderLines(mdp);
    }
    std::string promptBoxes() const {
        std::string out;
        for (const auto& box : prompt.boxes())
            out += "message box \"" + box.caption + "\": " + box.text + "\n";
        return out;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;

  private:
    std::string pathWas_;
    std::vector<std::pair<const char*, std::string>> displayWas_;
};

} // namespace

TEST_F(DemoLoadTest, KslWindowCompilesAndLoadsTheProgramAndTheMdpImageLoads) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, DemoLoadWaitMs));
    mywindow* w = app.mainFrame();
    COMHAND& driver = *app.network();

    // Boot > KSL..., Compile, Load. The compiler runs without a window (as in
    // a build script) and so ends with its run.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        ::unsetenv(name);
    w->sendMessage(plat::WmCommand, CmdBootKsl, 0);
    MCPDLG* ksl = kslLoaderOf(driver);
    ASSERT_NE(ksl, nullptr);
    // The window names its slave's program as it opens.
    EXPECT_TRUE(plat::processEventsUntil([&] { return !ksl->fileFieldText().empty(); }, DemoLoadWaitMs));
    EXPECT_TRUE(ksl->fileFieldText().ends_with("servo/servo_prog/prog.ksl")) << ksl->fileFieldText();
    const std::string image = db + "servo/servo_prog/servo_prog.txt";
    std::filesystem::remove(image);
    ksl->sendMessage(plat::WmCommand, plat::makeWParam(ProgCmd0, 0), 0);
    ASSERT_TRUE(plat::processEventsUntil(
        [&] { return kslCompilerSlot().process.load() == 0 && std::filesystem::exists(image); },
        DemoLoadWaitMs));
    // A load that loaded and verified sets the notify state 5.
    driver.setNotifyState(0);
    // The image is named after the program directory, which begins with the
    // slave's name: the only question is "Send to".
    prompt.queueAnswer(plat::IdOk);
    ksl->sendMessage(plat::WmCommand, plat::makeWParam(ProgCmd2, 0), 0);
    EXPECT_EQ(driver.notifyState(), 5) << promptBoxes() << loaderLines(ksl);
    ASSERT_EQ(prompt.boxes().size(), 1u) << promptBoxes();
    EXPECT_EQ(prompt.boxes().front().caption, "confirm");
    ksl->sendMessage(plat::WmClose, 0, 0);
    plat::processEventsUntil([&] { return kslLoaderOf(driver) == nullptr; }, DemoLoadWaitMs);

    // The KSL window opened again finds the flash equal to the compiled program.
    w->sendMessage(plat::WmCommand, CmdBootKsl, 0);
    ksl = kslLoaderOf(driver);
    ASSERT_NE(ksl, nullptr);
    EXPECT_EQ(ksl->compareKind(LoadKindKsl, false, true), CompareOk);

    loadMdpImage(*w, driver);
    EXPECT_EQ(closeApp(app), 0);
}
