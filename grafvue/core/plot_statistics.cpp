/*
 * Builds the texts of the statistics table from the model's current set. plotStatisticsRows walks
 * the set's slots, has each drawn plot compute its figures over the shown range, and formats them
 * through plotStatValueText or statTrimmed. The plots' stored statistics are overwritten on the
 * way, which is why it needs a model it may change.
 */
#include "grafvue/core/plot_statistics.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "grafvue/core/plot_window_model.h"
#include "toolkit/text_functions.h"

namespace {

std::string statTrimmed(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    std::string s = buf;
    trimExponent(s);
    return s;
}

// The limits are tested before the cast, which would be undefined for values beyond them; NaN
// gives 0.
int32_t statToI32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::string statIndexText(int64_t i) {
    std::string s = std::to_string(i);
    insertThousandsSeparators(s);
    return s;
}

} // namespace

std::string plotSampleTypeText(const PlotObj& p) {
    switch (p.bytesPerSample) {
    case 1:
        return "Byte(8 bit)";
    case 2:
        return "Short(16 bit)";
    case 4:
        return p.isFloat != 0 ? "Float(32 bit)" : "Long(32 bit)";
    case 8:
        return "DFloat(64 bit)";
    default:
        return "Not defined";
    }
}

// Hex and decimal plots go through an integer, so fractions are dropped towards zero: an average
// of 10.9 shows as 10, and -1 in a 2-byte hex plot as ffff.
std::string plotStatValueText(const PlotObj& p, double v) {
    char buf[64];
    if (p.format == PlotHex) {
        if (p.bytesPerSample == 2)
            std::snprintf(buf, sizeof buf, "%04hx", static_cast<unsigned short>(statToI32(v)));
        else
            std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(statToI32(v)));
        // Hex digits are no exponent: "1e05" stays as it is.
        return buf;
    }
    if (p.format == PlotDecimal) {
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(statToI32(v)));
        std::string s = buf;
        trimExponent(s);
        insertThousandsSeparators(s);
        return s;
    }
    return statTrimmed("%g", v);
}

std::vector<PlotStatRow> plotStatisticsRows(PlotWindowModel& model) {
    std::vector<PlotStatRow> rows;
    for (int i = 0; i < model.current.count; ++i) {
        const size_t slot = static_cast<size_t>(model.current.firstSlot + i);
        if (slot >= model.plots.size()) break;
        PlotObj* p = model.plots[slot].get();
        // Skipped plots leave no row, so a row's index is not a slot number.
        if (p == nullptr || p->valid == 0 || model.drawnView[slot] == 0) continue;
        // Must run before `stats` is read, as it brings the figures to the present range.
        p->statistics(model.range.first, model.range.end);
        const PlotStatistics& s = p->stats;
        PlotStatRow r;
        r.name = p->name;
        r.colour = p->colour;
        r.type = plotSampleTypeText(*p);
        r.maximum = plotStatValueText(*p, s.maximum);
        r.minimum = plotStatValueText(*p, s.minimum);
        r.maxIndex = statIndexText(s.maxIndex);
        r.minIndex = statIndexText(s.minIndex);
        r.average = plotStatValueText(*p, s.average);
        // The field names differ from their sources: `ripple` holds the deviation in percent,
        // `rms` the deviation itself and `rippleAbs` the peak-to-peak percentage.
        r.ripple = statTrimmed("%g%%", s.deviationPercent);
        r.rms = statTrimmed("%g", s.deviation);
        r.rippleAbs = statTrimmed("%g%%", s.peakToPeakPercent);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string plotStatRangeText(const PlotWindowModel& model) {
    char buf[160];
    // The range's end is exclusive, so [0, 1000) reads "0...999, delta=1000".
    std::snprintf(buf, sizeof buf, "Range: %ld...%ld, delta=%ld, total %ld",
                  static_cast<long>(model.range.first), static_cast<long>(model.range.end) - 1,
                  static_cast<long>(model.range.end) - model.range.first,
                  static_cast<long>(model.current.samplesPerPlot));
    return buf;
}

std::string plotStatPeriodText(const PlotWindowModel& model) {
    return statTrimmed("Ts=%g", model.current.period);
}

void renamePlot(PlotObj& p, const std::string& text) {
    p.name = text.substr(0, PlotNameLimit);
}
