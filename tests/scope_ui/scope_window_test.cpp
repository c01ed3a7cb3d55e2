// The scope window against the simulated network in process: live traces
// on the panes, fixed ranges, the layouts and the settings file with its
// tool states. Screenshots go to the test output directory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/scope_engine.h"
#include "scope/core/scope_settings.h"
#include "scope/rec_win.h"
#include "scope/scope_obj.h"
#include "scope/scope_range_dialog.h"
#include "scope/scope_services.h"
#include "tests/comm/comhand_support.h"
#include "tests/scope/scope_fixture.h"
#include "tests/support/scoped_env.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/window_state.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

class ScopeWinPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t, uintptr_t, intptr_t) override { return true; }
};

class ScopeWinRouter : public XnrAnswerRouter {
  public:
    using XnrAnswerRouter::XnrAnswerRouter;
    ~ScopeWinRouter() override { closeCommunication(); }
};

// The scope's dock parent: counts the top-edge drags it is told of.
class ScopeWinHost : public plat::Window {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == 19674) resizes.push_back(static_cast<int>(static_cast<intptr_t>(wParam)));
        return plat::Window::windowProc(msg, wParam, lParam);
    }
    std::vector<int> resizes;
};

// The plot viewer stand-in the finder names: a script that writes its
// arguments next to itself and stays until it is ended.
std::string scopeWinViewerPath;
bool scopeWinFindViewer(std::string& path) {
    path = scopeWinViewerPath;
    return true;
}

std::string scopeWinFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whether the image holds a pixel of colour c.
bool scopeWinHasColour(const plat::Bitmap& image, plat::Colorref c) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == c) return true;
    return false;
}

// Whether a pane's trace shows on the image: in its newest colour, or in its
// older one (a sweep that has just wrapped has a newest stretch of a pixel or
// two at the left edge, where the time grid's lines may cover it).
bool scopeWinShowsTrace(const plat::Bitmap& image, const ScopePaneColours& c) {
    return scopeWinHasColour(image, c.newest) || scopeWinHasColour(image, c.older);
}

class ScopeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = scopefix::writeScopeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        sim = std::make_unique<sim::SimEngine>(specs);
        router = std::make_unique<ScopeWinRouter>(poster, false, "", root, dir.file("com.sav"),
                                                  dir.file("wddb.sav"));
        router->applyComSetup(fastSetup(ModeRs232));
        ASSERT_EQ(router->openCommunication(std::make_unique<SimInProcLink>(*sim)), 0);
        plat::CreateParams hp;
        hp.title = "scope host";
        hp.rect = {0, 0, 800, 560};
        ASSERT_TRUE(host.create(hp));
        scope = std::make_unique<ScopeTool>(router.get(), &host, 2, 20000, 0, ScopeBackground, nullptr);
        ASSERT_NE(scope->createWindow("", ScopeTitle, plat::WsChild | plat::WsVisible, {0, 0, 780, 520},
                                      &host, ScopeFirstToolId, ScopeToolBitmap),
                  0);
        host.show(plat::SwShow);
        router->setScope(0, scope.get());
        scope->setAxis(0);
    }
    void TearDown() override {
        if (router) router->setScope(0, nullptr);
        if (router) router->closeCommunication();
        scope.reset();
        host.destroy();
        router.reset();
        ::unsetenv("XNR_SAV");
    }
    void shot(plat::Window& w, const std::string& name) {
        std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
        EXPECT_TRUE(w.grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> sim;
    ScopeWinPoster poster;
    std::unique_ptr<ScopeWinRouter> router;
    ScopeWinHost host;
    std::unique_ptr<ScopeTool> scope;
};

} // namespace

TEST_F(ScopeWindowTest, LiveTracesRangesAndLayouts) {
    sim->setClock(0, 0, 20); // one millisecond an answer
    sim->write32(0, scopefix::VelAddr, 1000);
    sim->write32(0, scopefix::CntAddr, 7);
    scope->setChannelName(0, "vel");
    scope->setChannelName(1, "cnt");
    scope->setTimeScale(0.5);
    scope->runTool(0);
    ASSERT_TRUE(scope->isSampling()) << scope->statusText();
    EXPECT_TRUE(scope->isToolChecked(0));
    // Both traces reach their panes: channel 0 yellow, channel 1 pink.
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            return scope->engine()->rowsStored() > 100 &&
                   scopeWinHasColour(scope->pane(0)->image(), plat::rgb(255, 255, 0)) &&
                   scopeWinHasColour(scope->pane(1)->image(), plat::rgb(255, 128, 255));
        },
        20000));
    // A constant signal fits to its value +- 1.
    EXPECT_NEAR(scope->pane(0)->range().top(), 1001.0, 1e-9);
    EXPECT_NEAR(scope->pane(0)->range().bottom(), 999.0, 1e-9);
    host.invalidate(true);
    host.updateWindow();
    shot(host, "scope_docked_2ch.png");

    // A fixed range (1, 5, 5): 6 over 5 on the fixed-range background.
    scope->pane(1)->setFixedRange(true, 5, 5);
    EXPECT_DOUBLE_EQ(scope->pane(1)->range().top(), 6.0);
    EXPECT_DOUBLE_EQ(scope->pane(1)->range().bottom(), 5.0);
    EXPECT_EQ(scope->pane(1)->image().pixel(2, 2), plat::rgb(80, 30, 0));

    // PageUp steps the layout 0, 1, 2, 0; PageDown stops.
    for (int want : {1, 2, 0}) {
        EXPECT_TRUE(scope->onScopeKey(plat::ScanPageUp));
        EXPECT_EQ(scope->layoutMode(), want);
    }
    EXPECT_TRUE(scope->onScopeKey(plat::ScanPageDown));
    EXPECT_FALSE(scope->isSampling());

    // Tool 6: the trace as record files in the working directory.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    scope->runTool(6);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::exists(dir.file("ksrec1.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("ksrec2.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("gtvo.rec")));
    EXPECT_NE(scope->statusText().find("samples interpolated to"), std::string::npos) << scope->statusText();
    EXPECT_TRUE(prompt.boxes().empty());
    // Its progress window went through both channels.
    EXPECT_EQ(scope->exportProgress(), std::make_pair(2, 2));
    {
        // With a viewer: started with "*2"; a second export finds it running
        // and asks it to reload.
        const std::string session = "scope-window-" + std::to_string(::getpid());
        test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
        scopeWinViewerPath = dir.file("viewer.sh");
        {
            std::ofstream script(scopeWinViewerPath);
            script << "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/viewer-args.txt\"\nexec tail "
                      "-f /dev/null\n";
        }
        std::filesystem::permissions(scopeWinViewerPath, std::filesystem::perms::owner_all);
        setPlotViewerFinder(scopeWinFindViewer);
        std::filesystem::current_path(dir.path());
        scope->runTool(6);
        std::filesystem::current_path(cwd);
        ASSERT_TRUE(plat::processEventsUntil(
            [&] { return !scopeWinFirstLine(dir.file("viewer-args.txt")).empty(); }, 20000));
        EXPECT_EQ(scopeWinFirstLine(dir.file("viewer-args.txt")).rfind("*2 Process_id=", 0), 0u)
            << scopeWinFirstLine(dir.file("viewer-args.txt"));
        std::filesystem::current_path(dir.path());
        scope->runTool(6);
        std::filesystem::current_path(cwd);
        plat::NamedEvent reload;
        ASSERT_TRUE(reload.open(GReloadEventName));
        EXPECT_EQ(reload.wait(0), plat::WaitResult::Signalled);
        const int viewer = plotViewerSlot().process.load();
        ASSERT_GT(viewer, 0);
        ::kill(viewer, SIGTERM);
        EXPECT_TRUE(plat::processEventsUntil([&] { return plotViewerSlot().process.load() == 0; }, 20000));
        setPlotViewerFinder(nullptr);
        closePlotViewerEvents();
        plat::NamedEvent::remove(GReloadEventName);
        plat::NamedEvent::remove(GFocusEventName);
    }

    // Three panes in one: the screen gets the picture once per pass.
    scope->setChannelCount(3);
    scope->setLayoutMode(-1);
    const int before = scope->pane(0)->presents();
    scope->pane(0)->drawTrace(false);
    scope->pane(1)->drawTrace(false);
    EXPECT_EQ(scope->pane(0)->presents(), before);
    scope->pane(2)->drawTrace(false);
    EXPECT_EQ(scope->pane(0)->presents(), before + 1);
    EXPECT_FALSE(scope->pane(1)->isVisible());
}

TEST_F(ScopeWindowTest, SettingsFileAndToolStates) {
    scope->setTimeScale(0.05);
    EXPECT_DOUBLE_EQ(scope->timeScale(), 0.1);

    // A file from elsewhere: 3 channels, the one-pane layout stored as -1,
    // tools 6 (export), 9 (one pane) and 10 (record windows) checked.
    ScopeSettingsFile s;
    s.texts[0] = "vel";
    s.texts[1] = "cnt";
    s.texts[2] = "fvar";
    s.channelCount = 3;
    s.layoutMode = -1;
    s.timeSpan = 2.0;
    s.floatRect = {-50, 10, 100, 100};
    s.tools[6] = s.tools[9] = s.tools[10] = 1;
    ASSERT_TRUE(saveScopeSettingsFile(dir.file(ScopeMainSettingsFile), s));
    ASSERT_EQ(scope->loadSettings(ScopeMainSettingsFile), 0);
    EXPECT_EQ(scope->channelCount(), 3);
    EXPECT_EQ(scope->layoutMode(), 0);
    EXPECT_EQ(scope->channelName(2), "fvar");
    EXPECT_DOUBLE_EQ(scope->timeScale(), 2.0);
    EXPECT_FALSE(scope->isToolChecked(6));
    EXPECT_FALSE(scope->isToolChecked(10));
    scope->applyToolStates();
    EXPECT_EQ(scope->layoutMode(), -1);
    EXPECT_TRUE(prompt.boxes().empty());

    // Saved again: the count, the layout and the floating rectangle as loaded.
    ASSERT_EQ(scope->saveSettings(ScopeMainSettingsFile), 0);
    ScopeSettingsFile r;
    ASSERT_TRUE(loadScopeSettingsFile(dir.file(ScopeMainSettingsFile), r));
    EXPECT_EQ(r.channelCount, 3u);
    EXPECT_EQ(r.layoutMode, 0); // -1 is read back as 0
    EXPECT_EQ(r.floatRect, (std::array<int32_t, 4>{0, 10, 460, 310}));
    EXPECT_EQ(r.tools[9], 1u);

    // Eight channels floating in the one-pane layout.
    scope->setChannelCount(8);
    scope->setLayoutMode(-1);
    scope->toggleFloat();
    EXPECT_TRUE(scope->isFloating());
    plat::processEventsUntil([] { return false; }, 50);
    shot(*scope, "scope_floating_8ch_onepane.png");
    scope->toggleFloat();
    EXPECT_FALSE(scope->isFloating());
}

TEST_F(ScopeWindowTest, RangeDialogScenariosAndCountPopup) {
    // "F" opens the range dialog; a fixed range (5, 5) becomes 6 over 5.
    scope->openRangeDialog();
    ScopeRangeDialog* dlg = scope->rangeDialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(dlg->fixBox(1), nullptr);
    EXPECT_FALSE(dlg->maxField(1)->isEnabled());
    dlg->fixBox(1)->setChecked(true);
    dlg->sendMessage(plat::WmCommand, plat::makeWParam(3003, plat::BnClicked), 0);
    EXPECT_TRUE(dlg->maxField(1)->isEnabled());
    dlg->maxField(1)->setText("5");
    dlg->minField(1)->setText("5");
    dlg->sendMessage(plat::WmCommand, plat::makeWParam(3004, plat::EnKillFocus), 0);
    EXPECT_TRUE(scope->pane(1)->range().fixed());
    EXPECT_DOUBLE_EQ(scope->pane(1)->range().fixedMax(), 6.0);
    EXPECT_DOUBLE_EQ(scope->pane(1)->range().fixedMin(), 5.0);
    EXPECT_EQ(dlg->maxField(1)->text(), "6");
    // A span shown rounded stays whole when the time field loses the focus.
    scope->setTimeScale(1.0 / 3);
    scope->sendMessage(plat::WmCommand, plat::makeWParam(1100, plat::EnKillFocus), 0);
    EXPECT_EQ(scope->timeScale(), 1.0 / 3);
    // A bound shown rounded stays whole when the other one is applied.
    scope->pane(1)->setFixedRange(true, 1.0 / 3, -1.0 / 3);
    dlg->refill();
    EXPECT_EQ(dlg->maxField(1)->text(), "0.333333");
    dlg->minField(1)->setText("-1");
    dlg->sendMessage(plat::WmCommand, plat::makeWParam(3005, plat::EnKillFocus), 0);
    EXPECT_EQ(scope->pane(1)->range().fixedMax(), 1.0 / 3);
    EXPECT_EQ(scope->pane(1)->range().fixedMin(), -1.0);
    EXPECT_EQ(scope->pane(1)->image().pixel(2, 2), plat::rgb(80, 30, 0));
    plat::processEventsUntil([] { return false; }, 50);
    shot(*dlg, "scope_range_dialog.png");

    // Scenario row 4 on the axis "X_": X_perr (an axis variable) and the general "diff".
    scope->setAxisPrefix("X_", 0);
    scope->runScenario(4);
    ASSERT_TRUE(scope->isSampling()) << scope->statusText();
    EXPECT_EQ(scope->channelName(0), "perr");
    EXPECT_EQ(scope->engine()->channels[0].address, 0x2408u);
    EXPECT_EQ(scope->engine()->channels[1].address, 0x2410u);
    scope->stop(1);

    // The count button's popup: 3 channels chosen.
    plat::setPopupMenuChooser([](const plat::Menu&, plat::Point) { return 27926u; });
    scope->sendMessage(plat::WmCommand, plat::makeWParam(1203, plat::BnClicked), 0);
    plat::processEventsUntil([&] { return scope->channelCount() == 3; }, 2000);
    plat::setPopupMenuChooser(nullptr);
    EXPECT_EQ(scope->channelCount(), 3);
}

// The axis prefix goes to every channel and names the axis in the title; a
// channel's own prefix changes that channel alone, in its field and in what
// it samples.
TEST_F(ScopeWindowTest, AxisTitleAndChannelPrefixes) {
    EXPECT_EQ(scope->name(), "scopeA");
    EXPECT_EQ(ScopeTool(router.get(), &host, 1, 1000, 1, ScopeBackground, "scopeB").name(), "scopeB");
    EXPECT_EQ(scope->text(), ScopeTitle);
    scope->setChannelName(0, "vel");
    scope->setChannelName(1, "vel");
    scope->setAxisPrefix("X_", 0);
    EXPECT_EQ(scope->text(), "Scope: Axis: X_");
    scope->setChannelPrefix(1, "", 0);
    EXPECT_EQ(scope->text(), "Scope: Axis: X_");
    scope->toggleRun();
    ASSERT_TRUE(scope->isSampling()) << scope->statusText();
    struct Case {
        const char* prefix1;
        std::array<const char*, 2> shown;
        std::array<unsigned, 2> sampled;
    };
    // Set while running, with and without a restart of the sampling.
    for (const Case& c : {Case{"", {"X_", ""}, {scopefix::XVelAddr, scopefix::VelAddr}},
                          Case{"X_", {"X_", "X_"}, {scopefix::XVelAddr, scopefix::XVelAddr}}}) {
        SCOPED_TRACE(c.prefix1);
        scope->setChannelPrefix(1, c.prefix1, 1);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(scope->fieldPrefix(k), c.shown[static_cast<size_t>(k)]) << k;
            EXPECT_EQ(scope->engine()->channels[static_cast<size_t>(k)].address,
                      c.sampled[static_cast<size_t>(k)])
                << k;
        }
    }
    scope->setChannelPrefix(1, "", 0);
    EXPECT_EQ(scope->fieldPrefix(1), "");
    EXPECT_EQ(scope->engine()->channels[1].address, scopefix::XVelAddr) << "no restart: sampling unchanged";
    scope->stop(1);
}

TEST_F(ScopeWindowTest, RecordWindowsTakeOneSessionPerSlaveGroup) {
    setRecordServices(&recordWindowServices());
    scope->setChannelCount(3);
    scope->setChannelName(0, "vel");
    scope->setChannelName(1, "1^X_pos&0xff");
    scope->setChannelName(2, "cnt");
    scope->toggleRun();
    ASSERT_TRUE(scope->isSampling()) << scope->statusText();
    ASSERT_EQ(scope->engine()->blockCount(), 2);
    scope->stop(1);
    EXPECT_EQ(scope->copyToRecordWindows(), 2);
    struct Case {
        int session;
        int slave;
        std::vector<std::string> rows;
    };
    for (const Case& c : {Case{0, 0, {"vel", "cnt"}}, Case{1, 1, {"X_pos"}}}) {
        SCOPED_TRACE(c.session);
        auto* w = dynamic_cast<RecWin*>(router->findRecordWindow(c.session));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->slave(), c.slave);
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(w->rowText(static_cast<int>(r)), c.rows[r]);
        EXPECT_EQ(w->rowText(static_cast<int>(c.rows.size())), "");
        EXPECT_TRUE(w->multiSession());
    }
    router->closeRecordSessions();
    setRecordServices(nullptr);
}

TEST_F(ScopeWindowTest, ChannelSwapKindsOnePaneBoxesAndTopEdge) {
    // The tool bar's faces: bitmap 116, eleven 16 x 16 images.
    installResourceArt();
    EXPECT_EQ(loadBitmapResource(ScopeToolBitmap).width(), 11 * 16);
    EXPECT_EQ(loadBitmapResource(ScopeToolBitmap).height(), 16);

    sim->setClock(0, 0, 20);
    sim->write32(0, scopefix::VelAddr, 1000);
    sim->write32(0, scopefix::CntAddr, 7);
    scope->setChannelName(0, "vel");
    scope->setChannelName(1, "cnt");
    scope->pane(1)->setFixedRange(true, 20, 0);
    scope->toggleRun();
    ASSERT_TRUE(scope->isSampling()) << scope->statusText();
    const plat::Colorref yellow = plat::rgb(255, 255, 0), pink = plat::rgb(255, 128, 255);

    // Pane 0 dragged onto pane 1: the channels trade names, colours and
    // fixed ranges, and sampling goes on with the new order.
    ScopeObj& p0 = *scope->pane(0);
    p0.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(5, 5));
    EXPECT_TRUE(p0.dragging());
    const plat::Rect r1 = scope->pane(1)->windowRect();
    plat::Point drop{(r1.left + r1.right) / 2, (r1.top + r1.bottom) / 2};
    ASSERT_TRUE(p0.screenToClient(drop));
    p0.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(drop.x, drop.y));
    EXPECT_FALSE(p0.dragging());
    EXPECT_EQ(scope->channelName(0), "cnt");
    EXPECT_EQ(scope->channelName(1), "vel");
    EXPECT_EQ(scope->pane(0)->colours().newest, pink);
    EXPECT_EQ(scope->pane(1)->colours().newest, yellow);
    EXPECT_TRUE(scope->pane(0)->range().fixed());
    EXPECT_DOUBLE_EQ(scope->pane(0)->range().fixedMax(), 20.0);
    EXPECT_FALSE(scope->pane(1)->range().fixed());
    ASSERT_TRUE(scope->isSampling()) << scope->statusText();
    EXPECT_EQ(scope->engine()->channels[0].address, scopefix::CntAddr);
    // Dropped onto itself or outside every pane: nothing changes.
    for (plat::Point p : {plat::Point{5, 5}, plat::Point{-500, -500}}) {
        p0.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(5, 5));
        p0.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(p.x, p.y));
        EXPECT_EQ(scope->channelName(0), "cnt");
    }

    // The kind of a channel: the name field's menu, then Ctrl+A on it.
    plat::setPopupMenuChooser([](const plat::Menu&, plat::Point) { return ScopeGeneralCommand; });
    scope->nameField(1)->sendMessage(plat::WmRButtonDown, plat::MkRButton, plat::makeLParam(3, 3));
    plat::setPopupMenuChooser(nullptr);
    EXPECT_TRUE(scope->isGeneral(1));
    auto* field1 = dynamic_cast<plat::Edit*>(scope->nameField(1));
    ASSERT_NE(field1, nullptr);
    EXPECT_EQ(field1->background(), plat::rgb(220, 255, 230));
    scope->nameField(1)->sendMessage(plat::WmChar, 1, 0);
    EXPECT_FALSE(scope->isGeneral(1));
    EXPECT_EQ(field1->background(), plat::rgb(255, 225, 235));
    // An axis channel's field shows the axis prefix in front of the name (the
    // name itself unchanged); a general channel's shows the name alone.
    const int plainLeft = field1->rectInParent().left;
    scope->setAxisPrefix("X_", 0);
    EXPECT_EQ(scope->fieldPrefix(1), "X_");
    EXPECT_GT(field1->rectInParent().left, plainLeft);
    EXPECT_EQ(field1->text(), "vel");
    {
        scope->invalidate(true);
        const plat::Bitmap face = scope->grab();
        EXPECT_EQ(face.pixel(plainLeft + 1, field1->rectInParent().top + 2), plat::rgb(255, 225, 235));
    }
    scope->nameField(1)->sendMessage(plat::WmChar, 1, 0);
    EXPECT_EQ(scope->fieldPrefix(1), "");
    EXPECT_EQ(field1->rectInParent().left, plainLeft);
    scope->nameField(1)->sendMessage(plat::WmChar, 1, 0);
    EXPECT_EQ(scope->fieldPrefix(1), "X_");
    scope->setAxisPrefix("", 1); // sampling "vel" again
    EXPECT_EQ(scope->fieldPrefix(1), "");
    EXPECT_EQ(field1->rectInParent().left, plainLeft);
    // Ctrl+T toggles paper mode, Ctrl+R resets the plots.
    scope->nameField(0)->sendMessage(plat::WmChar, 20, 0);
    EXPECT_TRUE(scope->isToolChecked(1));
    scope->sendMessage(plat::WmChar, 20, 0);
    EXPECT_FALSE(scope->isToolChecked(1));
    EXPECT_EQ(scope->sendMessage(plat::WmChar, 18, 0), 0);

    // The one-pane layout: with "c.s." every pane takes the common range;
    // a channel whose "Enable show plot" is cleared stays out of the picture.
    scope->pane(0)->setFixedRange(false, 1, -1);
    scope->runTool(4); // fit dynamically
    scope->setLayoutMode(-1);
    const auto pass = [&] {
        for (int k = 0; k < 2; ++k)
            scope->pane(k)->clearDrawn();
        for (int k = 0; k < 2; ++k)
            scope->pane(k)->drawTrace(false);
    };
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            pass();
            return scopeWinHasColour(scope->pane(0)->image(), yellow) &&
                   scopeWinHasColour(scope->pane(0)->image(), pink);
        },
        20000));
    EXPECT_TRUE(scope->commonScale());
    pass();
    EXPECT_GE(scope->pane(0)->range().top(), 1000.0);
    // The shared label strip: the scope's colour and black tick texts under
    // the common scale; black with every channel's ticks in its own colour
    // without it (checked below).
    const plat::Colorref textOf0 = scope->pane(0)->colours().gridText,
                         textOf1 = scope->pane(1)->colours().gridText;
    EXPECT_EQ(scope->pane(0)->strip().pixel(1, 1), ScopeBackground);
    EXPECT_TRUE(scopeWinHasColour(scope->pane(0)->strip(), plat::rgb(0, 0, 0)));
    EXPECT_FALSE(scopeWinHasColour(scope->pane(0)->strip(), textOf1));
    scope->setShowPlot(1, false);
    scope->stop(0);
    pass();
    EXPECT_TRUE(scopeWinShowsTrace(scope->pane(0)->image(), scope->pane(0)->colours()));
    EXPECT_FALSE(scopeWinShowsTrace(scope->pane(0)->image(), scope->pane(1)->colours()));
    scope->setShowPlot(1, true);
    pass();
    EXPECT_TRUE(scopeWinShowsTrace(scope->pane(0)->image(), scope->pane(1)->colours()));
    scope->setCommonScale(false);
    pass();
    pass();
    EXPECT_LT(scope->pane(0)->range().top(), 100.0);
    EXPECT_EQ(scope->pane(0)->strip().pixel(1, 1), plat::rgb(0, 0, 0));
    EXPECT_TRUE(scopeWinHasColour(scope->pane(0)->strip(), textOf0));
    EXPECT_TRUE(scopeWinHasColour(scope->pane(0)->strip(), textOf1));
    {
        // On the scope's face, left of the shared pane.
        const plat::Rect r = scope->pane(0)->stripRect();
        scope->invalidate(true);
        EXPECT_EQ(scope->grab().pixel(r.left + 1, r.top + 1), plat::rgb(0, 0, 0));
    }
    // "Grid light" at 0 draws the channel's own grid colour.
    scope->setGridLight(0);
    EXPECT_EQ(scope->gridLight(), 0);
    scope->setLayoutMode(0);
    // One pane per channel: each strip on the scope's colour again.
    EXPECT_EQ(scope->pane(1)->strip().pixel(1, 1), ScopeBackground);
    host.invalidate(true);
    host.updateWindow();
    shot(host, "scope_swapped_channels.png");

    // The docked scope's top edge dragged 20 pixels down: the dock parent is told.
    scope->sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(30, 1));
    scope->sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(30, 21));
    plat::processEventsUntil([&] { return !host.resizes.empty(); }, 2000);
    EXPECT_EQ(host.resizes, std::vector<int>{20});

    // The tuning window's scope: number 1 with three channels on the same class.
    ScopeTool tuning(router.get(), &host, ScopeTuningChannels, ScopeTuningBufferSamples, ScopeTuningNumber,
                     ScopeTuningBackground, 0);
    ASSERT_NE(tuning.createWindow(ScopeTuningClassName, ScopeTitle, plat::WsChild | plat::WsVisible,
                                  {0, 0, 600, 400}, &host, ScopeFirstToolId, ScopeToolBitmap),
              0);
    router->setScope(ScopeTuningNumber, &tuning);
    tuning.setAxis(0);
    // Its plain view: the side controls hidden leave their room to the panes;
    // with tool 2 hidden PageUp no longer steps the layout.
    const int wide = tuning.pane(0)->clientRect().width();
    tuning.showControls(false);
    EXPECT_EQ(tuning.pane(0)->clientRect().width(), wide + 25);
    tuning.hideToolButtons({0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1});
    for (int t = 0; t < ScopeToolButtonCount; ++t)
        EXPECT_EQ(tuning.isToolHidden(t), t == 1 || t == 2 || t == 6 || t == 8 || t == 9 || t == 10) << t;
    EXPECT_FALSE(tuning.onScopeKey(plat::ScanPageUp));
    EXPECT_EQ(tuning.layoutMode(), 0);
    tuning.checkToolButton(4, true);
    EXPECT_TRUE(tuning.isToolChecked(4));
    tuning.setChannelName(0, "vel");
    tuning.toggleRun();
    EXPECT_EQ(tuning.channelCount(), 3);
    EXPECT_TRUE(plat::processEventsUntil([&] { return tuning.engine()->rowsStored() > 10; }, 20000))
        << tuning.statusText();
    tuning.stop(1);
    router->setScope(ScopeTuningNumber, nullptr);
}
