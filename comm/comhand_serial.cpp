// The serial and RS485 link of the driver: the frame writer with its batch
// buffer and optional write thread, the checked reader, and the receive loop
// that matches answers to ring entries.
//
// RS232 is full duplex: every request is written as soon as it is queued, and
// an answer belongs to the oldest pending entry of the slave named in its slave
// byte. RS485 is half duplex: one request is on the line at a time; the
// receive loop writes the next one (round robin over the slaves) as soon as an
// answer or a time-out ends the current one, and the answer it reads belongs to
// the slave it last served, whatever the slave byte says.
#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "comm/comhand_ethernet.h"
#include "comm/comhand_internals.h"
#include "comm/frames.h"
#include "platform/sys/log.h"

namespace {
constexpr const char* ComhandSerialTag = "comserial";
// Sequence start bytes count in their low 7 bits; an answer at most half of
// that behind the awaited one is late.
constexpr int SequenceMask = 0x7F;
constexpr int SequenceRange = SequenceMask + 1;
constexpr int LateAnswerWindow = SequenceRange / 2;

long msSince(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}
constexpr size_t WriteChunkBytes = 4096;
} // namespace

// ---- writing ----------------------------------------------------------------------------

int COMHAND::writeFrame(const uint8_t* frame, size_t count, bool batch) {
    std::lock_guard q(queueMutex_);
    in_->bytesSent.fetch_add(count);
    in_->requestStats.countFrame(frame, count);
    in_->requestStats.addSent(static_cast<uint32_t>(count));
    if (!in_->link || count == 0) return 0;
    if (in_->writeThread) {
        queueWrite(frame, count);
        return 0;
    }
    checkLastWrite();
    if (in_->batchFill + count > in_->batch.size()) flushBatch();
    std::memcpy(in_->batch.data() + in_->batchFill, frame, count);
    in_->batchFill += count;
    if (batch && in_->batchFill < in_->batchThreshold) return 0;
    if (in_->deferSend && in_->holdThread.load() == std::this_thread::get_id()) {
        in_->holdDue = true;
        return 0;
    }
    if (in_->deferSend && in_->loopAwake.load()) {
        in_->loopSendDue = true;
        return 0;
    }
    if (in_->groupSend) {
        if (!std::exchange(in_->groupDue, true)) in_->link->interrupt();
        return 0;
    }
    if (in_->deferSend) {
        in_->sendDue = true;
        return 0;
    }
    flushBatch();
    return 0;
}

void COMHAND::checkLastWrite() {
    // A send that could not finish within the write time-out was left behind;
    // the next frame is written anyway, and the previous outcome is counted.
    const int error = in_->lastWriteError.exchange(0);
    if (error == LinkWritePending)
        countStatus(StatWriteTimeout);
    else if (error != 0)
        countStatus(StatCallFailure);
}

void COMHAND::flushBatch() {
    std::lock_guard q(queueMutex_);
    if (in_->batchFill == 0 || !in_->link) return;
    std::lock_guard s(in_->sendMutex);
    sendNow(*in_->link, {in_->batch.data(), in_->batchFill});
    in_->batchFill = 0;
}

// The receive loop completes answers under the queue lock: were the request
// written under it, an answer quicker than the write's return (an in-process
// peer answers inside the write) would find the lock taken, and the loop
// would sleep on it and be woken again. The send lock, taken before the queue
// lock goes, keeps the writes in the order the frames were queued.
void COMHAND::sendAfterUnlock(std::unique_lock<std::recursive_mutex>& q, bool due) {
    if (!due || in_->batchFill == 0 || !in_->link) {
        q.unlock();
        return;
    }
    std::unique_lock s(in_->sendMutex);
    const size_t n = in_->batchFill;
    std::memcpy(in_->sendBuffer.data(), in_->batch.data(), n);
    in_->batchFill = 0;
    Link& link = *in_->link;
    q.unlock();
    sendNow(link, {in_->sendBuffer.data(), n});
}

// The receive loop, woken for grouped frames: writes the batch as putwait
// would, outside the queue lock.
void COMHAND::sendGrouped() {
    std::unique_lock q(queueMutex_);
    sendAfterUnlock(q, std::exchange(in_->groupDue, false));
}

void COMHAND::sendLeftForLoop() {
    std::unique_lock q(queueMutex_);
    // Under the queue lock: a request queued after this is written by its caller.
    const bool burst = in_->loopAwake.exchange(false);
    sendAfterUnlock(q, std::exchange(in_->loopSendDue, false));
    if (burst) afterLoopSend();
}

bool COMHAND::inLoopBurst() const {
    return in_->loopAwake.load() && std::this_thread::get_id() == in_->loopThread.load();
}

void COMHAND::holdSends(bool on) {
    in_->holdThread.store(on ? std::this_thread::get_id() : std::thread::id{});
}

void COMHAND::sendHeld() {
    std::unique_lock q(queueMutex_);
    sendAfterUnlock(q, std::exchange(in_->holdDue, false));
}

void COMHAND::sendNow(Link& link, std::span<const uint8_t> bytes) {
    const int error = link.send(bytes);
    in_->lastWriteError.store(error);
    if (error != 0) logDebug(ComhandSerialTag, "send of %zu bytes gave %d", bytes.size(), error);
}

// ---- the write thread ---------------------------------------------------------------------

int COMHAND::queueWrite(const uint8_t* frame, size_t count) {
    std::unique_lock lk(in_->writeRingMutex);
    const size_t size = in_->writeRing.size();
    const size_t used = size == 0 ? 0 : (in_->writeIn + size - in_->writeOut) % size;
    // One byte stays free so that a full ring is told from an empty one; a burst
    // that does not fit is refused whole instead of overwriting unsent bytes.
    if (size == 0 || count > size - 1 - used) {
        lk.unlock();
        countStatus(StatCallFailure);
        return ComFifoFull;
    }
    const size_t first = std::min(count, size - in_->writeIn);
    std::memcpy(in_->writeRing.data() + in_->writeIn, frame, first);
    std::memcpy(in_->writeRing.data(), frame + first, count - first);
    in_->writeIn = (in_->writeIn + count) % size;
    lk.unlock();
    in_->writeRingWake.notify_one();
    return 0;
}

void COMHAND::startWriteThread() {
    if (in_->writeThread) return;
    {
        std::lock_guard lk(in_->writeRingMutex);
        in_->writeRing.assign(std::max<size_t>(in_->writeRingBytes, 2), 0);
        in_->writeIn = in_->writeOut = 0;
        in_->writeStop = false;
    }
    auto thread = std::make_unique<plat::WorkerThread>();
    if (thread->start([this] { return writeThreadBody(); })) {
        std::lock_guard q(queueMutex_);
        in_->writeThread = std::move(thread);
    }
}

void COMHAND::stopWriteThread() {
    std::unique_ptr<plat::WorkerThread> thread;
    {
        std::lock_guard q(queueMutex_);
        thread = std::move(in_->writeThread);
    }
    if (!thread) return;
    {
        std::lock_guard lk(in_->writeRingMutex);
        in_->writeStop = true;
    }
    // A send waiting for room on a stalled line is woken through the link.
    auto wake = [this] {
        in_->writeRingWake.notify_all();
        in_->link->interrupt();
    };
    if (thread->stop(wake, ComThreadStopWaitMs, ComCloseWakeStepMs, "write thread")) return;
    // Still sending: it stays ours (it uses this object) until it ends.
    waitThreadEnd(thread, "write RS232 thread", 0);
    std::lock_guard q(queueMutex_);
    in_->writeThread = std::move(thread);
}

void COMHAND::purgeWriteThread() {
    std::lock_guard lk(in_->writeRingMutex);
    in_->writeIn = in_->writeOut = 0;
}

int COMHAND::writeThreadBody() {
    std::vector<uint8_t> chunk;
    chunk.reserve(WriteChunkBytes);
    for (;;) {
        {
            // Waits for work: nothing runs while the ring is empty.
            std::unique_lock lk(in_->writeRingMutex);
            in_->writeRingWake.wait(lk, [this] { return in_->writeStop || in_->writeIn != in_->writeOut; });
            if (in_->writeStop) return 0;
            const size_t end = in_->writeIn >= in_->writeOut ? in_->writeIn : in_->writeRing.size();
            const size_t n = std::min(end - in_->writeOut, WriteChunkBytes);
            chunk.assign(in_->writeRing.begin() + static_cast<std::ptrdiff_t>(in_->writeOut),
                         in_->writeRing.begin() + static_cast<std::ptrdiff_t>(in_->writeOut + n));
            in_->writeOut = (in_->writeOut + n) % in_->writeRing.size();
        }
        const int rc = in_->link->send(chunk);
        if (rc == LinkWritePending)
            countStatus(StatWriteTimeout);
        else if (rc != 0)
            countStatus(StatCallFailure);
    }
}

// ---- reading --------------------------------------------------------------------------------

int COMHAND::readChecked(uint8_t* buffer, size_t count, long timeoutMs, bool check, uint8_t sum) {
    if (count < 2 || count > ComReceiveBufferBytes - 3) {
        countStatus(StatInvalidLength);
        return LinkBadSize;
    }
    size_t got = 0;
    if (int rc = waitBytes(buffer, count, timeoutMs, got); rc != 0) return rc;
    if (int rc = checkLineErrors(); rc != 0) return rc;
    if (check) {
        in_->lastSlaveByte.store(rx_[2]);
        for (size_t i = 0; i + 1 < count; ++i)
            sum = static_cast<uint8_t>(sum + buffer[i]);
        if (sum != buffer[count - 1]) {
            countStatus(StatChecksum);
            return LinkBadSum;
        }
    }
    in_->bytesReceived.fetch_add(count);
    in_->requestStats.addReceived(static_cast<uint32_t>(count));
    return 0;
}

struct COMHAND::ByteWait {
    long timeoutMs;
    uint64_t takenBefore;
    Clock::time_point deadline{};

    void restart() { deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0L)); }
    long leftMs() const {
        if (timeoutMs < 0) return -1;
        return std::max(
            0L, static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
};

void COMHAND::dropPurgedReadAhead() {
    const uint32_t purges = in_->purges.load();
    if (purges != in_->purgesSeen) {
        in_->purgesSeen = purges;
        in_->readAheadBegin = in_->readAheadEnd = 0;
    }
}

// Reads take in whatever the link holds, up to the read-ahead's size, so that a
// burst of answers costs one wait and one read instead of two per frame.
int COMHAND::waitBytes(uint8_t* buffer, size_t count, long timeoutMs, size_t& got) {
    // A caller taking its own answer has looked at the purges and holds the
    // whole frame already.
    if (!in_->takingOwnAnswer) dropPurgedReadAhead();
    takeReadAhead(buffer, count, got);
    if (got == count) return 0;
    if (in_->takingOwnAnswer) return LinkAbort;
    // The loop lets go of the frame state while it waits for a frame's first
    // bytes (the header read into rx_).
    const bool loop = std::this_thread::get_id() == in_->loopThread.load();
    const bool frameStart = buffer == rx_.data() && loop;
    ByteWait wait{timeoutMs, in_->framesTaken.load(), {}};
    wait.restart();
    while (got < count) {
        if (loop) sendLeftForLoop();
        const auto left = std::chrono::milliseconds(wait.leftMs());
        size_t n = 0;
        const bool gated = frameStart && got == 0;
        const int rc = gated ? in_->link->receiveAtFrameStart(in_->readAhead, left, n, in_->frameGate)
                             : in_->link->receive(in_->readAhead, left, n);
        if (loop && rc == LinkOk && n > 0) in_->loopAwake.store(true);
        // LinkOk without bytes: a caller left bytes in the read-ahead.
        if (!(gated && rc == LinkOk && n == 0)) {
            in_->readAheadBegin = 0;
            in_->readAheadEnd = n;
        }
        takeReadAhead(buffer, count, got);
        if (rc == LinkOk) continue;
        if (rc == LinkAbort) {
            if (in_->stop.load()) return LinkAbort;
            // Woken for grouped frames (written now), or because a request
            // set the time-out: wait again with it.
            sendGrouped();
            wait.timeoutMs = in_->readTimeoutMs.load();
            wait.restart();
            continue;
        }
        if (rc != LinkNoAnswer) return readFailed();
        if (byteWaitGoesOn(wait, gated)) continue;
        countStatus(got == 0 ? StatNoAnswer : StatShortRead);
        return LinkNoAnswer;
    }
    return 0;
}

bool COMHAND::byteWaitGoesOn(ByteWait& wait, bool gated) {
    if (wait.timeoutMs < 0) {
        // A wait without limit ended by the limit a request set (limitWait):
        // the answer time-out has passed, unless nothing is awaited any more.
        wait.timeoutMs = in_->readTimeoutMs.load();
        if (wait.timeoutMs < 0) return true;
    }
    if (gated && in_->framesTaken.load() != wait.takenBefore) {
        // Callers took their answers while the loop waited: what it waited
        // for may be answered; its time counts anew.
        wait.takenBefore = in_->framesTaken.load();
        wait.timeoutMs = in_->readTimeoutMs.load();
        wait.restart();
        return true;
    }
    std::lock_guard q(queueMutex_);
    if (in_->batchFill == 0) return false;
    // Held bytes go out before the wait counts as a time-out.
    flushBatch();
    wait.restart();
    return true;
}

int COMHAND::readFailed() {
    // Only the receive loop reopens the port: no other thread is in it then.
    if (std::this_thread::get_id() == in_->loopThread.load()) in_->portReopened = reopenUsbSerial();
    countStatus(StatCallFailure);
    return LinkReadFail;
}

void COMHAND::takeReadAhead(uint8_t* buffer, size_t count, size_t& got) {
    const size_t n = std::min(count - got, in_->readAheadEnd - in_->readAheadBegin);
    std::memcpy(buffer + got, in_->readAhead.data() + in_->readAheadBegin, n);
    in_->readAheadBegin += n;
    got += n;
}

// An unplugged adapter hangs its port up: every read and write fails at once.
// Plugged in again it comes back under the same name. The loop's read fails
// first (it always waits in one), so the loop alone reopens; writers only
// count their failures meanwhile. While the adapter stays away each failing
// read tries again after the wait.
bool COMHAND::reopenUsbSerial() {
    int port = 0;
    {
        std::lock_guard q(queueMutex_);
        if (!usbSerialAdapter()) return false;
        port = in_->active.comPort;
    }
    // The system lets go of the vanished device in a moment; a close of the
    // link cuts the waits short.
    if (!sleepMs(ComUsbReopenWaitMs)) return false;
    {
        std::lock_guard q(queueMutex_);
        std::lock_guard s(in_->sendMutex);
        in_->link->close();
    }
    if (!sleepMs(ComUsbReopenGapMs)) return false;
    int rc = 0;
    {
        std::lock_guard q(queueMutex_);
        {
            std::lock_guard s(in_->sendMutex);
            rc = in_->link->open();
        }
        if (rc == 0) purgeLink();
    }
    if (rc != 0) {
        logDebug(ComhandSerialTag, "USB serial adapter of COM%d not back yet (%d)", port, rc);
        return false;
    }
    logInfo(ComhandSerialTag, "USB serial adapter of COM%d opened again", port);
    setLinkFailed(false);
    return true;
}

bool COMHAND::usbSerialAdapter() const {
    if (!in_->link || (in_->active.mode != ModeRs485 && in_->active.mode != ModeRs232) || in_->media.usb ||
        in_->usbLinkOpen || in_->media.socket || in_->media.relay || in_->media.etherCat)
        return false;
    return std::any_of(in_->serialPorts.begin(), in_->serialPorts.end(),
                       [&](const USSerInfo& p) { return p.port == in_->active.comPort && p.usb != 0; });
}

void COMHAND::purgeLink() {
    in_->purges.fetch_add(1);
    std::lock_guard s(in_->sendMutex);
    in_->link->purge();
}

int COMHAND::checkLineErrors() {
    const LinkLineErrors e = in_->link->takeLineErrors();
    if (!e.any()) return 0;
    purgeLink();
    int code = LinkLineError;
    const struct {
        uint32_t n;
        int kind;
        int code;
    } kinds[] = {{e.overrun, StatOverrun, LinkOverrun},
                 {e.parity, StatParity, LinkParity},
                 {e.inputOverflow, StatInputOverflow, LinkInputOverflow},
                 {e.framing, StatFraming, LinkFraming},
                 {e.breaks, StatBreak, LinkFraming}};
    for (const auto& k : kinds)
        if (k.n != 0) {
            countStatus(k.kind);
            code = k.code;
        }
    return code;
}

// ---- the receive loop ------------------------------------------------------------------------

int COMHAND::combgmes() {
    in_->loopThread.store(std::this_thread::get_id());
    in_->frameGate.mutex.lock();
    in_->frameGate.loopRunning = true;
    in_->frameGate.handedBack = false;
    in_->threadStarted.set();
    while (!in_->stop.load()) {
        if (!in_->portOpen.load() || !in_->commOn.load()) {
            sendLeftForLoop();
            sleepMs(ComDisabledPollMs);
            continue;
        }
        const int code = readWholeFrame();
        if (in_->stop.load()) break;
        finishFrame(code);
    }
    if (in_->loopAwake.exchange(false)) afterLoopSend();
    in_->frameGate.loopRunning = false;
    in_->frameGate.mutex.unlock();
    in_->loopThread.store(std::thread::id{});
    return 0;
}

// ---- a caller's own answer ------------------------------------------------------------------

// The caller holds the frame gate while the loop waits for a frame's start.
// It takes the frames that answer waited requests, its own and those of the
// callers in flight beside it (each woken by its event, as the loop would
// wake it), and deals with them as the loop would; anything else (a tagged
// answer, a frame of the slave's own, a broken frame) it leaves in the
// read-ahead, handed back to the loop. The callers' answers then cost no
// hand-off through the loop: the oldest waiter reads them. It waits no
// longer than the answer time-out: what comes later, or never, is the
// loop's to report.
//
// On the Ethernet link the socket's receive thread deals with the frames
// while the loop waits; there the caller takes its answer from the socket
// in that thread's place (the same delivery through the link's ring, on the
// caller's thread), and whatever else it took stays that thread's.
//
// There, and on a link that answers inside the send (the in-process one),
// the caller makes its claim before it sends (claimOwnAnswer): an answer
// quicker than the caller's way into its wait then waits for it, rather than
// waking the receive thread or loop, which would find the caller holding the
// bytes and nothing to do.
void COMHAND::claimOwnAnswer(OwnAnswerClaim& claim) {
    if (in_->rs485.load() || std::this_thread::get_id() == in_->loopThread.load()) return;
    std::unique_lock gate(in_->frameGate.mutex, std::try_to_lock);
    if (!gate.owns_lock() || !in_->frameGate.loopRunning || in_->frameGate.handedBack || in_->stop.load() ||
        !in_->link || !in_->link->reserveOwnFrames())
        return;
    claim.gate = std::move(gate);
    claim.reserved = in_->link.get();
}

void COMHAND::takeOwnAnswer(plat::Event& done, OwnAnswerClaim& claim) {
    if (claim.reserved == nullptr) {
        if (in_->rs485.load() || std::this_thread::get_id() == in_->loopThread.load()) return;
        claim.gate = std::unique_lock(in_->frameGate.mutex, std::try_to_lock);
        if (!claim.gate.owns_lock()) return;
    }
    if (!in_->frameGate.loopRunning || in_->frameGate.handedBack || in_->stop.load() || !in_->link) return;
    long waitMs = setupField(&ComSetupRecord::answerTimeoutMs);
    if (waitMs < 0) waitMs = ComTransactionWaitMs;
    if (!in_->link->assists())
        takeOwnSocketAnswer(done, waitMs);
    else
        takeOwnReadAheadAnswer(done, waitMs);
}

void COMHAND::takeOwnSocketAnswer(const plat::Event& done, long waitMs) {
    class SocketAnswerJudge final : public LinkFrameJudge {
      public:
        SocketAnswerJudge(COMHAND& driver, const plat::Event& done) : driver_(driver), done_(done) {}
        LinkOwnFrame judge(std::span<const uint8_t> bytes, size_t& length) override {
            switch (driver_.ownAnswerIn(bytes, &done_, true, length)) {
            case OwnAnswer::Take:
                return LinkOwnFrame::Take;
            case OwnAnswer::More:
                return LinkOwnFrame::More;
            default:
                return LinkOwnFrame::Other;
            }
        }
        bool satisfied() override { return done_.isSet(); }

      private:
        COMHAND& driver_;
        const plat::Event& done_;
    };
    SocketAnswerJudge judge(*this, done);
    in_->link->takeOwnFrames(std::chrono::milliseconds(waitMs), judge);
}

void COMHAND::takeOwnReadAheadAnswer(const plat::Event& done, long waitMs) {
    dropPurgedReadAhead();
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Once its own answer is in, the caller still deals with the whole
        // answers it has read (the loop would be woken for them), but waits
        // for no more.
        const bool mine = done.isSet();
        const OwnAnswer ahead = ownAnswerAhead(mine ? nullptr : &done);
        if (ahead == OwnAnswer::Other) break;
        if (ahead == OwnAnswer::More) {
            if (mine || !fillOwnReadAhead(deadline)) break;
            continue;
        }
        const size_t frameBegin = in_->readAheadBegin;
        in_->takingOwnAnswer = true;
        const int code = readWholeFrame();
        in_->takingOwnAnswer = false;
        if (code == LinkAbort) {
            // Not the whole frame after all (a frame format of a derived
            // driver): the loop reads it its own way.
            in_->readAheadBegin = frameBegin;
            break;
        }
        finishFrame(code);
        in_->framesTaken.fetch_add(1);
        if (code != 0) break;
    }
    if (in_->readAheadBegin != in_->readAheadEnd) {
        // The loop is woken to take them (its wait sees the hand-back).
        in_->frameGate.handedBack = true;
        in_->link->interrupt();
    }
}

bool COMHAND::fillOwnReadAhead(Clock::time_point deadline) {
    if (in_->readAheadBegin > 0) {
        std::memmove(in_->readAhead.data(), in_->readAhead.data() + in_->readAheadBegin,
                     in_->readAheadEnd - in_->readAheadBegin);
        in_->readAheadEnd -= in_->readAheadBegin;
        in_->readAheadBegin = 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    size_t n = 0;
    if (left.count() <= 0 || in_->readAheadEnd == in_->readAhead.size() ||
        in_->link->assistReceive(
            {in_->readAhead.data() + in_->readAheadEnd, in_->readAhead.size() - in_->readAheadEnd}, left,
            n) != LinkOk)
        return false;
    in_->readAheadEnd += n;
    return true;
}

// Whether the read-ahead starts with a whole, sound answer that a caller may
// deal with (ownAnswerIn).
COMHAND::OwnAnswer COMHAND::ownAnswerAhead(const plat::Event* done) {
    size_t length = 0;
    return ownAnswerIn({in_->readAhead.data() + in_->readAheadBegin, in_->readAheadEnd - in_->readAheadBegin},
                       done, false, length);
}

// The frames a caller may deal with in the loop's place: answers to waited
// requests (their completion copies the answer and sets an event), matched by
// start byte to the oldest pending entry of their slave. Tagged answers,
// state words, a slave's own frames and anything doubtful stay the loop's, as
// does a frame after which the loop would report another slave silent. With
// `done`, the caller's own request must still be pending.
COMHAND::OwnAnswer COMHAND::ownAnswerIn(std::span<const uint8_t> bytes, const plat::Event* done, bool socket,
                                        size_t& length) {
    std::lock_guard q(queueMutex_);
    const bool medium =
        socket ? in_->media.socket && in_->media.socketConnected && !in_->media.relay &&
                     !in_->media.etherCat && !in_->media.usb
               : !(in_->media.relay || in_->media.socket || in_->media.etherCat || in_->media.usb);
    if (!in_->portOpen.load() || !in_->commOn.load() || in_->stop.load() || in_->linkFailed.load() ||
        in_->rs485.load() || !medium)
        return OwnAnswer::Other;
    if (done != nullptr && !ownRequestPending(done)) return OwnAnswer::Other;
    const size_t have = bytes.size();
    const uint8_t* b = bytes.data();
    const bool unsolicited =
        have > 0 && (b[0] == SlaveValueReportStart || b[0] == SlaveMessageStart || b[0] == SlavePrintStart ||
                     (b[0] >= SlavePushFirstStart && b[0] <= SlavePushLastStart));
    if (unsolicited) return OwnAnswer::Other;
    if (have < 3) return OwnAnswer::More;
    const int slave = b[2] & 0x1F;
    const SlaveRing& ring = in_->rings[slave];
    if (pendingOf(ring) == 0) return OwnAnswer::Other;
    const ComRequest& entry = ring.entries[ring.answer];
    length = static_cast<size_t>(b[1]) + 1;
    if (entry.mode == ReqSendOnly || entry.mode == ReqTagged || entry.mode == ReqStateWords ||
        b[0] != entry.frame[0] || length < 4 || length > ComReceiveBufferBytes - 1 || othersOverdue(slave))
        return OwnAnswer::Other;
    if (have < length) return OwnAnswer::More;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < length; ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    return sum == b[length - 1] ? OwnAnswer::Take : OwnAnswer::Other;
}

bool COMHAND::ownRequestPending(const plat::Event* done) const {
    for (const auto& ring : in_->rings)
        for (int i = ring.answer; i != ring.head; i = nextRingIndex(i))
            if (ring.entries[i].event == done) return true;
    return false;
}

// Whether an answer of `slave` would have the loop report another slave's
// request as unanswered (unsolicitedCheck): that frame is the loop's.
bool COMHAND::othersOverdue(int slave) const {
    const long timeout = in_->readTimeoutMs.load();
    if (timeout == ComInfiniteMs) return false;
    for (int s = 0; s < ComSlaveCount; ++s) {
        const SlaveRing& ring = in_->rings[s];
        if (s != slave && ring.send != ring.answer && msSince(ring.lastRequest) > timeout) return true;
    }
    return false;
}

void COMHAND::finishFrame(int code) {
    if (!in_->commOn.load()) return;
    if (code == 0) historyLogReceived({rx_.data(), static_cast<size_t>(rx_[1]) + 1});
    if (in_->rs485.load()) onIdle();
    handleReceived(code);
    if (code == 0 && in_->linkFailed.load()) setLinkFailed(false);
    // A failed medium fails every read at once: do not spin on it.
    if (code == LinkReadFail && !std::exchange(in_->portReopened, false)) {
        setLinkFailed(true);
        sleepMs(ComDisabledPollMs);
    }
}

// The receive loop is parked in the link's receive at a frame's start (its
// read-ahead used up) whenever the link offers a frame here, and stays there
// until this returns: the loop's frame state is this thread's meanwhile.
bool COMHAND::acceptsLinkFrame(std::span<const uint8_t> frame) const {
    // A frame the header and rest reads take whole from the read-ahead; odd
    // sizes go the loop's own way.
    return frame.size() >= 4 && frame.size() <= ComReceiveBufferBytes - 1 && frame.size() == frame[1] + 1u &&
           !in_->stop.load() && in_->portOpen.load() && in_->commOn.load();
}

void COMHAND::handleLinkFrame(std::span<const uint8_t> frame) {
    in_->purgesSeen = in_->purges.load();
    std::memcpy(in_->readAhead.data(), frame.data(), frame.size());
    in_->readAheadBegin = 0;
    in_->readAheadEnd = frame.size();
    const int code = readWholeFrame();
    in_->readAheadBegin = in_->readAheadEnd = 0;
    finishFrame(code);
}

int COMHAND::readWholeFrame() {
    if (int rc = readChecked(rx_.data(), 2, in_->readTimeoutMs.load(), false, 0); rc != 0) return rc;
    if (!in_->rs485.load()) onIdle();
    const size_t rest = rx_[1] >= 1 ? rx_[1] - 1u : 0u;
    const auto sum = static_cast<uint8_t>(rx_[0] + rx_[1]);
    return readChecked(rx_.data() + 2, rest, in_->readTimeoutMs.load(), true, sum);
}

void COMHAND::handleReceived(int code) {
    plat::Event* wake = nullptr;
    {
        std::lock_guard q(queueMutex_);
        completeReceived(code);
        wake = std::exchange(in_->pendingWake, nullptr);
        if (wake != nullptr) in_->wakeInFlight.store(wake);
    }
    if (wake != nullptr) {
        wake->set();
        in_->wakeInFlight.store(nullptr);
    }
}

void COMHAND::completeReceived(int code) {
    if (in_->media.relay) {
        completeRelayReceived(code);
    } else if (in_->rs485.load()) {
        const int slave = roundRobinStep(code != 0);
        if (code == 0 && rx_[0] == SlaveMessageStart && in_->active.messageScan != 0) handleMessageFrame();
        completeAnswer(slave, code, false);
    } else if (code != 0) {
        onLinkEvent(0, code, -1);
    } else {
        const int slave = frameSlave();
        latchBootFlag(slave);
        // Something answers again: a reset master has finished its boot.
        in_->masterBootDelayMs.store(0);
        const bool handled = unsolicitedCheck(slave);
        completeAnswer(slave, 0, handled);
    }
    skipSendOnly();
}

int COMHAND::roundRobinStep(bool readFailed) {
    const int previous = in_->roundRobin;
    if (readFailed) purgeLink();
    for (auto& ring : in_->rings)
        while (ring.send != ring.head && ring.entries[ring.send].mode == ReqSendOnly) {
            const auto& f = ring.entries[ring.send].frame;
            writeFrame(f.data(), static_cast<size_t>(f[1]) + 1, false);
            ring.send = nextRingIndex(ring.send);
        }
    for (int step = 1; step <= ComSlaveCount; ++step) {
        const int s = (in_->roundRobin + step) % ComSlaveCount;
        SlaveRing& ring = in_->rings[s];
        if (ring.send == ring.head) continue;
        in_->roundRobin = s;
        const auto& f = ring.entries[ring.send].frame;
        writeFrame(f.data(), static_cast<size_t>(f[1]) + 1, false);
        ring.send = nextRingIndex(ring.send);
        break;
    }
    return previous;
}

int COMHAND::frameSlave() const {
    if (rx_[0] == SlaveValueReportStart || rx_[0] == SlavePrintStart) return 0;
    return rx_[2] & 0x1F;
}

void COMHAND::latchBootFlag(int slave) {
    const bool boot = (rx_[2] & AnswerBootModeBit) != 0 && (rx_[0] & FrameSyncBit) != 0;
    if (boot && !in_->bootLatched[slave]) resetMessageTracking(slave);
    in_->bootLatched[slave] = boot;
}

bool COMHAND::unsolicitedCheck(int slave) {
    bool handled = true;
    const uint8_t start = rx_[0];
    if (start == SlaveValueReportStart) {
        forwardToRelayClients();
        countRequest(ComRequestKindAutoUpdate);
        onStatusWords();
        in_->reportEvent.set();
    } else if (start >= SlavePushFirstStart && start <= SlavePushLastStart) {
        forwardToRelayClients();
        onSlaveFrame();
        countRequest(ComRequestKindEventState);
    } else if (start == SlaveMessageStart) {
        if (in_->active.messageScan != 0) handleMessageFrame();
    } else if (start == SlavePrintStart) {
        onPrintlFrame();
    } else {
        handled = false;
    }
    const long timeout = in_->readTimeoutMs.load();
    if (timeout == ComInfiniteMs) return handled;
    if (handled && msSince(in_->lastAnswer) > timeout) {
        countStatus(StatNoAnswer);
        onLinkEvent(0, LinkNoAnswer, -1);
    }
    // Slaves may talk on their own at any time here, so a silent slave is
    // caught by its own last request time, not by the line going quiet.
    for (int s = 0; s < ComSlaveCount; ++s) {
        const SlaveRing& ring = in_->rings[s];
        if (s == slave || ring.send == ring.answer || msSince(ring.lastRequest) <= timeout) continue;
        countStatus(StatNoAnswer);
        onLinkEvent(0, LinkNoAnswer, s);
    }
    return handled;
}

uint8_t COMHAND::awaitedStartByte(int slave) {
    if (slave < 0 || slave >= ComSlaveCount) return FrameStartByte;
    std::lock_guard q(queueMutex_);
    const SlaveRing& ring = in_->rings[slave];
    return ring.answer == ring.head ? FrameStartByte : ring.entries[ring.answer].frame[0];
}

void COMHAND::completeAnswer(int slave, int code, bool handledOrDropped) {
    SlaveRing& ring = in_->rings[slave];
    if (handledOrDropped || ring.answer == ring.head) return;
    ComRequest& entry = ring.entries[ring.answer];
    if (code == 0 && rx_[0] != entry.frame[0]) {
        if (in_->ethernet) {
            onStartByteMismatch(slave);
            return;
        }
        if (!in_->rs485.load()) {
            // Failing the pending requests for it would only make their
            // answers late in turn, each failing the next, while traffic
            // goes on.
            if (passLateAnswer(slave)) return;
            countStatus(StatStartByte);
            onLinkEvent(0, LinkStartByte, -1);
            return;
        }
        countStatus(StatStartByte);
        code = LinkNoAnswer;
    }
    in_->lastAnswer = Clock::now();
    const int index = ring.answer;
    ring.answer = nextRingIndex(ring.answer);
    if (ring.send == index) ring.send = ring.answer;
    storeCompletion(entry, code, slave);
}

// With sync protection the start bytes run on per slave, in 7 bits. An
// answer whose start byte lies behind the awaited one (by at most half the
// range, and outside the requests pending) answers a request sent before
// them, one the link recovery has given up and failed already. Any other
// start byte stays a fault of the line.
bool COMHAND::passLateAnswer(int slave) {
    const SlaveRing& ring = in_->rings[slave];
    const uint8_t awaited = ring.entries[ring.answer].frame[0];
    const uint8_t newest = ring.entries[(ring.head + ComRingEntries - 1) % ComRingEntries].frame[0];
    const uint8_t got = rx_[0];
    if (in_->active.syncProtection == 0 || (got & FrameSyncBit) == 0 || (awaited & FrameSyncBit) == 0)
        return false;
    const int ahead = (got - awaited) & SequenceMask;
    if (ahead <= ((newest - awaited) & SequenceMask) || SequenceRange - ahead > LateAnswerWindow)
        return false;
    countStatus(StatWriteTimeout);
    logDebug(ComhandSerialTag, "slave %d: late answer 0x%02x passed over, 0x%02x awaited", slave, got,
             awaited);
    return true;
}

void COMHAND::storeCompletion(ComRequest& entry, int code, int slave) {
    if (entry.mode == ReqTagged && entry.user >= RelayClientUserBit && entry.user < 2 * RelayClientUserBit) {
        relayClientAnswer(code, entry, slave);
        return;
    }
    if (entry.mode == ReqTagged) {
        onSlaveData(code, entry.user, slave, entry.extra);
        return;
    }
    if (entry.mode == ReqStateWords) {
        handleStateWords(slave, code);
        return;
    }
    if (code == 0 && !entry.answer.empty()) {
        const size_t length = std::min<size_t>(static_cast<size_t>(rx_[1]) + 1, ComReceiveBufferBytes);
        // Never past the caller's buffer: a longer answer is a size error.
        const size_t n = std::min(length, entry.answer.size());
        std::memcpy(entry.answer.data(), rx_.data(), n);
        if (n < length) {
            countStatus(StatAnswerSize);
            code = FrameAnswerSizeError;
        }
    }
    if (entry.status != nullptr) *entry.status = code;
    // Set by handleReceived once the queue lock is free.
    if (entry.event != nullptr) in_->pendingWake = entry.event;
}

void COMHAND::skipSendOnly() {
    for (auto& ring : in_->rings)
        while (ring.answer != ring.send && ring.answer != ring.head &&
               ring.entries[ring.answer].mode == ReqSendOnly)
            ring.answer = nextRingIndex(ring.answer);
    idleCheck();
}

void COMHAND::setWriteRingBytes(size_t bytes) {
    in_->writeRingBytes = bytes;
}

bool COMHAND::writeThreadRunning() const {
    return in_->writeThread != nullptr;
}
