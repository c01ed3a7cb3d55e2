// Progress bars: range and layout rules, span-only repaints, the grid's ticks
// and labels, and the progress window's update throttle on a fake clock.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// Each colour says what was painted last at a pixel: Empty and Fill are the two parts of a bar,
// and Back is the window behind it.
constexpr plat::Colorref Empty = 0x00C8C8C8;
constexpr plat::Colorref Fill = 0x0064000A;
constexpr plat::Colorref Back = 0x00336699;
// mark() plants this colour, and finding it again later proves that the pixel was not repainted in
// between.
constexpr plat::Colorref Marker = uitest::PaintedWindow::Marker;

class OwnerWindow : public uitest::PaintedWindow {
  public:
    explicit OwnerWindow(plat::Rect r = {0, 0, 400, 120}) : PaintedWindow(r, Back) {}
};

// Members exist before the constructor body runs, so env is in place when initToolkit() is called,
// and it is still there when the destructor releases the fonts.
class Bars : public ::testing::Test {
  protected:
    Bars() { initToolkit(); }
    ~Bars() override { releaseToolkitFonts(); }
    uitest::SettingsEnv env;
};

// inner moves left and top in by the absolute depth, then takes right - depth + 1 and bottom -
// depth + 2. For {10, 10, 110, 30} at depth -2 that gives {12, 12, 109, 30}, and the scale is the
// inner width over the default range: 97 / 100 = 0.97.
TEST_F(Bars, LayoutShrinksTheFrameByItsDepth) {
    struct Case {
        const char* name;
        plat::Rect rect;
        int depth;
        plat::Rect inner;
        double scale;
    };
    const Case cases[] = {
        {"1 deep, 1 pixel per unit", {0, 0, 101, 20}, 1, {1, 1, 101, 21}, 1.0},
        {"sunken 2", {10, 10, 110, 30}, -2, {12, 12, 109, 30}, 0.97},
        {"etched", {0, 0, 50, 10}, 0, {0, 0, 51, 12}, 0.51},
        {"depth clamped to 10", {0, 0, 200, 40}, 14, {10, 10, 191, 32}, 1.81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgBar bar(nullptr, c.rect, c.depth, Empty, Fill);
        EXPECT_EQ(bar.inner, c.inner);
        EXPECT_DOUBLE_EQ(bar.scale, c.scale);
        EXPECT_EQ(bar.minimum, 0);
        EXPECT_EQ(bar.maximum, 100);
        EXPECT_EQ(bar.value, 0);
        EXPECT_EQ(bar.fillX, c.inner.left);
        EXPECT_EQ(bar.markerOn, 0);
        EXPECT_EQ(bar.markerColour, 0xC800C8u);
    }
}

// A high limit at or below the low one becomes low + 1, which keeps the scale's divisor above
// zero. With low at INT32_MAX there is no room above, so the low limit moves down by one instead.
TEST_F(Bars, SetRangeNeverLeavesAnEmptyRange) {
    struct Case {
        int32_t low, high, wantLow, wantHigh;
    };
    const Case cases[] = {{10, 5, 10, 11},   {3, 3, 3, 4},       {0, 100, 0, 100},
                          {-5, -20, -5, -4}, {-50, 50, -50, 50}, {INT32_MAX, 0, INT32_MAX - 1, INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.low << ".." << c.high);
        ProgBar bar(nullptr, {0, 0, 101, 20}, 1, Empty, Fill);
        // Start away from the minimum, so that the checks below prove that setRange() puts the
        // value back to the low limit even where 70 would still fit, as in 0..100.
        bar.setValue(70);
        bar.setRange(c.low, c.high);
        EXPECT_EQ(bar.minimum, c.wantLow);
        EXPECT_EQ(bar.maximum, c.wantHigh);
        EXPECT_EQ(bar.value, c.wantLow);
        EXPECT_EQ(bar.fillX, bar.inner.left);
        EXPECT_DOUBLE_EQ(bar.scale, 100.0 / (static_cast<double>(c.wantHigh) - c.wantLow));
    }
}

TEST_F(Bars, SetValueLimitsAndReportsThePreviousValue) {
    struct Case {
        int32_t v, previous, stored, fillX;
    };
    // Range 0..100 over 100 pixels from x = 1.
    const Case cases[] = {{150, 0, 100, 101}, {40, 100, 40, 41}, {-7, 40, 0, 1}, {100, 0, 100, 101}};
    // One bar serves all cases, so each expected previous value is what the case before stored:
    // 150 is stored as 100, and setValue(40) then returns 100.
    ProgBar bar(nullptr, {0, 0, 101, 20}, 1, Empty, Fill);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(bar.setValue(c.v), c.previous);
        EXPECT_EQ(bar.value, c.stored);
        EXPECT_EQ(bar.fillX, c.fillX);
    }
}

TEST_F(Bars, ValueRepaintsOnlyTheChangedSpan) {
    // The owner is declared ahead of the bar that draws on it, so it is destroyed after the bar.
    OwnerWindow owner;
    // inner starts at x = 11 and one unit is one pixel, so a value v fills the columns from 11 up
    // to but not including 11 + v.
    ProgBar bar(&owner, {10, 10, 111, 30}, 1, Empty, Fill);
    bar.redraw();
    EXPECT_EQ(owner.at(11, 20), Empty);
    EXPECT_EQ(owner.at(10, 20), 0xFFFFFFu); // raised frame: light left edge
    EXPECT_EQ(owner.at(20, 30), 0xA0A0A0u); // and dark bottom edge

    owner.mark(90, 20); // right of the span a growth repaints
    owner.mark(5, 20);  // outside the bar
    bar.setValue(50);   // fill x 11 -> 61
    EXPECT_EQ(owner.at(11, 20), Fill);
    EXPECT_EQ(owner.at(60, 20), Fill);
    EXPECT_EQ(owner.at(61, 20), Empty);
    EXPECT_EQ(owner.at(90, 20), Marker);
    EXPECT_EQ(owner.at(5, 20), Marker);

    owner.mark(15, 20); // left of the span a shrink repaints
    bar.setValue(30);   // fill x 61 -> 41: 41.. back to empty
    EXPECT_EQ(owner.at(15, 20), Marker);
    EXPECT_EQ(owner.at(40, 20), Fill);
    EXPECT_EQ(owner.at(41, 20), Empty);
    // The mark planted here is gone: a shrink clears from the new edge 41 to beyond the old edge
    // 61, while the growth before it left this pixel alone.
    EXPECT_EQ(owner.at(90, 20), Empty);

    owner.mark(20, 20);
    bar.setValue(30); // same pixel: nothing drawn
    EXPECT_EQ(owner.at(20, 20), Marker);
}

TEST_F(Bars, MarkerIsATwoPixelLineRedrawnInsideTheSpan) {
    OwnerWindow owner;
    ProgBar bar(&owner, {10, 10, 111, 30}, 1, Empty, Fill);
    bar.markerOn = 1;
    bar.setMarker(30); // x 41
    EXPECT_EQ(bar.markerX, 41);
    bar.redraw();
    EXPECT_EQ(owner.at(41, 20), ProgBarMarkerColor);
    EXPECT_EQ(owner.at(42, 20), ProgBarMarkerColor);
    EXPECT_EQ(owner.at(43, 20), Empty);
    bar.setValue(80); // the growth paints over the marker and puts it back
    EXPECT_EQ(owner.at(41, 20), ProgBarMarkerColor);
    EXPECT_EQ(owner.at(43, 20), Fill);
    bar.setRange(0, 200); // marker x follows the new scale
    // 11 + 30 * 0.5 = 26: a range of 200 halves the scale, and the marker keeps its own value of
    // 30 although setRange() resets the bar's value.
    EXPECT_EQ(bar.markerX, 26);
}

TEST_F(Bars, HideWipesAndShowDraws) {
    OwnerWindow owner;
    ProgBar bar(&owner, {10, 10, 111, 30}, 1, Empty, Fill);
    bar.setValue(50);
    bar.show(plat::SwHide, true);
    EXPECT_EQ(bar.shown, 0);
    // The wipe covers the frame with the bar's Empty colour, not with the owner's Back.
    EXPECT_EQ(owner.at(10, 10), Empty); // the frame is gone
    EXPECT_EQ(owner.at(30, 20), Empty);
    bar.setValue(90); // hidden: state only
    // 11 + 90: the fill edge is kept up to date while hidden, so show() can draw the new value
    // without another setValue().
    EXPECT_EQ(bar.fillX, 101);
    EXPECT_EQ(owner.at(80, 20), Empty);
    bar.show(plat::SwShow, false);
    EXPECT_EQ(owner.at(80, 20), Fill);
    EXPECT_EQ(owner.at(10, 20), 0xFFFFFFu);
}

TEST_F(Bars, GridTicksRunFromMinimumToMaximumWithRangeLabels) {
    OwnerWindow owner;
    ProgBarGrid grid(&owner, {60, 20, 261, 40}, 1, Empty, Fill, 10, nullptr);
    // A null font makes the grid take the shared bitmap font, whose 8 pixel cells the label widths
    // below rely on.
    ASSERT_EQ(grid.font, sharedBitmapFont());
    grid.setRange(0, 1000);
    // Asserted rather than expected, because ticks[1], ticks[2] and the last tick are read below.
    ASSERT_GT(grid.tickCount, 2);
    EXPECT_EQ(grid.ticks[0].value, 0);
    EXPECT_EQ(grid.ticks[0].pixel, grid.inner.left);
    for (int i = 0; i < grid.tickCount; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GT(grid.ticks[i].pixel, grid.ticks[i - 1].pixel);
        }
        // One pixel of slack is needed, since the tick at the maximum must still stay left of
        // inner.right, the first column outside the bar.
        EXPECT_NEAR(grid.ticks[i].pixel, grid.valueToPixel(static_cast<int32_t>(grid.ticks[i].value)), 1);
        EXPECT_LT(grid.ticks[i].pixel, grid.inner.right);
    }
    EXPECT_EQ(grid.ticks[grid.tickCount - 1].value, 1000);

    // Long ticks (even index) reach 8 rows up, short ones 5.
    const int bottom = grid.inner.bottom;
    EXPECT_EQ(owner.at(grid.ticks[2].pixel, bottom - 8), ProgBarGridTickColor);
    EXPECT_EQ(owner.at(grid.ticks[1].pixel, bottom - 5), ProgBarGridTickColor);
    EXPECT_EQ(owner.at(grid.ticks[1].pixel, bottom - 6), Empty);
    EXPECT_EQ(owner.at(grid.ticks[1].pixel, bottom - 2), ProgBarGridTickColor);

    // "0" (8 pixels) ends 2 left of the bar, "1000" starts 2 right of it.
    EXPECT_EQ(grid.labelRect.left, grid.inner.left - 10);
    // Four characters of 8 pixels and the gap of 2 make 34.
    EXPECT_EQ(grid.labelRect.right, grid.inner.right + 34);
    const plat::Rect leftLabel{grid.inner.left - 10, grid.inner.top, grid.inner.left - 2,
                               grid.inner.top + 12};
    const plat::Rect rightLabel{grid.inner.right + 2, grid.inner.top, grid.inner.right + 34,
                                grid.inner.top + 12};
    EXPECT_GT(uitest::inkCount(owner.backingStore(), Empty, leftLabel), 10);
    EXPECT_GT(uitest::inkCount(owner.backingStore(), Empty, rightLabel), 30);

    // A value repaint keeps the ticks over the filled part.
    grid.setValue(1000);
    // This row lies within the long tick's 8 rows, and the column beside it shows Fill, so the
    // ticks are drawn after the fill.
    EXPECT_EQ(owner.at(grid.ticks[2].pixel, bottom - 3), ProgBarGridTickColor);
    EXPECT_EQ(owner.at(grid.ticks[2].pixel + 1, bottom - 3), Fill);
}

TEST_F(Bars, GridUnitAndFactorAndEmptyRange) {
    ProgBarGrid grid(nullptr, {60, 20, 261, 40}, 1, Empty, Fill, 10, sharedBitmapFont());
    grid.labelFactor = 0.5;
    grid.unitText = "ms";
    grid.setRange(0, 1000);
    // Without an owner the grid has no window to paint on, so the test hands it the Dc of a
    // bitmap.
    plat::Bitmap shot = uitest::paper(400, 60);
    plat::Dc dc(shot);
    grid.draw(&dc);
    // "500ms" is five cells wide.
    EXPECT_EQ(grid.labelRect.right, grid.inner.right + 2 + 40);

    grid.setRange(10, 5); // made 10..11: ticks stay inside the range
    ASSERT_GT(grid.tickCount, 0);
    // labelFactor is still 0.5 here, yet the ticks hold 10 and 11: the factor changes the written
    // labels, not the tick values.
    EXPECT_NEAR(grid.ticks[0].value, 10, 1e-9);
    EXPECT_NEAR(grid.ticks[grid.tickCount - 1].value, 11, 1e-9);
    EXPECT_NEAR(grid.ticks[0].pixel, grid.inner.left, 1);
}

// ---- the progress window ----

struct FakeClock {
    uint32_t now = 5000;
    // The returned function points to this object, so the clock must neither move nor go away
    // while a window still calls it; the tests declare it ahead of the window.
    ProgressClock fn() {
        return [this] { return now; };
    }
};

// Counts how often the shown value changed while stepping 1..count once per
// millisecond.
int updatesWhileStepping(WinProgBar& w, FakeClock& clock, int32_t count) {
    int updates = 0;
    int32_t shown = w.bar()->value;
    for (int32_t v = 1; v <= count; ++v) {
        clock.now += 1;
        w.step(v);
        if (w.bar()->value != shown) ++updates;
        shown = w.bar()->value;
    }
    return updates;
}

TEST_F(Bars, ProgressWindowThrottlesUpdatesButAlwaysShowsTheEnd) {
    struct Case {
        uint32_t intervalMs;
        int32_t count;
        int updates;
    };
    // An update falls where a full interval has passed, and the last step shows regardless. 150
    // steps at 100 ms give two, at 100 and at 150; 10 steps at 1000 ms give just the one at the
    // end; an interval of 0 lets each step through.
    const Case cases[] = {{100, 1000, 10}, {0, 50, 50}, {250, 1000, 4}, {100, 150, 2}, {1000, 10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.intervalMs << " ms over " << c.count);
        FakeClock clock;
        WinProgBar w(100, 100, 500, 200, "save: x", c.count, Empty, Back, Fill, c.intervalMs,
                     sharedBitmapFont(), clock.fn());
        ASSERT_TRUE(w.alive());
        EXPECT_EQ(updatesWhileStepping(w, clock, c.count), c.updates);
        EXPECT_EQ(w.bar()->value, c.count);
        EXPECT_EQ(w.textLine(),
                  "Complate " + std::to_string(c.count) + " from " + std::to_string(c.count) + "( 100%)");
    }
}

TEST_F(Bars, ProgressWindowLayoutTextAndPositionSteps) {
    FakeClock clock;
    WinProgBar w(0, 0, 400, 100, "Set buffer", 400, Empty, Back, Fill, 50, sharedBitmapFont(), clock.fn());
    const plat::Rect client = w.clientRect();
    EXPECT_EQ(w.bar()->rect, (plat::Rect{10, 10, client.right - 10, 40}));
    EXPECT_EQ(w.bar()->depth, -1);
    EXPECT_EQ(w.backingStore().pixel(3, 3), Back);
    // Exactly one interval has passed since the window was built, and that is enough for step() to
    // show the value.
    clock.now += 50;
    w.step(100);
    EXPECT_EQ(w.textLine(), "Complate 100 from 400( 25%)");
    const plat::Rect line{10, client.bottom - 16, 200, client.bottom - 4};
    EXPECT_GT(uitest::inkCount(w.backingStore(), Back, line), 50);
    // setPos() adds to the current value: 100 + 33 = 133, and 133 of 400 is 33.25 percent, written
    // as 33.
    w.setPos(33); // at once, no throttle
    EXPECT_EQ(w.bar()->value, 133);
    EXPECT_EQ(w.textLine(), "Complate 133 from 400( 33%)");
    // The sum of -867 is limited to the bar's minimum.
    w.setPos(-1000);
    EXPECT_EQ(w.bar()->value, 0);
}

TEST_F(Bars, ProgressWindowWithNothingToCountShowsAnEmptyBar) {
    // A count of zero or less is treated as 1, so the percentage still has a divisor and the text
    // reads "from 1".
    for (int32_t count : {0, -3}) {
        SCOPED_TRACE(count);
        FakeClock clock;
        WinProgBar w(0, 0, 400, 100, "empty", count, Empty, Back, Fill, 50, sharedBitmapFont(), clock.fn());
        EXPECT_EQ(w.bar()->fillX, w.bar()->inner.left);
        EXPECT_EQ(w.textLine(), "Complate 0 from 1( 0%)");
        // Pass the 50 ms interval, so that the throttle is not the reason why the bar stays empty
        // after step(0).
        clock.now += 100;
        w.step(0);
        EXPECT_EQ(w.bar()->fillX, w.bar()->inner.left);
        EXPECT_EQ(w.backingStore().pixel(w.bar()->inner.left + 5, 20), Empty);
    }
}

} // namespace
