#pragma once
// The simulator's own frame code. It is written apart from the driver's frame
// builders on purpose: when both sides share one routine, a mistake in it
// cancels itself out in every test. Everything here is pure (no I/O, no clock).
//
// A frame is: start byte, L (index of the sum byte), slave byte, then for a
// request the command and its payload, for an answer the payload at once, and
// the 8-bit sum of bytes 0..L-1 at index L.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t StartPlain = 0xAA;
constexpr uint8_t StartValueReport = 0x33;
constexpr uint8_t StartPushD = 0x44;
constexpr uint8_t StartPushE = 0x45;
constexpr uint8_t StartPushF = 0x46;
constexpr uint8_t StartPushG = 0x47;
constexpr uint8_t StartMessage = 0x55;
constexpr uint8_t StartPrintl = 0x00;

constexpr uint8_t SlaveMask = 0x1F;
constexpr uint8_t SlaveBootBit = 0x40;
constexpr size_t MaxFrameBytes = 256;
constexpr size_t MinRequestL = 4; // start, L, slave, command, sum
constexpr size_t MaxPrintlTextBytes = 253;

// 'D' push items pack the slave and the state-word index into one byte.
// The firmware's layout is unconfirmed; these two constants are the one place
// to change it (the driver decodes with the same pair).
constexpr uint8_t PushDSlaveMask = 0x1F;
constexpr int PushDIndexShift = 5;

enum Command : uint8_t {
    CmdRead = 0,
    CmdWrite = 1,
    CmdWrite16 = 2,
    CmdWriteQueued = 3,
    CmdWriteWords4 = 4,
    CmdWriteWords5 = 5,
    CmdState = 6,
    CmdRun = 7,
    CmdFifo = 8,
    CmdReadList = 9,
    CmdReadBlock = 10,
    CmdWriteBlock = 11,
    CmdReadHigh = 12,
    CmdReadBlockHigh = 13,
    CmdRead64 = 14,
    CmdWrite64 = 15,
    CmdReadVars = 16,
    CmdControl = 17,
    CmdGetAndSet = 18,
    CmdGuiAlive = 24,
    CmdExtended = 0x20,
    CmdReadVarsExt = 0x30,
    CmdPing = 0xFF,
};

constexpr uint16_t ControlStateWords = 0x1000;

uint8_t frameSum(std::span<const uint8_t> bytes);

// Little helpers for the byte orders of the protocol.
void put32Frame(Bytes& out, uint32_t v); // high 16-bit half first, each half low byte first
uint32_t get32Frame(std::span<const uint8_t> in);
void put32Le(Bytes& out, uint32_t v);
uint32_t get32Le(std::span<const uint8_t> in);
void put16Le(Bytes& out, uint16_t v);
void putLe(Bytes& out, uint64_t v, size_t bytes);

// Appends the sum and fixes L: `body` holds bytes 0..L-1 with a placeholder at
// index 1. Returns the finished frame.
Bytes sealFrame(Bytes body);

enum class Scan { Valid, NeedMore, Invalid };

// Looks for one request at the front of `rx`: a start byte with bit 7 set,
// L of at least 4, and a matching sum. On Valid, frameLen is L + 1.
Scan scanRequest(std::span<const uint8_t> rx, size_t& frameLen);

// Looks for any frame a slave may send (answers and pushes): L of at least 3
// and a matching sum; the start byte is not judged. For raw test clients.
Scan scanSlaveFrame(std::span<const uint8_t> rx, size_t& frameLen);

} // namespace sim
