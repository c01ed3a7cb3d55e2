// The command-line window against the simulated network: typed commands and
// their lines, the external prompt with the slave's peer, name completion,
// and docking.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "kestra/command_line_window.h"
#include "platform/gui/window.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/command_line_db.h"
#include "tests/kestra/main_window_fixture.h"
#include "toolkit/ui/list_box.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using namespace cmdlinedb;

// Gives each test its own engine, network and parent window, with the command-line window docked
// in the lower part of that parent. Tests type through run() and then compare the window's text
// with the engine's memory or its request log.
class CommandLineWindowTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        enterTestDir();
        // A fatal failure inside a helper only leaves that helper. The wrapper also ends SetUp, so
        // later lines never work with an engine or network that failed to start.
        ASSERT_NO_FATAL_FAILURE(startEngine(writeCommandLineDb));
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), net));
        plat::CreateParams p;
        p.title = "dock";
        p.rect = {0, 0, 800, 600};
        ASSERT_TRUE(parent.create(p));
        term = std::make_unique<DrTextWindow>();
        ASSERT_TRUE(term->createDocked(&parent, {0, 300, 800, 600}));
        term->setController(net.get());
        term->setSlave(cmdSlave);
        // The window reads its time from nowMs, which moves only when a test adds to it. Time-outs
        // can then be checked to the millisecond without sleeping.
        term->setClock([this] { return nowMs; });
        parent.show(plat::SwShow);
    }
    void TearDown() override {
        // The window was given raw pointers to both the parent and the network, so it goes first,
        // and the network goes only after both windows are gone.
        term.reset();
        parent.destroy();
        net.reset();
        leaveTestDir();
    }
    // For a text of blanks alone, find_last_not_of gives npos; adding 1 wraps to 0 and the result
    // is an empty string.
    static std::string trimmed(std::string t) { return t.substr(0, t.find_last_not_of(" \r\n") + 1); }
    // Types `command` and returns the lines it left: its own line (the echo
    // with what was printed behind it) and the lines after it, without the
    // fresh prompt row.
    std::vector<std::string> run(const std::string& command) {
        // The last row before typing is the prompt that will take the command. With 5 rows before
        // and 7 after, rows 4 and 5 are returned: the command and one line of output. The index
        // holds only while no old rows are dropped, so a full window must be cleared first.
        const int before = term->lines().lineCount();
        term->typeCommand(command);
        plat::processEvents();
        std::vector<std::string> out;
        const TextLines& l = term->lines();
        for (int i = std::max(before - 1, 0); i < l.lineCount() - 1; ++i)
            out.push_back(trimmed(l.lineText(i)));
        return out;
    }
    // Unlike run(), this includes the fresh prompt row, so lastLines(3) shows at most two rows of
    // output.
    std::string lastLines(int n) const {
        std::string s;
        const TextLines& l = term->lines();
        for (int i = std::max(l.lineCount() - n, 0); i < l.lineCount(); ++i)
            s += trimmed(l.lineText(i)) + "\n";
        return s;
    }

    std::unique_ptr<myXNR> net;
    plat::Window parent;
    std::unique_ptr<DrTextWindow> term;
    int64_t nowMs = 0;
};

} // namespace

TEST_F(CommandLineWindowTest, GetCommandsByTypeSizeAndState) {
    std::vector<uint32_t> words(1200);
    // Each element holds its own index, so a printed row proves both its position and its value.
    for (size_t k = 0; k < words.size(); ++k)
        words[k] = static_cast<uint32_t>(k);
    engine->poke(cmdSlave, cmdArr32, words);
    engine->write32(cmdSlave, cmdArr16, 0xFFFF);
    const float f = 1.5f;
    uint32_t fbits = 0;
    // Copies the bit pattern; a cast to an integer would store 1 instead of 1.5.
    std::memcpy(&fbits, &f, 4);
    engine->write32(cmdSlave, cmdArrF & 0x0FFFFFFF, fbits);

    struct Case {
        const char* command;
        size_t lines;      // including the command's own line
        const char* first; // the line after the command's
        const char* last;
    } cases[] = {
        {"get arr32", 2, "[  0]   0x00000000 = 0", "[  0]   0x00000000 = 0"},
        {"get arr32 0", 2, "[  0]   0x00000000 = 0", "[  0]   0x00000000 = 0"},
        {"get arr32 3", 4, "[  0]   0x00000000 = 0", "[  2]   0x00000002 = 2"},
        {"get arr16", 2, "[  0]   0xffff = -1", "[  0]   0xffff = -1"},
        {"get arrf", 2, "[  0]   1.5", "[  0]   1.5"},
        {"get nothing", 2, "", ""},
        {"get A1_ansfl", 2, "  A1_ansfl = FALSE", "  A1_ansfl = FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::vector<std::string> out = run(c.command);
        ASSERT_EQ(out.size(), c.lines) << lastLines(6);
        // The wording for an unknown name is left open; only the name itself must appear, so the
        // table's empty texts are not compared.
        if (std::string(c.command) == "get nothing") {
            EXPECT_NE(out[1].find("nothing"), std::string::npos) << out[1];
            continue;
        }
        EXPECT_EQ(out[1], c.first);
        EXPECT_EQ(out.back(), c.last);
    }
    // Size 5000 reads 1000 elements.
    run("get arr32 5000");
    // The prompt's text is taken from the window itself, so only the two element rows are fixed
    // here.
    EXPECT_EQ(lastLines(3), "[998]   0x000003e6 = 998\n[999]   0x000003e7 = 999\n" +
                                trimmed(term->lines().lineText(term->lines().lineCount() - 1)) + "\n");
    run("clw"); // the window holds 1000 lines: start afresh
    // Bit 4 makes the state word 0x10. The pushed state may arrive later than this call, so the
    // wait below repeats the command until it prints TRUE.
    engine->setStateWord(cmdSlave, 0, 1 << cmdAnsflBit);
    engine->pushStates(cmdSlave);
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            const std::vector<std::string> out = run("get A1_ansfl");
            return !out.empty() && out.back() == "  A1_ansfl = TRUE";
        },
        5000))
        << lastLines(4);
}

TEST_F(CommandLineWindowTest, SetGetpacTasksRunAndLists) {
    std::vector<std::string> out = run("set v32 0x10");
    EXPECT_EQ(engine->read32(cmdSlave, cmdV32), 16u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("set v32 0x10  OK"), std::string::npos) << out[0];

    engine->log().clear();
    out = run("set arr32 7 8 9");
    EXPECT_EQ(engine->read32(cmdSlave, cmdArr32), 7u);
    const std::vector<uint32_t> expected{7, 8, 9};
    std::vector<uint32_t> got;
    // Row 0 is the command, so element k is in row k + 1. Only the last character is read, "[  0]
    // 0x00000007 = 7" giving 7, which works for single digits only.
    for (int k = 0; k < 3; ++k)
        got.push_back(static_cast<uint32_t>(run("get arr32 3")[static_cast<size_t>(k + 1)].back() - '0'));
    EXPECT_EQ(got, expected);
    // The three values must travel in one block write. The log was cleared before the command, so
    // the earlier "set" cannot add to the count.
    EXPECT_EQ(engine->log().countReceived(sim::CmdWriteBlock), 1u);

    // 25 names: 20 lines and the notice.
    std::string names = "getpac";
    // Comes to 6 + 25 * 4 = 106 characters, which still fits.
    for (int k = 0; k < 25; ++k)
        names += " v32"; // the input line holds 119 characters
    out = run(names);
    // One row for the command, one for the notice and 20 for the values.
    ASSERT_EQ(out.size(), 22u) << lastLines(4);
    EXPECT_EQ(out[1], "read only up to 20 variables");
    EXPECT_EQ(out[2], " v32  = 0x00000010 = 16");

    // Tasks: one by id, all; a task id beyond the table is refused.
    out = run("stop 2");
    // Success is printed behind the command on its own row, hence out[0]; refusals take a row of
    // their own and make the size 2.
    EXPECT_NE(out[0].find("OK"), std::string::npos) << lastLines(3);
    out = run("kill all");
    EXPECT_NE(out[0].find("OK"), std::string::npos) << lastLines(3);
    out = run("cont 99");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "Task number out of range");

    // run: found (navy behind the command), not found (251 in red).
    out = run("run home");
    EXPECT_NE(out[0].find("run home  OK"), std::string::npos) << out[0];
    out = run("run nohome");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[1].find("nohome"), std::string::npos) << out[1];
    out = run("setrun home arr32 4 5");
    EXPECT_NE(out[0].find("OK"), std::string::npos) << lastLines(3);
    // The values after the array name are written as well as the function being run: element 0
    // changes from 7 to 4.
    EXPECT_EQ(engine->read32(cmdSlave, cmdArr32), 4u);

    out = run("listksl");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.back(), "Total number of KSL function is: 2");
    term->setAxisPrefix("x1");
    out = run("listkslax");
    // Of the two functions only x1home starts with the prefix, which leaves the command, that name
    // and the total.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.back(), "Number of KSL function of axis x1 is: 1");

    out = run("help");
    EXPECT_EQ(out.size(), 15u); // 13 commands and the extra help
    EXPECT_NE(out.back().find("--- Command start with '#' are directed to external controller ---"),
              std::string::npos);

    engine->log().clear();
    out = run("syncerr");
    // The ping may be logged after run() returns, so the test waits for it; clearing the log
    // beforehand keeps an older ping from passing.
    EXPECT_TRUE(engine->log().waitFor(
        [](const sim::LogEntries& e) {
            for (const auto& x : e)
                if (sim::isRequestOf(x, sim::CmdPing)) return true;
            return false;
        },
        std::chrono::seconds(5)));

    // An answer from the boot program (status bit 6) is the boot-mode error.
    engine->setBoot(cmdSlave, true);
    out = run("set v32 5");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "S1(1) is in BOOT mode");
    engine->setBoot(cmdSlave, false);

    run("clw");
    EXPECT_LE(term->lines().lineCount(), 2);
}

TEST_F(CommandLineWindowTest, ExternalPromptWaitsForChunksAndTimesOut) {
    ASSERT_TRUE(term->promptBound()) << net->lookupState("A1_ansfl", cmdSlave) << " "
                                     << net->lookupState("Xrun", cmdSlave);
    sim::PromptPeer peer;
    peer.ansflBit = cmdAnsflBit;
    peer.answer = "version 1.2\nready";
    engine->setPromptPeer(cmdSlave, peer);

    // A line without '?' is handed over and not waited for.
    run("#go");
    EXPECT_FALSE(term->waitingForAnswer());
    ASSERT_EQ(engine->promptLines(cmdSlave).size(), 1u);
    // The leading '#' is removed and a newline added before the line reaches the peer.
    EXPECT_EQ(engine->promptLines(cmdSlave)[0], "go\n");

    // A '?' line waits; the answer comes in chunks of 12 bytes.
    run("#ver?");
    EXPECT_TRUE(term->waitingForAnswer());
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            // The test drives the polling itself. nowMs stands still here, so the window's own
            // time-out cannot end the wait; only the 5000 ms limit can. The 17-character answer
            // needs two chunks, 12 and 5.
            term->pollExternalPrompt();
            return !term->waitingForAnswer();
        },
        5000));
    EXPECT_NE(lastLines(4).find("version 1.2\nready\n"), std::string::npos) << lastLines(4);

    // No answer: the time-out line after 1000 ms without a part.
    peer.silent = true;
    engine->setPromptPeer(cmdSlave, peer);
    run("#again?");
    ASSERT_TRUE(term->waitingForAnswer());
    // At 999 ms the window must still wait; the next step brings the total to 1001 ms, just past
    // the limit.
    nowMs += 999;
    term->pollExternalPrompt();
    EXPECT_TRUE(term->waitingForAnswer());
    nowMs += 2;
    term->pollExternalPrompt();
    EXPECT_FALSE(term->waitingForAnswer());
    EXPECT_NE(lastLines(3).find("Time out wait to answer from external controller"), std::string::npos);

    // An answer of 4 x the buffer length is refused.
    peer.silent = false;
    peer.oversize = true;
    engine->setPromptPeer(cmdSlave, peer);
    run("#big?");
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            term->pollExternalPrompt();
            return !term->waitingForAnswer();
        },
        5000));
    // A1_ans_buf has 4 elements, and four times that is the 16 reported.
    EXPECT_NE(lastLines(3).find("Answer size=16, out of range 0...16"), std::string::npos) << lastLines(3);

    // A slave without the state: "Not support".
    term->setSlave(0);
    // Slave 0 has no state file, so changing the slave must also drop the binding made for slave
    // 1.
    EXPECT_FALSE(term->promptBound());
    const std::vector<std::string> out = run("#ver?");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "Not support (state 'A1_ansfl' not exist)");
}

TEST_F(CommandLineWindowTest, CompletionDockingAndExtend) {
    // The second word of "get" offers the variables; a pick replaces the word.
    for (char c : std::string("get arr"))
        term->onChar(static_cast<unsigned char>(c));
    ASSERT_TRUE(term->nameListShown())
        << term->input() << " " << term->nameList()->alive() << " " << term->nameList()->count();
    ListCol* list = term->nameList();
    // The prefix matches arr16, arr32, arr64 and arrf. Row 0 is arr16, so picking row 1 gives
    // arr32 and leaves the cursor at the end, 3 + 1 + 5 = 9.
    ASSERT_GE(list->count(), 4);
    std::string row;
    list->getText(0, row);
    EXPECT_EQ(row, "arr16");
    term->pickName(1);
    EXPECT_EQ(term->input(), "get arr32");
    EXPECT_EQ(term->cursor(), 9);
    EXPECT_FALSE(term->nameListShown());
    term->onChar(27); // Escape empties the input

    // "run" offers the functions; the first word offers nothing.
    for (char c : std::string("run x"))
        term->onChar(static_cast<unsigned char>(c));
    ASSERT_TRUE(term->nameListShown());
    // Only x1home begins with "x"; home must not be offered.
    EXPECT_EQ(term->nameList()->count(), 1);
    term->onChar(27);
    term->onChar('g');
    EXPECT_FALSE(term->nameListShown());
    term->onChar(27);

    // Float and dock keep the text.
    run("get v32");
    const std::string before = lastLines(3);
    term->toggleFloat();
    EXPECT_TRUE(term->floating());
    // Floating detaches the window from its parent and docking must restore that same parent,
    // while the text stays unchanged through both moves.
    EXPECT_EQ(term->parent(), nullptr);
    EXPECT_EQ(lastLines(3), before);
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(term->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/command_line_floating.png"));
    term->sendMessage(plat::WmClose); // closing a floating window docks it
    EXPECT_FALSE(term->floating());
    EXPECT_EQ(term->parent(), &parent);
    EXPECT_EQ(lastLines(3), before);
    parent.show(plat::SwShow);
    // Pending events are handled before the picture is taken, so that it shows the window docked
    // again.
    plat::processEvents();
    EXPECT_TRUE(parent.grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/command_line_docked.png"));

    EXPECT_TRUE(term->horizontalBarOn());
    EXPECT_EQ(term->button(DrButtonExtend)->text(), ">");
    term->sendMessage(plat::WmCommand, DrButtonExtend);
    // The button toggles the horizontal bar, and its label turns round with it.
    EXPECT_FALSE(term->horizontalBarOn());
    EXPECT_EQ(term->button(DrButtonExtend)->text(), "<");
}
