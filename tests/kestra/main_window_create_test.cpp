// Creation of the main window on the simulated network: the "axistest.gui" flags on
// the tool bar and the state lamps, the read rules of "kesstra.sav" and its
// round trip, a start with the menu bar hidden, the menus, and a screenshot
// of the created window for review.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "kestra/command_line_window.h"
#include "kestra/main_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/main_state_files.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/main_window_fixture.h"
#include "toolkit/settings.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using xnrfix::varLine;

// Builds the smallest database the window can start on here: slave 0 "servo" with its model line,
// two variables of axis X and one state, "Xdsbl". The returned root ends in a slash because file
// names are appended to it by plain concatenation. The signature must stay that of the function
// pointer startEngine takes.
std::string writeDb(const std::string& parent) {
    const std::string root = parent + "/create db/";
    xnrfix::writeLines(root + "system.xnr", {"servo 0"}, false);
    xnrfix::writeLines(root + "servo/servo.vrs",
                       xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                                            varLine("Xen", 0x2000, 4, 1), varLine("Xvel_max", 0x2004, 4, 1)}),
                       false);
    xnrfix::writeLines(root + "servo/servo.stt", {"Xdsbl 0 1"}, false);
    return root;
}

// The fixture owns the network object and lends it to the window as a raw pointer, so a test can
// destroy and recreate the window on the same open link. SetUp stops short of creating the window:
// each test first writes the files the start is to read, then calls create().
class MainWindowCreateTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        enterTestDir(); // "axistest.gui" is read from here
        // startEngine and openNetwork use fatal assertions, which return only from the helper
        // itself. The wrapper carries such a failure on to SetUp, so that no network is opened on
        // an engine that was never made.
        ASSERT_NO_FATAL_FAILURE(startEngine(writeDb));
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), net));
        table.setNetwork(net.get());
    }
    // The order follows who points at whom: the window uses the network and the table, the table
    // uses the network, and the link inside the network refers to the engine, which the base class
    // destroys later. This also runs after a failed SetUp, when win or net may still be null.
    void TearDown() override {
        win.reset();
        table.setNetwork(nullptr);
        net.reset();
        leaveTestDir();
    }
    // Whatever the start reads must be on disk before this call. A test that creates a second time
    // resets win first; otherwise the assignment would construct the new window while the old one
    // still exists.
    void create() {
        win = std::make_unique<mywindow>(net.get(), &table);
        ASSERT_TRUE(win->Create("kestramain", "", plat::WsOverlappedWindow, {0, 0, 950, 750}));
        table.setOwner(win.get());
    }
    void writeFile(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // create() reads it. An empty text still leaves an empty file, which is different from no
        // file.
        std::ofstream(dir.file(name)) << text;
    }
    // Counts the lamps that exist, not the ones that are lit or active: a suspended lamp still has
    // its object and counts, an absent one is a null pointer and does not.
    int shownLamps() const {
        int n = 0;
        for (XNROBJ* l : win->stateLamps)
            n += l != nullptr ? 1 : 0;
        return n;
    }

    std::unique_ptr<myXNR> net;
    std::unique_ptr<mywindow> win;
};

// The menu tree as (id, text) in order; popups as (MenuNoId, text). Popups that
// other parts fill are listed but not entered.
void flatten(const plat::Menu& m, std::vector<std::pair<unsigned, std::string>>& out) {
    // Matched against the whole caption, ampersand included. If one of these popups were renamed
    // only in the menu, it would be entered, and its items would upset both the expected menu list
    // and the handler count.
    static const std::set<std::string> foreign{"&Set working directory", "Data collection", "&Watch arrays",
                                               "&Watch All Axes"};
    for (int i = 0; i < m.itemCount(); ++i) {
        // The popup goes into the list before the recursion, so its own items follow it directly.
        // A separator comes out as id 0 with an empty text.
        out.emplace_back(m.itemId(i), m.itemText(i));
        const plat::Menu* sub = m.subMenu(i);
        if (sub != nullptr && foreign.count(m.itemText(i)) == 0) flatten(*sub, out);
    }
}

} // namespace

TEST_F(MainWindowCreateTest, WithoutAxisTestGuiTheFrequencyAnalyzerIsHiddenAndAllLampsShown) {
    create();
    EXPECT_EQ(win->text(), "Quorvex KESTRA 6.13");
    EXPECT_TRUE(win->toolBar.isHidden(CmdTonmap));
    EXPECT_FALSE(win->toolBar.isHidden(CmdKeyboardMode));
    // The count covers separators and hidden buttons too: 30 buttons and 8 separators, with the
    // hidden CmdTonmap among the 30.
    EXPECT_EQ(win->toolBar.buttonCount(), 38);
    EXPECT_EQ(shownLamps(), 24);
    for (XNROBJ* l : win->stateLamps) {
        if (l != nullptr) {
            EXPECT_EQ(l->suspended, 0);
        }
    }
    EXPECT_EQ(win->toolTipText(CmdKeyboardMode), "Keyboard mode, all key go to variable SS1 in controller");
    // The panel's own command ids stay clear of the base's callback commands.
    EXPECT_LT(BaseWndCommandBase + win->callbackCount(), static_cast<int>(mywindow::CmdPanelEn));
    // The axis buttons are built together with the window, but they stay hidden here because no
    // controller has been chosen: create() does not call fillControllerList.
    for (plat::Button* b : win->axisButtons) {
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->isVisible());
    }
}

TEST_F(MainWindowCreateTest, StateLampsTakeTheirRowColourDarkValueAndBlink) {
    create();
    struct Case {
        size_t index;
        const char* label;
        int stateRow, colour, dark, blink;
        bool closedLoopKind;
    };
    const Case cases[] = {{0, "en", 8, 2, 1, 0, false},
                          {3, "SMCL", 10, 2, 0, 0, true},
                          {11, "flt", 3, 1, 0, 1, false},
                          {23, "sim", 55, 3, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The array holds base pointers, so the row, colour and blink fields need the cast down.
        // The dynamic_cast below then tells the closed-loop kind from a plain state lamp.
        auto* lamp = static_cast<STATELAMP*>(win->stateLamps[c.index]);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->row, c.stateRow);
        EXPECT_EQ(lamp->colourIndex, c.colour);
        EXPECT_EQ(lamp->normalValue, c.dark);
        EXPECT_EQ(lamp->blink, c.blink);
        EXPECT_EQ(dynamic_cast<STATELAMPSMCL*>(lamp) != nullptr, c.closedLoopKind);
        ASSERT_NE(lamp->lamp(), nullptr);
        EXPECT_STREQ(lamp->lamp()->label, c.label);
        // With all lamps present the place follows from the index, 18 pixels apart: "SMCL" at
        // index 3 stands at panelTop + 80 + 54, "sim" at index 23 at panelTop + 80 + 414.
        EXPECT_EQ(lamp->lamp()->y, win->panelTop + 80 + 18 * static_cast<int>(c.index));
    }
}

TEST_F(MainWindowCreateTest, AxisTestGuiFlagsHideDisableAndSuspend) {
    // Flags go to the buttons by place, and the comment line takes none: 1, 1, -1 and 0 reach the
    // first four buttons, so -1 falls on CmdReload and 0 on CmdWintvo. Buttons after the fourth
    // get no flag and keep their defaults.
    writeFile("axistest.gui", "5\n<toolbar>\n// comment\n1\n1\n-1\n0\n\n<states>\n0\n-1\n1\n");
    create();
    struct Button {
        unsigned id;
        bool hidden, enabled;
    };
    // Hidden and enabled are separate properties: 0 hides a button but leaves it enabled, while -1
    // keeps it in sight and disables it.
    const Button buttons[] = {{CmdComSetup, false, true},
                              {CmdReload, false, false}, // -1: shown but disabled
                              {CmdWintvo, true, true},   // 0
                              {CmdTonmap, true, true},   // line missing: the default
                              {CmdKeyboardMode, false, true}};
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.id);
        EXPECT_EQ(win->toolBar.isHidden(static_cast<int>(b.id)), b.hidden);
        EXPECT_EQ(win->toolBar.isEnabled(static_cast<int>(b.id)), b.enabled);
    }
    EXPECT_EQ(win->stateLamps[0], nullptr); // "en" absent
    ASSERT_NE(win->stateLamps[1], nullptr); // "run" suspended, and it takes the first place
    EXPECT_NE(win->stateLamps[1]->suspended, 0);
    auto* run = static_cast<STATELAMP*>(win->stateLamps[1]);
    ASSERT_NE(run->lamp(), nullptr);
    // An absent lamp leaves no gap. "run" keeps index 1 in the array but moves up to panelTop +
    // 80, where "en" would stand, instead of panelTop + 98.
    EXPECT_EQ(run->lamp()->y, win->panelTop + 80);
    ASSERT_NE(win->stateLamps[2], nullptr);
    EXPECT_EQ(win->stateLamps[2]->suspended, 0);
    // One fewer than the full 24: only "en" is missing, as the suspended "run" still has its
    // object.
    EXPECT_EQ(shownLamps(), 23);
}

TEST_F(MainWindowCreateTest, SavedPanelHeightIsClampedToTheClientArea) {
    struct Case {
        const char* name;
        int32_t saved;
        int want; // -1: client height minus the border
    };
    const Case cases[] = {{"too high", 5000, -1}, {"too low", 50, 106}, {"in range", 300, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainStateRecord r;
        r.rect = {10, 20, 1000, 600};
        // The record is written before each create(), since the height is read and clamped during
        // the start.
        r.panelHeight = c.saved;
        ASSERT_TRUE(writeMainState(r));
        create();
        EXPECT_EQ(win->panelHeight, c.want < 0 ? 600 - win->borderHeight : c.want);
        // The lower part starts below the panel, but never less than 194 pixels under panelTop
        // (450 - 256). A panel height of 106 therefore gives panelTop + 194, and a height of 300
        // gives panelTop + 300.
        EXPECT_EQ(win->lowerTop, std::max(win->panelTop + win->panelHeight + 256, win->panelTop + 450) - 256);
        win.reset();
    }
}

TEST_F(MainWindowCreateTest, WindowStaysAtLeastItsMinimumWidth) {
    create();
    const plat::Rect r = win->windowRect();
    win->moveWindow({r.left, r.top, r.left + 400, r.bottom});
    plat::processEvents();
    // The minimum applies to the client area, so the frame must be wider than that by the border.
    EXPECT_GE(win->windowRect().width(), mywindow::MinClientWidth + win->borderWidth);
}

TEST_F(MainWindowCreateTest, SavedStateComesBackAtTheNextCreate) {
    create();
    // The border is added so that the client area, not the frame, is asked to be 1000 x 700.
    win->moveWindow({30, 40, 30 + 1000 + win->borderWidth, 40 + 700 + win->borderHeight});
    win->modeFlags = 3;
    win->varTableNumber = 5;
    win->statusBarShown = 0;
    // Both rectangles are taken after the move and before the window is destroyed; the second
    // window is compared with them.
    const plat::Rect frame = win->windowRect();
    const plat::Rect client = win->clientRect();
    win->saveMainState();
    win.reset();
    ASSERT_TRUE(std::filesystem::exists(dir.file("kesstra.sav")));

    create();
    EXPECT_EQ(win->modeFlags, 3u);
    EXPECT_EQ(win->varTableNumber, 5);
    EXPECT_EQ(win->statusBarShown, 0);
    EXPECT_FALSE(win->statusBar.isVisible());
    // The saved rectangle joins the frame's corner with the client's size. For a 1000 x 700 client
    // in a frame at 30, 40 it is {30, 40, 1030, 740}. Mixing up the two sizes would make the
    // window grow or shrink by the border at each restart.
    EXPECT_EQ(win->savedClientRect,
              (plat::Rect{frame.left, frame.top, frame.left + client.width(), frame.top + client.height()}));
    EXPECT_EQ(win->clientRect().width(), client.width());
}

TEST_F(MainWindowCreateTest, HiddenMenuBarStartsWithoutBarButKeepsTheMenu) {
    MainStateRecord r;
    r.menuShown = 0;
    ASSERT_TRUE(writeMainState(r));
    create();
    EXPECT_EQ(win->menuBarShown, 0);
    EXPECT_EQ(plat::menuBar(*win), nullptr);
    // The menu object belongs to the window, not to the bar, so it exists with all seven top-level
    // popups while no bar is attached.
    ASSERT_NE(win->menuBarMenu, nullptr);
    EXPECT_EQ(win->menuBarMenu->itemCount(), 7);
}

TEST_F(MainWindowCreateTest, MenusHoldEveryItemWithItsId) {
    create();
    ASSERT_EQ(plat::menuBar(*win), win->menuBarMenu.get());
    std::vector<std::pair<unsigned, std::string>> got;
    flatten(*win->menuBarMenu, got);
    const unsigned P = plat::MenuNoId;
    // The order is that of flatten: each popup is followed at once by its own items, and depth is
    // not recorded. The four popups filled elsewhere, such as "Data collection", appear as a
    // single row.
    const std::vector<std::pair<unsigned, std::string>> want{
        {P, "&File"},
        {40003, "&Update database"},
        {40095, "&Verify database..."},
        {2290, "&Verify system..."},
        {0, ""},
        {P, "&Set working directory"},
        {2287, "&Registry path update..."},
        {0, ""},
        {P, "&messages to file"},
        {2124, "Start messages history"},
        {2125, "Stop messages history"},
        {2126, "View messages"},
        {0, ""},
        {2127, "Enable KSL command line"},
        {0, ""},
        {2314, "View memory use..."},
        {2315, "Show flash memory structure..."},
        {P, "&Com"},
        {40001, "Set up...\tCtrl+N"},
        {0, ""},
        {40002, "Show com status..."},
        {2224, "Statistics..."},
        {0, ""},
        {2225, "&Open Communication"},
        {2226, "&Close Communication"},
        {0, ""},
        {2227, "&View system ports ..."},
        {0, ""},
        {40090, "&Network explorer ..."},
        {40091, "&Reconnect"},
        {0, ""},
        {2316, "&Ports details..."},
        {P, "&Boot"},
        {2264, "&MDP ...\tCtrl+B"},
        {40093, "&KSL ...\tCtrl+U"},
        {2265, "&ALTERA ..."},
        {2266, "&Tables ..."},
        {2267, "&Id + baud rate + CAN + boot delay..."},
        {2268, "&Ethernet setting..."},
        {2269, "&Protected firmware name..."},
        {0, ""},
        {40092, "Auto load programs..."},
        {0, ""},
        {40011, "Reset controller"},
        {P, "&Tools"},
        {40004, "TVO..."},
        {2286, "Glintor..."},
        {0, ""},
        {40008, "Frequency analyzer..."},
        {2304, "Frequency analyzer junior..."},
        {2305, "Loop constructor..."},
        {0, ""},
        {40006, "Graph plot view...\tCtrl+G"},
        {P, "Data collection"},
        {40007, "Record (Data collection)..."},
        {2284, "Scope...\tF4"},
        {2288, "X-Y Scope..."},
        {0, ""},
        {40022, "Save/Compare parameters ..."},
        {2294, "Save parameters from RAM to file ..."},
        {2295, "Load parameters from file to RAM ..."},
        {0, ""},
        {2285, "Emergancy stop...\tF12"},
        {P, "&View"},
        {P, "&Watch arrays"},
        {P, "&Watch All Axes"},
        {0, ""},
        {2244, "&Speedometer"},
        {2245, "&Step generator"},
        {0, ""},
        {2246, "PG parameter"},
        {2247, "Variables"},
        {0, ""},
        {40013, "Kestra algorithm window\tCtrl+W"},
        {40005, "Message window"},
        {40026, "States window..."},
        {40027, "Tasks window..."},
        {0, ""},
        {P, "Float 32 bit precision"},
        {2324, "Normal"},
        {2325, "High precision display"},
        {P, "&Configuration"},
        {2324, "Axis configuration..."},
        {0, ""},
        {40089, "Encoder..."},
        {2289, "Encoder resoloution setup..."},
        {40029, "Dcbl (commutation)..."},
        {P, "&Help"},
        {40094, "Kestra help...\tF1"},
    };
    // Must be fatal, because the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].second);
        EXPECT_EQ(got[i], want[i]);
    }
    EXPECT_FALSE(win->menuBarMenu->isEnabled(CmdConnect)); // the link is open: only "Close" is offered
    EXPECT_TRUE(win->menuBarMenu->isEnabled(CmdDisconnect));
}

TEST_F(MainWindowCreateTest, TimerZeroTakesTheReloadRequest) {
    create();
    net->setNotifyState(5);
    // The handler is called directly, so the test depends on no real timer. The state must be back
    // at zero afterwards, so that the next tick does not find the same request again.
    win->onTimer0();
    EXPECT_EQ(net->notifyState(), 0);
}

// The network object prints controller messages from its receive thread: the
// pane queues them and prints them on the GUI thread.
TEST_F(MainWindowCreateTest, MessagePaneTakesLinesFromAnotherThread) {
    create();
    ASSERT_NE(win->commandLine, nullptr);
    DrTextWindow* pane = win->commandLine;
    auto shows = [pane](const std::string& text) {
        const TextLines& l = pane->lines();
        for (int i = 0; i < l.lineCount(); ++i) {
            std::string t = l.lineText(i);
            // For a line of blanks only, the search returns npos, and adding 1 wraps it to 0, so
            // the text becomes empty instead of throwing.
            if (t.substr(0, t.find_last_not_of(" \r\n") + 1) == text) return true; // cells are blank-padded
        }
        return false;
    };
    std::thread worker([pane] {
        pane->printLine("first from the link", 0);
        pane->printLine("second from the link", 0);
    });
    // The join comes before any event is processed, so printLine must return without waiting for
    // the GUI thread; otherwise the test would hang here.
    worker.join();
    // Waits for the later line only. The first was queued before it and must be there by then, so
    // it is checked without another wait.
    EXPECT_TRUE(plat::processEventsUntil([&] { return shows("second from the link"); }, 5000));
    EXPECT_TRUE(shows("first from the link"));
}

// A start after a save that left "kesstra.sav" empty says so in the message
// pane (the file is read before the pane exists) and goes on with defaults.
TEST_F(MainWindowCreateTest, AnEmptySettingsFileIsNamedInTheMessagePane) {
    writeFile(MainStateFileName, "");
    create();
    ASSERT_NE(win->commandLine, nullptr);
    const std::string line =
        "Settings file '" + settingsFilePath(MainStateFileName) + "' is damaged; defaults are used";
    // A reference to the pane's own lines, so each poll sees what has been printed since the last
    // one.
    const TextLines& lines = win->commandLine->lines();
    const auto shown = [&] {
        for (int i = 0; i < lines.lineCount(); ++i)
            if (lines.lineText(i).find(line) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(plat::processEventsUntil(shown, 5000));
    // The default height is also expected to pass the clamp to the client area unchanged.
    EXPECT_EQ(win->panelHeight, MainStateRecord().panelHeight);
}

TEST_F(MainWindowCreateTest, ScreenshotOfTheCreatedWindow) {
    create();
    win->show(plat::SwShow);
    plat::processEvents();
    const plat::Bitmap shot = win->grab();
    ASSERT_FALSE(shot.isNull());
    // Does nothing if the directory already exists. A relative path would end up in the temporary
    // directory, which SetUp has made the current one.
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/main_window.png"));
}

// The menus, the tool bar and the dispatch come from one command table: every
// item of the bar's own menus (the foreign popups aside) and every tool-bar
// button has a row with a handler, so no item is joined to its handler by a
// number alone. (The greyed "Axis configuration..." shares the id of
// "Normal" by design and is never enabled.)
TEST_F(MainWindowCreateTest, EveryMenuItemAndToolButtonHasAHandler) {
    create();
    std::vector<std::pair<unsigned, std::string>> items;
    flatten(*win->menuBarMenu, items);
    int handled = 0;
    for (const auto& [id, text] : items) {
        if (id == 0 || id == plat::MenuNoId) continue;
        SCOPED_TRACE(text);
        EXPECT_NE(mywindow::commandRow(id), nullptr);
        ++handled;
    }
    // Guards against a loop that passes because it saw too few items. The 56 are counted by menu
    // row, so id 2324, which occurs twice, counts twice.
    EXPECT_EQ(handled, 56);
    for (const auto& [id, style] : mywindow::toolBarEntries()) {
        if (style == plat::TbStyleSep) continue;
        SCOPED_TRACE(id);
        EXPECT_NE(mywindow::commandRow(static_cast<unsigned>(id)), nullptr);
        EXPECT_FALSE(win->toolTipText(id).empty());
    }
}

// The tool bar's buttons keep their ids, styles and places: the bitmap strip
// gives picture i to the i-th button, and "axistest.gui" flags go by place.
TEST_F(MainWindowCreateTest, ToolBarKeepsItsButtonsInThePicturesOrder) {
    const int S = plat::TbStyleSep, B = plat::TbStyleButton, C = plat::TbStyleCheck;
    const std::vector<std::array<int, 2>> want{
        {40001, B}, {40002, B}, {40003, B}, {40004, B}, {0, S},     {40005, B}, {40006, B}, {0, S},
        {40007, B}, {40008, B}, {40009, C}, {40010, C}, {0, S},     {40011, B}, {0, S},     {40012, B},
        {40013, B}, {0, S},     {40022, B}, {40023, B}, {0, S},     {40024, C}, {40025, C}, {40026, B},
        {40027, B}, {40028, B}, {40029, B}, {40089, B}, {0, S},     {40090, B}, {40091, B}, {40092, B},
        {40093, B}, {0, S},     {40094, B}, {40095, B}, {40096, B}, {40097, B},
    };
    // The table is static and can be compared before any window exists. The count after create()
    // then shows that every entry, separators included, reached the real tool bar.
    EXPECT_EQ(mywindow::toolBarEntries(), want);
    create();
    EXPECT_EQ(win->toolBar.buttonCount(), static_cast<int>(want.size()));
}
