// The X-Y scope window: the trail and its colour ramp on the drawing, the
// range and trail menus, the limit-rate dialog, floating and docking, and a
// live trace from the simulated network.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"
#include "scope/xy_scope.h"
#include "tests/comm/comhand_support.h"
#include "tests/scope/scope_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

class XyWinPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t, uintptr_t, intptr_t) override { return true; }
};

// The owner: keeps the 13024 samples it is sent.
class XyWinOwner : public plat::Window {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == XyMsgSample)
            samples.push_back({static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam)});
        return plat::Window::windowProc(msg, wParam, lParam);
    }
    std::vector<std::array<uint32_t, 2>> samples;
};

std::vector<uint8_t> xyWinAnswer(uint32_t stamp, int32_t x, int32_t y) {
    std::vector<uint8_t> p{static_cast<uint8_t>(stamp), static_cast<uint8_t>(stamp >> 8)};
    for (int32_t v : {x, y}) {
        uint8_t w[4];
        putFrameWord32(w, static_cast<uint32_t>(v));
        p.insert(p.end(), w, w + 4);
    }
    return answerFrame(0xAA, 0, p);
}

class XyScopeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = scopefix::writeScopeDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        sim = std::make_unique<sim::SimEngine>(specs);
        router = std::make_unique<XnrAnswerRouter>(poster, false, "", root, dir.file("com.sav"),
                                                   dir.file("wddb.sav"));
        plat::CreateParams hp;
        hp.title = "xy host";
        hp.rect = {0, 0, 400, 400};
        ASSERT_TRUE(owner.create(hp));
        owner.show(plat::SwShow);
        scope = std::make_unique<XYscope>(&owner, 0, router.get());
        ASSERT_EQ(scope->create("", plat::WsVisible, {10, 10, 210, 210}, &owner), 1);
        scope->setLabelsOn(true);
    }
    void TearDown() override {
        router->setXyScope(0, nullptr);
        router->closeCommunication();
        scope.reset();
        owner.destroy();
        router.reset();
    }
    // Feeds crafted answers in one draw (the draw step is ten stamps).
    void feed(const std::vector<std::array<int32_t, 2>>& values) {
        scope->engine().setSamplePeriod(0.005);
        for (const auto& v : values) {
            stamp_ = (stamp_ + 1) & 0xFFFF;
            scope->onReply(0, xyWinAnswer(stamp_, v[0], v[1]));
        }
        // The last one crosses the draw step.
        stamp_ = (stamp_ + 10) & 0xFFFF;
        scope->onReply(0, xyWinAnswer(stamp_, values.back()[0], values.back()[1]));
        plat::processEventsUntil([&] { return !scope->engine().drawPending(); }, 3000);
    }
    // Skips the answers a redraw leaves in flight.
    void skipInFlight() {
        for (int i = 0; i < scope->engine().defaultDepth(); ++i)
            scope->onReply(0, xyWinAnswer(stamp_, 0, 0));
    }
    plat::Colorref at(int x, int y) {
        const plat::Rect p = scope->plotRect();
        return scope->image().pixel(p.left + x, p.top + y);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> sim;
    XyWinPoster poster;
    std::unique_ptr<XnrAnswerRouter> router;
    XyWinOwner owner;
    std::unique_ptr<XYscope> scope;
    uint32_t stamp_ = 0;
};

} // namespace

TEST_F(XyScopeWindowTest, TrailRampRangesMenusAndLimitRate) {
    // Ranges of the two unit sets.
    scope->setUnits(1);
    scope->selectRange(2);
    EXPECT_DOUBLE_EQ(scope->engine().rangeMin(0), -1.0);
    EXPECT_DOUBLE_EQ(scope->engine().rangeMax(1), 1.0);
    EXPECT_EQ(scope->rangeMenu().itemText(2), "1.0 volt");
    EXPECT_TRUE(scope->rangeMenu().isChecked(XyCmdRangeFirst + 2));
    scope->setUnits(0);
    scope->selectRange(0);
    EXPECT_DOUBLE_EQ(scope->engine().rangeMin(1), -2457.6);
    EXPECT_DOUBLE_EQ(scope->engine().rangeMax(0), 2457.6);

    // Range +-1000 over the drawing: a trail of 20 holding 10 points.
    scope->setRange(0, -1000, 1000);
    scope->setRange(1, -1000, 1000);
    scope->sendMessage(plat::WmCommand, XyCmdTrailFirst + 1, 0); // "20"
    EXPECT_EQ(scope->trailLength(), 20);
    skipInFlight();
    const plat::Rect plot = scope->plotRect();
    const double sx = plot.width() / 2000.0, sy = plot.height() / 2000.0;
    std::vector<std::array<int32_t, 2>> pts;
    for (int j = 0; j < 9; ++j)
        pts.push_back({-900 + 150 * j, 900 - 150 * j});
    feed(pts);
    pts.push_back(pts.back()); // fed twice
    for (int j = 0; j < 10; ++j) {
        if (j == 8) continue; // under the newest point
        SCOPED_TRACE(j);
        const int x = static_cast<int>((pts[static_cast<size_t>(j)][0] + 1000) * sx);
        const int y = static_cast<int>(plot.height() - (pts[static_cast<size_t>(j)][1] + 1000) * sy);
        const int i = (20 - 10 + j) * 255 / 20;
        EXPECT_EQ(at(x, y), plat::rgb(i, i, 0));
    }
    // Re-selecting the current entry changes nothing: the trail stays.
    const int x9 = static_cast<int>((pts[9][0] + 1000) * sx);
    const int y9 = static_cast<int>(plot.height() - (pts[9][1] + 1000) * sy);
    scope->sendMessage(plat::WmCommand, XyCmdTrailFirst + 1, 0);
    EXPECT_NE(at(x9, y9), XyBackground);
    // "Infinite": the trace colour, and nothing fades however many follow.
    scope->sendMessage(plat::WmCommand, XyCmdTrailFirst + XyTrailInfinite, 0);
    EXPECT_TRUE(scope->modeMenu().isChecked(XyCmdTrailFirst));
    EXPECT_EQ(at(x9, y9), XyBackground); // the change redrew
    skipInFlight();
    feed({{pts[0]}});
    std::vector<std::array<int32_t, 2>> more(60, std::array<int32_t, 2>{0, 0});
    feed(more);
    const int x0 = static_cast<int>((pts[0][0] + 1000) * sx);
    const int y0 = static_cast<int>(plot.height() - (pts[0][1] + 1000) * sy);
    EXPECT_EQ(at(x0, y0), XyTraceColour);
    // Every draw told the owner the latest raw pair.
    plat::processEventsUntil([&] { return !owner.samples.empty() && owner.samples.back()[0] == 0; }, 3000);
    ASSERT_FALSE(owner.samples.empty());
    EXPECT_EQ(owner.samples.back()[1], 0u);

    // The limit-rate dialog at 20000 Hz.
    scope->engine().setSamplePeriod(1.0 / 20000);
    LimitRateDlg dlg(*scope);
    ASSERT_TRUE(dlg.create(scope.get()));
    EXPECT_EQ(dlg.field()->text(), "20000");
    struct Case {
        const char* typed;
        int divider;
        const char* shown;
    } cases[] = {{"5000", 4, "5000"},
                 {"3000", 6, "3333.33"},
                 {"0.5", 1, "20000"},
                 {"abc", 1, "20000"},
                 {"1e9", 1, "20000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dlg.field()->setText(c.typed);
        dlg.apply();
        EXPECT_EQ(scope->rateDivider(), c.divider);
        EXPECT_EQ(dlg.field()->text(), c.shown);
    }
}

TEST_F(XyScopeWindowTest, FloatsDocksAndSamplesTheSimulatedNetwork) {
    router->applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(router->openCommunication(std::make_unique<SimInProcLink>(*sim)), 0);
    scope->setName(0, "X_vel");
    scope->setName(1, "nothere");
    scope->start(-1.0, 0);
    EXPECT_EQ(scope->shownError(), XyErrUnknownVariable);
    EXPECT_NE(scope->statusText(2).find("nothere"), std::string::npos) << scope->statusText(2);
    scope->setName(1, "X_pos");
    scope->start(-1.0, 0);
    EXPECT_EQ(scope->shownError(), 0);

    scope->toggleFloat();
    EXPECT_TRUE(scope->isFloating());
    EXPECT_EQ(scope->parent(), nullptr);
    EXPECT_TRUE(scope->statusBar()->isVisible());
    EXPECT_TRUE(scope->viewMenu().isChecked(XyCmdWindow));
    EXPECT_EQ(scope->plotRect().left, 40);
    // Sized by the user, the floating window keeps its drawing area (the
    // client area above the status bar) square: the moved edge decides, both
    // moved take the larger side.
    struct XySizing {
        int dw, dh;
    } sizings[] = {{120, 0}, {0, -60}, {40, 90}};
    for (const XySizing& c : sizings) {
        const plat::Rect r = scope->windowRect();
        const plat::Rect client = scope->clientRect();
        const int w = client.width() + c.dw, h = client.height() - XyStatusHeight + c.dh;
        const int side = c.dw != 0 && c.dh != 0 ? std::max(w, h) : c.dw != 0 ? w : h;
        SCOPED_TRACE(std::to_string(c.dw) + " x " + std::to_string(c.dh));
        scope->moveWindow({r.left, r.top, r.right + c.dw, r.bottom + c.dh});
        ASSERT_TRUE(plat::processEventsUntil([&] { return scope->clientRect().width() == side; }, 5000))
            << scope->clientRect().width() << " x " << scope->clientRect().height();
        EXPECT_EQ(scope->clientRect().height() - XyStatusHeight, side);
        EXPECT_EQ(scope->windowRect().left, r.left);
        EXPECT_EQ(scope->windowRect().top, r.top);
    }

    // A circle of samples from the simulated slave.
    sim->setClock(0, 0, 50);
    router->setXyScope(0, scope.get());
    scope->setRange(0, -1000, 1000);
    scope->setRange(1, -1000, 1000);
    scope->drawGrid(true);
    sim->write32(0, scopefix::XVelAddr, 500);
    sim->write32(0, scopefix::XPosAddr, static_cast<uint32_t>(-500));
    scope->poll();
    const plat::Rect plot = scope->plotRect();
    const int px = plot.left + static_cast<int>(1500 * plot.width() / 2000.0);
    const int py = plot.top + static_cast<int>(plot.height() - 500 * plot.height() / 2000.0);
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            const plat::Colorref c = scope->image().pixel(px, py);
            return c != XyBackground && c != XyGridFloating;
        },
        5000));
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return scope->statusText(0).rfind(" Rate: ", 0) == 0; }, 5000));
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(scope->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/xy_scope_floating.png"));

    // Errors as the status bar shows them.
    scope->showError(3, {});
    EXPECT_EQ(scope->statusText(2), XyTimeOutText);
    scope->clearError();
    EXPECT_EQ(scope->statusText(2), "");

    scope->stop();
    EXPECT_EQ(scope->statusText(1), " Stop");
    EXPECT_EQ(scope->menuBar().itemText(3), "&Off");
    router->setXyScope(0, nullptr);
    scope->toggleFloat();
    EXPECT_FALSE(scope->isFloating());
    EXPECT_EQ(scope->parent(), &owner);
    EXPECT_FALSE(scope->statusBar()->isVisible());
    // The scope cannot be closed by the user.
    scope->sendMessage(plat::WmClose, 0, 0);
    EXPECT_TRUE(scope->alive());
}

// The grid lines at the ends of the ranges show: the right one on the plot's
// last column, the bottom one on its last row, for ranges whose ends are
// ticks.
TEST_F(XyScopeWindowTest, TheGridLinesAtTheRangesEndsShow) {
    router->applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(router->openCommunication(std::make_unique<SimInProcLink>(*sim)), 0);
    scope->setName(0, "X_vel");
    scope->setName(1, "X_pos");
    scope->start(-1.0, 0);
    ASSERT_EQ(scope->shownError(), 0);
    struct Case {
        double lo, hi;
    } cases[] = {{-1000, 1000}, {-2000, 2000}, {0, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
        scope->setRange(0, c.lo, c.hi);
        scope->setRange(1, c.lo, c.hi);
        scope->drawGrid(true);
        const plat::Rect plot = scope->plotRect();
        // Halfway between two lines of the other axis, off the trace.
        const int mid = plot.width() / 2 + 3;
        EXPECT_NE(at(plot.width() - 1, mid), XyBackground);
        EXPECT_NE(at(mid, plot.height() - 1), XyBackground);
    }
}
