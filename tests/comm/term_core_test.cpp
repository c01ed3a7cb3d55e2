// The headless terminal parts: command table, argument check, history and
// its state-file form, and the print ring's overflow rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/term_core.h"

namespace {

struct TermLine {
    std::string text;
    uint32_t colour;
};

class TermRecorder : public TermOutput {
  public:
    // Copies the text, so the caller's buffer need only last for the call.
    void printLine(const char* text, uint32_t colour, int) override { lines.push_back({text, colour}); }
    std::vector<TermLine> lines;
};

// The fixed colour 0x123456 lets a test tell a command's help line from the red error line printed
// before it.
TermCmdEntry termEntry(const char* name, int id, int minArgs, int maxArgs, const char* help = "help") {
    return {name, id, minArgs, maxArgs, help, 0x123456};
}

} // namespace

TEST(TermCoreTest, TableKeepsNameOrderAndRefusesDuplicatesAndOverflow) {
    TermCmdTable t(3);
    EXPECT_EQ(t.insert(termEntry("stop", 1, 1, 1)), 0);
    EXPECT_EQ(t.insert(termEntry("go", 2, 1, 2)), 0);
    // Only two of the three places are taken here, so -2 can only come from the repeated name, not
    // from a full table.
    EXPECT_EQ(t.insert(termEntry("go", 9, 1, 9, "other")), -2);
    EXPECT_EQ(t.count(), 2);
    EXPECT_EQ(t.entry(t.find("go")).id, 2); // the first entry stays as it was
    EXPECT_EQ(t.entry(t.find("go")).help, "help");
    EXPECT_EQ(t.insert(termEntry("Zed", 3, 1, 1)), 0); // byte order: capitals first
    // "Zed" took the last of the three places, so a new name now gets -1.
    EXPECT_EQ(t.insert(termEntry("more", 4, 1, 1)), -1);
    EXPECT_EQ(t.entry(0).name, "Zed");
    EXPECT_EQ(t.entry(1).name, "go");
    EXPECT_EQ(t.entry(2).name, "stop");
    EXPECT_LT(t.find("gone"), 0);
    // Names are cut to 19 characters.
    TermCmdTable longNames(2);
    // Of the 26 letters the first 19 stay, which makes "s" the last one kept.
    longNames.insert(termEntry("abcdefghijklmnopqrstuvwxyz", 1, 1, 1));
    EXPECT_EQ(longNames.entry(0).name, "abcdefghijklmnopqrs");
}

// The limits given to termEntry count the command word itself: with 2 and 3, "move" is too short
// at one word and "move x 1 2" too long at four. The printed maximum leaves the command word out,
// so a limit of 3 is reported as 2.
TEST(TermCoreTest, ExecuteChecksTheWordCountAndPrintsTheHelpLine) {
    TERCOM_CONT con(10);
    con.table.insert(termEntry("move", 7, 2, 3, "<axis> [speed]"));
    struct Case {
        const char* name;
        const char* line;
        int ran;
        std::vector<std::string> printed;
    };
    // The help text starts at column 15, counted from 0: four letters of "move" and eleven spaces.
    const std::string help = "move           <axis> [speed]";
    const Case cases[] = {
        {"missing", "move", -1, {"Missing parameters", help}},
        {"extra", "move x 1 2", -1, {"Extra parameters, maximum parameters is 2", help}},
        {"fits", "  move   x  ", 7, {}},
        {"unknown", "jump", -1, {"Not recognizied command 'jump'"}},
        {"empty", "   ", -1, {}},
        {"hash", "# note", -2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermRecorder out;
        int ran = -1;
        // ran stays -1 unless a callback runs: the first stores the id of the matched command, the
        // second marks with -2 that the line starting with "#" was handed to it. An empty line
        // reaches neither and prints nothing.
        con.execute(
            c.line, out, [&](int id) { ran = id; }, [&](std::string_view) { ran = -2; });
        EXPECT_EQ(ran, c.ran);
        ASSERT_EQ(out.lines.size(), c.printed.size());
        for (size_t k = 0; k < c.printed.size(); ++k)
            EXPECT_EQ(out.lines[k].text, c.printed[k]);
        if (!c.printed.empty()) {
            EXPECT_EQ(out.lines[0].colour, TermRed);
        }
        if (c.printed.size() == 2) {
            EXPECT_EQ(out.lines[1].colour, 0x123456u);
        }
    }
    TermRecorder out;
    // The last callback may be empty here because this line has no leading "#". The split words
    // stay in argc and argv after the call, with the command word counted: "move x" gives 2.
    con.execute("move x", out, [](int) {}, {});
    EXPECT_EQ(con.argc, 2);
    EXPECT_EQ(con.argv[1], "x");
}

TEST(TermCoreTest, HelpListingPadsToColumnFifteenAndAddsTheExtraHelp) {
    TERCOM_CONT con(5);
    con.table.insert(termEntry("a", 1, 1, 1, "first"));
    // This name has 17 characters; the help written at column 15 replaces its last two, "me".
    con.table.insert(termEntry("averyverylongname", 2, 1, 1, "second"));
    con.extraHelp = "more help";
    TermRecorder all;
    // An end of -1 lists the whole table and adds the extra help, while the range 1 to 2 further
    // down yields one entry alone.
    con.listHelp(all, 0, -1);
    ASSERT_EQ(all.lines.size(), 3u);
    EXPECT_EQ(all.lines[0].text, "a              first");
    EXPECT_EQ(all.lines[1].text, "averyverylongna" + std::string("second")); // the help overwrites
    EXPECT_EQ(all.lines[2].text, "more help");
    EXPECT_EQ(all.lines[2].colour, TermExtraHelpColour);
    TermRecorder one;
    con.listHelp(one, 1, 2);
    EXPECT_EQ(one.lines.size(), 1u); // one entry: no extra help
}

// The newest text sits in slot 49 and older ones move down towards 0. Index 50 stands just past
// the newest, so the first up() lands on 49; each add() puts the index back to 50.
TEST(TermCoreTest, HistoryRules) {
    TermHistory h;
    h.add("");
    EXPECT_EQ(h.entry(49), "");
    h.add("one");
    h.add("two");
    h.add("two"); // the same text twice is stored once
    EXPECT_EQ(h.entry(49), "two");
    EXPECT_EQ(h.entry(48), "one");
    EXPECT_EQ(h.entry(47), "");
    EXPECT_EQ(h.index(), 50);
    std::string input;
    ASSERT_TRUE(h.up(input));
    EXPECT_EQ(input, "two");
    ASSERT_TRUE(h.up(input));
    EXPECT_EQ(input, "one");
    ASSERT_TRUE(h.down(input));
    EXPECT_EQ(input, "two");
    EXPECT_FALSE(h.down(input)); // at 49: nothing
    EXPECT_EQ(input, "two");
    h.add("three");
    EXPECT_EQ(h.index(), 50);
    // The match is on the start of an entry: "o" finds "one" and passes over "two". The search for
    // "t" then gives the newer "three" rather than "two".
    EXPECT_TRUE(h.search("o", input));
    EXPECT_EQ(input, "one");
    EXPECT_TRUE(h.search("t", input));
    EXPECT_EQ(input, "three");
    EXPECT_FALSE(h.search("x", input));
    for (int k = 0; k < 60; ++k)
        h.add("line " + std::to_string(k));
    EXPECT_EQ(h.entry(0), "line 10"); // the oldest fell out
    // A slot is 120 bytes in the state file, so 119 characters leave room for the closing zero.
    h.add(std::string(200, 'x'));
    EXPECT_EQ(h.entry(49).size(), 119u);
}

TEST(TermCoreTest, HistoryStateFileForms) {
    TermHistory h;
    h.add("first");
    h.add(std::string(119, 'y'));
    // The encoded form is 50 slots of 120 bytes, oldest first. Slot 48 starts at byte 5760, so
    // "first" ends there with a zero at offset 5.
    const auto bytes = h.encode();
    ASSERT_EQ(bytes.size(), 6000u);
    EXPECT_EQ(bytes[48 * 120], 'f');
    EXPECT_EQ(bytes[48 * 120 + 5], 0);
    TermHistory back;
    ASSERT_TRUE(back.decode(bytes));
    EXPECT_EQ(back.entry(48), "first");
    EXPECT_EQ(back.entry(49), std::string(119, 'y'));

    // An older file of 50 x 80-byte lines: each line cut to 79 characters.
    std::vector<uint8_t> old(50 * 80, 'a');
    // The last byte of each line is made different so that it would show up in the entry if the
    // decoder kept it. The line width follows from the size: 4000 / 50 = 80, of which 79 are text.
    for (int k = 0; k < 50; ++k)
        old[static_cast<size_t>(k * 80 + 79)] = 'b';
    ASSERT_TRUE(back.decode(old));
    EXPECT_EQ(back.entry(0), std::string(79, 'a'));
    EXPECT_EQ(back.entry(49), std::string(79, 'a'));

    struct Case {
        const char* name;
        size_t size;
        bool read;
    };
    // Widths of 11 to 499 bytes per line are accepted; the cases sit on both limits and one step
    // outside each.
    const Case sizes[] = {{"too short per line", 50 * 10, false},
                          {"smallest", 50 * 11, true},
                          {"largest", 50 * 499, true},
                          {"too long per line", 50 * 500, false},
                          {"nothing", 0, false}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.size, 'q');
        TermHistory t;
        // Gives the history something to lose, so that a refused decode is seen to clear it.
        t.add("kept?");
        EXPECT_EQ(t.decode(data), c.read);
        EXPECT_EQ(t.entry(49).empty(), !c.read); // left empty when not read
        if (c.read) {
            // One byte per line goes to the terminator: 550 bytes give 11 per line and 10
            // characters, while 499 per line is capped at 119.
            EXPECT_EQ(t.entry(49).size(), std::min<size_t>(c.size / 50 - 1, 119));
        }
    }
}

TEST(TermCoreTest, PrintRingKeepsTheNewestAndCountsTheLost) {
    struct Case {
        const char* name;
        int capacity;
        int pushed;
        int kept;
        long lost;
    };
    const Case cases[] = {{"60 into 50", 50, 60, 49, 11},
                          {"49 into 50", 50, 49, 49, 0},
                          {"50 into 50", 50, 50, 49, 1},
                          {"none", 50, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermPrintRing ring(c.capacity, 20);
        for (int k = 0; k < c.pushed; ++k)
            ring.push("line " + std::to_string(k), static_cast<uint32_t>(k), k % 3);
        std::vector<TermPrintRecord> got;
        // Starts at a value no drain reports, so a callback that never ran cannot pass for one
        // that counted no loss.
        long lost = -1;
        int calls = 0;
        ring.drain([&](const std::vector<TermPrintRecord>& lines, long l) {
            got = lines;
            lost = l;
            ++calls;
        });
        EXPECT_EQ(static_cast<int>(got.size()), c.kept);
        if (c.pushed == 0) {
            EXPECT_EQ(calls, 0);
            continue;
        }
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(got.back().text, "line " + std::to_string(c.pushed - 1));
        EXPECT_EQ(got.front().text, "line " + std::to_string(c.pushed - c.kept));
        EXPECT_EQ(got.back().prefixKind, (c.pushed - 1) % 3);
        ring.drain([&](const std::vector<TermPrintRecord>&, long) { ++calls; });
        EXPECT_EQ(calls, 1); // drained and the count reset
    }
    // A width of 10 includes the terminator, so nine characters remain.
    TermPrintRing cutRing(4, 10);
    cutRing.push("0123456789abc", 0, 0);
    cutRing.drain(
        [](const std::vector<TermPrintRecord>& lines, long) { EXPECT_EQ(lines[0].text, "012345678"); });
    EXPECT_EQ(termLostLine(11), "   ---- Lost 11 messages----");
}
