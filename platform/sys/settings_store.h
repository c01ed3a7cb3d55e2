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
#include <string>
#include <vector>

namespace plat {

extern const char* const MakerKeyPath;   // "software\\quorvx"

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

// The INI model, public for tests and for tools that write a demo store.
class IniFile {
public:
    struct Entry {
        std::string section;
        std::string name;
        std::string value;
    };
    void parse(const std::string& text);
    std::string text() const;
    bool hasSection(const std::string& section) const;
    const std::string* find(const std::string& section, const std::string& name) const;
    void set(const std::string& section, const std::string& name, const std::string& value);
    bool erase(const std::string& section, const std::string& name);

private:
    std::vector<std::string> sections_;   // in file order, also the empty ones
    std::vector<Entry> entries_;
};

}  // namespace plat
