// The placement record of the window state files and when a saved one is used.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/gui/placement.h"

namespace {

TEST(WindowPlacementTest, RecordRoundTrip) {
    plat::WindowPlacement wp;
    wp.flags = 2;
    wp.showCmd = plat::SwShowMaximized;
    // -32768 and 32768 are the ends of the accepted range and must survive the round trip
    // unchanged.
    wp.minPosition = {-32000, -32768};
    wp.maxPosition = {32768, 7};
    wp.normal = {-5, 10, 1200, 900};
    uint8_t raw[plat::PlacementRecordSize];
    plat::encodePlacementRecord(wp, raw);
    EXPECT_EQ(raw[0], 44);
    // Three 4-byte fields and two 8-byte points take bytes 0 to 27, so the normal rectangle's left
    // edge starts at 28.
    EXPECT_EQ(raw[28], 0xFB); // -5, little-endian
    EXPECT_EQ(plat::decodePlacementRecord(raw), wp);

    // A file's extreme numbers come back within range, the rectangle not inverted.
    wp.minPosition = {INT_MIN, INT_MAX};
    wp.maxPosition = {INT_MAX, INT_MIN};
    wp.normal = {INT_MAX - 10, INT_MIN, INT_MIN, INT_MAX};
    plat::encodePlacementRecord(wp, raw);
    const plat::WindowPlacement back = plat::decodePlacementRecord(raw);
    EXPECT_EQ(back.minPosition, (plat::Point{-32768, 32768}));
    EXPECT_EQ(back.maxPosition, (plat::Point{32768, -32768}));
    // The right edge INT_MIN is first limited to -32768, which lies left of the left edge 32768,
    // so it is raised to 32768: an empty rectangle instead of an inverted one.
    EXPECT_EQ(back.normal, (plat::Rect{32768, -32768, 32768, 32768}));
}

TEST(WindowPlacementTest, ASavedPlacementIsUsedOnlyWhenAScreenShowsAWindowSizedRectangle) {
    // Together the screens span 3840 by 1080, so the size limit is 7680 by 2160, and a width of
    // 7681 is refused.
    const std::vector<plat::Rect> screens = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    const struct {
        const char* what;
        plat::Rect normal;
        // Index of the screen with the larger share, or -1 for none. For {1800, 10, 2400, 300},
        // 120 columns lie on the first screen and 480 on the second, hence 1.
        int want;
    } cases[] = {
        {"on the first", {100, 100, 900, 700}, 0},
        {"mostly on the second", {1800, 10, 2400, 300}, 1},
        {"sticking out", {-300, -20, 500, 400}, 0},
        {"as large as the desktop twice", {0, 0, 7680, 2160}, 0},
        {"larger than that", {0, 0, 7681, 600}, -1},
        {"beyond every screen", {4000, 0, 4100, 100}, -1},
        {"empty", {100, 100, 100, 400}, -1},
        {"inverted", {900, 700, 100, 100}, -1},
        {"the whole number range", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, -1},
        {"at the far left", {INT_MIN, 0, INT_MIN + 10, 10}, -1},
        {"at the far right", {INT_MAX - 10, 0, INT_MAX, 10}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::WindowPlacement wp;
        wp.normal = c.normal;
        // The whole-range row is 4294967295 wide, more than an int holds, so the size must be
        // computed in a wider type.
        EXPECT_EQ(plat::placementScreen(wp, screens), c.want);
    }
    plat::WindowPlacement wp;
    wp.normal = {0, 0, 10, 10};
    // With no screens even a sound rectangle has nowhere to show.
    EXPECT_EQ(plat::placementScreen(wp, {}), -1);
}

} // namespace
