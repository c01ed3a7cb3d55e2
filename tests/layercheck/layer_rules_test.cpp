/*
 * Checks the layer rules against small source trees written to a temporary folder. The tests that
 * scan a tree parse a rule table into layers::Rules through rules(), write the files with write(),
 * and pass the folder's path and the rules to checkTree, checkKnots or checkMutualPairs. The
 * expected results are exact: file, line number and include, in the order reported. The knot and
 * pair tests share their trees through writeKnots and writePairs, so changing an include or a line
 * break there moves the expectations of two tests each.
 */
#include "tools/layercheck/layer_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace {

// Each row names a folder and, after the colon, the folders its files may include. The text ends
// with a newline so that rows appended by rules() start on a line of their own.
constexpr const char* Table = R"(
# a small tree: platform <- toolkit <- comm
platform/sys:
toolkit:     platform/sys
toolkit/ui:  platform/sys toolkit
comm:        platform/sys toolkit
)";

// `knots` takes extra rows, "knot" or "pair", each ending in a newline. A table that fails to
// parse fails the test with the parser's message, but the test goes on.
layers::Rules rules(const std::string& knots = "") {
    layers::Rules r;
    std::string error;
    EXPECT_TRUE(layers::parseRules(Table + knots, r, error)) << error;
    return r;
}

void write(const test::TempDir& dir, const std::string& rel, const std::string& text) {
    // An ofstream creates no folders, so the parents must exist first.
    std::filesystem::create_directories(std::filesystem::path(dir.file(rel)).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // check reads the tree.
    std::ofstream(dir.file(rel)) << text;
}

TEST(LayerRules, FolderIsTheLongestPrefix) {
    const auto r = rules();
    EXPECT_EQ(layers::folderOf(r, "toolkit/ui/list.h"), "toolkit/ui");
    EXPECT_EQ(layers::folderOf(r, "toolkit/text.h"), "toolkit");
    // A prefix counts only up to a whole path component: "toolkit" does not claim "toolkitx".
    EXPECT_EQ(layers::folderOf(r, "toolkitx/a.h"), "");
    // The match starts at the beginning of the path, so "comm" further in gives no folder.
    EXPECT_EQ(layers::folderOf(r, "tests/comm/a.cpp"), "");
}

TEST(LayerRules, MalformedTablesAreRefused) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {{"no colon", "toolkit platform/sys\n"},
                 {"unknown folder", "toolkit: nowhere\n"},
                 {"knot without its header", "knot toolkit/a.cpp:\n"},
                 {"knot with two headers", "knot toolkit/a.cpp: toolkit/b.h toolkit/c.h\n"},
                 {"knot without its file", "knot : toolkit/b.h\n"},
                 {"pair without its second file", "pair toolkit/a:\n"},
                 {"pair of a file with itself", "pair toolkit/a: toolkit/a\n"}};
    // These texts are parsed without Table, so a row can rely only on folders it declares itself.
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
    // tests/ is in no folder of the table, so its includes of comm and toolkit/ui go unreported.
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
    // list.h is never written: the include is judged by its path alone. The longest prefix makes
    // its folder toolkit/ui, which the toolkit row does not list.
    write(dir, "toolkit/text.cpp", "#include \"toolkit/ui/list.h\"\n");
    const auto found = layers::checkTree(dir.path(), rules());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].toFolder, "toolkit/ui");
}

// The knot fixture: text.cpp includes font.h, which stands on text.h through
// glyph.h; a.h and b.h include each other. list.cpp's include of text.h
// leads nowhere back, and frames.cpp's way back through a toolkit header
// leaves its folder: no knots.
void writeKnots(const test::TempDir& dir) {
    write(dir, "toolkit/text.h", "#pragma once\n");
    write(dir, "toolkit/text.cpp", "#include \"toolkit/text.h\"\n#include \"toolkit/font.h\"\n");
    write(dir, "toolkit/font.h", "#include \"toolkit/glyph.h\"\n");
    write(dir, "toolkit/glyph.h", "#include \"toolkit/text.h\"\n");
    write(dir, "toolkit/a.h", "#include \"toolkit/b.h\"\n");
    write(dir, "toolkit/b.h", "#pragma once\n#include \"toolkit/a.h\"\n");
    write(dir, "toolkit/list.h", "#pragma once\n");
    write(dir, "toolkit/list.cpp", "#include \"toolkit/list.h\"\n#include \"toolkit/text.h\"\n");
    write(dir, "comm/frames.h", "#pragma once\n");
    write(dir, "comm/frames.cpp", "#include \"comm/frames.h\"\n#include \"toolkit/up.h\"\n");
    write(dir, "toolkit/up.h", "#include \"comm/frames.h\"\n");
}

TEST(LayerRules, AFileThatStandsOnAHeaderStandingOnItIsAKnot) {
    test::TempDir dir;
    writeKnots(dir);
    const auto report = layers::checkKnots(dir.path(), rules());
    const struct {
        const char* file;
        int line;
        const char* include;
        // For a .cpp this is the header of the same name; a header counts as its own.
        const char* ownHeader;
    } expected[] = {{"toolkit/a.h", 1, "toolkit/b.h", "toolkit/a.h"},
                    {"toolkit/b.h", 2, "toolkit/a.h", "toolkit/b.h"},
                    {"toolkit/text.cpp", 2, "toolkit/font.h", "toolkit/text.h"}};
    // Stops the test on a different count, since the loop indexes `expected` by the size of the
    // result.
    ASSERT_EQ(report.found.size(), std::size(expected));
    for (size_t i = 0; i < report.found.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(report.found[i].file, expected[i].file);
        EXPECT_EQ(report.found[i].line, expected[i].line);
        EXPECT_EQ(report.found[i].include, expected[i].include);
        EXPECT_EQ(report.found[i].ownHeader, expected[i].ownHeader);
    }
    EXPECT_TRUE(report.gone.empty());
}

TEST(LayerRules, AListedKnotIsLeftAndAGoneOneIsReported) {
    test::TempDir dir;
    writeKnots(dir);
    // A knot row covers one direction: a.h to b.h is listed, so b.h to a.h is still found. The
    // list.cpp row names a real include that closes no cycle, so it comes back as gone.
    const auto report = layers::checkKnots(dir.path(), rules("knot toolkit/text.cpp: toolkit/font.h\n"
                                                             "knot toolkit/a.h: toolkit/b.h\n"
                                                             "knot toolkit/list.cpp: toolkit/text.h\n"));
    ASSERT_EQ(report.found.size(), 1u);
    EXPECT_EQ(report.found[0].file, "toolkit/b.h");
    ASSERT_EQ(report.gone.size(), 1u);
    EXPECT_EQ(report.gone[0], layers::KnotEdge("toolkit/list.cpp", "toolkit/text.h"));
}

// Two sources that include each other's header are a pair, and so are a
// header and a source; a one-way use, a file's own header and the same names
// in two folders are not.
void writePairs(const test::TempDir& dir) {
    write(dir, "toolkit/text.h", "#pragma once\n");
    write(dir, "toolkit/text.cpp", "#include \"toolkit/text.h\"\n#include \"toolkit/font.h\"\n");
    write(dir, "toolkit/font.h", "#pragma once\n");
    write(dir, "toolkit/font.cpp", "#include \"toolkit/font.h\"\n\n#include \"toolkit/text.h\"\n");
    write(dir, "toolkit/list.h", "#pragma once\n#include \"toolkit/text.h\"\n");
    write(dir, "toolkit/list.cpp", "#include \"toolkit/list.h\"\n");
    write(dir, "toolkit/view.cpp", "#include \"toolkit/list.h\"\n#include \"toolkit/grid.h\"\n");
    write(dir, "toolkit/grid.h", "#pragma once\n#include \"toolkit/view.h\"\n");
    // Matched by bare name, these two comm files would look like a text and font pair. With their
    // folders, comm/text uses comm/font, but comm/font uses toolkit/text, so nothing is mutual.
    write(dir, "comm/text.cpp", "#include \"comm/font.h\"\n#include \"toolkit/font.h\"\n");
    write(dir, "comm/font.cpp", "#include \"toolkit/text.h\"\n");
}

TEST(LayerRules, TwoFilesThatIncludeEachOthersHeaderAreAPair) {
    test::TempDir dir;
    writePairs(dir);
    const auto report = layers::checkMutualPairs(dir.path(), rules());
    const struct {
        const char* file;
        int line;
        const char* include;
        const char* otherFile;
        int otherLine;
        const char* otherInclude;
    } expected[] = {{"toolkit/font.cpp", 3, "toolkit/text.h", "toolkit/text.cpp", 2, "toolkit/font.h"},
                    {"toolkit/grid.h", 2, "toolkit/view.h", "toolkit/view.cpp", 2, "toolkit/grid.h"}};
    ASSERT_EQ(report.found.size(), std::size(expected));
    for (size_t i = 0; i < report.found.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(report.found[i].file, expected[i].file);
        EXPECT_EQ(report.found[i].line, expected[i].line);
        EXPECT_EQ(report.found[i].include, expected[i].include);
        EXPECT_EQ(report.found[i].otherFile, expected[i].otherFile);
        EXPECT_EQ(report.found[i].otherLine, expected[i].otherLine);
        EXPECT_EQ(report.found[i].otherInclude, expected[i].otherInclude);
    }
    EXPECT_TRUE(report.gone.empty());
}

// A listed pair is left, in either order of its files; a listed one that is
// gone is reported.
TEST(LayerRules, AListedPairIsLeftAndAGoneOneIsReported) {
    test::TempDir dir;
    writePairs(dir);
    // Pair rows name files without their extension, unlike knot rows. The view and grid row is the
    // reverse of the reported order and still matches; list includes text but not the other way
    // round, so that row is gone.
    const auto report = layers::checkMutualPairs(dir.path(), rules("pair toolkit/view: toolkit/grid\n"
                                                                   "pair toolkit/list: toolkit/text\n"));
    ASSERT_EQ(report.found.size(), 1u);
    // Only the unlisted font and text pair remains.
    EXPECT_EQ(report.found[0].file, "toolkit/font.cpp");
    ASSERT_EQ(report.gone.size(), 1u);
    EXPECT_EQ(report.gone[0], std::make_pair(std::string("toolkit/list"), std::string("toolkit/text")));
}

} // namespace
