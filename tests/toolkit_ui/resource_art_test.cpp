// The program's pictures: every bitmap of the table is a real picture of the
// expected size (not a flat tile), and resources/pictures/README lists every
// id with its file, and every file there is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/gui/window.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/window_state.h"

namespace {

// The two ".." steps climb from the fixtures directory compiled in as KESTRA_TEST_FIXTURES, so
// README and the drawings are read from the source tree's own resources directory.
const std::filesystem::path picturesDir =
    std::filesystem::path(KESTRA_TEST_FIXTURES) / ".." / ".." / "resources" / "pictures";

// The colours of the image at x = left .. left + width - 1.
std::set<plat::Colorref> coloursOf(const plat::Bitmap& b, int left, int width) {
    // A set keeps one entry per distinct colour, so its size is the colour count the tests compare
    // with 3. The caller keeps left + width within the bitmap, as nothing is clipped here.
    std::set<plat::Colorref> colours;
    for (int y = 0; y < b.height(); ++y)
        for (int x = left; x < left + width; ++x)
            colours.insert(b.pixel(x, y));
    return colours;
}

// A README that can't be opened yields an empty string rather than an error, which is why the
// caller asserts that the text isn't empty.
std::string readmeText() {
    std::ifstream in(picturesDir / "README");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ResourceArtTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
};

TEST_F(ResourceArtTest, EveryPictureIsDrawnAtItsSizeWithInk) {
    const auto table = resart::pictureTable();
    // Without this floor an empty or cut-down table would pass, since the loop below would have
    // little or nothing to check.
    ASSERT_GT(table.size(), 80u);
    for (const resart::PictureEntry& e : table) {
        SCOPED_TRACE("id " + std::to_string(e.id));
        const plat::Bitmap b = resart::resourceBitmap(e.id);
        ASSERT_FALSE(b.isNull());
        // A strip holds one image per file, side by side: 11 files of width 16 make a bitmap 176
        // wide, and image k starts at x = k * 16. Colours are counted per image, so a flat tile
        // can't hide behind its drawn neighbours.
        const int images = static_cast<int>(e.files.size());
        EXPECT_EQ(b.width(), e.imageWidth * images);
        EXPECT_EQ(b.height(), e.imageHeight);
        // A flat tile, or a tile with a digit, has one or two colours; a
        // drawing has its background, its ink and the anti-aliased edges.
        for (int k = 0; k < images; ++k)
            EXPECT_GE(coloursOf(b, k * e.imageWidth, e.imageWidth).size(), 3u)
                << e.files[static_cast<size_t>(k)];
    }
}

TEST_F(ResourceArtTest, SizesTheWindowsLayOutWith) {
    struct Case {
        int id, width, height;
    };
    // The sizes are written out here instead of being read from the table, so a wrong width or
    // file count in the table itself shows up too.
    const Case cases[] = {
        {resart::MainToolStrip, 31 * 20, 20},
        {resart::TaskListToolStrip, 6 * 18, 18},
        {resart::ScopeToolStrip, 11 * 16, 16},
        {resart::PlotToolStrip, 26 * 16, 16},
        {resart::ExplorerToolStrip, 9 * 20, 20},
        {resart::NameListMarker, 14, 18},
        {121, 20, 20},
        {124, 20, 20},
        {201, 24, 24},
        {204, 24, 24},
        {300, 48, 48},
        {151, 16, 16},
        {159, 12, 12},
        {160, 12, 12},
        {231, 16, 16},
        {137, 24, 24},
        {resart::FloatFace, 18, 18},
        {resart::CloseFace, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        const plat::Bitmap b = resart::resourceBitmap(c.id);
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(b.width(), c.width);
        EXPECT_EQ(b.height(), c.height);
    }
    // An id without a picture must give a null bitmap, not a placeholder.
    EXPECT_TRUE(resart::resourceBitmap(99999).isNull());
    const plat::Bitmap icon = resart::resourceIcon(101);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.width(), 32);
    EXPECT_GE(coloursOf(icon, 0, 32).size(), 3u);
}

TEST_F(ResourceArtTest, EachCallGetsABitmapOfItsOwn) {
    installResourceArt();
    plat::Bitmap first = loadBitmapResource(resart::ScopeToolStrip);
    ASSERT_FALSE(first.isNull());
    // The colour is taken before the fill. If both loads shared their pixels, the second would
    // show rgb(1, 2, 3) here instead.
    const plat::Colorref before = first.pixel(0, 0);
    first.fill(plat::rgb(1, 2, 3));
    EXPECT_EQ(loadBitmapResource(resart::ScopeToolStrip).pixel(0, 0), before);
}

TEST_F(ResourceArtTest, ReadmeListsEveryPictureAndEveryFileIsUsed) {
    const std::string readme = readmeText();
    ASSERT_FALSE(readme.empty()) << picturesDir;
    std::set<std::string> used;
    for (const resart::PictureEntry& e : resart::pictureTable())
        for (size_t k = 0; k < e.files.size(); ++k) {
            // A single picture is listed under its plain id, such as "300"; the images of a strip
            // get "id:index", counted from 0.
            const std::string id =
                e.files.size() > 1 ? std::to_string(e.id) + ":" + std::to_string(k) : std::to_string(e.id);
            const std::string file = e.files[k] + ".svg";
            SCOPED_TRACE(id + " " + file);
            used.insert(file);
            // The leading newline ties the match to the start of a row, and the closing bar stops
            // id 12 from matching 121.
            const size_t row = readme.find("\n| " + id + " |");
            ASSERT_NE(row, std::string::npos);
            // row is the newline before the entry, so the text starts at row + 1. If the last row
            // has no newline, find gives npos and substr simply stops at the end of the text.
            const std::string line = readme.substr(row + 1, readme.find('\n', row + 1) - row - 1);
            EXPECT_NE(line.find("| " + file + " |"), std::string::npos) << line;
            EXPECT_TRUE(std::filesystem::exists(picturesDir / file));
        }
    // The reverse check: a drawing that no table entry names fails. README is passed over by its
    // extension.
    for (const auto& entry : std::filesystem::directory_iterator(picturesDir)) {
        if (entry.path().extension() == ".svg") {
            EXPECT_TRUE(used.count(entry.path().filename().string()) != 0) << entry.path() << " is not used";
        }
    }
}

} // namespace
