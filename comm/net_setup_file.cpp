/*
 * Turns the network setup dialog's state into bytes and back. Encoder and decoder share one layout
 * in which the port field follows the rows, so its offset depends on the row count. The decoder
 * works front to back and stops where the bytes end, leaving later fields of the caller's state
 * alone. Loading wraps it with the file read and the fault report.
 */
#include "comm/net_setup_file.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/raw_file.h"
#include "platform/sys/saved_geometry.h"
#include "toolkit/settings.h"

namespace {

void netSetupPutText(std::vector<uint8_t>& out, const std::string& text) {
    const size_t at = out.size();
    // Zero-filling first and copying at most 119 bytes keeps the last byte 0; a text of 130
    // characters is cut to 119.
    out.resize(at + NetSetupTextBytes, 0);
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), NetSetupTextBytes - 1));
}

// The field keeps its terminator: at most 119 characters. One without it,
// or with a control character (read as empty), is noted.
std::string netSetupText(std::span<const uint8_t> field, bool& bad) {
    return settingsFieldTextCut(field, bad);
}

void netSetupPut32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

int32_t netSetupGet32(std::span<const uint8_t> d, size_t at) {
    // The caller makes sure four bytes exist from `at`. Widening to unsigned first matters for a
    // top byte of 0x80 or more, which shifted by 24 would not fit an int.
    return static_cast<int32_t>(static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
                                (static_cast<uint32_t>(d[at + 2]) << 16) |
                                (static_cast<uint32_t>(d[at + 3]) << 24));
}

} // namespace

std::vector<uint8_t> encodeNetSetupFile(const NetSetupState& state) {
    std::vector<uint8_t> out;
    netSetupPut32(out, state.left);
    netSetupPut32(out, state.top);
    const int n = std::min(static_cast<int>(state.history.size()), NetSetupHistoryMax);
    netSetupPut32(out, n);
    for (int i = 0; i < n; ++i)
        netSetupPutText(out, state.history[static_cast<size_t>(i)]);
    netSetupPutText(out, state.port);
    return out;
}

void decodeNetSetupFile(std::span<const uint8_t> bytes, int screenWidth, int screenHeight,
                        NetSetupState& state, SettingsFaults* faults) {
    if (bytes.size() < 8) return;
    const int32_t left = netSetupGet32(bytes, 0), top = netSetupGet32(bytes, 4);
    // A position beyond any desktop was written by no dialog.
    if (plat::clampSavedCoord(left) != left || plat::clampSavedCoord(top) != top)
        noteSettingsFault(faults, "window position");
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. At
    // width 1920 a left of 3000 becomes 1820.
    state.left = std::clamp(left, 0, std::max(screenWidth - NetSetupEdgeMargin, 0));
    state.top = std::clamp(top, 0, std::max(screenHeight - NetSetupEdgeMargin, 0));
    state.havePosition = true;
    if (bytes.size() < 12) return;
    const int32_t n = netSetupGet32(bytes, 8);
    // With a count of 0 or out of range no rows are read and the port is taken from here; 2 rows
    // put it at 252.
    size_t at = 12;
    bool bad = false;
    if (n < 0 || n > NetSetupHistoryMax) noteSettingsFault(faults, "address count");
    if (n > 0 && n <= NetSetupHistoryMax) {
        state.history.clear();
        for (int i = 0; i < n && at + NetSetupTextBytes <= bytes.size(); ++i, at += NetSetupTextBytes)
            state.history.push_back(netSetupText(bytes.subspan(at, NetSetupTextBytes), bad));
        if (bad) noteSettingsFault(faults, "address");
        if (state.history.size() < static_cast<size_t>(n)) return;
    }
    if (at + NetSetupTextBytes > bytes.size()) return;
    // Cleared so that a bad address is not noted again as a bad port.
    bad = false;
    state.port = netSetupText(bytes.subspan(at, NetSetupTextBytes), bad);
    if (bad) noteSettingsFault(faults, "port");
    state.havePort = true;
}

bool loadNetSetupFile(int screenWidth, int screenHeight, NetSetupState& state) {
    plat::RawFile f = openSettingsFileForRead(NetSetupFileName);
    if (!f.valid()) return false;
    std::vector<uint8_t> bytes(12 + (NetSetupHistoryMax + 1) * NetSetupTextBytes);
    const long long n = f.read(bytes.data(), bytes.size());
    // A failed or empty read leaves no bytes: the decoder then changes nothing, yet the result is
    // still true.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    SettingsFaults faults;
    decodeNetSetupFile(bytes, screenWidth, screenHeight, state, &faults);
    reportSettingsFaults(settingsFilePath(NetSetupFileName), faults);
    return true;
}
