// The main window's settings files filled with garbage: every reader keeps
// defaults or values its window can use and says so in one line that names
// the file, and a single bad field is named as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mainwin/function_bar_file.h"
#include "mainwin/main_state_files.h"
#include "mainwin/watch_files.h"
#include "mainwin/work_dir_list.h"
#include "platform/sys/raw_file.h"
#include "scoped_env.h"
#include "settings_garbage.h"
#include "temp_dir.h"

namespace {

// Control characters and DEL fail, while bytes from 0x80 up pass. The cast matters where `char` is
// signed: 0xE9 would otherwise be negative, compare below 0x20 and be rejected. An empty string
// passes, so a name cleared to its default is acceptable.
bool plainText(const std::string& s) {
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// Reads the settings file `name` and checks what its reader kept.
void readMainStateChecked(const std::string& name) {
    // The default limits supply the row count that bounds the unit scale index below, so the same
    // object must go to the reader and to the check.
    MainStateLimits limits;
    MainStateRecord r;
    readMainState(limits, r, name);
    EXPECT_LE(r.modeFlags, 3u);
    EXPECT_TRUE(r.unitScaleIndex >= 0 && r.unitScaleIndex < limits.unitRows);
    EXPECT_TRUE(std::isfinite(r.unitScale) && std::fabs(r.unitScale) < 1e15);
    EXPECT_TRUE(r.variableTable >= 0 && r.variableTable <= 7);
    EXPECT_TRUE(r.menuShown == 0 || r.menuShown == 1);
    EXPECT_TRUE(r.toolBarShown == 0 || r.toolBarShown == 1);
    EXPECT_TRUE(r.statusBarShown == 0 || r.statusBarShown == 1);
    EXPECT_TRUE(r.toolChainFlag == 0 || r.toolChainFlag == 1);
    EXPECT_TRUE(r.displayPrecision == 0 || r.displayPrecision == 1);
    EXPECT_TRUE(r.editorColumnWidth >= 251 && r.editorColumnWidth <= 410);
    EXPECT_TRUE(plainText(r.toolChainDir));
    for (size_t s = 0; s < AxisNameSlaves; ++s)
        EXPECT_TRUE(plainText(r.lastAxisName(s)));
}
void readGenVarChecked(const std::string& name) {
    // Asks for 500 entries, well above the 40 that the garbage file is sized for. An empty result
    // passes too, since the checks sit inside the loop.
    for (const GenVarFileEntry& e : readGenVarFile(500, name)) {
        EXPECT_TRUE(plainText(e.name));
        // The kind counts only when `hasKind` is set; a rejected kind shows up as a cleared flag
        // and not as a replacement value.
        EXPECT_TRUE(!e.hasKind || e.kind <= 1);
    }
}
void readWorkDirsChecked(const std::string& name) {
    WorkDirList list;
    // The result of `read` is ignored on purpose: whether or not the content is accepted, the list
    // must be left within its limits and free of control characters.
    list.read(name);
    EXPECT_LE(list.paths.size(), WorkDirMaxPaths);
    EXPECT_TRUE(plainText(list.directory) && plainText(list.file));
    for (const std::string& p : list.paths)
        EXPECT_TRUE(plainText(p));
}
void readButtonsChecked(const std::string& name) {
    for (const FunctionButtonRecord& b : loadFunctionButtons(name)) {
        EXPECT_TRUE(b.kind == FunctionGeneral || b.kind == FunctionAxis);
        EXPECT_TRUE(plainText(b.function) && plainText(b.shown));
    }
}
void readTitlesChecked(const std::string& name) {
    for (const std::string& t : loadWatchTitles(name))
        EXPECT_TRUE(plainText(t) && t.size() < WatchTitleBytes);
}

// Ties a file name and size to the checker for it, so that one loop can drive all the formats. The
// checker is a plain function pointer taking the bare file name.
struct Format {
    const char* name; // of the settings file
    size_t size;      // what its writer writes
    void (*read)(const std::string&);
};
const Format formats[] = {
    {"kesstra.sav", MainStateSize, readMainStateChecked},
    {"kesgenvarmain.sav", 4 + 40 * (GenVarNameSize + 8), readGenVarChecked},
    {"wddb.sav", WorkDirListSize, readWorkDirsChecked},
    {"kslrun.sav", FunctionBarFileBytes, readButtonsChecked},
    {"arraymenu.sav", WatchTitleFileBytes, readTitlesChecked},
};

class MainSettingsGarbage : public ::testing::Test {
  protected:
    // The file `name` of the settings directory (a round of its own: each
    // file is reported once).
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        // EXPECT and not ASSERT, because a fatal gtest assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(plat::writeFileAtomic(dir.file(name), std::string(bytes.begin(), bytes.end())));
        return dir.file(name);
    }
    // Must stay declared before the two environment members: their initializers call it, and it is
    // destroyed after them.
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini")};
    // Points the settings directory at the temporary one. The readers and writers get bare names,
    // and this is how they meet the files that `put` creates there.
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
};

// Random bytes of a plausible size were taken as settings: names of random
// characters, numbers no field holds. Now each file keeps usable values and
// is named in one line.
TEST_F(MainSettingsGarbage, RandomBytesOfTheFilesSizeGiveUsableValuesAndOneLine) {
    for (const Format& f : formats)
        for (uint32_t round = 0; round < 6; ++round) {
            // The round becomes part of the name, as in "0-kesstra.sav", because a second report
            // about the same file would not appear.
            const std::string name = std::to_string(round) + "-" + f.name;
            SCOPED_TRACE(name);
            // The seed depends on the round alone, running 17, 1017 up to 5017, so a failing round
            // can be repeated.
            const std::string path = put(name, test::seededBytes(f.size, 1000 * round + 17));
            test::SettingsNoticeCapture notices;
            f.read(name);
            const std::vector<std::string> lines = notices.about(path);
            // Fatal, since the next check indexes `lines[0]`.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].find("is not valid") != std::string::npos ||
                        lines[0].find("is damaged") != std::string::npos)
                << lines[0];
        }
}

// One field no writer writes, in an otherwise good file: that field's
// default (or the read rule's value) and a line naming it.
TEST_F(MainSettingsGarbage, OneBadFieldIsNamed) {
    MainStateRecord state;
    std::vector<uint8_t> stateBytes = encodeMainState(state);
    // Two entries, a count on which the offset of the "kinds.sav" case below depends.
    std::vector<GenVarFileEntry> vars(2);
    std::vector<uint8_t> varBytes;
    ASSERT_TRUE(encodeGenVarFile(vars, varBytes));
    WorkDirList dirs;
    dirs.selectPath("/w/one.xnr");
    const std::vector<uint8_t> dirBytes = dirs.encode();
    const std::vector<uint8_t> buttonBytes = encodeFunctionButtons(defaultFunctionButtons());
    const std::vector<uint8_t> titleBytes = encodeWatchTitles(defaultWatchTitles());
    // `put` overwrites the good bytes starting at offset `at`, `field` is the name expected in the
    // notice, and `check` reads the file and tests what was kept.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t at;
        std::vector<uint8_t> put;
        const char* field;
        std::function<void(const std::string&)> check;
    };
    // Offsets follow the written layouts. For "kinds.sav", 4 + 2 * GenVarNameSize skips four bytes
    // and both names, landing on the first entry's kind. The button and title offsets hit the
    // second record, hence index 1 in their checks.
    const Case cases[] = {
        {"scale.sav",
         stateBytes,
         12,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
         "unit scale",
         [](const std::string& n) {
             MainStateRecord r;
             readMainState(MainStateLimits(), r, n);
             // The eight bytes, taken as a little-endian double, are 0x7FF0000000000000, which is
             // infinity, so the scale falls back to 1.0.
             EXPECT_EQ(r.unitScale, 1.0);
         }},
        {"status.sav",
         stateBytes,
         MainStateSize - 4,
         {7, 0, 0, 0},
         "status bar shown",
         [](const std::string& n) {
             MainStateRecord r;
             readMainState(MainStateLimits(), r, n);
             // The last four bytes hold 7, where the flag may be 0 or 1.
             EXPECT_EQ(r.statusBarShown, 1);
         }},
        {"names.sav",
         stateBytes,
         64,
         {'X', 0x1B, '[', 0},
         "last axis name",
         [](const std::string& n) {
             MainStateRecord r;
             readMainState(MainStateLimits(), r, n);
             // The escape byte 0x1B discards the whole name; the valid 'X' before it isn't kept.
             EXPECT_EQ(r.lastAxisName(0), "");
         }},
        {"kinds.sav",
         varBytes,
         4 + 2 * GenVarNameSize,
         {9, 0, 0, 0},
         "variable kind",
         [](const std::string& n) { EXPECT_FALSE(readGenVarFile(2, n)[0].hasKind); }},
        {"paths.sav",
         dirBytes,
         604,
         {'/', 0x01, 'x'},
         "recent path",
         [](const std::string& n) {
             WorkDirList list;
             // One bad path doesn't fail the read: it still returns true and drops that entry,
             // which was the sole one.
             ASSERT_TRUE(list.read(n));
             EXPECT_TRUE(list.paths.empty());
         }},
        {"buttons.sav",
         buttonBytes,
         FunctionBarHeaderBytes + 84,
         {5, 0, 0, 0},
         "button kind",
         [](const std::string& n) { EXPECT_EQ(loadFunctionButtons(n)[1].kind, FunctionAxis); }},
        {"titles.sav",
         titleBytes,
         80,
         {'W', '\t', 0},
         "window title",
         [](const std::string& n) { EXPECT_EQ(loadWatchTitles(n)[1], "Watch  2"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, as the cases are const.
        std::vector<uint8_t> bytes = c.bytes;
        // Overwrites in place, so the file keeps its written size and just the field is wrong. The
        // patch must fit inside the buffer, as nothing here checks that.
        std::copy(c.put.begin(), c.put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        const std::string path = put(c.name, bytes);
        test::SettingsNoticeCapture notices;
        c.check(c.name);
        // Compares the whole list, so a second line or different wording fails as well.
        EXPECT_EQ(notices.about(path), std::vector<std::string>{test::badFieldLine(path, c.field)});
    }
}

// Files as their writers write them are read without a word.
TEST_F(MainSettingsGarbage, WrittenFilesAreReadSilently) {
    MainStateRecord state;
    state.setLastAxisName(3, "Z_");
    ASSERT_TRUE(writeMainState(state, "good-state.sav"));
    std::vector<GenVarFileEntry> vars(3);
    // One filled entry between two default ones, so both sorts must pass silently.
    vars[1] = {"pos_err", 1, 2};
    ASSERT_TRUE(writeGenVarFile(vars, "good-vars.sav"));
    WorkDirList dirs;
    dirs.selectPath("/w/one.xnr");
    ASSERT_TRUE(dirs.write("good-dirs.sav"));
    ASSERT_TRUE(saveFunctionButtons(defaultFunctionButtons(), "good-buttons.sav"));
    ASSERT_TRUE(saveWatchTitles(defaultWatchTitles(), "good-titles.sav"));
    // Starts after the writes, so what it collects comes from the readers.
    test::SettingsNoticeCapture notices;
    readMainStateChecked("good-state.sav");
    readGenVarChecked("good-vars.sav");
    readWorkDirsChecked("good-dirs.sav");
    readButtonsChecked("good-buttons.sav");
    readTitlesChecked("good-titles.sav");
    // Checks all captured lines and not those of one path, so a notice about any file fails the
    // test.
    EXPECT_EQ(notices.lines, std::vector<std::string>{});
}

} // namespace
