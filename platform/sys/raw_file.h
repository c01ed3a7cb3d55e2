#pragma once
// Raw binary files on POSIX descriptors, opened with the access and creation
// rules of the system's create-file calls. Every failing call stores errno as
// the thread's last error. Move-only; the descriptor closes with the object.
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Access bits and creation dispositions as the system's callers pass them.
enum : uint32_t { GenericRead = 0x80000000u, GenericWrite = 0x40000000u };
enum : uint32_t { CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4, TruncateExisting = 5 };

class RawFile {
public:
    RawFile() = default;
    explicit RawFile(int fd) : fd_(fd) {}
    RawFile(RawFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile() { close(); }

    // Opens `path` with `access` (GenericRead/GenericWrite) and `disposition`.
    // Writing or creating refuses a `path` that is a symbolic link (last error
    // ErrSymlinkRefused); reading follows links. The open itself never blocks;
    // a directory is refused (EISDIR), and so is anything but a regular file
    // when only reading (ErrNotRegularFile): a pipe or device named where a
    // file belongs would otherwise hang or never end.
    static RawFile open(const std::string& path, uint32_t access, uint32_t disposition);
    static RawFile openRead(const std::string& path) { return open(path, GenericRead, OpenExisting); }
    static RawFile createWrite(const std::string& path) { return open(path, GenericWrite, CreateAlways); }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // Reads up to `size` bytes, retrying short reads until end of file; returns
    // the count read, or -1 on error.
    long long read(void* buf, size_t size);
    // True only when exactly `size` bytes were read.
    bool readExact(void* buf, size_t size) { return read(buf, size) == static_cast<long long>(size); }
    // Writes all `size` bytes; false on error or a short write.
    bool write(const void* buf, size_t size);
    bool write(const std::string& s) { return write(s.data(), s.size()); }
    // Absolute position; returns false on error.
    bool seek(long long offset);
    long long position() const;
    // File size in bytes, -1 on error.
    long long size() const;

private:
    int fd_ = -1;
};

// Whole-file helpers for text and small binary files.
// Reads the whole file; a file larger than `maxBytes` (the largest its format
// allows) is not read (false, last error ErrFileTooLarge).
bool readWholeFile(const std::string& path, std::string& out, size_t maxBytes);
// Writes through a temporary file (mkstemp) in the same directory, synced to
// disk and renamed over `path`, so a crash never leaves half a file behind.
// An existing file's permissions carry over; a `path` that is a symbolic link
// is refused (last error ErrSymlinkRefused).
bool writeFileAtomic(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
bool makeDirectories(const std::string& path, unsigned mode = 0755);

}  // namespace plat
