// The code emitter: word tables derived by hand from the encodings.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/load_kind_table.h"
#include "ksl_test_files.h"
#include "kslc/core/comfile.h"
#include "temp_dir.h"
#include "tests/fixtures/ksl_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

// One slave of the KSL fixture database, loaded into a compiler.
struct EmitSetup {
    // Members are destroyed in reverse order, so the compiler and the database go before the
    // directory they were made from. Keep dir first.
    test::TempDir dir;
    std::unique_ptr<XnrDataBase> db;
    std::unique_ptr<COMFILE> c;
    // Writes the database for the wanted version, then makes a compiler on the same directory. The
    // log is opened before the slave is loaded so that it is there for messages from loading. The
    // one entry in sourceFiles is file 0, whose path appears in messages about labels and
    // procedures.
    EmitSetup(int version, int slave = kslfix::SharcSlave) {
        db = std::make_unique<XnrDataBase>(kslfix::writeKslDb(dir.path(), version));
        c = std::make_unique<COMFILE>(dir.path(), "main.ksl");
        c->sourceFiles = {dir.path() + "/main.ksl"};
        c->openLog(dir.file("t.log"));
        c->loadSlave(*db, slave);
    }
    // A name not in the database fails the test but returns 0, so the calling test runs on without
    // using a null pointer.
    uint32_t var(const char* name) const {
        const XnrVariable* v = c->findVariable(name);
        EXPECT_NE(v, nullptr) << name;
        return v ? v->address : 0;
    }
    // Unlike var, this reports nothing for an unknown name and gives address 0 with stride 1. The
    // stride is what a constant index is multiplied by, so it has to come from the variable.
    KslOperand op(const char* name) const {
        const XnrVariable* v = c->findVariable(name);
        return KslOperand::variable(v ? v->address : 0, v ? v->stride : 1);
    }
    // The words from code index `from` to the current index.
    Words words(int from = KslCodeStart) const {
        // codeIndex is the next free word, so the range leaves it out, and a start equal to it
        // gives an empty list. The default start skips the 64 header words.
        return Words(c->code.begin() + from, c->code.begin() + c->codeIndex);
    }
    // The log is closed before it is read so that its text is complete in the file. Call it after
    // the statements whose messages are wanted.
    std::string log() {
        c->closeLog();
        return kslReadFile(dir.file("t.log"));
    }
};

// The bit pattern of a float, as stored in a constant word: 2.5f gives 0x40200000.
uint32_t emitFloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

} // namespace

// Checks the limits the compiler derives from the database for two models and several versions.
// The wide slave uses version 9 and the SHARC one version 12, so model and version are read
// separately.
TEST(KslEmit, SlaveSetupFromTheDatabase) {
    EmitSetup s(12), w(9, kslfix::WideSlave);
    const LoadKindRow* row = loadKindRow(NormalCoreTypeExample, LoadKindKsl);
    // The limit is worked out from the load table's row, half of its address range, so a change in
    // that table needs no new number here.
    EXPECT_EQ(s.c->codeLimit, static_cast<int>((row->end - row->start) / 2));
    EXPECT_EQ(s.c->version, 12);
    EXPECT_FALSE(s.c->wideModel);
    EXPECT_TRUE(w.c->wideModel);
    EXPECT_EQ(s.c->taskCount, 40);
    EXPECT_EQ(s.c->longestStatement, 20); // com_buf from version 9
    EXPECT_EQ(s.c->maxPrintVars, 6);
    EXPECT_EQ(s.c->localWordSize, 1);
    EXPECT_EQ(w.c->localWordSize, 2);
    EXPECT_EQ(s.c->userFirst, kslfix::SharcUserArea);
    // The last address belongs to the area. Both areas hold four lwords: at one address each the
    // last is first + 3, and at two addresses each on the wide model it is first + 7.
    EXPECT_EQ(s.c->userLast, kslfix::SharcUserArea + 3);
    EXPECT_EQ(w.c->userLast, kslfix::WideUserArea + 7);
    EmitSetup v1(1), v8(8);
    EXPECT_EQ(v1.c->version, 1);
    EXPECT_EQ(v8.c->longestStatement, 14);
}

// The image starts with 64 header words, one for each of the 40 tasks and the rest 0. A defined
// task holds the index of its first statement, here 64, and an undefined one holds 63, the word
// just before the code.
TEST(KslEmit, HaltOnlyProgramHeader) {
    for (int version : {1, 8, 9, 12, 19}) {
        SCOPED_TRACE(version);
        EmitSetup s(version);
        // The task is defined before anything is emitted, so its entry takes the current code
        // index, 64.
        ASSERT_EQ(s.c->defineTask(0), 0);
        s.c->emit(0xFC);
        s.c->emitStatementInfo("halt");
        s.c->finishImage();
        EXPECT_EQ(s.c->code[0], 64u);
        for (int t = 1; t < 40; ++t)
            EXPECT_EQ(s.c->code[t], 63u) << t;
        for (int k = 40; k < 64; ++k)
            EXPECT_EQ(s.c->code[k], 0u) << k;
        EXPECT_EQ(s.words(), Words{0xFC});
    }
    EmitSetup s(8);
    // Task numbers run from 0 to 39, so 40 is the first one refused. The refusal does not use up a
    // number, and 3 can still be defined once afterwards.
    EXPECT_EQ(s.c->defineTask(40), 28);
    ASSERT_EQ(s.c->defineTask(3), 0);
    EXPECT_EQ(s.c->defineTask(3), 29);
    EXPECT_EQ(s.log(), "@@00LINE 0 :Task number should be in the range 0...39\r\n"
                       "@@00LINE 0 :Task number 3 is already  defined \r\n");
}

// Emits an assignment and an if block with three assignments, then compares the full word list.
// Each statement has four words, so the same expected list serves both versions once the count is
// or-ed in.
TEST(KslEmit, AssignmentAndConditionWords) {
    for (int version : {8, 12}) {
        SCOPED_TRACE(version);
        // From version 12 the first word holds the number of words after it in bits 28-31. With
        // three words following, that is 3 << 28 = 0x30000000.
        const uint32_t count3 = version >= 12 ? 0x30000000 : 0;
        EmitSetup s(version);
        const uint32_t x = s.var("x"), y = s.var("y"), a = s.var("a"), b = s.var("b"), fa = s.var("fa");
        // x = y + 2: the constant second source first.
        const KslOperand k2 = KslOperand::number(2);
        // The second source is passed by pointer because it is optional; plain copies such as the
        // one between slaves below leave it out.
        s.c->emitAssignment(KslAssignAdd, s.op("x"), s.op("y"), &k2);
        s.c->emitStatementInfo("x = y + 2");
        // if (a > b) do
        s.c->emitCompare(KslCmpGt, s.op("a"), s.op("b"));
        // The compare has to be emitted first: openIf adds the 0x90 jump behind it, and its
        // distance stays open until endBlock.
        s.c->openIf();
        s.c->emitStatementInfo("if (a > b) do");
        // x = a + 2.5 and fa = y - 3: a float operand makes a float operation.
        const KslOperand k25 = KslOperand::number(2.5, true), k3 = KslOperand::number(3);
        s.c->emitAssignment(KslAssignAdd, s.op("x"), s.op("a"), &k25);
        s.c->emitStatementInfo("x = a + 2.5");
        s.c->emitAssignment(KslAssignSub, s.op("fa"), s.op("y"), &k3);
        s.c->emitStatementInfo("fa = y - 3");
        // x &= 0x0F: bit 29 on every operand word, bit 0 for the constant.
        const KslOperand k15 = KslOperand::number(15);
        // The compound flag sets bit 24 of the first word, and the variable is passed as both
        // source and destination, so its word appears twice.
        s.c->emitAssignment(KslCompoundAssign + KslAssignAnd, s.op("x"), s.op("x"), &k15);
        s.c->emitStatementInfo("x &= 0x0F");
        // Closing the block fills in the distance of the if. The three statements inside have four
        // words each, so the jump word becomes 0x90 | 12 << 8.
        ASSERT_EQ(s.c->endBlock(), 0);
        EXPECT_EQ(s.words(KslCodeStart), (Words{0x12 | count3,
                                                2,
                                                y,
                                                x,
                                                0xA4 | count3,
                                                b,
                                                a,
                                                0x90 | (12u << 8),
                                                0x13 | count3,
                                                emitFloatBits(2.5f),
                                                a,
                                                x,
                                                0x17 | count3,
                                                emitFloatBits(3.0f),
                                                y,
                                                fa,
                                                0x1000027 | count3,
                                                15,
                                                x | KslFloatBit,
                                                x | KslFloatBit}));
        // A transfer between slaves: the slave in bits 11-15.
        const int t = s.c->codeIndex;
        // Slave 3 is 3 << 11 = 0x1800, so the first word of the read below is 0x180A. The operand
        // word itself carries the plain address.
        const KslOperand remote = KslOperand::variable(0x2304, 1, 3);
        s.c->emitAssignment(KslAssignRead, s.op("x"), remote);
        EXPECT_EQ(s.words(t), (Words{0x0A + (3u << 11), 0x2304, x}));
        // A copy needs one side on the compiling slave. From slave 3 to slave 2 is refused with
        // 17.
        EXPECT_EQ(s.c->emitAssignment(KslAssignCopy, KslOperand::variable(0x10, 1, 2), remote), 17);
    }
}

// Checks how an operand turns into one or two words, and how a number turns into a constant word.
TEST(KslEmit, OperandIndexAndConstantWords) {
    EmitSetup s(8), w(8, kslfix::WideSlave);
    const uint32_t x = s.var("x"), i = s.var("i"), arr = s.var("arr"), p = s.var("p");
    struct Case {
        const char* what;
        KslOperand op;
        Words words;
    };
    // Bit 25 marks an address, bit 27 a dereference and bit 31 that an index word follows; bit 28
    // of the index word marks the increment. A constant index on a plain array is added to the
    // address at compile time, 3 elements of stride 2 giving 6 on the wide model. For *p[5] the
    // address is known only at run time, so the index stays as a word of its own, 5 with bit 31
    // set.
    const Case cases[] = {
        {"x", s.op("x"), {x}},
        {"&x", s.op("x").addressOf(), {x | 1u << 25}},
        {"*p", s.op("p").dereference(), {p | 1u << 27}},
        {"arr[i]", s.op("arr").indexBy(i), {arr | 1u << 31, i}},
        {"arr[i+]", s.op("arr").indexBy(i, true), {arr | 1u << 31, i | 1u << 28}},
        {"arr[3]", s.op("arr").indexAt(3), {arr + 3}},
        {"wide arr[3]", w.op("arr").indexAt(3), {w.var("arr") + 6}},
        {"*p[5]", s.op("p").dereference().indexAt(5), {p | 1u << 27 | 1u << 31, 0x80000005}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const int from = s.c->codeIndex;
        // The wide row also goes through the SHARC compiler, which works because indexAt has
        // already applied the stride. Measuring from the current index separates each row's words
        // from those before it.
        s.c->emitOperand(k.op, false);
        EXPECT_EQ(s.words(from), k.words);
    }
    struct ConstCase {
        const char* what;
        KslOperand k;
        bool floatOp;
        uint32_t word;
    };
    // For an integer word, values from 2^31 up to 2^32 - 1 keep their bits, so 4294967295 gives
    // 0xFFFFFFFF. Values further out saturate at the signed limits, and NaN gives 0.
    const ConstCase consts[] = {
        {"5", KslOperand::number(5), false, 5},
        {"-2", KslOperand::number(-2), false, 0xFFFFFFFE},
        {"2.5 float", KslOperand::number(2.5, true), true, emitFloatBits(2.5f)},
        {"3 in a float op", KslOperand::number(3), true, emitFloatBits(3.0f)},
        {"1e3 in an integer op", KslOperand::number(1e3), false, 1000},
        {"-0.75 float", KslOperand::number(-0.75, true), true, emitFloatBits(-0.75f)},
        {"2^31 keeps its bits", KslOperand::number(2147483648.0), false, 0x80000000},
        {"0xFFFFFFFF keeps its bits", KslOperand::number(4294967295.0), false, 0xFFFFFFFF},
        {"1e20 saturates", KslOperand::number(1e20), false, 0x7FFFFFFF},
        {"-1e20 saturates", KslOperand::number(-1e20), false, 0x80000000},
        {"NaN gives 0", KslOperand::number(std::nan("")), false, 0},
    };
    for (const auto& k : consts) {
        SCOPED_TRACE(k.what);
        // The operation decides the form of the word, not the spelling of the number: 3 in a float
        // operation becomes the bits of 3.0f, 0x40400000.
        EXPECT_EQ(kslConstantWord(k.k, k.floatOp), k.word);
    }
}

// Follows one forward jump, one backward jump and one with an index word through three versions.
// The distance counts from the word after the jump word, even when an operand follows it.
TEST(KslEmit, GotoOffsetsPerVersion) {
    struct Case {
        int version;
        uint32_t forward, backward, indexedBackward;
    };
    // From 64 to 67 the distance is 67 - 65 = 2, so the word is 0x280. From 69 back to 68 it is
    // -2, which fills 24 bits at version 8 and 20 bits from version 9. The indexed jump at 70 has
    // the distance 68 - 71 = -3, and at version 12 the one word after it adds 1 << 28.
    const Case cases[] = {
        {8, 0x280, 0xFFFFFE80, 0xFFFFFD7C},
        {9, 0x280, 0x0FFFFE80, 0x0FFFFD7C},
        {12, 0x280, 0x0FFFFE80, 0x1FFFFD7C}, // from version 12 the word count fills bits 28-31
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.version);
        EmitSetup s(k.version);
        // Each statement has to be closed by emitStatementInfo, since that is where version 12
        // puts the word count into the first word.
        auto stmt = [&](uint32_t w) {
            s.c->emit(w);
            s.c->emitStatementInfo("s");
        };
        // 64: goto a; 65, 66: halt; 67: a: halt
        s.c->emitJump(0x80, "a");
        s.c->emitStatementInfo("goto a");
        stmt(0xFC);
        stmt(0xFC);
        s.c->defineLabel("a");
        stmt(0xFC);
        // 68: b: halt; 69: goto b; 70: goto b[x]
        s.c->defineLabel("b");
        stmt(0xFC);
        s.c->emitJump(0x80, "b");
        s.c->emitStatementInfo("goto b");
        s.c->emitJump(0x7C, "b");
        s.c->emitOperand(s.op("x"), false);
        s.c->emitStatementInfo("goto b[x]");
        // Label "a" was defined after the goto that uses it, so the distances can be checked only
        // after this pass has filled them in.
        s.c->resolveJumps(false);
        EXPECT_EQ(s.c->code[64], k.forward);
        EXPECT_EQ(s.c->code[69], k.backward);
        EXPECT_EQ(s.c->code[70], k.indexedBackward);
    }
}

// Fills the small user area one variable after another until it is full, for both models, then
// checks flags, limits and redeclaration on a new compiler.
TEST(KslEmit, UserVariableAllocation) {
    // One declaration with its wanted result. For code 0, word is the full address word with its
    // type bits; otherwise it is not used.
    struct Step {
        const char* name;
        KslType type;
        uint32_t length;
        int code;
        uint32_t word;
    };
    // The area is the four lwords 0x3000 to 0x3003, and shorts are addressed in halves, starting
    // at 0x6000. s1 takes the first half of 0x3000, f1 takes 0x3001, and s2 goes back to the free
    // half at 0x6001. The three shorts of s3 fill 0x6004 to 0x6006. No whole lword is left for l2,
    // but s4 still fits at 0x6007, and then s5 finds nothing.
    const Step sharc[] = {
        {"s1", KslType::Short, 1, 0, 0x40006000}, {"f1", KslType::Float, 1, 0, 0x60003001},
        {"s2", KslType::Short, 1, 0, 0x40006001}, {"s3", KslType::Short, 3, 0, 0x40006004},
        {"l2", KslType::Long, 1, 34, 0},          {"s4", KslType::Short, 1, 0, 0x40006007},
        {"s5", KslType::Short, 1, 34, 0},         {"q64", KslType::Long64, 1, 525, 0},
    };
    // On the wide model an lword takes two addresses and a short uses a whole lword, so wl starts
    // at 0x1002. The 64-bit float takes 0x1004 to 0x1007, the end of the area. w2 is refused
    // because the second half of w1's lword is not given out.
    const Step wide[] = {
        {"w1", KslType::Short, 1, 0, 0x40401000},
        {"wl", KslType::Long, 1, 0, 0x40001002},
        {"wd", KslType::Float64, 1, 0, 0x60801004},
        {"w2", KslType::Short, 1, 34, 0},
    };
    for (int model = 0; model < 2; ++model) {
        EmitSetup s(12, model == 0 ? kslfix::SharcSlave : kslfix::WideSlave);
        // The order of the steps matters, as they share one compiler and each address depends on
        // the declarations before it.
        const auto& steps = model == 0 ? std::vector<Step>(std::begin(sharc), std::end(sharc))
                                       : std::vector<Step>(std::begin(wide), std::end(wide));
        for (const auto& k : steps) {
            SCOPED_TRACE(std::string(model == 0 ? "SHARC " : "wide ") + k.name);
            EXPECT_EQ(s.c->declareVariable(k.name, k.type, k.length), k.code);
            const XnrVariable* v = s.c->findVariable(k.name);
            if (k.code == 0) {
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(v->address, k.word);
                // Bit 7 is set on a user variable and bit 0 means that it has not been referenced
                // yet.
                EXPECT_EQ(v->sizeCode, 0x81);
                EXPECT_EQ(v->length, k.length);
            } else {
                // A refused declaration must leave no entry behind, or later statements could use
                // a variable without an address.
                EXPECT_EQ(v, nullptr);
            }
        }
        const std::string overflow = "@@00LINE 0 :Memory space for user variables overflow  4 lwords\r\n";
        // On the SHARC model l2 and s5 overflow and q64 is refused for its type; on the wide model
        // only w2 fails.
        EXPECT_EQ(s.log(), model == 0
                               ? overflow + overflow + "@@00LINE 0 :Not allowed  this type in sharc\r\n"
                               : overflow);
    }
    // Flags of read-only and level-protected variables, limits, redeclaration.
    EmitSetup s(12);
    // Read-only adds 0x40 and level protection 0x20 to the base flags 0x81, which gives 0xC1, 0xA1
    // and, for both, 0xE1. The last two arguments are the limits.
    ASSERT_EQ(s.c->declareVariable("ro", KslType::Long, 1, true), 0);
    ASSERT_EQ(s.c->declareVariable("lp", KslType::Long, 1, false, true, -5, 5), 0);
    ASSERT_EQ(s.c->declareVariable("rl", KslType::Long, 1, true, true, 0, 1), 0);
    EXPECT_EQ(s.c->findVariable("ro")->sizeCode, 0xC1);
    EXPECT_EQ(s.c->findVariable("lp")->sizeCode, 0xA1);
    EXPECT_EQ(s.c->findVariable("lp")->min, -5);
    EXPECT_EQ(s.c->findVariable("lp")->max, 5);
    EXPECT_EQ(s.c->findVariable("rl")->sizeCode, 0xE1);
    // "x" comes from the database, and its name cannot be declared again as a user variable.
    EXPECT_EQ(s.c->declareVariable("x", KslType::Long), 36);
    // A reference clears the "not referenced" bit of user variables only.
    const uint8_t xFlags = s.c->findVariable("x")->sizeCode;
    EXPECT_TRUE(s.c->markVariableReferenced("rl"));
    EXPECT_TRUE(s.c->markVariableReferenced("x"));
    EXPECT_FALSE(s.c->markVariableReferenced("nothere"));
    EXPECT_EQ(s.c->findVariable("rl")->sizeCode, 0xE0);
    EXPECT_EQ(s.c->findVariable("x")->sizeCode, xFlags);
    // The database itself is untouched.
    int count = 0;
    // The compiler's new variables belong to its own table. The database can be used for further
    // compiles, so "ro" must not turn up in it.
    const XnrVariable* table = s.db->varTable(0, count);
    for (int k = 0; k < count; ++k)
        EXPECT_STRNE(table[k].name, "ro");
}

// Checks where locals, loop counters and hidden words are placed in a procedure's frame, and how a
// call passes the frame size on.
TEST(KslEmit, LocalFramesHiddenLocalsAndStates) {
    for (int model = 0; model < 2; ++model) {
        SCOPED_TRACE(model);
        EmitSetup s(8, model == 0 ? kslfix::SharcSlave : kslfix::WideSlave);
        // Addresses of locals step by 1 on the SHARC model and by 2 on the wide one, while hidden
        // words are numbered in whole slots, the same for both.
        const uint32_t lws = model == 0 ? 1 : 2;
        // Outside procedures hidden locals come from a frame of their own.
        EXPECT_EQ(s.c->takeHidden('l'), 0);
        s.c->releaseHidden();
        ASSERT_EQ(s.c->declareProcedure("pr", 3, true), 0);
        // la takes slot 0, the three elements of lb take slots 1 to 3 and the pointer lp slot 4,
        // which makes a frame of five slots. On the wide model lp is therefore at offset 8.
        ASSERT_EQ(s.c->declareLocal("la", false), 0);
        ASSERT_EQ(s.c->declareLocal("lb", true, 3), 0);
        ASSERT_EQ(s.c->declareLocal("lp", false, 1, true), 0);
        // The name is already taken in this procedure, so 406 comes back and the frame does not
        // grow; the slot numbers below depend on that.
        EXPECT_EQ(s.c->declareLocal("la", false), 406);
        EXPECT_EQ(s.c->findLocal("la")->address, 0x44000000u);
        EXPECT_EQ(s.c->findLocal("lb")->address, 0x64000000u | lws * 1);
        EXPECT_EQ(s.c->findLocal("lp")->address, 0x44000000u | 1u << 28 | lws * 4);
        // loop (10) do ... end: its counter takes the next free frame word.
        s.c->openLoop(KslOperand::number(10));
        s.c->emitStatementInfo("loop (10) do");
        s.c->emit(0xFC);
        s.c->emitStatementInfo("halt");
        // The loop counter holds slot 5 until the block ends, so a hidden word taken inside the
        // loop gets slot 6. Sharing the slot would overwrite the counter.
        EXPECT_EQ(s.c->takeHidden('s'), 6); // inside the loop
        s.c->releaseHidden();
        // Ends the loop with two words: the jump and its counter's slot. The body starts at 66 and
        // the word after the pair is 69, so the distance is -3.
        s.c->endBlock();
        s.c->emitStatementInfo("end");
        EXPECT_EQ(s.c->takeHidden('s'), 5); // the loop's word is free again
        s.c->releaseHidden();
        // A call from the procedure carries its frame size.
        const int call = s.c->codeIndex;
        // The call is 4 words: the jump, a word with the 2 arguments in its low bits and the frame
        // size 5 from bit 8 up, then the two arguments. The distance runs from the word after the
        // whole call back to the procedure's start at 64.
        s.c->emitCall("pr", {KslOperand::number(1), s.op("x")});
        s.c->emitStatementInfo("pr(1, x)");
        s.c->endProcedure();
        // Call distances are filled in here, once the procedures are known, so this has to run
        // before the words are compared.
        s.c->resolveCalls();
        EXPECT_EQ(s.words(KslCodeStart), (Words{0x9F + (5u << 16), 10, 0xFC, 0x98 | (0xFFFFFDu << 8), 5,
                                                0xE0 | ((KslCodeStart - (call + 4)) & 0xFFFFFFu) << 8,
                                                2 | 5u << 8 | 1u << 16, 1, s.var("x"), 0xE4}));
        EXPECT_FALSE(s.c->inProcedure);
    }
    // States of other slaves: or-ed with the slave times max(256, states of slave 0).
    EmitSetup s(8);
    EXPECT_EQ(s.c->stateNumber(-1, 5), 5u);
    EXPECT_EQ(s.c->stateNumber(0, 5), 5u);
    EXPECT_EQ(s.c->stateNumber(1, 2), 0x102u);
    EXPECT_EQ(s.c->stateNumber(3, 4), 0x304u);
    // The number 0x102 goes to bits 16 and up, '&' adds 0x4000 and the negation adds 1, so the
    // word is 0x010240B9.
    s.c->emitStateTerm(s.c->stateNumber(1, 2), true, '&');
    EXPECT_EQ(s.words(), (Words{0xB8 + (0x102u << 16) + 0x4000 + 1}));
}

// Checks that a function is refused below its version and emitted from it on, then the rules for
// operand types.
TEST(KslEmit, FunctionGatingAndIntegerLastOperand) {
    struct Case {
        int version;
        const char* fn;
        int code;
        const char* log;
    };
    // Most functions are tried on both sides of their gate; divi, for instance, needs version 4
    // and is tried at 1 and 8. The message names the version in use and the one needed.
    const Case cases[] = {
        {1, "divi", 520, "@@00LINE 0 :Not support 'divi' in KSL version: 1, need version 4+\r\n"},
        {8, "divi", 0, ""},
        {1, "shift", 520, "@@00LINE 0 :Not support 'shift' in KSL version: 1, need version 5+\r\n"},
        {8, "shift", 0, ""},
        {1, "gettask", 520, "@@00LINE 0 :Not support 'gettask' in KSL version: 1, need version 8+\r\n"},
        {8, "gettask", 0, ""},
        {12, "bitset", 520, "@@00LINE 0 :Not support 'bitset' in KSL version: 12, need version 19+\r\n"},
        {19, "bitset", 0, ""},
        {19, "bitclr", 0, ""},
        {19, "bittog", 0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.fn) + " v" + std::to_string(k.version));
        EmitSetup s(k.version);
        const KslFunction* f = kslFindFunction(k.fn);
        std::vector<KslOperand> args{s.op("a")};
        // The operand count includes the destination, so 3 means two sources.
        if (f->operands == 3) args.push_back(s.op("b"));
        EXPECT_EQ(s.c->emitFunction(k.fn, s.op("x"), args), k.code);
        if (k.code == 0) {
            Words expect{f->opcode};
            // The sources are written last one first and the destination comes at the end: shift
            // of a and b into x is the opcode, b, a, x.
            for (auto it = args.rbegin(); it != args.rend(); ++it)
                expect.push_back(it->word);
            expect.push_back(s.var("x"));
            EXPECT_EQ(s.words(), expect);
        } else {
            // A refusal has to come before the first word is written, or the image would keep half
            // a statement.
            EXPECT_EQ(s.c->codeIndex, KslCodeStart);
        }
        EXPECT_EQ(s.log(), k.log);
    }
    EmitSetup s(19);
    const uint32_t a = s.var("a"), x = s.var("x"), fa = s.var("fa");
    // shift's last operand must be an integer.
    EXPECT_EQ(s.c->emitFunction("shift", s.op("x"), {s.op("a"), s.op("fa")}), 517);
    // The integer rule covers constants too: 1.5 is refused just like the float variable above.
    EXPECT_EQ(s.c->emitFunction("bitset", s.op("x"), {s.op("a"), KslOperand::number(1.5, true)}), 517);
    // memcpy accepts a float variable here, as it is not the last operand.
    EXPECT_EQ(s.c->emitFunction("memcpy", s.op("x"), {s.op("fa"), s.op("a")}), 0);
    // The last argument marks the destination as a variable of another slave, which bytesep does
    // not allow.
    EXPECT_EQ(s.c->emitFunction("bytesep", s.op("x"), {s.op("a"), s.op("b")}, true), 516);
    // max with a float constant is a float operation; unsign marks its words.
    const int from = s.c->codeIndex;
    EXPECT_EQ(s.c->emitFunction("max", s.op("x"), {s.op("a"), KslOperand::number(2.5, true)}), 0);
    EXPECT_EQ(s.c->emitFunction("unsign", s.op("x"), {s.op("a")}), 0);
    // The constant makes max a float operation, so it is stored as float bits. unsign has integer
    // operands, yet both of its words carry the float bit.
    EXPECT_EQ(s.words(from),
              (Words{0x4B, emitFloatBits(2.5f), a, x, 0x0C, a | KslFloatBit, x | KslFloatBit}));
    EXPECT_EQ(s.log(), "@@00LINE 0 :Last parameter mast be integer type\r\n"
                       "@@00LINE 0 :Last parameter mast be integer type\r\n"
                       "@@00LINE 0 :Not allowed assignment to slave variable in 'bytesep' function\r\n");
    (void)fa;
}

// Puts jumps and calls in front of their targets, leaves some without a target, and checks the
// distances, the messages and the listing after both passes. Version 9 is used because its words
// carry no count, so they can be compared as they are.
TEST(KslEmit, JumpAndCallResolution) {
    EmitSetup s(9);
    s.c->listingOn = true;
    // The line is set before the words are written, because a jump or call has to remember it for
    // a message that comes much later.
    auto stmt = [&](uint32_t w, long line) {
        s.c->currentLine = line;
        s.c->emit(w);
        s.c->emitStatementInfo("s");
    };
    s.c->currentLine = 3;
    s.c->emitJump(0x80, "a"); // 64
    s.c->emitStatementInfo("goto a");
    stmt(0xFC, 3); // 65
    s.c->currentLine = 4;
    s.c->defineLabel("a"); // 66
    // Nothing refers to these two labels. "home" gives a warning, while the one with a leading
    // underscore gives none.
    s.c->defineLabel("home");
    s.c->defineLabel("_exported");
    stmt(0xFC, 4);
    s.c->currentLine = 7;
    s.c->emitJump(0x80, "nowhere"); // 66
    s.c->emitStatementInfo("goto nowhere");
    // A procedure with a body, one declared only, and one never declared.
    ASSERT_EQ(s.c->declareProcedure("proto", 0, false), 0);
    s.c->currentLine = 9;
    s.c->emitCall("body", {}); // 67, 68
    s.c->emitStatementInfo("body()");
    s.c->currentLine = 10;
    s.c->emitCall("proto", {});
    s.c->emitStatementInfo("proto()");
    s.c->currentLine = 11;
    s.c->emitCall("unknown", {});
    s.c->emitStatementInfo("unknown()");
    s.c->currentLine = 12;
    // The code index is 74 here: the goto, two halts and the second goto take 64 to 67, and three
    // calls of two words take 68 to 73. The calls were emitted before the procedure was known, so
    // their distances are open until resolveCalls.
    ASSERT_EQ(s.c->declareProcedure("body", 0, true), 0); // 73
    stmt(0xFC, 13);
    s.c->currentLine = 14;
    s.c->endProcedure(); // 74
    s.c->resolveJumps(false);
    s.c->resolveCalls();
    // Label "a" is at 66 and the word after the jump is 65, so the distance is 1.
    EXPECT_EQ(s.c->code[64], 0x80u | 1u << 8);
    EXPECT_EQ(s.c->code[68], 0xE0u | 4u << 8); // 74 - (69 + 1)
    const std::string path = s.dir.path() + "/main.ksl";
    // Messages follow the passes: labels first, then calls. "proto" appears twice, as an error at
    // the call that needs its body and as a warning for the declaration.
    EXPECT_EQ(s.log(), "@@00LINE 7 :not found label 'nowhere' ( " + path +
                           " ) \r\n"
                           "warning: no reference to label 'home'\r\n"
                           "@@00LINE 10 :not found body of procedure 'proto' ( " +
                           path +
                           " ) \r\n"
                           "@@00LINE 11 :Not found procedure 'unknown'\r\n"
                           "warning: Procedure 'proto' not implemented\r\n");
    // The listing also holds the statement rows, so these lines are searched for instead of
    // comparing the whole text.
    EXPECT_NE(s.c->listing.find("\r\nFILE 0: line=3  gotolabel=a delta=0001 \r\n"), std::string::npos);
    EXPECT_NE(s.c->listing.find("\r\nFILE:0: line=9  call proc=body delta=0004 \r\n"), std::string::npos);
    EXPECT_NE(s.c->listing.find("\r\n--- Procedure body ---\r\n"), std::string::npos);
    EXPECT_NE(s.c->listing.find("\r\n---   Procedure END ---\r\n"), std::string::npos);
    EXPECT_EQ(s.c->errorCount, 3);
    EXPECT_EQ(s.c->warningCount, 2);
}

// Compares the complete listing of three statements and their debug records, then tests the word
// count at its limit.
TEST(KslEmit, ListingRowsAndDebugRecords) {
    EmitSetup s(12);
    s.c->listingOn = true;
    s.c->currentLine = 12;
    s.c->currentFile = 0;
    // Eleven words, two more than fit in one listing row, so the statement has to wrap.
    for (uint32_t w = 0; w < 11; ++w)
        s.c->emit(0x100 + w);
    s.c->emitStatementInfo("x = {1,2,3,4,5,6,7,8,9,10}");
    s.c->currentLine = 13;
    s.c->emit(0x5F);
    // A statement emitted in parts: this call closes the first part without source text. Its
    // listing row is blank up to the code column, but it still gets a debug record of its own.
    s.c->emitStatementInfo("", true);
    s.c->currentLine = 15; // a statement over two lines carries the line at its end
    s.c->emit(0xFC);
    s.c->emitStatementInfo("halt");
    const std::string head = "12)x = {1,2,3,4,5,6,7,8,9,10}";
    // The source text is padded to column 56, then come the index and up to nine words. The first
    // word shows as a0000100, so the count of the ten following words is already in place when the
    // row is written.
    const std::string row1 = head + std::string(56 - head.size(), ' ') +
                             "0040: a0000100 0101 0102 0103 0104 0105 0106 0107 0108 \r\n";
    // The continued row is indented by 62, which is 56 plus the six characters of "0040: ", so its
    // words line up with those above.
    const std::string row2 = std::string(62, ' ') + "0109 010a \r\n";
    const std::string row3 = std::string(56, ' ') + "004b: 005f \r\n";
    const std::string row4 = "15)halt" + std::string(49, ' ') + "004c: 00fc \r\n";
    EXPECT_EQ(s.c->listing, row1 + row2 + row3 + row4);
    ASSERT_EQ(s.c->debugRecords.size(), 4u);
    // The first record is all zero and the others follow it, one for each closed statement. The
    // addresses go up by the words written, from 64 by 11 to 75 and by 1 to 76.
    const uint32_t expect[4][4] = {{0, 0, 0, 0}, {64, 0, 12, 0}, {75, 0, 13, 0}, {76, 0, 15, 0}};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const UDEBUGINFO& d = s.c->debugRecords[static_cast<size_t>(r)];
        EXPECT_EQ(d.codeAddress, expect[r][0]);
        EXPECT_EQ(d.words[0], expect[r][1]);
        EXPECT_EQ(d.words[1], expect[r][2]);
        EXPECT_EQ(d.words[2], expect[r][3]);
    }
    // The word count saturates at 15 and replaces what bits 28-31 held.
    EXPECT_EQ(s.c->code[64], 0xA0000100u);
    // This statement starts at 77, after the 13 words above. Twenty words follow its first one,
    // more than four bits can count, so the field stays at 15.
    s.c->emit(0xF0000001);
    for (int k = 0; k < 20; ++k)
        s.c->emit(0);
    s.c->emitStatementInfo("long");
    EXPECT_EQ(s.c->code[77], 0xF0000001u);
}

// Checks which statements share a message line, how prints pack their items, and what happens when
// the table is full.
TEST(KslEmit, MessageLinesPrintsLoadSaveAndTheLineLimit) {
    EmitSetup s(8);
    const uint32_t a = s.var("a");
    // The first field is the kind: 0 for a variable, 1 for a state, whose number is the last
    // field, and 2 for a variable in brackets, whose word gets the float bit.
    COMFILE::PrintItem var{0, s.op("a"), 0};
    COMFILE::PrintItem state{1, {}, 3};
    COMFILE::PrintItem bracket{2, s.op("x"), 0};
    ASSERT_EQ(s.c->emitPrint(0xD8, "v=%d", {var, state, bracket}), 0); // line 0
    ASSERT_EQ(s.c->emitPrint(0xD8, "v=%d", {var, state, bracket}), 0); // shared
    ASSERT_EQ(s.c->emitPrint(0xD4, "plain", {var}), 0);                // line 1
    ASSERT_EQ(s.c->emitLoadSave(false, "par"), 0);                     // line 2
    ASSERT_EQ(s.c->emitLoadSave(false, "par"), 0);                     // line 3: never shared
    ASSERT_EQ(s.c->emitLoadSave(true, "par"), 0);                      // line 4
    ASSERT_EQ(s.c->emitEvent(false, 10), 0);                           // line 5
    ASSERT_EQ(s.c->emitEvent(true, 10), 0);                            // shared
    const uint32_t x = s.var("x");
    // The word holds the line index plus 1 from bit 16 up and the number of items from bit 11 up.
    // The next word packs the kinds in two bits each, first item lowest: 0, 1 and 2 give 0 + 4 +
    // 32 = 0x24.
    const uint32_t printl = 0xD8 + (1u << 16) + (3u << 11);
    EXPECT_EQ(s.words(), (Words{printl, 0x24, a, 3, x | KslFloatBit, printl, 0x24, a, 3, x | KslFloatBit,
                                0xD4 + (2u << 16), 0xE8 + (3u << 16), 0xE8 + (4u << 16), 0xE8 + (5u << 16),
                                0xD8 + (6u << 16), 0x80D8 + (6u << 16)}));
    char first[64];
    // The doubled '%' leaves a plain "%d" in the expected line. The text has 53 characters, so it
    // fits the buffer.
    std::snprintf(first, sizeof first, "3 %08x 00000003 %08x 00000000 00000000 \"v=%%d\"", a, x);
    // Eight statements make six lines, since the second print and the second event each find an
    // equal line already there.
    ASSERT_EQ(s.c->messageTable.size(), 6u);
    EXPECT_EQ(s.c->messageTable[0], first);
    EXPECT_EQ(s.c->messageTable[2], "0 00010000 00000000 \"par\" ");
    EXPECT_EQ(s.c->messageTable[4], "0 00020000 00000000 \"par\" ");
    EXPECT_EQ(s.c->messageTable[5], "0 00000000 0000000a \"\"");

    // Version 1 prints carry their variables only in the line, and only plain ones.
    EmitSetup v1(1);
    const int from = v1.c->codeIndex;
    ASSERT_EQ(v1.c->emitPrint(0xD8, "q", {COMFILE::PrintItem{0, v1.op("a"), 0}}), 0);
    EXPECT_EQ(v1.words(from), (Words{0xD8 + (1u << 16)}));
    struct Bad {
        KslOperand op;
        int code;
    };
    // Operands that a version 1 print refuses: a variable index, a dereference, a word of a local
    // frame and an address. They are placed second in the list, so the check has to go beyond the
    // first item.
    const Bad bad[] = {{v1.op("arr").indexBy(v1.var("i")), 75},
                       {v1.op("p").dereference(), 426},
                       {KslOperand::variable(0x44000000), 427},
                       {v1.op("a").addressOf(), 428}};
    for (const auto& k : bad) {
        SCOPED_TRACE(k.code);
        EXPECT_EQ(v1.c->emitPrint(0xD8, "q", {COMFILE::PrintItem{}, COMFILE::PrintItem{0, k.op, 0}}), k.code);
    }
    // Seven variables are one too many for a print.
    std::vector<COMFILE::PrintItem> many(7, COMFILE::PrintItem{0, v1.op("a"), 0});
    EXPECT_EQ(v1.c->emitPrint(0xD8, "q", many), 58);

    // 1000 lines at most.
    EmitSetup full(8);
    // The texts are all different, so each one gets the next index, and the table ends exactly
    // full.
    for (int k = 0; k < KslMaxMessageLines; ++k)
        ASSERT_EQ(full.c->printMessageIndex("line " + std::to_string(k)), k);
    // A full table still finds an equal line; only a new text is refused.
    EXPECT_EQ(full.c->printMessageIndex("line 7"), 7);
    EXPECT_EQ(full.c->printMessageIndex("one more"), -1);
    EXPECT_EQ(full.c->emitLoadSave(true, "par"), 109);
    EXPECT_EQ(full.c->emitEvent(false, 99), 109);
    // The refused statements wrote no code, so no word can refer to a line that does not exist.
    EXPECT_EQ(full.c->codeIndex, KslCodeStart);
    const std::string limit = "@@00LINE 0 :Too mach massages , limit is 1000 \r\n";
    EXPECT_EQ(full.log(), limit + limit + limit);
}

// Builds a while and an if with else one after the other and checks that each jump gets its
// distance when its block is closed.
TEST(KslEmit, IfElseWhileBlocks) {
    EmitSetup s(8);
    s.c->listingOn = true;
    const uint32_t a = s.var("a"), b = s.var("b");
    auto stmt = [&](uint32_t w) {
        s.c->emit(w);
        s.c->emitStatementInfo("s");
    };
    // 64: while (a = b) do  [A0, b, a, 90]; 68: halt; end: 69: 80 back to 64
    s.c->emitCompare(KslCmpEq, s.op("a"), s.op("b"));
    // Takes the index of the condition's first word, the place to which the end of the loop jumps
    // back. The condition must already be emitted, because the exit jump goes behind it.
    s.c->openWhile(KslCodeStart);
    s.c->emitStatementInfo("while (a = b) do");
    stmt(0xFC);
    // Writes the jump back at 69, with the distance 64 - 70 = -6, and sets the exit jump at 67 to
    // 2, which leads to 70.
    s.c->endBlock();
    s.c->emitStatementInfo("end");
    // 70: if (a < 5) do [A8+2, 5, a, 90]; 74: halt; 75: else [80]; 76: halt; end
    s.c->emitCompare(KslCmpLt, s.op("a"), KslOperand::number(5));
    s.c->openIf();
    s.c->emitStatementInfo("if");
    stmt(0xFC);
    // Writes the jump over the else part at 75 and points the if's jump at 73 to the word after
    // it: 76 - 74 = 2. A distance of 1 would run into the jump at 75 and skip the else part.
    s.c->openElse();
    s.c->emitStatementInfo("else do");
    stmt(0xFC);
    s.c->currentLine = 30;
    s.c->endBlock();
    // No block is open any more, so one more end returns 44 and leaves the words as they are.
    EXPECT_EQ(s.c->endBlock(), 44);
    EXPECT_EQ(s.words(), (Words{0xA0, b, a, 0x90 | 2u << 8, 0xFC, 0x80 | 0xFFFFFAu << 8, 0xAA, 5, a,
                                0x90 | 2u << 8, 0xFC, 0x80 | 1u << 8, 0xFC}));
    // The index shown is that of the jump being filled in: 0x43 is 67, 0x49 is 73 and 0x4b is 75.
    EXPECT_NE(s.c->listing.find(" /addj= 0043 del= 0002/ \r\n"), std::string::npos);
    EXPECT_NE(s.c->listing.find(" /addj= 0049 del= 0002/ \r\n"), std::string::npos);
    EXPECT_NE(s.c->listing.find("30)end if /addj= 004b del= 0001/ \r\n"), std::string::npos);
}

// Emits single statements by direct calls and compares the few words of each, then covers till,
// jumps out of a procedure to main labels, and refusals.
TEST(KslEmit, ShortStatementWords) {
    EmitSetup s(8);
    const uint32_t a = s.var("a"), x = s.var("x"), fa = s.var("fa");
    const KslOperand remoteX = KslOperand::variable(0x2308, 1, 1);
    struct Case {
        const char* what;
        std::function<void()> emit;
        Words words;
    };
    // A constant operand adds 2 to the first word, so wait goes from 0x5C to 0x5E. Text is packed
    // four characters to a word with the first in the lowest byte, so "abcd" is 0x64636261. A
    // leading backslash is dropped and turns the order round, so "ab" fills the word from the top
    // as 0x61620000. An array or text has its number of words in front of the data.
    const Case cases[] = {
        {"wait 5", [&] { s.c->emitOperandStatement(0x5C, KslOperand::number(5)); }, {0x5E, 5}},
        {"sleep a", [&] { s.c->emitOperandStatement(0x64, s.op("a")); }, {0x64, a | KslFloatBit}},
        {"closelink a", [&] { s.c->emitOperandStatement(0xCC, s.op("a")); }, {0xCC, a}},
        {"seton 3", [&] { s.c->emitSetState(2, 3); }, {0xBC + 0x8000 + (3u << 16)}},
        {"toggle <a>", [&] { s.c->emitSetStateOf(1, s.op("a")); }, {0x4BC + 0x4000, a | KslFloatBit}},
        {"x++", [&] { s.c->emitIncrement(s.op("x"), false); }, {0x34, x | KslFloatBit}},
        {"x--", [&] { s.c->emitIncrement(s.op("x"), true); }, {0x38, x | KslFloatBit}},
        {"x = {1, 2}",
         [&] {
             s.c->emitConstantArray(s.op("x"), {KslOperand::number(1), KslOperand::number(2)});
         },
         {0x58, x, 2, 1, 2}},
        {"fa = {1.5}",
         [&] { s.c->emitConstantArray(s.op("fa"), {KslOperand::number(1.5, true)}); },
         {0x59, fa, 1, emitFloatBits(1.5f)}},
        {"x = \"abcde\"", [&] { s.c->emitText(s.op("x"), "abcde"); }, {0x58, x, 2, 0x64636261, 0x65}},
        {"x = \"\\ab\"", [&] { s.c->emitText(s.op("x"), "\\ab"); }, {0x58, x, 1, 0x61620000}},
        {"state = c", [&] { s.c->emitStateAssign(5); }, {0x30F8 + (5u << 16)}},
        {"<a> = c", [&] { s.c->emitStateAssignOf(s.op("a")); }, {0x34F8, a}},
        {"1^x = sttovar c", [&] { s.c->emitStateToVar(remoteX); }, {0x38F8 + (1u << 16), 0x2308}},
        {"( after &", [&] { s.c->emitSubConditionOpen(4); }, {0xF8 + (4u << 16)}},
        {") after |, negated",
         [&] { s.c->emitSubConditionClose(4, '|', true); },
         {0xF8 + (4u << 16) + (4u << 11)}},
        {") after &", [&] { s.c->emitSubConditionClose(4, '&', false); }, {0xF8 + (4u << 16) + (1u << 11)}},
        {") at the start, negated", [&] { s.c->emitSubConditionClose(0, 0, true); }, {0x28F8}},
        {") at the start", [&] { s.c->emitSubConditionClose(0, 0, false); }, {}},
        {"run <a> 2", [&] { s.c->emitRunOf(s.op("a"), KslOperand::number(2)); }, {0xD0, a | KslFloatBit, 2}},
        {"run 1^wfunc 2",
         [&] { s.c->emitRunRemote(1, "wfunc", KslOperand::number(2)); },
         {0x78 + (1u << 11), 0x200, 2}},
        {"intrpoff 3", [&] { s.c->emitInterrupt(0x854, 3); }, {0x854 + (3u << 16)}},
        {"intrpon <a>", [&] { s.c->emitInterruptOf(0x855, s.op("a")); }, {0x857, a}},
        {"x = openlink(1^x, 4)",
         [&] { s.c->emitOpenLink(s.op("x"), remoteX, KslOperand::number(4)); },
         {0xC6 + (1u << 11), 4, 0x2308, x}},
    };
    // The rows write into one compiler in turn, so each is measured from the index at which it
    // began.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const int from = s.c->codeIndex;
        k.emit();
        EXPECT_EQ(s.words(from), k.words);
    }
    // till (c): its prefix, the condition, and the jump back to the condition.
    const int till = s.c->codeIndex;
    s.c->emitTillPrefix();
    s.c->emitStatementInfo("", true);
    s.c->emitCompare(KslCmpEq, s.op("a"), KslOperand::number(0));
    // The condition starts behind the two prefix words, at till + 2. The jump word is at till + 5,
    // so the distance is till + 2 minus till + 6, or -4.
    s.c->emitTillEnd(till + 2);
    EXPECT_EQ(s.words(till), (Words{0x5F, 0x18, 0xA2, 0, a, 0x90 | 0xFFFFFCu << 8}));
    // run and intrpmake use the main program's labels, also inside a procedure.
    s.c->declareProcedure("pr", 0, true);
    // Taken inside the procedure, so that the words below start with the run statement and end
    // with the procedure's closing 0xE4.
    const int run = s.c->codeIndex;
    s.c->emitRun("go", KslOperand::number(1));
    s.c->emitInterruptMake(2, true, "go");
    s.c->endProcedure();
    // Defined after the procedure has ended, which makes it a label of the main program. The run
    // inside the procedure has to find it there.
    s.c->defineLabel("go");
    s.c->resolveJumps(false);
    // Nothing was emitted since the label, so the current index is also its address, run + 5. The
    // run's distance is therefore 4 and that of intrpmake, whose offset is in its second word, is
    // 1.
    const int go = s.c->codeIndex;
    EXPECT_EQ(s.words(run), (Words{0xC0 | static_cast<uint32_t>(go - (run + 1)) << 8, 1, 0x755 + (2u << 16),
                                   static_cast<uint32_t>(go - (run + 4)) << 8, 0xE4}));
    // Refusals.
    EXPECT_EQ(s.c->emitIncrement(s.op("fa"), false), 432);
    // The name is looked up in the labels of slave 1: "wfunc" was found above, this one is not.
    EXPECT_EQ(s.c->emitRunRemote(1, "nolabel", KslOperand::number(0)), 350);
    // The second operand has to be a variable of another slave; a local one gives 301. The wide
    // slave below refuses the statement with 300 even though its operand is remote.
    EXPECT_EQ(s.c->emitOpenLink(s.op("x"), s.op("a"), s.op("a")), 301);
    EmitSetup v1(1), wide(8, kslfix::WideSlave);
    EXPECT_EQ(v1.c->emitStateToVar(s.op("x")), 523);
    EXPECT_EQ(wide.c->emitOpenLink(remoteX, s.op("a"), s.op("a")), 300);
    // Three of the five refusals were made on this compiler. The other two belong to compilers
    // with logs of their own.
    EXPECT_EQ(s.log(), "@@00LINE 0 :Not allowed auto incr/decr for float type\r\n"
                       "@@00LINE 0 :Not found label 'nolabel' in slave 1\r\n"
                       "@@00LINE 0 :No slave variable is defined \r\n");
}
