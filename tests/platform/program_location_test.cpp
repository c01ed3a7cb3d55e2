// Finding the system's other programs (beside our own executable, then on
// PATH) and the installed data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/sys/program_location.h"
#include "temp_dir.h"

namespace {

void makeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ProgramLocation, BesideTheExecutableFirstThenPathInOrder) {
    test::TempDir dir;
    for (const char* d : {"exe", "p1", "p2", "p1/sub"})
        std::filesystem::create_directories(dir.file(d));
    makeFile(dir.file("exe/tool"), 0755);
    makeFile(dir.file("p1/tool"), 0755);
    makeFile(dir.file("p1/data"), 0644);
    makeFile(dir.file("p2/data"), 0755);
    makeFile(dir.file("p2/sub"), 0755);
    makeFile(dir.file("p2/other"), 0755);
    const std::string exe = dir.file("exe"), path = dir.file("p1") + "::" + dir.file("p2") + ":";

    struct Case {
        const char* why;
        std::string name, exeDir;
        std::string found; // empty: not found
    };
    const Case cases[] = {
        {"beside the executable wins over PATH", "tool", exe, dir.file("exe/tool")},
        {"then PATH, empty entries skipped", "other", exe, dir.file("p2/other")},
        {"a file that is not executable is passed over", "data", exe, dir.file("p2/data")},
        {"a directory is passed over", "sub", exe, dir.file("p2/sub")},
        {"no executable directory: PATH only", "tool", "", dir.file("p1/tool")},
        {"nowhere", "missing", exe, ""},
        {"a name with a directory is not looked up", "exe/tool", dir.path(), ""},
        {"no name", "", exe, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string out = "untouched";
        EXPECT_EQ(plat::findProgramIn(c.name, c.exeDir, path, out), !c.found.empty());
        EXPECT_EQ(out, c.found.empty() ? "untouched" : c.found);
    }
}

// This test program is found as its own sibling; a name found nowhere is
// started as given, so the start fails as it always did.
TEST(ProgramLocation, SiblingOfTheRunningProgram) {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(plat::ownExecutableDir(), self.parent_path().string());
    EXPECT_EQ(plat::siblingProgramPath(self.filename().string()), self.string());
    EXPECT_EQ(plat::siblingProgramPath("kestra-no-such-program"), "kestra-no-such-program");
    EXPECT_EQ(plat::siblingProgramPath("/bin/sh"), "/bin/sh");
}

TEST(ProgramLocation, InstalledDataBesideTheBinDirectory) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("prefix/bin"));
    EXPECT_EQ(plat::installedDataDirFor(dir.file("prefix/bin")), "") << "no share/kestra";
    std::filesystem::create_directories(dir.file("prefix/share/kestra"));
    EXPECT_EQ(plat::installedDataDirFor(dir.file("prefix/bin")), dir.file("prefix/share/kestra"));
    EXPECT_EQ(plat::installedDataDirFor(""), "");
    // The test programs' own tree has none: they keep their own lookups.
    EXPECT_EQ(plat::installedDataDir(), "");
}

} // namespace
