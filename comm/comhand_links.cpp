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
#include "comm/comhand.h"
#include "comm/comhand_ethernet.h"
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
    if (portOpen_.load() || canOpen_) return 0;
    switch (active_.mode) {
    case ModeRs485:
    case ModeRs232: {
        ComSetupRecord r;
        {
            std::lock_guard q(queueMutex_);
            serialOpenBaudRate(active_);
            r = active_;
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
    std::unique_ptr<Link> link = usbLinkFactory_ ? usbLinkFactory_() : nullptr;
    if (!link) return refuseMedium(ComNoUsb);
    {
        // Requests wait for the adapter: without it they are refused (159)
        // instead of being written into a device that is not there, from the
        // open's own requests on.
        std::lock_guard q(queueMutex_);
        media_.usb = true;
        media_.usbReady = false;
        usbLinkOpen_ = true;
    }
    const int rc = openSerial(std::move(link));
    std::lock_guard q(queueMutex_);
    batchThreshold_ = ComBatchThresholdUsbBytes;
    if (rc != 0) media_.usb = usbLinkOpen_ = false;
    return rc;
}

// A medium that cannot be opened (a mode number without a medium, no USB
// adapter): the link stays closed, so every request is refused with 153.
int COMHAND::refuseMedium(int code) {
    logWarn(ComhandLinksTag, "link mode %d is not available", static_cast<int>(active_.mode));
    postStatus(MsgStatusSettings, 0);
    onOpened();
    return code;
}

int COMHAND::openCommunication(std::unique_ptr<Link> link) {
    closeFailedLink();
    if (portOpen_.load() || !link) return 0;
    return openSerial(std::move(link));
}

int COMHAND::openSerial(std::unique_ptr<Link> link) {
    {
        std::lock_guard q(queueMutex_);
        batchThreshold_ = ComBatchThresholdSerialBytes;
        lastWriteError_ = 0;
        batchFill_ = 0;
    }
    closing_.reset();
    startKeeper();
    const bool wasOn = commOn_.exchange(false);
    const int rc = link->open();
    if (rc != 0) {
        plat::setLastError(rc);
        std::string name = "COM" + std::to_string(active_.comPort);
        if (auto* serial = dynamic_cast<SerialLink*>(link.get())) name = serial->path();
        showOsError("error com port: " + name + " ", plat::MbOk);
        commOn_.store(wasOn);
        finishOpen();
        return rc;
    }
    {
        std::lock_guard q(queueMutex_);
        {
            std::lock_guard s(sendMutex_);
            link_ = std::move(link);
        }
        purgeLink();
    }
    emptyRings();
    linkFailed_.store(false);
    portOpen_.store(true);
    if (active_.writeThread != 0) startWriteThread();
    if (startReceiveThread() != 0)
        plat::userPrompt().messageBox("Fail to create communication thread", "Error",
                                      plat::MbOk | plat::MbTopmost);
    commOn_.store(wasOn);
    finishOpen();
    return 0;
}

int COMHAND::startReceiveThread() {
    stop_.store(false);
    threadStarted_.reset();
    auto thread = std::make_unique<plat::WorkerThread>();
    if (!thread->start([this] {
            receiveThreadId_.store(plat::currentThreadId());
            const int rc = combgmes();
            receiveThreadId_.store(0);
            return rc;
        }))
        return 1;
    receiveThread_ = std::move(thread);
    threadStarted_.wait(ComThreadStopWaitMs);
    return 0;
}

void COMHAND::closeFailedLink() {
    if (portOpen_.load() && linkFailed_.load()) closeCommunication();
}

void COMHAND::setLinkFailed(bool failed) {
    if (linkFailed_.exchange(failed) == failed) return;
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
    if (lock->held()) canLock_ = std::move(lock);
    canOpen_ = true;
    plat::userPrompt().messageBox("Not support can bus anymore", "",
                                  plat::MbOk | plat::MbTopmost | plat::MbTaskModal);
    // No channel is carried: the port stays closed, so every request gets 153.
    postStatus(MsgStatusSettings, 0);
    onOpened();
    return ComNotAvailable;
}

void COMHAND::stopReceiveThread() {
    if (!receiveThread_) return;
    stop_.store(true);
    // A wake-up that comes before the loop's read begins is not lost (the
    // link keeps it for the next read), and closing_ ends any pause; asking
    // again each step covers a read that consumed a wake-up meant for a
    // changed time-out.
    if (receiveThread_->stop([this] { link_->interrupt(); }, ComThreadStopWaitMs, ComCloseWakeStepMs,
                             "communication thread"))
        receiveThread_.reset();
    else
        waitThreadEnd(receiveThread_, "communication thread", 0);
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
    if (canOpen_) {
        canOpen_ = false;
        canLock_.reset();
        onOpened();
        postStatus(MsgStatusSettings, 0);
    }
    dropOfflineEtherCat();
    if (!portOpen_.load()) return;
    const bool wasOn = commOn_.load();
    if (wasOn) toggleCommunication(false);
    // No pause of the driver's threads outlasts the close, whatever the
    // setup's times say.
    closing_.set();
    stopReceiveThread();
    closeEthernet();
    closeRemoteRelaySocket();
    if (receiveThread_ || writeThread_) {
        // Still in the link: leave the link to it rather than close it underneath.
        logError(ComhandLinksTag, "link left open: a thread of it did not end");
        return;
    }
    {
        std::lock_guard q(queueMutex_);
        commOn_.store(true);
        sendGuiGone();
        // Nothing answers any more: callers still waiting learn it now instead
        // of after the transaction's full wait.
        failPending(0, ComSlaveCount, ComNotAvailable);
        {
            std::lock_guard s(sendMutex_);
            link_->close();
        }
        closeEtherCat();
        media_.socket = media_.socketConnected = false;
        media_.relay = media_.relayConnected = false;
        media_.usb = media_.usbReady = usbLinkOpen_ = false;
        portOpen_.store(false);
        linkFailed_.store(false);
        readTimeoutMs_.store(ComInfiniteMs);
    }
    {
        std::lock_guard lk(writeRingMutex_);
        writeRing_.clear();
        writeRing_.shrink_to_fit();
        writeIn_ = writeOut_ = 0;
    }
    if (ethernet_) ethernetTerminalClosing(ethernet_->terminal);
    ethernet_.reset();
    dropRemoteRelay();
    resetMessageTracking(-1);
    commOn_.store(wasOn);
    postStatus(MsgStatusSettings, 0);
    onSlavesChanged();
}

void COMHAND::toggleCommunication(bool refresh) {
    if (!commOn_.load()) {
        {
            std::lock_guard q(queueMutex_);
            active_.commEnabled = 1;
            commOn_.store(true);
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
        active_.commEnabled = 0;
        commOn_.store(false);
    }
    if (refresh && setupWindow_ != nullptr) postToSetupWindow(MsgSetupRefresh, 0, false);
    postStatus(MsgStatusSettings, 0);
}
