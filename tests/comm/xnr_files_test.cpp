/*
 * Checks the parsers for the database's text files directly on strings, then the error messages
 * that a full load produces from damaged files. Parsers report through return codes and a line
 * number, and the load turns such results into titled errors that name the file. The load tests
 * write a standard database, change it, construct XnrDataBase and then ask it to show its errors.
 * Boxes and beeps are recorded by a scripted prompt that must exist before they are shown. A
 * process-wide switch decides whether a load shows boxes, so tests that change it must set it
 * back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "comm/xnr_database.h"
#include "comm/xnr_files.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"

namespace {

// Builds n valid variable lines for the limit tests. The zero-padded number keeps the names
// distinct and already in sorted order, and a line of 28 characters fits the buffer easily for the
// sizes used here.
std::string manyVars(int n) {
    std::string text;
    char line[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "v%05d %08x 04 00000001\n", i, 0x1000 + i);
        text += line;
    }
    return text;
}

TEST(XnrParsers, SystemFile) {
    struct Case {
        const char* name;
        const char* text;
        int want;
        int defined;
    };
    // The defined count shows that slaves before the bad line stay in the table, as A does in the
    // 1002 case. Names and directories become parts of paths, so "../A" and "x/y" are refused as
    // syntax errors.
    const Case cases[] = {
        {"good, CR LF, comment and empty lines", "// net\r\n\r\nA 0 dir\r\nB 31\r\n", 0, 2},
        {"only a name", "A 0\nB\nC 2\n", 1002, 1},
        {"number out of range", "A 0\nB 32\n", 2002, 1},
        {"negative number", "A -1\n", 2001, 0},
        {"duplicate", "A 0\nB 0\n", 3002, 1},
        {"name climbing out of the root", "../A 0\n", 1001, 0},
        {"directory with a separator", "A 0 x/y\n", 1001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<XnrSlaveEntry, XnrMaxSlaves> slaves{};
        EXPECT_EQ(parseSystemFile(c.text, slaves), c.want);
        int defined = 0;
        for (const auto& s : slaves)
            defined += s.defined;
        EXPECT_EQ(defined, c.defined);
    }
    std::array<XnrSlaveEntry, XnrMaxSlaves> slaves{};
    // The name is cut to 24 characters without an error. Formatting writes the cut name, so a file
    // that is read and written back may differ from the original.
    ASSERT_EQ(parseSystemFile("averyveryverylongslavename_cut 4 d\n", slaves), 0);
    EXPECT_STREQ(slaves[4].name, "averyveryverylongslavena");
    EXPECT_EQ(formatSystemFile(slaves), "averyveryverylongslavena  4  d\n");
}

// The result is the number of variables, or a negative code: -3 for a bad line and -4 for too
// many. The line number counts blank and comment lines too, so it matches what an editor shows.
TEST(XnrParsers, VariableFile) {
    struct Case {
        const char* name;
        std::string text;
        int want;
        int line;
    };
    // 6000 is the last accepted count; the 6001st line gives -4 and is itself the reported line.
    const Case cases[] = {
        {"fields and limits", "a 00001000 04 00000002 -1.5 2.5\nb 10 2 1\n", 2, 2},
        {"CR LF empty line and comment", "a 1 4 1\r\n\r\n// note\r\nb 2 4 1\r\n", 2, 4},
        {"three fields", "a 1 4 1\nb 2 4\n", -3, 2},
        {"bad hex", "a zz 4 1\n", -3, 1},
        {"exactly 6000", manyVars(6000), 6000, 6000},
        {"6001", manyVars(6001), -4, 6001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XnrVariable> vars;
        int line = 0;
        EXPECT_EQ(parseVarFile(c.text, vars, line), c.want);
        EXPECT_EQ(line, c.line);
    }
    // The second input line comes out as vars[0], because the table is sorted by name after
    // reading.
    std::vector<XnrVariable> vars;
    int line = 0;
    ASSERT_EQ(
        parseVarFile("zeta 1 184 2 -1e300 1e300\nalpha_with_a_name_longer_than_27 2 4 1 5\n", vars, line), 2);
    EXPECT_STREQ(vars[0].name, "alpha_with_a_name_longer_th"); // cut to the field, and sorted
    // Limits count only as a pair. The line ends with a single 5, so both are dropped instead of
    // taking 5 as the minimum.
    EXPECT_EQ(vars[0].min, 0.0f);                              // one limit only: none
    EXPECT_EQ(vars[1].sizeCode, 0x84);                         // low byte kept
    // 1e300 does not fit a float and is clamped to the largest finite value, not turned into
    // infinity.
    EXPECT_EQ(vars[1].max, std::numeric_limits<float>::max());
}

// Success returns 0 here, not a count; the number of states comes back through its own argument.
// The codes are -3 for format, -4 for a duplicate bit, -5 for a bit out of range and -6 for an
// attribute above 0xFF.
TEST(XnrParsers, StateFile) {
    struct Case {
        const char* name;
        const char* text;
        int want;
        int line;
    };
    // With 32 status bits the table has 20 extra places, so 51 is the last valid bit and 52 fails.
    // Bit -1 is a request for the next free extra bit, whereas -2 is simply out of range. The
    // attribute is hexadecimal, so 100 means 256 and exceeds 0xFF.
    const Case cases[] = {
        {"extra bits by -1", "a -1 0\nb -1 0\nc 31 0\n", 0, 3},
        {"three fields: no attribute check", "a 3 1\n", 0, 1},
        {"one field", "a\n", -3, 1},
        {"bit beyond the extra bits", "a 52\n", -5, 1},
        {"negative bit", "a -2\n", -5, 1},
        {"duplicate bit", "a 1\nb 1\n", -4, 2},
        {"attribute above 0xFF", "a 1 0 100\n", -6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XnrState> states;
        std::vector<StateBit> bits;
        int count = 0, line = 0;
        EXPECT_EQ(parseStateFile(c.text, 32, states, bits, count, line), c.want);
        EXPECT_EQ(line, c.line);
    }
    std::vector<XnrState> states;
    std::vector<StateBit> bits;
    int count = 0, line = 0;
    ASSERT_EQ(parseStateFile("a -1 0\nb -1 0\nc 31 4 00ff 0002 //x\ty\n", 32, states, bits, count, line), 0);
    // The two -1 lines take the extra bits in file order, starting right after the status bits: a
    // gets 32 and b gets 33.
    EXPECT_STREQ(states[32].name, "a");
    EXPECT_STREQ(states[33].name, "b");
    EXPECT_EQ(states[31].attribute, 0xFF);
    EXPECT_EQ(states[31].kind, 4);
    // A tab in the description becomes a blank, and the comment mark before it is not kept.
    EXPECT_STREQ(states[31].description, "x y");
    EXPECT_EQ(bits[31].flags, 2 | StateBitNotSeen);
    // Only c is counted, since a and b lie beyond the 32 status bits.
    EXPECT_EQ(count, 1);
}

// Labels are sorted by name, while messages keep their file order, because a message is identified
// by its position.
TEST(XnrParsers, LabelAndMessageFiles) {
    std::vector<XnrLabel> labels;
    int line = 0;
    EXPECT_EQ(parseLabelFile("b 10\na 20\n", labels, line), 2);
    EXPECT_STREQ(labels[0].name, "a");
    EXPECT_EQ(parseLabelFile("a 10\nb\n", labels, line), -3);
    EXPECT_EQ(line, 2);
    std::string many;
    for (int i = 0; i < 401; ++i)
        many += "l" + std::to_string(1000 + i) + " 1\n";
    // 401 lines are one more than the limit of 400.
    EXPECT_EQ(parseLabelFile(many, labels, line), -4);

    std::vector<XnrMessage> messages;
    // The first number tells how many arguments follow: with 1, the 5 is the argument and 6 and 7
    // are the attributes. The text runs from the first quote to the next one, so it stops before
    // b. A line without quotes still makes a message with empty text, and an open quote takes the
    // rest of the line.
    EXPECT_EQ(parseMessageFile("1 5 6 7 \"a \"b\" c\"\n0 1 2\n0 0 0 \"open\n", messages, line), 3);
    EXPECT_STREQ(messages[0].text, "a ");
    EXPECT_EQ(messages[0].args[0], 5u);
    EXPECT_EQ(messages[0].attrA, 6u);
    EXPECT_STREQ(messages[1].text, "");
    EXPECT_STREQ(messages[2].text, "open");
    std::string thousand;
    for (int i = 0; i < 1001; ++i)
        thousand += "0 0 0 \"m\"\n";
    // Like the labels, messages are limited: 1001 lines exceed the maximum of 1000.
    EXPECT_EQ(parseMessageFile(thousand, messages, line), -4);
}

// The rate argument is both default and result. It starts at 20000 and changes only when a usable
// rate is found.
TEST(XnrParsers, OptionAndSegmentFiles) {
    struct Case {
        const char* name;
        const char* text;
        bool optionForm;
        SampleRateFind want;
        double rate;
    };
    // The two forms treat an unreadable rate differently: an option file stops at the first
    // keyword line, while a header is searched further and reaches 9000. The changeable keyword
    // begins with the same letters as the rate keyword, so it has to be told apart from it; once
    // found, the rate line after it is not used.
    const Case cases[] = {
        {"option file rate", "SAMPRATE=16000\n", true, SampleRateFind::Rate, 16000},
        {"option file without rate line", "OTHER=1\n", true, SampleRateFind::None, 20000},
        {"option file: first keyword line ends", "SAMPRATE=x\nSAMPRATE=8000\n", true, SampleRateFind::None,
         20000},
        {"changeable", "SAMPRATECNGABLE\nSAMPRATE=8000\n", true, SampleRateFind::Changeable, 20000},
        {"header rate", "#define SAMPRATE 12500.5\n", false, SampleRateFind::Rate, 12500.5},
        {"header: unreadable line passed over", "#define SAMPRATE x\n#define SAMPRATE 9000\n", false,
         SampleRateFind::Rate, 9000},
        {"zero rate refused", "SAMPRATE=0\n", true, SampleRateFind::None, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double rate = 20000;
        EXPECT_EQ(parseOptionFile(c.text, c.optionForm, rate), c.want);
        EXPECT_DOUBLE_EQ(rate, c.rate);
    }
    std::array<uint32_t, XnrSegmentCount> start{}, end{};
    // A preset value shows whether the parser leaves alone what the file does not fully define.
    // The line with a single number must not overwrite it.
    end[4] = 77;
    parseSegmentFile("/pm_code 1 2\n\nd40_data1 00000010  00000020\nd32_ram_ext 5\npm_code 3 4\n", start,
                     end);
    EXPECT_EQ(start[0], 3u);
    EXPECT_EQ(end[0], 4u);
    EXPECT_EQ(start[5], 0x10u);
    EXPECT_EQ(end[5], 0x20u);
    EXPECT_EQ(end[4], 77u);
}

// The attribute line is looked for in a piece of text from the end of a firmware file, then packed
// into 16-bit words.
TEST(XnrParsers, FirmwareAttributes) {
    FirmwareAttributes a;
    std::string tail = std::string(150, 'x') + "\n\n//KSL_VERSION: prog 0001abcd 4096 14 12 2026 10 20 30\n";
    // The last 100 characters hold the 54-character attribute line, two line ends and 44 of the
    // filler characters, so the parser has to pass over a partial line first. The checksum is read
    // as hexadecimal, the size as decimal.
    EXPECT_EQ(parseFirmwareAttributes(tail.substr(tail.size() - 100), a), 0);
    EXPECT_STREQ(a.name, "prog");
    EXPECT_EQ(a.checksum, 0x1abcdu);
    EXPECT_EQ(a.size, 4096u);
    EXPECT_EQ(a.day, 14);
    EXPECT_EQ(a.year, 2026);
    EXPECT_EQ(a.second, 30);
    uint16_t words[20];
    // The layout puts the low half first: 0x0001abcd becomes 0xabcd, then 0x0001. Time and date
    // run from second to year in words 4 to 9, and the name is packed two characters to a word
    // with the first in the low byte.
    ASSERT_EQ(packFirmwareAttributes(words, a), 20);
    EXPECT_EQ(words[0], 0xabcd);
    EXPECT_EQ(words[1], 0x0001);
    EXPECT_EQ(words[4], 30); // second first
    EXPECT_EQ(words[9], 2026);
    EXPECT_EQ(words[12], 'p' | ('r' << 8));
    EXPECT_EQ(parseFirmwareAttributes("//KSL my prog 1 2 3 4 5 6 7 8\n", a), -2); // a blank in the name
    EXPECT_EQ(parseFirmwareAttributes("no attribute line\n", a), -3);
    EXPECT_EQ(readFirmwareFileAttributes("/nonexistent/x", a, 1, 1, 0), -1);
    // The path is missing in these calls too, yet they return 10 instead of -1: the arguments are
    // judged before the file matters.
    EXPECT_EQ(readFirmwareFileAttributes("/nonexistent/x", a, 0, 1, 5), 10);
    EXPECT_EQ(readFirmwareFileAttributes("/nonexistent/x", a, 1, 0, 4), 10);
}

// Every load error, as the user sees it.
TEST(XnrLoadErrors, EveryErrorTextIsShown) {
    using Edit = std::function<void(const std::string& root)>;
    // Creates parent directories first and writes in binary mode, so that the bytes on disk are
    // exactly those of the case on each platform.
    auto write = [](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    // remove_all takes directories as well as files, which the case that replaces a whole
    // directory relies on.
    auto remove = [](const std::string& path) { std::filesystem::remove_all(path); };
    // One damaged database: the edit receives the root path, and the title and text are what the
    // box must show.
    struct Case {
        const char* name;
        Edit edit;
        const char* title;
        std::string text;
    };
    // The temporary directory is not known until a case runs, so the expected texts carry a
    // placeholder that is filled in later.
    const std::string R = "<root>";
    // Each edit damages something that a single slave depends on, so that one error results. IO
    // belongs to slave 1 alone, and the unnumbered user files belong to slave 0; X's firmware
    // files are shared by slaves 0 and 3 and are left untouched. Texts are compared in full,
    // blanks and line breaks included. For IO, with 16 status bits and 20 extra places, bit 36 is
    // the first out of range. The repeated state name uses two different bits, so the file parses
    // and the error comes from building the merged table.
    const Case cases[] = {
        {"no system file", [&](auto& r) { remove(r + "system.xnr"); },
         " XNR: ERROR in configuration file: <root>system.xnr ",
         "Canot open configuration file: <root>system.xnr "},
        {"syntax", [&](auto& r) { write(r + "system.xnr", "X 0 prog\nIO\n"); },
         " XNR: ERROR in configuration file: <root>system.xnr ",
         "File: <root>system.xnr  Line: 2,\n Syntex error"},
        {"range", [&](auto& r) { write(r + "system.xnr", "X 40\n"); },
         " XNR: ERROR in configuration file: <root>system.xnr ",
         "File: <root>system.xnr  Line: 1,\n Slave number out of range"},
        {"duplicate", [&](auto& r) { write(r + "system.xnr", "X 0 prog\nIO 0\n"); },
         " XNR: ERROR in configuration file: <root>system.xnr ",
         "File: <root>system.xnr  Line: 2,\n Duplicate slave number"},
        {"no vrs", [&](auto& r) { remove(r + "IO/IO.vrs"); }, "XNR: Fail to load *.VRS file(s) for slave 1",
         "Cant open file: <root>IO/IO.vrs  "},
        {"vrs format", [&](auto& r) { write(r + "IO/IO.vrs", "a 1 2 3\nb 1\n"); },
         "XNR: Fail to load *.VRS file(s) for slave 1", "Format error in file: <root>IO/IO.vrs ,  line: 2  "},
        {"user vrs format", [&](auto& r) { write(r + "IO/user_1.vrs", "bad\n"); },
         "XNR: Fail to load *.VRS file(s) for slave 1",
         "Format error in file: <root>IO/user_1.vrs ,  line: 1  "},
        {"too many variables", [&](auto& r) { write(r + "IO/IO.vrs", manyVars(6001)); },
         "XNR: Fail to load *.VRS file(s) for slave 1", "Too mach variables Limit is: 6000"},
        {"empty vrs", [&](auto& r) { write(r + "IO/IO.vrs", "// nothing\n"); },
         "XNR: Fail to load *.VRS file(s) for slave 1",
         "'<root>IO/IO.vrs' is empty, no slave system variables!!!\nSeems that vordex fail after asm "
         "link..."},
        {"ksl dir",
         [&](auto& r) {
             // The directory has to go first, since a file cannot be written over it. A plain file
             // of the same name then makes creating the directory fail.
             remove(r + "X/prog3");
             write(r + "X/prog3", "a file");
         },
         "XNR: Fail to load *.VRS file(s) for slave 3", "Fail to create KSL directory '<root>X/prog3/'"},
        {"no lbl", [&](auto& r) { remove(r + "X/prog/user_.lbl"); },
         "XNR: Fail to load *.LBL file(s) for slave 0", "Cant open file: <root>X/prog/user_.lbl  "},
        {"lbl format", [&](auto& r) { write(r + "X/prog/user_.lbl", "a 1\nb\n"); },
         "XNR: Fail to load *.LBL file(s) for slave 0",
         "Format error in file: <root>X/prog/user_.lbl ,  line: 2  "},
        {"too many labels",
         [&](auto& r) {
             std::string t;
             for (int i = 0; i < 401; ++i)
                 t += "l" + std::to_string(1000 + i) + " 1\n";
             write(r + "X/prog/user_.lbl", t);
         },
         "XNR: Fail to load *.LBL file(s) for slave 0", "Too mach labels, Limit is: 400"},
        {"no msg", [&](auto& r) { remove(r + "X/prog/user_.msg"); },
         "XNR: Fail to load *.MSG file(s) for slave 0", "Cant open file: <root>X/prog/user_.msg  "},
        {"too many messages",
         [&](auto& r) {
             std::string t;
             for (int i = 0; i < 1001; ++i)
                 t += "0 0 0 \"m\"\n";
             write(r + "X/prog/user_.msg", t);
         },
         "XNR: Fail to load *.MSG file(s) for slave 0", "Too mach messages Limit is: 1000"},
        {"no stt", [&](auto& r) { remove(r + "IO/IO.stt"); }, "XNR: Fail to load *.STT file(s) for slave 1",
         "Cant open file: <root>IO/IO.stt  "},
        {"stt format", [&](auto& r) { write(r + "IO/IO.stt", "a 1\nb\n"); },
         "XNR: Fail to load *.STT file(s) for slave 1", "Format error in file: <root>IO/IO.stt ,  line: 2  "},
        {"stt range", [&](auto& r) { write(r + "IO/IO.stt", "a 36\n"); },
         "XNR: Fail to load *.STT file(s) for slave 1",
         "Bit number out of range in line 1 in file <root>IO/IO.stt "},
        {"stt duplicate", [&](auto& r) { write(r + "IO/IO.stt", "a 1\nb 1\n"); },
         "XNR: Fail to load *.STT file(s) for slave 1",
         "Duplicate Bit number  in line 2 in file <root>IO/IO.stt"},
        {"stt type", [&](auto& r) { write(r + "IO/IO.stt", "a 1 1 1ff\n"); },
         "XNR: Fail to load *.STT file(s) for slave 1",
         "Type  out of range in line 1 in file <root>IO/IO.stt"},
        {"state name twice", [&](auto& r) { write(r + "IO/IO.stt", "a 1\na 2\n"); },
         "XNR: Fail build state & variables table for slave 1",
         "State name: 'a', define more then one in slave 1"},
    };
    // The in-process simulated controller of earlier tests loads its database
    // without boxes, and the switch is process-wide: shown boxes are this
    // test's subject, so it sets them on and puts the switch back.
    struct BoxesShown {
        bool before = showDbMessageBoxes.exchange(true);
        // Restoring in a destructor also covers the early return of a failed ASSERT in the loop
        // below.
        ~BoxesShown() { showDbMessageBoxes = before; }
    } shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The prompt is never passed to the database; it collects boxes for as long as it exists,
        // so a new one per case starts with none.
        plat::ScriptedPrompt prompt;
        std::string root = xnrfix::writeStandardDb(dir.path(), false);
        c.edit(root);
        XnrDataBase db(root);
        db.showLoadErrors();
        auto subst = [&](std::string s) {
            // Replaces each placeholder, since a text may name the root more than once. The loop
            // ends because the real path does not contain the placeholder.
            for (size_t p; (p = s.find(R)) != std::string::npos;)
                s.replace(p, R.size(), root);
            return s;
        };
        std::string all;
        for (const auto& e : db.loadErrors())
            all += e.title + ": " + e.text + "\n";
        // The ASSERTs on the counts guard the indexing of boxes[0]; the joined texts show which
        // unexpected errors came along.
        ASSERT_EQ(db.errorCount(), 1) << all;
        auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, subst(c.title));
        EXPECT_EQ(boxes[0].text, subst(c.text));
        EXPECT_EQ(boxes[0].style & plat::MbIconMask, plat::MbIconError);
        EXPECT_EQ(prompt.beeps(), 1);
    }
}

// Covers the quiet load first, then a slave whose variable file is missing, to show what remains
// usable after each failure.
TEST(XnrLoadErrors, FailedStepLeavesOtherSlavesAndQuietLoadShowsNothing) {
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    std::string root = xnrfix::writeStandardDb(dir.path(), false);
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog", "IO"}, false); // syntax error in line 2
    // The switch is off only while the constructor runs and is on again before showLoadErrors.
    // That no box appears shows that the choice is taken at load time and kept by the object; the
    // beep still sounds.
    showDbMessageBoxes = false;
    XnrDataBase db(root);
    showDbMessageBoxes = true;
    db.showLoadErrors();
    EXPECT_EQ(db.errorCount(), 1);
    EXPECT_TRUE(prompt.boxes().empty());
    EXPECT_EQ(prompt.beeps(), 1);
    EXPECT_EQ(db.countSlaves(), 1); // the slave before the error still loads
    int n = 0;
    EXPECT_NE(db.varTable(0, n), nullptr);

    std::filesystem::remove(root + "IO/IO.vrs");
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog", "IO 1"}, false);
    XnrDataBase db2(root);
    // The slave stays defined although its variables failed to load, so lookups answer XnrNoTable
    // and not XnrBadSlave. Callers of varTable must be ready for a null pointer.
    EXPECT_EQ(db2.varTable(1, n), nullptr);
    int kind, access, index;
    int32_t address;
    std::string name = "din";
    EXPECT_EQ(db2.lookupVarByName(name, 1, kind, address, access, index), XnrNoTable);
    EXPECT_EQ(db2.varLength(0, 1), -1);
    // Without a table the length is -1, but the element size falls back to 1, so only the length
    // tells that something is missing.
    EXPECT_EQ(db2.varElementSize(0, 1), 1);
}

} // namespace
