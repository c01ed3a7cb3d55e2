#pragma once
// The demo as a new user first meets it: KESTRA on a copy of the demo
// database against simctl seeded as scripts/demo seeds it, with the demo's
// settings (the flash clear and save values named, the port lister on the
// path as it lies beside the installed program), on a screen as large as a
// desktop's. The windows of the main menu a user opens first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/firmware_verify.h"
#include "demo_simctl_args.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"

namespace kestratest {

class DemoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The offscreen screen is smaller than the main window's minimum size.
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        pathWas_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (std::string(KESTRA_COMSCAN_DIR) + ":" + pathWas_).c_str(), 1);
        db = copyDemoDb(tmp.path(), {});
        // simctl seeded as scripts/demo seeds it, its frames logged.
        std::vector<std::string> args{"--db", db, "--log", tmp.file("frames.log")};
        const std::vector<std::string> demo = demoSimctlArgs();
        ASSERT_FALSE(demo.empty());
        args.insert(args.end(), demo.begin(), demo.end());
        sim = std::make_unique<SimctlProcess>(args);
        ASSERT_FALSE(sim->pty().empty());
        writeSettings(tmp.path(), db, sim->pty());
        std::ofstream(tmp.file("machine.ini"), std::ios::app)
            << "FLASH_CLEAR_VALUE=5ac1ea50\nPARAM_SAVE_VALUE=5a5e0f1a\n";
        firmwareVerifyEnabled = true;
    }
    void TearDown() override {
        firmwareVerifyEnabled = false;
        ::setenv("PATH", pathWas_.c_str(), 1);
        plat::setScreenRects(std::nullopt);
    }

    // The command line of the demo's start.
    std::string demoCommandLine() const { return "0 " + starsForBlanks(db) + " system.xnr"; }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;

  private:
    std::string pathWas_;
};

// A window of the main menu, by its command.
struct DemoMenuWindow {
    unsigned id;
    const char* menuItem;
};

// The windows of the main menu, but those that run other programs (the tool
// programs, the plot viewer), ask for a file or setting in a modal dialog, or
// act on the controller (reset, emergency stop, the link).
// clang-format off
inline constexpr DemoMenuWindow DemoMenuWindows[] = {
    {40095, "Verify database"},      {2290, "Verify system"},
    {2314, "View memory use"},       {2315, "Show flash memory structure"},
    {40002, "Show com status"},      {2224, "Statistics"},
    {2227, "View system ports"},     {40090, "Network explorer"},
    {2316, "Ports details"},         {2264, "Boot MDP"},
    {40093, "Boot KSL"},             {2265, "Boot ALTERA"},
    {2266, "Boot Tables"},           {2267, "Boot Id + baud rate"},
    {2268, "Boot Ethernet setting"}, {2269, "Boot Protected firmware name"},
    {40092, "Auto load programs"},   {2304, "Frequency analyzer junior"},
    {2305, "Loop constructor"},      {40007, "Record"},
    {2284, "Scope"},                 {2288, "X-Y Scope"},
    {40022, "Save/Compare parameters"}, {2244, "Speedometer"},
    {2245, "Step generator"},        {2246, "PG parameter"},
    {2247, "Variables"},             {40005, "Message window"},
    {40026, "States window"},        {40027, "Tasks window"},
    {40089, "Encoder"},              {2289, "Encoder resoloution setup"},
    {40029, "Dcbl"},
};
// clang-format on

} // namespace kestratest
