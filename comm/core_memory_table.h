#pragma once
// The internal memory of each core type, in the address units of its frames.
// A combined read-and-write exchange (command 18) reaches only addresses
// below twice this size; the API refuses others before sending, and the
// simulated controller refuses them from its side with the same table.
//
// Product data that no sheet gives yet: the values stand in until the project
// supplies the real ones. They are chosen so that the 32-bit, 64-bit and
// 16-bit regions of each core (model_table.h) lie inside.
#include <array>
#include <cstddef>
#include <cstdint>

#include "comm/model_table.h"

// 0 outside the known core types (no address is internal there).
constexpr uint32_t internalMemorySize(int coreType) {
    constexpr std::array<uint32_t, MaxCoreType + 1> sizes = {
        0x40000,  0x40000,  0x40000,  0x40000,  0x40000,  0x100000, 0x100000,
        0x100000, 0x100000, 0x100000, 0x100000, 0x100000, 0x400000, 0x400000,
        0x400000, 0x400000, 0x100000, 0x100000, 0x100000, 0x100000, 0x100000,
    };
    return coreType >= 0 && coreType <= MaxCoreType ? sizes[static_cast<size_t>(coreType)] : 0;
}
