// Parameter files: the line reader and writer, and saving and loading against
// the simulated controller network in-process, on the driver's own call and on
// a slave's request through a controller message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "comhand_support.h"
#include "comm/controller_path.h"
#include "comm/param_file.h"
#include "comm/param_file_flags.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t PrmPpAddr = 0x2020;   // "pp" of slave 0
constexpr uint32_t PrmAposAddr = 0x2100; // "Apos", 8 elements
constexpr uint32_t PrmL64Addr = 0x40010; // "l64"
constexpr uint32_t PrmW16Addr = 0x100010;
constexpr uint32_t PrmSlonAddr = 0x2300;
constexpr int PrmLoadMessage = 4; // the lines appended to slave 0's message file
constexpr int PrmSaveMessage = 5;

// Builds the eight raw bytes of an answer that holds one 32-bit word in frame order, with the rest
// zero. A 64-bit value is laid out differently and is copied in directly by the test.
std::array<uint8_t, 8> prmFrameWord(uint32_t v) {
    std::array<uint8_t, 8> raw{};
    putFrameWord32(raw.data(), v);
    return raw;
}

// Binary mode keeps line ends as they are. A missing file reads as an empty string, the same as an
// empty one.
std::string prmReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk when
// the function returns.
void prmWriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Pads to the 30-column name field of a saved line. The name must not be longer than 30: the
// unsigned difference would wrap to a huge length.
std::string prmPad(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

} // namespace

TEST(ParamFileText, SaveLines) {
    // Needs more digits than the printed value has: the line shows 1.5e6, and only the HexValue
    // keeps the .5. A load goes by the HexValue where there is one, so saving loses nothing.
    const float f = 1500000.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    std::array<uint8_t, 8> raw64{};
    const uint64_t v64 = 0x1122334455667788ULL;
    std::memcpy(raw64.data(), &v64, 8); // little-endian in the answer
    struct Case {
        const char* name;
        std::string var;
        double value;
        int kind;
        std::array<uint8_t, 8> raw;
        // False passes a null raw pointer, which leaves out the HexValue comment.
        bool withRaw;
        std::string line;
    };
    // The kinds used here are 1 for 16-bit, 2 for 32-bit integer, 3 for float and 8 for 64-bit
    // integer. The hex width follows the kind, so 0xFFFFFFFE of a 16-bit variable is written as
    // fffe. A name of 32 characters is cut to 30.
    const Case cases[] = {
        {"32-bit integer", "acc", 123, 2, prmFrameWord(0x7b), true,
         "acc" + std::string(27, ' ') + "= 123; // HexValue=0000007b\n"},
        {"float with exponent", "gain", static_cast<double>(f), 3, prmFrameWord(fbits), true,
         prmPad("gain") + "= 1.5e6; // HexValue=49b71b04\n"},
        {"16-bit", "w16", -2, 1, prmFrameWord(0xFFFFFFFE), true, prmPad("w16") + "= -2; // HexValue=fffe\n"},
        {"64-bit", "l64", static_cast<double>(static_cast<int64_t>(v64)), 8, raw64, true,
         prmPad("l64") + "= 1.23461e18; // HexValue=1122334455667788\n"},
        {"kept line", "keep", 5, 2, {}, false, prmPad("keep") + "= 5;\n"},
        {"long name", std::string(32, 'n'), 1, 2, {}, false, std::string(30, 'n') + "= 1;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatParamSaveLine(c.var, c.value, c.kind, c.withRaw ? c.raw.data() : nullptr), c.line);
    }
}

TEST(ParamFileText, LoadLinesAndValues) {
    struct Case {
        const char* line;
        ParamLineKind kind;
        std::string name;
        int varKind;
        uint64_t bits;
    };
    // Integers are cut toward zero, so 1.9 gives 1 and -1.9 gives -1, and a value out of range
    // stops at the limit, 1e20 giving 0x7FFFFFFF. A HexValue wins over the number before it. One
    // slash is enough to start a comment. Kind 9 takes the bits of a double.
    const Case cases[] = {
        {"// a comment\n", ParamLineKind::Skip, "", 0, 0},
        {"   /also a comment\n", ParamLineKind::Skip, "", 0, 0},
        {"   \t \n", ParamLineKind::Skip, "", 0, 0},
        {"acc\n", ParamLineKind::Incomplete, "acc", 0, 0},
        {"acc = 1.9;\n", ParamLineKind::Variable, "acc", 2, 1},
        {"acc = -1.9;\n", ParamLineKind::Variable, "acc", 2, 0xFFFFFFFFu},
        {"acc = 0x10;\n", ParamLineKind::Variable, "acc", 2, 16},
        {"acc = 1e20;\n", ParamLineKind::Variable, "acc", 2, 0x7FFFFFFFu},
        {"gain = 0; // HexValue=3f800000\n", ParamLineKind::Variable, "gain", 3, 0x3f800000},
        {"gain = 2.5\n", ParamLineKind::Variable, "gain", 3, 0x40200000},
        {"Apos[3]=7\n", ParamLineKind::Variable, "Apos[3]", 2, 7},
        {"l64 = 0x1122334455667788\n", ParamLineKind::Variable, "l64", 8, 0x1122334455667788ULL},
        {"l64 = -3.7\n", ParamLineKind::Variable, "l64", 8, static_cast<uint64_t>(-3LL)},
        {"d = 0.5\n", ParamLineKind::Variable, "d", 9, 0x3FE0000000000000ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ParamLine line;
        ASSERT_EQ(readParamLine(c.line, line), c.kind);
        // A skipped line promises no name. An incomplete one has its name but no value to convert,
        // so the checks end one step later.
        if (c.kind == ParamLineKind::Skip) continue;
        EXPECT_EQ(line.name, c.name);
        if (c.kind != ParamLineKind::Variable) continue;
        uint64_t bits = 0;
        // The line is parsed without knowing the variable's type; the kind enters only here, when
        // the value is turned into bits.
        ASSERT_TRUE(paramValueBits(line, c.varKind, bits));
        EXPECT_EQ(bits, c.bits);
    }
    // For a template line only the name counts. It ends at a blank or at the equals sign, and
    // comments and empty lines give an empty name.
    EXPECT_EQ(paramTemplateName("acc=5\n"), "acc");
    EXPECT_EQ(paramTemplateName("  pp   = 3; // x\n"), "pp");
    EXPECT_EQ(paramTemplateName("/x\n"), "");
    EXPECT_EQ(paramTemplateName("\n"), "");
    double kept = 0;
    EXPECT_TRUE(paramKeptValue("pp = 42;\n", kept));
    EXPECT_EQ(kept, 42);
    // The table is indexed by the Sys constants, so its order has to follow theirs.
    EXPECT_EQ(std::string(SystemVarNames[SysSlon]), "slon");
    EXPECT_EQ(std::string(SystemVarNames[SysStorever]), "storever");
}

namespace {

// Gives each test a fresh database directory, a simulated controller network built from it and a
// driver joined to that network in-process. The database must be complete before loadSlaveSpecs
// and the driver are given its path, so the added variable and messages are written first.
class ParamFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = xnrfix::writeStandardDb(dir.path(), false);
        // "slon" and two parameter-file requests for slave 0.
        auto vars = xnrfix::xVariables();
        vars.push_back(xnrfix::varLine("slon", PrmSlonAddr, 4, 1));
        xnrfix::writeLines(root + "X/X.vrs", xnrfix::sortedLines(vars), false);
        // Appended to slave 0's message file. The first number after the slave holds the flags,
        // 0x10000 to load and 0x20000 to save, and the quoted text is the file name without its
        // extension.
        std::ofstream(root + "X/prog/user_.msg", std::ios::app)
            << "0 00010000 00000000 \"gains\"\n0 00020000 00000000 \"saved\"\n";
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        driver->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        // Opening the connection causes traffic of its own; clearing the log lets the tests count
        // only what they cause.
        engine->log().clear();
        file = dir.file("p.prm");
    }
    // The driver's link refers to the engine, so the driver has to go first. Declaring it after
    // the engine gives the same order when the members are destroyed.
    void TearDown() override { driver.reset(); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::string file;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<TestDriver> driver;
};

} // namespace

TEST_F(ParamFileTest, LoadMergesConsecutiveAddressesIntoBlockWrites) {
    int code = 0;
    long line = 0;
    std::string name;
    prmWriteFile(file, "// gains\n\nApos[0] = 1.9\nApos[1] = 0x10\nApos[2] = -3\nApos[3] = 4\nApos[4] = 5\n"
                       "fvar = 0; // HexValue=3f800000\n");
    ASSERT_EQ(driver->loadParamFile(file, 0, code, line, name), 0) << code;
    // Lines are counted with comments and blank ones: two of those, five for Apos and one for fvar
    // make 8. The name is the last one handled.
    EXPECT_EQ(line, 8);
    EXPECT_EQ(name, "fvar");
    const int32_t want[] = {1, 16, -3, 4, 5};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<int32_t>(engine->read32(0, PrmAposAddr + i)), want[i]) << i;
    // The mask drops the top four bits of the constant, leaving the address that the engine works
    // with.
    EXPECT_EQ(engine->read32(0, xnrfix::XFloatVar & 0x0FFFFFFF), 0x3f800000u);
    // Apos[0] to Apos[4] lie at consecutive addresses and go out as one block; fvar lies elsewhere
    // and is written alone.
    EXPECT_EQ(engine->log().countReceived(sim::CmdWriteBlock), 1u);
    EXPECT_EQ(engine->log().countReceived(sim::CmdWrite), 1u);

    // A 64-bit variable between them splits the run.
    engine->log().clear();
    prmWriteFile(
        file, "Apos[0] = 1\nApos[1] = 2\nApos[2] = 3\nl64 = 0x1122334455667788\nApos[3] = 4\nApos[4] = 5\n");
    ASSERT_EQ(driver->loadParamFile(file, 0, code, line, name), 0) << code;
    // The order in the file is kept: Apos[0] to Apos[2] as one block, then l64, then Apos[3] and
    // Apos[4] as a second block, although all five elements are neighbours in memory.
    EXPECT_EQ(engine->log().countReceived(sim::CmdWriteBlock), 2u);
    EXPECT_EQ(engine->log().countReceived(sim::CmdWrite64), 1u);
    EXPECT_EQ(engine->read64(0, PrmL64Addr), 0x1122334455667788ULL);
    EXPECT_EQ(engine->read32(0, PrmAposAddr + 4), 5u);
}

// Result 1 means the file could not be opened, with errno as the code; 2 a line without a value; 3
// a variable that failed, with the driver's error as the code.
TEST_F(ParamFileTest, LoadFailures) {
    struct Case {
        const char* name;
        std::string text; // empty: no file
        int result;
        int code;
        long line;
        std::string errorText;
    };
    const Case cases[] = {
        {"no file", "", 1, ENOENT, 0, "Cant Open file " + file + " (No such file or directory)"},
        {"name without value", "pp = 1\nacc\n", 2, 0, 2, "Format error in line 2"},
        {"unknown name", "pp = 1\n\nnosuch = 2\n", 3, 201, 3, "line 3: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the row before, so that the row without text really finds none.
        std::remove(file.c_str());
        if (!c.text.empty()) prmWriteFile(file, c.text);
        int code = 0;
        long line = 0;
        std::string name;
        EXPECT_EQ(driver->loadParamFile(file, 0, code, line, name), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(line, c.line);
        std::string text;
        driver->paramFileErrorText(text, c.result, code, line, 0, file, name);
        // Compared only as far as the expected text goes, since the message for an unknown name
        // continues after the line number.
        EXPECT_EQ(text.substr(0, c.errorText.size()), c.errorText);
    }
    std::string text;
    // Results 4, 5 and 0 are checked through their texts alone; no load here brings them about.
    driver->paramFileErrorText(text, 5, 0, 0, 0, file, "");
    EXPECT_EQ(text, "Too much variables, limit is 10000");
    driver->paramFileErrorText(text, 4, 0, 0, 0, file, "");
    EXPECT_EQ(text, "Memeory error");
    driver->paramFileErrorText(text, 0, 0, 0, 0, file, "");
    EXPECT_EQ(text, "OK");
}

TEST_F(ParamFileTest, SaveReadsEveryNameAndKeepsTheKeptLine) {
    const float f = 2.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    // Differs from the 42 in the template, so the saved line shows which of the two was used.
    engine->write32(0, PrmPpAddr, 999);
    engine->write32(0, xnrfix::XFloatVar & 0x0FFFFFFF, fbits);
    engine->write32(0, PrmW16Addr, 0xFFFFFFF6u);
    engine->write32(0, PrmAposAddr + 2, 77);
    prmWriteFile(file, "// template\n\npp = 42;\nfvar=1\n  w16 = 3\nApos[2] = 0\nl64 = 0\n");
    // l64 read as a 64-bit pair
    const uint32_t words[2] = {0x55667788u, 0x11223344u};
    ASSERT_EQ(driver->writeVar64(0, PrmL64Addr, words), 0);
    int code = 0;
    long line = 0;
    std::string name;
    // The existing file serves as the template: its names decide what is read, and it is then
    // replaced. The variable named as kept, pp, is not taken from the slave but keeps its number
    // from the template.
    ASSERT_EQ(driver->saveParamFile(file, 0, code, line, name, "pp", "// header\n"), 0) << code;
    EXPECT_EQ(line, 7);
    // The header comes first, and the template's own comment and blank line are gone. Since pp was
    // not read it has no HexValue; w16 prints 0xFFFFFFF6 as -10 with the hex cut to fff6.
    EXPECT_EQ(prmReadFile(file), "// header\n" + prmPad("pp") + "= 42;\n" + prmPad("fvar") +
                                     "= 2.5; // HexValue=40200000\n" + prmPad("w16") +
                                     "= -10; // HexValue=fff6\n" + prmPad("Apos[2]") +
                                     "= 77; // HexValue=0000004d\n" + prmPad("l64") +
                                     "= 1.23461e18; // HexValue=1122334455667788\n");
    // The kept line's value goes back into the slave with its file as written.
    engine->write32(0, PrmPpAddr, 0);
    // Closes the circle: pp was set to 0 just before, so 42 can only come from the file, and fvar
    // and l64 return bit for bit through their HexValue.
    ASSERT_EQ(driver->loadParamFile(file, 0, code, line, name), 0) << code;
    EXPECT_EQ(engine->read32(0, PrmPpAddr), 42u);
    EXPECT_EQ(engine->read32(0, xnrfix::XFloatVar & 0x0FFFFFFF), fbits);
    EXPECT_EQ(engine->read64(0, PrmL64Addr), 0x1122334455667788ULL);
}

TEST_F(ParamFileTest, SaveWithAnErrorWritesNothing) {
    const std::string text = "pp = 1\nnosuch = 2\n";
    prmWriteFile(file, text);
    int code = 0;
    long line = 0;
    std::string name;
    EXPECT_EQ(driver->saveParamFile(file, 0, code, line, name), 3);
    EXPECT_EQ(code, 201);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(name, "nosuch");
    // Makes a read from slave 0 fail with error 9, which the save reports as code 409.
    engine->addFault({0, sim::CmdRead, sim::FaultKind::Error, 9, 1});
    prmWriteFile(file, "pp = 1\nfvar = 2\n");
    EXPECT_EQ(driver->saveParamFile(file, 0, code, line, name), 3);
    EXPECT_EQ(code, 409);
    // The old file must survive a failed save, because it is also the template for the next
    // attempt.
    EXPECT_EQ(prmReadFile(file), "pp = 1\nfvar = 2\n");
    // Saving needs an existing file to take the names from, so a missing one fails with result 1,
    // as in a load.
    EXPECT_EQ(driver->saveParamFile(dir.file("none.prm"), 0, code, line, name), 1);
}

TEST_F(ParamFileTest, SlaveRequestsLoadAndSaveByMessageFlags) {
    // Load (0x10000): the file's values go into the slave's RAM.
    const std::string slaveDir = root + "X/";
    prmWriteFile(slaveDir + "gains.prm", "pp = 77\n");
    // The value 5 serves as a marker. The transfer runs on its own thread and writes its result to
    // slon, 0 for success and -1 for failure, so a change away from 5 shows that it has finished.
    engine->write32(0, PrmSlonAddr, 5);
    engine->pushMessage(0, PrmLoadMessage, {});
    ASSERT_TRUE(waitUntil([&] { return engine->read32(0, PrmSlonAddr) != 5u; }));
    EXPECT_EQ(engine->read32(0, PrmSlonAddr), 0u);
    EXPECT_EQ(engine->read32(0, PrmPpAddr), 77u);
    // Loading must leave the file as it was, without rewriting it in the saved format.
    EXPECT_EQ(prmReadFile(slaveDir + "gains.prm"), "pp = 77\n");

    // Save (0x20000): the slave's values go into the file.
    prmWriteFile(slaveDir + "saved.prm", "pp = 0\n");
    engine->write32(0, PrmPpAddr, 55);
    engine->write32(0, PrmSlonAddr, 5);
    engine->pushMessage(0, PrmSaveMessage, {});
    ASSERT_TRUE(waitUntil([&] { return engine->read32(0, PrmSlonAddr) != 5u; }));
    EXPECT_EQ(engine->read32(0, PrmSlonAddr), 0u);
    // No variable is kept on a slave's request, so pp comes from the slave: 55, which is 0x37.
    EXPECT_EQ(prmReadFile(slaveDir + "saved.prm"), prmPad("pp") + "= 55; // HexValue=00000037\n");

    // A failed transfer writes -1.
    std::remove((slaveDir + "gains.prm").c_str());
    engine->write32(0, PrmSlonAddr, 5);
    engine->pushMessage(0, PrmLoadMessage, {});
    ASSERT_TRUE(waitUntil([&] { return engine->read32(0, PrmSlonAddr) != 5u; }));
    EXPECT_EQ(engine->read32(0, PrmSlonAddr), 0xFFFFFFFFu);
    // The write to slon does not show that the thread itself has ended, so the count of running
    // transfers is awaited separately.
    EXPECT_TRUE(waitUntil([&] { return driver->paramFilesBusy() == 0; }));
}

TEST(ControllerPath, ConfinedToTheBaseDirectory) {
    struct Case {
        const char* name;
        bool allowAbsolute;
        const char* path; // null: refused
    };
    // A backslash separates directories too, and a step upward is refused even where the result
    // would stay inside, as in a\..\b.prm. Device names such as nul.prm are refused, and paths
    // under /dev remain so when absolute paths are allowed.
    const Case cases[] = {
        {"gains.prm", false, "/db/X/gains.prm"},
        {"sub/gains.prm", false, "/db/X/sub/gains.prm"},
        {"../gains.prm", false, nullptr},
        {"a\\..\\b.prm", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"C:\\p\\gains.prm", false, nullptr},
        {"nul.prm", false, nullptr},
        {"/tmp/gains.prm", true, "/tmp/gains.prm"},
        {"/dev/tty.prm", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set or cleared for each row, so no row depends on the one before it or on the
        // environment the test was started in.
        if (c.allowAbsolute)
            ::setenv("CTRL_ABS_PATHS", "1", 1);
        else
            ::unsetenv("CTRL_ABS_PATHS");
        std::string out, refusal;
        EXPECT_EQ(resolveControllerPath(c.name, "/db/X/", out, refusal), c.path != nullptr);
        if (c.path != nullptr) {
            EXPECT_EQ(out, c.path);
        } else {
            // A search with rfind from position 0 is a test for the beginning. The reason after
            // the colon is left open.
            EXPECT_EQ(
                refusal.rfind(std::string("File name '") + c.name + "' from the controller refused: ", 0), 0u)
                << refusal;
        }
    }
    ::unsetenv("CTRL_ABS_PATHS");
}

TEST_F(ParamFileTest, RefusedFileNameWritesMinusOneAndTouchesNothing) {
    ::unsetenv("CTRL_ABS_PATHS");
    // Lies exactly where ../gains leads from the slave's directory. A missing file would write -1
    // as well, so only an existing one lets the unchanged pp show that the name was refused.
    prmWriteFile(root + "gains.prm", "pp = 1\n");
    engine->write32(0, PrmPpAddr, 9);
    engine->write32(0, PrmSlonAddr, 5);
    // Starts the transfer directly, without a controller message, because the message file holds
    // no such name.
    driver->startParamFileThread(0, ParamFileLoadFlag, "../gains");
    ASSERT_TRUE(waitUntil([&] { return engine->read32(0, PrmSlonAddr) != 5u; }));
    EXPECT_EQ(engine->read32(0, PrmSlonAddr), 0xFFFFFFFFu);
    EXPECT_EQ(engine->read32(0, PrmPpAddr), 9u);
}
