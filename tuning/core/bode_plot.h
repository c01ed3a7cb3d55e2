#pragma once
// The arithmetic of the frequency-response plot pane, kept apart from its
// window: the Nichols chart's contour table, the ranges the pane shows, the
// mapping from curve points to pixels (with the bookkeeping of where each
// point was drawn), hit-testing, the slope guide, the Nyquist zoom and the
// graph window's frequency-range corrections.
//
// Pixels: x grows to the right, y downwards, (0, 0) at the pane's top left.
// Values that are not finite never reach a pixel; the others are clamped to
// +-32767 before they are truncated to integers.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tuning/core/bode_curve.h"

// ---- the Nichols chart ------------------------------------------------------------------------

constexpr int NicholsLineCount = 49;
constexpr int NicholsGainLines = 26; // contours 0..25: constant closed-loop gain
constexpr int NicholsLinePoints = 200;
constexpr double NicholsLineEmpty = -10000.0;

// One contour: constant closed-loop gain (dB) or phase (degrees), as
// open-loop gain dB and phase degrees in (-360, 0].
struct NicholsLine {
    char label[20] = {};
    int32_t labelLength = 0;
    double gain[NicholsLinePoints] = {NicholsLineEmpty};
    double phase[NicholsLinePoints] = {};
};

// The table shared by every pane; filled by buildNicholsTable.
extern std::array<NicholsLine, NicholsLineCount> NicholsLines;
// The closed-loop value of contour i: dB for 0..25, degrees for 26..48.
double nicholsContourValue(int i);
// Fills `table` once: nothing when contour 0 already has its label.
void buildNicholsTable(std::array<NicholsLine, NicholsLineCount>& table);

// ---- ranges ---------------------------------------------------------------------------------------

// Quantities of the range header: 0 gain, 1 gain dB, 2 phase rad, 3 phase deg.
enum PlotQuantity : int { QGain = 0, QGainDb = 1, QPhase = 2, QPhaseDeg = 3, QNyquist = 4, QNichols = 6 };
enum PlotXKind : int { XKindFrequency = 0, XKindNyquist = 1, XKindNichols = 2 };

// Over the first `count` curves taken in index order that are shown (the
// complex view asked for the Nyquist and Nichols kinds) and have points:
// the smallest and largest finite header entry q. Untouched when none has
// one. With q = 1 and zeroDbCut, max is at least 5 and min at most -5.
// True when some curve gave a value.
bool curveRange(std::span<const BodeCurve> curves, int count, bool complexView, int q, bool zeroDbCut,
                double& min, double& max);

struct PlotRange {
    double min = 0;
    double max = 0;
};
// The pane's y-range rule: unless forced, a range holding [min, max] stays;
// a span below 1e-9 becomes [min - 1, min + 1]; 8 % of the span is added on
// both sides except in the Nyquist plane. False when the range was kept.
bool applyYRange(PlotRange& range, double min, double max, bool force, bool nyquist);

// The Nyquist plane's half width: 1.1 x the largest gain of the shown
// curves (10 when none).
double nyquistHalfRange(std::span<const BodeCurve> curves, int count);
// The Nichols chart's ranges: phase around -180 by at least 170 + 10
// degrees each way (-350..-10 when no curve), gain at least -20..20 (-30..30
// when no curve).
void nicholsRanges(std::span<const BodeCurve> curves, int count, PlotRange& x, PlotRange& y);

// ---- mapping points to pixels -------------------------------------------------------------------

constexpr int32_t PlotNotDrawn = -100;

struct PlotMapping {
    int xKind = XKindFrequency;
    int quantity = QGainDb; // the y quantity of a frequency axis
    int width = 0;
    int height = 0;
    double xMin = 10, xMax = 10000;
    double yMin = -60, yMax = 10;
    double xScale = 0; // pixels per decade (frequency), per unit otherwise
    double yScale = 0;
    // Scales from the ranges and the size, as the tick makers compute them.
    void computeScales();
    // The pixel of a point; false when a coordinate is not finite.
    bool pixelOf(const ONEFREQ& p, int32_t& x, int32_t& y) const;
    // The pixel row of the value 0: ceil(yMin * yScale + height).
    int zeroRow() const;
};

// Which pixel pair of the points a pass uses: the second in pane mode 3 and
// in the overlay (gain) pass of mode 5, else the first.
inline bool usesSecondPair(int paneMode, bool overlay) {
    return paneMode == 3 || overlay;
}

// The drawing of one curve: sets the pair of every point to -100, then, from
// the first point at or above fmin up to and including the first one above
// fmax, stores each point's pixel in the pair and returns the pixels in
// order (points without a finite pixel are left out and keep -100).
struct PlotPixel {
    int32_t x = 0;
    int32_t y = 0;
    bool start = false; // the line starts anew here (first point, or after a hole)
};
void curvePixels(BodeCurve& curve, const PlotMapping& m, double fmin, double fmax, bool secondPair,
                 std::vector<PlotPixel>& out);

// ---- hit-testing -----------------------------------------------------------------------------------

// The point nearest to (x, y) within r = trunc(0.02 * width) in both
// directions and strictly nearer than any before (starting at r^2), over
// the shown curves in `order` (the first `count` entries). 0 nothing, 1
// found by the first pixel pair, 2 by the second. The first pair is searched
// unless paneMode is 3; the second in pane modes 3 and 5.
int nearestPoint(std::span<const BodeCurve> curves, std::span<const int> order, int count, bool complexView,
                 int paneMode, int width, int x, int y, int& pointIndex, int& curveIndex);

// ---- the slope guide ---------------------------------------------------------------------------------

constexpr int SlopeCount = 13;
constexpr int SlopeBase = -160;
constexpr int SlopeStep = 20;
constexpr int SlopeDefaultIndex = 7;
inline int slopeOfIndex(int index) {
    return index * SlopeStep + SlopeBase;
}

struct SlopeGuide {
    bool valid = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0; // the left end first
    double k = 0;                       // pixel slope
    double crossingFrequency = -1.0;    // Hz, -1 when horizontal
};
// The guide of `slope` dB/decade through (x, y) across a width x height
// pane, and the frequency where it crosses the row of 0 dB.
SlopeGuide slopeGuideThrough(const PlotMapping& m, double slope, int x, int y);

// ---- the Nyquist plane ----------------------------------------------------------------------------------

// The zoom ranges of a drag rectangle (client pixels); false, ranges
// untouched, when the scale would pass the limit (screen size x scale below
// 4e8 in both directions).
struct ZoomRanges {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};
constexpr double NyquistScaleLimit = 4e8;
bool zoomToRect(const PlotMapping& m, int left, int top, int right, int bottom, int screenWidth,
                int screenHeight, ZoomRanges& out);
// Moving the plane by the mouse (dx, dy pixels since the last position).
void panZoom(const PlotMapping& m, int dx, int dy, ZoomRanges& out);

// ---- the graph window's frequency range --------------------------------------------------------------

struct FreqRangeFix {
    double min = 0, max = 0, step = 0;
    bool minFixed = false, maxFixed = false, stepFixed = false;
};
// Step below 0.001 -> 0.001, min below 0.01 -> 0.01, max not above min -> 10 min.
FreqRangeFix correctFreqRange(double min, double max, double step);

// The filter window's rule: high not above low becomes 10 low.
inline double filterHighFrequency(double low, double high) {
    return low >= high ? low * 10 : high;
}
