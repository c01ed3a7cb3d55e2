/*
 * Keeps settings in an INI file, where a key path is a section name and each value is an entry in
 * it. Reads pick a path, get a parsed file from loadIni, which parses again only when stat shows a
 * change, and look the value up in its index. Writes change one line in a private copy and replace
 * the whole file, so comments and other lines survive. cacheMutex guards both the cached file and
 * the last problem; the parsed file handed out is const, so it is read without the lock.
 */
#include "platform/sys/settings_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"

namespace plat {

const char* const MakerKeyPath = "software\\quorvx";

namespace {

constexpr const char* SettingsStoreTag = "settings";

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The carriage return is among the trimmed characters, so files with CRLF line ends parse the
// same.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// An empty XDG_CONFIG_HOME counts as unset. With HOME unset as well, the path starts at
// "/.config".
std::string userConfigFile() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/quorvx/settings.ini";
}

// Folds ASCII letters only, whatever the locale; other bytes stay as they are, so names that
// differ in the case of an accented letter are different names.
std::string fold(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The last machine settings file read, known by its identity, time and size.
struct CachedIni {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = -1;
    std::shared_ptr<const IniFile> ini;
};

// Guards cache and lastProblem. It is not held while a file is read and parsed, so two threads may
// parse the same file at once; the later one's result stays cached.
std::mutex cacheMutex;
CachedIni cache;
// What is wrong with the file loadIni read last (under cacheMutex).
struct IniProblem {
    std::string path;
    std::string line;
};
IniProblem lastProblem;

// The user's line for a file that is too large or one of the problems of a
// parsed file (IniFile::problem); empty for none. Under cacheMutex.
void setProblem(const std::string& path, const std::string& line) {
    lastProblem = {path, line};
}

std::string parsedProblemLine(const std::string& path, const IniFile& ini) {
    return ini.problem().empty() ? std::string() : "Settings file '" + path + "': " + ini.problem();
}

// Counts parses, not calls: a load answered from the cache leaves it alone.
std::atomic<unsigned long long> loads{0};

bool sameFile(const CachedIni& c, const std::string& path, const struct stat& st) {
    return c.ini != nullptr && c.path == path && c.device == st.st_dev && c.inode == st.st_ino &&
           c.modified.tv_sec == st.st_mtim.tv_sec && c.modified.tv_nsec == st.st_mtim.tv_nsec &&
           c.size == st.st_size;
}

// The parsed file, from the cache while the file is unchanged. Null (last
// error set) when it cannot be read or is larger than a settings file can be.
std::shared_ptr<const IniFile> loadIni(const std::string& path) {
    // Taken before the file is read: if the file changes in between, the cache holds the older
    // time or size, and the next call sees the difference and reads again.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        setLastError(errno);
        std::lock_guard lock(cacheMutex);
        setProblem(path, {});
        return nullptr;
    }
    {
        std::lock_guard lock(cacheMutex);
        if (sameFile(cache, path, st)) {
            // Set again on a cache hit, since a load of another path may have replaced the problem
            // meanwhile.
            setProblem(path, parsedProblemLine(path, *cache.ini));
            return cache.ini;
        }
    }
    if (st.st_size > static_cast<off_t>(MachineSettingsMaxBytes)) {
        logWarn(SettingsStoreTag,
                "settings file %s has %lld bytes, more than a settings file may (%zu); it is not used",
                path.c_str(), static_cast<long long>(st.st_size), MachineSettingsMaxBytes);
        std::lock_guard lock(cacheMutex);
        setProblem(path, "Settings file '" + path + "' is larger than " +
                             std::to_string(MachineSettingsMaxBytes) + " bytes; it is not used");
        setLastError(ErrFileTooLarge);
        return nullptr;
    }
    std::string text;
    if (!readWholeFile(path, text, MachineSettingsMaxBytes)) return nullptr;
    auto ini = std::make_shared<IniFile>();
    ini->parse(text);
    ++loads;
    std::lock_guard lock(cacheMutex);
    cache = {path, st.st_dev, st.st_ino, st.st_mtim, st.st_size, ini};
    setProblem(path, parsedProblemLine(path, *ini));
    return ini;
}

} // namespace

unsigned long long machineSettingsLoads() {
    return loads.load();
}

// False leaves both outputs untouched. Loading a file without problems clears an earlier one.
bool machineSettingsProblem(std::string& path, std::string& line) {
    std::lock_guard lock(cacheMutex);
    if (lastProblem.line.empty()) return false;
    path = lastProblem.path;
    line = lastProblem.line;
    return true;
}

// The separator keeps pairs apart: section "ab" with name "c" and section "a" with name "bc" would
// otherwise share a key.
std::string IniFile::key(const std::string& section, const std::string& name) {
    // A line end never occurs inside a section or a name.
    return fold(section) + '\n' + fold(name);
}

namespace {

// Bytes from 0x80 up pass, so UTF-8 text is not binary. The unsigned cast matters: where char is
// signed, they would be negative and fall below 0x20.
bool binaryByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\r') || u == 0x7F;
}

} // namespace

// Keeps each line as read, also those it cannot interpret, so that text() can give them back. An
// entry belongs to the last section header above it, or to the empty section when there is none.
void IniFile::parse(const std::string& text) {
    lines_.clear();
    problem_.clear();
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        Line l;
        l.raw = text.substr(pos, end - pos);
        pos = end + 1;
        const std::string line = trim(l.raw);
        if (!line.empty() && line[0] != ';' && line[0] != '#') {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
                l.kind = Kind::Section;
            } else if (size_t eq = line.find('='); eq != std::string::npos) {
                l.kind = Kind::Entry;
                l.name = trim(line.substr(0, eq));
                l.value = trim(line.substr(eq + 1));
            }
        }
        // Must come before the push_back, because the line number is worked out from the lines
        // stored so far.
        noteLineProblem(l, line);
        l.section = section;
        lines_.push_back(std::move(l));
    }
    reindex();
}

// Keeps the first problem only. A problem does not stop the parse, and the rest of the file stays
// usable.
void IniFile::noteLineProblem(const Line& l, const std::string& trimmed) {
    if (!problem_.empty()) return;
    const std::string at = "line " + std::to_string(lines_.size() + 1);
    if (std::any_of(l.raw.begin(), l.raw.end(), binaryByte))
        problem_ = at + " holds binary data";
    else if (l.kind == Kind::Other && !trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#')
        problem_ = at + " is neither a section, a value nor a comment";
}

// Must follow each insertion or removal, since both maps hold positions in lines_. Later lines
// overwrite earlier ones, so the last of duplicate entries wins. A section maps to its last header
// or entry: for "[A]", "x=1", an empty line and "[B]", a is 1 and b is 3.
void IniFile::reindex() {
    entries_.clear();
    sections_.clear();
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        if (l.kind == Kind::Other) continue;
        sections_[fold(l.section)] = i;
        if (l.kind == Kind::Entry) entries_[key(l.section, l.name)] = i;
    }
}

// Ends each line with a line feed, so a file whose last line had none gains one.
std::string IniFile::text() const {
    std::string out;
    for (const auto& l : lines_) {
        out += l.raw;
        out += '\n';
    }
    return out;
}

bool IniFile::hasSection(const std::string& section) const {
    return sections_.count(fold(section)) != 0;
}

// The pointer leads into lines_ and holds only until the next parse, set or erase.
const std::string* IniFile::find(const std::string& section, const std::string& name) const {
    auto it = entries_.find(key(section, name));
    return it == entries_.end() ? nullptr : &lines_[it->second].value;
}

void IniFile::set(const std::string& section, const std::string& name, const std::string& value) {
    if (auto it = entries_.find(key(section, name)); it != entries_.end()) {
        // Rewritten in place, so positions stay valid and no reindex is needed. The name keeps its
        // spelling in the file, while spaces around the equals sign go.
        Line& l = lines_[it->second];
        l.value = value;
        l.raw = l.name + "=" + value;
        return;
    }
    size_t at = lines_.size();
    if (auto s = sections_.find(fold(section)); s != sections_.end()) {
        // After the section's last entry, ahead of blank lines or comments that follow it. In the
        // example at reindex, a new value of A goes to position 2.
        at = s->second + 1;
    } else if (section.empty()) {
        // Values outside any section go before the first section.
        at = 0;
        while (at < lines_.size() && lines_[at].kind != Kind::Section)
            ++at;
    } else {
        lines_.push_back({Kind::Section, "[" + section + "]", section, {}, {}});
        at = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{Kind::Entry, name + "=" + value, section, name, value});
    reindex();
}

bool IniFile::erase(const std::string& section, const std::string& name) {
    auto it = entries_.find(key(section, name));
    if (it == entries_.end()) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex();
    return true;
}

// The named file comes first, even if it does not exist; then the user's file if there is one,
// then the system-wide one.
std::string machineSettingsReadPath() {
    const char* named = std::getenv("KESTRA_MACHINE_SETTINGS");
    if (named != nullptr && *named != '\0') return named;
    std::string user = userConfigFile();
    if (fileExists(user)) return user;
    return "/etc/quorvx/settings.ini";
}

// Never the system-wide file, also when reads currently come from it.
std::string machineSettingsWritePath() {
    const char* named = std::getenv("KESTRA_MACHINE_SETTINGS");
    if (named != nullptr && *named != '\0') return named;
    return userConfigFile();
}

bool machineKeyExists(const std::string& keyPath) {
    auto ini = loadIni(machineSettingsReadPath());
    if (ini == nullptr) return false;
    // The maker's key exists as soon as a settings file loads, with or without a section of that
    // name.
    return sameName(keyPath, MakerKeyPath) || ini->hasSection(keyPath);
}

// `out` is written only on success, so a caller may put a default in it beforehand.
bool readMachineValue(const std::string& keyPath, const std::string& name, std::string& out) {
    auto ini = loadIni(machineSettingsReadPath());
    if (ini == nullptr) return false;
    const std::string* v = ini->find(keyPath, name);
    if (v == nullptr) return false;
    out = *v;
    return true;
}

namespace {

// A null `value` deletes the entry. Returns 0 or an error value.
int updateMachineFile(const std::string& keyPath, const std::string& name, const std::string* value) {
    std::string path = machineSettingsWritePath();
    IniFile ini;
    if (fileExists(path)) {
        auto current = loadIni(path);
        // A file that exists but cannot be loaded ends the update; going on would replace it with
        // one holding just this value.
        if (current == nullptr) return lastError() != 0 ? lastError() : ErrNoSettingsFile;
        // A copy, because the loaded file is shared with the cache and other readers.
        ini = *current;
    }
    if (value != nullptr) {
        ini.set(keyPath, name, *value);
    } else if (!ini.erase(keyPath, name)) {
        // Nothing to delete is a success, and neither the file nor its directory is created for
        // it.
        return 0;
    }
    // A bare file name or one directly under the root has no directory to make.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), 0700))
        return lastError();
    if (!writeFileAtomic(path, ini.text(), AtLink::ReplaceTarget))
        return lastError() != 0 ? lastError() : EIO;
    // The cache is not touched: the next loadIni compares the file's identity, time and size and
    // parses it again when they differ.
    return 0;
}

} // namespace

int writeMachineValue(const std::string& keyPath, const std::string& name, const std::string& value) {
    int rc = updateMachineFile(keyPath, name, &value);
    if (rc != 0) setLastError(rc);
    return rc;
}

int deleteMachineValue(const std::string& keyPath, const std::string& name) {
    int rc = updateMachineFile(keyPath, name, nullptr);
    if (rc != 0) setLastError(rc);
    return rc;
}

// Only the key "Environment", in any case, is known; its values are this process's environment
// variables, whose names are matched exactly.
bool readUserValue(const std::string& userKey, const std::string& name, std::string& out) {
    if (!sameName(userKey, "Environment")) return false;
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    out = v;
    return true;
}

} // namespace plat
