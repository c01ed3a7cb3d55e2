// The main window's flash-page commands against the simulated network: each
// of 2266-2269 and 2315 opens its window once and brings it forward after;
// the open windows hear of link events and of a slave change. Screenshots of the five windows go to the build
// tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/ui/my_xnr.h"
#include "firmware/firmware_services.h"
#include "kestra/main_window.h"
#include "mainwin/service_notice.h"
#include "tests/fixtures/flash_pages_fixture.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/support/quiet_main_par_link.h"

namespace {

class FlashPageCommandsTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        ::setenv(FlashClearValueSetting, "5ac1ea50", 1);
        ASSERT_NO_FATAL_FAILURE(startEngine(flashpagesfix::pagesDb));
        sim::BootFlashTiming timing;
        timing.rebootSilence = std::chrono::milliseconds(0);
        engine->setFlashTiming(-1, timing);
        engine->setBoot(flashpagesfix::PagesMain, true);
        engine->setFlashPageProtected(flashpagesfix::PagesMain,
                                      flashpagesfix::PagesFirst + 9 * flashpagesfix::PagesStep, true);
        std::unique_ptr<myXNR> opened;
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), opened));
        net = opened.get();
        table.setNetwork(net);
        win = std::make_unique<mywindow>(std::move(opened), &table);
        ASSERT_TRUE(win->Create("kestramain", "flash pages", plat::WsOverlappedWindow, {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<QuietMainParLink>(win->id());
        net->setMainWindow(link.get());
        setServiceNoticeSink([this](const std::string& text, uint32_t) { notices.push_back(text); });
    }
    void TearDown() override {
        setServiceNoticeSink({});
        myXNR* left = win ? win->networkObject() : nullptr;
        if (left != nullptr) left->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
        ::unsetenv(FlashClearValueSetting);
    }
    void command(unsigned id) { win->sendMessage(plat::WmCommand, id, 0); }

    myXNR* net = nullptr;
    std::unique_ptr<mywindow> win;
    std::unique_ptr<QuietMainParLink> link;
    std::vector<std::string> notices;
};

} // namespace

TEST_F(FlashPageCommandsTest, CommandsOpenTheFlashPageWindows) {
    struct Case {
        unsigned command;
        int slot;
        const char* title;
        const char* shot;
    };
    const Case cases[] = {
        {CmdBootTables, 0, "Tables", "main_cmd_tables.png"},
        {CmdBootId, 1, "Id + baud rate + CAN + boot delay", "main_cmd_id.png"},
        {CmdBootEthernet, 2, "Ethernet setting", "main_cmd_ethernet.png"},
        {CmdBootProtected, 3, "Protected firmware name set", "main_cmd_firmname.png"},
        {CmdFlashStructure, 4, "Flash memory", "main_cmd_flash_map.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        command(c.command);
        SBOOT* w = win->loaderWindow(c.slot);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->text(), c.title);
        EXPECT_EQ(w->slave(), flashpagesfix::PagesMain);
        ASSERT_TRUE(plat::processEventsUntil([&] { return w->modeState() == ModeStateBoot; }, 5000));
        // A second command brings the same window forward.
        command(c.command);
        EXPECT_EQ(win->loaderWindow(c.slot), w);
        if (c.command == 2315) {
            auto* map = static_cast<FLASH*>(w);
            EXPECT_TRUE(plat::processEventsUntil([&] { return map->pages()[9].protection != 0; }, 5000));
            EXPECT_EQ(map->pages()[9].band, 1);
        }
        plat::processEvents();
        EXPECT_TRUE(w->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + c.shot));
    }
    EXPECT_TRUE(notices.empty());

    // Link event 8 reaches every open window; a slave change re-reads them.
    plat::processEvents();
    win->notifyLoaders();
    for (const Case& c : cases)
        EXPECT_EQ(win->loaderWindow(c.slot)->modeState(), ModeStateNetworkChanged);
    auto* id = static_cast<LOADID*>(win->loaderWindow(1));
    id->recordField(0)->setText("");
    win->refreshLoaders();
    EXPECT_EQ(id->recordField(0)->text, "0"); // the erased record read again

    // A window the user closes goes whole (the leak checker watches) and
    // its slot with it; the command opens a new one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        win->loaderWindow(c.slot)->sendMessage(plat::WmClose, 0, 0);
        EXPECT_EQ(win->loaderWindow(c.slot), nullptr);
    }
    plat::processEvents();
    command(CmdBootId);
    ASSERT_NE(win->loaderWindow(1), nullptr);
    EXPECT_TRUE(win->loaderWindow(1)->alive());
    EXPECT_EQ(win->loaderWindow(1)->text(), "Id + baud rate + CAN + boot delay");
}
