// The DSP memory view on a database of its own: a 5-block core with its
// segments drawn, a 4-block core, and a ".seg" older than the ".vrs".
#include <gtest/gtest.h>

#include <filesystem>

#include "comm/xnr_int.h"
#include "firmware/firmware_services.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// The fields after the name are the checksum in hex, the size, then day, month, year, hour, minute
// and second. The same line closes every .vrs here and the .seg of Big and Four, so those pairs
// agree.
const char memDspAttr[] = "//KSL_VERSION: fw 00001234 100 14 12 2026 21 30 5";

// Builds one segment line: the name, then start, end and used size as eight hex digits without a
// 0x prefix, so 0x8C000 is written 0008c000.
std::string memDspSeg(const char* name, unsigned start, unsigned end, unsigned used) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s %08x %08x %08x", name, start, end, used);
    return buf;
}

class MemDspParent : public plat::Window {};

} // namespace

TEST(MemDspWindow, BlocksSegmentsAndFileChecks) {
    plat::ensureGuiApp();
    initToolkit();
    installResourceArt();
    test::TempDir dir;
    ::setenv("XNR_SAV", dir.path().c_str(), 1);
    const std::string root = dir.path() + "/memdb/";
    // The numbers are the slave numbers that chooseSlave takes below: 1 selects Four and 2 selects
    // Old.
    xnrfix::writeLines(root + "system.xnr", {"Big 0", "Four 1", "Old 2"}, false);
    // The second value is the core type that modelId turns into the .vrs model entry; 19 gives the
    // view five blocks, 13 gives it four.
    const std::pair<const char*, int> slaves[] = {{"Big", 19}, {"Four", 13}, {"Old", 13}};
    for (const auto& [name, core] : slaves)
        xnrfix::writeLines(root + name + "/" + name + ".vrs",
                           {xnrfix::varLine(xnrfix::modelId(core), 0x2000, 4, 1), memDspAttr}, false);
    // Ends are exclusive: pm_code stops at 0x90000, where d40_data starts. The used sizes run from
    // partly filled (0x3000 of pm_code's 0x4000) to full (0x8000 of d64_data's 0x8000).
    xnrfix::writeLines(
        root + "Big/Big.seg",
        {"// segments", memDspSeg("pm_code", 0x8C000, 0x90000, 0x3000),
         memDspSeg("d40_data", 0x90000, 0x94000, 0x400), memDspSeg("seg_rth", 0xAC000, 0xB4000, 0x7000),
         memDspSeg("d32_data", 0xC0000, 0xC8000, 0x100), memDspSeg("d64_data", 0xE0000, 0xE8000, 0x8000),
         memDspSeg("d32_kestra", 0x8000000, 0xA000000, 0x10000), memDspAttr},
        false);
    // "lost" lies outside all blocks of this core, so it must come back with block -1, while
    // pm_code falls in block 2.
    xnrfix::writeLines(
        root + "Four/Four.seg",
        {memDspSeg("pm_code", 0xC0000, 0xC2000, 0x1000), memDspSeg("lost", 0xA0000, 0xA0010, 0), memDspAttr},
        false);
    // The pm_code line is the same as Four's; only the attribute line differs from the .vrs, so an
    // empty segment list can be put down to that mismatch alone.
    xnrfix::writeLines(
        root + "Old/Old.seg",
        {memDspSeg("pm_code", 0xC0000, 0xC2000, 0x1000), "//KSL_VERSION: fw 00009999 100 1 1 2020 1 1 1"},
        false);
    XnrInt net(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    MemDspParent parent;
    plat::CreateParams pp;
    parent.create(pp);
    // Declared after parent and net, whose addresses it is given, so it is destroyed before them.
    MEMDSP view(&parent, &net, nullptr);
    ASSERT_EQ(view.create("mainclA", "mainclA", MemDspTitle, plat::WsOverlappedWindow | plat::WsVisible,
                          MemDspCreateRect),
              1);
    // No slave has been chosen yet: the view opens on slave 0.
    EXPECT_EQ(view.slave(), 0);
    ASSERT_EQ(view.view().blocks.size(), 5u);
    EXPECT_EQ(view.clientRect().width(), 780);
    EXPECT_EQ(view.view().segments[0].fill, memRgb(150, 150, 50)) << "pm_code";
    EXPECT_EQ(view.view().undefinedSize, 0) << view.view().status;
    for (const MemSegment& s : view.view().segments)
        EXPECT_GE(s.block, 0) << s.name;
    view.updateWindow();
    view.grab().save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "memdsp_5blocks.png").string());

    ASSERT_TRUE(view.chooseSlave(1));
    ASSERT_EQ(view.view().blocks.size(), 4u);
    EXPECT_EQ(view.view().segments[0].block, 2);
    EXPECT_EQ(view.view().segments[1].block, -1);
    EXPECT_EQ(view.clientRect().width(), 625);
    EXPECT_TRUE(view.view().statusRed);

    ASSERT_TRUE(view.chooseSlave(2));
    EXPECT_TRUE(view.view().segments.empty());
    EXPECT_EQ(view.view().status, root + "Old/Old.seg: is not up to date");
    // The message names the file's path, wider than the empty view's 400
    // pixels: the window widens to show it whole, and narrows again after.
    plat::Dc measure;
    // The width is comparable only when measured in the font the view uses for its text.
    measure.selectFont(memDspTextFont());
    const int statusWidth = measure.textExtent(view.view().status).cx;
    // Guards the next check: a message that fitted into 400 pixels would not prove any widening.
    ASSERT_GT(MemDspStatusX + statusWidth, 400);
    EXPECT_GE(view.clientRect().width(), MemDspStatusX + statusWidth);
    view.updateWindow();
    view.grab().save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "memdsp_file_message.png").string());
    ASSERT_TRUE(view.chooseSlave(1));
    EXPECT_EQ(view.clientRect().width(), 625);
    ::unsetenv("XNR_SAV");
}
