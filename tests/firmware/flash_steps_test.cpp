// The boot-firmware steps against the simulated controller: page clears, word
// writes, the checksum check and the protection preconditions.
#include <gtest/gtest.h>

#include "flash_support.h"

using namespace flashtest;

namespace {

class FlashStepsTest : public FlashFixture {};

// Counts the frames the simulated controller received from log position "from" on, with the
// command in byte 3 and the slave in the low five bits of byte 2. The size test comes first so
// that short frames are not indexed past their end.
size_t countRequests(const sim::LogEntries& entries, size_t from, int command, int slave) {
    size_t n = 0;
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].direction == sim::Direction::Received && entries[i].bytes.size() > 3 &&
            entries[i].bytes[3] == command && (entries[i].bytes[2] & 0x1F) == slave)
            ++n;
    return n;
}

} // namespace

TEST_F(FlashStepsTest, ClearPage) {
    uint32_t start = 0, end = 0, words = 0;
    struct Case {
        const char* name;
        int slave;
        bool clrmodeFails;
        bool protect;
        int result;
        const char* line;
        bool clearSent;
        int64_t minMs, maxMs;
    };
    // A maxMs of 0 means that the time is not checked, and a null line that no fixed text is
    // expected. With "clrmode" unreadable, core 12 waits about 15 s and still succeeds, whereas
    // core 8 gives up after 40 ms. A protected page fails only after the clear was sent, a page
    // number mismatch before it.
    const Case cases[] = {
        {"read-back mismatch", SlaveBadPage, false, false, 1, "Page number mismach", false, 0, 0},
        {"core 12 polls on through failing reads", SlaveCore12, true, false, 0, nullptr, true, 15000, 15100},
        {"core 8 stops at the first failing read", SlaveCore8, true, false, 1, nullptr, true, 40, 40},
        {"protected page", SlaveNormal, false, true, 1, "Page is protected", true, 0, 0},
        {"plain clear", SlaveWord, false, false, 0, nullptr, true, 40, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSlave(c.slave, true);
        host.lines.clear();
        // Times are taken from the host's own clock, so the 15 s wait is simulated.
        const int64_t began = host.now;
        region(c.slave, LoadKindMdp, start, end, words);
        // Faults outlive a row; one left over would spoil the reads of the next.
        engine->clearFaults();
        // The fault is tied to the address of "clrmode", so the clear command itself still gets
        // through and only the polling after it suffers.
        if (c.clrmodeFails)
            engine->addFault(
                {c.slave, -1, sim::FaultKind::Error, 5, -1, *engine->addressOf(c.slave, "clrmode")});
        if (c.protect) {
            std::string text;
            ASSERT_EQ(steps->protectPage(start, &text), 0) << text;
        }
        // Taken after the set-up, so that the frames sent by protectPage are not searched for a
        // clear.
        const size_t before = logSize();
        EXPECT_EQ(steps->clearPage(0, start, "page1-2"), c.result) << host.dump();
        if (c.line != nullptr) {
            EXPECT_TRUE(host.printed(c.line, FlashRed)) << host.dump();
        }
        if (std::string(c.name) == "core 8 stops at the first failing read") {
            EXPECT_TRUE(host.anyRed()) << host.dump();
        }
        const auto entries = engine->log().entries();
        const uint32_t clear = *engine->addressOf(c.slave, "comclrpage");
        size_t clears = 0;
        // A clear is a frame with command 3 whose bytes 4 to 6, highest first, hold the address of
        // "comclrpage".
        for (size_t i = before; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction == sim::Direction::Received && b.size() > 7 && b[3] == 3 &&
                (static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6]) == clear)
                ++clears;
        }
        // One clear at most: a failing poll must not make the step send it again.
        EXPECT_EQ(clears, c.clearSent ? 1u : 0u);
        if (c.maxMs > 0) {
            EXPECT_GE(host.now - began, c.minMs);
            EXPECT_LE(host.now - began, c.maxMs);
        }
        // The local net has to be released on the failing paths too, or later requests would find
        // it taken.
        EXPECT_FALSE(driver->localNetBusy());
    }
    // Without a clear value nothing is sent at all.
    useSlave(SlaveNormal, true);
    steps->setClearValue(std::nullopt);
    const size_t before = logSize();
    EXPECT_EQ(steps->clearPage(0, 0x10A0000, "x"), 1);
    EXPECT_EQ(flashTouches(before, SlaveNormal), 0u);
    // Nor in normal mode, where the clear value would save RAM instead.
    steps->setClearValue(TestClearValue);
    useSlave(SlaveNormal, false);
    EXPECT_EQ(steps->clearPage(0, 0x10A0000, "x"), 1);
    EXPECT_TRUE(host.printed("M7(0) is NOT in BOOT mode", FlashRed)) << host.dump();
    // "before" still dates from the first refusal, so this zero covers both attempts.
    EXPECT_EQ(flashTouches(before, SlaveNormal), 0u);
}

TEST_F(FlashStepsTest, WritePagesInBlocksWithBootChecks) {
    useSlave(SlaveNormal, true);
    const std::vector<uint16_t> words = testWords(1000, 5);
    size_t before = logSize();
    // 1000 words make 35 blocks of 28, which is 980, and a last one of 20.
    ASSERT_EQ(steps->writePages(0x10A0000, words.data(), 1000, false, true, 1, "x"), 0) << host.dump();
    EXPECT_EQ(steps->blockSize(), 28);
    auto entries = engine->log().entries();
    // 36 frames (35 of 28 words, one of 20); "bootst" read before blocks 8, 16, 24 and 32.
    const uint32_t bootst = *engine->addressOf(SlaveNormal, "bootst");
    std::vector<size_t> readsBefore;
    size_t blocks = 0;
    // Reads of "bootst" ahead of the first block belong to the preparation; they are ignored until
    // a write has been seen.
    bool afterClear = false;
    for (size_t i = before; i < entries.size(); ++i) {
        const auto& b = entries[i].bytes;
        if (entries[i].direction != sim::Direction::Received || b.size() < 7) continue;
        if (b[3] == 5) {
            ++blocks;
            afterClear = true;
            // The length byte covers 7 bytes besides the data, so a full block gives 63 and the
            // last one 47.
            EXPECT_EQ(b[1], 4u + 3u + 2u * (blocks == 36 ? 20u : 28u));
        }
        // Command 0 is a read. The number noted is that of the block still to come: a read after
        // seven blocks is recorded as 8.
        if (afterClear && b[3] == 0 && (static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6]) == bootst)
            readsBefore.push_back(blocks + 1);
    }
    EXPECT_EQ(blocks, 36u);
    EXPECT_EQ(readsBefore, (std::vector<size_t>{8, 16, 24, 32}));
    // Both sides of the first block boundary, 27 and 28, and the two ends of the data would show a
    // block written at the wrong offset. Word 1000, just past the data, must still be erased.
    for (uint32_t i : {0u, 27u, 28u, 999u})
        EXPECT_EQ(engine->flashWord(SlaveNormal, 0x10A0000, i), words[i]);
    EXPECT_EQ(engine->flashWord(SlaveNormal, 0x10A0000, 1000), 0xFFFF);

    // A first section outside the kind's pages is refused before any clear.
    writeText(kindFile(0, 1, "edb"), imageText({testWords(4, 1), "M7", {{0, 0x10B0000}}}));
    // Reading the image first gives the steps its section address, 0x10B0000, which writePages
    // then holds against the page range of the kind.
    ASSERT_EQ(steps->readImageFile(kindFile(0, 1, "edb"), "edb", true, 0x10000), 0);
    before = logSize();
    host.lines.clear();
    EXPECT_EQ(steps->writePages(0x10A0000, steps->image().words.data(), 4, false, true, 2, "x"), -1);
    EXPECT_TRUE(host.printed("addr=010b0000 is out of range  010a0000...010affff", FlashRed)) << host.dump();
    EXPECT_EQ(flashTouches(before, SlaveNormal), 0u);
}

TEST_F(FlashStepsTest, ChecksumCheckNeedsNoWriteErrors) {
    useSlave(SlaveNormal, true);
    const std::vector<uint16_t> words = testWords(100, 9);
    uint32_t sum = 0;
    for (uint16_t w : words)
        sum += w;
    ASSERT_EQ(steps->writePages(0x10A0000, words.data(), 100, false, true, 1, "x"), 0);
    // Here 1 means success and 0 failure, the reverse of writePages and clearPage.
    EXPECT_EQ(steps->verifyByChecksum(-1, sum, 100), 1) << host.dump();
    EXPECT_TRUE(host.printed("Loading ended successfully", FlashDarkBlue));
    // Equal sums but three write errors: the load failed.
    engine->write32(SlaveNormal, *engine->addressOf(SlaveNormal, "wrflerrs"), 3);
    host.lines.clear();
    EXPECT_EQ(steps->verifyByChecksum(-1, sum, 100), 0);
    EXPECT_TRUE(host.printed("Errors num: 3", FlashRed));
    EXPECT_TRUE(host.printed("Loading Fail !!! ", FlashRed));
    // A slave that left boot mode: 263.
    engine->setBoot(SlaveNormal, false);
    host.lines.clear();
    EXPECT_EQ(steps->verifyByChecksum(-1, sum, 100), 0);
    EXPECT_TRUE(host.printed("M7(0) is NOT in BOOT mode", FlashRed)) << host.dump();
}

TEST_F(FlashStepsTest, ProtectionPreconditions) {
    struct Case {
        const char* name;
        int slave;
        bool boot;
        int result;
        const char* text;
    };
    // Each refusal has its own code and text. The second and fourth rows use the same slave, so
    // boot mode alone decides between them, while the EtherCAT slave is refused even in boot mode.
    const Case cases[] = {
        {"no flash command", SlavePlain, true, -1, "protect Error: Slave 9 not support flash protection"},
        {"normal mode", SlaveNormal, false, -2, "protect Error: Slave 0 should be in boot mode"},
        {"EtherCAT interface", SlaveEcat, true, -3,
         "Not allowed for slave support Ethercat ( FLG1 conflict)"},
        {"allowed", SlaveNormal, true, 0, "protect page 10a0000: process pass ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSlave(c.slave, c.boot);
        const size_t before = logSize();
        std::string text;
        EXPECT_EQ(steps->protectPage(0x10A0000, &text), c.result);
        EXPECT_EQ(text, c.text);
        // A refusal has to come before any frame with command 1 reaches the slave.
        if (c.result != 0) {
            EXPECT_EQ(countRequests(engine->log().entries(), before, 1, c.slave), 0u);
        }
    }
    // The id and the table come from the boot firmware's variables.
    uint32_t device = 0, maker = 0;
    std::string text;
    // The last row of the loop left SlaveNormal selected in boot mode, and the calls from here on
    // rely on that.
    EXPECT_EQ(steps->readFlashId(device, maker, &text), 0);
    EXPECT_EQ(text, "Device id: 227e , Manufacture id: 1");
    // The table holds one word per page of the database (the page's start
    // while it is protected): this slave lists page0 only.
    const uint32_t page0 = loadKindRow(7, LoadKindBdp)->start;
    uint32_t table[8] = {};
    EXPECT_EQ(steps->readProtectionTable(table, 8, &text), 0) << text;
    // The entry is 0 while the page is unprotected and turns into the page's start address once
    // protectPage has run.
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(steps->protectPage(page0, &text), 0) << text;
    EXPECT_EQ(steps->readProtectionTable(table, 8, &text), 0) << text;
    EXPECT_EQ(table[0], page0);
    // No page is passed here, unlike with protectPage.
    EXPECT_EQ(steps->unprotectPage(&text), 0);
    EXPECT_EQ(text, "Unprotect process pass ok");
    // An EtherCAT slave may still read its id.
    useSlave(SlaveEcat, true);
    // The EtherCAT refusal belongs to protecting a page; reading the id does not share it.
    EXPECT_EQ(steps->readFlashId(device, maker, &text), 0) << text;
}
