/*
 * Feeds plat::splitCommandLine one command string per table row and compares the resulting
 * arguments with the expected list, covering blanks, quotes, backslashes before quotes and the
 * program word.
 */
#include <gtest/gtest.h>

#include "platform/sys/process.h"

namespace {

TEST(SplitCommandLine, WindowsRuntimeRules) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> want;
    };
    // Read the literals after C++ unescaping. In the 2n row the input is a\\"b c": the two
    // backslashes yield one, and the quote then opens a group that keeps the blank, giving a\b c.
    // In the 2n+1 row a\"b c, the quote is literal, so the blank splits.
    const Case cases[] = {
        {"empty", "", {}},
        {"only blanks", " \t ", {}},
        {"blanks and tabs separate", "  prog  a\tb   c ", {"prog", "a", "b", "c"}},
        {"quotes group", "prog \"a b\" c", {"prog", "a b", "c"}},
        {"quotes inside a word", "prog a\"b c\"d", {"prog", "ab cd"}},
        {"empty quoted argument", "prog \"\" x", {"prog", "", "x"}},
        {"unterminated quote runs to the end", "prog \"a b", {"prog", "a b"}},
        {"lone backslashes are literal", "prog a\\b\\\\c d\\", {"prog", "a\\b\\\\c", "d\\"}},
        {"2n backslashes and quote", "prog a\\\\\"b c\"", {"prog", "a\\b c"}},
        {"2n+1 backslashes and quote", "prog a\\\"b c", {"prog", "a\"b", "c"}},
        {"3 backslashes and quote", "prog a\\\\\\\"b", {"prog", "a\\\"b"}},
        {"two quotes inside quotes", "prog \"a\"\"b\" c", {"prog", "a\"b", "c"}},
        {"quoted path program", "\"/opt/my tools/ed\" -o x.fst", {"/opt/my tools/ed", "-o", "x.fst"}},
        {"program keeps backslashes", "C:\\tools\\ed.exe \"a\\\"", {"C:\\tools\\ed.exe", "a\""}},
        {"shell characters are plain", "prog ;rm -rf $HOME|x `y`", {"prog", ";rm", "-rf", "$HOME|x", "`y`"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat::splitCommandLine(c.line), c.want);
    }
}

} // namespace
