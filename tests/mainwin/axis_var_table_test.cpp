// The per-axis binding against the simulated network: resolution of the
// rows, typed reads and writes with their codes and frame bytes, the
// operations built on them, and the failure lines in the owner window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mainwin/axis_var_table.h"
#include "mainwin_support.h"

using namespace mwtest;

namespace {

// Fixture that hands each test a table bound to slave 0 under the prefix X. The network is set
// before bindAxis because binding looks the rows up through it; a table bound without one keeps
// -100 as its address, as UnboundTableSendsNothing shows.
class AxisVarTableTest : public SimNetFixture {
  protected:
    void SetUp() override {
        SimNetFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on with a network that was not set up.
        if (HasFatalFailure()) return;
        table.setNetwork(net.get());
        table.setOwner(&owner);
        table.bindAxis(0, "X");
    }
    void TearDown() override {
        // The table is a member and outlives TearDown, so it lets go of the network before the
        // base class takes its part down.
        table.setNetwork(nullptr);
        SimNetFixture::TearDown();
    }

    uint32_t floatBits(float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    }

    RecordingOwner owner;
    AxisVarTable table;
};

} // namespace

TEST_F(AxisVarTableTest, BindingResolvesEveryTable) {
    EXPECT_EQ(table.slave(), 0);
    EXPECT_STREQ(table.prefix(), "X");
    EXPECT_EQ(table.coreType(), NormalCoreTypeExample);
    EXPECT_EQ(table.address(VarEn), static_cast<int32_t>(XenAddr));
    EXPECT_EQ(table.address(VarVbus), static_cast<int32_t>(VbusAddr)) << "#Vbus resolves Vbus";
    EXPECT_EQ(table.address(451), 7) << "a state row holds its bit number";
    EXPECT_EQ(table.type(451), TypeState);
    EXPECT_EQ(table.attribute(451), 16);
    EXPECT_EQ(table.address(3), -100) << "dcc_kill is missing";
    EXPECT_EQ(table.type(1), TypeFloat);
    EXPECT_EQ(table.type(4), TypeInt16);
    EXPECT_EQ(table.type(129), TypeInt64);
    EXPECT_EQ(table.type(152), TypeDouble);
    EXPECT_EQ(table.arrayLength(11), 8);
    EXPECT_NE(table.attribute(2) & AttributeWriteProtected, 0);
    EXPECT_EQ(table.indexOfAddress(static_cast<int32_t>(XvelMaxAddr)), 0);
    EXPECT_EQ(table.indexOfAddress(0x7777), -1);

    EXPECT_EQ(table.funcRef(3), static_cast<int32_t>(XP2pLabel));
    EXPECT_EQ(table.funcRef(0), static_cast<int32_t>(SaveToFlashLabel)) << "#SaveToFlash is global";
    EXPECT_EQ(table.funcRef(2), -100);

    struct StateCase {
        int row;
        int bit;
        int matched;
        int invert;
        const char* name;
    };
    // Row 8 carries the invert mark, so its state is active while bit 5 is clear. Row 4 finds no
    // bit at all, which leaves its name empty.
    const StateCase states[] = {
        {0, 0, 0, 0, "run"},  {1, 1, 1, 0, "LL"},         {3, 3, 0, 0, "flt"},
        {8, 5, 0, 1, "dsbl"}, {29, 20, 0, 0, "under_hv"}, {4, -1, 3, 0, ""},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.row);
        // Any negative bit number is folded to -1, so the case only demands that an unresolved
        // state has no bit, not which negative number stands for it.
        EXPECT_EQ(table.stateBit(c.row) >= 0 ? table.stateBit(c.row) : -1, c.bit);
        EXPECT_EQ(table.matchedAlternative(c.row), c.matched);
        EXPECT_EQ(table.invertMark(c.row), c.invert);
        std::string name;
        table.stateName(c.row, name);
        EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(table.dsblStatusWord(), 0);
    EXPECT_EQ(table.faultSnapshot()[0], 1);

    std::string name;
    table.varName(VarEn, name);
    EXPECT_EQ(name, "Xen");
    table.funcName(1, name);
    EXPECT_EQ(name, "EmrgStop");

    // Binding again must replace the old addresses. X has the variable behind VarEnSw but Y does
    // not, so that row falls back to -100 instead of keeping the X address, while Vbus carries no
    // prefix and resolves as before.
    table.bindAxis(-4, "Y");
    EXPECT_EQ(table.slave(), 0) << "a negative slave is taken as 0";
    EXPECT_EQ(table.address(VarEn), static_cast<int32_t>(YenAddr));
    EXPECT_EQ(table.address(VarVbus), static_cast<int32_t>(VbusAddr));
    EXPECT_EQ(table.address(VarEnSw), -100);
    table.bindAxis(0, nullptr);
    EXPECT_STREQ(table.prefix(), "Y") << "a null prefix keeps slave and prefix";
    EXPECT_EQ(table.address(VarEn), static_cast<int32_t>(YenAddr));
}

// Covers both halves of an incomplete set-up: fresh has a network but was never bound, noNet was
// bound without a network. Either way the row counts as not defined, and v keeps its 77.
TEST_F(AxisVarTableTest, UnboundTableSendsNothing) {
    AxisVarTable fresh;
    fresh.setNetwork(net.get());
    uint32_t v = 77;
    EXPECT_EQ(fresh.readInt(VarEn, v), AxisVarNotDefined);
    EXPECT_EQ(v, 77u);
    AxisVarTable noNet;
    noNet.bindAxis(0, "X");
    EXPECT_EQ(noNet.address(VarEn), -100);
    EXPECT_EQ(noNet.runFunction(3), AxisFuncNotDefined);
    EXPECT_EQ(engine->log().countReceived(CmdRead), 0u);
}

TEST_F(AxisVarTableTest, ReadsByTypeAndTheirFailures) {
    // 0xFFFFFFFB is -5 as a 32-bit two's complement number (2^32 - 5), so the reads below can tell
    // a raw word, a signed value and a missing sign extension apart.
    engine->write32(0, XenAddr, 0xFFFFFFFB);
    engine->write32(0, XaccAddr, floatBits(1.25f));
    engine->write32(0, XmaxErrAddr + 3 * table.stride(11), 33);
    {
        const uint32_t w[2] = {0xFFFFFFFB, 0xFFFFFFFF}; // -5
        ASSERT_EQ(table.writeDouble(129, -5.0, 0, 0), 0);
        (void)w;
    }
    ASSERT_EQ(table.writeDouble(152, 0.125, 0, 0), 0);

    uint32_t u = 0;
    EXPECT_EQ(table.readInt(VarEn, u), 0);
    EXPECT_EQ(u, 0xFFFFFFFBu);
    EXPECT_EQ(table.readInt(11, u, 3), 0);
    EXPECT_EQ(u, 33u) << "element 3 lies at address + stride x 3";

    struct Case {
        const char* name;
        int row;
        double want;
    };
    // The type of the row picks the conversion. 1.25 and 0.125 are sums of powers of two, so they
    // survive float and double exactly and can be compared with EXPECT_EQ.
    const Case cases[] = {
        {"32-bit integer", VarEn, -5.0},
        {"float by address bit 29", 1, 1.25},
        {"64-bit integer", 129, -5.0},
        {"64-bit double", 152, 0.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double d = 0;
        EXPECT_EQ(table.readDouble(c.row, d), 0);
        EXPECT_EQ(d, c.want);
    }
    int64_t i64 = 0;
    EXPECT_EQ(table.readInt64(129, i64), 0);
    EXPECT_EQ(i64, -5);
    EXPECT_EQ(table.readInt64(VarEn, i64), 0);
    EXPECT_EQ(i64, -5) << "32-bit rows are sign-extended";
    EXPECT_TRUE(owner.lines.empty());

    double untouched = 42;
    // A failed read leaves its output alone and adds one red line. The line names the variable
    // with its prefix although no address was found for it.
    EXPECT_EQ(table.readDouble(3, untouched), AxisVarNotDefined);
    EXPECT_EQ(untouched, 42);
    ASSERT_EQ(owner.lines.size(), 1u);
    EXPECT_EQ(owner.lines[0].colour, ColourRed);
    EXPECT_NE(owner.lines[0].text.find("Xdcc_kill"), std::string::npos) << owner.lines[0].text;
    EXPECT_EQ(table.errorText(), owner.lines[0].text);

    engine->setBoot(0, true);
    // The assignment yields u itself, so 9 is stored first and then u is passed by reference;
    // finding 9 afterwards shows that the failed read did not write to it.
    EXPECT_EQ(table.readInt(VarEn, u = 9), AxisBootMode);
    EXPECT_EQ(u, 9u);
    EXPECT_NE(table.errorText().find("is in BOOT mode"), std::string::npos) << table.errorText();
    engine->setBoot(0, false);

    engine->addFault({0, -1, sim::FaultKind::Error, 7, 1});
    EXPECT_EQ(table.readInt(VarEn, u), ControllerErrorBase + 7);
    EXPECT_EQ(owner.lines.size(), 3u) << "each failure is shown once";
}

TEST_F(AxisVarTableTest, WriteDoubleTruncatesTowardZeroWithTheRightFrames) {
    struct Case {
        const char* name;
        int row;
        double value;
        int mode;
        uint32_t address;
        bool pair;     // a 64-bit write (command 15)
        uint64_t bits; // the word (or pair) written
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t doubleBits;
    const double d = 2.5;
    std::memcpy(&doubleBits, &d, sizeof d);
    // Mode 0 follows the type of the row and saturates, so 1e12 becomes 0x7FFFFFFF. Mode 2 forces
    // an integer: 7.9 goes to the float row as the word 7, and 4000000000 is kept as 0xEE6B2800
    // although it lies above the signed range. Both cut toward zero, so -2.9 gives -2, which is
    // 0xFFFFFFFE.
    const Case cases[] = {
        {"2.9 mode 2", 0, 2.9, 2, XvelMaxAddr, false, 2},
        {"4000000000 mode 2", 0, 4000000000.0, 2, XvelMaxAddr, false, 0xEE6B2800},
        {"-2.9 mode 2", 0, -2.9, 2, XvelMaxAddr, false, 0xFFFFFFFE},
        {"2.9 to an integer", 0, 2.9, 0, XvelMaxAddr, false, 2},
        {"-2.9 to an integer", 0, -2.9, 0, XvelMaxAddr, false, 0xFFFFFFFE},
        {"too big for an integer saturates", 0, 1e12, 0, XvelMaxAddr, false, 0x7FFFFFFF},
        {"NaN mode 2 writes 0", 0, nan, 2, XvelMaxAddr, false, 0},
        {"1.5 to a float", 1, 1.5, 0, XaccAddr, false, floatBits(1.5f)},
        {"float row, mode 2 forces an integer", 1, 7.9, 2, XaccAddr, false, 7},
        {"-2.9 to a 64-bit integer", 129, -2.9, 0, XtargetAddr, true, 0xFFFFFFFFFFFFFFFEull},
        {"-2.9 to a 64-bit integer, mode 2", 129, -2.9, 2, XtargetAddr, true, 0xFFFFFFFFFFFFFFFEull},
        {"1e30 to a 64-bit integer saturates", 129, 1e30, 0, XtargetAddr, true, 0x7FFFFFFFFFFFFFFFull},
        {"2.5 to a double", 152, 2.5, 0, XjerkAddr, true, doubleBits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(table.writeDouble(c.row, c.value, 0, c.mode), 0);
        ComFrame want{};
        if (c.pair)
            buildWritePairFrame(want, c.address, 0, static_cast<uint32_t>(c.bits),
                                static_cast<uint32_t>(c.bits >> 32));
        else
            buildWriteFrame(want, c.address, 0, static_cast<uint32_t>(c.bits), false);
        const auto got = lastRequest(c.pair ? CmdWrite64 : CmdWrite);
        EXPECT_EQ(body(got), body(frameBytes(want)));
        if (c.pair)
            EXPECT_EQ(engine->read64(0, c.address), c.bits);
        else
            EXPECT_EQ(engine->read32(0, c.address), static_cast<uint32_t>(c.bits));
        // Without this, lastRequest could find the frame of an earlier case, and the count of 0
        // after the loop would not hold.
        engine->log().clear();
    }
    EXPECT_TRUE(owner.lines.empty());

    EXPECT_EQ(table.writeDouble(3, 1.0, 0, 2), AxisVarNotDefined);
    EXPECT_EQ(engine->log().countReceived(), 0u) << "nothing is sent for an unresolved row";
}

TEST_F(AxisVarTableTest, WriteU32SetsStatesAndReportsBootMode) {
    ASSERT_EQ(table.writeU32(VarEn, 0x12345678), 0);
    EXPECT_EQ(engine->read32(0, XenAddr), 0x12345678u);

    // The address of row 451 is a bit number, so writeU32 sends a state command instead of a
    // memory write. The value is not passed through: 5 goes out as 2, and 0 as 0.
    ASSERT_EQ(table.writeU32(451, 5), 0) << "aspi_bit is a state of this axis";
    ComFrame want{};
    buildStateFrame(want, 7, 2, 0);
    EXPECT_EQ(body(lastRequest(CmdWriteState)), body(frameBytes(want)));
    ASSERT_EQ(table.writeU32(451, 0), 0);
    buildStateFrame(want, 7, 0, 0);
    EXPECT_EQ(body(lastRequest(CmdWriteState)), body(frameBytes(want)));

    engine->setBoot(0, true);
    EXPECT_EQ(table.writeU32(VarEn, 1), AxisBootMode);
    engine->setBoot(0, false);
    EXPECT_EQ(owner.lines.size(), 1u);
}

TEST_F(AxisVarTableTest, WritesWithoutWaiting) {
    engine->write32(0, XvelMaxAddr, 10);
    ASSERT_EQ(table.sendWrite(0, 99), 0);
    ComFrame want{};
    buildWriteFrame(want, XvelMaxAddr, 0, 99, false, true);
    ASSERT_TRUE(engine->log().waitFor(
        [](const auto& es) {
            for (const auto& e : es)
                if (sim::isRequestOf(e, CmdWriteQueued)) return true;
            return false;
        },
        3000ms));
    EXPECT_EQ(body(lastRequest(CmdWriteQueued)), body(frameBytes(want)));
    EXPECT_TRUE(waitUntil([&] { return engine->read32(0, XvelMaxAddr) == 99; }));

    // The step starts from the value found in the controller, 99 - 100 = -1, so the 99 must have
    // arrived first; starting from the old 10 it would end at -90.
    ASSERT_EQ(table.stepBy(0, -100), 0);
    EXPECT_TRUE(waitUntil([&] { return engine->read32(0, XvelMaxAddr) == static_cast<uint32_t>(-1); }));

    struct Case {
        const char* name;
        int32_t start, step, low, high;
        bool sends;
        int32_t want;
    };
    // The target is clamped first and sent only if it differs from the present value: 48 + 5 = 53
    // becomes 50 and is sent, 50 + 5 also becomes 50 and is not. In the last case a 32-bit sum
    // would wrap to a negative number, be clamped to 0 and be sent.
    const Case cases[] = {
        {"at the upper limit", 50, 5, 0, 50, false, 50},
        {"clamped to the upper limit", 48, 5, 0, 50, true, 50},
        {"clamped to the lower limit", 3, -5, 0, 50, true, 0},
        {"inside", 10, 5, 0, 50, true, 15},
        {"no wrap-around at the range's end", 0x7FFFFFFF, 1, 0, 0x7FFFFFFF, false, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, XvelMaxAddr, static_cast<uint32_t>(c.start));
        engine->log().clear();
        EXPECT_EQ(table.stepClamped(0, c.step, c.low, c.high), 0);
        if (c.sends) {
            EXPECT_TRUE(
                waitUntil([&] { return engine->read32(0, XvelMaxAddr) == static_cast<uint32_t>(c.want); }));
        } else {
            // The read's answer arrived before stepClamped returned; a send
            // would be in the log by the time of a second waited read.
            uint32_t v = 0;
            ASSERT_EQ(table.readInt(0, v), 0);
            EXPECT_EQ(engine->log().countReceived(CmdWriteQueued), 0u);
        }
    }
    EXPECT_EQ(table.sendWrite(3, 1), AxisVarNotDefined);
}

TEST_F(AxisVarTableTest, CompoundOperations) {
    // Reverse direction with the revolution read from enc_360.
    engine->write32(0, Xenc360Addr, 4000);
    // The pointer is mirrored within one revolution and the sign is turned: 4000 - 1000 = 3000,
    // and 1 becomes -1. The argument 0 asks for the stored revolution.
    engine->write32(0, XePointerAddr, 1000);
    engine->write32(0, XencSgnAddr, 1);
    ASSERT_EQ(table.reverseDirection(0), 0);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, XencSgnAddr)), -1);
    EXPECT_EQ(engine->read32(0, XePointerAddr), 3000u);
    // A revolution given by the caller replaces the 4000: 2000 - 3000 = -1000, held in the
    // unsigned word as its two's complement.
    ASSERT_EQ(table.reverseDirection(2000), 0);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, XencSgnAddr)), 1);
    EXPECT_EQ(engine->read32(0, XePointerAddr), static_cast<uint32_t>(2000 - 3000));

    engine->write32(0, XtstErrAddr, 7);
    engine->write32(0, XtstOffsAddr, 30);
    ASSERT_EQ(table.addPhaseError(), 0);
    EXPECT_EQ(engine->read32(0, XtstOffsAddr), 37u);

    engine->write32(0, XenAddr, 1);
    engine->write32(0, XdcBlAddr, 1);
    engine->write32(0, XenSwAddr, 1);
    ASSERT_EQ(table.disableDrive(), 0);
    EXPECT_EQ(engine->read32(0, XenAddr), 0u);
    EXPECT_EQ(engine->read32(0, XdcBlAddr), 0u);
    EXPECT_EQ(engine->read32(0, XenSwAddr), 0u);

    engine->write32(0, XenAddr, 1);
    engine->write32(0, XenSwAddr, 1);
    ASSERT_EQ(table.clearEnable(), 0);
    EXPECT_EQ(engine->read32(0, XenAddr), 0u);
    EXPECT_EQ(engine->read32(0, XenSwAddr), 0u);

    engine->write32(0, YenAddr, 1);
    table.bindAxis(0, "Y");
    // Y lacks some of the variables that disableDrive clears, such as the one behind VarEnSw;
    // these are passed over and the call still succeeds, whereas reverseDirection cannot do
    // without its sign variable.
    EXPECT_EQ(table.disableDrive(), 0);
    EXPECT_EQ(engine->read32(0, YenAddr), 0u);
    EXPECT_EQ(table.reverseDirection(100), AxisVarNotDefined) << "no sign variable: st_phase fails";
}

TEST_F(AxisVarTableTest, RunFunctionByRowAndByName) {
    EXPECT_EQ(table.runFunction(3), 0);
    EXPECT_TRUE(owner.lines.empty());

    // Called by row, a failure goes to the owner window as a red line. Called with a name, the
    // same string is input and output: it brings the label, prefix included, and returns with the
    // result text, on success too.
    EXPECT_EQ(table.runFunction(2), AxisFuncNotDefined);
    ASSERT_EQ(owner.lines.size(), 1u);
    EXPECT_EQ(owner.lines[0].colour, ColourRed);
    EXPECT_EQ(owner.lines[0].text, comErrorText(251, "Xdcbl_start", 0, net.get()));

    std::string name = "nosuch";
    EXPECT_EQ(table.runFunction(-1, &name), AxisFuncNotDefined);
    EXPECT_EQ(name, comErrorText(251, "", 0, net.get())) << "the name buffer receives the text";
    EXPECT_EQ(owner.lines.size(), 1u) << "with a name nothing is shown";

    name = "Xp2p";
    EXPECT_EQ(table.runFunction(-1, &name), 0);
    EXPECT_NE(name.find("OK, run by task"), std::string::npos) << name;
}

TEST_F(AxisVarTableTest, TestStateFollowsTheStateWordsAndInvertMark) {
    EXPECT_EQ(table.testState(4), 0) << "an unresolved state is never active";
    // Word 0: LL (bit 1) set, dsbl (bit 5) clear, which reads inverted.
    engine->setStateWord(0, 0, 0x0002);
    engine->pushStates(0);
    ASSERT_TRUE(waitUntil([&] { return table.testState(1) == 1; })) << "state words never arrived";
    // 0x0002 leaves bit 5 clear, so the inverted row 8 reads 1 while the plain row 3 reads 0; with
    // 0x0020 row 8 turns to 0. Row 1 is polled first because the words arrive some time after
    // pushStates.
    EXPECT_EQ(table.testState(8), 1);
    EXPECT_EQ(table.testState(3), 0);
    engine->setStateWord(0, 0, 0x0020);
    engine->pushStates(0);
    ASSERT_TRUE(waitUntil([&] { return table.testState(1) == 0; }));
    EXPECT_EQ(table.testState(8), 0);
}
