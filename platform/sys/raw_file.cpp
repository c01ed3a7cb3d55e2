#include "platform/sys/raw_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/save_failures.h"
#include "platform/sys/save_temporary.h"

namespace plat {

namespace {

constexpr const char* RawFileTag = "rawfile";

bool isSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A write that would go through a symbolic link is refused: the link may point
// anywhere, and the file it names is not the one the caller meant to replace.
void refuseSymlink(const std::string& path) {
    logWarn(RawFileTag, "%s is a symbolic link; not writing through it", path.c_str());
    setLastError(ErrSymlinkRefused);
}

// The file the link at `path` names, in `path`; false (last error set) for a
// link to nothing or a loop.
bool followLink(std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        const int e = errno == ENOENT ? ErrDanglingSymlink : errno;
        logWarn(RawFileTag, "%s is a symbolic link to a file that cannot be found; not written",
                path.c_str());
        setLastError(e);
        return false;
    }
    path = real;
    std::free(real);
    return true;
}

// A replacing save that failed for the disk's sake: logged, and noted for the
// report of the save pass it belongs to.
void noteFailedSave(const std::string& path, int error) {
    std::string why;
    if (!osErrorText(error, why)) why = "error " + std::to_string(error);
    logWarn(RawFileTag, "%s not saved: %s", path.c_str(), why.c_str());
    noteSaveFailure(path, error);
}

// The process's file-creation mask, read without changing it (umask() would,
// for a moment, for every thread).
mode_t currentUmask() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

} // namespace

RawFile::RawFile(RawFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      failed_(std::exchange(other.failed_, false)) {
    other.target_.clear();
    other.temp_.clear();
}

RawFile& RawFile::operator=(RawFile&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        failed_ = std::exchange(other.failed_, false);
        other.target_.clear();
        other.temp_.clear();
    }
    return *this;
}

RawFile::~RawFile() {
    drop();
}

void RawFile::drop() {
    // A writer that did not close its file did not finish it (an early return,
    // an exception): the old one stays.
    if (fd_ >= 0 && !temp_.empty() && !failed_) {
        logInfo(RawFileTag, "%s not replaced: its writer stopped before it was complete", target_.c_str());
        failed_ = true;
    }
    close();
}

namespace {

int openFlags(uint32_t access, uint32_t disposition) {
    // Never blocks in open: a pipe without a writer or a device would hang the
    // caller there. Regular files ignore the flag; it is cleared after the check.
    int flags = O_CLOEXEC | O_NONBLOCK;
    const bool rd = (access & GenericRead) != 0;
    const bool wr = (access & GenericWrite) != 0;
    flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CreateNew:
        return flags | O_CREAT | O_EXCL;
    case CreateAlways:
        return flags | O_CREAT | O_TRUNC;
    case OpenExisting:
        return flags;
    case OpenAlways:
        return flags | O_CREAT;
    case TruncateExisting:
        return flags | O_TRUNC;
    default:
        return -1;
    }
}

// What the opened descriptor is decides, not the name: a link is followed to
// what it names. A directory is never a file; a file to be read must be a
// regular one (a pipe or device would never end or never answer).
int refusedKind(int fd, bool writes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!writes && !S_ISREG(st.st_mode)) return ErrNotRegularFile;
    return 0;
}

// Opens the name itself; `writes` when the open may change the file.
RawFile openInPlace(const std::string& path, int flags, bool writes) {
    // Writing or creating never goes through a symbolic link at the name.
    if (writes) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        const int e = errno;
        if (writes && e == ELOOP && isSymlink(path)) {
            refuseSymlink(path);
        } else {
            setLastError(e);
        }
        return RawFile();
    }
    if (const int refused = refusedKind(fd, writes); refused != 0) {
        ::close(fd);
        if (refused == ErrNotRegularFile)
            logWarn(RawFileTag, "%s is not a regular file; not read", path.c_str());
        setLastError(refused);
        return RawFile();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RawFile(fd);
}

enum class Target { Missing, File, Special, Refused };

// What stands at `path` for a replacing write; `mode` gets an existing file's
// permissions. A link that `link` lets be followed leaves the file it names
// in `path`, which must be one this user may write. A refusal leaves its
// reason as the last error.
Target inspectTarget(std::string& path, mode_t& mode, AtLink link) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Target::Missing;
        setLastError(errno);
        return Target::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        if (link == AtLink::Refuse) {
            refuseSymlink(path);
            return Target::Refused;
        }
        if (!followLink(path)) return Target::Refused;
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            setLastError(errno);
            return Target::Refused;
        }
        return inspectTarget(path, mode, AtLink::Refuse);
    }
    if (S_ISDIR(st.st_mode)) {
        setLastError(EISDIR);
        return Target::Refused;
    }
    if (!S_ISREG(st.st_mode)) return Target::Special;
    mode = st.st_mode & 07777;
    return Target::File;
}

// The open flags of a whole-file write when it goes to the name itself.
constexpr int WholeFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK;

} // namespace

struct RawFile::ReplaceRules {
    int inPlaceFlags;     // how the name is opened when it is not replaced
    unsigned newFileMode; // permissions of a new file, before the umask
    bool mustExist;       // TruncateExisting: a missing file is not created
    // Refuse what an in-place open would refuse (a file we may not write), and
    // write in place where no temporary can be made.
    bool asInPlace;
    AtLink link;
};

RawFile RawFile::openReplacing(const std::string& name, const ReplaceRules& rules) {
    mode_t mode = static_cast<mode_t>(rules.newFileMode) & ~currentUmask();
    std::string path = name;
    const Target target = inspectTarget(path, mode, rules.link);
    if (target == Target::Refused) {
        noteFailedSave(name, lastError());
        return RawFile();
    }
    // A pipe or device cannot be replaced; it is what the caller writes to.
    if (target == Target::Special) return openInPlace(path, rules.inPlaceFlags, true);
    if (target == Target::Missing && rules.mustExist) {
        setLastError(ENOENT);
        return RawFile();
    }
    if (target == Target::File && rules.asInPlace &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        setLastError(errno);
        noteFailedSave(name, errno);
        return RawFile();
    }
    std::string temp;
    const int injected = injectedSaveFault(path, SaveStep::Create);
    const int fd = injected != 0 ? (errno = injected, -1) : createSaveTemporary(path, mode, temp);
    if (fd < 0) {
        const int e = errno;
        if (rules.asInPlace && (e == EACCES || e == EPERM)) {
            logWarn(RawFileTag, "%s: no temporary file can be made beside it; written in place",
                    path.c_str());
            return openInPlace(path, rules.inPlaceFlags, true);
        }
        setLastError(e);
        noteFailedSave(name, e);
        return RawFile();
    }
    RawFile f(fd);
    f.target_ = path;
    f.temp_ = std::move(temp);
    return f;
}

RawFile RawFile::open(const std::string& path, uint32_t access, uint32_t disposition, AtLink link) {
    const int flags = openFlags(access, disposition);
    if (flags < 0) {
        setLastError(EINVAL);
        return RawFile();
    }
    if (path.empty()) {
        setLastError(ENOENT);
        return RawFile();
    }
    const bool replaces =
        (access & GenericWrite) != 0 && (disposition == CreateAlways || disposition == TruncateExisting);
    if (replaces) return openReplacing(path, {flags, 0644, disposition == TruncateExisting, true, link});
    return openInPlace(path, flags, (access & GenericWrite) != 0 || (flags & (O_CREAT | O_TRUNC)) != 0);
}

RawFile RawFile::createLog(const std::string& path) {
    if (path.empty()) {
        setLastError(ENOENT);
        return RawFile();
    }
    return openInPlace(path, WholeFileFlags, true);
}

bool RawFile::close() {
    if (fd_ < 0) return true;
    bool kept = true;
    if (!temp_.empty()) {
        if (failed_) {
            discard();
            kept = false;
        } else {
            kept = commit();
        }
    }
    ::close(fd_);
    fd_ = -1;
    target_.clear();
    temp_.clear();
    failed_ = false;
    return kept;
}

bool RawFile::commit() {
    if (commitSaveTemporary(fd_, temp_, target_)) return true;
    const int e = errno;
    noteFailedSave(target_, e);
    discard();
    setLastError(e);
    return false;
}

void RawFile::failedWith(int error) {
    setLastError(error);
    if (target_.empty() || failed_) return;
    failed_ = true;
    noteFailedSave(target_, error);
}

void RawFile::discard() {
    // Still locked here: no cleaner in another process removes it meanwhile.
    unregisterSaveTemporary(fd_);
    ::unlink(temp_.c_str());
}

long long RawFile::read(void* buf, size_t size) {
    if (fd_ < 0) {
        setLastError(EBADF);
        return -1;
    }
    auto* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd_, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            setLastError(errno);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long long>(got);
}

bool RawFile::write(const void* buf, size_t size) {
    if (fd_ < 0) {
        setLastError(EBADF);
        return false;
    }
    if (!target_.empty()) {
        if (const int e = injectedSaveFault(target_, SaveStep::Write); e != 0) {
            failedWith(e);
            return false;
        }
    }
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failedWith(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (!target_.empty()) notifySaveStage(target_, SaveStage::Written);
    return true;
}

bool RawFile::seek(long long offset) {
    if (::lseek(fd_, offset, SEEK_SET) < 0) {
        failedWith(errno);
        return false;
    }
    return true;
}

long long RawFile::position() const {
    return ::lseek(fd_, 0, SEEK_CUR);
}

long long RawFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        setLastError(fd_ < 0 ? EBADF : errno);
        return -1;
    }
    return st.st_size;
}

bool readWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
    RawFile f = RawFile::openRead(path);
    if (!f.valid()) return false;
    long long n = f.size();
    if (n < 0) return false;
    if (static_cast<unsigned long long>(n) > maxBytes) {
        logWarn(RawFileTag, "%s: %lld bytes, more than the %zu its format allows; not read", path.c_str(), n,
                maxBytes);
        setLastError(ErrFileTooLarge);
        return false;
    }
    // One byte more than allowed tells a file that grew meanwhile.
    std::string data(static_cast<size_t>(n) + 1, '\0');
    long long got = f.read(data.data(), data.size());
    if (got < 0) return false;
    if (static_cast<unsigned long long>(got) > maxBytes) {
        setLastError(ErrFileTooLarge);
        return false;
    }
    data.resize(static_cast<size_t>(got));
    out.swap(data);
    return true;
}

bool writeFileAtomic(const std::string& path, const std::string& data, AtLink link) {
    if (path.empty()) {
        setLastError(ENOENT);
        return false;
    }
    // The file it replaces gives its permissions to the new one (a private
    // file stays private).
    RawFile f = RawFile::openReplacing(path, {WholeFileFlags, 0666, false, false, link});
    if (!f.valid()) return false;
    const bool written = f.write(data);
    return f.close() && written;
}

bool copyFileAtomic(const std::string& from, const std::string& to) {
    RawFile in = RawFile::openRead(from);
    struct stat st {};
    if (!in.valid() || ::fstat(in.fd(), &st) != 0) return false;
    if (to.empty()) {
        setLastError(ENOENT);
        return false;
    }
    RawFile out =
        RawFile::openReplacing(to, {WholeFileFlags, st.st_mode & 0777u, false, true, AtLink::Refuse});
    if (!out.valid()) return false;
    std::vector<char> buf(size_t{1} << 16);
    bool copied = true;
    for (long long n = 1; n > 0 && copied;) {
        n = in.read(buf.data(), buf.size());
        copied = n >= 0 && out.write(buf.data(), static_cast<size_t>(n));
    }
    if (!copied) out.abandon();
    return out.close() && copied;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || isDirectory(partial)) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            setLastError(errno);
            return false;
        }
    }
    return true;
}

} // namespace plat
