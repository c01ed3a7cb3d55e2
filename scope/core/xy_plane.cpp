/*
 * Maps positions of an X and a Y axis to pixels of a plane and back, for eight orientations.
 * Orientation, size and limits are set first; layoutTicks() then derives the scale and ticks for
 * each axis, and must run again after any of the three changes. toPixel() works with that scale,
 * while valueAt() goes back from the limits and the size directly.
 */
#include "scope/core/xy_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "toolkit/text_functions.h"

namespace {

// Fields are invertX, invertY, swap. Pixel rows count downwards, so entry 0 inverts Y to make it
// grow upwards. Entries 4..7 put X on the vertical dimension.
constexpr std::array<XyOrientation, XyOrientationCount> xyPlaneOrientations = {{
    {false, true, false},
    {false, false, false},
    {true, true, false},
    {true, false, false},
    {true, false, true},
    {false, false, true},
    {true, true, true},
    {false, true, true},
}};

} // namespace

XyOrientation xyOrientation(int entry) {
    return xyPlaneOrientations[static_cast<size_t>(std::clamp(entry, 0, XyOrientationCount - 1))];
}

double xyPlaneToValue(int size, int p, double sw1, double sw2) {
    // Written as a negated test so that limits that are not numbers end here too; a size of 0 must
    // not reach the division.
    if (!(sw2 - sw1 > 0) || size <= 0) return sw2;
    // With size 200 and limits -10..30, pixel 50 gives 50 * 40 / 200 - 10 = 0. Pixel 300 would
    // give 50 and is limited to 30.
    const double v = p * (sw2 - sw1) / size + sw1;
    return std::clamp(v, sw1, sw2);
}

std::string xyPositionText(double raw, double unitScale) {
    if (!std::isfinite(raw) || !std::isfinite(unitScale)) return {};
    char text[64];
    if (unitScale == 1.0) {
        // The bounds lie just inside the range of long long, so the cast below is defined for huge
        // values.
        const double t = std::clamp(std::trunc(raw), -9.2e18, 9.2e18);
        std::snprintf(text, sizeof text, "%+lld", static_cast<long long>(t));
        std::string s = text;
        insertThousandsSeparators(s);
        return s;
    }
    std::snprintf(text, sizeof text, "%+0.6f", raw * unitScale);
    return text;
}

void XyPlaneGeometry::setOrientation(int entry) {
    orientation_ = std::clamp(entry, 0, XyOrientationCount - 1);
    flags_ = xyOrientation(orientation_);
}

void XyPlaneGeometry::setSize(int width, int height) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
}

void XyPlaneGeometry::setLimits(int axis, double sw1, double sw2) {
    limits_[static_cast<size_t>(axis)] = {sw1, sw2};
}

void XyPlaneGeometry::layoutTicks() {
    for (int a = 0; a < 2; ++a) {
        auto& count = tickCounts_[static_cast<size_t>(a)];
        auto& scale = scales_[static_cast<size_t>(a)];
        // Cleared first, so an axis with unusable limits is left with no ticks and scale 0, which
        // toPixel() takes as no plane.
        count = 0;
        scale = 0;
        const double lo = sw1(a), hi = sw2(a);
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) continue;
        count = makeLinearTicks(hi, lo, 0, size(dimensionOf(a)), XyPlaneTickMinDistance, XyPlaneTickLimit,
                                ticks_[static_cast<size_t>(a)].data(), scale, nullptr, nullptr);
        if (!std::isfinite(scale)) {
            scale = 0;
            count = 0;
        }
    }
}

std::optional<int> XyPlaneGeometry::toPixel(double value, int axis) const {
    const double scale = pixelScale(axis);
    if (!std::isfinite(value) || !std::isfinite(sw1(axis)) || scale == 0) return std::nullopt;
    const double p = (value - sw1(axis)) * scale;
    // Keeps the cast to int in range. Values outside the limits are still converted, so the pixel
    // may lie off the plane.
    if (!(std::fabs(p) < 1e9)) return std::nullopt;
    const int pixel = static_cast<int>(std::trunc(p));
    // With sw1 = 0, scale 2 and size 100, the value 30 gives pixel 60, or 40 when inverted.
    return inverted(axis) ? size(dimensionOf(axis)) - pixel : pixel;
}

double XyPlaneGeometry::valueAt(int axis, int p) const {
    const int d = dimensionOf(axis);
    if (inverted(axis)) p = size(d) - p;
    return xyPlaneToValue(size(d), p, sw1(axis), sw2(axis));
}

int XyPlaneGeometry::hitTest(int x, int y, std::array<int, 2> targetScreen) const {
    if (x < 0 || y < 0 || x > width_ || y > height_) return XyDragNone;
    const bool nearVertical = std::abs(static_cast<long>(x) - targetScreen[0]) <= XyPlaneHitDistance;
    const bool nearHorizontal = std::abs(static_cast<long>(y) - targetScreen[1]) <= XyPlaneHitDistance;
    // A vertical line moves sideways, hence the horizontal drag. For a target at (50, 80), the
    // point (51, 90) gives XyDragHorizontal.
    return (nearVertical ? XyDragHorizontal : 0) | (nearHorizontal ? XyDragVertical : 0);
}
