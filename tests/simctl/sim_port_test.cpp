// A connection's answers to requests that arrive together: one write, in
// order, byte for byte, and nothing queued earlier overtaken.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "raw_client.h"
#include "test_network.h"
#include "tools/simctl/sim_port.h"

using namespace simtest;
using sim::Bytes;
using sim::Direction;

// Named: the folder's tests compile as one file, next to others' constants.
namespace simporttest {

const Bytes Ping3 = sealed({0xAA, 0, 0x03, 0xFF, 0, 0, 0});
const Bytes Ping3Answer = sealed({0xAA, 0, 0x03});
const Bytes Ping4 = sealed({0xAA, 0, 0x04, 0xFF, 0, 0, 0});
const Bytes Ping4Answer = sealed({0xAA, 0, 0x04});
const Bytes ReadAcc = sealed({0xAA, 0, 0x03, 0x00, 0x00, 0x12, 0x34});
// Spelled out in full: 0x0B counts the 11 bytes before the sum, which add up to 0x213, so the last
// byte is 0x13. Bytes 4 to 6 are AccAddr, high byte first.
const Bytes WriteAcc = {0xAA, 0x0B, 0x03, 0x01, 0x00, 0x12, 0x34, 0x34, 0x12, 0x78, 0x56, 0x13};
const Bytes WriteOk = {0xAA, 0x04, 0x03, 0x00, 0xB1};
const Bytes Unanswered = sealed({0xAA, 0, 0x09, 0x00, 0x00, 0x12, 0x34}); // no such slave

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The writes a port makes, from whichever thread makes them.
struct Wire {
    // Guards the list below, since a delayed answer can be written while the test's own thread
    // goes on.
    std::mutex mutex;
    std::vector<Bytes> writes;
    // The returned function holds this object's address, so a Wire is declared before its port and
    // outlives it. Each call adds one element, which keeps the borders between writes visible to
    // the tests.
    sim::SimPort::WriteFn fn() {
        return [this](std::span<const uint8_t> b) {
            std::lock_guard lock(mutex);
            writes.emplace_back(b.begin(), b.end());
            return true;
        };
    }
    // Hands out a copy made under the lock, so a comparison can't run into a write.
    std::vector<Bytes> taken() {
        std::lock_guard lock(mutex);
        return writes;
    }
};

std::vector<Bytes> sentFrames(sim::SimEngine& engine) {
    std::vector<Bytes> out;
    for (const auto& e : engine.log().entries())
        if (e.direction == Direction::Sent) out.push_back(e.bytes);
    return out;
}

TEST(SimPortTest, RequestsFedTogetherAreAnsweredInOneWrite) {
    struct Case {
        const char* name;
        bool slave4Heard;
        Bytes written;
    };
    const Case cases[] = {
        {"all heard", true, joined({Ping3Answer, Ping4Answer, WriteOk, Ping3Answer})},
        {"slave 4 at another rate", false, joined({Ping3Answer, WriteOk, Ping3Answer})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimEngine engine{testNetwork()};
        Wire wire;
        const bool heard4 = c.slave4Heard;
        // Byte 2 carries the slave number; its low five bits are compared, so 0x04 is turned away
        // in the second case and 0x03 passes.
        sim::SimPort port(engine, false, wire.fn(), true,
                          [heard4](std::span<const uint8_t> b) { return heard4 || (b[2] & 0x1F) != 4; });
        // Five requests give four answers, 4 + 4 + 5 + 4 = 17 bytes, or 13 without slave 4. The
        // silent request in the middle must neither split the write nor leave a gap.
        port.feed(joined({Ping3, Ping4, Unanswered, WriteAcc, Ping3}));
        EXPECT_EQ(wire.taken(), std::vector<Bytes>{c.written});
        // The log keeps each frame, heard or not.
        EXPECT_EQ(sentFrames(engine), (std::vector<Bytes>{Ping3Answer, Ping4Answer, WriteOk, Ping3Answer}));
        port.stop();
    }
}

TEST(SimPortTest, AnswerAfterALateOneWaitsForItOnHalfDuplex) {
    sim::SimEngine engine{testNetwork()};
    // The next write to slave 3 is answered 30 ms late, once.
    engine.addFault({3, sim::CmdWrite, sim::FaultKind::LateAnswer, 30, 1});
    Wire wire;
    sim::SimPort port(engine, true, wire.fn(), true);
    port.feed(joined({Ping3, WriteAcc, ReadAcc}));
    // The late answer is still outstanding when the feed ends, so the test waits for the third
    // sent frame before comparing.
    ASSERT_TRUE(engine.log().waitFor(
        [](const sim::LogEntries& log) {
            return std::count_if(log.begin(), log.end(),
                                 [](const auto& e) { return e.direction == Direction::Sent; }) == 3;
        },
        RawClient::Deadline));
    // The read sees the value just written, 0x12345678: high word first, low byte first within
    // each word.
    const Bytes readAnswer = sealed({0xAA, 0, 0x03, 0x34, 0x12, 0x78, 0x56});
    EXPECT_EQ(sentFrames(engine), (std::vector<Bytes>{Ping3Answer, WriteOk, readAnswer}));
    // The delay breaks the batch: three writes, with the read's answer held behind the late one.
    EXPECT_EQ(wire.taken(), (std::vector<Bytes>{Ping3Answer, WriteOk, readAnswer}));
    port.stop();
}

} // namespace simporttest
