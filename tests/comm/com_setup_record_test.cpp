/*
 * Pins the byte layout of the communication setup record and the corrections seen when a record
 * comes back from disk. The encoder is first compared with fixed offsets, and the file tests rest
 * on that layout: they save edited records, or write cut and lengthened images, and load them
 * again. A load is judged by its return value, the number of record bytes taken from the file, and
 * by the fields afterwards. Notices and failure boxes are collected through a sink and a scripted
 * prompt so that their texts can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/settings.h"

namespace {

// Joins four bytes, lowest first, so the result does not depend on the host's byte order. The top
// byte is widened to unsigned before the shift, because a promoted int could not hold 0x80 << 24.
// The caller keeps off + 3 inside the record.
uint32_t wordAt(const std::array<uint8_t, ComSetupRecordSize>& b, size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

TEST(ComSetupRecord, DefaultsAtTheirOffsets) {
    auto b = encodeComSetup(ComSetupRecord{});
    struct Field {
        size_t offset;
        uint32_t value;
    };
    // The gaps in the offsets are the text fields: the address at 36 and the two adapter names at
    // 108 and 358. The word at 84 covers localPort and protocol together.
    const Field fields[] = {{0, 1},   {4, 8},   {8, 1},   {12, 150}, {16, 1},     {20, 1},     {24, 1},
                            {28, 1},  {32, 8},  {56, 0},  {60, 250}, {64, 0},     {68, 0x120}, {72, 0x160},
                            {76, 7},  {80, 2},  {84, 0},  {88, 1},   {92, 10001}, {96, 0},     {100, 1},
                            {104, 1}, {608, 1}, {612, 0}, {616, 700}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(wordAt(b, f.offset), f.value);
    }
}

TEST(ComSetupRecord, GoldenBytesAndRoundTrip) {
    ComSetupRecord r;
    // Four different bytes make the order visible: the lowest, 0x04, must land at offset 0 and the
    // highest, 0x01, at offset 3.
    r.comPort = 0x01020304;
    r.localPort = 0x1234;
    r.protocol = 1;
    std::memcpy(r.ipAddress, "192.168.100.200:8000", 20); // fills the field: no terminator stored
    std::strcpy(r.adapterName, "eth0");
    std::strcpy(r.adapterDesc, "desc");
    r.writeTimeoutMs = -1;
    auto b = encodeComSetup(r);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[36]), 20), "192.168.100.200:8000");
    EXPECT_EQ(b[56], 0); // the next field
    EXPECT_EQ(b[84], 0x34);
    EXPECT_EQ(b[85], 0x12);
    EXPECT_EQ(b[86], 0x01);
    EXPECT_EQ(b[87], 0x00);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[108])), "eth0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[358])), "desc");
    EXPECT_EQ(wordAt(b, 616), 0xFFFFFFFFu);
    ComSetupRecord back = decodeComSetup(b);
    EXPECT_EQ(back, r);
    // Comparing as a C string needs a terminator, which the stored field has no room for, so the
    // in-memory array must be longer than 20 bytes and end in zero.
    EXPECT_STREQ(back.ipAddress, "192.168.100.200:8000");

    // Any 620 bytes come back byte for byte.
    std::array<uint8_t, ComSetupRecordSize> noise{};
    // The pattern runs 11, 48, 85 and so on, and repeats after 256 bytes, so a moved or dropped
    // field shows up. The comparison holds only while decoding leaves out-of-range values alone.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(encodeComSetup(decodeComSetup(noise)), noise);
}

TEST(ComSetupRecord, LoadForcesAndCorrects) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(ComSetupRecord&)> edit;
        std::function<void(const ComSetupRecord&)> check;
    };
    const Case cases[] = {
        {"parity None reads back Even", [](auto& r) { r.parity = 2; },
         [](auto& r) { EXPECT_EQ(r.parity, 0); }},
        {"Try Again 0", [](auto& r) { r.tryAgain = 0; }, [](auto& r) { EXPECT_EQ(r.tryAgain, 8); }},
        {"Try Again 200", [](auto& r) { r.tryAgain = 200; }, [](auto& r) { EXPECT_EQ(r.tryAgain, 8); }},
        {"Try Again 150 kept", [](auto& r) { r.tryAgain = 150; },
         [](auto& r) { EXPECT_EQ(r.tryAgain, 150); }},
        {"times below the window's minimum",
         [](auto& r) {
             // The corrected values lie one below those kept in the next case: -1 becomes 1, while
             // 2 stays 2.
             r.answerTimeoutMs = -1;
             r.timeLockMs = -5;
             r.writeTimeoutMs = INT32_MIN;
         },
         [](auto& r) {
             EXPECT_EQ(r.answerTimeoutMs, 1);
             EXPECT_EQ(r.timeLockMs, 0);
             EXPECT_EQ(r.writeTimeoutMs, 1);
         }},
        {"times at the window's minimum kept",
         [](auto& r) {
             r.answerTimeoutMs = 2;
             r.timeLockMs = 1;
             r.writeTimeoutMs = 2;
         },
         [](auto& r) {
             EXPECT_EQ(r.answerTimeoutMs, 2);
             EXPECT_EQ(r.timeLockMs, 1);
             EXPECT_EQ(r.writeTimeoutMs, 2);
         }},
        {"scan rate 5000", [](auto& r) { r.canPacing = 5000; },
         [](auto& r) { EXPECT_EQ(r.canPacing, 1000); }},
        {"scan rate -1", [](auto& r) { r.canPacing = -1; }, [](auto& r) { EXPECT_EQ(r.canPacing, 0); }},
        {"protocol 5 reads as TCP", [](auto& r) { r.protocol = 5; },
         [](auto& r) { EXPECT_EQ(r.protocol, 0); }},
        {"forced on",
         [](auto& r) {
             r.messageScan = r.messageParams = r.localEnabled = r.commEnabled = r.syncProtection =
                 r.stateRequest = r.guiAlive = 0;
         },
         [](auto& r) {
             EXPECT_EQ(r.messageScan + r.messageParams + r.localEnabled + r.commEnabled + r.syncProtection +
                           r.stateRequest + r.guiAlive,
                       7);
         }},
        {"others kept",
         [](auto& r) {
             // 20 lies outside the baud table, yet it survives loading; the BaudIndex test shows
             // how opening the port deals with it.
             r.answerTimeoutMs = 33;
             r.baudIndex = 20;
             r.mode = 3;
         },
         [](auto& r) {
             EXPECT_EQ(r.answerTimeoutMs, 33);
             EXPECT_EQ(r.baudIndex, 20);
             EXPECT_EQ(r.mode, 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComSetupRecord r;
        c.edit(r);
        // The cases share one file, so each save has to replace the record of the case before.
        ASSERT_EQ(saveComSetup(dir.file("com.sav"), r), 0);
        ComSetupRecord loaded;
        EXPECT_EQ(loadComSetup(dir.file("com.sav"), loaded), 620);
        c.check(loaded);
    }
}

TEST(ComSetupRecord, MissingShortAndLongFiles) {
    test::TempDir dir;
    ComSetupRecord r;
    r.comPort = 99;
    // A missing file counts as 0 bytes and resets the record: the 99 set above must be gone.
    EXPECT_EQ(loadComSetup(dir.file("none.sav"), r), 0);
    EXPECT_EQ(r, ComSetupRecord{});

    ComSetupRecord edited;
    edited.comPort = 5;
    edited.answerTimeoutMs = 0x01020304;
    auto bytes = encodeComSetup(edited);
    // 14 bytes are three whole words and the lower half of the fourth, answerTimeoutMs at offset
    // 12.
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("short.sav"), std::string(bytes.begin(), bytes.begin() + 14)));
    std::vector<std::string> notices;
    setSettingsNoticeSink([](const std::string&) {}); // what earlier tests left waiting
    setSettingsNoticeSink([&](const std::string& line) { notices.push_back(line); });
    EXPECT_EQ(loadComSetup(dir.file("short.sav"), r), 14);
    // The sink refers to the local vector, so it is removed before that goes out of scope.
    setSettingsNoticeSink({});
    // Most of a cut file may have been read: the message says how much.
    EXPECT_EQ(notices,
              std::vector<std::string>{"Settings file '" + dir.file("short.sav") +
                                       "' is 14 of 620 bytes long; the missing fields keep their defaults"});
    EXPECT_EQ(r.comPort, 5);
    // 150 fits in the lower half, so its upper half is 0 and the mixed value is 0x0304, or 772.
    EXPECT_EQ(r.answerTimeoutMs, 0x00000304 | (150 & 0xFFFF0000)); // two bytes read over the default
    EXPECT_EQ(r.writeTimeoutMs, 700);

    std::string longer(bytes.begin(), bytes.end());
    longer += "trailing";
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("long.sav"), longer));
    EXPECT_EQ(loadComSetup(dir.file("long.sav"), r), 620);
    EXPECT_EQ(r.answerTimeoutMs, 0x01020304);

    // The prompt has to exist before the failing save so that the box lands in its list.
    plat::ScriptedPrompt prompt;
    EXPECT_EQ(saveComSetup(dir.file("no/such/dir/com.sav"), r), 1);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption,
              "Fail to open file '" + dir.file("no/such/dir/com.sav") + "' to save com setup");
}

TEST(ComSetupRecord, BaudIndex) {
    ComSetupRecord r;
    r.baudIndex = 10;
    // The record is passed by reference and may be changed: index 10 opens at 128000 and is
    // rewritten to 9.
    EXPECT_EQ(serialOpenBaudRate(r), 128000);
    EXPECT_EQ(r.baudIndex, 9);
    r.baudIndex = 20; // damaged file: opens at the default rate, the record keeps its index
    EXPECT_EQ(serialOpenBaudRate(r), 115200);
    EXPECT_EQ(r.baudIndex, 20);
    EXPECT_EQ(baudRateOf(0), 2500000);
    EXPECT_EQ(baudRateOf(13), 921600);
    EXPECT_EQ(baudRateOf(-1), 115200);
    EXPECT_STREQ(comModeName(5), "USB(Vexilon)");
    // An unknown mode gives an empty string, not a null pointer.
    EXPECT_STREQ(comModeName(6), "");
    EXPECT_STREQ(comProtocolName(1), "UDP");
}

} // namespace
