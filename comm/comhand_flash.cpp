// The driver's part of a flash load: the word frames that the boot firmware
// programs into flash.
#include "comm/comhand_internals.h"
#include "comm/xnr_database.h"

int COMHAND::sendFrameWords(int slave, uint32_t offset, uint32_t address, const uint16_t* words,
                            bool byteMode, int count) {
    if (slave < 0 || slave >= ComSlaveCount) return ComVarNotFoundBase - XnrBadSlave;
    ComFrame f{};
    const int rc = buildWordsFrame(f, offset, slave, address, words, count, byteMode, extendedFrames(slave));
    if (rc != 0) return rc;
    return putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
}

std::mutex& COMHAND::loadLock() {
    return in_->loadMutex;
}

void COMHAND::setLocalNetBusy(bool busy) {
    in_->localNetBusy.store(busy);
}

bool COMHAND::localNetBusy() const {
    return in_->localNetBusy.load();
}
