#pragma once
// Checks for the fields of a settings record read from a file. A settings
// file can hold anything (a crash during its save, a copy from elsewhere, a
// file of another program under the same name), so its decoder checks each
// field it reads and notes the ones it had to replace by their defaults; the
// reader then names the first of them with its file (reportSettingsFaults).
// Decoders stay pure: they note, the reader reports.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The fields a decoder replaced by their defaults, in the order it met them.
using SettingsFaults = std::vector<std::string>;

// Notes `field` when `faults` is given (decoders take an optional list).
inline void noteSettingsFault(SettingsFaults* faults, const char* field) {
    if (faults != nullptr) faults->emplace_back(field);
}

// The text of a fixed-size text field: the bytes before its terminator. No
// text is given (nullopt) for a field without a terminator or with a control
// character before it: nobody types those, and shown they are garbage.
std::optional<std::string> settingsFieldText(std::span<const uint8_t> field);
inline std::optional<std::string> settingsFieldText(const char* field, size_t size) {
    return settingsFieldText(std::span(reinterpret_cast<const uint8_t*>(field), size));
}

// The same for a field that was always read to its last byte but one when it
// has no terminator: such a text is still read so, a text with a control
// character is empty; `bad` is set for either.
std::string settingsFieldTextCut(std::span<const uint8_t> field, bool& bad);

// Reports the first of `faults` for the settings file `path`
// (reportBadSettingsField; once a file) and logs the others; nothing when
// `faults` is empty.
void reportSettingsFaults(const std::string& path, const SettingsFaults& faults);
