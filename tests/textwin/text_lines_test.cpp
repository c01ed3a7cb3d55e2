// The text window's line ring without a window: wrap, cut, colours, the
// drag and word selection, copying, saving and showTextFile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "toolkit/text_lines.h"

namespace {

constexpr uint32_t Black = 0;
constexpr int Length = 20;

// Red sits in the lowest byte, so rgb(1, 2, 3) is 0x030201.
uint32_t rgb(unsigned r, unsigned g, unsigned b) {
    return r | g << 8 | b << 16;
}

// A line as shown: up to its CR, trailing blanks removed.
std::string shown(const TextLines& t, int line) {
    std::string s = t.lineText(line);
    // A text written up to the last cell overwrites the CR LF. find_first_of then returns npos and
    // substr keeps the whole line.
    s = s.substr(0, s.find_first_of("\r\n"));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

void printLines(TextLines& t, const std::vector<std::string>& texts) {
    for (const std::string& s : texts)
        t.printIdx(s.c_str(), 0, 2, 0, 1, 0);
}

std::string blanks(int n) {
    return std::string(static_cast<size_t>(n), ' ');
}

TEST(TextLines, NewStoreAndClearedLine) {
    TextLines t(3, Length, Black);
    ASSERT_TRUE(t.hasStore());
    EXPECT_EQ(t.lineCount(), 1);
    EXPECT_EQ(t.character({0, 0}), 0);
    EXPECT_EQ(t.attribute({5, 0}), TextLines::NewStoreAttribute);
    t.clearLine(1);
    // Passing the length compares all 20 cells without needing a terminating 0. Columns 0 to 17
    // are blanks with attribute 1, and columns 18 and 19 hold CR LF with attribute 0.
    EXPECT_EQ(std::string(t.text(1), Length), blanks(Length - 2) + "\r\n");
    EXPECT_EQ(t.attributes(1)[0], 1);
    EXPECT_EQ(t.attributes(1)[Length - 3], 1);
    EXPECT_EQ(t.attributes(1)[Length - 2], 0);
    EXPECT_EQ(t.attributes(1)[Length - 1], 0);
    // A requested length of 5000 is cut down to the maximum.
    EXPECT_EQ(TextLines(2, 5000, Black).lineLength(), TextLines::MaxLineLength);
}

TEST(TextLines, RingKeepsTheLastLines) {
    struct Case {
        int prints;
        int count;
        int ringStart;
        const char* line0;
        const char* last;
    };
    // One empty line exists before the first print, so N prints fill the ring
    // and the (N + 1)th drops the first printed line.
    const Case cases[] = {
        {1, 2, 0, "", "p1"},   {3, 4, 0, "", "p3"},   {4, 4, 1, "p1", "p4"},
        {5, 4, 2, "p2", "p5"}, {9, 4, 2, "p6", "p9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prints);
        TextLines t(4, Length, Black);
        for (int i = 1; i <= c.prints; ++i)
            t.printIdx(("p" + std::to_string(i)).c_str(), 0, 2, 0, 1, 0);
        EXPECT_EQ(t.lineCount(), c.count);
        EXPECT_EQ(t.ringStart(), c.ringStart);
        EXPECT_EQ(shown(t, 0), c.line0);
        EXPECT_EQ(shown(t, t.lineCount() - 1), c.last);
    }
}

TEST(TextLines, TextIsCutAtTheLineEnd) {
    struct Case {
        const char* name;
        int column;
        std::string text;
        int written;
    };
    // The count returned is the smaller of the text length and 20 - column. At column 17 "abcdef"
    // has three cells left, so "abc" is written, over the CR LF too. A column outside 0 to 19
    // writes nothing.
    const Case cases[] = {
        {"fits", 2, "abc", 3},
        {"longer than the line", 0, std::string(30, 'x'), Length},
        {"cut at L - column", Length - 3, "abcdef", 3},
        {"column at the end", Length, "abc", 0},
        {"column beyond", Length + 5, "abc", 0},
        {"negative column", -1, "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLines t(2, Length, Black);
        t.newLine();
        std::string before(t.text(t.slotOf(1)), Length);
        EXPECT_EQ(t.writeLast(c.text.c_str(), c.column, 0x35), c.written);
        std::string after(t.text(t.slotOf(1)), Length);
        // substr throws when its start lies beyond the string, as column 25 would in 20 cells, so
        // the text is compared by column only when something was written.
        if (c.written > 0) {
            EXPECT_EQ(after.substr(c.column, c.written), c.text.substr(0, c.written));
            EXPECT_EQ(t.attribute({c.column + c.written - 1, 1}), 0x35);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST(TextLines, PrintSetsBackgroundAndForegroundNibbles) {
    TextLines t(2, Length, Black);
    t.printIdx("ab", 3, 4, 9, 1, 0);
    // Background 9 goes into the high nibble and foreground 4 into the low one, giving 0x94. "ab"
    // covers columns 3 and 4, so column 5 still has the attribute of a cleared cell.
    EXPECT_EQ(t.attribute({3, 1}), 0x94);
    EXPECT_EQ(t.attribute({4, 1}), 0x94);
    EXPECT_EQ(t.attribute({5, 1}), TextLines::ClearedAttribute);
}

TEST(TextLines, ColorIndexTakesTheNearestEntry) {
    struct Case {
        const char* name;
        uint32_t background;
        uint32_t colour;
        int index;
    };
    // Entry 0 is the store's own background and takes part in the search, which is why each case
    // builds its own store. On equal distance the lower index wins, so a background equal to red
    // hides entry 1. The high byte of the colour does not count.
    const Case cases[] = {
        {"background", rgb(10, 20, 30), rgb(10, 20, 30), 0},
        {"background equal to red wins the tie", rgb(255, 0, 0), rgb(255, 0, 0), 0},
        {"black background equal to entry 13", Black, Black, 0},
        {"exact red", Black, rgb(255, 0, 0), 1},
        {"near red", Black, rgb(240, 20, 10), 1},
        {"exact entry 15", Black, rgb(50, 128, 168), 15},
        {"white", Black, rgb(250, 250, 250), 12},
        {"tie between 7 and 8 takes 7", Black, rgb(160, 160, 160), 7},
        {"palette flag ignored", Black, 0x02000000u | rgb(0, 0, 255), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLines t(2, Length, c.background);
        EXPECT_EQ(t.colorIndex(c.colour), c.index);
    }
    TextLines t(2, Length, Black);
    // Only entry 0 changes with the background; entry 1 stays red. paletteEntry carries the
    // 0x02000000 flag, paletteColor returns the colour without it.
    t.setBackground(rgb(1, 2, 3));
    EXPECT_EQ(t.paletteEntry(0), 0x02000000u | rgb(1, 2, 3));
    EXPECT_EQ(t.paletteColor(0), rgb(1, 2, 3));
    EXPECT_EQ(t.paletteEntry(1), 0x02000000u | rgb(255, 0, 0));
}

TEST(TextLines, DragAcrossLinesCopiesWithCrLf) {
    // "hello world" on line 1 and "second line" on line 2; from 'w' to the
    // blank after "second", in both directions.
    struct Case {
        const char* name;
        TextCell from;
        TextCell to;
    };
    const Case cases[] = {
        {"forward", {6, 1}, {5, 2}},
        {"backward", {5, 2}, {6, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLines t(8, Length, Black);
        printLines(t, {"hello world", "second line"});
        t.beginDrag(c.from);
        t.dragTo(c.to);
        // The cleared line's blanks up to its CR LF belong to the first line.
        EXPECT_EQ(t.selectedText(), "world" + blanks(Length - 2 - 11) + "\r\nsecond");
        EXPECT_TRUE(t.isSelected({6, 1}));
        EXPECT_FALSE(t.isSelected({5, 1}));
        EXPECT_FALSE(t.isSelected({6, 2}));
        // Removing the highlight brings back the attributes from before the drag: 2 where text was
        // printed, 1 on the cleared blanks behind its 11 characters.
        t.removeHighlight();
        EXPECT_EQ(t.attribute({6, 1}), 2);
        EXPECT_EQ(t.attribute({12, 1}), 1);
        EXPECT_EQ(t.attribute({0, 2}), 2);
    }
}

// Extending includes the cell under the pointer, pulling back releases it. From column 7 back to 4
// only columns 2 and 3 stay marked, although the selection's end reads column 4.
TEST(TextLines, DragExtendsAndPullsBack) {
    TextLines t(4, Length, Black);
    printLines(t, {"abcdefghij"});
    t.beginDrag({2, 1});
    t.dragTo({2, 1}); // the first move within the pressed cell marks it
    EXPECT_EQ(t.selectedText(), "c");
    t.dragTo({5, 1});
    EXPECT_EQ(t.selectedText(), "cdef");
    t.dragTo({7, 1});
    EXPECT_EQ(t.selectedText(), "cdefgh");
    t.dragTo({4, 1}); // back: the cells beyond the new end are released
    EXPECT_EQ(t.selectedText(), "cd");
    EXPECT_EQ(t.selection().end, (TextCell{4, 1}));
    t.dragTo({4, 1}); // the same cell changes nothing
    EXPECT_EQ(t.selectedText(), "cd");
}

TEST(TextLines, UnselectedGapsBecomeOneCrLf) {
    // Lines built as pairs have no CR LF: their end is an unselected gap.
    TextLines t(4, Length, Black);
    // The second text starts one cell after the first: "ab" fills columns 0 and 1, "cd" columns 3
    // and 4. The blank between them already has the second attribute, and column 5 keeps the
    // cleared one.
    t.addLinePair("ab", "cd", 0x03, 0x05);
    t.addLinePair("ef", "gh", 0x03, 0x05);
    EXPECT_EQ(t.lineText(1), "ab cd");
    EXPECT_EQ(t.attribute({1, 1}), 0x03);
    EXPECT_EQ(t.attribute({2, 1}), 0x05);
    EXPECT_EQ(t.attribute({4, 1}), 0x05);
    EXPECT_EQ(t.attribute({5, 1}), 1);
    t.beginDrag({3, 1});
    t.dragTo({1, 2});
    EXPECT_EQ(t.selectedText(), "cd\r\nef");
}

TEST(TextLines, OneCellSelection) {
    TextLines t(4, Length, Black);
    printLines(t, {"xyz"});
    // A press only notes the start cell; the first move, even within that cell, marks it.
    t.beginDrag({1, 1});
    EXPECT_EQ(t.selectedText(), ""); // pressed but not yet marked
    t.dragTo({1, 1});
    EXPECT_EQ(t.selectedText(), "y");
    t.removeHighlight();
    EXPECT_FALSE(t.isSelected({1, 1}));
}

TEST(TextLines, WordDoubleClick) {
    struct Case {
        const char* name;
        int column;
        const char* word;
    };
    // Letters, digits and the underscore make up a word, so a click on column 8 takes columns 6 to
    // 11. The text has 19 characters, and the 30-cell line leaves blanks behind it for the click
    // on column 22.
    const Case cases[] = {
        {"inside a word with digit and underscore", 8, "beta_2"},
        {"first cell of the line", 0, "alpha"},
        {"last letter of a word", 4, "alpha"},
        {"punctuation", 12, ""},
        {"blank", 5, ""},
        {"blanks behind the text", 22, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLines t(4, 30, Black);
        printLines(t, {"alpha beta_2, gamma"});
        t.beginDrag({0, 1});
        t.dragTo({2, 1}); // an earlier selection goes
        t.selectWord({c.column, 1});
        EXPECT_EQ(t.selectedText(), c.word);
        // Column 0 was part of the earlier drag, so it may be selected now only if "alpha" is the
        // word clicked.
        EXPECT_FALSE(t.isSelected({0, 1}) && std::string(c.word) != "alpha");
    }
}

TEST(TextLines, SelectionFollowsTheRingWrap) {
    TextLines t(3, Length, Black);
    printLines(t, {"one", "two"});
    t.beginDrag({0, 1});
    t.dragTo({1, 2});
    EXPECT_EQ(t.selectedText(), "one" + blanks(Length - 2 - 3) + "\r\ntw");
    t.newLine(); // "one" is now line 0
    EXPECT_EQ(t.selection().end, (TextCell{1, 1}));
    EXPECT_EQ(t.selectedText(), "one" + blanks(Length - 2 - 3) + "\r\ntw");
}

TEST(TextLines, SavedTextHoldsEveryLineInOrderAfterTheWrap) {
    TextLines t(3, 8, Black);
    printLines(t, {"a", "b", "c", "d"}); // ring start is now 2
    ASSERT_EQ(t.ringStart(), 2);
    // Each 8-cell line is saved as its six text cells and a single LF in place of the CR LF.
    EXPECT_EQ(t.savedText(), "b     \nc     \nd     \n");
    TextLines fresh(3, 8, Black);
    EXPECT_EQ(fresh.savedText(), "      \n"); // 0 characters are saved as blanks
}

TEST(TextLines, ResetLeavesOneClearedLine) {
    TextLines t(3, Length, Black);
    // Three prints after the empty line overflow the three slots, so reset has a moved ring start
    // to put back to 0.
    printLines(t, {"a", "b", "c"});
    t.reset();
    EXPECT_EQ(t.lineCount(), 1);
    EXPECT_EQ(t.ringStart(), 0);
    EXPECT_EQ(shown(t, 0), "");
}

class ShowTextFile : public ::testing::Test {
  protected:
    // Writes the content to a file, opens it again for reading and prints it with foreground 6. It
    // returns what showTextFile returns, which the cases below expect to be the size of the whole
    // file even when the limit stops the output early.
    long long show(const std::string& content, size_t limit, const char* marker, int column, TextLines& t,
                   int& found) {
        std::string path = dir.path() + "/file.txt";
        EXPECT_TRUE(plat::writeFileAtomic(path, content));
        plat::RawFile f = plat::RawFile::openRead(path);
        return showTextFile(f, t, 6, limit, marker, column, &found);
    }
    std::vector<std::string> printed(const TextLines& t) {
        std::vector<std::string> out;
        for (int i = 1; i < t.lineCount(); ++i)
            out.push_back(shown(t, i));
        return out;
    }
    test::TempDir dir;
};

TEST_F(ShowTextFile, Cases) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string content;
        size_t limit;
        const char* marker;
        int column;
        Lines lines;
        int foreground;
        int found;
    };
    // With a limit of 10, "first" and its CR LF take 7 bytes and leave "sec". A line of 26 letters
    // breaks into 19 and 7 at column 0, but into 10, 10 and 6 at column 10, where ten cells
    // remain. Empty lines are not printed. A marker found within the limit turns the foreground to
    // 1 from the first line on, although it stands in the second.
    const Case cases[] = {
        {"CR LF lines", "one\r\ntwo\r\n\r\nthree", 100, nullptr, 0, {"one", "two", "three"}, 6, 0},
        {"LF lines", "one\ntwo\n", 100, nullptr, 0, {"one", "two"}, 6, 0},
        {"byte limit", "first\r\nsecond\r\nthird", 10, nullptr, 0, {"first", "sec"}, 6, 0},
        {"long line continues",
         "abcdefghijklmnopqrstuvwxyz",
         100,
         nullptr,
         0,
         {"abcdefghijklmnopqrs", "tuvwxyz"},
         6,
         0},
        {"column cuts the pieces",
         "abcdefghijklmnopqrstuvwxyz",
         100,
         nullptr,
         10,
         {blanks(10) + "abcdefghij", blanks(10) + "klmnopqrst", blanks(10) + "uvwxyz"},
         6,
         0},
        {"marker found", "ok\r\nError: bad\r\n", 100, "Error", 0, {"ok", "Error: bad"}, 1, 1},
        {"marker beyond the limit", "ok\r\nError: bad\r\n", 4, "Error", 0, {"ok"}, 6, 0},
        {"empty marker", "ok", 100, "", 0, {"ok"}, 6, 0},
        {"0 byte ends a line", std::string("ab\0cd", 5), 100, nullptr, 0, {"ab", "cd"}, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLines t(20, Length, Black);
        // The start value -1 differs from both results, so a call that leaves found unset fails
        // the check.
        int found = -1;
        EXPECT_EQ(show(c.content, c.limit, c.marker, c.column, t, found),
                  static_cast<long long>(c.content.size()));
        EXPECT_EQ(printed(t), c.lines);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(t.attribute({c.column, 1}) & 0x0F, c.foreground);
    }
}

// found is set to 0 even when there is nothing to search.
TEST_F(ShowTextFile, EmptyFilePrintsNothing) {
    TextLines t(4, Length, Black);
    int found = -1;
    EXPECT_EQ(show("", 100, "x", 0, t, found), 0);
    EXPECT_EQ(t.lineCount(), 1);
    EXPECT_EQ(found, 0);
}

} // namespace
