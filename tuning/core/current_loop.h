#pragma once
// The computations behind the commutation and current-loop window: the PI
// gains of the current loop from the motor's L and R, the current limits and
// thermal coefficient the drive's and motor's ratings call for (and whether
// the controller's values match them), the step test's field rules, the
// choice of the current bar's variable and the axis-type labelling of the
// commutation rows. Pure: no window, no controller.
//
// Units: L in mH, R in Ohm, Tau in ms, BW in Hz, currents in A, peak times in s.
#include <string>

// ---- current-loop gains ------------------------------------------------------------------
constexpr double CurrentLoopTwoPi = 6.283185307179586;
constexpr const char* CurrentKiNone = "mS  ki=----";
constexpr const char* CurrentKpNone = "Hz  kp=----";

// Tau = L / R (mH over Ohm gives ms).
double currentLoopTau(double inductance, double resistance);

struct CurrentGains {
    double ki = -1.0; // 1/s; -1 when not computed
    double kp = -1.0; // -1 when not computed
    std::string tauLabel = CurrentKiNone;
    std::string bwLabel = CurrentKpNone;
};

// ki = 1000 / Tau, kept only when 0 <= ki < 1000000 (an unparsable Tau text
// gives none). kp = (L x 0.001) x (BW x 2 pi) x Uvolt_max / 100 when the
// Uvolt_max read succeeded (no range check). Texts are the fields' texts.
CurrentGains computeCurrentGains(const std::string& tauText, const std::string& bwText,
                                 const std::string& lText, bool uvoltRead, double uvoltMax);
// The same from the values (NaN: the field holds no number).
CurrentGains computeCurrentGains(double tau, double bw, double l, bool uvoltRead, double uvoltMax);

// ---- drive ratings ------------------------------------------------------------------------
struct RatingInputs {
    // as read; their absolute values are used
    double drvPeak = 0, drvPtime = 0, drvCont = 0;
    double motPeak = 0, motPtime = 0, motCont = 0;
    bool currentFeedback = false; // the axis has "curr" or "curr_abs"
    double sampleRate = 20000.0;  // the slave's, in Hz
};

struct RatingLimits {
    double peak = 50.0;      // P: the drive's peak current (for the bars)
    double contMin = 0.0;    // Cmin: the smaller continuous current
    double peakMin = 0.0;    // Pmin: the smaller peak current
    double peakTime = 0.0;   // Tsel: peak time of the side with the smaller I^2 t
    double barScale = 1.0;   // 1000 with a current feedback variable, else 1
    double currLim = 0.0;    // expected curr_lim
    double currTau = 0.0;    // expected curr_tau, 0..1
    double commandMax = 0.0; // expected command_max
};

// The expected limits. The drive's command scale is 1000 for its peak current.
// With no usable peak current (both ratings 0, as on a fresh drive) the ratio
// of continuous to peak current is undefined: the thermal coefficient is then
// taken as for a continuous current at the peak (q = 1e-7), never NaN.
RatingLimits computeRatingLimits(const RatingInputs& in);

enum RatingMatch { RatingMismatch = 0, RatingMatches = 1, RatingUnknown = 2 };

// A limit row's state: unknown when the axis lacks its variable; a match when
// both values are equal in single precision or print alike with "%lg" there.
RatingMatch ratingMatchState(bool hasVariable, double controllerValue, double expected);

// ---- step test ----------------------------------------------------------------------------
constexpr int StepTestMinDelay = 10; // ms
int stepTestDelay(int fieldValue);
// |a| above the continuous limit is cut to it, keeping the sign (-limit when a
// is not positive).
double stepTestAmplitude(double fieldValue, double contMin);

struct StepPhase {
    const char* command;  // the phase's external current command
    const char* feedback; // its measured current
};
// U when checked; else W when V is not checked; else V.
StepPhase selectStepPhase(bool uChecked, bool vChecked);

// ---- current bar and axis type ------------------------------------------------------------
// The variable the current bar shows: "sm_ampl" without a current feedback
// variable outside the dc and dcbl modes; else "curr_abs", "curr", "command"
// by what the axis has.
const char* currentBarVariable(bool hasCurrAbs, bool hasCurr, bool dcMode, bool dcblMode);
// The current bar's mode word: 2 with "curr", else 1 with "curr_abs", else 0.
int currentBarMode(bool hasCurr, bool hasCurrAbs);

struct AxisTypeRows {
    const char* enc360Label;    // label of the enc_360 row
    const char* enc360DivLabel; // label of the enc_360_div row
    bool enc360Suspended;
    bool enc360DivSuspended;
};
// 0 linear, 1 rotary, 2 AC-servo; any other value shows both under their names.
AxisTypeRows axisTypeRows(int axisType);
