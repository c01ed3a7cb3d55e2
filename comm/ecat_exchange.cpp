// The EtherCAT mailbox rings and the cyclic exchange.
//
// The exchange thread owns the ring records, the outstanding counters and the
// parsed table; the initialisation touches them only while the exchange is
// parked (handshake 2, set by the exchange thread itself), and ResetRings
// leaves its request for the exchange to carry out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "comm/ecat_internal.h"
#include "comm/ecat_master.h"

using namespace ecat;

namespace {
constexpr uint16_t RingMask = EcatRingBytes - 1;
constexpr int64_t OutstandingClearMs = 10;
constexpr size_t RingReadLimit = 1362;
constexpr size_t PointerReadLimit = 1372;
// A ring read unanswered this long is taken for lost and asked again from
// the first missing byte; the slave keeps what it sent until it needs the
// room. A late answer to the first read is still told apart and used.
constexpr int64_t RingRereadMs = 50;
constexpr int64_t RingRereadNow = INT64_MIN / 2;
constexpr int64_t RingGiveUpMs = 1000;
// Frames already captured that are handled ahead of a due round, at most.
constexpr int TakeAheadLimit = 8;

int64_t spinClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The master whose ExchangeCycle runs on this thread: its own sends do not
// hurry it.
thread_local const EtcMaster* exchanging = nullptr;

class ExchangingHere {
  public:
    explicit ExchangingHere(const EtcMaster* m) : saved_(std::exchange(exchanging, m)) {}
    ~ExchangingHere() { exchanging = saved_; }
    ExchangingHere(const ExchangingHere&) = delete;
    ExchangingHere& operator=(const ExchangingHere&) = delete;

  private:
    const EtcMaster* saved_;
};
} // namespace

bool EtcMaster::onExchangeThread() const {
    return exchanging == this;
}

void EtcMaster::hurry() {
    // The time first: a read about to sleep looks at it after saying so.
    spinUntilNs_.store(spinClockNs() + std::chrono::nanoseconds(EcatSignal::SpinTime).count());
    wakeExchange();
}

bool EtcMaster::spinning() const {
    return spinClockNs() < spinUntilNs_.load();
}

size_t EtcMaster::readExchangeFrame(int64_t t, int64_t deadline) {
    int wait = spinning() ? 0 : readWaitMs(t, deadline);
    if (wait > 0) {
        readBlocked_.store(true);
        // A hurry, interrupt or stop that came meanwhile is seen here, or
        // else it sees the read blocked and wakes it.
        if (spinning() || interrupt_.load() || stop_.load()) wait = 0;
    }
    const size_t length = io_->nextWithin(rxFrame_, wait);
    readBlocked_.store(false);
    return length;
}

int EtcMaster::WriteToSlave(const uint8_t* data, size_t n, int slave) {
    if (slave < 0 || slave >= slaveCount_.load() || handshake_.load() != 0) return -2;
    n = std::min<size_t>(n, EcatRingBytes - 1);
    std::unique_lock w(writeMutex_);
    Ring& r = rings_[static_cast<size_t>(slave)];
    const auto station = static_cast<uint16_t>(StationBase + slave);
    FrameBuilder frame;
    const size_t first = std::min<size_t>(EcatRingBytes - r.rxWrite, n);
    frame.add(Fpwr, IdxRingWrite, address(station, static_cast<uint16_t>(EcatRxRing + r.rxWrite)),
              static_cast<uint16_t>(first), data);
    if (n > first)
        frame.add(Fpwr, IdxRingWrite, address(station, EcatRxRing), static_cast<uint16_t>(n - first),
                  data + first);
    r.rxWrite = static_cast<uint16_t>((r.rxWrite + n) & RingMask);
    uint8_t pointer[2];
    put16(pointer, static_cast<uint16_t>(EcatRxRing + r.rxWrite));
    frame.add(Fpwr, IdxRingWrite, address(station, EcatRegRxPointer), 2, pointer);
    // Awaited before it goes: its answer may be cut out before the send returns.
    noteRequest(slave);
    const int rc = SendFrame(frame.data(), frame.finish());
    w.unlock();
    if (rc == 0)
        pollBehindRequest();
    else
        answerTaken(slave);
    return rc;
}

void EtcMaster::noteRequest(int slave) {
    // Counts left from requests that were never answered are dropped once
    // the waiting time is over, so they do not keep later rounds going.
    const int64_t t = now();
    if (t - lastRequestMs_.exchange(t) > EcatAwaitAnswerMs)
        for (auto& a : awaited_)
            a.store(0);
    awaited_[static_cast<size_t>(slave)].fetch_add(1);
}

void EtcMaster::pollBehindRequest() {
    std::lock_guard m(masterMutex_);
    // A pointer read on its way already ends a round that starts the next at
    // once: that one reads the pointers behind the request.
    if (handshake_.load() != 0 || pointerReadsOut()) return;
    lastClear_.store(now());
    sendPollsLocked();
}

bool EtcMaster::pointerReadsOut() const {
    const int count = slaveCount_.load();
    for (int s = 0; s < count; ++s)
        if (outstanding_[static_cast<size_t>(s)].load() > 0) return true;
    return false;
}

void EtcMaster::answerTaken(int slave) {
    auto& a = awaited_[static_cast<size_t>(slave)];
    int32_t v = a.load();
    while (v > 0 && !a.compare_exchange_weak(v, v - 1)) {
    }
}

int EtcMaster::BuildPointerPolls() {
    std::lock_guard m(masterMutex_);
    polls_.clear();
    const int count = slaveCount_.load();
    if (count <= 0) return -2;
    FrameBuilder frame;
    auto flush = [&]() -> bool {
        if (polls_.size() >= EcatMaxPollFrames) return false;
        const size_t length = frame.finish();
        polls_.emplace_back(frame.data(), frame.data() + length);
        frame.clear();
        return true;
    };
    for (int s = 0; s < count; ++s) {
        if (!frame.empty() && frame.used() >= FrameFillLimit - 2 && !flush()) break;
        frame.add(Fprd, IdxRingPointer, address(static_cast<uint16_t>(StationBase + s), EcatRegTxPointer), 2,
                  nullptr);
    }
    if (!frame.empty() && !flush()) {
        polls_.clear();
        print(
            format("Number of buffer to read pointers exed limit %ld", static_cast<long>(EcatMaxPollFrames)),
            EcatRed);
        return -3;
    }
    return 0;
}

void EtcMaster::SendPointerPolls() {
    std::lock_guard m(masterMutex_);
    if (handshake_.load() != 0) {
        handshake_.store(2);
        return;
    }
    sendPollsLocked();
}

void EtcMaster::sendPollsLocked() {
    // Counted before they go: the answers may be back before the sends return.
    const int count = slaveCount_.load();
    for (int s = 0; s < count; ++s)
        outstanding_[static_cast<size_t>(s)].fetch_add(1);
    lastPollMs_.store(now());
    for (const auto& f : polls_)
        SendFrame(f.data(), f.size());
}

void EtcMaster::ResetRings(int first, int end) {
    const int count = slaveCount_.load();
    uint32_t mask = 0;
    for (int s = std::max(first, 0); s < end && s < count; ++s)
        mask |= 1u << s;
    resetMask_.fetch_or(mask);
}

void EtcMaster::clearRecords() {
    {
        std::lock_guard w(writeMutex_);
        for (auto& r : rings_) {
            r.txRead = r.rxWrite = r.txPointer = 0;
            r.readPos = r.arrivedPos = 0;
            r.readSentAt = 0;
            r.readCount = 0;
            r.localWrite = r.localRead = 0;
        }
    }
    {
        std::lock_guard g(dataMutex_);
        for (auto& i : info_)
            i = SlaveInfo{};
    }
    for (auto& p : present_)
        p.store(false);
    for (auto& o : outstanding_)
        o.store(0);
    for (auto& a : awaited_)
        a.store(0);
    resetMask_.store(0);
    roundRobin_ = 0;
}

void EtcMaster::sendExchangeFrame() {
    if (exchange_.empty()) return;
    SendFrame(exchange_.data(), exchange_.finish());
    exchange_.clear();
}

void EtcMaster::handleRingAnswers(const uint8_t* frame, int count) {
    const int slaves = slaveCount_.load();
    bool bytesSeen = false;
    for (int i = 0; i < count; ++i) {
        const Parsed& p = parsed_[static_cast<size_t>(i)];
        const int slave = static_cast<int>(p.address >> 16) - StationBase;
        if (slave < 0 || slave >= MaxSlaves) continue;
        const auto s = static_cast<size_t>(slave);
        if (p.index == IdxRingPointer) {
            outstanding_[s].fetch_sub(1);
            if (p.wc == 1 && p.length >= 2) {
                if (slave < slaves) {
                    Ring& r = rings_[s];
                    r.txPointer = get16(frame + p.dataStart) & RingMask;
                    bytesSeen = bytesSeen || r.txPointer != r.txRead;
                }
                present_[s].store(true);
            } else {
                present_[s].store(false);
            }
        } else if (p.index == IdxRingData && p.length > 0 && p.wc == 1 && slave < slaves) {
            takeRingData(rings_[s], p, frame + p.dataStart, slave);
        }
    }
    if (bytesSeen) ringBytesSeenMs_ = now();
    if (!pointerReadsOut()) roundDue_ = true;
}

void EtcMaster::takeRingData(Ring& r, const Parsed& p, const uint8_t* data, int slave) {
    // Answers come back in the order the reads went out, but one may be lost
    // on the wire, or come after its read was asked again: the answer is
    // matched to its read, and only the bytes that follow what arrived
    // already are taken.
    const auto offset = static_cast<uint16_t>(((p.address & 0xFFFF) - EcatTxRing) & RingMask);
    size_t k = 0;
    while (k < r.readCount && ((r.reads[k].pos & RingMask) != offset || r.reads[k].length != p.length))
        ++k;
    if (k == r.readCount) return; // no read of ours (asked before a ring reset)
    const uint32_t pos = r.reads[k].pos;
    std::copy(r.reads.begin() + static_cast<std::ptrdiff_t>(k + 1),
              r.reads.begin() + static_cast<std::ptrdiff_t>(r.readCount), r.reads.begin());
    r.readCount -= k + 1;
    const auto gap = static_cast<int32_t>(pos - r.arrivedPos);
    if (k > 0 || gap > 0) r.readSentAt = RingRereadNow; // earlier answers were lost
    if (gap > 0) return;                                // read again from the gap
    const uint32_t skip = r.arrivedPos - pos;
    if (skip >= p.length) return;
    data += skip;
    size_t n = p.length - skip;
    if (loopRunning_.load() && loopSlave_.load() == slave) {
        // The loopback test's echo: counted, never taken for frames.
        uint32_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += data[i];
        loopSum_.fetch_add(sum);
        loopBytes_.fetch_add(n);
        loopEvent_.set();
    } else {
        // Reads never ask for more than the local ring has room for; should
        // one, the rest is read again rather than written over unread bytes.
        const uint32_t used = (r.localWrite - r.localRead) & RingMask;
        n = std::min<size_t>(n, RingMask - used);
        for (size_t i = 0; i < n; ++i)
            r.local[(r.localWrite + i) & RingMask] = data[i];
        r.localWrite = (r.localWrite + static_cast<uint32_t>(n)) & RingMask;
    }
    r.arrivedPos += static_cast<uint32_t>(n);
}

void EtcMaster::startRound() {
    lastClear_.store(now());
    lastPollMs_.store(now());
    const int slaves = slaveCount_.load();
    if (const uint32_t mask = resetMask_.exchange(0); mask != 0)
        for (int s = 0; s < slaves; ++s)
            if ((mask & (1u << s)) != 0) {
                Ring& r = rings_[static_cast<size_t>(s)];
                r.txRead = r.txPointer;
                r.readPos = r.arrivedPos = r.txPointer;
                r.readCount = 0;
                r.localWrite = r.localRead = 0;
            }
    exchange_.clear();
    const int64_t t = now();
    for (int s = 0; s < slaves; ++s) {
        Ring& r = rings_[static_cast<size_t>(s)];
        const auto station = static_cast<uint16_t>(StationBase + s);
        if (r.readPos != r.arrivedPos)
            rereadRing(r, station, t);
        else
            readRingAhead(r, station, t);
        if (exchange_.used() >= PointerReadLimit) sendExchangeFrame();
        addExchangeRead(IdxRingPointer, station, EcatRegTxPointer, 2);
        outstanding_[static_cast<size_t>(s)].fetch_add(1);
    }
    sendExchangeFrame();
}

void EtcMaster::addExchangeRead(uint8_t index, uint16_t station, uint16_t ado, uint16_t n) {
    if (!exchange_.add(Fprd, index, address(station, ado), n, nullptr)) {
        sendExchangeFrame();
        exchange_.add(Fprd, index, address(station, ado), n, nullptr);
    }
}

void EtcMaster::readRingPiece(Ring& r, uint16_t station, uint32_t pos, uint16_t length) {
    addExchangeRead(IdxRingData, station, static_cast<uint16_t>(EcatTxRing + (pos & RingMask)), length);
    if (r.readCount == r.reads.size()) {
        std::copy(r.reads.begin() + 1, r.reads.end(), r.reads.begin());
        --r.readCount;
    }
    r.reads[r.readCount++] = {pos, length};
}

// Reads [from, to): in two pieces across the ring end.
void EtcMaster::readRingRange(Ring& r, uint16_t station, uint32_t from, uint32_t to, int64_t t) {
    const auto n = static_cast<uint16_t>(to - from);
    if (exchange_.used() >= RingReadLimit - n) sendExchangeFrame();
    const auto first = static_cast<uint16_t>(std::min<uint32_t>(n, EcatRingBytes - (from & RingMask)));
    readRingPiece(r, station, from, first);
    if (n > first) readRingPiece(r, station, from + first, static_cast<uint16_t>(n - first));
    r.readSentAt = t;
}

// A read is on its way (a slow line: this round came from the stall
// clearing): nothing more is read, so what arrives always fits the local
// ring. Unanswered for long, the missing bytes are asked again, and only
// they: the slave takes the end of a read for how far the master has read,
// so a read again never ends short of the furthest one asked.
void EtcMaster::rereadRing(Ring& r, uint16_t station, int64_t t) {
    // The slave writes at most a ring behind the end of the furthest read:
    // past that the missing bytes are written over and only a late answer
    // still has them.
    const uint32_t written = r.readPos + ((r.txPointer - r.readPos) & RingMask);
    if (written - r.arrivedPos < EcatRingBytes) {
        if (t - r.readSentAt >= RingRereadMs) readRingRange(r, station, r.arrivedPos, r.readPos, t);
    } else if (t - r.readSentAt >= RingGiveUpMs) {
        // Lost for good: what follows is read; the frames cut short fail
        // their sums.
        r.arrivedPos = r.readPos;
        r.readCount = 0;
    }
}

// Only what fits the local ring is read; the rest stays in the slave for a
// later round. Filler ahead of the next frame takes no room.
void EtcMaster::readRingAhead(Ring& r, uint16_t station, int64_t t) {
    skipFiller(r);
    const uint32_t used = (r.localWrite - r.localRead) & RingMask;
    const auto n =
        std::min<uint32_t>(static_cast<uint32_t>((r.txPointer - r.txRead) & RingMask), RingMask - used);
    if (n == 0) return;
    readRingRange(r, station, r.readPos, r.readPos + n, t);
    r.readPos += n;
    r.txRead = static_cast<uint16_t>(r.readPos & RingMask);
}

void EtcMaster::skipFiller(Ring& r) {
    while (r.localRead != r.localWrite && r.local[r.localRead] == 0)
        r.localRead = (r.localRead + 1) & RingMask;
}

int EtcMaster::extractFrame(uint8_t* out) {
    const int slaves = slaveCount_.load();
    for (int step = 0; step < slaves; ++step) {
        roundRobin_ = roundRobin_ + 1 >= slaves ? 0 : roundRobin_ + 1;
        Ring& r = rings_[static_cast<size_t>(roundRobin_)];
        skipFiller(r);
        const uint32_t available = (r.localWrite - r.localRead) & RingMask;
        if (available == 0) continue;
        const uint32_t l = r.local[(r.localRead + 1) & RingMask];
        if (available < 5 || available < l + 1) return EcatIncomplete;
        if (l < 3) {
            // No frame is that short: the start byte is dropped.
            r.localRead = (r.localRead + 1) & RingMask;
            return EcatBadSum;
        }
        for (uint32_t k = 0; k <= l; ++k)
            out[k] = r.local[(r.localRead + k) & RingMask];
        r.localRead = (r.localRead + l + 1) & RingMask;
        if ((out[2] & 0x1F) != roundRobin_) return EcatWrongSlave;
        uint8_t sum = 0;
        for (uint32_t k = 0; k < l; ++k)
            sum = static_cast<uint8_t>(sum + out[k]);
        return sum == out[l] ? EcatFrameOk : EcatBadSum;
    }
    return -1;
}

int EtcMaster::ExchangeCycle(uint8_t* out, long timeoutMs) {
    if (!io_->libraryLoaded() || !io_->isOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return EcatNotOpen;
    }
    const ExchangingHere here(this);
    const int64_t start = now();
    const int64_t deadline = timeoutMs >= 0 ? start + timeoutMs : -1;
    for (;;) {
        if (stop_.load() || interrupt_.exchange(false)) return EcatTimeout;
        const int64_t t = now();
        if (timeoutMs >= 0 && t - start >= timeoutMs) return EcatTimeout;
        if (sendScanIfDue(t, timeoutMs)) return EcatScanDone;
        const size_t length = nextExchangeFrame(t, deadline);
        // Parked, the records belong to the initialisation. A pointer answer
        // lost on the wire would hold the rounds for ever: the round is over
        // when its answers are this late.
        if (handshake_.load() == 0 && t - lastClear_.load() > OutstandingClearMs) {
            for (auto& o : outstanding_)
                o.store(0);
            lastClear_.store(t);
            roundDue_ = true;
        }
        if (length == 0) {
            // The initialisation waits for an empty read to park the exchange.
            if (handshake_.load() != 0) SendPointerPolls();
        } else if (handleExchangeFrame(length)) {
            return EcatScanDone;
        }
        extractedLast_ = false;
        if (handshake_.load() == 0)
            if (const int rc = extractFrame(out); rc >= 0) {
                extractedLast_ = rc != EcatIncomplete;
                if (extractedLast_) answerTaken(roundRobin_);
                return rc;
            }
    }
}

bool EtcMaster::sendScanIfDue(int64_t t, long timeoutMs) {
    const int64_t sinceScan = t - lastScan_.load();
    if (sinceScan <= scanPeriodMs_.load() || (timeoutMs >= 0 && sinceScan <= timeoutMs)) return false;
    lastScan_.store(t);
    if (handshake_.load() != 0) return false;
    unansweredScans_.fetch_add(1);
    SendFrame(scanFrame_.data(), scanFrame_.size());
    return unansweredScans_.load() > 2;
}

size_t EtcMaster::nextExchangeFrame(int64_t t, int64_t deadline) {
    // Polls a request sent behind it are waited for like a round's reads.
    if (roundDue_ && handshake_.load() == 0 && !pointerReadsOut() && roundWanted(t)) {
        // Frames already captured are handled before the next round goes
        // out: an answer that came right behind the last round's is not held
        // up by the round's send.
        if (takenAhead_ < TakeAheadLimit)
            if (const size_t length = io_->take(rxFrame_); length != 0) {
                ++takenAhead_;
                return length;
            }
        // Started only now, so the frame the last round brought was handed
        // out first.
        roundDue_ = false;
        takenAhead_ = 0;
        startRound();
    }
    return readExchangeFrame(t, deadline);
}

int EtcMaster::readWaitMs(int64_t t, int64_t deadline) const {
    if (extractedLast_) return 0;
    // The initialisation waits for an empty read.
    if (handshake_.load() != 0) return 1;
    // Pointer reads on their way wait for their answers, or for the clearing
    // of a round whose answers are lost; else the idle round is next.
    int64_t until =
        pointerReadsOut() ? lastClear_.load() + OutstandingClearMs + 1 : lastPollMs_.load() + EcatIdlePollMs;
    until = std::min(until, lastScan_.load() + scanPeriodMs_.load() + 1);
    if (deadline >= 0) until = std::min(until, deadline);
    return static_cast<int>(std::clamp<int64_t>(until - t, 1, EcatIdlePollMs));
}

bool EtcMaster::roundWanted(int64_t t) const {
    return t - lastPollMs_.load() >= EcatIdlePollMs || ringsPending() ||
           t - ringBytesSeenMs_ <= EcatRingActiveMs || answerAwaited(t);
}

bool EtcMaster::ringsPending() const {
    const int slaves = slaveCount_.load();
    for (int s = 0; s < slaves; ++s) {
        const Ring& r = rings_[static_cast<size_t>(s)];
        if (r.txPointer != r.txRead || r.readPos != r.arrivedPos) return true;
    }
    return false;
}

bool EtcMaster::answerAwaited(int64_t t) const {
    if (t - lastRequestMs_.load() > EcatAwaitAnswerMs) return false;
    const int slaves = slaveCount_.load();
    for (int s = 0; s < slaves; ++s)
        if (awaited_[static_cast<size_t>(s)].load() > 0) return true;
    return false;
}

bool EtcMaster::handleExchangeFrame(size_t length) {
    const int count = parseDatagrams({rxFrame_.data(), length}, parsed_);
    if (count <= 0) return false;
    parsedCount_ = count;
    if (parsed_[0].index >= IdxBroadcast) {
        bool scanDone = false;
        handleReturned(rxFrame_.data(), length, count, scanDone);
        return scanDone;
    }
    if (handshake_.load() == 0) handleRingAnswers(rxFrame_.data(), count);
    return false;
}
