#pragma once
// Settings lookup and the settings directory. Every deliverable finds its
// directories through four named settings ("XNR_DB", "XNR_SAV", "XNR_BMM",
// "TVO_PATH") and keeps each window's state in a file of the settings directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sys/raw_file.h"

// A setting is read into a 300-byte buffer; longer values do not fit and are
// not read.
constexpr size_t SettingValueSize = 300;

// The value `valueName` under the maker's key when that key exists, else under
// the user key (every caller passes "Environment"). When the maker's key exists
// but lacks the value, the user key is not consulted. Shows nothing.
bool readSetting(const std::string& userKey, const std::string& valueName, std::string& out);

// Stores `text` under `keyPath` of the machine part. 1 on success; on failure
// shows "Fail to update '%s' envierment" and returns 0.
int writeSetting(const std::string& keyPath, const std::string& valueName, const std::string& text);

// Deletes the value; a value that does not exist counts as deleted. 1 on
// success; on failure shows "Fail to delete '%s'" and returns 0.
int deleteSetting(const std::string& keyPath, const std::string& valueName);

// The path a settings file of this name lives at: a name holding no path
// separator goes into the "XNR_SAV" directory when that setting exists, else it
// stays as given (the current directory).
std::string settingsFilePath(const std::string& fileName);

// Opens a settings file at `settingsFilePath(fileName)`. The share, security,
// flags and template arguments of the system's create-file call have no meaning
// here and are accepted for the callers' sake.
plat::RawFile openSettingsFile(const std::string& fileName, uint32_t access, uint32_t share, void* security,
                               uint32_t disposition, uint32_t flags, void* templateFile);

// The two combinations the callers use.
inline plat::RawFile openSettingsFileForWrite(const std::string& fileName) {
    return openSettingsFile(fileName, plat::GenericWrite, 0, nullptr, plat::CreateAlways, 0, nullptr);
}
inline plat::RawFile openSettingsFileForRead(const std::string& fileName) {
    return openSettingsFile(fileName, plat::GenericRead, 0, nullptr, plat::OpenExisting, 0, nullptr);
}
