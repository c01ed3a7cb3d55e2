// The parameter tree against the simulated controller: names by axis,
// reads and writes, missing variables, a group stopped by a failure, files
// and the unset report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tuning/ui/par_alg.h"
#include "tuning_support.h"

using namespace tuningtest;

namespace {

// Collects what reportUnset prints, in call order, so a test can check the count, the text and the
// colour of each line.
class ParAlgSink : public TuningMessageSink {
  public:
    void printMessage(const std::string& text, plat::Colorref colour) override {
        lines.push_back({text, colour});
    }
    std::vector<MessageLine> lines;
};

} // namespace

// Outside the anonymous namespace: the tests derive from it.
class ParAlgTest : public TuningNetFixture {
  protected:
    // Makes a leaf and hands its ownership to the group; the returned raw pointer is good only
    // while the group keeps the leaf. With no alternative the primary row is passed twice, so both
    // names lead to the same variable. The leaf's default is def.
    ParAlg* addLeaf(ParAlgGroup& g, const char* primary, const char* alternative, double def) {
        const int first = rowOf(primary);
        const int second = alternative != nullptr ? rowOf(alternative) : first;
        return static_cast<ParAlg*>(g.add(std::make_unique<ParAlg>(
            &wnd, &table, first, second, 66, 30 + 20 * leaves++, 130, 17, 0, 0x3200, nullptr, def)));
    }
    // Counts the leaves of one test over all its groups and sets the vertical position: the first
    // sits at 30, the second at 50. Each test starts again at 0, as gtest builds a new fixture
    // object per test.
    int leaves = 0;
};

// One leaf carries two table rows, and the bound axis decides which name is in effect: "vil" on
// the first axis, "v_i_l" on "Y". The label, the controller access and the file line follow that
// name.
TEST_F(ParAlgTest, AlternativeNamesFollowTheAxis) {
    ParAlgGroup root;
    ParAlg* limit = addLeaf(root, "v_i_l", "vil", 0);
    ASSERT_GE(rowOf("v_i_l"), 0);
    ASSERT_GE(rowOf("vil"), 0);
    EXPECT_EQ(limit->effectiveName(), "vil");
    EXPECT_EQ(limit->label()->text, "vil");
    // The lookup matches either row, whichever name is in effect; a row that no leaf carries gives
    // nullptr.
    EXPECT_EQ(root.findByVariable(rowOf("vil")), limit);
    EXPECT_EQ(root.findByVariable(rowOf("v_i_l")), limit);
    EXPECT_EQ(root.findByVariable(rowOf("vpg")), nullptr);

    engine->write32(0, XvilAddr, 250);
    ASSERT_EQ(root.readFromController(), 0);
    EXPECT_EQ(limit->field()->getText(), "250");
    EXPECT_EQ(limit->value(), 250);
    limit->setValue(75);
    ASSERT_EQ(root.writeToController(), 0);
    // This variable travels as a plain integer word, 75, unlike vpg below, which is compared
    // through its float bits.
    EXPECT_EQ(engine->read32(0, XvilAddr), 75u);
    std::string file;
    root.writeToFile(file);
    EXPECT_EQ(file, "vil = 75\n");

    table.bindAxis(0, "Y");
    // The leaf is relabelled after the axis is rebound, before name and label are checked. The
    // value 75 set on the first axis survives, as the second file text shows.
    root.relabel();
    EXPECT_EQ(limit->effectiveName(), "v_i_l");
    EXPECT_EQ(limit->label()->text, "v_i_l");
    file.clear();
    root.writeToFile(file);
    EXPECT_EQ(file, "v_i_l = 75\n");
}

// Separates two kinds of trouble: a variable the axis lacks is noted in its field and skipped with
// result 0, while a controller error ends the group's read or write and is returned. The order of
// the addLeaf calls matters, as vpg must come before ppg and CG after it.
TEST_F(ParAlgTest, MissingVariablesAndGroupFailures) {
    ParAlgGroup root;
    ParAlg* vpg = addLeaf(root, "vpg", nullptr, 0);
    ParAlg* pig = addLeaf(root, "pig", nullptr, 2.5);
    ParAlg* ppg = addLeaf(root, "ppg", nullptr, 0);
    ParAlg* cg = addLeaf(root, "CG", nullptr, 1.0);
    EXPECT_EQ(cg->field()->getText(), "1");
    engine->write32(0, XvpgAddr, floatWord(1.5f));
    engine->write32(0, XppgAddr, 300);
    engine->write32(0, XcgAddr, 7);

    ASSERT_EQ(root.readFromController(), 0) << "a missing variable does not stop the group";
    EXPECT_EQ(vpg->field()->getText(), "1.5");
    // The note is part of the field's text, yet value() still gives the 2.5 of the default.
    EXPECT_EQ(pig->field()->getText(), "2.5 not exist");
    EXPECT_EQ(pig->value(), 2.5);
    EXPECT_EQ(ppg->field()->getText(), "300");
    EXPECT_EQ(cg->field()->getText(), "7");

    pig->setValue(4);
    vpg->setValue(2.25);
    ASSERT_EQ(root.writeToController(), 0);
    EXPECT_EQ(pig->field()->getText(), "4 not exist");
    EXPECT_EQ(wordFloat(engine->read32(0, XvpgAddr)), 2.25f);

    // ppg fails with a controller error: the group stops there.
    engine->write32(0, XvpgAddr, floatWord(0.5f));
    // The controller holds 9 and the field will hold 3, so a read or a write that went past the
    // failing ppg would show in one of them.
    engine->write32(0, XcgAddr, 9);
    cg->setValue(3);
    // The fault is tied to ppg's address and carries code 7, which comes back as
    // ControllerErrorBase + 7 from both directions.
    engine->addFault({0, -1, sim::FaultKind::Error, 7, -1, XppgAddr});
    EXPECT_EQ(root.readFromController(), ControllerErrorBase + 7);
    EXPECT_EQ(vpg->field()->getText(), "0.5") << "read before the failure";
    EXPECT_EQ(cg->field()->getText(), "3") << "not read after it";
    EXPECT_EQ(root.writeToController(), ControllerErrorBase + 7);
    EXPECT_EQ(engine->read32(0, XcgAddr), 9u) << "not written after it";
    engine->clearFaults();
    EXPECT_EQ(root.readFromController(), 0);
    EXPECT_EQ(cg->field()->getText(), "9");
}

// Follows the set mark through the tree: construction leaves it off although the field shows the
// default, while resetToDefault and setByVariable turn it on. The report descends into subgroups
// in the order of adding.
TEST_F(ParAlgTest, DefaultsSetMarksAndTheUnsetReport) {
    ParAlgGroup root;
    const char* names[] = {"vpg", "vig", "ppg", "pig", "CG", "sg_idle"};
    std::vector<ParAlg*> leafs;
    for (const char* n : names)
        leafs.push_back(addLeaf(root, n, nullptr, 1.0));
    auto sub = std::make_unique<ParAlgGroup>();
    // The raw pointer is taken before the move, which leaves sub empty.
    ParAlgGroup* filters = sub.get();
    root.add(std::move(sub));
    ParAlg* fr = addLeaf(*filters, "f1.fr", "f1_fr", 0);
    addLeaf(*filters, "f1.xi", "f1_xi", 0.707106781186);
    EXPECT_EQ(filters->children().size(), 2u);

    ParAlgSink sink;
    EXPECT_EQ(root.reportUnset(sink), 8) << "nothing is set at construction";
    root.resetToDefault();
    // The first report already put its lines in the sink; they must go before lines are counted.
    sink.lines.clear();
    EXPECT_EQ(root.reportUnset(sink), 0);
    root.clearSetMark();
    EXPECT_EQ(root.setByVariable(rowOf("ppg"), 12.5), 0);
    EXPECT_EQ(root.setByVariable(rowOf("f1_fr"), 40), 0) << "found by its alternative";
    // A row that no leaf carries gives 1 and marks nothing.
    EXPECT_EQ(root.setByVariable(rowOf("lag1_k"), 1), 1);
    EXPECT_EQ(fr->value(), 40);
    // Eight leaves less ppg and f1.fr leave six: vpg, vig, pig, CG, sg_idle and, from the
    // subgroup, f1.xi as the last line.
    EXPECT_EQ(root.reportUnset(sink), 6);
    ASSERT_EQ(sink.lines.size(), 6u);
    EXPECT_EQ(sink.lines[0].text, "parameter 'vpg' was not set");
    EXPECT_EQ(sink.lines[0].colour, 200u);
    EXPECT_EQ(sink.lines[5].text, "parameter 'f1.xi' was not set");

    struct Case {
        const char* text;
        double value;
    };
    // The leading number counts and the rest is dropped; text without a number, or none at all,
    // reads as 0.
    for (const Case& k : {Case{"12.5abc", 12.5}, Case{"abc", 0}, Case{" -3e2", -300}, Case{"", 0}}) {
        SCOPED_TRACE(k.text);
        leafs[0]->field()->setText(k.text);
        EXPECT_EQ(leafs[0]->value(), k.value);
    }
    std::string file;
    leafs[1]->setValue(1e-7);
    root.writeToFile(file);
    EXPECT_NE(file.find("vig = 1e-07\n"), std::string::npos) << file;
    // clearSetMark took only the mark: the default 0.707106781186 is still there, written with 6
    // digits.
    EXPECT_NE(file.find("f1.xi = 0.707107\n"), std::string::npos) << file;
}

// The fields show 6 digits; what goes back to the controller is the value
// read or set, unless the user typed another.
TEST_F(ParAlgTest, ValuesGoBackAtFullPrecision) {
    ParAlgGroup root;
    ParAlg* vpg = addLeaf(root, "vpg", nullptr, 0);
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* text;
        float written;
    };
    // The cases share one leaf and run in order, each replacing the value left by the one before.
    // An ASSERT inside a lambda leaves only that lambda, so the loop goes on after it.
    const Case cases[] = {
        {"read from the controller",
         [&] {
             engine->write32(0, XvpgAddr, floatWord(0.123456789f));
             ASSERT_EQ(root.readFromController(), 0);
         },
         "0.123457", 0.123456789f},
        {"set by the program", [&] { vpg->setValue(1.0 / 3); }, "0.333333", static_cast<float>(1.0 / 3)},
        {"typed", [&] { vpg->field()->setText("0.25"); }, "0.25", 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(vpg->field()->getText(), c.text);
        // Clearing the word first means that the value found afterwards can only come from this
        // write.
        engine->write32(0, XvpgAddr, 0);
        ASSERT_EQ(root.writeToController(), 0);
        // Compares bit patterns: a value rebuilt from the text "0.123457" would give another word
        // than 0.123456789f.
        EXPECT_EQ(engine->read32(0, XvpgAddr), floatWord(c.written));
    }
}
