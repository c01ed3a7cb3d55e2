#pragma once
// EtherCAT frames as the master builds and reads them: one raw Ethernet frame
// of EtherType 0x88A4 in a 1400-byte buffer, a 2-byte EtherCAT header and
// datagrams one after the other. Everything here is pure: no I/O, no clock.
//
// Datagram (little-endian): command, index, ADP (16), ADO (16), length and
// "more" bit (16), interrupt (16), n data bytes, working counter (16). An
// address is held as one value (ADP << 16) | ADO.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ecat {

constexpr size_t FrameBufferBytes = 1400;
constexpr size_t EthHeaderBytes = 14;
constexpr size_t HeaderBytes = 16; // Ethernet header + EtherCAT header
constexpr size_t DatagramOverhead = 12;
constexpr size_t FrameFillLimit = 1374; // datagram bytes a builder may use
constexpr uint16_t EtherType = 0x88A4;
constexpr int MaxParsed = 120;
constexpr int MaxSlaves = 32;
constexpr uint16_t StationBase = 0x20;
constexpr uint16_t MoreBit = 0x8000;
constexpr uint16_t LengthMask = 0x07FF;

enum Command : uint8_t { Aprd = 1, Apwr = 2, Fprd = 4, Fpwr = 5, Bwr = 8, Frmw = 14 };

// Index bytes: what a returned frame is handled as.
enum Index : uint8_t {
    IdxRingData = 0,
    IdxRingPointer = 1,
    IdxRingWrite = 2,
    IdxBroadcast = 0x80,
    IdxTermRead = 0x81,
    IdxEeprom = 0x82,
    IdxTermWrite = 0x83,
    IdxDiagnostic = 0x84,
    IdxScan = 0x85,
    IdxEepromWrite = 0x86,
    IdxInfo = 0x87,
    IdxWaited = 0x88,
    IdxClock = 0x89,
    IdxAlControl = 0x8A,
};

// Destination, source (00:22:44:66:88:20) and EtherType of every frame.
extern const std::array<uint8_t, EthHeaderBytes> FrameTemplate;
// The first source byte of a frame that went through a slave.
constexpr uint8_t ReturnedSourceByte = 0x02;

constexpr uint32_t address(uint16_t adp, uint16_t ado) {
    return (uint32_t{adp} << 16) | ado;
}
constexpr uint16_t positionAdp(int position) {
    return static_cast<uint16_t>(-position);
}

// Writes one datagram at `at` (room for n + 12 bytes); data null: zero fill.
// Returns n + 12.
size_t buildDatagram(uint8_t* at, uint8_t command, uint8_t index, uint32_t addr, uint16_t n, bool more,
                     const uint8_t* data);
void setMore(uint8_t* datagram, bool more);
// The EtherCAT header for `datagramBytes` of datagrams.
void writeHeader(uint8_t* frame, size_t datagramBytes);

struct Parsed {
    uint16_t start = 0;     // offset of the datagram in the frame
    uint16_t dataStart = 0; // offset of its data
    uint32_t address = 0;
    uint16_t length = 0;
    uint16_t wc = 0;
    uint16_t command = 0;
    uint16_t index = 0;
};
using ParsedTable = std::array<Parsed, MaxParsed>;

// Fills `out` from a returned frame: from byte 16 within the header's length
// and the frame's size, at most 120 datagrams, ending after the first whose
// "more" bit is clear. A datagram that does not fit whole ends the parse.
// Returns the count.
int parseDatagrams(std::span<const uint8_t> frame, ParsedTable& out);
uint32_t sumWorkingCounters(const ParsedTable& table, int count);

// A frame being filled with datagrams.
class FrameBuilder {
  public:
    FrameBuilder();
    void clear();
    bool empty() const { return used_ == 0; }
    size_t used() const { return used_; }
    int count() const { return count_; }
    // Adds a datagram with the "more" bit set; false when it does not fit the
    // buffer.
    bool add(uint8_t command, uint8_t index, uint32_t addr, uint16_t n, const uint8_t* data);
    // Clears "more" on the last datagram and writes the header; the frame's
    // length to send.
    size_t finish();
    uint8_t* data() { return buf_.data(); }
    const uint8_t* data() const { return buf_.data(); }

  private:
    std::array<uint8_t, FrameBufferBytes> buf_{};
    size_t used_ = 0;
    size_t last_ = 0;
    int count_ = 0;
};

} // namespace ecat
