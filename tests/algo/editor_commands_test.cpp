// The editor's commands against the simulated controller on the in-process
// link: "<-" writes one block per parameter (float bits, or integers cut
// toward zero), "Update init value" refuses in run mode and after a failed
// design-rule check, reads the values with their texts ("Not exist", a value
// that is not a number), and the rename and common-prefix tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>

#include "algo/core/editor_commands.h"
#include "block_lib_support.h"
#include "comm/xnr_int.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/frame_log.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/xnr_adapter.h"

using namespace blocklib;

namespace {

// The FloatBit in the address marks the word as a float, so g's gain travels as raw float bits.
// The address below lacks the bit, so h's gain is sent as an integer.
constexpr unsigned cmdGainAddr = algofix::FloatBit | (algofix::D32Start + 0x10);
constexpr unsigned cmdIntAddr = algofix::D32Start + 0x14;

class CmdInt : public XnrInt {
  public:
    using XnrInt::XnrInt;
    // Closes the link in the derived destructor, while this object is still whole and the
    // simulated engine behind the link still exists.
    ~CmdInt() override { closeCommunication(); }
};

// Puts the gains of g and h into the controller's variable list. ax1_k_Gain is left out, which
// makes block k the case of a parameter the controller does not know.
algofix::SlaveOptions cmdSlave() {
    algofix::SlaveOptions o;
    o.extraVars = {xnrfix::varLine("ax1_g_Gain", cmdGainAddr, 4, 1),
                   xnrfix::varLine("ax1_h_Gain", cmdIntAddr, 4, 1)};
    return o;
}

class CmdSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", tmp.file("no-machine-settings.ini").c_str(), 1);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(b.root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        net = std::make_unique<CmdInt>(false, "", b.root, tmp.file("com.sav"), tmp.file("wddb.sav"));
        ComSetupRecord s;
        s.mode = ModeRs232;
        s.answerTimeoutMs = 1500;
        s.timeLockMs = 20;
        s.tryAgain = 1;
        s.guiAlive = 0;
        net->applyComSetup(s);
        // The link works on the fixture's engine, so the engine has to outlive net.
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        b.io.net = net.get();
    }
    void TearDown() override { net.reset(); }

    // Counts over the whole log of the engine, so a test notes the number before a step and
    // compares the difference.
    int requests(int command) const {
        int n = 0;
        for (const auto& e : engine->log().entries())
            n += sim::isRequestOf(e, command) ? 1 : 0;
        return n;
    }
    // Reads past the editor code and returns raw bits, which the caller compares through
    // std::bit_cast for a float. EXPECT is used because gtest's ASSERT macros need a function
    // returning void.
    uint32_t word(const std::string& name) {
        int32_t w = 0;
        std::string text;
        EXPECT_EQ(net->readBlockByName(name, 0, &w, 1, &text), 0) << text;
        return static_cast<uint32_t>(w);
    }
    // A failed ASSERT leaves this helper but not the calling test, which runs on with the failure
    // recorded.
    void setWord(const std::string& name, uint32_t w) {
        const auto v = static_cast<int32_t>(w);
        std::string text;
        ASSERT_EQ(net->writeBlockByName(name, 0, &v, 1, &text), 0) << text;
    }
    // Gives the first line containing the text, or null. The pointer goes into b.sink.lines and
    // must not be used once that list is cleared or grows.
    const RecordingMessageSink::Line* lineWith(const std::string& text) const {
        for (const auto& l : b.sink.lines)
            if (l.text.find(text) != std::string::npos) return &l;
        return nullptr;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    CompileBench b{cmdSlave()};
    // Members are destroyed in reverse order, so the engine stays declared before net, which
    // reaches it through the link.
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<CmdInt> net;
};

} // namespace

TEST_F(CmdSimTest, SendFetchAndUpdateInitValues) {
    VVAR* x = addVar(b.d, TypeVar, 10, 40, "x");
    VOBJEL* g = addLib(b.d, TypeGainP1, 100, 30, "g");
    VOBJEL* h = addLib(b.d, TypeGainP1, 100, 130, "h");
    VOBJEL* k = addLib(b.d, TypeGainP1, 100, 230, "k"); // its variable is not on the controller
    // All three blocks get their input wired, because an open input fails the design-rule check,
    // as the block "loose" shows further down.
    wire(b.d, x, 0, g, 0);
    wire(b.d, x, 0, h, 0);
    wire(b.d, x, 0, k, 0);
    settle(b.d);
    {
        SCOPED_TRACE("<- writes one block per parameter");
        g->params[0].value = 2.5f;
        // Arrives as -2: the value is cut toward zero, where rounding down or to the nearest
        // integer would give -3.
        h->params[0].value = -2.9f;
        const int before = requests(CmdWriteBlock);
        EXPECT_EQ(g->WriteParamsToController(), 0);
        EXPECT_EQ(h->WriteParamsToController(), 0);
        EXPECT_EQ(k->WriteParamsToController(), 0); // nothing to write
        EXPECT_EQ(requests(CmdWriteBlock) - before, 2);
        EXPECT_EQ(word("ax1_g_Gain"), std::bit_cast<uint32_t>(2.5f));
        EXPECT_EQ(static_cast<int32_t>(word("ax1_h_Gain")), -2);
    }
    {
        SCOPED_TRACE("run mode");
        b.d.editMode = 0;
        EXPECT_EQ(updateInitValues(b.cs, b.d, nullptr), -1);
        // The scopes share one diagram, so edit mode has to come back or the later updates would
        // be refused too.
        b.d.editMode = 1;
    }
    {
        SCOPED_TRACE("a design-rule failure reads nothing");
        VOBJEL* loose = addLib(b.d, TypeGainP1, 400, 300, "loose");
        settle(b.d);
        // Taken after the block is added and settled, so an equal count afterwards proves that the
        // check stopped the update before the first read.
        const int reads = requests(CmdReadBlock);
        EXPECT_EQ(updateInitValues(b.cs, b.d, nullptr), -1);
        EXPECT_EQ(requests(CmdReadBlock), reads);
        EXPECT_GE(b.sink.shown, 1);
        // Takes the unwired block out again so that the check passes in the following scopes.
        b.d.elements.erase(b.d.elements.begin() + b.d.indexOf(loose));
        settle(b.d);
    }
    {
        SCOPED_TRACE("all values read");
        setWord("ax1_g_Gain", std::bit_cast<uint32_t>(7.5f));
        setWord("ax1_h_Gain", static_cast<uint32_t>(-4));
        b.sink.lines.clear();
        ASSERT_EQ(updateInitValues(b.cs, b.d, nullptr), 0) << testing::PrintToString(b.sink.texts());
        EXPECT_EQ(g->params[0].value, 7.5f);
        EXPECT_EQ(h->params[0].value, -4.0f);
        EXPECT_NE(lineWith(UpdateAllText), nullptr);
        const auto* gl = lineWith("ax1_g_Gain");
        ASSERT_NE(gl, nullptr);
        // Values start at column 30: the name fills 10 characters and 20 blanks follow, so the
        // rest of the line is the value alone.
        EXPECT_EQ(gl->text.substr(30), "7.5");
        const auto* kl = lineWith("ax1_k_Gain");
        ASSERT_NE(kl, nullptr);
        // The unknown variable of k is reported in red on its own line, while the update as a
        // whole still returns 0.
        EXPECT_EQ(kl->pieces.back(), "Not exist");
        EXPECT_EQ(kl->colours.back(), PaneRed);
    }
    {
        SCOPED_TRACE("a value that is not a number ends its reading");
        setWord("ax1_g_Gain", 0x7FC00000u);
        b.sink.lines.clear();
        // Passing g limits the update to that block, hence the other heading text. The result
        // stays 0 although the value is unusable, and the parameter falls back to 0.
        EXPECT_EQ(updateInitValues(b.cs, b.d, g), 0);
        EXPECT_EQ(g->params[0].value, 0.0f);
        EXPECT_NE(lineWith(UpdateOneText), nullptr);
        const auto* gl = lineWith("ax1_g_Gain");
        ASSERT_NE(gl, nullptr);
        EXPECT_EQ(gl->colours.back(), PaneRed);
        // Looks for the letter n in either case, since the printed form of such a value differs
        // between libraries.
        EXPECT_NE(gl->pieces.back().find_first_of("nN"), std::string::npos);
    }
}

TEST(EditorCommands, RenameAndCommonPrefixTables) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::string from, to;
        int changed;
        std::vector<std::string> after; // parameter names after the rename
        std::string prefix;             // before the rename
    };
    // In the first row "ab" to "cd" changes two labels and two parameter names, which makes 4;
    // "qz" shares no first letter, so the common prefix is empty. In the second, "a_long_prefix"
    // (13 characters) plus "a_Gain" would make 19 and is cut to "a_long_prefixa_". An empty "from"
    // changes nothing.
    const std::vector<Case> cases{
        // Labels count as names too.
        {"prefix of two letters",
         {"abx", "aby", "qz"},
         "ab",
         "cd",
         4,
         {"cdx_Gain", "cdy_Gain", "qz_Gain"},
         ""},
        {"cut to 15", {"posa"}, "pos", "a_long_prefix", 2, {"a_long_prefixa_"}, "posa_Gain"},
        {"last letter differs",
         {"posa", "posb", "posc"},
         "",
         "x",
         0,
         {"posa_Gain", "posb_Gain", "posc_Gain"},
         "pos"},
        {"same text", {"posa"}, "pos", "pos", 0, {"posa_Gain"}, "posa_Gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileBench b;
        std::vector<VOBJEL*> blocks;
        for (size_t i = 0; i < c.labels.size(); ++i) {
            VOBJEL* e = addLib(b.d, TypeGainP1, 100, 30 + 100 * static_cast<int32_t>(i), c.labels[i]);
            // Without an output name, the counts in the table consist of labels and parameter
            // names alone.
            e->setOutputName(0, "");
            blocks.push_back(e);
        }
        // Has to run before the rename, which alters the names it compares. With one block the
        // result is the whole parameter name, "posa_Gain", so the shorter label "posa" does not
        // limit it.
        EXPECT_EQ(commonNamePrefix(b.d), c.prefix);
        EXPECT_EQ(renameInNames(b.cs, b.d, c.from, c.to), c.changed);
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(blocks[i]->paramName(0), c.after[i]);
        if (c.changed == 0) continue;
        // The pane: the old name, and behind "--> " the new one in colour 3, or 13 when unchanged.
        bool sawChanged = false;
        for (const auto& l : b.sink.lines) {
            ASSERT_EQ(l.pieces.size(), 2u);
            EXPECT_EQ(l.columns[1], ListNameColumn);
            // Skips the four characters of "--> " to compare the bare names.
            const bool changed = l.pieces[0] != l.pieces[1].substr(4);
            EXPECT_EQ(l.colours[1], changed ? ListChangedColour : ListTypeColour);
            sawChanged = sawChanged || changed;
        }
        // Keeps the loop above from passing on an empty list or on one that holds unchanged names
        // alone.
        EXPECT_TRUE(sawChanged);
    }
}
