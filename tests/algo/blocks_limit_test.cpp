// The limiters, dead zones and the quantizer: their generated code.
#include <cmath>

#include "block_lib_support.h"

using namespace blocklib;

namespace {

// A one-input block of `type` fed by the variable box (or controller variable) `source`.
std::function<void(Diagram&)> limitOneInput(int type, const char* label, const char* source,
                                            uint32_t kind = KindAxis) {
    return [=](Diagram& d) {
        VOBJEL* b = addLib(d, type, 200, 10, label);
        // Each parameter gets a different value, rising with its index: 0.5, 1.0, 1.5. Two
        // parameters swapped in the generated code therefore show up in the golden.
        for (int k = 0; k < b->paramCount; ++k)
            b->params[static_cast<size_t>(k)].value = 0.5f * static_cast<float>(k + 1);
        wire(d, addVar(d, TypeVar, 10, 10, source, kind, 1.0f), 0, b, 0);
    };
}

} // namespace

// The limiter is compiled on both slaves, the other blocks on `normal`. The quantizer appears
// twice because its source may be a float box or the integer controller variable c_int, which
// needs the general kind.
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

TEST(BlocksLimit, RunModeMarker) {
    // Block (0, 0, 50, 60): panel (5, 5, 44, 54), centre y 29, half height 24,
    // corners at x 14 and 34, levels 6 (top) and 53 (bottom).
    const LimitPanel p = limitPanel({0, 0, 50, 60});
    EXPECT_EQ(p.inner, (DiagRect{5, 5, 44, 54}));
    EXPECT_EQ(p.centre.y, 29);
    EXPECT_EQ(p.lowerX, 14);
    EXPECT_EQ(p.upperX, 34);
    EXPECT_EQ(p.halfHeight, 24);
    EXPECT_EQ(p.topLevel, 6);
    EXPECT_EQ(p.bottomLevel, 53);
    struct Row {
        const char* what;
        double x, hi, lo;
        bool hasLower;
        bool saturated;
        int32_t level, markerX;
    };
    // The level is the centre less the share of the limit times the half height. For x = 1 and Lim
    // = -2 the share is 1 / 2, so the level is 29 - 12 = 17 and the marker x is 24 + 5 = 29. At
    // 1.9 of 2 the share 0.95 gives 6.2 and 33.5, which round to 6 and 34, the same point as at
    // the limit; there the saturated flag alone tells the two apart. With two bounds the centre
    // stands for their midpoint, (3 + 1) / 2 = 2.
    const Row rows[] = {
        {"at the limit: top, saturated", 2.0, 2.0, 0, false, true, 6, 34},
        {"just below: on the slope", 1.9, 2.0, 0, false, false, 6, 34},
        {"zero: centre", 0.0, 2.0, 0, false, false, 29, 24},
        {"at -Lim: bottom, saturated", -2.0, 2.0, 0, false, true, 53, 14},
        {"negative Lim counts as |Lim|", 1.0, -2.0, 0, false, false, 17, 29},
        {"two bounds: middle", 2.0, 3.0, 1.0, true, false, 29, 24},
        {"two bounds: at the lower", 1.0, 3.0, 1.0, true, true, 53, 14},
        {"crossed bounds saturate", 2.0, 1.0, 3.0, true, true, 6, 34},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const LimitMarker m = limitMarker(p, r.x, r.hi, r.lo, r.hasLower);
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.saturated, r.saturated);
        EXPECT_EQ(m.level, r.level);
        EXPECT_EQ(m.x, r.markerX);
    }
    // A NaN has no place on the curve, so the marker must be reported as invalid; its other fields
    // are not checked.
    EXPECT_FALSE(limitMarker(p, std::nan(""), 2.0, 0, false).valid);
}
