// Lines of a controller program's init source: the parameter parser with its
// block-comment state, the compare with a RAM value and the write-back line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "firmware/core/init_source.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_init_source_line) {
    if (size < 5) return 0;
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    const uint8_t mode = data[4];
    std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
    auto lookup = [&](const std::string& name, int, int& type, int32_t& address) {
        if (name.empty() || (name[0] & 1) != 0) return false;
        type = (mode & 1) ? 3 : 2;
        address = 0x2000;
        return true;
    };
    bool block = (mode & 2) != 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        BseEntry row;
        row.line = text.substr(at, nl - at);
        const size_t before = row.line.size();
        if (parseInitSourceLine(row, block, mode >> 3, lookup).parameter) {
            compareInitValue(row, value);
            row.state =
                static_cast<BseEntryState>((mode >> 2 & 1) ? 4 : (row.state == BseEntryState::Same ? 3 : 2));
            const std::string out = writeBackLine(row);
            if (out.find('\n') != std::string::npos) __builtin_trap();
        }
        if (row.line.size() != before) __builtin_trap();
        at = nl + 1;
    }
    return 0;
}
