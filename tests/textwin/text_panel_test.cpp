// The text panel: one selected line moved by keys, clicks and scrollToLine,
// the highlight renewed after a rewrite, and the pointer in the margin.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "toolkit/ui/text_panel.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

// Window messages are sent to a small TEXTP subclass, and the selected line, the view position and
// the cell attributes are read back. The fixture shows 5 rows of 20 printed lines, so the first
// visible line can be 0 to 15. A selected line is recognised by the highlight in the background
// nibble of its cells, which is separate from the selectedLine number: either can change without
// the other.
constexpr plat::Colorref White = plat::rgb(255, 255, 255);
constexpr int Rows = 5;
constexpr int Lines = 20;
// Key data holds the repeat count in the low word, the scan code in bits 16 to 23 and the
// extended-key flag in bit 24. 0x01480001 is thus scan code 0x48, extended, pressed once.
constexpr plat::LParam KeyUp = 0x01480001;
constexpr plat::LParam KeyDown = 0x01500001;
constexpr plat::LParam KeyPageDown = 0x01510001;

// The input hooks do nothing except for the shift handler, which records the scan codes it gets.
// One ring slot can be made unselectable to test lines without a highlight.
class PickList : public TEXTP {
  public:
    PickList() : TEXTP(50, White, 40) {}
    // The window is destroyed while this class still exists, so that messages sent on the way
    // still reach its overrides. From the base destructor they no longer would.
    ~PickList() override { destroy(); }
    void createCaret(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
    // The argument is a ring slot, not a line number. The default of -1 matches no slot, so every
    // line can be selected.
    bool isSelectable(int slot) override { return slot != unselectableSlot; }
    void onShiftKey(int scan) override { shiftKeys.push_back(scan); }

    int unselectableSlot = -1;
    std::vector<int> shiftKeys;
};

class TextPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit();
        plat::CreateParams p;
        p.className = "tercl";
        p.style = plat::WsOverlappedWindow | plat::WsVScroll;
        p.rect = {60, 60, 400, 200};
        ASSERT_TRUE(panel.create(p));
        // Margins of 2 and 1 pixels and five rows of 12 make a client height of 63, which gives
        // the five visible rows asserted below.
        setClientSize(&panel, 10 + 5 + 8 * 40, 2 + 1 + 12 * Rows, true);
        panel.show(plat::SwShowNormal);
        plat::processEvents();
        ASSERT_EQ(panel.visibleRows(), Rows);
        // The first item is written on the empty line the store starts with and only later items
        // open a new one, so item i is line i and no extra line appears.
        for (int i = 0; i < Lines; ++i)
            panel.printIdx(("item " + std::to_string(i)).c_str(), 0, 13, 0, i > 0, 0);
        panel.sendMessage(plat::WmVScroll, plat::makeWParam(plat::SbThumbTrack, 0), 0);
        ASSERT_EQ(panel.lines().lineCount(), Lines);
        ASSERT_EQ(panel.firstLine(), 0);
    }
    int background(int line, int column = 0) { return panel.lines().attribute({column, line}) >> 4; }
    void key(plat::LParam keyData) { panel.sendMessage(plat::WmKeyDown, 0, keyData); }
    // The middle of a row: row 2 gives 2 + 24 + 6 = 32.
    int rowY(int row) { return 2 + row * 12 + 6; }
    plat::Colorref pixel(int x, int y) { return plat::plainColor(panel.backingStore().pixel(x, y)); }

    PickList panel;
};

TEST_F(TextPanel, UpAndDownKeys) {
    struct Case {
        const char* name;
        int first;    // view position before
        int selected; // selected line before
        plat::LParam key;
        int wantSelected;
        int wantFirst;
    };
    const Case cases[] = {
        {"up on line 0 changes nothing", 0, 0, KeyUp, 0, 0},
        {"down on the last line changes nothing", 15, 19, KeyDown, 19, 15},
        {"down within the view", 0, 1, KeyDown, 2, 0},
        {"down leaving the view scrolls one line", 0, 4, KeyDown, 5, 1},
        {"up leaving the view scrolls one line", 7, 7, KeyUp, 6, 6},
        {"down from above the view starts at the first visible line", 10, 2, KeyDown, 10, 10},
        {"down without a selection takes the first visible line", 3, -1, KeyDown, 3, 3},
        {"up without a selection does nothing", 3, -1, KeyUp, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old highlight is taken off before the line number is dropped, so that none from the
        // previous case is left to be read by this one.
        panel.refreshSelection();
        panel.selectedLine = -1;
        panel.sendMessage(plat::WmVScroll, plat::makeWParam(plat::SbThumbTrack, c.first), 0);
        ASSERT_EQ(panel.firstLine(), c.first);
        panel.selectedLine = c.selected;
        key(c.key);
        EXPECT_EQ(panel.selectedLine, c.wantSelected);
        EXPECT_EQ(panel.firstLine(), c.wantFirst);
        // Setting selectedLine directly paints no highlight, so the attributes are checked only
        // when the key really moved the selection.
        if (c.wantSelected >= 0 && c.wantSelected != c.selected) {
            EXPECT_EQ(background(c.wantSelected), TEXTP::HighlightBackground);
            EXPECT_EQ(panel.selectedSlot, panel.lines().slotOf(c.wantSelected));
        }
        if (c.selected >= 0 && c.selected != c.wantSelected) {
            EXPECT_EQ(background(c.selected), 0);
        }
    }
}

TEST_F(TextPanel, ScrollToLineCentresALineOutOfView) {
    struct Case {
        int line;
        int wantFirst;
    };
    const Case cases[] = {{12, 10}, {19, 15}, {3, 1}, {2, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        panel.scrollToLine(c.line);
        EXPECT_EQ(panel.firstLine(), c.wantFirst);
        EXPECT_EQ(panel.selectedLine, c.line);
        EXPECT_EQ(background(c.line), TEXTP::HighlightBackground);
    }
}

TEST_F(TextPanel, RewrittenLineIsHighlightedAgain) {
    panel.scrollToLine(3);
    panel.printTagged("changed", 0, 1, 0, 0, 0, 3);
    EXPECT_EQ(panel.lines().lineText(3).substr(0, 7), "changed");
    EXPECT_EQ(background(3, 0), 0);
    EXPECT_EQ(panel.lines().attribute({0, 3}) & 0x0F, 1);
    panel.selectLine(3);
    EXPECT_EQ(background(3, 0), TEXTP::HighlightBackground);
    EXPECT_EQ(panel.lines().attribute({0, 3}) & 0x0F, 1);
    // CR and LF keep their attribute.
    EXPECT_EQ(panel.lines().attribute({38, 3}), 0);
    // A rewrite cut at the line end; a line that does not exist is left alone.
    panel.printTagged("0123456789", 35, 1, 0, 0, 0, 4);
    // From column 35 a 40-cell line has five cells left, so "01234" remains.
    EXPECT_EQ(panel.lines().lineText(4).substr(35), "01234");
    panel.printTagged("x", 0, 1, 0, 0, 0, Lines);
    EXPECT_EQ(panel.lines().lineCount(), Lines);
    // refreshSelection removes the highlight but keeps the selected line number.
    panel.refreshSelection();
    EXPECT_EQ(background(3, 0), 0);
    EXPECT_EQ(panel.selectedLine, 3);
}

TEST_F(TextPanel, ClickSelectsAndThePointerFollows) {
    panel.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(50, rowY(2)));
    EXPECT_EQ(panel.selectedLine, 2);
    EXPECT_EQ(background(2), TEXTP::HighlightBackground);
    // Above the text area the top row is taken.
    panel.sendMessage(plat::WmLButtonDblClk, plat::MkLButton, plat::makeLParam(50, 0));
    EXPECT_EQ(panel.selectedLine, 0);
    EXPECT_EQ(background(2), 0);

    panel.sendMessage(plat::WmMouseMove, 0, plat::makeLParam(50, rowY(4)));
    EXPECT_EQ(panel.pointerLine, 4);
    // Pending painting is carried out now, so the backing store holds the pointer mark before its
    // pixels are read.
    panel.updateWindow();
    bool black = false;
    // The mark is looked for in the left margin, over the 12 pixel rows of row 4; one black pixel
    // is enough.
    for (int y = rowY(4) - 6; y < rowY(4) + 6; ++y)
        for (int x = 1; x < 9; ++x)
            black = black || pixel(x, y) == plat::rgb(0, 0, 0);
    EXPECT_TRUE(black);
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(panel.backingStore().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/text_panel.png"));

    panel.sendMessage(plat::WmMouseMove, 0, plat::makeLParam(50, 1)); // above the text area
    EXPECT_EQ(panel.pointerLine, -1);
    for (int y = rowY(4) - 6; y < rowY(4) + 6; ++y)
        for (int x = 1; x < 9; ++x)
            ASSERT_EQ(pixel(x, y), White);
}

TEST_F(TextPanel, ClickBelowTheLastLineKeepsTheSelection) {
    panel.clear();
    EXPECT_EQ(panel.selectedLine, -1);
    // Printed without a new line, the text goes onto the one line clear leaves, so row 3 has no
    // line to select.
    panel.printIdx("only", 0, 13, 0, 0, 0);
    panel.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(50, rowY(0)));
    EXPECT_EQ(panel.selectedLine, 0);
    panel.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(50, rowY(3)));
    EXPECT_EQ(panel.selectedLine, 0);
}

TEST_F(TextPanel, UnselectableLineGetsNoHighlight) {
    panel.unselectableSlot = panel.lines().slotOf(1);
    key(KeyDown); // selects line 0
    key(KeyDown);
    EXPECT_EQ(panel.selectedLine, 1);
    EXPECT_EQ(background(1), 0);
    EXPECT_EQ(background(0), 0);
}

TEST_F(TextPanel, PageDownSelectsTheFirstVisibleLine) {
    key(KeyPageDown);
    EXPECT_EQ(panel.firstLine(), Rows);
    EXPECT_EQ(panel.selectedLine, Rows);
    EXPECT_EQ(background(Rows), TEXTP::HighlightBackground);
}

TEST_F(TextPanel, ShiftSendsExtendedKeysToTheShiftHandler) {
    panel.sendMessage(plat::WmKeyDown, plat::VkShift, 0x002A0001);
    EXPECT_TRUE(panel.shiftHeld);
    key(KeyDown);
    EXPECT_EQ(panel.shiftKeys, std::vector<int>{0x50});
    EXPECT_EQ(panel.selectedLine, -1);
    panel.sendMessage(plat::WmKeyUp, plat::VkShift, static_cast<plat::LParam>(0xC02A0001u));
    EXPECT_FALSE(panel.shiftHeld);
    key(KeyDown);
    EXPECT_EQ(panel.selectedLine, 0);
}

} // namespace
