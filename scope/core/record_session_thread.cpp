// A record session's record thread: the start and stop conditions, the
// arming of the slave's recorder, the FIFO reads kept in flight (with a
// standby reader while the thread stands still), the recovery of lost
// answers from the slave's buffer, and the collection step by step until the
// samples are in, a condition or the user stops it, or the link fails.
#include "scope/core/record_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/comhand.h"
#include "comm/record_sessions.h"
#include "comm/xnr_database.h"
#include "scope/core/record_session_internal.h"

int recFifoDepth(int wordsPerSample, double sampleRateHz, int fifoWords, int blockWords) {
    if (wordsPerSample <= 0 || blockWords <= 0 || !(sampleRateHz > 0.0)) return 2;
    // No more can be waiting than the FIFO holds.
    const double late = std::min(sampleRateHz * wordsPerSample * RecLateWakeMs / 1000.0,
                                 static_cast<double>(std::max(fifoWords, blockWords)));
    const auto rounds = static_cast<int>(std::ceil(late / blockWords));
    return std::clamp(rounds + 1, 2, RecFifoMaxDepth);
}

// While collecting, the record thread and the threads that take the answers
// in keep pace with the slave: raised above ordinary threads where the system
// allows it, back to what they were at the end. Raised to real time, they
// also share one processor that is kept from halting: they wake each other
// there without an interrupt to another processor, and a pause between two
// FIFO reads (paceFifoRead) ends on time.
//
// One session at a time holds a processor: the receive threads are the
// driver's, shared by every session, and a second hold would move them to its
// own processor and, at its end, pin them to the first one's for good.
namespace {
std::atomic<bool> recProcessorHeld{false};
} // namespace

void RecSession::boostThreads() {
    restoreThreads();
    readerScheduling_ = plat::boostThread(plat::currentThreadId());
    readerBoost_.store(readerScheduling_.boost);
    std::vector<long> held = {plat::currentThreadId()};
    for (const long t : driver_.receiveThreadIds()) {
        receiveScheduling_.push_back(plat::boostThread(t));
        held.push_back(t);
    }
    const bool realTime = readerScheduling_.boost == plat::ThreadBoost::Fifo ||
                          readerScheduling_.boost == plat::ThreadBoost::RoundRobin;
    if (realTime && !recProcessorHeld.exchange(true) && !hold_.hold(held)) recProcessorHeld.store(false);
    readerProcessor_.store(hold_.processor());
}

void RecSession::restoreThreads() {
    if (hold_.held()) {
        hold_.release();
        recProcessorHeld.store(false);
    }
    for (const plat::ThreadScheduling& s : receiveScheduling_)
        plat::restoreThread(s);
    plat::restoreThread(readerScheduling_);
    receiveScheduling_.clear();
    readerScheduling_ = {};
}

// ---- the record thread ----------------------------------------------------------------------
int RecSession::prepareConditions() {
    hasStop_ = hasStart_ = false;
    int slave = sessionSlave_;
    auto parse = [&](const std::string& text, RecCondition& c) {
        int kind = 0;
        driver_.withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) {
                kind = 12;
                return;
            }
            XnrRecNameLookup lookup(*db);
            kind = parseRecCondition(text, slave, lookup, c);
        });
        if (kind != 0) recordError(0, kind, c.slave, c.name);
        return kind == 0;
    };
    if (settings.stopEvent) {
        if (!parse(settings.stopLine, stopCond_)) return -1;
        hasStop_ = true;
    }
    if (settings.startEvent) {
        if (!parse(settings.startLine, startCond_)) return -1;
        hasStart_ = true;
        setStatusLine(1, "Waiting to event", RecSessionWait);
    }
    return 0;
}

int RecSession::evaluate(const RecCondition& c) {
    if (c.relation == RecRelStateSet || c.relation == RecRelStateClear) {
        int32_t value = 0;
        int r = 1;
        driver_.withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) r = db->stateEntry(c.slave, c.bit, value);
        });
        if (r != 0) {
            recordError(0, 15, c.slave, "");
            return -1;
        }
        return (c.relation == RecRelStateSet) == (value != 0) ? 1 : 0;
    }
    double v = 0;
    uint8_t status = 0;
    int code = 0;
    if (c.kind == 3) {
        code = driver_.readVarDouble(c.slave, c.address, v, &status);
    } else {
        uint32_t raw = 0;
        code = driver_.readVarAtAddress(c.slave, c.address, raw, &status);
        v = static_cast<int32_t>(raw);
    }
    if (code != 0) {
        recordError(code, 0, c.slave, c.name);
        return -1;
    }
    return recConditionHolds(c.relation, v, c.threshold) ? 1 : 0;
}

int RecSession::queueFifoRead(int slot) {
    const auto now = std::chrono::steady_clock::now();
    if (lastRequestAt_ != std::chrono::steady_clock::time_point{}) {
        const int64_t gap =
            std::chrono::duration_cast<std::chrono::microseconds>(now - lastRequestAt_).count();
        if (gap > longestRequestGapUs_.load()) longestRequestGapUs_.store(gap);
    }
    lastRequestAt_ = now;
    Slot& s = slots_[static_cast<size_t>(slot)];
    ComFrame f{};
    std::copy_n(fifoRequest_.begin(), 5, f.begin());
    s.status = LinkNoAnswer;
    const ComSetupRecord& setup = driver_.activeSetup();
    int code = 0;
    for (int attempt = 0; attempt <= std::max(0, setup.tryAgain); ++attempt) {
        code = driver_.putwait(f, 0, ReqRead, s.answer, &s.status, &s.event, false, false);
        if (code == 0 || (code >= ComNotAvailable && code <= ComLocalBlocked)) break;
        clock_.sleepMs(setup.timeLockMs);
    }
    return code;
}

int RecSession::queueFifoReads() {
    {
        std::lock_guard g(fifoMutex_);
        for (Slot& s : slots_)
            s.event.reset();
        oldest_ = nextQueue_ = 0;
        for (int i = 0; i < depth_; ++i) {
            if (int code = queueFifoRead(nextQueue_); code != 0) return code;
            nextQueue_ = (nextQueue_ + 1) % slotCount_;
        }
    }
    startStandby();
    return 0;
}

void RecSession::advanceOldest() {
    std::lock_guard g(fifoMutex_);
    oldest_ = (oldest_ + 1) % slotCount_;
}

bool RecSession::waitSlot(int slot) {
    // A driver that lost the answer still completes the request after its
    // time-out; the bound only keeps a lost event from hanging the thread.
    const ComSetupRecord& setup = driver_.activeSetup();
    const long bound = std::max<long>(1, setup.answerTimeoutMs) * (std::max(0, setup.tryAgain) + 1) + 5000;
    return slots_[static_cast<size_t>(slot)].event.wait(bound) == plat::WaitResult::Signalled;
}

void RecSession::drainFifoReads() {
    stopStandby();
    while (oldest_ != nextQueue_) {
        (void)waitSlot(oldest_);
        advanceOldest();
    }
}

int RecSession::arm() {
    int code = 0;
    if (sync) {
        if (recordSyncEntry_ == -100 || numVarAddress_ == -100) {
            recordError(251, 0, sessionSlave_, "RecordSync");
            code = 251;
        } else {
            const auto count = static_cast<int32_t>(vars_.size());
            uint8_t status = 0;
            const int r = driver_.writeArray(sessionSlave_, &count, static_cast<uint32_t>(numVarAddress_), 1,
                                             static_cast<uint32_t>(recordSyncEntry_), &status);
            if ((status & AnswerBootModeBit) != 0)
                code = 261;
            else if (r >= ComRunTaskBase)
                code = 0;
            else
                code = r == 0 ? 1 : r;
            if (code != 0)
                recordError(code, code >= ComRunErrorBase && code < ComRunTaskBase ? 700 : 0, sessionSlave_,
                            "RecordSync");
        }
    } else if (!trigger) {
        code = writeSlot(RecSlotAct, inGroup ? 2u : 1u, false, "rtrs_act");
    } else {
        code = writeSlot(RecSlotTrigMode, 1, true, nullptr);
        if (code != 0) {
            (void)writeSlot(RecSlotTrigMode, 0, true, nullptr);
            recordError(code, 0, sessionSlave_, "rec_trig_mode");
            return -1;
        }
    }
    if (code != 0) {
        if (!trigger) (void)writeSlot(RecSlotAct, static_cast<uint32_t>(-1), false, nullptr);
        return -1;
    }
    setStatusLine(1, line(1).text, RecSessionArmed);
    fifoRequest_ = {0xAA, 4, static_cast<uint8_t>(sessionSlave_), CmdReadFifo, 0};
    fifoRequest_[4] = static_cast<uint8_t>(0xAA + 4 + sessionSlave_ + CmdReadFifo);
    wrapped_ = false;
    depth_ = recFifoDepth(wordsPerSample_, 1.0 / period_,
                          recBufLength_ > 1 ? recBufLength_ : RecDefaultFifoWords, blockWords_);
    slotCount_ = depth_ + 1 + RecStandbySlots;
    lastRequestAt_ = {};
    longestRequestGapUs_.store(0);
    standbyProcessor_.store(-1);
    boostThreads();
    if (int q = queueFifoReads(); q != 0) {
        recordError(q, 0, sessionSlave_, "");
        return -1;
    }
    lastDisplayMs_ = lastChangeMs_ = clock_.nowMs();
    lastShown_ = 0;
    return 0;
}

// After a lost answer the driver holds its link back for a while and refuses
// requests with ComFail: the recovery waits that out (bounded) instead of
// giving the recording up.
int RecSession::recoveryCall(const std::function<int()>& call) {
    const ComSetupRecord& setup = driver_.activeSetup();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(2 * std::max<long>(setup.answerTimeoutMs, 0) + 1000);
    for (;;) {
        const int code = call();
        if (code != ComFail || std::chrono::steady_clock::now() >= deadline) return code;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::max(5, static_cast<int>(setup.timeLockMs))));
    }
}

int RecSession::recover(uint32_t failedStatus) {
    (void)failedStatus;
    const ComSetupRecord& setup = driver_.activeSetup();
    if (retries_ >= setup.tryAgain || !recoverable_ || recBufLength_ <= 0) return -1;
    clock_.sleepMs(setup.timeLockMs);
    const uint32_t base = fifoAddressing_ == 1 ? static_cast<uint32_t>(recBufAddress_) : 0;
    uint32_t trs = 0;
    if (recoveryCall([&] {
            return driver_.readVarAtAddress(sessionSlave_, static_cast<uint32_t>(trsAddress_), trs);
        }) != 0)
        return -1;
    const int64_t write = (trs + base) & 0xFFFFFF;
    const int64_t read = recBufAddress_ + totalWords_ % recBufLength_;
    int64_t avail = write - read;
    if (avail < 0) avail += recBufLength_;
    if (avail > RecMaxRecoveryWords) {
        std::lock_guard g(lock_);
        ++counters_.rcvbig;
        return -1;
    }
    if (avail > 0) {
        {
            std::lock_guard g(lock_);
            ++counters_.rcv;
        }
        const bool wrapped = write <= read;
        std::vector<std::pair<int64_t, int64_t>> pieces;
        if (wrapped) {
            std::lock_guard g(lock_);
            ++counters_.rcvwrap;
            pieces = {{read, recBufAddress_ + recBufLength_}, {recBufAddress_, write}};
        } else {
            pieces = {{read, write}};
        }
        for (const auto& piece : pieces) {
            const int count = static_cast<int>(piece.second - piece.first);
            if (count <= 0) continue;
            if (int rc = recoverPiece(piece.first, count, read, write, base); rc != 0) return rc;
        }
    }
    return 0;
}

// Reads `count` words from `from`, part of the span [read, write) of the FIFO
// the slave has not sent: 0, -1 when a read fails or the slave has sent some
// of them meanwhile, 1 when the buffer is full.
int RecSession::recoverPiece(int64_t from, int count, int64_t read, int64_t write, uint32_t base) {
    std::vector<uint16_t> words(static_cast<size_t>(count));
    if (recoveryCall([&] {
            return driver_.transferBlock(sessionSlave_, words.data(), static_cast<uint32_t>(from), count, -1,
                                         true);
        }) != 0)
        return -1;
    // The slave must not have sent any of these words itself.
    uint32_t fifo = 0;
    if (recoveryCall([&] {
            return driver_.readVarAtAddress(sessionSlave_, static_cast<uint32_t>(fifoAddress_), fifo);
        }) != 0)
        return -1;
    const int64_t f = (fifo + base) & 0xFFFFFF;
    const bool wrapped = write <= read;
    const bool inSpan = wrapped ? (f > read || f <= write) : (f > read && f <= write);
    if (inSpan) {
        std::lock_guard g(lock_);
        ++counters_.rcvfail;
        return -1;
    }
    totalWords_ += count;
    return buffer_.store(words) != 0 && !circular_ ? 1 : 0;
}

void RecSession::StepEnd::end(const char* s, bool isClean) {
    suffix = s;
    ending = true;
    clean = isClean;
}

// A failed request: the words it should have brought are fetched from the
// controller's buffer, then the reads start over.
void RecSession::takeFailedAnswer(int slot, StepEnd& e) {
    const auto failed = static_cast<uint32_t>(slots_[static_cast<size_t>(slot)].status);
    {
        std::lock_guard g(lock_);
        ++counters_.srerr;
    }
    wordsSinceDisplay_ = answersSinceDisplay_ = 0;
    advanceOldest();
    drainFifoReads();
    ++retries_;
    const int r = recover(failed);
    const RecCounters c = counters();
    setStatusLine(0,
                  recSessionFormat("srerr=%ld,rcv=%ld,rcvbig=%ld,rcvwrap=%ld,rcvfail=%ld", c.srerr, c.rcv,
                                   c.rcvbig, c.rcvwrap, c.rcvfail),
                  -1);
    if (r < 0 || queueFifoReads() != 0)
        e.end((failed & (1u << 30)) != 0 ? ", Comm Stop R" : ", Comm Stop", false);
    else if (r == 1)
        e.end("", true);
}

// The stop condition, from the eleventh answer on; false when its
// evaluation failed (the collection then ends with nothing).
bool RecSession::checkStopCondition(StepEnd& e) {
    const int before = stopCounter_++;
    if (before < 10) return true;
    if (stopCounter_ > 1000) {
        e.end(", Event stop", true);
        return true;
    }
    const int v = evaluate(stopCond_);
    if (v < 0) return false;
    stopCounter_ = v == 1 ? 1000 : 0;
    return true;
}

// Requests out again up to the depth (none while the standby reader's keep
// more out).
int RecSession::refillFifoReads() {
    std::lock_guard g(fifoMutex_);
    while (outstanding() < depth_) {
        if (int code = queueFifoRead(nextQueue_); code != 0) return code;
        nextQueue_ = (nextQueue_ + 1) % slotCount_;
    }
    return 0;
}

void RecSession::startStandby() {
    stopStandby();
    if (!clock_.realTime() || wordsPerSample_ <= 0 || !(period_ > 0.0) ||
        std::thread::hardware_concurrency() < 2)
        return;
    const double wordsPerUs = wordsPerSample_ / period_ / 1e6;
    const double fifoWords = recBufLength_ > 1 ? recBufLength_ : RecDefaultFifoWords;
    const auto us = [](double v) {
        return std::chrono::microseconds(std::max(RecPaceMinUs, static_cast<int64_t>(v)));
    };
    standbyStop_ = false;
    // Without a thread the record thread reads alone, as on one processor.
    (void)standby_.start([this, silence = us(fifoWords / RecStandbySilenceParts / wordsPerUs),
                          every = us(blockWords_ / wordsPerUs)] {
        standbyLoop(silence, every);
        return 0;
    });
}

void RecSession::stopStandby() {
    {
        std::lock_guard g(fifoMutex_);
        standbyStop_ = true;
    }
    standbyWake_.notify_all();
    (void)standby_.joinFor(-1);
}

void RecSession::standbyLoop(std::chrono::microseconds silence, std::chrono::microseconds every) {
    const long self = plat::currentThreadId();
    (void)plat::boostThread(self);
    // Off the record thread's processor, whose stop would stop both, it holds
    // one of its own: its timed waits end on time there, not a halted
    // processor's wake-up later. Reading the record thread's hold is safe:
    // that hold changes only before this thread starts and after it stops.
    plat::ProcessorHold hold;
    if (hold_.keepAway(self)) (void)hold.hold({self});
    standbyProcessor_.store(hold.processor());
    std::unique_lock g(fifoMutex_);
    std::chrono::steady_clock::time_point mine{}; // this thread's last read
    while (!standbyStop_) {
        // After a read of its own it keeps the pace at which the FIFO fills.
        const auto due = lastRequestAt_ + (lastRequestAt_ == mine ? every : silence);
        if (std::chrono::steady_clock::now() < due) {
            standbyWake_.wait_until(g, due);
            continue;
        }
        if (outstanding() + 1 >= slotCount_) {
            standbyWake_.wait_for(g, every);
            continue;
        }
        if (queueFifoRead(nextQueue_) != 0) break;
        nextQueue_ = (nextQueue_ + 1) % slotCount_;
        mine = lastRequestAt_;
    }
}

// An answer well short of a block finds the FIFO nearly empty: asking again
// at once only keeps the raised threads busy, answer after near-empty answer,
// and a processor that real-time threads keep busy is handed to the ordinary
// threads waiting for it for tens of milliseconds at a time (the system keeps
// about 5% of each second for them), far longer than the FIFO lasts at the
// higher rates. The next read waits until about half a block has gathered,
// never longer than an eighth of the FIFO's time (nor RecPaceMaxUs); a full
// answer is followed at once.
void RecSession::paceFifoRead(size_t words) {
    const auto half = static_cast<size_t>(blockWords_ / 2);
    if (words >= half || wordsPerSample_ <= 0 || !(period_ > 0.0)) return;
    const double wordsPerUs = wordsPerSample_ / period_ / 1e6;
    const double fifoWords = recBufLength_ > 1 ? recBufLength_ : RecDefaultFifoWords;
    const double us = std::min({static_cast<double>(half - words) / wordsPerUs, fifoWords / 8.0 / wordsPerUs,
                                static_cast<double>(RecPaceMaxUs)});
    if (us >= static_cast<double>(RecPaceMinUs)) clock_.pauseUs(static_cast<int64_t>(us));
}

void RecSession::takeAnswer(int slot, StepEnd& e) {
    RecFifoAnswer a;
    const bool ok = decodeFifoAnswer(slots_[static_cast<size_t>(slot)].answer, a);
    advanceOldest();
    if (ok) paceFifoRead(a.words.size());
    if (refillFifoReads() != 0) {
        e.end(", Comm(P) Stop", false);
        return;
    }
    if (!ok) return;
    ++answersSinceDisplay_;
    wordsSinceDisplay_ += static_cast<int64_t>(a.words.size());
    if (a.words.empty()) {
        switch (a.status) {
        case RecFifoBufferFull:
            e.end(", buffer full", true);
            break;
        case RecFifoLinkBusy:
            e.end(", Link busy", true);
            break;
        case RecFifoLinkErr:
            e.end(", Link err", true);
            break;
        case RecFifoBootMode:
            e.end(", Boot mode", true);
            break;
        default:
            break;
        }
        return;
    }
    setStatusLine(1, line(1).text, COMHAND::portColor(a.slaveByte));
    totalWords_ += static_cast<int64_t>(a.words.size());
    if (buffer_.store(a.words) != 0) e.end("", true);
}

void RecSession::checkTimeOut(int64_t now, int64_t collected, StepEnd& e) {
    if (!trigger || collected > 0) {
        const auto limit =
            static_cast<int64_t>(std::max(static_cast<double>(RecTimeoutMs), 10000.0 * period_));
        if (sync)
            e.suffix = ", Sync";
        else if (now - lastChangeMs_ > limit)
            e.end(", Time out", true);
    } else {
        e.suffix = ", Wait trigger";
        lastChangeMs_ = now;
    }
}

void RecSession::showProgress(int64_t collected, const StepEnd& e) {
    if (++displayCount_ % 3 == 0 && answersSinceDisplay_ > 0) {
        const double use = 100.0 * static_cast<double>(wordsSinceDisplay_) /
                           (static_cast<double>(blockWords_) * static_cast<double>(answersSinceDisplay_));
        setStatusLine(2, recSessionFormat("Buffer use %2.0f%% ", use), RecSessionUse);
        host_.setProgress(static_cast<int>(use));
        wordsSinceDisplay_ = answersSinceDisplay_ = 0;
    }
    if (buffer_.wrapped())
        setStatusLine(1,
                      recSessionFormat("Sample: %7ld, Time %3.3f (circular)%s ", static_cast<long>(collected),
                                       settings.samples * period_, e.suffix),
                      -1);
    else if (!sync || collected > 0)
        setStatusLine(1,
                      recSessionFormat("Collect %7ld samp, Time %3.*f%s", static_cast<long>(collected),
                                       e.ending ? 3 : 1, static_cast<double>(collected) * period_, e.suffix),
                      -1);
    else
        setStatusLine(1, recSessionPad("--  Wait 'rtrs_act' trigger  --", 67), -1);
}

int RecSession::collectStep() {
    StepEnd e;
    const int slot = oldest_;
    if (!waitSlot(slot)) {
        e.end(", Event Fail", false);
    } else if (slots_[static_cast<size_t>(slot)].status != 0) {
        takeFailedAnswer(slot, e);
    } else {
        retries_ = 0;
        if (hasStop_ && !checkStopCondition(e)) {
            // The answer already taken is dropped with the others.
            advanceOldest();
            drainFifoReads();
            return 0;
        }
        if (e.ending)
            advanceOldest();
        else
            takeAnswer(slot, e);
    }
    if (const int req = stopRequest_.load(); !e.ending && req != 0)
        e.end(req == 2 ? ", Session stop" : ", User stop", true);
    const int64_t collected = buffer_.collectedSamples();
    const int64_t now = clock_.nowMs();
    if (collected != lastShown_) lastChangeMs_ = now;
    if (!e.ending) checkTimeOut(now, collected, e);
    if (e.ending || now - lastDisplayMs_ > RecDisplayMs) {
        lastDisplayMs_ = now;
        showProgress(collected, e);
    }
    lastShown_ = collected;
    if (!e.ending && (collected < settings.samples || circular_)) return 3;
    return endCollection(collected, e.clean);
}

int RecSession::endCollection(int64_t collected, bool clean) {
    samplesReceived_ = totalWords_ / std::max(1, wordsPerSample_);
    if (!buffer_.wrapped()) {
        samplesToWrite_ = collected;
        samplesReceived_ = std::min(samplesReceived_, collected);
    } else {
        samplesToWrite_ = settings.samples;
    }
    // Whatever the end, no request may still write into a slot afterwards.
    drainFifoReads();
    if (checkLostSamples()) clean = false;
    if (collected == 0 && !buffer_.wrapped() && !sync) return 0;
    return clean ? 1 : 2;
}

// Samples the slave could not put into its full FIFO are gone from the
// recording: the user is told how many, the files are still written.
bool RecSession::checkLostSamples() {
    lostSamples_ = 0;
    int32_t address = 0, length = 0;
    if (!sysAddress(RecSlotFull, address, length)) return false;
    uint32_t lost = 0;
    if (readSlot(RecSlotFull, lost, nullptr) != 0 || static_cast<int32_t>(lost) <= 0) return false;
    lostSamples_ = static_cast<int32_t>(lost);
    const std::string text = recSessionFormat("rfifo_full: %ld samples lost at slave %ld",
                                              static_cast<long>(lost), static_cast<long>(sessionSlave_));
    {
        std::lock_guard g(lock_);
        error_ = text + std::string(32, ' ');
    }
    setStatusLine(0, text, RecSessionRed);
    host_.post(RecMsgError, 0);
    return true;
}

void RecSession::stopOnSlave(int result) {
    restoreThreads();
    for (int i = 0; i < 3; ++i) {
        if (driver_.sendWriteByIndex(sessionSlave_, RecSlotAct, 0, static_cast<uint32_t>(-1)) == 0) break;
        clock_.sleepMs(100);
    }
    rearm_ = result != 0 && sync && buffer_.collectedSamples() >= settings.samples && !apiTarget &&
             stopRequest_.load() == 0;
    // The thread rests before the window hears of the end, so a new start
    // cannot be undone by it.
    driver_.recordSessions().setActive(session_, false);
    host_.post(RecMsgEnded, result);
}

void RecSession::step() {
    auto fail = [&] {
        state_.store(RecDone);
        stopOnSlave(0);
        host_.post(RecMsgNoRearm, 0);
    };
    switch (state_.load()) {
    case RecBegin:
        if (prepareConditions() < 0)
            fail();
        else
            state_.store(hasStart_ ? RecWaitStart : RecArm);
        break;
    case RecWaitStart: {
        if (stopRequest_.load() != 0) {
            setStatusLine(1, std::string(43, ' '), -1);
            fail();
            break;
        }
        clock_.sleepMs(10);
        const int e = evaluate(startCond_);
        if (e == 1)
            state_.store(RecArm);
        else if (e < 0)
            fail();
        break;
    }
    case RecArm:
        if (arm() == 0)
            state_.store(RecCollect);
        else
            fail();
        break;
    case RecCollect: {
        const int r = collectStep();
        if (r == 3) break;
        state_.store(RecDone);
        stopOnSlave(r);
        if (!rearm_) host_.post(RecMsgNoRearm, 0);
        break;
    }
    case RecDone:
        driver_.recordSessions().setActive(session_, false);
        break;
    default:
        driver_.recordSessions().setActive(session_, false);
        break;
    }
}
