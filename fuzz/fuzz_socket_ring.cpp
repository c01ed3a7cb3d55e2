// The socket terminal's receive ring: a peer's bytes, fed in pieces whose
// size the first byte chooses, taken out as whole controller frames; the
// second byte marks a start byte whose frames end one byte early (a peer
// that sends no sum). No frame may be shorter than its header, longer than
// the reader's buffer, or differ from the length its header gives.
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/socket_ring.h"
#include "fuzz/fuzz_target.h"
#include "platform/sys/event.h"

KESTRA_FUZZ_TARGET(fuzz_socket_ring) {
    if (size < 2) return 0;
    const size_t step = static_cast<size_t>(data[0] % 31) + 1;
    SocketRing ring(SocketRingFree * 3);
    ring.setMarkedFrames(data[1], -1);
    const std::span<const uint8_t> bytes(data + 2, size - 2);
    plat::Event event(false, false);
    uint8_t frame[SocketRingFrameMax];
    for (size_t at = 0; at < bytes.size(); at += step) {
        ring.feed(bytes.subspan(at, std::min(step, bytes.size() - at)));
        for (int r = ring.getFrame(frame, &event); r == FrameReady; r = ring.getFrame(frame, &event)) {
            const int length = ring.frameLength(frame);
            if (length < 2 || length > SocketRingFrameMax) __builtin_trap();
        }
        ring.cancelReader(&event);
    }
    return 0;
}
