/*
 * Pins the results of the text helpers: paths, number parsing, formatting of typed records and
 * packed message arguments, edits of number texts, and splitting into words and names. The tests
 * are mostly tables of input and expected output run through one loop, with a trace that names the
 * failing row. Two helpers above the tests build the 32-bit argument words that the message
 * formatter reads, one for floats and one for packed texts. Many rows sit right at a limit or hold
 * malformed input, since callers depend on what is left in the output then.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/text_functions.h"

namespace {

// Gives the bit pattern of the float, not its rounded value: 1.5f becomes 0x3FC00000. A plain
// conversion to an integer would give 1.
uint32_t floatWord(float f) {
    return std::bit_cast<uint32_t>(f);
}

// A text packed four characters per word, first character in the low byte;
// the terminating zero is packed only when `terminate` is set.
std::vector<uint32_t> packText(const std::string& s, bool terminate = true) {
    std::string bytes = s;
    if (terminate) bytes += '\0';
    // Zeros fill up the last word. "abcd" with its terminator has 5 bytes and grows to 8, which is
    // two words; "abcdefgh" without a terminator is exactly two words and holds no zero at all.
    while (bytes.size() % 4 != 0)
        bytes += '\0';
    std::vector<uint32_t> words;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t w = 0;
        // The byte goes through uint8_t first, because a negative char would be sign-extended and
        // overwrite the higher bytes of the word. "ab" gives 0x00006261.
        for (int b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + b])) << (8 * b);
        words.push_back(w);
    }
    return words;
}

} // namespace

TEST(TextFunctions, IsNameChar) {
    for (char c : std::string("azAZ09_"))
        EXPECT_TRUE(isNameChar(c)) << c;
    for (char c : std::string(" -.[]^$\t"))
        EXPECT_FALSE(isNameChar(c)) << c;
    // Where char is signed this value is negative, so it also covers a character that must not be
    // used as a table index or passed on without a cast.
    EXPECT_FALSE(isNameChar('\xe9'));
    EXPECT_FALSE(isNameChar('\0'));
}

TEST(TextFunctions, FullPathName) {
    // The path is first cut at the line feed if asked, then joined to the working directory unless
    // it is absolute, and "." and ".." are resolved: "../x/./a.ksl" from "/w/d" drops "d" and
    // gives "/w/x/a.ksl". A path that is empty, or empty after the cut, is refused.
    const struct {
        const char* name;
        const char* path;
        bool cut;
        const char* workDir;
        bool ok;
        const char* want;
    } cases[] = {
        {"relative to the working directory", "prog/a.ksl", false, "/w/d", true, "/w/d/prog/a.ksl"},
        {"dot-dot resolved", "../x/./a.ksl", false, "/w/d", true, "/w/x/a.ksl"},
        {"backslashes are separators", "..\\x\\a.ksl", false, "/w/d/", true, "/w/x/a.ksl"},
        {"absolute stays", "/abs/a.ksl", false, "/w/d", true, "/abs/a.ksl"},
        {"cut at the line feed", "a.ksl\nrest", true, "/w", true, "/w/a.ksl"},
        {"line feed kept without the flag", "a\nb", false, "/w", true, "/w/a\nb"},
        {"empty path", "", false, "/w", false, ""},
        {"empty after the cut", "\nrest", true, "/w", false, "\nrest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = c.path;
        EXPECT_EQ(fullPathName(p, c.cut, c.workDir), c.ok);
        // On failure the caller's text must be untouched, including the part after the line feed:
        // "\nrest" stays "\nrest" although the cut leaves nothing of it.
        EXPECT_EQ(p, c.ok ? c.want : c.path);
    }
}

// The current directory depends on where the tests are run, so only the leading slash and the end
// of the result can be checked.
TEST(TextFunctions, FullPathNameWithoutWorkDirUsesCurrentDirectory) {
    std::string p = "x.txt";
    ASSERT_TRUE(fullPathName(p, false));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), '/');
    EXPECT_TRUE(p.ends_with("/x.txt"));
}

TEST(TextFunctions, FullPathNameRefusesResultsOverTheLimit) {
    // The limit applies to the finished path. The name alone is as long as the limit, and "/w/"
    // puts it 3 characters over, so it is refused and left unchanged; a name shorter by 3 just
    // fits.
    std::string longName(MaxFullPathChars, 'n');
    std::string p = longName;
    EXPECT_FALSE(fullPathName(p, false, "/w"));
    EXPECT_EQ(p, longName);
    p = std::string(MaxFullPathChars - 3, 'n');
    EXPECT_TRUE(fullPathName(p, false, "/w")); // exactly 399 characters
    EXPECT_EQ(p.size(), MaxFullPathChars);
}

// An empty path stays empty, since a separator added to it would turn "no directory" into the root
// directory. Both kinds of separator count as already present.
TEST(TextFunctions, AddBackslashAndReplaceExtension) {
    const struct {
        const char* in;
        const char* want;
    } slashCases[] = {{"", ""}, {"/a", "/a/"}, {"/a/", "/a/"}, {"c:\\a\\", "c:\\a\\"}};
    for (const auto& c : slashCases) {
        SCOPED_TRACE(c.in);
        std::string p = c.in;
        addBackslash(p);
        EXPECT_EQ(p, c.want);
    }
    // Only a dot after the last separator starts an extension. In "/d.x/file" the dot belongs to
    // the directory, so the new extension is appended; cutting at that dot would give "/d.bmp". An
    // empty extension just removes the old one.
    const struct {
        const char* in;
        const char* ext;
        const char* want;
    } extCases[] = {
        {"a.txt", ".bmp", "a.bmp"},
        {"a.b.c", ".sav", "a.b.sav"},
        {"/d.x/file", ".bmp", "/d.x/file.bmp"},
        {"d.x\\file", ".bmp", "d.x\\file.bmp"},
        {"file", ".bmp", "file.bmp"},
        {"a.txt", "", "a"},
    };
    for (const auto& c : extCases) {
        SCOPED_TRACE(c.in);
        std::string p = c.in;
        replaceExtension(p, c.ext);
        EXPECT_EQ(p, c.want);
    }
}

// Hexadecimal texts use at most eight digits, so "0x123456789" loses its last digit, and the bits
// are taken as a signed value, so eight F digits give -1. Decimal texts are read as floating
// point, cut toward zero and held within the 32-bit range: "1e10" gives the largest value. Text
// after the number is ignored, and text without a number gives 0.
TEST(TextFunctions, ParseNumber) {
    const struct {
        const char* text;
        int32_t want;
    } cases[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"12.9", 12},
        {"-2.5", -2},
        {"abc", 0},
        {"", 0},
        {"0x", 0},
        {"0xFFFFFFFF", -1},
        {"0x123456789", 0x12345678},
        {" 42", 42},
        {"+7", 7},
        {"1e3", 1000},
        {"3 mm", 3},
        {"1e10", std::numeric_limits<int32_t>::max()},
        {"-1e10", std::numeric_limits<int32_t>::min()},
        {"nan", 0},
        {"1e999", std::numeric_limits<int32_t>::max()},
        {"1e-999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseNumber(c.text), c.want);
    }
}

// With the hex flag, blanks between digits are dropped, so "12 34" is 0x1234, and 17 digits, being
// more than 64 bits, give all bits set. Without it an integer is read exactly and held at the ends
// of the range. A small "e" switches to floating point, so "1e3" is 1000, while "1E3" stops at the
// letter and gives 1.
TEST(TextFunctions, ParseInt64) {
    const struct {
        const char* text;
        bool hex;
        int64_t want;
    } cases[] = {
        {"12 34", true, 0x1234},
        {"0xFF", true, 255},
        {"ffff ffff ffff ffff", true, -1},
        {"1 0000 0000", true, 0x100000000LL},
        {"11112222333344445", true, -1}, // more than 64 bits: all bits set
        {"xyz", true, 0},
        {"", true, 0},
        {"123456789012", false, 123456789012LL},
        {"-5", false, -5},
        {" +6", false, 6},
        {"1e3", false, 1000},
        {"-1.5e3", false, -1500},
        {"1E3", false, 1}, // only a small "e" makes a floating-point text
        {"99999999999999999999", false, std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", false, std::numeric_limits<int64_t>::min()},
        {"1e30", false, std::numeric_limits<int64_t>::max()},
        {"none", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInt64(c.text, c.hex), c.want);
    }
    // Blanks are removed from the first 127 characters only.
    std::string longHex = std::string(126, ' ') + "1 2";
    // The digit 1 is the 127th character and the blank after it the 128th. That blank is therefore
    // kept and ends the number; were it removed, the result would be 0x12.
    EXPECT_EQ(parseInt64(longHex, true), 1);
}

TEST(TextFunctions, FormatTypedValue) {
    // The fields lie back to back without padding, low byte first, at offsets 0, 2, 6, 14, 22 and
    // 26, so most of them are not aligned to their own size.
    const uint8_t record[] = {
        0xFF, 0xFF,                                     // 16-bit -1
        0x00, 0x00, 0xC0, 0x3F,                         // float 1.5
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // 64-bit 0x100000002
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, // double 1.5
        0xFE, 0xFF, 0xFF, 0xFF,                         // 32-bit -2
        0xF9, 0x02, 0x15, 0x50,                         // float 1e10
    };
    // The rows follow the record and cannot be reordered, because each starts where the one before
    // it ended. The 64-bit value is shown with its high half first: low word 2 and high word 1
    // give "00000001 00000002", which is 4294967296 + 2.
    const struct {
        int type;
        const char* want;
        size_t next;
    } cases[] = {
        {1, "= 0xffff = -1", 2},
        {3, "= 1.5", 6},
        {8, "= 0x00000001 00000002 = 4294967298", 14},
        {9, "= 1.50000000000000e+0", 22},
        {0, "= 0xfffffffe = -2", 26},
        {3, "= 1e+10", 30},
    };
    size_t offset = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::string out;
        EXPECT_TRUE(formatTypedValue(record, offset, c.type, out));
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(offset, c.next);
    }
    std::string out = "old";
    offset = 26;
    // Type 8 needs 8 bytes and 30 - 26 = 4 are left. The offset stays where it was, so the caller
    // can still try a smaller type, but the old output text is cleared.
    EXPECT_FALSE(formatTypedValue(record, offset, 8, out)); // only 4 bytes left
    EXPECT_EQ(offset, 26u);
    EXPECT_EQ(out, "");
}

TEST(TextFunctions, FormatMsgArgs) {
    // Each row pairs a format with the words it may use up. A conversion that is unsupported, or
    // finds no word left, is shown as text and reads nothing. A 64-bit value takes its low word
    // first, so {2, 1} is 4294967298, and "%hd" keeps the low 16 bits: 0x5678 is 22136. A huge
    // width is held to 399 characters, here 398 blanks and the digit.
    const struct {
        const char* name;
        std::string format;
        std::vector<uint32_t> words;
        std::string want;
    } cases[] = {
        {"long then float",
         "Position %ld counts, speed %g units",
         {5, floatWord(1.5f)},
         "Position 5 counts, speed 1.5 units"},
        {"no words", "value %d", {}, "Fail to print message"},
        {"no conversion", "plain text", {1}, "plain text"},
        {"%n is shown, never stored", "count%n done", {7}, "count%n done"},
        {"star width is shown", "%*d", {3, 4}, "%*d"},
        {"words used up: rest unchanged", "%d and %d", {5}, "5 and %d"},
        {"%s without enough words", "name %s and %s", packText("ab"), "name ab and %s"},
        {"%s after the last word", "%d %s", {5}, "5 %s"},
        {"unterminated packed text", "%s!", packText("abcdefgh", false), "abcdefgh!"},
        {"packed text uses len/4+1 words", "%s %d",
         [] {
             // The 4 characters use 4 / 4 + 1 = 2 words, the second holding nothing but the
             // terminator. The number after the text has to come from the third word; stepping
             // over one word would print 0.
             auto w = packText("abcd"); // "abcd" and a zero word
             w.push_back(9);
             return w;
         }(),
         "abcd 9"},
        {"64-bit from two words", "%I64d", {2, 1}, "4294967298"},
        {"64-bit with one word left", "%I64d", {5}, "5"},
        {"short", "%hd", {0x12345678}, "22136"},
        {"short hex", "%hx", {0xFFFFFFFF}, "ffff"},
        {"hex and width", "%08x", {0xBEEF}, "0000beef"},
        {"negative decimal", "%d", {0xFFFFFFFE}, "-2"},
        {"unsigned", "%u", {0xFFFFFFFE}, "4294967294"},
        {"trailing percent", "100%", {1}, "100%"},
        {"comma ends the conversion", "%d,%d", {1, 2}, "1,2"},
        {"colon before the blank is text", "%d: x", {5}, "5: x"},
        {"underscore ends the conversion", "%d_mm", {5}, "5_mm"},
        {"float by letter, word by last char", "%-6.2f|", {floatWord(3.14159f)}, "3.14  |"},
        {"char", "%c", {'A'}, "A"},
        {"undefined flag dropped", "%#d", {5}, "5"},
        {"pointer shown", "%p", {5}, "%p"},
        {"text with width", "%5s", packText("ab"), "   ab"},
        {"integer piece ending in s", "%dms", {7}, "7ms"},
        {"second conversion in a piece is text", "a %d%n b", {1}, "a 1%n b"},
        {"huge width is clamped", "%99999d", {1}, std::string(398, ' ') + "1"},
        {"cut at a lone percent", "%", {1}, "%"},
        {"exponent float", "%e", {floatWord(1.5f)}, "1.500000e+00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "old";
        formatMsgArgs(c.format, out, c.words);
        EXPECT_EQ(out, c.want);
    }
}

// A piece longer than 399 characters is cut there: the text is defined, the
// format memory is never overrun.
TEST(TextFunctions, FormatMsgArgsLongPiece) {
    std::string format = std::string(500, 'a') + "%d end";
    std::string out;
    const uint32_t words[] = {1};
    // The first piece is 500 letters and the conversion, 502 characters. Cutting it at 399 loses
    // the conversion, so the 1 does not appear, yet the next piece " end" is still added.
    formatMsgArgs(format, out, words);
    EXPECT_EQ(out, std::string(399, 'a') + " end");
}

// The edits share one signature and so fit in one table. Trimming drops leading zeros of an
// exponent but keeps one digit, "e+000" becoming "e+0", and leaves a word such as "Speed 005"
// alone. Grouping counts only the digits before the point and skips the sign, so "-123456" becomes
// "-123,456" and not "-,123,456".
TEST(TextFunctions, NumberTextEdits) {
    const struct {
        const char* name;
        void (*edit)(std::string&);
        const char* in;
        const char* want;
    } cases[] = {
        {"trim 3-digit", trimExponent, "1.5e+005", "1.5e+5"},
        {"trim 12", trimExponent, "1.5e+012", "1.5e+12"},
        {"trim 2-digit", trimExponent, "1.5e+05", "1.5e+5"},
        {"trim negative", trimExponent, "2.5e-007", "2.5e-7"},
        {"trim zero", trimExponent, "1e+000", "1e+0"},
        {"trim keeps 100", trimExponent, "1e+100", "1e+100"},
        {"trim no exponent", trimExponent, "123", "123"},
        {"trim word with e", trimExponent, "Speed 005", "Speed 005"},
        {"plus", removePlus, "1e+5", "1e5"},
        {"first plus only", removePlus, "+1+2", "1+2"},
        {"no plus", removePlus, "abc", "abc"},
        {"group 7", insertThousandsSeparators, "1234567", "1,234,567"},
        {"group negative", insertThousandsSeparators, "-123456", "-123,456"},
        {"group 3", insertThousandsSeparators, "123", "123"},
        {"group 4", insertThousandsSeparators, "1000", "1,000"},
        {"group plus", insertThousandsSeparators, "+1000", "+1,000"},
        {"group integer part", insertThousandsSeparators, "1234.5678", "1,234.5678"},
        {"group with unit", insertThousandsSeparators, "-1234567 mm", "-1,234,567 mm"},
        {"group empty", insertThousandsSeparators, "", ""},
        {"group sign only", insertThousandsSeparators, "-", "-"},
        {"spaces", removeSpaces, " a b  c ", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string t = c.in;
        c.edit(t);
        EXPECT_EQ(t, c.want);
    }
    // 200 digits make 66 full groups of three and a leading group of two, hence 66 separators and
    // a result that starts with "99,999".
    std::string longRun(200, '9');
    insertThousandsSeparators(longRun);
    EXPECT_EQ(longRun.size(), 200u + 66u);
    EXPECT_EQ(longRun.substr(0, 6), "99,999");

    std::string t = "a.b.c";
    replaceChar(t, '.', '_');
    EXPECT_EQ(t, "a_b_c");
}

// The default is used when the text has no name character at all. " a" has one and is kept as it
// stands, leading blank included.
TEST(TextFunctions, SetDefaultName) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {{"", "def"}, {"  -.", "def"}, {" a", " a"}, {"_", "_"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string n = c.in;
        setDefaultName(n, "def");
        EXPECT_EQ(n, c.want);
    }
}

TEST(TextFunctions, SplitWords) {
    using W = std::vector<std::string>;
    // The buffer size counts a terminating zero for each word. "set" and "x" need 4 + 2 = 6 bytes,
    // so 6 is exactly enough; with 5, one byte is left after "set", which cannot hold "x" and its
    // zero. A word that is too long is cut, and its remainder does not come back as another word.
    const struct {
        const char* name;
        const char* text;
        int maxWords;
        int bufferSize;
        W want;
    } cases[] = {
        {"blanks", "  set  x\t12 ", 40, 220, {"set", "x", "12"}},
        {"max words", "a b c", 2, 220, {"a", "b"}},
        {"buffer exactly full", "set x y", 10, 6, {"set", "x"}},
        {"one byte left", "set x", 10, 5, {"set"}},
        {"last byte ends the word", "setting", 10, 4, {"set"}},
        {"empty", "   ", 10, 100, {}},
        {"no buffer", "a", 10, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts with an old entry so that the rows expecting no words also prove that
        // it is cleared.
        W words{"stale"};
        EXPECT_EQ(splitWords(words, c.text, c.maxWords, c.bufferSize), static_cast<int>(c.want.size()));
        EXPECT_EQ(words, c.want);
    }
}

TEST(TextFunctions, SplitNames) {
    using W = std::vector<std::string>;
    // The maximum length includes the terminating zero, so 4 allows 3 characters, and 1 allows
    // none. Unlike a blank-separated word, a name that is too long goes on in the next entry:
    // "abcdefg" gives "abc", "def" and "g". A bracket cannot start a name, so "[x]" gives "x]",
    // but the continuation of a cut name may begin with one.
    const struct {
        const char* name;
        const char* text;
        int maxWords;
        int maxLength;
        W want;
    } cases[] = {
        {"names and brackets", "a[1] b^c, d", 10, 40, {"a[1]", "b^c", "d"}},
        {"leading junk", "  ,[x] y", 10, 40, {"x]", "y"}},
        {"cut at max length", "abcdefg", 10, 4, {"abc", "def", "g"}},
        {"cut continues with a bracket", "abc[1]", 10, 4, {"abc", "[1]"}},
        {"max words", "a b c", 2, 40, {"a", "b"}},
        {"no names", " ,.-", 10, 40, {}},
        {"length too small", "abc", 10, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        W words{"stale"};
        EXPECT_EQ(splitNames(words, c.text, c.maxWords, c.maxLength), static_cast<int>(c.want.size()));
        EXPECT_EQ(words, c.want);
    }
}

// A number the system has no message for leaves the text alone, so a caller can fill in its own
// wording beforehand.
TEST(TextFunctions, OsErrorText) {
    std::string t = "old";
    osErrorText(t, ENOENT);
    EXPECT_EQ(t, "No such file or directory");
    t = "old";
    osErrorText(t, 99999);
    EXPECT_EQ(t, "old");
}
