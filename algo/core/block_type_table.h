#pragma once
// The constant description of the 61 element types of the block diagram: the
// row index is the element's type code. Names are 8-bit texts; entries beyond
// a type's pins and parameters are empty. The icon bitmaps loaded at run time
// are kept by the editor, not here.
#include <array>
#include <cstdint>
#include <string>

constexpr int BlockTypeCount = 61;
constexpr int MaxInputs = 12;
constexpr int MaxOutputs = 8;
constexpr int MaxParams = 15;

// Data-type bytes: 3 float; anything else counts as integer.
constexpr uint8_t DataFloat = 3;
constexpr uint8_t DataInteger = 2;

struct BlockType {
    const char* name = ""; // Add menu text; after the first ',' a formula, a tab splits columns
    int32_t bitmap = 0;    // icon resource id
    std::array<const char*, MaxOutputs> outSuffix{}; // fixed output-name suffix, "#" = the name alone
    std::array<const char*, MaxParams> parSuffix{};  // fixed parameter-name suffix
    std::array<uint8_t, MaxParams> hidden{};         // 1: internal state, never offered or transferred
    int32_t parCount = 0;
    std::array<const char*, MaxOutputs> outName{}; // shown in the property window
    std::array<const char*, MaxParams> parName{};  // shown; empty for hidden parameters
    std::array<uint8_t, MaxInputs> inType{};
    std::array<uint8_t, MaxParams> parType{};
    std::array<uint8_t, MaxOutputs> outType{};
    std::array<uint8_t, MaxParams> parSegment{}; // 1: the 40-bit (second) data segment
    std::array<uint8_t, MaxOutputs> outSegment{};
    uint8_t varLayout = 0;                    // non-zero: declarations in the first pass
    int32_t menuGroup = 0;                    // 0 not offered; 2..12 sub-menu BlockGroupNames[group - 2]
    uint32_t colour = 0;                      // fill colour, 0x00BBGGRR
    std::array<uint8_t, MaxParams> parList{}; // 1: listed in the parameter list file
    uint8_t inputTypeCheck = 0;               // 1: the compiler checks each input's type
    const char* includeGuard = "";
};

// The table, indexed by type code 0..60.
extern const std::array<BlockType, BlockTypeCount> BlockTypeTable;

constexpr int BlockGroupCount = 11;
extern const std::array<const char*, BlockGroupCount> BlockGroupNames;

// The Add menu item of type t has the command id AddMenuCommandBase + t.
constexpr int AddMenuCommandBase = 3224;

// Row `type`, or row 0 for a code outside the table.
const BlockType& blockType(int type);
// True when the Add menu offers the type (a group and a non-empty name).
bool offeredInAddMenu(int type);
// The display name up to its first ','; empty outside the table.
std::string blockDisplayName(int type);
