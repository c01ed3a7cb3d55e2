// The mailbox rings and the cyclic exchange.
#include <gtest/gtest.h>

#include "comm/ecat_internal.h"
#include "comm/frames.h"
#include "ecat_support.h"
#include "tools/simctl/sim_frame.h"

using namespace ecattest;

class EcatRings : public EcatWireTest {};
INSTANTIATE_TEST_SUITE_P(InProcess, EcatRings, ::testing::Values(EcatWire::InProcess), ecatWireName);
INSTANTIATE_TEST_SUITE_P(EcatVeth, EcatRings, ::testing::Values(EcatWire::Veth), ecatWireName);

namespace {

// The datagrams of the frames sent, as {command, index, ADO, length}.
struct RingSent {
    uint8_t command;
    uint8_t index;
    uint16_t ado;
    uint16_t length;
    size_t frame;
};

class RingRecorder {
  public:
    ~RingRecorder() { io_.setObserver({}); }
    // With a clock, each frame is stamped with its time.
    explicit RingRecorder(TapIo& io, const ReadClock* clock = nullptr) : io_(io), clock_(clock) {
        io.setObserver([this](std::span<const uint8_t> f) { record(f); });
    }
    RingRecorder(TapIo& io, const ReadClock& clock) : RingRecorder(io, &clock) {}
    std::vector<RingSent> seen() {
        std::lock_guard g(mutex_);
        return seen_;
    }
    std::vector<std::vector<uint8_t>> raw() {
        std::lock_guard g(mutex_);
        return raw_;
    }
    std::vector<int64_t> stamps() {
        std::lock_guard g(mutex_);
        return stamps_;
    }
    // The frames from the `first`th on.
    std::vector<std::vector<uint8_t>> rawFrom(size_t first) {
        std::lock_guard g(mutex_);
        return {raw_.begin() + static_cast<std::ptrdiff_t>(std::min(first, raw_.size())), raw_.end()};
    }
    // Interrupts `master`'s exchange from the `limit`th frame on: a test of
    // a master that sends without pause ends, and fails.
    void stopAfter(EtcMaster& master, size_t limit) {
        std::lock_guard g(mutex_);
        stopMaster_ = &master;
        limit_ = limit;
    }

  private:
    void record(std::span<const uint8_t> f) {
        ecat::ParsedTable t;
        const int n = ecat::parseDatagrams(f, t);
        std::lock_guard g(mutex_);
        for (int i = 0; i < n; ++i)
            seen_.push_back({static_cast<uint8_t>(t[i].command), static_cast<uint8_t>(t[i].index),
                             static_cast<uint16_t>(t[i].address), t[i].length, frames_});
        if (n > 0) {
            raw_.emplace_back(f.begin(), f.end());
            stamps_.push_back(clock_ != nullptr ? clock_->ms() : 0);
        }
        ++frames_;
        if (stopMaster_ != nullptr && raw_.size() >= limit_) stopMaster_->interrupt();
    }

    TapIo& io_;
    const ReadClock* clock_;
    std::mutex mutex_;
    std::vector<RingSent> seen_;
    std::vector<std::vector<uint8_t>> raw_;
    std::vector<int64_t> stamps_;
    size_t frames_ = 0;
    EtcMaster* stopMaster_ = nullptr;
    size_t limit_ = 0;
};

// Runs the exchange on the test's thread until `clock` has moved on by
// `span` (or the master is interrupted for good).
void runFor(EtcMaster& m, ReadClock& clock, int64_t span) {
    std::array<uint8_t, 256> buf{};
    const int64_t end = clock.ms() + span;
    for (int calls = 0; calls < 10000 && clock.ms() < end; ++calls)
        m.ExchangeCycle(buf.data(), static_cast<long>(end - clock.ms()));
}

// What the exchange hands out on the test's thread while `clock` moves on
// by `span` (or the calls run out): frames kept, other results counted.
struct Handed {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> others;
};
void collectFor(EtcMaster& m, ReadClock& clock, int64_t span, Handed& out, size_t untilFrames = SIZE_MAX) {
    std::array<uint8_t, 256> buf{};
    const int64_t end = clock.ms() + span;
    for (int calls = 0; calls < 1'000'000 && clock.ms() < end && out.frames.size() < untilFrames; ++calls) {
        const int rc = m.ExchangeCycle(buf.data(), static_cast<long>(end - clock.ms()));
        if (rc == EcatFrameOk)
            out.frames.emplace_back(buf.begin(), buf.begin() + buf[1] + 1);
        else if (rc != EcatTimeout && rc != EcatScanDone && rc != EcatIncomplete)
            out.others.push_back(rc);
    }
}

// Lets what the initialisation left on the line come back; the number of
// frames `rec` saw meanwhile.
size_t settle(EtcMaster& m, ReadClock& clock, RingRecorder& rec) {
    constexpr int64_t SettleMs = 50;
    rec.stopAfter(m, 500);
    runFor(m, clock, SettleMs);
    return rec.raw().size();
}

// The frames sent that are not status scans.
std::vector<std::vector<uint8_t>> pollsOf(const std::vector<std::vector<uint8_t>>& sent) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : sent)
        if (f[17] != ecat::IdxScan) out.push_back(f);
    return out;
}

// One 2-byte read of the transmit pointer per slave, and nothing else.
bool isPointerPoll(const std::vector<uint8_t>& frame, int slaves) {
    ecat::ParsedTable t;
    const int n = ecat::parseDatagrams(frame, t);
    for (int i = 0; i < n; ++i) {
        const ecat::Parsed& p = t[static_cast<size_t>(i)];
        if (p.command != ecat::Fprd || p.index != ecat::IdxRingPointer || p.length != 2 ||
            p.address != ecat::address(static_cast<uint16_t>(ecat::StationBase + i), EcatRegTxPointer))
            return false;
    }
    return n == slaves;
}

sim::Bytes ringFrame(uint8_t slave, size_t length, uint8_t fill) {
    sim::Bytes body(length - 1, fill);
    body[0] = 0x47;
    body[2] = slave;
    return sim::sealFrame(body);
}

// Brings slave 0's line to idle, then either right behind an idle poll (the
// next is a whole period away) or right behind a frame of the slave.
void goIdle(ChainRig& rig, ReadClock& clock, bool behindAFrame) {
    Handed got;
    // What the initialisation left is through, and its rounds.
    collectFor(*rig.master, clock, EcatRingActiveMs + 4 * EcatIdlePollMs, got);
    if (behindAFrame) {
        rig.chain.injectTx(0, ringFrame(0, 40, 1));
        collectFor(*rig.master, clock, EcatRingActiveMs, got, 1);
        ASSERT_EQ(got.frames.size(), 1u);
        return;
    }
    RingRecorder rec(*rig.io);
    std::array<uint8_t, 256> buf{};
    for (int i = 0; i < 100 && pollsOf(rec.raw()).empty(); ++i)
        rig.master->ExchangeCycle(buf.data(), 1);
    ASSERT_FALSE(pollsOf(rec.raw()).empty());
}

} // namespace

TEST_P(EcatRings, WrappedTransmitPointerIsReadInTwoPieces) {
    ChainRig rig(1, wire());
    rig.init();
    RingRecorder rec(*rig.io);
    // 1000 filler bytes move the read offset to 1000; a 64-byte frame then
    // wraps the slave's pointer to 40.
    // The slave makes room only once the read went through it: the answer
    // is back before the frame goes in.
    std::atomic<bool> readBack{false};
    rig.io->setAnswerLoss([&](std::span<const uint8_t> f) {
        ecat::ParsedTable t;
        const int n = ecat::parseDatagrams(f, t);
        for (int i = 0; i < n; ++i)
            if (t[i].index == 0 && static_cast<uint16_t>(t[i].address) == 0x1800 && t[i].length == 1000)
                readBack.store(true);
        return false;
    });
    rig.chain.injectTx(0, std::vector<uint8_t>(1000, 0));
    ASSERT_TRUE(comtestWait([&] { return readBack.load(); }));
    const auto frame = ringFrame(0, 64, 0x5A);
    rig.chain.injectTx(0, frame);
    ASSERT_TRUE(rig.waitFrames(1));
    EXPECT_EQ(rig.takeFrames()[0], frame);
    bool first = false;
    bool second = false;
    for (const auto& s : rec.seen()) {
        if (s.index == 0 && s.ado == 0x1BE8 && s.length == 24) first = true;
        if (s.index == 0 && s.ado == 0x1800 && s.length == 40) second = first;
    }
    EXPECT_TRUE(first && second) << [&] {
        std::string all;
        for (const auto& r : rec.seen())
            if (r.index == 0) all += ecat::format("%04x/%d ", r.ado, r.length);
        return all;
    }();
}

TEST_P(EcatRings, RequestAcrossTheReceiveRingEndIsWrittenInTwoPieces) {
    ChainRig rig(1, wire());
    rig.init();
    RingRecorder rec(*rig.io);
    std::vector<uint8_t> junk(900, 0);
    ASSERT_EQ(rig.master->WriteToSlave(junk.data(), junk.size(), 0), 0);
    std::vector<uint8_t> request(200);
    for (size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(rig.master->WriteToSlave(request.data(), request.size(), 0), 0);
    std::vector<RingSent> writes;
    for (const auto& s : rec.seen())
        if (s.index == 2) writes.push_back(s);
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[2].ado, 0x1F84);
    EXPECT_EQ(writes[2].length, 124);
    EXPECT_EQ(writes[3].ado, 0x1C00);
    EXPECT_EQ(writes[3].length, 76);
    EXPECT_EQ(writes[4].ado, 0x17F0);
    EXPECT_EQ(writes[2].frame, writes[4].frame);
    // Over a wire the frames arrive a little later.
    EXPECT_TRUE(comtestWait([&] {
        return rig.chain.memory(0, 0x17F0, 2) == std::vector<uint8_t>{0x4C, 0x1C};
    }));
    EXPECT_EQ(rig.chain.memory(0, 0x1F84, 124), std::vector<uint8_t>(request.begin(), request.begin() + 124));
    EXPECT_EQ(rig.chain.memory(0, 0x1C00, 76), std::vector<uint8_t>(request.begin() + 124, request.end()));
    // Refused: a slave the master does not have.
    EXPECT_EQ(rig.master->WriteToSlave(request.data(), 10, 1), -2);
}

TEST_P(EcatRings, ExtractionSkipsFillerAndReportsWrongSlaveIncompleteAndBadSum) {
    ChainRig rig(1, wire());
    rig.init();
    const auto good = ringFrame(0, 12, 1);
    auto bad = ringFrame(0, 12, 2);
    bad.back() ^= 0xFF;
    const auto wrong = ringFrame(5, 12, 3);
    const auto split = ringFrame(0, 20, 4);
    std::vector<uint8_t> bytes = {0, 0, 0};
    bytes.insert(bytes.end(), good.begin(), good.end());
    bytes.insert(bytes.end(), wrong.begin(), wrong.end());
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    rig.chain.injectTx(0, bytes);
    ASSERT_TRUE(rig.waitFrames(1));
    // Half a frame waits for the rest: incomplete, nothing consumed.
    rig.chain.injectTx(0, std::span<const uint8_t>(split).first(8));
    bool sawIncomplete = false;
    ASSERT_TRUE(comtestWait([&] {
        for (int r : rig.takeResults())
            if (r == EcatIncomplete) sawIncomplete = true;
        return sawIncomplete;
    }));
    rig.chain.injectTx(0, std::span<const uint8_t>(split).subspan(8));
    ASSERT_TRUE(rig.waitFrames(2));
    const auto frames = rig.takeFrames();
    EXPECT_EQ(frames[0], good);
    EXPECT_EQ(frames[1], split);
}

TEST_P(EcatRings, WrongSlaveAndBadSumResults) {
    ChainRig rig(1, wire());
    rig.init();
    auto bad = ringFrame(0, 12, 2);
    bad.back() ^= 0xFF;
    const auto wrong = ringFrame(5, 12, 3);
    rig.stopExchange();
    rig.chain.injectTx(0, wrong);
    rig.chain.injectTx(0, bad);
    std::array<uint8_t, 256> buf{};
    std::vector<int> seen;
    EXPECT_TRUE(comtestWait(
        [&] {
            if (const int rc = rig.master->ExchangeCycle(buf.data(), 2); rc != EcatTimeout)
                seen.push_back(rc);
            return seen.size() >= 2;
        },
        std::chrono::milliseconds(30000)));
    EXPECT_EQ(seen, (std::vector<int>{EcatWrongSlave, EcatBadSum}));
}

// An idle line is polled once per idle period, each poll one frame of a
// pointer read per slave and nothing in between: the exchange sleeps until
// the next poll instead of reading the line without pause.
TEST_P(EcatRings, IdleLineIsPolledOncePerIdlePeriod) {
    ReadClock clock;
    ChainRig rig(3, true, clock.fn(), wire());
    clock.drive(*rig.io);
    rig.init();
    rig.stopExchange();
    RingRecorder rec(*rig.io, clock);
    const size_t settled = settle(*rig.master, clock, rec);
    constexpr int Periods = 20;
    rec.stopAfter(*rig.master, settled + 3 * Periods);
    const uint64_t reads0 = rig.io->emptyReads() + rig.io->framesRead();
    runFor(*rig.master, clock, Periods * EcatIdlePollMs);
    const uint64_t reads = rig.io->emptyReads() + rig.io->framesRead() - reads0;
    const auto polls = pollsOf(rec.rawFrom(settled));
    EXPECT_GE(polls.size(), static_cast<size_t>(Periods - 1));
    EXPECT_LE(polls.size(), static_cast<size_t>(Periods + 1));
    for (const auto& f : polls)
        EXPECT_TRUE(isPointerPoll(f, 3)) << datagramCount(f) << " datagrams, first index " << int{f[17]};
    // Its answer and one wait per poll, not a read every millisecond.
    EXPECT_LE(reads, 4u * Periods);
}

// A request written to an idle line has the pointers read right behind it:
// its answer is handed out before the idle poll would have come, and once
// the rounds behind the answer's bytes are over the line is idle again.
TEST_P(EcatRings, RequestToAnIdleLineIsAnsweredAtOnceAndTheLineGoesIdleAgain) {
    ReadClock clock;
    ChainRig rig(3, true, clock.fn(), wire());
    clock.drive(*rig.io, LineFrameUs);
    rig.init();
    rig.stopExchange();
    RingRecorder rec(*rig.io, clock);
    const size_t settled = settle(*rig.master, clock, rec);
    // Right after an idle poll: the next is a whole period away.
    std::array<uint8_t, 256> buf{};
    for (int i = 0; i < 100 && pollsOf(rec.rawFrom(settled)).empty(); ++i)
        rig.master->ExchangeCycle(buf.data(), 1);
    ASSERT_FALSE(pollsOf(rec.rawFrom(settled)).empty());
    const size_t before = rec.raw().size();
    ComFrame read{};
    buildReadFrame(read, 0x1234, 1, false);
    const int64_t written = clock.ms();
    ASSERT_EQ(rig.master->WriteToSlave(read.data(), read[1] + 1u, 1), 0);
    int rc = EcatTimeout;
    for (int i = 0; i < 100 && rc != EcatFrameOk; ++i)
        rc = rig.master->ExchangeCycle(buf.data(), 1);
    ASSERT_EQ(rc, EcatFrameOk);
    EXPECT_EQ(buf[2] & 0x1F, 1);
    EXPECT_LT(clock.ms(), written + EcatIdlePollMs);
    const auto sent = rec.raw();
    const auto stamps = rec.stamps();
    ASSERT_GE(sent.size(), before + 2);
    EXPECT_EQ(sent[before][17], ecat::IdxRingWrite);
    EXPECT_TRUE(isPointerPoll(sent[before + 1], 3));
    EXPECT_LE(stamps[before + 1], written + 1); // a frame's time behind it
    // Answered, nothing is awaited: the rounds go on at once for
    // EcatRingActiveMs after the answer's bytes were seen, then come at the
    // idle cadence only (a master that still awaited an answer, or went on
    // after the ring's bytes, would poll without pause; stopped here).
    const int64_t idleFrom = clock.ms() + EcatRingActiveMs + 1;
    constexpr size_t RingActiveRounds = EcatRingActiveMs * 1000 / LineFrameUs;
    rec.stopAfter(*rig.master, sent.size() + RingActiveRounds + 50);
    runFor(*rig.master, clock, idleFrom - clock.ms() + 5 * EcatIdlePollMs);
    const auto later = rec.rawFrom(sent.size());
    const auto laterStamps = rec.stamps();
    size_t idlePolls = 0;
    for (size_t i = 0; i < later.size(); ++i)
        if (laterStamps[sent.size() + i] >= idleFrom && isPointerPoll(later[i], 3)) ++idlePolls;
    EXPECT_GE(pollsOf(later).size(), RingActiveRounds / 2);
    EXPECT_LE(idlePolls, 6u);
    EXPECT_GE(idlePolls, 4u);
}

TEST_P(EcatRings, SlaveWritingFasterThanExtractionLosesNoFrame) {
    ChainRig rig(1, wire());
    rig.init();
    // 60 frames of 40 bytes at once: more than both rings hold.
    std::vector<sim::Bytes> sent;
    std::vector<uint8_t> burst;
    for (int i = 0; i < 60; ++i) {
        sent.push_back(ringFrame(0, 40, static_cast<uint8_t>(i + 1)));
        burst.insert(burst.end(), sent.back().begin(), sent.back().end());
    }
    rig.chain.injectTx(0, burst);
    ASSERT_TRUE(rig.waitFrames(60));
    const auto got = rig.takeFrames();
    ASSERT_EQ(got.size(), 60u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], sent[i]) << i;
    for (int r : rig.takeResults())
        EXPECT_TRUE(r == EcatScanDone || r == EcatIncomplete) << r;
}

// The master never tells a slave how far it has read, so a slave that writes
// more than its transmit ring holds before the master reads again writes
// over bytes not read yet. A stream that starts on an idle line is polled
// before 100 KB/s fill the ring, and once a slave has written, the rounds
// follow each other at once while it goes on, so even a stream faster than
// a ring per idle period meets no idle period: every message comes, in order.
TEST_P(EcatRings, SlaveStreamingToAnIdleLineLosesNoByte) {
    struct Case {
        const char* name;
        uint32_t bytesPerSecond;
        bool afterBytes; // the stream starts right behind a frame of the slave
    };
    const Case cases[] = {
        {"100 KB/s from an idle line", 100'000, false},
        {"300 KB/s right behind the slave's last frame", 300'000, true},
    };
    constexpr int64_t StreamMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadClock clock;
        ChainRig rig(1, true, clock.fn(), wire());
        clock.drive(*rig.io, LineFrameUs);
        rig.init();
        rig.stopExchange();
        ASSERT_NO_FATAL_FAILURE(goIdle(rig, clock, c.afterBytes));
        Handed got;
        rig.chain.streamTx(0, c.bytesPerSecond, [&clock] { return clock.nowUs.load(); });
        collectFor(*rig.master, clock, StreamMs, got);
        rig.chain.streamTx(0, 0);
        const uint32_t written = rig.chain.streamMessages(0);
        collectFor(*rig.master, clock, EcatRingActiveMs, got, written);
        EXPECT_EQ(rig.chain.streamOverwritten(0), 0u);
        // The stream ran at its rate (the span is counted in whole
        // milliseconds, the messages are written when a frame passes).
        EXPECT_GE(written * sim::ecatStreamMessage(0, 0).size(), c.bytesPerSecond * (StreamMs - 2) / 1000);
        ASSERT_EQ(got.frames.size(), written);
        for (uint32_t i = 0; i < written; ++i)
            ASSERT_EQ(got.frames[i], sim::ecatStreamMessage(0, i)) << "message " << i;
        EXPECT_TRUE(got.others.empty()) << got.others.size() << " other results, first " << got.others[0];
    }
}

// Ring answers that come back after the next round is due (a slow line), or
// never (lost on the wire while the slave still holds the bytes): the master
// reads nothing twice into its ring and reads a lost piece again.
TEST_P(EcatRings, LateOrLostRingAnswersLoseNoFrame) {
    struct Case {
        const char* name;
        int delayMs;
        int frames;
        int lostReads;
    };
    const Case cases[] = {
        {"answers later than the stall clearing, burst beyond both rings", 25, 60, 0},
        {"answers later than the read is asked again", 80, 60, 0},
        {"one ring read answer lost", 0, 10, 1},
        {"two ring read answers lost", 0, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainRig rig(1, wire());
        rig.init();
        std::atomic<int> toLose{c.lostReads};
        rig.io->setAnswerLoss([&](std::span<const uint8_t> frame) {
            ecat::ParsedTable t;
            const int n = ecat::parseDatagrams(frame, t);
            for (int i = 0; i < n; ++i)
                if (t[static_cast<size_t>(i)].index == ecat::IdxRingData && toLose.load() > 0) {
                    toLose.fetch_sub(1);
                    return true;
                }
            return false;
        });
        rig.setLineDelay(std::chrono::milliseconds(c.delayMs));
        std::vector<sim::Bytes> sent;
        std::vector<uint8_t> burst;
        for (int i = 0; i < c.frames; ++i) {
            sent.push_back(ringFrame(0, 40, static_cast<uint8_t>(i + 1)));
            burst.insert(burst.end(), sent.back().begin(), sent.back().end());
        }
        rig.chain.injectTx(0, burst);
        ASSERT_TRUE(rig.waitFrames(sent.size()));
        EXPECT_EQ(toLose.load(), 0);
        const auto got = rig.takeFrames();
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], sent[i]) << i;
        for (int r : rig.takeResults())
            EXPECT_TRUE(r == EcatScanDone || r == EcatIncomplete) << r;
    }
}

// An answer captured right behind a ring round's answer is handled before the
// next round goes out, not after that round's send.
TEST(EcatRingRounds, AnswerBehindARoundsAnswerIsHandledBeforeTheNextRound) {
    ReadClock clock;
    ChainRig rig(1, true, clock.fn());
    clock.drive(*rig.io);
    rig.init();
    rig.stopExchange();
    std::array<uint8_t, 256> buf{};
    // The in-process line answers at once: a pass ends with the next round
    // due and nothing captured. The idle period passes, so the round goes out
    // on the next pass.
    {
        RingRecorder guard(*rig.io);
        settle(*rig.master, clock, guard);
    }
    clock.advanceMs(EcatIdlePollMs);
    rig.log.clear();
    ASSERT_EQ(rig.master->GetBuf(EcatRegStation, 2, 0, 1, ecat::IdxTermRead), 0);
    std::mutex seenMutex;
    std::vector<bool> printedAtRound;
    rig.io->setObserver([&](std::span<const uint8_t> f) {
        if (f.size() <= 17 || f[17] >= ecat::IdxBroadcast) return;
        std::lock_guard g(seenMutex);
        printedAtRound.push_back(rig.log.has("0) Working counter=1"));
        rig.master->interrupt(); // seen: the pass may end
    });
    // (a status scan coming back ends a pass early)
    for (int i = 0; i < 50; ++i) {
        rig.master->ExchangeCycle(buf.data(), 2);
        std::lock_guard g(seenMutex);
        if (!printedAtRound.empty()) break;
    }
    rig.io->setObserver({});
    ASSERT_FALSE(printedAtRound.empty());
    EXPECT_TRUE(printedAtRound.front());
}
