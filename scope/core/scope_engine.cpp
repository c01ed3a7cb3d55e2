/*
 * Samples controller variables for a scope window: it resolves the channel texts to addresses,
 * keeps read requests in flight and turns the answers into rows of a trace ring. start runs
 * setupSampling, which builds one request frame per slave, or a single frame for the two-channel
 * protocol, and poll then sends copies of them up to the wanted depth. Answers enter through
 * onReply, which decodes at once, or through takeReply, which keeps them until afterLoopSend. Both
 * ways end in decode, which checks the time step, stores the row and posts redraws and labels.
 * blockLock_ guards the groups, blocks and decode copy, and replyBusy_ shuts decoding out.
 */
#include "scope/core/scope_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "comm/com_error_text.h"
#include "comm/com_setup_record.h"
#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "scope/core/record_session.h"

namespace {

// One less than the 120-byte name field of the settings files, which leaves room for the
// terminator. resolveChannel cuts longer fields to this.
constexpr int scopeEngineMaxFieldChars = 119;
constexpr size_t scopeEngineLabelCut = 19;

// Text past 299 characters is cut by snprintf. The arguments go straight into a C variable
// argument list, so their types must match the format; callers cast to long for "%ld".
std::string scopeEngineFormat(const char* format, auto... args) {
    char text[300];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Digits grouped by three from the right with ','.
std::string scopeEngineGrouped(long long v) {
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also works for the most negative value, whose positive
    // counterpart does not fit a long long.
    unsigned long long u =
        negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::string digits = std::to_string(u);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1234567 that
        // is before index 1 (six left) and index 4 (three left), giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return negative ? "-" + out : out;
}

// "%lg" with the exponent's leading zeros trimmed ("1e+005" style exponents
// become "1e+5").
std::string scopeEngineDouble(double v) {
    std::string s = scopeEngineFormat("%lg", v);
    const size_t e = s.find_first_of("eE");
    if (e == std::string::npos || e + 2 >= s.size()) return s;
    // Skips the 'e' and the exponent's sign, so digits is the first exponent digit.
    size_t digits = e + 2;
    size_t firstNonZero = digits;
    // Stops at the last character even if it is a zero, so the exponent keeps at least one digit.
    while (firstNonZero + 1 < s.size() && s[firstNonZero] == '0')
        ++firstNonZero;
    s.erase(digits, firstNonZero - digits);
    return s;
}

// Reads size bytes with the lowest first: 34 12 gives 0x1234. Nothing is sign-extended here;
// scopeSampleValue does that by type.
uint64_t scopeEngineLe(const uint8_t* p, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The signed difference of two clock readings of `bytes` bytes, so that a
// clock that wraps at its width still steps forward.
int64_t scopeEngineClockStep(uint64_t now, uint64_t last, int bytes) {
    const int bits = bytes * 8;
    // A 64-bit clock needs no mask, and shifting 1 by 64 below would be undefined.
    if (bits >= 64) return static_cast<int64_t>(now - last);
    const uint64_t m = (1ull << bits) - 1;
    // With 16 bits, now 2 and last 65534 give 4, a step forward across the wrap. The other way
    // round gives 0xFFFC, whose top bit is set, so the next line returns -4.
    uint64_t d = (now - last) & m;
    if (d & (1ull << (bits - 1))) return static_cast<int64_t>(d) - static_cast<int64_t>(1ull << bits);
    return static_cast<int64_t>(d);
}

} // namespace

// ---- texts and values ----------------------------------------------------------------------

ScopeChannelText parseScopeChannelText(const std::string& text) {
    // The form is slave, '^', name, '&', mask. "3^speed&0x0F" gives slave 3, display prefix "3^",
    // name "speed" and mask 15. Digits without a '^' still set the slave but leave the display
    // prefix empty.
    ScopeChannelText t;
    std::string rest = text;
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        size_t i = 0;
        long slave = 0;
        // The bound on slave keeps the number from overflowing. The range of real slaves is not
        // checked here; scopeEngineLookup refuses numbers outside it.
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && slave < 1000)
            slave = slave * 10 + (rest[i++] - '0');
        t.hasSlave = true;
        t.slave = static_cast<int>(slave);
        if (i < rest.size() && rest[i] == '^') {
            t.displayPrefix = rest.substr(0, i + 1);
            rest = rest.substr(i + 1);
        } else {
            rest = rest.substr(i);
        }
    }
    const size_t amp = rest.find('&');
    t.name = rest.substr(0, amp);
    if (amp == std::string::npos) return t;
    t.hasMask = true;
    t.maskText = rest.substr(amp + 1);
    const std::string& m = t.maskText;
    uint64_t value = 0;
    bool ok = false;
    if (m.size() > 2 && m[0] == '0' && (m[1] == 'x' || m[1] == 'X')) {
        // Ten characters are "0x" and eight digits, the most that fit 32 bits.
        ok = m.size() <= 10;
        for (size_t i = 2; ok && i < m.size(); ++i) {
            const char c = m[i];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            // A bad digit ends the loop through its ok test, so the rest of the text is not read.
            if (d < 0) ok = false;
            value = value << 4 | static_cast<uint64_t>(d < 0 ? 0 : d);
        }
    } else if (!m.empty()) {
        ok = true;
        for (char c : m) {
            // Testing value before the multiplication keeps the 64-bit sum from wrapping on long
            // texts. A last digit can still pass the limit, as in 4294967296, and the test after
            // the loop catches that.
            if (c < '0' || c > '9' || value > 0xFFFFFFFFull) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        ok = ok && value <= 0xFFFFFFFFull;
    }
    t.maskOk = ok;
    // An unusable mask lets all bits through, but maskOk stays false and resolveChannel then marks
    // the channel invalid. An '&' with nothing after it also counts as unusable.
    t.mask = ok ? static_cast<uint32_t>(value) : 0xFFFFFFFFu;
    return t;
}

// Narrows the raw bits to the type's width before widening to double, so the sign comes from the
// right bit: raw 0xFFFF is -1 for type 1 and 65535 for type 2. Unknown types give 0.
double scopeSampleValue(uint64_t raw, int typeCode) {
    switch (typeCode) {
    case 1:
    case 6:
        return static_cast<int16_t>(raw);
    case 2:
    case 4:
        return static_cast<int32_t>(raw);
    case 3: {
        // Copying the bits reinterprets them without converting: 0x3F800000 becomes 1.0.
        float f = 0;
        const auto bits = static_cast<uint32_t>(raw);
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case 8:
        // Whole numbers beyond 2^53 may lose their low digits in a double; scopeValueText
        // therefore formats type 8 from the integer.
        return static_cast<double>(static_cast<int64_t>(raw));
    case 9: {
        double d = 0;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    default:
        return 0.0;
    }
}

// Integers are grouped without passing through a double, so 64-bit values stay exact. A type
// without a format shows as dashes instead of a number that could be mistaken for a reading.
std::string scopeValueText(uint64_t raw, int typeCode) {
    switch (typeCode) {
    case 1:
        return scopeEngineGrouped(static_cast<int16_t>(raw));
    case 2:
    case 4:
        return scopeEngineGrouped(static_cast<int32_t>(raw));
    case 8:
        return scopeEngineGrouped(static_cast<int64_t>(raw));
    case 3:
    case 9:
        return scopeEngineDouble(scopeSampleValue(raw, typeCode));
    case 6:
        return raw != 0 ? "True" : "False";
    default:
        return "--------";
    }
}

// The same number means different things on the two sides, so controllerSide picks the table
// before the code is looked at. Link codes 1 to 21 share one text, while 25 gives "!!! com ERROR
// 25".
std::string scopeErrorText(int code, bool controllerSide, int slave, const SlaveNameSource* names) {
    if (code == 0) return {};
    if (controllerSide) {
        if (code == ScopeErrTimeOut) return "!!! Scope Time out";
        return comErrorText(code, std::string(), slave, names);
    }
    if (code >= 1 && code <= 21) return "!!! com ERROR";
    return scopeEngineFormat("!!! com ERROR %ld", static_cast<long>(code));
}

// ScopeConfiguredDepth is not used as a depth by start: any result other than ScopeSocketDepth
// makes it take the configuredDepth member.
int scopeInFlightDepth(const ComSetupRecord& setup) {
    return setup.mode == ModeEthernet && setup.ipPort != ScopeRawSocketPort ? ScopeSocketDepth
                                                                            : ScopeConfiguredDepth;
}

// ---- ring ----------------------------------------------------------------------------------

ScopeTraceRing::ScopeTraceRing(int rows)
    : rows_(std::max(rows, ScopeReaderMargin * 2)),
      stamps_(new std::atomic<uint16_t>[static_cast<size_t>(rows_)]),
      masks_(new std::atomic<uint8_t>[static_cast<size_t>(rows_)]),
      data_(new std::atomic<double>[static_cast<size_t>(rows_) * ScopeEngineChannels]),
      columns_(new uint16_t[static_cast<size_t>(rows_)]) {
    // rows_ was already raised to at least twice ScopeReaderMargin, so loops must run to rows_ and
    // not to the count the caller asked for. Relaxed order is enough, as no other thread can use
    // the ring during construction.
    for (int i = 0; i < rows_; ++i) {
        stamps_[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
        masks_[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
        columns_[static_cast<size_t>(i)] = 0;
    }
    for (size_t i = 0; i < static_cast<size_t>(rows_) * ScopeEngineChannels; ++i)
        data_[i].store(0.0, std::memory_order_relaxed);
}

// Completes the row at the write index. The caller puts the channel values in first, as storeRow
// does, because the index moves on here.
void ScopeTraceRing::commitRow(uint16_t stamp, uint8_t mask) {
    const int w = writeIndex();
    stamps_[static_cast<size_t>(w)].store(stamp, std::memory_order_relaxed);
    masks_[static_cast<size_t>(w)].store(mask, std::memory_order_relaxed);
    int next = w + 1;
    if (next >= rows_) {
        next = 0;
        // Set before the index returns to 0, so that a reader who acquires the new index also sees
        // that the older rows behind it are filled.
        wrapped_.store(true, std::memory_order_release);
    }
    // The release store publishes the row: stamp and mask were written relaxed and become visible
    // to a reader that loads this index with acquire.
    writeIndex_.store(next, std::memory_order_release);
}

// Resets just the flag and the index. The old rows stay in memory until overwritten, so the cost
// does not depend on the ring's size.
void ScopeTraceRing::clear() {
    wrapped_.store(false, std::memory_order_release);
    writeIndex_.store(0, std::memory_order_release);
}

// ---- engine --------------------------------------------------------------------------------

ScopeEngine::ScopeEngine(COMHAND& net, ScopeEngineHost& host, int scopeNumber, int ringRows,
                         uint32_t ownBackground)
    : net_(net), host_(host), number_(scopeNumber), ownBackground_(ownBackground), ring_(ringRows) {
    // No redraw message is outstanding yet; a flag left true would make requestRedraw return
    // without posting.
    for (auto& p : panePending_)
        p.store(false);
    // Value labels are written for all channels until one is hidden.
    for (auto& s : shown_)
        s.store(true);
}

ScopeEngine::~ScopeEngine() = default;

// Gives 0 when there is no database or the slave is out of range. The result is compared with
// ComMinVarsComVersion to choose between the two-channel and the group protocol.
int ScopeEngine::communicationVersion(int slave) const {
    int version = 0;
    net_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave >= 0 && slave < XnrMaxSlaves)
            version = db->comVersion[static_cast<size_t>(slave)];
    });
    return version;
}

// Uses the same comparison as setupSampling, so the limit matches the protocol that setup will
// pick.
int ScopeEngine::maxChannels() const {
    return communicationVersion(defaultSlave) < ComMinVarsComVersion ? 2 : ScopeEngineChannels;
}

// Waits in 1 ms sleeps until no decoding runs, then shuts it out. While it is held, onReply and
// takeReply return 0 and decodeKept drops what was kept. It does not nest: a second call without
// releaseReplyBusy between them waits forever.
void ScopeEngine::acquireReplyBusy() {
    while (replyBusy_.exchange(true, std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ScopeEngine::releaseReplyBusy() {
    replyBusy_.store(false, std::memory_order_release);
}

// Returns false so that a setup step can write "return fail(...)". Clearing active_ also stops
// poll from sending.
bool ScopeEngine::fail(const std::string& text) {
    host_.setStatusText(text, ScopeRed);
    setupOk_ = false;
    running_.store(false);
    active_.store(false);
    return false;
}

bool ScopeEngine::start() {
    // The depth must stand before setupSampling runs, since resetGroups derives from it how many
    // old answers to discard.
    depth_.store(std::clamp(scopeInFlightDepth(net_.activeSetup()) == ScopeSocketDepth ? ScopeSocketDepth
                                                                                       : configuredDepth,
                            1, 250));
    host_.setStatusText({}, ScopeStatusColour);
    // Set before the setup because fail clears it. What is left afterwards is the result, which is
    // why setupSampling's return value is not needed here.
    running_.store(true);
    setupSampling();
    // poll tests active_, so after a stop no request goes out until the new blocks are built.
    active_.store(running_.load());
    return running_.load();
}

// Stops further requests but does not recall those in flight; decode does not test these flags, so
// their answers are still processed.
void ScopeEngine::stop() {
    running_.store(false);
    active_.store(false);
}

// Takes the ring's lock, which storeRow also holds while writing a row. resetTiming calls this
// under blockLock_, so the order is blockLock_ first and the ring's lock second; taking them the
// other way round could deadlock.
void ScopeEngine::clearRing() {
    std::lock_guard r(ring_.lock());
    ring_.clear();
}

namespace {

// Where one channel's variable lives: its address (XnrUndefinedAddress when
// unknown), kind, the slave's core type and, for a state, its status bit.
struct ScopeResolvedVar {
    int kind = 0;
    int coreType = 0;
    int32_t address = XnrUndefinedAddress;
    int bit = 0;
    bool found = false;
};

void scopeEngineLookup(const XnrDataBase* db, std::string& name, int slave, const std::string& typedName,
                       ScopeResolvedVar& r) {
    // The typed name is tested apart from name, which may already hold an axis prefix. Without
    // this, an empty field would search for the bare prefix and could match some variable of that
    // axis.
    if (db == nullptr || slave < 0 || slave >= XnrMaxSlaves || typedName.empty()) return;
    int access = 0;
    r.coreType = db->slaves[static_cast<size_t>(slave)].coreType;
    if (db->lookupVarByPrefix(name, slave, r.kind, r.address, access, false, true) < 0) {
        r.address = XnrUndefinedAddress;
        return;
    }
    if (r.kind == XnrStateKind) {
        // A state: its bit in the slave's status words.
        const int code = r.address;
        std::string status = "status";
        int sk = 0, sa = 0, si = 0;
        int32_t statusAddress = XnrUndefinedAddress;
        if (db->lookupVarByName(status, slave, sk, statusAddress, sa, si) < 0) {
            r.address = XnrUndefinedAddress;
            return;
        }
        // The code's low four bits are the bit and the rest is the word offset: code 35 is bit 3
        // of the word at status + 2. The kind stays XnrStateKind, which tells storeRow to extract
        // the bit.
        r.address = statusAddress + (code >> 4);
        r.bit = code & 15;
    }
    r.found = r.address != XnrUndefinedAddress;
}

} // namespace

bool ScopeEngine::setupSampling() {
    setupOk_ = true;
    host_.setStatusText({}, ScopeStatusColour);
    const int count = std::clamp(channelCount, 1, ScopeEngineChannels);
    std::array<ScopeChannelText, ScopeEngineChannels> parsed;
    // All texts are parsed before anything is chosen, because chooseClock compares the slaves of
    // all channels.
    for (int c = 0; c < count; ++c) {
        ScopeChannel& ch = channels[static_cast<size_t>(c)];
        parsed[static_cast<size_t>(c)] = parseScopeChannelText(ch.text);
        const ScopeChannelText& t = parsed[static_cast<size_t>(c)];
        ch.slave = t.hasSlave ? t.slave : defaultSlave;
        ch.mask = t.mask;
    }
    const bool twoChannel = communicationVersion(defaultSlave) < ComMinVarsComVersion;
    std::string clock;
    // This return and the one in the loop below leave before the lock is taken, so the former
    // groups and blocks remain. fail has cleared active_ by then, so poll does not send them.
    if (!chooseClock(count, twoChannel, clock)) return false;
    bool maskError = false;
    for (int c = 0; c < count; ++c)
        if (!resolveChannel(c, parsed[static_cast<size_t>(c)], maskError)) return false;
    // A bad mask does not end the setup; that channel is just left out. The text has to come after
    // chooseClock, which clears the status line.
    if (maskError) host_.setStatusText("bit mask error format", ScopeRed);

    std::array<double, ScopeEngineSlaves> rates{};
    const double maxRate = slaveRates(count, rates);
    std::string failure;
    {
        // Taken only after resolveChannel's writes to the controller, so a slow write does not
        // hold up poll and decode, which need this lock.
        std::lock_guard b(blockLock_);
        // Answers kept by takeReply carry the earlier number, so decodeKept skips them instead of
        // reading them with the new layout.
        setupGeneration_.fetch_add(1);
        resetGroups(count);
        groupProtocol_ = !twoChannel;
        simulinkBase_ = !twoChannel && simulink;
        clockName_ = clock;
        if (twoChannel)
            buildTwoChannelBlock(count);
        else
            failure = buildGroupBlocks(count, clock);
        // Needs the groups to be filled already, since it sets their divisors. A failure from the
        // block building takes precedence and is reported once the lock is released.
        if (failure.empty()) failure = checkRateMultiples(count, rates, maxRate);
        resetTiming(maxRate);
    }
    if (!failure.empty()) return fail(failure);
    if (!setupOk_) {
        running_.store(false);
        active_.store(false);
        return false;
    }
    return true;
}

// The two-channel protocol reads the default slave only; the group protocol
// stamps rows with a clock chosen by where the channels live.
bool ScopeEngine::chooseClock(int count, bool twoChannel, std::string& clock) {
    if (twoChannel) {
        const int checked = count > 1 ? 2 : 1;
        for (int c = 0; c < checked; ++c)
            if (channels[static_cast<size_t>(c)].slave != defaultSlave) return fail("Slave id conflict");
        host_.setBackground(ownBackground_);
        return true;
    }
    // All channels count here, including those whose names later prove unknown, because resolution
    // comes after the clock is chosen.
    bool oneSlave = true;
    for (int c = 1; c < count; ++c)
        if (channels[static_cast<size_t>(c)].slave != channels[0].slave) oneSlave = false;
    uint32_t background = ownBackground_;
    // Simulink takes precedence over several slaves: with both, its clock and background are used.
    if (simulink) {
        clock = ScopeClockSimulink;
        background = ScopeSimulinkBackground;
    } else if (!oneSlave) {
        clock = ScopeClockEcat;
        background = ScopeEcatBackground;
    } else {
        clock = ScopeClockPlain;
    }
    host_.setBackground(background);
    host_.setStatusText({}, ScopeStatusColour);
    return true;
}

// Looks channel c up, rewrites its field and tells the window; false (after
// fail) when the controller refused its varscope entry.
bool ScopeEngine::resolveChannel(int c, const ScopeChannelText& t, bool& maskError) {
    ScopeChannel& ch = channels[static_cast<size_t>(c)];
    // An axis channel is looked up with its prefix in front; a general one as typed.
    std::string name = ch.general ? t.name : ch.axisPrefix + t.name;
    ScopeResolvedVar var;
    net_.withDatabase([&](const XnrDataBase* db) { scopeEngineLookup(db, name, ch.slave, t.name, var); });
    // The field shows the name without the axis prefix (shown apart).
    std::string shown = name;
    if (!ch.general && shown.compare(0, ch.axisPrefix.size(), ch.axisPrefix) == 0)
        shown = shown.substr(ch.axisPrefix.size());
    // An unknown name leaves the field as the user typed it, ready for correction.
    if (!var.found) shown = t.name;
    // Prefix and mask are put back around the name found: "3^spe&0xF" becomes "3^speed&0xF" when
    // the lookup completes the name to "speed".
    std::string field = t.displayPrefix + shown + (t.hasMask ? "&" + t.maskText : std::string());
    if (field.size() > scopeEngineMaxFieldChars) field.resize(scopeEngineMaxFieldChars);
    ch.text = field;
    ch.valid = var.found && t.maskOk;
    if (!t.maskOk) maskError = true;
    if (!ch.valid) {
        ch.address = ScopeInvalidAddress;
        host_.channelResolved(c, field, false, ch.slave, 0, ScopeInvalidAddress);
        // An unknown variable or bad mask is no setup failure; true lets the remaining channels go
        // on.
        return true;
    }
    ch.typeCode = var.kind;
    ch.bitNumber = var.bit;
    // The width is taken from the full address. The top byte is dropped only on the next line,
    // because the read lists hold 24-bit addresses.
    ch.size = accessWidth(static_cast<uint32_t>(var.address), var.coreType);
    ch.address = static_cast<uint32_t>(var.address) & 0x00FFFFFFu;
    host_.channelResolved(c, field, true, ch.slave, var.kind, static_cast<uint32_t>(var.address));
    return c >= 2 || writeVarscope(c);
}

// The first two channels also go into the slave's varscope table, if it has one.
bool ScopeEngine::writeVarscope(int c) {
    // The channel must already be resolved: its slave number indexes the database here without a
    // check, which scopeEngineLookup has done by then.
    const ScopeChannel& ch = channels[static_cast<size_t>(c)];
    bool hasVarscope = false;
    net_.withDatabase([&](const XnrDataBase* db) {
        hasVarscope =
            db != nullptr &&
            db->sysVars[static_cast<size_t>(ch.slave)][ScopeVarscopeSlot].address != XnrUndefinedAddress;
    });
    if (!hasVarscope) return true;
    const int r = net_.writeVarByIndex(ch.slave, ScopeVarscopeSlot, c, ch.address);
    if (r != 0) return fail(comErrorText(r, "varscope", ch.slave, &net_));
    return true;
}

// Fills the sample rate of each valid channel's slave; the maximum of them
// (the default rate when none is known).
double ScopeEngine::slaveRates(int count, std::array<double, ScopeEngineSlaves>& rates) {
    double maxRate = 0.0;
    for (int c = 0; c < count; ++c) {
        const ScopeChannel& ch = channels[static_cast<size_t>(c)];
        if (!ch.valid || ch.slave < 0 || ch.slave >= ScopeEngineSlaves) continue;
        // 0.0 marks a slave not asked yet, so channels sharing a slave normally cost one query.
        if (rates[static_cast<size_t>(ch.slave)] == 0.0)
            rates[static_cast<size_t>(ch.slave)] = getSlaveSampleRate(ch.slave, net_, nullptr);
        maxRate = std::max(maxRate, rates[static_cast<size_t>(ch.slave)]);
    }
    return maxRate <= 0.0 ? XnrDefaultSampleRateHz : maxRate;
}

// Under the block lock: empty groups and blocks, the channels' decode copy.
void ScopeEngine::resetGroups(int count) {
    const int d = depth_.load();
    for (auto& g : groups_)
        g = ScopeSlaveGroup{};
    // Up to d answers to the former frames may still be under way. decode drops d answers per
    // slave before it uses one, so old data is not read with the new entry sizes.
    for (auto& g : groups_)
        g.discard = d + 1;
    blockCount_ = 0;
    nextBlock_ = 0;
    sent_.fill(0);
    validCount_ = 0;
    for (int c = 0; c < ScopeEngineChannels; ++c) {
        const ScopeChannel& ch = channels[static_cast<size_t>(c)];
        // Decoding uses this copy, so edits to a channel take effect with the next setup and not
        // halfway through a row.
        rt_[static_cast<size_t>(c)] = {ch.slave, ch.mask, ch.typeCode, ch.bitNumber, c < count && ch.valid};
        if (rt_[static_cast<size_t>(c)].valid) {
            ++validCount_;
            // Bit c stands for channel c: channels 0 and 2 on one slave give mask 5.
            groups_[static_cast<size_t>(ch.slave)].channelMask |= static_cast<uint8_t>(1u << c);
        }
    }
    rtCount_ = count;
}

// Under the block lock: one read-list frame of the first two valid channels,
// "bootst" standing in for a missing one.
void ScopeEngine::buildTwoChannelBlock(int count) {
    int32_t bootst = 0;
    bool extended = false;
    net_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::string n = "bootst";
        int k = 0, a = 0, i = 0;
        if (db->lookupVarByName(n, defaultSlave, k, bootst, a, i) < 0) bootst = 0;
        extended = db->extendedFrames[static_cast<size_t>(defaultSlave)] != 0;
    });
    // The frame has two addresses whatever the number of valid channels. If just the second
    // channel is valid, its address moves to the first place and "bootst" fills the second.
    std::array<uint32_t, 2> list{static_cast<uint32_t>(bootst) & 0x00FFFFFFu,
                                 static_cast<uint32_t>(bootst) & 0x00FFFFFFu};
    int n = 0;
    ScopeSlaveGroup& g = groups_[static_cast<size_t>(defaultSlave)];
    for (int c = 0; c < count && n < 2; ++c)
        if (rt_[static_cast<size_t>(c)].valid) {
            list[static_cast<size_t>(n)] = channels[static_cast<size_t>(c)].address;
            g.readList[static_cast<size_t>(n)] = list[static_cast<size_t>(n)];
            // Matches the 32-bit words that decodeTwoChannelRow reads.
            g.entrySizes[static_cast<size_t>(n)] = 4;
            ++n;
        }
    g.entries = n;
    // Without a valid channel blockCount_ stays 0 and poll sends nothing.
    if (n > 0 && buildReadListFrame(blocks_[0], list.data(), 2, defaultSlave, extended) == 0) blockCount_ = 1;
    // This protocol brings its own stamp, so there is no simulink clock to select.
    simulink = false;
}

// Under the block lock: one read-vars frame per slave with channels; empty
// or the failure text.
std::string ScopeEngine::buildGroupBlocks(int count, const std::string& clock) {
    // Blocks follow rising slave numbers and skip slaves without valid channels, so a block's
    // index is not its slave; poll takes the slave from the frame.
    for (int s = 0; s < ScopeEngineSlaves; ++s) {
        if (groups_[static_cast<size_t>(s)].channelMask == 0) continue;
        if (std::string failure = buildGroupBlock(s, count, clock); !failure.empty()) return failure;
    }
    return {};
}

// The group's read list: clock, its channels, the clock again (a torn read
// shows as two different clocks).
std::string ScopeEngine::buildGroupBlock(int s, int count, const std::string& clock) {
    ScopeSlaveGroup& g = groups_[static_cast<size_t>(s)];
    int32_t clockAddress = XnrUndefinedAddress;
    int coreType = 0;
    bool extended = false;
    net_.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::string n = clock;
        int k = 0, a = 0, i = 0;
        if (db->lookupVarByName(n, s, k, clockAddress, a, i) < 0) clockAddress = XnrUndefinedAddress;
        coreType = db->slaves[static_cast<size_t>(s)].coreType;
        extended = db->extendedFrames[static_cast<size_t>(s)] != 0;
    });
    // Without a clock no row could be placed in time, so the whole setup fails here.
    if (clockAddress == XnrUndefinedAddress) return comErrorText(201, clock, s, &net_);
    const int clockSize = accessWidth(static_cast<uint32_t>(clockAddress), coreType);
    if (clockSize > ScopeMaxClockBytes)
        return scopeEngineFormat("Size '%s' is more then 4 bytes, slave %ld", clock.c_str(),
                                 static_cast<long>(s));
    const uint32_t ca = static_cast<uint32_t>(clockAddress) & 0x00FFFFFFu;
    int n = 0;
    g.readList[0] = ca;
    g.entrySizes[0] = static_cast<uint8_t>(clockSize);
    // The total decides later whether an answer fits: a 4-byte clock with channels of 2 and 4
    // bytes gives 4 + 2 + 4 + 4 = 14, which decodeGroupRow compares with the answer's length less
    // 3.
    g.totalBytes = clockSize;
    // n + 2 keeps one place free for the closing clock. The channels go in by rising number, the
    // order in which decodeGroupRow takes them out.
    for (int c = 0; c < count; ++c)
        if ((g.channelMask >> c & 1) != 0 && n + 2 < ScopeReadListEntries) {
            ++n;
            g.readList[static_cast<size_t>(n)] = channels[static_cast<size_t>(c)].address;
            g.entrySizes[static_cast<size_t>(n)] =
                static_cast<uint8_t>(channels[static_cast<size_t>(c)].size);
            g.totalBytes += channels[static_cast<size_t>(c)].size;
        }
    g.readList[static_cast<size_t>(n + 1)] = ca;
    g.entrySizes[static_cast<size_t>(n + 1)] = static_cast<uint8_t>(clockSize);
    g.totalBytes += clockSize;
    g.entries = n + 2;
    // The count rises only if the frame could be built, so a refused one leaves its place to the
    // next slave.
    if (blockCount_ < std::min(ScopeEngineBlocks, count) &&
        buildReadVarsFrame(blocks_[static_cast<size_t>(blockCount_)], g.readList.data(), g.entries, s,
                           extended) == 0)
        ++blockCount_;
    return {};
}

// Under the block lock: rates must be integer multiples of one another; sets
// each group's divisor. Empty or the failure text.
std::string ScopeEngine::checkRateMultiples(int count, const std::array<double, ScopeEngineSlaves>& rates,
                                            double maxRate) {
    decimation_ = false;
    for (int c = 0; c < count; ++c) {
        if (!rt_[static_cast<size_t>(c)].valid) continue;
        const int s = channels[static_cast<size_t>(c)].slave;
        const double rate = rates[static_cast<size_t>(s)];
        const double q = maxRate / rate;
        // The tolerance absorbs rounding in the division. With a fastest rate of 20000, a slave at
        // 5000 gives 4 and passes, while 8000 gives 2.5 and is refused.
        if (std::fabs(q - std::round(q)) > 1e-9)
            return scopeEngineFormat("%g/(samplerate of slave %ld=%g) is not integer", maxRate,
                                     static_cast<long>(s), rate);
        // decodeGroupRow multiplies this slave's clock by the divisor, which puts all slaves on
        // the time scale of the fastest.
        groups_[static_cast<size_t>(s)].rateDivisor = static_cast<int>(std::lround(q));
        if (std::lround(q) > 1) decimation_ = true;
    }
    return {};
}

// Under the block lock: time base, counters, redraw flags and the ring.
void ScopeEngine::resetTiming(double maxRate) {
    maxRate_ = maxRate;
    samplePeriod_ = 1.0 / maxRate;
    // Counted in samples at the fastest rate: 10000 at 20000 Hz. timeStep treats a longer step as
    // an interruption.
    halfSecond_ = static_cast<int64_t>(0.5 * maxRate);
    mismatches_.store(0);
    noAdvance_.store(0);
    valuesReceived_ = 0;
    lastRateTick_ = host_.nowMs();
    // Forgets redraws requested before this setup; a flag still set would hold back the first
    // redraw of the new trace.
    for (auto& p : panePending_)
        p.store(false);
    clearRing();
    host_.samplingReset(samplePeriod_);
}

// ---- feeding ------------------------------------------------------------------------------

void ScopeEngine::poll() {
    if (!active_.load()) return;
    ComFrame frame;
    int k = 0;
    {
        // The frame is copied out so that the lock is free while putwait runs.
        std::lock_guard b(blockLock_);
        if (blockCount_ == 0) return;
        k = nextBlock_;
        frame = blocks_[static_cast<size_t>(k)];
    }
    const int slave = frame[2] & 0x1F;
    const uint32_t tag = TagScopeFirst + static_cast<uint32_t>(number_);
    const int pending = net_.totalPendingInRange(tag, tag + 1, slave, slave + 1);
    const int d = depth_.load();
    // Tops the slave's requests up to the depth: with depth 4 and one pending, three copies of the
    // frame go out.
    const int wanted = std::max(0, d - pending);
    // The usual pass (every frame's idle poll while the depth is in flight):
    // nothing sent, so no sent count and no next block change.
    if (wanted == 0) return;
    bool refused = false;
    for (int i = 0; i < wanted; ++i)
        if (net_.putwait(frame, tag, ReqTagged, {}, nullptr, nullptr, false, false) != 0) {
            refused = true;
            break;
        }
    std::lock_guard b(blockLock_);
    if (refused) {
        // Answers to requests still under way are to be dropped, just as after a new setup, while
        // the scope is told to stop.
        groups_[static_cast<size_t>(slave)].discard = d + 1;
        host_.postToScope(ScopeMsgStop, 0, 0);
    }
    if (k >= blockCount_) return; // set up anew meanwhile
    sent_[static_cast<size_t>(k)] += static_cast<uint32_t>(wanted);
    // The block sent least goes next, and the lowest index wins a tie: counts of 8 and 4 choose
    // block 1. This shares the link between the slaves.
    int best = 0;
    for (int i = 1; i < blockCount_; ++i)
        if (sent_[static_cast<size_t>(i)] < sent_[static_cast<size_t>(best)]) best = i;
    nextBlock_ = best;
}

// ---- decoding -----------------------------------------------------------------------------

int ScopeEngine::onReply(int code, std::span<const uint8_t> frame) {
    // Claims the flag without waiting. If a pane rebuild or another decode holds it, the answer is
    // dropped and 0 returned.
    if (replyBusy_.exchange(true, std::memory_order_acquire)) return 0;
    int result = 0;
    {
        std::lock_guard b(blockLock_);
        result = decode(code, frame);
    }
    replyBusy_.store(false, std::memory_order_release);
    // The answer made room: the next request goes out now rather than at
    // the next idle pass, which comes only with the next frame.
    if (result != 0 && code == 0) poll();
    return result;
}

int ScopeEngine::takeReply(int code, std::span<const uint8_t> frame) {
    // Only looks at the flag and does not claim it, since nothing is decoded here unless the
    // buffer is full.
    if (replyBusy_.load(std::memory_order_acquire)) return 0;
    // Makes room by decoding early, so a burst of answers loses nothing to a full buffer.
    // keptCount_ and kept_ have no lock, so calls to takeReply and afterLoopSend must not overlap.
    if (keptCount_ == ScopeKeptReplies) decodeKept();
    KeptReply& k = kept_[static_cast<size_t>(keptCount_++)];
    k.code = code;
    k.setup = setupGeneration_.load();
    // The frame's own bytes (its length byte + 1), not the whole buffer.
    const size_t own = frame.size() >= 2 ? static_cast<size_t>(frame[1]) + 1 : frame.size();
    // The smallest of the three bounds the copy, whatever the length byte claims. decode checks
    // that byte again against the size kept.
    k.size = std::min({frame.size(), own, k.bytes.size()});
    std::copy_n(frame.begin(), k.size, k.bytes.begin());
    // Sends the next request before the kept answer is decoded, so decoding does not delay the
    // link.
    if (code == 0) poll();
    return 1;
}

void ScopeEngine::afterLoopSend() {
    decodeKept();
}

void ScopeEngine::decodeKept() {
    // The count is reset first, so the kept answers are used up even when they are dropped below.
    const int n = std::exchange(keptCount_, 0);
    if (n == 0) return;
    // The panes are being rebuilt: dropped, as onReply drops answers then.
    if (replyBusy_.exchange(true, std::memory_order_acquire)) return;
    {
        std::lock_guard b(blockLock_);
        for (int i = 0; i < n; ++i) {
            const KeptReply& k = kept_[static_cast<size_t>(i)];
            // setupSampling raises the number under this same lock, so it cannot change within the
            // loop.
            if (k.setup == setupGeneration_.load()) decode(k.code, {k.bytes.data(), k.size});
        }
    }
    replyBusy_.store(false, std::memory_order_release);
}

void ScopeEngine::report(int slave, int code, bool controllerSide) {
    ScopeSlaveGroup& g = groups_[static_cast<size_t>(slave)];
    const int64_t now = host_.nowMs();
    // While running, a slave reports at most once per period and errors in between are dropped,
    // not queued. When stopped, no limit applies.
    if (running_.load() && g.everReported && now - g.lastReportTick < ScopeRedrawPeriodMs) return;
    g.everReported = true;
    g.lastReportTick = now;
    // The slave sits above bit 16 and the side in bit 0: slave 3 on the controller side gives
    // 0x30001.
    host_.postToScope(ScopeMsgError, static_cast<uintptr_t>(code),
                      static_cast<intptr_t>(slave) << 16 | (controllerSide ? 1 : 0));
}

int ScopeEngine::decode(int code, std::span<const uint8_t> frame) {
    if (frame.size() < 4) return 0;
    const int slave = frame[2] & 0x1F;
    ScopeSlaveGroup& g = groups_[static_cast<size_t>(slave)];
    // The high four bits are flags; an answer with flags only is data.
    const int link = code & 0x0FFFFFFF;
    if (link != 0) {
        report(slave, link, false);
        g.firstReply = true;
        return 1;
    }
    const int length = frame[1];
    // The length byte does not count the whole frame: byte 1 holds length and the frame spans
    // length + 1 bytes. Checking this first lets the decoders index up to it.
    if (static_cast<size_t>(length) + 1 > frame.size() || length < 4) return 0;
    if (length == 4 || (frame[2] & AnswerBootModeBit) != 0) {
        reportControllerAnswer(slave, frame[2], frame[3]);
        g.firstReply = true;
        return 1;
    }
    // With depth 3 the counter starts at 4: three answers bring it to 3, 2 and 1 and are dropped,
    // and the fourth reaches 0 and is used. The next line holds it at 0 from then on.
    if (--g.discard > 0) return 0;
    g.discard = 0;
    if (g.entries == 0) return 0; // not ours any more (setup changed)

    DecodedRow row;
    if (!groupProtocol_)
        decodeTwoChannelRow(g, frame, length, row);
    else if (const int rc = decodeGroupRow(g, slave, frame, length, row); rc >= 0)
        return rc;
    // The decoder has already moved lastStamp on, so after a refused step the next answer is
    // measured from this one.
    if (!timeStep(g, slave, row.step)) {
        g.firstReply = true;
        return 1;
    }
    valuesReceived_ += static_cast<uint64_t>(row.count);
    storeRow(g, slave, row.values.data(), g.lastStamp);
    afterStore(g, slave, row.values.data(), frame[2], row.count);
    g.firstReply = true;
    return 1;
}

// A short answer or one in boot mode: the controller's error number.
void ScopeEngine::reportControllerAnswer(int slave, uint8_t slaveByte, uint8_t number) {
    // Boot mode is tested first, since with that bit set the answer may be a longer one whose
    // fourth byte is not an error number.
    if (number == ControllerBootModeCode || (slaveByte & AnswerBootModeBit) != 0) {
        report(slave, ScopeErrCommFlagged, true);
    } else if (number == ScopeErrTimeOut) {
        host_.postToScope(ScopeMsgClear, 0, 0);
        report(slave, ScopeErrTimeOut, true);
    } else {
        report(slave, ControllerErrorBase + number, true);
    }
}

// The two-channel answer: a 16- or 24-bit stamp, then 32-bit words with
// swapped halves, one per valid channel.
void ScopeEngine::decodeTwoChannelRow(ScopeSlaveGroup& g, std::span<const uint8_t> frame, int length,
                                      DecodedRow& row) {
    int64_t stamp = 0;
    int dataAt = 0;
    // Two words need 8 bytes: after a 16-bit stamp the data starts at 5 and length is 13, after a
    // 24-bit stamp it starts at 6 and length is 14. The length alone thus tells the stamps apart.
    if (length <= 13) {
        stamp = static_cast<int16_t>(frame[4] << 8 | frame[3]);
        // The difference is cut to 16 bits, so a wrap still counts forward: from 32767 to -32768
        // gives a step of 1.
        row.step = static_cast<int16_t>(static_cast<uint16_t>(stamp - g.lastStamp));
        dataAt = 5;
    } else {
        stamp = frame[5] << 16 | frame[4] << 8 | frame[3];
        int64_t d = (stamp - g.lastStamp) & 0xFFFFFF;
        // Sign-extends the 24-bit difference: 0xFFFFFF becomes -1, a clock that went back.
        if (d & 0x800000) d -= 0x1000000;
        row.step = d;
        dataAt = 6;
    }
    g.lastStamp = stamp;
    const int bytes = std::max(0, length - dataAt);
    const int n = std::min(bytes / 4, rtCount_);
    std::array<uint64_t, ScopeEngineChannels> list{};
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = frame.data() + dataAt + 4 * i;
        // Bytes 34 12 78 56 give 0x12345678: the high half comes first, with the low byte first
        // inside each half.
        const uint32_t v = static_cast<uint32_t>(p[1]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                           static_cast<uint32_t>(p[3]) << 8 | p[2];
        list[static_cast<size_t>(i)] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    }
    int v = 0;
    // Words go to the valid channels in rising order, as buildTwoChannelBlock listed them. The
    // "bootst" word of a missing channel belongs to none and is left over.
    for (int c = 0; c < ScopeEngineChannels && v < n; ++c)
        if (rt_[static_cast<size_t>(c)].valid)
            row.values[static_cast<size_t>(c)] = list[static_cast<size_t>(v++)];
    row.count = v;
}

// The group answer: clock, the group's channels, clock again. -1 with the row
// filled, else decode's result for an answer that stores nothing.
int ScopeEngine::decodeGroupRow(ScopeSlaveGroup& g, int slave, std::span<const uint8_t> frame, int length,
                                DecodedRow& row) {
    // The three bytes before the data are not part of the total. A different size means the
    // entries cannot be told apart, so nothing is taken from the answer.
    if (length - 3 != g.totalBytes) {
        net_.countAnswerSizeError();
        report(slave, FrameAnswerSizeError, true);
        g.firstReply = true;
        return 1;
    }
    const uint8_t* p = frame.data() + 3;
    const int clockSize = g.entrySizes[0];
    const uint64_t first = scopeEngineLe(p, clockSize);
    p += clockSize;
    // e walks the list entries between the two clocks, while c skips channels that live on other
    // slaves.
    for (int c = 0, e = 1; c < ScopeEngineChannels && e < g.entries - 1; ++c) {
        if ((g.channelMask >> c & 1) == 0) continue;
        row.values[static_cast<size_t>(c)] = scopeEngineLe(p, g.entrySizes[static_cast<size_t>(e)]);
        p += g.entrySizes[static_cast<size_t>(e)];
        ++e;
        ++row.count;
    }
    const uint64_t second = scopeEngineLe(p, clockSize);
    // The clock ticked during the read, so the values may come from different samples. lastStamp
    // is left alone, and the next step is measured from the last good row.
    if (first != second) {
        mismatches_.fetch_add(1);
        g.firstReply = true;
        return 0;
    }
    // lastStamp is kept in scaled units, so it is divided back to compare raw clocks. With divisor
    // 4 and last stamp 400, a new clock of 102 is 2 ticks past 100: the step is 8 and the stamp
    // 408.
    const int64_t lastClock = g.lastStamp / g.rateDivisor;
    row.step = scopeEngineClockStep(first, static_cast<uint64_t>(lastClock), clockSize) * g.rateDivisor;
    g.lastStamp = static_cast<int64_t>(first) * g.rateDivisor;
    return -1;
}

bool ScopeEngine::timeStep(ScopeSlaveGroup& g, int slave, int64_t step) {
    // A step of 0 is the same sample read again and is not stored. A negative one means that the
    // clock went back, so the trace drawn so far no longer fits and is cleared.
    if (step <= 0) {
        noAdvance_.fetch_add(1);
        if (!simulinkBase_) {
            if (step < 0) {
                // Before the first answer the last stamp is no real reading, so a step back from
                // it means nothing.
                if (!g.firstReply)
                    g.firstReply = true;
                else
                    host_.postToScope(ScopeMsgClear, 0, 0);
            }
        } else if (step < 0) {
            host_.postToScope(ScopeMsgClear, 0, 0);
            requestRedraw(g, slave, host_.nowMs());
        }
        return false;
    }
    // A gap of more than half a second breaks the trace. On the first answer it merely reflects
    // the arbitrary start value, so nothing is cleared or reported then.
    if (step > halfSecond_) {
        if (g.firstReply) {
            host_.postToScope(ScopeMsgClear, 0, 0);
            report(slave, ScopeErrTimeOut, false);
        }
        g.firstReply = true;
        return false;
    }
    return true;
}

void ScopeEngine::storeRow(ScopeSlaveGroup& g, int slave, const uint64_t* values, int64_t stamp) {
    // Held for the whole row, so that clearRing cannot reset the write index between the values
    // and the commit.
    std::lock_guard r(ring_.lock());
    for (int c = 0; c < rtCount_; ++c) {
        double v = 0.0;
        if (rt_[static_cast<size_t>(c)].valid && rt_[static_cast<size_t>(c)].slave == slave) {
            const ChannelRt& ch = rt_[static_cast<size_t>(c)];
            // The 32-bit mask is sign-extended: the full mask 0xFFFFFFFF passes all 64 bits of a
            // wide value, while 0xFF passes the low eight.
            uint64_t raw =
                values[c] & static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ch.mask)));
            if (ch.typeCode == XnrStateKind) raw = raw >> ch.bitNumber & 1;
            v = scopeSampleValue(raw, ch.typeCode);
        }
        // Channels of other slaves get 0.0 in this row; the mask committed with it tells which
        // values are real.
        ring_.setValue(c, v);
    }
    // Just the low 16 bits of the stamp are stored: 70000 becomes 4464.
    ring_.commitRow(static_cast<uint16_t>(stamp & 0xFFFF), g.channelMask);
    rowsStored_.fetch_add(1, std::memory_order_relaxed);
}

void ScopeEngine::requestRedraw(ScopeSlaveGroup& g, int slave, int64_t now) {
    if (running_.load() && g.everRedrawn && now - g.lastStatusTick < ScopeRedrawPeriodMs) return;
    const int count = rtCount_;
    uint8_t panes = 0;
    for (int c = 0; c < count; ++c) {
        const bool mine = rt_[static_cast<size_t>(c)].valid && rt_[static_cast<size_t>(c)].slave == slave;
        const int cs = rt_[static_cast<size_t>(c)].slave;
        // In one-pane display a channel that no slave feeds would get no redraw request of its
        // own, so the slave at hand asks for it too.
        const bool orphan =
            onePane_.load() && (!rt_[static_cast<size_t>(c)].valid || cs < 0 || cs >= ScopeEngineSlaves ||
                                groups_[static_cast<size_t>(cs)].channelMask == 0);
        if (mine || orphan) panes |= static_cast<uint8_t>(1u << c);
    }
    // If one of the panes still has a redraw waiting, the whole request is dropped. The tick is
    // not touched, so the next row can try again at once.
    for (int c = 0; c < count; ++c)
        if ((panes >> c & 1) != 0 && panePending_[static_cast<size_t>(c)].load()) return;
    g.everRedrawn = true;
    g.lastStatusTick = now;
    bool first = true;
    for (int c = 0; c < count; ++c) {
        if ((panes >> c & 1) == 0) continue;
        const bool mine = rt_[static_cast<size_t>(c)].slave == slave && rt_[static_cast<size_t>(c)].valid;
        panePending_[static_cast<size_t>(c)].store(true);
        // Marks the first pane that belongs to this slave with 1; further panes and orphans get 0.
        const uintptr_t w = mine && first ? 1 : 0;
        if (mine) first = false;
        // A message that was not posted will not be handled, so the flag is taken back; otherwise
        // it would block later redraws.
        if (!host_.postToPane(c, ScopeMsgRedraw, w)) panePending_[static_cast<size_t>(c)].store(false);
    }
}

void ScopeEngine::afterStore(ScopeSlaveGroup& g, int slave, const uint64_t* values, uint8_t slaveByte, int) {
    const int64_t now = host_.nowMs();
    requestRedraw(g, slave, now);
    // Sends the elapsed milliseconds with the number of values from all slaves, enough for a rate:
    // 2000 values in 1000 ms are 2000 per second. Both then start afresh.
    if (now - lastRateTick_ > ScopeRatePeriodMs) {
        host_.postToScope(ScopeMsgRate, static_cast<uintptr_t>(now - lastRateTick_),
                          static_cast<intptr_t>(valuesReceived_));
        valuesReceived_ = 0;
        lastRateTick_ = now;
    }
    // The labels have a period of their own for each slave, independent of the redraws, so the
    // numbers stay readable.
    if (g.everLabelled && now - g.lastLabelTick <= ScopeLabelPeriodMs) return;
    g.everLabelled = true;
    g.lastLabelTick = now;
    const uint32_t colour = COMHAND::portColor(slaveByte >> 4);
    for (int c = 0; c < rtCount_; ++c) {
        const ChannelRt& ch = rt_[static_cast<size_t>(c)];
        if (!shown_[static_cast<size_t>(c)].load()) continue;
        if (!rt_[static_cast<size_t>(c)].valid) {
            host_.setValueText(c, {}, ScopeRed);
            continue;
        }
        // Labels of another slave's channels wait for that slave's own answer, since this row has
        // no values for them.
        if (rt_[static_cast<size_t>(c)].slave != slave) continue;
        // Masked and shifted as in storeRow, so the label agrees with the trace.
        uint64_t raw = values[c] & static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ch.mask)));
        if (ch.typeCode == XnrStateKind) raw = raw >> ch.bitNumber & 1;
        host_.setValueText(c, scopeValueText(raw, ch.typeCode), colour);
    }
}

// A text of 19 characters stays whole, while one of 20 becomes its first 19 and "...", 22 in all.
std::string scopeLabelErrorText(const std::string& text) {
    if (text.size() <= scopeEngineLabelCut) return text;
    std::string cut(text, 0, scopeEngineLabelCut);
    cut.append("...");
    return cut;
}
