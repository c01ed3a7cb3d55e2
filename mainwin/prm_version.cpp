/*
 * Reads a version number out of a parameter file's text and compares it with the firmware's.
 * findPrmVersion cuts the text into lines and passes the first one holding the name to
 * parsePrmVersionLine. The comparisons are separate steps that take the two numbers and keep no
 * state.
 */
#include "mainwin/prm_version.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool parsePrmVersionLine(const std::string& line, double& version) {
    if (line.size() < 2) return false;
    size_t start = 0;
    // Stopping at ';' too makes a line such as "ver ;" succeed with 0, because strtod converts
    // nothing there.
    while (start < line.size() && !std::isdigit(static_cast<unsigned char>(line[start])) &&
           line[start] != ';')
        ++start;
    if (start >= line.size()) return false;
    // The number ends at the ';' (or the line end): the same for LF and CR LF lines.
    version = std::strtod(line.c_str() + start, nullptr);
    return true;
}

bool findPrmVersion(const std::string& text, const std::string& name, double& version) {
    const std::string key = name + " ";
    size_t at = 0;
    while (at < text.size()) {
        // A line as read: up to its line feed (kept), at most 99 characters.
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        end = std::min(end, at + PrmVersionLineChars);
        const std::string line = text.substr(at, end - at);
        at = end;
        if (line.find(key) == std::string::npos) continue;
        return parsePrmVersionLine(line, version);
    }
    return false;
}

PrmVersionCompare comparePrmVersions(double fileVersion, double firmwareVersion) {
    char file[64];
    char firmware[64];
    // Rounding to three decimals first makes 0.1850001 equal to 0.185, as both print as "0.185".
    std::snprintf(file, sizeof file, "%0.3f", fileVersion);
    std::snprintf(firmware, sizeof firmware, "%0.3f", firmwareVersion);
    if (std::strcmp(file, firmware) == 0) return PrmSameVersion;
    return fileVersion > firmwareVersion ? PrmNewerFile : PrmOlderFile;
}

bool prmNeedsIoCompat(double fileVersion, double firmwareVersion) {
    return firmwareVersion >= 0.184 && fileVersion < 0.184;
}
