// What answers and the frames slaves send on their own mean: tagged answers
// and the boot-status scan, state-word pushes and answers, controller
// messages with their sequence tracking, program output, the keeper's
// GUI-alive signal and the idle work.
//
// Everything called from the receive loop runs with the queue lock held; the
// database is read under the database lock only for the length of a lookup,
// and no virtual operation is called while the database lock is held, so an
// override may queue requests. The scan list has its own lock, taken after
// the queue lock and never held while queueing.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "comm/comhand_internals.h"
#include "comm/param_file_flags.h"
#include "comm/xnr_database.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"

namespace {

// 'D' push items pack the slave and the state-word index into one byte. The
// firmware's layout is unconfirmed; the simulated controller packs with the
// same pair (slave bits 0-4, index bits 5-7).
constexpr uint8_t PushDSlaveMask = 0x1F;
constexpr int PushDIndexShift = 5;

constexpr uint8_t PushStartG = 0x47;
constexpr uint8_t PushStartF = 0x46;
constexpr uint8_t PushStartE = 0x45;
constexpr int PushEMaxItems = 32;
constexpr int PushDMaxItems = 16;
constexpr uint16_t PushAckBase = 0x8000;
constexpr uint8_t PushLostBit = 0x80;
constexpr int MessageTrackingVersion = 16; // sequence acknowledged by the slave itself
constexpr int MessageMaxRetries = 4;
constexpr uint16_t TrackingEmpty = 0xFFFF;

constexpr uint32_t MessageFlagColour = 0x1F;
constexpr uint32_t MessageFlagPane = 1u << 8;
constexpr uint32_t MessageFlagBox = 1u << 9;
constexpr uint32_t MessageFlagBeep = 3u << 10;
constexpr uint32_t MessageFlagStamp = 1u << 12;
constexpr char MessageFormattedPrefix = 0x10;

constexpr uint32_t ScanUserBase = 4096;
constexpr uint32_t ScanUserEnd = 8192;
constexpr int ScanMaxEntries = 16;
constexpr int ScanMaxPending = 2;
constexpr int ScanRefusedBoot = 16;
constexpr uint32_t BootStatusRunning = 0xB00B0055;
constexpr int ScanKindFailed = 1;
constexpr int ScanKindNormal = 2;
constexpr int ScanKindBoot = 4;
constexpr int ScanFailLinkBase = 100;

std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[40];
    std::strftime(buf, sizeof buf, "%d/%m/%y %H:%M:%S ", &local);
    return buf;
}

bool takesGuiAlive(const XnrDataBase& db, int slave) {
    return !db.isBadSlave(slave) && db.sysVars[slave][SysGuiIsActive].address != XnrUndefinedAddress;
}
} // namespace

// ---- tagged answers ----------------------------------------------------------------------

int COMHAND::onSlaveData(int code, uint32_t user, int slave, const ComExtraData&) {
    if (user >= ScanUserBase && user < ScanUserEnd) {
        handleScanAnswer(code, static_cast<int>(user - ScanUserBase), slave);
        return 1;
    }
    // A probe's good answer: the slave answers again.
    if (user == 0 && code == 0) {
        latchError(frameSlaveOf(rx_), 0);
        return 1;
    }
    return 0;
}

// ---- pushes --------------------------------------------------------------------------------

void COMHAND::onSlaveFrame() {
    const size_t l = rx_[1];
    switch (rx_[0]) {
    case PushStartG:
        decodeGPush(l);
        break;
    case PushStartF:
        decodeFPush(l);
        break;
    case PushStartE:
        decodeEPush(l);
        break;
    default:
        decodeDPush(l);
        break;
    }
}

void COMHAND::decodeGPush(size_t l) {
    if (l < 4) return;
    const int slave = rx_[2] & 0x1F;
    const uint8_t sequence = rx_[3];
    if ((sequence & PushLostBit) != 0) countStatus(StatLostPush);
    // Through a remote relay the station that owns the slave acknowledges.
    if (!in_->media.relay) sendControlWord(slave, static_cast<uint16_t>(PushAckBase | (sequence & 0x7F)));
    const int words = stateWordCount(slave);
    const int count = std::min(words, static_cast<int>((l - 4) / 3));
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = rx_.data() + 4 + 3 * i;
        if (item[0] >= words) break;
        onVarUpdate(slave, item[0], static_cast<uint16_t>(item[1] | item[2] << 8));
    }
}

void COMHAND::decodeFPush(size_t l) {
    if (l < 3) return;
    const int slave = rx_[2] & 0x1F;
    if (slaveComVersion(slave) >= MessageTrackingVersion && !in_->media.relay)
        sendControlWord(slave, ControlPushAck);
    const int words = stateWordCount(slave);
    const int count = std::min(words, static_cast<int>((l - 3) / 3));
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = rx_.data() + 3 + 3 * i;
        if (item[0] >= words) break;
        onVarUpdate(slave, item[0], static_cast<uint16_t>(item[1] | item[2] << 8));
    }
}

void COMHAND::decodeEPush(size_t l) {
    const int items = std::min(PushEMaxItems, l >= 2 ? static_cast<int>((l - 2) / 4) : 0);
    for (int i = 0; i < items; ++i) {
        const uint8_t* item = rx_.data() + 2 + 4 * i;
        if (item[0] >= ComSlaveCount) break;
        const int count = stateWordCount(item[0]);
        if (count <= 0) continue;
        onVarUpdate(item[0], std::min<int>(item[1], count - 1),
                    static_cast<uint16_t>(item[2] | item[3] << 8));
    }
}

void COMHAND::decodeDPush(size_t l) {
    const int items = std::min(PushDMaxItems, l >= 2 ? static_cast<int>((l - 2) / 3) : 0);
    for (int i = 0; i < items; ++i) {
        const uint8_t* item = rx_.data() + 2 + 3 * i;
        const int slave = item[0] & PushDSlaveMask;
        const int count = stateWordCount(slave);
        if (count <= 0) continue;
        const int index = std::min(item[0] >> PushDIndexShift, count - 1);
        onVarUpdate(slave, index, static_cast<uint16_t>(item[1] | item[2] << 8));
    }
}

void COMHAND::sendControlWord(int slave, uint16_t word) {
    ComFrame f{};
    buildControlFrame(f, word, slave);
    putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, true, false);
}

// ---- state words ---------------------------------------------------------------------------

void COMHAND::onVarUpdate(int slave, int wordIndex, uint16_t word) {
    struct Report {
        uint8_t attribute;
        int32_t kind;
        int state;
    };
    std::array<Report, 16> reports{};
    int reported = 0;
    forwardWordToRelayClients(slave, wordIndex, word);
    {
        std::lock_guard d(dbMutex_);
        StateBit* bits = db_ ? db_->stateBitTable(slave) : nullptr;
        if (bits == nullptr || wordIndex < 0 || wordIndex >= db_->statusWordCount[slave]) return;
        db_->markStateWord(slave, wordIndex);
        int stateCount = 0;
        const XnrState* states = db_->stateTable(slave, stateCount);
        const int bitCount = db_->stateBitCount[slave];
        for (int i = 0; i < 16; ++i) {
            const int n = 16 * wordIndex + i;
            if (n >= bitCount) break;
            StateBit& b = bits[n];
            const int value = word >> i & 1;
            if (value == b.value && (b.flags & StateBitNotSeen) == 0) continue;
            if (in_->historyOn.load()) {
                if (auto ring = historyRing()) ring->logStateChange(slave, n, value);
            }
            b.value = value;
            b.flags &= StateBitRising | StateBitFalling | StateBitDriver;
            const bool report = ((b.flags & StateBitRising) != 0 && value == 1) ||
                                ((b.flags & StateBitFalling) != 0 && value == 0);
            if (report && states != nullptr && n < stateCount)
                reports[reported++] = {states[n].attribute, states[n].kind, n};
        }
    }
    // Told after the database lock is released: an override may queue requests.
    for (int r = 0; r < reported; ++r) {
        onStateKind(reports[r].attribute, reports[r].kind);
        onStateChanged(slave, reports[r].state);
    }
    for (auto& e : in_->stateEvents)
        e.set();
}

void COMHAND::handleStateWords(int slave, int code) {
    const size_t l = rx_[1];
    if (code != 0 || l == 4) {
        {
            std::lock_guard d(dbMutex_);
            if (db_ && !db_->isBadSlave(slave)) db_->clearStateWordFlags(slave);
        }
        onStateReadFailed(slave);
        return;
    }
    const int words = std::min(stateWordCount(slave), l > 3 ? static_cast<int>((l - 3) / 2) : 0);
    for (int k = 0; k < words; ++k)
        onVarUpdate(slave, k, static_cast<uint16_t>(rx_[3 + 2 * k] | rx_[4 + 2 * k] << 8));
}

// ---- controller messages -------------------------------------------------------------------

void COMHAND::handleMessageFrame() {
    const size_t l = rx_[1];
    if (l < 5) return;
    const int slave = rx_[2] & 0x1F;
    const int message = rx_[3] - 1 + 256 * rx_[4];
    XnrMessage record;
    bool known = false;
    {
        std::lock_guard d(dbMutex_);
        int count = 0;
        const XnrMessage* table = db_ ? db_->messageTable(slave, count) : nullptr;
        if (table != nullptr && message >= 0 && message < count) {
            record = table[message];
            known = true;
        }
    }
    // The relay's clients see the slave's messages too (the RS485 link
    // carries no sequence of its own for them).
    if (known && !in_->rs485.load()) {
        std::lock_guard q(queueMutex_);
        forwardToRelayClients();
    }
    const bool sequenced = !in_->rs485.load() && l >= 6;
    if (sequenced && !acceptSequence(slave, slaveComVersion(slave), rx_[5])) return;
    if (!known) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: message number %d is out of range in slave %d",
                      timeStamp().c_str(), message + 1, slave);
        showMessage(text, "", 1, 0, 0);
        return;
    }
    std::array<uint32_t, XnrMessageArgs> params{};
    size_t count = 0;
    if (record.argCount > 0 && setupField(&ComSetupRecord::messageParams) != 0) {
        if (l < 7) return;
        count = std::min<size_t>({record.argCount, XnrMessageArgs, (l - 6) / 4});
        for (size_t i = 0; i < count; ++i)
            params[i] = getFrameWord32(rx_.data() + 6 + 4 * i);
    }
    showSlaveMessage(message, slave, std::span<const uint32_t>(params.data(), count));
}

bool COMHAND::acceptSequence(int slave, int comVersion, int sequence) {
    std::lock_guard q(queueMutex_);
    if (comVersion < MessageTrackingVersion) return acceptOldSequence(slave, sequence);
    // The slave repeats a message until it sees its acknowledgement, so every
    // copy is acknowledged and only the first is shown. Through a remote
    // relay the station that owns the slave acknowledges.
    if (!in_->media.relay) sendControlWord(slave, static_cast<uint16_t>(sequence));
    Internals::MessageTracking& t = in_->tracking[slave];
    if (sequence == t.lastSeen) {
        countStatus(StatLostMessage);
        return false;
    }
    t.lastSeen = sequence;
    return true;
}

bool COMHAND::acceptOldSequence(int slave, int sequence) {
    Internals::MessageTracking& t = in_->tracking[slave];
    const int size = std::clamp(t.size, 1, static_cast<int>(t.seen.size()));
    for (int i = 0; i < size; ++i)
        if (t.seen[i] == sequence) return false;
    if (sequence != t.expected && t.seen[t.next] != TrackingEmpty) {
        if (++t.retries <= MessageMaxRetries) {
            writeRepeatFlag(in_->messageRepeat, true, slave, slave + 1);
            return false;
        }
        countStatus(StatLostMessage);
        writeRepeatFlag(-1, true, slave, slave + 1);
        resetMessageTracking(slave);
        return false;
    }
    t.seen[t.next] = static_cast<uint16_t>(sequence);
    t.expected = (sequence + 1) % 256;
    t.retries = 0;
    t.next = (t.next + 1) % size;
    return true;
}

void COMHAND::showSlaveMessage(int message, int slave, std::span<const uint32_t> params) {
    // "Event Print" of the statistics window (not the status window's write
    // time-outs, which share the number 22).
    countRequest(ComRequestKindEventPrint);
    XnrMessage record;
    {
        std::lock_guard d(dbMutex_);
        int count = 0;
        const XnrMessage* table = db_ ? db_->messageTable(slave, count) : nullptr;
        if (table == nullptr || message < 0 || message >= count) return;
        record = table[message];
    }
    record.text[sizeof record.text - 1] = 0;
    std::string text;
    char prefix = ' ';
    if (!params.empty()) {
        // Message texts come from the database and the values from the
        // controller: only the safe formatter ever sees them.
        formatMsgArgs(record.text, text, params.first(std::min<size_t>(params.size(), XnrMessageArgs)));
        prefix = MessageFormattedPrefix;
    } else {
        text = record.text;
    }
    const uint32_t flags = record.attrA;
    if ((flags & ParamFileRequestMask) != 0) {
        // A slave's parameter-file request: the text names the file. Through a
        // remote relay the PC that holds the files is another one.
        bool relay;
        {
            std::lock_guard q(queueMutex_);
            relay = in_->media.relay;
        }
        if (!relay) startParamFileThread(slave, flags, text);
        return;
    }
    // A printl command is parsed from the text as formatted, without the stamp.
    const std::string command = text;
    const std::string stamp = (flags & MessageFlagStamp) != 0 ? timeStamp() : std::string();
    text = stamp + text;
    if ((flags & MessageFlagBeep) != 0) plat::userPrompt().beep();
    if ((flags & MessageFlagPane) != 0) {
        char title[64];
        std::snprintf(title, sizeof title, "%c%s%d:", prefix, stamp.c_str(), slave);
        showMessage(text, title, static_cast<int>(flags & MessageFlagColour), 0, 0);
    }
    if ((flags & MessageFlagBox) != 0) {
        char caption[80];
        std::snprintf(caption, sizeof caption, "Message from slave %d, %s", slave, timeStamp().c_str());
        plat::userPrompt().messageBox(text, caption, plat::MbOk | plat::MbIconError | plat::MbTopmost);
    }
    printToTerminals(text, static_cast<int>(record.attrB));
    if ((flags & PrintlCommandFlag) != 0)
        in_->printlStore->store(command, flags, record.attrB, static_cast<uint32_t>(params.size()),
                                params.data(), slave);
    onMessageCode(message);
}

void COMHAND::resetMessageTracking(int slave) {
    std::lock_guard q(queueMutex_);
    if (slave < 0) {
        // A new database brings new array sizes.
        bool fresh;
        {
            std::lock_guard d(dbMutex_);
            fresh = db_ && db_.get() != in_->trackedDb;
        }
        if (fresh) setupMessageTracking();
    }
    const int first = slave < 0 ? 0 : slave;
    const int end = slave < 0 ? ComSlaveCount : std::min(slave + 1, ComSlaveCount);
    for (int s = first; s < end; ++s) {
        Internals::MessageTracking& t = in_->tracking[s];
        t.seen.fill(TrackingEmpty);
        t.next = 0;
        t.expected = 0;
        t.retries = 0;
        t.lastSeen = -1;
    }
}

void COMHAND::setupMessageTracking() {
    std::lock_guard q(queueMutex_);
    std::vector<int> missing;
    int largest = 0;
    {
        std::lock_guard d(dbMutex_);
        in_->trackedDb = db_.get();
        for (int s = 0; s < ComSlaveCount; ++s) {
            int size = 0;
            if (db_ && !db_->isBadSlave(s)) {
                for (const char* name : {"pr_idbuf", "Apr_idbuf"}) {
                    std::string n = name;
                    int kind, access, index;
                    int32_t address;
                    if (size == 0 && db_->lookupVarByName(n, s, kind, address, access, index) >= 0)
                        size = db_->varLength(index, s);
                }
                const auto& prl = db_->sysVars[s][38];
                if (size <= 0 && prl.address != XnrUndefinedAddress) size = prl.length / 9;
                if (size <= 0 && db_->comVersion[s] < MessageTrackingVersion) missing.push_back(s);
            }
            if (size <= 0) size = 20;
            in_->tracking[s].size = std::min(size, static_cast<int>(in_->tracking[s].seen.size()));
            if (db_ && !db_->isBadSlave(s)) largest = std::max(largest, in_->tracking[s].size);
        }
    }
    in_->messageRepeat = largest > 0 ? largest : 20;
    for (int s : missing)
        showMessage("Error: not found pr_id array in slave " + std::to_string(s), "Error: ", 1, 0, 0);
}

int COMHAND::messageRepeat() const {
    std::lock_guard q(queueMutex_);
    return in_->messageRepeat;
}

// ---- program output ------------------------------------------------------------------------

void COMHAND::onPrintlFrame() {
    std::lock_guard g(in_->printlMutex);
    const size_t l = rx_[1];
    in_->printlLength = l > 2 ? std::min(l - 2, ComPrintlBufferBytes - 1) : 0;
    std::memcpy(in_->printl.data(), rx_.data() + 2, in_->printlLength);
}

// ---- keeper ----------------------------------------------------------------------------------

void COMHAND::sendGuiGone() {
    // A remote station's controllers belong to the station that serves them.
    if (in_->media.relay) return;
    bool sent = false;
    for (int s = ComSlaveCount - 1; s >= 0; --s) {
        bool takes;
        {
            std::lock_guard d(dbMutex_);
            takes = db_ && takesGuiAlive(*db_, s);
        }
        if (!takes) continue;
        ComFrame f{};
        buildGuiAliveFrame(f, s, 0, nullptr, 0);
        sent = putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, true, false) == 0 || sent;
    }
    // A short grace for those frames to leave before the link closes; the
    // close has already ended every other pause.
    if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int COMHAND::keeperBody() {
    while (!in_->keeperStop.load()) {
        for (int s = 0; s < ComSlaveCount && setupField(&ComSetupRecord::guiAlive) != 0; ++s) {
            bool takes;
            {
                std::lock_guard d(dbMutex_);
                takes = db_ && takesGuiAlive(*db_, s);
            }
            if (!takes) continue;
            ComFrame f{};
            buildGuiAliveFrame(f, s, 1, nullptr, 0);
            // Without the override: refused while local communication is off.
            putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
        }
        in_->keeperWake.wait(ComKeeperPeriodMs);
    }
    return 0;
}

// ---- boot-status scan ------------------------------------------------------------------------

int COMHAND::addScanEntry(int slave, BootStatusListener* key, bool append) {
    int32_t address;
    if (key == nullptr || predefinedAddress(slave, SysBootst, address) != 0) return -1;
    int index = -1;
    {
        std::lock_guard s(in_->scanMutex);
        if (!append) {
            for (size_t i = 0; i < in_->scanList.size(); ++i)
                if (in_->scanList[i].key == key) index = static_cast<int>(i);
            if (index < 0) return -1;
            in_->scanList[static_cast<size_t>(index)].slave = slave;
        } else {
            if (static_cast<int>(in_->scanList.size()) >= ScanMaxEntries) return -1;
            in_->scanList.push_back({key, slave});
            index = static_cast<int>(in_->scanList.size()) - 1;
        }
    }
    sendNextScanRequest();
    return index;
}

int COMHAND::removeScanEntry(BootStatusListener* key) {
    std::unique_lock s(in_->scanMutex);
    auto it = std::find_if(in_->scanList.begin(), in_->scanList.end(),
                           [&](const Internals::ScanEntry& e) { return e.key == key; });
    if (it == in_->scanList.end()) return -1;
    const int index = static_cast<int>(it - in_->scanList.begin());
    in_->scanList.erase(it);
    if (in_->scanIndex >= static_cast<int>(in_->scanList.size())) in_->scanIndex = 0;
    // The caller may destroy the listener once this returns: an answer being
    // told to it now must have been told. A listener removing itself from
    // inside its own call does not wait for itself.
    in_->scanCallEnded.wait(
        s, [&] { return in_->scanInCall != key || in_->scanCaller == std::this_thread::get_id(); });
    return index;
}

void COMHAND::sendNextScanRequest() {
    if (totalPendingInRange(ScanUserBase, ScanUserEnd, 0, ComSlaveCount) >= ScanMaxPending) return;
    int index, slave;
    {
        std::lock_guard s(in_->scanMutex);
        if (in_->scanList.empty()) return;
        in_->scanIndex = (in_->scanIndex + 1) % static_cast<int>(in_->scanList.size());
        index = in_->scanIndex;
        slave = in_->scanList[static_cast<size_t>(index)].slave;
    }
    int32_t address;
    if (predefinedAddress(slave, SysBootst, address) != 0) return;
    ComFrame f{};
    buildReadFrame(f, static_cast<uint32_t>(address), slave, extendedFrames(slave));
    const int rc =
        putwait(f, ScanUserBase + static_cast<uint32_t>(index), ReqTagged, {}, nullptr, nullptr, true, false);
    if (rc != 0)
        onSlaveData(rc == ComMasterBoot ? ScanRefusedBoot : LinkNoAnswer, ScanUserBase + index, slave, {});
}

void COMHAND::handleScanAnswer(int code, int index, int slave) {
    std::lock_guard q(queueMutex_);
    BootStatusListener* key = nullptr;
    {
        std::lock_guard s(in_->scanMutex);
        if (index < 0 || index >= static_cast<int>(in_->scanList.size())) return;
        key = in_->scanList[static_cast<size_t>(index)].key;
        in_->scanInCall = key;
        in_->scanCaller = std::this_thread::get_id();
    }
    const bool answered = code == 0;
    const int slaveByte = answered ? rx_[2] : slave;
    int kind;
    uint32_t value = 0;
    if (!answered) {
        kind = ScanKindFailed;
        value = static_cast<uint32_t>(ScanFailLinkBase + code);
    } else if (rx_[1] == 4) {
        kind = ScanKindFailed;
        value = ControllerErrorBase + rx_[3];
    } else {
        value = rx_[1] >= 7 ? getFrameWord32(rx_.data() + 3) : 0;
        const bool boot = value == BootStatusRunning || (rx_[2] & AnswerBootModeBit) != 0;
        kind = boot ? ScanKindBoot : ScanKindNormal;
        if (!boot && (slave != 0 || in_->masterBootDelayMs.load() == 0)) in_->bootLatched[slave] = false;
        if (boot && !in_->bootLatched[slave]) {
            resetMessageTracking(slave);
            in_->bootLatched[slave] = true;
        }
        if (boot && slave == 0 && slaveCoreType(0) < MasterBootSlowCoreTypes)
            in_->masterBootDelayMs.store(
                std::max(0L, MasterBootDelayMs - setupField(&ComSetupRecord::timeLockMs)));
    }
    key->bootStatus(kind, slaveByte, value);
    {
        std::lock_guard s(in_->scanMutex);
        in_->scanInCall = nullptr;
        in_->scanCaller = {};
    }
    in_->scanCallEnded.notify_all();
}

// ---- idle work -------------------------------------------------------------------------------

namespace {
// Set while this thread sends a scan request an idle pass decided on: a
// listener told of a refused request there may hold the scan itself.
thread_local bool dispatchSendingScan = false;
} // namespace

// An idle pass on another thread (the receive loop runs one per frame) may
// have read the divider just before it changed: its request goes out before
// this returns, so that a drain that follows sees it pending.
void COMHAND::holdScanRequests() {
    std::unique_lock s(in_->scanMutex);
    in_->scanDivider.store(0);
    if (dispatchSendingScan) return;
    in_->scanSent.wait(s, [this] { return in_->scanSending == 0; });
}

void COMHAND::onIdle() {
    bool scanDue = false;
    {
        std::lock_guard s(in_->scanMutex);
        const int divider = in_->scanDivider.load();
        if (!in_->scanList.empty() && divider >= 1 && ++in_->scanTurn >= divider) {
            in_->scanTurn = 0;
            scanDue = true;
            ++in_->scanSending;
        }
    }
    if (scanDue) {
        dispatchSendingScan = true;
        sendNextScanRequest();
        dispatchSendingScan = false;
        {
            std::lock_guard s(in_->scanMutex);
            --in_->scanSending;
        }
        in_->scanSent.notify_all();
    }
    if (in_->mainProgram != 0) return;
    for (int s = 0; s < ComSlaveCount; ++s)
        if (in_->latched[s].load() != 0 && slaveDefined(s)) probeSlave(s);
}
