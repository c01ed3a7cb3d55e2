#pragma once
// One curve of the plot viewer: the samples of a recorded variable (or of a
// computed result) with the fields of its plot record, the pixels it was last
// drawn with, and the plot-set header that describes all plots shown.
#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "scope/core/rec_index.h"

namespace plat {
class RawFile;
}

enum PlotDisplayFormat : int32_t { PlotHex = 0, PlotDecimal = 1, PlotFloat = 2 };
enum PlotError : int32_t { PlotNoError = 0, PlotOpenError = 1, PlotShortFile = 2, PlotNoMemory = 3 };
enum PlotFftView : int32_t { FftNone = 0, FftMagnitude = 1, FftPhase = 2, FftDb = 3 };

constexpr int PlotMaxPoints = 4000; // pixels drawn per plot

// The five values that describe the plots shown.
struct PlotSetHeader {
    int32_t count = 0;
    int32_t firstSlot = 0;
    double period = 0.0; // seconds; the frequency step in Hz in frequency mode
    int32_t samplesPerPlot = 0;
    int32_t firstSample = 0;
};

struct PlotStatistics {
    double maximum = 0, minimum = 0, average = 0, deviationPercent = 0, deviation = 0, peakToPeakPercent = 0;
    int32_t maxIndex = 0, minIndex = 0;
};

// Progress and stop of a long computation (best fit, filters), shared with
// the window that shows it while a worker computes.
struct PlotMathProgress {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{0};
};

// Kinds of PlotObj::makeDerived.
enum PlotDerivedKind : int32_t {
    DerivedSlope = 0,
    DerivedIntegral = 1,
    DerivedFitResidual = 2,
    DerivedFitLine = 3,
    DerivedLowPass = 8,
    DerivedHighPass = 9
};

class PlotObj {
  public:
    int32_t format = PlotDecimal;
    std::string dataFile;
    std::string secondName;
    std::string name;
    double scale = 1.0;
    int32_t bytesPerSample = 2;
    int32_t isFloat = 0;
    int32_t count = 0;
    int32_t valid = 0;
    uint32_t colour = 0;
    int32_t error = PlotNoError;
    std::vector<uint8_t> samples;
    std::vector<int16_t> pixelX, pixelY;
    int32_t points = 0;
    std::vector<double> cache;
    int32_t cached = 0; // values in the cache
    double cacheMax = 0.0, cacheMin = 0.0;
    int32_t fullFirst = 0, fullEnd = 0;
    int32_t firstSample = 0;
    int32_t fftView = FftNone;
    const std::vector<std::complex<double>>* spectrum = nullptr; // owned by the plot window
    PlotStatistics stats;
    std::string text;

    // Clears valid, count, full-data range, error, FFT view and spectrum and
    // allocates `bytes` of samples and the pixel arrays. False with error 3
    // (and nothing kept) when the memory is not there.
    bool allocate(int64_t bytes);

    // Takes names, scale, sample size, colour and float flag from `plot` and
    // reads `sampleCount` samples from `file` at its position, or (no file)
    // from the start of the plot's data file in `dir`. Sets valid, or error 1
    // (open), 2 (short) or 3 (memory) with the buffers freed.
    bool loadFromDescriptor(const RecPlot& plot, int32_t sampleCount, plat::RawFile* file,
                            const std::string& dir);

    // Sample i as a number; 0 outside the plot or for a size it cannot hold.
    double value(int64_t i) const;
    // Sample i as the legend shows it in the plot's display format.
    std::string formatValue(int64_t i) const;
    // Float for floating-point samples, a scale other than 1 or an FFT view;
    // else Decimal.
    int32_t naturalFormat() const;
    // The plot record this plot would be saved with (no data file name).
    RecPlot descriptor() const;

    // Reduces samples [first, end) for a pane `width` pixels wide: every
    // sample, or evenly picked ones into the value cache (at most one per
    // column), or with `fullData` the range itself for toPixels to visit.
    // Sets the cache extremes. Does nothing for an empty or outside range or
    // an invalid plot.
    void prepareRange(int32_t first, int32_t end, int width, bool fullData);
    // The prepared values as pane pixels (rows clamped to 16 bits); at most
    // 4000 points, and in full-data mode at most two per column.
    void toPixels(double yMin, double yMax, int width, int height, bool fullData);
    // The same on a logarithmic x axis over samples [first, end), first > 0:
    // a point's column is (log10 i - log10 first) x width / (log10 end - log10 first).
    void toPixelsLogX(double yMin, double yMax, int width, int height, int32_t first, int32_t end,
                      bool fullData);

    // The temporary curve of the X-Y displays: `points` pixels (not limited
    // to 4000), Y's colour, the x range's first sample and the cache extremes.
    // Invalid (nothing drawn) when the memory is not there.
    void initXY(uint32_t curveColour, int32_t pointCount, int32_t first, double max, double min);
    // X(i) against Y(i) for the samples of the x range, each range widened by
    // 1 % (by 1 when it is under 1e-9).
    void toPixelsXY(const PlotObj& x, const PlotObj& y, int width, int height, double minX, double maxX,
                    double minY, double maxY);
    // The projection of (X, Y, Z) - centre by rows 0 and 1 of `m`, R across
    // the pane; R = 0 puts every point at the centre.
    void toPixels3D(const PlotObj& x, const PlotObj& y, const PlotObj& z, int width, int height,
                    const std::array<double, 3>& row0, const std::array<double, 3>& row1,
                    const std::array<double, 3>& centre, double r);

    // Maximum, minimum (first sample where each occurs), average, standard
    // deviation and ripples of samples [first, end) into `stats`; all 0 for
    // an empty range.
    void statistics(int32_t first, int32_t end);

    // New plots computed from others, read through value() (0 past a plot's
    // end); P1's sample count is the result's. Results are f64 with scale 1,
    // float flag 1 and display format Float unless said otherwise; `valid`
    // tells whether it worked. Names and colour are the caller's.
    static PlotObj makeLinear(const PlotObj& p1, const PlotObj& p2, double a, double b);
    static PlotObj makeProduct(const PlotObj& p1, const PlotObj& p2);
    // P1(k - shift), the index held to the plot.
    static PlotObj makeShift(const PlotObj& p1, int64_t shift);
    static PlotObj makeScaleOffset(const PlotObj& p1, double a, double offs);
    // 0 where P1 is negative.
    static PlotObj makeSqrt(const PlotObj& p1);
    // Derivative, integral, best fit over [first, end) (residual or line),
    // FIR low or high pass (cut-off in Hz, order). On failure `message`
    // says why and the plot is invalid; `progress` may be null.
    static PlotObj makeDerived(const PlotObj& p1, int32_t kind, double period, double cutoff, int64_t order,
                               int32_t first, int32_t end, PlotMathProgress* progress, std::string& message);
};

// The y range a view shows for plots whose values lie in [min, max]: a flat
// range is opened to +-1, and unless `keep` both ends widen by 1 %.
void viewYRange(double& max, double& min, bool keep);

// Test hook: the next `n` calls of PlotObj::allocate succeed, the one after
// fails as if memory ran out; a negative n (the default) never fails.
void setPlotAllocationFailureAfter(int n);
