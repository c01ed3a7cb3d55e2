// The drawn lists as windows: keys, notifications and their pixels.
#include "toolkit/ui/list_box.h"

#include <gtest/gtest.h>

#include <string>

#include "owner_window.h"

namespace {

using dlgtest::extendedKey;
using dlgtest::OwnerWindow;

// Tests the two drawn list windows by sending them keys, characters and clicks, then checking the
// current row, the owner's message record and the pixels of the backing store. The ListBox tests
// share a fixture with twelve rows, while the ListCol tests build their own small lists. Messages
// meant for the owner are waited for before they are counted.
constexpr unsigned Notify = 5024;
constexpr int ListScanUp = 0x48, ListScanDown = 0x50, ScanPageDown = 0x51, ScanDelete = 0x53, ScanLeft = 0x4B;

// The owner is declared before the list, so it outlives it. The twelve texts differ from each
// other, because setting an equal text would move a row instead of adding one.
struct PlainList : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(list.create("lbwin", {10, 30, 160, 30 + 5 * 13 + 3}, &owner, Notify));
        for (int i = 0; i < 12; ++i)
            list.setRow(i, ("row " + std::to_string(i)).c_str());
        list.moveWindow({0, 0, 150, 5 * 13 + 3 + 20}, false);
        list.show(plat::SwShow);
        plat::processEvents();
    }
    // wParam stays 0, so these tests also show that the list goes by the scan code in lParam.
    void key(int scan) { list.sendMessage(plat::WmKeyDown, 0, extendedKey(scan)); }

    OwnerWindow owner;
    ListBox list{0, 20, ListLightBlue, 40};
};

// Ten presses are more than twelve rows need, so the later ones run against the end. There the
// view stops with its last page full, and the current row still goes on to row 11.
TEST_F(PlainList, PageDownAtTheEndMakesTheLastRowCurrent) {
    ASSERT_GT(list.visibleRows(), 0);
    for (int i = 0; i < 10; ++i)
        key(ScanPageDown);
    EXPECT_EQ(list.firstRow(), list.count() - list.visibleRows());
    EXPECT_EQ(list.getCurrent(), list.count() - 1);
}

// Up from row 0 leaves the list without a current row (-1), and a further Up keeps it so. Down
// from -1 enters at row 0, whereas Down on the last row stays put.
TEST_F(PlainList, ArrowKeysMoveTheCurrentRow) {
    list.setCurrent(1);
    key(ListScanUp);
    EXPECT_EQ(list.getCurrent(), 0);
    key(ListScanUp); // from row 0: no current row
    EXPECT_EQ(list.getCurrent(), -1);
    key(ListScanUp);
    EXPECT_EQ(list.getCurrent(), -1);
    key(ListScanDown);
    EXPECT_EQ(list.getCurrent(), 0);
    list.select(11);
    key(ListScanDown); // no row below the last
    EXPECT_EQ(list.getCurrent(), 11);
}

TEST_F(PlainList, DeleteKeyOnlyWhenAllowed) {
    list.select(11);
    list.deleteKey = 0;
    key(ScanDelete);
    EXPECT_EQ(list.count(), 12);
    list.deleteKey = 1;
    key(ScanDelete);
    EXPECT_EQ(list.count(), 11);
    // Row 11 was current and is gone, so the current index moves back to 10, the new last row.
    EXPECT_EQ(list.getCurrent(), 10); // kept inside the rows
}

TEST_F(PlainList, EnterAndClickNotifyTheOwnerEscapeHides) {
    list.sendMessage(plat::WmChar, 13, 0);
    // Enter and the click each send one notification, hence the wait for two.
    list.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(5, 5));
    ASSERT_TRUE(owner.waitFor(Notify, 2));
    EXPECT_EQ(owner.countOf(Notify), 2);
    list.sendMessage(plat::WmChar, 27, 0);
    EXPECT_FALSE(list.isVisible());
}

TEST_F(PlainList, CurrentRowIsDrawnInItsColours) {
    list.select(2);
    list.updateWindow();
    plat::Bitmap b = list.backingStore();
    // One pixel line below the top of row 2; subtracting a row height in the loop gives the same
    // line of row 1, which is not current.
    int y = ListBox::TopMargin + 2 * list.rowHeight() + 1;
    int current = 0, other = 0;
    for (int x = ListBox::LeftMargin; x < ListBox::LeftMargin + 6 * 8; ++x) {
        current += b.pixel(x, y) == ListCurrentBackground || b.pixel(x, y) == ListCurrentText;
        other += b.pixel(x, y - list.rowHeight()) == ListLightBlue;
    }
    // Across six character cells of 8 pixels, each of the 48 pixels must have the current row's
    // background or text colour, with no plain background left between.
    EXPECT_EQ(current, 6 * 8);
    EXPECT_GT(other, 0);
}

TEST(ListColTest, PrefixIsGreyAndRowsKeepTheirColours) {
    OwnerWindow owner;
    ListCol list(ListLightBlue, 10, 40, false);
    list.prefixLength = 3;
    ASSERT_TRUE(list.Create("lbwin", {0, 0, 200, 80}, &owner, Notify, plat::WsPopup));
    list.addRow("ab:red", plat::rgb(200, 0, 0));
    list.addRow("cd:green", plat::rgb(0, 150, 0));
    // With no current row both rows are drawn in their own colours, which the pixel counts below
    // depend on.
    list.selectRow(-1);
    list.show(plat::SwShow);
    list.updateWindow();
    plat::Bitmap b = list.backingStore();
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        int top = ListBox::TopMargin + row * ListCol::RowHeight;
        int x0 = ListBox::LeftMargin + ListCol::TextX;
        plat::Colorref own = row == 0 ? plat::rgb(200, 0, 0) : plat::rgb(0, 150, 0);
        int grey = 0, ownInPrefix = 0, ownAfter = 0;
        for (int y = top; y < top + ListCol::RowHeight; ++y) {
            // Characters are 8 pixels wide, so the three of the prefix ("ab:") cover the first 24
            // pixels and the loop after this one covers the next three characters.
            for (int x = x0; x < x0 + 3 * 8; ++x) {
                grey += b.pixel(x, y) == plat::rgb(128, 128, 128);
                ownInPrefix += b.pixel(x, y) == own;
            }
            for (int x = x0 + 3 * 8; x < x0 + 6 * 8; ++x)
                ownAfter += b.pixel(x, y) == own;
        }
        EXPECT_GT(grey, 0);
        EXPECT_EQ(ownInPrefix, 0);
        EXPECT_GT(ownAfter, 0);
    }
    // Kept rows: the Delete key goes to the owner's field instead.
    list.sendMessage(plat::WmKeyDown, plat::VkDelete, extendedKey(ScanDelete));
    EXPECT_EQ(list.count(), 2);
    EXPECT_TRUE(owner.waitFor(plat::WmKeyDown));
}

TEST(ListColTest, KeysMoveTheCurrentRowAndTellTheOwner) {
    OwnerWindow owner;
    ListCol list(ListLightBlue, 10, 40, true);
    list.prefixLength = 2;
    ASSERT_TRUE(list.Create("lbwin", {0, 0, 200, 80}, &owner, Notify, plat::WsPopup));
    for (const char* t : {"a", "b", "c"})
        list.addRow(t, 0);
    list.selectRow(-1);
    list.sendMessage(plat::WmKeyDown, plat::VkUp, extendedKey(ListScanUp)); // none current: last visible row
    EXPECT_EQ(list.getCurrent(), 2);
    EXPECT_EQ(list.hoverRow(), 2);
    list.sendMessage(plat::WmKeyDown, plat::VkLeft, extendedKey(ScanLeft));
    list.sendMessage(plat::WmChar, 'x', 0);
    // The character was sent last, so once it has reached the owner the earlier messages can be
    // counted.
    ASSERT_TRUE(owner.waitFor(plat::WmChar));
    ASSERT_EQ(owner.countOf(Notify + 1), 1);
    for (const auto& r : owner.received)
        if (r.msg == Notify + 1) {
            EXPECT_EQ(r.wParam, 2u);
            EXPECT_EQ(r.lParam, 2);
        }
    // Of the two keys only Left was passed on to the owner; the list used Up itself.
    EXPECT_EQ(owner.countOf(plat::WmKeyDown), 1);
}

} // namespace
