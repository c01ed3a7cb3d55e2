// Builders and decoders of controller frames. Each builder writes the header,
// the payload through a small cursor and the sum last, so no builder can write
// past the 256-byte request buffer: payloads that would not fit are refused
// with the size code before anything is sent.
#include "comm/frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Writes a frame from byte 0 on; finish() sets L and the sum.
class FrameCursor {
  public:
    // Byte 1 stays 0 until finish(), so a frame abandoned halfway has no valid length. The mask
    // keeps the slave number in bits 0 to 4 of byte 2; stampRunCounter later puts its count in the
    // three bits above.
    FrameCursor(ComFrame& f, int slave, uint8_t command) : f_(f) {
        f_[0] = FrameStartByte;
        f_[1] = 0;
        f_[2] = static_cast<uint8_t>(slave & 0x1F);
        f_[3] = command;
    }
    void byte(uint8_t b) { f_[n_++] = b; }
    // Addresses go high byte first, unlike the data words. 0x0A123456 is sent as 0A 12 34 56 when
    // extended and as 12 34 56 otherwise, so a short address silently loses everything above bit
    // 23.
    void address(uint32_t a, bool extended) {
        if (extended) byte(static_cast<uint8_t>((a >> 24) & 0x0F));
        byte(static_cast<uint8_t>(a >> 16));
        byte(static_cast<uint8_t>(a >> 8));
        byte(static_cast<uint8_t>(a));
    }
    void word16(uint16_t w) {
        byte(static_cast<uint8_t>(w));
        byte(static_cast<uint8_t>(w >> 8));
    }
    void word32(uint32_t v) {
        putFrameWord32(f_.data() + n_, v);
        n_ += 4;
    }
    void finish() {
        // n_ is the index just behind the payload. It becomes L, which is both the count of summed
        // bytes and the position of the sum, so it must be set before frameChecksum reads it.
        f_[1] = static_cast<uint8_t>(n_);
        frameChecksum(f_);
    }

  private:
    ComFrame& f_;
    size_t n_ = 4;
};

uint8_t cmd(uint8_t base, bool extended) {
    return extended ? static_cast<uint8_t>(base + ExtendedCommandOffset) : base;
}

// Frame bytes without the sum: header 4 + payload must leave room for the sum.
bool fits(size_t payloadBytes) {
    // With the 256-byte buffer this allows 251 payload bytes, which also keeps L at 255 or less,
    // the most its single byte can hold.
    return 4 + payloadBytes + 1 <= ComMaxFrameBytes;
}

// Drops the fraction and wraps values beyond the int32 range modulo 2^32 instead of saturating:
// 3000000000.0 becomes -1294967296. NaN gives 0.
int32_t truncToInt32(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v >= 2147483648.0) return static_cast<int32_t>(static_cast<uint32_t>(std::fmod(v, 4294967296.0)));
    if (v < -2147483648.0) return static_cast<int32_t>(static_cast<int64_t>(std::fmod(v, 4294967296.0)));
    return static_cast<int32_t>(v);
}

// A finite double too large for a float is limited to the largest float of its sign, as converting
// it directly would be undefined. NaN and infinity pass through unchanged.
float toFloatBits(double v) {
    if (std::isnan(v) || std::isinf(v)) return static_cast<float>(v);
    return static_cast<float>(std::clamp(v, -static_cast<double>(std::numeric_limits<float>::max()),
                                         static_cast<double>(std::numeric_limits<float>::max())));
}

} // namespace

uint8_t frameSum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return static_cast<uint8_t>(sum);
}

// Needs L in place already, and must run again, or the sum be adjusted, after any later change to
// bytes 0 to L - 1.
void frameChecksum(ComFrame& frame) {
    const size_t l = frame[1];
    frame[l] = frameSum(std::span<const uint8_t>(frame.data(), l));
}

std::span<const uint8_t> frameBytes(const ComFrame& frame) {
    // L does not count the sum, hence the one byte more.
    return {frame.data(), static_cast<size_t>(frame[1]) + 1};
}

// The high 16-bit half goes first, each half low byte first: 0x11223344 is sent as 22 11 44 33.
// getFrameWord32 is the exact inverse, so the two must change together.
void putFrameWord32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 24);
    out[2] = static_cast<uint8_t>(v);
    out[3] = static_cast<uint8_t>(v >> 8);
}

uint32_t getFrameWord32(const uint8_t* in) {
    return (static_cast<uint32_t>(in[1]) << 24) | (static_cast<uint32_t>(in[0]) << 16) |
           (static_cast<uint32_t>(in[3]) << 8) | in[2];
}

// ---- builders ----------------------------------------------------------------------

void buildReadFrame(ComFrame& frame, uint32_t address, int slave, bool extended) {
    // The extended form takes precedence: the address bit selects the alternative command only for
    // short addresses.
    uint8_t c = extended                           ? cmd(CmdRead, true)
                : (address & AltCommandAddressBit) ? uint8_t{CmdReadAlt}
                                                   : uint8_t{CmdRead};
    FrameCursor f(frame, slave, c);
    f.address(address, extended);
    f.finish();
}

void buildReadPairFrame(ComFrame& frame, uint32_t address, int slave) {
    FrameCursor f(frame, slave, CmdRead64);
    f.address(address, false);
    f.finish();
}

void buildReadBlockFrame(ComFrame& frame, uint32_t address, int slave, uint8_t count, bool extended) {
    uint8_t c = extended                           ? cmd(CmdReadBlock, true)
                : (address & AltCommandAddressBit) ? uint8_t{CmdReadBlockAlt}
                                                   : uint8_t{CmdReadBlock};
    FrameCursor f(frame, slave, c);
    f.address(address, extended);
    f.byte(count);
    f.finish();
}

int buildReadListFrame(ComFrame& frame, const uint32_t* addresses, int count, int slave, bool extended) {
    // At 251 payload bytes this admits 83 short or 62 extended addresses. An empty list is refused
    // too.
    if (count < 1 || !fits(static_cast<size_t>(count) * (extended ? 4 : 3))) return FrameSizeError;
    FrameCursor f(frame, slave, cmd(CmdReadList, extended));
    for (int i = 0; i < count; ++i)
        f.address(addresses[i], extended);
    f.finish();
    return 0;
}

int buildReadVarsFrame(ComFrame& frame, const uint32_t* addresses, int count, int slave, bool extended) {
    if (count < 1 || !fits(static_cast<size_t>(count) * (extended ? 4 : 3))) return FrameSizeError;
    FrameCursor f(frame, slave, cmd(CmdReadVars, extended));
    for (int i = 0; i < count; ++i) {
        // Leaves the frame unfinished, with L still 0 and no sum, so the caller must not send it
        // after this code.
        if (!extended && (addresses[i] & AltCommandAddressBit)) return FrameReadVarDenied;
        f.address(addresses[i], extended);
    }
    f.finish();
    return 0;
}

void buildWriteFrame(ComFrame& frame, uint32_t address, int slave, uint32_t value, bool extended,
                     bool queued) {
    FrameCursor f(frame, slave, cmd(queued ? CmdWriteQueued : CmdWrite, extended));
    f.address(address, extended);
    f.word32(value);
    f.finish();
}

void buildWrite16Frame(ComFrame& frame, uint32_t address, int slave, uint16_t value) {
    FrameCursor f(frame, slave, CmdWrite16);
    f.address(address, false);
    f.word16(value);
    f.finish();
}

void buildWritePairFrame(ComFrame& frame, uint32_t address, int slave, uint32_t first, uint32_t second) {
    FrameCursor f(frame, slave, CmdWrite64);
    f.address(address, false);
    f.word32(first);
    f.word32(second);
    f.finish();
}

int buildWriteBlockFrame(ComFrame& frame, uint32_t address, int slave, int count, const void* data,
                         bool words16, int dataKind, bool extended) {
    // Size of an element in the frame, not in `data`, where the step depends on dataKind: 8 bytes
    // for doubles (above 0), 2 for 16-bit words (below 0 with words16), otherwise 4.
    const size_t elementBytes = words16 ? 2 : 4;
    if (count < 0 || !fits((extended ? 4u : 3u) + static_cast<size_t>(count) * elementBytes))
        return FrameSizeError;
    FrameCursor f(frame, slave, cmd(CmdWriteBlock, extended));
    f.address(address, extended);
    for (int i = 0; i < count; ++i) {
        if (dataKind < 0 && words16) {
            uint16_t w;
            // The elements are copied out with memcpy, so `data` need not be aligned.
            std::memcpy(&w, static_cast<const uint8_t*>(data) + 2 * i, 2);
            f.word16(w);
            continue;
        }
        uint32_t v;
        if (dataKind > 0) {
            double d;
            std::memcpy(&d, static_cast<const uint8_t*>(data) + 8 * i, 8);
            // The address decides how a double is sent: as float bits when it carries
            // FloatAddressBit, otherwise as a truncated integer. 16-bit targets always get the
            // integer.
            if (!words16 && (address & FloatAddressBit)) {
                float fl = toFloatBits(d);
                std::memcpy(&v, &fl, 4);
            } else {
                v = static_cast<uint32_t>(truncToInt32(d));
            }
        } else {
            int32_t x;
            std::memcpy(&x, static_cast<const uint8_t*>(data) + 4 * i, 4);
            v = static_cast<uint32_t>(x);
        }
        // Only the low 16 bits survive here, without a range check: 70000 is sent as 4464.
        if (words16)
            f.word16(static_cast<uint16_t>(v));
        else
            f.word32(v);
    }
    f.finish();
    return 0;
}

int buildWordsFrame(ComFrame& frame, uint32_t address, int slave, uint32_t wordOffset, const uint16_t* words,
                    int count, bool flag, bool extended) {
    if (count < 0 || !fits(3 + static_cast<size_t>(count) * 2)) return FrameSizeError;
    FrameCursor f(frame, slave, flag ? CmdWriteWords : CmdWriteWordsAlt);
    // The offset counts 16-bit words. Extended addressing doubles it, so offset 10 adds 20 to the
    // address, yet the address itself is still sent in three bytes.
    f.address(address + (extended ? 2 * wordOffset : wordOffset), false);
    for (int i = 0; i < count; ++i)
        f.word16(words[i]);
    f.finish();
    return 0;
}

void buildStateFrame(ComFrame& frame, int state, int value, int slave) {
    FrameCursor f(frame, slave, CmdWriteState);
    // Packs a 14-bit state and a 2-bit value, high byte first, unlike word16. State 0x1234 with
    // value 2 gives 92 34.
    f.byte(static_cast<uint8_t>(((state >> 8) & 0x3F) | ((value & 3) << 6)));
    f.byte(static_cast<uint8_t>(state));
    f.finish();
}

void buildRunFrame(ComFrame& frame, uint32_t address, int slave) {
    FrameCursor f(frame, slave, CmdRun);
    f.address(address, false);
    f.finish();
}

int buildControlFrame(ComFrame& frame, uint16_t word, int slave) {
    FrameCursor f(frame, slave, CmdControl);
    f.word16(word);
    f.finish();
    return 0;
}

int buildGuiAliveFrame(ComFrame& frame, int slave, uint16_t word, const uint8_t* bytes, int count) {
    if (count < 0 || !fits(2 + static_cast<size_t>(count))) return FrameSizeError;
    FrameCursor f(frame, slave, CmdGuiAlive);
    f.word16(word);
    for (int i = 0; i < count; ++i)
        f.byte(bytes[i]);
    f.finish();
    return 0;
}

void buildPingFrame(ComFrame& frame, int slave) {
    FrameCursor f(frame, slave, CmdPing);
    f.byte(0);
    f.byte(0);
    f.byte(0);
    f.finish();
}

void buildFifoFrame(ComFrame& frame, int slave) {
    FrameCursor f(frame, slave, CmdReadFifo);
    f.finish();
}

void buildBadFrame(ComFrame& frame, int slave) {
    buildReadFrame(frame, 0, slave, false);
    // An inverted byte never equals the original, so scanFrame is certain to reject this otherwise
    // well-formed frame.
    frame[frame[1]] = static_cast<uint8_t>(~frame[frame[1]]);
}

// ---- stamping --------------------------------------------------------------------

uint8_t stampSequenceByte(ComFrame& frame, uint8_t& counter) {
    // Counts before use, whereas stampRunCounter counts after it. The counter wraps from 255 to 0.
    ++counter;
    const uint8_t start = static_cast<uint8_t>(counter | FrameSyncBit);
    const size_t l = frame[1];
    // Corrects the finished sum by the change in byte 0 rather than adding up the frame again. The
    // old start byte is needed for that, so it is overwritten only afterwards.
    frame[l] = static_cast<uint8_t>(frame[l] + start - frame[0]);
    frame[0] = start;
    return start;
}

void stampRunCounter(ComFrame& frame, uint8_t& counter) {
    // The low three bits of the counter move to bits 5 to 7: a counter of 10 gives 2, so 0x40 is
    // added.
    const uint8_t add = static_cast<uint8_t>((counter & 7) << 5);
    frame[2] = static_cast<uint8_t>(frame[2] | add);
    // Adding to the sum matches the OR above only while those bits were clear. Stamp a built frame
    // once; a second stamp could leave the sum wrong.
    frame[frame[1]] = static_cast<uint8_t>(frame[frame[1]] + add);
    ++counter;
}

bool insertRelayByte(ComFrame& frame, uint8_t relay) {
    const size_t l = frame[1];
    // The longer frame takes l + 2 bytes. A refused frame is left unchanged.
    if (l + 2 > ComMaxFrameBytes) return false;
    const uint8_t oldSum = frame[l];
    frame[l] = relay;
    frame[1] = static_cast<uint8_t>(l + 1);
    // The relay byte takes the old sum's place, and the sum grows by that byte and by 1 for the
    // larger L. With L 7, sum 0x50 and relay 3, L becomes 8 and the sum 0x54.
    frame[l + 1] = static_cast<uint8_t>(oldSum + 1 + relay);
    return true;
}

// ---- reading ----------------------------------------------------------------------

FrameScan scanFrame(std::span<const uint8_t> rx, size_t& frameLen) {
    frameLen = 0;
    if (rx.size() < 2) return FrameScan::NeedMore;
    const size_t l = rx[1];
    // The shortest frame accepted has three bytes and the sum. This is tested before waiting for
    // more, as such a length can never become valid.
    if (l < 3) return FrameScan::Invalid;
    if (rx.size() < l + 1) return FrameScan::NeedMore;
    if (frameSum(rx.first(l)) != rx[l]) return FrameScan::Invalid;
    // Set only for a valid frame. Bytes behind it in rx are not looked at, so the caller can go on
    // from here.
    frameLen = l + 1;
    return FrameScan::Valid;
}

int answerStatus(std::span<const uint8_t> answer) {
    // Checks lengths only; the sum is scanFrame's task.
    if (answer.size() < 5 || answer[1] < 4 || answer.size() < static_cast<size_t>(answer[1]) + 1)
        return FrameAnswerSizeError;
    // Only an answer with L 4 carries a status, in byte 3. A longer one holds data and counts as
    // success.
    if (answer[1] != 4) return 0;
    return answer[3] == 0 ? 0 : ControllerErrorBase + answer[3];
}

int decodeReadAnswer(std::span<const uint8_t> answer, uint32_t& value) {
    value = 0;
    if (answer.size() < 8 || answer[1] < 7) return FrameAnswerSizeError;
    // Answers have no command byte, so their data starts at index 3, not 4 as in requests.
    value = getFrameWord32(answer.data() + 3);
    return 0;
}

int decodeVarsAnswer(std::span<const uint8_t> answer, std::span<const uint8_t> sizes,
                     std::span<uint64_t> values) {
    size_t total = 0;
    for (uint8_t s : sizes)
        total += s;
    if (answer.size() < 2 || values.size() < sizes.size()) return FrameAnswerSizeError;
    const size_t l = answer[1];
    // The sizes must account for the data exactly: sizes 2 and 4 need L 9, a frame of 10 bytes.
    if (l < 3 || l - 3 != total || answer.size() < l + 1) return FrameAnswerSizeError;
    size_t p = 3;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Values decoded before a bad size have already been stored, so the output is not to be
        // used after an error.
        if (sizes[i] < 1 || sizes[i] > 8) return FrameAnswerSizeError;
        uint64_t v = 0;
        // Low byte first throughout, not in the half-swapped order of getFrameWord32. Short values
        // are zero-extended, so a caller expecting a signed one must extend the sign itself.
        for (size_t b = 0; b < sizes[i]; ++b)
            v |= static_cast<uint64_t>(answer[p + b]) << (8 * b);
        values[i] = v;
        p += sizes[i];
    }
    return 0;
}

int decodeStampedList(std::span<const uint8_t> answer, uint32_t& stamp, std::span<uint32_t> values) {
    stamp = 0;
    if (answer.size() < 2) return -1;
    const size_t l = answer[1];
    // The length tells the stamp's width: up to L 13 it has two bytes, from 14 on three. L 13 and
    // L 14 both hold two values, starting at index 5 and 6.
    const size_t dataStart = l <= 13 ? 5 : 6;
    if (l < dataStart || answer.size() < l + 1) return -1;
    stamp = answer[3] | (static_cast<uint32_t>(answer[4]) << 8);
    if (l >= 14) stamp |= static_cast<uint32_t>(answer[5]) << 16;
    // Leftover bytes that do not fill a value are ignored, as are values beyond the room in
    // `values`. The result can be 0, which differs from -1 for a malformed answer.
    const size_t n = std::min((l - dataStart) / 4, values.size());
    for (size_t i = 0; i < n; ++i)
        values[i] = getFrameWord32(answer.data() + dataStart + 4 * i);
    return static_cast<int>(n);
}
