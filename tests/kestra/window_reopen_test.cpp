// The windows of the main menu after the window manager's close: each opens
// again from its menu entry, every time, and the program keeps no pointer to
// a window that went (the sanitizers see every use of one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/firmware_verify.h"
#include "kestra/main_window_command_ids.h"
#include "kestra_app_support.h"
#include "mainwin/ui/watch_windows.h"
#include "platform/sys/user_prompt.h"

using namespace kestratest;

namespace {

std::vector<QPointer<QWidget>> reopenShownTops() {
    std::vector<QPointer<QWidget>> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) out.emplace_back(w);
    return out;
}

bool reopenShown(const std::string& title) {
    for (const auto& w : reopenShownTops())
        if (w != nullptr && w->windowTitle().toStdString() == title) return true;
    return false;
}

// The window manager's close: the close request the system delivers for a
// top-level window (its title bar's close button), which the program may
// refuse.
void reopenWmClose(const std::string& title) {
    for (const auto& w : reopenShownTops())
        if (w != nullptr && w->windowTitle().toStdString() == title && w->windowHandle() != nullptr)
            w->windowHandle()->close();
}

// The main menu's entries that open a window of the program's own (not
// those that run another program, ask in a modal dialog, act on the
// controller or show a page of the main window); the watch windows follow.
struct ReopenEntry {
    unsigned id;
    const char* menuItem;
};
constexpr ReopenEntry ReopenMenuWindows[] = {
    {CmdVerifyDb, "Verify database"},
    {CmdVerifySystem, "Verify system"},
    {CmdMemoryUse, "View memory use"},
    {CmdFlashStructure, "Show flash memory structure"},
    {CmdComStatus, "Show com status"},
    {CmdStatistics, "Statistics"},
    {CmdNetExplorer, "Network explorer"},
    {CmdPortsDetails, "Ports details"},
    {CmdBootMdp, "Boot MDP"},
    {CmdBootKsl, "Boot KSL"},
    {CmdBootAltera, "Boot ALTERA"},
    {CmdBootTables, "Boot Tables"},
    {CmdBootId, "Boot Id + baud rate"},
    {CmdBootEthernet, "Boot Ethernet setting"},
    {CmdBootProtected, "Boot Protected firmware name"},
    {CmdAutoLoad, "Auto load programs"},
    {CmdFreqAnal, "Frequency analyzer junior"},
    {CmdLoopConstruct, "Loop constructor"},
    {CmdRecordTable, "Record"},
    {CmdScopeFloat, "Scope"},
    {CmdXyScope, "X-Y Scope"},
    {CmdSaveCompare, "Save/Compare parameters"},
    {CmdEditor, "Kestra algorithm window"},
    {CmdStates, "States window"},
    {CmdTaskList, "Tasks window"},
    {CmdEncoder, "Encoder"},
    {CmdEncoderRes, "Encoder resoloution setup"},
    {CmdDcbl, "Dcbl"},
    {CmdHelp, "Kestra help"},
};

class WindowReopenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        pathWas_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (std::string(KESTRA_COMSCAN_DIR) + ":" + pathWas_).c_str(), 1);
        db = copyDemoDb(tmp.path(), {});
        sim = std::make_unique<SimctlProcess>(std::vector<std::string>{"--db", db, "--set", "0:Xen=1"});
        ASSERT_FALSE(sim->pty().empty());
        writeSettings(tmp.path(), db, sim->pty());
        std::ofstream(tmp.file("machine.ini"), std::ios::app)
            << "FLASH_CLEAR_VALUE=5ac1ea50\nPARAM_SAVE_VALUE=5a5e0f1a\n";
        firmwareVerifyEnabled = true;
    }
    void TearDown() override {
        firmwareVerifyEnabled = false;
        ::setenv("PATH", pathWas_.c_str(), 1);
        plat::setScreenRects(std::nullopt);
    }

    // Opens the window of `command`: the titles of the top-level windows it
    // showed.
    static std::vector<std::string> open(mywindow& w, unsigned command) {
        const auto before = reopenShownTops();
        w.sendMessage(plat::WmCommand, command, 0);
        std::vector<std::string> titles;
        plat::processEventsUntil(
            [&] {
                for (const auto& t : reopenShownTops())
                    if (std::find(before.begin(), before.end(), t) == before.end())
                        titles.push_back(t->windowTitle().toStdString());
                return !titles.empty();
            },
            WaitMs);
        return titles;
    }

    // Opens the window of `command`, then three times closes what it showed
    // with the window manager's close and opens it again from the menu.
    static void closeAndReopen(mywindow& w, unsigned command) {
        const std::vector<std::string> titles = open(w, command);
        ASSERT_FALSE(titles.empty()) << "no window opened";
        const auto shown = [&](bool all) {
            return [&titles, all] {
                const auto one = [](const std::string& t) { return reopenShown(t); };
                return all ? std::all_of(titles.begin(), titles.end(), one)
                           : std::none_of(titles.begin(), titles.end(), one);
            };
        };
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            for (const std::string& t : titles)
                reopenWmClose(t);
            ASSERT_TRUE(plat::processEventsUntil(shown(false), WaitMs)) << "the close left a window shown";
            w.sendMessage(plat::WmCommand, command, 0);
            EXPECT_TRUE(plat::processEventsUntil(shown(true), WaitMs)) << "not opened again";
        }
        for (const std::string& t : titles)
            reopenWmClose(t);
        plat::processEventsUntil(shown(false), WaitMs);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;

  private:
    std::string pathWas_;
};

} // namespace

TEST_F(WindowReopenTest, EveryMenuWindowComesBackAfterTheWindowManagersClose) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, kestratest::WaitMs));
    mywindow* w = app.mainFrame();
    ASSERT_NE(w->arrayWindows, nullptr);
    ASSERT_NE(w->axesWindows, nullptr);
    std::vector<ReopenEntry> entries(std::begin(ReopenMenuWindows), std::end(ReopenMenuWindows));
    entries.push_back({w->arrayWindows->firstCommand(), "Watch arrays"});
    entries.push_back({w->axesWindows->firstCommand(), "Watch All Axes"});
    for (const ReopenEntry& c : entries) {
        SCOPED_TRACE(c.menuItem);
        closeAndReopen(*w, c.id);
    }
    prompt.clear();
    EXPECT_EQ(closeApp(app), 0);
}
