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
