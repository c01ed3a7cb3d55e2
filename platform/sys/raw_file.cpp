#include "platform/sys/raw_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/log.h"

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

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RawFile& RawFile::operator=(RawFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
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
    case CreateNew: return flags | O_CREAT | O_EXCL;
    case CreateAlways: return flags | O_CREAT | O_TRUNC;
    case OpenExisting: return flags;
    case OpenAlways: return flags | O_CREAT;
    case TruncateExisting: return flags | O_TRUNC;
    default: return -1;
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

}  // namespace

RawFile RawFile::open(const std::string& path, uint32_t access, uint32_t disposition) {
    int flags = openFlags(access, disposition);
    if (flags < 0) {
        setLastError(EINVAL);
        return RawFile();
    }
    if (path.empty()) {
        setLastError(ENOENT);
        return RawFile();
    }
    // Writing or creating never goes through a symbolic link at the name.
    const bool writes = (access & GenericWrite) != 0 || (flags & (O_CREAT | O_TRUNC)) != 0;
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
        if (refused == ErrNotRegularFile) logWarn(RawFileTag, "%s is not a regular file; not read", path.c_str());
        setLastError(refused);
        return RawFile();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RawFile(fd);
}

void RawFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            setLastError(errno);
            return false;
        }
        if (n == 0) {
            setLastError(ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawFile::seek(long long offset) {
    if (::lseek(fd_, offset, SEEK_SET) < 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

long long RawFile::position() const { return ::lseek(fd_, 0, SEEK_CUR); }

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
        logWarn(RawFileTag, "%s: %lld bytes, more than the %zu its format allows; not read", path.c_str(), n, maxBytes);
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

bool writeFileAtomic(const std::string& path, const std::string& data) {
    if (path.empty()) {
        setLastError(ENOENT);
        return false;
    }
    // The final name must not be a symbolic link; the file it replaces gives
    // its permissions to the new one (a private file stays private).
    mode_t mode = 0666 & ~currentUmask();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            refuseSymlink(path);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            setLastError(EISDIR);
            return false;
        }
        mode = st.st_mode & 07777;
    }
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        setLastError(errno);
        return false;
    }
    {
        RawFile f(fd);
        if (::fchmod(fd, mode) != 0 || !f.write(data) || ::fsync(fd) != 0) {
            const int e = lastError() != 0 ? lastError() : errno;
            f.close();
            ::unlink(tmp.c_str());
            setLastError(e);
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        setLastError(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself lasts once the directory is on disk.
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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

}  // namespace plat
