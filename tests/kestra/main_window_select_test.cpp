// Controller and axis selection of the main window against the simulated
// network: the axis list and buttons of controllers with one, some and many
// axes, the last axis name per controller, the display units from the axis's
// controller variables, and the rebinding of the panel's widgets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/model_table.h"
#include "comm/ui/my_xnr.h"
#include "kestra/main_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/support/quiet_main_par_link.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/sliders.h"
#include "toolkit/ui/text_button.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using xnrfix::varLine;
constexpr int WaitMs = 5000;

// Slave 0 "servo": axes X (rotary type, pitch, counts per unit) and Y (none).
constexpr uint32_t XrotaryTypeAddr = 0x2100;
constexpr uint32_t XcntPerUnitAddr = 0x2104;
constexpr uint32_t XpitchScrewAddr = 0x20002108; // float
constexpr uint32_t XvelMaxAddr = 0x210C;
constexpr uint32_t YvelMaxAddr = 0x2110;
constexpr uint32_t Ss1Addr = 0x2114; // the keyboard target ("S1" is absent)
constexpr uint32_t Xenc360Addr = 0x2118;
// The point-to-point group's travel slider and its companions on axis X.
constexpr uint32_t XtrgAddr = 0x2200;
constexpr uint32_t Xsw1PosAddr = 0x2204;
constexpr uint32_t Xsw2PosAddr = 0x2208;
constexpr uint32_t XstartPosAddr = 0x220C;
constexpr uint32_t XendPosAddr = 0x2210;
constexpr uint32_t XrefPosKAddr = 0x2214;
constexpr uint32_t XencPosAddr = 0x2218;
constexpr uint32_t XrefPosAddr = 0x221C;

std::vector<std::string> axisVars(const std::vector<std::string>& prefixes, uint32_t base) {
    // "status_bak" sizes the state bits.
    std::vector<std::string> lines{varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                                   varLine("status_bak", 0x1004, 4, 2)};
    for (const auto& p : prefixes) {
        lines.push_back(varLine(p + "p_i_g", base, 4, 1));
        base += 4;
    }
    return lines;
}

std::vector<std::string> dsblStates(const std::vector<std::string>& prefixes) {
    std::vector<std::string> lines;
    int bit = 0;
    for (const auto& p : prefixes)
        lines.push_back(p + "dsbl " + std::to_string(bit++) + " 1");
    return lines;
}

// The network: slave 0 "servo" (X, Y), 1 "one" (one axis), 2 "ten" (ten
// axes), 3 "five" (five axes whose prefixes end in "_").
std::string writeSelectDb(const std::string& parent) {
    const std::string root = parent + "/select db/";
    xnrfix::writeLines(root + "system.xnr", {"servo 0", "one 1", "ten 2", "five 3"}, false);

    auto servo = axisVars({"X", "Y"}, 0x2000);
    for (const auto& l :
         {varLine("XrotaryType", XrotaryTypeAddr, 4, 1), varLine("Xcntperunit", XcntPerUnitAddr, 4, 1),
          varLine("XpitchScrew", XpitchScrewAddr, 4, 1), varLine("Xvel_max", XvelMaxAddr, 4, 1),
          varLine("Yvel_max", YvelMaxAddr, 4, 1), varLine("SS1", Ss1Addr, 4, 1),
          varLine("Xenc_360", Xenc360Addr, 4, 1), varLine("Xtrg", XtrgAddr, 4, 1),
          varLine("Xsw1_pos", Xsw1PosAddr, 4, 1), varLine("Xsw2_pos", Xsw2PosAddr, 4, 1),
          varLine("Xstart_pos", XstartPosAddr, 4, 1), varLine("Xend_pos", XendPosAddr, 4, 1),
          varLine("Xref_pos_k", XrefPosKAddr, 4, 1), varLine("Xenc_pos", XencPosAddr, 4, 1),
          varLine("Xref_pos", XrefPosAddr, 4, 1)})
        servo.push_back(l);
    xnrfix::writeLines(root + "servo/servo.vrs", xnrfix::sortedLines(servo), false);
    xnrfix::writeLines(root + "servo/servo.stt", dsblStates({"X", "Y"}), false);

    xnrfix::writeLines(root + "one/one.vrs", xnrfix::sortedLines(axisVars({"Q"}, 0x2000)), false);
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back("A" + std::to_string(i));
    xnrfix::writeLines(root + "ten/ten.vrs", xnrfix::sortedLines(axisVars(ten, 0x2000)), false);
    const std::vector<std::string> five{"B0_", "B1_", "B2_", "B3_", "B4_"};
    xnrfix::writeLines(root + "five/five.vrs", xnrfix::sortedLines(axisVars(five, 0x2000)), false);
    xnrfix::writeLines(root + "five/five.stt", dsblStates(five), false);
    return root;
}

uint32_t selectFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

class MainWindowSelectTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        enterTestDir(); // files the window reads from the current directory
        ASSERT_NO_FATAL_FAILURE(startEngine(writeSelectDb));
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), net));
        table.setNetwork(net.get());
        win = std::make_unique<mywindow>(net.get(), &table);
        ASSERT_TRUE(win->Create("kestramain", "select", plat::WsOverlappedWindow | plat::WsVisible,
                                {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<QuietMainParLink>(win->id());
        net->setMainWindow(link.get());
        win->fillControllerList(); // as the start-up does
    }
    void TearDown() override {
        if (net) net->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
        if (net) net->closeCommunication();
        net.reset();
        leaveTestDir();
    }

    // Chooses controller row `slave` as the controller list does.
    void chooseSlave(int slave) {
        const int row =
            win->controllerList->find((std::to_string(slave) + " " + specs.at(slave).name).c_str());
        ASSERT_GE(row, 0);
        win->controllerList->select(row);
        win->selectController();
    }
    std::string currentPrefix() const { return win->context().currentAxisPrefix; }
    int shownButtons() const {
        int n = 0;
        for (plat::Button* b : win->axisButtons)
            if (b != nullptr && b->isVisible()) ++n;
        return n;
    }
    // Polls the window's widgets until `pred` holds (answers arrive as posted messages).
    template <class Pred> bool pump(Pred pred) {
        return plat::processEventsUntil(
            [&] {
                win->pollWidgets();
                return pred();
            },
            WaitMs);
    }

    std::unique_ptr<myXNR> net;
    std::unique_ptr<mywindow> win;
    std::unique_ptr<QuietMainParLink> link;
};

} // namespace

TEST_F(MainWindowSelectTest, ControllerListHoldsTheDefinedSlaves) {
    ASSERT_EQ(win->controllerList->count(), 4);
    std::string row;
    win->controllerList->getRow(3, row);
    EXPECT_EQ(row, "3 five");
    EXPECT_EQ(win->context().currentAxis, 0);
    EXPECT_EQ(currentPrefix(), "X"); // a first start shows the first axis
    EXPECT_EQ(win->axisStatusLabel->text, "0:X");
    EXPECT_EQ(win->context().keyTargetAddress, static_cast<int32_t>(Ss1Addr));
    EXPECT_EQ(win->background(), plat::rgb(212, 208, 200)); // slave 0 "servo": the common colour
}

TEST_F(MainWindowSelectTest, AxisButtonsOnlyForTwoToNineAxes) {
    struct Case {
        int slave;
        int axes;
        int buttons;
        int columns;
        const char* firstCaption;
    };
    const Case cases[] = {
        {1, 1, 0, 0, ""},
        {2, 10, 0, 0, ""},
        {0, 2, 2, 2, "X"},
        {3, 5, 5, 3, "B0"}, // the trailing "_" is not shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slave);
        chooseSlave(c.slave);
        EXPECT_EQ(win->context().currentAxis, c.slave);
        EXPECT_EQ(win->context().controllerAxisPrefixCount, c.axes);
        EXPECT_EQ(win->axisList->count(), c.axes);
        EXPECT_EQ(shownButtons(), c.buttons);
        const bool field = c.buttons == 0;
        EXPECT_EQ(win->axisField->page, field ? AllPages : 100);
        if (c.buttons == 0) continue;
        std::set<int> columns;
        for (int k = 0; k < c.buttons; ++k)
            columns.insert(win->axisButtons[k]->rectInParent().left);
        EXPECT_EQ(static_cast<int>(columns.size()), c.columns);
        EXPECT_EQ(win->axisButtons[0]->text(), c.firstCaption);
        const int row = win->axisList->getCurrent();
        for (int k = 0; k < c.buttons; ++k)
            EXPECT_EQ(win->axisButtons[k]->isChecked(), k == row);
        // Each button's lamp watches its axis's "dsbl" state.
        auto* lamp = dynamic_cast<STATELAMPGEN*>(win->axisButtonLampWidgets[1]);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->stateName(), std::string(win->context().controllerAxisPrefixes[1]) + "dsbl");
        EXPECT_TRUE(lamp->resolved());
    }
    // The five buttons of the last case, for review.
    win->layout();
    plat::processEvents();
    const plat::Bitmap shot = win->grab();
    ASSERT_FALSE(shot.isNull());
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/main_window_axis_buttons.png"));
}

TEST_F(MainWindowSelectTest, LastAxisNamePerSlaveAndAGoneNameKeepsTheSelection) {
    chooseSlave(3);
    win->selectAxisRow(3);
    EXPECT_EQ(currentPrefix(), "B3_");
    chooseSlave(0);
    win->selectAxisRow(0);
    EXPECT_EQ(currentPrefix(), "X");
    chooseSlave(3); // its last axis comes back
    EXPECT_EQ(currentPrefix(), "B3_");
    EXPECT_TRUE(win->axisButtons[3]->isChecked());
    EXPECT_FALSE(win->axisButtons[0]->isChecked());

    // Slave 0's remembered name no longer exists: the list keeps its row.
    std::strcpy(win->lastAxisName[0].data(), "GONE");
    win->selectAxisRow(1);
    chooseSlave(0);
    EXPECT_EQ(win->axisList->getCurrent(), 1);
    EXPECT_EQ(currentPrefix(), "Y");
}

TEST_F(MainWindowSelectTest, UnitTablesFromTheControllersAxisType) {
    struct Case {
        const char* name;
        uint32_t rotaryType;
        uint32_t countsPerUnit;
        uint32_t enc360;
        int rows;
        double unitScale;
    };
    const Case cases[] = {
        {"screw, pitch 5, no counts", 2, 0, 0, ScrewUnitCount, 5.0}, // counts 0 taken as 1
        {"linear: 100 per counts", 0, 4, 0, LinearUnitCount, 25.0},
        {"linear: a scale the field shows rounded reads back whole", 0, 3, 0, LinearUnitCount, 100.0 / 3},
        {"rotary: counts from enc_360", 1, 4, 1000, 5, 0.001},
    };
    engine->write32(0, XpitchScrewAddr, selectFloatBits(5.0f));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->write32(0, XrotaryTypeAddr, c.rotaryType);
        engine->write32(0, XcntPerUnitAddr, c.countsPerUnit);
        engine->write32(0, Xenc360Addr, c.enc360);
        chooseSlave(0);
        win->selectAxisRow(0); // a new selection takes the next input at once
        ASSERT_EQ(currentPrefix(), "X");
        ASSERT_TRUE(pump([&] { return win->unitRowCount() == c.rows && win->unitScale == c.unitScale; }))
            << win->unitRowCount() << " rows, scale " << win->unitScale;
        EXPECT_FALSE(win->unitsLocked());
        double shown = 0;
        EXPECT_TRUE(win->resolutionField->readDouble(shown));
        EXPECT_DOUBLE_EQ(shown, c.unitScale);
        EXPECT_EQ(win->unitList->count(), c.rows);
    }
    // The screw table's rotary rows carry the pitch.
    const UnitTable* t = screwUnitTable().data();
    EXPECT_STREQ(t[8].name, "rad");
    EXPECT_NEAR(t[8].factor, 5.0 / (2 * std::numbers::pi), 1e-6);
    EXPECT_NEAR(t[11].factor, 5.0, 1e-6);
}

// A rotary axis re-binds the hidden counts from cntperunit to enc_360. Until
// enc_360's first reply the counts still hold cntperunit's value: another
// input's reply meanwhile must not compute the units from it.
TEST_F(MainWindowSelectTest, RebindCountsWaitForTheNewRowsReply) {
    engine->write32(0, XrotaryTypeAddr, 1);
    engine->write32(0, XcntPerUnitAddr, 4);
    engine->write32(0, Xenc360Addr, 1000);
    chooseSlave(0);
    win->selectAxisRow(0);
    ASSERT_TRUE(win->unitsLocked());
    // The values as the first replies leave them, cntperunit still bound.
    win->rotaryTypeWidget->value = 1;
    win->rotaryTypeWidget->answered = true;
    win->countsWidget->value = 4;
    win->countsWidget->answered = true;
    win->recomputeUnits(); // the type's reply: counts go to enc_360
    win->recomputeUnits(); // the pitch's reply, before enc_360's
    EXPECT_TRUE(win->unitsLocked()) << win->unitRowCount() << " rows, scale " << win->unitScale;
    ASSERT_TRUE(pump([&] { return win->unitRowCount() == 5 && win->unitScale == 0.001; }))
        << win->unitRowCount() << " rows, scale " << win->unitScale;
}

TEST_F(MainWindowSelectTest, UnreadableRotaryTypeLocksTheUnits) {
    chooseSlave(0);
    win->selectAxisRow(0);
    ASSERT_TRUE(win->unitsLocked()); // until the controller's values arrive
    win->rotaryTypeWidget->lastError = 154;
    win->recomputeUnits();
    EXPECT_TRUE(win->unitsLocked());
    EXPECT_EQ(win->resolutionField->getText(), "---");
    EXPECT_EQ(win->unitField->getText(), "---");
    EXPECT_EQ(win->resolutionField->readOnly, 1);
    EXPECT_EQ(win->resolutionField->textColour & 0xFFFFFF, plat::rgb(0, 0, 150));
    EXPECT_EQ(win->resolutionField->background & 0xFFFFFF, plat::rgb(230, 230, 255));

    // An axis without rotaryType unlocks them with the linear table.
    win->selectAxisRow(1);
    EXPECT_FALSE(win->unitsLocked());
    EXPECT_EQ(win->unitRowCount(), LinearUnitCount);
    EXPECT_EQ(win->resolutionField->textColour & 0xFFFFFF, plat::rgb(0, 0, 0));
}

// Each main window keeps its own axis: a second window on the same network
// stays on its controller and prefixes while the first switches, and each
// one's editor compiles for its own window's axis.
TEST_F(MainWindowSelectTest, TwoWindowsKeepTheirOwnAxis) {
    mywindow second(net.get(), &table);
    ASSERT_TRUE(second.Create("kestramain", "second", plat::WsOverlappedWindow, {40, 40, 1025, 820}));
    second.fillControllerList();
    chooseSlave(3);
    EXPECT_EQ(win->context().currentAxis, 3);
    EXPECT_EQ(win->context().controllerAxisPrefixCount, 5);
    EXPECT_STREQ(win->context().currentAxisPrefix, "B0_");
    EXPECT_EQ(second.context().currentAxis, 0);
    EXPECT_EQ(second.context().controllerAxisPrefixCount, 2);
    EXPECT_STREQ(second.context().currentAxisPrefix, "X");
    EXPECT_EQ(second.axisStatusLabel->text, "0:X");
    ASSERT_NE(win->editor, nullptr);
    ASSERT_NE(second.editor, nullptr);
    EXPECT_EQ(win->editor->context().compile.prefix(), "B0_");
    EXPECT_EQ(second.editor->context().compile.prefix(), "X");
}

TEST_F(MainWindowSelectTest, AltDigitSelectsDefinedSlavesOnly) {
    struct Step {
        int key;
        int want;
    };
    const Step steps[] = {{3, 3}, {7, 3}, {3, 3}, {1, 1}, {0, 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        win->selectSlaveByKey(s.key);
        EXPECT_EQ(win->context().currentAxis, s.want);
        std::string row;
        win->controllerList->getRow(win->controllerList->getCurrent(), row);
        EXPECT_EQ(row, std::to_string(s.want) + " " + specs.at(s.want).name);
    }
    // Without aspi_bit the commutation window's jump goes back to slave 0.
    win->selectSlaveByKey(3);
    win->jumpToAspiSlave();
    EXPECT_EQ(win->context().currentAxis, 0);
}

TEST_F(MainWindowSelectTest, ReloadAppliesTheNameListFilter) {
    xnrfix::writeLines(root + "servo/servo.flt", {"Xp_i_g", "Yp_i_g", "XrotaryType"}, false);
    win->reloadDatabase();
    EXPECT_EQ(win->nameListMarker->page, AllPages);
    int length = 0, kind = 0;
    EXPECT_EQ(net->lookupVar("XrotaryType", 0, length, kind), static_cast<int32_t>(XrotaryTypeAddr));
    EXPECT_EQ(net->lookupVar("Xvel_max", 0, length, kind), NoAddress); // filtered out
    EXPECT_FALSE(win->reloadFlag);

    // A name the database lacks: the filter fails and the marker stays.
    xnrfix::writeLines(root + "servo/servo.flt", {"nosuchname"}, false);
    win->reloadDatabase();
    EXPECT_EQ(win->nameListMarker->page, AllPages);
    EXPECT_EQ(net->lookupVar("Xvel_max", 0, length, kind), static_cast<int32_t>(XvelMaxAddr));

    std::remove((root + "servo/servo.flt").c_str());
    win->reloadDatabase();
    EXPECT_NE(win->nameListMarker->page, AllPages);
}

TEST_F(MainWindowSelectTest, LinearUnitLabel) {
    chooseSlave(0);
    win->selectAxisRow(1); // Y: no rotaryType, the linear table
    ASSERT_EQ(win->unitRowCount(), LinearUnitCount);
    win->unitList->select(3); // "mm"
    win->applyUnit(true, true);
    EXPECT_EQ(win->unitIndex, 3);
    EXPECT_EQ(win->unitLabel->text, "mm/cnt");
    EXPECT_EQ(win->unitLabel->textColour & 0xFFFFFF, plat::rgb(0, 100, 0));
    win->unitList->select(0);
    win->applyUnit(true, true);
    EXPECT_EQ(win->unitLabel->textColour & 0xFFFFFF, plat::rgb(150, 150, 150));
}

TEST_F(MainWindowSelectTest, WidgetsFollowTheAxis) {
    engine->write32(0, XvelMaxAddr, 1234);
    engine->write32(0, YvelMaxAddr, 5678);
    auto* par = new PAR(win.get(), nullptr, RowVelMax, 600, 300, 0, 100, 0, 0, 0xFFFFFF, 6, 1, ParWithLabel,
                        nullptr, &table);
    ASSERT_TRUE(win->registerWidget(par));
    chooseSlave(0);
    win->selectAxisRow(0);
    EXPECT_EQ(par->fullName(), "Xvel_max");
    ASSERT_TRUE(pump([&] { return par->field(0)->getText() == "1234"; }));
    win->selectAxisRow(1);
    EXPECT_EQ(par->address, static_cast<int32_t>(YvelMaxAddr));
    ASSERT_TRUE(pump([&] { return par->field(0)->getText() == "5678"; }));
}

// The point-to-point group's travel slider as the window builds it: the
// software limits bound it (padded by 2 %), the start and end positions are
// its selected span and the thumb stands at the polled target, all following
// the controller's values. The position multiplier divides only the encoder
// position, not the target.
TEST_F(MainWindowSelectTest, TravelSliderBetweenTheSoftwareLimits) {
    chooseSlave(0);
    win->selectAxisRow(0);
    auto* travel = dynamic_cast<TRAVEL*>(win->travelSlider);
    ASSERT_NE(travel, nullptr);
    ASSERT_NE(travel->rangeSlider(), nullptr);
    engine->write32(0, XrefPosKAddr, 4);
    // The radio button chooses what the slider shows; the encoder position
    // (checked at the start) is shown divided by the position multiplier.
    struct Case {
        const char* name;
        unsigned source; // 0 enc_pos, 1 ref_pos
        int32_t sw1, sw2, start, end, value;
        int shown, divisor;
        int paddedLow, paddedHigh;
        plat::Colorref colour;
    };
    const Case cases[] = {
        // Limits and span are shown on the same scale as the position.
        {"enc_pos inside the limits", 0, -2000, 6000, 1000, 4000, 4000, 1000, 4, -540, 1540,
         travel->textColour},
        {"ref_pos outside new limits", 1, 0, 1000, 200, 800, 1500, 1500, 1, -20, 1020, TravelOutsideColour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.source != 0) win->sendMessage(plat::WmCommand, mywindow::CmdPanelTravelShow + c.source, 0);
        ASSERT_TRUE(win->travelRadios[c.source]->isChecked());
        const std::pair<uint32_t, int32_t> values[] = {{Xsw1PosAddr, c.sw1},
                                                       {Xsw2PosAddr, c.sw2},
                                                       {XstartPosAddr, c.start},
                                                       {XendPosAddr, c.end},
                                                       {XtrgAddr, 7},
                                                       {XencPosAddr, c.source == 0 ? c.value : 9},
                                                       {XrefPosAddr, c.source == 1 ? c.value : 9}};
        for (const auto& [address, v] : values)
            engine->write32(0, address, static_cast<uint32_t>(v));
        int selLow = 0, selHigh = 0;
        ASSERT_TRUE(pump([&] {
            travel->rangeSlider()->getSelRange(selLow, selHigh);
            return travel->slider()->getPos() == c.shown && travel->rangeLow() == c.sw1 / c.divisor &&
                   travel->rangeHigh() == c.sw2 / c.divisor && selLow == c.start / c.divisor &&
                   selHigh == c.end / c.divisor;
        })) << travel->valueText()
            << " at " << travel->slider()->getPos() << " [" << travel->rangeLow() << ", "
            << travel->rangeHigh() << "] span " << selLow << ".." << selHigh;
        const objCSliderCtrl* s = travel->slider();
        EXPECT_EQ(s->getRangeMin(), c.paddedLow);
        EXPECT_EQ(s->getRangeMax(), c.paddedHigh);
        EXPECT_EQ(travel->divisor(), c.divisor);
        EXPECT_EQ(travel->valueColour(), c.colour);
        // The limit lines stand at the software limits, the handles between them.
        const myCSliderCtrl* r = travel->rangeSlider();
        EXPECT_LT(r->limitPixelLow(), r->handle(0)->x());
        EXPECT_LT(r->handle(0)->x(), r->handle(1)->x());
        EXPECT_LT(r->handle(1)->x(), r->limitPixelHigh());
        EXPECT_GT(r->limitPixelLow(), r->pixelMin());
        EXPECT_LT(r->limitPixelHigh(), r->pixelMax());
    }
}

TEST_F(MainWindowSelectTest, ReloadTakesTheColourOfSlaveZerosFamily) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "Pelorn_KA");
    fs::copy_file(root + "servo/servo.vrs", root + "Pelorn_KA/Pelorn_KA.vrs");
    fs::copy_file(root + "servo/servo.stt", root + "Pelorn_KA/Pelorn_KA.stt");
    xnrfix::writeLines(root + "system.xnr", {"Pelorn_KA 0", "one 1"}, false);
    win->selectSlaveByKey(1);
    ASSERT_EQ(currentPrefix(), "Q");
    win->reloadDatabase();
    EXPECT_EQ(win->background(), plat::rgb(202, 218, 200)); // the name is compared without case
    EXPECT_EQ(win->controllerList->count(), 2);
    EXPECT_EQ(win->context().currentAxis, 1); // the remembered row is selected again
    EXPECT_EQ(currentPrefix(), "Q");
    EXPECT_EQ(win->lastAxisErrorCode, 134217728);
}
