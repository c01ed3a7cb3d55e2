// The row store of the drawn lists.
#include "toolkit/list_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the row store without any window: inserting, moving and dropping rows, cutting texts,
// colours, marks and growth. Most tests fill a store, make one change and compare the whole
// content, which this helper copies out as strings, so that a row lost or doubled elsewhere shows
// up too. Capacity, the number of rows allowed, is checked apart from the rows allocated, which
// can be more.
std::vector<std::string> rowsOf(const ListRows& rows) {
    std::vector<std::string> out;
    for (int i = 0; i < rows.count(); ++i)
        out.emplace_back(rows.row(i));
    return out;
}

// The texts must differ and fit the capacity: an equal text would move an earlier row, and an
// index at the capacity is refused, in both cases leaving fewer rows than texts.
ListRows filled(int capacity, std::initializer_list<const char*> texts) {
    ListRows rows(capacity, 16);
    int i = 0;
    for (const char* t : texts)
        rows.setRow(i++, t);
    return rows;
}

using Rows = std::vector<std::string>;

// The answer is the index where the row ended up, not the one asked for: 6 in a list of three rows
// gives 3. An equal row is taken out before it is put back, so "a" moved to 2 gives b, c, a. The
// limit for the index is the capacity, so 5 of 5 is refused although two places are free.
TEST(ListRows, SetRowInsertsMovesAndDrops) {
    struct Case {
        const char* name;
        int capacity;
        int at;
        const char* text;
        int wantIndex;
        Rows want;
    };
    const Case cases[] = {
        {"insert in the middle", 5, 1, "x", 1, {"a", "x", "b", "c"}},
        {"an equal row moves instead of doubling", 5, 0, "c", 0, {"c", "a", "b"}},
        {"an equal row moves down", 5, 2, "a", 2, {"b", "c", "a"}},
        {"a full list drops its last row", 3, 0, "x", 0, {"x", "a", "b"}},
        {"full list, equal row: nothing falls out", 3, 0, "b", 0, {"b", "a", "c"}},
        // An index past the last row used to leave undefined rows between.
        {"past the end appends, no gap", 8, 6, "x", 3, {"a", "b", "c", "x"}},
        {"negative index refused", 5, -1, "x", -1, {"a", "b", "c"}},
        {"index at the capacity refused", 5, 5, "x", -1, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListRows rows = filled(c.capacity, {"a", "b", "c"});
        EXPECT_EQ(rows.setRow(c.at, c.text), c.wantIndex);
        EXPECT_EQ(rowsOf(rows), c.want);
    }
}

// A width of 6 holds five characters and the terminator, and a null text is stored as an empty
// row. "abcdeXYZ" is cut to "abcde", which equals row 0, so that row moves to 1 and the empty one
// moves up.
TEST(ListRows, TextIsCutToTheRowWidth) {
    ListRows rows(4, 6);
    rows.setRow(0, "abcdefghij");
    rows.setRow(1, nullptr);
    EXPECT_EQ(rowsOf(rows), (Rows{"abcde", ""}));
    // The cut text is what counts as equal.
    EXPECT_EQ(rows.setRow(1, "abcdeXYZ"), 1);
    EXPECT_EQ(rowsOf(rows), (Rows{"", "abcde"}));
}

// getRow gives the whole row and getText the part before the first space. Both strings start as
// "junk" to show that a bad index empties them as well as answering -1.
TEST(ListRows, GetRowAndGetText) {
    ListRows rows = filled(4, {"pos_err 12", "single"});
    struct Case {
        int i;
        int want;
        const char* row;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "pos_err 12", "pos_err"}, {1, 1, "single", "single"}, {2, -1, "", ""}, {-1, -1, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i);
        std::string row = "junk", text = "junk";
        EXPECT_EQ(rows.getRow(c.i, row), c.want);
        EXPECT_EQ(rows.getText(c.i, text), c.want);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(text, c.text);
    }
}

TEST(ListRows, CurrentFindAndClear) {
    ListRows rows = filled(4, {"a", "b"});
    EXPECT_EQ(rows.getCurrent(), 0);
    // An index outside the rows is not clamped to the last row; it leaves none current.
    rows.setCurrentRow(5);
    EXPECT_EQ(rows.getCurrent(), -1);
    EXPECT_EQ(rows.find("b"), 1);
    EXPECT_EQ(rows.find("z"), -1);
    rows.clear();
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(rows.getCurrent(), -1);
    EXPECT_EQ(rows.row(0), nullptr);
}

// A full list normally makes room by dropping its last row, which kept rows forbid, so a new text
// is refused. An equal row is not moved either: asking for "b" at 0 answers 1, where it already
// is.
TEST(ListRows, KeptRowsRefuseDeletion) {
    ListRows rows(2, 8);
    rows.setDeletable(false);
    EXPECT_EQ(rows.addRow("a", 0x11), 0);
    EXPECT_EQ(rows.addRow("b", 0x22), 1);
    EXPECT_EQ(rows.addRow("c", 0x33), -1); // full: nothing added
    EXPECT_FALSE(rows.deleteRow(0));
    EXPECT_EQ(rows.setRow(0, "c"), -1); // full and nothing may fall out
    EXPECT_EQ(rows.setRow(0, "b"), 1);  // already there: stays put
    EXPECT_EQ(rowsOf(rows), (Rows{"a", "b"}));
}

TEST(ListRows, ColoursFollowTheirRows) {
    ListRows rows(4, 8);
    rows.addRow("a", 1);
    rows.addRow("b", 2);
    rows.addRow("c", 3);
    ASSERT_TRUE(rows.deleteRow(0));
    EXPECT_EQ(rows.colour(0), 2u);
    EXPECT_EQ(rows.colour(1), 3u);
    // Inserting shifts the colours along with the rows: "x" starts with colour 0 and "b" takes its
    // 2 along to row 1.
    rows.setRow(0, "x");
    EXPECT_EQ(rows.colour(0), 0u);
    EXPECT_EQ(rows.colour(1), 2u);
}

// Capacity becomes exactly what was asked, while the allocation is rounded up to a full hundred:
// 150 gives 200. Going from 120 to 180 stays within 200, and going from 180 down to 90 shrinks it
// to 100.
TEST(ListRows, GrowthInBlocksOfHundred) {
    struct Case {
        int from;
        int to;
        int wantAllocated;
        bool reallocates;
    };
    const Case cases[] = {
        {100, 150, 200, true}, {120, 180, 200, false}, {100, 100, 100, false},
        {150, 250, 300, true}, {180, 90, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ListRows rows(100, 8);
        rows.growInBlocks(c.from);
        int before = rows.allocatedRows();
        rows.growInBlocks(c.to);
        EXPECT_EQ(rows.capacity(), c.to);
        EXPECT_EQ(rows.allocatedRows(), c.wantAllocated);
        EXPECT_EQ(rows.allocatedRows() != before, c.reallocates);
    }
    // A small list growing inside its first block still gets room for every row.
    ListRows small(10, 8);
    // 10 and 50 lie in the same block of a hundred, but only the allocation itself tells whether
    // 50 rows fit.
    small.growInBlocks(50);
    EXPECT_GE(small.allocatedRows(), 50);
}

TEST(ListRows, GrownListKeepsRowsAndTakesMore) {
    ListRows rows(100, 8);
    for (int i = 0; i < 100; ++i)
        rows.setRow(i, std::to_string(i).c_str());
    rows.growInBlocks(150);
    // The indices from 100 up are accepted only because the capacity has grown; before that they
    // would answer -1.
    for (int i = 100; i < 150; ++i)
        EXPECT_EQ(rows.setRow(i, std::to_string(i).c_str()), i);
    EXPECT_EQ(rows.count(), 150);
    EXPECT_STREQ(rows.row(0), "0");
    EXPECT_STREQ(rows.row(149), "149");
    // growExact does not round up to a block: 20 rows are allocated, not 100.
    rows.growExact(20); // shrinking drops the rows beyond
    EXPECT_EQ(rows.count(), 20);
    EXPECT_EQ(rows.allocatedRows(), 20);
    EXPECT_STREQ(rows.row(19), "19");
}

// Marks go by capacity and not by rows: this list has none, yet mark 2 of 4 can be set. Index 9
// lies outside, so writing it does nothing and reading it gives 0.
TEST(ListRows, MarksAreAllocatedOnFirstUse) {
    ListRows rows(4, 8);
    EXPECT_FALSE(rows.hasMarks());
    EXPECT_EQ(rows.mark(2), 0);
    rows.setMark(2, 1);
    rows.setMark(9, 1); // outside: ignored
    EXPECT_TRUE(rows.hasMarks());
    EXPECT_EQ(rows.mark(2), 1);
    EXPECT_EQ(rows.mark(9), 0);
}

} // namespace
