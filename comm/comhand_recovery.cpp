// Link recovery, the session start, the state refresh of slaves, the message
// repeat flags and the history logger's switches.
//
// A missed or broken answer ends in onLinkEvent on the receive thread, with
// the queue lock held once. Recovery fails what is pending, pokes the line
// with a frame whose sum is wrong (so every slave's receiver drops what it
// half-read and starts over), pauses the link for the "Time lock" with the
// queue lock released (requests meanwhile are refused with 156 and retried
// by their transactions), tells the slaves about the new link event through
// "rstpipe" and the GUI-alive word 1000, and asks them to repeat unanswered
// messages and to report their states again.
#include <algorithm>
#include <cstdio>

#include "comm/comhand_internals.h"
#include "comm/firmware_verify.h"
#include "comm/loader_windows.h"
#include "comm/xnr_database.h"
#include "platform/sys/log.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"

namespace {
// Brings the link and its slaves back to a known state, both at session start and after a link
// event, and switches the history ring on, off and to file. A session start resets the repeat
// flags, scans the network here or on a worker, and then runs its remaining steps. A link event
// fails the pending requests, quiets the line, and then rearms message repeat and state reports.
// The event path relies on the caller's queue lock and gives it up during waits. Where the queue
// and database locks are held together, the queue lock is taken first.
constexpr const char* ComhandRecoveryTag = "comrecovery";
constexpr int SysRstPipe = 32;
constexpr int SysLinkRs232 = 40;
constexpr uint16_t GuiAliveLinkEvent = 1000;
// Slaves below this version are not sent the state request and get the driver-wide repeat value
// instead of their own last seen one.
constexpr int StateRequestVersion = 16;
constexpr long RecoverySettleMs = 10;
constexpr int IdleCallsPerThresholdByte = 8;
constexpr int MinIdleCallsAfterEvent = 2;
} // namespace

// ---- small questions ------------------------------------------------------------------------

bool COMHAND::slaveDefined(int slave) const {
    // Without a database no slave counts as defined, so the loops that ask this send nothing.
    std::lock_guard d(dbMutex_);
    return db_ && !db_->isBadSlave(slave);
}

// Returns 0 for a missing database or a number out of range, which the version comparisons here
// treat as an old slave.
int COMHAND::slaveComVersion(int slave) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || slave < 0 || slave >= ComSlaveCount) return 0;
    return db_->comVersion[slave];
}

// Sends without waiting for an answer, and the result of putwait is dropped. A slave that lacks
// the variable is passed over silently, so callers need not check for it first.
void COMHAND::queueWordWrite(int slave, int sysVar, uint32_t value, bool override) {
    int32_t address;
    if (predefinedAddress(slave, sysVar, address) != 0) return;
    ComFrame f{};
    buildWriteFrame(f, static_cast<uint32_t>(address), slave, value, extendedFrames(slave), true);
    putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, override, false);
}

// ---- session start and state refresh -----------------------------------------------------------

void COMHAND::startSession(std::function<void()> then) {
    // The host is taken out, so it serves this start alone and must be set again for another.
    SessionScanHost* host = std::exchange(in_->scanHost, nullptr);
    if (!in_->notStarted.load() || !in_->portOpen.load()) {
        // An open verification window verifies again.
        if (notifyState() == 0) loaderWindowsUi().sessionStarted(*this, false);
        if (then) then();
        return;
    }
    // Cleared before the scan because refreshSlaves does nothing while it is set.
    in_->notStarted.store(false);
    // The -1 goes out as 0xFFFFFFFF to the defined slaves.
    writeRepeatFlag(-1, true, 0, ComSlaveCount);
    clearLatchedErrors();
    auto rest = [this, then = std::move(then)] {
        resetMessageTracking(-1);
        in_->firstStartDone.store(true);
        loaderWindowsUi().sessionStarted(*this, true);
        if (then) then();
    };
    // A scan switched off would only cost a thread.
    if (host != nullptr && !in_->scanThread && firmwareVerifyEnabled.load()) {
        auto worker = std::make_unique<plat::WorkerThread>();
        const bool started = worker->start([this, host] {
            verifyAll();
            host->scanEnded(*this);
            return 0;
        });
        if (started) {
            // `rest` is moved only after the thread has started, so the fallback below can still
            // run it when the start fails.
            in_->scanRest = std::move(rest);
            in_->scanReportsTo = host;
            in_->scanThread = std::move(worker);
            return;
        }
        logWarn(ComhandRecoveryTag, "no thread for the network scan: it runs here");
    }
    verifyAll();
    rest();
}

// Completes a threaded session start: waits for the worker, then runs the held steps on the
// calling thread. Both the thread and `scanRest` are cleared before the steps run, so a step that
// starts a new scan finds the place free. Without a scan thread it does nothing.
void COMHAND::finishSessionScan() {
    if (!in_->scanThread) return;
    in_->scanThread->joinFor(-1);
    in_->scanThread.reset();
    in_->scanReportsTo = nullptr;
    auto rest = std::exchange(in_->scanRest, {});
    if (rest) rest();
}

// The link is closed, so what the scan still asks is refused at once.
void COMHAND::joinSessionScan() {
    if (!in_->scanThread) return;
    in_->scanThread->joinFor(-1);
    in_->scanThread.reset();
    in_->scanRest = {};
    if (SessionScanHost* host = std::exchange(in_->scanReportsTo, nullptr)) host->scanDropped(*this);
}

// The order matters: refreshSlaves returns at once until startSession has marked the session as
// started.
void COMHAND::reconnectAll() {
    startSession();
    refreshSlaves(0, ComSlaveCount);
}

// A negative number means all slaves: -1 covers 0 up to ComSlaveCount, while 3 covers 3 up to but
// not including 4.
void COMHAND::resetSlaveTables(int slave) {
    resetMessageTracking(slave);
    std::lock_guard d(dbMutex_);
    if (!db_) return;
    const int first = slave < 0 ? 0 : slave;
    const int end = slave < 0 ? ComSlaveCount : std::min(slave + 1, ComSlaveCount);
    for (int s = first; s < end; ++s)
        db_->clearStateWordFlags(s);
}

// Asks the slaves in [first, end) to report their states again. One that has the SysLstEn variable
// gets all its bits set; another gets a control frame, provided its version is at least 16 and the
// setup allows state requests. Any other slave is left alone. The range is clipped, so callers may
// pass limits outside the table.
void COMHAND::refreshSlaves(int first, int end) {
    if (in_->notStarted.load()) return;
    for (int s = std::max(first, 0); s < std::min(end, ComSlaveCount); ++s) {
        if (!slaveDefined(s)) continue;
        int32_t address;
        if (predefinedAddress(s, SysLstEn, address) == 0) {
            queueWordWrite(s, SysLstEn, 0xFFFFFFFFu, true);
        } else if (slaveComVersion(s) >= StateRequestVersion &&
                   setupField(&ComSetupRecord::stateRequest) != 0) {
            ComFrame f{};
            buildControlFrame(f, ControlStateRequest, s);
            putwait(f, 0, ReqStateWords, {}, nullptr, nullptr, true, false);
        }
    }
}

// Tells the slaves in [first, end) from which message to repeat. The value is read under the queue
// lock, which is released before the write is queued. With messageRepeat at 5 and a lastSeen of 9,
// a version 16 slave is sent 9 and a version 15 slave 5.
void COMHAND::setMessageRepeat(int first, int end) {
    for (int s = std::max(first, 0); s < std::min(end, ComSlaveCount); ++s) {
        int32_t value;
        {
            std::lock_guard q(queueMutex_);
            value = in_->messageRepeat;
            // A slave that tracks its own sequence repeats from the last one seen.
            if (slaveComVersion(s) >= StateRequestVersion) value = in_->tracking[s].lastSeen;
        }
        writeRepeatFlag(value, true, s, s + 1);
    }
}

void COMHAND::writeRepeatFlag(int32_t value, bool override, int first, int end) {
    for (int s = std::max(first, 0); s < std::min(end, ComSlaveCount); ++s)
        if (slaveDefined(s)) queueWordWrite(s, SysPrRepeat, static_cast<uint32_t>(value), override);
}

// ---- link recovery ------------------------------------------------------------------------------

void COMHAND::onLinkEvent(int flag, int code, int slave) {
    const auto now = Clock::now();
    in_->linkEventIntervalMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - in_->lastLinkEvent).count());
    in_->lastLinkEvent = now;
    in_->lastSlaveByte.store(-1);
    if (in_->historyOn.load()) {
        if (auto ring = historyRing()) ring->logLinkEvent(flag, code, slave);
    }
    logDebug(ComhandRecoveryTag, "link event flag %d code %d slave %d", flag, code, slave);
    const int first = slave < 0 ? 0 : slave;
    const int end = slave < 0 ? ComSlaveCount : std::min(slave + 1, ComSlaveCount);
    // Pending requests are failed before any pause, so their waiters get the code without sitting
    // through the recovery.
    failPending(first, end, code);
    idleCheck();
    if (flag == 0) {
        recoverReadFailure(slave, first, end);
    } else {
        pauseUnlocked(setupField(&ComSetupRecord::answerTimeoutMs));
        if (slaveComVersion(0) < StateRequestVersion || setupField(&ComSetupRecord::stateRequest) == 0)
            return;
    }
    // The id search probes numbers no slave may have: asking them for their
    // states would only raise more events.
    if (in_->slaveIdSearch.load()) return;
    rearmAfterEvent(first, end);
}

// Chooses how much of the network to disturb. An event without a slave, or for a slave with the
// SysLinkRs232 variable, gets the bad frame, the pause and the purge. For another single slave
// these are skipped and only the recovery frames go out, so traffic with the others is not held
// up.
void COMHAND::recoverReadFailure(int slave, int first, int end) {
    bool relay = false, relayConnected = false;
    {
        std::lock_guard q(queueMutex_);
        relay = in_->media.relay;
        relayConnected = in_->media.relayConnected;
    }
    if (relay) {
        // The station that owns the slaves recovers their link; here only
        // what was under way goes.
        purge(0, ComSlaveCount);
        if (!relayConnected) onSlavesChanged();
        return;
    }
    bool wholeNetwork = slave < 0;
    if (wholeNetwork) {
        for (int s = 0; s < ComSlaveCount; ++s)
            if (slaveDefined(s) || in_->slaveIdSearch.load()) {
                // One bad frame to the first eligible slave is enough, as the receivers share the
                // line; hence the break.
                sendBadFrame(s);
                break;
            }
    } else {
        int32_t address;
        if (predefinedAddress(slave, SysLinkRs232, address) == 0) {
            sendBadFrame(slave);
            wholeNetwork = true;
        }
    }
    // The pause must start after the bad frame has left, or part of the silence would be spent on
    // sending it.
    waitPendingWrite();
    bool slept = false;
    if (wholeNetwork) {
        // Slave 0 latched in boot mode on a link that is not RS-485 gets extra time: a time lock
        // of 50 ms and a boot delay of 200 ms make a pause of 250 ms.
        const bool masterBoot = in_->bootLatched[0] && !in_->rs485.load();
        pauseUnlocked(setupField(&ComSetupRecord::timeLockMs) +
                      (masterBoot ? in_->masterBootDelayMs.load() : 0));
        slept = true;
        purgeInRecovery();
    }
    sendRecoveryFrames(first, end, slept);
}

void COMHAND::sendRecoveryFrames(int first, int end, bool slept) {
    // One event gives one number, the same for all slaves addressed: if the counter stood at 4,
    // they are sent 5.
    const int counter = in_->linkEvents.fetch_add(1) + 1;
    for (int s = end - 1; s >= first; --s) {
        if (!slaveDefined(s) && !in_->slaveIdSearch.load()) continue;
        queueWordWrite(s, SysRstPipe, static_cast<uint32_t>(counter), true);
        int32_t address;
        if (setupField(&ComSetupRecord::guiAlive) != 0 &&
            predefinedAddress(s, SysGuiIsActive, address) == 0) {
            ComFrame f{};
            buildGuiAliveFrame(f, s, GuiAliveLinkEvent, nullptr, 0);
            putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, true, false);
        }
    }
    waitPendingWrite();
    if (slept) sleepUnlocked(RecoverySettleMs);
}

// Restores what the slaves report by themselves after an event. Until the first session start has
// finished there is no tracked position to repeat from, so -1 is written, and to the whole network
// instead of just the given range.
void COMHAND::rearmAfterEvent(int first, int end) {
    if (setupField(&ComSetupRecord::stateRequest) == 0) return;
    if (in_->firstStartDone.load())
        setMessageRepeat(first, end);
    else
        writeRepeatFlag(-1, true, 0, ComSlaveCount);
    refreshSlaves(first, end);
    // The idle calls push out what was just queued, scaled to the batch size: a threshold of 64
    // gives 8 calls, while 10 gives 1, which is raised to 2.
    const int calls =
        std::max(MinIdleCallsAfterEvent, static_cast<int>(in_->batchThreshold) / IdleCallsPerThresholdByte);
    for (int i = 0; i < calls; ++i)
        onIdle();
}

void COMHAND::sendBadFrame(int slave) {
    ComFrame f{};
    buildBadFrame(f, slave);
    // Straight to the line: it expects no answer and must pass while
    // requests are refused.
    writeFrame(f.data(), static_cast<size_t>(f[1]) + 1, false);
}

// Flushes the batch, then polls each millisecond until the write thread has emptied its ring.
// Returns false when the answer timeout passes or the sleep is cut short; without a write thread
// there is nothing to wait for.
bool COMHAND::waitPendingWrite() {
    flushBatch();
    if (!in_->writeThread) return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             std::max<long>(setupField(&ComSetupRecord::answerTimeoutMs), 0));
    for (;;) {
        {
            std::lock_guard lk(in_->writeRingMutex);
            if (in_->writeIn == in_->writeOut) return true;
        }
        if (Clock::now() >= deadline || !sleepMs(1)) return false;
    }
}

// The recovery holds the queue lock: the port is purged under it and the
// purge's settle wait runs without it, so no other thread waits on the lock
// while the slaves are silent.
void COMHAND::purgeInRecovery() {
    in_->batchFill = 0;
    if (in_->link) purgeLink();
    purgeWriteThread();
    sleepUnlocked(ComPurgeSettleMs);
}

// The caller must hold the queue lock once; a second hold would keep it locked through the sleep.
// Other threads may change the driver's state meanwhile, so values read before the call can be
// stale after it.
void COMHAND::sleepUnlocked(long ms) {
    queueMutex_.unlock();
    sleepMs(ms);
    queueMutex_.lock();
}

void COMHAND::pauseUnlocked(long ms) {
    // Raised before the lock is released and lowered after it is retaken, so no thread can take
    // the lock during the pause and find the flag down.
    setRecoveryPause(true);
    queueMutex_.unlock();
    sleepMs(ms);
    queueMutex_.lock();
    setRecoveryPause(false);
}

// ---- history logger --------------------------------------------------------------------------

HisParamRecord COMHAND::historySettings() const {
    std::lock_guard h(in_->historyMutex);
    return in_->hisParam;
}

// A ring already running keeps the size and file path it was created with; the new record is used
// by the next createHistory.
void COMHAND::setHistorySettings(const HisParamRecord& record) {
    std::lock_guard h(in_->historyMutex);
    in_->hisParam = record;
}

// The returned copy keeps the ring alive for its user even if stopHistory drops it meanwhile.
std::shared_ptr<HistoryRing> COMHAND::historyRing() const {
    std::lock_guard h(in_->historyMutex);
    return in_->history;
}

bool COMHAND::historyRunning() const {
    return historyRing() != nullptr;
}

bool COMHAND::historyWritingFile() const {
    auto ring = historyRing();
    return ring && ring->writingFile();
}

// Returns false without a ring and leaves the three outputs untouched.
bool COMHAND::historySpan(uint32_t& seconds, uint32_t& bytes, uint32_t& count) const {
    auto ring = historyRing();
    if (!ring) return false;
    ring->timeSpan(seconds, bytes);
    count = ring->count();
    return true;
}

// Returns 0 when a ring exists already or was created, 1 when its buffer could not be allocated.
// The ring is published only once it has a buffer, so the loggers never see an unusable one.
int COMHAND::createHistory() {
    std::shared_ptr<HistoryRing> ring;
    uint32_t capacity;
    {
        std::lock_guard h(in_->historyMutex);
        if (in_->history) return 0;
        capacity = hisRingBytes(in_->hisParam.maxSize);
        // The size actually used is written back, so historySettings reports it and not the one
        // asked for.
        in_->hisParam.maxSize = capacity;
        auto post = [this](uint32_t count, bool wrapped) { postLoggerCount(count, wrapped); };
        ring = std::make_shared<HistoryRing>(post, hisLogFilePath(in_->hisParam), capacity);
        if (!ring->hasNoBuffer()) {
            in_->history = ring;
            in_->historyOn.store(true);
        }
    }
    // The message box waits for the user, so it is shown after the history lock is released.
    if (ring->hasNoBuffer()) {
        char text[80];
        std::snprintf(text, sizeof text, "Fail to alocate memory of size %lu",
                      static_cast<unsigned long>(capacity));
        plat::userPrompt().messageBox(text, "Fatal error", plat::MbOk | plat::MbIconError);
        return 1;
    }
    postLoggerCount(0, false);
    return 0;
}

// The ring is moved out under the lock and saved after it, so new frames stop at once and the file
// write blocks nobody who needs the history lock.
void COMHAND::stopHistory() {
    std::shared_ptr<HistoryRing> ring;
    {
        std::lock_guard h(in_->historyMutex);
        ring = std::move(in_->history);
        in_->historyOn.store(false);
    }
    // Stopping always saves first.
    if (ring) ring->saveToFile(historyHeaderInfo());
}

// Returns the result of the save, or 0 when no history runs. Logging goes on, and a viewer that
// misses the message does not change the result.
int COMHAND::saveHistory() {
    auto ring = historyRing();
    if (!ring) return 0;
    const int saved = ring->saveToFile(historyHeaderInfo());
    // A running log viewer shows the file again.
    if (in_->logViewerSlot.process.load() != 0 &&
        !plat::postThreadMessage(in_->logViewerSlot.threadId, ComToolRunningMessage, 0, ring->viewerWord()))
        logInfo(ComhandRecoveryTag, "message %u to the log viewer not delivered", ComToolRunningMessage);
    return saved;
}

HistoryHeaderInfo COMHAND::historyHeaderInfo() const {
    HistoryHeaderInfo info;
    // The queue lock comes before the database lock, as in setMessageRepeat; the reverse order
    // here could deadlock with it.
    std::lock_guard q(queueMutex_);
    info.setup = in_->active;
    std::lock_guard d(dbMutex_);
    if (db_) {
        info.rootDir = db_->rootDir();
        info.slaves = db_->slaves;
    }
    return info;
}

void COMHAND::historyLogSent(uint32_t user, uint32_t mode, std::span<const uint8_t> frame) {
    // A cheap test for the common case of no logging. The flag may be slightly out of date, so the
    // pointer fetched under the lock decides.
    if (!in_->historyOn.load(std::memory_order_relaxed)) return;
    if (auto ring = historyRing()) ring->logSent(user, mode, frame);
}

void COMHAND::historyLogReceived(std::span<const uint8_t> frame) {
    if (!in_->historyOn.load(std::memory_order_relaxed)) return;
    if (auto ring = historyRing()) ring->logReceived(frame);
}

// The table is encoded under the database lock and logged after its release. Without a database an
// all-zero table is recorded.
void COMHAND::historyLogSlaveTable(uint32_t argument) {
    if (!in_->historyOn.load(std::memory_order_relaxed)) return;
    auto ring = historyRing();
    if (!ring) return;
    std::array<uint8_t, XnrSlaveTableBytes> table{};
    {
        std::lock_guard d(dbMutex_);
        if (db_) encodeSlaveTable(db_->slaves, table);
    }
    ring->logSlaveTable(argument, table);
}

// Must be set before startSession, which takes it; with no host the scan runs on the caller's
// thread.
void COMHAND::setSessionScanHost(SessionScanHost* host) {
    in_->scanHost = host;
}

// Stays true after the worker has ended, until finishSessionScan or joinSessionScan collects it;
// sessionScanRunning turns false as soon as the worker is done.
bool COMHAND::sessionScanPending() const {
    return in_->scanThread != nullptr;
}

bool COMHAND::sessionScanRunning() const {
    return in_->scanThread && !in_->scanThread->done();
}

int COMHAND::linkEventCount() const {
    return in_->linkEvents.load();
}

// While on, recovery also addresses undefined slave numbers, and onLinkEvent skips the rearming.
void COMHAND::setSlaveIdSearch(bool on) {
    in_->slaveIdSearch.store(on);
}

bool COMHAND::slaveIdSearch() const {
    return in_->slaveIdSearch.load();
}
