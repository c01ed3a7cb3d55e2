// The flash configuration windows under the offscreen platform in front of
// the simulated controller: the three record pages typed, written, verified
// and read back (from normal and from boot mode), the refusals that must send
// nothing, the id search on a pseudo-terminal, the tables window and the
// flash map. Screenshots go to the build tree.
#include "firmware/flash_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "comm/frames.h"
#include "firmware/core/loader_settings.h"
#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "tests/firmware/flash_support.h"
#include "tests/fixtures/flash_pages_fixture.h"
#include "toolkit/settings.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/transports.h"

namespace {

using namespace std::chrono_literals;
using namespace flashpagesfix;

class FlashPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        ::setenv(FlashClearValueSetting, "5ac1ea50", 1);
        root = pagesDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        sim::BootFlashTiming timing;
        timing.rebootSilence = 0ms;
        timing.eraseBusy = 1ms;
        engine->setFlashTiming(-1, timing);
        for (int s = 0; s < 4; ++s)
            engine->write32(s, *engine->addressOf(s, "SS2"), 1);
        driver =
            std::make_unique<comtest::TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord setup = comtest::fastSetup(ModeRs232);
        driver->applyComSetup(setup);
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    }
    void TearDown() override {
        window.reset();
        driver.reset();
        ::unsetenv(FlashClearValueSetting);
        ::unsetenv("XNR_SAV");
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
    }
    template <class W> W* open(int slave, bool boot) {
        engine->setBoot(slave, boot);
        writeSlave(slave);
        auto w = std::make_unique<W>(&slot, driver.get());
        W* raw = w.get();
        window = std::move(w);
        const uint32_t style = 0x2CA0000u;
        EXPECT_EQ(raw->create("bootdialog", "", style, {100, 100, 550, 480}), 1);
        raw->flash().setClearValue(flashtest::TestClearValue);
        waitMode(boot ? FlashModeBoot : FlashModeNormal);
        return raw;
    }
    // The window's settings file names the slave it opens on.
    void writeSlave(int slave) {
        for (const char* f : {"loadid.sav", "loadip.sav", "loadfirmname.sav", "ptb.sav", "flashwin.sav"}) {
            LoaderSettings s;
            s.slave = slave;
            std::vector<uint8_t> data;
            const std::string bytes = formatLoaderSettings(s);
            std::ofstream(dir.path() + "/" + f, std::ios::binary) << bytes;
        }
    }
    void waitMode(int mode) {
        ASSERT_TRUE(plat::processEventsUntil([&] { return window->modeState() == mode; }, 5000))
            << window->modeState();
    }
    void type(TextButton* f, const std::string& text) {
        ASSERT_NE(f, nullptr);
        f->setText(text);
    }
    // Values written to the slave's variable since `from`.
    std::vector<uint32_t> writes(int slave, const char* name, size_t from) {
        const uint32_t at = *engine->addressOf(slave, name) & 0xFFFFFF;
        std::vector<uint32_t> out;
        const auto entries = engine->log().entries();
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction != sim::Direction::Received || b.size() < 12 || (b[2] & 0x1F) != slave)
                continue;
            if ((b[3] == 1 || b[3] == 3) && (static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6]) == at)
                out.push_back(getFrameWord32(&b[7]));
        }
        return out;
    }
    // Frames since `from` that cleared or wrote flash.
    size_t flashTouches(int slave, size_t from) {
        size_t n = writes(slave, "comclrpage", from).size();
        const auto entries = engine->log().entries();
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction == sim::Direction::Received && b.size() > 4 && (b[2] & 0x1F) == slave &&
                (b[3] == 4 || b[3] == 5))
                ++n;
        }
        return n;
    }
    size_t logSize() { return engine->log().entries().size(); }
    std::vector<uint16_t> flashWords(int slave, uint32_t start, uint32_t count) {
        std::vector<uint16_t> w;
        for (uint32_t i = 0; i < count; ++i)
            w.push_back(engine->flashWord(slave, start, i));
        return w;
    }
    bool printed(const std::string& text) {
        for (int r = 0; r < LoaderMessageRows; ++r)
            if (window->messageText(r, 0) == text) return true;
        return false;
    }
    std::string allMessages() {
        std::string s;
        for (int r = 0; r < LoaderMessageRows; ++r)
            s += window->messageText(r, 0) + "|";
        return s;
    }
    void shot(const char* name) {
        plat::processEvents();
        const std::string path = std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name;
        window->grab().save(path);
    }

    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<comtest::TestDriver> driver;
    SBOOT* slot = nullptr;
    std::unique_ptr<SBOOT> window;
    plat::ScriptedPrompt prompt;
};

} // namespace

// Each record typed, written, verified by checksum and read back equal; from
// normal mode the slave goes to boot mode and back, from boot mode it stays
// there without a reset. Cancel in the confirmation sends nothing.
TEST_F(FlashPagesTest, RecordsWriteVerifyAndReadBack) {
    // Words the firmware-name page keeps before its record.
    const uint32_t namePage = PagesName - 8;
    struct Case {
        const char* name;
        bool boot;
        std::function<LOADFLDATA*()> open;
        std::function<void(LOADFLDATA*)> fill;
        std::function<void(LOADFLDATA*)> check;
    };
    const auto idFill = [&](LOADFLDATA* w) {
        const char* texts[] = {"0", "230400", "115200", "115200", "160", "120", "10"};
        for (int i = 0; i < 7; ++i)
            type(w->recordField(i), texts[i]);
        w->sendMessage(plat::WmCommand, PageCmdThird, 0); // "Standart"
    };
    const auto idCheck = [&](LOADFLDATA* w) {
        const auto words = flashWords(PagesMain, PagesId, 10);
        const std::vector<uint16_t> want = {0, 12, 9, 0, 0x2C00, 0, 0x2400, 9, 25000, 0};
        EXPECT_EQ(words, want);
        EXPECT_EQ(w->recordField(1)->text, "230400");
        EXPECT_EQ(w->recordField(4)->text, "00000160");
        EXPECT_EQ(w->recordField(6)->text, "10");
        EXPECT_EQ(w->recordField(0)->textColour, PageFieldBlue);
    };
    const auto ipFill = [&](LOADFLDATA* w) {
        auto* ip = static_cast<LOADIP*>(w);
        type(ip->portField(0, 0), "192.168.1.10");
        type(ip->portField(0, 1), "502");
        type(ip->portField(0, 2), "1");
        type(ip->portField(0, 3), "00c0 4f12 3450");
        ip->copyPortA();
        type(ip->recordField(16), "00c04f");
        type(ip->recordField(17), "74565");
    };
    const auto ipCheck = [&](LOADFLDATA* w) {
        const auto words = flashWords(PagesMain, PagesIp, 8);
        const std::vector<uint16_t> want = {0x010A, 0xC0A8, 502, 1, 0xC000, 0x124F, 0x5034, 0};
        EXPECT_EQ(words, want);
        EXPECT_EQ(static_cast<LOADIP*>(w)->portField(3, 0)->text, "192.168.1.13");
        EXPECT_EQ(static_cast<LOADIP*>(w)->portField(2, 3)->text, "00c0 4f12 3452 ");
    };
    const auto nameFill = [&](LOADFLDATA* w) {
        type(w->recordField(0), "MAINFW");
        type(w->recordField(1), "KSLFW");
    };
    const auto nameCheck = [&](LOADFLDATA* w) {
        const auto words = flashWords(PagesMain, namePage, 26);
        for (uint16_t i = 0; i < 8; ++i)
            EXPECT_EQ(words[i], 0x1230 + i);
        EXPECT_EQ(words[8], 'M' | 'A' << 8);
        EXPECT_EQ(words[24], 'K' | 'S' << 8);
        EXPECT_EQ(w->recordField(0)->text, "MAINFW");
        EXPECT_EQ(w->recordField(1)->text, "KSLFW");
    };
    const auto seedNamePage = [&] {
        for (uint32_t i = 0; i < 8; i += 2)
            engine->write32(PagesMain, namePage + i, (0x1231u + i) << 16 | (0x1230u + i));
    };
    const Case cases[] = {
        {"id from normal mode", false, [&] { return open<LOADID>(PagesMain, false); }, idFill, idCheck},
        {"Ethernet from normal mode", false, [&] { return open<LOADIP>(PagesMain, false); }, ipFill, ipCheck},
        {"firmware names from boot mode", true,
         [&] {
             seedNamePage();
             return open<LOADFIRMNAME>(PagesMain, true);
         },
         nameFill, nameCheck},
        {"id from boot mode", true, [&] { return open<LOADID>(PagesMain, true); }, idFill, idCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LOADFLDATA* w = c.open();
        ASSERT_NE(w, nullptr);
        c.fill(w);
        // Cancel: nothing reaches the slave's flash.
        size_t from = logSize();
        prompt.queueAnswer(plat::IdCancel);
        EXPECT_EQ(w->sendPage(), 0);
        EXPECT_EQ(flashTouches(PagesMain, from), 0u);
        EXPECT_EQ(writes(PagesMain, "sw_reset", from).size(), 0u);
        prompt.clear();
        from = logSize();
        prompt.queueAnswer(plat::IdOk);
        EXPECT_EQ(w->sendPage(), 1) << allMessages();
        ASSERT_FALSE(prompt.boxes().empty());
        EXPECT_EQ(prompt.boxes()[0].caption, "confirm");
        EXPECT_EQ(prompt.boxes()[0].text, "Load setting to page: " + w->pageName());
        EXPECT_EQ(writes(PagesMain, "comclrpage", from).size(), 1u);
        EXPECT_EQ(engine->isBoot(PagesMain), c.boot);
        EXPECT_EQ(writes(PagesMain, "sw_reset", from).empty(), c.boot);
        // The temporary unprotect was lifted and ended around the write.
        const std::vector<uint32_t> lift = {5, 6};
        std::vector<uint32_t> flCom = writes(PagesMain, "fl_com", from);
        std::erase_if(flCom, [](uint32_t v) { return v != 5 && v != 6; });
        EXPECT_EQ(flCom, lift);
        c.check(w);
        if (std::string(c.name) == "id from normal mode") shot("flash_page_id.png");
        if (std::string(c.name) == "Ethernet from normal mode") shot("flash_page_ip.png");
        if (std::string(c.name) == "firmware names from boot mode") shot("flash_page_firmname.png");
        window.reset();
    }
}

// Writes that must not clear anything: a record outside every listed page on
// a core whose id page is not the fallback, records off their page starts,
// and a refusal of the core-type check, which still ends the unprotect and
// returns the slave to normal mode.
TEST_F(FlashPagesTest, RefusedWritesClearNothingAndRestoreTheSlave) {
    struct Case {
        const char* name;
        std::function<LOADFLDATA*()> open;
        const char* line;
    };
    const Case cases[] = {
        {"id record outside every page on core 6", [&] { return open<LOADID>(PagesOdd, false); },
         "The record's address is in no flash page of the slave: nothing written"},
        {"Ethernet record 16 units into its page", [&] { return open<LOADIP>(PagesOdd, false); },
         "The record is 16 words into page1, where a write cannot put it: nothing written"},
        {"firmware name 32 units into its page", [&] { return open<LOADFIRMNAME>(PagesOdd, false); },
         "The record is 32 words into page2, where a write cannot put it: nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LOADFLDATA* w = c.open();
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < w->recordFieldCount(); ++i)
            if (w->recordField(i)->text.empty()) type(w->recordField(i), "1");
        if (auto* ip = dynamic_cast<LOADIP*>(w)) {
            for (int p = 0; p < 4; ++p) {
                type(ip->portField(p, 0), "10.0.0.1");
                type(ip->portField(p, 3), "000000000001");
            }
        }
        const size_t from = logSize();
        prompt.clear();
        EXPECT_EQ(w->sendPage(), 0);
        EXPECT_TRUE(printed(c.line)) << allMessages();
        EXPECT_TRUE(prompt.boxes().empty());
        EXPECT_EQ(flashTouches(PagesOdd, from), 0u);
        EXPECT_EQ(writes(PagesOdd, "sw_reset", from).size(), 0u);
        window.reset();
    }

    // The id page's questions before anything is sent: a typed id of 40 is
    // stored as 31 and asks because it is not the window's slave; fast rates
    // on both ports ask, and a core below 10 then refuses 1375000.
    {
        const auto fillId = [&](LOADFLDATA* w, const char* id, const char* a, const char* b) {
            const char* texts[] = {id, a, b, "115200", "160", "120", "10"};
            for (int i = 0; i < 7; ++i)
                type(w->recordField(i), texts[i]);
        };
        LOADFLDATA* w = open<LOADID>(PagesMain, false);
        fillId(w, "40", "115200", "115200");
        prompt.clear();
        prompt.queueAnswer(plat::IdCancel);
        size_t from = logSize();
        EXPECT_EQ(w->sendPage(), -2);
        ASSERT_EQ(prompt.boxes().size(), 1u);
        EXPECT_EQ(prompt.boxes()[0].caption, "Warnning");
        EXPECT_EQ(prompt.boxes()[0].text, "Slave id different from current one\nContinue?");
        EXPECT_EQ(w->image()[0], 31);
        EXPECT_EQ(w->recordField(0)->text, "31");
        EXPECT_EQ(flashTouches(PagesMain, from), 0u);
        window.reset();
        w = open<LOADID>(PagesOld, false);
        fillId(w, "3", "921600", "1375000");
        prompt.clear();
        prompt.queueAnswer(plat::IdOk);
        from = logSize();
        EXPECT_EQ(w->pageFromFields(1), 1);
        ASSERT_EQ(prompt.boxes().size(), 2u);
        EXPECT_EQ(prompt.boxes()[0].caption, "Warnning");
        EXPECT_EQ(prompt.boxes()[0].text.rfind("Port A,B both are configured to more then 115200", 0), 0u);
        EXPECT_EQ(prompt.boxes()[1].caption, "Error");
        EXPECT_EQ(prompt.boxes()[1].text, "This controller not suppurt this baudrate");
        EXPECT_EQ(flashTouches(PagesOld, from), 0u);
        window.reset();
    }

    // The core-type check refuses (the boot firmware is another core's).
    const uint32_t at = loadKindRow(8, LoadKindBdp)->end + 12;
    uint32_t values[4] = {};
    std::memcpy(values, "qvbdp_c03", 9);
    engine->poke(PagesMain, at, values);
    LOADFLDATA* w = open<LOADFIRMNAME>(PagesMain, false);
    type(w->recordField(0), "A");
    type(w->recordField(1), "B");
    const size_t from = logSize();
    prompt.queueAnswer(plat::IdOk);
    EXPECT_EQ(w->sendPage(), 0);
    EXPECT_EQ(flashTouches(PagesMain, from), 0u);
    std::vector<uint32_t> flCom = writes(PagesMain, "fl_com", from);
    std::erase_if(flCom, [](uint32_t v) { return v != 5 && v != 6; });
    EXPECT_EQ(flCom, (std::vector<uint32_t>{5, 6}));
    EXPECT_FALSE(engine->isBoot(PagesMain));
    EXPECT_EQ(writes(PagesMain, "sw_reset", from).size(), 1u);
}

// The id search on a pseudo-terminal: slave 5 answers only at the rate its id
// record names (460800); the search finds it there and keeps that rate. Stop
// and Esc end a search; a search nobody answers says "Not Found" and leaves
// the link at the last rate it tried.
TEST_F(FlashPagesTest, IdSearchOnAPtyFindsTheSlaveAtItsRate) {
    const std::string searchRoot = dir.path() + "/searchdb/";
    unsigned at = 0x2000;
    std::vector<std::string> v = pagesBootVars(at, 2);
    v.push_back(xnrfix::varLine(xnrfix::modelId(7), 0x2F00, 4, 1));
    v.push_back(xnrfix::varLine("page0", PagesId, 4, 1));
    v.push_back(xnrfix::varLine("IDDATAADDR", PagesId, 4, 1));
    xnrfix::writeLines(searchRoot + "S5/S5.vrs", xnrfix::sortedLines(v), false);
    xnrfix::writeLines(searchRoot + "S5/prog/user_.lbl", {}, false);
    xnrfix::writeLines(searchRoot + "S5/prog/user_.msg", {}, false);
    xnrfix::writeLines(searchRoot + "system.xnr", {"// search", "S5 5 prog"}, false);
    std::vector<sim::SlaveSpec> searchSpecs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(searchRoot, searchSpecs, error)) << error;
    sim::SimEngine searchEngine(searchSpecs);
    searchEngine.write32(5, PagesId, 13u << 16 | 5u); // id 5, port A at 460800
    sim::PtyServer pty(searchEngine, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM9", pty.path().c_str(), 1);
    comtest::TestDriver net(1, "", searchRoot, dir.file("com2.sav"), dir.file("wddb2.sav"));
    ComSetupRecord setup = comtest::fastSetup(ModeRs232);
    setup.comPort = 9;
    setup.baudIndex = 8;
    setup.answerTimeoutMs = 150;
    setup.tryAgain = 0;
    net.applyComSetup(setup);
    ASSERT_EQ(net.openCommunication(), 0);
    SBOOT* searchSlot = nullptr;
    LOADID w(&searchSlot, &net);
    ASSERT_EQ(w.create("bootdialog", "", 0x2CA0000u, {100, 100, 550, 480}), 1);

    EXPECT_EQ(w.searchIdAndBaud(), 1);
    EXPECT_EQ(w.slave(), 5);
    EXPECT_EQ(net.activeSetup().baudIndex, 12);
    EXPECT_EQ(w.slotButton(9)->text(), "Search ID");
    EXPECT_FALSE(net.slaveIdSearch()); // the link recovery re-arms the slaves again
    EXPECT_FALSE(w.operationRunning());
    EXPECT_EQ(w.recordField(0)->text, "5");
    EXPECT_EQ(w.recordField(1)->text, "460800");

    // From now on the slave answers nothing.
    searchEngine.addFlashFault({5, sim::FlashFaultKind::LinkDrop, -1, -1, 1, 0});
    struct Case {
        const char* name;
        unsigned msg;
        plat::WParam wParam;
    };
    const Case stops[] = {{"Stop", plat::WmCommand, PageCmdSecond}, {"Esc", plat::WmKeyDown, plat::VkEscape}};
    for (const Case& c : stops) {
        SCOPED_TRACE(c.name);
        plat::postMessage(w.id(), c.msg, c.wParam, 0);
        EXPECT_EQ(w.searchIdAndBaud(), 0);
        EXPECT_FALSE(w.searching());
    }
    EXPECT_EQ(w.searchIdAndBaud(), 0);
    bool notFound = false;
    for (int r = 0; r < LoaderMessageRows; ++r)
        notFound = notFound || w.messageText(r, 0) == "Not Found";
    EXPECT_TRUE(notFound);
    EXPECT_EQ(net.activeSetup().baudIndex, 13); // the last rate tried
    w.sendMessage(plat::WmClose, 0, 0);
    net.closeCommunication();
    pty.close();
    ::unsetenv("COM9");
}

// The tables window offers the free pages only, keeps its selection over a
// slave change while it stays free, and loads, verifies and compares a table.
TEST_F(FlashPagesTest, TablesWindowOffersFreePagesAndLoadsATable) {
    PTB* w = open<PTB>(PagesMain, true);
    ASSERT_NE(w, nullptr);
    const auto rows = w->rows();
    const auto offered = [&](const std::string& text) {
        return std::find(rows.begin(), rows.end(), text) != rows.end();
    };
    EXPECT_TRUE(offered("page40[4096],  axerrmap"));
    EXPECT_TRUE(offered("page1[4096], -"));
    for (const char* use : {"Id data", "IP data", "save/load", "KSL"})
        for (const auto& r : rows)
            EXPECT_EQ(r.find(use), std::string::npos) << r;
    EXPECT_EQ(rows.front(), "page1[4096], -");
    EXPECT_EQ(w->selectedPage(), 1);
    EXPECT_EQ(w->pageField()->text, "page1[4096], -");

    // A picked row; a slave where it is not free takes the first free page,
    // back on a slave where it is free it stays.
    w->pageList()->select(1);
    w->sendMessage(PageCmdPagePicked, 0, 0);
    EXPECT_EQ(w->selectedPage(), 2);
    w->slaveField()->setLong(PagesOdd);
    w->sendMessage(LoaderMsgSlaveEnter, 0, 0);
    EXPECT_EQ(w->selectedPage(), 2);
    w->pageList()->select(2);
    w->sendMessage(PageCmdPagePicked, 0, 0);
    EXPECT_EQ(w->selectedPage(), 3);
    w->slaveField()->setLong(PagesMain);
    w->sendMessage(LoaderMsgSlaveEnter, 0, 0);
    waitMode(FlashModeBoot);
    EXPECT_EQ(w->selectedPage(), 3);

    // A row without "[" names no page.
    w->pageList()->setRow(0, "no page here");
    w->pageList()->select(0);
    w->takeSelectedPage();
    EXPECT_EQ(w->selectedPage(), -1);
    EXPECT_EQ(w->loadTable(true, false, {}), -2);
    w->refreshSlave();
    EXPECT_EQ(w->selectedPage(), 1);
    w->pageList()->select(2);
    w->sendMessage(PageCmdPagePicked, 0, 0);
    EXPECT_EQ(w->selectedPage(), 3);

    const auto words = flashtest::testWords(300, 7);
    const std::string file = dir.file("table.dat");
    flashtest::writeText(file, flashtest::imageText({words, "table"}));
    w->setFileField(file);
    size_t from = logSize();
    prompt.queueAnswer(plat::IdCancel);
    EXPECT_EQ(w->loadTable(true, false, {}), -1);
    EXPECT_EQ(flashTouches(PagesMain, from), 0u);
    prompt.queueAnswer(plat::IdOk);
    EXPECT_EQ(w->loadTable(true, false, {}), 1) << allMessages();
    EXPECT_EQ(flashWords(PagesMain, PagesFirst + 3 * PagesStep, 300), words);
    w->compareWithFlash();
    EXPECT_EQ(w->flash().compareResult(), CompareOk) << allMessages();
    shot("flash_tables.png");
}

// The flash map of 50 pages: window height, wheel, the band cascade, the
// "protect" button, the protection commands in the log, the poll following a
// change made in the controller, the double-address heads and the cores
// without protection.
TEST_F(FlashPagesTest, FlashMapShowsAndProtectsPages) {
    engine->setBoot(PagesMain, true);
    writeSlave(PagesMain);
    auto map = std::make_unique<FLASH>(&slot, driver.get());
    FLASH* w = map.get();
    window = std::move(map);
    ASSERT_EQ(w->create("bootdialog", "Flash memory", 0x2CE0000u, {100, 100, 600, 500}), 1);
    waitMode(FlashModeBoot);
    ASSERT_EQ(w->pages().size(), 50u);
    EXPECT_EQ(w->clientRect().bottom, 730);
    EXPECT_EQ(w->visibleRows(), 40);
    EXPECT_EQ(w->sizeText(), "Fl memory size= 1024 kw");
    EXPECT_EQ(w->columnHead(1), "Start(s)");
    EXPECT_EQ(w->pages()[32].bank, 1u);
    EXPECT_EQ(w->pages()[31].bank, 0u);
    // The second bank's rows are written in brown, their use text in dark
    // blue; the first bank's in black.
    {
        plat::processEvents();
        const plat::Bitmap picture = w->grab();
        const auto rowHas = [&](int row, int x0, int x1, plat::Colorref colour) {
            const int top = 128 + 15 * row;
            for (int y = top; y < top + 15; ++y)
                for (int x = x0; x < x1; ++x)
                    if (picture.pixel(x, y) == colour) return true;
            return false;
        };
        const plat::Colorref brown = plat::rgb(120, 40, 0), darkBlue = plat::rgb(0, 0, 100);
        EXPECT_TRUE(rowHas(32, 80, 390, brown));
        EXPECT_FALSE(rowHas(31, 80, 390, brown));
        EXPECT_TRUE(rowHas(31, 80, 390, plat::rgb(0, 0, 0)));
        EXPECT_TRUE(rowHas(32, 395, 520, darkBlue));
        EXPECT_FALSE(rowHas(32, 395, 520, brown));
    }
    // The user sizes the height only: the table keeps its width.
    {
        const plat::Rect r = w->windowRect();
        w->moveWindow({r.left, r.top, r.right + 120, r.bottom - 150});
        plat::processEvents();
        EXPECT_EQ(w->clientRect().right, 625);
        EXPECT_EQ(w->clientRect().bottom, 580);
        EXPECT_EQ(w->visibleRows(), 30);
        w->moveWindow(r);
        plat::processEvents();
        EXPECT_EQ(w->visibleRows(), 40);
    }
    const auto wheel = [&](int delta) {
        w->sendMessage(plat::WmMouseWheel, static_cast<plat::WParam>(static_cast<uint16_t>(delta)) << 16, 0);
    };
    wheel(-120);
    EXPECT_EQ(w->firstRow(), 7);
    wheel(-120);
    EXPECT_EQ(w->firstRow(), 10);
    wheel(240);
    EXPECT_EQ(w->firstRow(), 0);

    // Unchecking one page of a band unchecks its sector; band -1 pages stand alone.
    const auto click = [&](int page, bool on) {
        w->pageBox(page)->setChecked(on);
        w->sendMessage(plat::WmCommand, static_cast<plat::WParam>(PageCmdPagePicked + page), 0);
    };
    for (int i = 8; i < 12; ++i)
        click(i, true);
    EXPECT_TRUE(w->slotButton(10)->isEnabled());
    click(9, false);
    for (int i = 8; i < 12; ++i)
        EXPECT_FALSE(w->pageBox(i)->isChecked()) << i;
    EXPECT_FALSE(w->slotButton(10)->isEnabled());

    // "protect": unprotect all (fl_com 4), then protect each checked page (3).
    click(20, true);
    click(21, true);
    size_t from = logSize();
    w->sendMessage(plat::WmCommand, PageCmdThird, 0);
    std::vector<uint32_t> flCom = writes(PagesMain, "fl_com", from);
    std::erase_if(flCom, [](uint32_t v) { return v != 3 && v != 4; });
    EXPECT_EQ(flCom, (std::vector<uint32_t>{4, 3, 3}));
    std::vector<uint32_t> pages = writes(PagesMain, "pagenum", from);
    for (uint32_t& p : pages)
        p &= 0xFFFFFF;
    EXPECT_EQ(pages, (std::vector<uint32_t>{(PagesFirst + 20 * PagesStep) & 0xFFFFFF,
                                            (PagesFirst + 21 * PagesStep) & 0xFFFFFF}));
    EXPECT_TRUE(engine->flashPageProtected(PagesMain, PagesFirst + 21 * PagesStep));
    EXPECT_NE(w->pages()[20].protection, 0u);
    EXPECT_TRUE(w->pageBox(21)->isChecked());

    // Protection changed in the controller: the poll follows.
    engine->setFlashPageProtected(PagesMain, PagesFirst + 30 * PagesStep, true);
    EXPECT_TRUE(plat::processEventsUntil([&] { return w->pages()[30].protection != 0; }, 5000));
    shot("flash_map.png");

    // A double-address core and a core without protection commands.
    window.reset();
    engine->setBoot(PagesDouble, true);
    writeSlave(PagesDouble);
    map = std::make_unique<FLASH>(&slot, driver.get());
    w = map.get();
    window = std::move(map);
    ASSERT_EQ(w->create("bootdialog", "Flash memory", 0x2CE0000u, {100, 100, 600, 500}), 1);
    EXPECT_EQ(w->columnHead(1), "Start(l)");
    EXPECT_EQ(w->columnHead(2), "End(l)");
    EXPECT_EQ(w->pages()[0].size, 2 * 0x1000);
    window.reset();
    engine->setBoot(PagesOld, true);
    writeSlave(PagesOld);
    map = std::make_unique<FLASH>(&slot, driver.get());
    w = map.get();
    window = std::move(map);
    ASSERT_EQ(w->create("bootdialog", "Flash memory", 0x2CE0000u, {100, 100, 600, 500}), 1);
    waitMode(FlashModeBoot);
    prompt.clear();
    from = logSize();
    w->sendMessage(plat::WmCommand, PageCmdFourth, 0);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Not support");
    EXPECT_NE(prompt.boxes()[0].text.find("not support protect/unprotect"), std::string::npos);
    EXPECT_TRUE(writes(PagesOld, "fl_com", from).empty());
}
