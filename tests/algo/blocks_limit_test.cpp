// The limiters, dead zones and the quantizer: their generated code.
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// A one-input block of `type` fed by the variable box (or controller variable) `source`.
std::function<void(Diagram&)> limitOneInput(int type, const char* label, const char* source,
                                            uint32_t kind = KindAxis) {
    return [=](Diagram& d) {
        VOBJEL* b = addLib(d, type, 200, 10, label);
        for (int k = 0; k < b->paramCount; ++k)
            b->params[static_cast<size_t>(k)].value = 0.5f * static_cast<float>(k + 1);
        wire(d, addVar(d, TypeVar, 10, 10, source, kind, 1.0f), 0, b, 0);
    };
}

} // namespace

TEST(BlocksLimit, GoldenCode) {
    const algofix::SlaveOptions normal = libSlave(true, false, true, 9);
    const algofix::SlaveOptions bare = libSlave(false, false, false, 10);
    const std::vector<LibCase> cases{
        {"limit_limiter.txt", normal, true, limitOneInput(TypeLimit, "lim", "x")},
        {"limit_limiter_nod32.txt", bare, true, limitOneInput(TypeLimit, "lim", "x")},
        {"limit_updown.txt", normal, true, limitOneInput(TypeLimitUpDn, "lud", "x")},
        {"limit_deadzone.txt", normal, true, limitOneInput(TypeDz, "dz", "x")},
        {"limit_hysteresis.txt", normal, true, limitOneInput(TypeDzMinMax, "hy", "x")},
        {"limit_quant_float.txt", normal, true, limitOneInput(TypeQuant, "q", "x")},
        {"limit_quant_int.txt", normal, true, limitOneInput(TypeQuant, "q", "c_int", KindGeneral)},
    };
    runLibCases(cases);
}
