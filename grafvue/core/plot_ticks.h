#pragma once
// Ticks and labels of the plot panes' axes. The y axis of a pane counts pixels
// from its top; x ticks count from the right end of the panes (the column is
// the width minus the pixel).
#include <string>

#include "toolkit/axis_ticks.h"

constexpr int PlotYTickDistance = 23; // pixels between y ticks at least
constexpr int PlotXTickDistance = 57;

// The 1-2-5 step whose ticks lie at least `minDistance` pixels apart; 0 when
// the range is empty or no step fits.
double niceStep(double max, double min, int minDistance, int pixels);
// Ticks of a linear axis, kind 2 for the zero line; returns the count.
int linearTicks(double max, double min, int pixels, int minDistance, int maxCount, AxisTick* table);
// Ticks 1 to 10 times each decade inside [min, max], kind 2 for decades.
int logTicks(double max, double min, int pixels, int maxCount, AxisTick* table);
// A tick's label: "%g", or "%3.2g" when that is longer than 6 characters (7
// with a sign), exponents without leading zeros.
std::string tickLabel(double value);
