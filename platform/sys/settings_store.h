#pragma once
// The settings store that stands in for the registry.
//
// The machine part is one INI file whose sections are key paths
// ("[software\quorvx]"), holding string values. Reads use the file named by
// KESTRA_MACHINE_SETTINGS, else ~/.config/quorvx/settings.ini when it exists,
// else /etc/quorvx/settings.ini. Writes go to KESTRA_MACHINE_SETTINGS when set,
// else to the user's ~/.config/quorvx/settings.ini (created when missing),
// always through a temporary file and a rename. The maker's key
// "software\quorvx" exists when the read file exists; any other key exists when
// its section does. Key paths and value names compare without case, as the
// registry's do. The user part's "Environment" key is the process environment.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

extern const char* const MakerKeyPath; // "software\\quorvx"

std::string machineSettingsReadPath();
std::string machineSettingsWritePath();

bool machineKeyExists(const std::string& keyPath);
// False when the key or the value is missing.
bool readMachineValue(const std::string& keyPath, const std::string& name, std::string& out);
// 0 on success, else an errno-style code (also stored as the last error).
int writeMachineValue(const std::string& keyPath, const std::string& name, const std::string& value);
// A value that does not exist counts as deleted (0).
int deleteMachineValue(const std::string& keyPath, const std::string& name);
// The user part: only "Environment" exists, and it is the process environment.
bool readUserValue(const std::string& userKey, const std::string& name, std::string& out);

// The machine settings file is read and parsed again only when its identity,
// modification time or size changed; this counts the reads, for tests and
// diagnostics.
unsigned long long machineSettingsLoads();
// A machine settings file larger than this is not read (and not rewritten).
constexpr size_t MachineSettingsMaxBytes = size_t{1} << 20;

// What is wrong with the machine settings file read last, for the program to
// tell the user (this layer has no message pane): false when nothing is (or
// no file was read); else `path` and a line "Settings file '<path>' ..." that
// says what. A file too large is not used; a file with lines this model does
// not understand, or with binary bytes, is used for the lines it does.
bool machineSettingsProblem(std::string& path, std::string& line);

// The INI model, public for tests and for tools that write a demo store.
// Parsing is linear and keeps every line as it was: comments, blank lines and
// the order of the keys survive a rewrite; a changed value rewrites its line,
// a new value goes after the last line of its section (a new section at the
// end). A name given twice in a section reads as its last value.
class IniFile {
  public:
    void parse(const std::string& text);
    std::string text() const;
    // The first line parse() could not take: "line <n> holds binary data"
    // (a NUL or other control byte but tab and carriage return) or "line <n>
    // is neither a section, a value nor a comment"; empty when there is none.
    const std::string& problem() const { return problem_; }
    bool hasSection(const std::string& section) const;
    const std::string* find(const std::string& section, const std::string& name) const;
    void set(const std::string& section, const std::string& name, const std::string& value);
    bool erase(const std::string& section, const std::string& name);

  private:
    enum class Kind { Other, Section, Entry };
    struct Line {
        Kind kind = Kind::Other;
        std::string raw;     // the line as read or written, without its line end
        std::string section; // the section it belongs to (a header: its own)
        std::string name;
        std::string value;
    };
    void reindex();
    void noteLineProblem(const Line& l, const std::string& trimmed);
    static std::string key(const std::string& section, const std::string& name);

    std::vector<Line> lines_;
    std::string problem_;
    std::unordered_map<std::string, size_t> entries_;  // key() -> the line of its last value
    std::unordered_map<std::string, size_t> sections_; // folded name -> its last line
};

} // namespace plat
