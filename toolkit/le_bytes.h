#pragma once
// Little-endian fields of the controller's records and of the files the
// programs write, read byte by byte so alignment and host order never matter.
#include <cstdint>

constexpr uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint64_t loadU64(const uint8_t* p) {
    return loadU32(p) | (static_cast<uint64_t>(loadU32(p + 4)) << 32);
}
