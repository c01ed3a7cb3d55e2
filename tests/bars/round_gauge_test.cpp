// The round gauge: sizes, range changes, zones and labels of the scale,
// needle and value box, partial repaints, and a screenshot of bars and gauges.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/round_gauge.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

constexpr double Pi = std::numbers::pi;
constexpr plat::Colorref GaugeBack = 0x00D4D0C8;
constexpr plat::Colorref GaugeMarker = uitest::PaintedWindow::Marker;
// A Colorref keeps red in its low byte, so 0x0000FF is red and 0x009600 a dark green.
constexpr plat::Colorref Red = 0x0000FF;
constexpr plat::Colorref Green = 0x009600;

class GaugeOwner : public uitest::PaintedWindow {
  public:
    explicit GaugeOwner(plat::Rect r = {0, 0, 420, 260}) : PaintedWindow(r, GaugeBack) {}
};

// env is built before initToolkit() runs and goes only after the fonts are released.
class Gauge : public ::testing::Test {
  protected:
    Gauge() { initToolkit(); }
    ~Gauge() override { releaseToolkitFonts(); }
    uitest::SettingsEnv env;
};

// Ticks without text are skipped, so the result lists the written labels in tick order.
std::vector<std::string> labelsOf(const std::vector<SpidoTick>& ticks) {
    std::vector<std::string> out;
    for (const SpidoTick& t : ticks)
        if (!t.label.empty()) out.push_back(t.label);
    return out;
}

// Sets up a full circle: the arc runs from 270 to -90 degrees, one degree per unit, so -180 and
// 180 meet at the bottom and 0 is at the top. Ticks are Red below the first zone, Green from -36
// on and Red again from 36 on.
void makePhaseDial(SPIDOMETER& g) {
    g.setArc(3 * Pi / 2, -Pi / 2);
    g.scaleKind = SpidoPhase;
    g.labelDigits = 3;
    const double zones[2] = {-36, 36};
    const plat::Colorref colours[2] = {Green, Red};
    g.setRange(-180, 180, zones, 2);
    g.setTicks(Red, colours, 2);
}

// The radius has a floor of 15 and the rim is held to 1..10. The bitmap is 2 * radius + 3 wide
// with its centre at radius + 1, so radius 40 gives 83 and 41. The value box is in bitmap
// coordinates and centred on centreX: 28 and 54 lie evenly about 41.
TEST_F(Gauge, SizesFollowRadiusAndRim) {
    struct Case {
        int radius, rim;
        int wantRadius, wantRim, scaleRadius;
        plat::Rect valueBox;
        int multiplierY;
    };
    const Case cases[] = {
        // Radius 10 is built as 15; with the thickest rim the box sits on the
        // centre line instead of taking a negative root.
        {10, 10, 15, 10, 0, {11, -2, 21, 14}, -28},
        {40, 3, 40, 3, 32, {28, 56, 54, 72}, 30},
        {60, 0, 60, 1, 54, {41, 97, 81, 113}, 71},
        {200, 25, 200, 10, 174, {156, 366, 246, 382}, 238},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.radius << "/" << c.rim);
        SPIDOMETER g(nullptr, 100, 100, c.radius, c.rim, true);
        EXPECT_EQ(g.radius, c.wantRadius);
        EXPECT_EQ(g.rimWidth, c.wantRim);
        EXPECT_EQ(g.width, 2 * c.wantRadius + 3);
        EXPECT_EQ(g.dialBitmap().width(), g.width);
        EXPECT_EQ(g.centreX, c.wantRadius + 1);
        EXPECT_EQ(g.originX, 100 - c.wantRadius - 1);
        EXPECT_EQ(g.scaleRadius, c.scaleRadius);
        EXPECT_EQ(g.innerRadius, c.wantRadius - c.wantRim + 1);
        EXPECT_EQ(g.valueBox, c.valueBox);
        EXPECT_EQ(g.multiplierTextY, c.multiplierY);
        EXPECT_DOUBLE_EQ(g.startAngle, 210 * Pi / 180);
        EXPECT_DOUBLE_EQ(g.endAngle, -30 * Pi / 180);
        // The default arc of 240 degrees covers the default range -25..25, so one unit turns the
        // needle by 4.8 degrees.
        EXPECT_DOUBLE_EQ(g.anglePerUnit, (g.startAngle - g.endAngle) / 50);
    }
}

TEST_F(Gauge, SetRangeReportsChangesAndRefusesAnEmptyRange) {
    // One gauge goes through all steps, so each result is relative to what the step before left: 1
    // for a change, 0 for none. A refused range also returns 0, so the result alone does not tell
    // a refusal from an unchanged range.
    SPIDOMETER g(nullptr, 100, 100, 60, 3, true);
    const double zones[2] = {-36, 36};
    const double moved[2] = {-36, 40};
    const double twelve[12] = {-150, -120, -90, -60, -30, 0, 30, 60, 90, 120, 150, 170};
    struct Step {
        const char* name;
        double low, high;
        const double* zones;
        int count;
        int result;
    };
    // Zones beyond the tenth do not take part in the comparison, which is why passing the same
    // first ten alone counts as no change.
    const Step steps[] = {
        {"defaults again", -25, 25, nullptr, 0, 0},
        {"new range with zones", -180, 180, zones, 2, 1},
        {"same range and zones", -180, 180, zones, 2, 0},
        {"a zone moved", -180, 180, moved, 2, 1},
        {"twelve zones, ten kept", -180, 180, twelve, 12, 1},
        {"the same ten again", -180, 180, twelve, 10, 0},
        {"equal limits refused", 5, 5, nullptr, 0, 0},
        {"not a number refused", std::nan(""), 5, nullptr, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(g.setRange(s.low, s.high, s.zones, s.count), s.result);
    }
    // The refused ranges left the last good one in place.
    EXPECT_EQ(g.low, -180);
    EXPECT_EQ(g.high, 180);
    EXPECT_EQ(g.zoneCount, 10);
    EXPECT_TRUE(std::isfinite(g.anglePerUnit));
    g.drawValue(5, false, false); // no division by zero anywhere
    EXPECT_EQ(g.value, 5);

    const double far[2] = {-500, 500}; // zone angles are clamped to the range
    EXPECT_EQ(g.setRange(-100, 100, far, 2), 1);
    // A zone at -500 lands where -100 is, on the start angle, and one at 500 lands where 100 is,
    // on the end angle.
    EXPECT_DOUBLE_EQ(g.zones[0].angle, g.startAngle);
    EXPECT_DOUBLE_EQ(g.zones[1].angle, g.endAngle);
}

TEST_F(Gauge, ZonesColourTheTicksFromTheirValueOn) {
    struct Case {
        const char* name;
        double low, high;
        bool phase;
    };
    const Case cases[] = {{"phase dial", -180, 180, true},
                          {"linear, ticks on the zone values", -72, 72, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SPIDOMETER g(nullptr, 100, 100, 80, 3, true);
        makePhaseDial(g);
        // The second case replaces the scale kind, range and zones, while the tick colours set by
        // makePhaseDial() stay in force.
        if (!c.phase) {
            g.scaleKind = SpidoLinear;
            const double zones[2] = {-36, 36};
            g.setRange(c.low, c.high, zones, 2);
        }
        const std::vector<SpidoTick> ticks = g.layoutScale();
        ASSERT_GT(ticks.size(), 10u);
        for (const SpidoTick& t : ticks) {
            SCOPED_TRACE(t.value);
            // A tick exactly on a zone's value already has that zone's colour. The 1e-9 keeps a
            // tick that rounding has put just under -36 or 36 on the upper side of the limit.
            const plat::Colorref want = t.value < -36 - 1e-9 ? Red : t.value < 36 - 1e-9 ? Green : Red;
            EXPECT_EQ(t.colour, want);
        }
    }
}

TEST_F(Gauge, PhaseDialWritesOnlyTheQuarterLabels) {
    SPIDOMETER g(nullptr, 100, 100, 80, 3, true);
    makePhaseDial(g);
    const std::vector<SpidoTick> ticks = g.layoutScale();
    // 180 is missing because it falls on the same spot at the bottom as -180, where two labels
    // would overlap.
    EXPECT_EQ(labelsOf(ticks), (std::vector<std::string>{"-180", "-90", "0", "90"}));
    EXPECT_TRUE(g.multiplierText.empty());
    EXPECT_DOUBLE_EQ(ticks.front().angle, 3 * Pi / 2);
}

TEST_F(Gauge, LinearScaleLabelsAndMultiplier) {
    struct Case {
        const char* name;
        int32_t kind;
        int digits;
        double low, high;
        std::vector<std::string> labels;
        const char* multiplier;
    };
    // Labels are the values divided by the multiplier: with "x10000" the value 40000 is written as
    // "4". labelDigits limits their length, so the plain 0..100 scale drops "100" at 2 digits and
    // keeps it at 3.
    const Case cases[] = {
        // Steps of 0.1 after the multiplier: every tenth tick is labelled from 0 on.
        {"default, multiplier asked", SpidoLinearMultiplier, 2, -25, 25, {"-2", "-1", "0", "1", "2"}, "x10"},
        // With 3 digits "-2.5" is short enough and fixes the phase.
        {"three digits",
         SpidoLinearMultiplier,
         3,
         -25,
         25,
         {"-2.5", "-1.5", "-0.5", "0.5", "1.5", "2.5"},
         "x10"},
        {"plain, step 2", SpidoLinear, 3, 0, 100, {"0", "20", "40", "60", "80", "100"}, ""},
        {"plain, long labels dropped", SpidoLinear, 2, 0, 100, {"0", "20", "40", "60", "80"}, ""},
        {"big values", SpidoLinearMultiplier, 2, 0, 42000, {"0", "1", "2", "3", "4"}, "x10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SPIDOMETER g(nullptr, 100, 100, 60, 3, true);
        g.scaleKind = c.kind;
        g.labelDigits = c.digits;
        g.setRange(c.low, c.high, nullptr, 0);
        const std::vector<SpidoTick> ticks = g.layoutScale();
        EXPECT_EQ(labelsOf(ticks), c.labels);
        EXPECT_EQ(g.multiplierText, c.multiplier);
        for (const SpidoTick& t : ticks)
            EXPECT_TRUE(t.width == 2 || t.width == 4);
    }
}

TEST_F(Gauge, ValueBeyondTheEndPinsTheNeedleButShowsTheValue) {
    struct Case {
        double v;
        double angle;
        const char* text;
        int decimals;
    };
    // The angle is 90 - 4.8 * value with the value limited to -25..25, so 100 gives -30 and -99
    // gives 210. The text comes from the unlimited value, and -1 decimals selects a general format
    // that writes 1e21 as "1e+21".
    const Case cases[] = {
        {100, -30, "100.00", 2}, {-99, 210, "-99.0", 1}, {0, 90, "0", -1}, {1e21, -30, "1e+21", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        SPIDOMETER g(nullptr, 100, 100, 60, 3, true);
        g.decimals = c.decimals;
        g.drawValue(c.v, false, false);
        const double a = c.angle * Pi / 180;
        const int s = g.scaleRadius;
        // lastNeedle is relative to the centre with y pointing up, and the tolerance leaves room
        // for rounding to whole pixels.
        EXPECT_NEAR(g.lastNeedle[0].x, std::cos(a) * s, 1.01);
        EXPECT_NEAR(g.lastNeedle[0].y, std::sin(a) * s, 1.01);
        EXPECT_EQ(g.lastValueText, c.text);
        EXPECT_GE(g.value, g.low);
        EXPECT_LE(g.value, g.high);
    }
    SPIDOMETER g(nullptr, 100, 100, 60, 3, true);
    // With the last argument true the value text stays empty.
    g.drawValue(7, false, true);
    EXPECT_EQ(g.lastValueText, "");
}

TEST_F(Gauge, UnchangedValueRepaintsNothingAndAChangeOnlyTheNeedle) {
    GaugeOwner owner;
    SPIDOMETER g(&owner, 120, 120, 80, 3, true);
    g.draw(true);
    EXPECT_NE(owner.at(120, 120), GaugeBack);           // the needle's hub
    // 79 left and 79 up is about 112 from the centre: inside the bitmap's square but outside the
    // circle of radius 80.
    EXPECT_EQ(owner.at(120 - 79, 120 - 79), GaugeBack); // corners stay the container's

    // The hub, a point at the lower right and one at the left all lie inside the dial, so a full
    // repaint would overwrite all three marks.
    const std::vector<plat::Point> watched = {{120, 120}, {120 + 50, 120 + 45}, {120 - 60, 120 - 10}};
    for (const plat::Point& p : watched)
        owner.mark(p.x, p.y);
    // draw() has already shown 0, so neither the needle nor the text differs.
    g.drawValue(0, false, false);
    for (const plat::Point& p : watched)
        EXPECT_EQ(owner.at(p.x, p.y), GaugeMarker) << p.x << "," << p.y;

    g.drawValue(20, false, false); // needle turns right: hub repainted, far left untouched
    EXPECT_NE(owner.at(120, 120), GaugeMarker);
    // 20 units turn the needle by 96 degrees, from the top to 6 degrees below the right
    // horizontal, so this point about 42 degrees below it stays clear.
    EXPECT_EQ(owner.at(120 + 50, 120 + 45), GaugeMarker);
    EXPECT_EQ(owner.at(120 - 60, 120 - 10), GaugeMarker);
    EXPECT_EQ(g.drawn, 1);

    owner.mark(120, 120);
    // 0.001 units are 0.0048 degrees, too little to move the needle by a pixel, and the text
    // remains "20.00".
    g.drawValue(20.001, false, false); // same needle, same text at 2 decimals
    EXPECT_EQ(owner.at(120, 120), GaugeMarker);
    g.drawValue(20.01, false, false); // text changes: only the value box
    EXPECT_EQ(owner.at(120, 120), GaugeMarker);
    EXPECT_EQ(g.lastValueText, "20.01");
}

TEST_F(Gauge, BlitPaintsInsideTheCircleOnly) {
    GaugeOwner owner;
    SPIDOMETER g(&owner, 120, 120, 60, 4, true);
    g.draw(true);
    // Each corner is 59 away in both directions, about 83 from the centre and so beyond the radius
    // of 60.
    const std::vector<plat::Point> corners = {{61, 61}, {179, 61}, {61, 179}, {179, 179}};
    for (const plat::Point& p : corners)
        EXPECT_EQ(owner.at(p.x, p.y), GaugeBack);
    EXPECT_NE(owner.at(120, 70), GaugeBack);
    // With shown cleared, redraw() has to leave the owner alone, so the planted mark survives.
    g.shown = 0;
    owner.mark(120, 70);
    g.redraw();
    EXPECT_EQ(owner.at(120, 70), GaugeMarker);
}

TEST_F(Gauge, MoveWipesTheOldPlace) {
    GaugeOwner owner;
    SPIDOMETER g(&owner, 100, 100, 40, 3, true);
    // This differs from the owner's own colour, so finding it at the old centre proves that move()
    // painted the wipe.
    g.backgroundColour = 0x00FF00;
    g.draw(true);
    plat::Dc dc(owner);
    // The new centre is 150 pixels to the right and the bitmap is 83 wide, so the two places do
    // not overlap and the old centre shows the wipe alone.
    g.move(250, 120, true, &dc);
    EXPECT_EQ(owner.at(100, 100), 0x00FF00u);
    EXPECT_EQ(g.originX, 250 - 41);
    EXPECT_NE(owner.at(250, 120), GaugeBack);
}

// Just the amount of ink in one gauge's square and the saving of the picture are checked here;
// exact pixels are left to the tests above.
TEST_F(Gauge, ScreenshotOfBarsAndGauges) {
    GaugeOwner owner({0, 0, 640, 300});
    const plat::Colorref empty = 0xC8C8C8;
    ProgBar plain(&owner, {20, 20, 221, 40}, 1, empty, 0x64000A);
    plain.markerOn = 1;
    plain.setMarker(80);
    plain.redraw();
    plain.setValue(45);
    ProgBarGrid grid(&owner, {40, 60, 241, 80}, -1, empty, 0x00A000, 10, sharedArialFont());
    grid.unitText = " ms";
    grid.setRange(0, 1000);
    grid.setValue(620);
    ProgBarGrid small(&owner, {40, 100, 241, 114}, 1, empty, 0xC06000, 8, nullptr);
    small.setRange(-50, 50);
    small.setValue(10);

    SPIDOMETER speed(&owner, 380, 120, 90, 4, true);
    // About 202.5 to -22.5 degrees, a sweep of 225.
    speed.setArc(3.5343, -0.3927);
    speed.setRange(0, 42000, nullptr, 0);
    speed.setColor(plat::rgb(120, 0, 120));
    speed.decimals = 0;
    speed.draw(true);
    speed.drawValue(31500, false, false);

    SPIDOMETER phase(&owner, 560, 90, 55, 3, true);
    makePhaseDial(phase);
    phase.draw(true);
    // -48 lies below the zone that starts at -36, so the needle points among the red ticks, at 138
    // degrees in the upper left.
    phase.drawValue(-48, false, false);

    SPIDOMETER linear(&owner, 560, 230, 50, 2, true);
    linear.draw(true);
    linear.drawValue(12.5, false, false);

    // The square around speed has 180 * 180 = 32400 pixels and its disc about 25400, so 20000
    // demands a largely painted dial without fixing its details.
    EXPECT_GT(uitest::inkCount(owner.backingStore(), GaugeBack, {290, 30, 470, 210}), 20000);
    const std::string path = std::string(KESTRA_TEST_OUTPUT_DIR) + "/bars_and_gauges.png";
    EXPECT_TRUE(owner.backingStore().save(path)) << path;
}

} // namespace
