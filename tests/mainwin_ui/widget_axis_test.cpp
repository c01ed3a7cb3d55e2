// The axis widgets on a parameter window against the simulated network: the
// phase count and the phase-error gauge in sine-table units, rows bound by a
// typed or given name, the jog slider's sequences and feedback check, the
// travel slider, a row's menu and type letter, and the parameter window's
// 50 ms work (database reload request, status-word poll). A screenshot of
// the widgets is saved for review.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cstring>
#include <string>

#include "comm/frames.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/menu.h"
#include "tests/mainwin_ui/widget_fixture.h"
#include "tests/support/redraw_marker.h"

using namespace mwtest;

namespace {

// Slave 0 "X" (core type 11: answers carry the port in the slave byte).
constexpr uint32_t StatusAddr = 0x2400;
// These addresses go into the database written below and are also used to read and write the
// simulator's memory, so a widget that binds the wrong variable shows a wrong value or writes to
// the wrong place.
constexpr uint32_t VelMaxAddr = 0x2118;
constexpr uint32_t RefPosAddr = 0x2120;
constexpr uint32_t LocatePosAddr = 0x2124;
constexpr uint32_t EncPosAddr = 0x2128;
constexpr uint32_t MTypeAddr = 0x212C;
constexpr uint32_t PrfStAddr = 0x2130;
constexpr uint32_t StopMAddr = 0x2134;
constexpr uint32_t TrgAddr = 0x2138;
constexpr uint32_t SmAmplAddr = 0x213C;
constexpr uint32_t StOffsAddr = 0x2144;
constexpr uint32_t JerkModeAddr = 0x2148;
constexpr uint32_t StPhaseAddr = 0x2150;
constexpr uint32_t EncSgnAddr = 0x2154;
constexpr uint32_t EnAddr = 0x2158;
constexpr uint32_t DcBlAddr = 0x215C;
constexpr uint32_t Enc360Addr = 0x2160;
constexpr uint32_t EPointerAddr = 0x2164;
constexpr uint32_t PhErrAddr = 0x2168;
constexpr uint32_t Sw1PosAddr = 0x216C;
constexpr uint32_t Sw2PosAddr = 0x2170;
constexpr uint32_t MaxErrAddr = 0x2200; // array of 8
constexpr uint32_t STableAddr = 0x3000;
constexpr uint32_t BusAddr = 0x20002124; // float, controller-global
// Many expected numbers below derive from this length: 400 steps for three phases, 300 for four,
// 150 for an eighth of the table, and 360 / 1200 = 0.3 degrees per step.
constexpr int32_t STableLength = 1200;
// Rows are indices into the name table, not addresses. The address comes from the database once
// the axis prefix has been put before the name.
constexpr int RowSw1Pos = 4;
constexpr int RowSw2Pos = 5;
constexpr int RowMaxErr = 11;
// Bits 5 and 9 must agree with the Xdsbl and Xstp lines of X.stt written below, because the table
// finds the state bits through that file.
constexpr uint16_t DsblBit = 1 << 5;
constexpr uint16_t StpBit = 1 << 9;

std::string writeAxisWidgetDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/axis db/";
    // The database is a system file that names the axis and its slave, and a folder per axis with
    // its variables and its state bits.
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog"}, false);
    xnrfix::writeLines(root + "X/X.vrs",
                       xnrfix::sortedLines({
                           varLine(xnrfix::modelId(11), 0x2000, 4, 1),
                           varLine("status_bak", 0x2004, 4, 2),
                           varLine("status", StatusAddr, 4, 2),
                           varLine("Xvel_max", VelMaxAddr, 4, 1),
                           varLine("Xref_pos", RefPosAddr, 4, 1),
                           varLine("Xlocate_pos", LocatePosAddr, 4, 1),
                           varLine("Xenc_pos", EncPosAddr, 4, 1),
                           varLine("Xm_type", MTypeAddr, 4, 1),
                           varLine("Xprf_st", PrfStAddr, 4, 1),
                           varLine("Xstop_m", StopMAddr, 4, 1),
                           varLine("Xtrg", TrgAddr, 4, 1),
                           varLine("Xsm_ampl", SmAmplAddr, 4, 1),
                           varLine("Xst_offs", StOffsAddr, 4, 1),
                           varLine("Xjerk_mode", JerkModeAddr, 4, 1),
                           varLine("Xst_phase", StPhaseAddr, 4, 1),
                           varLine("Xenc_sgn", EncSgnAddr, 4, 1),
                           varLine("Xen", EnAddr, 4, 1),
                           varLine("Xdc_bl", DcBlAddr, 4, 1),
                           varLine("Xenc_360", Enc360Addr, 4, 1),
                           varLine("Xe_pointer", EPointerAddr, 4, 1),
                           varLine("Xtst_ph_err", PhErrAddr, 4, 1),
                           varLine("Xsw1_pos", Sw1PosAddr, 4, 1),
                           varLine("Xsw2_pos", Sw2PosAddr, 4, 1),
                           varLine("Xmax_err", MaxErrAddr, 4, 8),
                           varLine("s_table", STableAddr, 4, STableLength),
                           varLine("Vbus", BusAddr, 4, 1),
                       }),
                       false);
    // Each line gives a state's name and bit position. A position changed here has to be changed
    // in DsblBit and StpBit as well.
    xnrfix::writeLines(root + "X/X.stt", {"Xrun 0 1", "Xdsbl 5 1", "Xstp 9 1"}, false);
    return root;
}

// Counts the rebind requests instead of carrying them out, so a test can tell one rebind from two
// without its widgets being touched.
class TestPar : public TestParWindow {
  public:
    using TestParWindow::TestParWindow;
    void rebindPanel() override { ++rebinds; }
    int rebinds = 0;
};

class AxisWidgetTest : public ParWindowFixture<TestPar> {
  protected:
    AxisWidgetTest() : ParWindowFixture("axis widgets", 360) {}

    std::string writeDb(const std::string& parent) override { return writeAxisWidgetDb(parent); }
    void SetUp() override {
        ParWindowFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before net and engine are used.
        if (HasFatalFailure()) return;
        // Loads the sine table's data, on which the phase count, the gauge and the jog slider
        // depend. Tests that need it missing clear it themselves.
        refreshSTable(net.get(), 0);
        setStates(0);
    }
    void TearDown() override {
        // The chooser may hold references to a test's local variables, which are gone by now, so
        // it is removed before anything else is torn down.
        plat::setPopupMenuChooser(nullptr);
        ParWindowFixture::TearDown();
        // The sine-table data is shared between tests and not owned by the fixture; left filled,
        // it would leak into the next one.
        currentSTable() = STableInfo{};
    }
    // The axis's status word as the driver sees it.
    void setStates(uint16_t word) {
        // The word is set in the simulator and then pushed to the driver. The wait ends when the
        // table reports both bits as given, so a caller can rely on the new state at once.
        engine->setStateWord(0, 0, word);
        engine->pushStates(0);
        ASSERT_TRUE(plat::processEventsUntil(
            [&] {
                return table.testState(StateDsbl) == ((word & DsblBit) != 0 ? 1 : 0) &&
                       table.testState(StateRowStp) == ((word & StpBit) != 0 ? 1 : 0);
            },
            WaitMs));
    }
    bool waitFor(uint32_t address, uint32_t want) {
        // Looks at the simulator's memory and not at the widget, so it proves that the write
        // really reached the controller.
        return plat::processEventsUntil([&] { return engine->read32(0, address) == want; }, WaitMs);
    }
    // Steps a sequence the way the owner's timer does, until it ends.
    bool runToEnd(DIR_CONTROL* d) {
        // The condition does the work here: each check advances the sequence by one step, and a
        // false result from runSequence means it has ended.
        return plat::processEventsUntil([&] { return !d->runSequence(); }, WaitMs);
    }
    void enter(TextButton* f, const std::string& text) {
        // Acts like a user who types and presses Enter. The message is posted and not sent, so
        // nothing is written until events are processed; callers have to wait for the effect.
        f->setText(text);
        plat::postMessage(gui->id(), f->enterMessage, 0, 0);
    }
    // A travel slider between its limit fields (sw1_pos -1000, sw2_pos 3000),
    // once it shows enc_pos 400; null when it never does.
    TRAVEL* travelAt400(PAR*& left, PAR*& right) {
        // The values are in place before the widgets exist, so the first answers already carry
        // them. The two limit fields are handed back even when the slider itself does not get
        // there.
        engine->write32(0, Sw1PosAddr, static_cast<uint32_t>(-1000));
        engine->write32(0, Sw2PosAddr, 3000);
        engine->write32(0, EncPosAddr, 400);
        left = add(
            new PAR(gui.get(), nullptr, RowSw1Pos, 60, 260, 0, 60, 0, 0, 0xFFFFFF, 6, 1, 0, nullptr, &table));
        right = add(new PAR(gui.get(), nullptr, RowSw2Pos, 200, 260, 0, 60, 0, 0, 0xFFFFFF, 6, 1, 0, nullptr,
                            &table));
        auto* travel = add(new TRAVEL(gui.get(), RowEncPos, 20, 300, 600, 330, 0, &table));
        travel->setCompanions(left, right, nullptr, nullptr, nullptr);
        return pump([&] { return travel->valueText() == "400"; }) ? travel : nullptr;
    }
};

// A shown popup menu as plain data.
struct MenuItem {
    std::string text;
    unsigned id = 0;
    bool checked = false, greyed = false, separator = false;
    std::vector<MenuItem> sub;
};
// Copies the menu while the chooser is being called, because the test looks at it after the call
// has returned. Submenus are copied the same way, by recursion.
std::vector<MenuItem> copyMenu(const plat::Menu& m) {
    std::vector<MenuItem> out;
    for (int k = 0; k < m.itemCount(); ++k) {
        const unsigned f = m.itemFlags(k);
        MenuItem i{m.itemText(k),
                   m.itemId(k),
                   (f & plat::MfChecked) != 0,
                   (f & plat::MfGrayed) != 0,
                   (f & plat::MfSeparator) != 0,
                   {}};
        if (const plat::Menu* sub = m.subMenu(k)) i.sub = copyMenu(*sub);
        out.push_back(i);
    }
    return out;
}

int32_t signedAt(sim::SimEngine& e, uint32_t address) {
    return static_cast<int32_t>(e.read32(0, address));
}

} // namespace

// ---- PARPHASE -------------------------------------------------------------------------------

TEST_F(AxisWidgetTest, PhaseCountIsSineTableStepsPerPhase) {
    // The cases are worked out for this length, so a different table stops the test here instead
    // of producing confusing failures later.
    ASSERT_EQ(currentSTable().length, STableLength);
    auto* phase = add(new PARPHASE(gui.get(), "Phases", VarStPhase, 120, 20, 0, 60, ParWithLabel, &table));
    struct Case {
        const char* name;
        int32_t stPhase;
        int shown;     // once the widget has seen the value (and corrected it)
        int32_t after; // st_phase then
    };
    // The count is the table length over the size of st_phase: 1200 / 400 = 3, whatever the sign.
    // 1200 / 300 = 4 is shown as 2. 1200 / 200 = 6 is not kept: the widget writes 1200 / 3 = 400
    // back and shows 3.
    const Case cases[] = {
        {"400 steps: 3 phases", 400, 3, 400},
        {"negative steps count the same", -400, 3, -400},
        {"4 phases show as 2", 300, 2, 300},
        {"6 phases are corrected to 3", 200, 3, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, StPhaseAddr, static_cast<uint32_t>(c.stPhase));
        // The correction is written by the widget itself once it has seen the value, so the
        // condition covers both the display and the controller's memory.
        ASSERT_TRUE(pump([&] {
            return phase->phases() == c.shown &&
                   engine->read32(0, StPhaseAddr) == static_cast<uint32_t>(c.after);
        })) << phase->phases()
            << " / " << signedAt(*engine, StPhaseAddr);
        EXPECT_EQ(phase->field(0)->text, std::to_string(c.shown));
    }
    struct Typed {
        const char* name;
        int32_t current;
        const char* typed;
        int32_t written;
    };
    // Typing goes the other way: 2 writes 1200 / 4 = 300 and 3 writes 1200 / 3 = 400. With -400 as
    // the current value, typing 2 gives -300.
    const Typed typed[] = {
        {"2 writes a quarter", 400, "2", 300},
        {"3 writes a third", 300, "3", 400},
        {"the sign of the current value stays", -400, "2", -300},
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(t.name);
        engine->write32(0, StPhaseAddr, static_cast<uint32_t>(t.current));
        // The widget takes the sign from the value it last read, so it must have seen the current
        // one before anything is typed.
        ASSERT_TRUE(pump([&] { return phase->value == t.current; }));
        enter(phase->field(0), t.typed);
        EXPECT_TRUE(waitFor(StPhaseAddr, static_cast<uint32_t>(t.written))) << signedAt(*engine, StPhaseAddr);
    }
}

TEST_F(AxisWidgetTest, PhaseCountWithoutSineTableShowsNothingAndWritesNothing) {
    // Cleared before the widget is made, so it has no table length to work with from the start.
    currentSTable() = STableInfo{};
    engine->write32(0, StPhaseAddr, 200);
    auto* phase = add(new PARPHASE(gui.get(), "Phases", VarStPhase, 120, 20, 0, 60, ParWithLabel, &table));
    // The raw value still arrives. What is missing is the length to divide, so the field shows the
    // placeholder instead of a count.
    ASSERT_TRUE(pump([&] { return phase->value == 200; }));
    EXPECT_EQ(phase->field(0)->text, ParNoValueText);
    // Emptying the log here means that a write counted below can come just from the Enter message.
    engine->log().clear();
    enter(phase->field(0), "3");
    plat::processEvents();
    EXPECT_EQ(engine->log().countReceived(CmdWrite), 0u);
    // The value 200 would be corrected to 400 if the table were known; without it the controller's
    // value must stay as it is.
    EXPECT_EQ(engine->read32(0, StPhaseAddr), 200u);
}

// ---- WATCH_PHASE_ERR ------------------------------------------------------------------------

TEST_F(AxisWidgetTest, PhaseErrorGaugeShowsDegreesWithinOneTurn) {
    auto* gauge = add(new WATCH_PHASE_ERR(gui.get(), VarTstPhErr, 500, 80, "Phase err", 0, &table));
    ASSERT_TRUE(gauge->resolved());
    // The call is expected to have no effect: a free choice of scale would make the needle
    // disagree with the sine table.
    gauge->setScale(5.0);
    EXPECT_DOUBLE_EQ(gauge->scale, 360.0 / STableLength) << "the scale follows the sine table only";
    setStates(StpBit); // stopped and enabled
    struct Case {
        int32_t raw;
        const char* degrees;
    };
    // One step is 0.3 degrees, and the result is folded into -180 up to, but not including, 180.
    // 100 gives 30; 700 gives 210 and so -150; 600 gives exactly 180, which becomes -180; 1300
    // gives 390 and so 30.
    const Case cases[] = {{100, "30"},   {700, "-150"},  {-700, "150"},
                          {600, "-180"}, {-600, "-180"}, {1300, "30"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // The answer is handed to the gauge directly, so each case tests the conversion without
        // waiting for a poll.
        gauge->onReply(static_cast<uint32_t>(c.raw), 0);
        EXPECT_EQ(gauge->shownText(), c.degrees);
        EXPECT_TRUE(gauge->showingValue());
    }
    setStates(0); // moving
    gauge->onReply(100, 0);
    EXPECT_EQ(gauge->shownText(), ParNoValueText) << "the needle is live only while the axis stands";
    EXPECT_FALSE(gauge->showingValue());
    // The stop bit alone is not enough: with the disable bit set as well, the gauge must go back
    // to showing nothing.
    setStates(StpBit | DsblBit);
    gauge->onReply(100, 0);
    EXPECT_FALSE(gauge->showingValue()) << "nor while it is disabled";
}

// A zero sine-table length must not divide: the gauge stays unresolved.
TEST_F(AxisWidgetTest, PhaseErrorGaugeWithoutSineTableStaysUnresolved) {
    // The axis is stopped and enabled, so the missing table is the one thing left that can keep
    // the gauge empty.
    setStates(StpBit);
    currentSTable() = STableInfo{};
    auto* gauge = add(new WATCH_PHASE_ERR(gui.get(), VarTstPhErr, 500, 80, "Phase err", 0, &table));
    EXPECT_FALSE(gauge->resolved());
    // An unresolved gauge must not ask the controller for anything, and an answer that arrives all
    // the same must change neither its text nor its error state.
    EXPECT_EQ(gauge->poll(PollGroupStart), PollNotDue);
    gauge->onReply(100, 0);
    EXPECT_EQ(gauge->shownText(), ParNoValueText);
    EXPECT_FALSE(gauge->showingValue());
    EXPECT_EQ(gauge->lastError, 0);
    // Dividing 360 by a zero length would leave an infinite scale behind.
    EXPECT_TRUE(std::isfinite(gauge->scale));
}

// ---- PARVAR and GENVAR ----------------------------------------------------------------------

TEST_F(AxisWidgetTest, NamedRowBindsWhatIsTyped) {
    engine->write32(0, VelMaxAddr, 1200);
    float vbus = 48.5f;
    uint32_t vbusBits;
    // The simulator stores 32-bit words, so the float's bit pattern is copied unchanged: 48.5 is
    // stored as 0x42420000. Converting the number to an integer would store 48.
    std::memcpy(&vbusBits, &vbus, sizeof vbusBits);
    engine->write32(0, BusAddr, vbusBits);
    auto* row = add(new PARVAR(gui.get(), nullptr, 1, 200, 20, 100, 90, 0, 1, &table));
    EXPECT_FALSE(row->resolved()) << "\"...\" names nothing";
    ASSERT_NE(row->nameField(), nullptr);
    EXPECT_EQ(row->nameField()->text, ParVarNoName);
    struct Case {
        const char* name;
        int kind;
        const char* typed;
        const char* lookedUp;
        int slaveOverride;
        const char* shown;
    };
    // Kind 1 puts the axis prefix before the typed name, and kind 0 takes the name as it is. In
    // "00^Xvel_max" the part before the caret is the slave, so the lookup uses the rest and
    // slaveOverride becomes 0.
    const Case cases[] = {
        {"axis kind: with the prefix", 1, "vel_max", "Xvel_max", -1, "1200"},
        {"general kind: as typed", 0, "Vbus", "Vbus", -1, "48.5000"},
        {"slave part", 0, "00^Xvel_max", "Xvel_max", 0, "1200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The kind is set before the name is entered, because it decides how the typed text is
        // looked up.
        row->setVariableKind(c.kind, 0);
        enter(row->nameField(), c.typed);
        ASSERT_TRUE(pump([&] { return row->field(0)->text == c.shown; })) << row->field(0)->text;
        EXPECT_EQ(row->lookedUpName(), c.lookedUp);
        EXPECT_EQ(row->slaveOverride, c.slaveOverride);
        if (c.slaveOverride >= 0) {
            // The slave is written back as a number, so the typed "00" comes out as a plain 0.
            EXPECT_EQ(row->nameField()->text, "0^Xvel_max") << "shown as slave^name";
        }
    }

    // A write goes to the bound variable.
    row->setVariableKind(1, 0);
    enter(row->nameField(), "vel_max");
    // The field already reads 1200 from the case before, so the text alone would not show that the
    // new name has been bound. The row number is checked as well.
    ASSERT_TRUE(pump([&] { return row->row == RowVelMax && row->field(0)->text == "1200"; }));
    enter(row->field(0), "77");
    EXPECT_TRUE(waitFor(VelMaxAddr, 77));

    // The menu's "Disable" clears the name.
    gui->setWidgetDisplay(2, row->tag);
    EXPECT_EQ(row->nameField()->text, ParVarNoName);
    EXPECT_FALSE(row->resolved());
    // An unbound row has an empty value field, unlike a bound widget that is waiting for a value
    // and shows a placeholder.
    EXPECT_EQ(row->field(0)->text, "");
}

TEST_F(AxisWidgetTest, NamedRowElementMovesTheAddressAndKindTogglesRebind) {
    const uint32_t stride = table.stride(RowMaxErr);
    // Each element holds ten times its index, so the value shown tells which element was read: 30
    // can come just from element 3.
    for (uint32_t k = 0; k < 8; ++k)
        engine->write32(0, MaxErrAddr + stride * k, 10 * k);
    auto* row = add(new PARVAR(gui.get(), "max_err", 1, 200, 20, 100, 90, 0, 1, &table));
    ASSERT_TRUE(row->resolved());
    row->setElement(3);
    // The address moves by whole strides from the start of the array; with a stride of 4, element
    // 3 lies at 0x2200 + 12 = 0x220C.
    EXPECT_EQ(row->address, static_cast<int32_t>(MaxErrAddr + stride * 3));
    ASSERT_TRUE(pump([&] { return row->field(0)->text == "30"; })) << row->field(0)->text;
    // The same text is looked up again under the other kind. Without the prefix it finds nothing,
    // and the second toggle must bind it again without the name being typed anew.
    row->toggleVariableKind(1);
    EXPECT_EQ(row->variableKind(), 0);
    EXPECT_FALSE(row->resolved()) << "\"max_err\" without the axis prefix names nothing";
    row->toggleVariableKind(1);
    EXPECT_TRUE(row->resolved());
}

TEST_F(AxisWidgetTest, GivenNameRowShowsWritesAndPollsOnlyWhileVisible) {
    engine->write32(0, VelMaxAddr, 1000);
    auto* row = add(new GENVAR(gui.get(), "Xvel_max", -1, 200, 20, 0, 90, 6, ParWithLabel, &table));
    ASSERT_TRUE(row->resolved());
    ASSERT_TRUE(pump([&] { return row->field(0)->text == "1000"; }));
    EXPECT_EQ(row->fullName(), "Xvel_max");
    // The offset is subtracted for display, 1000 - 5 = 995, and added on writing, so a typed 10
    // reaches the controller as 15.
    row->displayOffset = 5;
    ASSERT_TRUE(pump([&] { return row->field(0)->text == "995"; }));
    enter(row->field(0), "10");
    EXPECT_TRUE(waitFor(VelMaxAddr, 15)) << "the display offset is added back";

    row->stripPrefix = 1;
    row->setVariable("Xref_pos", -1);
    // The prefix is dropped from the label alone; the address below shows that the full name was
    // still used for the lookup.
    EXPECT_EQ(row->labelText(), "ref_pos");
    EXPECT_EQ(row->address, static_cast<int32_t>(RefPosAddr));
    gui->show(plat::SwHide);
    // Setting the counter to the divider makes the row due, so the refusal can come just from the
    // hidden window. The counter is set again below, because the second poll needs a row that is
    // due too.
    row->refreshCounter = row->refreshDivider;
    EXPECT_EQ(row->poll(PollGroupStart), PollNotDue);
    gui->show(plat::SwShow);
    row->refreshCounter = row->refreshDivider;
    EXPECT_EQ(row->poll(PollGroupStart), PollJoinGroup);

    // This form of the constructor gives the row a type letter instead of a label.
    auto* plain = add(new GENVAR(gui.get(), "Xvel_max", -1, 200, 60, 0, 90, true, &table));
    ASSERT_NE(plain->typeLetterItem(), nullptr);
    EXPECT_EQ(plain->typeLetterItem()->text, plain->typeLetterText());
    EXPECT_EQ(plain->labelItem(), nullptr);
}

// ---- PAR's menu and type letter -------------------------------------------------------------

TEST_F(AxisWidgetTest, RowMenuOffersTheDisplayFormatsAndTheWatchSubmenu) {
    std::vector<MenuItem> shown;
    unsigned choice = 0;
    // The chooser stands in for the user: it keeps a copy of the menu and returns the command to
    // pick, where 0 means that nothing was chosen. It holds references to shown and choice, so
    // both can change between calls.
    plat::setPopupMenuChooser([&](const plat::Menu& m, plat::Point) {
        shown = copyMenu(m);
        return choice;
    });
    auto* vel = add(new PAR(gui.get(), nullptr, RowVelMax, 120, 20, 0, 100, 0, 0, 0xFFFFFF, 6, 1,
                            ParWithLabel, nullptr, &table));
    TextButton* f = vel->field(0);
    // Five pixels left of the field is outside it, so no menu may open and the chooser must not be
    // called.
    EXPECT_EQ(gui->showWidgetMenu(f->left - 5, f->top + 2), -1) << "beside the field";
    EXPECT_TRUE(shown.empty());
    choice = 17928; // "Display Hex"
    ASSERT_EQ(gui->showWidgetMenu(f->left + 2, f->top + 2), vel->tag);
    struct Item {
        const char* text;
        unsigned id;
        bool checked, greyed;
    };
    // The menu was copied before the choice took effect, so the signed format is still the checked
    // one here.
    const Item items[] = {
        {"Display Signed\tCtrl+d", 17927, true, false},
        {"Display Hex\tCtrl+x", 17928, false, false},
        {"Display Unsigned", 17929, false, false},
    };
    // A fatal check, because the lines below index into the list.
    ASSERT_GE(shown.size(), 6u);
    for (size_t k = 0; k < std::size(items); ++k) {
        SCOPED_TRACE(items[k].text);
        EXPECT_EQ(shown[k].text, items[k].text);
        EXPECT_EQ(shown[k].id, items[k].id);
        EXPECT_EQ(shown[k].checked, items[k].checked);
        EXPECT_EQ(shown[k].greyed, items[k].greyed);
    }
    EXPECT_TRUE(shown[3].separator);
    EXPECT_EQ(shown[4].text, "Cancel");
    const MenuItem& watch = shown.back();
    // The submenu names the variable with its axis prefix, although the row itself was created
    // from a row number.
    EXPECT_EQ(watch.text, "Watch 'Xvel_max'...");
    EXPECT_FALSE(watch.greyed);
    ASSERT_EQ(watch.sub.size(), 13u);
    EXPECT_EQ(watch.sub[0].text, "Put in scope 1\t(Ctrl+1)");
    EXPECT_TRUE(watch.sub[0].greyed) << "no scope window";
    EXPECT_EQ(watch.sub[9].id, 18042u);
    EXPECT_EQ(watch.sub[10].id, 18043u);
    // The last entry is for information: it shows the bound address as eight hex digits and is
    // greyed so that it cannot be chosen.
    EXPECT_EQ(watch.sub[12].text, "addr= 0x00002118");
    EXPECT_TRUE(watch.sub[12].greyed);

    EXPECT_EQ(vel->displayFormat, FormatHex) << "the choice reached the window as its command";

    // A float offers only the signed display.
    auto* bus = add(new GENVAR(gui.get(), "Vbus", -1, 120, 60, 0, 90, true, &table));
    // Nothing is picked this time; opening the menu is enough to see which entries are greyed.
    choice = 0;
    ASSERT_EQ(gui->showWidgetMenu(bus->field(0)->left + 2, bus->field(0)->top + 2), bus->tag);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_TRUE(shown[1].greyed);
    EXPECT_TRUE(shown[2].greyed);
}

TEST_F(AxisWidgetTest, TypeLetterNamesTypeAndDisplayFormat) {
    auto* vel = add(new GENVAR(gui.get(), "Xvel_max", -1, 120, 20, 0, 90, true, &table));
    auto* bus = add(new GENVAR(gui.get(), "Vbus", -1, 120, 50, 0, 90, true, &table));
    auto* none = add(new GENVAR(gui.get(), "no_such", -1, 120, 80, 0, 90, true, &table));
    struct Case {
        const char* name;
        GENVAR* row;
        int format;
        const char* want;
    };
    // The letter for a 32-bit integer is taken from the widget and not spelled out, so the cases
    // below check just the format letter that follows it. The last check makes sure that it is not
    // a blank.
    const std::string intLetter = vel->typeLetterText().substr(0, 1);
    // Integer rows change their second letter with the format. The float row is given the hex
    // format and must keep a blank there, and an unresolved row shows two blanks.
    const Case cases[] = {
        {"integer, signed", vel, FormatSigned, "d"},
        {"integer, hex", vel, FormatHex, "x"},
        {"integer, unsigned", vel, FormatUnsigned, "u"},
        {"float keeps no format letter", bus, FormatHex, "f "},
        {"unresolved", none, FormatSigned, "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.row->setDisplayFormat(c.format);
        const std::string want = c.row == vel ? intLetter + c.want : c.want;
        EXPECT_EQ(c.row->typeLetterText(), want);
        EXPECT_EQ(c.row->typeLetterItem()->text, want);
    }
    EXPECT_NE(intLetter, " ") << "a 32-bit integer has its letter";
}

TEST_F(AxisWidgetTest, ClickOnADropDownRowOpensItsList) {
    auto* list = add(new PAR_LIST(gui.get(), nullptr, RowVelMax, 120, 20, 0, 80, 3, ParWithLabel, &table));
    ASSERT_NE(list->list(), nullptr);
    EXPECT_FALSE(list->list()->isVisible());
    TextButton* f = list->field(0);
    // A real mouse event goes through the toolkit here, unlike the direct calls elsewhere. The
    // base class is named because the parameter window's own widget(), which takes an index, hides
    // the one that returns the Qt widget.
    QTest::mouseClick(gui->plat::Window::widget(), Qt::LeftButton, {}, QPoint(f->left + 3, f->top + 3));
    EXPECT_TRUE(plat::processEventsUntil([&] { return list->list()->isVisible(); }, WaitMs));
}

// ---- DIR_CONTROL ----------------------------------------------------------------------------

TEST_F(AxisWidgetTest, EnableAndToggleSequencesRampTheAmplitude) {
    auto* jog = add(new DIR_CONTROL(gui.get(), RowVelMax, 20, 200, 300, 230, 0, &table));
    struct Case {
        const char* name;
        bool toggle;
        uint32_t mType;
        uint16_t states; // the axis's state while the sequence runs
        const char* status;
        uint32_t mTypeAfter, encSgnAfter, smAmplAfter;
    };
    // Toggling turns enc_sgn from 1 to -1 and st_phase from 400 to -400, while enabling keeps
    // both. An unsuitable m_type ends the sequence with a message, and a disabled axis makes it
    // fail during the ramp.
    const Case cases[] = {
        {"enable", false, 2, 0, "Enable axis, ended successfully", 2, 1, 100},
        {"toggle", true, 0, 0, "Toggle Direction, ended successfully", 0, 0xFFFFFFFF, 100},
        {"not a stepper", false, 5, 0, "Axis is not stepper/dcbl type", 5, 1, 100},
        {"disabled during the ramp", false, 2, DsblBit, "Enable proccess fail", 2, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sequences write most of these variables, so each case sets them afresh and does not
        // inherit the result of the one before.
        engine->write32(0, MTypeAddr, c.mType);
        engine->write32(0, SmAmplAddr, 100);
        engine->write32(0, EncSgnAddr, 1);
        engine->write32(0, StPhaseAddr, 400);
        engine->write32(0, LocatePosAddr, 0);
        engine->write32(0, EnAddr, 0);
        setStates(c.states);
        if (c.toggle)
            jog->requestToggleDirection();
        else
            jog->requestEnable();
        ASSERT_TRUE(runToEnd(jog));
        EXPECT_EQ(jog->statusText(), c.status);
        // The status text tells the two outcomes apart: both good endings contain "success", and
        // neither of the failures does.
        const bool ok = std::string(c.status).find("success") != std::string::npos;
        EXPECT_EQ(jog->statusColour(), ok ? AxisOkColour : ColourRed);
        EXPECT_EQ(engine->read32(0, MTypeAddr), c.mTypeAfter);
        EXPECT_EQ(engine->read32(0, EncSgnAddr), c.encSgnAfter);
        // The amplitude must be back at 100 in every case, also when the ramp was broken off.
        // Otherwise a failed attempt would leave the axis with a changed amplitude.
        EXPECT_EQ(engine->read32(0, SmAmplAddr), c.smAmplAfter);
        if (ok) {
            // en and locate_pos were both set to 0 before the sequence, so these values can come
            // just from it.
            EXPECT_EQ(engine->read32(0, LocatePosAddr), 0x80000001u);
            EXPECT_EQ(engine->read32(0, EnAddr), 1u);
            EXPECT_EQ(engine->read32(0, StOffsAddr), 0u);
            EXPECT_EQ(signedAt(*engine, StPhaseAddr), c.toggle ? -400 : 400);
        }
        // No sequence may stay active after its end, whether it succeeded or failed, or the next
        // request would meet a running one.
        EXPECT_EQ(jog->running(), DIR_CONTROL::Sequence::None);
    }
}

TEST_F(AxisWidgetTest, JogMovesTheTargetAndChecksTheFeedbackDirection) {
    auto* jog = add(new DIR_CONTROL(gui.get(), RowVelMax, 20, 200, 300, 230, 0, &table));
    jog->setPageSize(100);
    engine->write32(0, Enc360Addr, 4000);
    struct Case {
        const char* name;
        int32_t encMove, refMove;
        const char* status;
        uint32_t encSgnAfter;
    };
    // Both moves are measured from the start of the jog and have to reach an eighth of the table,
    // 1200 / 8 = 150. With 200 and 100 the second falls short. At 200 each the signs are compared:
    // equal ones are fine, opposite ones turn enc_sgn over.
    const Case cases[] = {
        {"no movement", 0, 0, "Fail to detect feeddback direction, Move again", 1},
        {"less than an eighth of the table", 200, 100, "Fail to detect feeddback direction, Move again", 1},
        {"same direction", 200, 200, "Feedback detect ok", 1},
        {"opposite direction toggles", -200, 200, "Toggle feedback successfully", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, MTypeAddr, 0);
        engine->write32(0, VelMaxAddr, 3000);
        engine->write32(0, JerkModeAddr, 1);
        engine->write32(0, EncPosAddr, 5000);
        engine->write32(0, RefPosAddr, 7000);
        engine->write32(0, EncSgnAddr, 1);
        engine->write32(0, PrfStAddr, 1); // moving
        // Repeated calls are what a dragged slider produces. The values to restore must be those
        // from before the first call: if a later one saved them again, vel_max would come back as
        // 500 and not 3000.
        for (int k = 0; k < 4; ++k)
            jog->jog(500);
        EXPECT_EQ(engine->read32(0, MTypeAddr), 2u);
        EXPECT_EQ(engine->read32(0, JerkModeAddr), 0u);
        EXPECT_EQ(engine->read32(0, VelMaxAddr), 500u);
        // The target is kept one full table ahead of ref_pos, 7000 + 1200 = 8200.
        EXPECT_TRUE(waitFor(TrgAddr, 7000 + STableLength)) << "ref_pos plus one table ahead";
        // The test plays the motor here, setting where the encoder and the reference ended up
        // relative to their starting points of 5000 and 7000.
        engine->write32(0, EncPosAddr, static_cast<uint32_t>(5000 + c.encMove));
        engine->write32(0, RefPosAddr, static_cast<uint32_t>(7000 + c.refMove));
        jog->release();
        EXPECT_EQ(engine->read32(0, StopMAddr), 1u);
        // showValue is called the way an arriving answer would call it. While prf_st still reports
        // movement, the slider must keep its temporary settings.
        jog->showValue("", 0, 0); // still moving: nothing restored yet
        EXPECT_EQ(engine->read32(0, JerkModeAddr), 0u);
        engine->write32(0, PrfStAddr, 0);
        // With the axis at rest, this second call judges the direction and puts m_type, vel_max
        // and jerk_mode back to the values they had before the jog.
        jog->showValue("", 0, 0);
        EXPECT_EQ(jog->statusText(), c.status);
        EXPECT_EQ(engine->read32(0, MTypeAddr), 0u);
        EXPECT_EQ(engine->read32(0, VelMaxAddr), 3000u);
        EXPECT_EQ(engine->read32(0, JerkModeAddr), 1u);
        EXPECT_EQ(engine->read32(0, LocatePosAddr), 0x80000001u) << "m_type was 0";
        EXPECT_EQ(engine->read32(0, EncSgnAddr), c.encSgnAfter);
    }
}

TEST_F(AxisWidgetTest, JogSliderSaysWhenTheAxisIsDisabled) {
    auto* jog = add(new DIR_CONTROL(gui.get(), RowVelMax, 20, 200, 300, 230, 0, &table));
    setStates(DsblBit);
    jog->showValue("", 0, 0);
    EXPECT_EQ(jog->statusText(), "Axis is not enabled");
    EXPECT_EQ(jog->statusColour(), ColourRed);
    setStates(0);
    // The message is tied to the enable state, so the next update after re-enabling has to clear
    // it without any action on the slider.
    jog->showValue("", 0, 0);
    EXPECT_EQ(jog->statusText(), "") << "a red message goes when the enable state changes";
}

// ---- TRAVEL ---------------------------------------------------------------------------------

TEST_F(AxisWidgetTest, TravelShowsThePositionBetweenItsLimits) {
    PAR *left = nullptr, *right = nullptr;
    TRAVEL* travel = travelAt400(left, right);
    ASSERT_NE(travel, nullptr);
    // stop_m serves here merely as a variable that can hold a multiplier; the slider is not
    // concerned with its usual purpose.
    auto* mult =
        add(new PAR(gui.get(), nullptr, RowStopM, 340, 260, 0, 40, 0, 0, 0xFFFFFF, 6, 1, 0, nullptr, &table));
    EXPECT_EQ(travel->rangeLow(), -1000);
    EXPECT_EQ(travel->rangeHigh(), 3000);
    // The range spans 4000 counts, and 2 % of that is 80 at each end: -1000 - 80 and 3000 + 80.
    // The limits reported by rangeLow and rangeHigh stay without the padding.
    EXPECT_EQ(travel->slider()->getRangeMin(), -1080) << "padded by 2 %";
    EXPECT_EQ(travel->slider()->getRangeMax(), 3080);
    EXPECT_EQ(travel->slider()->getPos(), 400);
    EXPECT_EQ(travel->valueColour(), travel->textColour);

    struct Case {
        const char* name;
        uint32_t encPos, multiplier;
        const char* text;
        plat::Colorref colour;
    };
    // 5000 lies above the upper limit of 3000, so the text takes the warning colour. 800 divided
    // by 4 is shown as 200 with the divisor after a colon. A colour of 0 means that the colour is
    // not checked.
    const Case cases[] = {
        {"outside the range", 5000, 1, "5000", TravelOutsideColour},
        {"divided by the multiplier", 800, 4, "200:4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, EncPosAddr, c.encPos);
        engine->write32(0, StopMAddr, c.multiplier);
        travel->setCompanions(left, right, nullptr, nullptr, c.multiplier > 1 ? mult : nullptr);
        // The slider and the multiplier field are polled separately, so the wait covers both;
        // otherwise the divisor could still be the old one.
        ASSERT_TRUE(pump([&] { return travel->valueText() == c.text && mult->value == c.multiplier; }))
            << travel->valueText();
        if (c.colour != 0) {
            EXPECT_EQ(travel->valueColour(), c.colour);
        }
    }
    EXPECT_EQ(travel->divisor(), 4);

    // Equal ends: the right end is the left one + 100.
    engine->write32(0, Sw2PosAddr, static_cast<uint32_t>(-1000));
    // The divisor of 4 from the last case still applies: -1000 / 4 = -250, and 100 more gives a
    // right end of -150. The distance keeps the slider's range from being empty.
    ASSERT_TRUE(pump([&] { return right->value == -1000 && travel->rangeHigh() == -1000 / 4 + 100; }))
        << travel->rangeHigh();

    // A keyboard step moves the target by the step field's value.
    TextButton* step = gui->addNumField(20, 340, 60, 16, 10, nullptr, nullptr, nullptr);
    step->setText("25");
    travel->stepField = step;
    engine->write32(0, TrgAddr, 100);
    // The first step goes upwards, 100 + 25 = 125. With keyDirection at -1 the same step leads
    // back to 100.
    travel->writeValue();
    EXPECT_TRUE(waitFor(TrgAddr, 125));
    travel->keyDirection = -1;
    travel->writeValue();
    EXPECT_TRUE(waitFor(TrgAddr, 100));

    // After a change notice the last position no longer counts as known, so the placeholder must
    // replace it.
    travel->notifyChange();
    EXPECT_EQ(travel->valueText(), ParNoValueText);
}

// Each poll answer reaches the slider: an unchanged value leaves the window's
// pixels alone (a redraw of the label repaints every item under it, at the
// poll rate), a changed one redraws the label.
TEST_F(AxisWidgetTest, TravelRedrawsItsLabelOnlyWhenItChanges) {
    PAR *left = nullptr, *right = nullptr;
    TRAVEL* travel = travelAt400(left, right);
    ASSERT_NE(travel, nullptr);
    // The strip lies just above the slider, which starts at y = 300, and is where its label is
    // drawn.
    const plat::Rect labelBand{0, 250, 640, 300};
    const auto repainted = [&] { return test::redrawnSinceMarked(*gui, labelBand).pixels; };
    // Marks the strip, makes sure that no pixel of it counts as redrawn yet, and then delivers one
    // answer by hand. No events are processed in between, so a redraw can be put down to this
    // answer.
    const auto answer = [&](uint32_t value) {
        test::markForRedraw(*gui, labelBand);
        ASSERT_EQ(repainted(), 0);
        travel->value = value;
        travel->showValue("", 0, 0);
    };
    // The helper has already brought the slider to 400, so this answer carries nothing new.
    answer(400);
    EXPECT_EQ(repainted(), 0) << "the same answer again";
    answer(500);
    EXPECT_GT(repainted(), 0) << "a new value";
    EXPECT_EQ(travel->valueText(), "500");
}

// ---- the parameter window's 50 ms work ------------------------------------------------------

TEST_F(AxisWidgetTest, ReloadRequestRebindsThePanelOnce) {
    struct Case {
        const char* name;
        int state;
        int rebinds;
        int after;
    };
    // The window takes three of these requests and resets them to 0, but just the first leads to a
    // rebind. State 5 must stay set, because the main window still has to see it.
    const Case cases[] = {
        {"EtherCAT slaves changed", NotifyReloadDatabase, 1, 0},
        {"link event 6", 6, 0, 0},
        {"link event 8", 8, 0, 0},
        {"database changed: the main window's", 5, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gui->rebinds = 0;
        net->setNotifyState(c.state);
        // The timer message is sent directly, so the test does not depend on real time.
        gui->windowProc(plat::WmTimer, GuiMainParBlinkTimer, 0);
        EXPECT_EQ(gui->rebinds, c.rebinds);
        EXPECT_EQ(net->notifyState(), c.after);
        // The other timer follows at once and must find the request already used up, or the panel
        // would be rebound twice.
        gui->windowProc(plat::WmTimer, GuiMainParPollTimer, 0);
        EXPECT_EQ(gui->rebinds, c.rebinds) << "done once";
    }
    net->setNotifyState(0);
}

TEST_F(AxisWidgetTest, StatusWordsAreReadWhileThePortIsGuiActive) {
    // Box 0 of port A and of port B; the registry holds them from index 0.
    auto* portA =
        add(new PAR(gui.get(), nullptr, RowVelMax, 60, 20, 0, 60, 0, 0, 0xFFFFFF, 6, 1, 0, nullptr, &table));
    engine->write32(0, VelMaxAddr, 1);
    // The widget must have had an answer before the cases set its value by hand.
    ASSERT_TRUE(pump([&] { return portA->value == 1; }));
    ASSERT_EQ(net->modeNibble(), 0) << "answers of slave 0 come through port A";
    struct Case {
        const char* name;
        int firstCheck;
        int32_t address;
        uint32_t ticked;
        bool sent;
    };
    // Each of the last three cases takes away one condition: the tick, the check boxes or the
    // address of the status words. Any one of them missing is enough to keep the request from
    // being sent.
    const Case cases[] = {
        {"ticked", 0, static_cast<int32_t>(StatusAddr), 1, true},
        {"not ticked", 0, static_cast<int32_t>(StatusAddr), 0, false},
        {"no socket check boxes", -1, static_cast<int32_t>(StatusAddr), 1, false},
        {"no status words", 0, StatusWordsNone, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portA->value = c.ticked;
        // The check box is given by its registry index, so 0 refers to portA above and -1 says
        // that there is none.
        gui->setFirstSocketCheck(c.firstCheck);
        gui->setStatusWordArea(c.address, 2);
        // Cleared for each case, so that a read counted below belongs to this case and not to the
        // one before.
        engine->log().clear();
        const int rc = gui->pollStatusWords();
        if (!c.sent) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        EXPECT_EQ(rc, 0);
        ASSERT_TRUE(
            plat::processEventsUntil([&] { return engine->log().countReceived(CmdReadBlock) > 0; }, WaitMs));
        ComFrame want{};
        // Two status words of 16 bits make a block of 4 bytes, read from the status address of
        // slave 0.
        buildReadBlockFrame(want, StatusAddr, 0, 4, false);
        EXPECT_EQ(body(lastRequest(CmdReadBlock)), body(frameBytes(want)))
            << "a block read of the two status words";
    }
}

// ---- screenshot -----------------------------------------------------------------------------

TEST_F(AxisWidgetTest, AxisWidgetsArePictured) {
    engine->write32(0, VelMaxAddr, 1200);
    engine->write32(0, StPhaseAddr, 400);
    engine->write32(0, PhErrAddr, 100);
    engine->write32(0, Sw1PosAddr, 0);
    engine->write32(0, Sw2PosAddr, 4000);
    engine->write32(0, EncPosAddr, 1500);
    setStates(StpBit);
    auto* named = add(new PARVAR(gui.get(), "vel_max", 1, 200, 20, 100, 90, 0, 1, &table));
    auto* given = add(new GENVAR(gui.get(), "Xvel_max", -1, 200, 50, 0, 90, 6, ParWithLabel, &table));
    auto* phase = add(new PARPHASE(gui.get(), "Phases", VarStPhase, 200, 80, 0, 60, ParWithLabel, &table));
    auto* gauge = add(new WATCH_PHASE_ERR(gui.get(), VarTstPhErr, 500, 80, "Phase err", 0, &table));
    auto* left =
        add(new PAR(gui.get(), nullptr, RowSw1Pos, 60, 320, 0, 60, 0, 0, 0xFFFFFF, 6, 1, 0, nullptr, &table));
    auto* right = add(
        new PAR(gui.get(), nullptr, RowSw2Pos, 200, 320, 0, 60, 0, 0, 0xFFFFFF, 6, 1, 0, nullptr, &table));
    auto* travel = add(new TRAVEL(gui.get(), RowEncPos, 20, 270, 600, 300, 0, &table));
    travel->setCompanions(left, right, nullptr, nullptr, nullptr);
    auto* jog = add(new DIR_CONTROL(gui.get(), RowVelMax, 20, 150, 300, 180, 0, &table));
    // The slider gets a fixed range so that its picture does not depend on what has been read.
    jog->slider()->setRange(-2000, 2000, true);
    // The picture is taken once each widget shows its own value: 1200 / 400 gives 3 phases, and
    // 100 steps of 0.3 degrees give 30. Without this wait it could show placeholders.
    ASSERT_TRUE(pump([&] {
        return named->field(0)->text == "1200" && given->field(0)->text == "1200" && phase->phases() == 3 &&
               gauge->shownText() == "30" && travel->valueText() == "1500";
    })) << named->field(0)->text
        << " / " << phase->phases() << " / " << gauge->shownText() << " / " << travel->valueText();
    ASSERT_NE(gauge->caption(), nullptr);
    EXPECT_EQ(gauge->caption()->text, "Phase err");
    // Repaints still in the queue are carried out before the window is grabbed.
    plat::processEvents();
    const plat::Bitmap shot = gui->grab();
    const std::string path = std::string(KESTRA_TEST_OUTPUT_DIR) + "/widget_axis.png";
    EXPECT_TRUE(shot.save(path)) << path;
}
