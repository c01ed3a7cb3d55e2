// The load-kind table and the boot name tables: the cells a few core types
// give, the columns common to every core type, and the boot-name lookups.
#include "comm/load_kind_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "comm/param_file_flags.h"

// Looks up sample core and kind pairs and checks both where the returned row lies in the table and
// what its cells hold.
TEST(LoadKindTable, CellsOfSampleCoreTypes) {
    struct Case {
        int core, kind;
        std::string_view label;
        uint32_t start, end;
        int pages;
    };
    // Page counts go with the labels where a range is closed: "page8-12" of core 9 is 5 pages, and
    // 0x1040000 to 0x1067F00 spans five steps of 0x8000. An absent area has start and end 0 but
    // still a page count of 1, and core 14 even keeps a page label, so only the addresses tell
    // that it is absent.
    const Case cases[] = {
        {0, LoadKindBdp, "page0", 0x400000, 0x407F00, 1},
        {0, LoadKindAlCore, "page10", 0x43E000, 0x43FF00, 1},
        {2, LoadKindAlAppl, "page3", 0x418000, 0x41FF00, 1},
        {3, LoadKindKsl, "page9", 0x448000, 0x457F00, 2},
        {5, LoadKindMdp, "page7", 0x1038000, 0x103FF00, 1},
        {7, LoadKindKsl, "page24...", 0x10C0000, 0x10C8F00, 2},
        {9, LoadKindAlCore, "page8-12", 0x1040000, 0x1067F00, 5},
        {17, LoadKindAlAppl, "page26-30", 0x10D0000, 0x10F7F00, 5},
        {15, LoadKindAlBoot, "--", 0, 0, 1},
        {13, LoadKindBdp, "page7", 0x338000, 0x33FF00, 1},
        {14, LoadKindAlCore, "page8-12", 0, 0, 1},
        {20, LoadKindAlCore, "page7-22", 0x401C000, 0x4067F80, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.core) + "/" + std::to_string(c.kind));
        const LoadKindRow* row = loadKindRow(c.core, c.kind);
        ASSERT_NE(row, nullptr);
        // Compares addresses, not contents: the lookup must return the table's own row. Rows lie
        // six to a core type, so core 2 begins at index 12.
        EXPECT_EQ(row, &LoadKindTable[static_cast<size_t>(c.kind + c.core * 6)]);
        EXPECT_EQ(row->pageLabel, c.label);
        EXPECT_EQ(row->start, c.start);
        EXPECT_EQ(row->end, c.end);
        EXPECT_EQ(row->pages, c.pages);
    }
    // Each index is checked by itself. Kind 6 of core 0 would otherwise land on index 6, the first
    // row of core 1, and core 21 would run past the last core type.
    EXPECT_EQ(loadKindRow(21, 0), nullptr);
    EXPECT_EQ(loadKindRow(0, 6), nullptr);
    EXPECT_EQ(loadKindRow(-1, 0), nullptr);
}

TEST(LoadKindTable, ColumnsCommonToAllCoreTypes) {
    for (int core = 0; core <= 20; ++core) {
        SCOPED_TRACE(core);
        // The lookups in this loop are dereferenced unchecked, so every core from 0 to 20 must
        // have a row for each kind.
        const LoadKindRow& bdp = *loadKindRow(core, LoadKindBdp);
        EXPECT_EQ(bdp.kindName, "BDP");
        EXPECT_EQ(bdp.protectedPage, 1);
        EXPECT_EQ(bdp.slaveNameCheck, 0);
        EXPECT_EQ(bdp.bootFileClass, 1);
        const LoadKindRow& mdp = *loadKindRow(core, LoadKindMdp);
        EXPECT_EQ(mdp.protectedPage, 0);
        EXPECT_EQ(mdp.slaveNameCheck, 1);
        EXPECT_EQ(mdp.bootFileClass, 0);
        const LoadKindRow& alBoot = *loadKindRow(core, LoadKindAlBoot);
        EXPECT_EQ(alBoot.kindName, "AL_Boot");
        EXPECT_EQ(alBoot.slaveNameCheck, 0);
        EXPECT_EQ(alBoot.bootFileClass, core <= 5 ? 2 : 3);
        EXPECT_EQ(loadKindRow(core, LoadKindAlCore)->suffix, "_c");
        EXPECT_EQ(loadKindRow(core, LoadKindAlAppl)->suffix, "_a");
        EXPECT_EQ(loadKindRow(core, LoadKindMdp)->suffix, "");
        const LoadKindRow& ksl = *loadKindRow(core, LoadKindKsl);
        EXPECT_EQ(ksl.kindName, "KSL");
        EXPECT_EQ(ksl.bootFileClass, -1);
        // Zero for cores 12 to 16 and 18 to 20, one for 0 to 11 and for 17, which stands alone
        // between the two zero ranges.
        EXPECT_EQ(ksl.slaveNameCheck, (core >= 12 && core <= 16) || core >= 18 ? 0 : 1);
        // The FPGA areas are absent exactly on core types 12-15; every other
        // area is present, and an attribute block lies beyond its start.
        const bool fpga = core < 12 || core > 15;
        for (int kind = 0; kind < LoadKindCount; ++kind) {
            const LoadKindRow& row = *loadKindRow(core, kind);
            const bool present = row.start != 0;
            // Checked both ways: on cores 12 to 15 the three AL kinds must have start 0, and
            // everywhere else a zero start fails.
            EXPECT_EQ(present, fpga || kind == LoadKindBdp || kind == LoadKindMdp || kind == LoadKindKsl)
                << kind;
            if (present) {
                EXPECT_GT(row.end, row.start) << kind;
            }
            EXPECT_EQ(row.reserved, 0);
        }
    }
}

TEST(LoadKindTable, BootNamesFitAndLookUp) {
    for (const BootNameTable& table : BootNameTables) {
        // A fresh set for each table: a name may not repeat within one table, but two tables may
        // share it.
        std::set<std::string_view> seen;
        for (std::string_view name : table) {
            EXPECT_FALSE(name.empty());
            EXPECT_LE(name.size(), BootNameMaxChars) << name;
            EXPECT_TRUE(seen.insert(name).second) << name;
        }
    }
    for (int core = 0; core <= 20; ++core)
        EXPECT_EQ(findBootFileRow(BootNameTables[BootTableA][static_cast<size_t>(core)], 0, 21), core);
    const std::string_view core7 = BootNameTables[BootTableA][7];
    EXPECT_EQ(findBootFileRow(core7, 6, 21), 7);
    // The search begins at the second argument and does not wrap round: from 6 it reaches row 7,
    // from 8 it has already passed it.
    EXPECT_EQ(findBootFileRow(core7, 8, 21), -1);
    EXPECT_EQ(findBootFileRow("nosuchboot", 0, 21), -1);
    // Table B's name for the same core is not found, as the lookup does not fall back to that
    // table.
    EXPECT_EQ(findBootFileRow(BootNameTables[BootTableB][7], 0, 21), -1);
}

TEST(ParamFileFlags, SaveIsBitSeventeen) {
    EXPECT_EQ(ParamFileSaveFlag, 1u << 17);
    EXPECT_EQ(ParamFileLoadFlag, 1u << 16);
    EXPECT_TRUE(paramFileRequestIsSave(0x20000));
    EXPECT_FALSE(paramFileRequestIsSave(0x10000));
    EXPECT_FALSE(paramFileRequestIsSave(0));
}
