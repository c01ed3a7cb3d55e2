// Drawn items: the label's colours, cut, rectangle and moves; the erase of
// uncovered areas; bevels and the framed rectangle.
#include <gtest/gtest.h>

#include "toolkit/ui/drawing.h"
#include "toolkit/ui/drawn_items.h"
#include "ui_test_support.h"

namespace {

constexpr plat::Colorref Bg = 0x00336699;
constexpr plat::Colorref Mark = 0x00123456;
constexpr plat::Colorref Dark = 0x000000A0;
constexpr plat::Colorref Light = 0x0000FF00;

class DrawnItems : public ::testing::Test {
  protected:
    uitest::SettingsEnv env;
    textFont font{nullptr, "", 8, 12, false};
};

TEST_F(DrawnItems, LabelBackgroundOneToTwentyIsASystemColour) {
    struct Case {
        plat::Colorref given;
        plat::Colorref stored;
    };
    const Case cases[] = {
        {5, plat::sysColor(5)},  {1, plat::sysColor(1)}, {20, plat::sysColor(20)}, {0, 0}, {21, 21},
        {0x02FFFFFF, 0x02FFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        STRW label("x", 0, 0, 0, 0, c.given, 10, &font);
        EXPECT_EQ(label.backgroundColour, c.stored);
        EXPECT_EQ(label.page, -100);
        EXPECT_EQ(label.moveMask, 3);
        EXPECT_EQ(label.digitGrouping, 0);
    }
    STRW label("x", 0, 0, 0, 0, 0, 10, &font);
    label.setColors(7, 5); // as given, no lookup
    EXPECT_EQ(label.textColour, 7u);
    EXPECT_EQ(label.backgroundColour, 5u);
}

TEST_F(DrawnItems, LabelTextIsCutToCapacityLessOne) {
    struct Case {
        const char* text;
        int capacity;
        const char* kept;
    };
    const Case cases[] = {
        {"abcdefgh", 5, "abcd"}, {"abcd", 5, "abcd"}, {"abc", 1, ""}, {"abc", 0, ""}, {nullptr, 8, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        STRW label(c.text, 0, 0, 0, 0, 0, c.capacity, &font);
        EXPECT_EQ(label.text, c.kept);
        EXPECT_EQ(label.length, static_cast<int>(label.text.size()));
        label.setText("0123456789");
        EXPECT_EQ(label.length, std::max(c.capacity, 1) - 1);
    }
}

TEST_F(DrawnItems, LabelRectangleFollowsTheAlignment) {
    struct Case {
        const char* name;
        uint32_t alignment;
        int grouping;
        plat::Rect rect; // "12345" (40 pixels, 43 grouped) at (100, 50)
    };
    const Case cases[] = {
        {"left top", 0, 0, {100, 50, 140, 62}},
        {"centred", AlignHCenter, 0, {80, 50, 120, 62}},
        {"right", AlignRight, 0, {60, 50, 100, 62}},
        {"bottom", AlignBottom, 0, {100, 38, 140, 50}},
        {"vertically centred", AlignVCenter, 0, {100, 44, 140, 56}},
        {"grouped, centred", AlignHCenter, 1, {79, 50, 122, 62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        STRW label("12345", 100, 50, 0, c.alignment, 0, 20, &font);
        label.digitGrouping = c.grouping;
        EXPECT_EQ(label.getRect(), c.rect);
    }
}

TEST_F(DrawnItems, LabelDrawsInItsColoursAtItsRectangle) {
    plat::Bitmap target = uitest::paper(200, 80);
    plat::Dc dc(target);
    STRW label("1234", 150, 40, Mark, AlignRight | AlignVCenter, Bg, 20, &font);
    label.digitGrouping = 1;
    label.draw(&dc);
    const plat::Rect r = label.getRect();
    EXPECT_EQ(r, (plat::Rect{150 - 35, 34, 150, 46}));
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 200, 80}), r.width() * r.height());
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, r), r.width() * r.height());
    int marked = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            marked += target.pixel(x, y) == Mark;
    EXPECT_GT(marked, 10);
}

// A moved label erases exactly what its new place leaves uncovered.
TEST_F(DrawnItems, LabelMoveFollowsTheMaskAndErasesTheUncoveredPart) {
    struct Case {
        const char* name;
        uint8_t mask;
        int toX, toY;
        int wantX, wantY;
        int erased; // background pixels after the move without redraw
    };
    // "abcd" at (40, 30): 32 x 12.
    const Case cases[] = {
        {"mask 0 pins", 0, 60, 60, 40, 30, 0},
        {"mask 1 moves x only", 1, 44, 90, 44, 30, 4 * 12},
        {"mask 2 moves y only", 2, 90, 33, 40, 33, 32 * 3},
        {"far away erases it all", 3, 140, 70, 140, 70, 32 * 12},
        {"up and left", 3, 38, 29, 38, 29, 2 * 12 + 1 * 30},
        {"no change", 3, 40, 30, 40, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap target = uitest::paper(200, 100);
        plat::Dc dc(target);
        STRW label("abcd", 40, 30, 0, 0, Mark, 10, &font);
        label.moveMask = c.mask;
        label.draw(&dc);
        label.move(&dc, c.toX, c.toY, false, Bg);
        EXPECT_EQ(label.x, c.wantX);
        EXPECT_EQ(label.y, c.wantY);
        int erased = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                erased += target.pixel(x, y) == Bg;
        EXPECT_EQ(erased, c.erased);
    }
}

TEST_F(DrawnItems, EraseUncoveredCases) {
    const plat::Rect old{20, 20, 40, 30}; // 20 x 10
    struct Case {
        const char* name;
        plat::Rect moved;
        int erased;
    };
    const Case cases[] = {
        {"disjoint", {60, 60, 80, 70}, 200},
        {"moved up-left", {17, 18, 37, 28}, 3 * 10 + 2 * 17},
        {"moved up-right", {25, 18, 45, 28}, 5 * 10 + 2 * 15},
        {"moved down-right", {24, 22, 44, 32}, 4 * 10 + 2 * 16},
        {"moved down-left", {15, 23, 35, 33}, 5 * 10 + 3 * 15},
        {"covering it", {10, 10, 50, 40}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap target = uitest::paper(100, 100);
        plat::Dc dc(target);
        eraseUncovered(&dc, Bg, old, c.moved);
        int erased = 0, outsideOld = 0, insideNew = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                if (target.pixel(x, y) != Bg) continue;
                ++erased;
                outsideOld += !old.contains({x, y});
                insideNew += c.moved.contains({x, y});
            }
        EXPECT_EQ(erased, c.erased);
        EXPECT_EQ(outsideOld, 0);
        EXPECT_EQ(insideNew, 0);
    }
}

TEST_F(DrawnItems, RaisedAndSunkenBevels) {
    struct Case {
        int depth;
        plat::Colorref topLeft, bottomRight;
    };
    const Case cases[] = {{2, Light, Dark}, {-2, Dark, Light}, {1, Light, Dark}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        plat::Bitmap target = uitest::paper(60, 60);
        plat::Dc dc(target);
        drawBevel(&dc, 10, 10, 40, 30, c.depth, Dark, Light);
        const int n = std::abs(c.depth);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(target.pixel(10 + i, 20), c.topLeft);     // left column
            EXPECT_EQ(target.pixel(25, 10 + i), c.topLeft);     // top row
            EXPECT_EQ(target.pixel(25, 30 - i), c.bottomRight); // bottom row
            EXPECT_EQ(target.pixel(40 - i, 20), c.bottomRight); // right column
        }
        EXPECT_EQ(target.pixel(10 + n, 20), uitest::Paper);
        EXPECT_EQ(target.pixel(40 - n, 20), uitest::Paper);
        // Second colour over the first at the bottom-left corner; lines leave
        // out their end point, so the top-right corner stays unpainted.
        EXPECT_EQ(target.pixel(10, 30), c.bottomRight);
        EXPECT_EQ(target.pixel(40, 10), uitest::Paper);
        EXPECT_EQ(target.pixel(41, 20), uitest::Paper);
        EXPECT_EQ(target.pixel(25, 31), uitest::Paper);
    }
}

TEST_F(DrawnItems, EtchedBevelLinesDarkOverLight) {
    plat::Bitmap target = uitest::paper(60, 60);
    plat::Dc dc(target);
    drawBevel(&dc, 10, 10, 40, 30, 0, Dark, Light);
    struct Probe {
        int x, y;
        plat::Colorref c;
    };
    const Probe probes[] = {
        {20, 10, Light},         {20, 30, Light},         {11, 20, Light},
        {39, 20, Light}, // light lines
        {20, 9, Dark},           {20, 29, Dark},          {10, 20, Dark},
        {38, 20, Dark}, // dark lines
        {38, 10, Dark},          {38, 30, Light},         {39, 9, uitest::Paper},
        {20, 20, uitest::Paper}, {40, 20, uitest::Paper}, {20, 31, uitest::Paper},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(target.pixel(p.x, p.y), p.c);
    }
}

TEST_F(DrawnItems, RectangleItemClampsDepthAndHonoursShown) {
    struct Case {
        int depth, clamped;
    };
    for (const Case& c : {Case{25, 10}, Case{-25, -10}, Case{3, 3}}) {
        SCOPED_TRACE(c.depth);
        STRECT item({5, 5, 60, 60}, c.depth, true);
        EXPECT_EQ(item.depth, c.clamped);
        plat::Bitmap target = uitest::paper(70, 70, Mark); // the frame's light is white
        plat::Dc dc(target);
        item.draw(&dc);
        const int n = std::abs(c.clamped);
        EXPECT_NE(target.pixel(5 + n - 1, 30), Mark);
        EXPECT_EQ(target.pixel(5 + n, 30), Mark);
    }

    plat::Bitmap target = uitest::paper(70, 70);
    plat::Dc dc(target);
    STRECT hidden({5, 5, 30, 30}, 2, false);
    hidden.draw(&dc);
    hidden.setRect(&dc, {10, 10, 50, 50}, Bg, true);
    EXPECT_EQ(hidden.rect, (plat::Rect{10, 10, 50, 50}));
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 70, 70}), 0);

    STRECT shown({5, 5, 30, 30}, 2, true);
    shown.draw(&dc);
    shown.setRect(&dc, {40, 40, 60, 60}, Bg, true);
    EXPECT_EQ(target.pixel(5, 20), Bg); // old frame wiped
    EXPECT_EQ(target.pixel(40, 50), plat::plainColor(FrameLightColor));
    EXPECT_EQ(target.pixel(60, 50), plat::plainColor(FrameDarkColor));

    STRECT pinned({5, 5, 30, 30}, 2, true);
    pinned.moveMask = 0;
    pinned.setRect(&dc, {1, 1, 2, 2}, Bg, true);
    EXPECT_EQ(pinned.rect, (plat::Rect{5, 5, 30, 30}));
}

} // namespace
