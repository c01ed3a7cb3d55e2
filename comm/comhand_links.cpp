// Link selection, opening and closing. Modes 0 and 1 open a serial port, mode
// 3 the Ethernet link (comhand_ethernet.cpp), mode 4 the EtherCAT master
// (comhand_ecat.cpp), mode 5 the USB link the program's factory builds; CAN
// (mode 2) is no longer carried and any other mode number is refused as not
// available. The remote relay (comhand_relay.cpp) is the link when the
// controllers belong to another copy of the program.
//
// Closing must never hang: the receive loop's reads are woken by the link,
// the write thread waits on a condition that close signals, and every join is
// bounded.
#include "comm/comhand_ethernet.h"
#include "comm/comhand_internals.h"
#include "comm/link_serial.h"

#include "platform/sys/last_error.h"
#include "platform/sys/lock_file.h"
#include "platform/sys/log.h"
#include "platform/sys/thread_priority.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {
constexpr const char* ComhandLinksTag = "comlinks";
constexpr const char* CanChannelLockName = "kestra-can-channel";
} // namespace

int COMHAND::openCommunication() {
    closeFailedLink();
    if (in_->portOpen.load() || in_->canOpen) return 0;
    switch (in_->active.mode) {
    case ModeRs485:
    case ModeRs232: {
        ComSetupRecord r;
        {
            std::lock_guard q(queueMutex_);
            serialOpenBaudRate(in_->active);
            r = in_->active;
        }
        return openCommunication(makeLink(r));
    }
    case ModeCan:
        return openCan();
    case ModeEthernet:
        return openEthernet(true);
    case ModeUsb:
        return openUsb();
    case ModeEtherCat:
        return openEtherCat();
    default:
        return refuseMedium(ComNotAvailable);
    }
}

// The USB adapter works like a serial port with a larger write batch.
int COMHAND::openUsb() {
    std::unique_ptr<Link> link = in_->usbLinkFactory ? in_->usbLinkFactory() : nullptr;
    if (!link) return refuseMedium(ComNoUsb);
    {
        // Requests wait for the adapter: without it they are refused (159)
        // instead of being written into a device that is not there, from the
        // open's own requests on.
        std::lock_guard q(queueMutex_);
        in_->media.usb = true;
        in_->media.usbReady = false;
        in_->usbLinkOpen = true;
    }
    const int rc = openSerial(std::move(link));
    std::lock_guard q(queueMutex_);
    in_->batchThreshold = ComBatchThresholdUsbBytes;
    if (rc != 0) in_->media.usb = in_->usbLinkOpen = false;
    return rc;
}

// A medium that cannot be opened (a mode number without a medium, no USB
// adapter): the link stays closed, so every request is refused with 153.
int COMHAND::refuseMedium(int code) {
    logWarn(ComhandLinksTag, "link mode %d is not available", static_cast<int>(in_->active.mode));
    postStatus(MsgStatusSettings, 0);
    onOpened();
    return code;
}

int COMHAND::openCommunication(std::unique_ptr<Link> link) {
    closeFailedLink();
    if (in_->portOpen.load() || !link) return 0;
    return openSerial(std::move(link));
}

int COMHAND::openSerial(std::unique_ptr<Link> link) {
    {
        std::lock_guard q(queueMutex_);
        in_->batchThreshold = ComBatchThresholdSerialBytes;
        in_->lastWriteError = 0;
        in_->batchFill = 0;
    }
    in_->closing.reset();
    startKeeper();
    const bool wasOn = in_->commOn.exchange(false);
    const int rc = link->open();
    if (rc != 0) {
        plat::setLastError(rc);
        std::string name = "COM" + std::to_string(in_->active.comPort);
        if (auto* serial = dynamic_cast<SerialLink*>(link.get())) name = serial->path();
        showOsError("error com port: " + name + " ", plat::MbOk);
        in_->commOn.store(wasOn);
        finishOpen();
        return rc;
    }
    {
        std::lock_guard q(queueMutex_);
        {
            std::lock_guard s(in_->sendMutex);
            in_->link = std::move(link);
        }
        purgeLink();
    }
    emptyRings();
    in_->linkFailed.store(false);
    in_->portOpen.store(true);
    if (in_->active.writeThread != 0) startWriteThread();
    if (startReceiveThread() != 0)
        plat::userPrompt().messageBox("Fail to create communication thread", "Error",
                                      plat::MbOk | plat::MbTopmost);
    in_->commOn.store(wasOn);
    finishOpen();
    return 0;
}

int COMHAND::startReceiveThread() {
    in_->stop.store(false);
    in_->threadStarted.reset();
    auto thread = std::make_unique<plat::WorkerThread>();
    if (!thread->start([this] {
            in_->receiveThreadId.store(plat::currentThreadId());
            const int rc = combgmes();
            in_->receiveThreadId.store(0);
            return rc;
        }))
        return 1;
    in_->receiveThread = std::move(thread);
    in_->threadStarted.wait(ComThreadStopWaitMs);
    return 0;
}

void COMHAND::closeFailedLink() {
    if (in_->portOpen.load() && in_->linkFailed.load()) closeCommunication();
}

void COMHAND::setLinkFailed(bool failed) {
    if (in_->linkFailed.exchange(failed) == failed) return;
    if (failed)
        logWarn(ComhandLinksTag, "the link's medium failed: it counts as closed until it answers again");
    postStatus(MsgStatusSettings, 0);
    onLinkFailure(failed);
}

void COMHAND::finishOpen() {
    postStatus(MsgStatusSettings, 0);
    startSession([this] {
        onOpened();
        clearLatchedErrors();
        refreshSlaves(0, ComSlaveCount);
        for (int i = 0; i < 10; ++i)
            onIdle();
    });
}

int COMHAND::openCan() {
    // The channel is taken while another holder keeps its lock file; a holder
    // that crashed leaves nothing behind.
    auto lock = std::make_unique<plat::LockFile>();
    if (!lock->acquire(CanChannelLockName)) {
        const int answer =
            plat::userPrompt().messageBox("CAN channel already cupture by other proccess\nContinue?",
                                          "CAN is bussy", plat::MbYesNo | plat::MbIconQuestion);
        if (answer != plat::IdYes) {
            onOpened();
            return ComNotAvailable;
        }
    }
    if (lock->held()) in_->canLock = std::move(lock);
    in_->canOpen = true;
    plat::userPrompt().messageBox("Not support can bus anymore", "",
                                  plat::MbOk | plat::MbTopmost | plat::MbTaskModal);
    // No channel is carried: the port stays closed, so every request gets 153.
    postStatus(MsgStatusSettings, 0);
    onOpened();
    return ComNotAvailable;
}

void COMHAND::stopReceiveThread() {
    if (!in_->receiveThread) return;
    in_->stop.store(true);
    // A wake-up that comes before the loop's read begins is not lost (the
    // link keeps it for the next read), and the closing event ends any pause; asking
    // again each step covers a read that consumed a wake-up meant for a
    // changed time-out.
    if (in_->receiveThread->stop([this] { in_->link->interrupt(); }, ComThreadStopWaitMs, ComCloseWakeStepMs,
                                 "communication thread"))
        in_->receiveThread.reset();
    else
        waitThreadEnd(in_->receiveThread, "communication thread", 0);
}

void COMHAND::closeCommunication() {
    closeLink();
    // A session start's scan still running ends now: the closed link refuses
    // what it asks.
    joinSessionScan();
}

void COMHAND::closeLink() {
    stopKeeper();
    stopWriteThread();
    if (in_->canOpen) {
        in_->canOpen = false;
        in_->canLock.reset();
        onOpened();
        postStatus(MsgStatusSettings, 0);
    }
    dropOfflineEtherCat();
    if (!in_->portOpen.load()) return;
    const bool wasOn = in_->commOn.load();
    if (wasOn) toggleCommunication(false);
    // No pause of the driver's threads outlasts the close, whatever the
    // setup's times say.
    in_->closing.set();
    stopReceiveThread();
    closeEthernet();
    closeRemoteRelaySocket();
    if (in_->receiveThread || in_->writeThread) {
        // Still in the link: leave the link to it rather than close it underneath.
        logError(ComhandLinksTag, "link left open: a thread of it did not end");
        return;
    }
    {
        std::lock_guard q(queueMutex_);
        in_->commOn.store(true);
        sendGuiGone();
        // Nothing answers any more: callers still waiting learn it now instead
        // of after the transaction's full wait.
        failPending(0, ComSlaveCount, ComNotAvailable);
        {
            std::lock_guard s(in_->sendMutex);
            in_->link->close();
        }
        closeEtherCat();
        in_->media.socket = in_->media.socketConnected = false;
        in_->media.relay = in_->media.relayConnected = false;
        in_->media.usb = in_->media.usbReady = in_->usbLinkOpen = false;
        in_->portOpen.store(false);
        in_->linkFailed.store(false);
        in_->readTimeoutMs.store(ComInfiniteMs);
    }
    {
        std::lock_guard lk(in_->writeRingMutex);
        in_->writeRing.clear();
        in_->writeRing.shrink_to_fit();
        in_->writeIn = in_->writeOut = 0;
    }
    if (in_->ethernet) ethernetTerminalClosing(in_->ethernet->terminal);
    in_->ethernet.reset();
    dropRemoteRelay();
    resetMessageTracking(-1);
    in_->commOn.store(wasOn);
    postStatus(MsgStatusSettings, 0);
    onSlavesChanged();
}

void COMHAND::toggleCommunication(bool refresh) {
    if (!in_->commOn.load()) {
        {
            std::lock_guard q(queueMutex_);
            in_->active.commEnabled = 1;
            in_->commOn.store(true);
        }
        onIdle();
        onIdle();
    } else {
        setDraining(true);
        const auto deadline = Clock::now() + std::chrono::milliseconds(ComCloseDrainLimitMs);
        int counts[ComSlaveCount];
        for (;;) {
            pendingPerSlave(counts);
            int sum = 0;
            for (int c : counts)
                sum += c;
            if (sum == 0 || Clock::now() >= deadline) break;
            sleepMs(1);
        }
        std::lock_guard q(queueMutex_);
        setDraining(false);
        in_->active.commEnabled = 0;
        in_->commOn.store(false);
    }
    if (refresh && in_->setupWindow != nullptr) postToSetupWindow(MsgSetupRefresh, 0, false);
    postStatus(MsgStatusSettings, 0);
}

bool COMHAND::isOpen() const {
    return in_->portOpen.load();
}

bool COMHAND::linkFailed() const {
    return in_->linkFailed.load();
}

void COMHAND::setUsbLinkFactory(std::function<std::unique_ptr<Link>()> factory) {
    in_->usbLinkFactory = std::move(factory);
}

void COMHAND::setRecoveryPause(bool on) {
    in_->recoveryPause.store(on);
}

bool COMHAND::linkMarkedFailed() const {
    return in_->recoveryPause.load() || in_->draining.load();
}

void COMHAND::setDraining(bool on) {
    in_->draining.store(on);
}
