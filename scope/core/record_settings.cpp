#include "scope/core/record_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/le_bytes.h"

namespace {

void recSetPut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void recSetPutText(uint8_t* field, size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::string recSetText(const uint8_t* field, size_t width) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, width));
    const size_t len = end != nullptr ? static_cast<size_t>(end - field) : width - 1;
    return std::string(reinterpret_cast<const char*>(field), len);
}

} // namespace

void encodeRecWinSettings(const RecWinSettings& s, uint8_t* out) {
    std::memset(out, 0, RecWinSettingsBytes);
    recSetPut32(out, static_cast<uint32_t>(s.samples));
    recSetPut32(out + 4, static_cast<uint32_t>(s.rate));
    out[8] = s.circular ? 1 : 0;
    out[9] = s.stopEvent ? 1 : 0;
    out[10] = s.startEvent ? 1 : 0;
    recSetPutText(out + 11, RecConditionField, s.stopLine);
    recSetPutText(out + 111, RecConditionField, s.startLine);
}

RecWinSettings decodeRecWinSettings(const uint8_t* in) {
    RecWinSettings s;
    s.samples = std::max(static_cast<int32_t>(loadU32(in)), static_cast<int32_t>(RecMinSamples));
    s.rate = std::max(static_cast<int32_t>(loadU32(in + 4)), int32_t{1});
    s.circular = in[8] != 0;
    s.stopEvent = in[9] != 0;
    s.startEvent = in[10] != 0;
    s.stopLine = recSetText(in + 11, RecConditionField);
    s.startLine = recSetText(in + 111, RecConditionField);
    return s;
}

std::array<uint8_t, RecWinFileBytes> encodeRecWinFile(const RecWinFile& f) {
    std::array<uint8_t, RecWinFileBytes> out{};
    std::memcpy(out.data(), f.placement.data(), RecPlacementBytes);
    encodeRecWinSettings(f.settings, out.data() + RecPlacementBytes);
    uint8_t* names = out.data() + RecPlacementBytes + RecWinSettingsBytes;
    for (size_t i = 0; i < f.names.size(); ++i)
        recSetPutText(names + i * RecVarNameField, RecVarNameField, f.names[i]);
    recSetPut32(out.data() + RecWinFileBytes - 4, static_cast<uint32_t>(f.slave));
    return out;
}

RecWinFile decodeRecWinFile(std::span<const uint8_t> bytes) {
    // A short file is read as far as it goes over a zeroed record whose
    // settings part holds the defaults.
    std::array<uint8_t, RecWinFileBytes> full{};
    encodeRecWinSettings(RecWinSettings{}, full.data() + RecPlacementBytes);
    std::memcpy(full.data(), bytes.data(), std::min(bytes.size(), full.size()));
    RecWinFile f;
    std::memcpy(f.placement.data(), full.data(), RecPlacementBytes);
    f.settings = decodeRecWinSettings(full.data() + RecPlacementBytes);
    const uint8_t* names = full.data() + RecPlacementBytes + RecWinSettingsBytes;
    for (size_t i = 0; i < f.names.size(); ++i)
        f.names[i] = recSetText(names + i * RecVarNameField, RecVarNameField);
    const auto slave = static_cast<int32_t>(loadU32(full.data() + RecWinFileBytes - 4));
    f.slave = slave >= 0 && slave <= 31 ? slave : 0;
    return f;
}

std::array<uint8_t, RecTabFileBytes> encodeRecTabFile(const RecTabFile& f) {
    std::array<uint8_t, RecTabFileBytes> out{};
    std::memcpy(out.data(), f.placement.data(), RecPlacementBytes);
    recSetPut32(out.data() + 44, static_cast<uint32_t>(f.tabs));
    recSetPut32(out.data() + 48, static_cast<uint32_t>(f.current));
    for (size_t i = 0; i < 8; ++i)
        recSetPut32(out.data() + 52 + 4 * i, static_cast<uint32_t>(f.sessions[i]));
    return out;
}

RecTabFile decodeRecTabFile(std::span<const uint8_t> bytes) {
    std::array<uint8_t, RecTabFileBytes> full{};
    std::memcpy(full.data(), bytes.data(), std::min(bytes.size(), full.size()));
    RecTabFile f;
    std::memcpy(f.placement.data(), full.data(), RecPlacementBytes);
    const auto tabs = static_cast<int32_t>(loadU32(full.data() + 44));
    const auto current = static_cast<int32_t>(loadU32(full.data() + 48));
    int32_t kept = 0;
    for (int32_t i = 0; i < std::clamp(tabs, 0, 8); ++i) {
        const auto s = static_cast<int32_t>(loadU32(full.data() + 52 + 4 * static_cast<size_t>(i)));
        if (s >= 0 && s <= 7) f.sessions[static_cast<size_t>(kept++)] = s;
    }
    f.tabs = kept;
    f.current = kept == 0 ? 0 : std::clamp(current, 0, kept - 1);
    return f;
}

std::string recWinSettingsFileName(int session) {
    char name[32];
    std::snprintf(name, sizeof name, RecWinSettingsFormat, static_cast<long>(session));
    return name;
}
