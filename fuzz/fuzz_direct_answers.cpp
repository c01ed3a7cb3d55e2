// The API's direct exchanges' answer decoders: the pair read with its stamp,
// the variable list copied unchanged, the combined read-and-write. The first
// byte picks the expected length; the rest is the answer as received.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "axlink/core/direct_exchange.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_direct_answers) {
    if (size < 1) return 0;
    const size_t expected = data[0];
    const std::span<const uint8_t> answer(data + 1, size - 1);
    const uint32_t addresses[2] = {0x2010, 0x20002014};
    double values[2] = {0, 0};
    uint16_t stamp = 0;
    decodeScopePairAnswer(answer, addresses, values, stamp);
    // The callers' buffers hold exactly the expected bytes: an overrun shows.
    std::vector<uint8_t> out(expected);
    if (decodePacAnswer(answer, expected, out.data()) == 0 && answer.size() < expected + 4) __builtin_trap();
    decodeGetAndSetAnswer(answer, expected, out.data());
    return 0;
}
