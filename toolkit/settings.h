#pragma once
// Settings lookup and the settings directory. Every deliverable finds its
// directories through four named settings ("XNR_DB", "XNR_SAV", "XNR_BMM",
// "TVO_PATH") and keeps each window's state in a file of the settings directory.
#include <cstddef>
#include <cstdint>
#include <functional>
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
// Reading also tells of a damaged file: a settings file of the program's own
// (a bare name) that exists but is empty is reported (see below).
plat::RawFile openSettingsFileForRead(const std::string& fileName);

// ---- damaged settings files ----
// A settings file that exists but holds less than its reader needs (empty, or
// cut short) leaves the reader with its defaults; the user is told so instead
// of finding the settings silently gone. A program reads its files before its
// message pane exists, so reports wait until a sink takes them. Reports come
// from the thread that reads the file (the GUI thread); each file once.
using SettingsNoticeSink = std::function<void(const std::string& line)>;

// "Settings file '<path>' is damaged; defaults are used": logged, and given to
// the sink (or kept for it).
void reportDamagedSettingsFile(const std::string& path);
// A settings record shorter than its format: "Settings file '<path>' is <got>
// of <want> bytes long; the missing fields keep their defaults".
void reportShortSettingsFile(const std::string& path, long long got, long long want);
// A field that was read but cannot be used (a number outside its range, a
// non-finite float, a string without its terminator, a count past the record):
// its reader keeps the field's default (or the record's, where the fields
// depend on each other) and reports it here: "Settings file '<path>': <field>
// is not valid; its default is used". Like the other reports, once a file.
void reportBadSettingsField(const std::string& path, const std::string& field);
// Installs the sink and hands it the reports that waited; an empty function
// removes it.
void setSettingsNoticeSink(SettingsNoticeSink sink);
