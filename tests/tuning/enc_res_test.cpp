// The encoder resolution arithmetic: scales, result lines, the colour rules
// and the count an edited physical value writes.
#include <gtest/gtest.h>

#include "tuning/core/enc_res.h"

TEST(EncResCompute, Table) {
    // One set of inputs with the complete result expected for it. The first input is the axis type
    // (0 linear, 1 rotary, 2 AC-servo) and the second the encoder type (0 analog, 1 digital).
    struct Case {
        const char* name;
        EncResInputs in;
        double scale;
        int mode;
        const char* label;
        const char* unit;
        int digits;
        const char* line1;
        const char* line2;
        uint32_t colour;
    };
    // A linear axis has scale 100, times the multiplier for an analog encoder: 100 * 4 = 400. Its
    // step is 100 mm / count, so 200,000 counts give 0.0005 mm and a count of 0 gives inf. An
    // AC-servo divides its pitch instead: 5 / 10,000 = 0.0005 mm, and pitch 0 drops the line. With
    // pitch 1000 and 5 counts there are 0.005 counts per mm, below 1 and therefore red. Rotary
    // analog with multiplier 3 gives 1000 / 3, which is not whole.
    const Case cases[] = {
        {"linear analog x4",
         {0, 0, 1.0, 1, 4, 1.0, 100000, false},
         400,
         EncResLinearMode,
         "Grating period:",
         "mm/pitch",
         10,
         "Enc count/100mm =  100,000 ,  Ref count/100mm =  100,000",
         "One enc count =  0.001 (mm) , One ref count =  0.001 (mm)",
         EncResTextColour},
        {"linear digital",
         {0, 1, 1.0, 1, 4, 1.0, 200000, false},
         100,
         EncResLinearMode,
         "Encoder resolution:",
         "mm/count",
         10,
         "Enc count/100mm =  200,000 ,  Ref count/100mm =  200,000",
         "One enc count =  0.0005 (mm) , One ref count =  0.0005 (mm)",
         EncResTextColour},
        {"rotary digital, ref ratio 2",
         {1, 1, 1.0, 2, 4, 1.0, 8000, false},
         0.5,
         EncResCountMode,
         "",
         "Enc count/rev",
         0,
         "Enc count/rev =  16,000 ,    Ref count/rev =  8,000",
         "",
         EncResTextColour},
        {"rotary analog not whole",
         {1, 0, 1.0, 1, 3, 1.0, 1000, false},
         1.0 / 3,
         EncResCountMode,
         "",
         "Grating period/rev,Not integer!",
         10,
         "Enc count/rev =  1,000 ,    Ref count/rev =  1,000",
         "",
         EncResTextColour},
        {"AC-servo digital pitch 5",
         {2, 1, 1.0, 1, 4, 5.0, 10000, false},
         1,
         EncResCountMode,
         "",
         "Enc count/rev",
         0,
         "Enc count / rev = 10,000,    Ref count / rev = 10,000",
         "One enc count =  0.0005 (mm) , One ref count =  0.0005 (mm)",
         EncResTextColour},
        {"AC-servo pitch 0 leaves line 2 out",
         {2, 1, 1.0, 1, 4, 0.0, 10000, false},
         1,
         EncResCountMode,
         "",
         "Enc count/rev",
         0,
         "Enc count / rev = 10,000,    Ref count / rev = 10,000",
         "",
         EncResTextColour},
        {"count 0 is red",
         {0, 1, 1.0, 1, 4, 1.0, 0, false},
         100,
         EncResLinearMode,
         "Encoder resolution:",
         "mm/count",
         10,
         "Enc count/100mm =  0 ,  Ref count/100mm =  0",
         "One enc count =  inf (mm) , One ref count =  inf (mm)",
         EncResErrorColour},
        {"32-bit count over 2^31-1 is red",
         {1, 1, 1.0, 1, 4, 1.0, 3000000000LL, false},
         1,
         EncResCountMode,
         "",
         "Enc count/rev",
         0,
         "Enc count/rev =  3,000,000,000 ,    Ref count/rev =  3,000,000,000",
         "",
         EncResErrorColour},
        {"64-bit count over 2^31-1 is fine",
         {1, 1, 1.0, 1, 4, 1.0, 3000000000LL, true},
         1,
         EncResCountMode,
         "",
         "Enc count/rev",
         0,
         "Enc count/rev =  3,000,000,000 ,    Ref count/rev =  3,000,000,000",
         "",
         EncResTextColour},
        {"AC-servo count per mm below 1 is red",
         {2, 1, 1.0, 1, 4, 1000.0, 5, false},
         1,
         EncResCountMode,
         "",
         "Enc count/rev",
         0,
         "Enc count / rev = 5,    Ref count / rev = 5",
         "One enc count =  200 (mm) , One ref count =  200 (mm)",
         EncResErrorColour},
        {"tiny steps trim the exponent",
         {0, 1, 1.0, 1, 4, 1.0, 100000000, false},
         100,
         EncResLinearMode,
         "Encoder resolution:",
         "mm/count",
         10,
         "Enc count/100mm =  100,000,000 ,  Ref count/100mm =  100,000,000",
         "One enc count =  1e-6 (mm) , One ref count =  1e-6 (mm)",
         EncResTextColour},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.name);
        const EncResResult r = encResCompute(c.in);
        EXPECT_DOUBLE_EQ(r.scale, c.scale);
        EXPECT_EQ(r.displayMode, c.mode);
        EXPECT_EQ(r.label, c.label);
        EXPECT_EQ(r.unit, c.unit);
        // The red flag for the unit must agree with the unit's text, so it is derived from the
        // text and needs no column in the table.
        EXPECT_EQ(r.unitRed, r.unit.find(",Not integer!") != std::string::npos);
        EXPECT_EQ(r.digits, c.digits);
        EXPECT_EQ(r.line1, c.line1);
        EXPECT_EQ(r.line2, c.line2);
        EXPECT_EQ(r.colour, c.colour);
        // The multiplier matters only for an analog encoder and the pitch only for an AC-servo
        // axis, so both follow from the inputs.
        EXPECT_EQ(r.multiplierShown, c.in.encoderType == 0);
        EXPECT_EQ(r.pitchShown, c.in.axisType == 2);
    }
    // The caption joins the axis and encoder type. It is checked apart from the table, with one
    // analog and one digital example.
    EXPECT_EQ(encResCompute({0, 0, 1.0, 1, 4, 1.0, 100000, false}).caption, " Linear / Analog ");
    EXPECT_EQ(encResCompute({2, 1, 1.0, 1, 4, 1.0, 100000, false}).caption, " AC-servo / Digital ");
}

// The way back from an edited value to the count. In linear mode as in count mode the count is
// scale or value divided by the other: 400 / 0.02 = 20,000 for a linear axis, and 4000 / 0.5 =
// 8000 per revolution.
TEST(EncResCompute, CountFromValue) {
    struct Case {
        const char* name;
        double value, scale;
        int mode;
        bool ok;
        int64_t count;
    };
    // 400 / 0.03 = 13,333.3 becomes 13,334, so a fraction is rounded up and not to the nearest
    // count. Zero and negative values are refused, and 400 / 1e-300 is far beyond what 64 bits
    // hold, so it has to be refused before the conversion to an integer.
    const Case cases[] = {
        {"0.02 mm/pitch at scale 400", 0.02, 400, EncResLinearMode, true, 20000},
        {"0.004 mm/pitch", 0.004, 400, EncResLinearMode, true, 100000},
        {"rounds up", 0.03, 400, EncResLinearMode, true, 13334},
        {"per revolution", 4000, 0.5, EncResCountMode, true, 8000},
        {"zero writes nothing", 0, 400, EncResLinearMode, false, -99},
        {"negative writes nothing", -1, 400, EncResLinearMode, false, -99},
        {"negative per revolution writes nothing", -1, 0.5, EncResCountMode, false, -99},
        {"overflowing count writes nothing", 1e-300, 400, EncResLinearMode, false, -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker -99 must still be there after a refusal: the function may touch the count
        // only when it returns true.
        int64_t count = -99;
        EXPECT_EQ(encResCountFromValue(c.value, c.scale, c.mode, count), c.ok);
        EXPECT_EQ(count, c.count);
    }
}
