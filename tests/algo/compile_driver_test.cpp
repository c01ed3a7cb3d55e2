// The compile driver with the tool runner double: change detection against
// the key copies, recompiles, the silent check, all axes, failed builds, and
// the slave files (object list, C files, "defprf.h").
#include <gtest/gtest.h>

#include <filesystem>

#include "compile_test_support.h"

using namespace algotest;

namespace {

// The source box is added first and so sits at index 0 of the diagram, where the change detection
// cases look for it.
void driverDiagram(CompileBench& b, float value = 2.5f) {
    VVAR* x = addVar(b.d, TypeVar, 10, 10, "x", KindAxis, value);
    VVAR* a = addVar(b.d, TypeAssign, 200, 10, "y");
    wire(b.d, x, 0, a, 0);
    settle(b.d);
}

// The same full compile with the diagram set to quiet. The result is then the change indicator 0,
// 1 or 2 and not an error code, so 1 means changed code here. The quiet flag is cleared again so
// that later compiles report as usual.
int driverQuiet(CompileBench& b) {
    setQuiet(b.d, true);
    const int rc = compile(b.cs, b.d, CompileFull, true, true, true);
    setQuiet(b.d, false);
    return rc;
}

// Both the whole text and the colour must match, in any line of the pane, so the check does not
// depend on what is printed afterwards.
bool driverHasLine(const CompileBench& b, const std::string& text, uint32_t colour) {
    for (const auto& l : b.sink.lines)
        if (l.text == text && l.fg == colour) return true;
    return false;
}

} // namespace

TEST(CompileDriver, ChangeDetectionSkipsRebuildsAndRecompiles) {
    CompileBench b;
    driverDiagram(b);
    // The start value of -1 is one the compile does not report, so the checks for 0 and 1 prove
    // that it was written.
    int skipped = -1;
    ASSERT_EQ(compile(b.cs, b.d, CompileFull, true, true, true, &skipped), 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(b.runner.calls, 1);
    EXPECT_EQ(compileData(b.d).status, 0);

    // Unchanged, one second later: skipped, no build, no success line.
    b.clock.t += 1;
    // The clock has moved on but the pane is emptied, so the last line must come from this second
    // compile.
    b.sink.lines.clear();
    EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true, &skipped), 0);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(b.runner.calls, 1);
    ASSERT_FALSE(b.sink.lines.empty());
    EXPECT_EQ(b.sink.lines.back().text, "ax1_: Compilation skip, no relevant changes detected");
    EXPECT_EQ(b.sink.lines.back().fg, PaneDarkBlue);

    // Recompile: nothing is saved (the texts equal their keys), the tools run.
    std::filesystem::remove(b.slaveDir() + "ax1_alg.h");
    EXPECT_EQ(compile(b.cs, b.d, CompileFull, false, true, true, &skipped), 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(b.runner.calls, 2);
    EXPECT_FALSE(std::filesystem::exists(b.slaveDir() + "ax1_alg.h"));
    EXPECT_EQ(b.sink.texts().back(), "ax1_: Compilation ended succesfully");

    // The silent check's indicator: 0 unchanged, 2 only the header, 1 the code.
    struct Case {
        const char* name;
        std::function<void(CompileBench&)> change;
        int indicator;
    };
    // All cases work on one diagram, and their changes add up. The silent check does not save new
    // keys, so each comparison is still made with the first compile. In the last case the initial
    // value differs as well, and the changed code takes precedence with 1.
    const Case cases[] = {
        {"unchanged", nullptr, 0},
        {"initial value", [](CompileBench& c) { static_cast<VVAR*>(c.d.at(0))->params[0].value = 3.5f; }, 2},
        {"code",
         [](CompileBench& c) {
             VVAR* a = addVar(c.d, TypeAssign, 200, 200, "z");
             wire(c.d, c.d.at(0), 0, a, 0);
             settle(c.d);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change) c.change(b);
        b.sink.lines.clear();
        EXPECT_EQ(driverQuiet(b), c.indicator);
        EXPECT_TRUE(b.sink.lines.empty());
        // The count stays at the two builds made above, so neither the silent check nor
        // checkChanged starts the tools.
        EXPECT_EQ(b.runner.calls, 2);
        checkChanged(b.cs, b.d);
        // The status folds both kinds of change into 1, so a changed header alone marks the
        // diagram just as changed code does.
        EXPECT_EQ(compileData(b.d).status, c.indicator == 0 ? 0 : 1);
    }
    // In run mode the silent check still works; a compile is refused.
    b.d.editMode = 0;
    checkChanged(b.cs, b.d);
    EXPECT_EQ(compileData(b.d).status, 1);
}

TEST(CompileDriver, FailuresAndRefusals) {
    {
        SCOPED_TRACE("a failed build spoils the keys, so the next compile builds");
        CompileBench b;
        driverDiagram(b);
        b.runner.result = 1;
        b.runner.spoil = true;
        EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true), 1);
        EXPECT_TRUE(driverHasLine(b, "1 errors", PaneRed));
        // The mark makes the saved header differ from freshly generated text. Without it, the
        // second compile would find nothing changed and skip a build that has not succeeded yet.
        EXPECT_NE(readText(b.slaveDir() + "ax1_alg.h").find("//error compiled\r\n"), std::string::npos);
        b.runner.result = 0;
        int skipped = -1;
        EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true, &skipped), 0);
        EXPECT_EQ(skipped, 0);
        EXPECT_EQ(b.runner.calls, 2);
    }
    {
        SCOPED_TRACE("IOFFS 0");
        algofix::SlaveOptions o;
        o.ioffs = 0;
        CompileBench b(o);
        // A base address of 0 is read and kept but refused when compiling, before a file is
        // written or a tool started. A missing definition is told apart from it by -1, as the next
        // block shows.
        EXPECT_EQ(b.cs.ioffs, 0);
        driverDiagram(b);
        EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true), 1);
        EXPECT_TRUE(driverHasLine(b, "Fail to find I7 base address", PaneRed));
        EXPECT_EQ(b.runner.calls, 0);
        EXPECT_FALSE(std::filesystem::exists(b.slaveDir() + "ax1_alg.s"));
    }
    {
        SCOPED_TRACE("no defprf.h");
        algofix::SlaveOptions o;
        o.ioffs = algofix::NoIoffs;
        CompileBench b(o);
        EXPECT_EQ(b.cs.ioffs, -1);
    }
    {
        SCOPED_TRACE("a map error");
        algofix::SlaveOptions o;
        o.mapInside = false;
        CompileBench b(o);
        driverDiagram(b);
        // The status is set to 0 first, so the -1 afterwards must come from the check, which keeps
        // a map error apart from both unchanged and changed.
        compileData(b.d).status = 0;
        checkChanged(b.cs, b.d);
        EXPECT_EQ(compileData(b.d).status, -1);
    }
    {
        SCOPED_TRACE("generated code beyond the capacity is never built");
        CompileBench b;
        driverDiagram(b);
        // The file name becomes part of the generated text, and its 80000 characters alone exceed
        // the buffer. The refused piece has to stop the compile, or a truncated source would be
        // built.
        compileData(b.d).fileName = b.slaveDir() + std::string(80000, 'n');
        EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true), 1);
        EXPECT_TRUE(driverHasLine(b, "Asm file size exed, limit is 80000", PaneRed));
        EXPECT_EQ(b.runner.calls, 0);
        EXPECT_FALSE(std::filesystem::exists(b.slaveDir() + "ax1_alg.s"));
    }
    {
        SCOPED_TRACE("initial values too long for one line");
        CompileBench b;
        VOBJEL* src = addNamed(b.d, TypeRect, 10, 10, 0, 1, {"o"}, {});
        VOBJEL* lut = addNamed(b.d, TypeLut1, 300, 10, 1, 1, {"t1"}, {"t1s", "t1d", "t1y"});
        auto* table = static_cast<LUT1*>(lut);
        table->tableSize = 20;
        // With 20 values, an average of 20 characters each already makes 400, one more than the
        // line may hold, so the table is filled with a number that takes many digits to write out.
        table->yValues.fill(1e30f);
        wire(b.d, src, 0, lut, 0);
        settle(b.d);
        EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true), 1);
        // An ASSERT is needed because the index below subtracts 2 from an unsigned size, which
        // would wrap around with fewer lines. The message stands second to last, before the
        // closing line of the failed compile.
        ASSERT_GE(b.sink.lines.size(), 2u);
        const auto& line = b.sink.lines[b.sink.lines.size() - 2];
        EXPECT_EQ(line.pieces,
                  (std::vector<std::string>{
                      "ERROR! LUT 1D: ", "Parameter 'ax1_t1y': initial values longer than 399 characters"}));
        EXPECT_EQ(b.runner.calls, 0);
    }
}

TEST(CompileDriver, AllAxesBuildOnceAndCountTheAxesLeftOut) {
    algofix::SlaveOptions o;
    // The map entries of the two extra axes differ in name and address, and the checks below
    // expect ax2_ to be left out and ax3_ to be compiled.
    o.mapExtra = {"<SYMBOL name='ax2_alg' address=\"0x00020000\"/>",
                  "<SYMBOL name='ax3_alg' address=\"0x00000900\"/>"};
    CompileBench b(o);
    b.axis.rows = {"ax1_", "ax2_", "ax3_"};
    // Switching the axis has to arm the compile state for the new one, or the next compile would
    // work with the settings of the previous axis.
    b.axis.onSwitch = [&b] { armAxis(b.cs, b.d); };
    driverDiagram(b);
    // An axis that is left out does not make the result an error; it is reported in the last line
    // of the pane, in red.
    EXPECT_EQ(compileAllAxes(b.cs, b.d, true), 0);
    EXPECT_EQ(b.runner.calls, 1);
    // The run begins on row 0, so no switch is needed for it. It visits rows 1 and 2 and then
    // returns to the row it started from.
    EXPECT_EQ(b.axis.switches, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(b.axis.allAxesFlag, 1);
    EXPECT_TRUE(std::filesystem::exists(b.slaveDir() + "ax3_alg.s"));
    EXPECT_FALSE(std::filesystem::exists(b.slaveDir() + "ax2_alg.s"));
    EXPECT_TRUE(
        driverHasLine(b, "    ---------------------  Asm + link ---------------------", PaneDarkBlue));
    EXPECT_TRUE(driverHasLine(b, "Compilation of 2 axes ended succesfully", PaneDarkGreen));
    EXPECT_EQ(b.sink.texts().back(), "1 axes not compiled");
    EXPECT_EQ(b.sink.lines.back().fg, PaneRed);

    // Again, unchanged: nothing compiled, nothing built.
    b.sink.lines.clear();
    // The second run must still return 0 while the count of builds stays at one.
    EXPECT_EQ(compileAllAxes(b.cs, b.d, true), 0);
    EXPECT_EQ(b.runner.calls, 1);
    EXPECT_TRUE(driverHasLine(b, "No need asm compilation (no relevant changes)", PaneDarkBlue));
}

TEST(CompileDriver, ObjectListAndCFiles) {
    CompileBench b;
    b.axis.rows = {"ax1_", "ax2_"};
    // The list mixes the forms an entry may take: a Windows path, a line starting with a slash, an
    // empty line and a bare name. The slash line and the empty one yield no object. The others
    // lose directory and extension and gain .doj, and func1.c from the second axis is listed once
    // although its directory differs.
    xnrfix::writeLines(b.slaveDir() + "ax1_cmoduls.in1", {"C:\\src\\func1.c", "/skip.c", "", "func2.cpp"},
                       true);
    xnrfix::writeLines(b.slaveDir() + "ax2_cmoduls.in1", {"other\\func1.c", "noext"}, true);
    const std::string dsp = "\"C:\\Program Files\\VisualDSP 5.0\\lib\\libc.dlb\"\r\n";
    struct Case {
        const char* libraryDir;
        std::string library;
    };
    const Case cases[] = {{"", dsp}, {"/opt/dsp/lib", "\"/opt/dsp/lib/libc.dlb\"\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryDir);
        b.cs.libraryDir = c.libraryDir;
        // The text is preset so that the empty string afterwards proves that a successful call
        // clears it.
        std::string error = "x";
        buildLinkList(b.cs, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(readText(b.slaveDir() + "S.ind"),
                  "kestra.doj\r\nvars.doj\r\n" + c.library + "func1.doj\r\nfunc2.doj\r\nnoext.doj\r\n");
    }
    // At most 50 objects.
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i)
        many.push_back(printedC("m%02d.c", i));
    xnrfix::writeLines(b.slaveDir() + "ax2_cmoduls.in1", many, true);
    std::string error;
    buildLinkList(b.cs, error);
    const std::string ind = readText(b.slaveDir() + "S.ind");
    // Three fixed lines come before the objects. The first axis supplies func1 and func2, which
    // leaves room for 48 of the 60 new names, m00 to m47, so m48 is the first one dropped.
    EXPECT_EQ(std::count(ind.begin(), ind.end(), '\n'), 3 + 50);
    EXPECT_EQ(ind.find("m48.doj"), std::string::npos);
    std::filesystem::remove(b.slaveDir() + "S.in0");
    buildLinkList(b.cs, error);
    EXPECT_EQ(error, "Fail to open file '" + b.slaveDir() + "S.in0'");

    // C files of the axis: duplicates once, 20 names, names under 300 characters.
    EXPECT_EQ(registerCFile(b.cs, "a.c", &error), 0);
    EXPECT_EQ(registerCFile(b.cs, "a.c", &error), 0);
    EXPECT_EQ(b.cs.axisCFiles.size(), 1u);
    // Both refusals return 20, so the message is what tells a name that is too long from a full
    // list. The limit is exclusive: 300 characters fail and 299 pass.
    EXPECT_EQ(registerCFile(b.cs, std::string(300, 'n'), &error), 20);
    EXPECT_EQ(error, "File name too mach long, length limit is 300");
    EXPECT_EQ(registerCFile(b.cs, std::string(299, 'n'), &error), 0);
    // Two names are registered already, so the 18 added here, f2.c to f19.c, fill the list to
    // exactly 20.
    for (int i = 2; i < 20; ++i)
        EXPECT_EQ(registerCFile(b.cs, printedC("f%d.c", i), &error), 0);
    EXPECT_EQ(registerCFile(b.cs, "one-more.c", &error), 20);
    EXPECT_EQ(error, "Too mach C files, limit is 20");
    // A name already in the list is accepted even when the list is full, so duplicates have to be
    // looked up before the limit is tested.
    EXPECT_EQ(registerCFile(b.cs, "a.c", &error), 0);
    EXPECT_EQ(writeCModuleList(b.cs, error), 0);
    // The list is written in order of registration, so the first name registered opens the file.
    EXPECT_EQ(readText(b.slaveDir() + "ax1_cmoduls.in1").substr(0, 5), "a.c\r\n");
}
