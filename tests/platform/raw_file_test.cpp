// Whole-file writing and reading: permissions carried over, symbolic links
// never written through, size limits on reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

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

    for (uint32_t disposition : {plat::CreateAlways, plat::OpenAlways, plat::TruncateExisting, plat::OpenExisting}) {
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

}  // namespace
