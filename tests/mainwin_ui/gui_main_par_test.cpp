// The parameter window's user units (scales, colours and precision of each
// unit kind, the resolution conversion on a unit change, the multiplier), the
// reapply-unit message of a widget and the display commands of its menu.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mainwin/ui/gui_main_par.h"
#include "mainwin/var_name_tables.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// Rows of the name table with each unit kind.
constexpr int RowKind1 = 0;  // vel_max
constexpr int RowKind2 = 4;  // sw1_pos
constexpr int RowKind3 = 11; // max_err
constexpr int RowKind4 = 444;
constexpr int RowNoUnit = 6;
// Probes start with this precision, which differs from the -1, 6 and 8 that the scaled kinds set.
// A row without a unit must still have it after applyUnitChoice.
constexpr int8_t KeptPrecision = 3;

// Stands in for a real widget. It records setVariableKind calls instead of rebinding, and its
// onMouse claims a click just at the one point a test sets. The default of (-1, -1) matches
// neither of the points the tests click.
class Probe : public XNROBJ {
  public:
    explicit Probe(int row) : XNROBJ(nullptr, row, 0, 0, 1) { precision = KeptPrecision; }
    void setVariableKind(int kind, int rebind) override { kinds.push_back({kind, rebind}); }
    int onMouse(int x, int y, uintptr_t, uintptr_t) override {
        ++clicks;
        return x == hitX && y == hitY ? 1 : 0;
    }
    int hitX = -1, hitY = -1, clicks = 0;
    std::vector<std::pair<int, int>> kinds;
};

class GuiMainParTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit();
        window = std::make_unique<GuiMainPar>(nullptr, nullptr, plat::Colorref{0xC0C0C0});
        // The order here fixes the registry indices the tests pass to at(): kinds 1 to 4 become 0
        // to 3, the row without a unit becomes 4, and the multiplier follows at 5.
        for (int row : {RowKind1, RowKind2, RowKind3, RowKind4, RowNoUnit})
            add(row);
        multiplier = add(RowNoUnit);
    }
    Probe* add(int row) {
        auto* w = new Probe(row);
        EXPECT_TRUE(window->registerWidget(w));
        return w;
    }
    // The index is the registry position, not the row number. The downcast holds because the
    // fixture registers nothing but Probe objects.
    Probe* at(int k) { return static_cast<Probe*>(window->widget(k)); }

    std::unique_ptr<GuiMainPar> window;
    Probe* multiplier = nullptr;
};

} // namespace

TEST_F(GuiMainParTest, UnitScalesColoursAndPrecisionByKind) {
    multiplier->address = 0x2100; // bound
    multiplier->value = 4;        // the axis's position multiplier
    // The multiplier is handed over by its registry tag, so the widget has to be registered first.
    window->setMultiplierWidget(multiplier->tag);
    window->applyUnitChoice(false, 3 /* mm */, 1000.0, nullptr);
    struct Case {
        int k;
        double scale;
        uint32_t colour;
        int precision;
    };
    // With a base scale of 1000 and a multiplier of 4, kinds 1 and 2 take 1000 unchanged, kind 3
    // gets 1000 / 4 = 250, and kind 4 gets half of that, 125. The row without a unit stays at 1
    // and keeps its precision.
    const Case cases[] = {
        {0, 1000, UnitColourScaled, -1},       {1, 1000, UnitColourScaled, 6},
        {2, 250, UnitColourMultKind3, 8},      {3, 125, UnitColourMultKind4, 8},
        {4, 1, UnitColourNone, KeptPrecision},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_DOUBLE_EQ(at(c.k)->scale, c.scale);
        EXPECT_EQ(at(c.k)->textColour, c.colour);
        EXPECT_EQ(at(c.k)->precision, c.precision);
    }
    // Scaling switched off: the widget asks for the unit again and gets none.
    at(0)->unitScaling = 0;
    window->windowProc(MsgReapplyUnit, RowKind1, 0);
    EXPECT_DOUBLE_EQ(at(0)->scale, 1.0);
    EXPECT_EQ(at(0)->textColour, UnitColourNone);
    EXPECT_DOUBLE_EQ(at(1)->scale, 1000); // only the asking widget

    // A new multiplier rescales kind 3 on the next 50 ms tick.
    multiplier->value = 2;
    // The tick is called directly, without a new applyUnitChoice, so the new scale of 1000 / 2 =
    // 500 can come just from the changed multiplier value.
    window->onSlowTick();
    EXPECT_DOUBLE_EQ(at(2)->scale, 500);
    EXPECT_EQ(at(2)->textColour, UnitColourMultKind3);
}

TEST_F(GuiMainParTest, UnitChangeConvertsTheResolution) {
    struct Step {
        const char* name;
        bool changed;
        int unit;
        double typed;
        double want;
        bool converted;
        int editable;
    };
    // The steps run on one window, and each conversion starts from the unit the previous step
    // left, so their order matters. From mm to um, 0.5 * 1000 gives 500; from um to inch, 254 /
    // 25400 gives 0.01. The typed value is in the old unit and the wanted one in the new.
    const Step steps[] = {
        {"count to mm: the typed value holds", true, 3, 0.5, 0.5, false, 1},
        {"mm to um: 0.5 becomes 500", true, 2, 0.5, 500, true, 1},
        {"um to inch", true, 6, 254, 0.01, true, 1},
        {"not changed: read from the field", false, 6, 7, 7, false, 1},
        {"count: no scaling", true, 0, 7, 7, false, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const UnitChoiceResult r = window->applyUnitChoice(s.changed, s.unit, s.typed, nullptr);
        EXPECT_NEAR(r.resolution, s.want, 1e-9);
        EXPECT_EQ(r.resolutionConverted, s.converted);
        EXPECT_EQ(r.resolutionEditable, s.editable);
    }
    // The last step chose counts, which must also take back the scale and colour that the earlier
    // units had set.
    EXPECT_DOUBLE_EQ(window->unitScales().kind12, 1.0);
    EXPECT_EQ(window->unitScales().colour4, UnitColourNone);
    EXPECT_DOUBLE_EQ(at(0)->scale, 1.0);
}

TEST_F(GuiMainParTest, MenuDisplayCommandsActOnThePopupWidget) {
    at(1)->hitX = 30;
    at(1)->hitY = 40;
    at(3)->hitX = 30; // behind widget 1: never asked
    at(3)->hitY = 40;
    EXPECT_EQ(window->showWidgetMenu(1, 1), -1);
    EXPECT_EQ(window->popupWidget(), -1);
    // The miss above may already have asked this widget, so its counter restarts before the click
    // that is judged.
    at(3)->clicks = 0;
    // The mouse position is packed with x in the low word and y in the high word: 30 + 40 * 65536
    // = 2621470.
    window->windowProc(plat::WmRButtonDown, 0, 30 | 40 << 16);
    EXPECT_EQ(window->popupWidget(), 1);
    EXPECT_EQ(at(3)->clicks, 0);
    struct Case {
        unsigned command;
        int format;
    };
    // The cases build on each other: "Cancel" must leave the unsigned format that the case before
    // it set.
    const Case cases[] = {{CmdWidgetDisplayFirst + 4, FormatHex},
                          {CmdWidgetDisplayFirst + 5, FormatUnsigned},
                          {CmdWidgetDisplayFirst + 9, FormatUnsigned}, // "Cancel": nothing
                          {CmdWidgetDisplayFirst + 3, FormatSigned}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        window->windowProc(plat::WmCommand, c.command, 0);
        EXPECT_EQ(at(1)->displayFormat, c.format);
    }
    window->windowProc(plat::WmCommand, CmdWidgetDisplayFirst + 1, 0);
    // Comparing the whole list shows that this command made one call and that the display commands
    // before it made none.
    EXPECT_EQ(at(1)->kinds, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(at(0)->displayFormat, FormatSigned); // the others untouched
}

namespace {

// A window that shows its text lines: both forms of the call reach it.
class LineWindow : public GuiMainPar {
  public:
    LineWindow() : GuiMainPar(nullptr, nullptr, plat::Colorref{0xC0C0C0}) {}
    // An override hides the inherited overloads of the same name, so the using declaration below
    // brings the other form back into this class.
    void showTextLine(const std::string& text, uint32_t colour) override { lines.push_back({text, colour}); }
    using GuiMainPar::showTextLine;
    std::vector<std::pair<std::string, uint32_t>> lines;
};

TEST(GuiMainParTextLine, BothFormsOfTheCallReachTheWindow) {
    initToolkit();
    LineWindow window;
    // The casts choose which base's declaration is looked up. Virtual dispatch must still bring
    // each call to the one override that records it.
    static_cast<baseWnd&>(window).showTextLine("through the window base", 0x0000FF);
    static_cast<XnrOwnerWindow&>(window).showTextLine("through the owner", 0x00FF00);
    // A null text must arrive as an empty string, since building a std::string from a null pointer
    // is undefined.
    static_cast<baseWnd&>(window).showTextLine(nullptr, 0);
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"through the window base", 0x0000FF}, {"through the owner", 0x00FF00}, {"", 0}};
    EXPECT_EQ(window.lines, want);
}

} // namespace
