/*
 * Translates between a setup record and the texts, ticks and list rows of its window, in both
 * directions. comSetupEditsOf and comSetupChecksOf fill the window; comSetupReadFields takes the
 * same two structures back, corrects what was typed and writes the record. Mode, COM port, parity
 * and protocol are not written there, and a picked rate goes through comSetupPickBps. The record's
 * mode decides the rate list and, with the relay and form flags, which controls are usable.
 */
#include "comm/com_setup_form.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string setupFormDecimal(long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

// The cast shows a negative value as its 32 bits: 0x120 gives "00000120" and -1 gives "ffffffff".
std::string setupFormHex(int32_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
    return text;
}

// A leading (blank-skipped) number of the text, as sscanf would read it;
// false when there is none or it does not fit in a long.
bool setupFormReadLong(const std::string& text, int base, long& out) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s == '\0') return false;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old ERANGE would reject a good number.
    errno = 0;
    const long v = std::strtol(s, &end, base);
    // Only a missing number fails; text behind one is ignored, so "150 ms" reads as 150.
    if (end == s || errno == ERANGE) return false;
    out = v;
    return true;
}

// A decimal edit that is corrected after reading: no number reads as 0.
long setupFormCorrected(const std::string& text) {
    long v = 0;
    if (!setupFormReadLong(text, 10, v)) return 0;
    return v;
}

// Where long has 64 bits, 3000000000 becomes 2147483647 instead of wrapping to a negative time.
int32_t setupFormClamp32(long v) {
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

} // namespace

ComSetupEdits comSetupEditsOf(const ComSetupRecord& r) {
    ComSetupEdits e;
    e.timeOut = setupFormDecimal(r.answerTimeoutMs);
    e.lockTime = setupFormDecimal(r.timeLockMs);
    e.tryAgain = setupFormDecimal(r.tryAgain);
    e.wrTimeOut = setupFormDecimal(r.writeTimeoutMs);
    e.scanRate = setupFormDecimal(r.canPacing);
    e.ipPort = setupFormDecimal(r.ipPort);
    // The field holds the port's 16 bits: ports above 32767 show as they were typed.
    e.localPort = setupFormDecimal(static_cast<uint16_t>(r.localPort));
    e.canTxId = setupFormHex(r.canRequestId);
    e.canRxId = setupFormHex(r.canAnswerId);
    e.ipAddress.assign(r.ipAddress, strnlen(r.ipAddress, ComIpAddressSize));
    return e;
}

// Any flag value but 0 shows as ticked, and any id format but 2 as extended. Reading back writes
// plain 1 or 0 and 2 or 4, so a record holding 5 in a flag changes even when the user edits
// nothing.
ComSetupChecks comSetupChecksOf(const ComSetupRecord& r) {
    ComSetupChecks c;
    c.writeThread = r.writeThread != 0;
    c.standardCanId = r.canIdFormat == 2;
    c.noDelay = r.tcpNoDelay != 0;
    c.showMessageWindow = r.showTerminal != 0;
    c.commEnabled = r.commEnabled != 0;
    c.localEnabled = r.localEnabled != 0;
    c.acceptMessages = r.messageScan != 0;
    c.acceptParams = r.messageParams != 0;
    c.syncProtection = r.syncProtection != 0;
    c.recoverState = r.stateRequest != 0;
    c.guiCommand = r.guiAlive != 0;
    return c;
}

void comSetupReadFields(const ComSetupEdits& e, const ComSetupChecks& c, ComSetupRecord& r) {
    long v = setupFormCorrected(e.tryAgain);
    // Out of range falls back to the default, not to the nearest limit: "200" gives 8, not 150.
    r.tryAgain = v < 1 || v > ComMaxTryAgain ? ComDefaultTryAgain : static_cast<int32_t>(v);
    v = setupFormCorrected(e.timeOut);
    r.answerTimeoutMs = v < 2 ? 1 : setupFormClamp32(v);
    v = setupFormCorrected(e.lockTime);
    r.timeLockMs = v < 1 ? 0 : setupFormClamp32(v);
    v = setupFormCorrected(e.wrTimeOut);
    r.writeTimeoutMs = v < 2 ? 1 : setupFormClamp32(v);
    r.writeThread = c.writeThread ? 1 : 0;
    // The cast keeps the low 32 bits, so with a 64-bit long "ffffffff" returns as -1, the value
    // setupFormHex shows that way.
    if (setupFormReadLong(e.canTxId, 16, v)) r.canRequestId = static_cast<int32_t>(static_cast<uint32_t>(v));
    if (setupFormReadLong(e.canRxId, 16, v)) r.canAnswerId = static_cast<int32_t>(static_cast<uint32_t>(v));
    r.canIdFormat = c.standardCanId ? 2 : 4;
    r.canPacing = static_cast<int32_t>(std::clamp<long>(setupFormCorrected(e.scanRate), 0, ComMaxScanRate));
    // Clearing first removes the tail of a longer old address; bytes left over would count as a
    // change in comSetupApplyEnabled and be saved.
    std::memset(r.ipAddress, 0, sizeof r.ipAddress);
    std::memcpy(r.ipAddress, e.ipAddress.data(), std::min(e.ipAddress.size(), ComSetupIpChars));
    if (setupFormReadLong(e.ipPort, 10, v)) r.ipPort = setupFormClamp32(v);
    // "40000" is stored as -25536, and comSetupEditsOf shows 40000 again through its uint16_t
    // cast.
    if (setupFormReadLong(e.localPort, 10, v) && v >= 0 && v <= 65535)
        r.localPort = static_cast<int16_t>(static_cast<uint16_t>(v));
    r.tcpNoDelay = c.noDelay ? 1 : 0;
    r.showTerminal = c.showMessageWindow ? 1 : 0;
    r.commEnabled = c.commEnabled ? 1 : 0;
    r.localEnabled = c.localEnabled ? 1 : 0;
    r.messageScan = c.acceptMessages ? 1 : 0;
    r.messageParams = c.acceptParams ? 1 : 0;
    r.syncProtection = c.syncProtection ? 1 : 0;
    r.stateRequest = c.recoverState ? 1 : 0;
    r.guiAlive = c.guiCommand ? 1 : 0;
}

// A row's position is the index the record stores, so comSetupPickBps takes the row as it is,
// without a range check. The rows must therefore come from the mode the record has when one is
// picked.
std::vector<std::string> comSetupBpsRows(int32_t mode) {
    std::vector<std::string> rows;
    if (mode == ModeCan) {
        for (int i = 0; i < ComSetupCanRates; ++i)
            rows.emplace_back(comCanBitRateName(i));
    } else {
        for (int i = 0; i < ComBaudCount; ++i)
            rows.push_back(setupFormDecimal(baudRateOf(i)));
    }
    return rows;
}

std::string comSetupBpsText(const ComSetupRecord& r) {
    if (r.mode == ModeCan) {
        const int32_t row =
            r.canBitRate >= 0 && r.canBitRate < ComSetupCanRates ? r.canBitRate : ComSetupCanFallbackRow;
        return comCanBitRateName(row);
    }
    // The range is checked here because baudRateOf has another fallback: index 20 shows 230400
    // from row 11, whereas baudRateOf(20) gives 115200.
    const int32_t row =
        r.baudIndex >= 0 && r.baudIndex < ComBaudCount ? r.baudIndex : ComSetupBaudFallbackRow;
    return setupFormDecimal(baudRateOf(row));
}

void comSetupPickBps(ComSetupRecord& r, int row) {
    if (r.mode == ModeCan)
        r.canBitRate = row;
    else
        r.baudIndex = row;
}

std::vector<std::string> comSetupPortRows(const std::vector<USSerInfo>& ports) {
    std::vector<std::string> rows;
    if (!ports.empty()) {
        for (const USSerInfo& p : ports)
            rows.push_back(p.name);
        return rows;
    }
    for (int i = 1; i <= ComSetupMaxPorts; ++i) {
        char text[24];
        std::snprintf(text, sizeof text, "COM%ld  ", static_cast<long>(i));
        rows.emplace_back(text);
    }
    return rows;
}

// `ports` must be the list comSetupPortRows was given, or the row means another port. With an
// empty list row 4 is port 5.
int32_t comSetupPortOfRow(const std::vector<USSerInfo>& ports, int row) {
    if (!ports.empty() && row >= 0 && row < static_cast<int>(ports.size()))
        return ports[static_cast<size_t>(row)].port;
    return row + 1;
}

std::string comSetupPortText(int32_t port, const std::vector<USSerInfo>& ports) {
    char text[40];
    std::snprintf(text, sizeof text, "COM%ld", static_cast<long>(port));
    std::string s = text;
    for (const USSerInfo& p : ports)
        if (p.port == port) {
            if (p.usb != 0) s += " USB";
            break;
        }
    return s;
}

// The order is that of the record's parity values. The list is built once and lives until exit, so
// the pointer comSetupParityName returns stays valid.
const std::vector<std::string>& comSetupParityRows() {
    static const std::vector<std::string> rows = {"Even", "Odd", "None"};
    return rows;
}

const char* comSetupParityName(int32_t row) {
    const auto& rows = comSetupParityRows();
    return row >= 0 && row < static_cast<int32_t>(rows.size()) ? rows[static_cast<size_t>(row)].c_str() : "";
}

const std::vector<std::string>& comSetupProtocolRows() {
    static const std::vector<std::string> rows = {"TCP", "UDP"};
    return rows;
}

ComSetupUsable comSetupUsable(const ComSetupRecord& r, bool relay, bool remoteForm) {
    ComSetupUsable u;
    const int32_t m = r.mode;
    // Both "shown" flags must be set before the remote form returns early below.
    u.canShown = m == ModeCan;
    u.rs232Shown = m == ModeRs232;
    if (remoteForm) {
        u.modeRadios = u.bps = u.serialFields = u.lockTime = u.canFormat = u.wrTimeOut = u.ethernet = true;
        u.messageWindow = u.connectButtons = u.etherCat = true;
        return u;
    }
    u.serialFields = !relay && (m == ModeRs485 || m == ModeRs232);
    // Relies on the numeric order of the modes, 0 to 2 here. CAN without a relay thus has its rate
    // list and format radios usable but not the serial fields.
    u.bps = !relay && m >= ModeRs485 && m <= ModeCan;
    u.modeRadios = !relay;
    u.lockTime = m != ModeEtherCat;
    u.canFormat = m == ModeCan && !relay;
    u.wrTimeOut = r.writeThread != 0;
    u.ethernet = m == ModeEthernet;
    u.messageWindow = m == ModeEthernet || m == ModeEtherCat || m == ModeUsb;
    u.connectButtons = m == ModeEthernet || m == ModeUsb;
    u.etherCat = m == ModeEtherCat;
    return u;
}

bool comSetupApplyEnabled(const ComSetupRecord& working, const ComSetupRecord& driverRecord,
                          const ComSetupLinkFacts& link, bool remoteForm) {
    if (remoteForm || link.linkClosed) return true;
    // Compares the 620 bytes a save would write, so bytes behind the end of the address text count
    // as well.
    if (encodeComSetup(working) != encodeComSetup(driverRecord)) return true;
    return working.mode == ModeEthernet && link.socketNotConnected;
}
