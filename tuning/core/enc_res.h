#pragma once
// The encoder resolution set-up's arithmetic: from the axis type, the encoder
// type, the sign, the reference ratio, the interpolation multiplier, the screw
// pitch and the controller's count ("cntperunit" for a linear axis, "enc_360"
// otherwise), the scale through which the count is shown in physical terms,
// the texts of the count row and the two result lines; and the count that an
// edited physical value asks for. Pure: no window, no controller.
#include <cstdint>
#include <string>

constexpr uint32_t EncResTextColour = 0x960000;
constexpr uint32_t EncResErrorColour = 255;
constexpr int EncResLinearMode = 3; // the count row shows scale / count
constexpr int EncResCountMode = 0;  // the count row shows count x scale

struct EncResInputs {
    int axisType = 0;     // 0 Linear, 1 Rotary, 2 AC-servo
    int encoderType = 0;  // 0 Analog, 1 Digital
    double sign = 1.0;    // |enc_sgn|
    int refRatio = 1;     // ref_pos_k, truncated
    int multiplier = 1;   // truncated
    double pitch = 1.0;   // pitchScrew, mm
    int64_t count = 0;    // cntperunit or enc_360, truncated
    bool count64 = false; // the count variable is of a 64-bit kind
    bool operator==(const EncResInputs&) const = default;
};

struct EncResResult {
    std::string caption; // " %s / %s " (axis type, encoder type)
    double scale = 1.0;  // the count row's scale
    int displayMode = 0; // EncResLinearMode or EncResCountMode
    std::string label;   // the count row's label
    std::string unit;    // its unit text (",Not integer!" appended when not whole)
    bool unitRed = false;
    int digits = 10;          // decimals shown in the count row
    std::string line1, line2; // the status lines
    uint32_t colour = EncResTextColour;
    bool multiplierShown = false; // analog encoders only
    bool pitchShown = false;      // AC-servo only
};

EncResResult encResCompute(const EncResInputs& in);

// The count for an edited physical value v: ceil(scale / v) in the linear
// mode, ceil(v / scale) otherwise. False (nothing to write) for v <= 0, or
// when the count is not a finite number that fits 64 bits.
bool encResCountFromValue(double value, double scale, int displayMode, int64_t& count);

// "%lg" with the exponent's leading zeros dropped.
std::string encResNumber(double v);
// A whole number with ',' between groups of three digits.
std::string encResGrouped(int64_t v);
