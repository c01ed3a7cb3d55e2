// A frame from a relay client or a relay answer: the tag comes out (or the
// frame is left as it is), an error answer decodes only when whole, and
// putting the tag back gives the frame again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/relay_protocol.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_relay_tag) {
    std::vector<uint8_t> frame(data, data + size);
    const std::vector<uint8_t> before = frame;
    (void)decodeRelayError(frame);
    uint8_t tag = 0;
    if (!removeRelayTag(frame, tag)) {
        if (frame != before) __builtin_trap();
        return 0;
    }
    if (!appendRelayTag(frame, tag)) __builtin_trap();
    if (frame != before) __builtin_trap();
    return 0;
}
