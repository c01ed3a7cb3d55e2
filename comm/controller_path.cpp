/*
 * Checks a file name by its text alone and turns an accepted one into a path. The resolver asks
 * the refusal check first, which returns the first reason that applies, and then joins a relative
 * name to its base. The disk is not consulted; the one outside input is the setting, read when an
 * absolute name gets that far.
 */
#include "comm/controller_path.h"

#include <strings.h>

#include <cstdlib>

#include "toolkit/settings.h"

namespace {

bool hasParentStep(const std::string& name) {
    size_t begin = 0;
    // Both slashes separate steps, and a step must equal ".." whole: "a\..\b" is caught, "a..b"
    // passes.
    while (begin <= name.size()) {
        size_t end = name.find_first_of("/\\", begin);
        if (end == std::string::npos) end = name.size();
        if (name.compare(begin, end - begin, "..") == 0) return true;
        begin = end + 1;
    }
    return false;
}

// Device names that open a device instead of a file on the controllers'
// original host, and the device trees here.
bool isDeviceName(const std::string& name) {
    static const char* const Devices[] = {"con", "prn", "aux", "nul"};
    const size_t slash = name.find_last_of("/\\");
    std::string stem = name.substr(slash == std::string::npos ? 0 : slash + 1);
    // Cut at the first dot, so "logs/NUL.tar.gz" is compared as "NUL".
    stem = stem.substr(0, stem.find('.'));
    for (const char* d : Devices)
        if (strcasecmp(stem.c_str(), d) == 0) return true;
    if (stem.size() == 4 &&
        (strncasecmp(stem.c_str(), "com", 3) == 0 || strncasecmp(stem.c_str(), "lpt", 3) == 0) &&
        stem[3] >= '1' && stem[3] <= '9')
        return true;
    for (const char* tree : {"/dev/", "/proc/", "/sys/"})
        if (name.rfind(tree, 0) == 0) return true;
    return false;
}

bool absolutePathsAllowed() {
    std::string value;
    // A setting that cannot be read counts as not allowed.
    return readSetting("Environment", "CTRL_ABS_PATHS", value) && std::atoi(value.c_str()) == 1;
}

} // namespace

bool controllerPathIsAbsolute(const std::string& name) {
    // A colon in second place is enough, so "c:x" is absolute too.
    return !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

const char* controllerPathRefusal(const std::string& name) {
    if (name.empty()) return "empty name";
    // Tested ahead of the setting, which therefore cannot permit ".." or device names.
    if (hasParentStep(name)) return "\"..\" is not allowed";
    if (isDeviceName(name)) return "device names are not allowed";
    if (controllerPathIsAbsolute(name) && !absolutePathsAllowed())
        return "absolute paths need the setting CTRL_ABS_PATHS=1";
    return nullptr;
}

bool resolveControllerPath(const std::string& name, const std::string& base, std::string& out,
                           std::string& refusal) {
    if (const char* reason = controllerPathRefusal(name)) {
        refusal = "File name '" + name + "' from the controller refused: " + reason;
        return false;
    }
    // Joined without a separator, so the base must end in one: "logs" and "a.txt" would give
    // "logsa.txt".
    out = controllerPathIsAbsolute(name) ? name : base + name;
    return true;
}
