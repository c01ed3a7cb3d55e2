/*
 * Converts a loader window's settings between the struct and a flat byte layout, with integers
 * stored low byte first. Parsing walks the bytes front to back and stops at the first missing
 * part, so what was read before it stays usable. Values that are present but unusable are
 * collected by name in one text and do not make the parse fail. Formatting emits the parts in the
 * order the parser expects, so a layout change has to be made on both sides.
 */
#include "firmware/core/loader_settings.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "toolkit/settings.h"

namespace {

// Starts at the highest byte and shifts down to the lowest: 2C 01 00 00 gives 300. The caller must
// have checked that four bytes exist at `at`.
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

// The duplicate test is a substring search, so "recent file" would not be added after "recent file
// count". The parser returns once it has noted a bad count, so that order does not arise.
void loaderSettingsNote(std::string& list, const char* field) {
    if (list.find(field) != std::string::npos) return;
    if (!list.empty()) list += ", ";
    list += field;
}

// A recent file's field: a path ended inside the field, without control
// characters (paths may hold any other byte).
std::optional<std::string> loaderSettingsName(std::string_view field) {
    const size_t end = field.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view name = field.substr(0, end);
    if (std::any_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up would compare as negative and be rejected
            // as control characters.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        }))
        return std::nullopt;
    return std::string(name);
}

} // namespace

bool parseLoaderSettings(std::string_view bytes, LoaderSettings& out) {
    out = LoaderSettings{};
    if (bytes.size() < LoaderPlacementBytes) return false;
    std::memcpy(out.placement.data(), bytes.data(), LoaderPlacementBytes);
    out.hasPlacement = true;
    if (bytes.size() < LoaderPlacementBytes + 4) return true;
    const int32_t slave = loaderSettingsI32(bytes, LoaderPlacementBytes);
    out.slave = std::clamp(slave, 0, 31);
    if (out.slave != slave) loaderSettingsNote(out.invalidFields, "slave");
    if (bytes.size() < LoaderSettingsHeadBytes) return true;
    const int32_t n = loaderSettingsI32(bytes, LoaderPlacementBytes + 4);
    if (n < 0 || n > LoaderRecentFilesMax) loaderSettingsNote(out.invalidFields, "recent file count");
    // A count of 0 is valid and not noted, but it ends the parse here too.
    if (n < 1 || n > LoaderRecentFilesMax) return true;
    size_t at = LoaderSettingsHeadBytes;
    for (int32_t i = 0; i < n; ++i) {
        // `at` cannot pass the end, because the head and the earlier rows were checked before it
        // advanced, so this subtraction does not wrap.
        if (bytes.size() - at < LoaderRecentFileBytes) {
            // The count promises rows the file does not hold.
            loaderSettingsNote(out.invalidFields, "recent file count");
            return true;
        }
        if (auto name = loaderSettingsName(bytes.substr(at, LoaderRecentFileBytes)))
            out.recentFiles.push_back(std::move(*name));
        else
            loaderSettingsNote(out.invalidFields, "recent file");
        // Advances past a rejected row too, which keeps the following rows aligned.
        at += LoaderRecentFileBytes;
    }
    out.classData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return true;
}

bool readLoaderSettingsFile(const std::string& path, LoaderSettings& out) {
    out = LoaderSettings{};
    std::string bytes;
    if (!plat::readWholeFile(path, bytes, LoaderSettingsMaxBytes)) {
        if (plat::lastError() == plat::ErrFileTooLarge) reportDamagedSettingsFile(path);
        return false;
    }
    // A short file is reported but still parsed: 44 to 51 bytes yield the placement and return
    // true.
    if (bytes.size() < LoaderSettingsHeadBytes)
        reportShortSettingsFile(path, static_cast<long long>(bytes.size()),
                                static_cast<long long>(LoaderSettingsHeadBytes));
    return parseLoaderSettings(bytes, out);
}

std::string formatLoaderSettings(const LoaderSettings& settings) {
    std::string out(reinterpret_cast<const char*>(settings.placement.data()), LoaderPlacementBytes);
    loaderSettingsPutI32(out, settings.slave);
    const auto n = static_cast<int32_t>(settings.recentFiles.size());
    loaderSettingsPutI32(out, n);
    if (n >= 1 && n <= LoaderRecentFilesMax) {
        for (const std::string& f : settings.recentFiles) {
            // Cut to 139 bytes so the padding leaves at least one zero, without which the parser
            // rejects the row.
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
