// The challenge and response messages from a peer: the first byte picks
// which message the bytes are, the rest is what the peer sent. A side that
// sees junk refuses; no message admits a peer that does not know the secret.
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/relay_protocol.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_relay_auth) {
    if (size < 1) return 0;
    static const uint8_t secret[] = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y'};
    const std::span<const uint8_t> body(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        RelayAuthServer server;
        server.start();
        // The nonce is random: a fuzzed answer cannot know it.
        if (server.onClientAnswer(secret, body) || server.verified()) __builtin_trap();
    } else {
        RelayAuthClient client;
        const auto answer =
            client.onChallenge(secret, body.first(std::min<size_t>(body.size(), RelayNonceBytes)));
        if (answer && answer->size() != RelayMacBytes + RelayNonceBytes) __builtin_trap();
        if (body.size() > RelayNonceBytes && client.onServerAnswer(secret, body.subspan(RelayNonceBytes)))
            __builtin_trap();
    }
    return 0;
}
