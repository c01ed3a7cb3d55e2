#include "platform/sys/settings_store.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"

namespace plat {

const char* const MakerKeyPath = "software\\quorvx";

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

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

bool loadIni(const std::string& path, IniFile& ini) {
    std::string text;
    if (!readWholeFile(path, text)) return false;
    ini.parse(text);
    return true;
}

}  // namespace

void IniFile::parse(const std::string& text) {
    sections_.clear();
    entries_.clear();
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            if (!hasSection(section)) sections_.push_back(section);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        set(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

std::string IniFile::text() const {
    std::string out;
    for (const auto& e : entries_)
        if (e.section.empty()) out += e.name + "=" + e.value + "\n";
    for (const auto& s : sections_) {
        if (s.empty()) continue;
        out += "[" + s + "]\n";
        for (const auto& e : entries_)
            if (sameName(e.section, s)) out += e.name + "=" + e.value + "\n";
    }
    return out;
}

bool IniFile::hasSection(const std::string& section) const {
    for (const auto& s : sections_)
        if (sameName(s, section)) return true;
    return false;
}

const std::string* IniFile::find(const std::string& section, const std::string& name) const {
    for (const auto& e : entries_)
        if (sameName(e.section, section) && sameName(e.name, name)) return &e.value;
    return nullptr;
}

void IniFile::set(const std::string& section, const std::string& name, const std::string& value) {
    if (!section.empty() && !hasSection(section)) sections_.push_back(section);
    for (auto& e : entries_)
        if (sameName(e.section, section) && sameName(e.name, name)) {
            e.value = value;
            return;
        }
    entries_.push_back({section, name, value});
}

bool IniFile::erase(const std::string& section, const std::string& name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (sameName(it->section, section) && sameName(it->name, name)) {
            entries_.erase(it);
            return true;
        }
    return false;
}

std::string machineSettingsReadPath() {
    const char* named = std::getenv("KESTRA_MACHINE_SETTINGS");
    if (named != nullptr && *named != '\0') return named;
    std::string user = userConfigFile();
    if (fileExists(user)) return user;
    return "/etc/quorvx/settings.ini";
}

std::string machineSettingsWritePath() {
    const char* named = std::getenv("KESTRA_MACHINE_SETTINGS");
    if (named != nullptr && *named != '\0') return named;
    return userConfigFile();
}

bool machineKeyExists(const std::string& keyPath) {
    IniFile ini;
    if (!loadIni(machineSettingsReadPath(), ini)) return false;
    return sameName(keyPath, MakerKeyPath) || ini.hasSection(keyPath);
}

bool readMachineValue(const std::string& keyPath, const std::string& name, std::string& out) {
    IniFile ini;
    if (!loadIni(machineSettingsReadPath(), ini)) return false;
    const std::string* v = ini.find(keyPath, name);
    if (v == nullptr) return false;
    out = *v;
    return true;
}

namespace {

int updateMachineFile(const std::string& keyPath, const std::string& name, const std::string* value) {
    std::string path = machineSettingsWritePath();
    IniFile ini;
    if (fileExists(path) && !loadIni(path, ini)) return lastError();
    if (value != nullptr) {
        ini.set(keyPath, name, *value);
    } else if (!ini.erase(keyPath, name)) {
        return 0;
    }
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), 0700))
        return lastError();
    if (!writeFileAtomic(path, ini.text())) return lastError() != 0 ? lastError() : EIO;
    return 0;
}

}  // namespace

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

bool readUserValue(const std::string& userKey, const std::string& name, std::string& out) {
    if (!sameName(userKey, "Environment")) return false;
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    out = v;
    return true;
}

}  // namespace plat
