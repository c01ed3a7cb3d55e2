// The terminal window under the offscreen platform: command execution with
// help and parameter checks (and a screenshot for review), the history keys,
// the shift selection of the input with cut and paste, both print modes fed
// from a worker thread, and the state file.
#include "comm/ui/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "toolkit/settings.h"
#include "toolkit/ui/toolkit_init.h"

// Scan codes, not virtual-key codes: onExtKey tells the keys apart by these.
constexpr int TermUpScan = 0x48;
constexpr int TermDownScan = 0x50;

// The two numbers after a command's id are the fewest and the most words allowed, the command's
// own name included. `move` has 2 and 3: "move" alone is one word and lacks a parameter, while
// "move x 1 2" is four words and is refused with a maximum of 2 parameters, that is 3 - 1.
class TestTermCom : public TermCom {
  public:
    TestTermCom() : TermCom(plat::rgb(255, 255, 255), 200, 120, 10) {
        table().insert({"help", 1, 1, 2, "[command] -list the commands", 0x006400});
        table().insert({"move", 2, 2, 3, "<axis> [speed] -move an axis", 0x800000});
        table().insert({"stop", 3, 1, 1, "-stop all axes", 0x006400});
        commands().extraHelp = "Lines beginning with # are notes";
    }
    // Records the id of each command that passed the word checks, so a refused line leaves no
    // trace in `ran`.
    void runCommand(int id) override {
        ran.push_back(id);
        if (id == 1) printHelp();
    }
    // Receives the control characters that the terminal did not use up itself. Ctrl+X arrives here
    // when nothing is selected, but not when it cuts a selection.
    void onControlChar(int code) override { controls.push_back(code); }
    std::vector<int> ran;
    std::vector<int> controls;
};

class TerminalTest : public ::testing::Test {
  protected:
    // `term` is a member and so is constructed before this runs; only its window is created here,
    // once the application, the toolkit and the directories are set up. A failed create is fatal,
    // and the test body is then skipped.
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
        // Rows are padded and may end in CR LF, so trailing blanks, zeros and line ends are
        // removed to allow plain comparison. A blank typed at the end of the input is therefore
        // invisible here, and an empty input row shows as the prompt character alone.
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
    // Handles what is already queued and does not wait for later events, so whatever posts to the
    // window must have finished before the call.
    void settle() { plat::processEvents(); }

    // Declared before `term` so that it is destroyed after it: the directory outlives the window.
    test::TempDir dir;
    TestTermCom term;
};

TEST_F(TerminalTest, CommandsHelpAndParameterChecks_Screenshot) {
    term.typeCommand("help");
    term.typeCommand("move");
    term.typeCommand("move x 1 2");
    term.typeCommand("jump");
    term.typeCommand("stop");
    // Typed without Enter, so this stays as pending input below the output and must not add to
    // `ran`.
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

// The history has 50 entries with the newest at 49, and older ones move towards 0. After the four
// calls here entry 49 is "move a", 48 is "stop", and the rest are empty.
TEST_F(TerminalTest, HistoryKeys) {
    term.typeCommand("stop");
    term.typeCommand("stop"); // stored once
    term.typeCommand("");     // runs nothing, stores nothing
    term.typeCommand("move a");
    EXPECT_EQ(term.history().entry(49), "move a");
    EXPECT_EQ(term.history().entry(48), "stop");
    EXPECT_EQ(term.history().entry(47), "");
    // The first Up shows the newest entry, 49, and the second shows 48. Down returns to 49 and
    // then has nowhere further to go.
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
    // "move a" is newer but does not begin with "s", so the search passes over it and finds "stop"
    // in entry 48.
    term.onChar('s');
    term.onChar(18); // Ctrl+R: the newest entry beginning with the input
    EXPECT_EQ(term.input(), "stop");

    // A click on the input row puts the cursor at the clicked column, kept
    // within the input; a click elsewhere leaves it.
    const int row = term.lines().lineCount() - 1 - term.firstLine();
    // Turns a text cell into window pixels: a margin of 5, the cell size times the column or row
    // counted from the first one shown, and 2 more to land inside the cell. The button is released
    // as well, so that no drag is left open for the next click.
    auto click = [&](int column, int line) {
        const int x = 5 + (column - term.firstColumn()) * term.cellWidth() + 2;
        const int y = 5 + line * term.cellHeight() + 2;
        term.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(x, y));
        term.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(x, y));
    };
    // Position 2 lies within "stop" and is taken as it is, while position 40 is cut to the input's
    // length, 4. The last click would give position 1 if the row above were taken for the input
    // row, so a cursor still at 4 shows that it was ignored.
    click(TermInputColumn + 2, row);
    EXPECT_EQ(term.cursor(), 2);
    click(TermInputColumn + 40, row);
    EXPECT_EQ(term.cursor(), 4);
    click(TermInputColumn + 1, row - 1);
    EXPECT_EQ(term.cursor(), 4);
}

// One step of typing, sent as the window's key and mouse messages.
struct TermStep {
    enum Kind { Text, ShiftDown, ShiftUp, Ext, Char, Click } kind;
    std::string text; // Text
    int code = 0;     // Ext: scan code; Char: character; Click: input position
    bool shift = false;
};

TermStep termText(const std::string& t) {
    return {TermStep::Text, t};
}
TermStep termKey(int scan) {
    return {TermStep::Ext, "", scan};
}
// A control character is its letter's place in the alphabet: 3 is Ctrl+C, 22 is Ctrl+V and 24 is
// Ctrl+X. Backspace is 8.
TermStep termChar(int code) {
    return {TermStep::Char, "", code};
}
TermStep termClick(int position, bool shift) {
    return {TermStep::Click, "", position, shift};
}
// Shift is pressed and released as steps of their own, so a case can hold it over several keys or
// let go in the middle.
const TermStep TermShiftDown{TermStep::ShiftDown, ""};
const TermStep TermShiftUp{TermStep::ShiftUp, ""};
constexpr int TermLeftScan = 0x4B, TermRightScan = 0x4D, TermHomeScan = 0x47, TermEndScan = 0x4F,
              TermDeleteScan = 0x53;

class TerminalSelectionTest : public TerminalTest {
  protected:
    // Sends window messages where the other tests call onChar and onExtKey directly, so that the
    // terminal's tracking of the Shift key and the mouse is tested too.
    void play(const TermStep& s) {
        switch (s.kind) {
        case TermStep::Text:
            for (char c : s.text)
                term.sendMessage(plat::WmChar, static_cast<unsigned char>(c), 0);
            break;
        case TermStep::ShiftDown:
        case TermStep::ShiftUp: {
            const bool up = s.kind == TermStep::ShiftUp;
            term.sendMessage(up ? plat::WmKeyUp : plat::WmKeyDown, plat::VkShift,
                             plat::keyLParam({plat::VkShift, 0x2A, false}, false, up, false));
            break;
        }
        case TermStep::Ext:
            // The virtual key is VkLeft for every key sent here; the scan code in the lParam
            // decides which key is meant. Home, for example, goes out as VkLeft with 0x47 and
            // still moves to the start of the input.
            term.sendMessage(plat::WmKeyDown, plat::VkLeft,
                             plat::keyLParam({plat::VkLeft, s.code, true}, false, false, false));
            break;
        case TermStep::Char:
            term.sendMessage(plat::WmChar, static_cast<plat::WParam>(s.code), 0);
            break;
        case TermStep::Click: {
            const int row = term.lines().lineCount() - 1 - term.firstLine();
            const int x = 5 + (TermInputColumn + s.code - term.firstColumn()) * term.cellWidth() + 2;
            const int y = 5 + row * term.cellHeight() + 2;
            // A mouse message carries its own Shift flag, separate from the key messages, so a
            // Shift+click case sets both.
            const plat::WParam keys = plat::MkLButton | (s.shift ? plat::MkShift : 0u);
            term.sendMessage(plat::WmLButtonDown, keys, plat::makeLParam(x, y));
            term.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(x, y));
            break;
        }
        }
    }
    // The input positions shown selected on the input row.
    std::vector<int> markedPositions() const {
        // Reads the marking from the window's line buffer and not from the terminal's own idea of
        // the selection, so the two can be checked against each other. Columns are converted to
        // input positions, and cells holding no character are skipped.
        std::vector<int> out;
        const int line = term.lines().lineCount() - 1;
        for (int col = TermInputColumn; col < term.lines().lineLength() - 2; ++col) // CR LF end the row
            if (term.lines().character({col, line}) != 0 && term.lines().isSelected({col, line}))
                out.push_back(col - TermInputColumn);
        return out;
    }
};

TEST_F(TerminalSelectionTest, ShiftSelectionCutPasteDeleteAndTyping) {
    struct Case {
        const char* name;
        // Played in order on one shared terminal, with the input freshly typed for each case.
        std::vector<TermStep> steps; // after typing "move x 12345" (cursor at the end)
        std::string input;
        int cursor;
        std::string clipboard; // "keep": untouched
        std::vector<int> controls;
    };
    // "move x 12345" has 12 characters, so the cursor starts at 12. In the first case three
    // Shift+Left bring it to 9 and the cut takes positions 9 to 11, "345". In the Backspace case
    // two Shift+Left bring it to 10, and the "3" at position 9 goes, not the selected "45". Where
    // `controls` expects 24, Ctrl+X found no selection and was passed on, which proves that the
    // selection had been dropped.
    const std::vector<Case> cases = {
        {"Shift+Left three times, then Ctrl+X cuts the end",
         {TermShiftDown, termKey(TermLeftScan), termKey(TermLeftScan), termKey(TermLeftScan), TermShiftUp,
          termChar(24)},
         "move x 12",
         9,
         "345",
         {}},
        {"the selection outlives Shift; pressed again it grows; Delete removes it",
         {TermShiftDown, termKey(TermLeftScan), TermShiftUp, TermShiftDown, termKey(TermLeftScan),
          TermShiftUp, termKey(TermDeleteScan)},
         "move x 123",
         10,
         "keep",
         {}},
        {"a typed character replaces the selection",
         {termKey(TermHomeScan), TermShiftDown, termKey(TermRightScan), termKey(TermRightScan),
          termKey(TermRightScan), termKey(TermRightScan), TermShiftUp, termText("jog")},
         "jog x 12345",
         3,
         "keep",
         {}},
        {"Ctrl+V replaces the selection; the clipboard's line break is not typed",
         {termKey(TermHomeScan), TermShiftDown, termKey(TermRightScan), termKey(TermRightScan),
          termKey(TermRightScan), termKey(TermRightScan), TermShiftUp, termChar(22)},
         "stop x 12345",
         4,
         "keep",
         {}},
        {"a move without Shift drops the selection: Ctrl+X is a plain control character",
         {TermShiftDown, termKey(TermLeftScan), termKey(TermLeftScan), TermShiftUp, termKey(TermLeftScan),
          termChar(24)},
         "move x 12345",
         9,
         "keep",
         {24}},
        {"a click with Shift selects from the cursor to the clicked column",
         {TermShiftDown, termClick(4, true), TermShiftUp, termChar(24)},
         "move",
         4,
         " x 12345",
         {}},
        {"Backspace deletes the character left of the cursor and drops the selection",
         {TermShiftDown, termKey(TermLeftScan), termKey(TermLeftScan), TermShiftUp, termChar(8),
          termChar(24)},
         "move x 1245",
         9,
         "keep",
         {24}},
        {"a capital letter typed with Shift selects nothing; Shift+End then selects nothing either",
         {TermShiftDown, termText("A"), termKey(TermEndScan), TermShiftUp, termChar(24)},
         "move x 12345A",
         13,
         "keep",
         {24}},
        {"Shift+Home then Delete empties the input; the Delete key's character is not typed",
         {TermShiftDown, termKey(TermHomeScan), TermShiftUp, termChar(127), termKey(TermDeleteScan)},
         "",
         0,
         "keep",
         {127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Esc empties the input left by the previous case. The recorded control characters are
        // cleared after it, so nothing that Esc itself may report is counted.
        term.onChar(27);
        term.controls.clear();
        // Set again for each case, because a cut replaces the clipboard and the paste case relies
        // on "stop". The line break at its end would run the command if it were typed; `ran` is
        // not cleared between cases, so the check after the loop would catch that.
        plat::setClipboardText("stop\r\n");
        play(termText("move x 12345"));
        for (const TermStep& s : c.steps)
            play(s);
        EXPECT_EQ(term.input(), c.input);
        EXPECT_EQ(term.cursor(), c.cursor);
        EXPECT_EQ(plat::clipboardText(), c.clipboard == "keep" ? "stop\r\n" : c.clipboard);
        EXPECT_EQ(term.controls, c.controls);
        EXPECT_EQ(lines().back(), std::string(1, TermPromptChar) + (c.input.empty() ? "" : " " + c.input));
        // Whichever way a case ends its selection, no highlight may stay behind on the row.
        EXPECT_TRUE(markedPositions().empty());
    }
    EXPECT_TRUE(term.ran.empty()); // nothing pasted or cut ran a command

    // The selection is marked as the window marks selected text: Ctrl+C copies
    // it, and it stays marked on the new input row after output lines.
    term.onChar(27);
    play(termText("move x 12345"));
    // There is no release of Shift at the end, so it stays held through the copy and the output
    // line until the release further down.
    for (const TermStep& s :
         {TermShiftDown, termKey(TermLeftScan), termKey(TermLeftScan), termKey(TermLeftScan)})
        play(s);
    EXPECT_EQ(term.selectedInput(), "345");
    EXPECT_EQ(markedPositions(), (std::vector<int>{9, 10, 11}));
    term.sendMessage(plat::WmChar, 3, 0);
    EXPECT_EQ(plat::clipboardText(), "345");
    // The output line goes in above the input row and pushes it down, so the marking has to be
    // carried to the row's new place. The positions are counted within the input and stay 9 to 11.
    term.printLine("an output line", plat::rgb(0, 0, 200), 0);
    settle();
    EXPECT_TRUE(contains("an output line"));
    EXPECT_EQ(markedPositions(), (std::vector<int>{9, 10, 11}));
    // The cursor moves from 9 to 10 while the other end stays at 12, which leaves positions 10 and
    // 11.
    play(termKey(TermRightScan)); // still held: the selection shrinks
    EXPECT_EQ(markedPositions(), (std::vector<int>{10, 11}));
    play(TermShiftUp);

    // A typed command runs alone, whatever the input held.
    term.typeCommand("stop");
    // The input still held "move x 12345" when the command was typed. Had the two been joined, the
    // line would not have run as `stop`, id 3.
    EXPECT_EQ(term.ran, (std::vector<int>{3}));
    EXPECT_EQ(term.history().entry(49), "stop");
    EXPECT_TRUE(markedPositions().empty());
}

// With a limit of 50 the terminal keeps 49 waiting lines. Of the 60 printed, numbers 11 to 59
// survive and 0 to 10 are dropped, which makes the 11 reported as lost.
TEST_F(TerminalTest, PrintModesKeepTheNewestAndCountTheLost) {
    struct Case {
        const char* name;
        int timer;
    };
    for (const Case c : {Case{"timer mode", 1}, Case{"post mode", 0}}) {
        SCOPED_TRACE(c.name);
        // Removes the first mode's output, which would otherwise satisfy the checks of the second.
        // The lost count must start again too, since both modes expect 11.
        term.clearScreen();
        term.setPrintMode(c.timer, 60000, 50); // the tick is driven by hand
        std::thread worker([&] {
            for (int k = 0; k < 60; ++k)
                term.printLine(("worker line " + std::to_string(k)).c_str(), plat::rgb(0, 0, 200), 0);
        });
        // This thread handles no events until the worker has finished, so nothing is drained early
        // and the count is exact. It also means that printLine must not wait for the window's
        // thread, or the join would never return.
        worker.join();
        // In timer mode only a tick brings the waiting lines out, and the 60000 interval keeps a
        // real one from coming first. In post mode the worker's posted messages do it once
        // settle() runs.
        if (c.timer != 0) term.sendMessage(plat::WmTimer, TermDrainTimer, 0);
        settle();
        EXPECT_FALSE(contains("worker line 10"));
        EXPECT_TRUE(contains("worker line 11"));
        EXPECT_TRUE(contains("worker line 59"));
        EXPECT_TRUE(contains("---- Lost 11 messages----"));
        const auto all = lines();
        EXPECT_EQ(all.back(), std::string(1, TermPromptChar)); // the prompt row follows the output
        // The loss note comes after the newest line, directly above the prompt.
        EXPECT_EQ(all[all.size() - 2], "   ---- Lost 11 messages----");
    }
}

TEST_F(TerminalTest, StateFileRoundTripAndOlderLineLength) {
    term.typeCommand("stop");
    term.typeCommand("move y");
    term.saveState("term.sav");
    // A bare file name ends up in the directory that SetUp put in XNR_SAV. After the 44 bytes at
    // the start, 6000 bytes for 50 history entries make 120 bytes each.
    ASSERT_EQ(std::filesystem::file_size(dir.file("term.sav")), 44u + 6000u);
    // No window is created for this terminal or for the one below; the history loads without one.
    TestTermCom back;
    back.loadState("term.sav", 0);
    EXPECT_EQ(back.history().entry(49), "move y");
    EXPECT_EQ(back.history().entry(48), "stop");

    // A file of 50 lines of 80 bytes loads as lines cut to 79 characters.
    std::vector<uint8_t> bytes(44 + 50 * 80, 'k');
    // Only the 44 bytes at the start are zeroed. The lines are solid 'k' with no terminating zero,
    // so the loader has to end each string itself: of 80 bytes, 79 characters remain.
    for (int b = 0; b < 44; ++b)
        bytes[static_cast<size_t>(b)] = 0;
    {
        plat::RawFile f = openSettingsFileForWrite("old.sav");
        ASSERT_TRUE(f.valid());
        ASSERT_TRUE(f.write(bytes.data(), bytes.size()));
        // Closed before loading, so that the reader finds the complete file of 4044 bytes.
        ASSERT_TRUE(f.close());
    }
    TestTermCom old;
    old.loadState("old.sav", 0);
    // Checking the first and the last entry shows that the 80-byte step holds over the whole file;
    // reading at 120 bytes a line would run past its end.
    EXPECT_EQ(old.history().entry(0), std::string(79, 'k'));
    EXPECT_EQ(old.history().entry(49), std::string(79, 'k'));
}
