#pragma once
// Extra words a tagged request carries to the driver's onSlaveData.
#include <array>
#include <cstdint>

#include "comm/comm_constants.h"

struct ComExtraData {
    uint16_t count = 0;
    std::array<uint16_t, ComExtraWordsMax> words{};
};
