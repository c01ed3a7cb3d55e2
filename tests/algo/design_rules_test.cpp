// The design-rule checks through the recording sink: one small diagram per
// error code, the line's form, its links and marks, and the refusals before
// any check.
#include <gtest/gtest.h>

#include <functional>

#include "compile_test_support.h"

using namespace algotest;

namespace {

// A source block with one float output named `name`.
VOBJEL* rulesSource(Diagram& d, int32_t x, int32_t y, const std::string& name) {
    // With no inputs, a source can't raise the unconnected-input error itself and blur the case
    // under test.
    return addNamed(d, TypeRect, x, y, 0, 1, {name}, {});
}

// A block of `type` fed at input 0 from a fresh source.
VOBJEL* rulesFed(Diagram& d, int type, int32_t y, const std::vector<std::string>& outs,
                 const std::vector<std::string>& pars) {
    // The name is built from y, so two fed blocks at different heights get different sources
    // (src10, src100) and don't collide as duplicate outputs. Case 6 expects this name in its
    // message.
    VOBJEL* src = rulesSource(d, 10, y, "src" + std::to_string(y));
    VOBJEL* e = addNamed(d, type, 200, y, 1, static_cast<int>(outs.size()), outs, pars);
    wire(d, src, 0, e, 0);
    return e;
}

// build returns the element expected as the first link of the error line; links is the number of
// elements linked, two where a second element shares the blame.
struct RulesCase {
    const char* name;
    std::function<VOBJEL*(Diagram&)> build; // returns the element the line is about
    std::string element;                    // display name in "ERROR! %s: "
    std::string message;
    size_t links;
};

const RulesCase* rulesCases() {
    static const RulesCase cases[] = {
        {"1 unconnected input", [](Diagram& d) { return addNamed(d, TypeSigma, 50, 50, 2, 1, {"sum"}, {}); },
         "Adder", "Not all Input connected", 1},
        {"1 inside a sub-block",
         [](Diagram& d) {
             // The group has no pins of its own, so the open inputs of the adder inside are the
             // sole cause. The expected line is the outer one, about the group.
             VOBJEL* g = addBlock(d, TypeGroup, 50, 50, 80, 70, 0, 0);
             addNamed(static_cast<VGROUP*>(g)->inside(), TypeSigma, 50, 50, 2, 1, {"sum"}, {});
             return g;
         },
         "SubBlock", "Error connecten inside subblock", 1},
        {"2 output twice",
         [](Diagram& d) {
             // Both outputs become ax1_o once the axis prefix is added. The line is about the
             // second block and links the first as well.
             rulesSource(d, 10, 10, "o");
             return rulesSource(d, 10, 100, "o");
         },
         "Rect", "Output variable 'ax1_o' define in more then once", 2},
        {"3 the 401st variable",
         [](Diagram& d) {
             // Fifty blocks of eight outputs use up the limit of 400 with v000 to v399. Block
             // index 50 starts at v400, the 401st name, so it is the one reported.
             VOBJEL* last = nullptr;
             for (int i = 0; i < 51; ++i) {
                 std::vector<std::string> outs;
                 for (int k = 0; k < 8; ++k)
                     outs.push_back(printedC("v%03d", i * 8 + k));
                 last = addNamed(d, TypeRect, 10 + 50 * (i % 10), 10 + 50 * (i / 10), 0, 8, outs, {});
                 if (i == 50) return last;
             }
             return last;
         },
         "Rect", "Too mach variables, limit is 400", 1},
        {"4 name begins with a digit",
         [](Diagram& d) { return addVar(d, TypeVar, 10, 10, "1x", KindGeneral); }, "Variable box",
         "Invalid variable name '1x'", 1},
        {"5 parameter twice",
         [](Diagram& d) {
             // Both uses sit on the same block, so there is one link, unlike the shared parameter
             // of case 12.
             return rulesFed(d, TypeIntLimit, 10, {"o"}, {"p", "p"});
         },
         "Limit Integral", "Variable 'ax1_p' define more then once", 1},
        {"6 float into an integer input", [](Diagram& d) { return rulesFed(d, 23, 10, {"o"}, {}); }, "Float",
         "Input variable (ax1_src10) is not Integer", 1},
        {"7 integer into a float input",
         [](Diagram& d) {
             // A KindGeneral name appears in the message without the axis prefix: c_int, not
             // ax1_c_int.
             VVAR* src = addVar(d, TypeVar, 10, 10, "c_int", KindGeneral);
             VOBJEL* f = addNamed(d, 15, 300, 10, 1, 1, {"lp_out"}, {"lp_fr", "lp_s1"});
             wire(d, src, 0, f, 0);
             return f;
         },
         "Low pass 2nd", "Input variable (c_int) is not 32/40 bit Float", 1},
        {"8 integer output on a float variable",
         [](Diagram& d) { return rulesFed(d, 30, 10, {"cnst_dt_ax"}, {}); }, "Integer",
         "Output variable (ax1_cnst_dt_ax) is not Integer", 1},
        {"9 float output on an integer variable", [](Diagram& d) { return rulesSource(d, 10, 10, "acc"); },
         "Rect", "Output variable (ax1_acc) is not Float", 1},
        {"10 a KSL variable", [](Diagram& d) { return addVar(d, TypeVar, 10, 10, "kslvar", KindGeneral); },
         "Variable box", "Not allowed name 'kslvar', it is a KSL variable", 1},
        {"11 a 64-bit variable", [](Diagram& d) { return addVar(d, TypeVar, 10, 10, "c_l64", KindGeneral); },
         "Variable box", "Not allowed 'c_l64', it is a 64 bit type", 1},
        {"12 exclusive parameter twice",
         [](Diagram& d) {
             // The outputs, the second parameters and the sources all differ between the two
             // blocks, so fr is the one name they share. The later block is reported and the
             // earlier one linked.
             rulesFed(d, 15, 10, {"a_out"}, {"fr", "a_s1"});
             return rulesFed(d, 15, 100, {"b_out"}, {"fr", "b_s1"});
         },
         "Low pass 2nd", "Not alowed 'ax1_fr' define in more then one object as parameter/output", 2},
        {"13 the key variable", [](Diagram& d) { return rulesFed(d, TypeLimit, 10, {"o"}, {"kes_ver"}); },
         "Limiter", "Variable 'ax1_kes_ver' should not define here", 1},
        {"14 integer parameter on a float variable",
         [](Diagram& d) {
             return rulesFed(d, TypeDelay, 10, {"o"}, {"cnst_dt_ax", "r", "c1", "c2", "buf"});
         },
         "Delay", "Parameter  (ax1_cnst_dt_ax) is not Integer", 1},
        {"15 float parameter on an integer variable",
         [](Diagram& d) { return rulesFed(d, TypeLimit, 10, {"o"}, {"acc"}); }, "Limiter",
         "Parameter  (ax1_acc) is not Float", 1},
        {"16 type conflict",
         [](Diagram& d) {
             // The name x is first the limiter's output and then the delay's first parameter,
             // which has to be an integer as in case 14. The clash is between two elements, hence
             // two links.
             rulesFed(d, TypeLimit, 10, {"x"}, {"lim"});
             return rulesFed(d, TypeDelay, 100, {"o"}, {"x", "r", "c1", "c2", "buf"});
         },
         "Delay", "'ax1_x' type conflict with other object", 2},
        {"17 controller and algorithm variables mixed",
         [](Diagram& d) {
             // Unlike case 12, where both parameters are new names, this block puts an existing
             // controller variable beside a new one.
             return rulesFed(d, 15, 10, {"lp_out"}, {"cnst_dt_ax", "lp_s1"});
         },
         "Low pass 2nd", "Not alowed mix of system and kestra variable here", 1},
        {"18 error inside a sub-block",
         [](Diagram& d) {
             // The duplicate output of case 2 is repeated inside a group. The line looked for is
             // the one in the outer window, which links the group rather than the blocks within.
             VOBJEL* g = addBlock(d, TypeGroup, 300, 300, 80, 70, 0, 0);
             Diagram& in = static_cast<VGROUP*>(g)->inside();
             rulesSource(in, 10, 10, "o");
             rulesSource(in, 10, 100, "o");
             return g;
         },
         "SubBlock", "Error inside subblock...", 1},
    };
    return cases;
}

} // namespace

TEST(DesignRules, EachErrorCodeIsReportedLinkedAndMarked) {
    const RulesCase* cases = rulesCases();
    // The table is returned as a bare pointer without its size, so 19 has to match its number of
    // entries. A larger number reads past the array, and a smaller one leaves cases out.
    for (int i = 0; i < 19; ++i) {
        const RulesCase& c = cases[i];
        SCOPED_TRACE(c.name);
        CompileBench b;
        VOBJEL* e = c.build(b.d);
        // The builders place lines by position; settling turns them into links, so that fed inputs
        // count as connected when the checks run.
        settle(b.d);
        // The result is the number of errors: 0 is success and -1 a refusal, so a positive value
        // means the checks really ran.
        const int rc = compile(b.cs, b.d, CompileCheck, true, true, true);
        EXPECT_GT(rc, 0);
        const RecordingMessageSink::Line* hit = nullptr;
        // A case may produce further lines, so the line is searched by its message, and the last
        // match is kept. hit points into the sink's list and is valid while no line is added.
        for (const auto& l : b.sink.lines)
            if (l.pieces.size() == 2 && l.pieces[1] == c.message) hit = &l;
        // Stopping here keeps the checks below from reading through a null pointer, and prints
        // what was reported instead.
        ASSERT_NE(hit, nullptr) << testing::PrintToString(b.sink.texts());
        EXPECT_EQ(hit->pane, &b.d);
        EXPECT_EQ(hit->pieces[0], "ERROR! " + c.element + ": ");
        // The message starts at column 23 whatever the element's name. The longest name here,
        // Limit Integral, just fills that: 7 for the ERROR! part, 14 for the name and 2 for the
        // colon and blank.
        EXPECT_EQ(hit->columns, (std::vector<int>{0, 23}));
        EXPECT_EQ(hit->fg, PaneRed);
        EXPECT_EQ(hit->links.size(), c.links);
        ASSERT_FALSE(hit->links.empty());
        EXPECT_EQ(hit->links[0], e);
        EXPECT_EQ(e->selectState, SelError);
        for (const VOBJEL* other : hit->links)
            EXPECT_EQ(other->selectState, SelError);
        // The closing line repeats the returned count, and the beep sounds once for the whole
        // compile rather than once per error.
        EXPECT_EQ(b.sink.texts().back(), printedC("%ld errors", static_cast<long>(rc)));
        EXPECT_EQ(b.sink.errorBeeps, 1);
    }
}

TEST(DesignRules, RefusalsBeforeAnyCheck) {
    struct Case {
        const char* name;
        algofix::SlaveOptions options;
        std::function<void(CompileBench&)> prepare;
        std::string line;
        uint32_t colour;
    };
    algofix::SlaveOptions noD40, outside, noMap, noD32;
    noD40.d40 = false;
    outside.mapInside = false;
    noMap.mapPresent = false;
    noD32.d32 = false;
    // The fixture options shape the slave's files before the bench is built, while prepare changes
    // the finished bench. The last case has an empty line because its message holds a path that is
    // known once the bench exists.
    const Case cases[] = {
        {"run mode",
         {},
         [](CompileBench& b) { b.d.editMode = 0; },
         "Compilation is avaliable only in edit mode",
         PaneBlack},
        {"no axis", {}, [](CompileBench& b) { b.axis.rows = {""}; }, "No valid axis", PaneRed},
        {"no d40 segment", noD40, nullptr, "Not define memory segment 'd40_kestra' for S", PaneRed},
        {"axis outside pm_code", outside, nullptr, "Axis 'ax1_' not support kestra", PaneRed},
        {"no map file", noMap, nullptr, "", PaneRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileBench b(c.options);
        // This diagram is valid, as the compile after the loop shows with its result 0, so a
        // refusal here comes from the set-up alone.
        rulesSource(b.d, 10, 10, "o");
        settle(b.d);
        // prepare runs after settling, so run mode or a missing axis can't disturb the building of
        // the diagram. A nullptr in the table makes an empty function, which must not be called.
        if (c.prepare) c.prepare(b);
        EXPECT_EQ(compile(b.cs, b.d, CompileFull, true, true, true), -1);
        const std::string expected =
            c.line.empty() ? "Fail to open file: " + b.slaveDir() + "S.map.xml" : c.line;
        ASSERT_FALSE(b.sink.lines.empty());
        EXPECT_EQ(b.sink.lines.back().text, expected);
        EXPECT_EQ(b.sink.lines.back().fg, c.colour);
        // A refusal leaves no traces: no variables have been collected and the checking flag is
        // down, even though a full compile was asked for.
        EXPECT_TRUE(b.cs.variableTable.empty());
        EXPECT_FALSE(compileData(b.d).checking);
    }
    // Without the 32-bit segment the compile goes on, everything in the 40-bit block.
    CompileBench b(noD32);
    rulesSource(b.d, 10, 10, "o");
    settle(b.d);
    EXPECT_EQ(compile(b.cs, b.d, CompileCheck, true, true, true), 0);
    // The variable must be present before its flag is read; block40 at 1 shows that it was placed
    // in the 40-bit block.
    ASSERT_NE(b.cs.variable("ax1_o"), nullptr);
    EXPECT_EQ(b.cs.variable("ax1_o")->block40, 1);
    EXPECT_EQ(b.sink.texts().back(), "ax1_: Compilation ended succesfully");
}

TEST(DesignRules, SharedOutputsOfVariableBoxesAreNoError) {
    CompileBench b;
    VOBJEL* src = rulesSource(b.d, 10, 10, "o");
    VVAR* shown = addVar(b.d, TypeVar, 200, 10, "zz");
    wire(b.d, src, 0, shown, 0);
    addVar(b.d, TypeVar, 200, 200, "o");
    settle(b.d);
    // Settling marks the wired box as driven by the source. The box named o added above has no
    // wire and shares the source's variable by name.
    EXPECT_EQ(shown->driven, 1);
    EXPECT_EQ(compile(b.cs, b.d, CompileCheck, true, true, true), 0)
        << testing::PrintToString(b.sink.texts());
    // Three elements leave one table entry, so neither box adds a variable of its own. Two blocks
    // that both output o would be the error of case 2.
    EXPECT_EQ(b.cs.variableTable.size(), 1u);
}

TEST(DesignRules, SixtyFourBitVariablesOnEveryCoreType) {
    for (const int core : {9, 13, 19}) {
        SCOPED_TRACE(core);
        algofix::SlaveOptions o;
        o.coreType = core;
        CompileBench b(o);
        // This confirms that the option reached the database; otherwise the loop could test one
        // core type three times.
        EXPECT_EQ(b.db->slaves[0].coreType, core);
        addVar(b.d, TypeVar, 10, 10, "c_l64", KindGeneral);
        settle(b.d);
        // The 64-bit variable is the diagram's one element, so exactly one error is expected for
        // each core type.
        EXPECT_EQ(compile(b.cs, b.d, CompileCheck, true, true, true), 1);
        EXPECT_NE(std::find(b.sink.texts().begin(), b.sink.texts().end(),
                            "ERROR! Variable box:   Not allowed 'c_l64', it is a 64 bit type"),
                  b.sink.texts().end())
            << testing::PrintToString(b.sink.texts());
    }
}
