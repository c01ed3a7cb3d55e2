// The frame reader: received bytes are scanned frame by frame as a receive
// loop does (drop one byte on Invalid), and every whole frame goes through the
// answer decoders.
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/com_setup_record.h"
#include "comm/frames.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_frames) {
    std::span<const uint8_t> rx(data, size);
    while (!rx.empty()) {
        size_t len = 0;
        FrameScan scan = scanFrame(rx, len);
        if (scan == FrameScan::NeedMore) break;
        if (scan == FrameScan::Invalid) {
            rx = rx.subspan(1);
            continue;
        }
        if (len > rx.size() || len < 4) __builtin_trap();
        auto frame = rx.first(len);
        answerStatus(frame);
        uint32_t value = 0, stamp = 0, values[64];
        decodeReadAnswer(frame, value);
        decodeStampedList(frame, stamp, values);
        const uint8_t sizes[] = {4, 2, 8, 1};
        uint64_t mixed[4];
        decodeVarsAnswer(frame, sizes, mixed);
        rx = rx.subspan(len);
    }
    // The same bytes as a setup record must encode back unchanged.
    std::array<uint8_t, ComSetupRecordSize> image{};
    if (size >= ComSetupRecordSize) {
        std::copy(data, data + ComSetupRecordSize, image.begin());
        if (encodeComSetup(decodeComSetup(image)) != image) __builtin_trap();
    }
    return 0;
}
