#include "scope/core/scope_settings.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/sys/raw_file.h"
#include "platform/sys/saved_geometry.h"

namespace {

constexpr size_t scopeSettingsCountAt = 96;
constexpr size_t scopeSettingsChannelStride = 104;
constexpr size_t scopeSettingsTimeAt = 832;
constexpr size_t scopeSettingsLayoutAt = 840;
constexpr size_t scopeSettingsRectAt = 844;
constexpr size_t scopeSettingsToolsAt = 1144;
constexpr size_t scopeSettingsMaxAt = 1188;
constexpr size_t scopeSettingsMinAt = 1252;
constexpr size_t scopeSettingsFixedAt = 1316;

// Where channel k's text starts and how many bytes its field holds.
size_t scopeSettingsTextAt(int k) {
    return k == 0 ? 0 : scopeSettingsChannelStride * static_cast<size_t>(k);
}
size_t scopeSettingsTextBytes(int k) {
    return k == 0 ? 96 : 100;
}
size_t scopeSettingsGeneralAt(int k) {
    return k == 0 ? 100 : scopeSettingsChannelStride * static_cast<size_t>(k) + 100;
}

template <class T> void scopeSettingsPut(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T> T scopeSettingsGet(std::span<const uint8_t> b, size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

} // namespace

std::vector<uint8_t> writeScopeSettings(const ScopeSettingsFile& s) {
    std::vector<uint8_t> b(ScopeSettingsBytes, 0);
    for (int k = 0; k < ScopeSettingsChannels; ++k) {
        const std::string& t = s.texts[static_cast<size_t>(k)];
        const size_t n = std::min(t.size(), scopeSettingsTextBytes(k) - 1);
        std::memcpy(b.data() + scopeSettingsTextAt(k), t.data(), n);
        scopeSettingsPut(b, scopeSettingsGeneralAt(k), s.general[static_cast<size_t>(k)]);
    }
    scopeSettingsPut(b, scopeSettingsCountAt, s.channelCount);
    scopeSettingsPut(b, scopeSettingsTimeAt, s.timeSpan);
    scopeSettingsPut(b, scopeSettingsLayoutAt, s.layoutMode);
    for (size_t i = 0; i < 4; ++i)
        scopeSettingsPut(b, scopeSettingsRectAt + 4 * i, s.floatRect[i]);
    for (size_t i = 0; i < ScopeSettingsTools; ++i)
        scopeSettingsPut(b, scopeSettingsToolsAt + 4 * i, s.tools[i]);
    for (size_t i = 0; i < ScopeSettingsChannels; ++i) {
        scopeSettingsPut(b, scopeSettingsMaxAt + 8 * i, s.maxima[i]);
        scopeSettingsPut(b, scopeSettingsMinAt + 8 * i, s.minima[i]);
        scopeSettingsPut(b, scopeSettingsFixedAt + 4 * i, s.fixed[i]);
    }
    return b;
}

bool readScopeSettings(std::span<const uint8_t> b, ScopeSettingsFile& out) {
    if (b.size() != ScopeSettingsBytes) return false;
    ScopeSettingsFile s;
    for (int k = 0; k < ScopeSettingsChannels; ++k) {
        // The field may come without its terminator: it ends at the field.
        const auto* p = reinterpret_cast<const char*>(b.data() + scopeSettingsTextAt(k));
        const size_t max = scopeSettingsTextBytes(k) - 1;
        s.texts[static_cast<size_t>(k)] = std::string(p, strnlen(p, max));
        s.general[static_cast<size_t>(k)] = scopeSettingsGet<uint32_t>(b, scopeSettingsGeneralAt(k));
    }
    const uint32_t count = scopeSettingsGet<uint32_t>(b, scopeSettingsCountAt);
    s.channelCount = count < 1 ? 1 : count > ScopeSettingsChannels ? 2 : count;
    s.timeSpan = scopeSettingsGet<double>(b, scopeSettingsTimeAt);
    s.layoutMode = std::clamp(scopeSettingsGet<int32_t>(b, scopeSettingsLayoutAt), 0,
                              static_cast<int32_t>(s.channelCount));
    const plat::SavedRect saved =
        plat::clampSavedRect({scopeSettingsGet<int32_t>(b, scopeSettingsRectAt),
                              scopeSettingsGet<int32_t>(b, scopeSettingsRectAt + 4),
                              scopeSettingsGet<int32_t>(b, scopeSettingsRectAt + 8),
                              scopeSettingsGet<int32_t>(b, scopeSettingsRectAt + 12)});
    auto& r = s.floatRect;
    r = {std::max(saved.left, 0), std::max(saved.top, 0), saved.right, saved.bottom};
    if (r[2] - r[0] < ScopeMinFloatWidth) r[2] = r[0] + ScopeMinFloatWidth;
    if (r[3] - r[1] < ScopeMinFloatHeight) r[3] = r[1] + ScopeMinFloatHeight;
    for (size_t i = 0; i < ScopeSettingsTools; ++i)
        s.tools[i] = scopeSettingsGet<uint32_t>(b, scopeSettingsToolsAt + 4 * i);
    s.tools[ScopeToolRecord] = 0;
    s.tools[ScopeToolExport] = 0;
    for (size_t i = 0; i < ScopeSettingsChannels; ++i) {
        s.maxima[i] = scopeSettingsGet<double>(b, scopeSettingsMaxAt + 8 * i);
        s.minima[i] = scopeSettingsGet<double>(b, scopeSettingsMinAt + 8 * i);
        s.fixed[i] = scopeSettingsGet<uint32_t>(b, scopeSettingsFixedAt + 4 * i);
    }
    out = s;
    return true;
}

bool loadScopeSettingsFile(const std::string& path, ScopeSettingsFile& out) {
    std::string bytes;
    if (!plat::readWholeFile(path, bytes, ScopeSettingsBytes)) return false;
    return readScopeSettings({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out);
}

bool saveScopeSettingsFile(const std::string& path, const ScopeSettingsFile& s) {
    const auto bytes = writeScopeSettings(s);
    return plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end()), plat::AtLink::ReplaceTarget);
}
