#include "toolkit/settings.h"

#include <cstdio>

#include "platform/sys/last_error.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/text_functions.h"

bool readSetting(const std::string& userKey, const std::string& valueName, std::string& out) {
    std::string value;
    bool found = plat::machineKeyExists(plat::MakerKeyPath)
                     ? plat::readMachineValue(plat::MakerKeyPath, valueName, value)
                     : plat::readUserValue(userKey, valueName, value);
    if (!found || value.size() >= SettingValueSize) return false;
    out = value;
    return true;
}

namespace {

int reportSettingFailure(const char* format, const std::string& valueName, int code) {
    char text[400];
    std::snprintf(text, sizeof text, format, valueName.c_str());
    plat::setLastError(code);
    showOsError(text, plat::MbIconError);
    return 0;
}

}  // namespace

int writeSetting(const std::string& keyPath, const std::string& valueName, const std::string& text) {
    if (int rc = plat::writeMachineValue(keyPath, valueName, text); rc != 0)
        return reportSettingFailure("Fail to update '%s' envierment", valueName, rc);
    return 1;
}

int deleteSetting(const std::string& keyPath, const std::string& valueName) {
    if (int rc = plat::deleteMachineValue(keyPath, valueName); rc != 0)
        return reportSettingFailure("Fail to delete '%s'", valueName, rc);
    return 1;
}

std::string settingsFilePath(const std::string& fileName) {
    if (fileName.find_first_of("\\/") != std::string::npos) return fileName;
    std::string dir;
    if (!readSetting("Environment", "XNR_SAV", dir)) return fileName;
    addBackslash(dir);
    return dir + fileName;
}

plat::RawFile openSettingsFile(const std::string& fileName, uint32_t access, uint32_t /*share*/,
                               void* /*security*/, uint32_t disposition, uint32_t /*flags*/,
                               void* /*templateFile*/) {
    return plat::RawFile::open(settingsFilePath(fileName), access, disposition);
}
