// The application-side controller interface against the simulated network on
// a pseudo-terminal: typed transfers by name and their codes and texts, task
// control, value writes, function runs and the status-word report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "comhand_support.h"
#include "comm/xnr_int.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t IntPpAddr = 0x2020;     // slave 0 "pp"
constexpr uint32_t IntTaskStAddr = 0x2040; // slave 0 "task_st", 16 entries
constexpr uint32_t IntTmaskAddr = 0x2050;  // slave 0 "tmask", 16 entries
constexpr uint32_t FuncAddr = 0x1000;      // slave 0 label "func1"
constexpr uint32_t BootstAddr = 0x20A0;    // slave 0 "bootst", added here

class TestInt : public XnrInt {
  public:
    using XnrInt::XnrInt;
    // Closes the link while the object is still a complete TestInt, since this body runs before
    // the base class destructor.
    ~TestInt() override { closeCommunication(); }
};

class XnrIntTest : public ::testing::Test {
  protected:
    // The order matters: the database has to be on disk before the specs are loaded from it, the
    // engine takes those specs, the server takes the engine, and the server must be open before
    // its path can be put in COM7. Only then can the link be opened on port 7.
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        // Task control asks "bootst" first, as real controllers have it.
        auto vars = xnrfix::xVariables();
        // The new line is appended at the end, so the whole file is written again in sorted order.
        // This happens before both the simulator and the interface object get the database root,
        // so the two agree on the variable.
        vars.push_back(xnrfix::varLine("bootst", BootstAddr, 4, 1));
        xnrfix::writeLines(root + "X/X.vrs", xnrfix::sortedLines(vars), false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        pty = std::make_unique<sim::PtyServer>(*engine, false);
        ASSERT_EQ(pty->open(), 0);
        ::setenv("COM7", pty->path().c_str(), 1);
        net = std::make_unique<TestInt>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord s = fastSetup(ModeRs232);
        s.comPort = 7;
        s.tryAgain = 1;
        net->applyComSetup(s);
        ASSERT_EQ(net->openCommunication(), 0);
    }
    // The interface goes first, so that it closes its link while the other end of the
    // pseudo-terminal is still being served.
    void TearDown() override {
        net.reset();
        pty->close();
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    // Members are destroyed in reverse order, so the server goes before the engine it refers to.
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::PtyServer> pty;
    std::unique_ptr<TestInt> net;
};

TEST_F(XnrIntTest, TransfersByNameGiveTheirCodesAndTexts) {
    struct Case {
        const char* name;
        bool write;
        const char* var;
        int slave;
        bool boot;
        int errorFault; // controller error n, 0 none
        int want;
        const char* text; // part of the result text
    };
    // The rows depend on their order: the first stores 1234 in "pp", and the second expects to
    // read that number back. In the last row, controller error 7 comes back as 407.
    const Case cases[] = {
        {"write", true, "pp", 0, false, 0, 0, "OK"},
        {"read", false, "pp", 0, false, 0, 0, "OK"},
        {"unknown name", false, "nosuch", 0, false, 0, 201, "Unrecognized variable 'nosuch'"},
        {"unknown name, write", true, "nosuch", 0, false, 0, 201, "nosuch"},
        {"bad slave", false, "pp", 2, false, 0, 202, ""},
        {"boot mode read", false, "pp", 0, true, 0, ComSlaveInBoot, "is in BOOT mode"},
        {"boot mode write", true, "pp", 0, true, 0, ComSlaveInBoot, "is in BOOT mode"},
        {"controller error", false, "pp", 0, false, 7, 407, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->setBoot(0, c.boot);
        if (c.errorFault != 0) engine->addFault({0, -1, sim::FaultKind::Error, c.errorFault, 1});
        // Seeded so that a call which never fills in the text fails the search for "OK" or for the
        // variable's name.
        std::string text = "untouched";
        uint32_t v = 0;
        const int rc = c.write ? net->writeVarByName(c.var, c.slave, 1234, &text)
                               : net->readVarByName(c.var, c.slave, v, &text);
        EXPECT_EQ(rc, c.want);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (rc == 0 && !c.write) {
            EXPECT_EQ(v, 1234u);
        }
        // Faults and boot mode belong to the engine, which all rows share, so both are reset here.
        // The checks above do not leave the loop on failure, so a failed row cannot pass its state
        // on to the next.
        engine->clearFaults();
        engine->setBoot(0, false);
    }
    EXPECT_EQ(engine->read32(0, IntPpAddr), 1234u);
}

TEST_F(XnrIntTest, LookupsReportAddressLengthAndKind) {
    int length = 0, kind = 0;
    EXPECT_EQ(net->lookupVar("Apos", 0, length, kind), static_cast<int32_t>(xnrfix::XArrayVar));
    EXPECT_EQ(length, 8);
    EXPECT_NE(net->lookupVar("Bflag", 0, length, kind), XnrUndefinedAddress) << "bit region is allowed";
    EXPECT_EQ(net->lookupVar("nosuch", 0, length, kind), XnrUndefinedAddress);
    EXPECT_EQ(net->lookupVar("run", 0, length, kind), XnrUndefinedAddress) << "states are not searched";

    // The checked lookup returns a code and hands the address back separately. It accepts "w16",
    // refuses "pp" although the name exists, and gives an unknown name the same 201 as the
    // transfers by name.
    struct Case {
        const char* name;
        int want;
    };
    for (const Case& c : {Case{"w16", 0}, Case{"pp", ComVarNotShort}, Case{"nosuch", 201}}) {
        SCOPED_TRACE(c.name);
        int32_t address = 0;
        EXPECT_EQ(net->lookupVarChecked(c.name, 0, address), c.want);
    }
    int32_t value = 0;
    EXPECT_EQ(net->lookupLabel("func1", value, 0), 0);
    EXPECT_EQ(value, static_cast<int32_t>(FuncAddr));
    EXPECT_EQ(net->lookupLabel("nolabel", value, 0), -1);
    EXPECT_EQ(net->lookupState("flt", 0), 3);
    EXPECT_EQ(net->stateEntry(0, 99, value), 3);
}

TEST_F(XnrIntTest, ResultTextCoversTasksErrorsAndRunResults) {
    struct Case {
        int code;
        int want;
        const char* text;
    };
    // A run result carries its task number, so 1003 returns 3, while the other codes here return
    // -1. Codes 0 and 600 leave the caller's text in place.
    const Case cases[] = {
        {1003, 3, "OK, run by task 3"},  {0, -1, "untouched"},   {201, -1, "Unrecognized variable"},
        {702, -1, "No task is in idle"}, {600, -1, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string text = "untouched";
        EXPECT_EQ(net->resultText(c.code, &text, 0), c.want);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // The text is optional: with a null pointer the task number is still returned.
    EXPECT_EQ(net->resultText(1005, nullptr, 0), 5);
}

TEST_F(XnrIntTest, RunFunctionGivesTheTaskText) {
    std::string text;
    const int rc = net->runFunction(FuncAddr, &text, 0);
    // The task is picked at run time, so the expected text is built from the returned code. That
    // subtraction means nothing for a code below the base, hence the fatal check.
    ASSERT_GE(rc, ComRunTaskBase);
    EXPECT_EQ(text, "OK, run by task " + std::to_string(rc - ComRunTaskBase));
}

TEST_F(XnrIntTest, ControlTasksChecksTheRangeAndTouchesOnlyTheRequestedTasks) {
    // 7 differs from both values a kill leaves behind, 0 in "task_st" and 1 in "tmask", so any
    // entry that was written shows up.
    for (uint32_t t = 0; t < 16; ++t) {
        engine->write32(0, IntTaskStAddr + t, 7);
        engine->write32(0, IntTmaskAddr + t, 7);
    }
    struct Case {
        const char* name;
        int first, end;
        int want;
    };
    // The end is exclusive, so 3 to 3 is empty, and 15 to 17 is refused although task 15 exists.
    // The sweep further down also shows that these refused calls changed no entry outside tasks 2
    // and 3.
    for (const Case& c :
         {Case{"first = end", 3, 3, ComTaskRange}, Case{"end past the tasks", 15, 17, ComTaskRange},
          Case{"negative first", -1, 2, ComTaskRange}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net->controlTasks(c.first, c.end, TaskKill, 0), c.want);
    }
    ASSERT_EQ(net->controlTasks(2, 4, TaskKill, 0), 0);
    for (uint32_t t = 0; t < 16; ++t) {
        SCOPED_TRACE(t);
        const bool hit = t == 2 || t == 3;
        EXPECT_EQ(engine->read32(0, IntTaskStAddr + t), hit ? 0u : 7u);
        EXPECT_EQ(engine->read32(0, IntTmaskAddr + t), hit ? 1u : 7u);
    }
    // Tasks 0 to 1 are a valid range, so the refusal can only come from boot mode.
    engine->setBoot(0, true);
    EXPECT_EQ(net->controlTasks(0, 1, TaskStop, 0), ComSlaveInBoot);
}

TEST_F(XnrIntTest, WriteVarValueTruncatesTowardZeroInIntegerMode) {
    struct Case {
        double value;
        int32_t want;
    };
    // -2.9 becomes -2, where rounding down would give -3. 1e12 does not fit in 32 bits and is held
    // at the largest value, 2147483647.
    for (const Case& c : {Case{-2.9, -2}, Case{2.9, 2}, Case{1e12, INT32_MAX}}) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(net->writeVarValue(IntPpAddr, c.value, 0, 2), 0);
        EXPECT_EQ(static_cast<int32_t>(engine->read32(0, IntPpAddr)), c.want);
    }
    // With 0 as the last argument, this variable receives the bit pattern of a float. 1.5 has an
    // exact binary form, so the comparison needs no tolerance.
    ASSERT_EQ(net->writeVarValue(xnrfix::XFloatVar, 1.5, 0, 0), 0);
    const uint32_t raw = engine->read32(0, xnrfix::XFloatVar);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    EXPECT_EQ(f, 1.5f);
}

TEST_F(XnrIntTest, ValueReportKeepsWordsByMaskBit) {
    // The words are packed without gaps, in rising order of the mask bits: with bits 0, 5 and 23
    // set, the third word belongs to bit 23, not to bit 2.
    const uint32_t values[] = {0x11112222, 0x33334444, 0x55556666};
    engine->pushValueReport((1u << 0) | (1u << 5) | (1u << 23), values);
    // No request is waiting for the report, so the test polls until it has been taken in.
    ASSERT_TRUE(waitUntil([&] { return net->statusWordCount() == 3 && net->statusWord(23) == 0x55556666; }));
    EXPECT_EQ(net->statusWord(0), 0x11112222u);
    EXPECT_EQ(net->statusWord(5), 0x33334444u);
    EXPECT_EQ(net->statusWord(1), 0u);
    // A second report leaves the words of clear bits as they were.
    const uint32_t second[] = {0xABCDEF01};
    engine->pushValueReport(1u << 1, second);
    // The count is that of the latest report, 1, and does not add up with the earlier 3.
    ASSERT_TRUE(waitUntil([&] { return net->statusWordCount() == 1 && net->statusWord(1) == 0xABCDEF01; }));
    EXPECT_EQ(net->statusWord(5), 0x33334444u);
}

} // namespace

TEST_F(XnrIntTest, BlockTransfersByNameAndWriteArrayText) {
    // 70000 does not fit in 16 bits and -5 is negative, so a lost upper half or sign would show in
    // the comparison.
    const std::array<int32_t, 3> out = {-5, 6, 70000};
    std::string text;
    ASSERT_EQ(net->writeBlockByName("Apos[2]", 0, out.data(), 3, &text), 0) << text;
    std::array<int32_t, 3> back{};
    ASSERT_EQ(net->readBlockByName("Apos[2]", 0, back.data(), 3, &text), 0) << text;
    EXPECT_EQ(back, out);
    EXPECT_EQ(net->readBlockByName("nosuch", 0, back.data(), 1, &text), 201);
    EXPECT_NE(text.find("nosuch"), std::string::npos) << text;

    // 0xFFFE is -2 as a signed 16-bit number, and the controller's 32-bit word must hold -2 too,
    // so the sign is extended on the way.
    const std::array<uint16_t, 2> words = {0xFFFE, 12};
    ASSERT_EQ(net->transferVar("w16", 0, words.data(), 2, &text), 0) << text;
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, 0x100010)), -2);
    EXPECT_EQ(net->transferVar("pp", 0, words.data(), 1, &text), ComVarNotShort);

    EXPECT_GE(net->writeArrayText(FuncAddr, out.data(), 3, 0x2100, &text, 0), 1);
    EXPECT_NE(text.find("OK, run by task"), std::string::npos) << text;
    // The values are stored from 0x2100 upwards, one address each, so the third, 70000, is at
    // 0x2102.
    EXPECT_EQ(engine->read32(0, 0x2102), 70000u);
    // Only three values stand behind the pointer, so this call relies on a count of 41 being
    // refused before the data is read.
    EXPECT_EQ(net->writeArrayText(FuncAddr, out.data(), 41, 0x2100, &text, 0), -1);
    EXPECT_FALSE(text.empty());

    engine->setBoot(0, true);
    EXPECT_EQ(net->readBlockByName("Apos", 0, back.data(), 1, &text), ComSlaveInBoot);
    engine->setBoot(0, false);
}
