// The block type table: the rows the editor, the property windows and the
// compiler read by type code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "algo/core/block_type_table.h"

// The count of 58 and the per-type check back each other up: the loop names the type that is
// wrong, the total catches a change in the number of rows.
TEST(BlockTypeTable, AddMenuOffersAllTypesButRootRectAndHiddenIntegral) {
    int offered = 0;
    for (int t = 0; t < BlockTypeCount; ++t) {
        SCOPED_TRACE(t);
        // Codes 0, 1 and 11 are the three kept out of the menu. A new type that must stay out of
        // it needs a further exception here.
        const bool want = t != 0 && t != 1 && t != 11;
        EXPECT_EQ(offeredInAddMenu(t), want);
        offered += offeredInAddMenu(t) ? 1 : 0;
    }
    // 61 rows less the three withheld give 58, so valid codes run from 0 to 60. Adding an offered
    // type raises this number and moves the upper bound tested below.
    EXPECT_EQ(offered, 58);
    // Codes just outside the table must answer false, so a caller may ask about a code before it
    // has checked the range.
    EXPECT_FALSE(offeredInAddMenu(-1));
    EXPECT_FALSE(offeredInAddMenu(61));
    // The connection line keeps its trailing blank and sits under "Miscellanies".
    EXPECT_STREQ(BlockTypeTable[2].name, "Connection line ");
    // Menu groups are numbered from 2: group 2 is entry 0 of BlockGroupNames, hence the
    // subtraction before indexing.
    EXPECT_STREQ(BlockGroupNames[static_cast<size_t>(BlockTypeTable[2].menuGroup - 2)], "Miscellanies");
    // A type's menu command is the base plus its code. Type 2 giving 3226 fixes the base at 3224,
    // so moving the base shifts the commands of the other types too.
    EXPECT_EQ(AddMenuCommandBase + 2, 3226);
}

TEST(BlockTypeTable, NamesColoursAndCounts) {
    struct Case {
        int type;
        const char* display;
        uint32_t colour;
        int parCount;
        int bitmap;
    };
    // The sample includes the first and last codes, 0 and 60, so a row inserted or dropped in
    // between shows up as a shifted last entry. Colours hold blue in the high byte and red in the
    // low one.
    const Case cases[] = {
        {0, "Vobjel", 0xC8C8C8, 0, 0},           {6, "Integral", 0xDCFFCD, 1, 140},
        {26, "Low pass 1ord", 0xDCDCDC, 1, 187}, {35, "Offset Integral", 0x96FF55, 5, 183},
        {45, "Separator", 0xFA0078, 0, 235},     {60, "Comments", 0xFFFFFF, 0, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(blockDisplayName(c.type), c.display);
        EXPECT_EQ(BlockTypeTable[static_cast<size_t>(c.type)].colour, c.colour);
        EXPECT_EQ(BlockTypeTable[static_cast<size_t>(c.type)].parCount, c.parCount);
        EXPECT_EQ(BlockTypeTable[static_cast<size_t>(c.type)].bitmap, c.bitmap);
    }
    // Outside the table the display name is empty text, not an error, matching the false that
    // offeredInAddMenu gives for the same codes.
    EXPECT_EQ(blockDisplayName(61), "");
    EXPECT_EQ(blockDisplayName(-1), "");
    // The tab inside a name separates the menu's two columns.
    EXPECT_STREQ(BlockTypeTable[27].name, "Lag filter, \t(ks+w)/(s+w)");
}

TEST(BlockTypeTable, ShownNamesStandAtTheirParameterNumbersAndHiddenOnesAreEmpty) {
    const BlockType& biquad = BlockTypeTable[8];
    // Positions 2 and 3 have no shown name but keep their place. Closing the gap would move "k1"
    // from parameter 4 to 2 and pair it with the suffix "_s1".
    const char* const shown[] = {"Freq", "xi", "", "", "k1", "k2"};
    const char* const suffix[] = {"_fr", "_xi", "_s1", "_s2", "_k1", "_k2"};
    for (size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(biquad.parName[k], shown[k]);
        EXPECT_STREQ(biquad.parSuffix[k], suffix[k]);
        // Hidden parameters still carry a suffix, so they can form a variable name although the
        // window has no caption for them.
        EXPECT_EQ(biquad.hidden[k], (k == 2 || k == 3) ? 1 : 0);
    }
    // Every type with more parameters than shown names hides or leaves unnamed the rest.
    for (int t : {8, 9, 15, 16, 27, 28, 35, 39, 40, 41, 42, 43, 44}) {
        SCOPED_TRACE(t);
        const BlockType& row = BlockTypeTable[static_cast<size_t>(t)];
        int named = 0;
        for (int k = 0; k < row.parCount; ++k)
            named += row.parName[static_cast<size_t>(k)][0] != '\0' ? 1 : 0;
        // Strictly fewer: at least one parameter of each listed type has an empty name.
        EXPECT_LT(named, row.parCount);
        for (int k = 0; k < row.parCount; ++k) {
            // The rule runs one way. A hidden parameter must be unnamed, but an unnamed one need
            // not be flagged as hidden.
            if (row.hidden[static_cast<size_t>(k)] != 0) {
                EXPECT_STREQ(row.parName[static_cast<size_t>(k)], "");
            }
        }
    }
    EXPECT_EQ(BlockTypeTable[16].hidden[1], 1);
    EXPECT_STREQ(BlockTypeTable[16].parSuffix[1], "_old");
    // "#" gives the element's name alone.
    EXPECT_STREQ(BlockTypeTable[9].parSuffix[3], "#");
    EXPECT_STREQ(BlockTypeTable[24].outSuffix[0], "#");
    EXPECT_STREQ(BlockTypeTable[25].outSuffix[0], "#");
}

TEST(BlockTypeTable, NameFieldsOfTheTypesWithoutParameters) {
    // A first suffix "A" makes the property window show its "Name:" field.
    for (int t : {45, 50, 60}) {
        SCOPED_TRACE(t);
        EXPECT_STREQ(BlockTypeTable[static_cast<size_t>(t)].parSuffix[0], "A");
        EXPECT_EQ(BlockTypeTable[static_cast<size_t>(t)].parCount, 0);
    }
    // These names are runs of blanks, not empty strings, and the number of blanks counts: nine
    // here, five for type 50. Trimming them would make them equal to the truly empty names checked
    // below.
    for (int t : {32, 45, 54})
        EXPECT_STREQ(BlockTypeTable[static_cast<size_t>(t)].outName[0], "         ");
    EXPECT_STREQ(BlockTypeTable[50].outName[0], "     ");
    for (int t : {0, 52, 53, 55, 60})
        EXPECT_STREQ(BlockTypeTable[static_cast<size_t>(t)].outName[0], "");
    EXPECT_STREQ(BlockTypeTable[35].outName[0], "out");
    // Entries beyond a type's pins and parameters are empty.
    EXPECT_STREQ(BlockTypeTable[8].parName[6], "");
    EXPECT_STREQ(BlockTypeTable[8].outName[1], "");
}

namespace {

// The rows that differ from the default in one column, as "row:what ".
template <class Get> std::string rowsDiffering(Get get) {
    // An empty result from `get` means the row holds the default and is left out. Two exceptions
    // in one row give for example "43:0=1,4=1, ", where the comma comes from columnDiff and the
    // blank from here.
    std::string out;
    for (int t = 0; t < BlockTypeCount; ++t) {
        const std::string v = get(BlockTypeTable[static_cast<size_t>(t)]);
        if (!v.empty()) out += std::to_string(t) + ":" + v + " ";
    }
    return out;
}

// The entries of a byte column that differ from `def`, as "index=value,".
template <size_t N> std::string columnDiff(const std::array<uint8_t, N>& a, int def) {
    // to_string promotes the byte to int, so the value appears as digits and not as a character.
    std::string out;
    for (size_t i = 0; i < N; ++i)
        if (a[i] != def) out += std::to_string(i) + "=" + std::to_string(a[i]) + ",";
    return out;
}

// Returns empty text for the default value, which is the signal rowsDiffering uses to skip a row.
std::string byteDiff(int v, int def) {
    return v != def ? std::to_string(v) : std::string();
}

} // namespace

TEST(BlockTypeTable, ByteColumnExceptions) {
    struct Case {
        const char* column;
        std::string got;
        std::string want;
    };
    // Each column is compared as one string of its exceptions, so a missing exception, an extra
    // one and a wrong value all fail, and the message shows which row. The trailing commas and
    // blanks belong to the expected text. When a row is changed on purpose, its entry here changes
    // with it.
    const Case cases[] = {
        {"input type", rowsDiffering([](const BlockType& r) { return columnDiff(r.inType, 3); }), "23:0=2, "},
        {"parameter type", rowsDiffering([](const BlockType& r) { return columnDiff(r.parType, 3); }),
         "39:0=2,1=2,2=2,3=2, 44:4=2, "},
        {"output type", rowsDiffering([](const BlockType& r) { return columnDiff(r.outType, 3); }),
         "30:0=2, 47:0=2, 48:0=2, 49:0=2, 51:0=2, 55:0=2, "},
        {"parameter segment", rowsDiffering([](const BlockType& r) { return columnDiff(r.parSegment, 0); }),
         "27:2=1, 28:2=1, 37:2=1, 38:4=1, 39:4=1, 40:4=1, 41:2=1, 42:2=1, 43:0=1,4=1, "},
        {"output segment", rowsDiffering([](const BlockType& r) { return columnDiff(r.outSegment, 0); }),
         "6:0=1, 11:0=1, 22:0=1, 23:0=1, 26:0=1, 34:0=1, 35:0=1, 39:0=1, 44:0=1, "},
        {"variable layout", rowsDiffering([](const BlockType& r) { return byteDiff(r.varLayout, 0); }),
         "8:1 15:1 32:1 39:1 40:2 41:1 42:1 56:4 57:4 58:4 59:4 "},
        {"parameter list", rowsDiffering([](const BlockType& r) { return columnDiff(r.parList, 1); }),
         "37:2=0, 38:4=0, 56:2=0, 57:0=0,1=0, "},
        {"input type check", rowsDiffering([](const BlockType& r) { return byteDiff(r.inputTypeCheck, 0); }),
         "8:1 15:1 23:1 30:1 32:1 35:1 39:1 40:1 41:1 42:1 54:1 59:1 "},
        {"include guard", rowsDiffering([](const BlockType& r) { return std::string(r.includeGuard); }),
         "56:INCLUT1D 57:INCLUT1DXY 58:INCLUT1D 59:INCLUT1DXY "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(c.got, c.want);
    }
}
