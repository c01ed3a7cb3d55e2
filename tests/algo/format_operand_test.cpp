// How a variable becomes an assembly operand: short forms within reach of the
// index registers' bases, long forms with an index, controller states, and
// the conversions between float and integer registers.
#include <gtest/gtest.h>

#include <bit>

#include "algo/core/emission.h"
#include "compile_test_support.h"
#include "platform/sys/user_prompt.h"

using namespace algotest;

namespace {

// Inserts the record where the lookup expects it: for a missing name findVariable returns the
// complement of the insertion index, and ~ turns it back. The name must not be in the table yet,
// since the complement of a found index is negative and would point before the beginning.
void operandVar(CompileState& cs, Diagram* window, const std::string& name, int32_t offset, bool block40,
                bool isFloat) {
    VariableRecord r;
    r.name = name;
    r.offset = offset;
    r.block40 = block40 ? 1 : 0;
    r.floatFlag = isFloat ? 1 : 0;
    r.declaringWindow = window;
    cs.variableTable.insert(cs.variableTable.begin() + ~cs.findVariable(name), r);
}

// A block without inputs or parameters. FormatOperand and ReadParamValues need an element for its
// window, and this one brings no operands of its own into the tables.
VOBJEL* operandElement(Diagram& d) {
    return addNamed(d, TypeRect, 10, 10, 0, 1, {"o"}, {});
}

} // namespace

TEST(FormatOperand, OperandTable) {
    CompileBench b;
    VOBJEL* e = operandElement(b.d);
    WindowCompile& wc = compileData(b.d);
    // A short form reaches from -32 to 31 around the base. With 100 that covers offsets 68 to 131,
    // so 67 and 132 need the long form; with 40 for the other block, offset 8 is just inside and
    // 72 just outside.
    wc.start32 = 100; // i0 base
    wc.start40 = 40;  // i2 base
    b.cs.accAddress = algofix::I5Base;
    b.cs.i7Base = algofix::I7Base;
    operandVar(b.cs, &b.d, "a_m33", 67, false, false);
    operandVar(b.cs, &b.d, "a_m32", 68, false, false);
    operandVar(b.cs, &b.d, "a_p31", 131, false, true);
    operandVar(b.cs, &b.d, "a_p32", 132, false, false);
    operandVar(b.cs, &b.d, "b_m32", 8, true, true);
    operandVar(b.cs, &b.d, "b_p32", 72, true, true);
    Diagram other;
    // Offset 100 lies exactly on the i0 base, yet the long form is expected: the base belongs to
    // the window of the element, and this variable was declared by another one.
    operandVar(b.cs, &other, "a_else", 100, false, true); // declared by another window

    struct Case {
        const char* name;
        const char* reg;
        bool store, join, convert;
        const char* text;
        // Expected return value. A plain load counts 1 and a load with conversion 2, while a short
        // form joined to the instruction before it counts 0, because it adds no instruction of its
        // own.
        int count;
        // Expected output argument: 0 for no conversion, 1 for "fix" (float to integer), 2 for
        // "float" (integer to float).
        int conversion;
    };
    // The case of the register letter picks the type without regard to upper or lower case: "F3"
    // with a float variable needs no conversion. An index in brackets becomes an address offset,
    // so "x[4]" turns into x+4 and "x[-2]" into x-2. A joined short form continues the open
    // instruction with a comma; a long form first closes it with a semicolon and a new line.
    const Case cases[] = {
        {"a_m33", "r3", false, false, false, " r3 = dm(a_m33);\r\n", 1, 0},
        {"a_m32", "r3", false, false, false, " r3 = dm(-32, i0); // r3 = a_m32\r\n", 1, 0},
        {"a_p31", "f3", false, false, false, " f3 = dm(31, i0); // f3 = a_p31\r\n", 1, 0},
        {"a_p32", "r3", false, false, false, " r3 = dm(a_p32);\r\n", 1, 0},
        {"b_m32", "f3", false, false, false, " f3 = dm(-32, i2); // f3 = b_m32\r\n", 1, 0},
        {"b_p32", "f3", false, false, false, " f3 = dm(b_p32);\r\n", 1, 0},
        {"a_else", "f3", false, false, false, " f3 = dm(a_else);\r\n", 1, 0},
        {"c_i5_lo", "r1", false, false, false, " r1 = dm(-32, i5); // r1 = c_i5_lo\r\n", 1, 0},
        {"c_i5_below", "r1", false, false, false, " r1 = dm(c_i5_below);\r\n", 1, 0},
        {"cf_i5_hi", "f1", false, false, false, " f1 = dm(31, i5); // f1 = cf_i5_hi\r\n", 1, 0},
        {"c_i7_hi", "r1", false, false, false, " r1 = dm(31, i7); // r1 = c_i7_hi\r\n", 1, 0},
        {"cf_i7_above", "f1", false, false, false, " f1 = dm(cf_i7_above);\r\n", 1, 0},
        {"nope", "f1", false, false, true, " f1 = dm(nope);\r\n f1 = float r1;\r\n", 2, 2},
        {"x[4]", "r2", false, false, false, " r2 = dm(x+4);\r\n", 1, 0},
        {"x[-2]", "r2", true, false, false, " dm(x-2) = r2;\r\n", 1, 0},
        // conversions: integer into a float register, float into an integer one
        {"a_m32", "f3", false, false, true, " f3 = dm(-32, i0); // f3 = a_m32\r\n f3 = float r3;\r\n", 2, 2},
        {"a_m32", "r3", false, false, true, " r3 = dm(-32, i0); // r3 = a_m32\r\n", 1, 0},
        {"cf_i5_hi", "r3", false, false, true, " r3 = dm(31, i5); // r3 = cf_i5_hi\r\n r3 = fix f3;\r\n", 2,
         1},
        {"cf_float", "F3", false, false, true, " F3 = dm(cf_float);\r\n", 1, 0},
        // joins: a short form pairs with the instruction before it, a long form cannot
        {"a_m32", "r3", false, true, false, ",     r3 = dm(-32, i0); // r3 = a_m32\r\n", 0, 0},
        {"a_p32", "r3", false, true, false, ";\r\n r3 = dm(a_p32);\r\n", 1, 0},
        {"a_m32", "f0", true, false, false, " dm(-32, i0) = f0; // a_m32 = f0\r\n", 1, 0},
        // controller states
        {"st_run", "r3", false, false, false, " r3 = dm(status+3/16);\r\n r3 = fext r3 by (3%16):1;\r\n", 2,
         0},
        {"st_run", "f3", false, true, true,
         ";\r\n r3 = dm(status+3/16);\r\n r3 = fext r3 by (3%16):1;\r\n f3 = float r3;\r\n", 3, 2},
        {"st_run", "f0", true, false, false,
         " r14 = dm(status+3/16);\r\n r14 = bset r14 by (3%16);\r\n f0 = pass f0;\r\n"
         " if eq r14 = bclr r14 by (3%16);\r\n dm(status+3/16) = r14;\r\n",
         2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.reg + (c.store ? " store" : "") + (c.join ? " join" : "") +
                     (c.convert ? " convert" : ""));
        CodeTextBuf t;
        // Starts at a value no row expects, so a call that leaves the argument unset fails the
        // comparison.
        int conversion = -1;
        EXPECT_EQ(FormatOperand(b.cs, *e, t, c.name, c.reg, c.store, c.join, c.convert, &conversion),
                  c.count);
        EXPECT_EQ(t.str(), c.text);
        EXPECT_EQ(conversion, c.conversion);
    }
}

TEST(FormatOperand, ReadParamValuesListsAndCachesTheControllerValues) {
    CompileBench b;
    FakeControllerIo fake;
    fake.prefix = "ax1_";
    fake.vars.push_back({"a_in_seg",
                         {algofix::FloatBit | (algofix::D32Start + 4), 3},
                         {std::bit_cast<uint32_t>(1.5f), std::bit_cast<uint32_t>(-2.0f)}});
    b.d.services.io = &fake;
    VOBJEL* e = operandElement(b.d);
    // Both names are in the variable table but the fake controller holds just the first, which
    // separates "not on the controller" (-100) from "not in the table" (-1) below.
    operandVar(b.cs, &b.d, "a_in_seg", 0, false, true);
    operandVar(b.cs, &b.d, "not_on_controller", 1, false, true);

    // Preset to 9 so that the checks prove both elements were written.
    float v[2] = {9, 9};
    EXPECT_EQ(ReadParamValues(b.cs, *e, "a_in_seg", v, 2), 0);
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], -2.0f);
    ASSERT_EQ(b.sink.lines.size(), 2u);
    // The first value shares its line with the name, which links to the element; further values
    // get a line of their own, indented by 30 blanks to the same column.
    EXPECT_EQ(b.sink.lines[0].pieces, (std::vector<std::string>{"a_in_seg", "1.5"}));
    EXPECT_EQ(b.sink.lines[0].columns, (std::vector<int>{0, 30}));
    EXPECT_EQ(b.sink.lines[0].links, (std::vector<const VOBJEL*>{e}));
    EXPECT_EQ(b.sink.lines[1].text, std::string(30, ' ') + "-2");
    // Later reads come from the cache.
    fake.vars[0].words[0] = std::bit_cast<uint32_t>(7.0f);
    // The controller now holds 7, so getting 1.5 again shows that no new read took place.
    EXPECT_EQ(ReadParamValues(b.cs, *e, "a_in_seg", v, 2), 0);
    EXPECT_EQ(v[0], 1.5f);
    // Not a number: the first value becomes 0 and the listing stops.
    b.cs.variable("a_in_seg")->cachedCount = 0;
    fake.vars[0].words[0] = 0x7FC00000u;
    // 100 tells the caller that the variable was found but its value is unusable, apart from the
    // negative results for a variable that could not be read.
    EXPECT_EQ(ReadParamValues(b.cs, *e, "a_in_seg", v, 2), 100);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(b.sink.lines.back().colours.back(), PaneRed);
    // Unknown to the controller, and missing from the table.
    EXPECT_EQ(ReadParamValues(b.cs, *e, "not_on_controller", v, 1), -100);
    EXPECT_EQ(b.sink.lines.back().pieces.back(), "Not exist");
    // Has to exist before the next call, which opens a message box that the prompt records.
    plat::ScriptedPrompt prompt;
    // A name missing from the table raises a fatal box, unlike one unknown to the controller,
    // which gets a line in the pane.
    EXPECT_EQ(ReadParamValues(b.cs, *e, "absent", v, 1), -1);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, "Not found variable absent while update init par");
    EXPECT_EQ(prompt.boxes()[0].caption, "Fatal error");
}
