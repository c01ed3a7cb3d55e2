// The command-line window's headless parts: value lines, the external
// prompt's packing and answer checks, and name completion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mainwin/command_prompt.h"

// The type picks the form: 1 is a signed 16-bit word with four hex digits, 3 takes raw as the bits
// of a float, 8 shows the high word before the low one, and 9 takes its value from real.
TEST(CommandPrompt, ElementLinesByType) {
    float f = 1.5e-7f;
    uint32_t fbits = 0;
    std::memcpy(&fbits, &f, 4);
    struct Case {
        int type;
        uint64_t raw;
        double real;
        const char* line;
    } cases[] = {
        {1, 0xFFFF, 0, "[  3]   0xffff = -1"},
        {1, 0x10, 0, "[  3]   0x0010 = 16"},
        {3, fbits, 0, "[  3]   1.5e-7"},
        {8, 0xFFFFFFFFFFFFFFFEull, 0, "[  3]   ffffffff fffffffe = -2"},
        {8, 0x100000000ull, 0, "[  3]   00000001 00000000 = 4294967296"},
        {9, 0, -2.5, "[  3]    -2.50000000000000e+00"},
        {2, 0x80000000u, 0, "[  3]   0x80000000 = -2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(promptElementLine(3, c.type, c.raw, c.real), c.line);
    }
    EXPECT_EQ(promptBlockCount(5000), 1000);
    EXPECT_EQ(promptBlockCount(0), 1);
    EXPECT_EQ(promptBlockCount(-4), 1);
    EXPECT_EQ(promptBlockCount(12), 12);
}

TEST(CommandPrompt, PackAndUnpack) {
    int32_t length = 0;
    // Four characters and the added line feed make 5 bytes, so a second word is needed, its unused
    // bytes zero.
    std::vector<uint32_t> words = packPromptLine("ver?", length);
    EXPECT_EQ(length, 5);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], 0x3F726576u); // 'v' in the low byte
    EXPECT_EQ(words[1], 0x0Au);

    words = packPromptLine(std::string(300, 'a'), length);
    // A long line is cut to 197 characters to leave room for the line feed: 198 bytes, rounded up
    // to 50 words.
    EXPECT_EQ(length, 198);
    EXPECT_EQ(words.size(), 50u);
    EXPECT_EQ(words[49], 0x0A61u); // the last 'a' and the line feed
    EXPECT_EQ(unpackPromptAnswer(words, length), std::string(197, 'a') + "\n");

    // The answer is bounded by its size and by the words that were read.
    const uint32_t answer[] = {0x6C6C6548, 0x0A0D216F};
    EXPECT_EQ(unpackPromptAnswer(answer, 6), "Hello!");
    EXPECT_EQ(unpackPromptAnswer(answer, 400), "Hello!\r\n");
    EXPECT_EQ(unpackPromptAnswer(std::span(answer, 1), 400), "Hell");
    EXPECT_EQ(unpackPromptAnswer(answer, -5), "");
    // The zero in the third byte ends the text, although the size given is 8.
    const uint32_t stops[] = {0x00006948, 0x41414141};
    EXPECT_EQ(unpackPromptAnswer(stops, 8), "Hi");

    EXPECT_TRUE(promptAnswerSizeFits(39, 10));
    EXPECT_FALSE(promptAnswerSizeFits(40, 10)); // exactly 4 x the buffer is refused
    EXPECT_FALSE(promptAnswerSizeFits(-1, 10));
    EXPECT_FALSE(promptAnswerSizeFits(0, 0));
    // Bytes are rounded up to whole words: 39 bytes need 10.
    EXPECT_EQ(promptAnswerWords(39), 10);
}

TEST(CommandPrompt, CompletionWordPositions) {
    struct Case {
        const char* line;
        int caret;
        PromptList list;
        const char* filter;
    } cases[] = {
        {"get pos", 7, PromptList::Variables, "pos"},
        {"set po 3", 5, PromptList::Variables, "po"},
        {"set po 3", 8, PromptList::None, ""},
        {"run ho", 6, PromptList::Functions, "ho"},
        {"setrun ho", 9, PromptList::Functions, "ho"},
        {"setrun home ve", 14, PromptList::Variables, "ve"},
        {"setrun home ve 4", 16, PromptList::None, ""},
        {"getpac a b cc", 13, PromptList::Variables, "cc"},
        {"getpac a b cc", 3, PromptList::None, ""},
        {"get", 3, PromptList::None, ""},
        {"kill 3", 6, PromptList::None, ""},
        {"  get   x", 9, PromptList::Variables, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " @" + std::to_string(c.caret));
        // The whole word around the caret is the filter: caret 5 in "set po 3" stands between p
        // and o, yet the filter is po. What may be completed depends on the command and on the
        // word's place, so the second word of setrun is a function and the third a variable, while
        // the command word itself completes to nothing.
        const PromptCompletion at = promptCompletion(c.line, c.caret);
        EXPECT_EQ(at.list, c.list);
        EXPECT_EQ(at.filter, c.filter);
    }
    const PromptCompletion at = promptCompletion("set po 3", 5);
    int caret = 0;
    EXPECT_EQ(promptReplaceWord("set po 3", at, "position", caret), "set position 3");
    // The caret lands behind the new word: 4 characters of "set " plus 8 of "position".
    EXPECT_EQ(caret, 12);
}
