#pragma once
// Firmware model identifiers and the per-core-type memory constants, in one
// place. The variable file of every controller defines one of the model
// identifiers as a variable; its position in this list decides the slave's core
// type, and the core type decides the addressing form of its frames and how its
// addresses classify. The simulated controller writes its variable files from
// the same table, so both sides always agree.
//
// The identifiers below stand in until the project supplies the real ones; the
// core types they give are what matters to the code.
#include <array>
#include <cstdint>
#include <string_view>

constexpr int ModelIdentifierCount = 20;
constexpr int MaxCoreType = 20;

// Core type = 1 + the position of the first identifier that the slave's
// variable file defines.
constexpr std::array<std::string_view, ModelIdentifierCount> ModelIdentifiers = {
    "qvmdl_c01", "qvmdl_c02", "qvmdl_c03", "qvmdl_c04", "qvmdl_c05", "qvmdl_c06", "qvmdl_c07",
    "qvmdl_c08", "qvmdl_c09", "qvmdl_c10", "qvmdl_c11", "qvmdl_c12", "qvmdl_c13", "qvmdl_c14",
    "qvmdl_c15", "qvmdl_c16", "qvmdl_c17", "qvmdl_c18", "qvmdl_c19", "qvmdl_c20",
};
static_assert([] {
    for (auto id : ModelIdentifiers)
        if (id.empty() || id.size() > 14) return false;
    return true;
}());

// A slave that defines no identifier gets core type 11, or 0 when it defines
// this variable.
constexpr std::string_view OldCoreMarkerVariable = "fclk";
constexpr int DefaultCoreType = 11;
constexpr int OldCoreType = 0;

// The identifier that gives `coreType` (1-20); empty for 0 or out of range.
constexpr std::string_view modelIdentifierFor(int coreType) {
    return coreType >= 1 && coreType <= ModelIdentifierCount ? ModelIdentifiers[coreType - 1]
                                                             : std::string_view{};
}

// Memory is counted in 16-bit units on these cores.
constexpr bool isWordAddressedCore(int coreType) {
    return coreType >= 12 && coreType <= 15;
}
// Requests to these cores carry 28-bit addresses.
constexpr bool isExtendedAddressedCore(int coreType) {
    return coreType == 19 || coreType == 20;
}

// Examples used by tests, the demo database and the simulated controller: one
// core of each addressing form.
constexpr int NormalCoreTypeExample = 7;    // normal 24-bit addresses, sync protection on
constexpr int WordCoreTypeExample = 13;     // 16-bit memory units
constexpr int ExtendedCoreTypeExample = 19; // 28-bit addresses

struct CoreTypeInfo {
    uint32_t bitRegionBits;  // address bits that mark a bit-region variable; 0 = none
    uint32_t base16;         // B1: start of the 16-bit region [B1, 2 x B1)
    uint32_t base64;         // B2: start of the 64-bit region [B2, 2 x B2); 0 = none
    uint32_t flashPageWords; // flash page size in words
};

constexpr CoreTypeInfo coreTypeInfo(int coreType) {
    if (coreType <= 4) return {0xC00000u, 0x40000u, 0u, 0x8000u};
    if (coreType <= 11) return {0x01000000u, 0x100000u, 0x40000u, 0x8000u};
    if (coreType <= 15) return {0x01000000u, 0x400000u, 0x800000u, coreType == 14 ? 0x4000u : 0x8000u};
    if (coreType <= 18) return {0x01000000u, 0x100000u, 0x40000u, 0x8000u};
    return {0u, 0x100000u, 0x40000u, 0x4000u};
}

// Recorder product data per core type, read by the recorder and the simulated
// controller alike: the database kind byte (3: the slave's base sample rate is
// read from its "samp_rate") and the FIFO addressing flag (1: "rp_trs" and
// "rp_fifo" count from the start of "rec_buf"; otherwise they are addresses).
// No product sheet gives them yet, so they are 0 until set (tests set them).
struct RecorderCoreData {
    uint8_t kindByte = 0;
    uint8_t fifoAddressing = 0;
};
inline RecorderCoreData& recorderCoreData(int coreType) {
    static std::array<RecorderCoreData, MaxCoreType + 1> table{};
    static RecorderCoreData none;
    if (coreType < 0 || coreType > MaxCoreType) return none = RecorderCoreData{};
    return table[static_cast<size_t>(coreType)];
}

// The code base of each core type: controller-program word addresses count
// from it (the task list and the API's running-label check both read it).
// 0 outside the known core types.
constexpr uint32_t coreCodeBase(int coreType) {
    constexpr std::array<uint32_t, MaxCoreType + 1> bases = {
        0x428000,  0x448000,  0x428000,  0x448000,  0x448000,  0x1048000, 0x10C0000,
        0x10C0000, 0x10C0000, 0x10C0000, 0x10C0000, 0x10C0000, 0xA0000,   0x320000,
        0x3E8000,  0xA0000,   0x10C0000, 0x10C0000, 0x10C0000, 0x8180000, 0x8180000,
    };
    return coreType >= 0 && coreType <= MaxCoreType ? bases[static_cast<size_t>(coreType)] : 0;
}
