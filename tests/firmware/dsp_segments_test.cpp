// The DSP memory view's model: the ".seg" reader, normalisation, blocks,
// layout and the loading checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/xnr_files.h"
#include "firmware/core/dsp_segments.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Both S.vrs and S.seg carry this line in the load test. A .seg whose line differs in one digit,
// 00001235 for 00001234, is reported as not up to date.
const char dspSegAttr[] = "//KSL_VERSION: fw 00001234 100 14 12 2026 21 30 5";

// Builds one segment line without a line end, so callers add "\n" or "\r\n" themselves. The
// numbers become eight hex digits: pm_code with 0xC0000, 0xC1000 and 0x800 gives "pm_code 000c0000
// 000c1000 00000800".
std::string dspSegLine(const char* name, unsigned start, unsigned end, unsigned used) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s %08x %08x %08x", name, start, end, used);
    return buf;
}

} // namespace

TEST(DspSegments, ReaderSkipsAndLimits) {
    // The comment, the blank line, the CRLF ending and the line with a single slash must yield
    // neither a segment nor a format error.
    std::string text = "// header\n\n" + dspSegLine("pm_code", 0xC0000, 0xC1000, 0x800) + "\r\n/ other\n" +
                       dspSegLine("d40_data", 0xE0000, 0xE0100, 0x10) + "\n";
    MemSegmentRead r = readSegmentLines(text);
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.formatErrorLine, 0);
    EXPECT_EQ(r.segments[0].name, "pm_code");
    EXPECT_EQ(r.segments[1].end, 0xE0100);

    // The 21st segment line and the ones after it are not read.
    std::string many;
    // All 25 lines are well formed and adjoin each other, so only the limit of 20 can stop the
    // reader; s20 is the first one dropped.
    for (int i = 0; i < 25; ++i)
        many += dspSegLine(("s" + std::to_string(i)).c_str(), 0xC0000 + 16u * i, 0xC0010 + 16u * i, 4) + "\n";
    EXPECT_EQ(readSegmentLines(many).segments.size(), 20u);

    // A malformed line: its count among the non-empty lines, no segments.
    r = readSegmentLines("// a\n\n" + dspSegLine("x", 1, 2, 3) + "\nbad 12 zz 1\n");
    // The valid line x ahead of the bad one is dropped as well: a format error leaves no partial
    // list.
    EXPECT_TRUE(r.segments.empty());
    // Comment lines count, blank ones do not: "// a" is 1, x is 2, and the line with "zz", which
    // is not hex, is 3.
    EXPECT_EQ(r.formatErrorLine, 3);

    // A long name is cut, not overflowing.
    r = readSegmentLines(std::string(120, 'n') + " 1 2 3\n");
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].name.size(), MemSegNameKeep);

    // The database's reader and the view see the same segment sizes.
    const std::string both = dspSegLine("pm_code", 0x90000, 0x90400, 0x100) + "\n" +
                             dspSegLine("d40_data", 0xB0000, 0xB0020, 0x8) + "\n";
    std::array<uint32_t, XnrSegmentCount> start{}, end{};
    parseSegmentFile(both, start, end);
    r = readSegmentLines(both);
    ASSERT_EQ(r.segments.size(), 2u);
    // Lengths are compared, 0x400 and 0x20 here, with pm_code expected in slot 0 and d40_data in
    // slot 1 of the arrays.
    EXPECT_EQ(r.segments[0].end - r.segments[0].start, end[0] - start[0]);
    EXPECT_EQ(r.segments[1].end - r.segments[1].start, end[1] - start[1]);
}

TEST(DspSegments, NormalisationBlocksAndLayout) {
    struct Case {
        int core;
        unsigned start, end, used;
        int64_t nStart, nEnd, nUsed;
        int factor;
    } cases[] = {
        {2, 0x40000, 0x40100, 0x20, 0x20000, 0x20080, 0x10, 4},
        {2, 0x20000, 0x20100, 0x20, 0x20000, 0x20100, 0x20, 2},
        {7, 0x100000, 0x100100, 0x40, 0x80000, 0x80080, 0x20, 4},
        {7, 0x40000, 0x40100, 0x40, 0x80000, 0x80200, 0x80, 1},
        {13, 0x400000, 0x400100, 0x40, 0x200000, 0x200080, 0x20, 4},
        {13, 0x800000, 0x800010, 0x4, 0x1000000, 0x1000020, 0x8, 1},
        {21, 0x40000, 0x40100, 0x40, 0x40000, 0x40100, 0x40, 2},
    };
    // In these rows start, end and used all scale by 2 / factor: factor 4 halves 0x40000..0x40100
    // to 0x20000..0x20080, factor 2 keeps it and factor 1 doubles it. The core matters as much as
    // the address, since 0x40000 is halved on core 2, doubled on core 7 and kept on core 21.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.core) + " " + std::to_string(c.start));
        MemSegment s;
        s.start = c.start, s.end = c.end, s.used = c.used;
        normaliseSegment(s, c.core);
        EXPECT_EQ(s.start, c.nStart);
        EXPECT_EQ(s.end, c.nEnd);
        EXPECT_EQ(s.used, c.nUsed);
        EXPECT_EQ(s.factor, c.factor);
        EXPECT_EQ(s.length, c.nEnd - c.nStart);
    }

    // A 4-block core: 0xC0000 lies in block 2, 0xA0000 in none.
    std::vector<MemSegment> segs(3);
    segs[0].name = "pm_code", segs[0].start = 0xC0000, segs[0].end = 0xC2000, segs[0].used = 0x1000;
    segs[1].name = "lost", segs[1].start = 0xA0000, segs[1].end = 0xA0010, segs[1].used = 0;
    segs[2].name = "d40_data", segs[2].start = 0x90000, segs[2].end = 0x95555, segs[2].used = 0x5555;
    for (MemSegment& s : segs)
        normaliseSegment(s, 13);
    // The steps build on each other: blocks from the normalised segments, then their columns, then
    // a block for each segment, and last the rectangles inside the columns.
    std::vector<MemBlock> blocks = memoryBlocks(13, segs, -1);
    ASSERT_EQ(blocks.size(), 4u);
    layoutMemBlocks(blocks, 600);
    const int64_t undefined = assignSegments(segs, blocks, 13);
    EXPECT_EQ(segs[0].block, 2);
    EXPECT_EQ(segs[1].block, -1);
    EXPECT_EQ(segs[2].block, 0);
    EXPECT_EQ(segs[0].fill, memRgb(150, 150, 50));
    // The division comes first and is an integer one: 50 / 3 is 16, and 16 * 4 gives 64, not 66.
    EXPECT_EQ(segs[0].hatch, memRgb(200, 200, 64)); // 150/3*4, 50/3*4
    int64_t total = 0;
    for (const MemBlock& b : blocks)
        total += b.size;
    // The segment that lies in no block still reduces the undefined size by its 0x10.
    EXPECT_EQ(undefined, total - 0x2000 - 0x10 - 0x5555);
    layoutMemSegments(segs, blocks);
    // Column heights follow the block sizes; the largest internal block fills H.
    EXPECT_EQ(blocks[0].column.bottom - blocks[0].column.top, 600 - 85);
    EXPECT_EQ(blocks[2].column.top, 80);
    EXPECT_EQ(segs[0].usedRect.top, 80);
    // The segment starts at the top of its column, so its free part ends at its length scaled to
    // the column height. Multiplying before dividing keeps the fraction from being lost.
    EXPECT_EQ(segs[0].freeRect.bottom,
              80 + static_cast<int>(int64_t{0x2000} * blocks[2].height / blocks[2].size));
    // Columns are 150 wide and 155 apart after a margin of 5, so block 2 spans 315 to 465.
    EXPECT_EQ(segs[0].usedRect.left, 5 + 2 * 155);
    EXPECT_EQ(segs[0].usedRect.right, 155 + 2 * 155);

    // Window width by block count: 2 blocks 400, 5 blocks 780.
    std::vector<MemSegment> two(2);
    two[0].start = 0x1000, two[1].start = 0x8000;
    std::vector<MemBlock> small = memoryBlocks(3, two, 0x8000);
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small[0].start, 0x1000);
    EXPECT_EQ(small[1].start, 0x8000);
    layoutMemBlocks(small, 500);
    // Two columns end at 310 and would need only 315 with the margin, so 400 is the minimum width.
    // Five columns end at 775, which gives the 780 below.
    EXPECT_EQ(memViewWidth(small), 400);
    std::vector<MemBlock> five = memoryBlocks(19, segs, -1);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_TRUE(five[4].external);
    layoutMemBlocks(five, 500);
    EXPECT_EQ(memViewWidth(five), 780);
    EXPECT_EQ(five[4].column.bottom - five[4].column.top, 500 - 85)
        << "the external block takes the full height";
    // A status text that reaches past the columns (or the 400 of an empty
    // view) widens the window to its right edge and a margin.
    EXPECT_EQ(memViewWidth({}, 700), 705);
    EXPECT_EQ(memViewWidth(small, 700), 705);
    // The text needs 705, less than the columns' 780, so the wider of the two wins.
    EXPECT_EQ(memViewWidth(five, 700), 780);
}

TEST(DspSegments, LoadChecksTheFiles) {
    test::TempDir dir;
    // The trailing slash is needed because the directory and the base name are joined as plain
    // text, as the status messages below show.
    const std::string d = dir.path() + "/";
    xnrfix::writeLines(d + "S.vrs", {"a 00000010 04 00000001", dspSegAttr}, false);
    const std::vector<std::string> segs = {dspSegLine("pm_code", 0xC0000, 0xC2000, 0x1000),
                                           dspSegLine("d40_data", 0x90000, 0x95555, 0x100),
                                           dspSegLine("d32_kestra", 0xE0000, 0xE4000, 0x10), dspSegAttr};
    xnrfix::writeLines(d + "S.seg", segs, false);
    MemView v = loadMemView(d, "S", 13, -1, 600);
    EXPECT_EQ(v.segments.size(), 3u);
    EXPECT_EQ(v.blocks.size(), 4u);
    EXPECT_TRUE(v.statusRed) << "the blocks are not covered";
    // A prefix test: rfind from position 0 matches only at the start, so the size that follows is
    // left open.
    EXPECT_EQ(v.status.rfind("Undefined memory size: ", 0), 0u);

    // One segment: nothing laid out.
    xnrfix::writeLines(d + "S.seg", {segs[0], dspSegAttr}, false);
    v = loadMemView(d, "S", 13, -1, 600);
    EXPECT_EQ(v.segments.size(), 1u);
    EXPECT_TRUE(v.blocks.empty());

    struct Case {
        std::vector<std::string> seg;
        bool writeSeg;
        std::string status;
    } cases[] = {
        {{segs[0], "//KSL_VERSION: fw 00001235 100 14 12 2026 21 30 5"},
         true,
         d + "S.seg: is not up to date"},
        {{segs[0]}, true, d + "S.seg: no ver line"},
        {{}, false, "Fail open file " + d + "S.seg"},
        {{"pm_code 1 2", dspSegAttr}, true, d + "S.seg: format err line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Without this the file of the previous row would remain and the row that writes none
        // could not fail to open it. Removing an absent file is no error.
        std::filesystem::remove(d + "S.seg");
        if (c.writeSeg) xnrfix::writeLines(d + "S.seg", c.seg, false);
        v = loadMemView(d, "S", 13, -1, 600);
        EXPECT_TRUE(v.statusRed);
        EXPECT_EQ(v.status, c.status);
        EXPECT_TRUE(v.segments.empty());
    }
}
