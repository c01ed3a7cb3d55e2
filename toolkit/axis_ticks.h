#pragma once
// Grid steps and tick marks of every plotted axis: gauges, grid progress bars,
// scope axes and the frequency-response panes. Pure functions: they write only
// into the caller's tick array and never allocate.
//
// Pixel convention: with scale = length / (max - min), a value v lies at
// length - (v - min) * scale, so the maximum is at pixel 0 and the minimum at
// the full length (a vertical axis; horizontal users mirror it). The fifth
// argument of the tick makers is the minimum pixel distance between ticks.
#include <cstdint>

struct AxisTick {
    double value = 0;   // in axis units
    int16_t labelX = 0; // not set by the tick makers; free for the caller
    int16_t pixel = 0;  // along the axis, from the maximum's end (plus the pixel offset)
    int16_t kind = 0;   // 0 minor log tick, 1 ordinary, 2 emphasised (origin, 360 multiple, decade)
    char label[26] = {};
    int32_t labelLength = 0;
};

// Tick arrays of the callers hold this many records.
constexpr int AxisTickLimit = 100;

// The smallest step of the 1-2-5 sequence whose pixel distance exceeds
// minDistance; 0 when the range is under 1e-9 or no step fits.
double niceGridStep(double max, double min, int minDistance, int length);
// Steps of 10, 15, 30, 45, 90, 180, 360... degrees for phase axes (the 1-2-5
// step for ranges up to 60).
double degreeGridStep(double max, double min, int minDistance, int length);
// The first tick at or after min, aligned on origin; its pixel goes to firstPixel.
double firstTick(double max, double min, double step, int length, double& scale, int& firstPixel,
                 double origin);

// Ticks of a linear axis; returns the count (at most tickLimit). `step` and
// `unit` may be null. With `unit` asked, labels show value / unit so that they
// read 0.1, 0.2 or 0.5 per step.
int makeLinearTicks(double max, double min, int pixelOffset, int length, int minDistance, int tickLimit,
                    AxisTick* ticks, double& scale, double* step, double* unit);
// Ticks aligned on origin; degree steps and 360-degree emphasis when `degrees`.
int makeAxisTicks(double max, double min, int pixelOffset, int length, int minDistance, int tickLimit,
                  AxisTick* ticks, double& scale, double origin, bool degrees);
// Ticks of a logarithmic axis (both bounds positive): 1..10 times each decade,
// decade values emphasised and labelled.
int makeLogTicks(double max, double min, int length, int tickLimit, AxisTick* ticks, double& scale);
