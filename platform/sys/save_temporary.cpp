// A replacing save writes "<name>.kestra-save-XXXXXX" beside the file and
// renames it over the name once it is complete and on disk. The temporary is
// flock-ed from its creation to its rename: the kernel drops that lock when
// the writer dies, so a temporary whose lock can be taken belongs to a save
// that will never finish and may go. Whoever removes one takes the lock first
// and checks that the name still means the file it locked.
#include "platform/sys/save_temporary.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/runtime_dir.h"

namespace plat {

namespace {

std::atomic<SaveStageHook> saveStageHook{nullptr};
std::atomic<SaveFaultHook> saveFaultHook{nullptr};

constexpr size_t SaveRandomChars = 6;
// A fresh temporary can be taken by a cleaner before its writer locks it; the
// writer then makes another. More than a few in a row is not a race.
constexpr int SaveTemporaryAttempts = 4;

bool isSaveTemporaryName(std::string_view name) {
    const std::string_view tag = SaveTemporaryTag;
    if (name.size() < tag.size() + SaveRandomChars) return false;
    const std::string_view random = name.substr(name.size() - SaveRandomChars);
    for (char c : random)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
    return name.substr(name.size() - SaveRandomChars - tag.size(), tag.size()) == tag;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The registry's entry of the file `st`: "<runtime>/saves/<dev>-<ino>"; ""
// when there is no runtime directory (then nothing is registered, and nothing
// is ever removed as ours).
std::string registryEntry(const struct stat& st, bool create) {
    std::string dir;
    if (!userRuntimeDirectory(dir)) return {};
    dir += "/saves";
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    char name[64];
    std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return dir + name;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lists the temporary `fd`, named `tempPath`. A save goes on without it: its
// temporary is then only never cleaned up after a crash.
void registerSaveTemporary(int fd, const std::string& tempPath) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const std::string entry = registryEntry(st, true);
    if (entry.empty()) return;
    const int e = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (e < 0) return;
    const std::string name = baseName(tempPath);
    if (::write(e, name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::unlink(entry.c_str());
    ::close(e);
}

// True when the registry lists the file `st` under the name `name`.
bool isRegistered(const struct stat& st, const char* name, std::string& entry) {
    entry = registryEntry(st, false);
    if (entry.empty()) return false;
    const int e = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (e < 0) return false;
    char listed[NAME_MAX + 1] = {};
    const ssize_t n = ::read(e, listed, NAME_MAX);
    ::close(e);
    return n > 0 && std::string_view(listed, static_cast<size_t>(n)) == name;
}

// Removes `name` of `dir` when it is an abandoned temporary of ours.
void removeIfAbandoned(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held {};
    struct stat named {};
    std::string entry;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        isRegistered(held, name, entry) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
        ::unlinkat(dir, name, 0);
        ::unlink(entry.c_str());
    }
    ::close(fd);
}

// "<dir>/<name>.kestra-save-XXXXXX", the name cut so the whole stays a legal
// file name.
std::string temporaryTemplate(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    const size_t suffix = std::string_view(SaveTemporaryTag).size() + SaveRandomChars;
    const size_t keep = std::min(path.size() - baseAt, static_cast<size_t>(NAME_MAX) - suffix);
    return path.substr(0, baseAt + keep) + SaveTemporaryTag + std::string(SaveRandomChars, 'X');
}

} // namespace

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void removeStaleSaveTemporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const int saved = errno;
    while (const dirent* e = ::readdir(d))
        if (isSaveTemporaryName(e->d_name)) removeIfAbandoned(::dirfd(d), e->d_name);
    ::closedir(d);
    errno = saved;
}

int createSaveTemporary(const std::string& path, mode_t mode, std::string& tempPath) {
    removeStaleSaveTemporaries(directoryOf(path));
    for (int attempt = 0; attempt < SaveTemporaryAttempts; ++attempt) {
        tempPath = temporaryTemplate(path);
        const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat held {};
        struct stat named {};
        int rc;
        do
            rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::lstat(tempPath.c_str(), &named) == 0 &&
            sameFile(held, named)) {
            if (::fchmod(fd, mode) == 0) {
                registerSaveTemporary(fd, tempPath);
                return fd;
            }
            const int e = errno;
            ::unlink(tempPath.c_str());
            ::close(fd);
            errno = e;
            return -1;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

bool commitSaveTemporary(int fd, const std::string& tempPath, const std::string& target) {
    if (::fsync(fd) != 0) return false;
    if (const int e = injectedSaveFault(target, SaveStep::Commit); e != 0) {
        errno = e;
        return false;
    }
    notifySaveStage(target, SaveStage::Renaming);
    // Unlisted first: once renamed, the inode is the user's file.
    unregisterSaveTemporary(fd);
    if (::rename(tempPath.c_str(), target.c_str()) != 0) return false;
    notifySaveStage(target, SaveStage::Renamed);
    // The rename itself lasts once the directory is on disk.
    const int dir = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void notifySaveStage(const std::string& target, SaveStage stage) {
    if (SaveStageHook hook = saveStageHook.load()) hook(target, stage);
}

void setSaveStageHook(SaveStageHook hook) {
    saveStageHook.store(hook);
}

void unregisterSaveTemporary(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const std::string entry = registryEntry(st, false);
    if (!entry.empty()) ::unlink(entry.c_str());
}

int injectedSaveFault(const std::string& target, SaveStep step) {
    SaveFaultHook hook = saveFaultHook.load();
    return hook != nullptr ? hook(target, step) : 0;
}

void setSaveFaultHook(SaveFaultHook hook) {
    saveFaultHook.store(hook);
}

} // namespace plat
