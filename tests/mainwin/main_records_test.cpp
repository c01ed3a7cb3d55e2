// The main program's headless records: command line, "kesstra.sav",
// "kesgenvarmain.sav", "axistest.gui", "wddb.sav" and its menu, the
// environment bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "mainwin/command_line.h"
#include "mainwin/environment_bundle.h"
#include "mainwin/function_bar_file.h"
#include "mainwin/main_state_files.h"
#include "mainwin/watch_files.h"
#include "mainwin/work_dir_list.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/settings.h"

namespace {

// Reads four bytes with the lowest first, whatever the byte order of the machine. The last byte is
// cast before the shift because uint8_t is promoted to int, where a set top bit would move into
// the sign. The caller makes sure that at + 4 lies within the bytes.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putF64(std::vector<uint8_t>& b, size_t at, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    putU32(b, at, static_cast<uint32_t>(bits));
    putU32(b, at + 4, static_cast<uint32_t>(bits >> 32));
}
// Takes the whole fixed-size field and cuts it at the first zero. Without a zero, find returns
// npos and substr keeps the full field, so a name that fills it is not read past its end.
std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t size) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), size);
    return s.substr(0, s.find('\0'));
}
void writeFile(const std::string& path, const std::string& data) {
    ASSERT_TRUE(plat::writeFileAtomic(path, data));
}

// ---- command line --------------------------------------------------------------------------

TEST(KestraCommandLine, ReadsModeAndTextsLikeTheScan) {
    struct Case {
        const char* line;
        long mode;
        bool texts;
        const char* dir;
        const char* file;
    };
    // Two texts are needed after the number, or neither is taken: "2 /only/dir" yields the mode
    // alone. A '*' becomes a space in the directory but stays in the file name. The number ends at
    // the first character that does not fit, so "12abc /d/ f" gives 12 with abc as directory and
    // /d/ as file. A number too large becomes LONG_MAX, and a line without a number leaves
    // everything at 0 or empty.
    const Case cases[] = {
        {"", 0, false, "", ""},
        {"1", 1, false, "", ""},
        {"2 /only/dir", 2, false, "", ""},
        {"0 /a*b/ sys.xnr", 0, true, "/a b/", "sys.xnr"},
        {"  3\t/x*y*z/  my*file.xnr  extra", 3, true, "/x y z/", "my*file.xnr"},
        {"garbage /a/ b.xnr", 0, false, "", ""},
        {"-4 d f", -4, true, "d", "f"},
        {"12abc /d/ f", 12, true, "abc", "/d/"},
        {"99999999999999999999999 d f", LONG_MAX, true, "d", "f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const KestraCommandLine cl = parseKestraCommandLine(c.line);
        EXPECT_EQ(cl.startMode, c.mode);
        EXPECT_EQ(cl.haveTexts, c.texts);
        EXPECT_EQ(cl.xnrDir, c.dir);
        EXPECT_EQ(cl.xnrFile, c.file);
    }
}

// ---- "kesstra.sav" ---------------------------------------------------------------------------

// Field offsets of the layout.
enum : size_t {
    // The fields lie back to back without padding: the double at 12 and the precision at 1074 are
    // not aligned, so a struct with normal alignment would not match these bytes. The 32 names of
    // 20 bytes fill 64 to 704, and the directory takes 350 bytes from 724 to 1074.
    OEnc0 = 0,
    OMode = 4,
    OScaleIdx = 8,
    OScale = 12,
    OUnit = 20,
    OTable = 24,
    OEncOpt = 28,
    ORect = 32,
    OMenu = 48,
    OTool = 52,
    OPanel = 56,
    OEditor = 60,
    ONames = 64,
    OChannels = 704,
    OTcFlag = 720,
    OTcDir = 724,
    OPrecision = 1074,
    OStatus = 1078
};

// The values lie inside the ranges that decodeMainState enforces under wideLimits, such as 300 for
// a panel between 106 and 650, so decoding changes none of them and the round trip can be compared
// byte by byte. menuShown and statusBarShown are 0 because their default is 1, which makes a lost
// field visible.
MainStateRecord sampleRecord() {
    MainStateRecord r;
    r.encoderChannels = {11, 12, 13, 14};
    r.modeFlags = 3;
    r.unitScaleIndex = 2;
    r.unitScale = 0.5;
    r.unitIndex = 3;
    r.variableTable = 5;
    r.encoderOption = 1;
    r.rect = {10, 20, 1000, 700};
    r.menuShown = 0;
    r.toolBarShown = 1;
    r.panelHeight = 300;
    r.editorColumnWidth = 300;
    r.setLastAxisName(0, "X_");
    r.setLastAxisName(31, "Z_");
    r.toolChainFlag = 1;
    r.toolChainDir = "/opt/dsp/";
    r.displayPrecision = 1;
    r.statusBarShown = 0;
    return r;
}

// Eight unit rows allow the indices 0 to 7. The largest window is screen less border, 1920 - 8 =
// 1912 by 1080 - 50 = 1030. The list of screens stays empty, so no position counts as off the
// screen.
MainStateLimits wideLimits() {
    MainStateLimits l;
    l.unitRows = 8;
    l.screenWidth = 1920;
    l.screenHeight = 1080;
    l.borderWidth = 8;
    l.borderHeight = 50;
    return l;
}

TEST(MainState, GoldenLayoutAndRoundTrip) {
    const MainStateRecord r = sampleRecord();
    const std::vector<uint8_t> b = encodeMainState(r);
    ASSERT_EQ(b.size(), MainStateSize);
    EXPECT_EQ(u32At(b, OEnc0), 11u);
    EXPECT_EQ(u32At(b, OMode), 3u);
    EXPECT_EQ(u32At(b, OScaleIdx), 2u);
    EXPECT_EQ(u32At(b, OScale), 0u); // 0.5 = 0x3FE0000000000000
    EXPECT_EQ(u32At(b, OScale + 4), 0x3FE00000u);
    EXPECT_EQ(u32At(b, OUnit), 3u);
    EXPECT_EQ(u32At(b, OTable), 5u);
    EXPECT_EQ(u32At(b, OEncOpt), 1u);
    EXPECT_EQ(u32At(b, ORect), 10u);
    EXPECT_EQ(u32At(b, ORect + 4), 20u);
    EXPECT_EQ(u32At(b, ORect + 8), 1000u);
    EXPECT_EQ(u32At(b, ORect + 12), 700u);
    EXPECT_EQ(u32At(b, OMenu), 0u);
    EXPECT_EQ(u32At(b, OTool), 1u);
    EXPECT_EQ(u32At(b, OPanel), 300u);
    EXPECT_EQ(u32At(b, OEditor), 300u);
    EXPECT_EQ(textAt(b, ONames, 20), "X_");
    EXPECT_EQ(textAt(b, ONames + 31 * 20, 20), "Z_");
    // The first channel is stored twice, alone at offset 0 and again at the head of the four at
    // 704.
    EXPECT_EQ(u32At(b, OChannels), 11u);
    EXPECT_EQ(u32At(b, OChannels + 12), 14u);
    EXPECT_EQ(u32At(b, OTcFlag), 1u);
    EXPECT_EQ(textAt(b, OTcDir, 350), "/opt/dsp/");
    EXPECT_EQ(u32At(b, OPrecision), 1u);
    EXPECT_EQ(u32At(b, OStatus), 0u);

    MainStateRecord back;
    ASSERT_TRUE(decodeMainState(b, wideLimits(), back));
    EXPECT_EQ(encodeMainState(back), b);
    EXPECT_EQ(back.lastAxisName(31), "Z_");
}

TEST(MainState, EveryReadRuleBringsFieldsIntoRange) {
    struct Case {
        const char* name;
        size_t offset;
        int32_t stored;
        int32_t MainStateRecord::*field;
        int32_t want;
    };
    // Client height 700 and border height 50 limit the panel to 650.
    const Case cases[] = {
        {"scale index above rows", OScaleIdx, 8, &MainStateRecord::unitScaleIndex, 0},
        {"scale index negative", OScaleIdx, -1, &MainStateRecord::unitScaleIndex, 0},
        {"scale index last row", OScaleIdx, 7, &MainStateRecord::unitScaleIndex, 7},
        {"unit index above rows", OUnit, 9, &MainStateRecord::unitIndex, 0},
        {"unit index in range", OUnit, 4, &MainStateRecord::unitIndex, 4},
        {"table above 7", OTable, 12, &MainStateRecord::variableTable, 7},
        {"table negative", OTable, -3, &MainStateRecord::variableTable, 0},
        {"encoder option above 1", OEncOpt, 5, &MainStateRecord::encoderOption, 1},
        {"panel below 106", OPanel, 50, &MainStateRecord::panelHeight, 106},
        {"panel above client height - border", OPanel, 5000, &MainStateRecord::panelHeight, 650},
        {"editor below 251", OEditor, 10, &MainStateRecord::editorColumnWidth, 251},
        {"editor above 410", OEditor, 900, &MainStateRecord::editorColumnWidth, 410},
        {"tool chain flag 2", OTcFlag, 2, &MainStateRecord::toolChainFlag, 0},
        {"precision 7", OPrecision, 7, &MainStateRecord::displayPrecision, 0},
        {"precision 1", OPrecision, 1, &MainStateRecord::displayPrecision, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = encodeMainState(sampleRecord());
        // Just one field of a valid record is spoiled per case, so only its own rule can act. The
        // unit indices, the tool chain flag and the precision fall back to 0 when out of range,
        // while the table, the encoder option and the two sizes go to the nearest limit: 12
        // becomes 7, 50 becomes 106.
        putU32(b, c.offset, static_cast<uint32_t>(c.stored));
        MainStateRecord r;
        ASSERT_TRUE(decodeMainState(b, wideLimits(), r));
        EXPECT_EQ(r.*(c.field), c.want);
    }
}

TEST(MainState, ModeBitsScaleAndRectangleRules) {
    struct Case {
        const char* name;
        int32_t scaleIndex;
        double scale;
        double wantScale;
    };
    // With scale index 2 a negative or too large scale becomes 1.0; 9.9e14 still passes and 1e15
    // does not. Index 0 keeps -0.5. NaN is replaced even there, and it needs care because it
    // compares false with any limit.
    const Case scales[] = {
        {"negative with index", 2, -0.5, 1.0},    {"huge with index", 2, 1e15, 1.0},
        {"just below limit", 2, 9.9e14, 9.9e14},  {"negative at index 0 kept", 0, -0.5, -0.5},
        {"NaN never kept", 0, std::nan(""), 1.0},
    };
    for (const auto& c : scales) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = encodeMainState(sampleRecord());
        putU32(b, OScaleIdx, static_cast<uint32_t>(c.scaleIndex));
        putF64(b, OScale, c.scale);
        MainStateRecord r;
        decodeMainState(b, wideLimits(), r);
        EXPECT_EQ(r.unitScale, c.wantScale);
    }

    std::vector<uint8_t> b = encodeMainState(sampleRecord());
    putU32(b, OMode, 0xFFFFFFFF);
    putU32(b, ORect + 8, 100);   // width below 985
    putU32(b, ORect + 12, 5000); // height above screen - border
    MainStateRecord r;
    decodeMainState(b, wideLimits(), r);
    EXPECT_EQ(r.modeFlags, 3u);
    EXPECT_EQ(r.rect.width, 985);
    EXPECT_EQ(r.rect.height, 1030);
    EXPECT_EQ(r.panelHeight, 300); // within 106 .. 1030 - 50

    putU32(b, ORect + 8, 5000);
    decodeMainState(b, wideLimits(), r);
    EXPECT_EQ(r.rect.width, 1912);

    // Without screens to test against, a corner at the end of the number
    // range still comes back within any desktop.
    putU32(b, ORect, 0x7FFFFFFFu);
    // As signed numbers these corners are 2147483647 and -2147483648. Pulling them to 32768 and
    // -32768 keeps later sums such as left + width from overflowing an int.
    putU32(b, ORect + 4, 0x80000000u);
    decodeMainState(b, wideLimits(), r);
    EXPECT_EQ(r.rect.left, 32768);
    EXPECT_EQ(r.rect.top, -32768);
}

TEST(MainState, RectangleOnNoScreenFallsBackToDefault) {
    MainStateLimits limits = wideLimits();
    limits.screens = {{0, 0, 1920, 1040}};
    struct Case {
        const char* name;
        int32_t left, top;
        bool kept;
    };
    // Left, top, width and height are compared as a rectangle, not as corners:
    // a window left of the screen whose right edge reaches into it stays.
    const Case cases[] = {
        {"on the screen", 100, 100, true},
        {"far right", 3000, 100, false},
        {"above", 100, -2000, false},
        {"reaching in from the left", -500, 100, true},
    };
    // At left -500 and width 1000 the right edge lies at 500, inside the screen, so the window is
    // kept. At top -2000 and height 700 the bottom edge lies at -1300, so the stored rectangle is
    // dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = encodeMainState(sampleRecord());
        putU32(b, ORect, static_cast<uint32_t>(c.left));
        putU32(b, ORect + 4, static_cast<uint32_t>(c.top));
        MainStateRecord r;
        // Stands for the default position. It is set before decoding because a rejected rectangle
        // leaves the one already in the record, so left stays 0 and width 985.
        r.rect = {0, 0, 985, 630};
        decodeMainState(b, limits, r);
        if (c.kept)
            EXPECT_EQ(r.rect.left, c.left);
        else
            EXPECT_EQ(r.rect.left, 0);
        EXPECT_EQ(r.rect.width, c.kept ? 1000 : 985);
    }
}

TEST(MainState, ShortFileKeepsDefaultsOfMissingFields) {
    const std::vector<uint8_t> full = encodeMainState(sampleRecord());
    struct Case {
        const char* name;
        size_t length;
    };
    const Case cases[] = {{"empty", 0},
                          {"mode only", 8},
                          {"half a double", 16},
                          {"up to the table", 28},
                          {"up to the names", 64},
                          {"names cut", 100},
                          {"up to the directory", 724},
                          {"directory cut", 800},
                          {"all but status", 1078}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainStateRecord r;
        // The record starts with values of its own, which shows two ways to treat a field the file
        // lacks: the mode and the rectangle keep what the record held, while the table, the names,
        // the tool chain and the status bar go to fixed defaults.
        r.modeFlags = 2;
        r.variableTable = 6;
        r.rect = {1, 2, 985, 630};
        r.toolChainFlag = 1;
        r.toolChainDir = "/keep";
        r.statusBarShown = 0;
        r.setLastAxisName(0, "old");
        EXPECT_FALSE(decodeMainState(std::span(full).first(c.length), wideLimits(), r));
        EXPECT_EQ(r.modeFlags, c.length >= 8 ? 3u : 2u);
        EXPECT_EQ(r.variableTable, c.length >= 28 ? 5 : 0);
        EXPECT_EQ(r.rect.width, c.length >= 48 ? 1000 : 985);
        EXPECT_EQ(r.rect.left, c.length >= 48 ? 10 : 1);
        EXPECT_EQ(r.menuShown, c.length >= 52 ? 0 : 1);
        // The names count only as a whole block. At length 100 the first name is complete at 64 to
        // 84 and still comes out empty.
        EXPECT_EQ(r.lastAxisName(0), c.length >= 704 ? "X_" : "");
        EXPECT_EQ(r.toolChainFlag, c.length >= 724 ? 1 : 0);
        // The same goes for the directory: at length 800 the text is there with its closing zero,
        // but the field of 350 bytes is cut, so the default is used.
        EXPECT_EQ(r.toolChainDir, c.length >= 1074 ? "/opt/dsp/" : "c:\\");
        EXPECT_EQ(r.statusBarShown, 1);
    }
}

TEST(MainState, ToolChainDirectoryAndNamesNeverReadPastTheirFields) {
    std::vector<uint8_t> b = encodeMainState(sampleRecord());
    std::fill(b.begin() + OTcDir, b.begin() + OTcDir + 350, 'a');
    std::fill(b.begin() + ONames, b.begin() + ONames + 20, 'n');
    MainStateRecord r;
    ASSERT_TRUE(decodeMainState(b, wideLimits(), r));
    // The directory gives up its last byte, so 350 letters come back as 349, while a name may use
    // all 20 bytes without a closing zero. An index past the last name, 31, yields an empty text.
    EXPECT_EQ(r.toolChainDir, std::string(349, 'a'));
    EXPECT_EQ(r.lastAxisName(0), std::string(20, 'n'));
    EXPECT_EQ(r.lastAxisName(32), "");
}

TEST(MainState, FileRoundTripAndMissingFile) {
    test::TempDir dir;
    const std::string path = dir.file("kesstra.sav");
    ASSERT_TRUE(writeMainState(sampleRecord(), path));
    MainStateRecord r;
    ASSERT_TRUE(readMainState(wideLimits(), r, path));
    EXPECT_EQ(encodeMainState(r), encodeMainState(sampleRecord()));

    MainStateRecord untouched;
    EXPECT_FALSE(readMainState(wideLimits(), untouched, dir.file("none.sav")));
    EXPECT_EQ(encodeMainState(untouched), encodeMainState(MainStateRecord()));
}

// The readers of settings files at start, by file name.
void readStateFile(const std::string& name) {
    // The three readers share one signature so that a test case can hold them as plain function
    // pointers, which are also compared later to choose the expected text.
    MainStateRecord r;
    readMainState(wideLimits(), r, name);
    EXPECT_EQ(r.rect.width, MainStateRecord().rect.width); // the defaults stay
}
void readSetupFile(const std::string& name) {
    ComSetupRecord r;
    loadComSetup(settingsFilePath(name), r);
}
void readButtonsFile(const std::string& name) {
    loadFunctionButtons(name);
}

// Settings files found damaged at start are reported instead of silently
// replaced by defaults: an empty file of the program's own, or a record cut
// short. The reports made before the message pane exists wait for it.
TEST(MainState, DamagedSettingsFilesAreReportedOnce) {
    test::TempDir dir;
    // Both variables lead into the temporary directory: the bare names below are found there, and
    // no-machine.ini is never written.
    const test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini"));
    const test::ScopedEnv sav("XNR_SAV", dir.path());
    // Setting a sink delivers the notices that wait; the empty sink after it makes new ones wait
    // again, as at program start before the pane exists.
    setSettingsNoticeSink([](const std::string&) {}); // what earlier tests left waiting
    setSettingsNoticeSink({});
    const std::vector<uint8_t> state = encodeMainState(MainStateRecord{});
    const auto setup = encodeComSetup(ComSetupRecord{});
    struct Case {
        const char* name; // in the settings directory
        // No value means that the file is not written at all, which is different from an empty
        // text: a missing file is no damage, an empty one is.
        std::optional<std::string> bytes;
        void (*read)(const std::string&);
        bool damaged;
    };
    const Case cases[] = {
        {"empty-state.sav", "", readStateFile, true},
        {"short-state.sav", std::string(100, '\0'), readStateFile, true},
        {"whole-state.sav", std::string(state.begin(), state.end()), readStateFile, false},
        {"missing-state.sav", std::nullopt, readStateFile, false},
        {"empty-com.sav", "", readSetupFile, true},
        {"short-com.sav", std::string(600, '\0'), readSetupFile, true},
        {"whole-com.sav", std::string(setup.begin(), setup.end()), readSetupFile, false},
        {"library-com.sav", std::string(setup.begin(), setup.begin() + 612), readSetupFile, false},
        {"empty-buttons.sav", "", readButtonsFile, true},
    };
    for (const Case& c : cases)
        if (c.bytes) writeFile(dir.file(c.name), *c.bytes);
    // A file the user chose by its path is its reader's to judge.
    writeFile(dir.file("user.wva"), "");
    std::vector<uint8_t> unused;
    EXPECT_TRUE(readWatchFile(dir.file("user.wva"), unused));

    for (size_t i = 0; i < 4; ++i) // half before the pane exists, half after
        cases[i].read(cases[i].name);
    std::vector<std::string> shown;
    // The two damaged files among the first four were read without a sink; their lines arrive
    // here. The damaged ones among the rest, empty-com, short-com and empty-buttons, make it five,
    // and reading the first file again adds nothing.
    setSettingsNoticeSink([&](const std::string& text) { shown.push_back(text); });
    for (size_t i = 4; i < std::size(cases); ++i)
        cases[i].read(cases[i].name);
    cases[0].read(cases[0].name); // once per file
    // The lambda refers to the local vector shown, so it must be removed before that vector goes
    // away, also for the tests that follow.
    setSettingsNoticeSink({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup record says how much of it was read.
        const std::string setupSize = c.bytes ? std::to_string(c.bytes->size()) : std::string();
        const std::string line =
            "Settings file '" + settingsFilePath(c.name) +
            (c.read == readSetupFile
                 ? "' is " + setupSize + " of 620 bytes long; the missing fields keep their defaults"
                 : "' is damaged; defaults are used");
        EXPECT_EQ(std::count(shown.begin(), shown.end(), line), c.damaged ? 1 : 0);
    }
    EXPECT_EQ(shown.size(), 5u);
}

TEST(MainLayout, ComputedFields) {
    struct Case {
        int panelHeight, lowerTop, messageTop, clientHeight;
    };
    const Case cases[] = {{337, 378, 634, 630}, {106, 235, 491, 399}, {500, 541, 797, 793}};
    // In all three cases messageTop lies 256 below lowerTop and the client height is panelHeight +
    // 293. lowerTop is panelHeight + 41 for 337 and 500, but the low panel of 106 gives 235 and
    // not 147, so the lower part does not move up along with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panelHeight);
        MainLayout l;
        l.panelHeight = c.panelHeight;
        l.computeLayout();
        EXPECT_EQ(l.lowerTop, c.lowerTop);
        EXPECT_EQ(l.messageTop, c.messageTop);
        EXPECT_EQ(l.defaultClientHeight, c.clientHeight);
    }
    EXPECT_EQ(MainStateRecord().rect.height, 630);
    EXPECT_EQ(MainStateRecord().rect.width, 985);
}

// ---- "kesgenvarmain.sav" -----------------------------------------------------------------------

TEST(GenVarFile, RoundTripAndCountRules) {
    std::vector<GenVarFileEntry> entries(3);
    entries[0] = {"pos_err", 0, 2};
    entries[1] = {std::string(200, 'v'), 1, 0};
    entries[2] = {"", 0, 5};
    std::vector<uint8_t> b;
    ASSERT_TRUE(encodeGenVarFile(entries, b));
    // Each entry costs 128 bytes, 120 for the name and 4 each for kind and format, but they are
    // not stored together: after the count come all names, then all kinds, then all formats. So
    // kind 1 lies at 4 + 3 x 120 + 4 and format 2 at 4 + 360 + 12 + 8.
    ASSERT_EQ(b.size(), 4u + 3 * 128);
    EXPECT_EQ(u32At(b, 0), 3u);
    EXPECT_EQ(textAt(b, 4, 120), "pos_err");
    EXPECT_EQ(u32At(b, 4 + 360 + 4), 1u);      // kind of entry 1
    EXPECT_EQ(u32At(b, 4 + 360 + 12 + 8), 5u); // format of entry 2

    const auto back = decodeGenVarFile(b, 10);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].name, "pos_err");
    // 200 letters are cut to 119, because the field of 120 bytes keeps a closing zero.
    EXPECT_EQ(back[1].name, std::string(119, 'v'));
    EXPECT_EQ(back[1].kind, 1u);
    EXPECT_EQ(back[2].format, 5u);

    // More stored than widgets: each widget still gets its own kind and format.
    const auto two = decodeGenVarFile(b, 2);
    // Sections must be stepped over by the stored count of 3, not by the 2 wanted: counted with 2,
    // the kinds would be looked for at 244, where the third name lies.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].kind, 1u);
    EXPECT_EQ(two[0].format, 2u);

    for (uint32_t bad : {0u, 401u}) {
        SCOPED_TRACE(bad);
        putU32(b, 0, bad);
        EXPECT_TRUE(decodeGenVarFile(b, 10).empty());
    }
    std::vector<GenVarFileEntry> tooMany(401);
    EXPECT_FALSE(encodeGenVarFile(tooMany, b));
    // A refused list also empties the buffer, which still held the bytes of the three entries, so
    // a caller is not left with stale data.
    EXPECT_TRUE(b.empty());
    test::TempDir dir;
    EXPECT_FALSE(writeGenVarFile(tooMany, dir.file("g.sav")));
    EXPECT_FALSE(plat::fileExists(dir.file("g.sav")));
}

TEST(GenVarFile, SectionsStopAtTheFirstShortRead) {
    std::vector<GenVarFileEntry> entries(2);
    entries[0] = {"a", 1, 7};
    entries[1] = {"b", 1, 8};
    std::vector<uint8_t> b;
    ASSERT_TRUE(encodeGenVarFile(entries, b));
    struct Case {
        const char* name;
        size_t length;
        bool name1, kind0, kind1, format0;
    };
    const Case cases[] = {
        {"second name cut", 4 + 120 + 10, false, false, false, false},
        {"second kind cut", 4 + 240 + 6, true, true, false, false},
        {"first format only", 4 + 240 + 8 + 4, true, true, true, true},
    };
    // A section that ends early stops the reading of everything after it, but the list still has
    // one entry per widget and the flags say which parts are real. With 6 bytes of kinds the first
    // is whole and the second is not, so no format is read although the two names are there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = decodeGenVarFile(std::span(b).first(c.length), 2);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_TRUE(e[0].hasName);
        EXPECT_EQ(e[1].hasName, c.name1);
        EXPECT_EQ(e[0].hasKind, c.kind0);
        EXPECT_EQ(e[1].hasKind, c.kind1);
        EXPECT_EQ(e[0].hasFormat, c.format0);
        EXPECT_FALSE(e[1].hasFormat);
    }
}

// ---- "axistest.gui" --------------------------------------------------------------------------

TEST(AxisTestGui, DefaultsHideOnlyTheFrequencyAnalyzer) {
    test::TempDir dir;
    const AxisTestGui gui = loadAxisTestGui(dir.file("axistest.gui"));
    for (size_t k = 0; k < ToolBarFlagCount; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(gui.toolBar[k], k == 7 ? 0 : 1); // flag 8: button 40008; flag 9 (40009) shown
    }
    EXPECT_TRUE(std::all_of(gui.states.begin(), gui.states.end(), [](int f) { return f == 1; }));
}

TEST(AxisTestGui, SectionsCommentsAndSuspendedLamps) {
    const std::string text = "5\n" // before any section: ignored
                             "<states>\r\n"
                             "/ lamps\n"
                             "0\n"
                             "\n"
                             "   \n"
                             "-1\r\n"
                             "<toolbar>\n"
                             "0\n"
                             "-1\n"
                             "// eighth line shows 40008\n"
                             "1\n1\n1\n1\n1\n1\n" +
                             std::string(130, '7') + "\n" // longer than 120: first 120 characters
                             + "2x\n";
    // Blank and comment lines use up no slot, so -1 is the second lamp. In the tool bar section
    // the six ones fill the flags 2 to 7 and switch on flag 7, which is 0 by default. Of the 130
    // digits the first 120 are one number that saturates at INT_MAX and the rest is dropped, so 2x
    // lands in flag 9, where the number ends at the x.
    const AxisTestGui gui = parseAxisTestGui(text);
    EXPECT_EQ(gui.states[0], 0);
    EXPECT_EQ(gui.states[1], -1);
    EXPECT_EQ(gui.states[2], 1);
    EXPECT_EQ(gui.toolBar[0], 0);
    EXPECT_EQ(gui.toolBar[1], -1);
    EXPECT_EQ(gui.toolBar[7], 1);
    EXPECT_EQ(gui.toolBar[8], INT_MAX);
    EXPECT_EQ(gui.toolBar[9], 2);
    EXPECT_EQ(gui.toolBar[10], 1);
}

// ---- "wddb.sav" ------------------------------------------------------------------------------

std::vector<uint8_t> wddbBytes(uint32_t count, const std::string& dir, const std::string& file,
                               const std::vector<std::string>& paths, size_t slots) {
    // Builds the file by hand, apart from WorkDirList::encode: the count in 4 bytes, directory and
    // file in 300 each, which makes 604, then slots of 300. The zero fill closes the texts, so
    // each must be shorter than its field; 50 slots give 604 + 15000 = 15604 bytes.
    std::vector<uint8_t> b(604 + slots * 300, 0);
    putU32(b, 0, count);
    std::memcpy(b.data() + 4, dir.data(), dir.size());
    std::memcpy(b.data() + 304, file.data(), file.size());
    for (size_t i = 0; i < paths.size(); ++i)
        std::memcpy(b.data() + 604 + i * 300, paths[i].data(), paths[i].size());
    return b;
}

TEST(WorkDirList, GoldenLayoutAndRoundTrip) {
    WorkDirList list;
    list.directory = "/db/";
    list.file = "sys.xnr";
    list.paths = {"/a/x.xnr", "/b/y.xnr"};
    const std::vector<uint8_t> b = list.encode();
    ASSERT_EQ(b.size(), 15604u);
    EXPECT_EQ(b, wddbBytes(2, "/db/", "sys.xnr", {"/a/x.xnr", "/b/y.xnr"}, 50));

    test::TempDir dir;
    ASSERT_TRUE(list.write(dir.file("wddb.sav")));
    WorkDirList back;
    ASSERT_TRUE(back.read(dir.file("wddb.sav")));
    EXPECT_EQ(back.directory, "/db/");
    EXPECT_EQ(back.file, "sys.xnr");
    EXPECT_EQ(back.paths, list.paths);
}

TEST(WorkDirList, ReadingSizesCountsAndOrder) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<std::string> paths;
    };
    const std::vector<std::string> three = {"/c/Z.xnr", "/c/a.xnr", "/c/B.xnr"};
    std::vector<uint8_t> old = wddbBytes(20, "/d/", "f", {}, 20);
    for (int i = 0; i < 20; ++i)
        std::memcpy(old.data() + 604 + i * 300, "p", 1);
    // The count of 50 does not fit the 20 slots of this size, so 20 paths are taken: the three
    // given and 17 empty ones, which sort to the front.
    std::vector<uint8_t> oldBigCount = wddbBytes(50, "/d/", "f", three, 20);
    const Case cases[] = {
        {"full, sorted after reading",
         wddbBytes(3, "/d/", "f", three, 50),
         true,
         {"/c/a.xnr", "/c/B.xnr", "/c/Z.xnr"}},
        {"count clamped to 50", wddbBytes(900, "/d/", "f", {}, 50), true, std::vector<std::string>(50)},
        {"old list of 20", old, true, std::vector<std::string>(20, "p")},
        {"old list with a count above 20", oldBigCount, true,
         [] {
             std::vector<std::string> v(17);
             v.insert(v.end(), {"/c/a.xnr", "/c/B.xnr", "/c/Z.xnr"});
             return v;
         }()},
        {"other short read", wddbBytes(3, "/d/", "f", three, 49), false, {}},
        {"header cut", std::vector<uint8_t>(300, 1), false, {}},
    };
    // The order ignores case: a, B, Z, where plain byte order would give B, Z, a. A length with 49
    // slots is neither the full nor the old form and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDirList list;
        // Old contents are put in so that a refused file can be seen to clear the paths and the
        // directory instead of leaving them.
        list.directory = "stale";
        list.paths = {"stale"};
        EXPECT_EQ(list.decode(c.bytes), c.ok);
        EXPECT_EQ(list.paths, c.paths);
        EXPECT_EQ(list.directory, c.ok ? "/d/" : "");
        EXPECT_EQ(list.file, c.ok ? "f" : "");
    }
}

TEST(WorkDirList, SelectPathDedupesSortsAndSplits) {
    WorkDirList list;
    ASSERT_TRUE(list.selectPath("/db/b/sys.xnr"));
    ASSERT_TRUE(list.selectPath("C:\\db\\a\\sys.xnr"));
    EXPECT_EQ(list.paths, (std::vector<std::string>{"/db/b/sys.xnr", "C:\\db\\a\\sys.xnr"}));
    EXPECT_EQ(list.directory, "C:\\db\\a\\");
    EXPECT_EQ(list.file, "sys.xnr");

    // Re-selecting a known path (another case) only re-sorts and makes it current.
    ASSERT_TRUE(list.selectPath("/DB/B/sys.xnr"));
    EXPECT_EQ(list.paths.size(), 2u);
    EXPECT_EQ(list.currentPath(), "/DB/B/sys.xnr");

    ASSERT_TRUE(list.selectPath("bare.xnr"));
    EXPECT_EQ(list.directory, "");
    EXPECT_EQ(list.file, "bare.xnr");

    // With the slash the path has 300 characters and no room for a closing zero in its field; it
    // is refused and the current file stays.
    EXPECT_FALSE(list.selectPath("/" + std::string(299, 'x')));
    EXPECT_EQ(list.file, "bare.xnr");

    WorkDirList full;
    for (int i = 0; i < 50; ++i)
        full.paths.push_back("/p" + std::to_string(100 + i));
    full.sortList();
    ASSERT_TRUE(full.selectPath("/a.xnr"));
    EXPECT_EQ(full.paths.size(), 50u);
    EXPECT_EQ(full.paths.front(), "/a.xnr");
    EXPECT_EQ(full.paths.back(), "/p148"); // the last of the sorted list dropped out
}

TEST(WorkDirList, ClearKeepsOnlyTheCurrentPath) {
    WorkDirList list;
    list.paths = {"/a/x", "/b/y"};
    list.directory = "/b/";
    list.file = "y";
    list.clear();
    // Directory and file join to /b/y, the current path, which survives. After useDefaults there
    // is no current path, so the next clear empties the list.
    EXPECT_EQ(list.paths, std::vector<std::string>{"/b/y"});
    list.useDefaults();
    list.clear();
    EXPECT_TRUE(list.paths.empty());
}

TEST(WorkDirMenu, ItemsIdsAndFlags) {
    WorkDirList list;
    list.paths = {"/a/x.xnr", "/b/y.xnr"};
    list.directory = "/b/";
    list.file = "y.xnr";
    WorkDirMenu menu;
    const auto& items = menu.buildMenu(list, false);
    // Two paths and eight fixed items, three of them separators. Separators have the id 0 and use
    // up no number, so the ids of the items after the paths move with the count of paths: Save is
    // 101024 + 2 + 2.
    ASSERT_EQ(items.size(), 10u);
    struct Want {
        const char* text;
        uint32_t id;
        bool greyed, checked;
    };
    const Want want[] = {{"Default from Registry", 101024, false, false},
                         {"Browse ...", 101025, false, false},
                         {"", 0, false, false},
                         {"/a/x.xnr", 101026, false, false},
                         {"/b/y.xnr", 101027, false, true},
                         {"", 0, false, false},
                         {"Save all environment...", 101028, false, false},
                         {"Load all environment...", 101029, false, false},
                         {"", 0, false, false},
                         {"Clear this menu list", 101030, false, false}};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].text, want[i].text);
        EXPECT_EQ(items[i].id, want[i].id);
        EXPECT_EQ(items[i].separator, want[i].id == 0);
        EXPECT_EQ(items[i].greyed, want[i].greyed);
        EXPECT_EQ(items[i].checked, want[i].checked);
    }

    const auto& busy = menu.buildMenu(list, true);
    // With the second argument true, the items that would change the path or the list are greyed,
    // but saving the environment stays possible, and the current path loses its mark.
    for (size_t i : {0, 1, 3, 4, 9})
        EXPECT_TRUE(busy[i].greyed) << i;
    EXPECT_FALSE(busy[6].greyed);
    EXPECT_FALSE(busy[4].checked);

    list.paths = {"/b/y.xnr"};
    // clear() would keep the current path, so with nothing else in the list the item has no work
    // to do. After useDefaults the same path is no longer current and can be cleared.
    EXPECT_TRUE(menu.buildMenu(list, false).back().greyed); // only the marked current path
    list.useDefaults();
    const auto& defaults = menu.buildMenu(list, false);
    EXPECT_TRUE(defaults[0].checked);
    EXPECT_FALSE(defaults.back().greyed);
    list.paths.clear();
    EXPECT_TRUE(menu.buildMenu(list, false).back().greyed);
}

TEST(WorkDirMenu, CommandIdsByOffset) {
    WorkDirList list;
    list.paths = {"/a", "/b", "/c"};
    WorkDirMenu menu(500);
    EXPECT_EQ(menu.onCommand(500).action, WorkDirAction::None); // nothing built yet
    menu.buildMenu(list, false);                                // n = 11
    struct Case {
        uint32_t id;
        WorkDirAction action;
        int recent;
    };
    const Case cases[] = {
        {499, WorkDirAction::None, -1},        {500, WorkDirAction::DefaultFromRegistry, -1},
        {501, WorkDirAction::Browse, -1},      {502, WorkDirAction::SelectRecent, 0},
        {504, WorkDirAction::SelectRecent, 2}, {505, WorkDirAction::SaveEnv, -1},
        {506, WorkDirAction::LoadEnv, -1},     {507, WorkDirAction::ClearList, -1},
        {508, WorkDirAction::None, -1},        {101024, WorkDirAction::None, -1}};
    // The id less the base 500 is the offset: 0 and 1 are fixed, 2 to 4 are the three paths, and 5
    // to 7 follow them. 508 lies past the end, and 101024 belongs to a menu with another base.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const WorkDirCommand cmd = menu.onCommand(c.id);
        EXPECT_EQ(cmd.action, c.action);
        EXPECT_EQ(cmd.recent, c.recent);
    }
}

// ---- environment bundle ------------------------------------------------------------------------

// A pack that finds nothing to pack neither makes a bundle nor spoils the one
// that was there.
TEST(EnvironmentBundle, NoSettingsFileWritesNothing) {
    test::TempDir dir;
    writeFile(dir.file(".hidden.sav"), "h");
    writeFile(dir.file("notes.txt"), "t");
    writeFile(dir.file("old.tvw"), "the user's earlier bundle");
    // Both a new and an existing target are tried. A name that begins with a dot does not count as
    // a settings file, so there is nothing to pack, and the 25 bytes of the earlier bundle must
    // survive.
    for (const char* name : {"env.tvw", "old.tvw"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(packEnvironment(dir.file(name), dir.path(), "/x/sys.xnr", error), 1);
        EXPECT_EQ(error, "not found any '.sav' file");
    }
    EXPECT_FALSE(plat::fileExists(dir.file("env.tvw")));
    EXPECT_EQ(test::fileBytes(dir.file("old.tvw")).size(), 25u);
}

TEST(EnvironmentBundle, RoundTripRestoresSettingsAndConfiguration) {
    test::TempDir src, dst, xnr;
    writeFile(src.file("a.sav"), "alpha");
    // The ending is matched whatever its case, so this file is packed; the hidden one and the text
    // file are not.
    writeFile(src.file("b.SAV"), "beta");
    writeFile(src.file(".c.sav"), "hidden");
    writeFile(src.file("d.txt"), "other");
    writeFile(xnr.file("sys.xnr"), "config");
    std::string error;
    ASSERT_EQ(packEnvironment(dst.file("env.tvw"), src.path(), xnr.file("sys.xnr"), error), 0) << error;

    std::string bytes;
    ASSERT_TRUE(plat::readWholeFile(dst.file("env.tvw"), bytes, 1 << 24));
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), EnvironmentBundleCode.data(), 16));

    // Changed after packing, so that reading config again later proves it came from the bundle. It
    // goes back to its own full path, not into the directory given to unpackEnvironment.
    ASSERT_TRUE(plat::writeFileAtomic(xnr.file("sys.xnr"), "changed"));
    plat::ScriptedPrompt prompt;
    prompt.queueAnswer(plat::IdYes);
    ASSERT_EQ(unpackEnvironment(dst.file("env.tvw"), dst.path(), error), 0);
    std::string text;
    ASSERT_TRUE(plat::readWholeFile(dst.file("a.sav"), text, 1 << 24));
    EXPECT_EQ(text, "alpha");
    ASSERT_TRUE(plat::readWholeFile(dst.file("b.SAV"), text, 1 << 24));
    EXPECT_EQ(text, "beta");
    EXPECT_FALSE(plat::fileExists(dst.file(".c.sav")));
    EXPECT_FALSE(plat::fileExists(dst.file("d.txt")));
    ASSERT_TRUE(plat::readWholeFile(xnr.file("sys.xnr"), text, 1 << 24));
    EXPECT_EQ(text, "config");

    EXPECT_EQ(unpackEnvironment(dst.file("none.tvw"), dst.path(), error), 1);
    EXPECT_EQ(error, "Cant open file: '" + dst.file("none.tvw") + "'");
}

TEST(EnvironmentBundle, KeepsTheFirst199SettingsFilesThenTheConfiguration) {
    test::TempDir src, out;
    for (int i = 0; i < 205; ++i)
        writeFile(src.file("f" + std::to_string(i) + ".sav"), "v");
    const std::vector<std::string> listed = environmentSavFiles(src.path());
    ASSERT_EQ(listed.size(), 199u);
    writeFile(out.file("sys.xnr"), "cfg");
    std::string error;
    ASSERT_EQ(packEnvironment(out.file("env.tvw"), src.path(), out.file("sys.xnr"), error), 0);

    // Walk the entries: name field of 100 bytes, size u32, data.
    std::string b;
    ASSERT_TRUE(plat::readWholeFile(out.file("env.tvw"), b, 1 << 24));
    std::vector<std::string> names;
    // The first entry follows the 16 bytes of the code. Each step is 104 bytes of header plus the
    // data, so after a file holding v the next one starts 105 further on. The condition stops
    // before a header that is not whole, which keeps the reads below inside b.
    for (size_t pos = 16; pos + 104 <= b.size();) {
        names.emplace_back(b.c_str() + pos);
        const auto* s = reinterpret_cast<const uint8_t*>(b.data() + pos + 100);
        pos += 104 + (s[0] | (s[1] << 8) | (s[2] << 16) | (uint32_t{s[3]} << 24));
    }
    ASSERT_EQ(names.size(), 200u);
    EXPECT_TRUE(std::equal(listed.begin(), listed.end(), names.begin()));
    EXPECT_EQ(names.back(), out.file("sys.xnr"));
}

} // namespace
