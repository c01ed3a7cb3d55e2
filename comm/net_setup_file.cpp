#include "comm/net_setup_file.h"

#include <algorithm>
#include <cstring>

namespace {

void netSetupPutText(std::vector<uint8_t>& out, const std::string& text) {
    const size_t at = out.size();
    out.resize(at + NetSetupTextBytes, 0);
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), NetSetupTextBytes - 1));
}

std::string netSetupText(std::span<const uint8_t> field) {
    const auto* p = reinterpret_cast<const char*>(field.data());
    // The field keeps its terminator: at most 119 characters.
    return {p, strnlen(p, field.size() - 1)};
}

void netSetupPut32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

int32_t netSetupGet32(std::span<const uint8_t> d, size_t at) {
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
                        NetSetupState& state) {
    if (bytes.size() < 8) return;
    state.left = std::clamp(netSetupGet32(bytes, 0), 0, std::max(screenWidth - NetSetupEdgeMargin, 0));
    state.top = std::clamp(netSetupGet32(bytes, 4), 0, std::max(screenHeight - NetSetupEdgeMargin, 0));
    state.havePosition = true;
    if (bytes.size() < 12) return;
    const int32_t n = netSetupGet32(bytes, 8);
    size_t at = 12;
    if (n > 0 && n <= NetSetupHistoryMax) {
        state.history.clear();
        for (int i = 0; i < n && at + NetSetupTextBytes <= bytes.size(); ++i, at += NetSetupTextBytes)
            state.history.push_back(netSetupText(bytes.subspan(at, NetSetupTextBytes)));
        if (state.history.size() < static_cast<size_t>(n)) return;
    }
    if (at + NetSetupTextBytes > bytes.size()) return;
    state.port = netSetupText(bytes.subspan(at, NetSetupTextBytes));
    state.havePort = true;
}
