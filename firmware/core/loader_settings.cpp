#include "firmware/core/loader_settings.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/raw_file.h"

namespace {

int32_t loaderSettingsI32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

void loaderSettingsPutI32(std::string& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

} // namespace

bool parseLoaderSettings(std::string_view bytes, LoaderSettings& out) {
    out = LoaderSettings{};
    if (bytes.size() < LoaderPlacementBytes) return false;
    std::memcpy(out.placement.data(), bytes.data(), LoaderPlacementBytes);
    out.hasPlacement = true;
    if (bytes.size() < LoaderPlacementBytes + 4) return true;
    out.slave = std::clamp(loaderSettingsI32(bytes, LoaderPlacementBytes), 0, 31);
    if (bytes.size() < LoaderSettingsHeadBytes) return true;
    const int32_t n = loaderSettingsI32(bytes, LoaderPlacementBytes + 4);
    if (n < 1 || n > LoaderRecentFilesMax) return true;
    size_t at = LoaderSettingsHeadBytes;
    for (int32_t i = 0; i < n; ++i) {
        if (bytes.size() - at < LoaderRecentFileBytes) return true;
        const std::string_view field = bytes.substr(at, LoaderRecentFileBytes - 1);
        out.recentFiles.emplace_back(field.substr(0, std::min(field.find('\0'), field.size())));
        at += LoaderRecentFileBytes;
    }
    out.classData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return true;
}

bool readLoaderSettingsFile(const std::string& path, LoaderSettings& out) {
    out = LoaderSettings{};
    std::string bytes;
    return plat::readWholeFile(path, bytes, LoaderSettingsMaxBytes) && parseLoaderSettings(bytes, out);
}

std::string formatLoaderSettings(const LoaderSettings& settings) {
    std::string out(reinterpret_cast<const char*>(settings.placement.data()), LoaderPlacementBytes);
    loaderSettingsPutI32(out, settings.slave);
    const auto n = static_cast<int32_t>(settings.recentFiles.size());
    loaderSettingsPutI32(out, n);
    if (n >= 1 && n <= LoaderRecentFilesMax) {
        for (const std::string& f : settings.recentFiles) {
            std::string field = f.substr(0, LoaderRecentFileBytes - 1);
            field.resize(LoaderRecentFileBytes, '\0');
            out += field;
        }
    }
    out.append(settings.classData.begin(), settings.classData.end());
    return out;
}

void pushRecentFile(std::vector<std::string>& list, const std::string& file) {
    if (file.empty()) return;
    std::erase(list, file);
    list.insert(list.begin(), file);
    if (list.size() > static_cast<size_t>(LoaderRecentFilesMax)) list.resize(LoaderRecentFilesMax);
}
