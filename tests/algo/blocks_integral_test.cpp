// The integrators and the PI block: their generated code and reset code over
// the scaling option, the per-axis sample period, the 32-bit block and the core type.
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// The returned closure runs later, so it captures by value; `label` stays a bare pointer and must
// outlive it, which the string literals used here do. However many inputs the block type has, each
// gets its own box, in0, in1 and so on, 60 units apart. An empty `output` leaves the name the
// block was created with.
std::function<void(Diagram&)> integralBlock(int type, const char* label, const std::string& output = "") {
    return [=](Diagram& d) {
        VOBJEL* b = addLib(d, type, 200, 10, label);
        if (!output.empty()) b->setOutputName(0, output);
        for (int k = 0; k < b->inputCount; ++k)
            wire(d, addVar(d, TypeVar, 10, 10 + 60 * k, "in" + std::to_string(k), KindAxis, 1.0f), 0, b, k);
    };
}

// A slave on which "ax1_pio" is a controller variable, so a PI block writing
// it does not own its output.
algofix::SlaveOptions integralCtlOut(bool d32) {
    algofix::SlaveOptions o = libSlave(true, false, d32, 9);
    // The block's output is named "pio" in the cases that use this slave, and with the axis prefix
    // ax1_ that gives this variable's name, so the two names must be changed together.
    o.extraVars = {xnrfix::varLine("ax1_pio", algofix::FloatBit | 0x2610, 4, 1)};
    return o;
}

} // namespace

// Most cases differ from axisDt in a single option, so a changed golden points at the option
// behind it. The noD32PlainDt slave differs from noD32 in two: the sample period and the core, 10
// instead of 9.
TEST(BlocksIntegral, GoldenCode) {
    const algofix::SlaveOptions axisDt = libSlave(true, false, true, 9);
    const algofix::SlaveOptions plainDt = libSlave(false, false, true, 9);
    const algofix::SlaveOptions core10 = libSlave(true, false, true, 10);
    const algofix::SlaveOptions noD32 = libSlave(true, false, false, 9);
    const algofix::SlaveOptions noD32PlainDt = libSlave(false, false, false, 10);
    const std::vector<LibCase> cases{
        {"int_integral_scaled.txt", axisDt, true, integralBlock(TypeIntegral, "ig")},
        {"int_integral_unscaled.txt", axisDt, false, integralBlock(TypeIntegral, "ig")},
        {"int_integral_plain_dt.txt", plainDt, true, integralBlock(TypeIntegral, "ig")},
        {"int_limited.txt", axisDt, true, integralBlock(TypeIntLimit, "il")},
        {"int_updown.txt", axisDt, true, integralBlock(TypeIntLimitUpDn, "iu")},
        {"int_offset.txt", axisDt, false, integralBlock(TypeIntLimitOffs, "io")},
        {"int_pi_own_d32_core9.txt", axisDt, true, integralBlock(TypePi, "pi")},
        {"int_pi_own_d32_core10.txt", core10, true, integralBlock(TypePi, "pi")},
        {"int_pi_notown_d32.txt", integralCtlOut(true), true, integralBlock(TypePi, "pi", "pio")},
        {"int_pi_own_nod32_axisdt.txt", noD32, true, integralBlock(TypePi, "pi")},
        {"int_pi_own_nod32_plaindt.txt", noD32PlainDt, true, integralBlock(TypePi, "pi")},
        {"int_pi_notown_nod32.txt", integralCtlOut(false), true, integralBlock(TypePi, "pi", "pio")},
    };
    runLibCases(cases);
}

TEST(BlocksIntegral, PlaceholderIntegratorRefusesToCompile) {
    LibCase c{"", libSlave(true, false, true, 9), true, integralBlock(TypeScInt, "sc")};
    // The compile has to end with 1 here, and the text of the message is then searched for in the
    // collected messages rather than compared with a golden.
    c.rc = 1;
    const LibCompile o = runLibCase(c);
    bool found = false;
    for (const std::string& m : o.messages)
        found = found || m.find(" This object not implemented yet! ") != std::string::npos;
    EXPECT_TRUE(found) << testing::PrintToString(o.messages);
}

TEST(BlocksIntegral, IntegralSignFollowsTheScalingOption) {
    Diagram d;
    VOBJEL* e = addLib(d, TypeIntegral, 100, 100, "integ");
    // The same block is drawn in both states, so the colour has to be read from the diagram at
    // drawing time and not stored when the block is created.
    for (uint32_t scale : {1u, 0u}) {
        SCOPED_TRACE(scale);
        d.scaleIntegrals = scale;
        RecordingCanvas dc;
        e->DrawBody(dc, false);
        const std::string colour = scale != 0 ? "649B69" : "0000FF";
        // Counting needs both the call kind and the colour to match, so a glyph drawn in the other
        // state's colour lowers the count below two. The canvas is new in each pass, and calls
        // from the first state cannot leak into the second.
        const auto glyphs = std::count_if(dc.calls.begin(), dc.calls.end(), [&](const std::string& c) {
            return c.compare(0, 5, "glyph") == 0 && c.find(colour) != std::string::npos;
        });
        EXPECT_EQ(glyphs, 2) << testing::PrintToString(dc.calls);
        // The output's name cut to four characters, left and bottom at (102, 142).
        EXPECT_NE(std::find(dc.calls.begin(), dc.calls.end(), "text 102,142 000000 FFFFFF 8 inte"),
                  dc.calls.end())
            << testing::PrintToString(dc.calls);
    }
}
