#pragma once
// The working-directory list ("wddb.sav") and the menu that chooses from it.
//
// The list remembers up to 50 full paths of XNR configuration files, kept
// sorted without regard to case, and the current directory and file. The menu
// model builds the popup's items and decodes a command id into what the window
// has to do; the popup itself, the file dialogs and the reload belong to the
// window.
//
// Layout of "wddb.sav" (little-endian): count u32, directory char[300],
// file char[300], 50 paths of char[300]. An older program wrote 20 paths
// (6000 bytes) and such a file is still read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/settings_fields.h"

constexpr const char* WorkDirListFileName = "wddb.sav";
constexpr size_t WorkDirPathSize = 300;
constexpr size_t WorkDirMaxPaths = 50;
constexpr size_t WorkDirOldPaths = 20;
constexpr size_t WorkDirListSize = 4 + 2 * WorkDirPathSize + WorkDirMaxPaths * WorkDirPathSize; // 15604
constexpr uint32_t WorkDirFirstCommandId = 101024;

class WorkDirList {
  public:
    // Current XNR directory (ending in its separator) and configuration file.
    std::string directory;
    std::string file;
    // Recent configuration paths, sorted, at most 50.
    std::vector<std::string> paths;

    // Reads a whole file's bytes: a complete file or one with exactly 6000
    // bytes of paths; anything else empties the list and both texts and gives
    // false. The list is sorted afterwards. A text without its terminator or
    // with a control character is left out (empty), and it and a count past
    // the slots are noted in `faults` when given.
    bool decode(std::span<const uint8_t> bytes, SettingsFaults* faults = nullptr);
    // WorkDirListSize bytes: min(count, 50) and all 50 slots.
    std::vector<uint8_t> encode() const;

    // Through the settings file of that name. A missing file empties the list;
    // a file of another size is reported as damaged, a field that cannot be
    // used by its name.
    bool read(const std::string& fileName = WorkDirListFileName);
    bool write(const std::string& fileName = WorkDirListFileName) const;

    // Ascending, without regard to case.
    void sortList();
    // Makes `path` current: puts it first when the list lacks it (compared
    // without regard to case; in a full list the last entry drops out), sorts, and splits
    // it at its last "\" or "/" into directory (with the separator) and file.
    // A path that does not fit a 300-byte slot changes nothing and gives false.
    bool selectPath(const std::string& path);
    // "Default from Registry": no current directory and file.
    void useDefaults() {
        directory.clear();
        file.clear();
    }
    // "Clear this menu list": only the current path stays, or nothing when the
    // current directory is empty.
    void clear();
    std::string currentPath() const { return directory + file; }
};

// ---- the popup's model ---------------------------------------------------------------------

struct WorkDirMenuItem {
    std::string text; // empty for a separator
    uint32_t id = 0;  // 0 for a separator
    bool separator = false;
    bool greyed = false;
    bool checked = false;
};

enum class WorkDirAction {
    None,                // not one of the popup's ids
    DefaultFromRegistry, // useDefaults, give the network no directory and file, rebuild; reload
    Browse,              // open dialog; on OK selectPath and reload
    SelectRecent,        // selectPath(paths[recent]); reload
    SaveEnv,             // "Save all environment..."
    LoadEnv,             // "Load all environment..."
    ClearList,           // clear, rebuild; no reload
};

struct WorkDirCommand {
    WorkDirAction action = WorkDirAction::None;
    int recent = -1; // index into paths for SelectRecent
};

class WorkDirMenu {
  public:
    explicit WorkDirMenu(uint32_t firstId = WorkDirFirstCommandId) : firstId_(firstId) {}

    // The popup's items for `list`: "Default from Registry", "Browse ...", a
    // separator, the recent paths, a separator, "Save all environment...",
    // "Load all environment...", a separator, "Clear this menu list". Ids run
    // from the first id over the items that are not separators. While `busy`
    // (the network is loading) every item but the two environment items is
    // greyed and nothing is checked.
    const std::vector<WorkDirMenuItem>& buildMenu(const WorkDirList& list, bool busy);
    const std::vector<WorkDirMenuItem>& items() const { return items_; }

    // Decodes a command id against the items built last.
    WorkDirCommand onCommand(uint32_t id) const;
    uint32_t firstId() const { return firstId_; }

  private:
    uint32_t firstId_;
    std::vector<WorkDirMenuItem> items_;
};
