// The general X-Y scope window: square ranges and the window's growth, the
// X-Y flip, the settings file, the readouts' timer, the slave menu and the
// close through the main window with the traffic held.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mainwin/ui/gui_main_par.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/xy_settings.h"
#include "scope/scope_services.h"
#include "scope/xy_scope.h"
#include "tests/comm/comhand_support.h"
#include "tests/scope/scope_fixture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/ui/text_button.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

class XyGenPoster : public WindowPoster {
  public:
    bool post(XnrWindowId, uint32_t, uintptr_t, intptr_t) override { return true; }
};

// Records the pause and resume around the scope's removal, and delivers
// answers as the receive thread would.
class XyGenRouter : public XnrAnswerRouter {
  public:
    using XnrAnswerRouter::XnrAnswerRouter;
    ~XyGenRouter() override { closeCommunication(); }
    int waitIdle(int flag) override {
        calls.push_back("waitIdle");
        return XnrAnswerRouter::waitIdle(flag);
    }
    void resume() override {
        calls.push_back("resume");
        XnrAnswerRouter::resume();
    }
    int deliver(const std::vector<uint8_t>& frame, uint32_t tag) {
        std::lock_guard q(queueMutex_);
        rx_.fill(0);
        std::copy(frame.begin(), frame.end(), rx_.begin());
        return onSlaveData(0, tag, frame[2] & 0x1F, {});
    }
    std::vector<std::string> calls;
};

// The main window: counts the close requests.
// Posted after a tick: seen once the queue has handed the tick over.
constexpr unsigned XyGenTestTickSeen = 30999;

class XyGenMain : public GuiMainPar {
  public:
    using GuiMainPar::GuiMainPar;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == XyScopeCloseMessage) ++closeRequests;
        if (msg == XyGenTestTickSeen && onTickSeen) onTickSeen();
        return GuiMainPar::windowProc(msg, wParam, lParam);
    }
    int closeRequests = 0;
    std::function<void()> onTickSeen;
};

class XyGenScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit();
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = scopefix::writeScopeDb(dir.path());
        router =
            std::make_unique<XyGenRouter>(poster, false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        main = std::make_unique<XyGenMain>(router.get(), nullptr, 0xC0C0C0);
        plat::CreateParams p;
        p.title = "main";
        p.rect = {0, 0, 300, 200};
        ASSERT_TRUE(main->create(p));
    }
    void TearDown() override {
        win.reset();
        main.reset();
        router.reset();
        ::unsetenv("XNR_SAV");
    }
    void open() {
        win = std::make_unique<xyGenScope>(main.get(), router.get(), 0xEBD2DC);
        ASSERT_EQ(win->create("scopeClxy", XyScopeTitle, plat::WsOverlappedWindow | plat::WsVisible,
                              {100, 100, 700, 600}),
                  1);
        plat::processEvents();
        EXPECT_TRUE(win->isVisible());
        EXPECT_TRUE(win->scope()->isVisible());
    }
    TextButton* f(int i) { return win->field(i); }
    void type(int i, const std::string& text) { f(i)->setText(text); }
    // Sizes the window so that the scope's client area is w x h.
    void scopeArea(int w, int h) {
        const plat::Rect s = win->scope()->clientRect();
        const plat::Rect r = win->windowRect();
        win->moveWindow({r.left, r.top, r.right + w - s.width(), r.bottom + h - s.height()});
        ASSERT_TRUE(plat::processEventsUntil(
            [&] {
                return win->scope()->clientRect().width() == w && win->scope()->clientRect().height() == h;
            },
            3000))
            << win->scope()->clientRect().width() << "x" << win->scope()->clientRect().height();
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    XyGenPoster poster;
    std::unique_ptr<XyGenRouter> router;
    std::unique_ptr<XyGenMain> main;
    std::unique_ptr<xyGenScope> win;
};

} // namespace

TEST_F(XyGenScopeTest, SquareRangesFlipsReadoutsAndSlaves) {
    open();
    GENXYscope* s = win->scope();
    // The defaults: Y field 2, X field 5; wide ranges.
    EXPECT_EQ(f(2)->getText(), "Y_enc_pos");
    EXPECT_EQ(f(5)->getText(), "X1_enc_pos");
    EXPECT_DOUBLE_EQ(s->engine().rangeMax(1), 2e8);
    EXPECT_EQ(s->shownError(), XyErrUnknownVariable); // no such variables on slave 0

    struct Case {
        const char *up, *down, *left, *right;
        double x0, x1, y0, y1;
    } cases[] = {{"10", "-5", "0", "100", -5, 100, -5, 100},
                 {"10", "-5", "100", "0", 100, -5, -5, 100},
                 {"-5", "10", "0", "100", -5, 100, 100, -5},
                 {"abc", "-5", "0", "100", -5, 100, -5, 100}}; // not a number: 0
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.up) + " " + c.down + " " + c.left + " " + c.right);
        type(0, c.up);
        type(1, c.down);
        type(3, c.left);
        type(4, c.right);
        win->applyRanges(true);
        EXPECT_DOUBLE_EQ(s->engine().rangeMin(0), c.x0);
        EXPECT_DOUBLE_EQ(s->engine().rangeMax(0), c.x1);
        EXPECT_DOUBLE_EQ(s->engine().rangeMin(1), c.y0);
        EXPECT_DOUBLE_EQ(s->engine().rangeMax(1), c.y1);
        EXPECT_EQ(f(3)->getText(), (std::ostringstream() << c.x0).str());
    }

    // Square makes the scope area square: small areas grow to 480.
    struct Area {
        int w, h, side;
    } areas[] = {{300, 200, 480}, {900, 700, 700}};
    for (const Area& a : areas) {
        SCOPED_TRACE(a.w);
        scopeArea(a.w, a.h);
        win->applyRanges(true);
        ASSERT_TRUE(plat::processEventsUntil(
            [&] { return s->clientRect().width() == a.side && s->clientRect().height() == a.side; }, 3000))
            << s->clientRect().width() << "x" << s->clientRect().height();
    }

    // "X-Y flip": names and ranges change places and the scope restarts.
    type(0, "10");
    type(1, "-5");
    type(2, "X_pos");
    type(3, "0");
    type(4, "100");
    type(5, "X_vel");
    win->flipXY();
    EXPECT_EQ(f(2)->getText(), "X_vel");
    EXPECT_EQ(f(5)->getText(), "X_pos");
    EXPECT_EQ(f(0)->getText(), "100");
    EXPECT_EQ(f(4)->getText(), "10");
    EXPECT_EQ(f(1)->getText(), "0");
    EXPECT_EQ(f(3)->getText(), "-5");
    EXPECT_EQ(s->name(0), "X_pos");
    EXPECT_EQ(s->name(1), "X_vel");
    EXPECT_EQ(s->shownError(), 0);
    EXPECT_TRUE(s->engine().requestBuilt());

    // The readouts: integers with separators; empty after a tick without
    // samples. The ticks come through the window's queue as the timer's do
    // (the window's own timer stopped, so the test counts them).
    win->killTimer(0);
    win->sendMessage(XyMsgSample, static_cast<plat::WParam>(1234567), static_cast<plat::LParam>(-5));
    EXPECT_EQ(win->readout(0), "1,234,567");
    EXPECT_EQ(win->readout(1), "-5");
    bool ticked = false;
    ASSERT_TRUE(plat::postMessage(win->id(), plat::WmTimer, 0, 0));
    ASSERT_TRUE(plat::postMessage(main->id(), XyGenTestTickSeen, 0, 0));
    main->onTickSeen = [&] { ticked = true; };
    ASSERT_TRUE(plat::processEventsUntil([&] { return ticked; }, 5000));
    EXPECT_EQ(win->readout(0), "1,234,567");
    ASSERT_TRUE(plat::postMessage(win->id(), plat::WmTimer, 0, 0));
    EXPECT_TRUE(plat::processEventsUntil([&] { return win->readout(0).empty(); }, 5000));
    EXPECT_EQ(win->readout(1), "");
    main->onTickSeen = nullptr;
    // A float variable (float bit in its address, size code 4 as the demo
    // database writes them) reads as its value, not as its bits.
    type(5, "fvar");
    win->applyVariables();
    ASSERT_EQ(s->name(0), "fvar");
    win->sendMessage(XyMsgSample, static_cast<plat::WParam>(0x3F800000u), static_cast<plat::LParam>(-5));
    EXPECT_EQ(win->readout(0), "1");
    EXPECT_EQ(win->readout(1), "-5");

    // The slave menu: one item per slave of the network, 19124 + slave.
    plat::Menu* slaves = win->slavesMenu();
    ASSERT_EQ(slaves->itemCount(), 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(slaves->itemId(k), 19124u + static_cast<unsigned>(k));
    win->sendMessage(plat::WmCommand, 19124 + 3, 0);
    EXPECT_EQ(s->slave(), 3);
    EXPECT_TRUE(slaves->isChecked(19124 + 3));
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(win->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/xy_gen_scope.png"));

    // Close: the main window is asked, and destroys the window with the
    // traffic held; no answer reaches the scope afterwards.
    win->sendMessage(plat::WmClose, 0, 0);
    plat::processEventsUntil([&] { return main->closeRequests > 0; }, 3000);
    EXPECT_EQ(main->closeRequests, 1);
    EXPECT_TRUE(win->alive());
    win.reset();
    EXPECT_EQ(router->calls, (std::vector<std::string>{"waitIdle", "resume"}));
    EXPECT_EQ(router->deliver(answerFrame(0xAA, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), TagXyScopeFirst + 2), 1);
}

TEST_F(XyGenScopeTest, SettingsFileRoundTripAndChecks) {
    open();
    type(0, "7");
    type(2, "X_vel");
    type(5, "X_pos");
    win->sendMessage(plat::WmCommand, 19124 + 2, 0);
    win->scope()->setRateDivider(9);
    win->scope()->sendMessage(plat::WmCommand, XyCmdTrailFirst + 3, 0);
    win.reset();
    const std::string path = dir.file(XyScopeSettingsName);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 20 + 192 + 720);
    open();
    EXPECT_EQ(f(0)->getText(), "7");
    EXPECT_EQ(f(2)->getText(), "X_vel");
    EXPECT_EQ(win->scope()->slave(), 2);
    EXPECT_EQ(win->scope()->rateDivider(), 9);
    plat::processEventsUntil([&] { return win->scope()->trailEntry() == 3; }, 3000);
    EXPECT_EQ(win->scope()->trailEntry(), 3);
    win.reset();

    // Slave 40 and divider 0 in the file: slave 0 and divider 1.
    {
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(44 + 12);
        const int32_t slave = 40, divider = 0;
        io.write(reinterpret_cast<const char*>(&slave), 4);
        io.write(reinterpret_cast<const char*>(&divider), 4);
    }
    open();
    EXPECT_EQ(win->scope()->slave(), 0);
    EXPECT_EQ(win->scope()->rateDivider(), 1);
}
