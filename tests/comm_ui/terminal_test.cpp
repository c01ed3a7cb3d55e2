// The terminal window under the offscreen platform: command execution with
// help and parameter checks (and a screenshot for review), the history keys,
// both print modes fed from a worker thread, and the state file.
#include "comm/ui/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "toolkit/settings.h"
#include "toolkit/ui/toolkit_init.h"

constexpr int TermUpScan = 0x48;
constexpr int TermDownScan = 0x50;

class TestTermCom : public TermCom {
  public:
    TestTermCom() : TermCom(plat::rgb(255, 255, 255), 200, 120, 10) {
        table().insert({"help", 1, 1, 2, "[command] -list the commands", 0x006400});
        table().insert({"move", 2, 2, 3, "<axis> [speed] -move an axis", 0x800000});
        table().insert({"stop", 3, 1, 1, "-stop all axes", 0x006400});
        commands().extraHelp = "Lines beginning with # are notes";
    }
    void runCommand(int id) override {
        ran.push_back(id);
        if (id == 1) printHelp();
    }
    std::vector<int> ran;
};

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        plat::CreateParams p;
        p.title = "Terminal";
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = {0, 0, 560, 300};
        ASSERT_TRUE(term.create(p));
    }
    // The text of every line, the last being the input row.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int k = 0; k < term.lines().lineCount(); ++k) {
            std::string l = term.lines().lineText(k);
            while (!l.empty() &&
                   (l.back() == ' ' || l.back() == '\0' || l.back() == '\r' || l.back() == '\n'))
                l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    void settle() { plat::processEvents(); }

    test::TempDir dir;
    TestTermCom term;
};


TEST_F(TerminalTest, CommandsHelpAndParameterChecks_Screenshot) {
    term.typeCommand("help");
    term.typeCommand("move");
    term.typeCommand("move x 1 2");
    term.typeCommand("jump");
    term.typeCommand("stop");
    for (char c : std::string("move x"))
        term.onChar(static_cast<unsigned char>(c));
    settle();
    EXPECT_EQ(term.ran, (std::vector<int>{1, 3}));
    EXPECT_TRUE(contains("help           [command] -list the commands"));
    EXPECT_TRUE(contains("move           <axis> [speed] -move an axis"));
    EXPECT_TRUE(contains("Lines beginning with # are notes"));
    EXPECT_TRUE(contains("Missing parameters"));
    EXPECT_TRUE(contains("Extra parameters, maximum parameters is 2"));
    EXPECT_TRUE(contains("Not recognizied command 'jump'"));
    const auto all = lines();
    EXPECT_EQ(all.back(), std::string(1, TermPromptChar) + " move x"); // the prompt row with its input
    EXPECT_EQ(term.cursor(), 6);
    term.invalidate(true);
    term.updateWindow();
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(term.backingStore().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/termcom_help.png"));
}

TEST_F(TerminalTest, HistoryKeys) {
    term.typeCommand("stop");
    term.typeCommand("stop"); // stored once
    term.typeCommand("");     // runs nothing, stores nothing
    term.typeCommand("move a");
    EXPECT_EQ(term.history().entry(49), "move a");
    EXPECT_EQ(term.history().entry(48), "stop");
    EXPECT_EQ(term.history().entry(47), "");
    term.onExtKey(TermUpScan);
    EXPECT_EQ(term.input(), "move a");
    term.onExtKey(TermUpScan);
    EXPECT_EQ(term.input(), "stop");
    term.onExtKey(TermDownScan);
    EXPECT_EQ(term.input(), "move a");
    term.onExtKey(TermDownScan); // at 49: nothing
    EXPECT_EQ(term.input(), "move a");
    term.onChar(27); // Esc
    EXPECT_EQ(term.input(), "");
    term.onChar('s');
    term.onChar(18); // Ctrl+R: the newest entry beginning with the input
    EXPECT_EQ(term.input(), "stop");

    // A click on the input row puts the cursor at the clicked column, kept
    // within the input; a click elsewhere leaves it.
    const int row = term.lines().lineCount() - 1 - term.firstLine();
    auto click = [&](int column, int line) {
        const int x = 5 + (column - term.firstColumn()) * term.cellWidth() + 2;
        const int y = 5 + line * term.cellHeight() + 2;
        term.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(x, y));
        term.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(x, y));
    };
    click(TermInputColumn + 2, row);
    EXPECT_EQ(term.cursor(), 2);
    click(TermInputColumn + 40, row);
    EXPECT_EQ(term.cursor(), 4);
    click(TermInputColumn + 1, row - 1);
    EXPECT_EQ(term.cursor(), 4);
}

TEST_F(TerminalTest, PrintModesKeepTheNewestAndCountTheLost) {
    struct Case {
        const char* name;
        int timer;
    };
    for (const Case c : {Case{"timer mode", 1}, Case{"post mode", 0}}) {
        SCOPED_TRACE(c.name);
        term.clearScreen();
        term.setPrintMode(c.timer, 60000, 50); // the tick is driven by hand
        std::thread worker([&] {
            for (int k = 0; k < 60; ++k)
                term.printLine(("worker line " + std::to_string(k)).c_str(), plat::rgb(0, 0, 200), 0);
        });
        worker.join();
        if (c.timer != 0) term.sendMessage(plat::WmTimer, TermDrainTimer, 0);
        settle();
        EXPECT_FALSE(contains("worker line 10"));
        EXPECT_TRUE(contains("worker line 11"));
        EXPECT_TRUE(contains("worker line 59"));
        EXPECT_TRUE(contains("---- Lost 11 messages----"));
        const auto all = lines();
        EXPECT_EQ(all.back(), std::string(1, TermPromptChar)); // the prompt row follows the output
        EXPECT_EQ(all[all.size() - 2], "   ---- Lost 11 messages----");
    }
}

TEST_F(TerminalTest, StateFileRoundTripAndOlderLineLength) {
    term.typeCommand("stop");
    term.typeCommand("move y");
    term.saveState("term.sav");
    ASSERT_EQ(std::filesystem::file_size(dir.file("term.sav")), 44u + 6000u);
    TestTermCom back;
    back.loadState("term.sav", 0);
    EXPECT_EQ(back.history().entry(49), "move y");
    EXPECT_EQ(back.history().entry(48), "stop");

    // A file of 50 lines of 80 bytes loads as lines cut to 79 characters.
    std::vector<uint8_t> bytes(44 + 50 * 80, 'k');
    for (int b = 0; b < 44; ++b)
        bytes[static_cast<size_t>(b)] = 0;
    {
        plat::RawFile f = openSettingsFileForWrite("old.sav");
        ASSERT_TRUE(f.valid());
        f.write(bytes.data(), bytes.size());
    }
    TestTermCom old;
    old.loadState("old.sav", 0);
    EXPECT_EQ(old.history().entry(0), std::string(79, 'k'));
    EXPECT_EQ(old.history().entry(49), std::string(79, 'k'));
}
