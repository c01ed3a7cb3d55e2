#pragma once
// The simulated network the main-window tests run the window against: the
// settings pointed into a temporary directory, simctl's engine on a database
// the test writes there, and a fresh network object on a link to the engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "mainwin/axis_var_table.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace kestratest {

class MainWindowNetFixture : public ::testing::Test {
  protected:
    // Points the machine settings and "XNR_SAV" into `dir`, writes the
    // database with `writeDb` below `dir` and starts the engine on it.
    void startEngine(std::string (*writeDb)(const std::string& parent)) {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = writeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
    }
    // A fresh network object on the database, set up for RS232 with short
    // time-outs and one retry, opened on `link`. A link that does not open
    // is a fatal failure; `out` holds the object either way.
    void openNetwork(std::unique_ptr<Link> link, std::unique_ptr<myXNR>& out) {
        initToolkit();
        out = std::make_unique<myXNR>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord s = comtest::fastSetup(ModeRs232);
        s.tryAgain = 1;
        out->applyComSetup(s);
        ASSERT_EQ(out->openCommunication(std::move(link)), 0);
    }
    // The window reads some files from the current directory and places
    // itself on the screens: `dir` and one 1920 x 1080 screen until
    // leaveTestDir.
    void enterTestDir() {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
    }
    void leaveTestDir() {
        plat::setScreenRects(std::nullopt);
        std::filesystem::current_path(oldCwd_);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    AxisVarTable table;

  private:
    std::filesystem::path oldCwd_;
};

} // namespace kestratest
