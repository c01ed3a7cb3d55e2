#pragma once
// What the scope window and its panes compute without drawing: the time
// base, the rows' pixel columns, the time span's floor, the scenario table,
// a pane's vertical range with its fit modes, and the grid-light mix.
#include <array>
#include <cstdint>
#include <string>

class ScopeTraceRing;

constexpr double ScopeTimeSpanFloor = 0.1;
// A million seconds is far beyond any ring; above it the axis and the samples
// per screen would only lose their meaning.
constexpr double ScopeTimeSpanCeiling = 1e6;
// The time span the window takes from the user: at least 0.1 s, at most the
// ceiling; what is not a number gives the floor.
inline double scopeClampTimeSpan(double seconds) {
    if (!(seconds >= ScopeTimeSpanFloor)) return ScopeTimeSpanFloor;
    return seconds > ScopeTimeSpanCeiling ? ScopeTimeSpanCeiling : seconds;
}

struct ScopeTimeBase {
    long samplesPerScreen = 1;
    double pixelsPerSecond = 0;
    double pixelsPerSample = 0;
    long samplesPerPixel = 0;
};
// From the time span (s), the sample period (s) and the first pane's width.
// The span is clamped as above; a period that is not above 0 (or not a
// number) gives 50 us, any other is kept within 1 ns..1e4 s, so the counts
// always fit their integers.
ScopeTimeBase computeScopeTimeBase(double span, double period, int width);

// Converts the rows written since the last call into pixel columns: the
// signed 16-bit stamp differences add up to a running time kept modulo the
// samples per screen; column = running time x pixels per sample, rounded
// down. GUI thread.
class ScopePixelColumns {
  public:
    // Starts afresh (the ring was cleared or the time base changed).
    void reset() {
        converted_ = 0;
        running_ = 0;
        newest_ = -1;
    }
    void update(ScopeTraceRing& ring, const ScopeTimeBase& base);
    // The newest converted row, or -1 when none.
    int newest() const { return newest_; }

  private:
    int converted_ = 0; // the next row to convert
    int64_t running_ = 0;
    int newest_ = -1;
};

// ---- scenarios --------------------------------------------------------------------------
struct ScopeScenario {
    std::string first, second;
    bool firstGeneral = false, secondGeneral = false;
};
constexpr int ScopeScenarioRows = 8;
// The table for an axis; rows 0..4 start with "perr" when the slave has the
// axis prefix followed by "perr", else with "pos_err".
std::array<ScopeScenario, ScopeScenarioRows> scopeScenarios(bool axisHasPerr);

// ---- a pane's vertical range --------------------------------------------------------------
enum ScopeFitMode : int {
    ScopeFitNone = 0,
    ScopeFitDynamic = 1,
    ScopeFitClip = 2,
    ScopeFitOnce = 3,
    ScopeFitFull = 8
};

class ScopePaneRange {
  public:
    // A maximum not above the minimum becomes minimum + 1.
    void setFixed(bool fixed, double maximum, double minimum);
    bool fixed() const { return fixed_; }
    double fixedMax() const { return fixedMax_; }
    double fixedMin() const { return fixedMin_; }
    // full: forget every tracked, displayed and applied pair; fit mode 0 becomes 8.
    void reset(bool full);
    void setFitMode(int mode) { fit_ = mode; }
    int fitMode() const { return fit_; }
    // The extremes of the last screen (before autoScale).
    void track(double maximum, double minimum);
    // One draw's range step; `widenTop`/`widenBottom` (when `widen`) are the
    // common scale's extremes. True when the grid must be laid out again.
    bool autoScale(bool widen = false, double widenTop = 0, double widenBottom = 0);
    double top() const { return appliedTop_; }
    double bottom() const { return appliedBottom_; }
    double displayedTop() const { return shownTop_; }
    double displayedBottom() const { return shownBottom_; }

  private:
    bool fixed_ = false;
    double fixedMax_ = 1.0, fixedMin_ = -1.0;
    int fit_ = 7;
    bool haveTracked_ = false;
    double trackedMax_ = 0, trackedMin_ = 0, prevMax_ = 0, prevMin_ = 0;
    bool haveShown_ = false;
    double shownTop_ = 1, shownBottom_ = -1, lastShownTop_ = 0, lastShownBottom_ = 0;
    double appliedTop_ = 1, appliedBottom_ = -1, lastAppliedTop_ = 0, lastAppliedBottom_ = 0;
};

// Pane background: fixed range RGB(80, 30, 0), else black.
constexpr uint32_t ScopeFixedBackground = 0x001E50;
// The grid colour at slider value v (0..255): background x v/255 + grid x (1 - v/255).
uint32_t scopeGridLight(uint32_t background, uint32_t grid, int v);
