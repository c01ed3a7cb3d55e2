/*
 * Builds, once at start-up, the constant table that gives an element type its name, colour, menu
 * group, pin and parameter names and compiler flags. The data comes in two parts: Rows holds the
 * texts and numbers by type, and makeRow turns one such row into a full BlockType with default
 * types and flags. applyByteColumns then overwrites the bytes that deviate, addressing rows by
 * type code, so the position of a row in Rows is its identity. Readers can go through blockType,
 * which maps a bad code to row 0, and the menu helpers build on it.
 */
#include "algo/core/block_type_table.h"

#include "algo/core/runtime_names.h"

#include <cstring>
#include <initializer_list>

namespace {

// One parameter as the rows list it: the name shown, the fixed suffix and
// whether it is a hidden state variable.
struct ParSpec {
    const char* name;
    const char* suffix;
    bool hidden;
};

// Filled by position, so the order of the fields is the order of the values in Rows; a field
// inserted here shifts the meaning of those after it.
struct RowSpec {
    const char* name;
    int32_t group;
    int32_t bitmap;
    uint8_t r, g, b;
    // Kept apart from the length of pars: Separator, SubBlock and Comments have count 0 yet list
    // one entry, which puts the suffix "A" into parSuffix[0] without declaring a parameter.
    int32_t parCount;
    std::initializer_list<ParSpec> pars;
    const char* outName;   // output 0; null: none
    const char* outSuffix; // output 0's fixed suffix
};

// Output names made of spaces are not null, so makeRow copies them, whereas a null leaves the name
// empty.
constexpr const char* Blank9 = "         ";
constexpr const char* Blank5 = "     ";

// clang-format off
const RowSpec Rows[BlockTypeCount] = {
    {"Vobjel", 0, 0, 200, 200, 200, 0, {}, nullptr, ""},
    {"Rect", 0, 0, 200, 200, 200, 0, {}, "Out", ""},
    {"Connection line ", 12, 163, 200, 200, 200, 0, {}, "Out", ""},
    {"Adder", 2, 137, 240, 230, 170, 0, {}, "Out", ""},
    {"Variable box", 12, 164, 200, 200, 200, 0, {}, "Out", ""},
    {"Multiplier", 2, 136, 175, 190, 235, 0, {}, "Out", ""},
    {"Integral, z/(z-1), 1/s", 4, 140, 205, 255, 220, 1, {{"Gain", "", false}}, "Out", ""},
    {"Limiter", 3, 138, 250, 250, 120, 1, {{"Lim", "", false}}, "Out", ""},
    {"Biquad filter", 5, 139, 210, 210, 230, 6,
     {{"Freq", "_fr", false}, {"xi", "_xi", false}, {"", "_s1", true}, {"", "_s2", true}, {"k1", "_k1", false},
      {"k2", "_k2", false}}, "Out", "_out"},
    {"Gainrunidle", 2, 165, 175, 160, 235, 4,
     {{"", "_run", false}, {"", "_idle", false}, {"", "_stop", false}, {"", "#", false}}, "Out", ""},
    {"Simple gain", 2, 166, 255, 210, 250, 1, {{"Gain", "", false}}, "Out", ""},
    {"", 4, 167, 255, 165, 100, 1, {{"Gain", "", false}}, "Out", ""},
    {"Absolute", 3, 172, 155, 205, 220, 0, {}, "Out", ""},
    {"Dead zone", 3, 173, 205, 205, 120, 1, {{"dz", "", false}}, "Out", ""},
    {"Sqrt", 7, 174, 185, 195, 220, 0, {}, "Out", ""},
    {"Low pass 2nd, filter", 5, 112, 230, 230, 230, 2, {{"Freq", "_fr", false}, {"", "_s1", true}}, "Out", "_out"},
    {"Differential, (z-1)/z, s", 4, 176, 205, 255, 220, 2, {{"Gain", "", false}, {"", "_old", true}}, "Out", "_out"},
    {"Maximum", 3, 177, 255, 180, 220, 0, {}, "Out", ""},
    {"Minimum", 3, 178, 155, 180, 250, 0, {}, "Out", ""},
    {"Divider", 7, 179, 210, 240, 255, 0, {}, "Out", ""},
    {"Switch", 6, 180, 200, 200, 200, 0, {}, "Out", ""},
    {"Sign", 3, 181, 175, 230, 120, 0, {}, "Out", ""},
    {"Limit Integral, z/(z-1), 1/s", 4, 183, 205, 255, 220, 2, {{"Lim", "", false}, {"Gain", "", false}}, "Out", ""},
    {"Float", 12, 184, 125, 200, 225, 0, {}, "Out", ""},
    {"Sine", 7, 185, 190, 190, 190, 2, {{"Scale", "_sc", false}, {"Amp", "_amp", false}}, "Out", "#"},
    {"Cosine", 7, 186, 190, 190, 190, 2, {{"Scale", "_sc", false}, {"Amp", "_amp", false}}, "Out", "#"},
    {"Low pass 1ord, filter\tw/(s+w)", 5, 187, 220, 220, 220, 1, {{"Freq", "_fr", false}}, "Out", "_out"},
    {"Lag filter, \t(ks+w)/(s+w)", 5, 188, 220, 220, 220, 3,
     {{"Freq", "_fr", false}, {"k", "_k", false}, {"", "_s1", true}}, "Out", "_out"},
    {"Lead filter, \t(s+w)/(s/k+w)", 5, 189, 220, 220, 220, 3,
     {{"Freq", "_fr", false}, {"k", "_k", false}, {"", "_s1", true}}, "Out", "_out"},
    {"Comparator", 6, 192, 192, 192, 192, 0, {}, "Out", ""},
    {"Integer", 12, 191, 125, 255, 220, 0, {}, "Out", ""},
    {"Histerezis", 3, 193, 210, 255, 120, 2, {{"dzmin", "", false}, {"dzmax", "", false}}, "Out", ""},
    {"Customized asm", 10, 198, 255, 255, 240, 0, {}, Blank9, ""},
    {"Limiter Up Down", 3, 138, 250, 230, 30, 2, {{"Limup", "", false}, {"Limdn", "", false}}, "Out", ""},
    {"Limit updn Integral, z/(z-1), 1/s", 4, 183, 85, 255, 200, 3,
     {{"Limup", "", false}, {"Limdn", "", false}, {"Gain", "", false}}, "Out", ""},
    {"Offset Integral, z/(z-1), 1/s", 4, 183, 85, 255, 150, 5,
     {{"Lim", "_lim", false}, {"gain", "_g", false}, {"offsup", "_ofsup", false}, {"offsdn", "_ofsdn", false},
      {"", "_zold", true}}, "out", "_out"},
    {"Quantizer", 3, 199, 255, 205, 120, 1, {{"Q", "", false}}, "Out", ""},
    {"Sinus wave", 8, 202, 155, 255, 210, 3,
     {{"Freq", "_fr", false}, {"Amp", "_amp", false}, {"Phase", "_ph", false}}, "Out", "_out"},
    {"Square wave", 8, 203, 155, 255, 210, 5,
     {{"Amp0", "_amp0", false}, {"amp1", "_amp1", false}, {"t0", "_t0", false}, {"T", "_T", false},
      {"t", "_t", false}}, "Out", "_out"},
    {"Delay", 5, 225, 185, 165, 115, 5,
     {{"Delay", "_del", false}, {"Rate", "_rate", false}, {"", "_cntd", true}, {"", "_cntr", true},
      {"", "_buf", true}}, "Out", "_out"},
    {"PI, kp*(1+ki/s)", 5, 226, 210, 210, 230, 5,
     {{"Lim", "_lim", false}, {"Kp", "_kp", false}, {"Ki", "_ki", false}, {"", "_sum", true},
      {"", "_iout", true}}, "Out", ""},
    {"S rational func, N(s)/D(s)", 5, 227, 125, 255, 150, 3,
     {{"N", "_N", false}, {"D", "_D", false}, {"", "_st", true}}, "Out", "_out"},
    {"Z rational func, N(z)/D(z)", 5, 228, 255, 250, 120, 3,
     {{"N", "_N", false}, {"D", "_D", false}, {"", "_st", true}}, "Out", "_out"},
    {"White noise", 8, 106, 155, 255, 210, 1, {{"", "_rand", true}}, "Out", "_out"},
    {"Triangle wave", 8, 234, 155, 255, 210, 5,
     {{"low", "_low", false}, {"high", "_high", false}, {"sloopup", "_sup", false}, {"sloopdn", "_sdn", false},
      {"", "_st", true}}, "Out", "_out"},
    {"Separator", 6, 235, 120, 0, 250, 0, {{"", "A", false}}, Blank9, ""},
    {"Zero switch", 6, 236, 210, 210, 180, 0, {}, "Out", ""},
    {"And gate", 6, 237, 192, 192, 192, 0, {}, "Out", ""},
    {"Or gate", 6, 238, 192, 192, 192, 0, {}, "Out", ""},
    {"Xor gate", 6, 239, 192, 192, 192, 0, {}, "Out", ""},
    {"SubBlock", 9, 240, 255, 255, 245, 0, {{"", "A", false}}, Blank5, ""},
    {"Modulo", 7, 241, 140, 240, 255, 0, {}, "Out", ""},
    {"In SubBlock", 9, 243, 255, 155, 155, 0, {}, nullptr, ""},
    {"Out SubBlock", 9, 244, 185, 195, 255, 0, {}, nullptr, ""},
    {"Customized C", 10, 246, 255, 255, 240, 0, {}, Blank9, ""},
    {"Assign", 12, 250, 220, 255, 230, 1, {{"", "", false}}, nullptr, ""},
    {"LUT 1D", 11, 252, 255, 155, 155, 3,
     {{"Start", "", false}, {"Step", "", false}, {"Y_table", "", false}}, "Out", ""},
    {"LUT 1D x-y", 11, 251, 185, 135, 120, 2, {{"X_table", "", false}, {"Y_table", "", false}}, "Out", ""},
    {"LUTI 1D, ext in", 11, 252, 255, 155, 155, 2, {{"Start", "", false}, {"Step", "", false}}, "Out", ""},
    {"LUTI 1D x-y, ext in", 11, 251, 185, 135, 120, 0, {}, "Out", ""},
    {"Comments", 12, 254, 255, 255, 255, 0, {{"", "A", false}}, nullptr, ""},
};
// clang-format on

// The byte columns hold float types, segment 0, listing on and no checks,
// except in the rows set here.
void applyByteColumns(std::array<BlockType, BlockTypeCount>& t) {
    // The indices are type codes, that is positions in Rows counted from 0. Row 23, Float, takes
    // an integer and keeps the default float output.
    t[23].inType[0] = DataInteger;
    // In the Delay row the parameters with the suffixes _del, _rate, _cntd and _cntr are integers,
    // while the fifth, _buf, stays float.
    for (int k = 0; k < 4; ++k)
        t[39].parType[k] = DataInteger;
    t[44].parType[4] = DataInteger;
    // Integer outputs: the Integer converter, the three gates, Modulo and Assign. The Comparator,
    // row 29, is not in the list and so has a float output.
    for (int code : {30, 47, 48, 49, 51, 55})
        t[code].outType[0] = DataInteger;
    // Third parameter in the second segment: _s1 of the lag and lead filters, _ph of Sinus wave
    // and _st of the two rational functions.
    for (int code : {27, 28, 37, 41, 42})
        t[code].parSegment[2] = 1;
    // The same for the fifth parameter: _t of Square wave, _buf of Delay and _iout of PI.
    for (int code : {38, 39, 40})
        t[code].parSegment[4] = 1;
    t[43].parSegment[0] = t[43].parSegment[4] = 1;
    for (int code : {6, 11, 22, 23, 26, 34, 35, 39, 44})
        t[code].outSegment[0] = 1;
    for (int code : {8, 15, 32, 39, 41, 42})
        t[code].varLayout = 1;
    t[40].varLayout = 2;
    for (int code : {56, 57, 58, 59})
        t[code].varLayout = 4;
    // Left out of the parameter list file: _ph of row 37, _t of row 38 and the value tables of
    // rows 56 and 57. Start and Step of row 56 stay listed.
    t[37].parList[2] = t[56].parList[2] = t[38].parList[4] = 0;
    t[57].parList[0] = t[57].parList[1] = 0;
    for (int code : {8, 15, 23, 30, 32, 35, 39, 40, 41, 42, 54, 59})
        t[code].inputTypeCheck = 1;
    // The plain look-up table and its "ext in" variant share one guard name: 56 goes with 58, and
    // 57 with 59.
    t[56].includeGuard = t[58].includeGuard = rtnames::GuardLut;
    t[57].includeGuard = t[59].includeGuard = rtnames::GuardLutXy;
}

BlockType makeRow(const RowSpec& spec) {
    BlockType row;
    row.name = spec.name;
    row.bitmap = spec.bitmap;
    row.menuGroup = spec.group;
    // Red lies in the lowest byte: the Adder's 240, 230, 170 (0xF0, 0xE6, 0xAA) becomes
    // 0x00AAE6F0.
    row.colour = static_cast<uint32_t>(spec.r) | static_cast<uint32_t>(spec.g) << 8 |
                 static_cast<uint32_t>(spec.b) << 16;
    row.parCount = spec.parCount;
    // The text arrays start out as null pointers. Filling them with empty strings lets a reader
    // use entries past the row's own pins and parameters as text without a null test.
    row.outSuffix.fill("");
    row.parSuffix.fill("");
    row.outName.fill("");
    row.parName.fill("");
    row.inType.fill(DataFloat);
    row.parType.fill(DataFloat);
    row.outType.fill(DataFloat);
    row.parList.fill(1);
    size_t k = 0;
    // k is not tested against the array size, so a row may list at most MaxParams (15) parameters;
    // the longest, Biquad filter, lists six.
    for (const ParSpec& p : spec.pars) {
        row.parName[k] = p.name;
        row.parSuffix[k] = p.suffix;
        row.hidden[k] = p.hidden ? 1 : 0;
        ++k;
    }
    if (spec.outName != nullptr) row.outName[0] = spec.outName;
    row.outSuffix[0] = spec.outSuffix;
    return row;
}

std::array<BlockType, BlockTypeCount> buildTable() {
    std::array<BlockType, BlockTypeCount> t;
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = makeRow(Rows[i]);
    // Has to follow the loop: makeRow fills the type and listing columns with defaults and would
    // wipe out the exceptions.
    applyByteColumns(t);
    return t;
}

} // namespace

// Filled during static initialisation from Rows, which stands earlier in this file. Globals in
// other source files have no guaranteed order against it, so their initialisers must not read it.
const std::array<BlockType, BlockTypeCount> BlockTypeTable = buildTable();

// Entry i belongs to menu group i + 2, so group 4, used by the integrals, finds index 2. Inserting
// a name shifts the groups behind it and calls for new group numbers in Rows.
const std::array<const char*, BlockGroupCount> BlockGroupNames{
    "Linear",           "Non linear",  "Integrals+differentials",
    "Filters",          "Logic",       "Mathematics",
    "Signal generator", "Grouping",    "Customized",
    "Look up tables",   "Miscellanies"};

const BlockType& blockType(int type) {
    if (type < 0 || type >= BlockTypeCount) return BlockTypeTable[0];
    return BlockTypeTable[static_cast<size_t>(type)];
}

// Rows 0 and 1 drop out through group 0, row 11 through its empty name. The range test keeps a bad
// code from being judged by row 0, which blockType would hand back.
bool offeredInAddMenu(int type) {
    if (type < 0 || type >= BlockTypeCount) return false;
    const BlockType& row = blockType(type);
    return row.menuGroup != 0 && row.name[0] != '\0';
}

std::string blockDisplayName(int type) {
    if (type < 0 || type >= BlockTypeCount) return {};
    const char* name = blockType(type).name;
    // strcspn gives the index of the first comma, or the full length when there is none:
    // "Integral, z/(z-1), 1/s" becomes "Integral", and "Adder" stays whole.
    return std::string(name, std::strcspn(name, ","));
}
