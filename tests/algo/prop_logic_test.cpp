// The property windows' decisions: names that follow the label, the rows and
// initial-value fields shown, one undo step per apply with the values shared
// by name, and the look-up table, gain-set, variable-box and array choices.
#include <gtest/gtest.h>

#include <optional>

#include "algo/core/prop_logic.h"
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// Counts only changes announced as undo steps; other change notices leave the count alone.
struct PropHooks : DiagramHooks {
    int undoSteps = 0;
    void diagramChanged(Diagram& /*d*/, bool undoStep, int /*redrawMode*/) override {
        undoSteps += undoStep ? 1 : 0;
    }
};

// A diagram on a controller with the prefix "ax1_": algorithm memory at 0x8000..0x9000.
struct PropBench {
    // The diagram keeps pointers to the bench's own members, so a copied bench would still point
    // into the first one. The services are set before a test adds elements, which may look up
    // controller variables.
    PropBench() {
        io.prefix = "ax1_";
        io.segmentLow = 0x8000;
        io.segmentHigh = 0x9000;
        d.services.io = &io;
        d.services.hooks = &hooks;
    }
    // The default address 0x2000 lies below the algorithm segment, so the variable counts as the
    // controller's own. An address such as 0x8004 makes it an algorithm variable. Names are given
    // with the prefix.
    void controllerVar(const std::string& name, uint32_t address = 0x2000) {
        io.vars.push_back({name, {address, 3}, {}});
    }
    // Declared before the diagram and so destroyed after it, which keeps the diagram's pointers
    // valid for its whole life.
    FakeControllerIo io;
    PropHooks hooks;
    Diagram d;
};

// Both lists must have the element's sizes before the call, which fills them in place. The output
// names are dropped. A null explicit name means that all names come from the label.
std::vector<std::string> propParamNames(VOBJEL& e, const std::string& label,
                                        const std::string* explicitName) {
    std::vector<std::string> outs(static_cast<size_t>(e.outputCount)),
        pars(static_cast<size_t>(e.paramCount));
    propNamesFromLabel(e, label, explicitName, outs, pars);
    return pars;
}

} // namespace

TEST(PropLogic, NamesFollowTheLabel) {
    PropBench b;
    VOBJEL* pi = addLib(b.d, TypePi, 10, 10, "x");
    // A label ending in a dot already has its separator; otherwise an underscore is put between
    // label and suffix.
    EXPECT_EQ(propParamNames(*pi, "pid.", nullptr),
              (std::vector<std::string>{"pid.lim", "pid.kp", "pid.ki", "pid.sum", "pid.iout"}));
    EXPECT_EQ(propParamNames(*pi, "pid", nullptr),
              (std::vector<std::string>{"pid_lim", "pid_kp", "pid_ki", "pid_sum", "pid_iout"}));
    VOBJEL* set = addLib(b.d, TypeGainP, 10, 100, "y");
    // The explicit name replaces the last parameter name, giving p_i_g, while the other three are
    // built from the set's label.
    const std::string shared = FixedGainTable[1].shared;
    EXPECT_EQ(propParamNames(*set, FixedGainTable[1].set, &shared),
              (std::vector<std::string>{"pig_run", "pig_idle", "pig_stop", "p_i_g"}));
    // The gain set is offered only when the controller holds all its variables.
    EXPECT_TRUE(propOfferedGainSets(*set).empty());
    // The controller gets the three names built from the label, with its prefix. The shared p_i_g
    // is not added, and the set is offered all the same.
    for (const char* n : {"ax1_pig_run", "ax1_pig_idle", "ax1_pig_stop"})
        b.controllerVar(n);
    EXPECT_EQ(propOfferedGainSets(*set), std::vector<int>{1});
}

TEST(PropLogic, RowsAndInitialValueFields) {
    PropBench b;
    struct Case {
        const char* name;
        int type;
        bool labelField;
        bool anyParam;
    };
    for (const Case& c :
         {Case{"absolute", TypeAbs, false, false}, Case{"separator", TypeSeparator, true, false},
          Case{"sub-block", TypeGroup, true, false}, Case{"comment", TypeComment, true, false},
          Case{"PI", TypePi, true, true}}) {
        SCOPED_TRACE(c.name);
        // The element is never appended to the diagram; the layout needs only the element itself.
        std::unique_ptr<VOBJEL> e = createElement(c.type, &b.d, 10, 10);
        const PropLayout l = propLayout(*e);
        EXPECT_EQ(l.labelField, c.labelField);
        EXPECT_EQ(l.anyVisibleParam, c.anyParam);
    }
    {
        SCOPED_TRACE("a table of 25 values");
        auto* lut = static_cast<LUT1IN*>(addLib(b.d, TypeLut1, 10, 300, "tab"));
        lut->SetCountFromText("25");
        const PropLayout l = propLayout(*lut);
        // Stays false if no visible row has 25 values, so a missing row fails the test as a wrong
        // count does.
        bool twenty = false;
        for (const PropParamRow& r : l.params)
            if (!r.hidden && lut->ParamValueCount(r.k) == 25) {
                // The row is capped at 20 values, and a table this long gets no initial-value
                // fields.
                twenty = r.valueCount == 20;
                EXPECT_FALSE(propShowsInitFields(*lut, r.k, std::string(lut->paramName(r.k))));
            }
        EXPECT_TRUE(twenty);
        // What counts is the number of values shown: 30 and 25 both show 20, so the rows can stay,
        // while going between 30 and 10 changes them.
        EXPECT_FALSE(propLutNeedsRebuild(30, 25));
        EXPECT_TRUE(propLutNeedsRebuild(30, 10));
        EXPECT_FALSE(propLutNeedsRebuild(10, 10));
    }
    {
        SCOPED_TRACE("a controller variable keeps no initial value until renamed");
        VOBJEL* g = addLib(b.d, TypeGainP1, 10, 200, "fw");
        b.controllerVar("ax1_fw_Gain");
        b.controllerVar("ax1_inside", 0x8004);
        // The name is found at 0x2000, outside the algorithm segment, so the firmware owns the
        // value. The next two names bring the fields back: one lies inside the segment, the other
        // is unknown to the controller.
        EXPECT_FALSE(propShowsInitFields(*g, 0, "fw_Gain"));
        EXPECT_TRUE(propShowsInitFields(*g, 0, "inside"));
        EXPECT_TRUE(propShowsInitFields(*g, 0, "unknown_name"));
        // The edit is taken from the element's present name, so it holds no texts for this
        // parameter.
        EXPECT_TRUE(propEditOf(*g).initTexts[0].empty());
    }
}

TEST(PropLogic, ApplyIsOneUndoStepAndSharesValuesByName) {
    PropBench b;
    VOBJEL* a = addLib(b.d, TypeGainP1, 10, 10, "k");
    // The same label gives both gains the same parameter name, which is what ties their values
    // together.
    VOBJEL* c = addLib(b.d, TypeGainP1, 10, 100, "k");
    PropEdit edit = propEditOf(*a);
    // Receives the index of the changed parameter; -1 stands for none.
    int changed = -1;
    EXPECT_EQ(propIsModified(*a, edit, changed), 0);
    edit.initTexts[0][0] = "1.25";
    EXPECT_EQ(propIsModified(*a, edit, changed), 1);
    EXPECT_EQ(changed, 0);
    propApply(*a, edit, changed);
    // Two elements changed, yet the user undoes both at once.
    EXPECT_EQ(b.hooks.undoSteps, 1);
    EXPECT_EQ(a->params[0].value, 1.25f);
    EXPECT_EQ(c->params[0].value, 1.25f);
    // Names and labels typed too long are cut to their fields.
    edit.label = "a_label_too_long";
    edit.outputNames[0] = "an_output_name_too_long";
    // The label keeps 9 characters and the output name 15. The -1 says that no single parameter is
    // named as the changed one.
    propApply(*a, edit, -1);
    EXPECT_EQ(a->labelText(), "a_label_t");
    EXPECT_EQ(a->outputName(0), "an_output_name_");
    // A fresh edit reads the names as cut, so the window does not report a change forever.
    EXPECT_EQ(propIsModified(*a, propEditOf(*a), changed), 0);
    // A text that is not a number stores its leading number.
    edit = propEditOf(*a);
    edit.initTexts[0][0] = "3.5volts";
    propApply(*a, edit, -1);
    EXPECT_EQ(a->params[0].value, 3.5f);
}

// A value shown rounded and not changed goes back whole: from the element,
// or from what the window showed in the field.
TEST(PropLogic, InitialValuesShownRoundedGoBackWhole) {
    // Parsing the shown text would store 0.123457, a different float, so an untouched field must
    // not be read back from its text.
    const float held = 0.123456789f; // shown "0.123457"
    struct Case {
        const char* name;
        const char* text; // null: as shown
        std::optional<float> exact;
        int modified;
        float stored;
    };
    // In the last case the text is the rounded form of a value the window supplied, not the
    // element's own, so the supplied value is stored in full.
    const Case cases[] = {
        {"untouched", nullptr, std::nullopt, 0, held},
        {"typed", "0.5", std::nullopt, 1, 0.5f},
        {"shown for another value", "0.987654", 0.987654321f, 1, 0.987654321f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropBench b;
        VOBJEL* a = addLib(b.d, TypeGainP1, 10, 10, "k");
        a->params[0].value = held;
        PropEdit edit = propEditOf(*a);
        ASSERT_EQ(edit.initTexts[0].size(), 1u);
        EXPECT_EQ(edit.initTexts[0][0], "0.123457");
        if (c.text != nullptr) edit.initTexts[0][0] = c.text;
        // One entry for the only value of the first parameter; an empty one means the window has
        // no exact value to offer.
        edit.initExact = {{c.exact}};
        int changed = -1;
        EXPECT_EQ(propIsModified(*a, edit, changed), c.modified);
        // Renaming gives the apply something to do even in the untouched case, where the value
        // must survive it bit for bit.
        edit.label = "renamed";
        propApply(*a, edit, -1);
        EXPECT_EQ(a->params[0].value, c.stored);
    }
}

TEST(PropLogic, VariableBoxesAndArrayRows) {
    PropBench b;
    VVAR* free = addVar(b.d, TypeVar, 10, 10, "free");
    EXPECT_TRUE(propVarShowsInitField(*free));
    b.controllerVar("ax1_fwvar");
    // Added after the controller knows the name, so the box meets an existing variable outside the
    // algorithm segment.
    VVAR* fw = addVar(b.d, TypeVar, 10, 100, "fwvar");
    EXPECT_FALSE(propVarShowsInitField(*fw));
    VVAR* assign = addVar(b.d, TypeAssign, 10, 200, "out");
    EXPECT_FALSE(propVarShowsInitField(*assign));
    VOBJEL* g = addLib(b.d, TypeGainP1, 100, 10, "gg");
    VVAR* driven = addVar(b.d, TypeVar, 300, 10, "drv");
    wire(b.d, g, 0, driven, 0);
    wire(b.d, free, 0, g, 0);
    // The driven flag is read only after the wiring is complete and settled. A box fed by a block
    // takes its value from there and needs no initial one.
    settle(b.d);
    EXPECT_EQ(driven->driven, 1);
    EXPECT_FALSE(propVarShowsInitField(*driven));

    // Arrays: inputs first, then parameters, then outputs, at most six.
    auto size = [](const std::string& n) -> int64_t { return n.find("arr") != std::string::npos ? 10 : 1; };
    // The label puts "arr" into the names built from it, so the size function reports them as
    // arrays of 10. The input is unwired and adds no row, which leaves the parameters and outputs,
    // capped at the maximum.
    VOBJEL* t = addLib(b.d, TypeLut1In, 400, 300, "arr");
    EXPECT_EQ(propArrayRows(*t, size).size(),
              static_cast<size_t>(std::min(PropMaxArrayRows, t->paramCount + t->outputCount)));
    const std::vector<std::string> rows = propArrayRows(*t, size);
    if (!rows.empty()) {
        // With no input row ahead of it, the first parameter leads the list.
        EXPECT_EQ(rows.front(), t->GetParamName(0));
    }
}
