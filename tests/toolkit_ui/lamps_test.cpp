// Lamps (limits, faces, redraw on change only, moves) and the smooth thick
// line and ring arc.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "toolkit/ui/lamps.h"
#include "toolkit/ui/toolkit_init.h"
#include "ui_test_support.h"

namespace {

constexpr plat::Colorref LampBg = 0x00336699;
constexpr plat::Colorref LampMarker = 0x00123456;

class Lamps : public ::testing::Test {
  protected:
    uitest::SettingsEnv env;
    textFont font{nullptr, "", 8, 12, false};
};

class LampOwner : public plat::Window {
  public:
    ~LampOwner() override { destroy(); }
};

TEST_F(Lamps, ConstructorLimitsSizeAndColour) {
    struct Case {
        int size, colour;
        int wantSize, wantColour;
    };
    const Case cases[] = {{1, 9, 2, 7}, {60, -3, 40, 0}, {10, 3, 10, 3}, {2, 0, 2, 0}, {40, 7, 40, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << "," << c.colour);
        LAMP lamp(c.size, c.colour);
        EXPECT_EQ(lamp.size, c.wantSize);
        EXPECT_EQ(lamp.colourIndex, c.wantColour);
        EXPECT_EQ(lamp.on, 0);
        EXPECT_EQ(lamp.disabled, 0);
        EXPECT_EQ(lamp.page, -100);
        EXPECT_EQ(lamp.moveMask, 3);
    }
}

TEST_F(Lamps, LitFaceAndShadedRim) {
    struct Case {
        const char* name;
        int colour, on, disabled;
        plat::Colorref face;
    };
    const Case cases[] = {
        {"red on", 1, 1, 0, 0x0000FF},
        {"red off", 1, 0, 0, 0x000046},
        {"pale green on", 0, 1, 0, 0xC8FFDC},
        {"white off", 7, 0, 0, 0x424242},
        {"disabled", 2, 1, 1, LampDisabledColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap target = uitest::paper(100, 100);
        plat::Dc dc(target);
        LAMP lamp(10, c.colour);
        lamp.disabled = c.disabled;
        lamp.drawAt(&dc, 50, 50, c.on);
        // Size 10 gives d = 5: a 10 x 10 face around the centre.
        for (int y = 45; y < 55; ++y)
            for (int x = 45; x < 55; ++x)
                ASSERT_EQ(target.pixel(x, y), c.face) << x << "," << y;
        EXPECT_NE(target.pixel(44, 50), c.face);
        EXPECT_NE(target.pixel(55, 50), c.face);
        EXPECT_EQ(target.pixel(50, 42), 0xC8C8C8u); // top
        EXPECT_EQ(target.pixel(57, 50), 0x505050u); // right
        EXPECT_EQ(target.pixel(50, 57), 0x828282u); // bottom
        EXPECT_EQ(target.pixel(42, 50), 0xEBEBEBu); // left
        EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 100, 100}),
                  uitest::inkCount(target, uitest::Paper, {40, 40, 60, 60}));
    }
}

TEST_F(Lamps, DrawAtWithNegativeStateDrawsNothing) {
    plat::Bitmap target = uitest::paper(100, 100);
    plat::Dc dc(target);
    LAMP lamp(10, 1);
    lamp.drawAt(&dc, 30, 30, 1);
    lamp.drawAt(&dc, 70, 70, -1);
    lamp.drawState(&dc, -1);
    EXPECT_EQ(lamp.x, 30);
    EXPECT_EQ(lamp.y, 30);
    EXPECT_EQ(lamp.on, 1);
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {55, 55, 100, 100}), 0);
}

TEST_F(Lamps, StateChangesRedrawOnlyWhenSomethingChanges) {
    LampOwner owner;
    plat::CreateParams p;
    p.rect = {0, 0, 120, 80};
    ASSERT_TRUE(owner.create(p));
    LAMP lamp(30, 30, 8, 2, "Lamp", &owner, &font);
    EXPECT_EQ(lamp.font, &font);
    EXPECT_STREQ(lamp.label, "Lamp");

    auto paintCentre = [&] {
        plat::Dc dc(owner);
        dc.setPixel(30, 30, LampMarker);
    };
    auto centre = [&] { return owner.backingStore().pixel(30, 30); };

    lamp.setState(2, 1);
    EXPECT_EQ(centre(), 0x64FF64u);
    paintCentre();
    lamp.setState(2, 1); // same state: nothing drawn
    EXPECT_EQ(centre(), LampMarker);
    lamp.setState(2, 5); // any non-zero is on
    EXPECT_EQ(centre(), LampMarker);
    lamp.setState(9, 1); // index limited to 7
    EXPECT_EQ(lamp.colourIndex, 7);
    EXPECT_EQ(centre(), 0xFFFFFFu);
    lamp.setOn(0); // setOn always draws
    EXPECT_EQ(centre(), 0x424242u);
    paintCentre();
    lamp.setDisabled(0); // unchanged: nothing
    EXPECT_EQ(centre(), LampMarker);
}

TEST_F(Lamps, LabelIsCutAndGreyedWhenDisabled) {
    LAMP lamp(5, 1);
    lamp.font = &font;
    const std::string longLabel(80, 'x');
    lamp.setLabel(longLabel.c_str());
    EXPECT_EQ(lamp.labelLength, 51);
    EXPECT_EQ(std::string(lamp.label), std::string(51, 'x'));

    lamp.setLabel("ab");
    lamp.x = 20;
    lamp.y = 20;
    lamp.disabled = 1;
    plat::Bitmap target = uitest::paper(100, 40);
    plat::Dc dc(target);
    dc.setTextColor(LampMarker);
    dc.setBkColor(uitest::Paper);
    lamp.drawLabel(&dc);
    EXPECT_EQ(dc.textColor(), LampMarker); // restored
    // The label starts at x + size + 2, vertically centred on y.
    const plat::Rect labelArea{27, 14, 43, 26};
    int grey = 0;
    for (int y = labelArea.top; y < labelArea.bottom; ++y)
        for (int x = labelArea.left; x < labelArea.right; ++x)
            grey += target.pixel(x, y) == LampDisabledTextColor;
    EXPECT_GT(grey, 5);
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {43, 0, 100, 40}), 0);
    EXPECT_EQ(target.pixel(20, 20), LampDisabledColor);
}

TEST_F(Lamps, MoveWipesTheOldPlace) {
    plat::Bitmap target = uitest::paper(200, 100);
    plat::Dc dc(target);
    LAMP lamp(10, 1);
    lamp.font = &font;
    lamp.setLabel("abc");
    lamp.x = 40;
    lamp.y = 40;
    lamp.drawLabel(&dc);
    lamp.move(&dc, 100, 30, LampBg, true);
    EXPECT_EQ(lamp.x, 140);
    EXPECT_EQ(lamp.y, 70);
    EXPECT_EQ(uitest::inkCount(target, LampBg, {29, 29, 50, 50}), 0); // old lamp square
    EXPECT_EQ(target.pixel(55, 40), LampBg);                          // old label
    EXPECT_EQ(target.pixel(140, 70), 0x000046u);

    lamp.moveMask = 0;
    lamp.move(&dc, 10, 10, LampBg, true);
    EXPECT_EQ(lamp.x, 140);
}

TEST_F(Lamps, ThickLineWidthAndEnds) {
    constexpr plat::Colorref Edge = 0x000000, Line = 0x0000FF;
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        double width;
        int rows; // rows touched by a horizontal line
    };
    const Case cases[] = {
        {"width 0.4 is one pixel", 10, 20, 40, 20, 0.4, 1},
        {"width 1", 10, 20, 40, 20, 1.0, 1},
        {"width 4", 10, 20, 40, 20, 4.0, 5},
        {"point to itself", 25, 20, 25, 20, 6.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap target = uitest::paper(60, 40);
        plat::Dc dc(target);
        drawThickLine(&dc, c.x1, c.y1, c.x2, c.y2, 0, 0, c.width, Edge, Line);
        int rows = 0;
        for (int y = 0; y < 40; ++y)
            rows += uitest::inkCount(target, uitest::Paper, {0, y, 60, y + 1}) > 0;
        EXPECT_EQ(rows, c.rows);
        if (c.rows == 0) continue;
        EXPECT_EQ(target.pixel(25, 20), Line); // on the line: the line colour
        const int k = static_cast<int>(std::max(c.width, 1.0) * 0.5);
        EXPECT_EQ(target.pixel(c.x1 - k - 1, 20), uitest::Paper); // ends cut square by the box
        EXPECT_EQ(target.pixel(c.x2 + k + 1, 20), uitest::Paper);
    }
    // At the full half width the edge colour shows.
    plat::Bitmap target = uitest::paper(60, 40);
    plat::Dc dc(target);
    drawThickLine(&dc, 10, 20, 40, 20, 0, 0, 4.0, 0x00FF00, 0x0000FF);
    EXPECT_EQ(target.pixel(25, 18), 0x00FF00u);
    EXPECT_EQ(target.pixel(25, 19), plat::rgb(127, 127, 0));
}

TEST_F(Lamps, RingArcCoversItsAngles) {
    constexpr double Pi = std::numbers::pi;
    struct Case {
        const char* name;
        double from, to;
        bool upper, lower, right, left;
    };
    const Case cases[] = {
        {"upper half", 0, Pi, true, false, true, true},
        // Angle 0 counts as 0, never as 2 pi.
        {"lower half", Pi, 2 * Pi, false, true, false, true},
        {"first quarter", 0, Pi / 2, true, false, true, false},
        {"last quarter", 3 * Pi / 2, 2 * Pi, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap target = uitest::paper(80, 80);
        plat::Dc dc(target);
        drawRingArc(&dc, 40, 40, 30, 6, 0x000000, 0x0000FF, c.from, c.to, false);
        EXPECT_EQ(target.pixel(40, 13) != uitest::Paper, c.upper); // straight up
        EXPECT_EQ(target.pixel(40, 67) != uitest::Paper, c.lower); // straight down
        EXPECT_EQ(target.pixel(67, 40) != uitest::Paper, c.right);
        EXPECT_EQ(target.pixel(13, 40) != uitest::Paper, c.left);
        EXPECT_EQ(target.pixel(40, 40), uitest::Paper); // inside the ring
        EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 80, 9}), 0);
        EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 9, 80}), 0);
    }
    // The middle of the ring has the ring colour; shading saturates, never wraps.
    plat::Bitmap target = uitest::paper(80, 80);
    plat::Dc dc(target);
    drawRingArc(&dc, 40, 40, 30, 6, 0x000000, 0x00C0C0C0, 0, Pi, true);
    EXPECT_EQ(target.pixel(67, 40), 0x00FFFFFFu); // angle 0: scale 2
    EXPECT_EQ(target.pixel(13, 40), 0x000000u);   // angle pi: scale 0
}

} // namespace
