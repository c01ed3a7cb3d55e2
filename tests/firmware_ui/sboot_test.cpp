// The loader frame under the offscreen platform, in front of the simulated
// controller: its settings file, the slave field, the mode line and the
// button masks, the keys, and a load through the frame's own message area.
#include "firmware/sboot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "firmware/core/loader_settings.h"
#include "platform/gui/draw_record.h"
#include "platform/sys/user_prompt.h"
#include "tests/firmware/flash_support.h"
#include "toolkit/settings.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

using namespace flashtest;

namespace {

constexpr const char* SbootTestSettings = "mbdpwin.sav";

class SbootTest : public FlashFixture {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        FlashFixture::SetUp();
        // The window waits on real time: the firmware's erases end on it too.
        engine->setFirmwareClock({});
    }
    void TearDown() override {
        window.reset();
        FlashFixture::TearDown();
        ::unsetenv("XNR_SAV");
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
    }
    void open() {
        window = std::make_unique<SBOOT>(0, LoaderBackground, driver.get(), &slot);
        window->settingsFile = SbootTestSettings;
        slot = window.get();
        ASSERT_EQ(window->create("bootdialog", "Loader", plat::WsOverlappedWindow | plat::WsVisible,
                                 {100, 100, 550, 480}),
                  1);
        window->flash().setClearValue(TestClearValue);
        plat::processEvents();
    }
    // The scan answers stay away: the test says what the slave's mode is.
    void quietScan() { driver->removeScanEntry(window.get()); }
    void writeSettings(int slave, const std::vector<std::string>& files, int32_t count) {
        LoaderSettings s;
        s.slave = slave;
        s.recentFiles = files;
        std::string bytes = formatLoaderSettings(s);
        bytes.replace(48, 4, std::string(reinterpret_cast<const char*>(&count), 4));
        std::ofstream(dir.path() + "/" + SbootTestSettings, std::ios::binary) << bytes;
    }
    std::string readSettings() {
        std::ifstream in(dir.path() + "/" + SbootTestSettings, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void enterSlave(const std::string& text) {
        window->slaveField()->setText(text);
        window->sendMessage(LoaderMsgSlaveEnter, 0, 0);
    }
    size_t resets(size_t from) {
        const auto entries = engine->log().entries();
        const uint32_t at = *engine->addressOf(SlaveNormal, "sw_reset") & 0xFFFFFF;
        size_t n = 0;
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction == sim::Direction::Received && b.size() > 7 &&
                (b[3] == 1 || b[3] == 3) && (static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6]) == at)
                ++n;
        }
        return n;
    }

    SBOOT* slot = nullptr;
    std::unique_ptr<SBOOT> window;
    plat::ScriptedPrompt prompt;
};

} // namespace

TEST_F(SbootTest, SettingsFileAndSlaveField) {
    // A count of 41 restores the slave but no files.
    writeSettings(5, {}, 41);
    open();
    EXPECT_EQ(window->slave(), 5);
    EXPECT_TRUE(window->recentFiles().empty());
    // Closing writes placement, slave and a count of 0: 52 bytes.
    window->sendMessage(plat::WmClose, 0, 0);
    EXPECT_EQ(slot, nullptr);
    std::string bytes = readSettings();
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(bytes.substr(44), std::string("\x05\0\0\0\0\0\0\0", 8));
    window.reset();

    writeSettings(0, {"/a/M7.edb", "/b/M7.edb"}, 2);
    open();
    quietScan();
    EXPECT_EQ(window->fileFieldText(), "/a/M7.edb");
    EXPECT_EQ(window->recentFiles().size(), 2u);
    struct Case {
        const char* text;
        int slave;
        const char* file; // the file field afterwards
    };
    const Case cases[] = {
        {"32", 0, "/a/M7.edb"},
        {"-1", 0, "/a/M7.edb"},
        {"3", 3, "flashdb/B2/B2.edb"},
        {"letters", 0, "flashdb/M7/M7.edb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        enterSlave(c.text);
        EXPECT_EQ(window->slave(), c.slave);
        EXPECT_TRUE(window->fileFieldText().ends_with(c.file)) << window->fileFieldText();
    }
    // Equal files collapse into one row at the top.
    window->setFileField("/a/M7.edb");
    EXPECT_EQ(window->recentFiles().front(), "/a/M7.edb");
    EXPECT_EQ(std::count(window->recentFiles().begin(), window->recentFiles().end(), "/a/M7.edb"), 1);
    window->sendMessage(plat::WmClose, 0, 0);
    bytes = readSettings();
    ASSERT_EQ(bytes.size(), 52u + 140u * window->recentFiles().size());
    EXPECT_EQ(bytes.substr(52, 10), std::string("/a/M7.edb\0", 10));
}

TEST_F(SbootTest, ARecentFileWithAControlCharacterIsLeftOutAndNamed) {
    writeSettings(4, {"/a/M7.edb", "/b/\x01.edb"}, 2);
    std::vector<std::string> lines;
    setSettingsNoticeSink([](const std::string&) {}); // takes the reports of earlier files
    setSettingsNoticeSink([&](const std::string& line) { lines.push_back(line); });
    open();
    setSettingsNoticeSink({});
    EXPECT_EQ(window->slave(), 4);
    EXPECT_EQ(window->recentFiles(), std::vector<std::string>{"/a/M7.edb"});
    EXPECT_EQ(lines, std::vector<std::string>{"Settings file '" + settingsFilePath(SbootTestSettings) +
                                              "': recent file is not valid; its default is used"});
}

TEST_F(SbootTest, ModeLineButtonMasksAndKeys) {
    open();
    quietScan();
    plat::processEvents();
    // Ten identical answers redraw the mode line once.
    const int before = window->modeLineUpdates;
    for (int i = 0; i < 10; ++i) {
        window->showModeState(FlashModeNormal, 0x10, 0);
        plat::processEvents();
    }
    EXPECT_EQ(window->modeLineUpdates, before + 1);
    EXPECT_TRUE(window->modeText().starts_with("Normal mode")) << window->modeText();
    struct Case {
        int mode;
        bool boot, normal, file, compare;
    };
    const Case cases[] = {
        {FlashModeBoot, true, true, true, true},
        {FlashModeNormal, true, false, true, true},
        {FlashModeError, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        window->showModeState(c.mode, 0x10, c.mode == FlashModeError ? 101 : 0);
        plat::processEvents();
        EXPECT_EQ(window->buttonEnabled(0), c.boot);
        EXPECT_EQ(window->buttonEnabled(1), c.normal);
        EXPECT_EQ(window->buttonEnabled(2), c.file);
        EXPECT_EQ(window->buttonEnabled(7), c.compare);
    }
    EXPECT_TRUE(window->modeText().starts_with("Read Fail")) << window->modeText();

    // "b" in the focused slave field is typed into it; without the focus it
    // resets the slave into boot mode.
    size_t from = logSize();
    window->sendMessage(plat::WmLButtonDown, 0, plat::makeLParam(70, 175));
    ASSERT_EQ(window->focusedField(), 0);
    window->sendMessage(plat::WmChar, 'b', 0);
    EXPECT_NE(window->slaveField()->text.find('b'), std::string::npos);
    EXPECT_EQ(resets(from), 0u);
    window->sendMessage(plat::WmLButtonDown, 0, plat::makeLParam(300, 300));
    ASSERT_EQ(window->focusedField(), -1);
    window->sendMessage(plat::WmChar, 'b', 0);
    EXPECT_TRUE(comtest::waitUntil([&] { return resets(from) == 1; }));
}

// Every row of a full message area shows whole, its underscores and
// descenders too: the next row's background does not paint over them, and
// the last row ends inside the client area.
TEST_F(SbootTest, MessageRowsShowWholeWithTheirDescenders) {
    plat::startDrawRecord();
    open();
    quietScan();
    for (int r = 0; r < LoaderMessageRows; ++r)
        window->printRow(r % 2 == 0 ? "KSL: servo_prog, Size 304" : "gjpqy_" + std::to_string(r), "", "", 0,
                         0, 0);
    window->invalidate(true);
    window->updateWindow();
    const plat::Rect client = window->clientRect();
    int rows = 0;
    for (const plat::DrawnText& t : plat::drawnTexts(window->backingStore())) {
        if (t.text.rfind("KSL: servo_prog", 0) != 0 && t.text.rfind("gjpqy_", 0) != 0) continue;
        SCOPED_TRACE(t.text + " at " + std::to_string(t.ink.top));
        ++rows;
        EXPECT_TRUE(t.covered.empty()) << "drawn over by " << t.coveredBy << " from " << t.covered.top;
        EXPECT_EQ(t.shown, t.ink);
        EXPECT_LE(t.ink.bottom, client.bottom);
    }
    EXPECT_EQ(rows, LoaderMessageRows);
    plat::stopDrawRecord();
}

TEST_F(SbootTest, LoadThroughTheFrameAndScreenshot) {
    open();
    engine->setBoot(SlaveNormal, true);
    ASSERT_TRUE(plat::processEventsUntil([&] { return window->modeState() == FlashModeBoot; }, 5000));
    const auto words = testWords(3000, 2);
    const std::string path = root + "M7/M7.edb";
    writeText(path, imageText({words, "M7main"}));
    window->setFileField(path);
    window->flash().setCompareAfterLoad(true);
    EXPECT_EQ(window->flash().loadFile(LoadKindMdp, window->fileFieldText(), "edb", false, true), 1);
    // The compare after the load starts the message area afresh.
    bool compared = false;
    for (int r = 0; r < LoaderMessageRows; ++r)
        compared = compared || window->messageText(r, 0) == "Compare ended successfully";
    EXPECT_TRUE(compared);
    ASSERT_FALSE(window->recentFiles().empty());
    EXPECT_EQ(window->recentFiles().front(), path);
    plat::processEvents();
    window->updateWindow();
    const plat::Bitmap shot = window->grab();
    ASSERT_FALSE(shot.isNull());
    const std::filesystem::path out = std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "sboot_after_load.png";
    ASSERT_TRUE(shot.save(out.string()));
    EXPECT_EQ(shot.pixel(440, 300), LoaderBackground);
    // The window picture beside the mode line.
    ASSERT_TRUE(window->hasPicture());
    EXPECT_NE(shot.pixel(LoaderWidth - 70 + LoaderPictureSize / 2, 140 + LoaderPictureSize / 2),
              LoaderBackground);
    // The compare's bar: its own place and colour, hidden at the end.
    const ProgBar* bar = window->progressBar();
    EXPECT_EQ(bar->rect.top, LoaderHeight - 45 + window->messageRowsGrowth());
    EXPECT_EQ(bar->barColour, FlashProgressCompare);
    EXPECT_FALSE(window->progressShown());
    // Every control of the frame answers its tool-tip request with its text.
    EXPECT_EQ(window->slotButton(0)->toolTip(), "Switch slave to BOOT mode");
    EXPECT_EQ(window->slotButton(7)->toolTip(), "Compare each word of file against flash memory page");
    EXPECT_EQ(window->toolTipRequest(LoaderCmdBootAccess), "Enable access to boot protected pages");
    // "Normal" sends the slave back after the load.
    window->sendMessage(plat::WmCommand, plat::makeWParam(LoaderCmdNormal, 0), 0);
    EXPECT_TRUE(plat::processEventsUntil([&] { return window->modeState() == FlashModeNormal; }, 5000));
    EXPECT_FALSE(engine->isBoot(SlaveNormal));
}
