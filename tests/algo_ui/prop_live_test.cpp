// The property windows' live widgets against the simulated controller: the
// variables of the parameters, outputs and shown inputs join the main
// window's registry and show their values, "?" asks the main window for the
// block type's help, the type letters follow the database (else the
// declarations), a widget's menu changes its display, and closing the window
// takes its widgets out of the registry.
#include <QtTest/QTest>

#include <bit>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/line_c.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/prop_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/menu.h"
#include "prop_sim_editor.h"
#include "tests/mainwin_ui/widget_fixture.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/text_button.h"

namespace {

// The main window keeps the help requests it gets.
class PropLiveMain : public mwtest::TestParWindow {
  public:
    using TestParWindow::TestParWindow;
    // Notes the block type that message 19664 carries in wParam, then hands every message on, so
    // the window otherwise behaves like its base.
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == 19664) helpTypes.push_back(static_cast<int>(wParam));
        return TestParWindow::windowProc(msg, wParam, lParam);
    }
    // In order of arrival, one entry per request, so comparing the whole list also catches a
    // request sent twice.
    std::vector<int> helpTypes;
};

// Puts an editor under the main window that the base fixture connects to the simulated controller.
// Values arrive by polling, so a test pumps until a condition holds instead of reading at once;
// add and open supply the blocks and their windows.
class PropLive : public mwtest::ParWindowFixture<PropLiveMain> {
  protected:
    PropLive() : ParWindowFixture("main", 200) {}
    void SetUp() override {
        ParWindowFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before gui is used.
        if (HasFatalFailure()) return;
        // The editor's names take the axis prefix of the main window's table.
        editor = makePropSimEditor(gui.get());
        ASSERT_NE(editor, nullptr);
    }
    // The chooser goes first, since a test's chooser may refer to that test's local variables,
    // which are gone by now. The editor was made for the main window and so is destroyed before
    // the base takes that down.
    void TearDown() override {
        plat::setPopupMenuChooser(nullptr);
        editor.reset();
        ParWindowFixture::TearDown();
    }
    // Uses EXPECT_TRUE because the ASSERT macros need a function returning void. The pointer is
    // taken before the editor becomes the owner.
    VOBJEL* add(int type, int x, int y) {
        std::unique_ptr<VOBJEL> e = createElement(type, &editor->diagram(), x, y);
        VOBJEL* raw = e.get();
        EXPECT_TRUE(editor->appendElement(std::move(e)));
        return raw;
    }
    PROP* open(VOBJEL* e) {
        e->OpenProperties(PropertyWindowClass);
        plat::processEvents();
        return static_cast<PROP*>(e->propertyWindow());
    }
    // An absent widget or field gives an empty text, so the function can be polled in a pump
    // condition and printed in a failure message without a check for null.
    static std::string valueText(PAR* w) {
        TextButton* f = w != nullptr ? w->field(0) : nullptr;
        return f != nullptr ? f->getText() : std::string();
    }
    std::unique_ptr<BaseSimuWin> editor;
};

} // namespace

// The gain's window stays open through most scopes, and the widget counts build on each other:
// before, then before + made, one more while the input is shown, and before again after closing.
TEST_F(PropLive, WidgetsShowValuesLettersMenuInputsAndLeaveOnClose) {
    // The memory is written as raw 32-bit words, so the float goes in as its bit pattern,
    // 0x3FC00000 for 1.5, while the integer 1200 goes in as it is.
    engine->write32(0, mwtest::XaccAddr, std::bit_cast<uint32_t>(1.5f));
    engine->write32(0, mwtest::XvelMaxAddr, 1200);
    // A gain whose parameter is the controller's "Xacc" and whose output is
    // "Xvel_max"; its input fed by a variable box.
    VOBJEL* gain = add(TypeGainP1, 300, 200);
    ASSERT_NE(gain, nullptr);
    gain->setParamName(0, "acc");
    gain->setOutputName(0, "vel_max");
    auto* box = static_cast<VVAR*>(add(TypeVar, 100, 200));
    ASSERT_NE(box, nullptr);
    editor->diagram().pool().setName(box->slot, "en");
    box->SyncFromControls();
    auto wire = std::make_unique<LineC>(&editor->diagram(), 0, 0);
    // Terminal positions are relative to their block, so the block's corner is added. Both ends
    // lie 2 pixels inside the terminals, from the box's output to the gain's input.
    wire->setPoints({box->rect.left + box->outputs[0].x + 2, box->rect.top + box->outputs[0].y + 2},
                    {gain->rect.left + gain->inputs[0].x + 2, gain->rect.top + gain->inputs[0].y + 2});
    ASSERT_TRUE(editor->appendElement(std::move(wire)));
    editor->diagram().diagramChanged(false, 0);
    // The link is what the rest depends on: without it the input has no variable to show. The
    // edges are printed in case the two blocks lie wrongly.
    ASSERT_NE(gain->inputs[0].link, nullptr) << box->rect.right << " " << gain->rect.left;
    std::string fed;
    // The name the input resolves to is kept, to compare with the widget that Show inputs makes
    // later.
    ResolveInputName(gain, 0, fed, nullptr);
    ASSERT_FALSE(fed.empty());

    // Taken before the window opens, so that the main window's other widgets drop out of the
    // comparisons.
    const int before = gui->widgetCount();
    PROP* w = open(gain);
    ASSERT_NE(w, nullptr);
    const int made = w->liveWidgetCount();
    // One widget per parameter and output. The input has none yet, as inputs are not shown at
    // first.
    EXPECT_EQ(made, gain->paramCount + gain->outputCount);
    EXPECT_EQ(gui->widgetCount(), before + made);
    {
        SCOPED_TRACE("values from the controller; letters from the database");
        // Waits for the polling to bring both values. The float shows as "1.50000" and the integer
        // without decimals, so the texts also show that each was read with its own type.
        ASSERT_TRUE(pump([&] {
            return valueText(w->paramWidget(0)) == "1.50000" && valueText(w->outputWidget(0)) == "1200";
        })) << valueText(w->paramWidget(0))
            << " / " << valueText(w->outputWidget(0)) << " " << w->paramWidget(0)->lookedUpName()
            << w->paramWidget(0)->resolved();
        EXPECT_EQ(w->paramLetter(0), 'f');
        EXPECT_EQ(w->outputLetter(0), w->outputWidget(0)->typeLetterText()[0]);
        // Two blanks would also be equal, so the letter must not be blank either.
        EXPECT_NE(w->outputLetter(0), ' ');
    }
    {
        SCOPED_TRACE("\"?\": the main window opens the help of the block type");
        w->openHelp();
        plat::processEvents();
        EXPECT_EQ(gui->helpTypes, std::vector<int>{TypeGainP1});
    }
    {
        SCOPED_TRACE("an unknown name: no value, the declared letter");
        // With a name the database does not know, the letter falls back to the one declared by the
        // parameter's type and segment. The known name is put back afterwards.
        w->paramWidget(0)->setVariableName("no_such_var");
        w->refreshTypeMarks();
        EXPECT_FALSE(w->paramWidget(0)->resolved());
        EXPECT_EQ(w->paramLetter(0), propDeclaredLetter(gain->ParamType(0), gain->ParamSegment(0)));
        w->paramWidget(0)->setVariableName("acc");
    }
    {
        SCOPED_TRACE("the widget's menu: hexadecimal display");
        unsigned offered = 0;
        // Answers in place of the user: it notes how many items the menu offers and returns the
        // command of the one chosen.
        plat::setPopupMenuChooser([&](const plat::Menu& m, plat::Point) {
            offered = static_cast<unsigned>(m.itemCount());
            return 17928u; // "Hex"
        });
        TextButton* f = w->outputWidget(0)->field(0);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(w->rightClick(f->left + 4, f->top + 4));
        plat::processEvents();
        EXPECT_GT(offered, 0u);
        EXPECT_TRUE(pump([&] { return w->outputWidget(0)->displayFormat == FormatHex; }));
        EXPECT_FALSE(w->rightClick(2, 200)); // nothing there
    }
    {
        SCOPED_TRACE("Show inputs: the input's variable joins the registry");
        ASSERT_NE(w->showInputsBox(), nullptr);
        w->setShowInputs(true);
        ASSERT_EQ(w->inputWidgetCount(), 1);
        EXPECT_EQ(w->inputWidget(0)->variableName(), fed);
        EXPECT_EQ(w->liveWidgetCount(), made + 1);
        EXPECT_EQ(gui->widgetCount(), before + made + 1);
        // Hiding the inputs has to take their widget out of the registry at once, without the
        // window being closed.
        w->setShowInputs(false);
        EXPECT_EQ(w->inputWidgetCount(), 0);
        EXPECT_EQ(gui->widgetCount(), before + made);
    }
    {
        SCOPED_TRACE("closing takes the widgets out of the registry");
        // Closing ends the window, so w is not used after this; only the element and the main
        // window are asked.
        w->sendMessage(plat::WmClose, 0, 0);
        plat::processEvents();
        EXPECT_EQ(gain->propertyWindow(), nullptr);
        EXPECT_EQ(gui->widgetCount(), before);
        // Polling goes on without the closed window's widgets.
        EXPECT_TRUE(pump([] { return true; }));
    }
    {
        SCOPED_TRACE("the variable window's menu changes the box's kind");
        PROP* vw = open(box);
        ASSERT_NE(vw, nullptr);
        ASSERT_NE(vw->outputWidget(0), nullptr);
        // Bits 3, 4 and 31 are clear in this mask and all the others are set.
        EXPECT_EQ(vw->menuFlags, 0x7FFFFFE7);
        plat::setPopupMenuChooser(
            [](const plat::Menu&, plat::Point) { return 17924u; }); // "General variable"
        // The click lands on the name field this time, not on a value field as for the gain.
        TextButton* n = vw->outputWidget(0)->nameField();
        EXPECT_TRUE(vw->rightClick(n->left + 4, n->top + 4));
        plat::processEvents();
        EXPECT_EQ(box->kind, KindGeneral);
    }
}
