/*
 * Checks the functions that build, stamp, scan and decode frames, byte for byte and without a
 * link. The cases share one layout: byte 0 starts the frame, byte 1 is a length L that counts the
 * bytes before the closing sum, byte 2 holds the slave number, and the sum stands at index L.
 * Requests go through a builder, and some then get a stamp or an inserted byte before scanFrame
 * judges them. Answers are written out as literal bytes and go straight to the scanner and the
 * decoders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "comm/frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sum is taken before push_back stores it, so it covers the other bytes only, start byte
// included. Because frameSum serves here too, the rule itself is pinned by the literal sums in
// ScanAndDecodeAnswers: 0xAA + 0x04 + 0x03 + 0x00 = 0xB1.
Bytes withSum(Bytes b) {
    b.push_back(frameSum(b));
    return b;
}

Bytes sent(const ComFrame& f) {
    auto s = frameBytes(f);
    return Bytes(s.begin(), s.end());
}

// Addresses go out high byte first, in three bytes, or in four with command bit 0x20 when
// extended. A 32-bit value goes out high word first, each word low byte first: 0x12345678 becomes
// 34 12 78 56. buildWordsFrame differs: its address 0x8000 goes low byte first, and its extended
// form doubles the offset without setting bit 0x20.
TEST(Frames, BuilderByteTables) {
    struct Case {
        const char* name;
        // Returns nothing, so a builder that can refuse has its return code checked inside the
        // lambda; ASSERT_EQ needs a void function.
        std::function<void(ComFrame&)> build;
        Bytes want;
    };
    // The -2 shows both widths: FF FF FE FF as 32 bits, FE FF when only the low word is sent.
    const int32_t ints[] = {0x12345678, -2};
    // Cut toward zero, not rounded: -2.9 goes out as -2, and 70000.7 as 70000 = 0x00011170, bytes
    // 01 00 70 11.
    const double doubles[] = {-2.9, 70000.7};
    // Sent to 0x20002000: bit 29 stays out of the address bytes but makes the block carry
    // single-precision bits, so 1.5 = 0x3FC00000 becomes C0 3F 00 00.
    const double floats[] = {1.5};
    const uint16_t words[] = {0x1234, 0xABCD};
    // Bit 24 of the first address tells the forms apart: the short read list drops it, the
    // extended one sends it as 01. The short read-vars row starts at list + 1 because that builder
    // refuses the bit.
    const uint32_t list[] = {0x01123456, 0x000010};
    const uint8_t extra[] = {9, 8};
    // In short single and block reads bit 24 selects another command (0x00 becomes 0x0C, 0x0A
    // becomes 0x0D). The state row packs its 2 above the number: 0x8000 + 300 = 0x812C.
    const Case cases[] = {
        {"write, normal (worked frame)",
         [](ComFrame& f) { buildWriteFrame(f, 0x1234, 3, 0x12345678, false); },
         withSum({0xAA, 0x0B, 0x03, 0x01, 0x00, 0x12, 0x34, 0x34, 0x12, 0x78, 0x56})},
        {"write, extended (worked frame), bits above 27 dropped",
         [](ComFrame& f) { buildWriteFrame(f, 0x70001234, 3, 0x12345678, true); },
         withSum({0xAA, 0x0C, 0x03, 0x21, 0x00, 0x00, 0x12, 0x34, 0x34, 0x12, 0x78, 0x56})},
        {"queued write, extended", [](ComFrame& f) { buildWriteFrame(f, 0x0A001234, 1, 1, true, true); },
         withSum({0xAA, 0x0C, 0x01, 0x23, 0x0A, 0x00, 0x12, 0x34, 0x00, 0x00, 0x01, 0x00})},
        {"read", [](ComFrame& f) { buildReadFrame(f, 0x20123456, 31, false); },
         withSum({0xAA, 0x07, 0x1F, 0x00, 0x12, 0x34, 0x56})},
        {"read, bit 24 selects command 12", [](ComFrame& f) { buildReadFrame(f, 0x01001234, 2, false); },
         withSum({0xAA, 0x07, 0x02, 0x0C, 0x00, 0x12, 0x34})},
        {"read, extended keeps bit 24 in the address",
         [](ComFrame& f) { buildReadFrame(f, 0x01001234, 2, true); },
         withSum({0xAA, 0x08, 0x02, 0x20, 0x01, 0x00, 0x12, 0x34})},
        {"read block", [](ComFrame& f) { buildReadBlockFrame(f, 0x001234, 0, 40, false); },
         withSum({0xAA, 0x08, 0x00, 0x0A, 0x00, 0x12, 0x34, 40})},
        {"read block, bit 24", [](ComFrame& f) { buildReadBlockFrame(f, 0x01001234, 0, 40, false); },
         withSum({0xAA, 0x08, 0x00, 0x0D, 0x00, 0x12, 0x34, 40})},
        {"read block, extended", [](ComFrame& f) { buildReadBlockFrame(f, 0x01001234, 0, 40, true); },
         withSum({0xAA, 0x09, 0x00, 0x2A, 0x01, 0x00, 0x12, 0x34, 40})},
        {"read list", [&](ComFrame& f) { ASSERT_EQ(buildReadListFrame(f, list, 2, 4, false), 0); },
         withSum({0xAA, 0x0A, 0x04, 0x09, 0x12, 0x34, 0x56, 0x00, 0x00, 0x10})},
        {"read list, extended", [&](ComFrame& f) { ASSERT_EQ(buildReadListFrame(f, list, 2, 4, true), 0); },
         withSum({0xAA, 0x0C, 0x04, 0x29, 0x01, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x10})},
        {"read vars, extended", [&](ComFrame& f) { ASSERT_EQ(buildReadVarsFrame(f, list, 2, 4, true), 0); },
         withSum({0xAA, 0x0C, 0x04, 0x30, 0x01, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x10})},
        {"read vars", [&](ComFrame& f) { ASSERT_EQ(buildReadVarsFrame(f, list + 1, 1, 4, false), 0); },
         withSum({0xAA, 0x07, 0x04, 0x10, 0x00, 0x00, 0x10})},
        {"read 64", [](ComFrame& f) { buildReadPairFrame(f, 0x40010, 1); },
         withSum({0xAA, 0x07, 0x01, 0x0E, 0x04, 0x00, 0x10})},
        {"write 64", [](ComFrame& f) { buildWritePairFrame(f, 0x40010, 1, 0x11223344, 0x55667788); },
         withSum({0xAA, 0x0F, 0x01, 0x0F, 0x04, 0x00, 0x10, 0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77})},
        {"write 16", [](ComFrame& f) { buildWrite16Frame(f, 0x100010, 1, 0xBEEF); },
         withSum({0xAA, 0x09, 0x01, 0x02, 0x10, 0x00, 0x10, 0xEF, 0xBE})},
        {"state 300 = 2", [](ComFrame& f) { buildStateFrame(f, 300, 2, 5); },
         withSum({0xAA, 0x06, 0x05, 0x06, 0x81, 0x2C})},
        {"run", [](ComFrame& f) { buildRunFrame(f, 0x001100, 0); },
         withSum({0xAA, 0x07, 0x00, 0x07, 0x00, 0x11, 0x00})},
        {"control", [](ComFrame& f) { EXPECT_EQ(buildControlFrame(f, ControlStateRequest, 7), 0); },
         withSum({0xAA, 0x06, 0x07, 0x11, 0x00, 0x10})},
        {"GUI alive with bytes",
         [&](ComFrame& f) { ASSERT_EQ(buildGuiAliveFrame(f, 2, 0x0102, extra, 2), 0); },
         withSum({0xAA, 0x08, 0x02, 0x18, 0x02, 0x01, 9, 8})},
        {"ping", [](ComFrame& f) { buildPingFrame(f, 9); }, withSum({0xAA, 0x07, 0x09, 0xFF, 0, 0, 0})},
        {"fifo", [](ComFrame& f) { buildFifoFrame(f, 9); }, withSum({0xAA, 0x04, 0x09, 0x08})},
        {"words, flag set",
         [&](ComFrame& f) { ASSERT_EQ(buildWordsFrame(f, 0x8000, 1, 0x10, words, 2, true, false), 0); },
         withSum({0xAA, 0x0B, 0x01, 0x04, 0x00, 0x80, 0x10, 0x34, 0x12, 0xCD, 0xAB})},
        {"words, extended doubles the offset",
         [&](ComFrame& f) { ASSERT_EQ(buildWordsFrame(f, 0x8000, 1, 0x10, words, 1, false, true), 0); },
         withSum({0xAA, 0x09, 0x01, 0x05, 0x00, 0x80, 0x20, 0x34, 0x12})},
        {"block of int32",
         [&](ComFrame& f) { ASSERT_EQ(buildWriteBlockFrame(f, 0x2000, 1, 2, ints, false, 0, false), 0); },
         withSum({0xAA, 0x0F, 0x01, 0x0B, 0x00, 0x20, 0x00, 0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF, 0xFE, 0xFF})},
        {"block of int32 as 16-bit",
         [&](ComFrame& f) { ASSERT_EQ(buildWriteBlockFrame(f, 0x2000, 1, 2, ints, true, 0, true), 0); },
         withSum({0xAA, 0x0C, 0x01, 0x2B, 0x00, 0x00, 0x20, 0x00, 0x78, 0x56, 0xFE, 0xFF})},
        {"block of doubles, truncated",
         [&](ComFrame& f) { ASSERT_EQ(buildWriteBlockFrame(f, 0x2000, 1, 2, doubles, false, 1, false), 0); },
         withSum({0xAA, 0x0F, 0x01, 0x0B, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0xFE, 0xFF, 0x01, 0x00, 0x70, 0x11})},
        {"block of doubles to a float address",
         [&](ComFrame&
                 f) { ASSERT_EQ(buildWriteBlockFrame(f, 0x20002000, 1, 1, floats, false, 1, false), 0); },
         withSum({0xAA, 0x0B, 0x01, 0x0B, 0x00, 0x20, 0x00, 0xC0, 0x3F, 0x00, 0x00})},
        {"block of raw words",
         [&](ComFrame& f) { ASSERT_EQ(buildWriteBlockFrame(f, 0x2000, 1, 2, words, true, -1, false), 0); },
         withSum({0xAA, 0x0B, 0x01, 0x0B, 0x00, 0x20, 0x00, 0x34, 0x12, 0xCD, 0xAB})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComFrame f{};
        c.build(f);
        EXPECT_EQ(sent(f), c.want);
    }
}

// L is one byte, so at most 255 bytes can stand before the sum. A short read list takes 4 + 3n: 83
// addresses give 253, 84 would give 256. The extended list takes 4 + 4n, so 63 are already too
// many. An empty list is refused as well.
TEST(Frames, RefusedBuilds) {
    ComFrame f{};
    uint32_t many[84] = {};
    EXPECT_EQ(buildReadListFrame(f, many, 83, 0, false), 0);
    EXPECT_EQ(f[1], 253);
    EXPECT_EQ(buildReadListFrame(f, many, 84, 0, false), FrameSizeError);
    EXPECT_EQ(buildReadListFrame(f, many, 63, 0, true), FrameSizeError);
    EXPECT_EQ(buildReadListFrame(f, many, 0, 0, false), FrameSizeError);
    uint32_t withBit24[] = {0x10, 0x01000010};
    EXPECT_EQ(buildReadVarsFrame(f, withBit24, 2, 0, false), FrameReadVarDenied);
    EXPECT_EQ(buildReadVarsFrame(f, withBit24, 2, 0, true), 0);
    // A block of int32 takes 7 + 4n bytes: 62 values fill L exactly with 255.
    int32_t data[63] = {};
    EXPECT_EQ(buildWriteBlockFrame(f, 0, 0, 62, data, false, 0, false), 0);
    EXPECT_EQ(buildWriteBlockFrame(f, 0, 0, 63, data, false, 0, false), FrameSizeError);
    uint8_t bytes[250] = {};
    EXPECT_EQ(buildGuiAliveFrame(f, 0, 0, bytes, 250), FrameSizeError);
}

// Stamping changes a frame that already has its sum, so each stamp must also correct the sum, or
// scanFrame would return Invalid.
TEST(Frames, StampsKeepTheSumValid) {
    ComFrame a{}, b{};
    uint8_t counter = 0;
    buildReadFrame(a, 0x1000, 3, false);
    buildReadFrame(b, 0x1000, 3, false);
    EXPECT_EQ(stampSequenceByte(a, counter), 0x81);
    EXPECT_EQ(stampSequenceByte(b, counter), 0x82);
    size_t len = 0;
    EXPECT_EQ(scanFrame(sent(a), len), FrameScan::Valid);
    EXPECT_EQ(scanFrame(sent(b), len), FrameScan::Valid);
    // The counter steps before use and wraps in 7 bits while bit 7 stays set: 0 gave 0x81, and
    // 0x7F gives 0x80.
    counter = 0x7F;
    EXPECT_EQ(stampSequenceByte(a, counter), 0x80);
    EXPECT_EQ(scanFrame(sent(a), len), FrameScan::Valid);

    // This counter is used first and stepped afterwards: 7 goes out as 7 << 5 = 0xE0 above the
    // slave number.
    uint8_t run = 7;
    buildRunFrame(a, 0x1100, 3);
    stampRunCounter(a, run);
    EXPECT_EQ(a[2], 0x03 | 0xE0);
    EXPECT_EQ(run, 8);
    EXPECT_EQ(scanFrame(sent(a), len), FrameScan::Valid);
    buildRunFrame(a, 0x1100, 3);
    stampRunCounter(a, run);
    EXPECT_EQ(a[2], 0x03); // only the low 3 bits reach the frame

    buildWriteFrame(a, 0x1234, 3, 0x12345678, false);
    // The new byte takes index 0x0B, where the sum stood; L grows by one and a new sum follows, 13
    // bytes in all. At L = 255 there is no room, so the call must refuse.
    ASSERT_TRUE(insertRelayByte(a, 0x85));
    EXPECT_EQ(a[1], 0x0C);
    EXPECT_EQ(a[0x0B], 0x85);
    EXPECT_EQ(scanFrame(sent(a), len), FrameScan::Valid);
    EXPECT_EQ(len, 13u);
    a[1] = 255;
    EXPECT_FALSE(insertRelayByte(a, 1));
}

TEST(Frames, ScanAndDecodeAnswers) {
    struct Case {
        const char* name;
        Bytes rx;
        FrameScan want;
        size_t len;
    };
    const Case cases[] = {
        {"empty", {}, FrameScan::NeedMore, 0},
        {"start only", {0xAA}, FrameScan::NeedMore, 0},
        {"L below 3", {0xAA, 0x02, 0x00}, FrameScan::Invalid, 0},
        {"partial", {0xAA, 0x07, 0x01, 0x00}, FrameScan::NeedMore, 0},
        {"good short answer", {0xAA, 0x04, 0x03, 0x00, 0xB1}, FrameScan::Valid, 5},
        {"bad sum", {0xAA, 0x04, 0x03, 0x00, 0xB2}, FrameScan::Invalid, 0},
        {"more bytes after the frame", {0x81, 0x04, 0x03, 0x07, 0x8F, 0x55}, FrameScan::Valid, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 99, so the check shows that scanFrame sets len to 0 when it finds no
        // valid frame.
        size_t len = 99;
        EXPECT_EQ(scanFrame(c.rx, len), c.want);
        EXPECT_EQ(len, c.len);
    }
    ComFrame bad{};
    buildBadFrame(bad, 2);
    size_t len = 0;
    EXPECT_EQ(scanFrame(sent(bad), len), FrameScan::Invalid);

    // With L = 4 the byte at index 3 is a status: 0 stays 0, and 7 is returned as 400 + 7. In a
    // longer answer the same byte is data, so the 1 there is no error.
    EXPECT_EQ(answerStatus(Bytes{0xAA, 0x04, 0x03, 0x00, 0xB1}), 0);
    EXPECT_EQ(answerStatus(Bytes{0xAA, 0x04, 0x03, 0x07, 0xB8}), 407);
    EXPECT_EQ(answerStatus(withSum({0xAA, 0x07, 0x03, 1, 2, 3, 4})), 0);
    EXPECT_EQ(answerStatus(Bytes{0xAA, 0x04}), FrameAnswerSizeError);
    EXPECT_TRUE(answerInBootMode(Bytes{0xAA, 0x04, 0x43, 0x00}));

    uint32_t value = 0;
    EXPECT_EQ(decodeReadAnswer(withSum({0xAA, 0x07, 0x01, 0x34, 0x12, 0x78, 0x56}), value), 0);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(decodeReadAnswer(Bytes{0xAA, 0x04, 0x01, 0x00, 0xAF}, value), FrameAnswerSizeError);

    // The caller's sizes must add up to the L - 3 = 14 data bytes; 4 + 2 alone is refused. Values
    // here are plain low byte first, without the word order of decodeReadAnswer, and FE FF is not
    // sign-extended.
    const uint8_t sizes[] = {4, 2, 8};
    uint64_t values[3] = {};
    Bytes vars = withSum({0xAA, 17, 0x01, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(decodeVarsAnswer(vars, sizes, values), 0);
    EXPECT_EQ(values[0], 0x12345678u);
    EXPECT_EQ(values[1], 0xFFFEu);
    EXPECT_EQ(values[2], 0x0807060504030201u);
    EXPECT_EQ(decodeVarsAnswer(vars, std::span<const uint8_t>(sizes, 2), values), FrameAnswerSizeError);

    // The stamp's width follows from the length, as each value takes 4 bytes: L = 13 leaves 10 = 2
    // + 2 * 4, L = 14 leaves 11 = 3 + 2 * 4. The result is the number of values, or -1 when the
    // data is too short.
    uint32_t stamp = 0, listed[4] = {};
    Bytes short16 = withSum({0xAA, 13, 0x01, 0xFF, 0xFF, 0x34, 0x12, 0x78, 0x56, 0, 0, 1, 0});
    EXPECT_EQ(decodeStampedList(short16, stamp, listed), 2);
    EXPECT_EQ(stamp, 0xFFFFu);
    EXPECT_EQ(listed[0], 0x12345678u);
    EXPECT_EQ(listed[1], 1u);
    Bytes long24 = withSum({0xAA, 14, 0x01, 0x03, 0x02, 0x01, 0x34, 0x12, 0x78, 0x56, 0, 0, 1, 0});
    EXPECT_EQ(decodeStampedList(long24, stamp, listed), 2);
    EXPECT_EQ(stamp, 0x010203u);
    EXPECT_EQ(decodeStampedList(Bytes{0xAA, 4, 1, 2, 3}, stamp, listed), -1);
}

} // namespace
