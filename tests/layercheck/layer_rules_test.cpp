#include "tools/layercheck/layer_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace {

constexpr const char* Table = R"(
# a small tree: platform <- toolkit <- comm
platform/sys:
toolkit:     platform/sys
toolkit/ui:  platform/sys toolkit
comm:        platform/sys toolkit
)";

layers::Rules rules() {
    layers::Rules r;
    std::string error;
    EXPECT_TRUE(layers::parseRules(Table, r, error)) << error;
    return r;
}

void write(const test::TempDir& dir, const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(rel)).parent_path());
    std::ofstream(dir.file(rel)) << text;
}

TEST(LayerRules, FolderIsTheLongestPrefix) {
    const auto r = rules();
    EXPECT_EQ(layers::folderOf(r, "toolkit/ui/list.h"), "toolkit/ui");
    EXPECT_EQ(layers::folderOf(r, "toolkit/text.h"), "toolkit");
    EXPECT_EQ(layers::folderOf(r, "toolkitx/a.h"), "");
    EXPECT_EQ(layers::folderOf(r, "tests/comm/a.cpp"), "");
}

TEST(LayerRules, MalformedTablesAreRefused) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {{"no colon", "toolkit platform/sys\n"}, {"unknown folder", "toolkit: nowhere\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layers::Rules r;
        std::string error;
        EXPECT_FALSE(layers::parseRules(c.text, r, error));
        EXPECT_FALSE(error.empty());
    }
}

// The fixture tree: includes that follow the table, and one from toolkit of a
// comm header, which must be the only one reported.
TEST(LayerRules, AnUpwardIncludeIsReportedWithItsLine) {
    test::TempDir dir;
    write(dir, "platform/sys/file.h", "#pragma once\n");
    write(dir, "comm/frames.h", "#include \"toolkit/text.h\"\n#include <vector>\n");
    write(dir, "toolkit/ui/list.cpp", "#include \"toolkit/text.h\"\n#include \"platform/sys/file.h\"\n");
    write(dir, "toolkit/text.cpp", "#include \"toolkit/text.h\"\n\n  #  include \"comm/frames.h\" // up\n");
    write(dir, "tests/any_test.cpp", "#include \"comm/frames.h\"\n#include \"toolkit/ui/list.h\"\n");

    const auto found = layers::checkTree(dir.path(), rules());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, "toolkit/text.cpp");
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[0].include, "comm/frames.h");
    EXPECT_EQ(found[0].toFolder, "comm");
}

TEST(LayerRules, AHeadlessFolderMayNotIncludeItsWindowFolder) {
    test::TempDir dir;
    write(dir, "toolkit/text.cpp", "#include \"toolkit/ui/list.h\"\n");
    const auto found = layers::checkTree(dir.path(), rules());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].toFolder, "toolkit/ui");
}

} // namespace
