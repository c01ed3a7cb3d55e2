// The program loaders and the auto-load window under the offscreen platform,
// in front of the simulated controller network, with the fake compiler in
// place of kslc: attribute blocks seeded into the slaves' flash and the load
// files beside them in the database, every kind equal unless a case makes
// one differ.
#include "firmware/prog_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "comm/firmware_verify.h"
#include "comm/ksl_launch.h"
#include "comm/xnr_int.h"
#include "firmware/core/compile_check.h"
#include "firmware/firm_win.h"
#include "firmware/firmware_services.h"
#include "firmware/firmware_windows.h"
#include "platform/gui/draw_record.h"
#include "platform/gui/keys.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/window.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "tests/firmware/flash_support.h"
#include "tests/tools/standin_client.h"
#include "toolkit/settings.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

using namespace flashtest;

namespace {

constexpr int ProgSlaveKsl = 3; // controller program, "ZIPKSL", an application board
constexpr SlaveDef ProgSlaves[] = {{0, "A0", 7}, {1, "A1", 7}, {2, "A2", 7}, {ProgSlaveKsl, "K3", 7}};

std::string progFakeCompiler() {
    return std::string(KESTRA_TEST_TOOLS_DIR) + "/fake_kslc";
}

FirmwareAttributes progAttributes(const std::string& name, uint32_t checksum) {
    FirmwareAttributes a;
    std::strncpy(a.name, name.c_str(), sizeof a.name - 1);
    a.checksum = checksum;
    a.size = 0x400 + checksum % 5;
    a.day = 14;
    a.month = 12;
    a.year = 2026;
    a.hour = 21;
    a.minute = 30;
    a.second = 5;
    return a;
}

std::string progAttributeLine(const FirmwareAttributes& a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "//KSL_VERSION: %s %08x %u %d %d %d %d %d %d\n", a.name, a.checksum,
                  a.size, a.day, a.month, a.year, a.hour, a.minute, a.second);
    return buf;
}

void progAppend(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

void progShot(plat::Window& w, const char* name) {
    w.updateWindow();
    const plat::Bitmap shot = w.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / name).string()));
}

class ProgWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        ::setenv("KESTRA_SESSION", ("prog" + std::to_string(::getpid())).c_str(), 1);
        root = dir.path() + "/progdb/";
        std::vector<std::string> system = {"// program loaders' network"};
        for (const SlaveDef& s : ProgSlaves) {
            auto vars = flashVariables(s);
            vars.push_back(xnrfix::varLine("ver_mdp", 0x2E20, 4, 1));
            if (s.number == ProgSlaveKsl) {
                vars.push_back(xnrfix::varLine("ZIPKSL", 0x2E00, 4, 1));
                vars.push_back(xnrfix::varLine("QVAPPLA", 0x2E10, 4, 1));
            }
            xnrfix::writeLines(root + s.name + "/" + s.name + ".vrs", xnrfix::sortedLines(vars), false);
            xnrfix::writeLines(root + s.name + "/prog/user_.lbl", {}, false);
            xnrfix::writeLines(root + s.name + "/prog/user_.msg", {}, false);
            system.push_back(std::string(s.name) + " " + std::to_string(s.number) + " prog");
        }
        xnrfix::writeLines(root + "system.xnr", system, false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        sim::BootFlashTiming timing;
        timing.rebootSilence = 0ms;
        timing.eraseBusy = 1ms;
        engine->setFlashTiming(-1, timing);
        for (const SlaveDef& s : ProgSlaves)
            engine->write32(s.number, *engine->addressOf(s.number, "SS2"), 1);
        driver = std::make_unique<XnrInt>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->setMainProgram(1);
        ComSetupRecord setup = comtest::fastSetup(ModeRs232);
        driver->applyComSetup(setup);
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        setKslCompilerProgram(progFakeCompiler());
        // The windows the driver opens take the boot firmware's page-clear value from the settings.
        char clear[16];
        std::snprintf(clear, sizeof clear, "%x", TestClearValue);
        ASSERT_EQ(writeSetting(plat::MakerKeyPath, FlashClearValueSetting, clear), 1);
        // With the machine key present the settings directory is read from there too.
        ASSERT_EQ(writeSetting(plat::MakerKeyPath, "XNR_SAV", dir.path()), 1);
        registerFirmwareWindows();
        for (const SlaveDef& s : ProgSlaves)
            seedEqual(s.number);
    }
    void TearDown() override {
        autoLoad.reset();
        driver.reset();
        unregisterFirmwareWindows();
        setCompileCheckSleep(nullptr);
        for (const char* v : {"FAKE_KSLC_LOG", "FAKE_KSLC_CHECK", "FAKE_KSLC_IMAGE", "FAKE_KSLC_POST",
                              "FAKE_KSLC_CHECK_FAIL", "XNR_SAV", "KESTRA_MACHINE_SETTINGS", "KESTRA_SESSION"})
            ::unsetenv(v);
    }

    // Every kind of the slave equal on both sides: the block at the end of
    // each flash area and the attribute line at the end of each file compared
    // with it.
    void seedEqual(int slave) {
        std::array<FirmwareAttributes, FirmwareBlockKinds> blocks{};
        std::array<FirmwareAttributes, FirmwareFileKinds> files{};
        std::array<FirmwareFileRecord, FirmwareFileKinds> records{};
        driver->checkSlaveFirmware(slave, blocks.data(), files.data(), records.data());
        for (int p = 0; p < FirmwareBlockKinds; ++p) {
            // The boot program's name is the boot firmware's, by which the
            // loaders recognise the core type.
            const std::string name = p == LoadKindBdp ? "qvbdp_c0" + std::to_string(ProgSlaves[slave].core)
                                                      : "img" + std::to_string(p);
            const FirmwareAttributes a = progAttributes(name, 0x1000u + 16u * slave + p);
            if (!pokeBlock(slave, p, a)) continue;
            for (int k = 0; k < FirmwareFileKinds; ++k)
                if (FirmwareFileProgramKind[static_cast<size_t>(k)] == p)
                    progAppend(records[k].path, progAttributeLine(a));
        }
    }
    // The boot firmware's name, by which the loaders recognise the core type.
    void seedBootName(int slave, const std::string& name) {
        const uint32_t at = loadKindRow(ProgSlaves[slave].core, LoadKindBdp)->end + 12;
        uint32_t values[4] = {};
        std::memcpy(values, name.c_str(), std::min<size_t>(name.size(), 16));
        engine->poke(slave, at, values);
    }
    bool pokeBlock(int slave, int kind, const FirmwareAttributes& a) {
        uint32_t end = 0;
        driver->withDatabase([&](const XnrDataBase* db) { end = db->flashRegion(slave, kind); });
        if (end == 0) return false;
        uint16_t half[20];
        packFirmwareAttributes(half, a);
        uint32_t words[10];
        for (int i = 0; i < 10; ++i)
            words[i] = half[2 * i] | static_cast<uint32_t>(half[2 * i + 1]) << 16;
        engine->poke(slave, end, words);
        return true;
    }
    // Slave 2's MDP files hold a new loadable image; its flash the old one.
    std::vector<uint16_t> makeMdpDiffer(int slave) {
        const auto words = testWords(600, static_cast<uint16_t>(slave + 5));
        const std::string text = imageText({words, std::string(ProgSlaves[slave].name) + "main"});
        std::string mdp = root + ProgSlaves[slave].name + "/" + ProgSlaves[slave].name + ".edb";
        writeText(mdp, text);
        progAppend(root + ProgSlaves[slave].name + "/" + ProgSlaves[slave].name + ".vrs",
                   text.substr(text.rfind("//KSL_VERSION")));
        return words;
    }
    AUTOLDLG& openAutoLoad() {
        autoLoad = std::make_unique<AUTOLDLG>(0, LoaderBackground, driver.get(), false, &autoSlot);
        autoSlot = autoLoad.get();
        EXPECT_EQ(autoLoad->create("bootdialog", AutoLoadTitle, plat::WsOverlappedWindow | plat::WsVisible,
                                   {0, 0, AutoLoadWidth, LoaderHeight}),
                  1);
        autoLoad->flash().setClearValue(TestClearValue);
        return *autoLoad;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        for (int i = 0; i < autoLoad->log()->count(); ++i)
            if (std::string t = autoLoad->log()->lineText(i); !t.empty()) out.push_back(t);
        return out;
    }
    bool logHas(const std::string& text) const {
        for (const auto& l : logLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string logDump() const {
        std::string s;
        for (const auto& l : logLines())
            s += l + "\n";
        return s;
    }
    // sw_reset frames (boot-mode switches) sent to `slave` since `from`.
    size_t resetsOf(int slave, size_t from) {
        const auto entries = engine->log().entries();
        const uint32_t at = *engine->addressOf(slave, "sw_reset") & 0xFFFFFF;
        size_t n = 0;
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction == sim::Direction::Received && b.size() > 7 && (b[2] & 0x1F) == slave &&
                (b[3] == 1 || b[3] == 3) && (static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6]) == at)
                ++n;
        }
        return n;
    }
    size_t logSize() { return engine->log().entries().size(); }
    std::string fakeLog() { return dir.file("kslc.log"); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<XnrInt> driver;
    SBOOT* autoSlot = nullptr;
    std::unique_ptr<AUTOLDLG> autoLoad;
};

} // namespace

TEST_F(ProgWindowsTest, AutoLoadLoadsOnlyWhatDiffers) {
    const auto words = makeMdpDiffer(2);
    AUTOLDLG& w = openAutoLoad();
    // Unticked, the differing kind is reported and the slave stays in normal mode.
    size_t from = logSize();
    w.kindBox(0)->setChecked(false);
    w.runAutoLoad(false);
    EXPECT_TRUE(logHas("MDP Not loaded")) << logDump();
    EXPECT_TRUE(logHas("No program was loaded")) << logDump();
    EXPECT_EQ(resetsOf(2, from), 0u);
    EXPECT_EQ(w.errors(), 0);

    // A cancelled confirmation is no error.
    w.kindBox(0)->setChecked(true);
    w.bootAccessBox()->setChecked(true);
    prompt.queueAnswer(plat::IdCancel);
    w.runAutoLoad(false);
    EXPECT_TRUE(logHas("Canceled")) << logDump();
    EXPECT_EQ(w.errors(), 0);
    EXPECT_EQ(w.loaded(), 0);
    w.bootAccessBox()->setChecked(false);

    // A load that fails counts one error, its red lines reach the log and
    // the slave stays in boot mode.
    w.flash().setClearValue(std::nullopt);
    w.runAutoLoad(false);
    EXPECT_EQ(w.errors(), 1) << logDump();
    EXPECT_TRUE(logHas("loaded ended with 1 errors")) << logDump();
    EXPECT_TRUE(engine->isBoot(2));
    bool redCopied = false;
    for (int i = 0; i < w.log()->count(); ++i)
        redCopied = redCopied ||
                    (w.log()->lineText(i).rfind("    ", 0) == 0 &&
                     w.log()->colourAt(i, 4) == w.log()->lines().paletteColor(w.log()->colorIndex(0x0000FF)));
    EXPECT_TRUE(redCopied) << logDump();

    // With every kind ticked: slave 2 alone is loaded, from boot mode back to normal.
    w.flash().setClearValue(TestClearValue);
    engine->setBoot(2, false);
    from = logSize();
    EXPECT_EQ(w.runAutoLoadAll(false), 0) << logDump();
    EXPECT_TRUE(logHas("Start loading MDP ...")) << logDump();
    EXPECT_TRUE(logHas("1 programs were loaded successfully")) << logDump();
    EXPECT_TRUE(logHas("Go back to normal mode")) << logDump();
    for (int s : {0, 1, ProgSlaveKsl})
        EXPECT_EQ(resetsOf(s, from), 0u) << s;
    EXPECT_GE(resetsOf(2, from), 1u);
    EXPECT_TRUE(comtest::waitUntil([&] { return !engine->isBoot(2); }));
    uint32_t sum = 0;
    for (uint16_t v : words)
        sum += v;
    FirmwareAttributes a;
    int32_t boot = 0;
    ASSERT_EQ(driver->readFirmwareAttributes(2, LoadKindMdp, a, boot), 1);
    EXPECT_EQ(a.checksum, sum);
    EXPECT_EQ(driver->notifyState(), 5);
    progShot(w, "autoload_after_run.png");
}

namespace {

class ProgLoaderTest : public ProgWindowsTest {
  protected:
    template <class W> std::unique_ptr<W> openLoader(const char* title) {
        auto w = std::make_unique<W>(0, LoaderBackground, driver.get(), nullptr);
        EXPECT_EQ(
            w->create("bootdialog", title, plat::WsOverlappedWindow | plat::WsVisible, {0, 0, 450, 380}), 1);
        w->flash().setClearValue(TestClearValue);
        plat::processEvents();
        return w;
    }
    void enterSlave(SBOOT& w, int slave) {
        w.slaveField()->setText(std::to_string(slave));
        w.sendMessage(LoaderMsgSlaveEnter, 0, 0);
    }
    // The slave's source list, naming main.ksl as its main source.
    void writeSourceList(int slave) {
        writeText(root + ProgSlaves[slave].name + "/prog/prog.fst", "main.ksl\nother.ksl\n");
        writeText(root + ProgSlaves[slave].name + "/prog/main.ksl", "// main\n");
    }
    std::vector<std::string> compilerRuns() { return test::readLines(fakeLog()); }
    bool waitRuns(size_t n) {
        return test::waitUntil([&] { return compilerRuns().size() >= n; }, 30000);
    }
    std::string mainSource(int slave) { return root + ProgSlaves[slave].name + "/prog/main.ksl"; }
    std::string runLine(int slave, int mode, int pack) {
        return "args=*" + mainSource(slave) + "*|" + std::to_string(mode) + "|*" + root +
               "*|*SingleSlave.xnr*|" + std::to_string(::getpid()) + "|" + std::to_string(pack) + "|" +
               std::to_string(slave) + " cwd=" + root + ProgSlaves[slave].name + "/prog";
    }
    bool asked(const std::string& prefix) {
        for (const auto& b : prompt.boxes())
            if (b.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

} // namespace

TEST_F(ProgLoaderTest, BootAccessRulesAndImageFiles) {
    auto mbdp = openLoader<MBDPDLG>(MbdpTitle);
    enterSlave(*mbdp, ProgSlaveKsl);
    mbdp->showModeState(FlashModeBoot, 0x10, 0);
    plat::processEvents();
    struct Step {
        const char* name;
        int action; // 0 boot access off, 1 on, 2 choose BDP, 3 choose MDP
        bool bdpEnabled;
        int kind;
        const char* fileEnd;
    };
    const Step mbdpSteps[] = {
        {"at start", -1, false, LoadKindMdp, "/K3/K3.edb"},
        {"choosing BDP without boot access", 2, false, LoadKindMdp, "/K3/K3.edb"},
        {"boot access on", 1, true, LoadKindMdp, "/K3/K3.edb"},
        {"BDP chosen", 2, true, LoadKindBdp, "/qvbdp_c07.edb"},
        {"boot access off", 0, false, LoadKindMdp, "/K3/K3.edb"},
    };
    for (const Step& s : mbdpSteps) {
        SCOPED_TRACE(s.name);
        if (s.action == 0 || s.action == 1) mbdp->setBootAccess(s.action == 1);
        if (s.action == 2) mbdp->clickRadio(1);
        EXPECT_EQ(mbdp->radioEnabled(1), s.bdpEnabled);
        EXPECT_EQ(mbdp->radioMask(1), s.bdpEnabled ? 15u : 0u);
        EXPECT_EQ(mbdp->selectedKind(), s.kind);
        EXPECT_EQ(mbdp->radioChecked(0), s.kind == LoadKindMdp);
        EXPECT_TRUE(mbdp->fileFieldText().ends_with(s.fileEnd)) << mbdp->fileFieldText();
    }
    progShot(*mbdp, "mbdpdlg.png");
    mbdp.reset();

    auto altera = openLoader<ALTERADLG>(AlteraTitle);
    enterSlave(*altera, ProgSlaveKsl);
    altera->showModeState(FlashModeBoot, 0x10, 0);
    plat::processEvents();
    const Step alteraSteps[] = {
        // action 2..4 here: choose image 0..2 through its radio
        {"at start: normal core", -1, false, LoadKindAlCore, "/K3/K3_c.etf"},
        {"application board", 4, false, LoadKindAlAppl, "/K3/K3_a.etf"},
        {"boot core without boot access", 2, false, LoadKindAlAppl, "/K3/K3_a.etf"},
        {"boot access on", 1, true, LoadKindAlAppl, "/K3/K3_a.etf"},
        {"boot core", 2, true, LoadKindAlBoot, ".etf"},
        {"boot access off: back to the normal core", 0, false, LoadKindAlCore, "/K3/K3_c.etf"},
    };
    for (const Step& s : alteraSteps) {
        SCOPED_TRACE(s.name);
        if (s.action == 0 || s.action == 1) altera->setBootAccess(s.action == 1);
        if (s.action >= 2) altera->clickRadio(s.action - 2);
        EXPECT_EQ(altera->radioEnabled(0), s.bdpEnabled);
        EXPECT_EQ(altera->selectedKind(), s.kind);
        EXPECT_TRUE(altera->fileFieldText().ends_with(s.fileEnd)) << altera->fileFieldText();
    }
    EXPECT_TRUE(altera->radioEnabled(2));
    // Slave 0 has no application board: its radio is off.
    altera->clickRadio(2);
    enterSlave(*altera, 0);
    EXPECT_FALSE(altera->radioEnabled(2));
    EXPECT_FALSE(altera->radioChecked(2));
    EXPECT_EQ(altera->radioMask(2), 0u);
    EXPECT_EQ(altera->selectedKind(), LoadKindAlCore);
    EXPECT_TRUE(altera->fileFieldText().ends_with("/A0/A0_c.etf")) << altera->fileFieldText();
    progShot(*altera, "alteradlg.png");
}

TEST_F(ProgLoaderTest, MdpLoadStartsTheCompileOfTheSlavesProgram) {
    ::setenv("FAKE_KSLC_LOG", fakeLog().c_str(), 1);
    writeSourceList(ProgSlaveKsl);
    auto mbdp = openLoader<MBDPDLG>(MbdpTitle);
    enterSlave(*mbdp, ProgSlaveKsl);
    engine->setBoot(ProgSlaveKsl, true);
    ASSERT_TRUE(plat::processEventsUntil([&] { return mbdp->modeState() == FlashModeBoot; }, 10000));
    writeText(root + "K3/K3.edb", imageText({testWords(500, 9), "K3main"}));
    driver->setNotifyState(0);
    prompt.queueAnswer(plat::IdOk);
    mbdp->sendMessage(plat::WmCommand, plat::makeWParam(ProgCmd0, 0), 0);
    EXPECT_TRUE(asked("Send to K3(3)"));
    EXPECT_EQ(driver->notifyState(), 5);
    ASSERT_TRUE(waitRuns(1));
    EXPECT_EQ(compilerRuns()[0], runLine(ProgSlaveKsl, 2, 1));
}

TEST_F(ProgLoaderTest, ControllerProgramWindow) {
    ::setenv("FAKE_KSLC_LOG", fakeLog().c_str(), 1);
    writeSourceList(ProgSlaveKsl);
    auto mcp = openLoader<MCPDLG>(KslWindowTitle);
    // "ZIPKSL" shows the two buttons of the packed sources.
    enterSlave(*mcp, 0);
    EXPECT_FALSE(mcp->slotButton(mcp->compareCodeSlot())->isVisible());
    EXPECT_FALSE(mcp->slotButton(mcp->compileNoZipSlot())->isVisible());
    enterSlave(*mcp, ProgSlaveKsl);
    EXPECT_TRUE(mcp->slotButton(mcp->compareCodeSlot())->isVisible());
    EXPECT_TRUE(mcp->slotButton(mcp->compileNoZipSlot())->isVisible());
    // The file is the program's main source, the first line of its source list.
    EXPECT_EQ(mcp->fileFieldText(), mainSource(ProgSlaveKsl));
    // Load and Verify work from normal mode.
    ASSERT_TRUE(plat::processEventsUntil([&] { return mcp->modeState() == FlashModeNormal; }, 10000));
    plat::processEvents();
    EXPECT_TRUE(mcp->buttonEnabled(10));
    EXPECT_TRUE(mcp->buttonEnabled(8));
    EXPECT_FALSE(mcp->buttonEnabled(1));
    // Compile packs the sources, "Compile no zip" does not.
    mcp->sendMessage(plat::WmCommand, plat::makeWParam(ProgCmd0, 0), 0);
    ASSERT_TRUE(waitRuns(1));
    mcp->sendMessage(plat::WmCommand, plat::makeWParam(ProgCmd5, 0), 0);
    ASSERT_TRUE(waitRuns(2));
    EXPECT_EQ(compilerRuns()[0], runLine(ProgSlaveKsl, 0, 1));
    EXPECT_EQ(compilerRuns()[1], runLine(ProgSlaveKsl, 0, 0));
    progShot(*mcp, "mcpdlg.png");
}

TEST_F(ProgLoaderTest, CompilerMessages) {
    ::setenv("FAKE_KSLC_LOG", fakeLog().c_str(), 1);
    writeSourceList(ProgSlaveKsl);
    const auto words = testWords(400, 11);
    const std::string image = dir.file("compiled.txt");
    writeText(image, imageText({words, "K3prog"}));
    ::setenv("FAKE_KSLC_IMAGE", image.c_str(), 1);
    plat::ThreadMessageEndpoint endpoint;
    ASSERT_TRUE(endpoint.open());
    // Runs the compiler in `mode` posting `posts`, hands every message to the
    // handler; the handler's results in order.
    auto run = [&](int mode, const char* posts, const std::function<void()>& beforeHandling = {}) {
        ::setenv("FAKE_KSLC_POST", posts, 1);
        EXPECT_NE(driver->compileKsl(mainSource(ProgSlaveKsl), ProgSlaveKsl, mode, 1), 0);
        std::vector<std::pair<uint32_t, int>> results;
        const size_t expected = std::string(posts).size() / 5 + 1;
        plat::ThreadMessage m;
        while (results.size() < expected && endpoint.receive(m, 30000) == plat::WaitResult::Signalled) {
            if (beforeHandling) beforeHandling();
            results.emplace_back(m.msg, handleCompilerMessage(m, driver.get()));
        }
        return results;
    };
    using Results = std::vector<std::pair<uint32_t, int>>;
    // Mode 5: loads without asking.
    driver->setNotifyState(0);
    EXPECT_EQ(run(5, "2041 2040"), (Results{{2041, 1}, {2040, 1}}));
    EXPECT_FALSE(asked("Send to"));

    FirmwareAttributes a;
    int32_t boot = 0;
    ASSERT_EQ(driver->readFirmwareAttributes(ProgSlaveKsl, LoadKindKsl, a, boot), 1);
    uint32_t sum = 0;
    for (uint16_t v : words)
        sum += v;
    EXPECT_EQ(a.checksum, sum);
    EXPECT_EQ(driver->notifyState(), 5);
    plat::processEvents();
    EXPECT_EQ(kslLoaderOf(*driver), nullptr); // closed after the load
    // Mode 2 asks first; declined, nothing is written.
    pokeBlock(ProgSlaveKsl, LoadKindKsl, progAttributes("old", 0x55));
    prompt.queueAnswer(plat::IdCancel);
    EXPECT_EQ(run(2, "2040"), (Results{{2040, 1}}));
    EXPECT_TRUE(asked("Send to K3(3)"));
    ASSERT_EQ(driver->readFirmwareAttributes(ProgSlaveKsl, LoadKindKsl, a, boot), 1);
    EXPECT_EQ(a.checksum, 0x55u);
    // Mode 0 compiles the stored main source again.
    const size_t runs = compilerRuns().size();
    EXPECT_EQ(run(0, "2040", [] { ::unsetenv("FAKE_KSLC_POST"); }), (Results{{2040, 1}}));
    ASSERT_TRUE(waitRuns(runs + 1));
    EXPECT_EQ(compilerRuns().back(), runLine(ProgSlaveKsl, 0, 1));
    // A source line of a slave without a stored source: consumed, no editor.
    EXPECT_EQ(run(1, "2024", [] { resetKslSourceSlot(ProgSlaveKsl); }), (Results{{2024, 1}}));
    EXPECT_EQ(kslEditorSlot(ProgSlaveKsl).process.load(), 0);
    // 3026 asks for a reload; an editor's end is not consumed.
    driver->setNotifyState(0);
    EXPECT_EQ(handleCompilerMessage({3026, 0, 0, ::getpid(), 0}, driver.get()), 1);
    EXPECT_EQ(driver->notifyState(), 5);
    EXPECT_EQ(handleCompilerMessage({MsgEditorClosed, 0, ProgSlaveKsl, ::getpid(), 0}, driver.get()), 0);
    // A 2040 of another process loads nothing.
    plat::processEvents();
    ASSERT_EQ(kslLoaderOf(*driver), nullptr);
    pokeBlock(ProgSlaveKsl, LoadKindKsl, progAttributes("old", 0x55));
    const int other = test::startStandin({"--post", std::to_string(::getpid()), "2040", "5", "3"});
    ASSERT_GT(other, 0);
    plat::ThreadMessage m;
    ASSERT_EQ(endpoint.receive(m, 30000), plat::WaitResult::Signalled);
    EXPECT_EQ(m.msg, 2040u);
    EXPECT_EQ(handleCompilerMessage(m, driver.get()), 1);
    EXPECT_EQ(kslLoaderOf(*driver), nullptr);
    ASSERT_EQ(driver->readFirmwareAttributes(ProgSlaveKsl, LoadKindKsl, a, boot), 1);
    EXPECT_EQ(a.checksum, 0x55u);
}

TEST_F(ProgLoaderTest, CompileNeedTest) {
    writeSourceList(ProgSlaveKsl);
    AUTOLDLG& w = openAutoLoad();
    const std::string check = root + "K3/prog/ksldetctres.tmp";
    // The clock's turn waits for the compiler's file (with a generous bound).
    int turns = 0;
    bool waitForFile = true;
    setCompileCheckSleep([&](long) {
        ++turns;
        if (waitForFile) test::waitUntil([&] { return std::filesystem::exists(check); }, 30000);
    });
    struct Case {
        const char* check; // null: the compiler writes none
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"0 0", 0, "  No need KSL compilation"},
        {"2 3", 3, "  Need KSL compilation, Fail"},
        {"1 0", 0, "  Need KSL compilation, ended successfully"},
        {"x", -3, "  No need KSL compilation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        ::setenv("FAKE_KSLC_CHECK", c.check, 1);
        EXPECT_EQ(testCompileNeeded(*driver, ProgSlaveKsl, w.log(), 4), c.result);
        EXPECT_EQ(w.log()->lineText(w.log()->count() - 2), "K3: Test if KSL need complilation");
        EXPECT_EQ(w.log()->lineText(w.log()->count() - 1), c.line);
    }
    // No file: 50 turns of the clock, then the time-out.
    ::unsetenv("FAKE_KSLC_CHECK");
    waitForFile = false;
    turns = 0;
    EXPECT_EQ(testCompileNeeded(*driver, ProgSlaveKsl, w.log(), 4), -1);
    EXPECT_EQ(turns, CompileCheckLooks);
    EXPECT_EQ(w.log()->lineText(w.log()->count() - 1), "Time out wait to KSL compilation");
    // Without a source list there is no main source; without the program
    // variables there is nothing to compile.
    std::filesystem::remove(root + "K3/prog/prog.fst");
    EXPECT_EQ(testCompileNeeded(*driver, ProgSlaveKsl, w.log(), 4), -2);
    EXPECT_EQ(w.log()->lineText(w.log()->count() - 1), "Fail to detect main KSL file");
}

// A compiler that cannot write its check file (a full disk) says so: the
// test names the file and the reason at once instead of waiting out the
// time-out, and the compiler's other message, read past on the way, still
// reaches the filter afterwards.
TEST_F(ProgLoaderTest, CompileNeedTestNamesTheCauseOfAMissingCheckFile) {
    writeSourceList(ProgSlaveKsl);
    AUTOLDLG& w = openAutoLoad();
    const std::string check = root + "K3/prog/ksldetctres.tmp";
    ASSERT_TRUE(plat::startThreadMessagePump());
    std::vector<unsigned> filtered;
    plat::setMessageFilter([&](const plat::FilterMessage& m) {
        if (m.window == 0) filtered.push_back(m.msg);
        return m.window == 0;
    });
    // The clock's turn waits for the compiler to end: its messages are sent by then.
    int turns = 0;
    setCompileCheckSleep([&](long) {
        ++turns;
        test::waitUntil([] { return kslCompilerSlot().process.load() == 0; }, 30000);
    });
    ::setenv("FAKE_KSLC_POST", "2041", 1);
    ::setenv("FAKE_KSLC_CHECK_FAIL", std::to_string(ENOSPC).c_str(), 1);
    EXPECT_EQ(testCompileNeeded(*driver, ProgSlaveKsl, w.log(), 4), -1);
    EXPECT_LE(turns, 1);
    EXPECT_EQ(w.log()->lineText(w.log()->count() - 1),
              "KSL compilation failed: cannot write '" + check + "': No space left on device");
    EXPECT_TRUE(test::waitUntil(
        [&] {
            plat::processEvents();
            return !filtered.empty();
        },
        30000));
    EXPECT_EQ(filtered, std::vector<unsigned>{MsgCompileRunEnded});
    plat::setMessageFilter(nullptr);
    plat::stopThreadMessagePump();
}

TEST_F(ProgLoaderTest, AutoLoadProgramsClosesOnlyWithoutErrors) {
    makeMdpDiffer(2);
    // Without the page-clear setting the load fails: the window stays open.
    ASSERT_EQ(writeSetting(plat::MakerKeyPath, FlashClearValueSetting, ""), 1);
    EXPECT_EQ(driver->autoLoadPrograms(false, 3, 0), 1);
    ASSERT_NE(autoLoaderOf(*driver), nullptr);
    autoLoaderOf(*driver)->flash().setClearValue(TestClearValue);
    EXPECT_EQ(driver->autoLoadPrograms(false, 3, 0), 0);
    plat::processEvents();
    EXPECT_EQ(autoLoaderOf(*driver), nullptr);
    // A closed loader went whole (the leak checker watches); its opener makes a new one.
    driver->openAutoLoadWindow(-1);
    ASSERT_NE(autoLoaderOf(*driver), nullptr);
    EXPECT_TRUE(autoLoaderOf(*driver)->alive());
    driver->openBootWindow(2);
    ASSERT_NE(bootLoaderOf(*driver), nullptr);
    bootLoaderOf(*driver)->sendMessage(plat::WmClose, 0, 0);
    EXPECT_EQ(bootLoaderOf(*driver), nullptr);
    driver->openBootWindow(2);
    ASSERT_NE(bootLoaderOf(*driver), nullptr);
    EXPECT_TRUE(bootLoaderOf(*driver)->alive());
}

// The tree icon of a slave from what its record says (boot mode adds 10
// unless the slave has errors).
TEST(FirmWinIcons, IconFromTheCounts) {
    struct Case {
        int errors, missing, differing;
        bool boot;
        int icon;
    };
    const Case cases[] = {
        {0, 0, 0, false, 10}, {1, 0, 0, false, 11}, {0, 1, 0, false, 12}, {0, 0, 1, false, 13},
        {0, 1, 1, false, 14}, {0, 0, 0, true, 20},  {1, 1, 1, true, 11},  {0, 1, 1, true, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.errors << " " << c.missing << " " << c.differing << " " << c.boot);
        FirmCounts counts;
        counts.errors = c.errors;
        counts.missing = c.missing;
        counts.differing = c.differing;
        EXPECT_EQ(firmSlaveIcon(counts, c.boot), c.icon);
    }
}

// The verification's windows over the simulated slaves: the progress
// window's Stop and Esc, the result window's icons and pane, the icon that
// follows a boot switch, and the tree edits of the system file.
TEST_F(ProgWindowsTest, VerificationWindowsShowEachSlaveAgainstItsFiles) {
    // The boot files are the network's, and carry the last slave's
    // attributes: only slave 3 is equal throughout. Slave 1's main program
    // lacks a file, slave 2 runs a main program whose time differs from its
    // files', slave 0 lacks a controller-program file.
    std::filesystem::remove(root + "A1/A1.edb");
    FirmwareAttributes later = progAttributes("img1", 0x1000u + 16u * 2 + LoadKindMdp);
    later.hour = 22;
    ASSERT_TRUE(pokeBlock(2, LoadKindMdp, later));
    std::string lbl;
    driver->withDatabase([&](const XnrDataBase* db) { db->userFilePath(0, "lbl", lbl); });
    std::filesystem::remove(lbl);
    const float version = 1.5f;
    uint32_t bits = 0;
    std::memcpy(&bits, &version, 4);
    for (int s : {1, 3})
        engine->write32(s, *engine->addressOf(s, "ver_mdp"), bits);

    // The progress window: Stop and Esc end a verification; only the
    // verification closes it.
    struct Stop {
        const char* name;
        unsigned msg;
        plat::WParam wParam;
    };
    const Stop stops[] = {{"Stop", plat::WmCommand, FirmCmdClose}, {"Esc", plat::WmKeyDown, plat::VkEscape}};
    for (const Stop& c : stops) {
        SCOPED_TRACE(c.name);
        MsgVerSlWin progress(*driver);
        ASSERT_TRUE(progress.create(true));
        progress.showSlave(2, 1);
        EXPECT_EQ(progress.slaveLine(), "2 (try=1)  ");
        EXPECT_EQ(progress.checkAbort(), 0);
        plat::postMessage(progress.id(), c.msg, c.wParam, 0);
        EXPECT_EQ(progress.checkAbort(), 1);
        progress.sendMessage(plat::WmClose, 0, 0);
        EXPECT_TRUE(progress.alive());
        if (c.msg == plat::WmCommand) progShot(progress, "msg_ver_sl_win.png");
        progress.closeByVerification();
        EXPECT_FALSE(progress.alive());
    }

    // The protocol tests' switch: this test verifies.
    struct VerifyOn {
        VerifyOn() { firmwareVerifyEnabled = true; }
        ~VerifyOn() { firmwareVerifyEnabled = false; }
    } verifyOn;
    // The automatic verification (not interactive) opens the window once it
    // finds a difference: none for slave 3 alone, some over the network.
    driver->verifyDb(3, 3, false);
    EXPECT_EQ(firmWindowOf(*driver), nullptr);
    driver->verifyDb(0, 31, false);
    EXPECT_NE(firmWindowOf(*driver), nullptr);
    driver->verifyDb(0, 31, true);
    EXPECT_EQ(verifyProgressWindow(), nullptr);
    FirmWin* w = firmWindowOf(*driver);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->text().find(") verify database with firmware's"), std::string::npos);
    EXPECT_EQ(w->rootIcon(), ModeRs232);
    const int icons[4] = {14, 14, 13, 10};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(w->slaveIcon(s), icons[s]) << s;
    EXPECT_EQ(w->tree().itemText(w->slaveItem(2)), "2. A2");

    // The pane of the selected slave.
    const auto select = [&](int s) {
        w->tree().select(w->slaveItem(s));
        w->pane().invalidate(true);
        w->pane().updateWindow();
    };
    const auto drawnIn = [&](const std::string& text, plat::Colorref colour) {
        for (const auto& [at, c] : w->pane().drawn())
            if (c == colour && at.size() > text.size() &&
                at.compare(at.size() - text.size(), text.size(), text) == 0 &&
                at[at.size() - text.size() - 1] == ':')
                return true;
        return false;
    };
    const plat::Colorref red = plat::rgb(255, 0, 0), blue = plat::rgb(0, 0, 155);
    // Each row of the pane shows whole: a name's underscore and descenders
    // stay inside its row, clear of the next row's text.
    plat::startDrawRecord();
    select(3);
    const std::vector<plat::DrawnText> texts = plat::drawnTexts(w->pane().backingStore());
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j) {
            const plat::Rect &a = texts[i].ink, &b = texts[j].ink;
            EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top <= b.bottom && b.top <= a.bottom)
                << texts[i].text << " at " << a.top << "-" << a.bottom << " touches " << texts[j].text
                << " at " << b.top << "-" << b.bottom;
        }
    plat::stopDrawRecord();
    EXPECT_TRUE(w->pane().drawnText("ver_mdp = 1.5"));
    EXPECT_TRUE(w->pane().drawnText("KSL"));
    EXPECT_EQ(w->statusBar().text(0).rfind("MDP dir: ", 0), 0u);
    EXPECT_EQ(w->statusBar().text(1).rfind("KSL dir: ", 0), 0u);
    select(1);
    EXPECT_FALSE(w->pane().drawnText("ver_mdp = 1.5")); // one main-program file missing
    EXPECT_TRUE(drawnIn("File missing", red));
    select(2);
    EXPECT_TRUE(drawnIn("21:30:5", red)); // the files' time against the slave's
    EXPECT_TRUE(drawnIn("22:30:5", blue));
    EXPECT_TRUE(drawnIn("14/12/2026", blue));
    EXPECT_FALSE(drawnIn("14/12/2026", red));
    // Selecting the root keeps the slave shown.
    w->tree().select(w->rootItem());
    EXPECT_EQ(w->pane().slave(), 2);

    // A slave switched into boot mode: its icon follows at the timer's tick.
    driver->openBootWindow(3);
    select(3);
    engine->setBoot(3, true);
    EXPECT_TRUE(plat::processEventsUntil([&] { return w->slaveIcon(3) == 20; }, 10000));
    w->pane().updateWindow();
    EXPECT_TRUE(w->pane().drawnText("Slave detect in BOOT mode"));
    progShot(*w, "firm_win.png");
    bootLoaderOf(*driver)->sendMessage(plat::WmClose, 0, 0);

    // "Enable change configuration": the names and directories edit the
    // system file; an edit keeps 24 characters; a name that cannot be a
    // file name is refused.
    w->pane().setChangeConfig(true);
    w->pane().sendMessage(plat::WmCommand, FirmCmdChangeConfig, 0);
    EXPECT_EQ(w->tree().itemText(w->slaveItem(0)), "0");
    ASSERT_NE(w->nameItem(0), 0u);
    EXPECT_EQ(w->tree().itemText(w->nameItem(0)), "A0");
    EXPECT_FALSE(w->beginLabelEdit(w->slaveItem(0)));
    EXPECT_TRUE(w->beginLabelEdit(w->dirItem(0)));
    driver->setNotifyState(0);
    EXPECT_EQ(w->endLabelEdit(w->nameItem(0), "abcdefghijklmnopqrstuvwxyz0123"), 1);
    EXPECT_EQ(driver->notifyState(), 5);
    const auto systemLines = [&] {
        std::ifstream in(root + "system.xnr");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    };
    EXPECT_EQ(systemLines(), (std::vector<std::string>{"abcdefghijklmnopqrstuvwx 0 prog", "A1 1 prog",
                                                       "A2 2 prog", "K3 3 prog"}));
    EXPECT_EQ(w->tree().itemText(w->nameItem(0)), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(w->endLabelEdit(w->dirItem(1), "a b"), -1);
    EXPECT_EQ(w->endLabelEdit(w->dirItem(1), ""), 0);
    EXPECT_EQ(systemLines()[1], "A1 1 prog");
    w->pane().setChangeConfig(false);
    w->pane().sendMessage(plat::WmCommand, FirmCmdChangeConfig, 0);
    EXPECT_EQ(w->nameItem(0), 0u);
    EXPECT_FALSE(w->beginLabelEdit(w->slaveItem(1)));

    // Esc closes it; the driver forgets it.
    w->sendMessage(plat::WmChar, 27, 0);
    plat::processEvents();
    EXPECT_EQ(firmWindowOf(*driver), nullptr);
}

// What the driver tells its open loaders: a database load makes each select
// its slave again (here the slave's new core type), the resume of the
// background traffic clears the busy mark of the first loader only, and a
// verification started by 1134 drops one more 1134 that waits behind it.
TEST_F(ProgWindowsTest, TheDriverReselectsResumesAndVerifiesItsOpenWindows) {
    driver->openBootWindow(2);
    driver->openKslWindow(1);
    plat::processEvents();
    SBOOT* boot = bootLoaderOf(*driver);
    SBOOT* ksl = kslLoaderOf(*driver);
    ASSERT_NE(boot, nullptr);
    ASSERT_NE(ksl, nullptr);
    EXPECT_EQ(boot->slave(), 2);
    EXPECT_EQ(boot->coreType(), 7);

    std::vector<std::string> vars = flashVariables({2, "A2", 8});
    vars.push_back(xnrfix::varLine("ver_mdp", 0x2E20, 4, 1));
    xnrfix::writeLines(root + "A2/A2.vrs", xnrfix::sortedLines(vars), false);
    driver->loadNetworkDb(true);
    EXPECT_TRUE(plat::processEventsUntil([&] { return boot->coreType() == 8; }, 10000));
    EXPECT_EQ(boot->slave(), 2);
    EXPECT_EQ(ksl->slave(), 1);

    // The busy mark holds scan answers off the mode line; the resume clears
    // it in the first loader only, whose line then follows the slave again.
    driver->waitIdle(1); // no scan answer meanwhile
    boot->setBusy(true);
    ksl->setBusy(true);
    const std::string shown = boot->modeText();
    boot->showModeState(FlashModeBoot, 0x02, 0);
    EXPECT_EQ(boot->modeText(), shown);
    const auto followsBoot = [&](SBOOT* w, int slave) {
        engine->setBoot(slave, true);
        driver->sendNextScanRequest();
        const bool seen =
            plat::processEventsUntil([&] { return w->modeText().rfind("Boot Mode", 0) == 0; }, 10000);
        engine->setBoot(slave, false);
        return seen;
    };
    driver->resume();
    EXPECT_TRUE(ksl->busy());
    EXPECT_TRUE(followsBoot(boot, 2)) << boot->modeText();
    boot->sendMessage(plat::WmClose, 0, 0);
    driver->resume();
    EXPECT_TRUE(followsBoot(ksl, 1)) << ksl->modeText();

    struct ProgVerifyOn {
        ProgVerifyOn() { firmwareVerifyEnabled = true; }
        ~ProgVerifyOn() { firmwareVerifyEnabled = false; }
    } verifyOn;
    std::filesystem::remove(root + "A1/A1.edb"); // a difference opens the window
    driver->verifyDb(0, 31, true);
    FirmWin* w = firmWindowOf(*driver);
    ASSERT_NE(w, nullptr);
    // Each verification reads slave 3's main-program version once.
    const uint32_t verMdp = *engine->addressOf(3, "ver_mdp") & 0xFFFFFF;
    const auto framesOf = [&](int posts) {
        const size_t from = logSize();
        for (int i = 0; i < posts; ++i)
            EXPECT_TRUE(postFirmWinVerify(w->id()));
        plat::processEvents();
        const auto entries = engine->log().entries();
        size_t reads = 0;
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction == sim::Direction::Received && b.size() > 7 && (b[2] & 0x1F) == 3 &&
                (b[3] & ~0x20) == 0 && (static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6]) == verMdp)
                ++reads;
        }
        return reads;
    };
    const size_t once = framesOf(1);
    EXPECT_GT(once, 0u);
    EXPECT_EQ(framesOf(2), once);
    EXPECT_EQ(framesOf(3), 2 * once);
    EXPECT_EQ(framesOf(1), once);
    w->sendMessage(plat::WmClose, 0, 0);
}
