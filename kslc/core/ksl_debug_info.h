#pragma once
// The debug-record file the compiler writes beside a slave's program: the
// program's base path + "." + "dbg"; a u32 record count, then that many
// 16-byte records sorted by their first word (the code address). Headless.
#include <cstddef>
#include <cstdint>

constexpr const char* UdebugInfoExtension = "dbg";
constexpr size_t UdebugInfoRecordBytes = 16;
struct UDEBUGINFO {
    uint32_t codeAddress = 0;
    uint32_t words[3] = {};
};
