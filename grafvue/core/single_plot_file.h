#pragma once
// The viewer's own file of one plot (*.gp1): two magic words, the sample count
// n, the sample period, the plot record and the samples.
#include <cstdint>
#include <string>

#include "grafvue/core/plot_object.h"

namespace plat {
class RawFile;
}

constexpr uint32_t SinglePlotMagic0 = 0x19AF4882;
constexpr uint32_t SinglePlotMagic1 = 0x83AF7422;
constexpr size_t SinglePlotHeaderBytes = 140;

struct SinglePlotHead {
    int32_t count = 0;
    double period = 0.0;
    RecPlot plot;
};

// Writes `plot` to `path` with the set's samples per plot (at most the samples
// it holds) and period; an FFT view is written as its values in doubles.
// Failures show "Fail to open file '%s'for writing" or "Fail write to file
// '%s'" and give false.
bool saveSinglePlotFile(const std::string& path, const PlotObj& plot, int32_t samplesPerPlot, double period);

// Opens `path` and reads everything before the samples, leaving `file` at the
// first sample. A file without the magic words, with n < 1, with a sample size
// other than 1, 2, 4 or 8 bytes, with a period or scale that cannot be drawn
// (recPeriodProblem, recScaleProblem), or too short for its samples is refused
// with "Format error in file '%s'" and the reason (caption "Open Error"); a
// file that cannot be opened or read gives its box. False after any box.
bool openSinglePlotFile(const std::string& path, plat::RawFile& file, SinglePlotHead& head);
