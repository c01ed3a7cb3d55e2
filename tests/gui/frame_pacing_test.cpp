// Paint pacing: invalidations gathered into one paint a frame, no change kept
// waiting longer than a frame, the flush for readers of the backing store,
// and text clipped away before it is shaped still drawing what shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"

namespace {

// A clock the test moves by hand; a wake-up runs when the time reaches it.
class ManualClock : public plat::FrameClock {
  public:
    int64_t nowMs() override { return now; }
    void wakeAfter(int delayMs, std::function<void()> due) override {
        dueAt_ = now + delayMs;
        due_ = std::move(due);
    }
    void advanceTo(int64_t t) {
        now = t;
        if (due_ && now >= dueAt_) std::exchange(due_, {})();
    }
    bool waiting() const { return static_cast<bool>(due_); }
    int64_t now = 1000;

  private:
    int64_t dueAt_ = 0;
    std::function<void()> due_;
};

class PaintCounter : public plat::Window {
  public:
    ~PaintCounter() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg != plat::WmPaint) return defWindowProc(msg, w, l);
        plat::PaintDc dc(*this);
        ++paints;
        lastPaint = dc.paintRect();
        return 0;
    }
    int paints = 0;
    plat::Rect lastPaint;
};

class FramePacing : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        plat::CreateParams p;
        p.title = "pacing";
        p.rect = {0, 0, 300, 200};
        ASSERT_TRUE(w.create(p));
        w.show(plat::SwShowNormal);
        plat::setFramePacing(true, &clock);
        settle();
    }
    void TearDown() override { plat::setFramePacing(false); }
    // Runs what Qt has queued (a shown window's first paint, a frame's paints).
    void settle() {
        w.updateWindow();
        plat::processEvents();
        w.paints = 0;
    }
    ManualClock clock;
    PaintCounter w;
};

// N invalidations of different fields within one frame: nothing is painted
// until the frame, then one paint covers them all.
TEST_F(FramePacing, BurstWithinOneFrameGivesOnePaint) {
    for (int n : {1, 2, 40}) {
        SCOPED_TRACE(n);
        clock.advanceTo(clock.now + 10 * plat::FramePeriodMs); // a quiet spell
        settle();
        const int64_t start = clock.now;
        for (int k = 0; k < n; ++k) {
            w.invalidateRect({k * 5, k * 3, k * 5 + 20, k * 3 + 10}, true);
            plat::processEvents();
        }
        EXPECT_EQ(w.paints, 0);
        clock.advanceTo(start); // the first change after a quiet spell goes at once
        plat::processEvents();
        EXPECT_EQ(w.paints, 1);
        const plat::Rect want{0, 0, (n - 1) * 5 + 20, (n - 1) * 3 + 10};
        EXPECT_EQ(w.lastPaint, want);
    }
}

// After a frame, a change waits for the next one and no longer.
TEST_F(FramePacing, ChangeAfterAFrameWaitsOneFrameAtMost) {
    clock.advanceTo(clock.now + 10 * plat::FramePeriodMs);
    w.invalidateRect({0, 0, 10, 10}, true);
    clock.advanceTo(clock.now);
    plat::processEvents();
    ASSERT_EQ(w.paints, 1);
    const int64_t frame = clock.now;
    for (int k = 0; k < 5; ++k) {
        w.invalidateRect({20 + k, 20, 40 + k, 30}, true);
        clock.advanceTo(frame + 1 + k);
        plat::processEvents();
    }
    clock.advanceTo(frame + plat::FramePeriodMs - 1);
    plat::processEvents();
    EXPECT_EQ(w.paints, 1);
    clock.advanceTo(frame + plat::FramePeriodMs);
    plat::processEvents();
    EXPECT_EQ(w.paints, 2);
    EXPECT_EQ(w.lastPaint, (plat::Rect{20, 20, 44, 30}));
}

// A reader of the backing store flushes the frame instead of waiting for it.
TEST_F(FramePacing, FlushRunsThePendingPaintAtOnce) {
    clock.advanceTo(clock.now + 10 * plat::FramePeriodMs);
    w.invalidateRect({0, 0, 10, 10}, true);
    w.invalidateRect({50, 50, 60, 60}, true);
    EXPECT_EQ(w.paints, 0);
    plat::flushFrame();
    EXPECT_EQ(w.paints, 1);
    EXPECT_EQ(w.lastPaint, (plat::Rect{0, 0, 60, 60}));
    clock.advanceTo(clock.now + plat::FramePeriodMs); // the frame has nothing left to show
    plat::processEvents();
    EXPECT_EQ(w.paints, 1);
}

// A shape drawn wholly outside the clip changes no pixel, so it asks for no
// frame (a paint of a small area drawing every item of a window would have
// all of them shown again); one reaching into the clip does.
TEST_F(FramePacing, ShapesClippedAwayAskForNoFrame) {
    struct Case {
        const char* name;
        plat::Rect clip;
        bool shows;
    };
    const Case cases[] = {{"wholly outside the clip", {0, 0, 90, 90}, false},
                          {"reaching into the clip", {0, 0, 110, 110}, true}};
    const std::array<plat::Point, 3> triangle{plat::Point{100, 100}, {160, 100}, {130, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advanceTo(clock.now + 10 * plat::FramePeriodMs);
        settle();
        ASSERT_FALSE(clock.waiting());
        {
            plat::Dc dc(w);
            dc.setClipRect(c.clip);
            dc.polygon(triangle);
            dc.ellipse(120, 100, 150, 130);
            dc.rectangle(100, 120, 140, 140);
        }
        EXPECT_EQ(clock.waiting(), c.shows);
    }
}

// Text drawn with a clip shows exactly the clip's part of the same text drawn
// without one, whether or not the clip is hit, for every placement that
// decides where the text goes.
TEST(ClippedText, ShowsTheClipsPartOfTheUnclippedText) {
    plat::ensureGuiApp();
    struct Case {
        const char* name;
        plat::Rect box;
        unsigned format;
        plat::Rect clip;
    };
    using plat::DtCenter, plat::DtRight, plat::DtNoClip, plat::DtSingleLine, plat::DtVCenter, plat::DtBottom;
    const Case cases[] = {
        {"left, clip over the text", {10, 10, 150, 40}, 0, {20, 10, 60, 30}},
        {"left, clip above", {10, 40, 150, 70}, 0, {0, 0, 200, 39}},
        {"left, clip below", {10, 10, 150, 40}, 0, {0, 60, 200, 100}},
        {"left, clip left of it", {50, 10, 150, 40}, 0, {0, 0, 49, 100}},
        {"no clip flag, text left of the clip", {50, 10, 150, 40}, DtNoClip, {0, 0, 52, 100}},
        {"no clip flag, clip right of the text", {10, 10, 12, 40}, DtNoClip, {40, 0, 200, 100}},
        {"right aligned, no clip flag", {10, 10, 120, 40}, DtRight | DtNoClip, {0, 0, 70, 100}},
        {"right aligned, clip right of it", {10, 10, 120, 40}, DtRight | DtNoClip, {121, 0, 200, 100}},
        {"centred beyond a narrow box", {60, 10, 62, 40}, DtCenter | DtNoClip, {20, 0, 50, 100}},
        {"vertically centred", {10, 10, 150, 70}, DtSingleLine | DtVCenter, {0, 35, 200, 45}},
        {"bottom, clip at the box's top", {10, 10, 150, 70}, DtSingleLine | DtBottom, {0, 0, 200, 20}},
    };
    const std::string text = "Velocity 1234.5 mm/s";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap whole(200, 100), clipped(200, 100);
        {
            plat::Dc dc(whole);
            dc.setBkMode(plat::BkOpaque);
            dc.setBkColor(0x00C0C0C0);
            dc.drawText(text, c.box, c.format);
        }
        {
            plat::Dc dc(clipped);
            dc.setBkMode(plat::BkOpaque);
            dc.setBkColor(0x00C0C0C0);
            dc.setClipRect(c.clip);
            dc.drawText(text, c.box, c.format);
        }
        int differing = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                const bool inside = c.clip.contains({x, y});
                const plat::Colorref want = inside ? whole.pixel(x, y) : 0x00FFFFFF;
                differing += clipped.pixel(x, y) != want;
            }
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
