#include "platform/sys/raw_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/last_error.h"

namespace plat {

RawFile& RawFile::operator=(RawFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

RawFile RawFile::open(const std::string& path, uint32_t access, uint32_t disposition) {
    int flags = O_CLOEXEC;
    bool rd = (access & GenericRead) != 0;
    bool wr = (access & GenericWrite) != 0;
    flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CreateNew: flags |= O_CREAT | O_EXCL; break;
    case CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case OpenExisting: break;
    case OpenAlways: flags |= O_CREAT; break;
    case TruncateExisting: flags |= O_TRUNC; break;
    default: setLastError(EINVAL); return RawFile();
    }
    if (path.empty()) {
        setLastError(ENOENT);
        return RawFile();
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        setLastError(errno);
        return RawFile();
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        setLastError(EISDIR);
        return RawFile();
    }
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

bool readWholeFile(const std::string& path, std::string& out) {
    RawFile f = RawFile::openRead(path);
    if (!f.valid()) return false;
    long long n = f.size();
    if (n < 0) return false;
    std::string data(static_cast<size_t>(n), '\0');
    long long got = f.read(data.data(), data.size());
    if (got < 0) return false;
    data.resize(static_cast<size_t>(got));
    out.swap(data);
    return true;
}

bool writeFileAtomic(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        RawFile f = RawFile::createWrite(tmp);
        if (!f.valid()) return false;
        if (!f.write(data) || ::fsync(f.fd()) != 0) {
            int e = errno;
            f.close();
            ::unlink(tmp.c_str());
            setLastError(lastError() != 0 ? lastError() : e);
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        setLastError(errno);
        ::unlink(tmp.c_str());
        return false;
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
