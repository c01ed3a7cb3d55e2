// Waited transactions and the variable, state and function calls on top of
// them. A transaction holds one of 8 semaphore places while its request is in
// a ring, waits for the entry's event, and retries up to "Try Again"; its
// outcome is latched per slave, so that later transactions to a silent slave
// fail at once until a probe is answered. A caller's buffers are never written
// after its transaction gave up: its entries are cancelled before it returns.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comm/comhand_internals.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "toolkit/text_functions.h"

namespace {
using Answer = std::array<uint8_t, ComAnswerBufferSize>;

// The status byte is optional: callers that do not want it pass null, and the answer must already
// hold at least three bytes.
void setStatusByte(uint8_t* status, std::span<const uint8_t> answer) {
    if (status != nullptr) *status = answer[2];
}
} // namespace

// Two results come back. The return value is nonzero when putwait did not accept the request;
// otherwise it is 0 and `status` tells how the link part ended. Callers must test both before they
// look at `answer`, which finishRead and finishWrite do in that order.
int COMHAND::comTransaction(const ComFrame& frame, uint32_t mode, int& status, std::span<uint8_t> answer) {
    const int slave = frame[2] & 0x1F;
    // A latched slave is only probed here: the frame is not queued, and the caller gets whatever
    // latch value stands once probeSlave has returned. With a nonzero mainProgram the latch is
    // ignored and the request takes the normal path.
    if (in_->mainProgram == 0 && in_->latched[slave].load() != 0) {
        probeSlave(slave);
        status = in_->latched[slave].load();
        return 0;
    }
    plat::Event done;
    // Starting from LinkNoAnswer lets the first pass through the loop test below, which leaves as
    // soon as `status` is 0.
    status = LinkNoAnswer;
    // A setting of 0 or less still gives one attempt. With 3, attempts 1 to 3 run and the loop
    // ends when `attempt` reaches 4.
    const int tries = std::max(1, static_cast<int>(setupField(&ComSetupRecord::tryAgain)));
    for (int attempt = 1;; ++attempt) {
        if (status == 0 || attempt > tries) break;
        in_->transactions.acquire();
        OwnAnswerClaim claim;
        claimOwnAnswer(claim);
        const int rc = putwait(frame, 0, mode, answer, &status, &done, false, false);
        // The request was refused, so no event will come. The claim and the semaphore place are
        // given back before the return or the sleep, so a waiting retry does not block other
        // transactions.
        if (rc > 0) {
            claim.release();
            in_->transactions.release();
            // Only ComFail is worth another attempt; other codes go back at once. With three
            // tries, two ComFail results each sleep for the lock time and the third is returned.
            if (attempt >= tries || rc != ComFail) {
                in_->latched[slave].store(status);
                return rc;
            }
            sleepMs(setupField(&ComSetupRecord::timeLockMs));
            continue;
        }
        takeOwnAnswer(done, claim);
        // The claim ends before the wait, so it is not held while the slave takes its time to
        // answer.
        claim.release();
        const bool timedOut = done.wait(ComTransactionWaitMs) == plat::WaitResult::TimedOut;
        if (timedOut) {
            reportError(1);
            // The barrier after which the receive thread no longer touches
            // `status`, `answer` or `done`. An entry that set `done` is no
            // longer pending and was done with all three before setting it.
            cancelRequests(&done);
        }
        in_->transactions.release();
        // A wait that ran out is not repeated, even with attempts left; only an entry that
        // completed with a nonzero status goes round again. The semaphore place has been returned
        // by now on both paths.
        if (timedOut) break;
        // An outcome carrying the remote flag is followed by the lock time before the next
        // attempt; other failures are repeated without a pause.
        if ((status & ComRemoteFlag) != 0) sleepMs(setupField(&ComSetupRecord::timeLockMs));
    }
    // The last status becomes the latch: 0 opens the slave for later transactions, anything else
    // sends them to the probe at the top.
    in_->latched[slave].store(status);
    return 0;
}

// The answer bytes mean something only when both `rc` and `st` are 0, hence the order of the
// tests. Byte 1 holds the answer's length less one, so 4 means a five-byte answer, which carries a
// status instead of data and is turned into a return code by answerStatus.
int COMHAND::finishRead(int rc, int st, std::span<const uint8_t> answer, uint8_t* status) const {
    if (rc != 0) return rc;
    if (st != 0) return st;
    setStatusByte(status, answer);
    if (answer[1] == 4) return answerStatus(answer.first(5));
    return 0;
}

// Same order of tests as finishRead, but here byte 3 is the controller's result. An answer whose
// byte 1 is below 4 is rejected before byte 3 is used. A controller result of 7 comes back as
// ControllerErrorBase + 7, and 0 means the write was accepted.
int COMHAND::finishWrite(int rc, int st, std::span<const uint8_t> answer, uint8_t* status) const {
    if (rc != 0) return rc;
    if (st != 0) return st;
    setStatusByte(status, answer);
    if (answer[1] < 4) return FrameAnswerSizeError;
    return answer[3] != 0 ? ControllerErrorBase + answer[3] : 0;
}

// ---- by address ------------------------------------------------------------------------------

int COMHAND::readVarAtAddress(int slave, uint32_t address, uint32_t& value, uint8_t* status) {
    ComFrame f{};
    buildReadFrame(f, address, slave, extendedFrames(slave));
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqRead, st, a);
    if (int r = finishRead(rc, st, a, status); r != 0) return r;
    // Only the bytes the answer claims are decoded: byte 1 does not count the first byte, so a
    // value of 7 gives a span of 8.
    return decodeReadAnswer({a.data(), static_cast<size_t>(a[1]) + 1}, value);
}

// Reads two consecutive words in one transaction, so both halves come from the same answer.
// `words` is left alone on every error return.
int COMHAND::readVar64(int slave, uint32_t address, uint32_t (&words)[2], uint8_t* status) {
    ComFrame f{};
    buildReadPairFrame(f, address, slave);
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqRead, st, a);
    if (int r = finishRead(rc, st, a, status); r != 0) return r;
    // Eight data bytes start at offset 3, and one more byte follows them, 12 in all; byte 1 must
    // therefore be at least 11.
    if (a[1] < 11) return FrameAnswerSizeError;
    for (int w = 0; w < 2; ++w) {
        const uint8_t* p = a.data() + 3 + 4 * w;
        // The lowest byte comes first: 78 56 34 12 becomes 0x12345678. The top byte is made
        // unsigned before its shift, because shifting a value of 0x80 or more by 24 would overflow
        // a signed int.
        words[w] = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
    }
    return 0;
}

// The address itself says how to read the word. With FloatAddressBit set the bits are taken as a
// float, so 0x3F800000 gives 1.0; otherwise they are a signed integer, so 0xFFFFFFFF gives -1.0.
int COMHAND::readVarDouble(int slave, uint32_t address, double& value, uint8_t* status) {
    uint32_t raw = 0;
    if (int rc = readVarAtAddress(slave, address, raw, status); rc != 0) return rc;
    if ((address & FloatAddressBit) != 0) {
        float f;
        std::memcpy(&f, &raw, sizeof f);
        value = f;
    } else {
        value = static_cast<int32_t>(raw);
    }
    return 0;
}

int COMHAND::writeVarAtAddress(int slave, uint32_t address, uint32_t value, uint8_t* status) {
    ComFrame f{};
    buildWriteFrame(f, address, slave, value, extendedFrames(slave));
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqWrite, st, a);
    return finishWrite(rc, st, a, status);
}

int COMHAND::writeVar64(int slave, uint32_t address, const uint32_t (&words)[2], uint8_t* status) {
    ComFrame f{};
    buildWritePairFrame(f, address, slave, words[0], words[1]);
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqWrite, st, a);
    return finishWrite(rc, st, a, status);
}

// The reverse of readVarDouble: a float address gets the bits of the value narrowed to float,
// other addresses get an integer with the fraction dropped.
int COMHAND::writeVarDouble(int slave, uint32_t address, double value, uint8_t* status) {
    uint32_t raw;
    if ((address & FloatAddressBit) != 0) {
        const float f = static_cast<float>(value);
        std::memcpy(&raw, &f, sizeof raw);
    } else {
        // Going through int32_t keeps the sign bits: -2.7 is cut to -2 and sent as 0xFFFFFFFE. The
        // cut value must fit in an int32_t, since the conversion is undefined outside that range.
        raw = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(value)));
    }
    return writeVarAtAddress(slave, address, raw, status);
}

// ---- by predefined variable ---------------------------------------------------------------------

int COMHAND::readVarByIndex(int slave, int index, int offset, uint32_t& value, uint8_t* status) {
    // The by-index calls turn a predefined variable into this slave's address and hand over to the
    // by-address ones. `offset` is added as it stands, so it must be in the controller's own
    // address units. A variable the slave lacks gives ComVarNotFoundBase + 1 and nothing is sent.
    int32_t address;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    return readVarAtAddress(slave, static_cast<uint32_t>(address + offset), value, status);
}

int COMHAND::writeVarByIndex(int slave, int index, int offset, uint32_t value, uint8_t* status) {
    int32_t address;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    return writeVarAtAddress(slave, static_cast<uint32_t>(address + offset), value, status);
}

int COMHAND::readVarDoubleByIndex(int slave, int index, int offset, double& value, uint8_t* status) {
    int32_t address;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    return readVarDouble(slave, static_cast<uint32_t>(address + offset), value, status);
}

// Queues a read without waiting: no answer buffer, status or event is passed, so a return of 0
// says nothing about the slave's reply. Bypassing comTransaction also means no retries here and no
// change to the slave's latch by this call.
int COMHAND::sendReadByIndex(int slave, int index, int offset, uint32_t user) {
    int32_t address;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    ComFrame f{};
    buildReadFrame(f, static_cast<uint32_t>(address + offset), slave, extendedFrames(slave));
    return putwait(f, user, ReqSendOnly, {}, nullptr, nullptr, true, false);
}

// Like sendReadByIndex, this returns after queueing. A caller that must know whether the
// controller took the value needs writeVarByIndex instead.
int COMHAND::sendWriteByIndex(int slave, int index, int offset, uint32_t value) {
    int32_t address;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    ComFrame f{};
    buildWriteFrame(f, static_cast<uint32_t>(address + offset), slave, value, extendedFrames(slave), true);
    return putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
}

int COMHAND::sendWrite16ByIndex(int slave, int index, int offset, uint16_t value) {
    int32_t address;
    if (predefinedAddress(slave, index, address) != 0) return ComVarNotFoundBase + 1;
    ComFrame f{};
    buildWrite16Frame(f, static_cast<uint32_t>(address + offset), slave, value);
    return putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
}

// ---- by name ----------------------------------------------------------------------------------

int COMHAND::lookupVar(int slave, std::string& name, int32_t& address, int& type) const {
    // The lock covers only the lookup and is gone before any transaction starts, so a slow slave
    // does not keep the database locked.
    std::lock_guard d(dbMutex_);
    if (!db_) return ComVarNotFoundBase + 3;
    int kind = 0, access = 0, index = 0;
    const int r = db_->lookupVarByName(name, slave, kind, address, access, index);
    // Negative lookup results become positive offsets: -2 returns ComVarNotFoundBase + 2. A result
    // of 0 or more is the variable's type, and `type` is written only then.
    if (r < 0) return ComVarNotFoundBase - r;
    type = r;
    return 0;
}

int COMHAND::readVarByName(int slave, const std::string& name, uint32_t& value, int& type, uint8_t* status) {
    // lookupVar takes the name by non-const reference, so it works on a copy and the caller's
    // string stays as it was.
    std::string n = name;
    int32_t address = 0;
    if (int rc = lookupVar(slave, n, address, type); rc != 0) return rc;
    return readVarAtAddress(slave, static_cast<uint32_t>(address), value, status);
}

int COMHAND::writeVarByName(int slave, const std::string& name, uint32_t value, uint8_t* status) {
    std::string n = name;
    int32_t address = 0;
    int type = 0;
    if (int rc = lookupVar(slave, n, address, type); rc != 0) return rc;
    return writeVarAtAddress(slave, static_cast<uint32_t>(address), value, status);
}

namespace {
// Parses the whole text (blanks around allowed); false when it is no number.
template <class T, class F> bool parseAll(const std::string& text, F convert, T& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    out = convert(begin, &end);
    // Nothing was converted, as with empty text or letters alone. Without this test such text
    // would pass as the number 0.
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Anything but blanks after the number makes the text invalid: "12 " is accepted and "12x" is
    // not.
    return *end == 0;
}

// Hexadecimal needs "0x" right after any leading blanks; everything else is decimal, so "010" is
// 10 and not octal. "-0x10" fails, because the decimal parse stops at the "x".
bool parseInt64Text(const std::string& text, int64_t& out) {
    size_t i = text.find_first_not_of(" \t");
    const bool hex = i != std::string::npos && text.size() > i + 1 && text[i] == '0' &&
                     (text[i + 1] == 'x' || text[i + 1] == 'X');
    return parseAll<int64_t>(
        text,
        [hex](const char* b, char** e) {
            // The unsigned parse lets hexadecimal text use all 64 bits: 0xFFFFFFFFFFFFFFFF becomes
            // -1, where strtoll would stop at the largest signed value.
            return hex ? static_cast<int64_t>(std::strtoull(b, e, 16))
                       : static_cast<int64_t>(std::strtoll(b, e, 10));
        },
        out);
}
} // namespace

// The text becomes 64 bits, either as a double or as an integer, before anything is sent; text
// that does not parse returns ComMissingParams and leaves the slave untouched.
int COMHAND::writeText64(int slave, uint32_t address, bool isDouble, const std::string& text,
                         uint8_t* status) {
    uint64_t bits = 0;
    if (isDouble) {
        double d = 0;
        if (!parseAll<double>(
                text, [](const char* b, char** e) { return strtodC(b, e); }, d))
            return ComMissingParams;
        std::memcpy(&bits, &d, sizeof bits);
    } else {
        int64_t v = 0;
        if (!parseInt64Text(text, v)) return ComMissingParams;
        bits = static_cast<uint64_t>(v);
    }
    // The low half goes first. The double 1.0 is 0x3FF0000000000000 and is written as {0,
    // 0x3FF00000}.
    const uint32_t words[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    return writeVar64(slave, address, words, status);
}

int COMHAND::writeVarFromText(int slave, const std::string& name, const std::string& text, uint8_t* status) {
    std::string n = name;
    int32_t address = 0;
    int type = 0;
    if (int rc = lookupVar(slave, n, address, type); rc != 0) return rc;
    const auto a = static_cast<uint32_t>(address);
    const bool isFloat = (a & FloatAddressBit) != 0;
    // The 64-bit type must be tested before the float case: a 64-bit variable can have
    // FloatAddressBit set too, and the float path below would write only one word of it.
    if ((type & 0x7F) == 8) return writeText64(slave, a, isFloat, text, status);
    if (isFloat) {
        float f = 0;
        if (!parseAll<float>(
                text, [](const char* b, char** e) { return strtofC(b, e); }, f))
            return ComMissingParams;
        uint32_t raw;
        std::memcpy(&raw, &f, sizeof raw);
        return writeVarAtAddress(slave, a, raw, status);
    }
    // An integer: decimal, or hexadecimal after "0x"/"0X".
    long v = 0;
    // Unlike parseInt64Text, this wants the "0x" at the very start of the text and at least one
    // character after it.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        // strtoul takes the full 32-bit range even where long has 32 bits: "0xFFFFFFFF" keeps its
        // bits and the write below sends 0xFFFFFFFF. strtol would stop at 0x7FFFFFFF there.
        unsigned long u = 0;
        if (!parseAll<unsigned long>(
                text.substr(2), [](const char* b, char** e) { return std::strtoul(b, e, 16); }, u))
            return ComMissingParams;
        v = static_cast<long>(u);
    } else if (!parseAll<long>(
                   text, [](const char* b, char** e) { return std::strtol(b, e, 10); }, v)) {
        return ComMissingParams;
    }
    return writeVarAtAddress(slave, a, static_cast<uint32_t>(v), status);
}

// ---- lists ------------------------------------------------------------------------------------

int COMHAND::readVarsByAddress(ComFrame& frame, int slave, const uint32_t* addresses, int count,
                               uint8_t* sizes, int& total) {
    // The range of `count` is checked first because it bounds the writes to `sizes` and the reads
    // from `addresses`, which both need room for `count` entries.
    if (count < 1 || count > ComMaxListVars) return ComListCount;
    bool extended = false;
    {
        std::lock_guard d(dbMutex_);
        if (!db_ || slave < 0 || slave >= ComSlaveCount) return ComVarNotFoundBase + 2;
        // Slaves with an older communication version are refused here with ComNoSupport, before a
        // frame is built.
        if (db_->comVersion[slave] < ComMinVarsComVersion) return ComNoSupport;
        total = 0;
        for (int i = 0; i < count; ++i) {
            // The width of each value depends on the slave's core type. The sizes are kept because
            // decodeVarsAnswer needs them to split the answer; widths of 4, 4 and 2 make a total
            // of 10.
            sizes[i] = static_cast<uint8_t>(accessWidth(addresses[i], db_->slaves[slave].coreType));
            total += sizes[i];
        }
        extended = db_->extendedFrames[slave] != 0;
    }
    // The sum is held against the answer limit before sending, since a list with an allowed count
    // can still ask for more bytes than one answer may carry.
    if (total > static_cast<int>(ComMaxListAnswerBytes)) return ComListTooLong;
    return buildReadVarsFrame(frame, addresses, count, slave, extended);
}

// Reads several named variables in one transaction and returns the values in the order of the
// names. `sizes` must have room for as many entries as there are names, because only the length of
// `values` is checked.
int COMHAND::readVarList(int slave, const std::string& names, std::span<uint64_t> values, uint8_t* sizes,
                         uint8_t* status) {
    uint32_t addresses[ComMaxListVars];
    int count = 0;
    size_t pos = 0;
    while (true) {
        pos = names.find_first_not_of(" \t,;", pos);
        if (pos == std::string::npos) break;
        // The last name has no separator after it; find_first_of then gives npos, which is cut to
        // the length of the text. "a, b;c" yields three names, and runs of separators give no
        // empty ones.
        const size_t end = std::min(names.find_first_of(" \t,;", pos), names.size());
        // Tested before the name is stored, so `addresses` cannot overflow. A name that is too
        // long returns the same code as too many names.
        if (count == ComMaxListVars || end - pos > ComListNameChars) return ComListCount;
        std::string n = names.substr(pos, end - pos);
        int32_t address = 0;
        int type = 0;
        // One unknown name rejects the whole list before anything is sent, and the lookup's own
        // code is replaced by ComListUnknown.
        if (lookupVar(slave, n, address, type) != 0) return ComListUnknown;
        addresses[count++] = static_cast<uint32_t>(address);
        pos = end;
    }
    if (count == 0 || static_cast<size_t>(count) > values.size()) return ComListCount;
    ComFrame f{};
    int total = 0;
    if (int rc = readVarsByAddress(f, slave, addresses, count, sizes, total); rc != 0) return rc;
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqRead, st, a);
    if (int r = finishRead(rc, st, a, status); r != 0) return r;
    const std::span<const uint8_t> ans{a.data(), static_cast<size_t>(a[1]) + 1};
    if (decodeVarsAnswer(ans, {sizes, static_cast<size_t>(count)}, values.first(count)) != 0) {
        countStatus(StatAnswerSize);
        return FrameAnswerSizeError;
    }
    return 0;
}

// ---- states and functions ------------------------------------------------------------------------

int COMHAND::setState(int slave, int state, int value, uint8_t* status) {
    // Staying at 0 without a database or with a slave out of range makes the check below refuse
    // every state number. With 8 state bits, 0 to 7 are accepted.
    int states = 0;
    {
        std::lock_guard d(dbMutex_);
        if (db_ && slave >= 0 && slave < ComSlaveCount) states = db_->stateBitCount[slave];
    }
    if (state < 0 || state >= states) return ComStateRange;
    ComFrame f{};
    buildStateFrame(f, state, value, slave);
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqState, st, a);
    return finishWrite(rc, st, a, status);
}

// Splits the signed result byte into two code ranges: 5 gives ComRunTaskBase + 5, while -3 gives
// ComRunErrorBase + 3 and 100 gives ComRunErrorBase + 100.
int COMHAND::runResultOf(int8_t r) {
    if (r < 0) return ComRunErrorBase - r;
    if (r < 100) return ComRunTaskBase + r;
    return ComRunErrorBase + r;
}

int COMHAND::runFunction(ComFrame& frame, uint8_t* status) {
    // The slave number sits in the low five bits of byte 2, which keeps the index into `rings`
    // between 0 and 31.
    const int slave = frame[2] & 0x1F;
    // The run counter makes each start distinct; it is held across the run so
    // that two starts to one slave cannot share a count.
    std::lock_guard run(in_->runMutex);
    {
        std::lock_guard q(queueMutex_);
        // The stamp goes into the caller's frame once, before the transaction, so the retries
        // inside comTransaction repeat the same count. The queue lock ends here and is not held
        // during the wait.
        stampRunCounter(frame, in_->rings[slave].runCounter);
    }
    Answer a{};
    int st = 0;
    const int rc = comTransaction(frame, ReqRun, st, a);
    if (rc != 0) return rc;
    if (st != 0) return st;
    setStatusByte(status, a);
    // finishWrite does not fit here: byte 3 is a signed run result, and values from 0 to 99 are
    // not errors.
    if (a[1] < 4) return FrameAnswerSizeError;
    return runResultOf(static_cast<int8_t>(a[3]));
}

int COMHAND::runKslFunctionAtAddress(int slave, uint32_t address, uint8_t* status) {
    ComFrame f{};
    buildRunFrame(f, address, slave);
    return runFunction(f, status);
}

int COMHAND::runKslFunctionByName(int slave, const std::string& name, uint8_t* status) {
    int32_t value = 0;
    {
        std::lock_guard d(dbMutex_);
        if (!db_) return ComFuncNotFoundBase + 3;
        int index = 0;
        const int r = db_->lookupLabel(name, slave, value, index);
        // The same sign rule as in lookupVar: a result of -1 becomes ComFuncNotFoundBase + 1.
        if (r < 0) return ComFuncNotFoundBase - r;
    }
    return runKslFunctionAtAddress(slave, static_cast<uint32_t>(value), status);
}

// ---- task tables, reset, boot ------------------------------------------------------------------------

int COMHAND::writeTableBlock(uint32_t address, int slave, int count, int32_t value, uint8_t* status) {
    // A negative count would turn into a huge vector size, so it is raised to 0 here.
    // buildWriteBlockFrame still gets the original count, and a nonzero code from it ends the call
    // before anything is sent.
    std::vector<int32_t> data(static_cast<size_t>(std::max(count, 0)), value);
    ComFrame f{};
    if (int rc = buildWriteBlockFrame(f, address, slave, count, data.data(), false, 0, extendedFrames(slave));
        rc != 0)
        return rc;
    Answer a{};
    int st = 0;
    const int rc = comTransaction(f, ReqWrite, st, a);
    return finishWrite(rc, st, a, status);
}

int COMHAND::transferSlaveTables(uint32_t addressA, uint32_t addressB, int kind, int slave, int count,
                                 int offset, uint8_t* status) {
    // The offset counts table entries and is doubled on word-addressed cores, so entry 3 lies at
    // offset 6 there. Both tables are shifted by the same amount.
    if (isWordAddressedCore(slaveCoreType(slave))) offset *= 2;
    const uint32_t a = addressA + static_cast<uint32_t>(offset);
    const uint32_t b = addressB + static_cast<uint32_t>(offset);
    // A single entry goes out as an ordinary variable write instead of a block. Both switches must
    // keep the same values for each kind.
    if (count == 1) {
        switch (kind) {
        case 0:
            if (int rc = writeVarAtAddress(slave, a, 0, status); rc != 0) return rc;
            return writeVarAtAddress(slave, b, 1, status);
        case 1:
            return writeVarAtAddress(slave, b, static_cast<uint32_t>(-1), status);
        case 2:
            return writeVarAtAddress(slave, b, 1, status);
        default:
            return writeVarAtAddress(slave, b, 0, status);
        }
    }
    // Exactly the requested tasks: `count` words from the offset.
    switch (kind) {
    case 0:
        // Table A is cleared before table B is set to 1, and a failure in the first step leaves B
        // unwritten. `status` ends up with the byte from the last write that was answered.
        if (int rc = writeTableBlock(a, slave, count, 0, status); rc != 0) return rc;
        return writeTableBlock(b, slave, count, 1, status);
    case 1:
        return writeTableBlock(b, slave, count, -1, status);
    case 2:
        return writeTableBlock(b, slave, count, 1, status);
    default:
        return writeTableBlock(b, slave, count, 0, status);
    }
}

void COMHAND::resetSlave(int slave, int mode) {
    if (remoteRelayOpen()) {
        sendRemoteRequest(RelayRequestReset{slave, mode});
        return;
    }
    constexpr int SysComReboot = 60;
    constexpr int SysSwReset = 63;
    int32_t address;
    if (mode == 1) {
        // The second lookup runs only when the first fails, and then supplies the address instead.
        // The function gives up only if the slave has neither variable.
        if (predefinedAddress(slave, SysComReboot, address) != 0) return;
    } else if (predefinedAddress(slave, SysSwReset, address) != 0 &&
               predefinedAddress(slave, SysBootst, address) != 0) {
        return;
    }
    ComFrame f{};
    buildWriteFrame(f, static_cast<uint32_t>(address), slave, 1, extendedFrames(slave), true);
    // Queued without an event, so the caller does not learn whether the slave took the reset.
    putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, true, false);
    // The boot delay is started only for slave 0, in modes other than 1, and for core types below
    // the limit.
    if (mode != 1 && slave == 0 && slaveCoreType(0) < MasterBootSlowCoreTypes) startMasterBootDelay();
    ecatWriteAlControl(slave);
}

void COMHAND::startMasterBootDelay() {
    // The lock time is taken off the delay and the result stops at 0: a delay of 1000 with a lock
    // time of 300 stores 700, and a lock time of 1200 stores 0.
    in_->masterBootDelayMs.store(
        std::max(0L, MasterBootDelayMs - static_cast<long>(setupField(&ComSetupRecord::timeLockMs))));
}

// Three outcomes: -1 for a slave in boot mode, 0 for one that is not, and any other value is the
// error of the failed read. A plain test for nonzero would take a silent slave for one in boot
// mode.
int COMHAND::isSlaveInBoot(int slave) {
    uint32_t value = 0;
    uint8_t status = 0;
    const int rc = readVarByIndex(slave, SysBootst, 0, value, &status);
    if (rc != 0) return rc;
    // Either sign is enough: the marker value in the variable or the boot bit in the answer's
    // status byte.
    return value == 0xB00B0055u || (status & AnswerBootModeBit) != 0 ? -1 : 0;
}

long COMHAND::masterBootDelay() const {
    return in_->masterBootDelayMs.load();
}
