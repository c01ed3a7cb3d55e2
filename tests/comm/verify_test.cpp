// Firmware verification against the simulated controller network in-process:
// attribute blocks seeded at the ends of the flash areas, load files with
// their attribute lines in the database directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "comhand_support.h"
#include "comm/firmware_verify.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t VerifyStorever = 0x2400;

class VerifyFakeUi : public FirmwareVerifyUi {
  public:
    void openProgress(COMHAND&, bool visible) override { progressVisible = visible; }
    void showSlave(int slave, int attempt) override { shown.emplace_back(slave, attempt); }
    bool checkAbort() override { return abortAfter >= 0 && static_cast<int>(shown.size()) > abortAfter; }
    void closeProgress() override { ++closed; }
    bool verifyWindowOpen() const override { return false; }
    void openVerifyWindow(COMHAND&) override { ++opened; }

    bool progressVisible = false;
    std::vector<std::pair<int, int>> shown;
    int abortAfter = -1;
    int closed = 0;
    int opened = 0;
};

FirmwareAttributes verifyAttributes(const std::string& name, uint32_t checksum) {
    FirmwareAttributes a;
    std::strncpy(a.name, name.c_str(), sizeof a.name - 1);
    a.checksum = checksum;
    a.size = 0x800 + checksum % 7;
    a.day = 14;
    a.month = 12;
    a.year = 2026;
    a.hour = 10;
    a.minute = 20;
    a.second = 30;
    return a;
}

std::string verifyLine(const FirmwareAttributes& a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "//KSL_VERSION: %s %08x %u %d %d %d %d %d %d\n", a.name, a.checksum,
                  a.size, a.day, a.month, a.year, a.hour, a.minute, a.second);
    return buf;
}

class VerifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        firmwareVerifyEnabled = true;
        resetFiles();
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        db = std::make_unique<XnrDataBase>(root);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        setFirmwareVerifyUi(&ui);
        driver->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        ui = VerifyFakeUi{};
    }
    void TearDown() override {
        driver.reset();
        setFirmwareVerifyUi(nullptr);
        firmwareVerifyEnabled = false;
    }

    // The standard database with "storever" for slave 0, and no load files.
    void resetFiles() {
        root = xnrfix::writeStandardDb(dir.path(), false);
        auto vars = xnrfix::xVariables();
        vars.push_back(xnrfix::varLine("storever", VerifyStorever, 4, 60));
        xnrfix::writeLines(root + "X/X.vrs", xnrfix::sortedLines(vars), false);
        std::filesystem::remove_all(root + std::string(BootNameTables[BootTableA][7]));
        for (const char* f : {"X/X.edb", "X/X_c.etf", "X/X_a.etf"})
            std::filesystem::remove(root + f);
        if (db) std::filesystem::remove(filePath(4));
    }

    // Seeds slave 0's block of program kind p and writes the same attribute
    // line into every file compared with it.
    void seed(int p, const FirmwareAttributes& block, const FirmwareAttributes& file) {
        uint16_t half[20];
        packFirmwareAttributes(half, block);
        uint32_t words[10];
        for (int i = 0; i < 10; ++i)
            words[i] = half[2 * i] | static_cast<uint32_t>(half[2 * i + 1]) << 16;
        engine->poke(0, db->flashRegion(0, p), words);
        for (int k = 0; k < FirmwareFileKinds; ++k)
            if (FirmwareFileProgramKind[static_cast<size_t>(k)] == p)
                appendLine(filePath(k), verifyLine(file));
    }
    void seedAll() {
        for (int p = 0; p < FirmwareBlockKinds; ++p)
            seed(p, verifyAttributes("img" + std::to_string(p), 0x1000 + static_cast<uint32_t>(p)),
                 verifyAttributes("img" + std::to_string(p), 0x1000 + static_cast<uint32_t>(p)));
    }
    std::string filePath(int k) {
        std::string boot(BootNameTables[BootTableA][7]);
        std::string p;
        switch (k) {
        case 0:
            return root + boot + "/" + boot + ".edb";
        case 1:
            return root + boot + "/" + std::string(BootNameTables[BootTableG][7]) + ".etf";
        case 2:
            return root + "X/X.edb";
        case 3:
            return root + "X/X.vrs";
        case 4:
            db->slaveProgFile(0, "txt", p);
            return p;
        case 5:
            db->userFilePath(0, "vrs", p);
            return p;
        case 6:
            db->userFilePath(0, "lbl", p);
            return p;
        case 7:
            db->userFilePath(0, "msg", p);
            return p;
        case 8:
            return root + "X/X_c.etf";
        default:
            return root + "X/X_a.etf";
        }
    }
    static void appendLine(const std::string& path, const std::string& line) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::app | std::ios::binary) << line;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    VerifyFakeUi ui;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<XnrDataBase> db;
    std::unique_ptr<TestDriver> driver;
};

} // namespace

TEST_F(VerifyTest, TheFirstOpenVerifiesTheNetwork) {
    // Slave 0's files are missing: every present kind is marked unreadable
    // and slave 0 counts an error.
    driver.reset();
    ui = VerifyFakeUi{};
    driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    driver->applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    EXPECT_EQ(driver->firmwareResultMask(0), 0x55555u);
    EXPECT_EQ(driver->firmwareFileMask(0), 0x3FFu);
    EXPECT_EQ(driver->firmwareResult(0).files[2].path, root + "X/X.edb");
    EXPECT_GE(driver->statusCount(StatVerifyErrors), 1u);
    EXPECT_TRUE(ui.progressVisible);
    EXPECT_EQ(ui.closed, 1);
    EXPECT_EQ(ui.opened, 1);
}

TEST_F(VerifyTest, ComparesBlocksWithFiles) {
    struct Case {
        const char* name;
        int kind; // program kind whose file differs (-1: none)
        FirmwareAttributes block, file;
        uint32_t resultMask, fileMask;
        uint32_t errors;
    };
    FirmwareAttributes same = verifyAttributes("img1", 0x1001);
    FirmwareAttributes seconds = same;
    seconds.second = 31;
    FirmwareAttributes longName = verifyAttributes("abcdefghijklmnopqrst", 0x1003);
    const Case cases[] = {
        {"all equal", -1, {}, {}, 0, 0, 0},
        // Only the seconds differ in the MDP files (file kinds 2 and 3).
        {"seconds differ", 1, same, seconds, 1u << 5 | 1u << 7, 1u << 2 | 1u << 3, 1},
        // The block keeps 15 characters of a 20-character name.
        {"20-character name", 3, longName, longName, 1u << 17, 1u << 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFiles();
        for (int p = 0; p < FirmwareBlockKinds; ++p) {
            const FirmwareAttributes a =
                verifyAttributes("img" + std::to_string(p), 0x1000 + static_cast<uint32_t>(p));
            if (p == c.kind)
                seed(p, c.block, c.file);
            else
                seed(p, a, a);
        }
        driver->verifyDb(0, 0, false);
        EXPECT_EQ(driver->firmwareResultMask(0), c.resultMask);
        EXPECT_EQ(driver->firmwareFileMask(0), c.fileMask);
        EXPECT_EQ(driver->statusCount(StatVerifyErrors), c.errors);
        EXPECT_EQ(ui.opened > 0, c.errors > 0);
        ui = VerifyFakeUi{};
    }
    const FirmwareCheckResult r = driver->firmwareResult(0);
    EXPECT_STREQ(r.slaveBlocks[firmwareBlockIndex(3)].name, "abcdefghijklmno");
    EXPECT_STREQ(r.fileAttributes[8].name, "abcdefghijklmnopqrst");
}

TEST_F(VerifyTest, WordCoreSkipsItsFpgaKinds) {
    const uint32_t errors = driver->statusCount(StatVerifyErrors);
    driver->verifyDb(5, 5, true);
    const FirmwareCheckResult r = driver->firmwareResult(5);
    for (int k : {1, 8, 9}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.files[static_cast<size_t>(k)].result, 0);
        EXPECT_EQ(r.fileAttributes[static_cast<size_t>(k)].checksum, 0u);
        EXPECT_EQ(driver->firmwareResultMask(5) >> (2 * k) & 3u, 0u);
    }
    // Its boot firmware and program files are missing: marked, not counted
    // (interactive), and the window asked for.
    EXPECT_NE(driver->firmwareResultMask(5) & 1u, 0u);
    EXPECT_EQ(driver->statusCount(StatVerifyErrors), errors);
    EXPECT_EQ(ui.opened, 1);
}

TEST_F(VerifyTest, NoSupportReadsTheBlockFromStorever) {
    seedAll();
    // The first block read (program kind 1) answers "No Support".
    engine->addFault({0, sim::CmdReadBlockHigh, sim::FaultKind::Error, 101, 1});
    const FirmwareAttributes mdp = verifyAttributes("img1", 0x1001);
    uint16_t half[20];
    packFirmwareAttributes(half, mdp);
    uint32_t words[10];
    for (int i = 0; i < 10; ++i)
        words[i] = half[2 * i] | static_cast<uint32_t>(half[2 * i + 1]) << 16;
    engine->poke(0, VerifyStorever + 10 * 1, words);
    engine->poke(0, db->flashRegion(0, 1), std::vector<uint32_t>(10, 0)); // the flash block is not it
    engine->log().clear();
    driver->verifyDb(0, 0, false);
    EXPECT_EQ(driver->firmwareResultMask(0), 0u);
    bool readStorever = false;
    for (const auto& e : engine->log().entries())
        if (e.direction == sim::Direction::Received && e.bytes[3] == sim::CmdReadBlock &&
            (static_cast<uint32_t>(e.bytes[4]) << 16 | e.bytes[5] << 8 | e.bytes[6]) == VerifyStorever + 10)
            readStorever = true;
    EXPECT_TRUE(readStorever);
}

TEST_F(VerifyTest, SilentSlaveIsTriedThreeTimes) {
    engine->addFault({0, -1, sim::FaultKind::NoAnswer, 0, -1});
    engine->log().clear();
    driver->verifyDb(0, 0, false);
    EXPECT_EQ(ui.shown, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}}));
    // Each try is one block read, repeated up to "Try Again" (2 here) unless
    // the link's recovery refuses the repeat.
    EXPECT_GE(engine->log().countReceived(sim::CmdReadBlockHigh), 3u);
    EXPECT_LE(engine->log().countReceived(sim::CmdReadBlockHigh), 3u * 2u);
    const FirmwareCheckResult r = driver->firmwareResult(0);
    EXPECT_STREQ(r.notRespondText, "Slave  0 ( X )  not respond");
    EXPECT_NE(r.errorText[0], 0);
    EXPECT_EQ(driver->firmwareResultMask(0), FirmwareBlocksUnread);
    EXPECT_EQ(driver->statusCount(StatVerifyErrors), 1u);
    EXPECT_EQ(ui.opened, 1);
}

// A driver whose link recovery after a silent answer concerns slave 0 alone:
// the network-wide pause, whose refusals use up tries without a frame, is
// left out, so every try of a read is one frame on the line.
class VerifyOneSlaveRecoveryDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    // The receive thread calls onLinkEvent: close before this part goes.
    ~VerifyOneSlaveRecoveryDriver() override { closeCommunication(); }
    void onLinkEvent(int flag, int code, int) override { TestDriver::onLinkEvent(flag, code, 0); }
};

// The attribute read gives up after at most 8 tries whatever "Try Again"
// says, and leaves the shared setup as it was.
TEST_F(VerifyTest, AttributeReadTriesAtMostEightTimes) {
    seedAll();
    // The setup is given before the link opens (the driver's threads read it).
    const auto openWith = [&](int tryAgain) {
        driver.reset();
        driver = std::make_unique<VerifyOneSlaveRecoveryDriver>(1, "", root, dir.file("com.sav"),
                                                                dir.file("wddb.sav"));
        ComSetupRecord s = fastSetup(ModeRs232);
        s.tryAgain = tryAgain;
        s.answerTimeoutMs = 50; // only the silent tries wait it out
        driver->applyComSetup(s);
        firmwareVerifyEnabled = false; // no verification at the open
        const int rc = driver->openCommunication(std::make_unique<SimInProcLink>(*engine));
        firmwareVerifyEnabled = true;
        return rc;
    };
    ASSERT_EQ(openWith(2), 0);
    FirmwareAttributes block;
    int32_t bootFlag = 0;
    // A read of the block goes out in one or more pieces: frames per try.
    engine->log().clear();
    ASSERT_EQ(driver->readFirmwareAttributes(0, 1, block, bootFlag), 1);
    const unsigned perTry = static_cast<unsigned>(engine->log().countReceived(sim::CmdReadBlockHigh));
    ASSERT_GE(perTry, 1u);
    struct Case {
        const char* name;
        int tryAgain;
        unsigned silentTries;
        int result;
        unsigned tries;
    };
    const Case cases[] = {
        {"20 is lowered to 8: eight silent tries fail the read", 20, 8, 0, 8},
        {"the eighth try is still made", 20, 7, 1, 8},
        {"a lower setting stays", 3, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(openWith(c.tryAgain), 0);
        engine->clearFaults();
        engine->addFault({0, sim::CmdReadBlockHigh, sim::FaultKind::NoAnswer, 0,
                          static_cast<int>(c.silentTries * perTry)});
        engine->log().clear();
        block = FirmwareAttributes{};
        EXPECT_EQ(driver->readFirmwareAttributes(0, 1, block, bootFlag), c.result);
        EXPECT_EQ(engine->log().countReceived(sim::CmdReadBlockHigh), c.tries * perTry);
        EXPECT_EQ(driver->activeSetup().tryAgain, c.tryAgain);
        if (c.result == 1) {
            EXPECT_STREQ(block.name, "img1");
        }
    }
}

TEST_F(VerifyTest, WindowAndStop) {
    // No named slave in the range: the window opens (show-window switch on).
    driver->verifyDb(10, 12, false);
    EXPECT_EQ(ui.opened, 1);
    EXPECT_TRUE(ui.shown.size() == 3);
    firmwareVerifyShowWindow = false;
    ui = VerifyFakeUi{};
    driver->verifyDb(10, 12, false);
    EXPECT_EQ(ui.opened, 0);
    firmwareVerifyShowWindow = true;
    // Stopping ends the whole verification at once.
    ui = VerifyFakeUi{};
    ui.abortAfter = 0;
    engine->log().clear();
    driver->verifyDb(0, 31, false);
    EXPECT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(engine->log().countReceived(), 0u);
    EXPECT_EQ(ui.closed, 1);
    // Nothing happens for a range outside the network, nor while verification is off.
    ui = VerifyFakeUi{};
    driver->verifyDb(32, 33, false);
    firmwareVerifyEnabled = false;
    driver->verifyDb(0, 31, false);
    firmwareVerifyEnabled = true;
    EXPECT_TRUE(ui.shown.empty());
}

// A network loaded from its database, as simctl serves it: every slave runs
// the images of the database, so the verification after the start finds
// nothing to show; the demo's two slaves, and the test database's four with
// the load images the fixture writes. An image rebuilt in the database
// afterwards is found to differ.
TEST(VerifyLoadedTest, SlavesRunTheImagesOfTheirDatabase) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string demo = dir.file("demo-db") + "/";
    std::filesystem::copy(std::string(KESTRA_TEST_FIXTURES) + "/../../resources/demo-db", demo,
                          std::filesystem::copy_options::recursive);
    const std::string standard = xnrfix::writeStandardDb(dir.file("standard"), false);
    xnrfix::writeLoadImages(standard);
    VerifyFakeUi ui;
    struct Registered {
        explicit Registered(VerifyFakeUi& ui) {
            setFirmwareVerifyUi(&ui);
            firmwareVerifyEnabled = true;
        }
        ~Registered() {
            setFirmwareVerifyUi(nullptr);
            firmwareVerifyEnabled = false;
        }
    } registered(ui);
    struct Case {
        const char* name;
        std::string root;
        std::vector<int> slaves;
    };
    const Case cases[] = {{"the test database", standard, {0, 1, 3, 5}}, {"the demo database", demo, {0, 1}}};
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<TestDriver> driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.reset();
        ui = VerifyFakeUi{};
        std::vector<sim::SlaveSpec> specs;
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(c.root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        sim::putLoadedBlocks(specs, *engine);
        driver = std::make_unique<TestDriver>(1, "", c.root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        // The open verified the network.
        EXPECT_EQ(ui.closed, 1);
        EXPECT_EQ(ui.opened, 0);
        EXPECT_EQ(driver->statusCount(StatVerifyErrors), 0u);
        for (int s : c.slaves) {
            SCOPED_TRACE(s);
            EXPECT_EQ(driver->firmwareResultMask(s), 0u);
            // Every slave has a boot program, whose block is there.
            EXPECT_NE(driver->firmwareResult(s).slaveBlocks[firmwareBlockIndex(LoadKindBdp)].checksum, 0u);
        }
    }
    EXPECT_EQ(driver->firmwareResult(0).slaveBlocks[firmwareBlockIndex(LoadKindKsl)].name,
              std::string("servo_prog"));

    // The demo's I/O slave's main program rebuilt (its attribute line changes).
    std::string image;
    {
        std::ifstream in(demo + "io/io.edb");
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = image.rfind(" 10 30 0");
    ASSERT_NE(at, std::string::npos);
    image.replace(at, 8, " 11 30 0");
    std::ofstream(demo + "io/io.edb", std::ios::binary | std::ios::trunc) << image;
    driver->verifyAll();
    EXPECT_EQ(driver->firmwareResultMask(1), 1u << (2 * 2 + 1));
    EXPECT_EQ(driver->statusCount(StatVerifyErrors), 1u);
    EXPECT_EQ(ui.opened, 1);
}
