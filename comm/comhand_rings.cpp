// The request rings: putwait's checks and stamping, the pending counts,
// cancelling, failing and purging. Everything here runs under the queue lock.
//
// A ring entry keeps the start byte its answer must carry, so that an answer
// to a stamped request is matched by that byte. Entries from the answer index
// up to the head are pending; 255 of the 256 can be.
#include <algorithm>
#include <cstring>
#include <thread>

#include "comm/comhand_internals.h"
#include "comm/xnr_database.h"

// Returns the first refusal that applies, so the order decides which code a caller sees when
// several do. It leaves status and event alone; the return value is the only report. The override
// flag lifts just the localOn refusal.
int COMHAND::checkRefusals(const ComFrame& frame, bool override, int*, plat::Event*) const {
    if (!in_->portOpen.load() || !in_->commOn.load()) return ComNotAvailable;
    if (in_->media.socket && !in_->media.socketConnected) return ComNoEthernet;
    if (in_->media.relay && !in_->media.relayConnected) return ComNoRemote;
    if (!override && !in_->localOn.load()) return ComLocalBlocked;
    if (usbDeviceMissing()) return ComNoUsb;
    if (in_->recoveryPause.load() || in_->draining.load()) return ComFail;
    // One bit per slave: slave 3 is tested with 1 << 3, mask 8.
    if (in_->media.etherCat && (in_->media.etherCatSlaves & (1u << (frame[2] & 0x1F))) == 0)
        return ComEcatNoSlave;
    return 0;
}

// Takes no lock itself although it reads the media state and the link, so callers hold the queue
// lock, as putwait and linkReady do.
bool COMHAND::usbDeviceMissing() const {
    if (!in_->media.usb || in_->media.usbReady) return false;
    return !(in_->usbLinkOpen && in_->link && in_->link->deviceReady());
}

bool COMHAND::linkReady() const {
    if (!in_->portOpen.load() || !in_->commOn.load()) return false;
    std::lock_guard q(queueMutex_);
    return !usbDeviceMissing();
}

void COMHAND::setMediaState(const MediaState& state) {
    std::lock_guard q(queueMutex_);
    in_->media = state;
}

int COMHAND::bootRefusal(int slave, int* status, plat::Event* event) {
    // Slave s is reached through slave s - 1; while that one runs its boot
    // program and carries the RS232 link, s cannot answer.
    if (slave <= 0 || !in_->bootLatched[slave - 1]) return 0;
    int32_t address;
    // The latch alone does not refuse: when this lookup fails for the slave before, the request
    // goes through.
    if (predefinedAddress(slave - 1, 40, address) != 0) return 0;
    if (status != nullptr) *status = ComMasterBoot;
    if (event != nullptr) event->set();
    for (auto& e : in_->stateEvents)
        e.set();
    return ComMasterBoot;
}

// Fills the entry at the ring's head in place; it becomes pending only when queueRs485 or
// queueOther moves the head. A result of 0 means accepted, not answered. The entry keeps the
// answer span, status and event beyond this call, so they must outlive the request or be withdrawn
// with cancelRequests.
int COMHAND::putwait(const ComFrame& frame, uint32_t user, uint32_t mode, std::span<uint8_t> answer,
                     int* status, plat::Event* event, bool override, bool batch, const ComExtraData* extra,
                     uint64_t asker) {
    std::unique_lock q(queueMutex_);
    if (int rc = checkRefusals(frame, override, status, event); rc != 0) return rc;
    const int slave = frame[2] & 0x1F;
    if (int rc = bootRefusal(slave, status, event); rc != 0) return rc;
    const bool rs485 = in_->rs485.load();
    const size_t length = static_cast<size_t>(frame[1]) + 1;
    // Without RS485 a send-only frame takes no ring entry, so nothing here ever sets its status or
    // event.
    if (mode == ReqSendOnly && !rs485) {
        // Sent as built: send-only frames carry no sequence byte.
        in_->deferSend = plainMedium();
        writeFrame(frame.data(), length, false);
        in_->deferSend = false;
        historyLogSent(user, mode, {frame.data(), length});
        sendAfterUnlock(q, std::exchange(in_->sendDue, false));
        return 0;
    }
    SlaveRing& ring = in_->rings[slave];
    // One slot stays free so that head == answer can only mean empty. With answer 0 and head 255
    // the next index is 0, so the ring counts as full at 255 pending.
    if (nextRingIndex(ring.head) == ring.answer) {
        q.unlock();
        countStatus(StatRingFull);
        return ComFifoFull;
    }
    ComRequest& entry = ring.entries[ring.head];
    ring.lastRequest = Clock::now();
    entry.user = user;
    entry.mode = mode;
    entry.event = event;
    entry.answer = answer;
    entry.status = status;
    entry.asker = asker;
    entry.extra = extra != nullptr ? *extra : ComExtraData{};
    if (entry.extra.count > ComExtraWordsMax) entry.extra.count = ComExtraWordsMax;
    // Stamping changes the start byte or inserts a byte, so it works on a copy and the caller's
    // frame stays as built.
    ComFrame work = frame;
    if (in_->active.syncProtection != 0 && !in_->media.relay) stampSequenceByte(work, ring.sequence);
    entry.frame[0] = work[0];
    // Must follow the line above: a stamped relay byte replaces the start byte in entry.frame[0].
    // With the counter at 5 and batch set the entry expects 0x85. The call also clears batch, so
    // queueOther then writes the frame unbatched.
    if (in_->media.relay && !rs485) stampRelayByte(work, entry, batch);
    in_->deferSend = !rs485 && plainMedium();
    const std::thread::id loop = in_->loopThread.load();
    // Grouping needs an answer already awaited, so this is worked out before the queueing below,
    // which may itself start the wait. The first request after an idle spell is therefore never
    // grouped.
    in_->groupSend = in_->deferSend && mode == ReqTagged && event == nullptr && !in_->writeThread &&
                     loop != std::thread::id{} && std::this_thread::get_id() != loop &&
                     in_->readTimeoutMs.load() != ComInfiniteMs;
    const int rc = rs485 ? queueRs485(ring, entry, work, mode, slave) : queueOther(ring, work, batch, mode);
    in_->deferSend = in_->groupSend = false;
    if (rc == 0) historyLogSent(user, mode, frameBytes(work));
    sendAfterUnlock(q, std::exchange(in_->sendDue, false));
    if (rc == 0) postStatus(MsgQueueLevel, 0);
    return rc;
}

// A finite read time-out means an answer is awaited somewhere, and then the frame is only stored.
// With send and head at 5, a stored request moves head to 6 and leaves send at 5; on an idle line
// both become 6 and the frame is written at once. A refused length leaves the head alone, so the
// slot is used again.
int COMHAND::queueRs485(SlaveRing& ring, const ComRequest&, const ComFrame& work, uint32_t mode, int slave) {
    const size_t length = static_cast<size_t>(work[1]) + 1;
    if (length > Rs485MaxFrameBytes) return ComSizeTransmit;
    ComRequest& entry = ring.entries[ring.head];
    std::memcpy(entry.frame.data(), work.data(), length);
    const bool awaiting = in_->readTimeoutMs.load() != ComInfiniteMs;
    if (awaiting) {
        ring.head = nextRingIndex(ring.head);
        return 0;
    }
    // On an idle line nothing will answer this frame, so it is written without becoming pending or
    // starting the wait.
    if (mode == ReqSendOnly) {
        writeFrame(work.data(), length, false);
        return 0;
    }
    ring.head = nextRingIndex(ring.head);
    ring.send = ring.head;
    startAnswerWait();
    in_->roundRobin = slave;
    writeFrame(work.data(), length, false);
    return 0;
}

// Writes at once even while earlier answers are outstanding, so one slave can have several
// requests under way; send therefore follows head.
int COMHAND::queueOther(SlaveRing& ring, const ComFrame& work, bool batch, uint32_t) {
    writeFrame(work.data(), static_cast<size_t>(work[1]) + 1, batch);
    ring.head = nextRingIndex(ring.head);
    ring.send = ring.head;
    if (in_->readTimeoutMs.load() == ComInfiniteMs) {
        startAnswerWait();
        // The last answer may be long past after an idle spell; its age starts again from this
        // request.
        in_->lastAnswer = Clock::now();
    }
    return 0;
}

void COMHAND::startAnswerWait() {
    in_->readTimeoutMs.store(in_->active.answerTimeoutMs);
    if (!in_->link) return;
    // The receive loop waits without limit while nothing is awaited; it now
    // waits no longer than the answer time-out. A link that can bound the
    // wait spares the loop a wake-up of its own before the answer.
    if (!in_->link->limitWait(std::chrono::milliseconds(in_->active.answerTimeoutMs))) in_->link->interrupt();
}

// The entries stay in the ring with their pointers cleared, so later answers still meet their own
// entries in order. Entries sharing the event are cleared in all rings.
void COMHAND::cancelRequests(const plat::Event* event) {
    if (event == nullptr) return;
    {
        std::lock_guard q(queueMutex_);
        for (auto& ring : in_->rings)
            for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
                ComRequest& e = ring.entries[i];
                if (e.event != event) continue;
                if (e.status != nullptr) *e.status = LinkNoAnswer;
                e.status = nullptr;
                e.answer = {};
                e.event = nullptr;
            }
    }
    // An answer completed just before the cancel may still be setting the
    // event outside the lock: the caller frees it only after that set.
    while (in_->wakeInFlight.load() == event)
        std::this_thread::yield();
}

// Adding the ring size keeps the difference positive after a wrap: head 3 and answer 250 give (3 -
// 250 + 256) % 256 = 9.
int COMHAND::pendingOf(const SlaveRing& ring) const {
    return (ring.head - ring.answer + ComRingEntries) % ComRingEntries;
}

// Counts tagged requests with low <= user < high; a slave out of range counts as 0.
int COMHAND::pendingInRange(uint32_t low, uint32_t high, int slave) const {
    if (slave < 0 || slave >= ComSlaveCount) return 0;
    std::lock_guard q(queueMutex_);
    const SlaveRing& ring = in_->rings[slave];
    int n = 0;
    for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
        const ComRequest& e = ring.entries[i];
        if (e.mode == ReqTagged && e.user >= low && e.user < high) ++n;
    }
    return n;
}

// The lock is taken anew for each slave, so the sum is not one snapshot. The slave range excludes
// endSlave and is clipped to the existing slaves.
int COMHAND::totalPendingInRange(uint32_t low, uint32_t high, int firstSlave, int endSlave) const {
    int n = 0;
    for (int s = std::max(firstSlave, 0); s < std::min(endSlave, ComSlaveCount); ++s)
        n += pendingInRange(low, high, s);
    return n;
}

int COMHAND::maxPendingInRange(uint32_t low, uint32_t high, int firstSlave, int endSlave) const {
    int n = 0;
    for (int s = std::max(firstSlave, 0); s < std::min(endSlave, ComSlaveCount); ++s)
        n = std::max(n, pendingInRange(low, high, s));
    return n;
}

int COMHAND::pendingOfMode(uint32_t mode) const {
    std::lock_guard q(queueMutex_);
    int n = 0;
    for (const auto& ring : in_->rings)
        for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
            const ComRequest& e = ring.entries[i];
            if (e.mode != mode) continue;
            // Tagged requests queued for the local relay's clients are left out of the count.
            if (mode == ReqTagged && (e.user & RelayClientUserBit) != 0) continue;
            ++n;
        }
    return n;
}

void COMHAND::pendingPerSlave(int (&out)[ComSlaveCount]) const {
    std::lock_guard q(queueMutex_);
    for (int s = 0; s < ComSlaveCount; ++s)
        out[s] = pendingOf(in_->rings[s]);
}

int COMHAND::latchedError(int slave) const {
    return slave >= 0 && slave < ComSlaveCount ? in_->latched[slave].load() : 0;
}

void COMHAND::clearLatchedErrors() {
    for (auto& l : in_->latched)
        l.store(0);
}

// Forgets the requests silently: no status, event or onSlaveData call. failPending is the one that
// tells those waiting.
void COMHAND::emptyRings() {
    std::lock_guard q(queueMutex_);
    for (auto& ring : in_->rings)
        ring.head = ring.send = ring.answer = 0;
    in_->roundRobin = 0;
    in_->readTimeoutMs.store(ComInfiniteMs);
}

// remoteRelayVerified calls this with the queue lock already held, so that mutex must let its
// owner lock it again. The read time-out is left as it is.
void COMHAND::failPending(int firstSlave, int endSlave, int code) {
    std::lock_guard q(queueMutex_);
    for (int s = std::max(firstSlave, 0); s < std::min(endSlave, ComSlaveCount); ++s) {
        SlaveRing& ring = in_->rings[s];
        for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
            ComRequest& e = ring.entries[i];
            if (e.mode == ReqTagged) {
                onSlaveData(code, e.user, s, e.extra);
                continue;
            }
            // The status is written before the event is set, so a woken waiter finds the code in
            // place.
            if (e.status != nullptr) *e.status = code;
            if (e.event != nullptr) e.event->set();
        }
        ring.answer = ring.send = ring.head;
    }
}

// Only when every ring is empty does the time-out go back to infinite, which lets the next request
// start a new answer wait.
void COMHAND::idleCheck() {
    std::lock_guard q(queueMutex_);
    for (const auto& ring : in_->rings)
        if (ring.answer != ring.head) return;
    in_->readTimeoutMs.store(ComInfiniteMs);
    postStatus(MsgQueueLevel, 0);
}

// Probes carry user word 0, which the range 0 to 1 counts, so a silent slave cannot pile up more
// than ComProbeMaxPending of them.
void COMHAND::probeSlave(int slave) {
    if (in_->rs485.load() || pendingInRange(0, 1, slave) >= ComProbeMaxPending) return;
    ComFrame f{};
    buildReadFrame(f, ComProbeAddress, slave, extendedFrames(slave));
    putwait(f, 0, ReqTagged, {}, nullptr, nullptr, false, false);
}

// Drops collected batch bytes and purges the link, but leaves the rings' entries pending. The
// write thread's purge and the settling pause run outside the queue lock.
void COMHAND::purge(int, int) {
    {
        std::lock_guard q(queueMutex_);
        in_->batchFill = 0;
        if (in_->link) purgeLink();
    }
    purgeWriteThread();
    sleepMs(ComPurgeSettleMs);
}

// The slave index must already be in range; latchedError checks its own.
void COMHAND::latchError(int slave, int code) {
    in_->latched[slave].store(code);
}

bool COMHAND::bootLatchedFor(int slave) const {
    std::lock_guard q(queueMutex_);
    return slave >= 0 && slave < ComSlaveCount && in_->bootLatched[slave];
}
