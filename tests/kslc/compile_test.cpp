// The statement compiler: one-statement programs against words derived by
// hand from the encodings, and every check code with the source that gives it.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "ksl_compile_fixture.h"

namespace {

using kslcomp::Compile;
using kslcomp::imageWords;
using kslcomp::jumpWord;
using kslcomp::Words;

// The versions lie on both sides of the changes the rows depend on: jump offsets narrow at 9, word
// counts start at 12, and bitset needs 19. Rows with minVersion 2 or 8 first run at 8, and the row
// with maxVersion 1 runs at 1.
constexpr int CompileVersions[] = {1, 8, 9, 12, 19};
constexpr int AnyModel = -1;

// Database addresses of the fixture's variables.
constexpr uint32_t VA = 0x2300, VB = 0x2304, VX = 0x2308, VY = 0x230C, VFA = 0x20002318, VFB = 0x2000231C;
// Set in the operand words of wait, the bitwise operators, ++, -- and unsign, even for integer
// variables: x at 0x2308 becomes 0x20002308. The addresses VFA and VFB of the float variables hold
// this bit already.
constexpr uint32_t B29 = 1u << 29;

uint32_t compileFloat(float f) {
    return std::bit_cast<uint32_t>(f);
}

// One source with the words it must compile to. The inner lists are kept apart because from
// version 12 the first word of a statement also carries the number of words after it, so
// imageWords has to know where each one starts. An "end" that closes an if adds no word and stands
// as an empty list, while till and a nested condition fill two lists from one source statement.
struct CodeCase {
    const char* source;
    std::vector<Words> statements; // the statements' words before version 12
    int minVersion = 1;
    int model = AnyModel; // slave: 0 SHARC, 1 wide
    int maxVersion = 99;
};

// Jump offsets whose masking depends on the version are built per version.
std::vector<CodeCase> compileCodeCases(int v) {
    // The offset field has 24 bits before version 9 and 20 from then on. Shifted left by 8, the 20
    // bits end at bit 27, which leaves bits 28-31 free for the word count of version 12.
    const uint32_t j = v >= 9 ? 0xFFFFF : 0xFFFFFF;
    // An offset counts from the word after the jump. In "l0: x = y; goto l0;" the copy takes words
    // 0 to 2 and the goto is word 3, so the offset is 0 - 4 = -4. That gives 0xFFFFFC80 at version
    // 8 and 0x0FFFFC80 at version 9. Without the mask the sign bits would run into the bits above
    // the field.
    auto back = [&](uint32_t op, int off) { return op | ((static_cast<uint32_t>(off) & j) << 8); };
    // An operation is written as its first word, the second source, the first source and the
    // destination, so "x = y + 2" is 0x12, 2, VY, VX. In copies, arithmetic and compares bit 1
    // goes with a constant source and bit 0 with a float operation: a copy is 0x04, from a
    // constant 0x06, from a float constant 0x07. A condition ends in a 0x90 word with the distance
    // to skip: 0x190 passes over the one halt, and 0x290 passes over the halt and the jump that
    // "else" puts after it.
    return {
        {"halt;", {{0xFC}}},
        {"lock;\nunlock;", {{0x4DC}, {0x0DC}}},
        {"wait 10;\nwait x;", {{0x5E, 10}, {0x5C, VX | B29}}},
        {"sleep 5;\nkill x;", {{0x66, 5}, {0x68, VX | B29}}},
        {"closelink x;", {{0xCC, VX}}},
        {"x = y + 2;", {{0x12, 2, VY, VX}}},
        {"x = y;\nx = -y;\nx = -5;", {{0x04, VY, VX}, {0x30, VY, VX}, {0x06, 0xFFFFFFFB, VX}}},
        {"x = 'A';", {{0x06, 65, VX}}},
        {"fa = fb * 2;", {{0x1B, compileFloat(2.0f), VFB, VFA}}},
        {"x = a + 2.5;", {{0x13, compileFloat(2.5f), VA, VX}}},
        {"x = a & 3;\nx = a | b;", {{0x27, 3, VA | B29, VX | B29}, {0x28, VB | B29, VA | B29, VX | B29}}},
        {"x = a << b;", {{0x20070, VB, VA, VX}}},
        {"x += 2;\nx <<= a;", {{0x1000012, 2, VX}, {0x1020070, VA, VX}}},
        {"x++;\nx--;\nx = x + 1;\nx = x - 1;",
         {{0x34, VX | B29}, {0x38, VX | B29}, {0x34, VX | B29}, {0x38, VX | B29}}},
        {"x = {1, -2, 3};", {{0x58, VX, 3, 1, 0xFFFFFFFE, 3}}},
        {"x = \"abcde\";", {{0x58, VX, 2, 0x64636261, 0x65}}},
        {"x = \"\\ab\";", {{0x58, VX, 1, 0x61620000}}},
        {"x = min(a, b);\nx = sqrt(y);", {{0x44, VB, VA, VX}, {0x4C, VY, VX}}},
        {"x = unsign(y);", {{0x0C, VY | B29, VX | B29}}},
        {"x = bitset(a, 3);", {{0x50072, 3, VA, VX}}, 19},
        {"x = gettask(a);", {{0x30070, VA, VX}}, 8},
        {"x = sizeof(arr);", {{0x06, 8, VX}}},
        {"x = <run>;\nx = <flt>;", {{0x06, 0, VX}, {0x06, 3, VX}}, 1, 0},
        {"goto l1;\nl1: halt;", {{0x80}, {0xFC}}},
        {"l0: x = y;\ngoto l0;", {{0x04, VY, VX}, {back(0x80, -4)}}},
        {"call l1;\nret;\nl1: halt;", {{0x184}, {0x88}, {0xFC}}},
        {"goto l1[2];\nl1: halt;", {{0x17E, 2}, {0xFC}}},
        {"loadflash;\nsaveflash x;\nsaveflash 3;", {{0xEC}, {0xF0, VX}, {0xF2, 3}}},
        {"if (a > b) do\nhalt;\nend", {{0xA4, VB, VA, 0x190}, {0xFC}, {}}},
        {"if (a = 1) do\nhalt;\nelse do\nlock;\nend", {{0xA2, 1, VA, 0x290}, {0xFC}, {0x180}, {0x4DC}, {}}},
        {"while (a > 1) do\nhalt;\nend", {{0xA6, 1, VA, 0x290}, {0xFC}, {back(0x80, -6)}}},
        {"till (a > 1);", {{0x5F, 0x18}, {0xA6, 1, VA, back(0x90, -4)}}},
        {"loop (5) do\nhalt;\nend", {{0x9F, 5}, {0xFC}, {back(0x98, -3), 0}}},
        {"loop (x) do\nhalt;\nend", {{0x9D, VX | B29}, {0xFC}, {back(0x98, -3), 0}}},
        {"if (run) do\nend", {{0xB8, 0x90}, {}}, 1, 0},
        {"if (~flt & a = 1) do\nend", {{0x30000 + 0xB8 + 1, 0x40A2, 1, VA, 0x90}, {}}, 1, 0},
        {"if (a = 1 | b <> 2) do\nend", {{0xA2, 1, VA, 0x80B6, 2, VB, 0x90}, {}}},
        {"if (a >= 1 & b <= 2 & x < 3) do\nend", {{0xAE, 1, VA, 0x40B2, 2, VB, 0x40AA, 3, VX, 0x90}, {}}},
        {"if ((a = 1) | b = 2) do\nend", {{0xA2, 1, VA, 0x80A2, 2, VB, 0x90}, {}}},
        {"if (~(a = 1) & b = 2) do\nend", {{0xA2, 1, VA, 0x28F8, 0x40A2, 2, VB, 0x90}, {}}},
        {"if (a = 1 & (b = 2 | x = 3)) do\nend",
         {{0xA2, 1, VA, 0xF8}, {0xA2, 2, VB, 0x80A2, 3, VX, 0xF8 + (1u << 11), 0x90}, {}}},
        {"if (a TOUT 100) do\nend", {{0x72, 100, VA, 0x90}, {}}},
        {"if (a -> 4) do\nend", {{0x40072, 4, VA, 0x90}, {}}, 8},
        {"if (a > 1) call l1;\nl1: halt;", {{0xA6, 1, VA, 0x200F4, 0x84}, {0xFC}}},
        {"if (a > 1) x = 2;", {{0xA6, 1, VA, 0x400F4, 0x06, 2, VX}}},
        {"seton flt;\ntoggle home;\nsetoff run;", {{0x380BC}, {0x540BC}, {0xBC}}, 1, 0},
        {"seton <x>;", {{0x84BC, VX | B29}}},
        {"flt = a > 1;", {{0xA6, 1, VA, 0x330F8}}, 1, 0},
        {"x = sttovar a > 1;", {{0xA6, 1, VA, 0x38F8, VX}}, 8},
        {"run l1 2;\nl1: halt;", {{0x1C0, 2}, {0xFC}}, 1, 0},
        {"run <x> 1;", {{0xD0, VX | B29, 1}}, 1, 0},
        {"prints(\"hi\");", {{0x100D4}}},
        {"printl(\"v=%d\", x);", {{0x108D8, 0, VX}}, 2},
        {"printl/10/20(\"v=%d\", x, flt);", {{0x110D8, 0x4, VX, 3}}, 2, 0},
        {"printl(\"v=%d\", x);", {{0x100D8}}, 1, AnyModel, 1},
        {"printl(\"a\");\nprintl(\"a\");\nprints(\"b\");", {{0x100D8}, {0x100D8}, {0x200D4}}},
        {"event 5;\nretevent 6;", {{0x100D8}, {0x280D8}}},
        {"load par;\nsave \"par\";", {{0x100E8}, {0x200E8}}},
        {"stop 3;\ncont 3;", {{0x06, 0xFFFFFFFF, 0x2103}, {0x06, 1, 0x2103}}, 1, 0},
        {"intrpmake flt l1;\nintrpmake ~run l1;\nl1: halt;", {{0x30754, 0x200}, {0x755, 0}, {0xFC}}, 8, 0},
        {"intrpoff flt;\nintrpon <x>;\nintrpremove run;", {{0x30854}, {0x857, VX}, {0x954}}, 8, 0},
        // Transfers between slaves, compiled for the master: slave 1 in bits 11-15.
        {"x = 1^y;\n1^x = 5;\nx = 0^y;", {{0x80A, VY, VX}, {0x806, 5, VX}, {0x04, VY, VX}}, 1, 0},
        {"x = arr[2];", {{0x04, 0x2402, VX}}, 1, 0},
        {"x = arr[2];", {{0x04, 0x2404, VX}}, 1, 1},
        {"#long u;\nu = 1;", {{0x06, 1, 0x40003000}}, 1, 0},
        {"#long u;\nu = 1;", {{0x06, 1, 0x40001000}}, 1, 1},
        {"#short s;\ns = 1;", {{0x06, 1, 0x40006000}}, 1, 0},
        {"#short s;\ns = 1;", {{0x06, 1, 0x40401000}}, 1, 1},
        {"#long64 q;\nq = 1;", {{0x06, 1, 0x40801000}}, 1, 1},
        {"#float f;\nf = 1;", {{0x07, compileFloat(1.0f), 0x60003000}}, 1, 0},
        {"#short s;\nx = arr[s+];", {{0x04, 0x80002400, 0x50006000, VX}}, 1, 0},
    };
}

// Compiles each row for the versions and models it allows and compares the whole image. No error
// may be counted either, since a message together with the right words would still be wrong.
TEST(KslCompile, OneStatementWordsPerVersionAndModel) {
    for (int v : CompileVersions) {
        for (const auto& cc : compileCodeCases(v)) {
            // A feature's row starts at the version that brings it: the bitset row runs at 19
            // alone, and the gettask row from 8 on.
            if (v < cc.minVersion || v > cc.maxVersion) continue;
            for (int model : {0, 1}) {
                // Rows are tied to a model where addresses or states differ. The constant index in
                // arr[2] becomes 0x2402 on slave 0 but 0x2404 on slave 1, where an element takes
                // two addresses.
                if (cc.model != AnyModel && cc.model != model) continue;
                // Model-independent words: the wide model at two versions is enough.
                if (cc.model == AnyModel && model == 1 && v != 8 && v != 19) continue;
                SCOPED_TRACE(std::string(cc.source) + " v" + std::to_string(v) + " slave " +
                             std::to_string(model));
                Compile k(v, model, cc.source);
                // Fetched before the checks, so that a failing one can print what the compiler
                // reported.
                const std::string log = k.log();
                EXPECT_EQ(k.c->errorCount, 0) << log;
                // Whole vectors are compared, so a surplus word after the last statement fails
                // just as a wrong one does.
                EXPECT_EQ(k.words(), imageWords(v, cc.statements)) << log;
            }
        }
    }
}

} // namespace

namespace {

// A source and the code it must give. Code 0 means that it compiles without an error, which pins
// the accepted side of a limit: eleven nested parentheses inside the statement's own give 85, ten
// give 0. A lower version tests a gate, as with bitset at 12, which gives 520.
struct ErrorCase {
    const char* source;
    int code; // the first error (or, 10000 and up, the warning) the source gives
    int version = 19;
    int slave = 0;
};

// Puts each copy on a line of its own, so the line count grows with the statement count. A count
// of 0 gives an empty string.
std::string compileRepeat(const std::string& line, int count) {
    std::string out;
    for (int k = 0; k < count; ++k)
        out += line + "\n";
    return out;
}

const std::vector<ErrorCase>& compileErrorCases() {
    // The table is built once, on the first call, and handed out by reference. The check looks at
    // the first error of a source, so nothing ahead of the intended mistake may fail by itself. A
    // declaration that a row needs goes in front of it, as "#long *q;" does for code 426.
    static const std::vector<ErrorCase> cases = {
        {"x = 1 ? 2;", 5},
        {"x = zz;", 6},
        {"x = 40^y;", 7},
        {"x = arr[y];", 8},
        {"x = arr[zz];", 9},
        {"x = arr[2;", 10},
        {"x = 1^zz;", 11},
        {"x = arr[1^y];", 12},
        {"x y;", 13},
        {"x = y +;", 14},
        {"x = 1^arr;", 15},
        {"x = 1^y + 1;", 16},
        {"1^x = 1^y;", 17},
        {"lab: halt;\nlab: halt;", 22},
        {"goto nowhere;", 24},
        {"#foo", 25},
        {"#task 1", 26},
        {"#task/x", 27},
        {"#task/40", 28},
        {"#task/1\n#task/1", 29},
        {"#long", 30},
        {"#long abcdefghijklmnopqr;", 31},
        {"#long 9x;", 32},
        {"#long u v;", 63},
        {"#long u1, u2, u3, u4, u5;", 34},
        {"#long x;", 36},
        {"#long tmask;", 37},
        {"if a > 1 do", 38},
        {"if (a = 1 b) do", 39},
        {"if (a = 1", 40},
        {"if (a > 1) wait 10;", 41},
        {"while (a > 1);", 43},
        {"end;", 44},
        {"else do", 45},
        {"while (a > 1) do\nelse do\nend", 45},
        {"if (a > 1) do\nelse;\nend", 46},
        {"#long u[x];", 47},
        {"if (a > 1) do\nhalt;", 48},
        {"if (~a = 1) do\nend", 57},
        {"printl(\"%d\", a, a, a, a, a, a, a);", 58},
        {"seton zz;", 59},
        {"if (zz > 1) do\nend", 60},
        {"printl(a);", 62},
        {"x = min(a);", 63},
        {"x = {a};", 65},
        // 41 constants need more than the 79 tokens of a statement: the token limit comes first.
        {"x = "
         "{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,"
         "36,37,"
         "38,39,40,41};",
         4},
        {"x = {1, 2", 67},
        {"x = {1} 2;", 68},
        {"abcdefghijklmnopqrstuvwxy: halt;", 70},
        {"x = 'ab';", 71},
        {"x = \"abc;", 72},
        {"x = \"\";", 73},
        {"#long u;\nx = arr[u];", 8},
        {"x = arr[fa];", 76},
        {"goto l[fa];\nl: halt;", 78},
        {"#long *q;\nloop (q) do\nend", 79},
        {"#short s;\nrun <s> 1;", 80},
        {"x = <zz>;", 81},
        {"if ((((((((((((a > 1)))))))))))) do\nend", 85}, // eleven inside the statement's own
        {"if (((((((((((a > 1))))))))))) do\nend", 0},    // ten
        {"#long run;", 86},
        {"if (a > 1) flt = 1;", 87},
        {"x = a < b;", 90},
        {"2^x = 5;", 100, 19, 1},
        {"prints(\"%d\", arr[1^i]);", 12},
        {"proc f(long a, long b, long c, long d, long e, long g, long h) do", 411, 12},
        {"proc f(short q) do", 404},
        {"proc f(int q) do", 410},
        {"proc f(long q);\nproc f(long q);", 400},
        {"if (a > 1) do\nproc f() do", 403},
        {"proc f(long q) x;", 402},
        {"proc abcdefghijklmnopqrstuvwxy() do", 52},
        {"proc f() do\n#long q, q;\nend", 406},
        {"proc f() do\n_l: halt;\nend", 407},
        {"proc f() do\ncall l;\nend;\nl: halt;", 408},
        {"proc f() do\nret;\nend", 409},
        {"f(1);", 413},
        {"l: halt;\nloop (3) do\ncall l;\nend", 415},
        {"loop (3) do\nret;\nend", 416},
        {"proc f() do\nretprintl(\"x\");\nend", 418},
        {"proc f(long q) do\nend;\nf();", 420},
        {"proc f(long q) do\nend;\nf(1, 2);", 421},
        {"proc f(long q);\nproc f(float q) do\nend", 422},
        {"proc g(long q);\ng(1);", 423},
        {"proc f(long *q) do\nend;\nf(a);", 424},
        {"#short *s;", 425},
        {"prints(\"%d\", arr[2]);", 0}, // a folded constant index is a plain variable
        {"prints(\"%d\", *a);", 500},
        {"#long *q;\nprints(\"%d\", *q);", 426},
        {"prints(\"%d\", &a);", 428},
        {"proc f(long q) do\nprints(\"%d\", q);\nend", 427},
        {"x = sizeof(zz);", 429},
        {"proc f() do\nloop (2) do\nexitproc;\nend;\nend", 430},
        {"exitproc;", 431},
        {"fa++;", 432},
        {"x = -<run>;\nx = - 1;\nx = -1;", 0},
        {"&x = 1;", 510},
        {"proc f() do\n#long _RO q;\nend", 511},
        {"proc f() do\n#long _LP(1, 2) q;\nend", 512},
        {"#long _LP 5 u;", 513},
        {"#long _LP(5, 1) u;", 514},
        {"x = bitset(a, 1);", 520, 12},
        {"x = bitset(a, fa);", 517},
        {"1^x = bitset(a, 1);", 516},
        {"if (fa TOUT 1) do\nend", 518},
        {"if (a TOUT fa) do\nend", 519},
        {"if (fa -> 1) do\nend", 521},
        {"if (a -> fa) do\nend", 522},
        {"if (a -> 1) do\nend", 520, 1},
        {"x = sttovar a > 1;", 520, 1},
        {"intrpmake flt l;\nl: halt;", 520, 1},
        {"#long64 q;", 525},
        {"closelink 3;", 302},
        {"x = openlink(a, b);", 301},
        {"x = openlink(a, b);", 300, 19, 1},
        {"proc f() do\n#long q;\nsaveflash q;\nend", 414},
        {"l: halt;", 10000},
        {"proc f(long q) do\nend", 10001},
        {"proc g(long q);", 10002},
        {"#slavemode", 10003},
    };
    return cases;
}

} // namespace

// Finds each code by its text in the log. The expected text is the message format up to its first
// '%', because what follows is filled in with names and numbers. A format without '%' is used
// whole, since substr then takes everything.
TEST(KslCompile, EveryCheckCodeFromItsSource) {
    for (const auto& ec : compileErrorCases()) {
        SCOPED_TRACE(std::string(ec.source) + " -> " + std::to_string(ec.code));
        Compile k(ec.version, ec.slave, ec.source);
        const std::string log = k.log();
        // Warnings are not looked at here, so a row with code 0 may still give one.
        if (ec.code == 0) {
            EXPECT_EQ(k.c->errorCount, 0) << log;
        } else if (ec.code >= 10000) {
            // Warnings start with "warning: " instead of "@@" and are searched for in the whole
            // log, so other messages may stand before them.
            const std::string text = kslMessageForm(ec.code).format;
            const std::string head = text.substr(0, text.find('%'));
            EXPECT_NE(log.find("warning: " + head), std::string::npos) << log;
        } else {
            // A failed ASSERT leaves the whole test, so the rows after it do not run. The trace
            // above names the row that stopped it.
            ASSERT_GT(k.c->errorCount, 0) << log;
            const std::string text = kslMessageForm(ec.code).format;
            const std::string head = text.substr(0, text.find('%'));
            // The first error line of the log holds the code's message.
            const size_t at = log.find("@@");
            // Without an "@@" the substr below would be given npos as its start and throw, so the
            // test has to stop here.
            ASSERT_NE(at, std::string::npos) << log;
            // The search ends at the line's newline. The right message in a later error line would
            // not count, because a wrong first error in front of it is what the row has to catch.
            EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(head), std::string::npos) << log;
        }
    }
}

// The compile stops at these; the image keeps no code of the failed statement.
TEST(KslCompile, StoppingCodesEndTheStatementLoop) {
    // A source that ends the compile early. The text is a std::string because several rows are
    // built at run time. With fromTmp the source goes in as an already preprocessed file, so
    // constructs that the preprocessor would remove or resolve reach the reader.
    struct StopCase {
        std::string source;
        int code;
        bool fromTmp = false;
    };
    // A single statement of 206 characters: five, then 200 blanks, then the ';'. It has few
    // tokens, so its length is what gives code 3.
    std::string tooLong = "x = a" + std::string(200, ' ') + ";";
    // 201 blocks are opened and none is closed. The stop for too many open blocks, 42, has to come
    // before code 48, which an unclosed block gives at the end of the source.
    std::string manyIfs;
    for (int k = 0; k < 201; ++k)
        manyIfs += "if (a > 1) do\n";
    // Twenty include lines in one text, given to the compiler as preprocessed so that they are
    // still there when it reads them. No file with these names is written by the test.
    std::string nested;
    for (int k = 0; k < 20; ++k)
        nested += "#include \"f" + std::to_string(k) + ".ksl\"\n";
    const std::vector<StopCase> cases = {
        {tooLong + "\nhalt;", 3},
        {compileRepeat("x = y;", 12000), 18},
        {compileRepeat("x = zz;", 202), 49},
        // The preprocessor strips comments and ends each file with ';': these
        // reach the reader only in a preprocessed file written by hand.
        {"x = 1 // note\nhalt;", 2, true},
        {"halt;\nx = 1", 2, true},
        {"halt;\n/* open\n", 515, true},
        {nested + "halt;\n", 51, true},
        {manyIfs, 42},
        {"proc f(short q) do\nhalt;", 404},
        {"load a;\n" + compileRepeat("printl(\"x\");", 0), 0},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.code);
        Compile k(19, 0, sc.source, sc.fromTmp);
        const std::string log = k.log();
        if (sc.code == 0) continue;
        // The log is cut to 400 characters because a row such as the one with 202 bad lines would
        // otherwise flood the output.
        EXPECT_TRUE(k.c->fatal) << log.substr(0, 400);
        // Code 49 is the stop after too many errors. The last error recorded is then still that of
        // the statements themselves, 6 for the unknown name "zz".
        EXPECT_EQ(k.c->lastError, sc.code == 49 ? 6 : sc.code) << log.substr(0, 400);
        EXPECT_FALSE(k.c->endedNormally);
    }
}

namespace {

// A literal the constant word cannot hold is code 526 at its line; the
// boundary values compile to the word the program wrote. These pin a fault
// where such literals compiled without a message into a saturated or wrapped
// word (a position target of 0x1FFFFFFFFFFFFFFFFFFF became -1).
struct LiteralCase {
    const char* source; // compiled after two lines of "halt;"
    const char* shown;  // the number in the message; nullptr: compiles
    // Used when shown is nullptr; the rows that expect an error leave it empty.
    Words words = {};   // the statement's words before version 12
};

// The rows stand in pairs around the limits. 4294967295 fits as 0xFFFFFFFF and 4294967296 does
// not, while a negated number may go down to -2147483648, so -0xFFFFFFFF is refused although
// 0xFFFFFFFF is accepted. For floats, 3.4028235e38 gives the largest finite value, 0x7F7FFFFF. The
// message repeats a number as the source spells it, sign included, but an exponent number used as
// an integer appears as 1e+10.
const LiteralCase LiteralCases[] = {
    // integers: 32 bits, signed or unsigned; negated, the signed range
    {"x = 99999999999999999999999999999999999999;", "99999999999999999999999999999999999999"},
    {"x = 4294967296;", "4294967296"},
    {"x = 0x1FFFFFFFFFFFFFFFFFFF;", "0x1FFFFFFFFFFFFFFFFFFF"},
    {"x = 0x100000000;", "0x100000000"},
    {"x = -2147483649;", "-2147483649"},
    {"x = -0xFFFFFFFF;", "-0xFFFFFFFF"},
    {"x = 2147483647;", nullptr, {0x06, 0x7FFFFFFF, VX}},
    {"x = 4294967295;", nullptr, {0x06, 0xFFFFFFFF, VX}},
    {"x = 0xFFFFFFFF;", nullptr, {0x06, 0xFFFFFFFF, VX}},
    {"x = y + 0xFFFFFFFF;", nullptr, {0x12, 0xFFFFFFFF, VY, VX}},
    {"x = -2147483648;", nullptr, {0x06, 0x80000000, VX}},
    {"x = - 0x80000000;", nullptr, {0x06, 0x80000000, VX}},
    // floating point: the constant word is a float; a number that rounds to
    // infinity there is an error, one that underflows to 0 is not
    {"x = 1e999;", "1e999"},
    {"fa = 3.4028236e38;", "3.4028236e38"},
    {"fa = -1.e39;", "-1.e39"},
    {"fa = 3.4e38;", nullptr, {0x07, compileFloat(3.4e38f), VFA}},
    {"fa = 3.4028235e38;", nullptr, {0x07, 0x7F7FFFFF, VFA}},
    {"fa = 1e-30;", nullptr, {0x07, compileFloat(1e-30f), VFA}},
    {"fa = 1e-50;", nullptr, {0x07, 0, VFA}},
    {"fa = 1e-400;", nullptr, {0x07, 0, VFA}},
    // an exponent without '.' in an integer operation: the integer must fit
    {"x = 1e10;", "1e+10"},
    {"x = -1e10;", "-1e+10"},
    {"x = 1e9;", nullptr, {0x06, 1000000000, VX}},
    {"x = 1e-30;", nullptr, {0x06, 0, VX}},
    // other places of a number
    {"if (a > 4294967296) do\nend", "4294967296"},
    {"x = {1, -2147483649};", "-2147483649"},
    {"x = arr[4294967296];", "4294967296"},
    {"loop (1e10) do\nend", "1e+10"},
    {"event 100000000;", "100000000"},
    {"printl/100000000(\"v\");", "100000000"},
};

} // namespace

// Rows with a message are checked against the complete first error line, and the others against
// the image. The accepted values must also pass without a warning, including those that round to 0
// such as 1e-50.
TEST(KslCompile, OutOfRangeLiteralIsAnErrorAtItsLine) {
    for (const auto& lc : LiteralCases) {
        SCOPED_TRACE(lc.source);
        Compile k(19, 0, std::string("halt;\nhalt;\n") + lc.source);
        const std::string log = k.log();
        if (!lc.shown) {
            EXPECT_EQ(k.c->errorCount, 0) << log;
            EXPECT_EQ(k.c->warningCount, 0) << log;
            // The image holds the two halts and the literal's statement, so the test also shows
            // that the lines in front are unaffected.
            EXPECT_EQ(k.words(), imageWords(19, {{0xFC}, {0xFC}, lc.words})) << log;
            continue;
        }
        const size_t at = log.find("@@");
        ASSERT_NE(at, std::string::npos) << log;
        // The newline is kept in the compared text, so the line number, the quoted literal and the
        // line ending all have to match.
        EXPECT_EQ(log.substr(at, log.find('\n', at) + 1 - at),
                  std::string("@@00LINE 3 :Number '") + lc.shown + "' out of range \r\n");
    }
}
