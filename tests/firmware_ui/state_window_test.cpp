// The state window against the simulated network behind the program's
// network object: the grid, its display modes and menus, the controller's
// state pushes, Ctrl+click and its refusal, the tip, Ctrl+C, the settings
// file, and refreshes asked from another thread while the window draws.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "comm/xnr_answer_router.h"
#include "firmware/firmware_services.h"
#include "platform/gui/controls.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/sim_frame.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using xnrfix::varLine;

// These numbers must match the lines "S 0" and "N 1" that stateTestDb writes to system.xnr;
// StateTestLink also reports slave 0 as the current one.
constexpr int stateTestSlave = 0;
constexpr int stateTestEmptySlave = 1;
// The grey of a cell whose status word counts as not received. It differs from rgb(80, 90, 90),
// which marks a received but inactive state, so a test can tell the two apart.
constexpr uint32_t stateTestSilver = plat::rgb(192, 192, 192);

// Slave 0 "S": three status words; "run" (type 0x23, inverted by its mode),
// "flt" (type 0x10), "pe" in word 2; word 1 has no named state.
// Slave 1 "N": no state file.
std::string stateTestDb(const std::string& parent) {
    // The trailing slash matters: the file names below are appended to root directly, and the
    // fixture hands the same string to the simulator and to the network object, so both read one
    // database.
    const std::string root = parent + "/statedb/";
    xnrfix::writeLines(root + "system.xnr", {"S 0", "N 1"}, false);
    // Both slaves get the same variables, so the missing state file is what sets slave 1 apart.
    for (const char* name : {"S", "N"})
        xnrfix::writeLines(root + name + "/" + name + ".vrs",
                           xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                                                varLine("status_bak", 0x2030, 4, 3)}),
                           false);
    // Fields are name, state number, id, type and mode, then an optional comment. The state number
    // is decimal and counts bits across the words: 33 = 2 * 16 + 1 is bit 1 of word 2. Type and
    // mode are hexadecimal, so "23 80" reads back as type 0x23 and mode 0x80; "pe" gives no mode.
    xnrfix::writeLines(root + "S/S.stt",
                       {"run 0 7 23 80 // drive running", "flt 3 9 10 00 // drive fault", "pe 33 11 02"},
                       false);
    return root;
}

// Queues the network object's notices for the window instead of calling it directly. They take
// effect only when the GUI thread processes events, which is why the tests wait for a colour with
// waitFor() after a push.
class StateTestPoster : public WindowPoster {
  public:
    bool post(XnrWindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        return plat::postMessage(window, message, wParam, lParam);
    }
};

// The main window as the network object sees it: it names the state window.
class StateTestLink : public MainParLink {
  public:
    // Both values stay 0 until open() has created the state window. They are atomic because the
    // network object may ask for them from a thread other than the GUI thread that sets them.
    std::atomic<XnrWindowId> window{0};
    std::atomic<int> words{0};
    XnrWindowId windowId() const override { return 0; }
    XnrWindowId stateWordWindow() const override { return window.load(); }
    int stateWordWindowCount() const override { return words.load(); }
    XnrWindowId taskListWindow() const override { return 0; }
    int currentSlave() const override { return 0; }
    void requestStateRefresh() override {}
    void updateTitle() override {}
    void notifyLoaders() override {}
    void logControllerMessage(const std::string&) override {}
    void onLinkLost() override {}
    void restartRequestNumbering() override {}
    void taskListReply(int, int, std::span<const uint8_t>, int) override {}
};

// The main window: takes the slave-menu commands and the close request.
class StateTestMain : public plat::Window {
  public:
    // Messages in order of arrival, as pairs of message and wParam: the command id for a menu
    // command, the slave number for a close request.
    std::vector<std::pair<unsigned, uintptr_t>> got;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        // Other messages go unrecorded, so tests can check entries by index without counting the
        // window's own creation or paint messages.
        if (msg == plat::WmCommand || msg == StateWinCloseMessage) got.emplace_back(msg, wParam);
        return plat::Window::windowProc(msg, wParam, lParam);
    }
};

// Builds one chain for each test: simulated controller, in-process link, network object, state
// window. A state word set in the engine travels down that chain to the cells, and a Ctrl+click
// travels back up it.
class StateWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The GUI application and the toolkit must be up before a window is created, and the
        // fixture creates the main window at the end of this method.
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = stateTestDb(dir.path());
        std::string error;
        // A fatal failure here keeps the test body from running, so no test works with an engine
        // lacking its slaves.
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        net = std::make_unique<XnrAnswerRouter>(poster, false, "", root, dir.file("com.sav"),
                                                dir.file("wddb.sav"));
        ComSetupRecord setup = comtest::fastSetup(ModeRs232);
        // The line setup and the main window link are given before communication opens, so the
        // connection starts with the fast timings and its first notices already have a receiver.
        net->applyComSetup(setup);
        net->setMainWindow(&link);
        // The network object takes ownership of the link, but the link only refers to the engine.
        // The engine must therefore outlive the network object. A result of 0 means opened.
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        plat::CreateParams p;
        p.title = "main";
        main.create(p);
    }
    void TearDown() override {
        // The order follows who points at whom: the window holds the network object, and the
        // network object holds the link object and, through its transport, the engine. Each user
        // goes before what it uses.
        window.reset();
        net->setMainWindow(nullptr);
        net.reset();
        ::unsetenv("XNR_SAV");
    }
    void open(int slave) {
        window = std::make_unique<StateWin>(&main, nullptr, net.get());
        // The slave is set before create(), so the window comes up with that slave's states and
        // title.
        window->slave = slave;
        plat::CreateParams p;
        p.className = StateWinClassName;
        p.title = StateWinTitle;
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = StateWinCreateRect;
        ASSERT_TRUE(window->create(p));
        // Published only now, because the window id and the word count exist only after create().
        link.window = window->windowId();
        link.words = window->wordCount();
    }
    void click(unsigned msg, int state, plat::WParam keys) {
        const plat::Point c = window->cellCentre(state);
        // cellCentre() gives x = -1 for a state whose word is hidden. Stopping here keeps a click
        // from being sent to a place outside the grid.
        ASSERT_GE(c.x, 0) << "state " << state << " is shown";
        window->sendMessage(msg, keys, plat::makeLParam(c.x, c.y));
    }
    void ctrlClick(int state) {
        // The release comes on the same cell with Ctrl still held, but without the left button
        // flag, as a real mouse reports it.
        click(plat::WmLButtonDown, state, plat::MkControl | plat::MkLButton);
        click(plat::WmLButtonUp, state, plat::MkControl);
    }
    void push(uint16_t word0) {
        // Changes word 0 only, then has the controller send its states. The window sees them
        // later, through the message queue.
        engine->setStateWord(stateTestSlave, 0, word0);
        engine->pushStates(stateTestSlave);
    }
    // Processes events until the condition holds, for at most 10 seconds. It returns early on
    // success, so the long limit costs time only when a test fails.
    bool waitFor(const std::function<bool()>& done) { return plat::processEventsUntil(done, 10000); }
    void shot(const char* name) {
        // Paints what is still pending, so that the picture shows the present state.
        window->updateWindow();
        window->grab().save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / name).string());
    }

    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    StateTestPoster poster;
    StateTestLink link;
    std::unique_ptr<XnrAnswerRouter> net;
    StateTestMain main;
    std::unique_ptr<StateWin> window;
};

} // namespace

TEST_F(StateWindowTest, GridModesMenusAndSettings) {
    open(stateTestSlave);
    EXPECT_EQ(window->wordCount(), 3);
    EXPECT_EQ(window->shownWords(), (std::vector<int>{0, 1, 2})) << "full view at first";
    EXPECT_EQ(window->text(), "0, S States,  show names, Full view");
    const StateGridSize g = window->grid();
    // The grid has 16 columns, one for each bit, and three rows, one for each shown word, so both
    // sizes divide without a remainder.
    EXPECT_EQ(g.width % 16, 0);
    EXPECT_EQ(g.height % 3, 0);
    EXPECT_EQ(window->clientRect().width(), g.width) << "the window fits the grid";
    EXPECT_EQ(window->clientRect().height(), g.height + window->statusBar()->height());

    // Display modes by key and by menu; the menu checks and the title follow.
    struct Case {
        // True sends the code as a typed character, false as a menu command. Ctrl with a letter
        // arrives as the letter minus '@': 'D' - '@' is 4.
        bool byChar;
        unsigned code;
        int mode;
        int state;
        const char* text;
        const char* title;
    } cases[] = {
        {true, 'D' - '@', StateShowId, 0, "7", "show id,"},
        {true, 'D' - '@', StateShowNames, 0, "run", "show names,"},
        {true, 'O' - '@', StateShowBit, 20, "20", "show bit number,"},
        {true, 'Y' - '@', StateShowType, 0, "RTP", "show type,"},
        {true, plat::CharReturn, StateShowMode, 0, "84", "show mode,"},
        {false, StateCmdShowFirst + 4, StateShowMode, 5, "", "show mode,"},
        {false, StateCmdShowFirst + 5, StateShowComment, 3, " drive fault", "show comment,"},
        {false, StateCmdShowFirst, StateShowNames, 33, "pe", "show names,"},
    };
    // The order of the rows matters, since each starts from the mode the row before it left: the
    // first Ctrl+D goes from names to ids, the second goes back. States 5 and 20 have no name, so
    // state 5 shows an empty mode while state 20 still shows its bit number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        window->sendMessage(c.byChar ? plat::WmChar : plat::WmCommand, c.code, 0);
        EXPECT_EQ(window->displayMode(), c.mode);
        EXPECT_EQ(window->cellText(c.state), c.text);
        EXPECT_NE(window->text().find(c.title), std::string::npos) << window->text();
        EXPECT_TRUE(window->menuBarMenu().isChecked(StateCmdShowFirst + static_cast<unsigned>(c.mode)));
    }
    EXPECT_TRUE(window->menuBarMenu().isEnabled(StateCmdUpdate));
    EXPECT_FALSE(window->menuBarMenu().isEnabled(StateCmdCopy)) << "no selection";

    // Normal view: word 1 has no named state.
    window->sendMessage(plat::WmChar, 'W' - '@', 0);
    EXPECT_FALSE(window->fullView());
    EXPECT_EQ(window->shownWords(), (std::vector<int>{0, 2}));
    EXPECT_EQ(window->cellCentre(20).x, -1) << "word 1 hidden";
    EXPECT_NE(window->text().find(" Normal view"), std::string::npos);
    EXPECT_FALSE(window->menuBarMenu().isChecked(StateCmdFullView));

    // Selection: status panes, Ctrl+C and the Copy menu copy the name.
    click(plat::WmLButtonDown, 0, plat::MkLButton);
    EXPECT_EQ(window->selectedState(), 0);
    EXPECT_EQ(window->statusBar()->text(0), "run");
    EXPECT_EQ(window->statusBar()->text(1), "bit=0  status[0].0");
    EXPECT_EQ(window->statusBar()->text(3), "type=RTP (0x23)");
    // The state file gives "run" the mode 0x80, and 0x80 + 0x04 is 0x84. This test pushes no word,
    // so the added bit is still set here and in the tip below.
    EXPECT_EQ(window->statusBar()->text(4), "mode=0x84") << "bit 2 (log always) until the first word came";
    EXPECT_TRUE(window->menuBarMenu().isEnabled(StateCmdCopy));
    // Emptied first, so that "run" can only have come from this key.
    plat::setClipboardText("");
    window->sendMessage(plat::WmChar, 'C' - '@', 0);
    EXPECT_EQ(plat::clipboardText(), "run");
    // Word 1 is hidden in the normal view, so Down goes from state 0 to 32, bit 0 of word 2, and
    // not to 16.
    window->sendMessage(plat::WmKeyDown, plat::VkDown, 0);
    EXPECT_EQ(window->selectedState(), 32) << "the same bit of the next shown word";
    // Higher bits lie further left, so Left raises the state number.
    window->sendMessage(plat::WmKeyDown, plat::VkLeft, 0);
    EXPECT_EQ(window->selectedState(), 33);
    plat::setClipboardText("");
    window->sendMessage(plat::WmCommand, StateCmdCopy, 0);
    EXPECT_EQ(plat::clipboardText(), "pe");

    // The right button shows the details tip while it is held.
    click(plat::WmRButtonDown, 3, plat::MkRButton);
    ASSERT_NE(window->tipWindow(), nullptr);
    EXPECT_EQ(window->tipWindow()->windowRect().height(), 63);
    EXPECT_EQ(
        window->tipWindow()->windowRect().width(),
        8 * static_cast<int>(std::string("flt").size() + std::string("bit: 3, id: 9, mode: 04").size()) + 35);
    click(plat::WmRButtonUp, 3, 0);
    EXPECT_EQ(window->tipWindow(), nullptr);

    // The slave menu goes to the main window; Top toggles its bar text.
    window->sendMessage(plat::WmCommand, StateCmdSlaveFirst + 1, 0);
    window->sendMessage(plat::WmCommand, StateCmdTopmost, 0);
    EXPECT_TRUE(window->topmostFlag());
    // A reference to the live menu: the second toggle below shows through it without asking again.
    const plat::Menu& bar = window->menuBarMenu();
    EXPECT_EQ(bar.itemText(bar.itemCount() - 1), "Top=On");
    window->sendMessage(plat::WmCommand, StateCmdTopmost, 0);
    EXPECT_EQ(bar.itemText(bar.itemCount() - 1), "&Top=Off");
    window->sendMessage(plat::WmClose, 0, 0);
    ASSERT_TRUE(waitFor([&] { return main.got.size() >= 2; }));
    // The first entry is the slave command although many display and copy commands came before it,
    // so those stayed within the state window. The second is the close request, so the Top command
    // stayed there too.
    EXPECT_EQ(main.got[0], (std::pair<unsigned, uintptr_t>{plat::WmCommand, StateCmdSlaveFirst + 1}));
    EXPECT_EQ(main.got[1], (std::pair<unsigned, uintptr_t>{StateWinCloseMessage, stateTestSlave}));
    EXPECT_TRUE(window->alive()) << "the main window destroys it";

    // "states.sav": written and read back; mode 7 reads as 0, a file without
    // the full-view word as full view.
    window->sendMessage(plat::WmCommand, StateCmdShowFirst + 2, 0);
    window->writeStateFile(StateWinSettingsFile);
    const std::string saved = dir.file(StateWinSettingsFile);
    // 44 bytes, then three 4-byte words. The display mode is the second, at offset 48, and the
    // full-view word the third, at offset 52.
    EXPECT_EQ(std::filesystem::file_size(saved), 44u + 3 * 4);
    {
        // A fresh object starts with names and full view, so ids and normal view can only come
        // from the file. It needs no create() for that.
        StateWin again(&main, nullptr, net.get());
        again.readStateFile(StateWinSettingsFile);
        EXPECT_EQ(again.displayMode(), StateShowId);
        EXPECT_FALSE(again.fullView());
    }
    {
        std::ifstream in(saved, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 56u);
        bytes.resize(52); // no full-view word
        bytes[48] = 7;    // display mode 7
        std::ofstream(saved, std::ios::binary | std::ios::trunc).write(bytes.data(), 52);
    }
    // The window still shows ids in the normal view here, so both values checked next must come
    // from the shortened file.
    window->restoreState(StateWinSettingsFile);
    EXPECT_EQ(window->displayMode(), StateShowNames);
    EXPECT_TRUE(window->fullView());
    EXPECT_EQ(window->shownWords().size(), 3u);

    // A slave without states: only the notice, Update and Save to bitmap off.
    window->slave = stateTestEmptySlave;
    // Also drops the selection left over from slave 0, whose state 33 does not exist here.
    window->reload();
    EXPECT_EQ(window->stateCount(), 0);
    EXPECT_EQ(window->selectedState(), -1);
    EXPECT_FALSE(window->menuBarMenu().isEnabled(StateCmdUpdate));
    EXPECT_FALSE(window->menuBarMenu().isEnabled(StateCmdBitmap));
    EXPECT_EQ(window->text(), "1, N States,  show names, Full view");
    shot("state_window_no_states.png");
    {
        const plat::Bitmap shown = window->grab();
        int yellow = 0, red = 0;
        for (int y = 20; y < 32; ++y)
            for (int x = 20; x < 60; ++x) {
                // The grabbed picture includes the menu bar, so its height is added to reach the
                // client area. The scanned patch is 40 by 12, 480 pixels in all.
                const plat::Colorref c = shown.pixel(x, y + plat::menuBarHeight(*window));
                yellow += c == plat::rgb(255, 255, 0);
                red += c == plat::rgb(255, 0, 0);
            }
        EXPECT_GT(yellow, 100) << "the notice on yellow";
        EXPECT_GT(red, 20);
    }
}

TEST_F(StateWindowTest, PushesCtrlClickRefusalAndScreenshots) {
    open(stateTestSlave);
    // The controller's pushes colour the cells of the word that came.
    push(0x0009); // run = 1 (inverted: inactive), flt = 1
    // 0x0009 sets bits 0 and 3. Once cell 3 has turned red the whole word has arrived, so cells 0
    // and 1 can be checked without another wait.
    ASSERT_TRUE(waitFor([&] { return window->cellBackground(3) == plat::rgb(255, 0, 0); }))
        << "flt active, word received: type colour red; got " << window->cellBackground(3);
    EXPECT_EQ(window->cellBackground(0), plat::rgb(80, 90, 90))
        << "run inverted: inactive on a received word";
    EXPECT_EQ(window->cellBackground(1), plat::rgb(80, 90, 90));
    push(0x0000);
    // With bit 0 clear the inverted "run" is active and takes the colour of its own type.
    ASSERT_TRUE(waitFor([&] { return window->cellBackground(0) == plat::rgb(255, 150, 0); }));
    shot("state_window_names.png");
    window->sendMessage(plat::WmChar, 'O' - '@', 0);
    shot("state_window_bits.png");

    // Ctrl+click sets the state on the controller (value 1 flips it there).
    ctrlClick(3);
    // The word was 0 after the last push, so the flip has to set bit 3.
    EXPECT_EQ(engine->stateWord(stateTestSlave, 0) & 0x8, 0x8);
    EXPECT_EQ(window->pressedState(), -1);
    // Without Ctrl, or on an unnamed state, nothing is sent.
    const size_t before = engine->log().entries().size();
    // A plain click only selects the cell. State 2 below has no name, so even Ctrl does not make
    // it send; the unchanged log length proves both.
    click(plat::WmLButtonDown, 3, plat::MkLButton);
    click(plat::WmLButtonUp, 3, 0);
    ctrlClick(2);
    EXPECT_EQ(engine->log().entries().size(), before);

    // A refusal reads the slave's states again: the words count as not
    // received until they come again, so the cells go grey.
    engine->refuseState(stateTestSlave, 0, 5);
    ctrlClick(0);
    EXPECT_EQ(engine->stateWord(stateTestSlave, 0) & 0x1, 0) << "refused";
    ASSERT_TRUE(waitFor([&] { return window->cellBackground(0) == static_cast<int64_t>(stateTestSilver); }))
        << window->cellBackground(0);
}

// Link events ask for refreshes from the transport's thread while the pushes
// redraw cells on the GUI thread (run under ThreadSanitizer as well).
TEST_F(StateWindowTest, RefreshesFromAnotherThreadWhileDrawing) {
    open(stateTestSlave);
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    // This local thread hides the fixture's member of the same name, so link.join() below joins
    // the thread.
    std::thread link([&] {
        while (!stop.load()) {
            window->update();
            asked.fetch_add(1);
            std::this_thread::yield();
        }
    });
    int reached = 0;
    for (uint16_t w = 0; w < 12; ++w) {
        // Odd steps set "flt" and even steps clear it, so every push has to change cell 3 and the
        // colour of the step before cannot satisfy the wait. Requiring asked > 0 makes sure the
        // other thread has really run.
        push(static_cast<uint16_t>(w & 1 ? 0x0008 : 0x0001));
        const int64_t want = w & 1 ? plat::rgb(255, 0, 0) : plat::rgb(80, 90, 90);
        // Leaves the loop instead of failing at once: the thread must be stopped and joined first,
        // since destroying a joinable std::thread ends the program.
        if (!waitFor([&] { return window->cellBackground(3) == want && asked.load() > 0; })) break;
        ++reached;
    }
    stop = true;
    link.join();
    EXPECT_EQ(reached, 12) << "every push shown";
    EXPECT_GT(asked.load(), 0);
    // A last push after the refreshes still reaches the cells.
    push(0x0008);
    EXPECT_TRUE(waitFor([&] { return window->cellBackground(3) == plat::rgb(255, 0, 0); }));
}
