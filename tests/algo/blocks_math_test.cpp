// The mathematical function blocks: the six arrangements of the division
// call's delay slots and the other functions' code.
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// A source named `name`: a variable box in the i0 block ("a", "b"), or a
// controller variable (long form; "c_int" integer, "cf_float" float, "c_i5_lo"
// integer in i5 reach, "cf_i5_hi" float in i5 reach).
VOBJEL* mathSource(Diagram& d, int32_t y, const std::string& name) {
    const bool box = name.size() == 1;
    return addVar(d, TypeVar, 10, y, name, box ? KindAxis : KindGeneral, 2.0f);
}

std::function<void(Diagram&)> mathBlock(int type, const char* label, std::vector<std::string> sources) {
    return [=](Diagram& d) {
        VOBJEL* b = addLib(d, type, 200, 10, label);
        for (size_t k = 0; k < sources.size(); ++k)
            wire(d, mathSource(d, 10 + 60 * static_cast<int32_t>(k), sources[k]), 0, b, static_cast<int>(k));
    };
}

} // namespace

TEST(BlocksMath, GoldenCode) {
    const algofix::SlaveOptions normal = libSlave(true, false, true, 9);
    const std::vector<LibCase> cases{
        // Dividend one instruction: divisor in parallel, one instruction, two instructions.
        {"math_div_1_par.txt", normal, true, mathBlock(TypeDiv, "dv", {"cf_float", "cf_i5_hi"})},
        {"math_div_1_1.txt", normal, true, mathBlock(TypeDiv, "dv", {"cf_float", "cf_i7_above"})},
        {"math_div_1_2.txt", normal, true, mathBlock(TypeDiv, "dv", {"cf_float", "c_int"})},
        // Dividend two instructions (integer): divisor one, two, in parallel.
        {"math_div_2_1.txt", normal, true, mathBlock(TypeDiv, "dv", {"c_int", "cf_float"})},
        {"math_div_2_2.txt", normal, true, mathBlock(TypeDiv, "dv", {"c_int", "c_arr"})},
        {"math_div_2_par.txt", normal, true, mathBlock(TypeDiv, "dv", {"c_int", "cf_i5_hi"})},
        {"math_modulo.txt", normal, true, mathBlock(TypeModulo, "md", {"a", "b"})},
        {"math_abs.txt", normal, true, mathBlock(TypeAbs, "ab", {"a"})},
        {"math_sign.txt", normal, true, mathBlock(TypeSign, "sg", {"a"})},
        {"math_sqrt.txt", normal, true, mathBlock(TypeSqrt, "sq", {"a"})},
        {"math_sine.txt", normal, true, mathBlock(TypeSinus, "sn", {"a"})},
        {"math_cosine.txt", normal, true, mathBlock(TypeCosinus, "cs", {"a"})},
        {"math_float.txt", normal, true, mathBlock(TypeToFloat, "fl", {"c_int"})},
        {"math_int.txt", normal, true, mathBlock(TypeToInt, "it", {"cf_float"})},
        {"math_diff_scaled.txt", normal, true, mathBlock(TypeDiff, "df", {"a"})},
        {"math_diff_unscaled.txt", normal, false, mathBlock(TypeDiff, "df", {"a"})},
    };
    runLibCases(cases);
}

TEST(BlocksMath, Symbols) {
    Diagram d;
    struct Row {
        int type;
        const char* call; // a call the symbol records (block at (100, 100))
    };
    const Row rows[] = {
        {TypeAbs, "polyline 107,106 107,117"},
        {TypeSqrt, "polyline 107,112 110,116 113,106 120,106"},
        {TypeDz, "polyline 105,124 110,112 115,112 120,100"},
        {TypeDzMinMax, "polyline 100,117 115,117 115,106 124,106"},
        {TypeQuant, "bitmap 199"},
        {TypeSinus, "bitmap 185"},
        {TypeSign, "glyph"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(blockDisplayName(r.type));
        VOBJEL* e = addLib(d, r.type, 100, 100, "s");
        RecordingCanvas dc;
        e->DrawBody(dc, false);
        const bool found = std::any_of(dc.calls.begin(), dc.calls.end(), [&](const std::string& c) {
            return c.find(r.call) != std::string::npos;
        });
        EXPECT_TRUE(found) << testing::PrintToString(dc.calls);
    }
    // The differentiator's symbol is green while scaling is on, red while it is off.
    VOBJEL* diff = addLib(d, TypeDiff, 100, 100, "df");
    for (uint32_t scale : {1u, 0u}) {
        d.scaleIntegrals = scale;
        RecordingCanvas dc;
        diff->DrawBody(dc, false);
        const std::string colour = scale != 0 ? "649B69" : "0000FF";
        const bool found = std::any_of(dc.calls.begin(), dc.calls.end(), [&](const std::string& c) {
            return c.find("text") == 0 && c.find(colour) != std::string::npos;
        });
        EXPECT_TRUE(found) << scale << testing::PrintToString(dc.calls);
    }
}
