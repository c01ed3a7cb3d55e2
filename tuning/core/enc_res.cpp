/*
 * Turns one set of encoder settings into what the count row and status lines show, and turns an
 * edited physical value back into a count. encResCompute picks the starting colour, then three
 * helpers fill the same EncResResult in turn: scale and unit, result lines, digits. The order
 * matters, because the digits step multiplies by the scale and appends to the unit that the first
 * step stored. encResCountFromValue goes the other way, using that scale and display mode.
 */
#include "tuning/core/enc_res.h"

#include <cmath>
#include <cstdio>

#include "toolkit/text_functions.h"

namespace {

constexpr const char* encResAxisNames[] = {"Linear", "Rotary", "AC-servo"};
constexpr const char* encResEncoderNames[] = {"Analog", "Digital"};

// The format must hold exactly two %s; a result beyond 255 characters is cut off but still
// terminated.
std::string encResPrintf2(const char* format, const std::string& a, const std::string& b) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a.c_str(), b.c_str());
    return buf;
}

} // namespace

std::string encResNumber(double v) {
    CNumericScope c;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lg", v);
    std::string s = buf;
    trimExponent(s);
    return s;
}

std::string encResGrouped(int64_t v) {
    std::string s = std::to_string(v);
    insertThousandsSeparators(s);
    return s;
}

namespace {

// The table's scale and the field's label and unit for the axis and encoder type.
void encResScale(const EncResInputs& in, bool linear, bool analog, EncResResult& r) {
    const double m = in.multiplier;
    const double s = in.sign;
    double table;
    if (linear) {
        // Digital example: sign 1 and refRatio 4 give a scale of 100 / 4 = 25, so a count of 1000
        // shows as 25 / 1000 = 0.025 mm/count, the same length encResCountLines gets from 100 /
        // 4000.
        table = analog ? m * 100.0 * s : s * 100.0;
        r.label = analog ? "Grating period:" : "Encoder resolution:";
        r.unit = analog ? "mm/pitch" : "mm/count";
    } else {
        table = analog ? 1.0 / (m * s) : 1.0 / s;
        r.unit = analog ? "Grating period/rev" : "Enc count/rev";
    }
    r.scale = table / in.refRatio;
    r.displayMode = linear ? EncResLinearMode : EncResCountMode;
}

// The counts per 100 mm or per revolution and, where a length is known, the
// length of one count.
void encResCountLines(const EncResInputs& in, int64_t refCount, EncResResult& r) {
    const std::string rText = encResGrouped(refCount);
    const std::string cText = encResGrouped(in.count);
    double perR = static_cast<double>(refCount);
    double perC = static_cast<double>(in.count);
    bool lineTwo = true;
    if (in.axisType == 0) {
        r.line1 = encResPrintf2("Enc count/100mm =  %s ,  Ref count/100mm =  %s", rText, cText);
    } else if (in.axisType == 2) {
        r.line1 = encResPrintf2("Enc count / rev = %s,    Ref count / rev = %s", rText, cText);
        if (in.pitch > 0) {
            // Dividing by pitch / 100 turns counts per revolution into counts per 100 mm: 10000
            // counts at a 5 mm pitch become 200000, hence 0.0005 mm per count.
            perR /= in.pitch / 100.0;
            perC /= in.pitch / 100.0;
        } else {
            lineTwo = false; // no pitch, no length per count
        }
    } else {
        r.line1 = encResPrintf2("Enc count/rev =  %s ,    Ref count/rev =  %s", rText, cText);
        lineTwo = false;
    }
    if (lineTwo) {
        r.line2 = encResPrintf2("One enc count =  %s (mm) , One ref count =  %s (mm)",
                                encResNumber(100.0 / perR), encResNumber(100.0 / perC));
        if (perR < 1 || perC < 1) r.colour = EncResErrorColour;
    }
}

// The digits shown: a rotary count must come out whole.
void encResDigits(const EncResInputs& in, bool linear, EncResResult& r) {
    if (linear) {
        r.digits = 10;
        return;
    }
    const double shown = static_cast<double>(in.count) * r.scale;
    // The finite test is needed because floor(inf) equals inf, so the infinite scale of a zero
    // refRatio would otherwise pass as a whole number.
    if (std::isfinite(shown) && std::floor(shown) == shown) {
        r.digits = 0;
    } else {
        r.unit += ",Not integer!";
        r.unitRed = true;
        r.digits = 10;
    }
}

} // namespace

EncResResult encResCompute(const EncResInputs& in) {
    EncResResult r;
    const bool analog = in.encoderType == 0;
    const bool linear = in.axisType == 0;
    // An axis type outside 0 to 2 gets an empty name and is otherwise treated as rotary.
    const char* axisName = in.axisType >= 0 && in.axisType <= 2 ? encResAxisNames[in.axisType] : "";
    r.caption = encResPrintf2(" %s / %s ", axisName, encResEncoderNames[analog ? 0 : 1]);

    const int64_t refCount = static_cast<int64_t>(in.refRatio) * in.count;
    const bool countBad = in.count < 1 || (!in.count64 && in.count > 2147483647) || refCount < 1;
    r.colour = countBad ? EncResErrorColour : EncResTextColour;
    r.multiplierShown = analog;
    r.pitchShown = in.axisType == 2;

    encResScale(in, linear, analog, r);
    encResCountLines(in, refCount, r);
    encResDigits(in, linear, r);
    return r;
}

bool encResCountFromValue(double value, double scale, int displayMode, int64_t& count) {
    // Negated so that NaN is refused as well.
    if (!(value > 0)) return false;
    const double raw = std::ceil(displayMode == EncResLinearMode ? scale / value : value / scale);
    // The bound lies just under 2^63 (about 9.22e18), past which the cast is undefined; on failure
    // count keeps its old value.
    if (!std::isfinite(raw) || raw >= 9.2e18 || raw <= -9.2e18) return false;
    count = static_cast<int64_t>(raw);
    return true;
}
