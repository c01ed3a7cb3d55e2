// The words of the code image that need no compiler: operands folded with
// their indexes, constant words, the function table and the message lines of
// print statements.
#include "kslc/core/ksl_emit.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace {

// kslFindFunction scans from the top and the first match wins, so names must be unique while their
// order carries no meaning. The operand count includes the destination: "max" with 3 takes two
// sources.
constexpr KslFunction KslFunctions[] = {
    {"abs", 0x50, 2, true, true, 0},          {"bitclr", 0x60070, 3, false, false, 19},
    {"bitset", 0x50070, 3, false, false, 19}, {"bittog", 0x70070, 3, false, false, 19},
    {"bytecomb", 0x154, 3, false, false, 0},  {"bytesep", 0x54, 3, false, false, 0},
    {"cos", 0x40, 2, true, true, 0},          {"divi", 0x10070, 3, true, true, 4},
    {"gettask", 0x30070, 2, true, false, 8},  {"max", 0x48, 3, true, true, 0},
    {"memcpy", 0x254, 3, false, false, 0},    {"memmax", 0x554, 3, false, false, 0},
    {"memmin", 0x454, 3, false, false, 0},    {"memset", 0x354, 3, false, false, 0},
    {"memsum", 0x654, 3, false, false, 0},    {"min", 0x44, 3, true, true, 0},
    {"shift", 0x20070, 3, true, false, 5},    {"sign", 0x60, 2, true, true, 0},
    {"sin", 0x3C, 2, true, true, 0},          {"sqrt", 0x4C, 2, true, true, 0},
    {"unsign", 0x0C, 2, true, true, 0},
};

// 2^31 and 2^32: the integers from 2^31 up are stored by their bits.
constexpr double KslUnsignedHalf = 2147483648.0;
constexpr double KslUnsignedEnd = 4294967296.0;

// One word as "%08lx " writes it.
std::string imageWordHex(uint32_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx ", static_cast<unsigned long>(word));
    return buf;
}

} // namespace

// ---- operands -----------------------------------------------------------------------------

KslOperand& KslOperand::indexBy(uint32_t indexAddressWord, bool postIncrement) {
    word |= KslIndexFollows;
    indexWord = indexAddressWord | (postIncrement ? KslPointerBit : 0);
    return *this;
}

KslOperand& KslOperand::indexAt(int64_t n) {
    // The dereference flag decides where n goes, so dereference() has to be called before this.
    if (word & KslDereference) {
        word |= KslIndexFollows;
        // The index keeps its low 24 bits and is not scaled by elementSize: n = -1 gives
        // 0x80FFFFFF.
        indexWord = (static_cast<uint32_t>(n) & KslAddressMask) | 0x80000000u;
    } else {
        // The sum wraps modulo 2^32, so a negative n steps back: word 0x100, elementSize 2 and n =
        // -1 give 0xFE. No index word follows, hence the cleared bit.
        word = (word + static_cast<uint32_t>(elementSize * n)) & ~KslIndexFollows;
    }
    return *this;
}

int32_t kslToInt32(double value) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

uint32_t kslConstantWord(const KslOperand& constant, bool floatOperation) {
    if (floatOperation) return std::bit_cast<uint32_t>(static_cast<float>(constant.value));
    // Without this branch 4294967295 would saturate to 0x7FFFFFFF instead of keeping its bits,
    // 0xFFFFFFFF.
    if (constant.value >= KslUnsignedHalf && constant.value < KslUnsignedEnd)
        return static_cast<uint32_t>(constant.value);
    return static_cast<uint32_t>(kslToInt32(constant.value));
}

bool kslConstantFits(const KslOperand& constant, bool floatOperation) {
    if (floatOperation) return std::fabs(constant.value) < KslFloatOverflow;
    // NaN fails these comparisons, so it never fits; 4294967295 fits and 4294967296 does not.
    return constant.value >= -KslUnsignedHalf && constant.value < KslUnsignedEnd;
}

const KslFunction* kslFindFunction(std::string_view name) {
    for (const auto& f : KslFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

// One word 0x10, headers 0 and 5 and the format x give: 1 00000010 00000000 00000005 "x". The
// format is copied as it is and no line end is added.
std::string kslPrintMessageLine(const std::vector<uint32_t>& varWords, uint32_t headerA, uint32_t headerB,
                                std::string_view format) {
    std::string line = std::to_string(varWords.size()) + " ";
    for (uint32_t w : varWords)
        line += imageWordHex(w);
    line += imageWordHex(headerA) + imageWordHex(headerB);
    line += "\"" + std::string(format) + "\"";
    return line;
}
