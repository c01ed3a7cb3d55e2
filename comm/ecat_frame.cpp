/*
 * Packs EtherCAT datagrams into an Ethernet frame and unpacks those that come back. The builder
 * tracks how many bytes are filled and where the newest datagram starts; each add appends behind
 * the previous one with "more" set, and finish clears that bit on the last one and writes the
 * length. The parser walks the same layout and records offsets rather than data, so the frame must
 * stay in place while its table is used.
 */
#include "comm/ecat_frame.h"
#include "comm/ecat_internal.h"

#include <cstring>

namespace ecat {

const std::array<uint8_t, EthHeaderBytes> FrameTemplate = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                                           0x22, 0x44, 0x66, 0x88, 0x20, 0x88, 0xA4};

size_t buildDatagram(uint8_t* at, uint8_t command, uint8_t index, uint32_t addr, uint16_t n, bool more,
                     const uint8_t* data) {
    // Keeps the length to 11 bits so that it cannot spill into the "more" bit of the same field.
    n &= LengthMask;
    at[0] = command;
    at[1] = index;
    put16(at + 2, static_cast<uint16_t>(addr >> 16));
    put16(at + 4, static_cast<uint16_t>(addr));
    put16(at + 6, static_cast<uint16_t>(n | (more ? MoreBit : 0)));
    put16(at + 8, 0);
    if (data != nullptr)
        std::memcpy(at + 10, data, n);
    else
        std::memset(at + 10, 0, n);
    put16(at + 10 + n, 0);
    return n + DatagramOverhead;
}

void setMore(uint8_t* datagram, bool more) {
    // The length field is little-endian, so its bit 15 is the top bit of byte 7.
    if (more)
        datagram[7] = static_cast<uint8_t>(datagram[7] | 0x80);
    else
        datagram[7] = static_cast<uint8_t>(datagram[7] & 0x7F);
}

void writeHeader(uint8_t* frame, size_t datagramBytes) {
    // For 28 datagram bytes the two header bytes are 0x1C 0x10: the low length byte, then three
    // high length bits below type 1.
    frame[14] = static_cast<uint8_t>(datagramBytes);
    frame[15] = static_cast<uint8_t>(((datagramBytes >> 8) & 0x07) | 0x10);
}

int parseDatagrams(std::span<const uint8_t> frame, ParsedTable& out) {
    if (frame.size() < HeaderBytes) return 0;
    const size_t area = get16(frame.data() + 14) & LengthMask;
    const size_t end = std::min(frame.size(), HeaderBytes + area);
    size_t at = HeaderBytes;
    int count = 0;
    while (count < MaxParsed && at + DatagramOverhead <= end) {
        const uint8_t* d = frame.data() + at;
        const uint16_t lenField = get16(d + 6);
        const uint16_t n = lenField & LengthMask;
        // Checked before the table entry is taken, since the working counter lies behind n data
        // bytes.
        if (at + DatagramOverhead + n > end) break;
        Parsed& p = out[static_cast<size_t>(count++)];
        p.start = static_cast<uint16_t>(at);
        p.dataStart = static_cast<uint16_t>(at + 10);
        p.address = address(get16(d + 2), get16(d + 4));
        p.length = n;
        p.wc = get16(d + 10 + n);
        p.command = d[0];
        p.index = d[1];
        at += DatagramOverhead + n;
        if ((lenField & MoreBit) == 0) break;
    }
    return count;
}

uint32_t sumWorkingCounters(const ParsedTable& table, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count && i < MaxParsed; ++i)
        sum += table[static_cast<size_t>(i)].wc;
    return sum;
}

FrameBuilder::FrameBuilder() {
    clear();
}

void FrameBuilder::clear() {
    std::memcpy(buf_.data(), FrameTemplate.data(), FrameTemplate.size());
    used_ = 0;
    last_ = 0;
    count_ = 0;
}

bool FrameBuilder::add(uint8_t command, uint8_t index, uint32_t addr, uint16_t n, const uint8_t* data) {
    if (HeaderBytes + used_ + n + DatagramOverhead > buf_.size()) return false;
    last_ = HeaderBytes + used_;
    used_ += buildDatagram(buf_.data() + last_, command, index, addr, n, true, data);
    ++count_;
    return true;
}

size_t FrameBuilder::finish() {
    // Call clear() before adding again: add() does not set this bit back, and a parser would stop
    // at the former last datagram.
    if (count_ > 0) setMore(buf_.data() + last_, false);
    writeHeader(buf_.data(), used_);
    return used_ + HeaderBytes;
}

} // namespace ecat
