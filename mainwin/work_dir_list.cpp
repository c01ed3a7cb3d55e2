// "wddb.sav" and the working-directory popup's items and command ids.
#include "mainwin/work_dir_list.h"

#include <algorithm>
#include <cstring>

#include "comm/byte_io.h"
#include "platform/sys/log.h"
#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {

// Turns the working-directory list into a fixed-size file image and back, and derives the popup's
// items and the meaning of a picked id from the same list. Reading passes the file's bytes to
// decode, and writing sends out what encode builds. Decoding and selecting a path both end in
// sortList, so the popup can show the paths in stored order. buildMenu must run before onCommand,
// because an id is decoded by the number of items built last.
constexpr const char* WorkDirListTag = "workdir";
constexpr size_t HeadBytes = 4 + 2 * WorkDirPathSize;
constexpr size_t OldPathBytes = WorkDirOldPaths * WorkDirPathSize; // 6000

unsigned char lower(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Only A to Z are folded, so the order does not depend on the locale; other bytes compare by
// unsigned value. When one text is the start of the other, the shorter sorts first.
int compareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = lower(a[i]), y = lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A 300-byte slot: the text before its terminator. A slot without one, or
// with a control character, holds no path anyone chose: empty, and noted.
std::string slotText(std::span<const uint8_t> slot, const char* field, SettingsFaults* faults) {
    const auto text = settingsFieldText(slot);
    if (!text) noteSettingsFault(faults, field);
    return text.value_or(std::string());
}

// The zeroed buffer pads the slot, and copying at most 299 bytes leaves room for the terminator
// even when the text is longer.
void putSlot(ByteWriter& wr, const std::string& text) {
    char slot[WorkDirPathSize] = {};
    std::memcpy(slot, text.data(), std::min(text.size(), WorkDirPathSize - 1));
    wr.bytes(slot, sizeof slot);
}

} // namespace

bool WorkDirList::decode(std::span<const uint8_t> bytes, SettingsFaults* faults) {
    // Emptied before the size check, so a refused file leaves no entries of an earlier list.
    directory.clear();
    file.clear();
    paths.clear();
    if (bytes.size() < HeadBytes) return false;
    // A size of 15604 leaves 15000 bytes and gives 50 slots, 6604 leaves 6000 and gives 20, and
    // 10000 leaves 9396 and is refused. Bytes past the fiftieth slot are ignored.
    const size_t pathBytes = bytes.size() - HeadBytes;
    size_t slots = 0;
    if (pathBytes >= WorkDirMaxPaths * WorkDirPathSize)
        slots = WorkDirMaxPaths;
    else if (pathBytes == OldPathBytes)
        slots = WorkDirOldPaths;
    else
        return false;
    ByteReader rd(bytes);
    // An older list holds 20 slots: a count above that would name slots the
    // file does not have.
    const uint32_t stored = rd.u32();
    // A count of 35 in a 20-slot file is noted and then cut to 20, which keeps the loop below
    // inside `bytes`.
    if (stored > slots) noteSettingsFault(faults, "count");
    const size_t count = std::min<size_t>(stored, slots);
    directory = slotText(bytes.subspan(4, WorkDirPathSize), "directory", faults);
    file = slotText(bytes.subspan(4 + WorkDirPathSize, WorkDirPathSize), "file", faults);
    // An unusable slot is skipped and the later paths close up. The flag turns several bad slots
    // into one note.
    bool badPath = false;
    for (size_t i = 0; i < count; ++i) {
        const auto path = settingsFieldText(bytes.subspan(HeadBytes + i * WorkDirPathSize, WorkDirPathSize));
        if (path) paths.push_back(*path);
        badPath = badPath || !path;
    }
    if (badPath) noteSettingsFault(faults, "recent path");
    sortList();
    return true;
}

std::vector<uint8_t> WorkDirList::encode() const {
    std::vector<uint8_t> out(WorkDirListSize);
    ByteWriter wr(out);
    const size_t count = std::min(paths.size(), WorkDirMaxPaths);
    wr.u32(static_cast<uint32_t>(count));
    putSlot(wr, directory);
    putSlot(wr, file);
    // Unused slots are written as zeros, so the image has the same size whatever the count.
    for (size_t i = 0; i < WorkDirMaxPaths; ++i)
        putSlot(wr, i < count ? paths[i] : std::string());
    return out;
}

bool WorkDirList::read(const std::string& fileName) {
    directory.clear();
    file.clear();
    paths.clear();
    plat::RawFile in = openSettingsFileForRead(fileName);
    if (!in.valid()) return false;
    // Room for one full list: of a longer file just this much is read, and it still decodes.
    std::vector<uint8_t> bytes(WorkDirListSize);
    long long got = in.read(bytes.data(), bytes.size());
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    SettingsFaults faults;
    if (!decode(bytes, &faults)) {
        logDebug(WorkDirListTag, "\"%s\": %lld bytes is no working-directory list", fileName.c_str(), got);
        // An empty file also fails to decode and is logged, but it is not reported as damaged.
        if (got > 0) reportDamagedSettingsFile(settingsFilePath(fileName));
        return false;
    }
    reportSettingsFaults(settingsFilePath(fileName), faults);
    return true;
}

bool WorkDirList::write(const std::string& fileName) const {
    plat::RawFile out = openSettingsFileForWrite(fileName);
    if (!out.valid()) {
        logWarn(WorkDirListTag, "cannot write \"%s\"", fileName.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes = encode();
    // Success needs the close to succeed as well as the write.
    return out.write(bytes.data(), bytes.size()) && out.close();
}

// The sort is stable, so entries that differ in case alone keep their relative order.
void WorkDirList::sortList() {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
}

bool WorkDirList::selectPath(const std::string& path) {
    // The longest path taken is 299 characters, since the slot's last byte is the terminator.
    if (path.size() >= WorkDirPathSize) {
        logWarn(WorkDirListTag, "path of %zu characters does not fit the list", path.size());
        return false;
    }
    // When the list already holds the path in another case, the stored spelling stays, while
    // directory and file take the caller's.
    const bool known = std::any_of(paths.begin(), paths.end(),
                                   [&](const std::string& p) { return compareNoCase(p, path) == 0; });
    if (!known) {
        // Inserting at the front keeps the new path clear of the cut: 50 entries become 51 and
        // resize drops the one at index 50. Sorting first could drop the new path itself.
        paths.insert(paths.begin(), path);
        if (paths.size() > WorkDirMaxPaths) paths.resize(WorkDirMaxPaths);
    }
    sortList();
    // "C:\net\a.cfg" is cut at index 6 into "C:\net\" and "a.cfg", so currentPath joins them
    // without adding a separator.
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) {
        directory.clear();
        file = path;
    } else {
        directory = path.substr(0, cut + 1);
        file = path.substr(cut + 1);
    }
    return true;
}

void WorkDirList::clear() {
    if (directory.empty())
        paths.clear();
    else
        paths.assign(1, currentPath());
}

// ---- the popup's model ---------------------------------------------------------------------

namespace {

// The items after the recent paths: separator, Save, Load, separator, Clear.
constexpr int SaveFromEnd = 6;
constexpr int LoadFromEnd = 5;
constexpr int ClearFromEnd = 4;
// The two fixed items take offsets 0 and 1, and the separator after them uses up no id.
constexpr int FirstRecentOffset = 2;

} // namespace

// The returned reference is to the stored items, which the next call replaces.
const std::vector<WorkDirMenuItem>& WorkDirMenu::buildMenu(const WorkDirList& list, bool busy) {
    items_.clear();
    uint32_t id = firstId_;
    auto add = [&](const std::string& text, bool greyed, bool checked) {
        items_.push_back({text, id++, false, greyed, checked});
    };
    auto separator = [&] { items_.push_back({{}, 0, true, false, false}); };
    const std::string current = list.currentPath();
    add("Default from Registry", busy, !busy && list.directory.empty());
    add("Browse ...", busy, false);
    separator();
    for (const std::string& p : list.paths)
        add(p, busy, !busy && !list.directory.empty() && p == current);
    separator();
    add("Save all environment...", false, false);
    add("Load all environment...", false, false);
    separator();
    // Greyed in this case because clearing would leave the same single path.
    const bool onlyCurrent = list.paths.size() == 1 && list.paths[0] == current && !list.directory.empty();
    add("Clear this menu list", busy || list.paths.empty() || onlyCurrent, false);
    return items_;
}

WorkDirCommand WorkDirMenu::onCommand(uint32_t id) const {
    WorkDirCommand cmd;
    // Nothing can be decoded before the first buildMenu. The greyed flag is not consulted here.
    if (items_.empty() || id < firstId_) return cmd;
    const int64_t offset = int64_t{id} - firstId_;
    // With 3 recent paths there are 11 items, 8 of them with ids: the paths have offsets 2 to 4,
    // Save 11 - 6 = 5, Load 6 and Clear 7. A higher offset matches no branch and stays None.
    // Adding an item after the paths means changing the FromEnd constants too.
    const int64_t n = static_cast<int64_t>(items_.size()); // separators included
    if (offset == 0)
        cmd.action = WorkDirAction::DefaultFromRegistry;
    else if (offset == 1)
        cmd.action = WorkDirAction::Browse;
    else if (offset >= FirstRecentOffset && offset < n - SaveFromEnd) {
        cmd.action = WorkDirAction::SelectRecent;
        cmd.recent = static_cast<int>(offset - FirstRecentOffset);
    } else if (offset == n - SaveFromEnd)
        cmd.action = WorkDirAction::SaveEnv;
    else if (offset == n - LoadFromEnd)
        cmd.action = WorkDirAction::LoadEnv;
    else if (offset == n - ClearFromEnd)
        cmd.action = WorkDirAction::ClearList;
    return cmd;
}
