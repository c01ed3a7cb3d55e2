// simctl --db: the slaves come from an XNR database directory.
#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"
#include "tools/simctl/sim_engine.h"
#ifdef SIMCTL_HAVE_XNR
#include "tools/simctl/xnr_adapter.h"
#endif

namespace {

#ifdef SIMCTL_HAVE_XNR
// The temporary stream closes at the end of the statement, so the text is written out before the
// loader reads it. An empty text still creates the file.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(XnrAdapterTest, SlavesFromDatabaseFiles) {
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    writeText(dir.file("system.xnr"), "axis 3\n");
    // The directory has to exist first: an output stream doesn't create it, and writeText wouldn't
    // report the failure.
    std::filesystem::create_directory(dir.file("axis"));
    // The expected core type 19 and version 16 stand in these files only as the endings of
    // qvmdl_c19 and com_ver16. The last column gives the lengths checked below: 4 state words from
    // status_bak and an array of 2 for fl.
    writeText(dir.file("axis/axis.vrs"), "acc 00001234 04 00000001\n"
                                         "com_ver16 00004000 04 00000001\n"
                                         "fl 20001000 04 00000002\n"
                                         "pp 00005000 04 00000001\n"
                                         "qvmdl_c19 00006000 04 00000001\n"
                                         "status_bak 00003000 04 00000004\n"
                                         "task_st 00005100 04 00000001\n"
                                         "tmask 00005200 04 00000001\n");
    writeText(dir.file("axis/user_.lbl"), "move 00003000\n");
    writeText(dir.file("axis/user_.msg"), "");

    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(dir.path() + "/", specs, error)) << error;
    ASSERT_EQ(specs.size(), 1u);
    const auto& s = specs[0];
    EXPECT_EQ(s.number, 3);
    EXPECT_EQ(s.name, "axis");
    EXPECT_EQ(s.coreType, 19);
    EXPECT_EQ(s.comVersion, 16);
    EXPECT_EQ(s.stateWords.size(), 4u);
    ASSERT_EQ(s.labels.size(), 1u);
    EXPECT_EQ(s.labels[0].value, 0x3000u);
    auto fl =
        std::find_if(s.variables.begin(), s.variables.end(), [](const auto& v) { return v.name == "fl"; });
    // Stops the test here if the name is missing, as the end iterator must not be dereferenced
    // below.
    ASSERT_NE(fl, s.variables.end());
    EXPECT_TRUE(fl->isFloat);
    EXPECT_EQ(fl->arrayLength, 2u);

    // Its core type makes it an extended-address slave.
    sim::SimEngine engine(specs);
    EXPECT_TRUE(engine.hasSlave(3));
}

// With no system.xnr to read, loading must return false and also leave a message in the error
// text.
TEST(XnrAdapterTest, EmptyDirectoryIsRefused) {
    test::TempDir dir;
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    EXPECT_FALSE(sim::loadSlaveSpecs(dir.path() + "/", specs, error));
    EXPECT_FALSE(error.empty());
}
#endif

} // namespace
