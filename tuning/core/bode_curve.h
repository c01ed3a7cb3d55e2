#pragma once
// A frequency response: points ordered by frequency, each with gain and
// phase, plus a range header, a colour, a description block of the
// measurement and four display settings. Measurements add points one by one;
// the loop constructor and the filter windows build curves from filter
// formulas and combine them by complex arithmetic; graph files keep them.
//
// Points are inserted in place and their phase is unwrapped against a
// neighbour, so a curve's phase runs continuously. Non-finite gains and
// phases (a loop of gain 0, a division by a zero response) are stored as
// they come: drawing and the measures treat them as holes.
//
// Plain values, GUI thread like their owners; nothing here touches windows.
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plat {
class RawFile;
}

// One point, 64 bytes in graph files.
struct ONEFREQ {
    ONEFREQ() = default;
    // Derives gain dB and phase deg; pixel fields as the default point.
    ONEFREQ(double frequency, double gain, double phase, double extra);

    double frequency = 0.0; // Hz
    double gain = 0.0;      // linear
    double gainDb = 0.0;    // 20 log10(gain)
    double phase = 0.0;     // rad, unwrapped along the curve
    double phaseDeg = 0.0;
    double extra = 0.0; // the analyser's figure; -1.0 on computed points
    // Where the point was last drawn (two pairs: two panes or passes).
    int32_t x1 = -1, y1 = -1, x2 = 0, y2 = 0;
};

// The range header: largest, then smallest gain, gain dB, phase, phase deg.
struct BodeRange {
    double maxGain = 100.0, maxGainDb = 40.0, maxPhase = 0.0, maxPhaseDeg = 0.0;
    double minGain = 0.01, minGainDb = -40.0, minPhase = -6.283185307179586, minPhaseDeg = -360.0;
};

// Offsets and sizes in the description block.
constexpr size_t BodeDescriptionSize = 5760;
constexpr size_t BodeNameOffset = 0, BodeNameChars = 39; // at most 39 from a file name
constexpr size_t BodeTimeOffset = 40;
constexpr size_t BodeIdleTimeOffset = 56;
constexpr size_t BodeDataTimeOffset = 64;
constexpr size_t BodeMinCyclesOffset = 72;
constexpr size_t BodeSlaveOffset = 80;
constexpr size_t BodeAmplitudeOffset = 168;
constexpr size_t BodeSignalOffset = 176, BodeSignalChars = 49;
constexpr size_t BodeInputOffset = 226, BodeInputChars = 49;
constexpr size_t BodeOutputOffset = 276, BodeOutputChars = 475;
constexpr size_t BodeTextOffset = 752, BodeTextChars = 3999;
constexpr size_t BodePathOffset = 4752, BodePathChars = 999;
constexpr size_t BodeSignalOffsetValue = 5752;

constexpr uint32_t BodeDefaultColour = 255;
constexpr size_t FgrMaxPoints = 10000;
constexpr size_t FgrHeaderBytes = 20; // signature and count
constexpr size_t FgrPointBytes = 64;
constexpr size_t FgrOldPointBytes = 56;
constexpr size_t FgrTrailerBytes = 64 + 4 + BodeDescriptionSize;
constexpr const char* FgrSignature = "abc$1)4Ef^^t67R";

class BodeCurve {
  public:
    // An empty curve, reset.
    BodeCurve();
    // A constant response over the logarithmic sweep start..end (step in
    // decades); every point has `gain`, `phase` (rad) and extra -1.
    BodeCurve(double gain, double phase, double start, double end, double step);
    BodeCurve(const BodeCurve&) = default;
    BodeCurve(BodeCurve&&) = default;
    // Copies points, range, colour, description and the shown flag; the
    // target keeps its complex-plane flag and marker style.
    BodeCurve& operator=(const BodeCurve& other);
    BodeCurve& operator=(BodeCurve&& other) noexcept; // the same rule

    // Empties the points, restores the range header and display defaults,
    // colour 255, zeroes the description and stamps the current time.
    void reset();
    // Empties the points and zeroes the description; the rest stays.
    void clear();

    // Inserts (or replaces the point of the same frequency), unwraps the
    // phase against a neighbour and widens the range header; the index.
    int insertPoint(double frequency, double gain, double phase, double extra);
    // Linear in frequency between the neighbours (gain linear, phase in
    // rad); false outside the curve's span or when it is empty.
    bool interpolate(double frequency, double& re, double& im) const;
    void shiftPhase(double degrees);
    // Drops the points whose gain is exactly 0 (NaN gains stay).
    void removeZeroGain();
    // The range header from the points in low..high (unchanged when none).
    void fitRange(double low, double high);
    bool isShown(bool complexView) const {
        return complexView ? shown != 0 && shownComplex != 0 : shown != 0;
    }

    // Multiplies or divides every point by (1 - z^-1) at sample rate fs.
    void applyDifferencer(double fs);
    void applyAccumulator(double fs);

    // Measures over low..high Hz; false when nothing is found.
    bool bandwidth3dB(double low, double high, double& frequency) const;
    bool gainMargin(double low, double high, double& margin, double& frequency) const;
    bool phaseMargin(double low, double high, double& margin, double& frequency) const;

    // Builders: clear, then sweep start..end (step in decades) at sample
    // rate fs.
    void fromSecondOrderFilter(double start, double end, double step, double k1, double k2, double xi,
                               double naturalFrequency, double fs);
    // kind 0 low pass {F}, 1 lag {F, k}, 2 lead {F, k}, 3 PI {limit, kp, ki}.
    void fromFirstOrderFilter(double start, double end, double step, std::span<const double> coefficients,
                              double fs, int kind);
    // form 0: s-domain, 1: z-domain; coefficient arrays of order + 1 values.
    void fromRationalFunction(double start, double end, double step, std::span<const double> numerator,
                              std::span<const double> denominator, int order, double fs, int form);

    // Graph files (fgr_file.cpp). Results as the file commands use them:
    // save 0, 1 failed or empty, -2 not created; load -2 not opened, else read's.
    int save(const std::string& fileName, bool showErrors, bool nameFromFile);
    int write(plat::RawFile& file) const;
    int load(const std::string& fileName, bool showErrors);
    // 0, 1 read failure (or a count above 10000), -1 short description.
    int read(plat::RawFile& file);
    // The curve as a text table; 0 or the error number of the failed open.
    uint32_t exportText(const std::string& fileName, std::string* message, int withHeader) const;

    // Description fields (texts copied bounded to their fields).
    std::string name() const { return textAt(BodeNameOffset, BodeNameChars); }
    void setName(const std::string& text) { setTextAt(BodeNameOffset, BodeNameChars, text); }
    std::string descriptionText() const { return textAt(BodeTextOffset, BodeTextChars); }
    void setDescriptionText(const std::string& text) { setTextAt(BodeTextOffset, BodeTextChars, text); }
    std::string signalName() const { return textAt(BodeSignalOffset, BodeSignalChars); }
    void setSignalName(const std::string& text) { setTextAt(BodeSignalOffset, BodeSignalChars, text); }
    std::string inputName() const { return textAt(BodeInputOffset, BodeInputChars); }
    void setInputName(const std::string& text) { setTextAt(BodeInputOffset, BodeInputChars, text); }
    std::string outputName() const { return textAt(BodeOutputOffset, BodeOutputChars); }
    void setOutputName(const std::string& text) { setTextAt(BodeOutputOffset, BodeOutputChars, text); }
    std::string sourcePath() const { return textAt(BodePathOffset, BodePathChars); }
    void setSourcePath(const std::string& text) { setTextAt(BodePathOffset, BodePathChars, text); }
    int64_t timeStamp() const;
    void setTimeStamp(int64_t seconds);
    double descriptionDouble(size_t offset) const;
    void setDescriptionDouble(size_t offset, double value);
    int32_t slaveNumber() const;
    void setSlaveNumber(int32_t slave);

    std::vector<ONEFREQ> points;
    BodeRange range;
    uint32_t colour = BodeDefaultColour;
    std::array<uint8_t, BodeDescriptionSize> description{};
    uint32_t shown = 1;
    uint32_t shownComplex = 1;
    uint32_t hollowMarkers = 0;
    uint32_t markerShape = 0;

  private:
    std::string textAt(size_t offset, size_t maxChars) const;
    void setTextAt(size_t offset, size_t maxChars, const std::string& text);
    void widenRange(const ONEFREQ& p);
    void takeRange(const ONEFREQ& p);
};

// The logarithmic sweep: ratio 10^step (0.001 decade at the least), from
// start, never beyond end, which is always the last frequency.
std::vector<double> sweepFrequencies(double start, double end, double step);
// Whether a sweep at f is done: at or past end, or a rounding short of it.
bool sweepReached(double f, double end);
// The step after f: f·ratio, or end once that has reached it.
double sweepNext(double f, double ratio, double end);

// New curves (starting as after reset) from two curves: b is interpolated at
// each of a's frequencies; points outside b's span are skipped.
BodeCurve curveProduct(const BodeCurve& a, const BodeCurve& b);
BodeCurve curveSum(const BodeCurve& a, const BodeCurve& b);
BodeCurve curveQuotient(const BodeCurve& a, const BodeCurve& b);
BodeCurve curvePlusComplex(double re, double im, const BodeCurve& a);
BodeCurve curveScaled(double factor, const BodeCurve& a);

// A point's value as a complex number.
std::complex<double> pointValue(const ONEFREQ& p);
