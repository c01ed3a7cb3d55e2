// The range slider: unit mapping, handle placement, the selected range while
// dragging, limits (set and unset), hit testing and the drag notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "tabs_test_support.h"
#include "tests/support/redraw_marker.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/sliders.h"

namespace {

// A control this wide has a 200-pixel range of handle positions.
constexpr plat::Rect SliderRect{10, 10, 10 + 226, 10 + 44};

// Drives a live range slider with sent mouse messages and reads the outcome from handle pixels,
// the selected range, notices to the parent and the painted picture. With 200 handle positions a
// range of 0 to 1000 makes one pixel worth 5 units, the factor behind many numbers below. Sent
// messages take effect before the call returns, while a drag notice is posted and needs the event
// loop to run.
class Slider : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(owner.make(300, 100));
        ASSERT_TRUE(slider.create(plat::WsVisible, SliderRect, &owner, 9024));
        ASSERT_EQ(slider.pixelWidth(), 200);
        ASSERT_NE(slider.handle(0), nullptr);
    }
    // A point inside handle i, in the slider's client coordinates.
    plat::Point inside(int i) const {
        // The point is one pixel left of the handle's x, so a press there leaves a grab offset of
        // 1. It is read from the live handle: call this after setRange() and setSelRange(), which
        // move the handles.
        const SliderHandle& h = *slider.handle(i);
        return {h.x() - 1, (h.bounds.top + h.bounds.bottom) / 2};
    }
    void press(plat::Point p) {
        slider.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(p.x, p.y));
    }
    // Some tests pass x values left of the control, down to -500, so the coordinate has to keep
    // its sign through lParam. Read as unsigned it would land at the right end of the scale.
    void moveTo(int x, int y) {
        slider.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(x, y));
    }
    void release(int x, int y) { slider.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(x, y)); }

    // Members are destroyed in reverse order, so the slider goes before the owner window it was
    // created under, and the settings environment goes last.
    uitest::SettingsEnv env;
    tabstest::OwnerWindow owner;
    myCSliderCtrl slider;
};

// The trackbar beneath gets half of the caller's value, divided towards zero: 7 becomes 3 and -7
// becomes -3, not -4. getPos() still returns the exact 7, while getTrackPos() doubles the
// trackbar's 3 to 6.
TEST_F(Slider, CallerUnitsDriveTheTrackbarAtHalfResolution) {
    slider.setRange(-2000, 2000, true);
    struct Case {
        int pos, track, getPos, getTrackPos;
    };
    const Case cases[] = {
        {7, 3, 7, 6}, {-7, -3, -7, -6}, {0, 0, 0, 0}, {1001, 500, 1001, 1000}, {1, 0, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        slider.setPos(c.pos);
        EXPECT_EQ(slider.objCSliderCtrl::getPos(), c.track);
        EXPECT_EQ(slider.getPos(), c.getPos);
        EXPECT_EQ(slider.getTrackPos(), c.getTrackPos);
    }
    // Odd ends are halved towards zero as well: -5 to 11 is -2 to 5 in the trackbar, while the
    // plain getters return the caller's own ends.
    slider.setRange(-5, 11, false);
    int lo = 0, hi = 0;
    slider.getRange(lo, hi);
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 11);
    EXPECT_EQ(slider.getRangeMin(), -5);
    EXPECT_EQ(slider.getRangeMax(), 11);
    EXPECT_EQ(slider.objCSliderCtrl::getRangeMin(), -2);
    EXPECT_EQ(slider.objCSliderCtrl::getRangeMax(), 5);
    EXPECT_TRUE(slider.setTic(7));
    EXPECT_EQ(slider.tics(), std::vector<int>{3});
}

// The pixel offset is (value - min) x 200 / (max - min). In 0 to 400 the value 5 gives 2.5 and
// lands on 2; in -1000 to 1000 the value -500 gives 50.
TEST_F(Slider, SelectedRangeMapsToHandlePixelsRoundingHalvesDown) {
    struct Case {
        const char* name;
        int min, max, low, high;
        int px0, px1; // offsets from pixel min
    };
    const Case cases[] = {
        {"quarter and three quarters", 0, 1000, 250, 750, 50, 150},
        {"whole range", 0, 1000, 0, 1000, 0, 200},
        {"halves go down", 0, 400, 1, 5, 0, 2},
        {"above a half goes up", 0, 400, 3, 7, 1, 3},
        {"negative range", -1000, 1000, -500, 0, 50, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slider.setRange(c.min, c.max, false);
        slider.setSelRange(c.low, c.high);
        EXPECT_EQ(slider.handle(0)->x(), slider.pixelMin() + c.px0);
        EXPECT_EQ(slider.handle(1)->x(), slider.pixelMin() + c.px1);
        int lo = 0, hi = 0;
        // The range comes back exact although the pixels are coarser: 1 and 5 have their handles
        // at 0 and 2, which read back from pixels would be 0 and 4.
        slider.getSelRange(lo, hi);
        EXPECT_EQ(lo, c.low);
        EXPECT_EQ(hi, c.high);
    }
}

// During a drag the range follows the handles: handle 0 at offset 180 means 900, which passes the
// other end at 750, so both ends read 900. A mouse beyond the scale counts as its end: offset 400
// is held at 200, meaning 1000, and the high limit brings that down to 900.
TEST_F(Slider, DraggedHandlesNeverCrossAndRespectTheLimits) {
    struct Case {
        const char* name;
        bool limits;
        int handle;
        int toOffset; // mouse x relative to pixel min
        int low, high;
    };
    const Case cases[] = {
        {"handle 0 past handle 1", false, 0, 180, 900, 900},
        {"handle 1 below handle 0", false, 1, 20, 100, 100},
        {"handle 0 inside the range", false, 0, 30, 150, 750},
        {"handle 0 at the very left, limited", true, 0, -60, 100, 750},
        {"handle 1 at the very right, limited", true, 1, 400, 250, 900},
        {"handle 0 at the very left, no limits", false, 0, -60, 0, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slider.setRange(0, 1000, false);
        // One slider serves all the cases, so the limits have to be unset again. Left at 100 to
        // 900, they would turn the last case's 0 into 100.
        if (c.limits)
            slider.setLimits(100, 900);
        else
            slider.setLimits(SliderLimitUnset, SliderLimitUnset);
        slider.setSelRange(250, 750);
        const plat::Point p = inside(c.handle);
        press(p);
        ASSERT_EQ(slider.draggedHandle(), c.handle);
        // The handle keeps its distance from the mouse, so that distance is taken off the target.
        // For offset 30 the mouse goes to 29 and the handle lands on 30, which reads as 150.
        const int grab = slider.handle(c.handle)->x() - p.x;
        moveTo(slider.pixelMin() + c.toOffset - grab, p.y);
        int lo = 0, hi = 0;
        slider.getSelRange(lo, hi);
        EXPECT_EQ(lo, c.low);
        EXPECT_EQ(hi, c.high);
        release(p.x, p.y);
        EXPECT_EQ(slider.draggedHandle(), -1);
        slider.getSelRange(lo, hi); // the stored range again
        EXPECT_EQ(lo, 250);
        EXPECT_EQ(hi, 750);
    }
}

// Without a usable range both outputs are still written, with the minimum: 0 before setRange(),
// and 40 for the range 40 to 40, whose span of zero could not be divided by.
TEST_F(Slider, ValueBeforeRangeAndLimitsAreSetIsTheLowerEnd) {
    // Before any range the outputs are the range minimum, whatever they held.
    int lo = 12345, hi = -12345;
    slider.getSelRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);

    struct Case {
        const char* name;
        int min, max, low, high;
        int wantLow, wantHigh;
    };
    // Unset limits are unbounded: nothing is clamped to the lowest 32-bit value.
    const Case cases[] = {
        {"nothing selected", 0, 1000, 0, 0, 0, 0},
        {"selection, no limits", -500, 500, -100, 200, -100, 200},
        {"selection at the extremes", -500, 500, -500, 500, -500, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slider.setRange(c.min, c.max, false);
        slider.setSelRange(c.low, c.high);
        slider.getSelRange(lo, hi);
        EXPECT_EQ(lo, c.wantLow);
        EXPECT_EQ(hi, c.wantHigh);
        EXPECT_NE(hi, INT_MIN);
    }
    // A range of zero width is no range: the minimum again.
    slider.setRange(40, 40, false);
    slider.getSelRange(lo, hi);
    EXPECT_EQ(lo, 40);
    EXPECT_EQ(hi, 40);
}

// Limits and range may come in either order: setRange() places the lines for limits stored
// earlier.
TEST_F(Slider, LimitLinesArePlacedOnTheScaleEvenWhenSetBeforeTheRange) {
    EXPECT_EQ(slider.limitPixelLow(), 0);
    EXPECT_EQ(slider.limitPixelHigh(), 0);
    slider.setLimits(100, 900); // no range yet: no pixels
    EXPECT_EQ(slider.limitPixelLow(), 0);
    slider.setRange(0, 1000, false);
    // (limit - min) x width / span + pixel min + 0.5, truncated, minus 1.
    EXPECT_EQ(slider.limitPixelLow(), slider.pixelMin() + 19);
    EXPECT_EQ(slider.limitPixelHigh(), slider.pixelMin() + 179);
    // A limit at the range's minimum gives 0.5, cut to 0, minus 1, so its line stands one pixel
    // left of the scale.
    slider.setLimits(0, 1000);
    EXPECT_EQ(slider.limitPixelLow(), slider.pixelMin() - 1);
    EXPECT_EQ(slider.limitPixelHigh(), slider.pixelMax() - 1);
}

// A point on an edge or a corner counts as inside. The left roof edge of the house runs from 49,23
// to 42,30, where x + y is 72: the point 45,27 lies on it, while 43,26 adds up to 69 and is
// outside.
TEST(PointInPolygon, InsideOnEdgesAndOutside) {
    // The first point names its type for a reason: a bare {0, 0} in that place would be taken as
    // the initializer of the whole inner array, leaving the other points over.
    const std::array<plat::Point, 4> square{plat::Point{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::array<plat::Point, 5> house{plat::Point{49, 23}, {42, 30}, {42, 42}, {56, 42}, {56, 30}};
    struct Case {
        const char* name;
        std::span<const plat::Point> poly;
        int n;
        plat::Point p;
        int want;
    };
    const Case cases[] = {
        {"square centre", square, 4, {5, 5}, 1},
        {"square corner", square, 4, {0, 0}, 1},
        {"square edge", square, 4, {10, 4}, 1},
        {"right of the square", square, 4, {11, 4}, 0},
        {"on the edge line, past the corner", square, 4, {12, 0}, 0},
        {"house tip", house, 5, {49, 23}, 1},
        {"house roof edge", house, 5, {45, 27}, 1},
        {"house bottom edge", house, 5, {50, 42}, 1},
        {"beside the roof", house, 5, {43, 26}, 0},
        {"below the house", house, 5, {50, 43}, 0},
        {"no points", square, 0, {5, 5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pointInPolygon(c.poly, c.n, c.p), c.want);
    }
}

TEST_F(Slider, AClickOnTheOutlineHitsAndBetweenTheHandlesOnlyTheTrackbarReacts) {
    slider.setRange(0, 1000, false);
    slider.setSelRange(0, 1000);
    const SliderHandle& h1 = *slider.handle(1);
    const plat::Point corner = h1.points[3]; // bottom-right corner of the outline
    press(corner);
    EXPECT_EQ(slider.draggedHandle(), 1);
    EXPECT_EQ(h1.colour, SliderHandle1DragColor);
    EXPECT_EQ(plat::Window::capture(), &slider);
    release(corner.x, corner.y);
    EXPECT_EQ(h1.colour, SliderHandle1Color);
    EXPECT_EQ(plat::Window::capture(), nullptr);

    owner.notices.clear();
    const int trackBefore = slider.objCSliderCtrl::getPos();
    // Halfway between the handles at offsets 0 and 200 no handle is hit, so the press goes on to
    // the trackbar, which moves by a page and tells the parent. The notices were cleared before,
    // so front() belongs to this press.
    press({slider.pixelMin() + 100, inside(0).y});
    EXPECT_EQ(slider.draggedHandle(), -1);
    EXPECT_EQ(plat::Window::capture(), nullptr);
    EXPECT_NE(slider.objCSliderCtrl::getPos(), trackBefore); // the trackbar paged
    ASSERT_FALSE(owner.notices.empty());
    EXPECT_EQ(plat::loWord(owner.notices.front().wParam), plat::SbPageDown);
    EXPECT_EQ(owner.notices.front().lParam, static_cast<plat::LParam>(slider.id()));
    release(slider.pixelMin() + 100, inside(0).y);

    slider.setHandlesEnabled(false);
    press(inside(0));
    EXPECT_EQ(slider.draggedHandle(), -1);
}

// Ten pixels of mouse travel take handle 0 from offset 50, the place of 250, to 60. The parent's
// notice is posted, so the test runs the event loop until it arrives or the wait times out.
TEST_F(Slider, DraggingAHandlePostsThumbTrackToTheParent) {
    slider.setRange(0, 1000, false);
    slider.setSelRange(250, 750);
    const plat::Point p = inside(0);
    press(p);
    EXPECT_EQ(slider.handle(0)->colour, SliderHandle0DragColor);
    owner.notices.clear();
    moveTo(p.x + 10, p.y);
    EXPECT_EQ(slider.handle(0)->x(), slider.pixelMin() + 50 + 10);
    ASSERT_TRUE(plat::processEventsUntil([&] { return !owner.notices.empty(); }, 2000));
    EXPECT_EQ(owner.notices.front().wParam, static_cast<plat::WParam>(plat::SbThumbTrack));
    EXPECT_EQ(owner.notices.front().lParam, static_cast<plat::LParam>(slider.id()));
    EXPECT_EQ(slider.controlId(), 9024);
    moveTo(-500, p.y); // held at the left end of the scale
    EXPECT_EQ(slider.handle(0)->x(), slider.pixelMin());
    release(p.x, p.y);
    EXPECT_EQ(slider.handle(0)->colour, SliderHandle0Color);
}

// At 500 the thumb is between the limits, which decides its colour. The things sampled lie apart:
// limit lines at offsets 19 and 179, handles at 50 and 150, the thumb near the middle.
TEST_F(Slider, PaintShowsLimitLinesAndTheThumbInsideTheLimits) {
    slider.setRange(0, 1000, false);
    slider.setLimits(100, 900);
    slider.setSelRange(250, 750);
    slider.setPos(500);
    slider.invalidate(true);
    slider.updateWindow();
    const plat::Bitmap b = slider.backingStore();
    EXPECT_EQ(b.pixel(slider.limitPixelLow(), 1), SliderLimitLineColor);
    EXPECT_EQ(b.pixel(slider.limitPixelHigh(), 1), SliderLimitLineColor);
    const plat::Rect t = slider.thumbRect();
    EXPECT_EQ(b.pixel((t.left + t.right) / 2, t.top + 4), SliderInsideLimitsColor);
    const plat::Point h0 = inside(0);
    EXPECT_EQ(b.pixel(h0.x - 2, h0.y), SliderHandle0Color);
    // Left of the low limit the trackbar's channel is wiped to the background.
    EXPECT_EQ(b.pixel(slider.limitPixelLow() - 3, SliderChannelTop + 2), plat::sysColor(plat::ColorBtnFace));
}

// The control's pixels, read out (the backing store changes with later paints).
std::vector<plat::Colorref> pixelsOf(const plat::Window& w) {
    const plat::Bitmap b = w.backingStore();
    std::vector<plat::Colorref> out;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            out.push_back(b.pixel(x, y));
    return out;
}

// A polled value moves the thumb: the repaint covers the thumb's old and new
// places (and the band between them on a long move) and nothing else of the
// control (a whole repaint for every answer was most of the cost of a moving
// axis), and leaves the pixels a whole repaint draws, limit lines, handles
// and tick marks included.
TEST_F(Slider, AValueChangeRepaintsOnlyTheThumbsOldAndNewPlaces) {
    // A bare trackbar joins the range slider, so the narrow repaint is also checked without
    // handles and limit lines. Its 0 to 500 are trackbar units, the same as the slider's 0 to 1000
    // once halved.
    objCSliderCtrl plain;
    ASSERT_TRUE(plain.create(plat::WsVisible, {10, 60, 10 + 226, 60 + 31}, &owner, 9025));
    plain.setRange(0, 500, false);
    ASSERT_TRUE(plain.setTic(100));
    slider.setRange(0, 1000, false);
    slider.setLimits(100, 900);
    slider.setSelRange(250, 750);
    ASSERT_TRUE(slider.setTic(300));
    struct Case {
        const char* name;
        objCSliderCtrl* control;
        int from, to;
    };
    const Case cases[] = {
        {"range slider, a step", &slider, 500, 504},
        {"range slider, across the scale", &slider, 504, 40},
        {"range slider, beyond the limit", &slider, 40, 980},
        {"trackbar, a step", &plain, 100, 101},
        {"trackbar, to its end", &plain, 101, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        objCSliderCtrl& s = *c.control;
        s.setPos(c.from);
        test::markForRedraw(s, s.clientRect());
        // The old place has to be read before setPos() moves the thumb; together with the new one
        // it bounds what may be repainted.
        const plat::Rect before = s.thumbArea();
        s.setPos(c.to);
        const plat::Rect after = s.thumbArea();
        // One paint takes both places: the band between them on a long move.
        const plat::Rect both{std::min(before.left, after.left), before.top,
                              std::max(before.right, after.right), before.bottom};
        const test::Redrawn r = test::redrawnSinceMarked(s, s.clientRect());
        EXPECT_GT(r.pixels, 0);
        EXPECT_TRUE(r.box.left >= both.left && r.box.top >= both.top && r.box.right <= both.right &&
                    r.box.bottom <= both.bottom)
            << "repainted " << r.box.left << "," << r.box.top << " to " << r.box.right << "," << r.box.bottom;

        // The marker colour still covers whatever the move left alone, so the control is first
        // repainted whole at the old position. Otherwise the picture after the move would differ
        // from a whole repaint by the marker.
        s.setPos(c.from);
        s.invalidate(false);
        s.updateWindow();
        s.setPos(c.to);
        s.updateWindow();
        const std::vector<plat::Colorref> moved = pixelsOf(s);
        s.invalidate(false);
        s.updateWindow();
        EXPECT_TRUE(moved == pixelsOf(s)) << "the thumb's repaint differs from the whole control's";
    }
}

} // namespace
