// The drawn tab strip: tab limits, clicks and selection, texts, removal and
// the frame's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tabs_test_support.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/tab_strip.h"

namespace {

// Exercises the tab strip through return values, the selected index and the pixels left in the
// owner window's backing store. The strip draws during the call, so a pixel can be read straight
// after it; a spot set to Marker beforehand that still shows it was not redrawn. The frame drawing
// is also tested alone on a bitmap, and the tab count on a strip without a window. Band is the
// background behind the tabs, Light and Dark are the edge colours.
constexpr plat::Colorref Band = 0xD8E4EC;
constexpr plat::Colorref Dark = 0xA0A0A0;
constexpr plat::Colorref Light = 0xFFFFFF;
constexpr plat::Colorref Marker = 0x123456;
constexpr plat::Rect StripRect{10, 10, 410, 200};
// Five tabs of 80 fill the strip's width of 400 exactly: tab k starts at 10 + 80k, and x = 410 is
// past the last one.
constexpr int TabW = 80, TabH = 36;

class TabStrip : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(owner.make(430, 220));
        owner.strip = &strip;
        strip.font = &font;
        // The string built for the name is gone once the call returns, so the strip has to keep
        // its own copy of the text.
        for (int i = 0; i < 5; ++i)
            strip.setTabText(i, ("Tab " + std::to_string(i)).c_str(), "second");
    }
    void mark(int x, int y) {
        plat::Dc dc(owner);
        dc.setPixel(x, y, Marker);
    }
    plat::Colorref at(int x, int y) const { return owner.backingStore().pixel(x, y); }
    // The middle of tab k's clickable rectangle.
    static int tabX(int k) { return StripRect.left + k * TabW + TabW / 2; }

    // The strip is given pointers to the owner and the font, so it is declared after both and
    // destroyed before them.
    uitest::SettingsEnv env;
    tabstest::OwnerWindow owner;
    plat::Font font{"Arial", 13, 400, false};
    PropPage strip{&owner, StripRect, TabW, TabH, 5, Band};
};

// The count given at construction is held between 0 and 10: 14 becomes 10 and -3 becomes 0.
// addTab() returns the new tab's index, or -1 when the strip is full, so a strip of 9 answers 9
// and then -1.
TEST(TabStripLimits, AddTabStopsAtTenTabs) {
    struct Case {
        const char* name;
        int initial;
        int countAfterCtor;
        std::vector<int> adds; // results of successive addTab calls
    };
    const Case cases[] = {
        {"empty strip", 0, 0, {0, 1, 2}},       {"eleventh tab refused", 9, 9, {9, -1, -1}},
        {"full at construction", 10, 10, {-1}}, {"too many at construction", 14, 10, {-1}},
        {"negative count", -3, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PropPageBase strip(nullptr, StripRect, TabW, TabH, c.initial, Band);
        EXPECT_EQ(strip.tabCount, c.countAfterCtor);
        EXPECT_EQ(strip.currentTab, 0);
        for (int want : c.adds)
            EXPECT_EQ(strip.addTab(), want);
        EXPECT_LE(strip.tabCount, PropPageMaxTabs);
    }
}

// The steps share one strip, so the selection left by one is the start of the next. tabAt() is
// more than a lookup: a hit on another enabled tab selects it. For the current tab it returns -1,
// where select() returns the index.
TEST_F(TabStrip, ClicksAndSelectOnlyReachValidEnabledTabs) {
    strip.setTabEnabled(3, false);
    struct Step {
        const char* name;
        bool click; // else select(arg)
        int x, y, arg;
        int want, currentAfter;
    };
    const int inBand = StripRect.top + 10;
    const Step steps[] = {
        {"click tab 2", true, tabX(2), inBand, 0, 2, 2},
        {"click the current tab", true, tabX(2), inBand, 0, -1, 2},
        {"click a disabled tab", true, tabX(3), inBand, 0, -1, 2},
        {"click below the band", true, tabX(1), StripRect.top + TabH, 0, -1, 2},
        {"click right of the last tab", true, StripRect.left + 5 * TabW + 3, inBand, 0, -1, 2},
        {"click tab 0 at its top-left corner", true, StripRect.left, StripRect.top, 0, 0, 0},
        {"select a disabled tab", false, 0, 0, 3, -1, 0},
        {"select past the count", false, 0, 0, 5, -1, 0},
        {"select a negative index", false, 0, 0, -1, -1, 0},
        {"select tab 4", false, 0, 0, 4, 4, 4},
        {"select the current tab", false, 0, 0, 4, 4, 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.click ? strip.tabAt(s.x, s.y) : strip.select(s.arg), s.want);
        EXPECT_EQ(strip.currentTab, s.currentAfter);
    }
}

// The current tab stands two pixels higher than the others. After the change the row y = 10 is
// Light over tab 1 and Band over tab 0, whose own edge is now at y = 12.
TEST_F(TabStrip, ClickOnTheCurrentTabDrawsNothingAndAChangeRedraws) {
    const int currentTop = StripRect.top; // the raised tab's top edge
    mark(tabX(0), currentTop);
    EXPECT_EQ(strip.tabAt(tabX(0), StripRect.top + 10), -1);
    EXPECT_EQ(at(tabX(0), currentTop), Marker);

    EXPECT_EQ(strip.tabAt(tabX(1), StripRect.top + 10), 1);
    EXPECT_EQ(at(tabX(1), currentTop), Light); // tab 1 now raised
    EXPECT_EQ(at(tabX(0), currentTop), Band);  // tab 0 lowered
    EXPECT_EQ(at(tabX(0), currentTop + 2), Light);
}

TEST_F(TabStrip, EnablingRedrawsOnlyThatTabsTextsAndOnlyOnAChange) {
    strip.redraw();
    const int textTop = StripRect.top + 5;
    const plat::Rect tab2Text{StripRect.left + 3 + 2 * TabW, textTop, StripRect.left + 3 + 3 * TabW - 8,
                              textTop + 28};
    mark(StripRect.left + 3 + 4 * TabW + 40, textTop + 1); // in tab 4's text area, right of its texts
    // The count is of pixels that differ from the given colour: the full 72 x 28 = 2016 means
    // nothing is grey, and a smaller number means grey text is there.
    EXPECT_EQ(uitest::inkCount(owner.backingStore(), PropPageDisabledText, tab2Text),
              tab2Text.width() * tab2Text.height()); // no grey text yet

    strip.setTabEnabled(2, false);
    EXPECT_LT(uitest::inkCount(owner.backingStore(), PropPageDisabledText, tab2Text),
              tab2Text.width() * tab2Text.height()); // grey text drawn
    EXPECT_EQ(at(StripRect.left + 3 + 4 * TabW + 40, textTop + 1), Marker);

    // This spot lies inside the area the first call drew, so a second drawing of the texts would
    // wipe the marker.
    mark(tab2Text.left, tab2Text.top);
    strip.setTabEnabled(2, false); // unchanged: nothing drawn
    EXPECT_EQ(at(tab2Text.left, tab2Text.top), Marker);
    EXPECT_FALSE(strip.isEnabled(2));
    strip.setTabEnabled(99, false); // ignored
}

// Both lines have the same limit: 40 letters and 34 digits each come back as 29 characters. A null
// text is stored as an empty one, and name() answers an empty string for slot 10.
TEST_F(TabStrip, TextsAreCutTo29Characters) {
    const std::string forty(40, 'N');
    strip.setTabText(1, forty.c_str(), "0123456789012345678901234567890123");
    EXPECT_EQ(std::string(strip.name(1)), forty.substr(0, 29));
    EXPECT_EQ(std::string(strip.secondText(1)), "01234567890123456789012345678");
    strip.setTabText(2, nullptr, nullptr);
    EXPECT_STREQ(strip.name(2), "");
    strip.setTabText(10, "x", "y"); // no such slot: ignored
    strip.setTabText(-1, "x", "y");
    EXPECT_STREQ(strip.name(10), "");
}

// Names and enabled flags move together: the tab disabled at index 3 is found at 2 once tab 2 is
// gone. The selected index does not move with them.
TEST_F(TabStrip, RemovingATabMovesTheLaterOnesDown) {
    strip.setTabEnabled(3, false);
    ASSERT_EQ(strip.select(4), 4);
    EXPECT_EQ(strip.removeTab(2), 4);
    const char* names[] = {"Tab 0", "Tab 1", "Tab 3", "Tab 4"};
    const bool enabled[] = {true, true, false, true};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(strip.name(k), names[k]);
        EXPECT_EQ(strip.isEnabled(k), enabled[k]);
    }
    EXPECT_EQ(strip.currentTab, 4); // the index is kept
    EXPECT_EQ(strip.addTab(), 4);   // the freed slot comes back clean
    EXPECT_STREQ(strip.name(4), "");
    EXPECT_TRUE(strip.isEnabled(4));

    // Index 5 equals the count and is the first one out of range.
    for (int bad : {-1, 5, 10}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(strip.removeTab(bad), -1);
        EXPECT_EQ(strip.tabCount, 5);
    }
}

// Four tabs with tab 1 current: tab 0 has its middle at x = 50, tab 1 at 130. The edge colours go
// in with a top byte of 2 but are compared with plain Dark and Light, so that byte must not show
// in the pixels.
TEST(TabFrame, EdgesAndTheOpenedPageLine) {
    uitest::SettingsEnv env;
    plat::Bitmap target = uitest::paper(430, 220);
    plat::Dc dc(target);
    drawTabFrame(&dc, StripRect.left, StripRect.top, StripRect.right, StripRect.bottom, TabW, TabH, 4, 1,
                 0x02A0A0A0, 0x02FFFFFF, Band);
    // The page starts at y = 46. Its two-pixel top line is left out under the current tab, in rows
    // 46 and 47, which joins that tab to its page.
    const int b = StripRect.top + TabH;
    struct Px {
        const char* name;
        int x, y;
        plat::Colorref want;
    };
    const Px pixels[] = {
        {"band filled", 300, 20, Band},
        {"page bottom, outer", 100, StripRect.bottom, Dark},
        {"page bottom, inner", 100, StripRect.bottom - 1, Dark},
        {"page right, outer", StripRect.right, 100, Dark},
        {"page right, inner", StripRect.right - 1, 100, Dark},
        {"page left", StripRect.left, 100, Light},
        {"page left, inner", StripRect.left + 1, 100, Light},
        {"page line under tab 0", 50, b, Light},
        {"page line under tab 0, inner", 50, b + 1, Light},
        {"page line opened under the current tab", 130, b, Band},
        {"page line opened, inner row", 130, b + 1, Band},
        {"current tab top", 130, StripRect.top, Light},
        {"other tab top", 50, StripRect.top + 2, Light},
        {"above the other tab", 50, StripRect.top, Band},
        {"tab 2 right edge", StripRect.left + 3 * TabW - 2, 30, Dark},
        {"tab 2 right edge, inner", StripRect.left + 3 * TabW - 3, 30, Dark},
        {"current tab left edge, widened", StripRect.left + TabW - 3, 30, Light},
        {"page inside untouched", 200, 150, uitest::Paper},
    };
    for (const auto& p : pixels) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(target.pixel(p.x, p.y), p.want);
    }
}

// A move has to clear the old place as well as draw the new one: column 10 belonged to the old
// left edge and must read Band afterwards.
TEST_F(TabStrip, SetRectMovesOnlyWhenTheMoveMaskAllows) {
    plat::Dc dc(owner);
    const plat::Rect moved{20, 20, 420, 210};
    strip.moveMask = 0;
    strip.setRect(&dc, moved, true);
    EXPECT_EQ(strip.rect, StripRect);
    strip.moveMask = 3;
    strip.setRect(&dc, moved, true);
    EXPECT_EQ(strip.rect, moved);
    EXPECT_EQ(dc.getPixel(moved.left, 100), Light);
    EXPECT_EQ(dc.getPixel(StripRect.left, 100), Band); // old frame wiped
}

} // namespace

// Texts too wide and too tall for their tabs at the strip's font (eight tabs
// of 24 x 28 with two lines each in a 15-pixel font, as the loop
// constructor's filter strip has) are drawn smaller: every tab shows both
// its lines, none reaches into the next tab or below the page line.
TEST(TabStripFit, TextsTooBigForTheirTabsAreDrawnSmallerInsideThem) {
    uitest::SettingsEnv env;
    tabstest::OwnerWindow owner;
    ASSERT_TRUE(owner.make(260, 140));
    const plat::Font font{"Arial", 15, 500, false};
    constexpr int Left = 10, Top = 10, W = 24, H = 28;
    PropPage strip{&owner, {Left, Top, Left + 8 * W, 120}, W, H, 8, Band};
    owner.strip = &strip;
    strip.font = &font;
    const char* names[8] = {"filt", "filt", "filt", "filt", "lag", "lag", "lead", "lead"};
    for (int k = 0; k < 8; ++k)
        strip.setTabText(k, names[k], std::to_string(k < 4 ? k + 1 : k % 2 + 1).c_str());
    strip.redraw();
    // The end coordinates are excluded, so neighbouring areas can share a border without counting
    // a pixel twice.
    const auto textPixels = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += owner.backingStore().pixel(x, y) == PropPageEnabledText ? 1 : 0;
        return n;
    };
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // Tab k is split after 15 rows, the name above and the second line below. The last two
        // columns of a tab and the first three after it must hold no text; for tab 0 these are x =
        // 32 to 36.
        const int left = Left + k * W;
        EXPECT_GT(textPixels(left, Top, left + W - 2, Top + 15), 0);     // the name
        EXPECT_GT(textPixels(left, Top + 15, left + W - 2, Top + H), 0); // the second line
        EXPECT_EQ(textPixels(left + W - 2, Top, left + W + 3, 140), 0);  // the edge and the next tab's inset
    }
    EXPECT_EQ(textPixels(0, Top + H, 260, 140), 0);
}
