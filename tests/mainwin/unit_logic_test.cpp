// Display units of the current axis, the axis buttons' places, the diagram
// file of an axis and the controller family's colour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "mainwin/axis_layout.h"
#include "mainwin/unit_logic.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"

namespace {

// The window's row shape: a 16-byte name and a factor.
struct Row {
    // Holds at most 15 characters and the terminator. Some names carry a trailing blank, which the
    // label text drops.
    char name[16];
    double factor;
};

// Factors are millimetres per unit, so mm in row 3 is the base row: an inch is 25.4 and a mil
// 0.0254.
const std::array<Row, 8> Linear{{{"count", 1.0},
                                 {"nm", 1e-6},
                                 {"um", 0.001},
                                 {"mm", 1.0},
                                 {"cm", 10.0},
                                 {"Meter", 1000.0},
                                 {"inch", 25.4},
                                 {"mil", 0.0254}}};

// The first eight rows repeat Linear. The factors of the four angle rows are placeholders that the
// recompute overwrites from the pitch.
std::array<Row, 12> screwTable() {
    std::array<Row, 12> t{};
    std::copy(Linear.begin(), Linear.end(), t.begin());
    t[8] = {"rad", 1.0};
    t[9] = {"milrad ", 1.0};
    t[10] = {"deg ", 1.0};
    t[11] = {"rev", 1.0};
    return t;
}

// logic keeps a span into screw and writes factors through it. screw must therefore be declared
// first, and a copied Units would still point at the table of the one it was copied from.
struct Units {
    std::array<Row, 12> screw = screwTable();
    UnitRecompute<Row> logic{std::span<const Row>(Linear), std::span<Row>(screw), 0};
};

UnitInputs inputs(int32_t type, std::optional<int64_t> counts, std::optional<double> pitch = std::nullopt) {
    UnitInputs in;
    in.rotaryType = type;
    in.countsPerUnit = counts;
    in.pitch = pitch;
    // The counting variable is matched to the type, so these inputs never ask for a re-bind; the
    // re-bind test overwrites the field.
    in.countsRow = type == 1 ? VarEnc360 : VarCntPerUnit;
    return in;
}

TEST(UnitRecompute, TableScaleAndBaseRowByType) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* name;
        UnitInputs in;
        UnitTableKind kind;
        size_t rows;
        double scale;
        int baseRow;
    };
    // The scale is a numerator over the counts: 1 for rotary, the pitch for screw and 100 for
    // linear, so 400 counts on a linear axis give 0.25. Counts below 1 or absent, and a pitch that
    // is absent or NaN, are replaced by 1 before the division.
    const Case cases[] = {
        {"rotary", inputs(1, 3600), UnitTableKind::Rotary, 5, 1.0 / 3600, 4},
        {"screw pitch 5", inputs(2, 1000, 5.0), UnitTableKind::Screw, 12, 5.0 / 1000, 3},
        {"screw without pitch", inputs(2, 1000), UnitTableKind::Screw, 12, 1.0 / 1000, 3},
        {"linear scales by 100", inputs(0, 400), UnitTableKind::Linear, 8, 100.0 / 400, 3},
        {"other type is linear", inputs(7, 400), UnitTableKind::Linear, 8, 100.0 / 400, 3},
        {"counts 0 taken as 1", inputs(0, 0), UnitTableKind::Linear, 8, 100.0, 3},
        {"negative counts taken as 1", inputs(1, -5), UnitTableKind::Rotary, 5, 1.0, 4},
        {"absent counts taken as 1", inputs(2, std::nullopt, 2.0), UnitTableKind::Screw, 12, 2.0, 3},
        {"pitch that is no number taken as 1", inputs(2, 1000, std::nan("")), UnitTableKind::Screw, 12,
         1.0 / 1000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs fresh logic: in a shared one, a second input at time 0 would be held,
        // and a repeated type would not refill the list.
        Units u;
        const auto d = u.logic.onInput(c.in, 0);
        ASSERT_EQ(d.step, UnitStep::Applied);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.table.size(), c.rows);
        EXPECT_DOUBLE_EQ(d.unitScale, c.scale);
        EXPECT_EQ(d.baseRow, c.baseRow);
        EXPECT_TRUE(d.refillList);
    }
    Units u;
    u.logic.onInput(inputs(2, 1000, 5.0), 0);
    // One turn moves the axis by the pitch, so with pitch 5 a radian is 5 / (2 * pi), about 0.796,
    // a degree 5 / 360 and a whole turn 5.
    EXPECT_DOUBLE_EQ(u.screw[8].factor, 5.0 / (2 * pi));
    EXPECT_DOUBLE_EQ(u.screw[9].factor, 5.0 / (2000 * pi));
    EXPECT_DOUBLE_EQ(u.screw[10].factor, 5.0 / 360);
    EXPECT_DOUBLE_EQ(u.screw[11].factor, 5.0);
    // The rotary table has the turn as its base, so a radian is 1 / (2 * pi) of it and the pitch
    // plays no part.
    EXPECT_DOUBLE_EQ(u.logic.rotaryTable()[1].factor, 1.0 / (2 * pi));
}

// The times are milliseconds on one running clock, and each call depends on when the last input
// was applied, so calls can't be moved or dropped on their own.
TEST(UnitRecompute, AtMostOnceASecondAndOnlyOnChange) {
    Units u;
    EXPECT_EQ(u.logic.onInput(inputs(0, 100), 0).step, UnitStep::Applied);
    // A second change within the second is held and picked up afterwards.
    EXPECT_EQ(u.logic.onInput(inputs(0, 200), 400).step, UnitStep::Held);
    EXPECT_EQ(u.logic.onInput(inputs(0, 200), 999).step, UnitStep::Held);
    // Exactly 1000 ms after the input applied at 0 is late enough. The held value is now taken:
    // 100 / 200 gives 0.5.
    const auto later = u.logic.onInput(inputs(0, 200), 1000);
    EXPECT_EQ(later.step, UnitStep::Applied);
    EXPECT_DOUBLE_EQ(later.unitScale, 0.5);
    EXPECT_FALSE(later.refillList); // same type: the list stays
    EXPECT_EQ(u.logic.onInput(inputs(0, 200), 2500).step, UnitStep::Unchanged);
    // This is 100 ms after the unchanged input but 1600 ms after the last applied one. An
    // unchanged input therefore does not start a new second.
    EXPECT_EQ(u.logic.onInput(inputs(0, 1), 2600).step, UnitStep::Applied);
    // Counts below 1 are 1: no change.
    EXPECT_EQ(u.logic.onInput(inputs(0, 0), 3700).step, UnitStep::Unchanged);
    EXPECT_EQ(u.logic.onInput(inputs(0, 200, 3.0), 4000).step, UnitStep::Applied);

    // After an axis selection the next input is taken at once.
    u.logic.restartClock(4100);
    // Only 100 ms after the input applied at 4000; without the restarted clock this would be held.
    EXPECT_EQ(u.logic.onInput(inputs(0, 300, 3.0), 4100).step, UnitStep::Applied);
    // The input that follows is the same as the last one. Forgetting the type is what makes it
    // count as a change and refill the list.
    u.logic.forgetRotaryType();
    u.logic.restartClock(4200);
    const auto again = u.logic.onInput(inputs(0, 300, 3.0), 4200);
    EXPECT_EQ(again.step, UnitStep::Applied);
    EXPECT_TRUE(again.refillList);
}

TEST(UnitRecompute, RebindsTheCountingVariableAndLocksOnError) {
    Units u;
    UnitInputs in = inputs(1, 3600);
    // A rotary axis has to count with VarEnc360. Given the other variable, the logic applies
    // nothing and names the row to bind instead.
    in.countsRow = VarCntPerUnit;
    const auto d = u.logic.onInput(in, 0);
    EXPECT_EQ(d.step, UnitStep::Rebind);
    EXPECT_EQ(d.rebindRow, VarEnc360);
    in.countsRow = VarEnc360;
    EXPECT_EQ(u.logic.onInput(in, 10).step, UnitStep::Applied); // the stamp was not set by the re-bind

    in = inputs(2, 10);
    in.countsRow = VarEnc360;
    // The reverse case: a screw axis that still reads VarEnc360 is sent to VarCntPerUnit.
    EXPECT_EQ(u.logic.onInput(in, 2000).rebindRow, VarCntPerUnit);

    UnitInputs bad;
    bad.rotaryTypeError = true;
    // An error on the type locks the logic. The good input below arrives at the same 3000 and is
    // applied, so locking does not use up the second either.
    EXPECT_EQ(u.logic.onInput(bad, 3000).step, UnitStep::Locked);
    EXPECT_TRUE(u.logic.locked());
    // The type was forgotten: the same good value is taken again.
    const auto back = u.logic.onInput(inputs(1, 3600), 3000);
    EXPECT_EQ(back.step, UnitStep::Applied);
    EXPECT_TRUE(back.refillList);
    EXPECT_FALSE(u.logic.locked());
}

TEST(UnitLabel, TextAndColours) {
    const auto screw = screwTable();
    const std::span<const Row> lin(Linear), scr(screw);
    const Units u;
    struct Case {
        const char* name;
        std::span<const Row> table;
        int row, baseRow;
        const char* want;
    };
    // The label is at most three characters of the unit name, less a trailing blank, then "/cnt".
    // Row 0 borrows the name of the base row, unless that is row 0 too. Row 8 is one past the
    // eight linear rows and gives an empty text.
    const Case cases[] = {
        {"mm", lin, 3, 3, "mm/cnt"},
        {"Meter cut to three", lin, 5, 3, "Met/cnt"},
        {"row 0 names the base row", lin, 0, 3, "mm/cnt"},
        {"row 0 with base row 0", lin, 0, 0, ""},
        {"trailing blank dropped", scr, 10, 3, "deg/cnt"},
        {"milrad", u.logic.rotaryTable(), 2, 4, "mil/cnt"},
        {"rotary base rev", u.logic.rotaryTable(), 0, 4, "rev/cnt"},
        {"row outside", lin, 8, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unitLabelText(c.table, c.row, c.baseRow), c.want);
    }
    // Row 0 is set apart by colour: grey for the label and black for the step field, against dark
    // green for the other rows checked.
    EXPECT_EQ(unitLabelColour(3), 0x006400u);
    EXPECT_EQ(unitLabelColour(0), 0x969696u);
    EXPECT_EQ(unitStepFieldColour(0), 0u);
    EXPECT_EQ(unitStepFieldColour(2), 0x006400u);
}

// ---- axis buttons, diagram file, colour ------------------------------------------------------

TEST(AxisButtonLayout, ColumnsRowsAndCounts) {
    struct Case {
        int count;
        size_t buttons;
        int columnWidth;
        int lastX, lastY; // last button's left and top for top = 100
    };
    // Counts 1 and 10 give no buttons. The 180 wide strip is split into two columns for 2 axes and
    // three for 5 and 9. A button's left edge is 130 + column * width + 14: the ninth is in column
    // 2, so 130 + 120 + 14 = 264.
    const Case cases[] = {
        {1, 0, 0, 0, 0}, {2, 2, 90, 234, 103}, {5, 5, 60, 204, 125}, {9, 9, 60, 264, 132}, {10, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto places = axisButtonLayout(c.count, 100);
        // Must stop the test on a mismatch, since the first and last places are read below.
        ASSERT_EQ(places.size(), c.buttons);
        if (places.empty()) continue;
        // 14 of each column's width stay free on the left for the lamp, leaving buttons 76 or 46
        // wide.
        EXPECT_EQ(places[0].button.width, c.columnWidth - 14);
        EXPECT_EQ(places[0].button.height, 14);
        EXPECT_EQ(places.back().button.x, c.lastX);
        EXPECT_EQ(places.back().button.y, c.lastY);
        // Each lamp ends before its own button starts, and both stay inside the strip from 130 to
        // 310.
        for (const auto& p : places) {
            EXPECT_LT(p.lamp.x + p.lamp.width, p.button.x);
            EXPECT_GE(p.lamp.x, 130);
            EXPECT_LE(p.button.x + p.button.width, 130 + 180);
        }
    }
}

TEST(DiagramFile, SchemeLineOrFallback) {
    struct Case {
        const char* name;
        std::optional<std::string> line;
        const char* want;
    };
    // The tag has to be the first word, spelled as here. The name is the rest of the line, with
    // leading blanks and the carriage return removed but inner blanks kept. Absolute names of
    // either style replace the directory; without a usable name the result is the prefix followed
    // by "alg.sal".
    const Case cases[] = {
        {"no file", std::nullopt, "/s/0/X_alg.sal"},
        {"relative name", "//schame_file: my.sal\r", "/s/0/my.sal"},
        {"rest of the line", "//schame_file:   my diagram.sal", "/s/0/my diagram.sal"},
        {"windows absolute", "//schame_file: c:\\d\\a.sal", "c:\\d\\a.sal"},
        {"root absolute", "//schame_file: /d/a.sal", "/d/a.sal"},
        {"one word", "//schame_file:", "/s/0/X_alg.sal"},
        {"other tag", "// something else", "/s/0/X_alg.sal"},
        {"tag must be the first word", "x //schame_file: a.sal", "/s/0/X_alg.sal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagramFileFor("/s/0/", "X_", c.line), c.want);
    }

    test::TempDir dir;
    // The trailing slash is required: names are appended to the directory as it stands.
    const std::string slaveDir = dir.path() + "/";
    EXPECT_EQ(diagramFileForAxis(slaveDir, "Y_"), slaveDir + "Y_alg.sal");
    // The scheme line is the second line of the file, so it must be found behind another comment.
    // Before this write the file did not exist and the fallback name was used.
    ASSERT_TRUE(plat::writeFileAtomic(slaveDir + "Y_alg.s", "; generated\n//schame_file: y.sal\nnop\n"));
    EXPECT_EQ(diagramFileForAxis(slaveDir, "Y_"), slaveDir + "y.sal");
}

TEST(ColourScheme, BySlaveZeroName) {
    EXPECT_EQ(colourSchemeFor("oxbay"), 0xC8D0D4u);
    EXPECT_EQ(colourSchemeFor("OXBAY"), 0xC8D0D4u);
    // Of the five names tried, this is the one with a colour of its own. With a blank for the
    // underscore and in small letters it falls back to the default, as the empty name does.
    EXPECT_EQ(colourSchemeFor("Pelorn_KA"), 0xC8DACAu);
    EXPECT_EQ(colourSchemeFor("pelorn ka"), 0xC8D0D4u);
    EXPECT_EQ(colourSchemeFor(""), 0xC8D0D4u);
}

} // namespace
