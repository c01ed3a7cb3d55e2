// Whole-file writing and reading: permissions carried over, symbolic links
// never written through, size limits on reading; files replaced only whole,
// and the temporaries of saves that died removed by the next save.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"

namespace {

std::string contents(const std::string& path) {
    std::string s;
    EXPECT_TRUE(plat::readWholeFile(path, s, 1 << 20)) << path;
    return s;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

size_t entriesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

size_t temporariesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(plat::SaveTemporaryTag) != std::string::npos) ++n;
    return n;
}

// Lets writes past `bytes` of any file fail (EFBIG) for its lifetime, as a
// full disk would.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

TEST(RawFileTest, AtomicWriteKeepsTheModeAndLeavesNoTemporary) {
    test::TempDir dir;
    for (unsigned mode : {0600u, 0640u, 0444u}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("f" + std::to_string(mode));
        ASSERT_TRUE(plat::writeFileAtomic(path, "old"));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(plat::writeFileAtomic(path, "new contents"));
        EXPECT_EQ(contents(path), "new contents");
        EXPECT_EQ(modeOf(path), mode);
    }
    EXPECT_EQ(entriesIn(dir.path()), 3u);
}

// A link at the name may point anywhere: neither way of writing goes through
// it, and the file it points at stays as it was.
TEST(RawFileTest, WritesRefuseASymbolicLinkAtTheName) {
    test::TempDir dir;
    const std::string target = dir.file("elsewhere");
    const std::string link = dir.file("a.sav");
    ASSERT_TRUE(plat::writeFileAtomic(target, "precious"));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    plat::setLastError(0);
    EXPECT_FALSE(plat::writeFileAtomic(link, "replaced"));
    EXPECT_EQ(plat::lastError(), plat::ErrSymlinkRefused);

    for (uint32_t disposition :
         {plat::CreateAlways, plat::OpenAlways, plat::TruncateExisting, plat::OpenExisting}) {
        SCOPED_TRACE(disposition);
        plat::setLastError(0);
        plat::RawFile f = plat::RawFile::open(link, plat::GenericWrite, disposition);
        EXPECT_FALSE(f.valid());
        EXPECT_EQ(plat::lastError(), plat::ErrSymlinkRefused);
    }
    EXPECT_EQ(contents(target), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // Reading still follows the link.
    EXPECT_EQ(contents(link), "precious");
    EXPECT_TRUE(plat::RawFile::openRead(link).valid());
}

TEST(RawFileTest, ReadWholeFileStopsAtTheLimit) {
    test::TempDir dir;
    const std::string path = dir.file("f");
    ASSERT_TRUE(plat::writeFileAtomic(path, std::string(100, 'x')));
    std::string out = "kept";
    plat::setLastError(0);
    EXPECT_FALSE(plat::readWholeFile(path, out, 99));
    EXPECT_EQ(plat::lastError(), plat::ErrFileTooLarge);
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(plat::readWholeFile(path, out, 100));
    EXPECT_EQ(out.size(), 100u);
    std::string text;
    EXPECT_TRUE(plat::osErrorText(plat::ErrFileTooLarge, text));
    EXPECT_TRUE(plat::osErrorText(plat::ErrSymlinkRefused, text));
}

// Every way of opening a file to replace it: the name keeps the old file
// while the new one is written, then holds the new one whole, with the old
// one's permissions, and nothing else stays in the directory.
TEST(RawFileTest, ReplacingKeepsTheOldFileUntilTheNewOneIsWhole) {
    test::TempDir dir;
    struct Case {
        const char* name;
        uint32_t access;
        uint32_t disposition;
    };
    const Case cases[] = {
        {"create-always", plat::GenericWrite, plat::CreateAlways},
        {"read-write", plat::GenericRead | plat::GenericWrite, plat::CreateAlways},
        {"truncate-existing", plat::GenericWrite, plat::TruncateExisting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(plat::writeFileAtomic(path, "old contents"));
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        plat::RawFile f = plat::RawFile::open(path, c.access, c.disposition);
        ASSERT_TRUE(f.valid());
        ASSERT_TRUE(f.write("new, "));
        ASSERT_TRUE(f.write("written in parts"));
        EXPECT_EQ(contents(path), "old contents");
        EXPECT_EQ(temporariesIn(dir.path()), 1u);
        EXPECT_EQ(f.size(), 21);
        EXPECT_TRUE(f.close());
        EXPECT_EQ(contents(path), "new, written in parts");
        EXPECT_EQ(modeOf(path), 0640u);
    }
    EXPECT_EQ(entriesIn(dir.path()), std::size(cases));
    plat::setLastError(0);
    EXPECT_FALSE(
        plat::RawFile::open(dir.file("missing"), plat::GenericWrite, plat::TruncateExisting).valid());
    EXPECT_EQ(plat::lastError(), ENOENT);
}

// A save that does not finish (a failed write or seek, a writer that gives up
// or throws) leaves the old file as it was and no temporary.
TEST(RawFileTest, AnUnfinishedSaveKeepsTheOldFile) {
    test::TempDir dir;
    const std::string path = dir.file("a.sav");
    struct Case {
        const char* name;
        std::function<void(plat::RawFile&)> spoil;
    };
    const Case cases[] = {
        {"write beyond the disk",
         [](plat::RawFile& f) {
             const FileSizeLimit limit(4);
             EXPECT_FALSE(f.write("more than four bytes"));
         }},
        {"failed seek", [](plat::RawFile& f) { EXPECT_FALSE(f.seek(-1)); }},
        {"abandoned", [](plat::RawFile& f) { f.abandon(); }},
        {"writer threw", [](plat::RawFile&) { throw std::runtime_error("writer failed"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plat::writeFileAtomic(path, "old contents"));
        try {
            plat::RawFile f = plat::RawFile::createWrite(path);
            ASSERT_TRUE(f.write("new"));
            c.spoil(f);
            EXPECT_FALSE(f.close());
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(contents(path), "old contents");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    {
        const FileSizeLimit limit(4);
        EXPECT_FALSE(plat::writeFileAtomic(path, "more than four bytes"));
    }
    EXPECT_FALSE(plat::copyFileAtomic(dir.file("no-such-source"), path));
    EXPECT_EQ(contents(path), "old contents");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// A copy replaces its target whole; a new copy of a private file stays private.
TEST(RawFileTest, CopyReplacesWholeWithTheRightPermissions) {
    test::TempDir dir;
    const std::string source = dir.file("source");
    ASSERT_TRUE(plat::writeFileAtomic(source, std::string(200000, 's')));
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    const std::string existing = dir.file("existing");
    ASSERT_TRUE(plat::writeFileAtomic(existing, "old"));
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    ASSERT_TRUE(plat::copyFileAtomic(source, existing));
    ASSERT_TRUE(plat::copyFileAtomic(source, dir.file("fresh")));
    EXPECT_EQ(contents(existing), std::string(200000, 's'));
    EXPECT_EQ(contents(dir.file("fresh")), std::string(200000, 's'));
    EXPECT_EQ(modeOf(existing), 0644u);
    EXPECT_EQ(modeOf(dir.file("fresh")), 0600u);
    EXPECT_EQ(entriesIn(dir.path()), 3u);
}

// What is not a file of ours to replace: a pipe is written in place (it stays
// a pipe), a log is written in place, and a file we may not write is refused.
TEST(RawFileTest, PipesAndLogsAreWrittenInPlace) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        plat::RawFile f = plat::RawFile::createWrite(fifo);
        ASSERT_TRUE(f.valid());
        EXPECT_TRUE(f.write("through"));
        EXPECT_TRUE(f.close());
    }
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 7);
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string log = dir.file("messages.log");
    ASSERT_TRUE(plat::writeFileAtomic(log, "old lines\n"));
    plat::RawFile f = plat::RawFile::createLog(log);
    ASSERT_TRUE(f.write("a line\n"));
    EXPECT_EQ(contents(log), "a line\n");

    if (::geteuid() != 0) { // root may write any file
        const std::string locked = dir.file("read-only");
        ASSERT_TRUE(plat::writeFileAtomic(locked, "kept"));
        ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
        plat::setLastError(0);
        EXPECT_FALSE(plat::RawFile::createWrite(locked).valid());
        EXPECT_EQ(plat::lastError(), EACCES);
        EXPECT_EQ(contents(locked), "kept");
    }
    EXPECT_EQ(temporariesIn(dir.path()), 0u);
}

// The next save into a directory removes the temporaries of saves that died,
// and nothing else: not a temporary whose save still runs (it holds the
// lock), not a name that only looks alike, not a directory or a link.
TEST(RawFileTest, TheNextSaveRemovesOnlyAbandonedTemporaries) {
    test::TempDir dir;
    enum Kind { File, Held, Directory, Link };
    struct Case {
        const char* name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"a.sav.kestra-save-AbC123", File, true},
        {".kestra-save-000000", File, true},
        {"b.sav.kestra-save-XyZ789", Held, false},
        {"c.sav.kestra-save-abc", File, false},
        {"d.sav.kestra-save-abc123.bak", File, false},
        {"e.sav.kestra-save-ab-123", File, false},
        {"f.sav.XyZ789", File, false},
        {"g.kestra-save-QQQQQQ", Directory, false},
        {"h.kestra-save-ZZZZZZ", Link, false},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.kind == Directory) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        } else if (c.kind == Link) {
            ASSERT_EQ(::symlink("a.sav.kestra-save-AbC123", path.c_str()), 0);
        } else {
            // Made by hand: a save here would already clear the directory.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            if (c.kind == Held) {
                ASSERT_EQ(::flock(fd, LOCK_EX), 0);
                held.push_back(fd);
            } else {
                ::close(fd);
            }
        }
    }
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("x.sav"), "next save"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.name))), c.removed);
    }
    for (int fd : held)
        ::close(fd);
}

} // namespace
