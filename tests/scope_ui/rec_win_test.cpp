// The data-collection windows offscreen, in front of the simulated recorder
// network in process: the rows follow the slave's recorder and offer its
// variable names while typing, the variable list fills and refuses, ".rcw"
// files keep the window where it is, F5 starts and stops a recording that
// writes its files, and the tab container adds and closes tabs but keeps a
// recording one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "comm/xnr_database.h"
#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "scope/rec_win.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

std::string recWinTestRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit(); // the rows' font
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = xnrfix::writeRecorderDb(dir.path());
        // Slave 1's recorder holds 8 variables.
        const std::string pvrs = root + "P/P.vrs";
        std::string text = recWinTestRead(pvrs);
        const size_t at = text.find("rvar_addr 00002300 04 00000010");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 30, "rvar_addr 00002300 04 00000008");
        std::ofstream(pvrs, std::ios::binary) << text;
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        setRecordServices(&recordWindowServices());
    }
    void TearDown() override {
        if (driver != nullptr) driver->closeRecordSessions();
        driver.reset();
        setRecordServices(nullptr);
        ::unsetenv("XNR_SAV");
    }
    RecWin* open(int session) {
        auto* w = dynamic_cast<RecWin*>(driver->openRecordWindow(0, true, session));
        if (w != nullptr) w->session().directory = dir.path();
        return w;
    }
    void shot(plat::Window& w, const std::string& name) {
        w.invalidate(true);
        w.updateWindow();
        std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
        EXPECT_TRUE(w.grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
    }
    bool waitIdle(RecWin& w) {
        return plat::processEventsUntil([&] { return !w.recording() && !w.session().active(); }, 30000);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<TestDriver> driver;
};

} // namespace

TEST_F(RecWinTest, RowsFollowTheRecorderAndTheListFillsUp) {
    RecWin* w = open(0);
    ASSERT_NE(w, nullptr);
    struct Case {
        int slave;
        int rows;
    };
    for (const Case c : {Case{1, 8}, Case{0, 16}, Case{7, 16}}) { // slave 7 is not defined
        SCOPED_TRACE(c.slave);
        EXPECT_EQ(w->setSlave(c.slave), 1);
        EXPECT_EQ(w->rowLimit(), c.rows);
        EXPECT_EQ(w->shownRows(), c.rows);
    }
    EXPECT_EQ(w->setSlave(32), 0);
    EXPECT_EQ(w->setSlave(1), 1);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(w->addVariable(r % 2 == 0 ? "pos" : "cnt", 0), 0);
    EXPECT_EQ(w->addVariable("fpos", 0), 1);
    EXPECT_EQ(w->session().line(0).text, RecListFullText);
    // A new list: the first call empties it.
    EXPECT_EQ(w->addVariable("fpos", 1), 0);
    EXPECT_EQ(w->rowText(0), "fpos");
    EXPECT_EQ(w->rowText(1), "");
    // Type letters: a 64-bit variable on a slave without "REC64BIT" in red.
    ASSERT_EQ(w->addVariable("big", 0), 0);
    plat::Colorref colour = 1;
    EXPECT_FALSE(w->rowLetter(0, colour).empty());
    EXPECT_EQ(colour, 0u);
    const std::string big = w->rowLetter(1, colour);
    EXPECT_TRUE(big == "L" || big == "D") << big;
    EXPECT_EQ(colour, RecLetterRed);
}

// The rate labels follow the Samples field (rounded, at least 10), the Rate
// field (at least 1) and the base rate of the window's slave; the recording
// time turns to minutes at one minute.
TEST_F(RecWinTest, RateLabelsFollowTheFieldsAndTheSlave) {
    RecWin* w = open(0);
    ASSERT_NE(w, nullptr);
    struct Case {
        int slave;
        const char* samples;
        const char* rate;
        RecRateTexts shown;
    };
    const Case cases[] = {
        {0, "50000", "20", {"1000 Hz", "1 msec", "Fr=20000/rate=", "50 sec"}},
        {0, "59999.6", "20", {"1000 Hz", "1 msec", "Fr=20000/rate=", "1:0.00 min"}},
        {0, "5", "0", {"20000 Hz", "0.05 msec", "Fr=20000/rate=", "0.0005 sec"}},
        {1, "65500", "10", {"1000 Hz", "1 msec", "Fr=10000/rate=", "1:5.50 min"}},
        {1, "1000000", "30", {"333.333 Hz", "3 msec", "Fr=10000/rate=", "50:0.00 min"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.samples) + " " + c.rate);
        ASSERT_EQ(w->setSlave(c.slave), 1);
        w->edit(RecFieldSamples).setText(c.samples);
        w->edit(RecFieldRate).setText(c.rate);
        w->windowProc(plat::WmCommand, plat::makeWParam(RecFieldRate, plat::EnChange), 0);
        const RecRateTexts t = w->rateTexts();
        EXPECT_EQ(t.hz, c.shown.hz);
        EXPECT_EQ(t.msec, c.shown.msec);
        EXPECT_EQ(t.base, c.shown.base);
        EXPECT_EQ(t.time, c.shown.time);
    }
}

// Up and down in an entry field move the focus to the previous or next
// enabled field, wrapping, past the disabled condition fields; the variable
// rows offer the slave's names while typing (below); the buttons
// carry their tool tips; the connection label says what the link is; the
// window's slave list and Sessions menu (ids above 16 bits) reach it.
TEST_F(RecWinTest, FieldFocusNameRowsToolTipsConnectionLabelAndMenus) {
    RecWin* w = open(0);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->setSlave(1));
    w->setForeground();
    ASSERT_TRUE(plat::processEventsUntil([&] { return w->isVisible(); }, 10000));
    // The fields in order: Samples, Rate, (conditions off), Slave, 8 rows.
    // The keys of the drawn rows arrive at the window itself.
    std::vector<unsigned> order;
    unsigned at = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(recordWindowKey(w->id(), plat::WmKeyDown, plat::VkDown)) << i;
        const unsigned from = at;
        ASSERT_TRUE(plat::processEventsUntil(
            [&] { return w->focusedField() != 0 && w->focusedField() != from; }, 10000))
            << i;
        at = w->focusedField();
        order.push_back(at);
    }
    EXPECT_EQ(order[0], unsigned{RecFieldSamples});
    EXPECT_EQ(order[3], RecFieldFirstRow + 0);
    EXPECT_EQ(order[11], order[0]) << "wraps after the last row";
    EXPECT_EQ(std::set<unsigned>(order.begin(), order.end()).size(), 11u) << "2 + Slave + 8 rows";
    ASSERT_TRUE(recordWindowKey(w->id(), plat::WmKeyDown, plat::VkUp));
    EXPECT_TRUE(plat::processEventsUntil([&] { return w->focusedField() == order[10]; }, 10000));
    EXPECT_FALSE(recordWindowKey(w->button(RecCmdStart).id(), plat::WmKeyDown, plat::VkDown))
        << "a button keeps its keys";

    const std::pair<unsigned, const char*> tips[] = {
        {RecCmdCircular, "Enable circular mode"},
        {RecCmdSync, "Trigger record start by run KSL func \"RecordSync\""},
        {RecCmdStart, "Start record"},
        {RecCmdGraph, "Open graph plot view(Ctrl+G)"},
        {RecCmdTopmost, "Put record window always in top"},
    };
    for (const auto& [id, tip] : tips) {
        SCOPED_TRACE(id);
        EXPECT_EQ(w->button(id).toolTip(), tip);
    }
    std::string connection;
    driver->connectionText(connection);
    EXPECT_FALSE(connection.empty());
    EXPECT_EQ(w->connectionLabel(), connection);
    shot(*w, "rec_win_fields.png");

    // The variable rows are name fields: a click focuses a row, typing lists
    // the names of the window's slave (or of the slave typed before '^')
    // that begin with the text, a choice from the list completes the row and
    // the variables are checked again; a wrong slave number lists nothing;
    // while recording the rows take no clicks.
    ASSERT_NE(w->nameList(), nullptr);
    VarList* row = w->rowField(2);
    ASSERT_NE(row, nullptr);
    const auto click = [&](int x, int y) { w->windowProc(plat::WmLButtonDown, 0, plat::makeLParam(x, y)); };
    const auto type = [&](const std::string& text) {
        for (char c : text)
            w->windowProc(plat::WmChar, static_cast<plat::WParam>(static_cast<unsigned char>(c)), 0);
    };
    const auto listed = [&] {
        std::vector<std::string> rows;
        for (int i = 0; i < w->nameList()->count(); ++i) {
            std::string t;
            w->nameList()->getText(i, t);
            rows.push_back(t);
        }
        return rows;
    };
    click(row->left + 20, row->top + 8);
    ASSERT_EQ(w->focusedField(), RecFieldFirstRow + 2);
    struct Case {
        const char* typed;
        std::vector<std::string> rows; // empty: the list is hidden
        int choose;
        const char* result;
    };
    const Case cases[] = {
        {"p", {"page0", "pos"}, 1, "pos"}, // slave 1 "P" has no "pp"
        {"0^p", {"0^page0", "0^pos", "0^pp"}, 2, "0^pp"},
        {"rp", {"rp_fifo", "rp_trs"}, 1, "rp_trs"},
        {"40^p", {}, -1, "40^p"},
        {"zz", {}, -1, "zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        row->setText("");
        type(c.typed);
        if (!c.rows.empty()) {
            EXPECT_EQ(listed(), c.rows);
        }
        EXPECT_EQ(w->nameList()->isVisible(), !c.rows.empty());
        if (c.choose >= 0)
            w->windowProc(NameListChoiceMessage, static_cast<plat::WParam>(c.choose),
                          static_cast<plat::LParam>(w->nameList()->prefixLength));
        EXPECT_EQ(w->rowText(2), c.result);
    }
    // The choice is checked at once: the row shows its type letter.
    row->setText("");
    type("f");
    w->windowProc(NameListChoiceMessage, 0, static_cast<plat::LParam>(w->nameList()->prefixLength));
    EXPECT_EQ(w->rowText(2), "fpos");
    plat::Colorref colour = 1;
    EXPECT_FALSE(w->rowLetter(2, colour).empty()) << "checked after the choice";
    // Enter takes the entry and hides the list.
    type("\r");
    EXPECT_FALSE(w->nameList()->isVisible());
    // A click elsewhere lets the row go.
    click(8, 8);
    EXPECT_EQ(w->focusedField(), 0u);

    // While it records the rows take no clicks.
    w->session().directory = dir.path();
    ASSERT_EQ(w->addVariable("pos", 1), 0);
    w->onStart();
    ASSERT_TRUE(w->recording()) << w->session().errorText();
    click(row->left + 20, row->top + 8);
    EXPECT_EQ(w->focusedField(), 0u);
    EXPECT_EQ(row->enabled, 0);
    w->requestStop();
    ASSERT_TRUE(waitIdle(*w));
    EXPECT_EQ(row->enabled, 1);

    w->sendMessage(plat::WmCommand, RecSessionsMenuBase + 1000 + 0, 0);
    EXPECT_EQ(w->slave(), 0) << "the slave list's choice";
    w->sendMessage(plat::WmCommand, RecSessionsMenuBase + 100, 0);
    ASSERT_NE(driver->recordSessions().table(), nullptr) << "Sessions tab...";
    EXPECT_EQ(w->container(), dynamic_cast<RecTab*>(driver->recordSessions().table()));
}

TEST_F(RecWinTest, RcwFileKeepsThePositionAndTakesTheRest) {
    RecWin* w = open(0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->addVariable("pos", 1), 0);
    const std::string rcw = dir.file("setup.rcw");
    w->moveWindow({100, 120, 100 + w->windowRect().width(), 120 + w->windowRect().height()});
    ASSERT_EQ(w->saveSettingsFile(rcw), 0);
    EXPECT_EQ(std::filesystem::file_size(rcw), RecWinFileBytes);
    ASSERT_EQ(w->setSlave(1), 1);
    w->addVariable("cnt", 1);
    const plat::Rect moved{300, 200, 300 + w->windowRect().width(), 200 + w->windowRect().height()};
    w->moveWindow(moved);
    const plat::Rect before = w->windowRect();
    ASSERT_EQ(w->loadSettingsFile(rcw), 0);
    EXPECT_EQ(w->windowRect().left, before.left);
    EXPECT_EQ(w->windowRect().top, before.top);
    EXPECT_EQ(w->slave(), 0);
    EXPECT_EQ(w->rowText(0), "pos");
    EXPECT_EQ(w->rowLimit(), 16);
    // The session's own file is written when the window closes.
    w->sendMessage(plat::WmClose);
    EXPECT_EQ(driver->recordSessions().window(0), nullptr);
    EXPECT_EQ(std::filesystem::file_size(dir.file("rec_win0.sav")), RecWinFileBytes);
}

TEST_F(RecWinTest, F5StartsThenStopsAndTheFilesAreWritten) {
    RecWin* w = open(0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->addVariable("pos", 1), 0);
    ASSERT_EQ(w->addVariable("cnt", 0), 0);
    w->windowProc(plat::WmKeyDown, plat::VkF5, 0);
    ASSERT_TRUE(w->recording()) << w->session().errorText();
    EXPECT_TRUE(w->busy());
    // While it records the window does not close.
    w->sendMessage(plat::WmClose);
    EXPECT_EQ(driver->recordSessions().window(0), w);
    w->windowProc(plat::WmKeyDown, plat::VkF5, 0);
    ASSERT_TRUE(waitIdle(*w));
    EXPECT_TRUE(std::filesystem::exists(dir.file("gtvo.rec")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("ksrec00_1.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("ksrec00_2.dat")));
    shot(*w, "rec_win.png");
}

TEST_F(RecWinTest, TabsAddCloseAndARecordingTabStays) {
    RecTab* t = dynamic_cast<RecTab*>(driver->openRecordTable(0, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tabs(), std::vector<int>{0});
    ASSERT_TRUE(t->addTab());
    ASSERT_TRUE(t->addTab());
    EXPECT_EQ(t->tabs(), (std::vector<int>{0, 1, 2}));
    plat::Menu menu;
    fillRecordSessionsMenu(menu, *driver);
    EXPECT_TRUE(menu.isChecked(RecSessionsMenuBase + 100));
    EXPECT_EQ(menu.itemText(2), "Session A, slave=0.R");
    EXPECT_EQ(menu.itemText(5), "Session D");
    EXPECT_EQ(t->button(RecTabCmdClose).text(), "x");
    EXPECT_EQ(t->button(RecTabCmdClose).toolTip(), "Close this tab");
    EXPECT_EQ(t->button(RecTabCmdAdd).text(), "+");
    EXPECT_EQ(t->button(RecTabCmdAdd).toolTip(), "Add new tab");
    shot(*t, "rec_tab.png");

    // A recording tab refuses to close, and so does the container.
    auto* w = dynamic_cast<RecWin*>(driver->recordSessions().window(2));
    ASSERT_NE(w, nullptr);
    w->session().directory = dir.path();
    ASSERT_EQ(w->addVariable("pos", 1), 0);
    t->select(2);
    w->onStart();
    ASSERT_TRUE(w->recording());
    EXPECT_FALSE(t->closeTab());
    t->sendMessage(plat::WmClose);
    EXPECT_EQ(driver->recordSessions().table(), t);
    w->requestStop();
    ASSERT_TRUE(waitIdle(*w));
    EXPECT_TRUE(t->closeTab());
    EXPECT_EQ(t->tabs(), (std::vector<int>{0, 1}));
    EXPECT_EQ(driver->recordSessions().window(2), nullptr);

    // The container's close writes "rectab.sav" with its two tabs.
    t->sendMessage(plat::WmClose);
    EXPECT_EQ(driver->recordSessions().table(), nullptr);
    const std::string state = recWinTestRead(dir.file(RecTabSettingsFile));
    ASSERT_EQ(state.size(), RecTabFileBytes);
    const RecTabFile f =
        decodeRecTabFile(std::span(reinterpret_cast<const uint8_t*>(state.data()), state.size()));
    EXPECT_EQ(f.tabs, 2);
    EXPECT_EQ(f.sessions[1], 1);
}
