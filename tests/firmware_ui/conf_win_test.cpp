// The system configuration window against the simulated network: boot names
// at the probe addresses of four core types, the protected names beside them,
// a number without a slave answering "No Slave", a slave whose boot name no
// probe knows, and the update dialog that rewrites the system file.
#include "firmware/conf_win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "comm/load_kind_table.h"
#include "comm/xnr_int.h"
#include "platform/sys/user_prompt.h"
#include "tests/firmware/flash_support.h"
#include "tests/tools/standin_client.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

using namespace flashtest;

namespace {

// Slave 2 is in no simulator (it answers "No Slave"); slave 6 answers with
// a controller error that ends the scan; slave 7 comes after it.
constexpr SlaveDef ConfSlaves[] = {{0, "Servo16", 16}, {1, "Axis13", 13}, {3, "Big19", 19}, {4, "Ax12", 12},
                                   {5, "Old7", 7},     {6, "Err7", 7},    {7, "Late12", 12}};

std::string confReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConfWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = dir.path() + "/confdb/";
        std::vector<std::string> system = {"Servo16 0",   "Axis13 1 prog", "Gone 2 prog", "Big19 3 .",
                                           "Ax12 4 prog", "Old7 5",        "Err7 6",      "Late12 7"};
        for (const SlaveDef& s : ConfSlaves)
            xnrfix::writeLines(root + s.name + "/" + s.name + ".vrs", flashVariables(s), false);
        xnrfix::writeLines(root + "Gone/Gone.vrs", flashVariables({2, "Gone", 12}), false);
        xnrfix::writeLines(root + "system.xnr", system, false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        std::erase_if(specs, [](const sim::SlaveSpec& s) { return s.number == 2; });
        engine = std::make_unique<sim::SimEngine>(specs);
        engine->setAbsentSlaveError(103);
        sim::FaultRule rule;
        rule.slave = 6;
        rule.kind = sim::FaultKind::Error;
        rule.value = 5;
        engine->addFault(rule);
        driver = std::make_unique<XnrInt>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord setup = comtest::fastSetup(ModeRs232);
        driver->applyComSetup(setup);
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        seed(0, "Servo16", "Servo16");
        seed(1, "Axis13", "prog");
        seed(3, "..\\x", "Big19");
        seed(4, "Ax12", "a b");
        seed(7, "Late12", "prog");
        // Slave 5's boot firmware is none that a probe knows.
        seedAt(5, loadKindRow(16, LoadKindBdp)->end + 12, "mystery");
    }
    void TearDown() override {
        window.reset();
        driver.reset();
        ::unsetenv("XNR_SAV");
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
    }
    void seedAt(int slave, uint32_t address, const std::string& name) {
        uint32_t values[4] = {};
        std::memcpy(values, name.c_str(), std::min<size_t>(name.size(), 16));
        engine->poke(slave, address, values);
    }
    // The boot name at the probe address of the slave's core type and the
    // two protected names where that core keeps them.
    void seed(int slave, const std::string& mainName, const std::string& kslName) {
        int core = 0;
        for (const SlaveDef& s : ConfSlaves)
            if (s.number == slave) core = s.core;
        for (const ConfProbe& p : ConfProbes) {
            if (p.coreType != core) continue;
            seedAt(slave, loadKindRow(core, LoadKindBdp)->end + p.offset,
                   std::string(BootNameTables[BootTableA][static_cast<size_t>(core)]));
            seedAt(slave, p.mainAddress, mainName);
            seedAt(slave, p.kslAddress, kslName);
        }
    }
    ConfWin& open() {
        window = std::make_unique<ConfWin>(*driver, &slot);
        slot = window.get();
        EXPECT_TRUE(window->open("(kestra) system configuration"));
        return *window;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<XnrInt> driver;
    ConfWin* slot = nullptr;
    std::unique_ptr<ConfWin> window;
};

} // namespace

TEST_F(ConfWinTest, ScanCompareAndUpdate) {
    ConfWin& w = open();
    struct Row {
        int slave;
        uint32_t status;
        int core;
        const char* boot;
        const char* mainProgram;
        const char* ksl;
        bool differs;
    };
    const Row rows[] = {
        {0, 0, 16, "qvbdp_c16", "Servo16", "\\.", false}, // equal names match an entry without a directory
        {1, 0, 13, "qvbdp_c13", "Axis13", "\\prog", false},
        {2, 503, -1, "", "", "", true},                    // no slave: empty, the scan goes on
        {3, 0, 19, "qvbdp_c19", "..\\x", "\\Big19", true}, // "." in the file matches "\\." only
        {4, 0, 12, "qvbdp_c12", "Ax12", "\\a b", true},
        {5, ConfStatusUnknownCore, -1, "", "", "", true},
        {6, 405, -1, "", "", "", true}, // another error ends the scan
        {7, 0, -1, "", "", "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slave);
        const ConfigRecord& rec = w.record(r.slave);
        EXPECT_EQ(rec.status, r.status);
        EXPECT_EQ(rec.coreType, r.core);
        if (r.status != ConfStatusUnknownCore) {
            EXPECT_EQ(rec.boot, r.boot);
        }
        EXPECT_EQ(rec.mainProgram, r.mainProgram);
        EXPECT_EQ(rec.ksl, r.ksl);
        EXPECT_EQ(w.rowDiffers(r.slave), r.differs);
    }
    EXPECT_EQ(w.record(5).errorText, "Unknown core type");
    // The unknown core type keeps the file as it is.
    EXPECT_FALSE(w.updateEnabled());
    EXPECT_FALSE(w.button(1)->isEnabled());
    const plat::Bitmap shot = w.grab();
    EXPECT_TRUE(shot.save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "confwin.png").string()));

    // Slave 5 fixed: the update is offered. Names that cannot be file names
    // are not proposed; the longest name (7) puts the number at column 10
    // and the program directory at 15.
    engine->clearFaults();
    seedAt(5, loadKindRow(12, LoadKindBdp)->end + 12, std::string(BootNameTables[BootTableA][12]));
    seedAt(5, ConfProbes[3].mainAddress, "Old7");
    seedAt(5, ConfProbes[3].kslAddress, "Old7");
    // Slave 6 runs the boot firmware of core type 7, which keeps its names
    // at the ends of its own program areas.
    seedAt(6, loadKindRow(7, LoadKindMdp)->end + 12, "Err7");
    seedAt(6, loadKindRow(7, LoadKindKsl)->end + 12, "Err7");
    w.sendMessage(plat::WmCommand, plat::makeWParam(ConfCmdRefresh, 0), 0);
    EXPECT_EQ(w.record(5).status, 0u);
    EXPECT_TRUE(w.updateEnabled());
    const std::vector<std::string> lines = w.proposedLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 16), "Servo16   0    .");
    EXPECT_EQ(lines[1].substr(0, 19), "Axis13    1    prog");
    EXPECT_EQ(lines[2].substr(0, 16), "Old7      5    .");
    EXPECT_EQ(lines[3].substr(0, 16), "Err7      6    .");
    EXPECT_EQ(lines[4].substr(0, 19), "Late12    7    prog");
    EXPECT_EQ(lines[0].size(), 75u);

    // "Ok" in the dialog rewrites the system file and asks for a reload.
    driver->setNotifyState(0);
    bool shown = false;
    w.whileDialogShows = [&](UpdConfModal& d) {
        shown = true;
        EXPECT_EQ(d.lines(), lines);
        plat::postMessage(d.id(), plat::WmCommand, plat::makeWParam(1124, 0), 0);
    };
    w.sendMessage(plat::WmCommand, plat::makeWParam(ConfCmdUpdate, 0), 0);
    EXPECT_TRUE(shown);
    std::string expected;
    for (const auto& l : lines)
        expected += l + "\n";
    EXPECT_EQ(confReadFile(root + "system.xnr"), expected);
    EXPECT_FALSE(std::filesystem::exists(root + "system.xnr.new"));
    EXPECT_EQ(driver->notifyState(), 5);
    // Esc closes the window.
    w.sendMessage(plat::WmChar, 27, 0);
    plat::processEvents();
    EXPECT_EQ(slot, nullptr);
}
