// The headless records of the main window's tools: the compiler's debug
// records and the task table of the task list, "kslrun.sav" of the
// controller-function bar, the version line of parameter files and the topic
// search of the help view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mainwin/function_bar_file.h"
#include "mainwin/help_topic.h"
#include "mainwin/prm_version.h"
#include "mainwin/task_table.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"

namespace {

// Writes v low byte first whatever the host's byte order, so a count of 3 becomes 03 00 00 00.
void toolPutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A word as the controller sends it: high half first, each half low byte first.
void toolPutTaskWord(std::vector<uint8_t>& b, int32_t value) {
    // The cast comes first so that negative masks are shifted as plain bit patterns: -5 is
    // 0xFFFFFFFB and goes out as FF FF FB FF, and 0x428000 as 42 00 00 80.
    const auto v = static_cast<uint32_t>(value);
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

TEST(DbgRecords, ParseAndFind) {
    std::vector<uint8_t> image;
    toolPutU32(image, 3);
    // The codes ascend, which the search below depends on: a miss is answered with a position in
    // this order.
    const uint32_t words[3][4] = {{0x10, 0, 7, 1}, {0x20, 0, 12, 0}, {0x30, 0, 40, 2}};
    for (const auto& r : words)
        for (uint32_t w : r)
            toolPutU32(image, w);
    std::vector<DbgRecord> records;
    ASSERT_TRUE(parseDbgRecords(image, records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].line, 12u); // word 2 is the line, word 3 the file
    EXPECT_EQ(records[2].file, 2u);

    struct Case {
        uint32_t code;
        int expected;
    };
    // A hit gives the index, a miss the complement of the place where the code would be inserted.
    // 0x25 lies between index 1 (0x20) and index 2 (0x30), so the answer is ~2, or -3. The
    // complement keeps a miss before the first record (~0, or -1) distinct from a hit at index 0.
    const Case cases[] = {{0x10, 0}, {0x20, 1}, {0x30, 2}, {0x05, ~0}, {0x25, ~2}, {0x40, ~3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(findDbgRecord(3, records.data(), c.code), c.expected);
    }
    // The count argument bounds the search, not the array behind it: 0x10 is in the records, yet a
    // count of 0 finds nothing.
    EXPECT_EQ(findDbgRecord(0, records.data(), 0x10), ~0);

    // A count beyond the image and a cut record are refused; nothing is taken.
    for (size_t cut : {size_t{0}, size_t{3}, image.size() - 1}) {
        // The cuts leave no count at all, three of its four bytes, and 51 of the image's 52 bytes,
        // so the last record lacks one byte.
        SCOPED_TRACE(cut);
        std::vector<DbgRecord> kept = records;
        EXPECT_FALSE(parseDbgRecords(std::span(image.data(), cut), kept));
        EXPECT_EQ(kept.size(), 3u);
    }
    std::vector<uint8_t> huge;
    // A count with no record behind it. At 16 bytes a record it would stand for about 64 GiB, so
    // it has to be checked against the bytes present before anything is sized by it.
    toolPutU32(huge, 0xFFFFFFFFu);
    EXPECT_FALSE(parseDbgRecords(huge, records));

    test::TempDir dir;
    // The three results tell a missing file, a cut image and a whole one apart. The same path is
    // written twice, so the second write must replace the first.
    EXPECT_EQ(readDbgFile(dir.file("none.dbg"), records), DbgReadResult::OpenFailed);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("p.dbg"), std::string(image.begin(), image.end() - 1)));
    EXPECT_EQ(readDbgFile(dir.file("p.dbg"), records), DbgReadResult::ReadFailed);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("p.dbg"), std::string(image.begin(), image.end())));
    EXPECT_EQ(readDbgFile(dir.file("p.dbg"), records), DbgReadResult::Ok);
}

// One table goes through polling, incoming data and row building in turn, and each stage uses the
// state the one before it left, so the order of the blocks matters.
TEST(TaskTable, PollChunksAnswersAndRows) {
    TaskTable table;
    table.setTaskCount(50); // more than the tables hold: 40 shown, one chunk per field
    EXPECT_EQ(table.taskCount(), 40);
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(field);
        const TaskChunkRequest r = table.nextRequest();
        EXPECT_EQ(r.field, field);
        EXPECT_EQ(r.offsetBytes, 0);
        // 40 tasks of 4 bytes make 160, so a whole field fits in one request and each starts at
        // offset 0.
        EXPECT_EQ(r.byteCount, 160);
        // Tags are spaced 100 apart per field: field 2 gets TaskTableTagFirst + 200.
        EXPECT_EQ(r.tag, TaskTableTagFirst + static_cast<uint32_t>(field * 100));
        table.advance(r);
    }
    EXPECT_EQ(table.nextRequest().field, 0); // back to "pp"

    // Core type 0: code base 0x428000, idle 0x42807E.
    const int32_t base = 0x428000;
    // One vector per field, sent below in poll order: 0 is pp, 1 is start, 2 is mask. A task whose
    // start stays 0 gets no row.
    std::vector<int32_t> pp(40, 0), start(40, 0), mask(40, 0);
    // Addresses count bytes while the cells show word offsets, hence the factor 2: base + 0x24 is
    // shown as "0012".
    start[1] = base + 2 * 0x12; // no label there
    pp[1] = base + 2 * 0x30;
    mask[1] = -5;          // sleeping, 3 ticks
    // 126 is 0x7E, so this start equals the idle address and task 2 must be missing from the rows.
    start[2] = base + 126; // idle
    start[3] = base + 2 * 0x40;
    pp[3] = base + 2 * 0x41;
    mask[3] = -1;
    start[39] = base + 2 * 0x50;
    mask[39] = 7;
    const std::vector<int32_t>* fields[3] = {&pp, &start, &mask};
    for (int f = 0; f < 3; ++f) {
        std::vector<uint8_t> bytes;
        for (int32_t v : *fields[f])
            toolPutTaskWord(bytes, v);
        // The mask is the last field of a round, so only its arrival completes the set and returns
        // 0; the two before it return TaskNoPost.
        EXPECT_EQ(table.onTaskData(f, 0, 160, bytes.data(), 0), f == 2 ? 0 : TaskNoPost);
    }
    std::vector<uint8_t> more(4, 0);
    // Byte 160 is the first one past the 40 words of a field.
    EXPECT_EQ(table.onTaskData(0, 160, 4, more.data(), 0), TaskErrorBytesOutOfRange);
    EXPECT_EQ(table.onTaskData(4, 0, 4, more.data(), 0), TaskErrorFieldOutOfRange);
    // A nonzero last argument comes back unchanged, even though field, offset and size are in
    // range. The word sent is 0, which pp[0] already holds, so the rows below don't depend on
    // whether it was stored.
    EXPECT_EQ(table.onTaskData(0, 0, 4, more.data(), 152), 152);

    const std::vector<TaskRow> rows = buildTaskRows(table.takeSnapshot(), table.taskCount(), 0, false);
    ASSERT_EQ(rows.size(), 3u);
    // The lookup is given the word offset, not the full address: 0x40 for a start of base + 0x80.
    // When it returns false, the cell shows the hex offset with "(no name)" instead.
    auto labelAt = [](uint32_t address, std::string& name) {
        if (address != 0x40) return false;
        name = "worker";
        return true;
    };
    struct Expect {
        const char* task;
        const char* name;
        const char* state;
        const char* stateTimed;
        const char* pp;
    };
    // The masks choose the states: -5 sleeps, -1 is stopped and 7 runs. Tasks 1, 3 and 39 remain,
    // in table order.
    const Expect expected[] = {{"   1", "0012(no name)", "Sleep", "Sleep(0.3)", "0030"},
                               {"   3", "worker", "Stop", "Stop", "0041"},
                               {"  39", "0050(no name)", "Run", "Run", "0000"}};
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(taskCellTask(rows[k]), expected[k].task);
        EXPECT_EQ(taskCellName(rows[k], labelAt), expected[k].name);
        EXPECT_EQ(taskCellState(rows[k], 0.0), expected[k].state);
        // The second argument is the length of a tick: 20 / 200 is 0.1, so 3 ticks read
        // "Sleep(0.3)". With 0.0 the time is left out.
        EXPECT_EQ(taskCellState(rows[k], 20.0 / 200.0), expected[k].stateTimed);
        if (k < 2) {
            EXPECT_EQ(taskCellPp(rows[k]), expected[k].pp);
        }
    }
    // The same snapshot with only the last flag changed: task 1, which read "Sleep" before, now
    // reads "Break".
    const std::vector<TaskRow> atBreak = buildTaskRows(table.takeSnapshot(), table.taskCount(), 0, true);
    ASSERT_EQ(atBreak.size(), 3u);
    EXPECT_EQ(taskCellState(atBreak[0], 0.0), "Break");

    // All idle: no rows.
    TaskFields idle{};
    // Field 1 is the start address. Every task sits at the idle address of core type 0, so all 40
    // are dropped.
    for (auto& w : idle[1])
        w = base + 126;
    EXPECT_TRUE(buildTaskRows(idle, 40, 0, false).empty());
    EXPECT_EQ(taskIdleAddress(21), 0u);
    EXPECT_EQ(taskCodeBase(19), 0x8180000u);
    EXPECT_EQ(taskCodeBase(9), 0x10C0000u);
}

TEST(FunctionBarFile, RoundTripDefaultsAndDamage) {
    const FunctionButtonRecords defaults = defaultFunctionButtons();
    // Counted apart from the check per record, so that a list with fewer than 15 records fails as
    // well.
    int axis = 0;
    for (size_t k = 0; k < defaults.size(); ++k) {
        axis += defaults[k].kind == FunctionAxis ? 1 : 0;
        EXPECT_EQ(defaults[k].kind, k < 15 ? FunctionAxis : FunctionGeneral);
    }
    EXPECT_EQ(axis, 15);

    FunctionButtonRecords buttons = defaults;
    buttons[0] = {FunctionAxis, "Xhome", "home"};
    buttons[74] = {FunctionGeneral, "resetAll", "resetAll"};
    // The name field has 40 bytes and the writer keeps the last for the terminator, so 39 of the
    // 60 characters survive.
    buttons[20] = {FunctionGeneral, std::string(60, 'n'), "s"}; // cut to 39
    const std::vector<uint8_t> bytes = encodeFunctionButtons(buttons);
    // A head of 100 zero bytes and 75 records of 84 make 6400. A record is 4 bytes of kind, 40 of
    // function and 40 of shown name, which puts the names of button 0 at 104 and 144.
    ASSERT_EQ(bytes.size(), 6400u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(bytes[100], 1); // kind of button 0
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[104])), "Xhome");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[144])), "home");
    const FunctionButtonRecords back = decodeFunctionButtons(bytes);
    EXPECT_EQ(back[0].function, "Xhome");
    EXPECT_EQ(back[0].shown, "home");
    EXPECT_EQ(back[74].kind, FunctionGeneral);
    EXPECT_EQ(back[20].function, std::string(39, 'n'));

    // Unterminated names are read to their field's end less one.
    std::vector<uint8_t> damaged = bytes;
    // 80 bytes from 104 cover both names of record 0, leaving no terminator in either. The
    // function must still end at 39 characters and not run on into the shown name.
    std::memset(&damaged[104], 'z', 80);
    EXPECT_EQ(decodeFunctionButtons(damaged)[0].function, std::string(39, 'z'));
    // A short file: the records it holds, defaults after them.
    const FunctionButtonRecords cut = decodeFunctionButtons(std::span(bytes.data(), 100 + 84 + 50));
    EXPECT_EQ(cut[0].function, "Xhome");
    EXPECT_EQ(cut[1].function, "");
    EXPECT_EQ(cut[74].function, "");

    test::TempDir dir;
    const std::string path = dir.file("kslrun.sav");
    // Nothing has been saved at this path yet, so loading has to give the defaults. This check
    // must stay ahead of the save.
    EXPECT_EQ(loadFunctionButtons(path)[0].kind, FunctionAxis);
    ASSERT_TRUE(saveFunctionButtons(buttons, path));
    EXPECT_EQ(loadFunctionButtons(path)[74].function, "resetAll");

    // "Xhome" loses its "X"; "Zhome" starts with none of the prefixes and stays whole.
    const std::vector<std::string> prefixes{"X", "Y", "XY"};
    EXPECT_EQ(functionShownName("Xhome", prefixes), "home");
    EXPECT_EQ(functionShownName("Zhome", prefixes), "Zhome");
}

TEST(PrmVersion, LinesAndComparison) {
    struct Case {
        const char* text;
        bool found;
        double version;
    };
    const Case cases[] = {
        {"// header\nver_mdp 0.183;\nvel 1;\n", true, 0.183},
        {"// header\r\nver_mdp 0.183;\r\nvel 1;\r\n", true, 0.183},
        {"ver_mdp 0.190;", true, 0.190},
        {"ver_mdpx 0.190;\n", false, 0}, // the name must be followed by a blank
        {"vel 1;\n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(findPrmVersion(c.text, "ver_mdp", v), c.found);
        if (c.found) {
            EXPECT_DOUBLE_EQ(v, c.version);
        }
    }
    double v = 0;
    EXPECT_FALSE(parsePrmVersionLine("x", v));
    EXPECT_FALSE(parsePrmVersionLine("no digits\n", v));

    // The two differ by 0.0000001 and count as equal; decimal fractions are not exact in a double,
    // so versions are compared with a tolerance.
    EXPECT_EQ(comparePrmVersions(0.185, 0.1850001), PrmSameVersion);
    EXPECT_EQ(comparePrmVersions(0.190, 0.185), PrmNewerFile);
    EXPECT_EQ(comparePrmVersions(0.183, 0.185), PrmOlderFile);
    // Both versions decide. A file of 0.183 needs the compatibility against 0.185, but the older
    // 0.180 does not against 0.183.
    EXPECT_TRUE(prmNeedsIoCompat(0.183, 0.185));
    EXPECT_FALSE(prmNeedsIoCompat(0.184, 0.185));
    EXPECT_FALSE(prmNeedsIoCompat(0.180, 0.183));
}

TEST(HelpTopic, FindTopic) {
    // The heading used is the nearest anchor in front of the topic, whether a name or a link.
    // "Biquad filter" has _Toc100 and #_Toc200 before it, and the closer 200 wins.
    const std::string page = "<h1><a name=\"_Toc100\"></a>Intro</h1><p>Variable list table</p>"
                             "<a href=\"#_Toc200\">x</a> Biquad filter "
                             "<a name=\"_Toc123456789012345678901\">y</a> Long anchor "
                             "<a name=\"_Toc9 Unclosed topic";
    const std::string path = "/h/kestra.htm";
    struct Case {
        std::string text;
        std::string topic;
        int result;
        std::string target;
        std::string pane;
    };
    // The long anchor does have a closing quote, but too far on to be accepted, so it reports the
    // same as the anchor with none. In the "Top topic" page the anchor follows the topic and does
    // not count.
    const Case cases[] = {
        {page, "Variable list table", HelpShown, path + "#_Toc100", ""},
        {page, "Biquad filter", HelpShown, path + "#_Toc200", ""},
        {page, "Long anchor", HelpHeadingMissing, path, "Not found '\"' closing Toc"},
        {page, "Unclosed topic", HelpHeadingMissing, path, "Not found '\"' closing Toc"},
        {page, "Nowhere", HelpTopicMissing, path, "Not found: Nowhere"},
        {"<p>Top topic</p><a name=\"_Toc1\">", "Top topic", HelpHeadingMissing, path,
         "Not found: \"_Toc or \"#_Toc"},
        {"", "Intro", HelpNoText, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        // When the topic or its heading is missing, the target is still the file, without a
        // fragment, and the pane gives the reason. Only the empty page leaves both empty.
        const HelpTopicFound f = findHelpTopic(c.text, path, c.topic);
        EXPECT_EQ(f.result, c.result);
        EXPECT_EQ(f.target, c.target);
        EXPECT_EQ(f.pane, c.pane);
    }
    // A bare file name is placed in "help" under the working directory; a path with a drive letter
    // is passed through unchanged.
    EXPECT_EQ(helpFilePath("kestra.htm", "/work"), "/work/help/kestra.htm");
    EXPECT_EQ(helpFilePath("C:\\doc\\x.htm", "/work"), "C:\\doc\\x.htm");
}
