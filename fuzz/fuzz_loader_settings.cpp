// A loader window's settings file: any bytes must decode within the file's
// bounds, and what decodes must encode and decode again to the same state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/core/loader_settings.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_loader_settings) {
    LoaderSettings s;
    if (!parseLoaderSettings(std::string_view(reinterpret_cast<const char*>(data), size), s)) return 0;
    if (s.slave < 0 || s.slave > 31 || s.recentFiles.size() > LoaderRecentFilesMax) __builtin_trap();
    for (const auto& f : s.recentFiles) {
        if (f.size() >= LoaderRecentFileBytes) __builtin_trap();
        for (const char c : f)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
    LoaderSettings again;
    if (!parseLoaderSettings(formatLoaderSettings(s), again)) __builtin_trap();
    if (again.slave != s.slave || again.recentFiles != s.recentFiles || again.placement != s.placement ||
        (!s.recentFiles.empty() && again.classData != s.classData))
        __builtin_trap();
    return 0;
}
