// The request rings: putwait's checks and stamping, the pending counts,
// cancelling, failing and purging. Everything here runs under the queue lock.
//
// A ring entry keeps the start byte its answer must carry, so that an answer
// to a stamped request is matched by that byte. Entries from the answer index
// up to the head are pending; 255 of the 256 can be.
#include <algorithm>
#include <cstring>
#include <thread>

#include "comm/comhand.h"
#include "comm/xnr_database.h"

int COMHAND::checkRefusals(const ComFrame& frame, bool override, int*, plat::Event*) const {
    if (!portOpen_.load() || !commOn_.load()) return ComNotAvailable;
    if (media_.socket && !media_.socketConnected) return ComNoEthernet;
    if (media_.relay && !media_.relayConnected) return ComNoRemote;
    if (!override && !localOn_.load()) return ComLocalBlocked;
    if (usbDeviceMissing()) return ComNoUsb;
    if (recoveryPause_.load() || draining_.load()) return ComFail;
    if (media_.etherCat && (media_.etherCatSlaves & (1u << (frame[2] & 0x1F))) == 0) return ComEcatNoSlave;
    return 0;
}

bool COMHAND::usbDeviceMissing() const {
    if (!media_.usb || media_.usbReady) return false;
    return !(usbLinkOpen_ && link_ && link_->deviceReady());
}

bool COMHAND::linkReady() const {
    if (!portOpen_.load() || !commOn_.load()) return false;
    std::lock_guard q(queueMutex_);
    return !usbDeviceMissing();
}

void COMHAND::setMediaState(const MediaState& state) {
    std::lock_guard q(queueMutex_);
    media_ = state;
}

int COMHAND::bootRefusal(int slave, int* status, plat::Event* event) {
    // Slave s is reached through slave s - 1; while that one runs its boot
    // program and carries the RS232 link, s cannot answer.
    if (slave <= 0 || !bootLatched_[slave - 1]) return 0;
    int32_t address;
    if (predefinedAddress(slave - 1, 40, address) != 0) return 0;
    if (status != nullptr) *status = ComMasterBoot;
    if (event != nullptr) event->set();
    for (auto& e : stateEvents_)
        e.set();
    return ComMasterBoot;
}

int COMHAND::putwait(const ComFrame& frame, uint32_t user, uint32_t mode, std::span<uint8_t> answer,
                     int* status, plat::Event* event, bool override, bool batch, const ComExtraData* extra,
                     uint64_t asker) {
    std::unique_lock q(queueMutex_);
    if (int rc = checkRefusals(frame, override, status, event); rc != 0) return rc;
    const int slave = frame[2] & 0x1F;
    if (int rc = bootRefusal(slave, status, event); rc != 0) return rc;
    const bool rs485 = rs485_.load();
    const size_t length = static_cast<size_t>(frame[1]) + 1;
    if (mode == ReqSendOnly && !rs485) {
        // Sent as built: send-only frames carry no sequence byte.
        deferSend_ = plainMedium();
        writeFrame(frame.data(), length, false);
        deferSend_ = false;
        historyLogSent(user, mode, {frame.data(), length});
        sendAfterUnlock(q, std::exchange(sendDue_, false));
        return 0;
    }
    SlaveRing& ring = rings_[slave];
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
    ComFrame work = frame;
    if (active_.syncProtection != 0 && !media_.relay) stampSequenceByte(work, ring.sequence);
    entry.frame[0] = work[0];
    if (media_.relay && !rs485) stampRelayByte(work, entry, batch);
    deferSend_ = !rs485 && plainMedium();
    const std::thread::id loop = loopThread_.load();
    groupSend_ = deferSend_ && mode == ReqTagged && event == nullptr && !writeThread_ &&
                 loop != std::thread::id{} && std::this_thread::get_id() != loop &&
                 readTimeoutMs_.load() != ComInfiniteMs;
    const int rc = rs485 ? queueRs485(ring, entry, work, mode, slave) : queueOther(ring, work, batch, mode);
    deferSend_ = groupSend_ = false;
    if (rc == 0) historyLogSent(user, mode, frameBytes(work));
    sendAfterUnlock(q, std::exchange(sendDue_, false));
    if (rc == 0) postStatus(MsgQueueLevel, 0);
    return rc;
}

int COMHAND::queueRs485(SlaveRing& ring, const ComRequest&, const ComFrame& work, uint32_t mode, int slave) {
    const size_t length = static_cast<size_t>(work[1]) + 1;
    if (length > Rs485MaxFrameBytes) return ComSizeTransmit;
    ComRequest& entry = ring.entries[ring.head];
    std::memcpy(entry.frame.data(), work.data(), length);
    const bool awaiting = readTimeoutMs_.load() != ComInfiniteMs;
    if (awaiting) {
        ring.head = nextRingIndex(ring.head);
        return 0;
    }
    if (mode == ReqSendOnly) {
        writeFrame(work.data(), length, false);
        return 0;
    }
    ring.head = nextRingIndex(ring.head);
    ring.send = ring.head;
    startAnswerWait();
    roundRobin_ = slave;
    writeFrame(work.data(), length, false);
    return 0;
}

int COMHAND::queueOther(SlaveRing& ring, const ComFrame& work, bool batch, uint32_t) {
    writeFrame(work.data(), static_cast<size_t>(work[1]) + 1, batch);
    ring.head = nextRingIndex(ring.head);
    ring.send = ring.head;
    if (readTimeoutMs_.load() == ComInfiniteMs) {
        startAnswerWait();
        lastAnswer_ = Clock::now();
    }
    return 0;
}

void COMHAND::startAnswerWait() {
    readTimeoutMs_.store(active_.answerTimeoutMs);
    if (!link_) return;
    // The receive loop waits without limit while nothing is awaited; it now
    // waits no longer than the answer time-out. A link that can bound the
    // wait spares the loop a wake-up of its own before the answer.
    if (!link_->limitWait(std::chrono::milliseconds(active_.answerTimeoutMs))) link_->interrupt();
}

void COMHAND::cancelRequests(const plat::Event* event) {
    if (event == nullptr) return;
    {
        std::lock_guard q(queueMutex_);
        for (auto& ring : rings_)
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
    while (wakeInFlight_.load() == event)
        std::this_thread::yield();
}

int COMHAND::pendingOf(const SlaveRing& ring) const {
    return (ring.head - ring.answer + ComRingEntries) % ComRingEntries;
}

int COMHAND::pendingInRange(uint32_t low, uint32_t high, int slave) const {
    if (slave < 0 || slave >= ComSlaveCount) return 0;
    std::lock_guard q(queueMutex_);
    const SlaveRing& ring = rings_[slave];
    int n = 0;
    for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
        const ComRequest& e = ring.entries[i];
        if (e.mode == ReqTagged && e.user >= low && e.user < high) ++n;
    }
    return n;
}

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
    for (const auto& ring : rings_)
        for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
            const ComRequest& e = ring.entries[i];
            if (e.mode != mode) continue;
            if (mode == ReqTagged && (e.user & RelayClientUserBit) != 0) continue;
            ++n;
        }
    return n;
}

void COMHAND::pendingPerSlave(int (&out)[ComSlaveCount]) const {
    std::lock_guard q(queueMutex_);
    for (int s = 0; s < ComSlaveCount; ++s)
        out[s] = pendingOf(rings_[s]);
}

int COMHAND::latchedError(int slave) const {
    return slave >= 0 && slave < ComSlaveCount ? latched_[slave].load() : 0;
}

void COMHAND::clearLatchedErrors() {
    for (auto& l : latched_)
        l.store(0);
}

void COMHAND::emptyRings() {
    std::lock_guard q(queueMutex_);
    for (auto& ring : rings_)
        ring.head = ring.send = ring.answer = 0;
    roundRobin_ = 0;
    readTimeoutMs_.store(ComInfiniteMs);
}

void COMHAND::failPending(int firstSlave, int endSlave, int code) {
    std::lock_guard q(queueMutex_);
    for (int s = std::max(firstSlave, 0); s < std::min(endSlave, ComSlaveCount); ++s) {
        SlaveRing& ring = rings_[s];
        for (int i = ring.answer; i != ring.head; i = nextRingIndex(i)) {
            ComRequest& e = ring.entries[i];
            if (e.mode == ReqTagged) {
                onSlaveData(code, e.user, s, e.extra);
                continue;
            }
            if (e.status != nullptr) *e.status = code;
            if (e.event != nullptr) e.event->set();
        }
        ring.answer = ring.send = ring.head;
    }
}

void COMHAND::idleCheck() {
    std::lock_guard q(queueMutex_);
    for (const auto& ring : rings_)
        if (ring.answer != ring.head) return;
    readTimeoutMs_.store(ComInfiniteMs);
    postStatus(MsgQueueLevel, 0);
}

void COMHAND::probeSlave(int slave) {
    if (rs485_.load() || pendingInRange(0, 1, slave) >= ComProbeMaxPending) return;
    ComFrame f{};
    buildReadFrame(f, ComProbeAddress, slave, extendedFrames(slave));
    putwait(f, 0, ReqTagged, {}, nullptr, nullptr, false, false);
}

void COMHAND::purge(int, int) {
    {
        std::lock_guard q(queueMutex_);
        batchFill_ = 0;
        if (link_) purgeLink();
    }
    purgeWriteThread();
    sleepMs(ComPurgeSettleMs);
}
