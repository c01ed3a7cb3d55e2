#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "comm/socket_terminal_core.h"

namespace {

struct RingTestOut : TermOutput {
    void printLine(const char* text, uint32_t colour, int) override { lines.push_back({text, colour}); }
    std::vector<std::pair<std::string, uint32_t>> lines;
};

std::vector<uint8_t> ringFrame(uint8_t l, uint8_t fill) {
    std::vector<uint8_t> f(static_cast<size_t>(l) + 1, fill);
    f[0] = 0xAA;
    f[1] = l;
    return f;
}

TEST(SocketRing, FrameAcrossTheWrapComesWhole) {
    // High-water mark at 100: a write ending beyond it wraps the ring.
    SocketRing ring(SocketRingFree + 100);
    uint8_t buf[SocketRingFrameMax];
    plat::Event ev;
    const auto filler = ringFrame(94, 1); // 95 bytes
    ASSERT_TRUE(ring.feed(filler));
    ASSERT_EQ(ring.getFrame(buf, &ev), FrameReady);
    const auto f = ringFrame(9, 7); // 10 bytes: 7 before the wrap, 3 after
    ASSERT_TRUE(ring.feed(std::span<const uint8_t>(f).first(7)));
    ASSERT_TRUE(ring.feed(std::span<const uint8_t>(f).subspan(7)));
    ASSERT_EQ(ring.getFrame(buf, &ev), FrameReady);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), f);
    EXPECT_EQ(ring.used(), 0);
}

TEST(SocketRing, WaitingReaderIsWokenOnlyByTheWholeFrame) {
    SocketRing ring(SocketRingFree * 2);
    uint8_t buf[SocketRingFrameMax] = {};
    plat::Event ev(true, true);
    ASSERT_EQ(ring.getFrame(buf, &ev), FramePending);
    EXPECT_FALSE(ev.isSet());        // reset for the wait
    const auto f = ringFrame(20, 3); // L + 1 = 21 bytes
    for (size_t i = 0; i < f.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(ev.isSet());
        ASSERT_TRUE(ring.feed(std::span<const uint8_t>(f).subspan(i, 1)));
    }
    EXPECT_TRUE(ev.isSet());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 21), f);
    EXPECT_EQ(ring.used(), 0);
}

// Takes frames for a waiting reader; declines those of the length `decline`;
// a call can be held until released.
struct RingTestHandler : SocketFrameHandler {
    bool takeRingFrame(std::span<const uint8_t> frame) override {
        threads.push_back(std::this_thread::get_id());
        if (hold.load()) {
            entered.set();
            release.wait(-1);
        }
        if (frame.size() == decline) return false;
        frames.emplace_back(frame.begin(), frame.end());
        return true;
    }
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::thread::id> threads;
    size_t decline = 0;
    std::atomic<bool> hold{false};
    plat::Event entered, release;
};

TEST(SocketRing, HandlerTakesEachWholeFrameOnTheFeedingThreadWhileTheReaderWaits) {
    SocketRing ring(SocketRingFree * 2);
    uint8_t buf[SocketRingFrameMax] = {};
    plat::Event ev;
    RingTestHandler handler;
    handler.decline = 6;
    ASSERT_EQ(ring.getFrame(buf, &ev, &handler), FramePending);
    // Two frames and the start of a third in one piece: both go to the
    // handler in order, the reader sleeps on; the third once it is whole.
    const auto a = ringFrame(9, 1), b = ringFrame(4, 2), c = ringFrame(12, 3);
    std::vector<uint8_t> bytes(a);
    bytes.insert(bytes.end(), b.begin(), b.end());
    bytes.insert(bytes.end(), c.begin(), c.begin() + 5);
    ASSERT_TRUE(ring.feed(bytes));
    ASSERT_TRUE(ring.feed(std::span<const uint8_t>(c).subspan(5)));
    EXPECT_EQ(handler.frames, (std::vector<std::vector<uint8_t>>{a, b, c}));
    for (const auto& id : handler.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(ev.isSet());
    EXPECT_EQ(ring.used(), 0);
    // A frame the handler declines is the reader's: copied, event set, the
    // reader no longer noted (the next frame waits in the ring).
    const auto d = ringFrame(5, 4), e = ringFrame(7, 5);
    std::vector<uint8_t> de(d);
    de.insert(de.end(), e.begin(), e.end());
    ASSERT_TRUE(ring.feed(de));
    EXPECT_TRUE(ev.isSet());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + d.size()), d);
    EXPECT_FALSE(ring.cancelReader(&ev));
    EXPECT_EQ(ring.used(), static_cast<int>(e.size()));
    EXPECT_EQ(ring.getFrame(buf, &ev, &handler), FrameReady);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + e.size()), e);
}

TEST(SocketRing, CancellingWaitsForAHandlerCallUnderWay) {
    SocketRing ring(SocketRingFree * 2);
    uint8_t buf[SocketRingFrameMax] = {};
    plat::Event ev;
    RingTestHandler handler;
    handler.hold.store(true);
    ASSERT_EQ(ring.getFrame(buf, &ev, &handler), FramePending);
    std::thread feeder([&] { ring.feed(ringFrame(9, 1)); });
    ASSERT_EQ(handler.entered.wait(20000), plat::WaitResult::Signalled);
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        EXPECT_TRUE(ring.cancelReader(&ev, true));
        cancelled.store(true);
    });
    // The canceller is held while the call runs; nothing after it reaches
    // the handler once it is through.
    std::this_thread::yield();
    EXPECT_FALSE(cancelled.load());
    handler.release.set();
    canceller.join();
    feeder.join();
    EXPECT_TRUE(cancelled.load());
    ASSERT_EQ(handler.frames.size(), 1u);
    handler.hold.store(false);
    ASSERT_TRUE(ring.feed(ringFrame(4, 2)));
    EXPECT_EQ(handler.frames.size(), 1u);
    EXPECT_EQ(ring.used(), 5);
}

TEST(SocketTerminalCore, OverflowEmptiesTheRingAndHexDumpModeKeepsNothing) {
    RingTestOut out;
    SocketTerminalCore term(SocketRingFree + 100, out);
    const std::vector<uint8_t> chunk(90, 0xAA);
    term.onSocketData(chunk);
    term.onSocketData(chunk); // wraps the write position
    term.onSocketData(chunk); // would reach the read position
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].first, "### recived overflow ###");
    EXPECT_EQ(out.lines[0].second, TermRed);
    EXPECT_EQ(term.ring().used(), 0);

    term.setDisplayMode(DisplayHexDump);
    const std::vector<uint8_t> bytes{0xAA, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    term.onSocketData(bytes);
    uint8_t buf[SocketRingFrameMax];
    plat::Event ev;
    EXPECT_EQ(term.getFrame(buf, &ev), FrameNotRing);
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[1].first, "aa 04 01 02 03 04 05 06   07 08 09 0a 0b 0c 0d 0e ");
    EXPECT_EQ(out.lines[2].first, "0f 10 ");
    EXPECT_EQ(term.ring().used(), 0);
}

} // namespace

namespace {

// The length a reader takes from each frame it got must be the bytes it got:
// a frame with length byte 0 comes with its two header bytes (one byte
// would leave the reader the length byte of the frame before), and frames
// of a marked start byte end one byte early.
TEST(SocketRing, EveryFrameCarriesTheLengthItWasTakenWith) {
    SocketRing ring(SocketRingFree * 2);
    ring.setMarkedFrames(0x3C, -1);
    uint8_t buf[SocketRingFrameMax];
    plat::Event ev;
    const std::vector<uint8_t> bytes = {0xAA, 7, 1, 2, 3, 4, 5, 6, 0xAA, 0, 0x3C, 5, 1, 2, 3, 0xAA, 3, 9, 9};
    ASSERT_TRUE(ring.feed(bytes));
    const size_t lengths[] = {8, 2, 5, 4};
    size_t at = 0;
    for (size_t want : lengths) {
        SCOPED_TRACE(at);
        ASSERT_EQ(ring.getFrame(buf, &ev), FrameReady);
        EXPECT_EQ(static_cast<size_t>(ring.frameLength(buf)), want);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + want),
                  std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                       bytes.begin() + static_cast<long>(at + want)));
        at += want;
    }
    EXPECT_EQ(ring.used(), 0);
}

} // namespace
