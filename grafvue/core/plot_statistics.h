#pragma once
// The texts of the statistics table and the plot rename, without drawing.
#include <cstdint>
#include <string>
#include <vector>

#include "grafvue/core/plot_object.h"

class PlotWindowModel;

// One block of the table: a drawn plot's figures over the x range as shown.
struct PlotStatRow {
    std::string name;
    uint32_t colour = 0;
    std::string type; // "Short(16 bit)", ...
    std::string maximum, minimum, maxIndex, minIndex, average, ripple, rms, rippleAbs;
};

// "Byte(8 bit)", "Short(16 bit)", "Float(32 bit)", "Long(32 bit)",
// "DFloat(64 bit)" or "Not defined".
std::string plotSampleTypeText(const PlotObj& p);
// A figure in the plot's display format: Hex "%04hx" (2 bytes) or "%08x",
// Decimal "%ld" with thousands separators, Float "%g"; exponents trimmed.
std::string plotStatValueText(const PlotObj& p, double v);
// The statistics of every valid drawn plot of the set over the x range.
std::vector<PlotStatRow> plotStatisticsRows(PlotWindowModel& model);
// "Range: %ld...%ld, delta=%ld, total %ld" and "Ts=%g".
std::string plotStatRangeText(const PlotWindowModel& model);
std::string plotStatPeriodText(const PlotWindowModel& model);
// The client height of a table of `rows` blocks.
inline int plotStatHeight(int rows) {
    return rows * 60 + 45;
}

constexpr size_t PlotNameLimit = 30;
// The rename dialog's Apply: the field's text, cut to 30 characters.
void renamePlot(PlotObj& p, const std::string& text);
