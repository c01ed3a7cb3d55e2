#pragma once
// Controller frames. Every exchange with a slave is one request frame from the
// PC and at most one answer frame:
//   byte 0  start byte (0xAA as built; the driver may stamp a sequence byte)
//   byte 1  L, the index of the sum byte (the frame is L + 1 bytes long)
//   byte 2  slave byte (bits 0-4 the slave; in an answer bit 6 = boot mode)
//   byte 3  command (requests only; an answer's payload starts here)
//   byte L  8-bit sum of bytes 0 to L-1
// Addresses go high byte first, 3 bytes (normal form) or 4 bytes with 28 bits
// (extended form, command + 0x20). 32-bit data go high 16-bit half first, each
// half low byte first; 16-bit data low byte first.
//
// The builders only fill a caller's buffer, the sum included. Those that need
// the slave's addressing form take it as `extended` (the database's
// extendedFrames flag, read by the caller under its database lock). The
// decoders take bytes and return codes; nothing here does I/O.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t ComFrameSize = 256;        // request buffers
constexpr size_t ComAnswerBufferSize = 260; // answer buffers
constexpr size_t ComMaxFrameBytes = 256;    // L is one byte
constexpr size_t Rs485MaxFrameBytes = 86;
using ComFrame = std::array<uint8_t, ComFrameSize>;

constexpr uint8_t FrameStartByte = 0xAA;
constexpr uint8_t FrameSyncBit = 0x80;      // sequence start bytes are 0x80-0xFF
constexpr uint8_t AnswerBootModeBit = 0x40; // slave byte of an answer
constexpr uint8_t ExtendedCommandOffset = 0x20;
constexpr uint32_t AltCommandAddressBit = 1u << 24;
constexpr uint32_t FloatAddressBit = 1u << 29;

// Start bytes of frames that a slave sends on its own.
constexpr uint8_t SlaveValueReportStart = 0x33;
constexpr uint8_t SlavePushFirstStart = 0x44;
constexpr uint8_t SlavePushLastStart = 0x47;
constexpr uint8_t SlaveMessageStart = 0x55;
constexpr uint8_t SlavePrintStart = 0x00;

enum ComCommand : uint8_t {
    CmdRead = 0,
    CmdWrite = 1, // with answer
    CmdWrite16 = 2,
    CmdWriteQueued = 3, // no answer
    CmdWriteWords = 4,
    CmdWriteWordsAlt = 5,
    CmdWriteState = 6,
    CmdRun = 7,
    CmdReadFifo = 8,
    CmdReadList = 9,
    CmdReadBlock = 10,
    CmdWriteBlock = 11,
    CmdReadAlt = 12,
    CmdReadBlockAlt = 13,
    CmdRead64 = 14,
    CmdWrite64 = 15,
    CmdReadVars = 16,
    CmdControl = 17,
    CmdGuiAlive = 24,
    CmdPing = 0xFF,
};

// Codes of the builders and decoders.
constexpr int FrameSizeError = 152;       // "Size Transmite Error": the frame would not fit
constexpr int FrameReadVarDenied = 272;   // "Read variable denied"
constexpr int FrameAnswerSizeError = 114; // answer length does not match the request
constexpr int ControllerErrorBase = 400;  // 400 + n: controller error n

// The control words the driver sends with command 17.
constexpr uint16_t ControlStateRequest = 0x1000;
constexpr uint16_t ControlPushAck = 0x1001;

// ---- sums and words --------------------------------------------------------------
uint8_t frameSum(std::span<const uint8_t> bytes);
// Stores the sum of bytes 0 to L-1 at byte L.
void frameChecksum(ComFrame& frame);
// The frame as sent: L + 1 bytes.
std::span<const uint8_t> frameBytes(const ComFrame& frame);
// 32-bit data in frame order (B3 B2 B1 B0 travels as B2 B3 B0 B1).
void putFrameWord32(uint8_t* out, uint32_t value);
uint32_t getFrameWord32(const uint8_t* in);

// ---- builders --------------------------------------------------------------------
// Read a 32-bit value: command 0, 12 when address bit 24 is set, 0x20 extended.
void buildReadFrame(ComFrame& frame, uint32_t address, int slave, bool extended);
// Read a 64-bit value: command 14, normal address form.
void buildReadPairFrame(ComFrame& frame, uint32_t address, int slave);
// Read `count` bytes' worth of block: command 10, 13 with address bit 24, 0x2A extended.
void buildReadBlockFrame(ComFrame& frame, uint32_t address, int slave, uint8_t count, bool extended);
// Read a list of 32-bit values: command 9 / 0x29. 0, or 152 when count is
// below 1 or the frame would exceed 256 bytes.
int buildReadListFrame(ComFrame& frame, const uint32_t* addresses, int count, int slave, bool extended);
// Read variables of mixed sizes: command 16 / 0x30. 0; 272 for a normal-form
// address with bit 24 set (the frame is then partly filled); 152 as above.
int buildReadVarsFrame(ComFrame& frame, const uint32_t* addresses, int count, int slave, bool extended);
// Write a 32-bit value: command 1 / 0x21 with answer, or 3 / 0x23 queued.
void buildWriteFrame(ComFrame& frame, uint32_t address, int slave, uint32_t value, bool extended,
                     bool queued = false);
// Write a 16-bit value: command 2.
void buildWrite16Frame(ComFrame& frame, uint32_t address, int slave, uint16_t value);
// Write a 64-bit value: command 15, two 32-bit words.
void buildWritePairFrame(ComFrame& frame, uint32_t address, int slave, uint32_t first, uint32_t second);
// Write a block: command 11 / 0x2B. `data` holds `count` elements: int32 for
// dataKind 0, doubles for dataKind > 0, already 16-bit words for dataKind < 0
// with words16. 0, or 152 when the payload would not fit.
int buildWriteBlockFrame(ComFrame& frame, uint32_t address, int slave, int count, const void* data,
                         bool words16, int dataKind, bool extended);
// Write raw 16-bit words: command 4 (flag set) or 5, at address + word offset
// (the offset doubled on extended slaves). 0, or 152.
int buildWordsFrame(ComFrame& frame, uint32_t address, int slave, uint32_t wordOffset, const uint16_t* words,
                    int count, bool flag, bool extended);
// Write state `state` (14 bits) with a 2-bit value: command 6.
void buildStateFrame(ComFrame& frame, int state, int value, int slave);
// Run the controller function at `address`: command 7.
void buildRunFrame(ComFrame& frame, uint32_t address, int slave);
// Control word: command 17. Returns 0.
int buildControlFrame(ComFrame& frame, uint16_t word, int slave);
// GUI-alive signal: command 24 with a word and optional bytes. 0, or 152.
int buildGuiAliveFrame(ComFrame& frame, int slave, uint16_t word, const uint8_t* bytes, int count);
// Ping: command 0xFF, three zero bytes.
void buildPingFrame(ComFrame& frame, int slave);
// FIFO read of the recorder: command 8, no payload.
void buildFifoFrame(ComFrame& frame, int slave);
// A read of address 0 whose sum byte is inverted, for link recovery.
void buildBadFrame(ComFrame& frame, int slave);

// ---- stamping by the driver ---------------------------------------------------------
// Sync protection: counter + 1 (stored back) OR 0x80 becomes the start byte; the
// sum follows. Returns the new start byte.
uint8_t stampSequenceByte(ComFrame& frame, uint8_t& counter);
// Run counter of command-7 requests: counter x 32 ORed into the slave byte (low
// 3 bits of the counter), the sum follows, the counter is incremented.
void stampRunCounter(ComFrame& frame, uint8_t& counter);
// Remote relay: `relay` takes the place of the sum, L grows by one and the new
// sum follows. False (frame unchanged) when the frame is already 256 bytes.
bool insertRelayByte(ComFrame& frame, uint8_t relay);

// ---- reading frames -------------------------------------------------------------------
enum class FrameScan { Valid, NeedMore, Invalid };
// Looks at the start of received bytes: Valid with frameLen = L + 1 when a whole
// frame with a good sum is there; NeedMore; Invalid for L below 3 or a bad sum
// (the receiver then drops one byte and looks again).
FrameScan scanFrame(std::span<const uint8_t> rx, size_t& frameLen);
// Status of an answer: for L = 4, 0 when byte 3 is 0, else 400 + byte 3; 0 for
// longer answers; 114 for a frame shorter than 5 bytes.
int answerStatus(std::span<const uint8_t> answer);
// True when the answer's slave byte says the slave runs its boot program.
inline bool answerInBootMode(std::span<const uint8_t> answer) {
    return answer.size() > 2 && (answer[2] & AnswerBootModeBit) != 0;
}
// 32-bit value of a read answer (bytes 3-6): 0, or 114 when the answer is too short.
int decodeReadAnswer(std::span<const uint8_t> answer, uint32_t& value);
// Command-16/0x30 answer: each member plain little-endian in its byte size
// (1-8). 0, or 114 when L - 3 is not the sum of the sizes.
int decodeVarsAnswer(std::span<const uint8_t> answer, std::span<const uint8_t> sizes,
                     std::span<uint64_t> values);
// Command-9 answer as the recorders read it: a 16-bit stamp (bytes 3-4) when L
// is at most 13, else a 24-bit stamp (bytes 3-5); then 32-bit values in frame
// order. Returns the number of values (at most values.size()), or -1 for a
// frame too short to hold its stamp.
int decodeStampedList(std::span<const uint8_t> answer, uint32_t& stamp, std::span<uint32_t> values);
