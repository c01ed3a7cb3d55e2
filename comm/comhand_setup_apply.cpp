// Applying a communication setup from the setup window: save, decide what
// the change needs (a reopen of the link, a new CAN channel, an Ethernet
// option in place), carry it out, and refresh the windows.
#include <cstring>

#include "comm/comhand_ethernet.h"
#include "comm/comhand_internals.h"
#include "toolkit/settings.h"

namespace {

constexpr int SetupPrRepeatSlot = 33; // predefined "pr_repeat"
constexpr uint32_t SetupWindowRefresh = 4024;

bool setupEthernetTargetChanged(const ComSetupRecord& a, const ComSetupRecord& b) {
    return std::strncmp(a.ipAddress, b.ipAddress, ComIpAddressSize) != 0 || a.ipPort != b.ipPort ||
           a.localPort != b.localPort || a.protocol != b.protocol;
}

} // namespace

bool COMHAND::saveComSetup(const ComSetupRecord& record) {
    return ::saveComSetup(settingsFilePath(in_->setupFile), record) == 0;
}

void COMHAND::postToSetupWindow(uint32_t message, intptr_t parameter, bool remote) {
    if (message == SetupWindowRefresh) {
        std::lock_guard q(queueMutex_);
        resetMessageTracking(-1);
    }
    std::lock_guard s(in_->statusSinkMutex);
    if (ComStatusSink* w = remote ? in_->remoteSetupWindow : in_->setupWindow)
        w->postStatus(message, parameter);
}

void COMHAND::applyComSetup(const ComSetupRecord& record, int how) {
    // 1. The remote form goes to the far side (the relays carry it).
    if (how == 1) {
        sendRemoteRequest(RelayRequestSetup{RelayApplySetup, record});
        sendRemoteRequest(RelayRequestSendSetup{});
        return;
    }
    // 2. A failed save has been shown; the record still applies.
    if (how != -1) saveComSetup(record);
    const ComSetupRecord old = activeSetupCopy();
    // 3. What the link was opened with.
    const bool reopen = setupNeedsReopen(record, old);
    // 4. Changes that apply in place.
    const bool ethernetOption =
        record.mode == ModeEthernet && in_->ethernet != nullptr &&
        (record.tcpNoDelay != old.tcpNoDelay || record.showTerminal != old.showTerminal);
    const bool leavingEtherCat = old.mode == ModeEtherCat && record.mode != ModeEtherCat;
    // 5.
    if (reopen) closeCommunication();
    // 6.
    takeSetupRecord(record, reopen);
    // 7.
    if (leavingEtherCat) {
        loadNetworkDb(false);
        in_->notifyState.store(5);
    }
    // 9. The socket's option in place (the window shows or hides itself).
    if (ethernetOption && !reopen) in_->ethernet->socket.setSocketOption(1, record.tcpNoDelay);
    // 10.-11.
    restartAfterSetup(record, reopen);
    // 12.-13.
    announceSetup(record);
    // 14.
    if (!reopen) postToSetupWindow(SetupWindowRefresh, 0, false);
}

bool COMHAND::setupNeedsReopen(const ComSetupRecord& record, const ComSetupRecord& old) const {
    bool socketConnected = false;
    {
        std::lock_guard q(queueMutex_);
        socketConnected = in_->media.socketConnected;
    }
    bool reopen = !in_->portOpen.load() || record.comPort != old.comPort ||
                  record.baudIndex != old.baudIndex || record.parity != old.parity ||
                  record.writeThread != old.writeThread || record.mode != old.mode;
    if (record.mode == ModeEthernet && (setupEthernetTargetChanged(record, old) || !socketConnected))
        reopen = true;
    if (record.mode == ModeEtherCat &&
        std::memcmp(record.adapterName, old.adapterName, sizeof old.adapterName) != 0)
        reopen = true;
    return reopen;
}

void COMHAND::takeSetupRecord(const ComSetupRecord& record, bool reopen) {
    // The edited record; the enable flag is switched later.
    in_->edited = record;
    // The keeper reads the record without the queue lock: it pauses while
    // the record changes under an open link.
    const bool keeperPaused = !reopen && in_->portOpen.load();
    if (keeperPaused) stopKeeper();
    {
        std::lock_guard q(queueMutex_);
        const int32_t commEnabled = in_->active.commEnabled;
        in_->active = record;
        in_->active.commEnabled = commEnabled;
        in_->rs485.store(record.mode == ModeRs485);
        for (auto& l : in_->latched)
            l.store(0);
    }
    if (keeperPaused) startKeeper();
}

void COMHAND::restartAfterSetup(const ComSetupRecord& record, bool reopen) {
    in_->localOn.store(true);
    if (reopen) {
        openCommunication();
    } else if (!in_->commOn.load()) {
        onSlavesChanged();
    } else {
        refreshSlaves(0, ComSlaveCount);
    }
    if (record.localEnabled == 0) {
        waitIdle(2);
        in_->localOn.store(false);
        notifyLoaders();
    }
    if (record.localEnabled != 0 || record.mode == ModeRs485) resume();
    if ((record.commEnabled != 0) != in_->commOn.load()) {
        toggleCommunication(true);
        if (!in_->commOn.load()) {
            waitIdle(2);
            notifyLoaders();
        }
    }
    std::lock_guard q(queueMutex_);
    in_->active.commEnabled = in_->commOn.load() ? 1 : 0;
}

void COMHAND::announceSetup(const ComSetupRecord& record) {
    // A wait under way takes the new answer time-out at once.
    if (in_->readTimeoutMs.load() != ComInfiniteMs) {
        in_->readTimeoutMs.store(record.answerTimeoutMs);
        std::lock_guard q(queueMutex_);
        if (in_->link) in_->link->interrupt();
    }
    postStatus(MsgStatusSettings, 0);
    sendSetupToRelayClients();
    std::lock_guard q(queueMutex_);
    resetMessageTracking(-1);
    for (int s = 0; s < ComSlaveCount; ++s)
        if (slaveDefined(s)) queueWordWrite(s, SetupPrRepeatSlot, 0xFFFFFFFF, false);
}

const ComSetupRecord& COMHAND::activeSetup() const {
    return in_->active;
}

ComSetupRecord COMHAND::activeSetupCopy() const {
    std::lock_guard q(queueMutex_);
    return in_->active;
}

int32_t COMHAND::setupField(int32_t ComSetupRecord::*field) const {
    std::lock_guard q(queueMutex_);
    return in_->active.*field;
}

void COMHAND::setSetupWindow(ComStatusSink* window, bool remote) {
    std::lock_guard s(in_->statusSinkMutex);
    (remote ? in_->remoteSetupWindow : in_->setupWindow) = window;
}

bool COMHAND::commEnabled() const {
    return in_->commOn.load();
}
