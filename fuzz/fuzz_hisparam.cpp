// The history logger's settings file: any 404 bytes give a record within the
// dialog's limits (a bare name of at most 99 characters, a bounded size) that
// encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "comm/history_file.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_hisparam) {
    HisParamRecord r;
    if (!decodeHisParam(std::span(data, size), r)) {
        if (size >= HisParamRecordSize) __builtin_trap();
        return 0;
    }
    const size_t length = strnlen(r.fileName, sizeof r.fileName);
    if (length == 0 || length > HisFileNameEditChars) __builtin_trap();
    if (std::memchr(r.fileName, '/', length) != nullptr || std::memchr(r.fileName, '\\', length) != nullptr)
        __builtin_trap();
    if (r.maxSize > HisMaxRingBytes) __builtin_trap();
    const uint32_t ring = hisRingBytes(r.maxSize);
    if (ring < HisMinRingBytes || ring > HisMaxRingBytes) __builtin_trap();
    const auto bytes = encodeHisParam(r);
    HisParamRecord back;
    if (!decodeHisParam(bytes, back) || std::memcmp(back.fileName, r.fileName, sizeof r.fileName) != 0 ||
        back.maxSize != r.maxSize)
        __builtin_trap();
    return 0;
}
