/*
 * Turns motor and drive data, partly taken from text fields, into current-loop gains, expected
 * limits and the choices a commutation window displays. The functions keep no state and depend
 * only on their arguments. Gains given as text are parsed and passed to the numeric overload,
 * where NaN stands for a field without a number. computeRatingLimits yields the expected values,
 * and ratingMatchState judges one controller value against one expected value.
 */
#include "tuning/core/current_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "toolkit/text_functions.h"

namespace {

// A field's text as a number: 0 for an empty text, NaN when nothing parses.
double currentLoopParse(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = strtodC(begin, &end);
    // Only a text from which nothing was read gives NaN; whatever follows a leading number is
    // ignored.
    if (end == begin) return std::nan("");
    return v;
}

std::string currentLoopFormat(const char* format, double v) {
    CNumericScope c;
    char buf[96];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

} // namespace

double currentLoopTau(double inductance, double resistance) {
    return inductance / resistance;
}

CurrentGains computeCurrentGains(const std::string& tauText, const std::string& bwText,
                                 const std::string& lText, bool uvoltRead, double uvoltMax) {
    return computeCurrentGains(currentLoopParse(tauText), currentLoopParse(bwText), currentLoopParse(lText),
                               uvoltRead, uvoltMax);
}

CurrentGains computeCurrentGains(double tau, double bw, double l, bool uvoltRead, double uvoltMax) {
    CurrentGains g;
    const double ki = 1000.0 / tau;
    // A tau of 0 gives an infinite ki and a NaN fails both comparisons, so either leaves -1 and
    // the dashed label. A tau of 2 ms gives 500.
    if (ki >= 0.0 && ki < 1000000.0) {
        g.ki = ki;
        g.tauLabel = currentLoopFormat("mS  ki=%g", ki);
    }
    if (uvoltRead) {
        // A missing number counts as 0, so kp becomes 0 and not NaN. With l = 2, bw = 1000 and
        // uvoltMax = 50, kp is about 6.28. This does not depend on tau being valid.
        if (std::isnan(bw)) bw = 0.0;
        if (std::isnan(l)) l = 0.0;
        g.kp = (l * 0.001) * (bw * CurrentLoopTwoPi) * uvoltMax / 100.0;
        g.bwLabel = currentLoopFormat("Hz  kp=%g", g.kp);
    }
    return g;
}

RatingLimits computeRatingLimits(const RatingInputs& in) {
    RatingLimits r;
    double dp = std::fabs(in.drvPeak);
    const double dt = std::fabs(in.drvPtime), dc = std::fabs(in.drvCont);
    const double mp = std::fabs(in.motPeak), mt = std::fabs(in.motPtime), mc = std::fabs(in.motCont);
    // Keeps the division for scale finite; the negated test also replaces a NaN.
    if (!(dp >= 1e-6)) dp = 1e-6;
    r.contMin = mc > dc ? dc : mc;
    r.peakMin = mp > dp ? dp : mp;
    r.peak = dp;
    const double scale = 1000.0 / dp;
    r.peakTime = mp * mp * mt > dp * dp * dt ? dt : mt;
    r.commandMax = r.peakMin * scale;
    double base;
    // The limit is squared in the units of the current bar's source: 5 A gives 25 with a feedback
    // variable, but 62500 in command units when the drive peak is 20 A (scale 50).
    if (in.currentFeedback) {
        base = r.contMin;
        r.barScale = 1000.0;
    } else {
        base = r.contMin * scale;
        r.barScale = 1.0;
    }
    r.currLim = base * base;
    const double ratio = r.contMin / r.peakMin; // NaN for 0 / 0
    double q = 1.0 - ratio * ratio;
    // Also catches a continuous current at or above the peak, where q would be 0 or negative and
    // have no usable logarithm.
    if (!(q >= 1e-7)) q = 1e-7;
    const double tsel = r.peakTime < 1e-7 ? 1e-7 : r.peakTime;
    // For a ratio of 0.5, q is 0.75; with 2 s and 20000 Hz, tau is about 0.0000575.
    double tau = -std::log(q) * 8.0 / (tsel * in.sampleRate);
    // Has to precede the clamp, which would let a NaN through.
    if (std::isnan(tau)) tau = 1.0;
    r.currTau = std::clamp(tau, 0.0, 1.0);
    return r;
}

RatingMatch ratingMatchState(bool hasVariable, double controllerValue, double expected) {
    if (!hasVariable) return RatingUnknown;
    const float a = static_cast<float>(controllerValue);
    const float b = static_cast<float>(expected);
    if (a == b) return RatingMatches;
    // \"%lg\" prints six significant digits, so 1234.561 and 1234.562 both read 1234.56 and count
    // as equal.
    if (currentLoopFormat("%lg", a) == currentLoopFormat("%lg", b)) return RatingMatches;
    return RatingMismatch;
}

int stepTestDelay(int fieldValue) {
    return std::max(fieldValue, StepTestMinDelay);
}

double stepTestAmplitude(double fieldValue, double contMin) {
    // contMin must not be negative; computeRatingLimits builds its own from absolute values. With
    // a limit of 5, -12 becomes -5.
    if (std::fabs(fieldValue) > contMin) return fieldValue > 0 ? contMin : -contMin;
    return fieldValue;
}

StepPhase selectStepPhase(bool uChecked, bool vChecked) {
    if (uChecked) return {"Ucurr_ext", "Ucurr"};
    if (!vChecked) return {"Wcurr_ext", "Wcurr"};
    return {"Vcurr_ext", "Vcurr"};
}

const char* currentBarVariable(bool hasCurrAbs, bool hasCurr, bool dcMode, bool dcblMode) {
    // Must come first: the final \"command\" is then reached only in the dc and dcbl modes.
    if (!hasCurrAbs && !hasCurr && !dcMode && !dcblMode) return "sm_ampl";
    if (hasCurrAbs) return "curr_abs";
    if (hasCurr) return "curr";
    return "command";
}

int currentBarMode(bool hasCurr, bool hasCurrAbs) {
    // Takes its flags in the opposite order to currentBarVariable, and with both variables present
    // \"curr\" decides here while \"curr_abs\" decides there.
    if (hasCurr) return 2;
    if (hasCurrAbs) return 1;
    return 0;
}

AxisTypeRows axisTypeRows(int axisType) {
    // For the known types the suspended row is also the one with the empty label, so the two must
    // be changed together.
    switch (axisType) {
    case 0:
        return {"Pole pair length", "", false, true};
    case 1:
    case 2:
        return {"", "Pole Pair num / rev", true, false};
    default:
        return {"enc_360", "enc_360_div", false, false};
    }
}
