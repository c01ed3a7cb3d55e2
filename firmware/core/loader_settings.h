#pragma once
// The settings file of a loader window: the window placement (44 bytes), the
// slave, the recent files (newest first, 140-byte zero-padded fields; written
// and read only when there are 1 to 40), then what the window class appends.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t LoaderPlacementBytes = 44;
constexpr size_t LoaderRecentFileBytes = 140;
constexpr int LoaderRecentFilesMax = 40;
constexpr size_t LoaderSettingsHeadBytes = LoaderPlacementBytes + 8;
// Room for what a window class appends (the largest, the auto-load window's,
// is 20 bytes).
constexpr size_t LoaderClassDataMaxBytes = 256;
// The largest file the format holds: every recent file and the class data.
constexpr size_t LoaderSettingsMaxBytes =
    LoaderSettingsHeadBytes + LoaderRecentFileBytes * LoaderRecentFilesMax + LoaderClassDataMaxBytes;

struct LoaderSettings {
    std::array<uint8_t, LoaderPlacementBytes> placement{};
    bool hasPlacement = false;
    int32_t slave = 0;
    std::vector<std::string> recentFiles; // newest first
    std::vector<uint8_t> classData;       // what follows the recent files
    // The fields read but not usable, comma-separated (empty: none).
    std::string invalidFields;
};

// Reads what the file holds: a short file leaves the defaults from where it
// ends; a recent-file count outside 1..40 reads no rows (and no class data).
// The slave is clamped into 0..31; a recent file without its terminator or
// with a control character is left out. Each of these, and a count of rows
// the file does not hold, is named in `invalidFields`. False when not even
// the placement is there.
bool parseLoaderSettings(std::string_view bytes, LoaderSettings& out);
// Reads and parses the settings file at `path`; false (`out` at its defaults)
// when it cannot be read, is larger than the format holds or holds no
// placement. A file larger than the format is reported as damaged, one
// shorter than the slave and count as short; the caller reports
// `invalidFields` (the window class may add its own).
bool readLoaderSettingsFile(const std::string& path, LoaderSettings& out);
// The file's bytes; the recent-file count written is the list's row count.
std::string formatLoaderSettings(const LoaderSettings& settings);

// Puts `file` at the top of a recent-file list: an equal row is removed first,
// and the oldest row drops when the list is full. Empty text changes nothing.
void pushRecentFile(std::vector<std::string>& list, const std::string& file);
