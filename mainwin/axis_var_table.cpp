// Axis binding of the name tables and the typed transfers on top of it. Every
// transfer goes to the row's element address (address + stride x element) on
// the bound slave; an unresolved row fails with 201 before anything is sent.
#include "mainwin/axis_var_table.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>

#include "comm/model_table.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"

namespace {

// Going through the 64-bit truncation first means NaN and huge values are settled before the
// narrowing: -2.9 gives -2, 3e9 gives 2147483647 and NaN gives 0.
int32_t truncToInt32(double v) {
    const int64_t t = truncToInt64(v);
    if (t > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (t < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

// The low word comes first: 0x0000000100000002 becomes {2, 1}. joinWords relies on the same order.
void splitWords(uint64_t v, uint32_t (&words)[2]) {
    words[0] = static_cast<uint32_t>(v);
    words[1] = static_cast<uint32_t>(v >> 32);
}

uint64_t joinWords(const uint32_t (&words)[2]) {
    // The cast has to precede the shift, because shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(words[1]) << 32 | words[0];
}

// A transfer that worked but whose answer carries the boot bit means nothing.
// The status byte is taken by pointer: it is read after the call filled it.
int bootChecked(int rc, const uint8_t* status) {
    return rc == 0 && (*status & AnswerBootModeBit) != 0 ? AxisBootMode : rc;
}

} // namespace

int64_t truncToInt64(double v) {
    // NaN fails both comparisons below and would reach the cast, so it is sorted out first.
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so the test
    // needs >=. The lower limit -2^63 is exact.
    if (t >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

AxisVarTable::AxisVarTable() {
    // Unbound rows read as "not defined", so a use before the first binding
    // sends nothing.
    address_.fill(XnrUndefined);
    length_.fill(0);
    stride_.fill(1);
    funcRef_.fill(XnrUndefined);
    // Zero would be a real state bit, so unresolved rows hold a negative value, which testState
    // answers with 0.
    stateBit_.fill(-1);
}

// ---- binding ---------------------------------------------------------------------------

void AxisVarTable::bindAxis(int slave, const char* prefix) {
    // With a null prefix the slave argument is ignored as well, and both stored values stay.
    if (prefix != nullptr) {
        slave_ = slave < 0 ? 0 : slave;
        std::strncpy(prefix_, prefix, AxisPrefixSize - 1);
        // strncpy writes no terminator when the prefix has 19 or more characters, so the last byte
        // is set here.
        prefix_[AxisPrefixSize - 1] = 0;
    }
    coreType_ = net_ != nullptr ? net_->slaveCoreType(slave_) : 0;
    resolveVariables();
    resolveFunctions();
    resolveStates();
    faultSnapshot_.fill(0);
    // No fault window before the axis has been seen enabled.
    faultSnapshot_[0] = 1;
    // Sixteen state bits share one status word, so bit 35 lies in word 2. This has to follow
    // resolveStates, which fills stateBit_; checkAxisFail uses the word to ask for its flag.
    dsblWord_ = stateBit_[StateDsbl] / 16;
}

void AxisVarTable::resolveVariables() {
    for (int k = 0; k < VarNameCount; ++k) {
        // Each row is reset before its lookup, so a name that this axis lacks cannot keep the
        // address or type of the axis bound before.
        address_[k] = XnrUndefined;
        length_[k] = 0;
        attribute_[k] = 0;
        type_[k] = 0;
        stride_[k] = 1;
        if (net_ == nullptr) continue;
        // The lookup fills locals, and they reach the row only when an address was found;
        // otherwise the defaults above stand.
        int length = 0, kind = 0, stride = 0;
        uint8_t sizeCode = 0;
        address_[k] = net_->lookupVarInfo(composeVarName(k, prefix_), slave_, length, sizeCode, kind, stride);
        if (address_[k] == XnrUndefined) continue;
        length_[k] = length;
        attribute_[k] = sizeCode;
        type_[k] = static_cast<uint8_t>(kind);
        stride_[k] = static_cast<uint8_t>(stride);
    }
}

void AxisVarTable::resolveFunctions() {
    for (int k = 0; k < FuncNameCount; ++k) {
        int32_t value = XnrUndefined;
        // A negative result counts as not found, and the value is then set back to undefined
        // whatever the lookup left in it.
        if (net_ != nullptr &&
            net_->lookupLabel(composeName(prefix_, FuncNameTable[k].data()), value, slave_) < 0)
            value = XnrUndefined;
        funcRef_[k] = value;
    }
}

void AxisVarTable::resolveStates() {
    for (int r = 0; r < AxisStateCount; ++r) {
        int bit = XnrNotFound;
        int alt = 0;
        // The alternatives are tried in table order and the first that resolves wins, so their
        // order in the table matters.
        for (; alt < AxisStateAlternatives; ++alt) {
            // An empty alternative is looked up as the bare prefix.
            const std::string name = composeName(prefix_, AxisStateTable[r].names[alt]);
            bit = net_ != nullptr ? net_->lookupState(name, slave_) : XnrNotFound;
            if (bit >= 0) break;
        }
        // Without a match the loop ends one past the last alternative. Falling back to the last
        // one keeps matched_ a valid index for stateName.
        matched_[r] = alt < AxisStateAlternatives ? alt : AxisStateAlternatives - 1;
        stateBit_[r] = bit;
        // A bit of 0 or more can only have come from a lookup, so net_ is not null when the flags
        // are read.
        invert_[r] = bit >= 0 && (net_->stateBitFlags(slave_, bit) & StateBitInverted) != 0 ? 1 : 0;
    }
}

// ---- names -----------------------------------------------------------------------------

void AxisVarTable::funcName(int k, std::string& out) const {
    out = k >= 0 && k < FuncNameCount ? composeName(prefix_, FuncNameTable[k].data()) : std::string();
}

void AxisVarTable::stateName(int k, std::string& out) const {
    out.clear();
    if (!validState(k)) return;
    const char* name = AxisStateTable[k].names[matched_[k]];
    out = name[0] == GlobalNameMark ? name + 1 : name;
}

// When several rows share an address the lowest row wins. Unresolved rows all hold XnrUndefined,
// so asking for that value finds the first unresolved row, not -1.
int AxisVarTable::indexOfAddress(int32_t address) const {
    for (int k = 0; k < VarNameCount; ++k)
        if (address_[k] == address) return k;
    return -1;
}

// ---- error reporting -------------------------------------------------------------------

int AxisVarTable::report(int k, int code) {
    // Success leaves errorText_ as it was, so after a transfer the text may belong to an earlier
    // failure; the return code decides.
    if (code == 0) return 0;
    std::string name;
    varName(k, name);
    errorText_ = comErrorText(code, name, slave_, net_);
    if (owner_ != nullptr) owner_->showTextLine(errorText_, ColourRed);
    return code;
}

int AxisVarTable::elementAddress(int k, int e, uint32_t& out) const {
    // The row is tested before the network, so a table bound without a network answers 201 here,
    // its rows being unresolved. Callers may use net_ without a test once this returned 0.
    if (!validRow(k) || address_[k] == XnrUndefined) return AxisVarNotDefined;
    if (net_ == nullptr) return ComDriverNull;
    // The stride counts addresses per element: address 4000 with stride 2 puts element 3 at 4006.
    // Nothing here checks e against the array length.
    out = static_cast<uint32_t>(address_[k]) + static_cast<uint32_t>(stride_[k]) * static_cast<uint32_t>(e);
    return 0;
}

// ---- reads -----------------------------------------------------------------------------

int AxisVarTable::read32(int k, int e, uint32_t& out, uint32_t& address) {
    if (int rc = elementAddress(k, e, address); rc != 0) return report(k, rc);
    uint8_t status = 0;
    uint32_t v = 0;
    const int rc = bootChecked(net_->readVarAtAddress(slave_, address, v, &status), &status);
    if (rc == 0) out = v;
    return report(k, rc);
}

int AxisVarTable::read64(int k, int e, uint32_t (&words)[2]) {
    uint32_t address = 0;
    if (int rc = elementAddress(k, e, address); rc != 0) return report(k, rc);
    uint8_t status = 0;
    // The answer goes into a local pair first, so a failed transfer or a boot-mode answer leaves
    // the caller's words alone.
    uint32_t w[2] = {0, 0};
    const int rc = bootChecked(net_->readVar64(slave_, address, w, &status), &status);
    if (rc == 0) words[0] = w[0], words[1] = w[1];
    return report(k, rc);
}

int AxisVarTable::readInt(int k, uint32_t& out, int e) {
    uint32_t address = 0;
    return read32(k, e, out, address);
}

int AxisVarTable::readInt64(int k, int64_t& out, int e) {
    const uint8_t t = type(k);
    if (t == TypeInt64 || t == TypeDouble) {
        uint32_t words[2];
        if (int rc = read64(k, e, words); rc != 0) return rc;
        out = static_cast<int64_t>(joinWords(words));
        return 0;
    }
    uint32_t v = 0;
    if (int rc = readInt(k, v, e); rc != 0) return rc;
    // The signed cast extends the sign: 0xFFFFFFFF becomes -1, not 4294967295.
    out = static_cast<int32_t>(v);
    return 0;
}

int AxisVarTable::readDouble(int k, double& out, int e) {
    const uint8_t t = type(k);
    if (t == TypeInt64 || t == TypeDouble) {
        uint32_t words[2];
        if (int rc = read64(k, e, words); rc != 0) return rc;
        const uint64_t raw = joinWords(words);
        if (t == TypeInt64)
            out = static_cast<double>(static_cast<int64_t>(raw));
        else
            std::memcpy(&out, &raw, sizeof out);
        return 0;
    }
    uint32_t v = 0, address = 0;
    if (int rc = read32(k, e, v, address); rc != 0) return rc;
    // For 32-bit rows the address bit, not the type code, tells a float from an integer. The word
    // is copied bit by bit in the first case and converted as a signed integer in the second.
    if ((address & FloatAddressBit) != 0) {
        float f;
        std::memcpy(&f, &v, sizeof f);
        out = f;
    } else {
        out = static_cast<int32_t>(v);
    }
    return 0;
}

// ---- waited writes ---------------------------------------------------------------------

int AxisVarTable::writeU32(int k, uint32_t value) {
    uint32_t address = 0;
    if (int rc = elementAddress(k, 0, address); rc != 0) return report(k, rc);
    uint8_t status = 0;
    int rc;
    // For a state row address_ holds the state bit number, so it goes to setState and not to a
    // memory write.
    if (type_[k] == TypeState)
        rc = net_->setState(slave_, address_[k], value != 0 ? 2 : 0, &status);
    else
        rc = net_->writeVarAtAddress(slave_, address, value, &status);
    return report(k, bootChecked(rc, &status));
}

int AxisVarTable::writeDouble(int k, double value, int e, int mode) {
    uint32_t address = 0;
    if (int rc = elementAddress(k, e, address); rc != 0) return report(k, rc);
    uint8_t status = 0;
    int rc;
    uint32_t words[2];
    // The 64-bit types are tested before the mode, so WriteModeInteger has no effect on them; it
    // does override the float bit of a 32-bit row.
    if (type_[k] == TypeInt64) {
        splitWords(static_cast<uint64_t>(truncToInt64(value)), words);
        rc = net_->writeVar64(slave_, address, words, &status);
    } else if (type_[k] == TypeDouble) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        splitWords(bits, words);
        rc = net_->writeVar64(slave_, address, words, &status);
    } else if (mode == WriteModeInteger) {
        // Keeping the low 32 bits lets 4294967295 through as 0xFFFFFFFF, where truncToInt32 would
        // cut it to 2147483647. A value of -1 gives the same word.
        rc = net_->writeVarAtAddress(slave_, address, static_cast<uint32_t>(truncToInt64(value)), &status);
    } else if ((address & FloatAddressBit) != 0) {
        rc = net_->writeVarDouble(slave_, address, value, &status);
    } else {
        // The driver truncates to a 32-bit integer; give it a value in range.
        rc = net_->writeVarDouble(slave_, address, truncToInt32(value), &status);
    }
    return report(k, bootChecked(rc, &status));
}

// ---- writes without waiting ------------------------------------------------------------

int AxisVarTable::sendWrite(int k, uint32_t value) {
    uint32_t address = 0;
    if (int rc = elementAddress(k, 0, address); rc != 0) return report(k, rc);
    ComFrame f{};
    // The frame format depends on the core type, which is asked for again here instead of being
    // taken from the last binding.
    buildWriteFrame(f, address, slave_, value, isExtendedAddressedCore(net_->slaveCoreType(slave_)), true);
    return report(k, net_->putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false));
}

int AxisVarTable::stepBy(int k, int32_t step) {
    uint32_t v = 0;
    if (int rc = readInt(k, v, 0); rc != 0) return rc;
    // The unsigned sum wraps: a step of -1 adds 0xFFFFFFFF, which turns 5 into 4 and 0 into
    // 0xFFFFFFFF. stepClamped is the variant that stops at limits.
    return sendWrite(k, v + static_cast<uint32_t>(step));
}

int AxisVarTable::stepClamped(int k, int32_t step, int32_t low, int32_t high) {
    uint32_t raw = 0;
    if (int rc = readInt(k, raw, 0); rc != 0) return rc;
    const int64_t old = static_cast<int32_t>(raw);
    int64_t v = old + step; // 64-bit: no wrap-around at the ends of the range
    if (v > high) v = high;
    // The lower limit is applied last, so it wins if low exceeds high.
    if (v < low) v = low;
    // The comparison is with the value read, so an old value outside the range is corrected even
    // by a step of 0: 120 with a high limit of 100 sends 100.
    if (v == old) return 0;
    return sendWrite(k, static_cast<uint32_t>(static_cast<int32_t>(v)));
}

// ---- compound operations ---------------------------------------------------------------

int AxisVarTable::negate(int k) {
    double v = 0;
    if (int rc = readDouble(k, v, 0); rc != 0) return rc;
    // The row's own type decides the write. In a signed 32-bit row -2147483648 has no positive
    // counterpart and becomes 2147483647.
    return writeDouble(k, -v, 0, 0);
}

int AxisVarTable::reverseDirection(int32_t revolution) {
    // The revolution is read before the sign is touched, so a failure here leaves the direction
    // unchanged.
    if (revolution < 1) {
        uint32_t v = 0;
        if (int rc = readInt(VarEnc360, v, 0); rc != 0) return rc;
        revolution = static_cast<int32_t>(v);
    }
    // The first sign row that this axis defines is used, with VarStPhase as the last resort.
    const int sign = hasVar(VarEncSgn) ? VarEncSgn : hasVar(VarAencSgn) ? VarAencSgn : VarStPhase;
    if (int rc = negate(sign); rc != 0) return rc;
    uint32_t pointer = 0;
    if (int rc = readInt(VarEPointer, pointer, 0); rc != 0) return rc;
    // The pointer is mirrored within one revolution: with 1024 counts, 300 becomes 724.
    return writeU32(VarEPointer, static_cast<uint32_t>(revolution) - pointer);
}

int AxisVarTable::addPhaseError() {
    // Nothing is done, and 0 returned, when either row is missing or the controller's program
    // defines the FuncExeSm function.
    if (!hasVar(VarTstPhErr) || !hasVar(VarTstPhOffs) || funcRef(FuncExeSm) != XnrUndefined) return 0;
    double error = 0, offset = 0;
    if (int rc = readDouble(VarTstPhErr, error, 0); rc != 0) return rc;
    if (int rc = readDouble(VarTstPhOffs, offset, 0); rc != 0) return rc;
    return writeDouble(VarTstPhOffs, error + offset, 0, 0);
}

int AxisVarTable::clearEnable() {
    // Both writes are tried: the drive should lose every enable it can.
    const int first = writeU32(VarEn, 0);
    const int second = hasVar(VarEnSw) ? writeU32(VarEnSw, 0) : 0;
    // The first failure is the one returned, though both may have been reported.
    return first != 0 ? first : second;
}

// Unlike clearEnable this stops at the first failed write. Missing rows are no error, but without
// VarDcBl the sequence ends before VarEnSw.
int AxisVarTable::disableDrive() {
    if (!hasVar(VarEn)) return 0;
    if (int rc = writeU32(VarEn, 0); rc != 0) return rc;
    if (!hasVar(VarDcBl)) return 0;
    if (int rc = writeU32(VarDcBl, 0); rc != 0) return rc;
    return hasVar(VarEnSw) ? writeU32(VarEnSw, 0) : 0;
}

std::string AxisVarTable::funcNameOf(int k) const {
    std::string out;
    if (k >= 0) funcName(k, out);
    return out;
}

std::string AxisVarTable::runFailureText(int code, const std::string& function) const {
    return "Fail to run " + function + ", " + comErrorText(code, function, slave_, net_);
}

int AxisVarTable::runFunction(int k, std::string* name) {
    int32_t ref = XnrUndefined;
    if (name != nullptr) {
        // A given name is looked up anew on every call, while a row uses the label value kept from
        // the binding.
        if (net_ == nullptr || net_->lookupLabel(*name, ref, slave_) < 0) ref = XnrUndefined;
    } else {
        ref = funcRef(k);
    }
    std::string text;
    int rc;
    if (ref == XnrUndefined) {
        rc = AxisFuncNotDefined;
        text = comErrorText(rc, funcNameOf(k), slave_, net_);
    } else if (net_ == nullptr) {
        rc = ComDriverNull;
        text = comErrorText(rc, std::string(), slave_, nullptr);
    } else {
        rc = net_->runFunction(static_cast<uint32_t>(ref), &text, slave_);
        // The controller accepted and started the function in one of its tasks.
        if (rc >= ComRunTaskBase) rc = 0;
        // A refusal the run texts have no words for (a function the
        // controller does not know) still tells what failed.
        if (rc != 0 && text.empty()) text = runFailureText(rc, name != nullptr ? *name : funcNameOf(k));
    }
    errorText_ = text;
    // The name serves as input up to this point, so the result text may replace it only after the
    // lookup and the failure text have used it.
    if (name != nullptr)
        *name = text;
    else if (rc != 0 && owner_ != nullptr)
        owner_->showTextLine(errorText_, ColourRed);
    return rc;
}

int AxisVarTable::runFunctionOrWrite(int func, int k, uint32_t value) {
    return funcRef(func) != XnrUndefined ? runFunction(func) : writeU32(k, value);
}

int AxisVarTable::testState(int row) const {
    const int bit = stateBit(row);
    if (bit < 0 || net_ == nullptr) return 0;
    int32_t value = 0;
    // A state that cannot be read counts as 0. The invert mark is applied afterwards, so a marked
    // bit of 0 gives 1.
    if (net_->stateEntry(slave_, bit, value) != 0) value = 0;
    const int active = value != 0 ? 1 : 0;
    return invert_[row] != 0 ? !active : active;
}

// ---- the axis-disabled check -------------------------------------------------------------------

namespace {
AxisFailWindowMaker& axisFailWindowMaker() {
    // A local static is built on first use, so a maker can be set even while other static objects
    // are being initialised.
    static AxisFailWindowMaker maker;
    return maker;
}
} // namespace

void setAxisFailWindowMaker(AxisFailWindowMaker maker) {
    axisFailWindowMaker() = std::move(maker);
}

int AxisVarTable::checkAxisFail(int identifier, const std::string& className, uint32_t background) {
    // Position 0 is the disabled state itself; the positions from 1 on are the faults that may
    // explain it.
    std::array<int32_t, AxisFailStateCount> c{};
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = testState(AxisFailStateList[i]);
    // A state word that changed between the reads is looked at next time.
    if (testState(AxisFailStateList[0]) != c[0]) return 0;
    // Stays 0 without a network or a database, and then no fault window can open.
    int32_t fresh = 0;
    if (net_ != nullptr)
        net_->withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) fresh = db->stateWordFlag(slave_, dsblWord_);
        });
    // The snapshot holds the previous pass, so comparing its position 0 with c[0] finds the change
    // between enabled and disabled. A window needs that change, no window already open, and the
    // status flag at 1 in this pass and in the last stored one.
    if (c[0] == 0) {
        if (faultSnapshot_[0] != 0 && failWindow_ != nullptr) failWindow_->requestClose();
    } else if (faultSnapshot_[0] == 0 && failWindow_ == nullptr && fresh == 1 && statusFresh == 1) {
        std::vector<int> positions;
        // Only faults that were clear in the snapshot count: with fault 3 set before and faults 3
        // and 5 set now, the list holds just 5.
        for (size_t i = 1; i < c.size(); ++i)
            if (c[i] != 0 && faultSnapshot_[i] == 0) positions.push_back(static_cast<int>(i));
        if (!positions.empty()) {
            // This path returns before the common copy below, so the snapshot is stored here;
            // otherwise the next pass would take the same fault for a new one.
            std::copy(c.begin(), c.end(), faultSnapshot_.begin());
            // Muting drops the beep and the window, but the new fault is still stored and returned
            // as 1.
            if (muted == 0) {
                plat::userPrompt().beep();
                if (const AxisFailWindowMaker& make = axisFailWindowMaker(); make)
                    failWindow_ = make(*this, positions, identifier, className, background);
            }
            return 1;
        }
    }
    std::copy(c.begin(), c.end(), faultSnapshot_.begin());
    statusFresh = fresh;
    return 0;
}

void AxisVarTable::closeFailMsg() {
    if (AxisFailWindow* w = failWindow_) {
        // The pointer is cleared before the window closes, so a failWindowGone call made during
        // closing finds nothing left to clear.
        failWindow_ = nullptr;
        w->closeNow();
    }
}
