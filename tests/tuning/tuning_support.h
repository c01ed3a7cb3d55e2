/*
 * Supplies an axis database, a variable table bound to axis X and a window, and a host that stands
 * in for the loop-constructor window. The fixture builds on the network fixture: after the base
 * SetUp it starts the toolkit, makes the window and then ties the table to the network, its owner
 * and the axis. The recording host does not depend on the fixture. A test sets the host's public
 * fields as the answers a model will read, lets the model call it, and then checks the recorded
 * lines, counters and curves.
 */
#pragma once
// Shared pieces of the tuning tests: an axis database with the loop
// parameters behind the simulated network, a plain tool window for the
// parameter fields, and a loop-constructor host that records what it is told.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mainwin/axis_var_table.h"
#include "tests/mainwin/mainwin_support.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/loop_construct_model.h"
#include "tuning/ui/loop_host.h"

namespace tuningtest {

// Axis X has vpg (float), vig, ppg, CG, vil (not v_i_l) and sg_idle; axis Y
// only vpg.
constexpr uint32_t XvpgAddr = 0x20002500;
constexpr uint32_t XvigAddr = 0x2504;
constexpr uint32_t XppgAddr = 0x2508;
constexpr uint32_t XcgAddr = 0x2510;
constexpr uint32_t XvilAddr = 0x2514;
constexpr uint32_t XsgIdleAddr = 0x2518;
constexpr uint32_t YvpgAddr = 0x20002600;

// Writes system.xnr with the single axis X, and that axis's variable file, below the given folder.
// Yvpg is listed in X's file too, since there is no file for a Y axis. The returned root ends in a
// slash, so file names can be appended directly, and the space in it makes the tests use a path
// with a space.
inline std::string writeTuningDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/tuning db/";
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog"}, false);
    xnrfix::writeLines(root + "X/X.vrs",
                       xnrfix::sortedLines({
                           varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                           varLine("status", 0x2400, 4, 2),
                           varLine("Xvpg", XvpgAddr, 4, 1),
                           varLine("Xvig", XvigAddr, 4, 1),
                           varLine("Xppg", XppgAddr, 4, 1),
                           varLine("XCG", XcgAddr, 4, 1),
                           varLine("Xvil", XvilAddr, 4, 1),
                           varLine("Xsg_idle", XsgIdleAddr, 4, 1),
                           varLine("Yvpg", YvpgAddr, 4, 1),
                       }),
                       false);
    return root;
}

// Creation is kept out of the constructor: a fixture member is constructed before SetUp runs,
// while the window is to be made after initToolkit.
class TuningWnd : public baseWnd {
  public:
    TuningWnd() : baseWnd(0xC8D0D4) {}
    bool make() {
        plat::CreateParams p;
        p.title = "tuning";
        p.rect = {40, 40, 640, 520};
        return create(p);
    }
};

// The network, the axis table bound to axis X, and a window for the fields.
class TuningNetFixture : public mwtest::SimNetFixture {
  protected:
    // Puts the tuning database in place of the base fixture's own.
    std::string writeDb(const std::string& parent) override { return writeTuningDb(parent); }
    void SetUp() override {
        mwtest::SimNetFixture::SetUp();
        // A fatal failure inside the base SetUp merely returns from that function, so it has to be
        // asked for here; going on could use a network that was never made.
        if (HasFatalFailure()) return;
        initToolkit();
        ASSERT_TRUE(wnd.make());
        table.setNetwork(net.get());
        table.setOwner(&owner);
        table.bindAxis(0, "X");
    }
    void TearDown() override {
        // The table is a member and lives on after TearDown, so it lets go of the network before
        // the base class tears down.
        table.setNetwork(nullptr);
        mwtest::SimNetFixture::TearDown();
    }
    // The bit pattern of a float as a 32-bit variable holds it: 1.0f gives 0x3F800000. Copying the
    // bytes avoids the undefined behaviour of a pointer cast.
    static uint32_t floatWord(float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    }
    // The inverse of floatWord.
    static float wordFloat(uint32_t u) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }

    // Members are destroyed in reverse order, so the window and the table go before the owner the
    // table was given and before the settings environment.
    uitest::SettingsEnv env;
    mwtest::RecordingOwner owner;
    AxisVarTable table;
    TuningWnd wnd;
};

// The element number passed along with the name is dropped; the caller gets the row alone.
inline int rowOf(const char* name) {
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}

struct MessageLine {
    std::string text;
    plat::Colorref colour;
};

// A loop-constructor window as the model sees it.
class RecordingLoopHost : public LoopHost {
  public:
    // All LoopMaxSlots slots exist from the start, so a model may index curves() beyond the
    // current curve count.
    RecordingLoopHost() : slots(LoopMaxSlots) {
        styleFixedSlots(slots);
        plotTypes.fill(false);
        plants.fill(false);
    }
    void printMessage(const std::string& text, plat::Colorref colour) override {
        lines.push_back({text, colour});
    }
    std::vector<BodeCurve>& curves() override { return slots; }
    int curveCount() const override { return count; }
    void setCurveCount(int n) override { count = n; }
    double viewFmin() const override { return fmin; }
    double viewFmax() const override { return fmax; }
    double viewStep() const override { return step; }
    void selectCurve(int slot) override { selected = slot; }
    // Notes the slot and has the model recalculate, if a test has set one. The view range itself
    // stays as the test left it.
    void setFreqRangeFromCurve(int slot) override {
        rangeFits.push_back(slot);
        if (model != nullptr) model->calcAllBodes();
    }
    void redrawView() override { ++redraws; }
    // f0 is written in either case; the result is true for a positive crossing, so the default of
    // 0 stands for no crossing.
    bool slopeGuideCrossing(double& f0) override {
        f0 = slopeCrossing;
        return slopeCrossing > 0;
    }
    // The kind is not range-checked and must lie in 0 to LoopKindCount - 1.
    bool plotTypeChecked(int kind) const override { return plotTypes[kind]; }
    void setPlotTypeChecked(int kind, bool checked) override { plotTypes[kind] = checked; }
    // The plant is not range-checked either, so the -1 that selectedPlant returns at first must
    // not be passed on to here.
    bool plantChecked(int plant) const override { return plants[plant]; }
    void setPlantChecked(int plant, bool checked) override { plants[plant] = checked; }
    int selectedPlant() const override { return plant; }
    bool velFbHalf() const override { return half; }
    bool vpgToolChecked() const override { return vpgTool; }
    void rebuildPlantList() override { ++rebuilds; }
    void showMessageWindow() override { ++messageWindowShown; }
    // Keeps the latest call alone; earlier texts are overwritten.
    void showMargins(const std::array<LoopMarginTexts, 2>& texts, const std::string& label,
                     plat::Colorref colour) override {
        margins = texts;
        plantLabel = label;
        marginColour = colour;
    }
    void refreshMenus() override { ++menuRefreshes; }
    double slaveSampleRate() override { return fs; }
    std::string axisPrefix() const override { return prefix; }
    AxisVarTable* axisTable() const override { return table; }

    // The lines of a colour.
    std::vector<std::string> linesIn(plat::Colorref colour) const {
        // Copies in the order of printing, so a test can compare the whole list.
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.colour == colour) out.push_back(l.text);
        return out;
    }

    std::vector<BodeCurve> slots;
    int count = LoopFixedSlots;
    // Answers given to the model; a test may change them between calls.
    double fmin = 1.0, fmax = 2000.0, step = 0.1, fs = 8000.0;
    double slopeCrossing = 0;
    std::array<bool, LoopKindCount> plotTypes{};
    std::array<bool, LoopMaxPlants> plants{};
    int plant = -1;
    bool half = false, vpgTool = false;
    std::string prefix = "X";
    // Neither the table nor the model is owned by the host, and both stay null until a test sets
    // them.
    AxisVarTable* table = nullptr;
    LoopConstructModel* model = nullptr;

    std::vector<MessageLine> lines;
    std::vector<int> rangeFits;
    std::array<LoopMarginTexts, 2> margins{};
    std::string plantLabel;
    plat::Colorref marginColour = 0;
    // The -1 tells a test that no curve has been selected yet; the others count calls from 0.
    int selected = -1, redraws = 0, rebuilds = 0, messageWindowShown = 0, menuRefreshes = 0;
};

} // namespace tuningtest
