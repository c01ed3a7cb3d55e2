/*
 * Turns the raw bytes of fixed-size text fields into strings, refusing or cutting those that
 * cannot be used, and passes a reader's list of faults on to the settings report and the log.
 */
#include "toolkit/settings_fields.h"

#include <algorithm>

#include "platform/sys/log.h"
#include "toolkit/settings.h"

namespace {

constexpr const char* SettingsFieldsTag = "settings";

bool isControl(uint8_t c) {
    return c < 0x20 || c == 0x7F;
}

} // namespace

std::optional<std::string> settingsFieldText(std::span<const uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    if (end == field.end() || std::any_of(field.begin(), end, isControl)) return std::nullopt;
    return std::string(field.begin(), end);
}

std::string settingsFieldTextCut(std::span<const uint8_t> field, bool& bad) {
    if (auto text = settingsFieldText(field)) return *text;
    bad = true;
    if (field.empty()) return {};
    // The search leaves out the last byte, so an unterminated "ABCD" gives "ABC". The empty field
    // has returned by now, because end() - 1 needs at least one byte.
    const auto end = std::find(field.begin(), field.end() - 1, uint8_t{0});
    if (std::any_of(field.begin(), end, isControl)) return {};
    return std::string(field.begin(), end);
}

void reportSettingsFaults(const std::string& path, const SettingsFaults& faults) {
    if (faults.empty()) return;
    for (size_t k = 1; k < faults.size(); ++k)
        logDebug(SettingsFieldsTag, "\"%s\": %s is not valid either", path.c_str(), faults[k].c_str());
    reportBadSettingsField(path, faults.front());
}
