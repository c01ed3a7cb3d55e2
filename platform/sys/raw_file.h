#pragma once
// Raw binary files on POSIX descriptors, opened with the access and creation
// rules of the system's create-file calls. Every failing call stores errno as
// the thread's last error. Move-only; the descriptor closes with the object.
//
// A file opened for writing with CreateAlways or TruncateExisting replaces the
// file at its name as a whole: the bytes go to a temporary file beside it
// (SaveTemporaryTag and six random characters after the name), and only an
// explicit close(), after the writer's last check, syncs it and renames it
// over the name, and only when every write succeeded. A replacing file that
// is destroyed or reassigned without close() was given up by its writer (an
// early return, an exception): its temporary goes and the name keeps its old
// file. Until the rename the old file stays whole, also when the process is
// killed part-way. The temporary is locked (flock) while it is written; the
// temporaries of saves that died are removed by the next replacing save into
// the same directory, whose kernel-released locks tell them apart from saves
// still running. A save that fails for the disk's sake (a write, the
// temporary or the rename) is logged and noted with the thread's
// SaveFailureCollector (save_failures.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sys/save_temporary.h"

namespace plat {

// Access bits and creation dispositions as the system's callers pass them.
enum : uint32_t { GenericRead = 0x80000000u, GenericWrite = 0x40000000u };
enum : uint32_t { CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4, TruncateExisting = 5 };

// What a replacing write does with a symbolic link at the name: refuse it (a
// link may point anywhere, and the file it names is not the one the caller
// meant), or replace the file the link names, the way editors do, so that a
// shared settings file linked into place is updated and the link stays. A
// link to nothing is refused either way.
enum class AtLink { Refuse, ReplaceTarget };

class RawFile {
  public:
    RawFile() = default;
    explicit RawFile(int fd) : fd_(fd) {}
    RawFile(RawFile&& other) noexcept;
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    // Closes; a replacing file that was not closed is dropped (the old file
    // stays), as its writer did not finish.
    ~RawFile();

    // Opens `path` with `access` (GenericRead/GenericWrite) and `disposition`.
    // Writing or creating refuses a `path` that is a symbolic link (last error
    // ErrSymlinkRefused); reading follows links. The open itself never blocks;
    // a directory is refused (EISDIR), and so is anything but a regular file
    // when only reading (ErrNotRegularFile): a pipe or device named where a
    // file belongs would otherwise hang or never end. Writing with CreateAlways
    // or TruncateExisting replaces the file (see above): a pipe or device at
    // the name is written in place, and a file this user may not write is
    // refused (EACCES) as an in-place open would refuse it. Where no temporary
    // can be made beside the file (a directory we may not write to), the file
    // is written in place.
    static RawFile open(const std::string& path, uint32_t access, uint32_t disposition,
                        AtLink link = AtLink::Refuse);
    static RawFile openRead(const std::string& path) { return open(path, GenericRead, OpenExisting); }
    static RawFile createWrite(const std::string& path, AtLink link = AtLink::Refuse) {
        return open(path, GenericWrite, CreateAlways, link);
    }
    // Truncates and writes `path` in place: for a log that is read while it
    // grows, where the lines written so far matter more than the old file.
    static RawFile createLog(const std::string& path);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Where the bytes go while a replacing file is open: its temporary, for a
    // library that writes a file by name; "" when the name itself is written.
    const std::string& writingPath() const { return temp_; }
    // Drops a replacing file instead of putting it in place at close (the old
    // file stays), as after a failed write.
    void abandon() { failed(); }
    // Closes the descriptor; for a replacing file this is the commit: it is
    // synced and renamed over its name, or removed when a write failed or the
    // writer abandoned it (the old file stays). False when a replacing file
    // was not put in place (last error set). A writer calls it after its last
    // check and returns its result.
    bool close();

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
    struct ReplaceRules;
    static RawFile openReplacing(const std::string& path, const ReplaceRules& rules);
    void failed() { failed_ = !target_.empty(); }
    void failedWith(int error);
    bool commit();
    void discard();
    void drop();
    friend bool writeFileAtomic(const std::string& path, const std::string& data, AtLink link);
    friend bool copyFileAtomic(const std::string& from, const std::string& to);

    int fd_ = -1;
    std::string target_; // a replacing file: the name it replaces
    std::string temp_;   // ... and its temporary, while open
    bool failed_ = false;
};

// Whole-file helpers for text and small binary files.
// Reads the whole file; a file larger than `maxBytes` (the largest its format
// allows) is not read (false, last error ErrFileTooLarge).
bool readWholeFile(const std::string& path, std::string& out, size_t maxBytes);
// Writes through a temporary file in the same directory, synced to disk and
// renamed over `path`, so a crash never leaves half a file behind. An existing
// file's permissions carry over; a `path` that is a symbolic link is refused
// (last error ErrSymlinkRefused) unless `link` says to replace its target, and
// a pipe or device there is written to.
bool writeFileAtomic(const std::string& path, const std::string& data, AtLink link = AtLink::Refuse);
// Copies `from` over `to` the same way; a new `to` gets the permissions of
// `from` (less the umask). False, with `to` as it was, when either fails.
bool copyFileAtomic(const std::string& from, const std::string& to);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
bool makeDirectories(const std::string& path, unsigned mode = 0755);

} // namespace plat
