#include "scope/core/xy_settings.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/saved_geometry.h"
#include "scope/core/xy_scope_engine.h"
#include "toolkit/le_bytes.h"

namespace {

// Reads one 32-bit word at `at`; false when the bytes end first.
bool xySettingsWord(std::span<const uint8_t> bytes, size_t& at, int32_t& out) {
    if (at + 4 > bytes.size()) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                               static_cast<uint32_t>(bytes[at + 2]) << 16 |
                               static_cast<uint32_t>(bytes[at + 3]) << 24);
    at += 4;
    return true;
}

void xySettingsPut(std::vector<uint8_t>& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

} // namespace

void parseXyScopeSettings(std::span<const uint8_t> bytes, XyScopeSettings& out) {
    size_t at = 0;
    int32_t v = 0;
    if (!xySettingsWord(bytes, at, v)) return;
    out.bigPixels = v != 0 ? 1 : 0;
    if (!xySettingsWord(bytes, at, v)) return;
    if (v >= 0 && v < XyTrailEntries) out.trailEntry = v;
    if (!xySettingsWord(bytes, at, v)) return;
    out.points = v != 0 ? 1 : 0;
    if (!xySettingsWord(bytes, at, v)) return;
    out.slave = v >= 0 && v < XyScopeSlaveCount ? v : 0;
    out.rateDivider = xySettingsWord(bytes, at, v) && v >= 1 && v <= XyMaxRateDivider ? v : 1;
    if (at + XyScopeReservedBytes > bytes.size()) return;
    at += XyScopeReservedBytes;
    out.fieldsRead = 0;
    for (int i = 0; i < XyScopeFieldCount && at + XyScopeFieldBytes <= bytes.size(); ++i) {
        const char* p = reinterpret_cast<const char*>(bytes.data() + at);
        // A text without its terminator ends at the record's last byte.
        out.fields[static_cast<size_t>(i)].assign(p, strnlen(p, XyScopeFieldBytes - 1));
        at += XyScopeFieldBytes;
        ++out.fieldsRead;
    }
}

std::vector<uint8_t> xyScopeSettingsBytes(const XyScopeSettings& s) {
    std::vector<uint8_t> out;
    xySettingsPut(out, s.bigPixels);
    xySettingsPut(out, s.trailEntry);
    xySettingsPut(out, s.points);
    xySettingsPut(out, s.slave);
    xySettingsPut(out, s.rateDivider);
    out.insert(out.end(), XyScopeReservedBytes, 0);
    for (const std::string& f : s.fields) {
        const size_t n = std::min<size_t>(f.size(), XyScopeFieldBytes - 1);
        out.insert(out.end(), f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
        out.insert(out.end(), XyScopeFieldBytes - n, 0);
    }
    return out;
}

void parseXyPlainSettings(std::span<const uint8_t> bytes, XyPlainSettings& out) {
    size_t at = 0;
    std::array<int32_t, 4> r{};
    for (int32_t& v : r)
        if (!xySettingsWord(bytes, at, v)) return;
    // A rectangle no window could take keeps the default one.
    const plat::SavedRect c = plat::clampSavedRect({r[0], r[1], r[2], r[3]});
    const int32_t w = c.right - c.left, h = c.bottom - c.top;
    if (w > 0 && h > 0 && w <= 30000 && h <= 30000) out.floatRect = {c.left, c.top, c.right, c.bottom};
    int32_t o = 0;
    if (xySettingsWord(bytes, at, o)) out.orientation = std::clamp<int32_t>(o, 0, 7);
}

std::vector<uint8_t> xyPlainSettingsBytes(const XyPlainSettings& s) {
    std::vector<uint8_t> out;
    for (int32_t v : s.floatRect)
        xySettingsPut(out, v);
    xySettingsPut(out, s.orientation);
    return out;
}
