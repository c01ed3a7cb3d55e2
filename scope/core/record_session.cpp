// A record session apart from its record thread: the variables resolved
// against the database, the start (the slave's recorder stopped, its address
// list and rate written), the status lines and error texts (set from either
// thread under the session's lock), and the finish, which writes the sample
// files and the index or re-arms a Sync recording. The record thread is in
// record_session_thread.cpp.
#include "scope/core/record_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/model_table.h"
#include "comm/record_sessions.h"
#include "comm/xnr_database.h"
#include "scope/core/record_session_internal.h"

namespace {

// The steady clock does not jump when the system time is set, so differences of nowMs stay usable
// as durations; the values themselves are no dates.
class RecSessionSystemClock : public RecClock {
  public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void pauseUs(int64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
    bool realTime() const override { return true; }
};

} // namespace

RecClock& systemRecClock() {
    // Built at the first call and kept to the end of the program, so sessions can hold a reference
    // to it. It has no state, which lets them share it.
    static RecSessionSystemClock clock;
    return clock;
}

double getSlaveSampleRate(int slave, COMHAND& net, const char* prefix) {
    // The rate is settled in steps: the usual rate, then the database's, then for some core types
    // the value read from the slave. Without a database or with a bad slave coreType stays -1 and
    // the usual rate goes on to the divider step.
    double rate = XnrDefaultSampleRateHz;
    int coreType = -1;
    net.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave)) return;
        coreType = db->slaves[static_cast<size_t>(slave)].coreType;
        if (db->sampleRate[static_cast<size_t>(slave)] > 0.0)
            rate = db->sampleRate[static_cast<size_t>(slave)];
    });
    // For these core types the slave's answer replaces the database's rate, and so does the usual
    // rate when the read fails.
    if (coreType >= 0 && recorderCoreData(coreType).kindByte == 3) {
        double value = 0;
        uint8_t status = 0;
        // Any failure (or a slave in boot mode) gives the usual rate.
        if (net.readVarDoubleByIndex(slave, RecSlotSampRate, 0, value, &status) == 0 &&
            (status & AnswerBootModeBit) == 0 && value > 0.0)
            rate = value;
        else
            rate = XnrDefaultSampleRateHz;
    }
    // A null prefix asks for the base rate alone, as updateRate does. With a prefix, 20000 Hz and
    // a divider of 4 give 5000 Hz.
    if (prefix == nullptr) return rate;
    uint32_t divider = 0;
    int type = 0;
    // A divider of 0 or below would give no usable rate: the base rate stands.
    if (net.readVarByName(slave, std::string(prefix) + "samp_rate_div", divider, type) == 0 &&
        static_cast<int32_t>(divider) > 0)
        rate /= static_cast<double>(divider);
    return rate;
}

RecSession::RecSession(COMHAND& driver, int session, RecSessionHost& host, RecClock& clock)
    : driver_(driver), session_(session), host_(host), clock_(clock) {
    rows.fill({});
}

RecSession::~RecSession() {
    stopStandby();
    // A collection stopped midway (its window closed, its network deleted)
    // leaves reads out: none may complete into a slot once the slots are gone.
    // Without reads out the driver is not touched: it may already be gone.
    if (slotCount_ > 0 && oldest_ != nextQueue_)
        for (Slot& s : slots_)
            driver_.cancelRequests(&s.event);
    restoreThreads();
}

bool RecSession::sysAddress(int slot, int32_t& address, int32_t& length) const {
    bool found = false;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(sessionSlave_)) return;
        // The outputs are filled even when the address is the undefined one and the result is
        // false; with no database or a bad slave they keep the caller's values.
        const SystemVarSlot& s = db->sysVars[static_cast<size_t>(sessionSlave_)][static_cast<size_t>(slot)];
        address = s.address;
        length = s.length;
        found = s.address != XnrUndefinedAddress;
    });
    return found;
}

// ---- status lines and errors ----------------------------------------------------------------
void RecSession::setStatusLine(int line, const std::string& text, int64_t colour) {
    // A negative colour keeps the line's present one, so begin can empty the texts without
    // touching the colours.
    if (line < 0 || line > 2) return;
    bool post = false;
    {
        std::lock_guard g(lock_);
        RecStatusLine& l = lines_[static_cast<size_t>(line)];
        l.text = text;
        if (colour >= 0) l.colour = static_cast<uint32_t>(colour);
        // Texts set while a post is outstanding post nothing more: three quick changes give one
        // message, and the painter reads the last text.
        if (!l.pending) {
            l.pending = true;
            post = true;
        }
    }
    // One post per line at a time: the window clears the flag when it paints.
    if (post && !host_.post(RecMsgLine, line)) {
        // No paint will follow a failed post, so the flag must be cleared or this line would not
        // post again. The post itself runs outside the lock, so a handler that reads the line need
        // not wait for this thread.
        std::lock_guard g(lock_);
        lines_[static_cast<size_t>(line)].pending = false;
    }
}

// A copy, because another thread may replace the text once the lock is released. An index outside
// 0 to 2 gives an empty line.
RecStatusLine RecSession::line(int i) const {
    std::lock_guard g(lock_);
    return i >= 0 && i <= 2 ? lines_[static_cast<size_t>(i)] : RecStatusLine{};
}

// Call it before reading line() for painting: a text set between the read and this call still
// finds the flag set, posts nothing and stays unpainted until the next change.
void RecSession::linePainted(int i) {
    std::lock_guard g(lock_);
    if (i >= 0 && i <= 2) lines_[static_cast<size_t>(i)].pending = false;
}

std::string RecSession::title() const {
    std::lock_guard g(lock_);
    return title_;
}

std::string RecSession::errorText() const {
    std::lock_guard g(lock_);
    return error_;
}

RecCounters RecSession::counters() const {
    std::lock_guard g(lock_);
    return counters_;
}

void RecSession::clearError() {
    std::lock_guard g(lock_);
    error_.clear();
}

namespace {

// The record errors whose text takes nothing from the call, by kind.
struct RecFixedError {
    // The table is searched before the switch in recErrorText, so a kind listed here would hide a
    // case of the same number there.
    int kind;
    const char* text;
};
// clang-format off
constexpr RecFixedError RecFixedErrors[] = {
    {1, "The record chanel is busy"},
    {2, "Fail to alocate memory"},
    {5, "All variables should belong to the same slave"},
    {8, "Record session is already active"},
    {9, "Not found '^' slave seperator in condition line"},
    {10, "Not found releation in condition line"},
    {11, "Syntex error in condition line"},
    {13, "Not supported record from master in slave mode"},
    {14, "No valid variables to be record"},
    {15, "Fail to get condition state value"},
    {17, "No support 16 bit clip"},
    {20, "Error multi session. All sessions need  set to different slaves"},
};
// clang-format on

// The text of a record error of `kind` (0: the link code `code`); `rate`
// is the session's sample rate.
std::string recErrorText(int code, int kind, int slave, const std::string& text, const COMHAND& driver,
                         long rate) {
    for (const RecFixedError& e : RecFixedErrors)
        if (e.kind == kind) return e.text;
    const auto s = static_cast<long>(slave);
    // The meaning of code depends on the kind: a link code for 0, a time offset for 18, a session
    // index for 19, a rate for 22 and a function's result for 700.
    switch (kind) {
    case 0:
        return comErrorText(code, text, slave, &driver);
    case 3:
        return "Fail to open file '" + text + "'";
    case 4:
        return "Fail to save record data to '" + text + "'";
    case 6:
        return recSessionFormat("Slave %ld is in boot mode", s);
    case 12:
        return recSessionFormat("Not found '%s' at slave %ld in condition line", text.c_str(), s);
    case 16:
        return recSessionFormat("Variable/state '%s' at slave %ld not found", text.c_str(), s);
    case 18:
        return recSessionFormat("time offset=%ld is not devide by rate=%ld", static_cast<long>(code), rate);
    case 19:
        // Sessions count from 0, so code 2 prints session C.
        return recSessionFormat("Error multi session. Session=%c still recording slave %ld",
                                static_cast<char>('A' + code), s);
    case 21:
        return recSessionFormat("Fail to set %s after %ld tryes", "rtrs_act",
                                static_cast<long>(RecStartRetries));
    case 22:
        return recSessionFormat("sample rate of slave %ld not devide %ld", s, static_cast<long>(code));
    case 23:
        return recSessionFormat("Multi session: Rate of slave %ld not integer to fit sample rate", s);
    case 24:
        return recSessionFormat("Slave %ld not support record 64 bit variable/state '%s'", s, text.c_str());
    case 700: {
        std::string run;
        // run is used only when runFuncErrorText returned true; otherwise nothing follows the
        // comma.
        return "Fail to run " + text + "," + (runFuncErrorText(code, slave, run) ? run : std::string());
    }
    default:
        return recSessionFormat("Error %ld", static_cast<long>(kind));
    }
}

} // namespace

void RecSession::recordError(int code, int kind, int slave, const std::string& text) {
    // The text is built before the lock is taken, so the driver is not consulted while other
    // threads wait for the status lines.
    const std::string t = recErrorText(code, kind, slave, text, driver_, static_cast<long>(settings.rate));
    {
        std::lock_guard g(lock_);
        error_ = t + std::string(32, ' ');
    }
    // The error text is in place and active_ is false before the message goes out, so its handler
    // finds both. state_ is left alone: callers that need it idle must set it.
    active_.store(false);
    host_.post(RecMsgError, kind);
}

// ---- variables and rate ---------------------------------------------------------------------
namespace {

// Indexes without a check, so callers test isBadSlave first.
const SystemVarSlot& recSessionSlot(const XnrDataBase& db, int slave, int slot) {
    return db.sysVars[static_cast<size_t>(slave)][static_cast<size_t>(slot)];
}

// The rows a slave can record: its "rvar_data" length, else its "rvar_addr" length.
int recSessionRowLimit(const XnrDataBase& db, int slave) {
    // With no usable slave the full number of rows is allowed; the variables themselves are then
    // refused one by one in resolveRow.
    if (db.isBadSlave(slave)) return RecMaxVariables;
    const SystemVarSlot& data = recSessionSlot(db, slave, RecSlotData);
    const SystemVarSlot& addr = recSessionSlot(db, slave, RecSlotAddr);
    int limit = RecMaxVariables;
    if (data.address != XnrUndefinedAddress)
        limit = data.length;
    else if (addr.address != XnrUndefinedAddress)
        limit = addr.length;
    // The length comes from the database and may exceed the rows a session has: 12 stays 12, 40
    // becomes 16.
    return std::clamp(limit, 0, RecMaxVariables);
}

// A state of `slave`: the word of "status" that holds it and its bit; false
// when the state or "status" is missing.
bool recSessionState(const XnrDataBase& db, std::string name, int slave, RecVar& v) {
    const int bit = db.lookupState(name, slave);
    int kind = 0, access = 0;
    int32_t status = 0;
    std::string statusName = "status";
    if (bit < 0 || db.lookupVarByPrefix(statusName, slave, kind, status, access, true) < 0) return false;
    v.stateBit = true;
    // The state's number counts bits through consecutive 16-bit words. State bit 37 is bit 5 of
    // word 2, so the address moves on by two element strides.
    v.bit = bit & 15;
    v.address = static_cast<uint32_t>(status) +
                static_cast<uint32_t>((bit >> 4) * db.elementStride(static_cast<uint32_t>(status), slave));
    v.kind = 6;
    return true;
}

// Sync needs a slave with the task variables and "RecordSync"; the trigger
// one with "rec_trig_mode".
void recSessionAvailability(const XnrDataBase& db, bool& canSync, bool& canTrigger) {
    canSync = canTrigger = false;
    // One suitable slave is enough, and the two flags may come from different slaves; neither says
    // that the recorded slave has the ability.
    for (int s = 0; s < XnrMaxSlaves; ++s) {
        if (db.isBadSlave(s)) continue;
        int32_t label = 0;
        int labelIndex = 0;
        if (recSessionSlot(db, s, SysPp).address != XnrUndefinedAddress &&
            recSessionSlot(db, s, SysTaskSt).address != XnrUndefinedAddress &&
            recSessionSlot(db, s, SysTmask).address != XnrUndefinedAddress &&
            db.lookupLabel("RecordSync", s, label, labelIndex) == 0)
            canSync = true;
        if (recSessionSlot(db, s, RecSlotTrigMode).address != XnrUndefinedAddress) canTrigger = true;
    }
}

} // namespace

// One variable field: 0 with `v` filled, -1 when its name is not found, or
// the error kind that refuses an API recording (24: 64-bit without support).
int RecSession::resolveRow(const XnrDataBase& db, int row, RecVar& v, std::string& name) const {
    const std::string& text = rows[static_cast<size_t>(row)];
    int slave = windowSlave;
    name = text;
    if (const size_t caret = text.find('^'); caret != std::string::npos) {
        // "3^speed" means speed on slave 3; text without a caret belongs to the window's slave.
        // The name is handed back even when the lookup fails, for the error text.
        slave = static_cast<int>(std::strtol(text.substr(0, caret).c_str(), nullptr, 10));
        name = text.substr(caret + 1);
    }
    v.slave = slave;
    // Must precede the lookups below, which use the slave number as an index.
    if (db.isBadSlave(slave)) return -1;
    int kind = 0, access = 0;
    int32_t address = 0;
    const int found = db.lookupVarByPrefix(name, slave, kind, address, access, false, true);
    // This code means the name is a state instead of a variable, so its address and bit come from
    // the status words.
    if (found == XnrStateSizeCode) {
        if (!recSessionState(db, name, slave, v)) return -1;
    } else if (found >= 0) {
        v.address = static_cast<uint32_t>(address);
        v.kind = kind;
    } else {
        return -1;
    }
    // The name kept for files is the field's text as typed, slave prefix included.
    v.name = text.substr(0, RecNameKeep);
    // A clip request on a slave without clip support is dropped without an error, and the variable
    // keeps its full width.
    v.clip = clips[static_cast<size_t>(row)] &&
             recSessionSlot(db, slave, RecSlotClip16).address != XnrUndefinedAddress;
    const int32_t page0 = recSessionSlot(db, slave, SysPage0).address;
    // Addresses are compared in 24 bits. A slave without this address gets the highest 24-bit
    // value, so practically no variable counts as lying at or above it.
    v.page0 = page0 == XnrUndefinedAddress ? 0xFFFFFFu : static_cast<uint32_t>(page0) & 0xFFFFFFu;
    v.fifoAddressing = recorderCoreData(db.slaves[static_cast<size_t>(slave)].coreType).fifoAddressing;
    // Needs the address, clip and stateBit set above, since each affects the number of words.
    v.words = db.sampleWords(v.address, slave, v.clip || v.stateBit);
    if (apiTarget && (v.kind == 8 || v.kind == 9) &&
        recSessionSlot(db, slave, SysRec64Bit).address == XnrUndefinedAddress)
        return 24;
    return 0;
}

int RecSession::checkVariables() {
    // A running recording depends on vars_ and its layout, so neither is touched while active_ is
    // set.
    if (active_.load()) return 1;
    std::vector<RecVar> vars;
    int failSlave = -1, failKind = 0;
    std::string failName;
    int limit = RecMaxVariables;
    // The callback collects into locals; the error is reported after it has returned, because
    // building the text may consult the driver again.
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        limit = recSessionRowLimit(*db, windowSlave);
        // Empty fields leave no gap: with rows 0 and 3 filled the list has two variables, whose
        // files are numbered 1 and 2. The loop stops at the first refusal.
        for (int r = 0; r < limit && failKind == 0; ++r) {
            if (rows[static_cast<size_t>(r)].empty()) continue;
            RecVar v;
            std::string name;
            const int found = resolveRow(*db, r, v, name);
            // In the window a name not found is only skipped; the API refuses.
            if (found != 0 && apiTarget) {
                failKind = found < 0 ? 16 : found;
                failSlave = v.slave;
                failName = name;
            }
            if (found == 0) vars.push_back(v);
        }
        bool canSync = false, canTrigger = false;
        recSessionAvailability(*db, canSync, canTrigger);
        // The options are only ever switched off here, never on; without a database they stay as
        // the user left them.
        if (!canSync) sync = false;
        if (!canTrigger) trigger = false;
    });
    rowLimit = limit;
    if (failKind != 0) {
        recordError(0, failKind, failSlave, failName);
        return 1;
    }
    // Replaced only after the whole list passed, so a refused list leaves the former variables and
    // layout in place.
    vars_ = std::move(vars);
    wordsPerSample_ = computeSampleLayout(vars_);
    return 0;
}

void RecSession::updateRate() {
    settings.samples = std::max(settings.samples, static_cast<int32_t>(RecMinSamples));
    settings.rate = std::max(settings.rate, int32_t{1});
    // The same choice as in resolveSessionSlave, so the rate belongs to the slave that will be
    // recorded.
    const int slave = ownSlave || vars_.empty() ? windowSlave : vars_.front().slave;
    baseRate_ = getSlaveSampleRate(slave, driver_, nullptr);
    // settings.rate is a divider, not a frequency: 4 at a base rate of 20000 Hz gives a period of
    // 0.0002 s. The lower limit of 1 above keeps the period from becoming 0.
    period_ = settings.rate / baseRate_;
}

// ---- talking to the slave -------------------------------------------------------------------
int RecSession::writeSlot(int slot, uint32_t value, bool wait, const char* name) {
    int code = 0;
    // With wait the slave's answer is checked, and an answer from boot mode becomes code 261, so
    // callers test a single value. Without wait the code covers the sending alone.
    if (wait) {
        uint8_t status = 0;
        code = driver_.writeVarByIndex(sessionSlave_, slot, 0, value, &status);
        if (code == 0 && (status & AnswerBootModeBit) != 0) code = 261;
    } else {
        code = driver_.sendWriteByIndex(sessionSlave_, slot, 0, value);
    }
    // A null name keeps a failure silent; the caller then decides whether to report it.
    if (code != 0 && name != nullptr) recordError(code, 0, sessionSlave_, name);
    return code;
}

// Boot mode is turned into code 261 and a null name silences errors, as in writeSlot. On a nonzero
// result the value must not be used.
int RecSession::readSlot(int slot, uint32_t& value, const char* name) {
    uint8_t status = 0;
    int code = driver_.readVarByIndex(sessionSlave_, slot, 0, value, &status);
    if (code == 0 && (status & AnswerBootModeBit) != 0) code = 261;
    if (code != 0 && name != nullptr) recordError(code, 0, sessionSlave_, name);
    return code;
}

int RecSession::writeAddressList() {
    // Reached when the window skipped names it could not find and none was left.
    if (vars_.empty()) {
        recordError(0, 14, sessionSlave_, "");
        return 14;
    }
    std::vector<int32_t> entries;
    // The entries go out in the order of vars_, the order the layout assumed for the words of a
    // sample. clipSupport_ must be current, so begin calls readCoreData first.
    for (const RecVar& v : vars_)
        entries.push_back(static_cast<int32_t>(recAddressEntry(v, clipSupport_)));
    uint8_t status = 0;
    int code = driver_.transferBlockByIndex(sessionSlave_, entries.data(), RecSlotAddr,
                                            static_cast<int>(entries.size()), 0, false, 0, &status);
    if (code == 0 && (status & AnswerBootModeBit) != 0) code = 261;
    if (code != 0) recordError(code, 0, sessionSlave_, "rvar_addr");
    return code;
}

// ---- start ----------------------------------------------------------------------------------
// Every variable must be of the session slave.
int RecSession::resolveSessionSlave() {
    // In the window checkVariables fails just because a recording is active; the start then goes
    // on with the present variables and begin decides by the state.
    if (ownSlave && checkVariables() != 0 && apiTarget) return 1;
    const int slave = ownSlave || vars_.empty() ? windowSlave : vars_.front().slave;
    for (const RecVar& v : vars_)
        if (v.slave != slave) {
            recordError(0, 5, slave, "");
            return 1;
        }
    // Set only after every variable matched, so a refused start keeps the former slave.
    sessionSlave_ = slave;
    return 0;
}

void RecSession::readCoreData() {
    // Without a usable database entry type 0 stands, which gives blocks of 125 words.
    int coreType = 0;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(sessionSlave_)) return;
        coreType = db->slaves[static_cast<size_t>(sessionSlave_)].coreType;
        clipSupport_ =
            db->sysVars[static_cast<size_t>(sessionSlave_)][RecSlotClip16].address != XnrUndefinedAddress;
    });
    blockWords_ = recFifoBlockWords(coreType);
    fifoAddressing_ = recorderCoreData(coreType).fifoAddressing;
}

// A recording still running on the slave is ended first.
int RecSession::endRunningRecording() {
    uint32_t act = 0;
    // Both accesses are silent, so a failure of either is reported once, below, under one name.
    int code = readSlot(RecSlotAct, act, nullptr);
    if (code == 0 && act != 0) code = writeSlot(RecSlotFull, 1, true, nullptr);
    if (code == 0) return 0;
    recordError(code, 0, sessionSlave_, "rfifo_full");
    std::lock_guard g(lock_);
    title_ = RecWindowTitle;
    return 1;
}

// What a recovery of lost FIFO answers reads, and what Sync runs.
void RecSession::readRecorderAddresses() {
    retries_ = 0;
    int32_t len = 0;
    // All three addresses are needed. The chain stops at the first one missing, leaving the later
    // members at their former values, so these may be used only while recoverable_ is true.
    recoverable_ = sysAddress(RecSlotBuf, recBufAddress_, recBufLength_) &&
                   sysAddress(RecSlotTrs, trsAddress_, len) && sysAddress(RecSlotFifo, fifoAddress_, len) &&
                   recBufLength_ >= 0;
    recBufAddress_ &= 0xFFFFFF;
    // Reset on each full start, so that an entry found for an earlier slave is not run on this
    // one; without Sync both keep this mark.
    recordSyncEntry_ = -100;
    numVarAddress_ = -100;
    if (!sync) return;
    sysAddress(RecSlotNumVar, numVarAddress_, len);
    driver_.withDatabase([&](const XnrDataBase* db) {
        int index = 0;
        if (db != nullptr) db->lookupLabel("RecordSync", sessionSlave_, recordSyncEntry_, index);
    });
}

// The address list, the recorder stopped ("rtrs_act" back to 0) and the
// number of variables.
int RecSession::prepareSlave() {
    // The list goes first: if the slave refuses it, the title and the counters still show the
    // state before this start.
    if (writeAddressList() != 0) return 1;
    {
        std::lock_guard g(lock_);
        title_ = RecRecordingTitle;
        counters_ = {};
    }
    readRecorderAddresses();
    if (writeSlot(RecSlotAct, static_cast<uint32_t>(-1), true, "rtrs_act") != 0) return 1;
    bool cleared = false;
    // There is no pause between the reads, as each waits for the slave's answer. A link error ends
    // the start at once; a value that stays nonzero ends it with error 21 after the last try.
    for (int i = 0; i < RecStartRetries && !cleared; ++i) {
        uint32_t act = 1;
        if (readSlot(RecSlotAct, act, "rtrs_act") != 0) return 1;
        cleared = act == 0;
    }
    if (!cleared) {
        recordError(0, 21, sessionSlave_, "rtrs_act");
        return 1;
    }
    return writeSlot(RecSlotNumVar, static_cast<uint32_t>(vars_.size()), true, "rnumvar") != 0 ? 1 : 0;
}

int RecSession::startCollecting(bool rearm) {
    totalWords_ = 0;
    if (!rearm || lastDivider_ != settings.rate)
        if (writeSlot(RecSlotRtf, static_cast<uint32_t>(settings.rate), true, "rtf") != 0) return 1;
    // A failure here is neither reported nor a reason to stop: the name is null and the result is
    // discarded.
    if (inGroup) (void)writeSlot(RecSlotSampFac, static_cast<uint32_t>(groupFactor), true, nullptr);
    circular_ = settings.circular;
    // The capacity is a whole number of samples, for example 1000 samples of 7 words make 7000.
    // That lets a full turn of a circular buffer end on a sample boundary, on which the unwrapping
    // in buildSampleFile relies.
    if (!buffer_.reset(static_cast<size_t>(settings.samples) * static_cast<size_t>(wordsPerSample_),
                       wordsPerSample_, circular_)) {
        recordError(0, 2, sessionSlave_, "");
        return 1;
    }
    wordsSinceDisplay_ = answersSinceDisplay_ = 0;
    stopCounter_ = 0;
    displayCount_ = 0;
    lostSamples_ = 0;
    rearm_ = false;
    // Set after the buffer and the counters are ready, so that a thread that sees this state finds
    // them so.
    state_.store(RecBegin);
    driver_.recordSessions().setActive(session_, true);
    return 0;
}

// Starts a recording; 0 also when the window's session is already recording. A re-arm skips
// resolving the slave, ending an old recording and preparing the slave, because the address list
// and the number of variables are still in place from the first start.
int RecSession::begin(bool rearm) {
    if (!rearm && resolveSessionSlave() != 0) return 1;
    readCoreData();
    if (!rearm && endRunningRecording() != 0) return 1;
    for (int i = 0; i < 3; ++i)
        setStatusLine(i, "", -1);
    stopRequest_.store(0);
    // Starting twice is harmless in the window and returns 0, while an API caller gets error 8. A
    // re-arm is exempt from the check.
    if (state_.load() != RecIdle && !rearm) {
        if (active_.load() && !apiTarget) return 0;
        recordError(0, 8, sessionSlave_, "");
        return 1;
    }
    lastCount_ = 0;
    // Set before the slave is prepared. Each failing step below reports through recordError, which
    // clears it again, so no return here has to.
    active_.store(true);
    lastDivider_ = settings.rate;
    // Comes after the variables are resolved, since their slave decides the base rate.
    updateRate();
    if (!rearm && prepareSlave() != 0) return 1;
    return startCollecting(rearm);
}

// ---- finishing --------------------------------------------------------------------------------
void RecSession::setIdle() {
    state_.store(RecIdle);
}

int RecSession::writeSampleFiles(std::vector<RecIndexEntry>& plots, bool groupNames) {
    // settings.samples must still be the number the buffer was set up with, because it is the span
    // over which a wrapped buffer is unrolled.
    RecFinished rec{&buffer_, settings.samples, samplesToWrite_, drop};
    for (size_t i = 0; i < vars_.size(); ++i) {
        RecVar& v = vars_[i];
        if (!rearm_) setStatusLine(2, recSessionPad("Store data for: '" + v.name + "'...", 37), -1);
        int isFloat = 0;
        bool noMemory = false;
        const std::vector<uint8_t> bytes = buildSampleFile(rec, v, isFloat, noMemory);
        // The first failure ends the loop. Files written so far stay on disk, but finishFiles then
        // writes no index for them.
        if (noMemory) {
            recordError(0, 2, sessionSlave_, "");
            return 2;
        }
        // The name carries the window's slave, even when the variables are of another one, and the
        // position in vars_ counted from 1.
        const std::string file = recDataFileName(windowSlave, static_cast<int>(i) + 1);
        if (!rearm_) setStatusLine(2, recSessionPad("Save '" + v.name + "' to '" + file + "'...", 37), -1);
        if (const int r = writeSampleFile(directory, file, bytes); r != 0) {
            recordError(0, r, sessionSlave_, file);
            return r;
        }
        // With group names, speed on slave 3 is listed as "3^speed", which keeps equal names of
        // different slaves apart.
        const std::string plot = groupNames ? std::to_string(v.slave) + "^" + v.name : v.name;
        plots.push_back({plot, v.words, isFloat, file});
    }
    return 0;
}

int RecSession::finish(int result) {
    const int written = finishFiles(result);
    // A re-armed session is recording again; any other is idle now.
    if (state_.load() == RecDone) state_.store(RecIdle);
    return written;
}

int RecSession::finishFiles(int result) {
    // A re-armed recording keeps the recording title, since it goes on at once.
    if (!rearm_) {
        std::lock_guard g(lock_);
        title_ = RecWindowTitle;
    }
    lastResult_ = result;
    // Result 0 delivers nothing, whatever the buffer holds: no file is written and getRecordStatus
    // answers 3 once active_ is false.
    if (result == 0) {
        // Passes the line's own text back to change just its colour.
        setStatusLine(1, line(1).text, RecSessionRed);
        // A group member stays active until finishGroup, so it does not look finished before the
        // whole group is.
        if (!inGroup) active_.store(false);
        delivered_ = false;
        return 0;
    }
    setStatusLine(1, line(1).text, RecSessionBlack);
    int written = 0;
    if (!memoryOnly) {
        std::vector<RecIndexEntry> plots;
        // The error has been reported inside, so only the flags are left to set. The result 0
        // means that no complete set of files exists.
        if (writeSampleFiles(plots, false) != 0) {
            active_.store(false);
            delivered_ = false;
            return 0;
        }
        written = static_cast<int>(plots.size());
        // Members of a group write their sample files here but no index.
        if (!inGroup) {
            if (const int r = writeRecIndex(directory, static_cast<int>(samplesToWrite_), period_, plots);
                r != 0) {
                recordError(0, r, sessionSlave_, RecIndexName);
                delivered_ = false;
                return 0;
            }
        }
    } else {
        // Nothing is written in this mode; the number of variables stands for the number of files.
        written = static_cast<int>(vars_.size());
    }
    // Count and delivered_ are set before active_ is cleared below, because getRecordStatus looks
    // at delivered_ as soon as active_ is false.
    lastCount_ = static_cast<long>(samplesToWrite_);
    delivered_ = true;
    if (!(apiTarget && !inGroup)) {
        // Tested before the re-arm, so a recording that lost samples ends here and its error text
        // stays visible.
        if (lostSamples_ > 0) {
            // The samples lost to the full FIFO stay on line 2.
            setStatusLine(2, errorText(), RecSessionRed);
        } else if (!rearm_) {
            setStatusLine(2, recSessionPad("Data Collection ended successfuly", 59), RecSessionBlue);
        } else {
            state_.store(RecIdle);
            // The next recording is now running, so this returns before active_ is cleared below.
            // The result of begin is not needed: a failed re-arm reports itself and clears
            // active_. The returned count is still that of the recording just finished.
            begin(true);
            return written;
        }
    }
    if (!inGroup) active_.store(false);
    return written;
}

int RecSession::getRecordStatus(long& count) const {
    // 2 means still recording, 0 delivered and 3 ended without data. begin sets the count to 0, so
    // during a recording it does not show the previous one's.
    count = lastCount_;
    if (active_.load()) return 2;
    return delivered_ ? 0 : 3;
}

void RecSession::setLastRecording(int result, long count, bool delivered) {
    // Replaces what finishFiles left for getRecordStatus; the status remains 2 while active_ is
    // set.
    lastResult_ = result;
    lastCount_ = count;
    delivered_ = delivered;
}

void RecSession::finishGroup() {
    // Completes what finishFiles left open for a member, whose active_ stays set after a good
    // result. It touches neither files nor the stored result.
    active_.store(false);
    state_.store(RecIdle);
    {
        std::lock_guard g(lock_);
        title_ = RecWindowTitle;
    }
}
