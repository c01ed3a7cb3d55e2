// Source mode of the parameter compare: the init source's line parser, the
// compare rules, the scan against the simulated controller and the write-back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "firmware/core/init_source.h"
#include "tests/firmware/bse_support.h"

namespace {

using namespace bsetest;

// Every name of "gain", "x", "f", "k" is known on every slave; x is an array.
bool initTestLookup(const std::string& name, int, int& type, int32_t& address) {
    // Names are matched whole, so "x[2]" is found by its own entry while "x[i]" is not. The slave
    // number is ignored, and for an unknown name type and address stay as the caller set them.
    static const char* const known[] = {"gain", "x[2]", "x", "f", "k"};
    for (const char* k : known)
        if (name == k) {
            // The compare test below passes float bits with type 3 and integers with type 2. One
            // address serves all names because no test using this lookup reads memory.
            type = name == "f" ? 3 : 2;
            address = 0x2000;
            return true;
        }
    return false;
}

// Binary mode keeps the line ends as they are in the file, so texts can be compared byte for byte.
// A file that cannot be opened gives an empty string.
std::string initTestRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies the bit pattern, as controller memory holds it: 0.1f becomes 0x3DCCCCCD, where a cast
// would give 0.
uint32_t initTestFloatBits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}

} // namespace

// A line belongs to the window's slave unless it starts with "^n": "^3 gain" goes to slave 3
// although the window has slave 1, and "^40 x" is held at 31. The prefix stays in the row's name
// without the blank, but it is not part of the name looked up, since the lookup knows only "gain"
// and "x".
TEST(InitSource, LineParser) {
    struct Case {
        const char* line;
        int windowSlave;
        bool parameter;
        const char* name;
        int slave;
        const char* ref;
    } cases[] = {
        {"^3 gain = 5;", 1, true, "^3gain", 3, "5"},
        {"^40 x = 1;", 1, true, "^40x", 31, "1"},
        {"x[2] = 7;", 1, true, "x[2]", 1, "7"},
        {"x[i] = 7;", 1, false, "", 0, ""},
        {"x = -1.5e-3;", 1, true, "x", 1, "-1.5e-3"},
        {"x = 1e+5;", 1, true, "x", 1, "1e5"},
        {"x = y;", 1, false, "", 0, ""},
        {"x = .5;", 1, false, "", 0, ""},
        {"unknown = 5;", 1, false, "", 0, ""},
        {"x = 0x10;", 1, true, "x", 1, "0x10"},
        {"a = 1; /* c */", 1, false, "", 0, ""},
        {"k = 5; // gain", 2, true, "k", 2, "5"},
        {"   ", 2, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BseEntry row;
        row.line = c.line;
        bool block = false;
        EXPECT_EQ(parseInitSourceLine(row, block, c.windowSlave, initTestLookup).parameter, c.parameter);
        EXPECT_FALSE(block);
        if (!c.parameter) {
            // A plain row has no name, slave or reference to compare, so the rest of its table
            // entry is skipped.
            EXPECT_EQ(row.state, BseEntryState::Plain);
            continue;
        }
        EXPECT_EQ(row.state, BseEntryState::Pending);
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.slave, c.slave);
        EXPECT_EQ(row.refText, c.ref);
    }

    // A block comment over several lines hides every line, even the part
    // after the closing mark on its last line.
    const char* lines[] = {"x = 1; /* open", "x = 2;", "end */ x = 3;", "x = 4;"};
    const bool expected[] = {false, false, false, true};
    // One flag is carried through all four calls. Declared inside the loop it would start as false
    // each time, and "x = 2;" would pass as a parameter.
    bool block = false;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i]);
        BseEntry row;
        row.line = lines[i];
        EXPECT_EQ(parseInitSourceLine(row, block, 0, initTestLookup).parameter, expected[i]);
    }

    // The mark of an earlier write-back becomes a plain comment.
    BseEntry marked;
    marked.line = "k = 5;             //* 4";
    block = false;
    // Parsing rewrites the row's own line: a blank takes the place of the "*", so the length stays
    // the same and "//" is still found at index 19.
    ASSERT_TRUE(parseInitSourceLine(marked, block, 0, initTestLookup).parameter);
    EXPECT_EQ(marked.line, "k = 5;             //  4");
    EXPECT_EQ(marked.commentPos, 19);
}

TEST(InitSource, CompareRulesAndAnswers) {
    // The RAM text follows the form of the reference, so 17 against "0x10" is shown as "0x11".
    // With type 2 the reference 2.7 counts as 2, and 0xFFFFFFFF is read as -1. 3e9 is too large
    // for a signed 32-bit value and must still come out as a plain difference.
    struct Case {
        const char* ref;
        int type;
        uint32_t value;
        BseEntryState state;
        const char* ram;
    } cases[] = {
        {"0x10", 2, 16, BseEntryState::Same, "0x10"},
        {"0x10", 2, 17, BseEntryState::Differs, "0x11"},
        {"2.7", 2, 2, BseEntryState::Same, "2"},
        {"5", 2, 6, BseEntryState::Differs, "6"},
        {"-1", 2, 0xFFFFFFFF, BseEntryState::Same, "-1"},
        {"0.1", 3, initTestFloatBits(0.1f), BseEntryState::Same, "0.1"},
        {"1e5", 3, initTestFloatBits(1e5f), BseEntryState::Same, "100000"},
        {"1.5e-7", 3, initTestFloatBits(1.5e-7f), BseEntryState::Same, "1.5e-7"},
        {"0.2", 3, initTestFloatBits(0.1f), BseEntryState::Differs, "0.1"},
        {"3e9", 2, 5, BseEntryState::Differs, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ref) + " vs " + std::to_string(c.value));
        BseEntry row;
        row.refText = c.ref;
        row.type = static_cast<uint8_t>(c.type);
        row.state = BseEntryState::Pending;
        compareInitValue(row, c.value);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.ramText, c.ram);
    }

    // In the frame, byte 3 counts 65536 and byte 5 counts 1, so 1 and 5 there give 65541. A second
    // byte of 4 instead of 8 makes the answer an error, and 0x47 instead of 0x07 in the third byte
    // means boot mode. The last two rows have an empty frame: the status alone decides.
    struct Answer {
        int status;
        std::array<uint8_t, 20> frame;
        BseEntryState state;
        const char* ram;
    } answers[] = {
        {0, {0xAA, 8, 0x07, 0x00, 0x00, 0x05, 0x00}, BseEntryState::Same, "5"},
        {0, {0xAA, 8, 0x07, 0x01, 0x00, 0x05, 0x00}, BseEntryState::Differs, "65541"},
        {0, {0xAA, 4, 0x07, 0x00, 0x00, 0x05, 0x00}, BseEntryState::ComError, "com error"},
        {0, {0xAA, 8, 0x47, 0x00, 0x00, 0x05, 0x00}, BseEntryState::BootMode, "boot mode"},
        {161, {}, BseEntryState::BootMode, "boot mode"},
        {1, {}, BseEntryState::ComError, "com error"},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.ram);
        BseEntry row;
        row.refText = "5";
        row.type = 2;
        row.state = BseEntryState::Pending;
        takeInitAnswer(row, a.status, a.frame);
        EXPECT_EQ(row.state, a.state);
        EXPECT_EQ(row.ramText, a.ram);
    }
}

TEST(InitSource, WriteBackGoldenLines) {
    // Parses the line first, because the write-back works from what the parser stored in the row,
    // then sets the state and RAM text that a scan would have left.
    auto row = [](const char* line, BseEntryState state, const char* ram) {
        BseEntry r;
        r.line = line;
        bool block = false;
        EXPECT_TRUE(parseInitSourceLine(r, block, 0, initTestLookup).parameter) << line;
        r.state = state;
        r.ramText = ram;
        return r;
    };
    const std::string longName = "a_very_long_parameter_name_30";
    const std::string longComment = " // " + std::string(190, 'c');
    struct Case {
        BseEntry entry;
        std::string out;
    } cases[] = {
        {row("k = 5;", BseEntryState::Differs, "6"), "k =                     6;                     //* 5"},
        {row("k = 5;", BseEntryState::Same, "5"), "k =                     5;                     //  5"},
        {row("k = 5; // gain", BseEntryState::Same, "5"),
         "k =                     5;                     // gain"},
        {row("k = 5; // gain", BseEntryState::Undone, "6"),
         "k =                     5;                     // gain"},
        {row("gain = 2.5;   // old", BseEntryState::Differs, "3"),
         "gain =                  3;                     //* 2.5"},
        // Lines that the columns cannot hold keep their own text.
        {row("k = 5; gain = 1;", BseEntryState::Differs, "6"), "k = 6; gain = 1;"},
        {row(("k = 5;" + longComment).c_str(), BseEntryState::Same, "5"), "k = 5;" + longComment},
        {row(("k = 5;" + longComment).c_str(), BseEntryState::Differs, "7"), "k = 7;" + longComment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.line);
        EXPECT_EQ(writeBackLine(c.entry), c.out);
    }
    // This row is never parsed, so it stays plain and must come back unchanged, although it holds
    // an assignment and a comment.
    BseEntry plain;
    plain.line = "  if (a) b = 1;  // code stays " + std::string(150, 'z');
    EXPECT_EQ(writeBackLine(plain), plain.line);

    // A 30-character name survives (the lookup knows it as any name).
    BseEntry named;
    named.line = longName + " = 4; // tuned";
    bool block = false;
    auto any = [](const std::string&, int, int& type, int32_t& address) {
        type = 2;
        address = 0x2000;
        return true;
    };
    ASSERT_TRUE(parseInitSourceLine(named, block, 0, any).parameter);
    named.state = BseEntryState::Differs;
    named.ramText = "9";
    // The name is too wide for the value column, so the line keeps its layout and its comment, and
    // only 4 becomes 9.
    EXPECT_EQ(writeBackLine(named), longName + " = 9; // tuned");
}

// Runs the whole path in order: find the init source through the program's list, load its rows,
// scan them against the simulated memory, mark duplicates and write back. A failing backup and a
// stopped scan follow.
TEST_F(BseFixture, InitSourceScanWriteBackAndStop) {
    // The program's source list names the init source second.
    const std::string progDir = root + "K7/prog/";
    xnrfix::writeLines(progDir + "prog.fst", {"main.ksl", "sub/my_init.ksl", "init2.ksl"}, false);
    std::string listPath;
    withDb([&](const XnrDataBase& db) { db.slaveProgFile(SlaveSource, "fst", listPath); });
    InitSourcePaths paths;
    ASSERT_EQ(locateInitSource(listPath, paths), 0) << listPath;
    // The index counts from 0, and the third entry, which also has "init" in its name, is not the
    // one taken.
    EXPECT_EQ(paths.initIndex, 1);
    EXPECT_EQ(std::filesystem::path(paths.initPath).filename(), "my_init.ksl");
    EXPECT_EQ(std::filesystem::path(paths.mainPath).filename(), "main.ksl");
    InitSourcePaths none;
    EXPECT_EQ(locateInitSource(dir.file("missing.fst"), none), InitStatusOpenFail);

    // Six of these ten lines are parameters: gain, x[2], f, k twice and h. The others are a
    // comment, an empty line and a block comment over two lines.
    const std::vector<std::string> source = {
        "// init of K7", "gain = 5;", "",          "x[2] = 0x10;", "f = 0.25;     // filter",
        "k = 3;",        "k = 4;",    "/* x = 1;", "*/",           "h = 1; // " + std::string(150, 'h')};
    xnrfix::writeLines(paths.initPath, source, false);
    engine->write32(SlaveSource, 0x2000, 6);  // gain differs
    engine->write32(SlaveSource, 0x2012, 16); // x[2] same
    engine->write32(SlaveSource, 0x20002020, initTestFloatBits(0.25f));
    // Memory holds one value for k, so "k = 3;" matches and "k = 4;" differs.
    engine->write32(SlaveSource, 0x2030, 3);
    engine->write32(SlaveSource, 0x2040, 1);

    std::vector<BseEntry> rows;
    ASSERT_EQ(loadSourceRows(paths.initPath, rows), 0);
    ASSERT_EQ(rows.size(), source.size());
    std::vector<size_t> shown;
    // The empty stop function lets the scan run to its end.
    const InitScanResult r = runInitScan(*driver, rows, SlaveSource, initLookupFor(*driver), 6, {},
                                         [&](size_t i) { shown.push_back(i); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.read, 6);
    // Rows without a parameter are shown too, though only six are read.
    ASSERT_EQ(shown.size(), rows.size());
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], i) << "rows are shown in source order";
    const BseEntryState expected[] = {BseEntryState::Plain,   BseEntryState::Differs, BseEntryState::Blank,
                                      BseEntryState::Same,    BseEntryState::Same,    BseEntryState::Same,
                                      BseEntryState::Differs, BseEntryState::Plain,   BseEntryState::Plain,
                                      BseEntryState::Same};
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].state, expected[i]) << rows[i].line;
    // Memory was given 16; the text is in hex because the source line is.
    EXPECT_EQ(rows[3].ramText, "0x10");
    // Numbering and marking share one pass from the top, so row 5, the first k, has its number
    // when row 6 is checked.
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].row = static_cast<int>(i);
        markDuplicate(rows, i);
    }
    EXPECT_EQ(rows[6].duplicateRow, 6) << "k assigned twice";

    // Write-back: backup first, then the new text in place.
    const std::string backup = paths.initPath.substr(0, paths.initPath.size() - 4) + ".bak";
    ASSERT_EQ(writeBackSourceFile(paths.initPath, backup, rows), 0);
    std::string old;
    for (const std::string& l : source)
        old += l + "\n";
    // The backup must hold the source as it was before the write-back, byte for byte.
    EXPECT_EQ(initTestRead(backup), old);
    const std::string written = initTestRead(paths.initPath);
    const std::string expectedText = "// init of K7\n"
                                     "gain =                  6;                     //* 5\n"
                                     "\n"
                                     "x[2] =                  0x10;                  //  0x10\n"
                                     "f =                     0.25;                  // filter\n"
                                     "k =                     3;                     //  3\n"
                                     "k =                     3;                     //* 4\n"
                                     "/* x = 1;\n"
                                     "*/\n"
                                     "h = 1; // " +
                                     std::string(150, 'h') + "\n";
    EXPECT_EQ(written, expectedText);

    // A backup that cannot be written leaves the source as it is.
    EXPECT_EQ(writeBackSourceFile(paths.initPath, dir.file("no/such/dir/x.bak"), rows), InitStatusBackupFail);
    // Still the text of the first write-back: the source must not be touched until its backup
    // exists.
    EXPECT_EQ(initTestRead(paths.initPath), expectedText);

    // Stop: asked between requests; the reads in flight are still taken.
    std::vector<BseEntry> many(3000);
    // Memory still holds 6 for gain, so each row that is read comes out as Same.
    for (size_t i = 0; i < many.size(); ++i)
        many[i].line = "gain = 6;";
    int asks = 0;
    shown.clear();
    // The stop function answers false 20 times and true at the 21st call. So 20 requests go out,
    // and their answers must all be counted and shown although some may arrive after the stop.
    const InitScanResult s = runInitScan(
        *driver, many, SlaveSource, initLookupFor(*driver), 6, [&] { return ++asks > 20; },
        [&](size_t i) { shown.push_back(i); });
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(shown.size(), 20u);
    EXPECT_EQ(s.read, 20);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(many[i].state, BseEntryState::Same);
    // The first row after the stop keeps the state it was created with.
    EXPECT_EQ(many[20].state, BseEntryState::Plain);
}
