// The driver's EtherCAT link: opening the master under the channel's lock
// file, following the slaves the status scan sees, the slave reset's AL
// control write, the sync request and closing.
//
// The master runs behind the link interface (EcatLink), so the receive loop,
// request rings and answer matching are those of the full-duplex serial link.
// A slave the master does not see is refused with 158 (the media state).
#include <cstring>

#include "comm/comhand.h"
#include "comm/ecat_link.h"
#include "comm/link_pcap.h"
#include "platform/sys/lock_file.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"

namespace {
constexpr const char* Tag = "comecat";
constexpr const char* EtherCatChannelLockName = "kestra-ethercat-channel";
constexpr uint16_t StatusRunning = 0x8000;
constexpr int NotifyEtherCatChanged = 10;

std::string fieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }
} // namespace

void COMHAND::setEcatFrameIoFactory(std::function<std::unique_ptr<EcatFrameIo>()> factory) {
    ecatIoFactory_ = std::move(factory);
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
    ComSetupRecord r;
    {
        std::lock_guard q(queueMutex_);
        r = active_;
    }
    auto master = std::make_unique<EtcMaster>(ecatIoFactory_ ? ecatIoFactory_() : makePcapFrameIo());
    const EcatAdapter adapter{fieldText(r.adapterName, sizeof r.adapterName),
                              fieldText(r.adapterDesc, sizeof r.adapterDesc)};
    if (master->OpenAdapter(adapter) != 0) {
        logWarn(Tag, "the EtherCAT adapter '%s' could not be opened", adapter.name.c_str());
        postStatus(MsgStatusSettings, 0);
        onOpened();
        return ComNotAvailable;
    }
    auto link = std::make_unique<EcatLink>(std::move(master), [this] { ecatScanned(); });
    EcatLink* raw = link.get();
    {
        std::lock_guard q(queueMutex_);
        ecatLink_ = raw;
        ecatPresent_ = 0;
        media_.etherCat = true;
        media_.etherCatSlaves = 0;
    }
    ecatLock_ = std::move(lock);
    const int rc = openSerial(std::move(link));
    if (rc != 0 || !portOpen_.load()) {
        std::lock_guard q(queueMutex_);
        closeEtherCat();
        return rc != 0 ? rc : ComNotAvailable;
    }
    raw->master().InitNetwork();
    ecatRefreshSlaves();
    refreshSlaves(0, ComSlaveCount);
    return 0;
}

int COMHAND::reinitEtherCat() {
    std::unique_lock q(queueMutex_);
    if (ecatLink_ == nullptr) return 119;
    EtcMaster& m = ecatLink_->master();
    // The link stays open meanwhile; the lock is not held across the wait.
    q.unlock();
    const int rc = m.InitNetwork();
    ecatRefreshSlaves();
    return rc;
}

void COMHAND::ecatRefreshSlaves() {
    std::lock_guard q(queueMutex_);
    if (ecatLink_ == nullptr) return;
    EtcMaster& m = ecatLink_->master();
    uint32_t present = 0;
    for (int s = 0; s < m.slaveCount() && s < ComSlaveCount; ++s)
        if (m.IsSlaveAlive(s)) present |= 1u << s;
    media_.etherCatSlaves = present;
    ecatPresent_ = present;
}

void COMHAND::ecatScanned() {
    std::lock_guard q(queueMutex_);
    if (ecatLink_ == nullptr) return;
    EtcMaster& m = ecatLink_->master();
    uint32_t present = 0;
    if (m.unansweredScans() == 0) {
        const auto& seen = m.scanResult();
        for (int s = 0; s < m.slaveCount() && s < ComSlaveCount; ++s) {
            const auto& e = seen[static_cast<size_t>(s)];
            if (e.present && (e.status & StatusRunning) != 0 && m.IsSlaveAlive(s)) present |= 1u << s;
        }
        m.setScanPeriod(EcatScanPeriodMs);
    } else {
        // Scans go unanswered: every slave is gone; look more often.
        m.setScanPeriod(EcatScanPeriodFastMs);
    }
    media_.etherCatSlaves = present;
    if (present != ecatPresent_ && notifyState() == 0) {
        ecatPresent_ = present;
        setNotifyState(NotifyEtherCatChanged);
    }
}

void COMHAND::closeEtherCat() {
    ecatLink_ = nullptr;
    ecatPresent_ = 0;
    media_.etherCat = false;
    media_.etherCatSlaves = 0;
    ecatLock_.reset();
}

void COMHAND::ecatWriteAlControl(int slave) {
    std::lock_guard q(queueMutex_);
    if (ecatLink_ != nullptr) ecatLink_->master().ecatWriteAlControl(slave, EcatAlReset);
}

int COMHAND::sendEcatSync(uint32_t value, int slave) {
    std::lock_guard q(queueMutex_);
    if (ecatLink_ == nullptr) return 119;
    if (slave < 0 || slave >= ComSlaveCount) return 31;
    return ecatLink_->master().sendSync(value, slave);
}
