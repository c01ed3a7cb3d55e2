// The driver's EtherCAT link: opening the master under the channel's lock
// file, following the slaves the status scan sees, the slave reset's AL
// control write, the sync request and closing.
//
// The master runs behind the link interface (EcatLink), so the receive loop,
// request rings and answer matching are those of the full-duplex serial link.
// A slave the master does not see is refused with 158 (the media state).
#include <cstring>

#include "comm/comhand_internals.h"
#include "comm/ecat_link.h"
#include "comm/link_pcap.h"
#include "comm/xnr_database.h"
#include "platform/sys/lock_file.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"

namespace {
constexpr const char* ComhandEcatTag = "comecat";
constexpr const char* EtherCatChannelLockName = "kestra-ethercat-channel";
constexpr uint16_t StatusRunning = 0x8000;
constexpr uint16_t StatusBoot = 0x4000;
constexpr int NotifyEtherCatChanged = 10;
// A request whose answer was lost in a transmit ring.
constexpr int EcatFrameLost = 17;
constexpr size_t IdentityChars = 2 * EcatNameBytes;

// The table's records are the database's slave records, byte for byte.
static_assert(sizeof(XnrSlaveEntry) == 56);

std::string fieldText(const char* field, size_t size) {
    return {field, strnlen(field, size)};
}

// The name a table record holds, as far as an identity can spell it.
std::string ecatTableName(const XnrSlaveEntry& e) {
    return fieldText(e.name, IdentityChars);
}

int ecatDefinedCount(const std::array<XnrSlaveEntry, ComSlaveCount>& table) {
    int n = 0;
    for (const auto& e : table)
        n += e.defined != 0 ? 1 : 0;
    return n;
}

using EcatScanTable = std::array<EtcMaster::SlaveInfo, ecat::MaxSlaves>;
using EcatSlaveTable = std::array<XnrSlaveEntry, ComSlaveCount>;

// The running slaves a scan lists, and of those the ones still answering.
void ecatScanMasks(EtcMaster& m, const EcatScanTable& seen, uint32_t& listed, uint32_t& present) {
    for (int s = 0; s < ComSlaveCount; ++s) {
        const auto& e = seen[static_cast<size_t>(s)];
        if (!e.present || (e.status & StatusRunning) == 0) continue;
        listed |= 1u << s;
        if (m.IsSlaveAlive(s)) present |= 1u << s;
    }
}

// After a line reset: the table empties; true when it held a slave.
bool ecatForgetAll(EcatSlaveTable& table, int& listedCount) {
    const bool changed = ecatDefinedCount(table) != 0;
    table = {};
    listedCount = 0;
    return changed;
}

// Brings the table in line with a scan; true when anything changed.
bool ecatFollowScan(EcatSlaveTable& table, int& listedCount, const EcatScanTable& seen, uint32_t listed,
                    uint32_t present) {
    bool changed = false;
    for (int s = 0; s < ComSlaveCount; ++s) {
        XnrSlaveEntry& entry = table[static_cast<size_t>(s)];
        const bool isListed = (listed & (1u << s)) != 0;
        if (isListed && (present & (1u << s)) == 0) {
            // Listed, yet its pointer reads go unanswered: forget it.
            if (entry.defined != 0 || entry.name[0] != 0) changed = true;
            entry = XnrSlaveEntry{};
            continue;
        }
        if (isListed) {
            const auto& e = seen[static_cast<size_t>(s)];
            if (ecatIdentityName(e.first, e.second) != ecatTableName(entry)) changed = true;
        }
        const uint8_t now = isListed ? 1 : 0;
        if (entry.defined != now) changed = true;
        entry.defined = now;
    }
    const int count = std::popcount(listed);
    if (count != listedCount) changed = true;
    listedCount = count;
    return changed;
}
} // namespace

void COMHAND::setEcatFrameIoFactory(std::function<std::unique_ptr<EcatFrameIo>()> factory) {
    in_->ecatIoFactory = std::move(factory);
}

int COMHAND::openEtherCat() {
    // A lock file marks the channel as taken: a crashed holder leaves nothing
    // that would keep later starts out.
    auto lock = std::make_unique<plat::LockFile>();
    if (!lock->acquire(EtherCatChannelLockName)) {
        plat::userPrompt().messageBox("Another application already work with Ethercat", "Ethercat is bussy",
                                      plat::MbOk | plat::MbIconError | plat::MbTopmost);
        onOpened();
        return ComNotAvailable;
    }
    const ComSetupRecord r = activeSetupCopy();
    dropOfflineEtherCat();
    auto master = std::make_unique<EtcMaster>(in_->ecatIoFactory ? in_->ecatIoFactory() : makePcapFrameIo(),
                                              etherCatPrint());
    etherCatMasterMade(*master);
    const EcatAdapter adapter{fieldText(r.adapterName, sizeof r.adapterName),
                              fieldText(r.adapterDesc, sizeof r.adapterDesc)};
    if (master->OpenAdapter(adapter) != 0 || master->CheckCapture() != 0) {
        logWarn(ComhandEcatTag, "the EtherCAT adapter '%s' could not be opened", adapter.name.c_str());
        // Its terminal stays, with what the master printed about the failure.
        in_->ecatOffline = std::move(master);
        postStatus(MsgStatusSettings, 0);
        onOpened();
        return ComNotAvailable;
    }
    auto link = std::make_unique<EcatLink>(
        std::move(master), [this] { ecatScanned(); },
        [this](int result, int slave) { ecatDropped(result, slave); });
    EcatLink* raw = link.get();
    ecatAdoptLink(raw);
    in_->ecatLock = std::move(lock);
    const int rc = openSerial(std::move(link));
    if (rc != 0 || !in_->portOpen.load()) {
        std::lock_guard q(queueMutex_);
        closeEtherCat();
        return rc != 0 ? rc : ComNotAvailable;
    }
    raw->master().InitNetwork();
    ecatTakeClockRecords();
    ecatRefreshSlaves();
    {
        std::lock_guard q(queueMutex_);
        in_->ecatReady = in_->ecatLink == raw;
    }
    refreshSlaves(0, ComSlaveCount);
    return 0;
}

void COMHAND::ecatAdoptLink(EcatLink* raw) {
    {
        std::lock_guard q(queueMutex_);
        in_->ecatLink = raw;
        in_->ecatPresent = 0;
        in_->media.etherCat = true;
        in_->media.etherCatSlaves = 0;
    }
    // The line starts out as the database describes it.
    auto table = std::make_shared<std::array<XnrSlaveEntry, ComSlaveCount>>();
    std::lock_guard d(dbMutex_);
    if (db_) *table = db_->slaves;
    in_->ecatListed = ecatDefinedCount(*table);
    in_->ecatTable = std::move(table);
}

int COMHAND::reinitEtherCat() {
    std::unique_lock q(queueMutex_);
    if (in_->ecatLink == nullptr) return 119;
    EtcMaster& m = in_->ecatLink->master();
    // The link stays open meanwhile; the lock is not held across the wait.
    q.unlock();
    const int rc = m.InitNetwork();
    ecatRefreshSlaves();
    return rc;
}

void COMHAND::ecatRefreshSlaves() {
    std::lock_guard q(queueMutex_);
    if (in_->ecatLink == nullptr) return;
    EtcMaster& m = in_->ecatLink->master();
    uint32_t present = 0;
    for (int s = 0; s < m.slaveCount() && s < ComSlaveCount; ++s)
        if (m.IsSlaveAlive(s)) present |= 1u << s;
    in_->media.etherCatSlaves = present;
    in_->ecatPresent = present;
}

void COMHAND::ecatScanned() {
    std::lock_guard q(queueMutex_);
    if (in_->ecatLink == nullptr) return;
    EtcMaster& m = in_->ecatLink->master();
    // Scans that go unanswered mean the line was reset: every slave is gone.
    const bool reset = m.unansweredScans() != 0;
    m.setScanPeriod(reset ? EcatScanPeriodFastMs : EcatScanPeriodMs);
    if (!in_->ecatReady) return;
    const auto& seen = m.scanResult();
    uint32_t present = 0;
    uint32_t listed = 0;
    if (!reset) ecatScanMasks(m, seen, listed, present);
    in_->media.etherCatSlaves = present;
    in_->ecatPresent = present;
    if (notifyState() != 0) return;

    bool changed = false;
    {
        std::lock_guard d(dbMutex_);
        if (!in_->ecatTable) return;
        changed = reset ? ecatForgetAll(*in_->ecatTable, in_->ecatListed)
                        : ecatFollowScan(*in_->ecatTable, in_->ecatListed, seen, listed, present);
    }
    // The boot flag follows the running slaves' status bit 14; a slave
    // entering its boot program starts its message numbering afresh.
    for (int s = 0; s < ComSlaveCount; ++s) {
        if ((present & (1u << s)) == 0) continue;
        const bool boot = (seen[static_cast<size_t>(s)].status & StatusBoot) != 0;
        if (boot && !in_->bootLatched[s]) resetMessageTracking(s);
        in_->bootLatched[s] = boot;
    }
    setNotifyState(changed ? NotifyEtherCatChanged : 0);
}

void COMHAND::ecatDropped(int result, int slave) {
    std::lock_guard q(queueMutex_);
    countStatus(result == EcatWrongSlave ? StatOverrun : StatChecksum);
    if (slave < 0 || slave >= ComSlaveCount) return;
    // The frame may have been the answer the slave's oldest request waits
    // for: that request fails now rather than by its time-out.
    const SlaveRing& ring = in_->rings[slave];
    if (ring.answer != ring.head) onLinkEvent(0, EcatFrameLost, slave);
}

std::shared_ptr<const std::array<XnrSlaveEntry, ComSlaveCount>> COMHAND::ecatSlaveTableForLoad(bool rescan) {
    EtcMaster* m = nullptr;
    {
        std::lock_guard q(queueMutex_);
        if (in_->ecatLink == nullptr) return nullptr;
        m = &in_->ecatLink->master();
    }
    if (rescan) {
        // The line is being set up again: requests meanwhile are refused as
        // over a failed link, and go out again once it is scanned.
        setRecoveryPause(true);
        const int rc = reinitEtherCat();
        setRecoveryPause(false);
        std::lock_guard q(queueMutex_);
        std::lock_guard d(dbMutex_);
        if (in_->ecatLink == nullptr || !in_->ecatTable) return nullptr;
        auto& table = *in_->ecatTable;
        const auto before = table;
        table = {};
        if (rc == 0) {
            for (int s = 0; s < m->slaveCount() && s < ComSlaveCount; ++s) {
                const auto info = m->slaveInfo(s);
                if (!info.present || (info.status & StatusRunning) == 0) continue;
                const std::string name = ecatIdentityName(info.first, info.second);
                XnrSlaveEntry& entry = table[static_cast<size_t>(s)];
                // The same controller where it was keeps its directories.
                if (ecatTableName(before[static_cast<size_t>(s)]) == name)
                    entry = before[static_cast<size_t>(s)];
                std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
                entry.defined = 1;
            }
        }
        in_->ecatListed = ecatDefinedCount(table);
    }
    std::lock_guard d(dbMutex_);
    if (!in_->ecatTable) return nullptr;
    return std::make_shared<const std::array<XnrSlaveEntry, ComSlaveCount>>(*in_->ecatTable);
}

const EtcMaster* COMHAND::ecatMaster() const {
    std::lock_guard q(queueMutex_);
    return in_->ecatLink != nullptr ? &in_->ecatLink->master() : nullptr;
}

bool COMHAND::setEtherCatChangeConfig(bool on) {
    std::lock_guard q(queueMutex_);
    if (in_->ecatLink == nullptr) return false;
    in_->ecatLink->master().setChangeConfig(on);
    return true;
}

void COMHAND::ecatTakeClockRecords() {
    std::lock_guard q(queueMutex_);
    if (in_->ecatLink == nullptr) return;
    std::lock_guard d(dbMutex_);
    if (!db_) return;
    for (int s = 0; s < ComSlaveCount; ++s)
        in_->ecatLink->master().setClockFactor(s, db_->sampleRate[static_cast<size_t>(s)]);
}

void COMHAND::dropOfflineEtherCat() {
    if (!in_->ecatOffline) return;
    etherCatMasterGoing(*in_->ecatOffline);
    in_->ecatOffline.reset();
}

void COMHAND::closeEtherCat() {
    // A link the open refused is gone already, and its terminal with it.
    if (in_->ecatLink != nullptr && in_->link.get() == static_cast<Link*>(in_->ecatLink))
        etherCatMasterGoing(in_->ecatLink->master());
    in_->ecatLink = nullptr;
    in_->ecatReady = false;
    in_->ecatPresent = 0;
    in_->media.etherCat = false;
    in_->media.etherCatSlaves = 0;
    in_->ecatLock.reset();
    std::lock_guard d(dbMutex_);
    in_->ecatTable.reset();
}

void COMHAND::ecatWriteAlControl(int slave) {
    std::lock_guard q(queueMutex_);
    if (in_->ecatLink != nullptr) in_->ecatLink->master().ecatWriteAlControl(slave, EcatAlReset);
}

int COMHAND::sendEcatSync(uint32_t value, int slave) {
    std::lock_guard q(queueMutex_);
    if (in_->ecatLink == nullptr) return 119;
    if (slave < 0 || slave >= ComSlaveCount) return 31;
    return in_->ecatLink->master().sendSync(value, slave);
}
