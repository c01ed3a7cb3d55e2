// Whole-file writing and reading: permissions carried over, symbolic links
// written through only where asked, size limits on reading; files replaced
// only whole and only by an explicit close, failed saves gathered for one
// report, and only the temporaries of our saves that died removed by the next
// save.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/save_failures.h"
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

// A settings file linked into place is replaced where the link points, the
// link staying a link; a link to nothing is refused and reported.
TEST(RawFileTest, ReplacingTheTargetOfALinkKeepsTheLink) {
    test::TempDir dir;
    ASSERT_TRUE(plat::makeDirectories(dir.file("shared")));
    const std::string target = dir.file("shared/settings.ini");
    const std::string link = dir.file("settings.ini");
    ASSERT_TRUE(plat::writeFileAtomic(target, "old"));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("shared/settings.ini", link.c_str()), 0);

    ASSERT_TRUE(plat::writeFileAtomic(link, "new", plat::AtLink::ReplaceTarget));
    plat::RawFile f = plat::RawFile::createWrite(link, plat::AtLink::ReplaceTarget);
    ASSERT_TRUE(f.write("newer"));
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(target), "newer");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entriesIn(dir.file("shared")), 1u);
    EXPECT_EQ(entriesIn(dir.path()), 2u);

    const std::string dangling = dir.file("gone.sav");
    ASSERT_EQ(::symlink("no/such/file", dangling.c_str()), 0);
    plat::SaveFailureCollector failures;
    EXPECT_FALSE(plat::writeFileAtomic(dangling, "x", plat::AtLink::ReplaceTarget));
    EXPECT_FALSE(plat::RawFile::createWrite(dangling, plat::AtLink::ReplaceTarget).valid());
    EXPECT_EQ(plat::lastError(), plat::ErrDanglingSymlink);
    ASSERT_EQ(failures.failures().size(), 1u);
    EXPECT_EQ(failures.failures()[0].path, dangling);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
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
        // An early return: the file goes without its writer's close.
        {"writer returned", [](plat::RawFile& f) { f = plat::RawFile(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plat::writeFileAtomic(path, "old contents"));
        try {
            plat::RawFile f = plat::RawFile::createWrite(path);
            ASSERT_TRUE(f.write("new"));
            c.spoil(f);
            if (f.valid()) {
                EXPECT_FALSE(f.close());
            }
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(contents(path), "old contents");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    {
        plat::RawFile f = plat::RawFile::createWrite(path);
        ASSERT_TRUE(f.write("never closed"));
    }
    EXPECT_EQ(contents(path), "old contents");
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

// A save that dies part-way (its process killed) leaves its temporary; the
// next save into that directory removes it, and nothing else: not a temporary
// whose save still runs (it holds the lock), not a user's file whose name only
// looks like one of ours, not a directory or a link.
TEST(RawFileTest, TheNextSaveRemovesOnlyTheTemporariesOfDeadSaves) {
    test::TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat::RawFile f = plat::RawFile::createWrite(dir.file("a.sav"));
        _exit(f.write("half of it") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(temporariesIn(dir.path()), 1u);

    const char* lookalikes[] = {"report.kestra-save-final1", ".kestra-save-000000", "c.sav.kestra-save-abc"};
    for (const char* name : lookalikes) {
        // Made by hand: a save here would already clear the directory.
        const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "the user's", 10), 10);
        ::close(fd);
    }
    ASSERT_EQ(::mkdir(dir.file("g.kestra-save-QQQQQQ").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("report.kestra-save-final1", dir.file("h.kestra-save-ZZZZZZ").c_str()), 0);
    ASSERT_EQ(temporariesIn(dir.path()), 6u);

    plat::RawFile running = plat::RawFile::createWrite(dir.file("b.sav"));
    ASSERT_TRUE(running.write("still being written"));
    // The save above cleared the dead one's temporary; this one keeps the
    // running save's.
    EXPECT_EQ(temporariesIn(dir.path()), 6u);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("x.sav"), "next save"));
    EXPECT_EQ(temporariesIn(dir.path()), 6u);
    for (const char* name : lookalikes)
        EXPECT_EQ(contents(dir.file(name)), "the user's") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("g.kestra-save-QQQQQQ")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("h.kestra-save-ZZZZZZ")));
    EXPECT_TRUE(running.close());
    EXPECT_EQ(contents(dir.file("b.sav")), "still being written");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.sav")));
    EXPECT_EQ(temporariesIn(dir.path()), 5u); // the look-alikes, the directory and the link
}

// Every step of a replacing save that a full or read-only disk can fail: the
// file keeps its old bytes, the writer hears of it, nothing is left beside
// the file, and the save pass's collector names the file and the reason.
TEST(RawFileTest, AFailedStepKeepsTheOldFileAndIsCollected) {
    struct Fault {
        plat::SaveStep step;
        int error;
    };
    static Fault fault{};
    plat::setSaveFaultHook(
        [](const std::string&, plat::SaveStep step) { return step == fault.step ? fault.error : 0; });
    struct Way {
        const char* name;
        std::function<bool(const std::string&)> save;
    };
    const Way ways[] = {
        {"raw file",
         [](const std::string& p) {
             plat::RawFile f = plat::RawFile::createWrite(p);
             const bool written = f.valid() && f.write("new") && f.write(" bytes");
             return f.close() && written;
         }},
        {"whole file", [](const std::string& p) { return plat::writeFileAtomic(p, "new bytes"); }},
    };
    const Fault faults[] = {{plat::SaveStep::Create, ENOSPC},
                            {plat::SaveStep::Write, ENOSPC},
                            {plat::SaveStep::Write, EROFS},
                            {plat::SaveStep::Commit, EIO}};
    test::TempDir dir;
    const std::string path = dir.file("state.sav");
    const std::string old("old\0bytes", 10);
    for (const Way& w : ways) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(w.name) + " " + std::to_string(static_cast<int>(f.step)) + " " +
                         std::to_string(f.error));
            fault = {};
            ASSERT_TRUE(plat::writeFileAtomic(path, old));
            fault = f;
            plat::SaveFailureCollector failures;
            EXPECT_FALSE(w.save(path));
            EXPECT_EQ(contents(path), old);
            EXPECT_EQ(entriesIn(dir.path()), 1u);
            ASSERT_EQ(failures.failures().size(), 1u);
            EXPECT_EQ(failures.failures()[0].path, path);
            EXPECT_EQ(failures.failures()[0].error, f.error);
            EXPECT_NE(failures.text().find(std::strerror(f.error)), std::string::npos) << failures.text();
        }
    }
    fault = {};
    plat::setSaveFaultHook(nullptr);
    // Outside a collector a failure is only logged; a writer that gives up by
    // itself is not a failed save.
    plat::SaveFailureCollector failures;
    plat::RawFile f = plat::RawFile::createWrite(path);
    f.abandon();
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(failures.failures().empty());
}

} // namespace
