// Every bitmap id the program asks resource_art for has its picture, and no
// two block types that have pictures of their own look alike, neither at
// their size nor shrunk as the blocks draw them (ids shared by types, such
// as the limiter's, are one picture).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "algo/core/blocks.h"
#include "algo/ui/base_simu_win.h"
#include "firmware/sboot.h"
#include "platform/gui/window.h"
#include "scope/scope_services.h"
#include "toolkit/ui/resource_art.h"

namespace {

// The ink of a picture: which pixels differ from its background (the corner),
// so that two pictures of one shape on different fills count as alike.
std::vector<bool> inkOf(const plat::Bitmap& b) {
    std::vector<bool> ink;
    const plat::Colorref background = b.pixel(0, 0);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            ink.push_back(b.pixel(x, y) != background);
    return ink;
}

plat::Bitmap shrunk(const plat::Bitmap& b, int size) {
    plat::Bitmap small(size, size);
    plat::Dc dst(small);
    plat::Dc src(b);
    dst.stretchBlt(0, 0, size, size, src, 0, 0, b.width(), b.height());
    return small;
}

TEST(BlockPictures, EveryIdTheProgramAsksForHasAPicture) {
    plat::ensureGuiApp();
    std::set<int> ids = {
        resart::MainToolStrip, resart::TaskListToolStrip, resart::ScopeToolStrip, resart::PlotToolStrip,
        resart::ExplorerToolStrip, resart::NameListMarker, ScopeToolBitmap, LoaderPictureResource,
        // the main window: step left/right and pressed, X-Y plain view, P2P control
        121, 122, 123, 124, 201, 204, algres::FloatFace, algres::TopFace, algres::EditFace,
        algres::ModifiedIcon, algres::FloatFace2, algres::TopFace2, algres::EditFace2, algres::PaneHideFace,
        algres::PaneClearFace, algres::PaneFace, algres::PaneFace2, algres::CompileLampOk,
        algres::CompileLampFail, algres::MatchLampOk, algres::MatchLampBad};
    ids.insert(AlgRunBitmaps.begin(), AlgRunBitmaps.end());
    ids.insert(SeparatorLampBitmaps.begin(), SeparatorLampBitmaps.end());
    for (const BlockType& t : BlockTypeTable)
        if (t.bitmap != 0) ids.insert(t.bitmap);
    std::set<int> drawn;
    for (const resart::PictureEntry& e : resart::pictureTable())
        drawn.insert(e.id);
    for (int id : ids) {
        SCOPED_TRACE("id " + std::to_string(id));
        EXPECT_TRUE(drawn.count(id) != 0) << "no picture file";
        EXPECT_FALSE(resart::resourceBitmap(id).isNull());
    }
}

TEST(BlockPictures, NoTwoBlockTypesLookAlike) {
    plat::ensureGuiApp();
    std::set<int> ids;
    for (const BlockType& t : BlockTypeTable)
        if (t.bitmap != 0) ids.insert(t.bitmap);
    ASSERT_GT(ids.size(), 40u);
    for (int size : {24, 14}) {
        std::vector<std::pair<int, std::vector<bool>>> seen;
        for (int id : ids) {
            const plat::Bitmap b = resart::resourceBitmap(id);
            ASSERT_FALSE(b.isNull()) << id;
            const std::vector<bool> ink = inkOf(size == b.width() ? b : shrunk(b, size));
            // Alike: fewer than one pixel in twenty differs.
            for (const auto& [other, otherInk] : seen) {
                int differ = 0;
                for (size_t i = 0; i < ink.size(); ++i)
                    differ += ink[i] != otherInk[i] ? 1 : 0;
                EXPECT_GE(differ * 20, size * size) << "blocks " << other << " and " << id << " at " << size;
            }
            seen.emplace_back(id, ink);
        }
    }
}

} // namespace
