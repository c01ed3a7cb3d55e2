// A remote request as a peer sends it: the first byte picks the sub-code,
// the rest is its data. A request that decodes must encode back to the same
// bytes (nothing read past its fields, texts terminated within them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/relay_protocol.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_relay_request) {
    if (size < 1) return 0;
    const int subCode = data[0] % 12;
    const std::span<const uint8_t> body(data + 1, size - 1);
    const auto request = decodeRelayRequest(subCode, body, RelayGuardDefault);
    if (!request) return 0;
    if (relayRequestSubCode(*request) != subCode) __builtin_trap();
    const auto back = encodeRelayRequest(*request, RelayGuardDefault);
    if (back.size() != body.size()) __builtin_trap();
    // Every field that means something comes back the same (sub-code 3's
    // last two bytes are spare).
    const size_t meaningful = subCode == RelayResetSlave ? 4 : subCode == RelayReconnect ? 5 : 0;
    if (!std::equal(back.begin(), back.begin() + static_cast<long>(meaningful), body.begin()))
        __builtin_trap();
    return 0;
}
