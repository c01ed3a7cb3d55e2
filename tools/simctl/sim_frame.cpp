/*
 * Builds and checks byte frames whose second byte holds the length L and whose last byte is the
 * sum of the L bytes before it. sealFrame fills in both on the way out, and the scan functions
 * test both on a receive buffer. The put and get helpers convert integers in two byte orders.
 */
#include "tools/simctl/sim_frame.h"

namespace sim {

uint8_t frameSum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return static_cast<uint8_t>(sum);
}

// High word first, low byte first within each word: 0x11223344 goes out as 22 11 44 33.
void put32Frame(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint32_t get32Frame(std::span<const uint8_t> in) {
    return static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 24 |
           static_cast<uint32_t>(in[2]) | static_cast<uint32_t>(in[3]) << 8;
}

void put32Le(Bytes& out, uint32_t v) {
    putLe(out, v, 4);
}

uint32_t get32Le(std::span<const uint8_t> in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void put16Le(Bytes& out, uint16_t v) {
    putLe(out, v, 2);
}

void putLe(Bytes& out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The body needs its second byte already reserved; the length goes in before summing because the
// sum covers it.
Bytes sealFrame(Bytes body) {
    body[1] = static_cast<uint8_t>(body.size());
    body.push_back(frameSum(body));
    return body;
}

namespace {

Scan scanWithMinL(std::span<const uint8_t> rx, size_t minL, size_t& frameLen) {
    if (rx.size() < 2) return Scan::NeedMore;
    const size_t l = rx[1];
    if (l < minL) return Scan::Invalid;
    // L leaves out the sum byte, so L = 7 needs 8 bytes.
    if (rx.size() < l + 1) return Scan::NeedMore;
    if (frameSum(rx.first(l)) != rx[l]) return Scan::Invalid;
    frameLen = l + 1;
    return Scan::Valid;
}

} // namespace

Scan scanRequest(std::span<const uint8_t> rx, size_t& frameLen) {
    if (rx.empty()) return Scan::NeedMore;
    // Rejects on the first byte alone, before a length has arrived.
    if ((rx[0] & 0x80) == 0) return Scan::Invalid;
    return scanWithMinL(rx, MinRequestL, frameLen);
}

Scan scanSlaveFrame(std::span<const uint8_t> rx, size_t& frameLen) {
    return scanWithMinL(rx, 3, frameLen);
}

} // namespace sim
