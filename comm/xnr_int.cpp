// The application-side controller interface: lookups under the database lock,
// typed transfers that turn the answer's boot bit into a code, task control
// and the status-word report.
#include "comm/xnr_int.h"

#include <cmath>
#include <cstdio>

#include "comm/xnr_database.h"

// Gives applications access by name to the controllers on top of COMHAND. Lookups hold dbMutex_
// and copy addresses and lengths out, so the transfer that follows needs no database pointer.
// Named transfers end in finishNamed, which folds the answer's status byte into the result code
// and writes the text. writeArrayText and runFunction use resultText instead, since their codes
// can carry a task number. Status words arrive through onStatusWords and are kept in atomics, so
// other threads can read them without a lock.
XnrInt::XnrInt(bool openNow, const std::string& dbName, const std::string& dbDir, const std::string& comFile,
               const std::string& secondFile)
    : COMHAND(0, dbName, dbDir, comFile, secondFile) {
    if (openNow) openCommunication();
}

XnrInt::~XnrInt() {
    // Once this body ends, virtual calls from the base no longer reach the overrides here, and the
    // status-word members are destroyed. The link therefore has to be closed at this point and not
    // in the base destructor.
    closeCommunication();
}

// ---- result texts ------------------------------------------------------------------------

int XnrInt::resultText(int code, std::string* text, int slave) const {
    // Tested first because the run-error test below has no upper limit and would also catch these
    // codes. Code 1003 gives "OK, run by task 3" and returns 3.
    if (code >= ComRunTaskBase) {
        if (text != nullptr) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "OK, run by task %ld", static_cast<long>(code - ComRunTaskBase));
            *text = buf;
        }
        return code - ComRunTaskBase;
    }
    if (text == nullptr) return -1;
    if (code >= 1 && code <= 499)
        *text = comErrorText(code, std::string(), slave, this);
    else if (code >= ComRunErrorBase)
        runFuncErrorText(code, slave, *text);
    return -1;
}

// The boot bit replaces only a result of 0; a failed transfer keeps its own code. Callers start
// status at 0, so a call that got no answer is not mistaken for a slave in boot. The text is
// written on success too.
int XnrInt::finishNamed(int rc, uint8_t status, const std::string& name, int slave, std::string* text) const {
    if (rc == 0 && (status & AnswerBootModeBit) != 0) rc = ComSlaveInBoot;
    if (text != nullptr) *text = comErrorText(rc, name, slave, this);
    return rc;
}

// ---- lookups ----------------------------------------------------------------------------

int32_t XnrInt::lookupVar(const std::string& name, int slave, int& outLength, int& outKind) const {
    outLength = 0;
    outKind = 0;
    std::string copy = name;
    int access = 0, index = 0;
    int32_t address = XnrUndefinedAddress;
    std::lock_guard d(dbMutex_);
    if (!db_) return XnrUndefinedAddress;
    if (db_->lookupVarByName(copy, slave, outKind, address, access, index, false, false, true) < 0)
        return XnrUndefinedAddress;
    // Read under the same lock as the lookup, because the index has a meaning only in the database
    // that gave it.
    outLength = db_->varLength(index, slave);
    return address;
}

int XnrInt::lookupVarChecked(const std::string& name, int slave, int32_t& outAddress) const {
    int length = 0, kind = 0;
    outAddress = lookupVar(name, slave, length, kind);
    // On ComVarNotShort outAddress already holds the variable's address, so callers must test the
    // code and not the address.
    if (outAddress == XnrUndefinedAddress) return ComVarNotFoundBase + 1;
    return kind == 1 ? 0 : ComVarNotShort;
}

int XnrInt::lookupLabel(const std::string& name, int32_t& outValue, int slave) const {
    outValue = XnrUndefinedAddress;
    std::lock_guard d(dbMutex_);
    if (!db_) return XnrNotFound;
    int index = 0;
    return db_->lookupLabel(name, slave, outValue, index);
}

int XnrInt::lookupState(const std::string& name, int slave) const {
    std::lock_guard d(dbMutex_);
    return db_ ? db_->lookupState(name, slave) : XnrBadSlave;
}

int XnrInt::stateEntry(int slave, int bit, int32_t& outValue) const {
    outValue = 0;
    std::lock_guard d(dbMutex_);
    return db_ ? db_->stateEntry(slave, bit, outValue) : 1;
}

int XnrInt::stateBitFlags(int slave, int bit) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || slave < 0 || slave >= XnrMaxSlaves || bit < 0) return 0;
    const StateBit* bits = db_->stateBitTable(slave);
    if (bits == nullptr || bit >= db_->stateBitCount[slave] + XnrExtraStateBits) return 0;
    return bits[bit].flags;
}

// ---- typed transfers ----------------------------------------------------------------------

int XnrInt::readVarByName(const std::string& name, int slave, uint32_t& outValue, std::string* text) {
    uint8_t status = 0;
    int type = 0;
    const int rc = COMHAND::readVarByName(slave, name, outValue, type, &status);
    return finishNamed(rc, status, name, slave, text);
}

int XnrInt::writeVarByName(const std::string& name, int slave, uint32_t value, std::string* text) {
    uint8_t status = 0;
    const int rc = COMHAND::writeVarByName(slave, name, value, &status);
    return finishNamed(rc, status, name, slave, text);
}

int XnrInt::writeVarValue(uint32_t address, double value, int slave, int mode) {
    if (mode == 2) {
        // Out-of-range values saturate instead of being undefined.
        const double t = std::trunc(value);
        // NaN becomes 0 before the limits apply. -7.9 truncates to -7 and goes out as 0xFFFFFFF9;
        // 3e9 goes out as 0x7FFFFFFF.
        const double clamped = std::fmax(-2147483648.0, std::fmin(2147483647.0, std::isnan(t) ? 0.0 : t));
        return writeVarAtAddress(slave, address, static_cast<uint32_t>(static_cast<int32_t>(clamped)));
    }
    return writeVarDouble(slave, address, value);
}

int XnrInt::taskRange(int first, int end, int slave, int32_t& taskSt, int32_t& tmask) const {
    std::lock_guard d(dbMutex_);
    if (!db_ || slave < 0 || slave >= XnrMaxSlaves) return ComVarNotFoundBase + 2;
    const SystemVarSlots& v = db_->sysVars[slave];
    const int n = v[SysTmask].length;
    // The length of the SysTmask variable is the number of tasks, and end is exclusive. With a
    // length of 16, first 4 and end 8 pass as four tasks, end 16 is still allowed and end 17 gives
    // ComTaskRange.
    if (first < 0 || first >= n || end <= first || end > n) return ComTaskRange;
    taskSt = v[SysTaskSt].address;
    tmask = v[SysTmask].address;
    if (taskSt == XnrUndefinedAddress || tmask == XnrUndefinedAddress) return ComVarNotFoundBase + 1;
    return 0;
}

int XnrInt::controlTasks(int first, int end, int operation, int slave) {
    const int boot = isSlaveInBoot(slave);
    if (boot < 0) return ComSlaveInBoot;
    if (boot > 0) return boot;
    int32_t taskSt = 0, tmask = 0;
    if (int rc = taskRange(first, end, slave, taskSt, tmask); rc != 0) return rc;
    return transferSlaveTables(static_cast<uint32_t>(taskSt), static_cast<uint32_t>(tmask), operation, slave,
                               end - first, first);
}

int XnrInt::runFunction(uint32_t entry, std::string* text, int slave) {
    const int rc = runKslFunctionAtAddress(slave, entry);
    resultText(rc, text, slave);
    return rc;
}

// ---- status words and slots ----------------------------------------------------------------

uint32_t XnrInt::statusWord(int bit) const {
    return bit >= 0 && bit < XnrStatusWordSlots ? statusWords_[static_cast<size_t>(bit)].load() : 0;
}

void XnrInt::resume() {
    COMHAND::resume();
    onIdle();
}

void XnrInt::onStatusWords() {
    // Words follow the mask in bit order; a frame shorter than its mask says
    // ends the words early instead of reading past the frame.
    const size_t length = rx_[1];
    // The mask is 24 bits, low byte first, and the words start at byte 5. Mask bytes 05 00 00 name
    // bits 0 and 2, whose words lie at 5 and 9; with a length of 12 the second would end at 13, so
    // only bit 0 is stored.
    const uint32_t mask = static_cast<uint32_t>(rx_[2] | rx_[3] << 8 | rx_[4] << 16);
    int count = 0;
    size_t at = 5;
    for (int k = 0; k < XnrStatusWordSlots; ++k) {
        if ((mask & (1u << k)) == 0) continue;
        if (at + 4 > length) break;
        // Slots whose mask bit is clear keep the word of an earlier report.
        statusWords_[static_cast<size_t>(k)].store(getFrameWord32(rx_.data() + at));
        at += 4;
        ++count;
    }
    // Stored after the words, so a reader that sees the new count does not find words older than
    // this report.
    statusWordCount_.store(count);
    sendCommandVar(1);
}

// ---- block transfers ----------------------------------------------------------------------

int XnrInt::readBlockByName(const std::string& name, int slave, int32_t* buffer, int count, std::string* text,
                            ComProgress* progress) {
    uint8_t status = 0;
    const int rc = transferBlockByName(slave, buffer, name, count, 0, true, &status, progress);
    return finishNamed(rc, status, name, slave, text);
}

int XnrInt::writeBlockByName(const std::string& name, int slave, const int32_t* buffer, int count,
                             std::string* text, ComProgress* progress) {
    uint8_t status = 0;
    // A write only reads from the buffer.
    const int rc =
        transferBlockByName(slave, const_cast<int32_t*>(buffer), name, count, 0, false, &status, progress);
    return finishNamed(rc, status, name, slave, text);
}

int XnrInt::transferVar(const std::string& name, int slave, const uint16_t* buffer, int count,
                        std::string* text, ComProgress* progress) {
    int32_t address = 0;
    uint8_t status = 0;
    int rc = lookupVarChecked(name, slave, address);
    // A failed lookup skips the transfer but still passes through finishNamed, so the text names
    // the variable.
    if (rc == 0)
        rc = transferBlock(slave, const_cast<uint16_t*>(buffer), static_cast<uint32_t>(address), count, -1,
                           false, &status, progress);
    return finishNamed(rc, status, name, slave, text);
}

// The caller gets the task number, or -1 for a code below 1000, so the reason for a -1 is found in
// the text alone.
int XnrInt::writeArrayText(uint32_t entry, const void* buffer, int count, uint32_t variable,
                           std::string* text, int slave) {
    return resultText(writeArray(slave, buffer, variable, count, entry), text, slave);
}
