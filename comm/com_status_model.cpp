/*
 * Turns link settings and error counters into what a status display draws: label sets per link
 * type, row positions, colours and value texts. A status kind is mapped to a row by its place in
 * one table, and that row number gives both the label index and the y position. Settings values
 * are placed by looking up their row's serial label, whichever label set is on show. The functions
 * work only on their arguments and constant tables; ComStatusPostGate holds the only changing
 * state, atomic flags that limit repeated posts.
 */
#include "comm/com_status_model.h"

#include <cstdio>
#include <cstring>

#include "comm/comm_constants.h"
#include "comm/connection_text.h"

namespace {

// The kinds counted in the 20 counter rows, in row order.
constexpr int ComStatusRowKinds[ComStatusCounterRows] = {
    StatOverrun,    StatParity,      StatInputOverflow, StatFraming,      StatDevice,
    StatOutputFull, StatShortRead,   StatChecksum,      StatNoAnswer,     StatRelaySequence,
    StatRelayError, StatStartByte,   StatRingFull,      StatCallFailure,  StatBreak,
    StatAnswerSize, StatLostMessage, StatLostPush,      StatWriteTimeout, StatInvalidLength};

// In all four label sets, indexes 0 to 19 run parallel to ComStatusRowKinds, so moving a kind
// there means moving its label in each set. Indexes 20 to 22 belong to settings rows, which is why
// "Parity:" occurs twice here: at 1 as an error counter and at 22 as a setting. A label starting
// with '-' also has a meaning to comStatusCounterLook, which hides a zero in such a row.
const std::array<const char*, ComStatusLabelCount> ComStatusSerialLabels = {
    "Over run:",      "Parity:",         "Rx over:",       "Frame:",     "Io err:",     "Tx full:",
    "Data miss:",     "Csum err:",       "No ans:",        "Netsync:",   "Err Remote:", "Start err:",
    "Fifo ovf:",      "Com drv err:",    "brk_err:",       "Size err:",  "Resend prl:", "Resend st:",
    "Write timeout:", "Length invalid:", "RS232 Port id:", "Baud Rate:", "Parity:"};
const std::array<const char*, ComStatusLabelCount> ComStatusCanLabels = {
    "SW Over run:", "HW Over run:", "CAN err:", "CAN Frm err:", "CAN txerr:",  "CAN rxerr:",
    "---",          "Csum err:",    "No ans:",  "Netsync:",     "Err Remote:", "Start err:",
    "Fifo ovf:",    "---",          "---",      "Size err:",    "Resend prl:", "Resend st:",
    "---",          "---",          "---",      "Baud Rate:",   "---"};
const std::array<const char*, ComStatusLabelCount> ComStatusEtherCatLabels = {
    "Slave err",   "Msg broken:", "---",         "---",        "---",       "---", "---", "Csum err:",
    "No ans:",     "Netsync:",    "Err Remote:", "Start err:", "Fifo ovf:", "---", "---", "Size err:",
    "Resend prl:", "Resend st:",  "Msg ignore:", "---",        "",          "",    ""};
const std::array<const char*, ComStatusLabelCount> ComStatusEthernetLabels = {
    "---",         "---",       "---",     "---",       "---",         "---",
    "---",         "Csum err:", "No ans:", "Netsync:",  "Err Remote:", "Start err:",
    "Fifo ovf:",   "---",       "---",     "Size err:", "Resend prl:", "Resend st:",
    "Msg ignore:", "---",       "IP:",     "IP port:",  "No delay:"};

// The format must hold exactly one conversion for a long. Text beyond 63 characters is cut off,
// not overrun.
std::string comStatusFormat(const char* format, long value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

ComStatusLabelSet comStatusLabelSet(int32_t mode, bool remoteRelay) {
    // The relay is tested before the mode, so a record in CAN mode still gets the Ethernet labels
    // while a remote relay is open.
    if (remoteRelay || mode == ModeEthernet) return ComStatusLabelSet::Ethernet;
    if (mode == ModeCan) return ComStatusLabelSet::Can;
    if (mode == ModeEtherCat) return ComStatusLabelSet::EtherCat;
    return ComStatusLabelSet::Serial;
}

const std::array<const char*, ComStatusLabelCount>& comStatusLabels(ComStatusLabelSet set) {
    switch (set) {
    case ComStatusLabelSet::Can:
        return ComStatusCanLabels;
    case ComStatusLabelSet::EtherCat:
        return ComStatusEtherCatLabels;
    case ComStatusLabelSet::Ethernet:
        return ComStatusEthernetLabels;
    default:
        return ComStatusSerialLabels;
    }
}

const std::vector<ComStatusRow>& comStatusFixedRows() {
    // Built once, on the first call; later calls return the same vector, so callers may keep the
    // reference.
    static const std::vector<ComStatusRow> rows = {
        {"Communication setting", -2, ComStatusGrey},
        {"Mode:", 12, ComStatusBlack},
        {"RS232 Port id:", 24, ComStatusBlack},
        {"Baud Rate:", 36, ComStatusBlack},
        {"Parity:", 48, ComStatusBlack},
        {"Time Out:", 60, ComStatusBlack},
        {"Time lock:", 72, ComStatusBlack},
        {"Try Again:", 84, ComStatusBlack},
        {"Msg Scan:", 96, ComStatusBlack},
        {"Local en:", 108, ComStatusBlack},
        {"Status:", 120, ComStatusBlack},
        {"Communication errors", 139, ComStatusGrey},
        {"Environment errors", 400, ComStatusGrey},
        {"DB errors:", ComStatusDbErrorsY, ComStatusBlack},
        {"VER errors:", ComStatusVerErrorsY, ComStatusBlack},
        {"PIPE Level:", ComStatusPipeY, ComStatusGrey},
    };
    return rows;
}

// Matches the whole label, case and colon included. The limit of 139, the y of the "Communication
// errors" heading, keeps the search to the settings block: "Baud Rate:" gives 36, while "DB
// errors:" gives -1 although it is in the table.
int comStatusSettingsRowY(const char* serialLabel) {
    for (const ComStatusRow& r : comStatusFixedRows())
        if (std::strcmp(r.label, serialLabel) == 0 && r.y < 139) return r.y;
    return -1;
}

int comStatusCounterRow(int kind) {
    for (int r = 0; r < ComStatusCounterRows; ++r)
        if (ComStatusRowKinds[r] == kind) return r;
    return -1;
}

// The inverse of comStatusCounterRow. A row outside the table gives 0, which COMHAND::countStatus
// does not count as a kind.
int comStatusRowKind(int row) {
    return row >= 0 && row < ComStatusCounterRows ? ComStatusRowKinds[row] : 0;
}

int comStatusCounterY(int kind) {
    // These two kinds have no place in the row table, so they must be caught before the lookup,
    // which would give -1 for them.
    if (kind == StatDbErrors) return ComStatusDbErrorsY;
    if (kind == StatVerifyErrors) return ComStatusVerErrorsY;
    const int row = comStatusCounterRow(kind);
    // Row 0 is at 153 and row 1 at 165; the last, row 19, is at 153 + 12 * 19 = 381, still above
    // the "Environment errors" heading at 400.
    return row < 0 ? -1 : ComStatusFirstCounterY + ComStatusRowStep * row;
}

ComCounterLook comStatusCounterLook(int kind, uint32_t value, int32_t mode, bool remoteRelay,
                                    const char* label) {
    ComCounterLook look;
    if (value == 0) {
        // Only a zero can be hidden: a nonzero count is drawn even in a "---" row, so an
        // unexpected error still shows. A null label counts as a normal row.
        look.drawn = label == nullptr || label[0] != '-';
        return look;
    }
    // Red is the default for a nonzero count; the tests below may replace it with orange, so they
    // have to come after it.
    look.colour = ComStatusRed;
    if (kind == StatLostMessage || kind == StatLostPush) look.colour = ComStatusOrange;
    if (kind == StatWriteTimeout && (mode == ModeEthernet || mode == ModeEtherCat || remoteRelay))
        look.colour = ComStatusOrange;
    return look;
}

namespace {

// With the remote relay the link's own values are the other side's.
uint32_t comStatusValueColour(const ComStatusFacts& facts, uint32_t colour) {
    return facts.remoteRelay ? ComStatusRemoteGrey : colour;
}

// The "Status:" and "Mode:" rows.
void comStatusStateTexts(const ComSetupRecord& r, const ComStatusFacts& facts,
                         std::vector<ComStatusText>& out) {
    // A closed port is reported first, whatever the relay and communication flags say. With the
    // port open, relay and communication both on give "Net ON ".
    if (!facts.portOpen) {
        out.push_back({comStatusSettingsRowY("Status:"), "NA      ", ComStatusRed});
    } else {
        std::string status = facts.remoteRelay ? "Net " : "";
        status += facts.commOn ? "ON " : "OFF ";
        out.push_back({comStatusSettingsRowY("Status:"), status, ComStatusDarkBlue});
    }

    std::string mode;
    // The relay hides the record's own mode here too; only Ethernet without a relay adds the
    // protocol name after a dash.
    if (facts.remoteRelay) {
        mode = "Remote";
    } else if (r.mode == ModeEthernet) {
        mode = std::string(comModeName(r.mode)) + "-" + comProtocolName(r.protocol) + " ";
    } else {
        mode = comModeName(r.mode);
    }
    out.push_back({comStatusSettingsRowY("Mode:"), mode, ComStatusBlack});
}

// The medium's own rows (port, rate, parity or their Ethernet meanings).
void comStatusMediumTexts(const ComSetupRecord& r, const ComStatusFacts& facts,
                          std::vector<ComStatusText>& out) {
    const uint32_t colour = comStatusValueColour(facts, ComStatusDarkBlue);
    const int portY = comStatusSettingsRowY("RS232 Port id:");
    const int baudY = comStatusSettingsRowY("Baud Rate:");
    const int parityY = comStatusSettingsRowY("Parity:");
    // Modes without a case add no text, and CAN fills only the baud rate row, so callers can't
    // count on a fixed number of entries.
    switch (r.mode) {
    case ModeRs485:
    case ModeRs232: {
        out.push_back({portY, comStatusFormat("%ld        ", r.comPort), colour});
        out.push_back({baudY, comStatusFormat("%ld     ", baudRateOf(r.baudIndex)), colour});
        // 1 is odd and 2 is none; every other value shows as even.
        const char* parity = r.parity == 1 ? "Odd     " : r.parity == 2 ? "None    " : "Even    ";
        out.push_back({parityY, parity, colour});
        break;
    }
    case ModeEthernet:
        // The length is bounded by the field size, so an address that fills the field without a
        // terminating zero is not read past its end.
        out.push_back({portY, std::string(r.ipAddress, strnlen(r.ipAddress, ComIpAddressSize)), colour});
        out.push_back({baudY, comStatusFormat("%ld", r.ipPort), colour});
        out.push_back({parityY, r.tcpNoDelay != 0 ? "Yes" : "No", colour});
        break;
    case ModeCan:
        out.push_back({baudY, comCanBitRateName(r.canBitRate), colour});
        break;
    default:
        break;
    }
}

} // namespace

std::vector<ComStatusText> comStatusSettingsTexts(const ComSetupRecord& r, const ComStatusFacts& facts) {
    std::vector<ComStatusText> out;
    const auto value = [&](uint32_t colour) { return comStatusValueColour(facts, colour); };
    comStatusStateTexts(r, facts, out);
    comStatusMediumTexts(r, facts, out);
    // With a write thread the row shows two times, answer then write: 500 and 200 give "500 /
    // 200". Without one, only the answer time is shown, in the darker blue.
    if (facts.writeThread) {
        char text[64];
        std::snprintf(text, sizeof text, "%d / %ld      ", static_cast<int>(r.answerTimeoutMs),
                      static_cast<long>(r.writeTimeoutMs));
        out.push_back({comStatusSettingsRowY("Time Out:"), text, value(ComStatusBrightBlue)});
    } else {
        out.push_back({comStatusSettingsRowY("Time Out:"),
                       comStatusFormat("%ld          ", r.answerTimeoutMs), value(ComStatusDarkBlue)});
    }
    out.push_back({comStatusSettingsRowY("Time lock:"), comStatusFormat("%ld     ", r.timeLockMs),
                   value(ComStatusDarkBlue)});
    out.push_back({comStatusSettingsRowY("Try Again:"), comStatusFormat("%ld     ", r.tryAgain),
                   value(ComStatusDarkBlue)});
    out.push_back(
        {comStatusSettingsRowY("Msg Scan:"), r.messageScan != 0 ? "Yes" : "No ", value(ComStatusDarkBlue)});
    out.push_back(
        {comStatusSettingsRowY("Local en:"), r.localEnabled != 0 ? "Yes" : "No ", value(ComStatusDarkBlue)});
    return out;
}

// ---- once-flags ---------------------------------------------------------------------------------

std::atomic<bool>* ComStatusPostGate::flagOf(uint32_t message, intptr_t parameter) {
    // A null result means the message has no flag: claim then lets it through and release does
    // nothing.
    switch (message) {
    case MsgStatusKind:
        // The parameter is used as an array index, so it is checked first; 0 to 44 are valid.
        if (parameter < 0 || parameter >= ComStatusOnceFlags) return nullptr;
        return &kinds_[static_cast<size_t>(parameter)];
    case MsgQueueLevel:
        return &queue_;
    case MsgStatusSettings:
        return &settings_;
    default:
        return nullptr;
    }
}

bool ComStatusPostGate::claim(uint32_t message, intptr_t parameter) {
    std::atomic<bool>* flag = flagOf(message, parameter);
    // The exchange sets the flag and returns its old value in one step, so of several threads
    // claiming at once just one gets true. The others get false until release, and must not post.
    return flag == nullptr || !flag->exchange(true);
}

void ComStatusPostGate::release(uint32_t message, intptr_t parameter) {
    // A handler that releases before reading the counter misses nothing: a count arriving after
    // the release can claim and post again. Released after the read, a count in between would have
    // its post refused.
    if (std::atomic<bool>* flag = flagOf(message, parameter)) flag->store(false);
}

void ComStatusPostGate::clearAll() {
    // The flags are cleared one at a time, not as a unit, so another thread may claim one while
    // the loop still runs.
    for (auto& f : kinds_)
        f.store(false);
    queue_.store(false);
    settings_.store(false);
}
