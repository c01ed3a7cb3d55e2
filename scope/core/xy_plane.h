#pragma once
// The geometry of the X-Y plain pane: the working plane of an X and a Y axis
// between their two software limits, drawn in one of eight orientations
// (each axis may grow either way, and the axes may change dimensions). Pure
// value code: the pane keeps one of these and draws from it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/axis_ticks.h"

constexpr int XyPlaneTickMinDistance = 50;
constexpr int XyPlaneTickLimit = 100;
constexpr int XyPlaneHitDistance = 2;
constexpr int XyOrientationCount = 8;

struct XyOrientation {
    bool invertX = false;
    bool invertY = true;
    bool swap = false;
};
// The orientation table; entries outside 0..7 are limited to it.
XyOrientation xyOrientation(int entry);

// Drag modes and hit-test results.
enum : int { XyDragNone = 0, XyDragHorizontal = 1, XyDragVertical = 2, XyDragBoth = 3 };

// Pixel to value over sw1..sw2 and a dimension of `size` pixels: sw2 when sw2
// - sw1 is not positive (or not a number), else p * (sw2 - sw1) / size + sw1
// limited to sw1..sw2.
double xyPlaneToValue(int size, int p, double sw1, double sw2);
// The text of a position value: at unit scale exactly 1.0 the raw value
// truncated with its sign and thousands separators ("+12,345"), else raw *
// scale with six decimals ("+12.345000"). Empty for a value that is not a
// number.
std::string xyPositionText(double raw, double unitScale);

class XyPlaneGeometry {
  public:
    // Axis 0 is X, 1 is Y; dimension 0 is horizontal, 1 vertical.
    void setOrientation(int entry);
    int orientation() const { return orientation_; }
    const XyOrientation& flags() const { return flags_; }
    void setSize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    int size(int dimension) const { return dimension == 0 ? width_ : height_; }
    // The dimension an axis lies on.
    int dimensionOf(int axis) const { return (axis != 0) != flags_.swap ? 1 : 0; }
    int axisOn(int dimension) const { return (dimension != 0) != flags_.swap ? 1 : 0; }
    bool inverted(int axis) const { return axis == 0 ? flags_.invertX : flags_.invertY; }

    // Limits in display units; layoutTicks over the dimension's pixel size.
    void setLimits(int axis, double sw1, double sw2);
    double sw1(int axis) const { return limits_[static_cast<size_t>(axis)][0]; }
    double sw2(int axis) const { return limits_[static_cast<size_t>(axis)][1]; }
    void layoutTicks();
    int tickCount(int axis) const { return tickCounts_[static_cast<size_t>(axis)]; }
    const AxisTick& tick(int axis, int i) const {
        return ticks_[static_cast<size_t>(axis)][static_cast<size_t>(i)];
    }
    double pixelScale(int axis) const { return scales_[static_cast<size_t>(axis)]; }

    // The pixel of a value along its axis's dimension; none for a value or
    // limit that is not a number or a plane without scale.
    std::optional<int> toPixel(double value, int axis) const;
    // The screen point (horizontal, vertical) of an (X, Y) pixel pair.
    std::array<int, 2> toScreen(int pixelX, int pixelY) const {
        return flags_.swap ? std::array<int, 2>{pixelY, pixelX} : std::array<int, 2>{pixelX, pixelY};
    }
    // The value of axis `axis` at the plane point p along its dimension
    // (inversion applied).
    double valueAt(int axis, int p) const;
    // XyDragBoth within 2 pixels of both target lines, XyDragHorizontal of
    // the vertical line only, XyDragVertical of the horizontal line only;
    // 0 elsewhere or outside the plane. The point is relative to the plane.
    int hitTest(int x, int y, std::array<int, 2> targetScreen) const;

  private:
    int orientation_ = 0;
    XyOrientation flags_{};
    int width_ = 10, height_ = 10;
    std::array<std::array<double, 2>, 2> limits_{};
    std::array<double, 2> scales_{};
    std::array<std::array<AxisTick, XyPlaneTickLimit>, 2> ticks_{};
    std::array<int, 2> tickCounts_{};
};
