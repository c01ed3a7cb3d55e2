// simctl's request handling: received bytes are scanned frame by frame as a
// port does (drop one byte on Invalid) and every whole request is answered by
// a small network; the same bytes also go to the engine unscanned, which must
// drop what is no whole frame. Answers must be well-formed frames.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/sim_frame.h"

namespace {

std::vector<sim::SlaveSpec> network() {
    sim::SlaveSpec plain;
    plain.number = 0;
    plain.name = "A";
    plain.stateWords = {0x0001, 0x8000, 0, 0};
    plain.variables = {{"acc", 0x1234, 4, false, 1, 7}, {"arr", 0x10000, 2, false, 16, 3}};
    plain.labels = {{"go", 0x3000}};
    sim::SlaveSpec words = plain;
    words.number = 3;
    words.coreType = 21;
    words.stateWords.clear();
    sim::SlaveSpec boot = plain;
    boot.number = 31;
    boot.boot = true;
    return {plain, words, boot};
}

void checkAnswer(const std::optional<sim::Outgoing>& out) {
    if (!out || out->bytes.empty()) return;
    const sim::Bytes& b = out->bytes;
    if (b.size() > sim::MaxFrameBytes + 1) __builtin_trap();
    if (b.size() >= 3 && b[1] + 1u == b.size() && sim::frameSum(std::span(b).first(b[1])) != b.back())
        __builtin_trap();
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_simctl_requests) {
    // A fresh network each time: writes fill the slaves' memory.
    static const std::vector<sim::SlaveSpec> specs = network();
    sim::SimEngine engine(specs);
    const bool halfDuplex = size > 0 && (data[0] & 1) != 0;
    checkAnswer(engine.handleRequest(std::span(data, size), halfDuplex));

    std::span<const uint8_t> rx(data, size);
    while (!rx.empty()) {
        size_t len = 0;
        const sim::Scan scan = sim::scanRequest(rx, len);
        if (scan == sim::Scan::NeedMore) break;
        if (scan == sim::Scan::Invalid) {
            rx = rx.subspan(1);
            continue;
        }
        if (len > rx.size() || len < sim::MinRequestL + 1) __builtin_trap();
        checkAnswer(engine.handleRequest(rx.first(len), halfDuplex));
        rx = rx.subspan(len);
    }
    return 0;
}
