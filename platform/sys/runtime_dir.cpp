/*
 * Picks a per-user path from the environment, creates the directory if it is missing, then
 * examines whatever stands there before handing the path out. Nothing is cached, so each call
 * repeats the check, and on failure the caller's string stays untouched.
 */
#include "platform/sys/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"

namespace plat {

namespace {

const char RuntimeDirTag[] = "rundir";

std::string chosenDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kestra";
    return "/tmp/kestra-" + std::to_string(::geteuid());
}

bool checkOwnedPrivate(const std::string& path) {
    // lstat does not follow a symbolic link, so a link at the path fails the directory test below
    // even when its target would pass.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        setLastError(errno);
        logError(RuntimeDirTag, "cannot examine %s", path.c_str());
        return false;
    }
    // The mask 07777 includes the setuid, setgid and sticky bits, so 01700 is refused just as 0755
    // is.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        setLastError(EACCES);
        logError(RuntimeDirTag, "%s is not a directory of mode 0700 owned by uid %u; refused", path.c_str(),
                 static_cast<unsigned>(::geteuid()));
        return false;
    }
    return true;
}

} // namespace

bool userRuntimeDirectory(std::string& out) {
    std::string path = chosenDirectory();
    if (::mkdir(path.c_str(), 0700) == 0) {
        ::chmod(path.c_str(), 0700); // a tight umask must not leave it unusable
    } else if (errno != EEXIST) {
        setLastError(errno);
        logError(RuntimeDirTag, "cannot create %s", path.c_str());
        return false;
    }
    if (!checkOwnedPrivate(path)) return false;
    out = std::move(path);
    return true;
}

bool isPlainName(const std::string& name) {
    // Dots are allowed characters, so these two names need their own test; "..." passes.
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

} // namespace plat
