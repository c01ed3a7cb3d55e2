// System file of an XNR database: arbitrary text, then the file written back
// from what was read must parse to the same slaves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "comm/xnr_files.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_xnr_system) {
    std::array<XnrSlaveEntry, XnrMaxSlaves> slaves{};
    parseSystemFile(std::string_view(reinterpret_cast<const char*>(data), size), slaves);
    std::array<XnrSlaveEntry, XnrMaxSlaves> again{};
    if (parseSystemFile(formatSystemFile(slaves), again) != 0) __builtin_trap();
    for (int s = 0; s < XnrMaxSlaves; ++s)
        if (slaves[s].defined && slaves[s].name[0] != 0 && std::strcmp(slaves[s].name, again[s].name) != 0)
            __builtin_trap();
    return 0;
}
