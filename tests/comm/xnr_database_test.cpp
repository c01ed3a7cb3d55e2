/*
 * Loads slave databases that a fixture writes into temporary directories and checks what
 * XnrDataBase makes of them. A load test compares the per-slave fields and tables with the
 * fixture's contents, and the lookup tests then query the same standard network through names,
 * prefixes, addresses and bit numbers. Later tests build small databases of their own to isolate
 * one rule, such as the choice of core type or sample rate. Loading happens in the constructor, so
 * a test writes its files and environment first and creates the object afterwards; errors are
 * collected in the object rather than thrown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"

namespace {

// Gives each test a freshly loaded standard database, so a test may filter tables or set flags
// without affecting the next one. SetUp has to write the files before it constructs the database,
// since the constructor reads them.
class XnrDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = xnrfix::writeStandardDb(dir.path(), false);
        db = std::make_unique<XnrDataBase>(root);
    }
    // Members are destroyed in reverse order: the database goes first, then the prompt, and the
    // directory last, so the files outlive the object that was loaded from them.
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    std::string root;
    std::unique_ptr<XnrDataBase> db;
};

// Runs the same expectations on files with LF and with CR LF, each pass in its own directory. A
// carriage return left on a field would show up as a wrong name, path or number in the pass with
// CR LF.
TEST(XnrDatabaseLoad, FixtureLoadsCleanlyWithBothLineEnds) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        test::TempDir dir;
        plat::ScriptedPrompt prompt;
        std::string root = xnrfix::writeStandardDb(dir.path(), crlf);
        XnrDataBase db(root);
        // Reporting each error by its text tells which file failed; a bare count would not. The
        // later expectations index tables that exist only if the load succeeded.
        for (const auto& e : db.loadErrors())
            ADD_FAILURE() << e.title << ": " << e.text;
        db.showLoadErrors();
        EXPECT_TRUE(prompt.boxes().empty());
        EXPECT_EQ(db.countSlaves(), 4);

        // The per-slave arrays are indexed by slave number, not by position in the system file.
        // The four slaves sit at 0, 1, 3 and 5, so index 2 stays undefined and other tests use it
        // as a bad slave.
        EXPECT_EQ(db.slaves[0].coreType, NormalCoreTypeExample);
        EXPECT_EQ(db.slaves[1].coreType, ExtendedCoreTypeExample);
        EXPECT_EQ(db.slaves[3].coreType, NormalCoreTypeExample);
        EXPECT_EQ(db.slaves[5].coreType, WordCoreTypeExample);
        EXPECT_EQ(db.extendedFrames[1], 1);
        EXPECT_EQ(db.wordAddressed[5], 1);
        EXPECT_EQ(db.newCoreFamily[5], 1);
        EXPECT_EQ(db.newCoreFamily[0], 0);
        EXPECT_EQ(db.sharedWith[3], 0);
        EXPECT_EQ(db.comVersion[0], 21);
        // Two status words of 16 bits give the 32 state bits expected on the next line. Slave 1
        // has 16 bits.
        EXPECT_EQ(db.statusWordCount[0], 2);
        EXPECT_EQ(db.stateBitCount[0], 32);
        // Counts the states on real status bits: "run" on 0, "flt" on 3, "dup" on 5 and "pe" on
        // 17. "extra" and "extra2" lie at 32 and 33, past the status words, and are left out.
        EXPECT_EQ(db.statusStateCount[0], 4);
        EXPECT_EQ(db.stateBitCount[1], 16);
        EXPECT_EQ(db.applFirmware[0], 1);
        EXPECT_EQ(db.applFirmware[1], 0);
        EXPECT_EQ(db.sysVars[0][SysPp].address, 0x2020);
        EXPECT_EQ(db.sysVars[0][SysStatusBak].length, 2);
        EXPECT_EQ(db.sysVars[0][SysComVer].address, 0x2004);
        // A system variable that the slave's files do not define is marked by XnrUndefinedAddress;
        // code that reads sysVars must test for it before using the address.
        EXPECT_EQ(db.sysVars[1][SysPp].address, XnrUndefinedAddress);

        // The last directory name doubles as the base of the program files, so "prog" gives
        // "prog/prog". Slave 1 has no such directory, and its base is built from the slave name
        // alone.
        EXPECT_EQ(db.kslDir[0], root + "X/prog/");
        EXPECT_EQ(db.kslBase[0], root + "X/prog/prog");
        EXPECT_EQ(db.kslDir[5], root + "W/ksl05/");
        EXPECT_EQ(db.kslBase[5], root + "W/ksl05/ksl05");
        EXPECT_EQ(db.kslBase[1], root + "IO/IO");
        // Slaves 0 and 3 both use X, so slave 3 puts its number into its user file names:
        // "user_3.lbl" beside slave 0's "user_.lbl".
        EXPECT_EQ(db.userFileNumbered[3], 1);

        EXPECT_DOUBLE_EQ(db.sampleRate[0], 10000.0);
        EXPECT_EQ(db.sampleRateState[0], 3); // has "test_mode"
        EXPECT_DOUBLE_EQ(db.sampleRate[5], 16000.0);
        EXPECT_EQ(db.sampleRateState[5], 0);
        EXPECT_EQ(db.sampleRateState[1], 1); // no varlist.h

        EXPECT_EQ(db.segStart[0][0], 0u);
        EXPECT_EQ(db.segEnd[0][0], 0x10000u);
        EXPECT_EQ(db.segStart[0][1], 0x20000u);
        EXPECT_EQ(db.segEnd[0][2], 0u); // a line with too few fields is ignored

        int n = 0;
        const XnrMessage* m = db.messageTable(0, n);
        ASSERT_EQ(n, 4);
        EXPECT_STREQ(m[0].text, "Axis %d at %d");
        EXPECT_EQ(m[0].argCount, 2u);
        EXPECT_EQ(m[0].args[1], 2u);
        EXPECT_EQ(m[0].attrA, 0x0Au);
        EXPECT_EQ(m[0].attrB, 0x0Bu);
        EXPECT_STREQ(m[2].text, ""); // no quoted text: kept, so message 4 stays message 4
        EXPECT_EQ(m[3].argCount, 8u);
        EXPECT_STREQ(m[3].text, "eight args");

        const XnrState* st = db.stateTable(0, n);
        // The state table is indexed by bit number: 32 status bits plus 20 extra ones give 52
        // entries, whether or not a bit is defined.
        ASSERT_EQ(n, 52);
        EXPECT_STREQ(st[3].description, "Driver fault");
        EXPECT_STREQ(st[0].description, " running");
        EXPECT_STREQ(st[32].name, "extra");
        EXPECT_STREQ(st[33].name, "extra2");
        // StateBitNotSeen is added to the flags 3 of bit 0, while bit 17 stays at plain 0.
        EXPECT_EQ(db.stateBitTable(0)[0].flags, 3 | StateBitNotSeen);
        EXPECT_EQ(db.stateBitTable(0)[17].flags, 0);

        std::string text;
        db.describeNetwork(text, true);
        EXPECT_EQ(text, root + "system.xnr :> X(0), IO(1), X(3), W(5)");
    }
}

// Slave 3 shares the firmware files of slave 0 but has its own user files. The size codes tell the
// two sources apart: user records answer 0x84 here and firmware records 4.
TEST_F(XnrDatabaseTest, SharedSlaveTakesOnlyFirmwareVariablesAndReadsItsOwnUserFiles) {
    int kind, access, index;
    int32_t address;
    std::string name = "uvar";
    EXPECT_EQ(db->lookupVarByName(name, 0, kind, address, access, index), 0x84);
    // The name is passed by reference and a lookup may rewrite it, so it is set again before the
    // next call.
    name = "uvar";
    EXPECT_EQ(db->lookupVarByName(name, 3, kind, address, access, index), XnrNotFound);
    name = "u3";
    EXPECT_EQ(db->lookupVarByName(name, 3, kind, address, access, index), 0x84);
    name = "dup"; // the firmware record, since slave 0's user record is not shared
    EXPECT_EQ(db->lookupVarByName(name, 3, kind, address, access, index), 4);
    EXPECT_EQ(address, 0x2080);
    int32_t value;
    EXPECT_EQ(db->lookupLabel("f3", 3, value, index), 0);
    EXPECT_EQ(db->lookupLabel("go", 3, value, index), XnrNotFound);
    // States do come across from the shared slave: "flt" is bit 3 here just as on slave 0.
    EXPECT_EQ(db->lookupState("flt", 3), 3);
}

// Covers index parsing, clamping, search order and address steps in one table, with the failure
// codes beside the successes.
TEST_F(XnrDatabaseTest, LookupVarByName) {
    struct Case {
        const char* name;
        int slave;
        bool withStates, allowBitRegion;
        int want;
        const char* nameAfter;
        int32_t address;
        int kind;
    };
    // Indexes are parsed as numbers, cut to integers and clamped to 32 bits: 2.7 becomes 2, and
    // 0xFFFFFFFFFF becomes 2147483647, so 0x2100 + 0x7FFFFFFF gives 0x800020FF. Slave 0 moves one
    // address per element, so Apos[2] is at 0x2102. Slave 5 is word-addressed and moves by half
    // the size code: index 1 of the 8-byte "wd" adds 4, and index 3 of the 2-byte "wa" adds 3.
    // With withStates set, "dup" resolves to the state on bit 5 instead of a variable.
    const Case cases[] = {
        {"fvar", 0, false, false, 4, "fvar", 0x20002010, 3},
        {"Apos[0x10]", 0, false, false, 4, "Apos[16]", 0x2100 + 16, 2},
        {"Apos[2.7]", 0, false, false, 4, "Apos[2]", 0x2102, 2},
        {"y[3]", 0, false, false, XnrNotFound, "y[3]", XnrUndefinedAddress, 0},
        {"Apos[0xFFFFFFFFFF]", 0, false, false, 4, "Apos[2147483647]", static_cast<int32_t>(0x800020FFu), 2},
        {"Apos[-1e30]", 0, false, false, 4, "Apos[-2147483648]", static_cast<int32_t>(0x80002100u), 2},
        {"Bflag", 0, false, false, XnrNotFound, "Bflag", XnrUndefinedAddress, 0},
        {"Bflag", 0, false, true, 2, "Bflag", 0x41000010, 1},
        {"dup", 0, false, false, 0x84, "dup", 0x3000, 2}, // the user record comes first
        {"dup", 0, true, false, XnrStateSizeCode, "dup", 5, XnrStateKind},
        {"flt", 0, true, false, XnrStateSizeCode, "flt", 3, XnrStateKind},
        {"extra", 0, true, false, XnrNotFound, "extra", XnrUndefinedAddress, 0}, // beyond the status words
        {"fvar", 2, false, false, XnrBadSlave, "fvar", XnrUndefinedAddress, 0},
        {"fvar", 32, false, false, XnrBadSlave, "fvar", XnrUndefinedAddress, 0},
        {"fvar", -1, false, false, XnrBadSlave, "fvar", XnrUndefinedAddress, 0},
        {"wd[1]", 5, false, false, 8, "wd[1]", 0x20800010 + 4, 9},
        {"wa[3]", 5, false, false, 2, "wa[3]", 0x400010 + 3, 1},
        {"wl[1]", 5, false, false, 4, "wl[1]", 0x2102, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " slave " + std::to_string(c.slave));
        std::string name = c.name;
        // Starting values that no case expects prove that a failed lookup still writes its
        // outputs: kind becomes 0 and the address XnrUndefinedAddress.
        int kind = -7, access = -7, index = -7;
        int32_t address = 0;
        EXPECT_EQ(db->lookupVarByName(name, c.slave, kind, address, access, index, c.withStates, false,
                                      c.allowBitRegion),
                  c.want);
        // The index is written back in normalized form, so "Apos[0x10]" returns as "Apos[16]"; a
        // name that is not found comes back unchanged.
        EXPECT_EQ(name, c.nameAfter);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(kind, c.kind);
    }
}

// Collects the smaller lookups, with attention to how each one signals failure, since their return
// codes differ.
TEST_F(XnrDatabaseTest, PrefixLabelAndStateLookups) {
    int kind, access;
    int32_t address;
    std::string name = "com_ver";
    // A prefix match replaces the caller's text with the full name, here "com_ver21". With the
    // last flag true, the same prefix finds nothing.
    EXPECT_EQ(db->lookupVarByPrefix(name, 0, kind, address, access, false), 4);
    EXPECT_EQ(name, "com_ver21");
    name = "com_ver";
    EXPECT_EQ(db->lookupVarByPrefix(name, 0, kind, address, access, true), XnrNotFound);
    name = "Bfl";
    EXPECT_EQ(db->lookupVarByPrefix(name, 0, kind, address, access, false), XnrNotFound);
    // "Bflag" lies in the bit region, which lookups skip unless the caller asks for it; the failed
    // call above left the prefix intact, so it can be used again.
    EXPECT_EQ(db->lookupVarByPrefix(name, 0, kind, address, access, false, false, true), 2);

    int32_t value;
    int index;
    EXPECT_EQ(db->lookupLabel("go", 0, value, index), 0);
    EXPECT_EQ(value, 0x1100);
    EXPECT_EQ(db->lookupLabel("nope", 0, value, index), XnrNotFound);
    // On failure the value is overwritten with the undefined marker, so the earlier 0x1100 does
    // not survive.
    EXPECT_EQ(value, XnrUndefinedAddress);
    EXPECT_EQ(db->lookupLabel("go", 9, value, index), XnrBadSlave);
    std::string label;
    EXPECT_EQ(db->labelNameAt(label, 0, 0x1100), 0);
    EXPECT_EQ(label, "go");
    EXPECT_EQ(db->labelNameAt(label, 0, 0x9999), XnrNotFound);

    EXPECT_EQ(db->lookupState("pe", 0), 17);
    EXPECT_EQ(db->lookupState("nope", 0), XnrNotFound);
    EXPECT_EQ(db->lookupState("pe", 5), -2);

    int32_t v = -5;
    // Slave 0 has state bits 0 to 31, so 31 is the last valid one, while 32 and -1 both return 3.
    // A slave number out of range returns 2 instead.
    EXPECT_EQ(db->stateEntry(0, 31, v), 0);
    EXPECT_EQ(db->stateEntry(0, 32, v), 3);
    EXPECT_EQ(db->stateEntry(0, -1, v), 3);
    EXPECT_EQ(db->stateEntry(5, 0, v), 1);
    EXPECT_EQ(db->stateEntry(32, 0, v), 2);

    // The flag is kept per status word. Slave 0 has two words, so word 2 is the first invalid one
    // and returns -1 rather than 0 or 1.
    EXPECT_EQ(db->stateWordFlag(0, 1), 0);
    db->markStateWord(0, 1);
    EXPECT_EQ(db->stateWordFlag(0, 1), 1);
    db->clearStateWordFlags(0);
    EXPECT_EQ(db->stateWordFlag(0, 1), 0);
    EXPECT_EQ(db->stateWordFlag(0, 2), -1);
}

// The merged table must hold each variable and each status state exactly once, in strcmp order, or
// a search by name would miss entries.
TEST_F(XnrDatabaseTest, NameTableMergesVariablesAndStatusStates) {
    int n = 0;
    const NameEntry* names = db->nameTable(0, n);
    int vars = 0, states = 0;
    db->varTable(0, vars);
    db->stateIndexTable(0, states);
    ASSERT_EQ(n, vars + states);
    // Equal neighbours are allowed, since "dup" occurs three times; a strict comparison would fail
    // on it.
    for (int i = 1; i < n; ++i)
        ASSERT_LE(std::strcmp(names[i - 1].name(), names[i].name()), 0);
    int dupAt = -1;
    for (int i = 0; i < n && dupAt < 0; ++i)
        if (std::strcmp(names[i].name(), "dup") == 0) dupAt = i;
    ASSERT_GE(dupAt, 0);
    // The user and the firmware variable, then the state.
    EXPECT_EQ(names[dupAt].isState, 0);
    // 0x3000 is the user record, the same one that a plain lookup of "dup" returns, so the order
    // among equal names matters.
    EXPECT_EQ(nameEntryAddress(names[dupAt]), 0x3000u);
    EXPECT_EQ(names[dupAt + 1].isState, 0);
    EXPECT_EQ(names[dupAt + 2].isState, 1);
    EXPECT_EQ(nameEntryType(names[dupAt + 2]), XnrStateSizeCode);
    EXPECT_EQ(nameEntryAddress(names[dupAt + 2]), 0u);
}

TEST_F(XnrDatabaseTest, PathsAndTypeLetters) {
    std::string out;
    db->slaveFilePath(0, "stt", out);
    EXPECT_EQ(out, root + "X/X.stt");
    db->userFilePath(0, "lbl", out);
    EXPECT_EQ(out, root + "X/prog/user_.lbl");
    db->userFilePath(3, "lbl", out);
    EXPECT_EQ(out, root + "X/prog3/user_3.lbl");
    db->slaveProgFile(5, "dxe", out);
    EXPECT_EQ(out, root + "W/ksl05/ksl05.dxe");

    // Without the bit 0x20000000 the address is 0x20010, just past the segment start 0x20000 seen
    // in the load test, so the letter is a capital. The next address lies outside that segment and
    // gives the small letter.
    EXPECT_EQ(db->typeLetter(3, 0x20020010, 0), "F"); // inside "d40_data"
    EXPECT_EQ(db->typeLetter(3, 0x20002010, 0), "f");
    EXPECT_EQ(db->typeLetter(2, XnrUndefinedAddress, 0), " ");
    EXPECT_EQ(db->typeLetter(8, 0x40010, 0), "L");
    EXPECT_EQ(db->typeLetter(10, 0x40010, 0), "");
    EXPECT_EQ(db->typeLetter(11, 0x40010, 0), " ");
    EXPECT_STREQ(ioKindName(4), "In Analog");
    EXPECT_STREQ(ioKindName(17), "Axis");
    EXPECT_STREQ(ioKindName(7), "Sw");
}

// accessWidth needs no database, only an address and a core type. The same address can differ by
// core: 0x00040010 is 2 bytes wide on core 2 and 8 on core 7.
TEST(XnrClassification, AccessWidthPerCoreType) {
    struct Case {
        uint32_t address;
        int core;
        int want;
    };
    const Case cases[] = {
        {0x00C00010, 2, 4},  {0x00040010, 2, 2},  {0x00010000, 2, 4},  {0x01000010, 7, 4},
        {0x00040010, 7, 8},  {0x00100010, 7, 2},  {0x00001000, 7, 4},  {0x00300000, 7, 4},
        {0x00800010, 13, 8}, {0x00400010, 13, 2}, {0x01000010, 19, 4}, {0x00040000, 19, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " core " + std::to_string(c.core));
        EXPECT_EQ(accessWidth(c.address, c.core), c.want);
    }
}

// Counts the 16-bit words in one sample. The answer depends on the address region, the slave's
// core type and markers in its variable list, so three slaves are compared.
TEST_F(XnrDatabaseTest, SampleWords) {
    // Slave 0: normal core with "page0" at 0x8000 and "REC64BIT".
    EXPECT_EQ(db->sampleWords(0x00100010, 0, false), 1); // 16-bit region
    EXPECT_EQ(db->sampleWords(0x00009000, 0, false), 1); // above page0
    EXPECT_EQ(db->sampleWords(0x00002000, 0, false), 2);
    EXPECT_EQ(db->sampleWords(0x00002000, 0, true), 1);
    EXPECT_EQ(db->sampleWords(0x20002000, 0, false), 2); // float
    EXPECT_EQ(db->sampleWords(0x00040010, 0, false), 1); // 64-bit region, but above page0
    // Slave 5: word-addressed with "REC64BIT".
    EXPECT_EQ(db->sampleWords(0x20800010, 5, false), 4);
    EXPECT_EQ(db->sampleWords(0x00400010, 5, false), 1);
    EXPECT_EQ(db->sampleWords(0x00002100, 5, false), 2);
    // Slave 1 lacks "REC64BIT".
    EXPECT_EQ(db->sampleWords(0x20040010, 1, false), 2);
}

// The list narrows variables, labels and states together, and the unfiltered variables stay
// reachable through a flag.
TEST_F(XnrDatabaseTest, NameListFilterKeepsNamedEntries) {
    const std::string list = dir.file("names.txt");
    // The first word of a line is the name and the rest is ignored, so "fvar comment" keeps
    // "fvar". Comment lines are skipped.
    xnrfix::writeLines(list, {"// keep these", "fvar comment", "run", "go", "1"}, false);
    std::string text;
    ASSERT_EQ(db->readNameListFile(list, 0, text), 0) << text;
    int n = 0;
    const XnrVariable* vars = db->varTable(0, n);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(vars[0].name, "fvar");
    const XnrLabel* labels = db->labelTable(0, n);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(labels[0].name, "go");
    EXPECT_EQ(db->lookupState("run", 0), 0);
    EXPECT_EQ(db->lookupState("flt", 0), XnrNotFound);
    EXPECT_EQ(db->statusStateCount[0], 1);
    int kind, access, index;
    int32_t address;
    std::string name = "pp";
    EXPECT_EQ(db->lookupVarByName(name, 0, kind, address, access, index), XnrNotFound);
    // The last argument makes the lookup search the full table, so "pp" is found although the
    // filter dropped it.
    EXPECT_EQ(db->lookupVarByName(name, 0, kind, address, access, index, false, true), 4); // the full table

    xnrfix::writeLines(list, {"fvar", "nope"}, false);
    EXPECT_EQ(db->readNameListFile(list, 0, text), -3);
    EXPECT_EQ(text, "File " + list + ", line 2: 'nope' not found");
    EXPECT_EQ(db->readNameListFile(dir.file("missing"), 0, text), 1);
    EXPECT_EQ(text, "Fail to open file " + dir.file("missing"));
}

// With an empty root argument the directory comes from the XNR_DB setting, and a slave table
// passed in replaces the reading of a system file.
TEST(XnrDatabaseLoad, SettingGivesTheRootAndSlaveTableWritesTheSystemFile) {
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::string machine = dir.file("machine.ini");
    ::setenv("KESTRA_MACHINE_SETTINGS", machine.c_str(), 1);
    ::setenv("XNR_DB", (dir.path() + "/xnr db").c_str(), 1);
    // The array position is the slave number, so IO becomes slave 2 here although the fixture's
    // system file lists it as 1.
    std::array<XnrSlaveEntry, XnrMaxSlaves> table{};
    std::strcpy(table[2].name, "IO");
    table[2].defined = 1;
    // The constructor reads the environment, so both variables can be removed right after it. They
    // are process-wide and would otherwise steer later tests, and removing them before the ASSERT
    // keeps an early return from leaving them set.
    XnrDataBase db({}, "ethercat.xnr", table.data());
    ::unsetenv("XNR_DB");
    ::unsetenv("KESTRA_MACHINE_SETTINGS");
    // The setting has no trailing slash but the root does; paths are formed by plain
    // concatenation, so the slash must be added.
    EXPECT_EQ(db.rootDir(), root);
    EXPECT_EQ(db.errorCount(), 0);
    EXPECT_EQ(db.slaves[2].coreType, ExtendedCoreTypeExample);
    std::string text;
    ASSERT_TRUE(plat::readWholeFile(root + "ethercat.xnr", text, 1 << 24));
    EXPECT_EQ(text, "IO  2  \n");
}

} // namespace

namespace {

// The demo network the program starts with when no controller is attached.
TEST(XnrDemoDatabase, LoadsCleanly) {
    // The demo database is read from the resources directory itself, not from a copy, so an edit
    // there that breaks loading fails here.
    plat::ScriptedPrompt prompt;
    XnrDataBase db(std::string(KESTRA_TEST_FIXTURES) + "/../../resources/demo-db/");
    for (const auto& e : db.loadErrors())
        ADD_FAILURE() << e.title << ": " << e.text;
    EXPECT_EQ(db.countSlaves(), 2);
    EXPECT_EQ(db.slaves[0].coreType, NormalCoreTypeExample);
    EXPECT_EQ(db.slaves[1].coreType, ExtendedCoreTypeExample);
    EXPECT_EQ(db.comVersion[0], 16);
    EXPECT_EQ(db.lookupState("Xflt", 0), 3);
    int kind, access, index;
    int32_t address;
    std::string name = "Xcurr";
    EXPECT_EQ(db.lookupVarByName(name, 0, kind, address, access, index), 4);
    EXPECT_EQ(kind, 3);
    int32_t value;
    EXPECT_EQ(db.lookupLabel("demo_cycle", 0, value, index), 0);
    int n = 0;
    EXPECT_EQ(db.messageTable(0, n) != nullptr, true);
    EXPECT_EQ(n, 2);
}

} // namespace

namespace {

// Three minimal slaves isolate the rules: A has neither identifier nor "fclk", B has "fclk" alone,
// and C has "fclk" with two model identifiers. None of them gets a label, message or state file,
// and the load still counts no error.
TEST(XnrDatabaseLoad, CoreTypeAndSampleRateRules) {
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    const std::string root = dir.path() + "/";
    xnrfix::writeLines(root + "system.xnr", {"A 0", "B 1", "C 2"}, false);
    xnrfix::writeLines(root + "A/A.vrs", {"x 1 4 1"}, false);
    xnrfix::writeLines(root + "A/varlist.h", {"#define OTHER 1"}, false);
    xnrfix::writeLines(root + "B/B.vrs", {"fclk 1 4 1", "x 2 4 1"}, false);
    xnrfix::writeLines(root + "B/varlist.h", {"#define SAMPRATECNGABLE", "#define SAMPRATE 8000"}, false);
    // Variable lines go through sortedLines so that the file is in name order. The identifiers are
    // written with 5 before 2, yet 2 is expected, so the order written here does not decide.
    xnrfix::writeLines(root + "C/C.vrs",
                       xnrfix::sortedLines({"fclk 1 4 1", xnrfix::varLine(xnrfix::modelId(5), 2, 4, 1),
                                            xnrfix::varLine(xnrfix::modelId(2), 3, 4, 1)}),
                       false);
    XnrDataBase db(root);
    EXPECT_EQ(db.errorCount(), 0);
    EXPECT_EQ(db.slaves[0].coreType, DefaultCoreType); // no model identifier, no "fclk"
    EXPECT_EQ(db.slaves[1].coreType, OldCoreType);     // "fclk" alone
    EXPECT_EQ(db.slaves[2].coreType, 2);               // the first identifier of the list wins
    EXPECT_EQ(db.applFirmware[0], 0);
    EXPECT_EQ(db.applFirmware[1], 1);
    EXPECT_EQ(db.applFirmware[2], 1);
    // The states separate a missing file (1) from a file without a rate line (2). In the latter
    // case the rate stays at the default of 20000.
    EXPECT_EQ(db.sampleRateState[0], 2); // file without a rate line
    EXPECT_DOUBLE_EQ(db.sampleRate[0], 20000.0);
    EXPECT_EQ(db.sampleRateState[1], 3); // changeable
    EXPECT_EQ(db.sampleRateState[2], 1); // no file
}

} // namespace
