#include "toolkit/settings.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/text_functions.h"

namespace {
void reportMachineSettingsProblem();
} // namespace

bool readSetting(const std::string& userKey, const std::string& valueName, std::string& out) {
    std::string value;
    bool found = plat::machineKeyExists(plat::MakerKeyPath)
                     ? plat::readMachineValue(plat::MakerKeyPath, valueName, value)
                     : plat::readUserValue(userKey, valueName, value);
    reportMachineSettingsProblem();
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

} // namespace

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
    // A settings file linked into place (shared settings) is updated where
    // the link points; reading follows the link too.
    return plat::RawFile::open(settingsFilePath(fileName), access, disposition, plat::AtLink::ReplaceTarget);
}

plat::RawFile openSettingsFileForRead(const std::string& fileName) {
    plat::RawFile f =
        openSettingsFile(fileName, plat::GenericRead, 0, nullptr, plat::OpenExisting, 0, nullptr);
    // No writer of ours leaves one of its files empty; a crash of an earlier
    // version during its save did. A path names a file the user chose, which
    // its reader judges itself.
    if (f.valid() && f.size() == 0 && fileName.find_first_of("\\/") == std::string::npos)
        reportDamagedSettingsFile(settingsFilePath(fileName));
    return f;
}

namespace {

constexpr const char* SettingsTag = "settings";
// Reports beyond these, with nobody taking them (a program without a message
// pane), are only logged.
constexpr size_t MaxWaitingSettingsNotices = 32;

struct SettingsNotices {
    std::mutex mutex;
    SettingsNoticeSink sink;
    std::deque<std::string> waiting;
    std::set<std::string> reported;
};

SettingsNotices& settingsNotices() {
    static SettingsNotices notices;
    return notices;
}

// Logs `line` and hands it to the sink (or keeps it for one), once a file.
void reportSettingsNotice(const std::string& path, const std::string& line) {
    SettingsNotices& n = settingsNotices();
    SettingsNoticeSink sink;
    {
        std::lock_guard g(n.mutex);
        if (!n.reported.insert(path).second) return;
        logWarn(SettingsTag, "%s", line.c_str());
        if (!n.sink) {
            if (n.waiting.size() < MaxWaitingSettingsNotices) n.waiting.push_back(line);
            return;
        }
        sink = n.sink;
    }
    sink(line);
}

// The machine settings file is read below this layer, which cannot show
// anything: what it found wrong is told here, once a file like the rest.
void reportMachineSettingsProblem() {
    std::string path, line;
    if (plat::machineSettingsProblem(path, line)) reportSettingsNotice(path, line);
}

} // namespace

void reportDamagedSettingsFile(const std::string& path) {
    reportSettingsNotice(path, "Settings file '" + path + "' is damaged; defaults are used");
}

void reportShortSettingsFile(const std::string& path, long long got, long long want) {
    reportSettingsNotice(path, "Settings file '" + path + "' is " + std::to_string(got) + " of " +
                                   std::to_string(want) +
                                   " bytes long; the missing fields keep their defaults");
}

void reportBadSettingsField(const std::string& path, const std::string& field) {
    reportSettingsNotice(path,
                         "Settings file '" + path + "': " + field + " is not valid; its default is used");
}

void setSettingsNoticeSink(SettingsNoticeSink sink) {
    SettingsNotices& n = settingsNotices();
    std::deque<std::string> waiting;
    {
        std::lock_guard g(n.mutex);
        n.sink = sink;
        if (sink) waiting.swap(n.waiting);
    }
    for (const std::string& line : waiting)
        sink(line);
}
