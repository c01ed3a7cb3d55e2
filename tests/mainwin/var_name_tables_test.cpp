// The fixed name tables: their rows, the "#" rule and the search by name.
#include <gtest/gtest.h>

#include <cstring>

#include "mainwin/var_name_tables.h"

// Pins chosen rows of the name tables by index, then checks the two directions that rely on those
// positions: composing a full name from a row and a prefix, and finding the row again from a typed
// name. Rows 25, "en", and 186, "#Vbus", serve in all three tests, so inserting or moving a row
// breaks them together.
TEST(VarNameTables, RowsAndUnitKindsAreFixed) {
    EXPECT_STREQ(VarNameTable[0].name, "vel_max");
    EXPECT_STREQ(VarNameTable[25].name, "en");
    EXPECT_STREQ(VarNameTable[186].name, "#Vbus");
    EXPECT_STREQ(VarNameTable[234].name, "gearRatyio");
    EXPECT_STREQ(VarNameTable[450].name, "---");
    EXPECT_STREQ(VarNameTable[454].name, "Qcurr");
    int perKind[5] = {};
    for (const auto& row : VarNameTable) {
        // The range is asserted before the kind is used as an index into the five counters.
        ASSERT_GE(row.unitKind, 0);
        ASSERT_LE(row.unitKind, 4);
        ++perKind[row.unitKind];
        EXPECT_LT(std::strlen(row.name), VarNameSize);
    }
    // The five counts add up to 455, the number of rows, so the last index is 454.
    EXPECT_EQ(perKind[0], 419);
    EXPECT_EQ(perKind[1], 18);
    EXPECT_EQ(perKind[2], 11);
    EXPECT_EQ(perKind[3], 5);
    EXPECT_EQ(perKind[4], 2);
    EXPECT_EQ(VarNameTable[273].unitKind, 3);
    EXPECT_EQ(VarNameTable[445].unitKind, 4);

    EXPECT_STREQ(FuncNameTable[0].data(), "#SaveToFlash");
    EXPECT_STREQ(FuncNameTable[11].data(), "resolver_learning");
    EXPECT_STREQ(AxisStateTable[3].names[2], "hflt");
    EXPECT_STREQ(AxisStateTable[3].names[3], "");
    EXPECT_STREQ(AxisStateTable[59].description, "axis is in Inverse kinematic mode");
    EXPECT_EQ(AxisFailStateList[0], 8);
    EXPECT_EQ(AxisFailStateList[11], 34);
}

// A "#" in the table marks a global name: row 186 gives "Vbus", without the mark or the prefix.
// Index 455 is one past the end and gives an empty text, as -1 does.
TEST(VarNameTables, ComposeAppliesPrefixExceptToGlobalNames) {
    EXPECT_EQ(composeVarName(25, "X"), "Xen");
    EXPECT_EQ(composeVarName(25, "A1_"), "A1_en");
    EXPECT_EQ(composeVarName(186, "X"), "Vbus");
    EXPECT_EQ(composeVarName(455, "X"), "");
    EXPECT_EQ(composeVarName(-1, "X"), "");
    EXPECT_EQ(composeName("X", FuncNameTable[1].data()), "EmrgStop");
}

TEST(VarNameTables, IndexOfNameCutsTheElementSuffix) {
    struct Case {
        const char* text;
        int want;
        int element;
        const char* left; // the caller's text afterwards
    };
    // Names are matched without the "#", so "Vbus" is found and "#Vbus" is not. A valid suffix is
    // cut even when the name is unknown; one that is empty, not a number or too large leaves the
    // text whole and the element 0.
    const Case cases[] = {
        {"en[3]", 25, 3, "en"},
        {"en", 25, 0, "en"},
        {"Vbus", 186, 0, "Vbus"},
        {"#Vbus", -1, 0, "#Vbus"},
        {"nosuch", -1, 0, "nosuch"},
        {"nosuch[12]", -1, 12, "nosuch"},
        {"en[x]", -1, 0, "en[x]"},
        {"en[]", -1, 0, "en[]"},
        {"en[99999999999]", -1, 0, "en[99999999999]"},
        {"sof.fr", 170, 0, "sof.fr"},
        {"Qcurr", 454, 0, "Qcurr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // A start value that no case expects, so the element must be written on every path,
        // failures included.
        int element = -7;
        EXPECT_EQ(varIndexOfName(text, element), c.want);
        EXPECT_EQ(element, c.element);
        EXPECT_EQ(text, c.left);
    }
}
