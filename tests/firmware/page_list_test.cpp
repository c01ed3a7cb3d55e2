// The flash page list of a slave: order, ends and sizes, the use rules in
// their order, the bands of the flash map, the page of a record, and the
// pages the tables window may offer.
#include "firmware/core/page_list.h"

#include <gtest/gtest.h>

#include "comm/load_kind_table.h"

namespace {

PageListInput pageListCase(int core, std::vector<PageListVar> vars) {
    PageListInput in;
    in.coreType = core;
    in.doubleAddress = isDoubleAddressCore(core);
    in.vars = std::move(vars);
    return in;
}

std::vector<PAGEITEM> pagesOf(const PageListInput& in) {
    std::vector<PAGEITEM> list;
    buildPageList(in, list);
    return list;
}

} // namespace

TEST(PageList, OrderEndsAndSizes) {
    // Pages 4, 0, 1 in that order; a variable that is no page is skipped.
    const std::vector<PageListVar> vars = {
        {"page4", 0x420000}, {"pagex", 0x430000}, {"page0", 0x400000}, {"page1", 0x408000}};
    struct Case {
        const char* name;
        int core;
        uint32_t lastEnd;
        int32_t factor;
    };
    const Case cases[] = {
        {"core 1", 1, 0x400000 - 1 + 0x80000, 1},
        {"double-address core 19", 19, 0x400000 - 1 + 0x100000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = pagesOf(pageListCase(c.core, vars));
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].name, "page0");
        EXPECT_EQ(list[1].name, "page1");
        EXPECT_EQ(list[2].name, "page4");
        EXPECT_EQ(list[0].end, 0x407FFFu);
        EXPECT_EQ(list[1].end, 0x41FFFFu);
        EXPECT_EQ(list[2].end, c.lastEnd);
        EXPECT_EQ(list[0].size, 0x8000 * c.factor);
        EXPECT_EQ(list[1].size, 0x18000 * c.factor);
        EXPECT_EQ(list[2].size, static_cast<int32_t>(c.lastEnd - 0x420000 + 1) * c.factor);
        for (const auto& p : list)
            EXPECT_EQ(p.use, "-");
    }
    // One page alone ends where a last page does.
    const auto one = pagesOf(pageListCase(7, {{"page3", 0x1000000}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].end, 0x1000000u - 1 + 0x100000);
    EXPECT_EQ(one[0].size, 0x100000);
}

TEST(PageList, UseRulesInOrder) {
    PageListInput in = pageListCase(1, {});
    for (uint32_t i = 0; i < 16; ++i)
        in.vars.push_back({"page" + std::to_string(i), 0x400000 + 0x8000 * i});
    in.vars.push_back({"page16", 0x47C000});
    in.vars.push_back({"page17", 0x47D000});
    in.vars.push_back({"axerrmap", 0x420000});
    in.vars.push_back({"bxerrmap", 0x420000}); // the last one wins
    in.vars.push_back({"cxerrmap", 0x400000}); // page 0 has a kind: no errmap use
    in.savePage = 0x458000;
    in.endSavePage = 0x460000;
    in.savePageD40 = 0x450000;
    in.bboxPageSave1 = 0x460000;
    in.ipData = 0x468000;
    in.applName = 0x470000;
    in.sTable = 0x2478000; // compared without its high bits
    in.hasVersionVars = false;
    for (int k = 0; k < 6; ++k)
        in.kindEnd[static_cast<size_t>(k)] = loadKindRow(1, k)->end;
    const auto list = pagesOf(in);
    const auto useAt = [&](uint32_t start) {
        for (const auto& p : list)
            if (p.start == start) return p.use;
        return std::string("?");
    };
    struct Case {
        uint32_t start;
        const char* use;
    };
    const Case cases[] = {
        {0x450000, "save/load d40"}, {0x420000, " bxerrmap"},
        {0x458000, "save/load"},     {0x440000, "-"},
        {0x460000, "bbox1"}, // ENDSAVEPAGE itself is no save page
        {0x468000, "IP data"},       {0x470000, "firm name"},
        {0x478000, " Math"},         {0x47D000, "Id data"}, // no IDDATAADDR: the core's default id address
        {0x400000, "BDP"},           {0x47C000, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.use);
        EXPECT_EQ(useAt(c.start), c.use);
    }
    // KSL's page needs the version variables, AL_Appl's an application FPGA.
    const uint32_t ksl = loadKindRow(1, LoadKindKsl)->start;
    EXPECT_EQ(useAt(ksl), "-");
    in.hasVersionVars = true;
    EXPECT_EQ(pagesOf(in)[static_cast<size_t>(findPageIndex(pagesOf(in), ksl))].use, "KSL");
    // Id data wins over a kind's range; SAVE_PARAM_FALSH gives "Parameters".
    in.idData = 0x400000;
    in.saveParamFlash = 0x47C000;
    const auto second = pagesOf(in);
    EXPECT_EQ(second[0].use, "Id data");
    EXPECT_EQ(second[static_cast<size_t>(findPageIndex(second, 0x47C000))].use, "Parameters");
    EXPECT_EQ(second[static_cast<size_t>(findPageIndex(second, 0x47D000))].use, "-");
}

TEST(PageList, BankBandsAndFindPage) {
    PageListInput in = pageListCase(6, {});
    for (uint32_t i = 0; i < 65; ++i)
        in.vars.push_back({"page" + std::to_string(i), 0x1000000 + 0x800 * i});
    in.flBank1 = 0x1000000 + 0x800 * 40;
    auto list = pagesOf(in);
    ASSERT_EQ(list.size(), 65u);
    EXPECT_EQ(list[39].bank, 0u);
    EXPECT_EQ(list[40].bank, 1u);
    // 65 pages: groups of four up to 62, then single steps to the end.
    for (int i = 0; i < 65; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[static_cast<size_t>(i)].band, i <= 62 ? (i / 4) % 2 : (i + 1) % 2);
    }
    // Past entry 70 no band.
    for (uint32_t i = 65; i < 75; ++i)
        in.vars.push_back({"page" + std::to_string(i), 0x1000000 + 0x800 * i});
    list = pagesOf(in);
    EXPECT_EQ(list[70].band, 1);
    EXPECT_EQ(list[71].band, -1);
    EXPECT_EQ(list[74].band, -1);
    // 40 pages on core type 6.
    list.resize(40);
    assignBands(list, 6);
    const int want40[] = {0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                          0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[static_cast<size_t>(i)].band, want40[i]);
    }
    // Fewer than 31 pages or an old core: no bands.
    assignBands(list, 5);
    EXPECT_EQ(list[4].band, -1);
    list.resize(30);
    assignBands(list, 6);
    EXPECT_EQ(list[4].band, -1);

    // A record at 0x43D7F0 is in the page that starts at 0x43D000.
    const auto pages =
        pagesOf(pageListCase(0, {{"page9", 0x43C000}, {"page10", 0x43D000}, {"page11", 0x43E000}}));
    EXPECT_EQ(findPageIndex(pages, 0x43D7F0), 1);
    EXPECT_EQ(findPageIndex(pages, 0x43D800), -1);
}

TEST(PageList, CoreTablesAndFreePages) {
    struct Case {
        int core;
        uint32_t flash, id, reserve;
        bool twice;
    };
    const Case cases[] = {
        {0, 0x40000, 0x43D000, 0x43C000, false},
        {3, 0x80000, 0x47D000, 0x47C000, false},
        {5, 0x100000, 0x107D000, 0x107C000, false},
        {11, 0x100000, 0x10F9000, 0x10F8000, false},
        {13, 0x40000, 0, 0, false},
        {14, 0x20000, 0, 0, false},
        {17, 0x100000, 0x10F9000, 0x10F8000, false},
        {20, 0x200000, 0x10F9000, 0x10F8000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.core);
        EXPECT_EQ(flashSizeOf(c.core), c.flash);
        EXPECT_EQ(defaultIdAddress(c.core), c.id);
        EXPECT_EQ(tableReservePage(c.core), c.reserve);
        EXPECT_EQ(isDoubleAddressCore(c.core), c.twice);
    }
    PAGEITEM p;
    p.start = 0x47C000;
    const struct {
        const char* use;
        uint32_t start;
        bool free;
    } pages[] = {{"-", 0x478000, true},          {" xerrmap", 0x478000, true}, {"Id data", 0x478000, false},
                 {"save/load", 0x478000, false}, {"MDP", 0x478000, false},     {"-", 0x47C000, false}};
    for (const auto& c : pages) {
        SCOPED_TRACE(c.use);
        p.use = c.use;
        p.start = c.start;
        EXPECT_EQ(isFreeTablePage(p, 3), c.free);
    }
}
