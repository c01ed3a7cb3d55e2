// The settings INI: any text parses; what it writes back parses to the same
// lookups and writes back unchanged; a value set or erased reads back so.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/sys/settings_store.h"

KESTRA_FUZZ_TARGET(fuzz_settings_ini) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    plat::IniFile ini;
    ini.parse(text);
    const std::string written = ini.text();
    plat::IniFile again;
    again.parse(written);
    if (again.text() != written) __builtin_trap();

    // Names taken from the input itself, then a change of each kind.
    const size_t cut = size / 3;
    const std::string section = text.substr(0, std::min<size_t>(cut, 12));
    const std::string name = text.substr(cut, std::min<size_t>(size - cut, 8));
    const std::string* before = ini.find(section, name);
    if ((before != nullptr) != (again.find(section, name) != nullptr)) __builtin_trap();
    if (before != nullptr && *before != *again.find(section, name)) __builtin_trap();
    // Only names and values a line can carry are written.
    const bool plain = section.find_first_of("\n\r]") == std::string::npos &&
                       name.find_first_of("\n\r=[;#") == std::string::npos;
    if (plain && !name.empty() && name.find_first_not_of(" \t") == 0 &&
        name.find_last_not_of(" \t") == name.size() - 1 && section.find_first_not_of(" \t") == 0 &&
        section.find_last_not_of(" \t") == section.size() - 1) {
        ini.set(section, name, "v");
        plat::IniFile reread;
        reread.parse(ini.text());
        const std::string* v = reread.find(section, name);
        if (v == nullptr || *v != "v") __builtin_trap();
        if (!ini.erase(section, name)) __builtin_trap();
    }
    return 0;
}
