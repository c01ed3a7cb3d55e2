// The watch windows' rules without a window: array rows and columns, axes
// rows, columns and widths, and the checks of the array dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/xnr_database.h"
#include "mainwin/watch_logic.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"

TEST(WatchLogic, ArrayRowsScrollAndColumns) {
    // The numbers fit 47 fixed pixels plus 17 per row: the spare 5 pixels give no partial row, and
    // a height of 20, short of the fixed part, gives 0 instead of a negative count.
    EXPECT_EQ(arrayVisibleRows(47 + 17 * 10 + 5), 10);
    EXPECT_EQ(arrayVisibleRows(20), 0);
    // Both results fit a division by 16 that drops the fraction: 120 / 16 = 7.5 gives 7, and -240
    // / 16 gives -15. Dividing by the 17-pixel row height would turn the second into -14.
    EXPECT_EQ(arrayWheelRows(120), 7);
    EXPECT_EQ(arrayWheelRows(-240), -15);
    struct Case {
        // The first visible row stays within 0 and count - rows, so 95 of 100 with 10 rows becomes
        // 90. With 5 elements in 10 rows that upper limit is -5, and the result must still be 0.
        int first, count, rows, expected;
    } cases[] = {{-7, 100, 10, 0}, {95, 100, 10, 90}, {50, 100, 10, 50}, {3, 5, 10, 0}, {7, 100, 10, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(arrayClampFirst(c.first, c.count, c.rows), c.expected);
    }
    // A new column goes right after the selected one, capped at the column count. With nothing
    // selected (-1) it goes to 1 if columns exist, as if column 0 were selected, and to 0 in an
    // empty window.
    EXPECT_EQ(arrayInsertIndex(-1, 0), 0);
    EXPECT_EQ(arrayInsertIndex(-1, 3), 1);
    EXPECT_EQ(arrayInsertIndex(1, 3), 2);
    EXPECT_EQ(arrayInsertIndex(5, 3), 3);
    // Columns start at x = 85 and are 158 wide. Positions left of the first or right of the last
    // column give -1, so a caller must test for that before indexing.
    EXPECT_EQ(arrayColumnAt(84, 3), -1);
    EXPECT_EQ(arrayColumnAt(85, 3), 0);
    EXPECT_EQ(arrayColumnAt(85 + 158 * 2 + 1, 3), 2);
    EXPECT_EQ(arrayColumnAt(85 + 158 * 3 + 1, 3), -1);
    // Deleting column 2 of 3 selects the column now at its place, or the last.
    EXPECT_EQ(arraySelectedAfterDelete(2, 900, 2), 1);
    EXPECT_EQ(arraySelectedAfterDelete(0, 900, 2), 0);
    EXPECT_EQ(arraySelectedAfterDelete(1, 900, 2), 1);
}

TEST(WatchLogic, AxesRowsAndWidths) {
    // The new name takes the next index. A hex index is understood but written back in decimal, so
    // 0x10 becomes 17; a name without an index gives an empty string.
    EXPECT_EQ(axesInsertedName("pos[3]"), "pos[4]");
    EXPECT_EQ(axesInsertedName("pos[0x10]"), "pos[17]");
    EXPECT_EQ(axesInsertedName("pos"), "");
    // Just the repeats are flagged, the first occurrence stays false. The comparison is
    // case-sensitive, as the "a" and "A" rows show.
    EXPECT_EQ(axesDuplicateRows({"a", "b", "a", "c", "b"}),
              (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(axesDuplicateRows({"a", "A"}), (std::vector<bool>{false, false}));

    const int frame = 8;
    int name = 240;
    std::vector<int32_t> widths{180, 180, 180};
    // The calls build on each other's result. The right-edge message resizes the given column and
    // holds it between frame + 15 and frame + 200, here 23 and 208.
    axesApplySizing(AxesSizeRightMessage, -500, 1, frame, name, widths);
    EXPECT_EQ(widths[1], frame + 15);
    axesApplySizing(AxesSizeRightMessage, 500, 1, frame, name, widths);
    EXPECT_EQ(widths[1], frame + 200);
    // A left edge belongs to the column before it, so dragging column 2 by -30 takes column 1 from
    // 208 to 178.
    axesApplySizing(AxesSizeLeftMessage, -30, 2, frame, name, widths);
    EXPECT_EQ(widths[1], frame + 170);
    // Column 0 has no column to its left, so its left edge resizes the name column, held between
    // 70 and 240.
    axesApplySizing(AxesSizeLeftMessage, -500, 0, frame, name, widths);
    EXPECT_EQ(name, 70);
    axesApplySizing(AxesSizeLeftMessage, 900, 0, frame, name, widths);
    EXPECT_EQ(name, 240);
    axesApplySizing(AxesSizeRightMessage, 10, 7, frame, name, widths); // no such column: nothing
    EXPECT_EQ(widths, (std::vector<int32_t>{180, frame + 170, 180}));
}

TEST(WatchLogic, AxesColumnsForAllAxesAndSlaves) {
    test::TempDir dir;
    const std::string root = dir.path() + "/db/";
    using xnrfix::varLine;
    // Slave 0 has no p_i_g variable at all. Slave 1 has two with a prefix in front, plus p_i_gx,
    // which must not count because the text after p_i_g spoils the match.
    xnrfix::writeLines(root + "system.xnr", {"A 0", "B 1"}, false);
    xnrfix::writeLines(root + "A/A.vrs", {varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1)},
                       false);
    xnrfix::writeLines(
        root + "B/B.vrs",
        xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                             varLine("x1p_i_g", 0x2100, 4, 1), varLine("x2p_i_g", 0x2104, 4, 1),
                             varLine("p_i_gx", 0x2108, 4, 1)}),
        false);
    XnrDataBase db(root);
    const std::vector<WxiColumn> axes = axesColumnsForAllAxes(db);
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].prefix, "x1");
    EXPECT_EQ(axes[0].slave, 1);
    EXPECT_EQ(axes[1].prefix, "x2");
    // The slave list has one column per slave whatever its variables, with no prefix, so slave 0
    // appears here though it gave no axis column.
    const std::vector<WxiColumn> slaves = axesColumnsForAllSlaves(db);
    ASSERT_EQ(slaves.size(), 2u);
    EXPECT_EQ(slaves[1].slave, 1);
    EXPECT_EQ(slaves[1].prefix, "");
}

TEST(WatchLogic, DialogChecks) {
    // An index out of range is still returned as typed, with a note beside it; the function does
    // not clamp it.
    GoToResult g = goToIndex("500", 100, "arr");
    EXPECT_EQ(g.first, 500);
    EXPECT_EQ(g.note, "Note: index=500 is out of range 0...99 of 'arr'");
    g = goToIndex("0x10", 100, "arr");
    EXPECT_EQ(g.first, 16);
    EXPECT_EQ(g.note, "");

    // With 10 elements, a full clear or a full range yields 0 to 9. Otherwise From is checked
    // first and To is then checked against From, which is why 5 and 3 report the range 5...9 and
    // not 0...9.
    struct Case {
        int mode, rangeMode;
        const char *from, *to;
        bool ok;
        int low, high;
        const char* error;
    } cases[] = {
        {0, 1, "5", "3", true, 0, 9, ""}, // "Clear all" ignores From and To
        {1, 0, "5", "3", true, 0, 9, ""},
        {1, 1, "5", "3", false, 0, 0, "Upper index =3, is out of range 5...9"},
        {1, 1, "-1", "3", false, 0, 0, "Lower index =-1, is out of range 0...9"},
        {1, 1, "2", "10", false, 0, 0, "Upper index =10, is out of range 2...9"},
        {1, 1, "0x2", " 7", true, 2, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.to);
        SetClearRecord r;
        r.mode = c.mode;
        r.rangeMode = c.rangeMode;
        r.from = c.from;
        r.to = c.to;
        const SetClearRange range = setClearRange(r, 10);
        EXPECT_EQ(range.ok, c.ok);
        EXPECT_EQ(range.error, c.error);
        if (c.ok) {
            EXPECT_EQ(range.low, c.low);
            EXPECT_EQ(range.high, c.high);
        }
    }
    // Decimals lose their fraction toward zero, and a negative value keeps its two's complement
    // bits: "-2.7" becomes 0xFFFFFFFE.
    EXPECT_EQ(setClearIntegerValue("0x10"), 16u);
    EXPECT_EQ(setClearIntegerValue("0XfFfFfFfF"), 0xFFFFFFFFu);
    EXPECT_EQ(setClearIntegerValue("-2.7"), static_cast<uint32_t>(-2));
    EXPECT_EQ(setClearIntegerValue("12.9"), 12u);
    // The line of dashes is capped: 200 still gives 74 dashes, 84 characters with the word, while
    // 12 gives two.
    EXPECT_EQ(setClearProcessingText(200), "Processing" + std::string(74, '-'));
    EXPECT_EQ(setClearProcessingText(12), "Processing--");

    // A dialog saved off-screen opens inside the work area.
    int x = 5000, y = -300;
    watchDialogInWorkArea(x, y, 380, 165, 0, 0, 1920, 1040);
    EXPECT_EQ(x, 1920 - 380);
    EXPECT_EQ(y, 0);
}
