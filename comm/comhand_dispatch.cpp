// What answers and slave frames mean, and what a link event does: the driver's
// default dispatch operations. These are the minimal forms the request machinery
// needs (tagged answers, probe answers, failing requests on a link event, the
// keeper's GUI-alive signal); the full answer dispatch, push decoding,
// controller messages and link recovery replace them.
#include <algorithm>
#include <cstring>

#include "comm/comhand.h"
#include "comm/xnr_database.h"

int COMHAND::onSlaveData(int code, uint32_t user, int slave, const ComExtraData&) {
    // A probe's good answer: the slave answers again.
    if (user == 0 && code == 0) {
        latchError(frameSlaveOf(rx_), 0);
        return 1;
    }
    (void)slave;
    return 0;
}

void COMHAND::onSlaveFrame() {}
void COMHAND::onVarUpdate(int, int, uint16_t) {
    for (auto& e : stateEvents_)
        e.set();
}
void COMHAND::onIdle() {}
void COMHAND::handleMessageFrame() {}
void COMHAND::handleStateWords(int slave, int code) {
    if (code != 0) {
        onStateReadFailed(slave);
        return;
    }
    const size_t l = rx_[1];
    const int words = stateWordCount(slave);
    for (int k = 0; k < words && 3 + 2 * static_cast<size_t>(k) + 1 < l; ++k)
        onVarUpdate(slave, k, static_cast<uint16_t>(rx_[3 + 2 * k] | rx_[4 + 2 * k] << 8));
}

void COMHAND::onLinkEvent(int, int code, int slave) {
    lastSlaveByte_.store(-1);
    const int first = slave < 0 ? 0 : slave;
    const int end = slave < 0 ? ComSlaveCount : slave + 1;
    failPending(first, end, code);
    idleCheck();
}

void COMHAND::onPrintlFrame() {
    std::lock_guard g(printlMutex_);
    const size_t l = rx_[1];
    printlLength_ = l > 2 ? std::min(l - 2, ComPrintlBufferBytes - 1) : 0;
    std::memcpy(printl_.data(), rx_.data() + 2, printlLength_);
}

void COMHAND::startSession() {
    if (!notStarted_.load() || !portOpen_.load()) return;
    notStarted_.store(false);
    clearLatchedErrors();
    verifyAll();
    resetMessageTracking(-1);
}

void COMHAND::refreshSlaves(int, int) {}
void COMHAND::resetMessageTracking(int) {}

namespace {
bool takesGuiAlive(const XnrDataBase& db, int slave) {
    return !db.isBadSlave(slave) && db.sysVars[slave][SysGuiIsActive].address != XnrUndefinedAddress;
}
} // namespace

void COMHAND::sendGuiGone() {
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
    if (sent) sleepMs(10);
}

int COMHAND::keeperBody() {
    while (!keeperStop_.load()) {
        for (int s = 0; s < ComSlaveCount && active_.guiAlive != 0; ++s) {
            bool takes;
            {
                std::lock_guard d(dbMutex_);
                takes = db_ && takesGuiAlive(*db_, s);
            }
            if (!takes) continue;
            ComFrame f{};
            buildGuiAliveFrame(f, s, 1, nullptr, 0);
            putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
        }
        keeperWake_.wait(ComKeeperPeriodMs);
    }
    return 0;
}
