// The plot pane and the graph window on offscreen windows: what a click, the
// context menu, the Nyquist buttons and the keys do, the save and load
// choices, the view-mode layout, and screenshots of every view for review.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <filesystem>

#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"
#include "tests/support/temp_dir.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/bode_view.h"
#include "tuning/ui/filter_wnd.h"
#include "tuning/ui/graph_bode.h"
#include "tuning/ui/loop_construct.h"

namespace {

std::string graphShotPath(const std::string& name) {
    const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

// The owner of a pane: records what the pane tells it.
class graphTestOwner : public plat::Window {
  public:
    struct Msg {
        unsigned msg;
        intptr_t wParam;
    };
    ~graphTestOwner() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == GraphCurveClicked || msg == GraphClickStarted || msg == GraphAddDegrees ||
            msg == plat::WmChar || msg == FilterCloseMessage || msg == FilterSendMessage ||
            msg == FilterHelpMessage) {
            got.push_back({msg, static_cast<intptr_t>(wParam)});
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    }
    std::vector<Msg> got;
};

// Four responses with every marker look: filled and hollow, four shapes.
std::vector<BodeCurve> graphTestCurves(int n) {
    std::vector<BodeCurve> c(static_cast<size_t>(n));
    const double natural[4] = {30, 80, 200, 500};
    for (int i = 0; i < n && i < 4; ++i) {
        BodeCurve& k = c[static_cast<size_t>(i)];
        k.fromSecondOrderFilter(1, 1000, 0.1, 0, 0, 0.3 + 0.1 * i, natural[i], 8000);
        k.markerShape = static_cast<uint32_t>(i);
        k.hollowMarkers = static_cast<uint32_t>(i % 2);
        k.colour = std::array<uint32_t, 4>{0x0000C0, 0x00A000, 0xC00000, 0x808000}[static_cast<size_t>(i)];
        k.setName("curve " + std::to_string(i + 1));
    }
    return c;
}

unsigned graphItemFlags(const plat::Menu& m, unsigned id) {
    for (int pos = 0; pos < m.itemCount(); ++pos)
        if (m.itemId(pos) == id) return m.itemFlags(pos);
    return 0xFFFF;
}

plat::Point graphPointPixel(const BodeCurve& c, size_t i, bool second = false) {
    const ONEFREQ& p = c.points[i];
    return second ? plat::Point{p.x2, p.y2} : plat::Point{p.x1, p.y1};
}

class GraphPane : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit();
        plat::CreateParams p;
        p.title = "owner";
        p.rect = {20, 20, 700, 520};
        ASSERT_TRUE(owner.create(p));
        curves = graphTestCurves(4);
        ASSERT_TRUE(pane.make(&owner, {0, 0, 600, 400}, true));
        pane.curves = curves;
        pane.setCurveCount(4);
        pane.setXRange(1, 1000, false);
    }
    void TearDown() override { plat::setPopupMenuChooser(nullptr); }
    void click(plat::Point at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(pane.widget(), button, {}, QPoint(at.x, at.y));
        plat::processEvents();
    }
    // Opens the context menu at `at` and chooses `id` (0 nothing); the menu
    // as it was shown is kept in `shown`.
    void menu(plat::Point at, unsigned id) {
        plat::setPopupMenuChooser([&, id](const plat::Menu& m, plat::Point) {
            shownFlags.clear();
            for (unsigned cmd :
                 {GraphCmdAdd360, GraphCmdAdd180, GraphCmdSub180, GraphCmdFixTip, GraphCmdClearTips})
                shownFlags[cmd] = graphItemFlags(m, cmd);
            shownCount = m.itemCount();
            return id;
        });
        click(at, Qt::RightButton);
    }

    plat::ScriptedPrompt prompt;
    graphTestOwner owner;
    std::vector<BodeCurve> curves;
    GraphBode pane{&owner};
    std::map<unsigned, unsigned> shownFlags;
    int shownCount = 0;
};

} // namespace

TEST_F(GraphPane, ClicksMenuTipsAndZoom) {
    pane.draw(5, 1, 1000);
    // A click on a point of curve 2 starts (13126) and then names it (13125).
    const plat::Point hit = graphPointPixel(curves[1], 10);
    click(hit);
    ASSERT_GE(owner.got.size(), 2u);
    EXPECT_EQ(owner.got[0].msg, GraphClickStarted);
    EXPECT_EQ(owner.got[1].msg, GraphCurveClicked);
    EXPECT_EQ(owner.got[1].wParam, 1);
    EXPECT_EQ(pane.selected, 1);
    EXPECT_EQ(pane.order.front(), 1);

    // With a curve selected "Add 180 deg" is enabled and sends 13127 (180).
    owner.got.clear();
    menu(hit, GraphCmdAdd180);
    EXPECT_EQ(shownFlags[GraphCmdAdd180] & plat::MfGrayed, 0u);
    ASSERT_FALSE(owner.got.empty());
    EXPECT_EQ(owner.got.back().msg, GraphAddDegrees);
    EXPECT_EQ(owner.got.back().wParam, 180);
    // Mode 5: thirteen slopes, a separator, four phase items, separator, two tip items.
    EXPECT_EQ(shownCount, 13 + 1 + 4 + 1 + 2);

    // A click on empty space selects nothing: the degree items are greyed.
    click({5, 395});
    EXPECT_EQ(pane.selected, -1);
    menu({5, 395}, 0);
    EXPECT_NE(shownFlags[GraphCmdAdd180] & plat::MfGrayed, 0u);
    EXPECT_NE(shownFlags[GraphCmdAdd360] & plat::MfGrayed, 0u);

    // Nine tips fixed one after another; then "Make tip visible" is greyed.
    for (int i = 0; i < GraphMaxFixedTips; ++i) {
        SCOPED_TRACE(i);
        pane.sendMessage(plat::WmMouseMove, 0, plat::makeLParam(hit.x, hit.y));
        ASSERT_TRUE(pane.hoverTip() != nullptr && pane.hoverTip()->isVisible());
        EXPECT_GE(pane.hoverTip()->lineCount, 3);
        menu(hit, GraphCmdFixTip);
        EXPECT_EQ(shownFlags[GraphCmdFixTip] & plat::MfGrayed, 0u);
    }
    EXPECT_EQ(pane.fixedTips, 9);
    pane.sendMessage(plat::WmMouseMove, 0, plat::makeLParam(hit.x, hit.y));
    menu(hit, 0);
    EXPECT_NE(shownFlags[GraphCmdFixTip] & plat::MfGrayed, 0u);
    EXPECT_EQ(shownFlags[GraphCmdClearTips] & plat::MfGrayed, 0u);
    // Escape in a fixed tip removes it; "Clear all tips" the rest.
    pane.tips[0]->sendMessage(plat::WmChar, 27, 0);
    plat::processEvents();
    EXPECT_EQ(pane.fixedTips, 8);
    menu(hit, GraphCmdClearTips);
    EXPECT_EQ(pane.fixedTips, 0);

    // The Nyquist plane: drag a small rectangle and zoom until the limit.
    pane.draw(4, 1, 1000);
    EXPECT_EQ(pane.xKind, XKindNyquist);
    int zooms = 0;
    for (int round = 0; round < 6 && prompt.boxes().empty(); ++round) {
        // The top-left corner of the plane holds no curve.
        pane.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(20, 20));
        pane.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(23, 23));
        pane.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(23, 23));
        ASSERT_FALSE(pane.dragRect.empty());
        const double before = pane.map.xMax - pane.map.xMin;
        pane.sendMessage(plat::WmCommand, GraphCmdZoom, 0);
        if (prompt.boxes().empty()) {
            EXPECT_TRUE(pane.zoomed);
            EXPECT_LT(pane.map.xMax - pane.map.xMin, before / 50);
            ++zooms;
        }
    }
    EXPECT_GE(zooms, 1);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, GraphZoomLimitText);
    EXPECT_NE(prompt.boxes()[0].style & plat::MbIconError, 0u);
    // Auto scale leaves the zoom.
    pane.sendMessage(plat::WmCommand, GraphCmdAutoScale, 0);
    EXPECT_FALSE(pane.zoomed);
    EXPECT_DOUBLE_EQ(pane.map.xMax, -pane.map.xMin);
    // Leaving the plane ends the drag state.
    pane.draw(1, 1, 1000);
    EXPECT_TRUE(pane.dragRect.empty());
    EXPECT_EQ(pane.xKind, XKindFrequency);
}

TEST_F(GraphPane, SlopeGuideAndCrossingTip) {
    pane.zeroDbCut = true;
    pane.draw(1, 1, 1000);
    // A click on empty space draws the guide; its crossing tip shows the frequency.
    int point = -1, curve = -1;
    ASSERT_EQ(pane.nearestPoint(590, 5, point, curve), 0);
    click({590, 5});
    EXPECT_TRUE(pane.guideDrawn);
    EXPECT_GT(pane.crossingFrequency, 0);
    ASSERT_TRUE(pane.crossTip != nullptr);
    EXPECT_TRUE(pane.crossTip->isVisible());
    ASSERT_EQ(pane.crossTip->lineCount, 1);
    EXPECT_NE(pane.crossTip->lines[0].text.find(" Hz"), std::string::npos);
    // The slope menu: +20 dB/dec (index 9) at the centre.
    menu({590, 5}, GraphCmdSlope + 9);
    EXPECT_EQ(pane.slopeIndex, 9);
    EXPECT_LT(pane.guide.y2, pane.guide.y1); // rising
    pane.grab().save(graphShotPath("pane_slope_guide"));
}

namespace {

class GraphWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit();
        plat::CreateParams p;
        p.title = "Bode";
        p.style |= plat::WsVisible;
        p.rect = {40, 40, 840, 640};
        ASSERT_TRUE(view.make(p));
        const std::vector<BodeCurve> c = graphTestCurves(4);
        for (size_t i = 0; i < c.size(); ++i)
            view.curves[i] = c[i];
    }
    void TearDown() override { plat::setPopupMenuChooser(nullptr); }

    plat::ScriptedPrompt prompt;
    BodeView view{nullptr, 0xDCDCDC, &aliveFlag, 6};
    int aliveFlag = 1;
    test::TempDir dir;
};

// Records the lines written to the log.
class graphTestLog : public FrsysTextWin {
  public:
    int printIdx(const char* text, int column, int foreground, int background, int newLine,
                 int batch) override {
        lines.emplace_back(text);
        return TextWindow::printIdx(text, column, foreground, background, newLine, batch);
    }
    std::vector<std::string> lines;
};

} // namespace

TEST_F(GraphWindow, ViewsLayoutAndScreenshots) {
    EXPECT_EQ(view.viewMode, 5);
    view.setCurveCount(4);
    view.setFreqRange(1, 1000);
    // "ph+gain" with "2 Win": gain above, phase below.
    EXPECT_TRUE(view.pane2.isVisible());
    EXPECT_EQ(view.pane1.paneMode, 1);
    EXPECT_EQ(view.pane2.paneMode, 3);
    view.grab().save(graphShotPath("graph_ph_gain_2win"));
    const char* names[7] = {"gain", "gain_db", "phase", "phase_deg", "nyquist", "phase_and_gain", "nichols"};
    view.sendMessage(plat::WmCommand, BodeIdSplit, 0);
    EXPECT_FALSE(view.split);
    for (int mode = 0; mode < 7; ++mode) {
        SCOPED_TRACE(mode);
        view.sendMessage(plat::WmCommand, static_cast<plat::WParam>(BodeIdViewMode + mode), 0);
        EXPECT_EQ(view.viewMode, mode);
        EXPECT_EQ(view.pane1.paneMode, mode);
        view.grab().save(graphShotPath(std::string("graph_mode_") + names[mode]));
        if (mode == 4) {
            // Nyquist: a square graph and no unit label.
            EXPECT_EQ(view.pane1.width, view.pane1.height);
            EXPECT_EQ(view.unitLabel->text, "");
            // A zoomed Nyquist plane for review.
            view.pane1.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(150, 150));
            view.pane1.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(300, 260));
            view.pane1.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(300, 260));
            view.pane1.sendMessage(plat::WmCommand, GraphCmdZoom, 0);
            EXPECT_TRUE(view.pane1.zoomed);
            view.grab().save(graphShotPath("graph_nyquist_zoom"));
        }
        if (mode == 6) {
            EXPECT_EQ(view.unitLabel->text, "Degree");
        }
        if (mode == 1) {
            EXPECT_EQ(view.unitLabel->text, "Hertz");
        }
        if (mode == 5) {
            EXPECT_FALSE(view.pane2.isVisible());
        }
    }
    // Hover and fixed tips with the slope guide, shown on the screen.
    view.sendMessage(plat::WmCommand, BodeIdViewMode + 1, 0);
    view.sendMessage(plat::WmCommand, BodeIdZeroDb, 0);
    view.pane1.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(60, 40));
    view.pane1.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(60, 40));
    const plat::Point hit = graphPointPixel(view.curves[2], 12);
    view.pane1.sendMessage(plat::WmMouseMove, 0, plat::makeLParam(hit.x, hit.y));
    plat::setPopupMenuChooser([](const plat::Menu&, plat::Point) { return GraphCmdFixTip; });
    view.pane1.sendMessage(plat::WmRButtonDown, plat::MkRButton, plat::makeLParam(hit.x, hit.y));
    const plat::Point other = graphPointPixel(view.curves[0], 4);
    view.pane1.sendMessage(plat::WmMouseMove, 0, plat::makeLParam(other.x, other.y));
    EXPECT_EQ(view.pane1.fixedTips, 1);
    plat::processEvents();
    const plat::Bitmap screen = plat::grabScreen();
    if (!screen.isNull()) screen.save(graphShotPath("graph_tips_and_guide"));
    view.grab().save(graphShotPath("graph_guide"));

    // The frequency fields correct what they are given.
    view.minField->setText("0");
    view.stepField->setText("0");
    view.applyFreqRange();
    EXPECT_EQ(view.minField->getText(), "0.01");
    EXPECT_EQ(view.stepField->getText(), "0.001");
    view.minField->setText("10");
    view.maxField->setText("5");
    view.applyFreqRange();
    EXPECT_EQ(view.maxField->getText(), "100");
    EXPECT_DOUBLE_EQ(view.pane1.map.xMax, 100);
}

TEST_F(GraphWindow, CurveMessagesFullScreenAndKeys) {
    view.setCurveCount(4);
    view.sendMessage(plat::WmCommand, BodeIdSplit, 0);
    view.sendMessage(plat::WmCommand, BodeIdViewMode + 3, 0);
    // 13125 selects in both panes; 13127 shifts the selected curve.
    view.sendMessage(GraphCurveClicked, 2, 0);
    EXPECT_EQ(view.pane1.selected, 2);
    EXPECT_EQ(view.pane2.selected, 2);
    const double before = view.curves[2].points[5].phaseDeg;
    view.sendMessage(GraphAddDegrees, 180, 0);
    EXPECT_NEAR(view.curves[2].points[5].phaseDeg, before + 180, 1e-9);
    view.sendMessage(GraphAddDegrees, static_cast<plat::WParam>(static_cast<intptr_t>(-360)), 0);
    EXPECT_NEAR(view.curves[2].points[5].phaseDeg, before - 180, 1e-9);

    // "Full scr" takes the pane out of the window; Escape typed in it comes back.
    view.sendMessage(plat::WmCommand, BodeIdFullScreen, 0);
    ASSERT_TRUE(view.pane1.fullScreen);
    EXPECT_EQ(view.pane1.parent(), nullptr);
    EXPECT_TRUE(view.pane1.isTopmost());
    QTest::keyClick(view.pane1.widget(), Qt::Key_Escape);
    plat::processEvents();
    EXPECT_FALSE(view.pane1.fullScreen);
    EXPECT_EQ(view.pane1.parent(), &view);

    // F2 shows every curve again.
    view.curves[1].shown = 0;
    view.curves[3].shown = 0;
    QTest::keyClick(view.widget(), Qt::Key_F2);
    plat::processEvents();
    EXPECT_EQ(view.curves[1].shown, 1u);
    EXPECT_EQ(view.curves[3].shown, 1u);

    // Closing ends the creator's alive flag.
    view.sendMessage(plat::WmClose, 0, 0);
    EXPECT_EQ(aliveFlag, 0);
}

TEST_F(GraphWindow, SaveChoiceAndLoadingFiles) {
    // Two shown curves and none selected: the choice is the user's.
    view.setCurveCount(2);
    EXPECT_EQ(view.saveGraph(false), -101);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, BodeSelectPlotText);
    EXPECT_EQ(prompt.boxes()[0].caption, "No plot is selected");
    prompt.clear();
    // No curve at all.
    view.setCurveCount(0);
    EXPECT_EQ(view.saveGraph(false), -1);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, BodeNoPlotsText);
    EXPECT_EQ(prompt.boxes()[0].caption, "No plots");
    prompt.clear();
    // One shown curve is saved without asking which.
    view.setCurveCount(1);
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.file("g" + std::to_string(i) + ".fgr"));
        view.curves[0] = graphTestCurves(3)[static_cast<size_t>(i)];
        prompt.queuePath(files.back());
        ASSERT_EQ(view.saveGraph(false), 0);
    }
    EXPECT_EQ(prompt.fileRequests().back().defaultExt, "fgr");
    EXPECT_TRUE(prompt.fileRequests().back().save);

    // Three files chosen at once fill three slots after the count.
    graphTestLog log;
    plat::CreateParams lp;
    lp.rect = {0, 0, 300, 200};
    ASSERT_TRUE(log.create(lp));
    prompt.queuePaths({files[0], files[1], dir.file("missing.fgr"), files[2]});
    EXPECT_EQ(view.saveOrLoadGraphs(true, nullptr, true, -1, 1, true, &log), 0);
    EXPECT_EQ(view.pane1.curveCount, 4);
    EXPECT_EQ(view.pane2.curveCount, 4);
    EXPECT_EQ(view.curves[1].sourcePath(), files[0]);
    EXPECT_EQ(view.curves[3].sourcePath(), files[2]);
    const std::vector<std::string> want{"Load: " + files[0], "Load: " + files[1],
                                        "Load: " + dir.file("missing.fgr"), "Fail", "Load: " + files[2]};
    EXPECT_EQ(log.lines, want);
    // Loading stops at the last slot.
    prompt.queuePaths({files[0], files[1], files[2]});
    EXPECT_EQ(view.saveOrLoadGraphs(true, nullptr, true, -1, 1, false, nullptr), 0);
    EXPECT_EQ(view.pane1.curveCount, 6);
}

TEST_F(GraphPane, DragFrameDrawnTwiceRestoresThePane) {
    pane.draw(4, 1, 1000);
    const plat::Bitmap before = pane.backingStore();
    plat::Bitmap copy(before.width(), before.height());
    {
        plat::Dc dc(copy);
        plat::Dc src(before);
        dc.bitBlt(0, 0, before.width(), before.height(), src, 0, 0);
    }
    drawDragFrame(pane, 10, 20, 110, 90);
    int changed = 0;
    for (int x = 10; x <= 110; ++x)
        changed += pane.backingStore().pixel(x, 20) != copy.pixel(x, 20);
    // A dotted line: most pixels inverted, some left.
    EXPECT_GT(changed, 60);
    EXPECT_LT(changed, 101);
    EXPECT_EQ(pane.backingStore().pixel(60, 50), copy.pixel(60, 50)); // the inside is untouched
    drawDragFrame(pane, 10, 20, 110, 90);
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            ASSERT_EQ(pane.backingStore().pixel(x, y), copy.pixel(x, y)) << x << "," << y;
}
