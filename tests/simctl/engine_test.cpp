// What the slaves answer to each command, through the in-process link.
#include <gtest/gtest.h>

#include "raw_client.h"
#include "test_network.h"
#include "tools/simctl/poke_option.h"

using namespace simtest;
using sim::Bytes;

namespace {

// Each test gets a fresh engine, so memory, clocks and task numbers start anew. The client works
// on the engine and must stay declared after it.
class EngineTest : public ::testing::Test {
  protected:
    // Bodies are written with 0 as their second byte; sealed() puts the length there and the
    // checksum at the end.
    Bytes ask(const Bytes& body) { return client_.exchange(sealed(body)); }
    sim::SimEngine engine_{testNetwork()};
    InProcClient client_{engine_, false};
};

TEST_F(EngineTest, ReadsAndWritesByCommand) {
    // Element 1 is set to a negative 16-bit value before the table runs: its single read must give
    // FFFFFFFE, and the block read returns the bare FE FF.
    engine_.write32(3, Arr16Addr + 1, 0xFFFE);
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    };
    // The cases share one engine and run in order, so a later one may read what an earlier one
    // wrote: the block read expects the 1 and 2 of the block write before it. Moving or removing a
    // case can break those after it.
    const Case cases[] = {
        {"float variable keeps its bits",
         {0xAA, 0, 3, 0x00, 0x00, 0x10, 0x00},
         sealed({0xAA, 0, 3, 0x80, 0x3F, 0, 0})},
        {"16-bit element sign-extended",
         {0xAA, 0, 3, 0x00, 0x10, 0x00, 0x01},
         sealed({0xAA, 0, 3, 0xFF, 0xFF, 0xFE, 0xFF})},
        {"64-bit write",
         {0xAA, 0, 3, 0x0F, 0x04, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x02, 0x00},
         sealed({0xAA, 0, 3, 0})},
        {"64-bit read little-endian",
         {0xAA, 0, 3, 0x0E, 0x04, 0x00, 0x00},
         sealed({0xAA, 0, 3, 0x78, 0x56, 0x34, 0x12, 0x02, 0x00, 0x00, 0x00})},
        {"block write 16-bit",
         {0xAA, 0, 3, 0x0B, 0x10, 0x00, 0x02, 0x01, 0x00, 0x02, 0x00},
         sealed({0xAA, 0, 3, 0})},
        {"block read 16-bit",
         {0xAA, 0, 3, 0x0A, 0x10, 0x00, 0x01, 6},
         sealed({0xAA, 0, 3, 0xFE, 0xFF, 0x01, 0x00, 0x02, 0x00})},
        {"mixed sizes little-endian",
         {0xAA, 0, 3, 0x10, 0x00, 0x12, 0x34, 0x10, 0x00, 0x02},
         sealed({0xAA, 0, 3, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00})},
        {"run unknown function", {0xAA, 0, 3, 0x07, 0x00, 0x40, 0x00}, sealed({0xAA, 0, 3, 0xFF})},
        {"array run writes then runs",
         {0xAA, 0, 3, 0x07, 0x10, 0x00, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00, 0x30, 0x00},
         sealed({0xAA, 0, 3, 0x01})},
        {"state words of a slave without them",
         {0xAA, 0, 4, 0x11, 0x00, 0x10},
         sealed({0xAA, 0, 4, sim::ErrorNoStateWords})},
        {"empty FIFO", {0xAA, 0, 3, 0x08}, sealed({0xAA, 0, 3, sim::FifoStatusEmpty})},
        {"read-and-write reads first, little-endian",
         {0xAA, 0, 3, 0x12, 0x00, 0x12, 0x34, 4, 0x10, 0x00, 0x02, 0x09, 0x00, 0x0A, 0x00},
         sealed({0xAA, 0, 3, 0x78, 0x56, 0x34, 0x12})},
        {"read-and-write outside the internal memory",
         {0xAA, 0, 3, 0x12, 0xFF, 0xFF, 0xF0, 0, 0x00, 0x12, 0x34},
         sealed({0xAA, 0, 3, sim::ErrorNotInternalMemory})},
    };
    // In a frame a 32-bit value travels high half first, each half low byte first: 34 12 78 56 is
    // 0x12345678. The little-endian cases return the same value as 78 56 34 12.
    client_.exchange(sealed({0xAA, 0, 3, 0x01, 0x00, 0x12, 0x34, 0x34, 0x12, 0x78, 0x56}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask(c.request), c.answer);
    }
    // The first two elements come from the array run. The last two come from the read-and-write,
    // which replaced the 1 and 2 of the block write.
    EXPECT_EQ(engine_.read32(3, Arr16Addr), 5u);
    EXPECT_EQ(engine_.read32(3, Arr16Addr + 1), 6u);
    EXPECT_EQ(engine_.read32(3, Arr16Addr + 2), 9u);
    EXPECT_EQ(engine_.read32(3, Arr16Addr + 3), 10u);
}

TEST_F(EngineTest, ListReadCarriesAWrappingClockStamp) {
    engine_.write32(3, AccAddr, 0x11223344);
    // The clock moves on by its step before it is stamped: 65531 + 4 gives the FF FF expected
    // first.
    engine_.setClock(3, 65535 - 4, 4);
    // Two values: 16-bit stamp (65535 + 4 wraps to 3).
    EXPECT_EQ(ask({0xAA, 0, 3, 0x09, 0x00, 0x12, 0x34, 0x00, 0x12, 0x34}),
              sealed({0xAA, 0, 3, 0xFF, 0xFF, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33}));
    // Byte 3 is the low byte of the stamp. A single address gets the next stamp as well, so the
    // clock advances per request and not per value.
    EXPECT_EQ(ask({0xAA, 0, 3, 0x09, 0x00, 0x12, 0x34})[3], 0x03);
    engine_.setClock(3, 0xFFFFFF - 3, 3);
    // Three values: 24-bit stamp (0xFFFFFF + 3 wraps to 2).
    const Bytes three = ask({0xAA, 0, 3, 0x09, 0x00, 0x12, 0x34, 0x00, 0x12, 0x34, 0x00, 0x12, 0x34});
    // 19 bytes are three of header, three of stamp, three values of four bytes and the checksum.
    ASSERT_EQ(three.size(), 19u);
    EXPECT_EQ(Bytes(three.begin() + 3, three.begin() + 6), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ask({0xAA, 0, 3, 0x09, 0x00, 0x12, 0x34, 0x00, 0x12, 0x34, 0x00, 0x12, 0x34})[3], 0x02);
}

TEST_F(EngineTest, BootBitAndBootStatus) {
    engine_.setBoot(3, true);
    // 0x43 is slave 3 with bit 6 set, the boot mark in an answer. The boot status word reads as
    // 0xB00B0055, high half first.
    EXPECT_EQ(ask({0xAA, 0, 3, 0x00, 0x00, 0x20, 0x00}), sealed({0xAA, 0, 0x43, 0x0B, 0xB0, 0x55, 0x00}));
    engine_.setBoot(3, false);
    // Leaving boot mode must clear both the mark in the slave byte and the status word.
    EXPECT_EQ(ask({0xAA, 0, 3, 0x00, 0x00, 0x20, 0x00}), sealed({0xAA, 0, 0x03, 0, 0, 0, 0}));
}

TEST_F(EngineTest, RunCounterBitsAndTaskNumbers) {
    // Bits 5-7 of the slave byte carry the run counter; the slave still answers as slave 3.
    EXPECT_EQ(ask({0xAA, 0, 0x23, 0x07, 0x00, 0x30, 0x00}), sealed({0xAA, 0, 0x03, 0x01}));
    // In a request 0x43 means counter 2 for slave 3, although in an answer bit 6 is the boot mark.
    // The last byte is the task number, not an echo of the counter: the array run above sends
    // counter 0 and gets 1.
    EXPECT_EQ(ask({0xAA, 0, 0x43, 0x07, 0x00, 0x30, 0x00}), sealed({0xAA, 0, 0x03, 0x02}));
}

TEST_F(EngineTest, WordAddressedCoreSpansWords) {
    // Core type 12: a 32-bit value takes two 16-bit units, low half first.
    ask({0xAA, 0, 5, 0x01, 0x00, 0x01, 0x00, 0x34, 0x12, 0x78, 0x56});
    EXPECT_EQ(engine_.read32(5, 0x100), 0x12345678u);
    // Reading from the odd unit 0x101 takes units 0x101 and 0x102: the low half is 0x1234, the
    // upper part of the value just written, and the high half is the untouched 0.
    EXPECT_EQ(ask({0xAA, 0, 5, 0x00, 0x00, 0x01, 0x01}), sealed({0xAA, 0, 5, 0x00, 0x00, 0x34, 0x12}));
    // Its 64-bit region is read in blocks as 32-bit halves two units apart.
    ask({0xAA, 0, 5, 0x0F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00});
    // The value written is 0x0000000300000002, so its low half 2 comes first in the block and its
    // high half 3 second.
    EXPECT_EQ(ask({0xAA, 0, 5, 0x0A, 0x80, 0x00, 0x00, 8}), sealed({0xAA, 0, 5, 0, 0, 2, 0, 0, 0, 3, 0}));
}

TEST_F(EngineTest, LogRecordsFramesJunkAndSilence) {
    const Bytes bad = [] {
        Bytes b = sealed({0xAA, 0, 3, 0x00, 0, 0, 0});
        // Inverting the checksum guarantees a wrong one whatever the right value is.
        b.back() = static_cast<uint8_t>(~b.back());
        return b;
    }();
    client_.send(bad);
    // This goes out with send() because no answer follows; ask() would wait for one.
    client_.send(sealed({0xAA, 0, 3, 0x18, 0x01, 0x00}));
    EXPECT_EQ(ask({0xAA, 0, 3, 0xFF, 0, 0, 0}), sealed({0xAA, 0, 3}));
    const auto& log = engine_.log();
    ASSERT_TRUE(log.waitFor([](const auto& e) { return e.size() >= 4; }, RawClient::Deadline));
    const auto entries = log.entries();
    // The four are the junk, the GUI-alive signal, the ping and the ping's answer.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].direction, sim::Direction::Junk);
    EXPECT_EQ(entries[0].bytes, bad);
    EXPECT_EQ(log.countReceived(sim::CmdGuiAlive), 1u);
    EXPECT_EQ(log.countSent(), 1u); // the GUI-alive signal got no answer
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(entries[i - 1].time, entries[i].time);

    // The program's log file takes the entries out as it writes them; with
    // no file it keeps none.
    auto& owned = engine_.log();
    // take() hands the entries over and empties the log, so the next exchange counts from zero:
    // one request and one answer.
    EXPECT_EQ(owned.take().size(), 4u);
    EXPECT_TRUE(owned.entries().empty());
    EXPECT_EQ(ask({0xAA, 0, 3, 0xFF, 0, 0, 0}), sealed({0xAA, 0, 3}));
    ASSERT_TRUE(log.waitFor([](const auto& e) { return e.size() >= 2; }, RawClient::Deadline));
    EXPECT_EQ(owned.take().size(), 2u);
    owned.setKeeping(false);
    // Requests must still be answered when nothing is kept; only the record is dropped.
    EXPECT_EQ(ask({0xAA, 0, 3, 0xFF, 0, 0, 0}), sealed({0xAA, 0, 3}));
    EXPECT_TRUE(owned.entries().empty());
}

// The frame path logs under the log's lock: a long log must not make an entry
// dearer, which it would if growing moved the entries already there.
TEST(FrameLogTest, EntriesStayInPlaceAsTheLogGrows) {
    sim::FrameLog log;
    const Bytes first = sealed({0xAA, 0, 3, 0x08});
    log.add(sim::Direction::Received, first);
    const sim::LogEntry* where = nullptr;
    // The predicate is given the log's own entries, so the address it notes is that of the stored
    // entry. It returns true at once, which is why a wait of 0 ms is enough.
    auto firstEntry = [&](const sim::LogEntries& e) {
        where = &e.front();
        return true;
    };
    ASSERT_TRUE(log.waitFor(firstEntry, std::chrono::milliseconds(0)));
    const sim::LogEntry* before = where;
    const Bytes answer(60, 0x55);
    // This is far more than a container could hold without growing many times; one that
    // reallocates, such as a vector, would have moved the first entry.
    constexpr size_t Frames = 200000;
    for (size_t i = 1; i < Frames; ++i)
        log.add(sim::Direction::Sent, answer);
    ASSERT_TRUE(log.waitFor(firstEntry, std::chrono::milliseconds(0)));
    // Only the address is compared with the earlier one; the content is checked below.
    EXPECT_EQ(where, before);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), Frames);
    EXPECT_EQ(entries.front().bytes, first);
    EXPECT_EQ(log.countSent(), Frames - 1);
}

TEST_F(EngineTest, HandsBackNothingForWhatIsNoWholeFrame) {
    const Bytes good = sealed({0xAA, 0, 3, 0xFF});
    Bytes badSum = good;
    badSum.back() ^= 0xFF;
    Bytes longL = good;
    longL[1] = 200;
    // The checksum is worked out again for the false length, so that the frame is refused for its
    // length of 200 and not for a bad sum.
    longL.back() = sim::frameSum(std::span(longL).first(longL.size() - 1));
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"empty", {}},
        {"start byte only", {0xAA}},
        {"no command", {0xAA, 3, 3}},
        {"bad sum", badSum},
        {"length past the end", longL},
        {"bytes after the sum", trailing},
        // 255 bytes of 16-bit elements would need a length byte of 258.
        {"block read longer than a frame", sealed({0xAA, 0, 3, 0x0A, 0x10, 0x00, 0x01, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(engine_.handleRequest(c.frame, false).has_value());
    }
    // The unchanged frame is answered, which shows that the refusals above come from what was
    // altered in it.
    EXPECT_TRUE(engine_.handleRequest(good, false).has_value());
}

TEST(FrameTest, WordOrderAndScanner) {
    Bytes b;
    sim::put32Frame(b, 0x12345678);
    EXPECT_EQ(b, (Bytes{0x34, 0x12, 0x78, 0x56}));
    EXPECT_EQ(sim::get32Frame(b), 0x12345678u);
    struct Case {
        const char* name;
        Bytes bytes;
        sim::Scan want;
    };
    // The length byte counts everything before the checksum, so the partial frame promises 7 bytes
    // and has 3. In "L too small" the last byte B0 is AA + 03 + 03: the sum fits, and the length
    // alone makes it invalid.
    const Case cases[] = {
        {"valid", sealed({0xAA, 0, 3, 0xFF, 0, 0, 0}), sim::Scan::Valid},
        {"partial", {0xAA, 0x07, 0x03}, sim::Scan::NeedMore},
        {"start without bit 7", sealed({0x2A, 0, 3, 0xFF, 0, 0, 0}), sim::Scan::Invalid},
        {"L too small", {0xAA, 0x03, 0x03, 0xB0}, sim::Scan::Invalid},
        {"bad sum", {0xAA, 0x04, 0x03, 0x00, 0x00}, sim::Scan::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t len = 0;
        EXPECT_EQ(sim::scanRequest(c.bytes, len), c.want);
    }
}

} // namespace

TEST(SimPokeOption, ParsesSlaveAddressAndWords) {
    struct Case {
        const char* text;
        bool ok;
        int slave;
        uint32_t address;
        std::vector<uint32_t> words;
    };
    // The address is hexadecimal with or without 0x. 10000000 is refused as too large, and so is a
    // word beyond 32 bits; -1 is refused and not wrapped to FFFFFFFF.
    const Case cases[] = {
        {"0:10AFF00=0x1234,5,0xffffffff", true, 0, 0x10AFF00, {0x1234, 5, 0xFFFFFFFF}},
        {"31:0x2000=7", true, 31, 0x2000, {7}},
        {"32:2000=7", false, 0, 0, {}},
        {"0:2000=", false, 0, 0, {}},
        {"0:2000=1,,2", false, 0, 0, {}},
        {"0:2000=-1", false, 0, 0, {}},
        {"0:2000=0x100000000", false, 0, 0, {}},
        {"0:10000000=1", false, 0, 0, {}},
        {"0:zz=1", false, 0, 0, {}},
        {"2000=1", false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Slave starts at -1, so the case for slave 0 passes only if the parser really stores it.
        int slave = -1;
        uint32_t address = 0;
        std::vector<uint32_t> words;
        ASSERT_EQ(sim::parsePokeOption(c.text, slave, address, words), c.ok);
        // After a refusal the outputs are not looked at, so this test promises nothing about what
        // they hold then.
        if (!c.ok) continue;
        EXPECT_EQ(slave, c.slave);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(words, c.words);
    }
}
