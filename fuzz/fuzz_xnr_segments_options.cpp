// Segment file, option file, variable-list header and the attribute line of a
// load file (the first byte picks which).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/xnr_files.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_xnr_segments_options) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] & 3) {
    case 0: {
        std::array<uint32_t, XnrSegmentCount> start{}, end{};
        parseSegmentFile(text, start, end);
        break;
    }
    case 1:
    case 2: {
        double rate = 20000.0;
        if (parseOptionFile(text, data[0] & 1, rate) == SampleRateFind::Rate &&
            !(std::isfinite(rate) && rate > 0))
            __builtin_trap();
        break;
    }
    default: {
        FirmwareAttributes a;
        parseFirmwareAttributes(text, a);
        uint16_t words[20];
        packFirmwareAttributes(words, a);
    }
    }
    return 0;
}
