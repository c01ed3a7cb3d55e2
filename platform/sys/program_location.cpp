/*
 * Locates companion programs and installed data relative to the running executable, and answers
 * the two information options. findProgramIn and installedDataDirFor take the folder as an
 * argument and do the work; findSiblingProgram and installedDataDir feed them ownExecutableDir,
 * which is read anew on each call. An unknown folder is an empty string, which skips the first
 * place searched and gives no data directory.
 */
#include "platform/sys/program_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KESTRA_VERSION
#define KESTRA_VERSION "0"
#endif

namespace plat {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // The regular-file test is needed because X_OK also succeeds on a directory that may be
    // searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isDirectoryPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string ownExecutableDir() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool findProgramIn(const std::string& name, const std::string& exeDir, const std::string& searchPath,
                   std::string& out) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    if (!exeDir.empty() && isExecutableFile(exeDir + "/" + name)) {
        out = exeDir + "/" + name;
        return true;
    }
    size_t start = 0;
    // For "/a:/b" the entries end at 2 and 5, and start = 6 then stops the loop. An empty path
    // gives one empty entry, which is skipped.
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string dir = searchPath.substr(start, end - start);
        if (!dir.empty() && isExecutableFile(dir + "/" + name)) {
            out = dir + "/" + name;
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool findSiblingProgram(const std::string& name, std::string& out) {
    const char* path = std::getenv("PATH");
    return findProgramIn(name, ownExecutableDir(), path != nullptr ? path : "", out);
}

std::string siblingProgramPath(const std::string& name) {
    std::string found;
    return findSiblingProgram(name, found) ? found : name;
}

std::string installedDataDirFor(const std::string& exeDir) {
    if (exeDir.empty()) return {};
    const size_t slash = exeDir.find_last_of('/');
    if (slash == std::string::npos) return {};
    // Cutting the last component stands for "..": /opt/k/bin gives /opt/k/share/kestra, and /bin
    // gives /share/kestra.
    const std::string dir = exeDir.substr(0, slash) + "/share/kestra";
    return isDirectoryPath(dir) ? dir : std::string();
}

std::string installedDataDir() {
    return installedDataDirFor(ownExecutableDir());
}

bool answerInfoOption(int argc, const char* const* argv, const char* program, const char* usage) {
    if (argc < 2 || argv[1] == nullptr) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program, KESTRA_VERSION);
        return true;
    }
    return false;
}

} // namespace plat
