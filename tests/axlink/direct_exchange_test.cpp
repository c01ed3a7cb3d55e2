// The API's direct exchanges against simctl on a pseudo-terminal: the frames
// the controller received and the answers it sent, byte for byte from its
// frame log, and what the caller gets back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "axlink/core/api_frame.h"
#include "axlink/core/direct_exchange.h"
#include "axlink_test_support.h"
#include "comm/comm_constants.h"
#include "comm/core_memory_table.h"
#include "comm/model_table.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using namespace std::chrono_literals;

// The leading 2 of the float addresses is a mark beside the address proper. The tests mask it off
// with 0x0FFFFFFF for simctl's memory and with 0xFFFFFF for the wire, so fvar is at 0x2014 in
// both.
constexpr uint32_t directAcc = 0x2010, directFvar = 0x20002014, directArr = 0x2100, directFarr = 0x20002200;
constexpr uint32_t directW16 = 0x100200, directL64 = 0x40010, directBits = 0x01002400, directTaskSt = 0x2310;
// Beyond twice the internal memory of the core.
constexpr uint32_t directFar = 2 * internalMemorySize(NormalCoreTypeExample) + 0x100;
// Must equal the hexadecimal number after "move" in the label file that directWriteDb writes; the
// label test puts twice this value above the code base into task_st.
constexpr int directLabelValue = 0x3000;

// Slave 0 speaks version 16; slave 1 version 15 and slave 2 version 14, the
// same variables otherwise.
std::string directWriteDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/direct/";
    xnrfix::writeLines(root + "system.xnr", {"D 0 prog", "E 1 prog", "F 2 prog"}, false);
    const char* const names[] = {"D", "E", "F"};
    const char* const versions[] = {"com_ver16", "com_ver15", "com_ver14"};
    // The version entry is what sets the slaves apart: the variable list is refused with 501 on
    // slave 2 and accepted on slave 1, while the combined read and write already gives 501 on
    // slave 1.
    for (int s = 0; s < 3; ++s) {
        const std::string dir = root + names[s] + "/";
        xnrfix::writeLines(dir + names[s] + ".vrs",
                           xnrfix::sortedLines({
                               varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                               varLine(versions[s], 0x2004, 4, 1),
                               varLine("acc", directAcc, 4, 1),
                               varLine("fvar", directFvar, 4, 1),
                               varLine("arr", directArr, 4, 64),
                               varLine("farr", directFarr, 4, 64),
                               varLine("w16", directW16, 2, 128),
                               varLine("l64", directL64, 8, 1),
                               varLine("bflag", directBits, 4, 1),
                               varLine("far", directFar, 4, 4),
                               varLine("task_st", directTaskSt, 4, 4),
                               varLine("tmask", 0x2320, 4, 4),
                               varLine("pp", 0x2300, 4, 1),
                           }),
                           false);
        xnrfix::writeLines(dir + "prog/user_.lbl", {"move 00003000"}, false);
    }
    return root;
}

// Set back to 0 in SetUp, so a test can expect an exact count of posts.
std::atomic<int> directSizePosts{0};
void directCountPosts(MXNR*, uint32_t message, intptr_t parameter) {
    if (message == MsgStatusKind && parameter == StatAnswerSize) directSizePosts.fetch_add(1);
}

// Bytes of a request or answer as it should be, the sum left out: byte 0 is
// not compared (the driver may stamp a sequence byte there), the sum is
// checked over the frame as logged.
void directExpectFrame(const sim::Bytes& got, const sim::Bytes& want) {
    // The check has to be fatal: back() and the indexed comparison below rely on the sizes
    // agreeing. An empty frame, as lastExchange returns when its wait runs out, ends here.
    ASSERT_EQ(got.size(), want.size() + 1);
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < got.size(); ++i)
        sum = static_cast<uint8_t>(sum + got[i]);
    EXPECT_EQ(got.back(), sum);
    for (size_t i = 1; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

// Addresses go out high byte first, unlike the data: 0x2010 becomes 00 20 10. Bits above 24 fall
// away in the casts.
void directPut24(sim::Bytes& b, uint32_t a) {
    b.insert(b.end(), {static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)});
}

struct DirectLogged {
    sim::Bytes request, answer;
};

// Builds a whole chain for each test: a database on disk, simctl's engine loaded from it, a
// pseudo-terminal served by the engine and a network opened on it. Tests set memory and faults
// through engine and call the API through net.
class DirectExchangeTest : public ::testing::Test {
  protected:
    // The terminal must be open before its path is known, and COM7 must name that path before
    // communication opens on port 7. A fatal failure here skips the test body but not TearDown.
    void SetUp() override {
        root = directWriteDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        pty = std::make_unique<sim::PtyServer>(*engine, false);
        ASSERT_EQ(pty->open(), 0);
        com = std::make_unique<test::ScopedEnv>("COM7", pty->path());
        directSizePosts.store(0);
        setApiStatusPoster(directCountPosts);
        net = apiOpenNetwork("", root);
        ASSERT_NE(net, nullptr);
        ComSetupRecord r = axltest::fastApiSetup(net->activeSetup());
        r.comPort = 7;
        // Several tests expect a received count of 0 after a refused call, which holds only while
        // no other requests travel on the line.
        r.stateRequest = 0;
        net->applyComSetup(r);
        ASSERT_EQ(net->openCommunication(), 0);
    }
    void TearDown() override {
        // The network goes first, while the terminal it talks to still exists, and the terminal
        // goes before the engine it refers to. The null check covers a SetUp that stopped early.
        if (net != nullptr) apiDeleteNetwork(net);
        setApiStatusPoster(nullptr);
        pty.reset();
    }

    // The request of `command` the slave took last and what it sent after it.
    DirectLogged lastExchange(int command) {
        DirectLogged out;
        engine->log().waitFor(
            [&](const sim::LogEntries& entries) {
                // The predicate may run several times on a growing log, so what an earlier pass
                // found is dropped before scanning again.
                out = {};
                for (const auto& e : entries) {
                    // A later request of the same command replaces the pair and empties the
                    // answer, so the wait goes on for its own answer. The first frame sent after
                    // it is taken, further ones are ignored.
                    if (sim::isRequestOf(e, command))
                        out = {e.bytes, {}};
                    else if (!out.request.empty() && out.answer.empty() &&
                             e.direction == sim::Direction::Sent)
                        out.answer = e.bytes;
                }
                return !out.request.empty() && !out.answer.empty();
            },
            10000ms);
        return out;
    }

    plat::ScriptedPrompt prompt;
    // Declared before the members that use its path, because members are built in this order and
    // destroyed in reverse.
    test::TempDir dir;
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::PtyServer> pty;
    std::unique_ptr<test::ScopedEnv> com;
    MXNR* net = nullptr;
};

TEST_F(DirectExchangeTest, ScopePairReadsTwoNamesWithTheStamp) {
    engine->write32(0, directAcc, static_cast<uint32_t>(-5));
    float f = 2.5f;
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    engine->write32(0, directFvar & 0x0FFFFFFF, bits);
    engine->setClock(0, 0x1233, 1);

    double values[2] = {0, 0};
    uint16_t stamp = 0;
    // One name: nothing is sent.
    engine->log().clear();
    EXPECT_EQ(directScopePair(*net, 0, "acc", values, stamp), DirectScopeTwoNames);
    EXPECT_EQ(engine->log().countReceived(), 0u);

    // Three names: the first two are read, in one command-9 request.
    ASSERT_EQ(directScopePair(*net, 0, "acc, fvar arr", values, stamp), 0);
    EXPECT_EQ(stamp, 0x1234);
    EXPECT_EQ(values[0], -5.0);
    EXPECT_EQ(values[1], 2.5);
    const DirectLogged x = lastExchange(9);
    // Byte 1 counts the frame without its sum: 4 bytes of head and two 3-byte addresses make 10.
    // Byte 3 is the command.
    sim::Bytes want = {0xAA, 10, 0, 9};
    directPut24(want, directAcc);
    directPut24(want, directFvar & 0xFFFFFF);
    directExpectFrame(x.request, want);
    // A value comes with its high half first and each half low byte first: -5 is 0xFFFFFFFB and
    // arrives as FF FF FB FF, 2.5 is 0x40200000 and arrives as 20 40 00 00. The stamp before them
    // is low byte first.
    directExpectFrame(x.answer, {0xAA, 13, 0, 0x34, 0x12, 0xFF, 0xFF, 0xFB, 0xFF, 0x20, 0x40, 0x00, 0x00});

    EXPECT_EQ(directScopePair(*net, 0, "acc nosuch", values, stamp), 201);
    EXPECT_EQ(directScopePair(*net, 9, "acc fvar", values, stamp), 202);

    // Error answers of the controller.
    const struct { int error, result; } errors[] = {{3, 300}, {ControllerBootModeCode, 261}, {7, 407}};
    for (const auto& c : errors) {
        SCOPED_TRACE(c.error);
        engine->addFault({0, 9, sim::FaultKind::Error, c.error, 1});
        EXPECT_EQ(directScopePair(*net, 0, "acc fvar", values, stamp), c.result);
    }
}

TEST_F(DirectExchangeTest, SixtyFourBitVariablesByName) {
    const uint32_t words[2] = {0x11223344, 0x55667788};
    uint8_t status = 0xFF;
    ASSERT_EQ(directSetVarN64(*net, 0, "l64", words, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engine->read64(0, directL64), 0x5566778811223344u);
    sim::Bytes want = {0xAA, 15, 0, 15};
    directPut24(want, directL64);
    // The low 32-bit word goes first, but within a word the high half leads: 0x11223344 travels as
    // 22 11 44 33. The length 15 is 4 + 3 + 8 and merely equals the command number.
    want.insert(want.end(), {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77});
    directExpectFrame(lastExchange(15).request, want);

    engine->write32(0, directL64, 0); // the low word changes, the high word stays
    uint32_t back[2] = {1, 1};
    ASSERT_EQ(directGetVarN64(*net, 0, "l64", back, nullptr), 0);
    EXPECT_EQ(back[0], 0u);
    EXPECT_EQ(back[1], 0x55667788u);
    const DirectLogged x = lastExchange(14);
    want = {0xAA, 7, 0, 14};
    directPut24(want, directL64);
    directExpectFrame(x.request, want);
    // The read answer is plain little-endian over 8 bytes, unlike the halves of the write, so one
    // conversion cannot serve both directions.
    directExpectFrame(x.answer, {0xAA, 11, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55});

    // A 32-bit variable and an unknown name are refused before any exchange.
    engine->log().clear();
    EXPECT_EQ(directGetVarN64(*net, 0, "acc", back, nullptr), DirectNot64);
    EXPECT_EQ(directSetVarN64(*net, 0, "acc", words, nullptr), DirectNot64);
    EXPECT_EQ(directGetVarN64(*net, 0, "nosuch", back, nullptr), 201);
    EXPECT_EQ(directSetVarN64(*net, 9, "l64", words, nullptr), 202);
    EXPECT_EQ(engine->log().countReceived(), 0u);
}

TEST_F(DirectExchangeTest, VariableListCopiesTheAnswerUnchanged) {
    for (uint32_t i = 0; i < 21; ++i)
        engine->write32(0, directArr + i, 0x01020300 + i);
    // 21 names: the first 20 are read.
    std::string names;
    for (int i = 0; i < 21; ++i)
        names += "arr[" + std::to_string(i) + "] ";
    // One entry more than the 20 names that are read; the 0xEE fill here and in the buffer makes a
    // write past the allowed end visible.
    uint8_t sizes[21];
    std::memset(sizes, 0xEE, sizeof sizes);
    uint8_t buffer[100];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(directGetPac(*net, 0, names.c_str(), sizes, buffer, nullptr), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sizes[i], 4);
    EXPECT_EQ(sizes[20], 0xEE);
    DirectLogged x = lastExchange(16);
    EXPECT_EQ(x.request[1], 4 + 20 * 3);
    ASSERT_EQ(x.answer.size(), 3u + 80 + 1);
    EXPECT_EQ(0, std::memcmp(buffer, x.answer.data() + 3, 80));
    EXPECT_EQ(buffer[80], 0xEE);
    EXPECT_EQ(buffer[0], 0x00); // arr[0] = 0x01020300, little-endian
    EXPECT_EQ(buffer[3], 0x01);

    // Mixed sizes, each member in the answer's own byte order.
    engine->write32(0, directAcc, 0x12345678);
    engine->poke(0, directW16, std::array<uint32_t, 1>{0xBEEF});
    ASSERT_EQ(directGetPac(*net, 0, "acc w16 l64", sizes, buffer, nullptr), 0);
    EXPECT_EQ(sizes[0], 4);
    EXPECT_EQ(sizes[1], 2);
    EXPECT_EQ(sizes[2], 8);
    x = lastExchange(16);
    sim::Bytes want = {0xAA, 13, 0, 16};
    for (uint32_t a : {directAcc, directW16, directL64})
        directPut24(want, a);
    directExpectFrame(x.request, want);
    // Values are packed without gaps: acc takes bytes 0 to 3, w16 bytes 4 and 5. The value of l64
    // was not set here, so the comparison stops before it.
    const uint8_t values[] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE};
    EXPECT_EQ(0, std::memcmp(buffer, values, sizeof values));

    // 203 is an unknown name, 273 an empty list, 272 the variable bflag and 501 a version too old
    // for the command. The last row passes, so version 15 is enough.
    const struct {
        int slave;
        const char* names;
        int result;
    } refusals[] = {
        {0, "acc nosuch", 203}, {0, "", 273}, {0, "acc bflag", 272}, {2, "acc", 501}, {1, "acc", 0}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.names);
        EXPECT_EQ(directGetPac(*net, c.slave, c.names, sizes, buffer, nullptr), c.result);
    }

    // A short payload: counted, posted to the status window, 114.
    const uint32_t before = net->statusCount(StatAnswerSize);
    engine->addFault({0, 16, sim::FaultKind::WrongLength, 0, 1});
    EXPECT_EQ(directGetPac(*net, 0, "acc arr", sizes, buffer, nullptr), FrameAnswerSizeError);
    EXPECT_EQ(net->statusCount(StatAnswerSize), before + 1);
    EXPECT_EQ(directSizePosts.load(), 1);
    engine->addFault({0, 16, sim::FaultKind::Error, 9, 1});
    EXPECT_EQ(directGetPac(*net, 0, "acc arr", sizes, buffer, nullptr), 409);
}

TEST_F(DirectExchangeTest, CombinedReadAndWriteInOneRequest) {
    engine->write32(0, directArr, 7);
    engine->write32(0, directArr + 1, static_cast<uint32_t>(-7));
    int32_t before[2] = {0, 0};
    const float written = 1.5f;
    uint8_t status = 0xFF;
    ASSERT_EQ(directGetAndSetArray(*net, 0, "arr", 2, before, "farr", 1, &written, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(before[0], 7);
    EXPECT_EQ(before[1], -7);
    EXPECT_EQ(engine->read32(0, directFarr & 0x0FFFFFFF), 0x3FC00000u);
    const DirectLogged x = lastExchange(18);
    sim::Bytes want = {0xAA, 15, 0, 18};
    directPut24(want, directArr);
    // The read part is given as a byte count, 2 values of 4 bytes. The write address and data
    // follow, so the length is 4 + 3 + 1 + 3 + 4 = 15.
    want.push_back(8);
    directPut24(want, directFarr & 0xFFFFFF);
    want.insert(want.end(), {0x00, 0x00, 0xC0, 0x3F});
    directExpectFrame(x.request, want);
    directExpectFrame(x.answer, {0xAA, 11, 0, 7, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF});

    // The limits: 62 32-bit reads (248 bytes) pass, 61 32-bit writes (244) do not.
    int32_t big[64] = {};
    EXPECT_EQ(directGetAndSetArray(*net, 0, "arr", 62, big, "arr", 0, big, nullptr), 0);
    EXPECT_EQ(lastExchange(18).answer[1], 248 + 3);
    engine->log().clear();
    // The limits count bytes: 125 two-byte reads are 250 and 121 two-byte writes are 242, both
    // refused. 274 concerns the read count or element and 271 the write, 272 and 270 are bflag
    // read or written, 221 is a 64-bit variable and 276 the address of far. INT32_MIN times 4 is 0
    // in 32 bits, so a size computed before the sign check would look like an empty read.
    const struct {
        int slave;
        const char *readName, *writeName;
        int readCount, writeCount, result;
    } refusals[] = {
        {0, "arr", "arr", 63, 0, 274},
        {0, "arr", "arr", 0, 61, 271},
        {0, "w16", "w16", 125, 0, 274},
        {0, "arr", "w16", 0, 121, 271},
        {0, "arr", "arr", -1, 0, 274},
        {0, "arr", "arr", 0, -1, 271},
        {0, "arr", "arr", INT32_MIN, 0, 274},
        {0, "bflag", "arr", 1, 1, 272},
        {0, "arr", "bflag", 1, 1, 270},
        {0, "l64", "arr", 1, 1, 221},
        {0, "arr", "l64", 1, 1, 221},
        {0, "nosuch", "arr", 1, 1, 203},
        {0, "arr", "nosuch", 1, 1, 203},
        {1, "arr", "arr", 1, 1, 501},
        {0, "far", "arr", 1, 1, 276},
        {0, "arr", "far", 1, 1, 276},
        // A write past the end of a variable (task_st holds 4, arr 64), from
        // its start or a named element; a name whose element lies outside.
        {0, "arr", "task_st", 0, 5, 271},
        {0, "arr", "task_st[4]", 0, 1, 271},
        {0, "arr[-1]", "arr", 1, 0, 274},
        {0, "arr[64]", "arr", 1, 0, 274},
        {0, "arr", "task_st[-1]", 0, 1, 271},
        // A read past the last 32-bit variable (far, 4 elements).
        {0, "far[3]", "arr", 2, 0, 274},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(testing::Message() << c.readName << " " << c.readCount << " " << c.writeName << " "
                                        << c.writeCount << " slave " << c.slave);
        EXPECT_EQ(directGetAndSetArray(*net, c.slave, c.readName, c.readCount, big, c.writeName, c.writeCount,
                                       big, nullptr),
                  c.result);
    }
    EXPECT_EQ(engine->log().countReceived(), 0u);

    // A read runs on past its variable through the words that follow it.
    engine->write32(0, directArr + 64, 0x1234);
    EXPECT_EQ(directGetAndSetArray(*net, 0, "arr[63]", 2, big, "arr", 0, big, nullptr), 0);
    EXPECT_EQ(big[1], 0x1234);
    EXPECT_EQ(directGetAndSetArray(*net, 0, "task_st", 5, big, "arr", 0, big, nullptr), 0);
    engine->log().clear();

    // What the controller answers.
    const uint32_t sizeErrors = net->statusCount(StatAnswerSize);
    engine->addFault({0, 18, sim::FaultKind::WrongLength, 0, 1});
    EXPECT_EQ(directGetAndSetArray(*net, 0, "arr", 2, big, "arr", 0, big, nullptr), FrameAnswerSizeError);
    EXPECT_EQ(net->statusCount(StatAnswerSize), sizeErrors + 1);
    EXPECT_EQ(directSizePosts.load(), 1);
    engine->addFault({0, 18, sim::FaultKind::Error, 5, 1});
    EXPECT_EQ(directGetAndSetArray(*net, 0, "arr", 2, big, "arr", 0, big, nullptr), 405);
    // The slave stays in this state, unlike with a single injected fault, so it must be switched
    // off before the float calls below.
    engine->setBoot(0, true);
    EXPECT_EQ(directGetAndSetArray(*net, 0, "arr", 2, big, "arr", 1, big, nullptr), DirectInBoot);
    const DirectLogged boot = lastExchange(18);
    directExpectFrame(boot.answer, {0xAA, 4, 0x40, ControllerBootModeCode});
    engine->setBoot(0, false);

    // The float form converts at most 100 values each way.
    double reals[130];
    // With -1 everywhere, untouched entries can be told apart: 124 values are requested, but
    // entries 100 to 129 must keep -1.
    for (double& r : reals)
        r = -1;
    EXPECT_EQ(directGetAndSetArrayFloat(*net, 0, "w16", 124, reals, "arr", 0, nullptr, nullptr), 0);
    for (int i = 100; i < 130; ++i)
        EXPECT_EQ(reals[i], -1) << i;
    const double out[2] = {0.25, -3};
    // farr[0] still holds the 1.5 written at the start of the test. This request replaces it with
    // 0.25 and yet returns 1.5, so the read takes place before the write.
    ASSERT_EQ(directGetAndSetArrayFloat(*net, 0, "farr", 1, reals, "farr", 2, out, nullptr), 0);
    EXPECT_EQ(reals[0], 1.5);
    ASSERT_EQ(directGetAndSetArrayFloat(*net, 0, "farr", 2, reals, "farr", 0, nullptr, nullptr), 0);
    EXPECT_EQ(reals[0], 0.25);
    EXPECT_EQ(reals[1], -3.0);
}

TEST_F(DirectExchangeTest, LabelRunsInTheTaskWhoseEntryHoldsItsCode) {
    // Starts at a number that is no expected result, so the -1 below must come from the call.
    int task = 99;
    std::string text;
    ASSERT_EQ(directIsKslLabelRun(*net, 0, "move", task, &text), 0);
    EXPECT_EQ(task, -1);
    EXPECT_EQ(text, "'move' is not running");
    // The whole "task_st" array in one block read.
    sim::Bytes want = {0xAA, 8, 0, 10};
    directPut24(want, directTaskSt);
    // The array's declared length sets the block: 4 elements of 4 bytes.
    want.push_back(16);
    directExpectFrame(lastExchange(10).request, want);

    // An entry matches when it holds the code base plus twice the label value, here 0x6000.
    // Entries 1 and 2 both match, and the lower one is reported.
    engine->write32(0, directTaskSt + 1, coreCodeBase(NormalCoreTypeExample) + 2 * directLabelValue);
    engine->write32(0, directTaskSt + 2, coreCodeBase(NormalCoreTypeExample) + 2 * directLabelValue);
    ASSERT_EQ(directIsKslLabelRun(*net, 0, "move", task, &text), 0);
    EXPECT_EQ(task, 1);
    EXPECT_EQ(text, "Ok, 'move' is running by task 1");

    engine->log().clear();
    // An unknown label is settled without any exchange, and task, which held 1, goes back to -1.
    EXPECT_EQ(directIsKslLabelRun(*net, 0, "nosuch", task, &text), DirectLabelUnknown);
    EXPECT_EQ(task, -1);
    EXPECT_EQ(text, "Unrecognized function 'nosuch' in D(0)");
    EXPECT_EQ(engine->log().countReceived(), 0u);
}

} // namespace
