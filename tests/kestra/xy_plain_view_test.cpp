// The X-Y plain view in the main window on the simulated network: opened by
// its panel button, fed by the main window's polling, moved by dragging and
// Ctrl+click, kept from moving a running axis, floated and docked, closed
// with its settings file; and the once-per-tick refresh post.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestra/main_window.h"
#include "mainwin/xnr_obj.h"
#include "scope/core/xy_settings.h"
#include "scope/scope_services.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/kestra/xy_view_db.h"
#include "tests/support/quiet_main_par_link.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/frame_log.h"

namespace {

using namespace xyviewdb;

// Counts the messages a window is posted.
class XyvCounter : public plat::Window {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == XyPlainRefreshMessage) ++refreshes;
        return plat::Window::windowProc(msg, wParam, lParam);
    }
    int refreshes = 0;
};

class XyPlainViewTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        enterTestDir();
        ASSERT_NO_FATAL_FAILURE(startEngine(xyvWriteDb));
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), net));
        table.setNetwork(net.get());
        win = std::make_unique<mywindow>(net.get(), &table);
        ASSERT_TRUE(
            win->Create("kestramain", "xy", plat::WsOverlappedWindow | plat::WsVisible, {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<QuietMainParLink>(win->id());
        net->setMainWindow(link.get());
        const std::pair<uint32_t, int32_t> values[] = {{xyvXSw1, 0},     {xyvXSw2, 1000}, {xyvXTrg, 250},
                                                       {xyvXRef, 12345}, {xyvYSw1, 0},    {xyvYSw2, 500},
                                                       {xyvYTrg, 100},   {xyvYRef, -40}};
        for (auto [a, v] : values)
            engine->write32(0, a, static_cast<uint32_t>(v));
    }
    void TearDown() override {
        if (net) net->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
        if (net) net->closeCommunication();
        net.reset();
        leaveTestDir();
    }
    // Polls as the main window's timer does until `pred` holds.
    template <class Pred> bool pump(Pred pred) {
        return plat::processEventsUntil(
            [&] {
                win->pollWidgets();
                clearXyPlainRefreshFlag();
                return pred();
            },
            5000);
    }
    // The target's point in the view's client coordinates.
    plat::Point targetPoint(XYPLAIN* v) {
        const XyPlaneGeometry& g = v->geometry();
        const auto s = g.toScreen(*g.toPixel(v->widget(4)->value, 0), *g.toPixel(v->widget(6)->value, 1));
        return {v->planeRect().left + s[0], v->planeRect().top + s[1]};
    }
    size_t runFrames() const {
        size_t n = 0;
        for (const auto& e : engine->log().entries())
            n += sim::isRequestOf(e, int{CmdRun}) || sim::isRequestOf(e, int{CmdRun} | int{sim::CmdExtended})
                     ? 1
                     : 0;
        return n;
    }
    static plat::LParam at(plat::Point p) { return plat::makeLParam(p.x, p.y); }

    std::unique_ptr<myXNR> net;
    std::unique_ptr<mywindow> win;
    std::unique_ptr<QuietMainParLink> link;
};

} // namespace

TEST(XyPlainRefreshTest, OnePostPerPollTick) {
    plat::CreateParams p;
    p.rect = {0, 0, 50, 50};
    XyvCounter pane;
    ASSERT_TRUE(pane.create(p));
    clearXyPlainRefreshFlag();
    for (int tick = 1; tick <= 2; ++tick) {
        // Four widgets change within one tick: one post.
        for (int w = 0; w < 4; ++w)
            postXyPlainRefresh(pane.id());
        plat::processEventsUntil([&] { return pane.refreshes == tick; }, 3000);
        EXPECT_EQ(pane.refreshes, tick);
        clearXyPlainRefreshFlag(); // the main window's poll tick
    }
}

TEST_F(XyPlainViewTest, DrawsMovesFloatsAndCloses) {
    win->sendMessage(plat::WmCommand, mywindow::CmdPanelXyPlain, 0);
    XYPLAIN* v = win->xyPlain.get();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->moveMode());
    EXPECT_FALSE(v->isFloating());
    // The polled values reach the plane.
    ASSERT_TRUE(pump([&] {
        return v->widget(1)->value == 1000 && v->widget(3)->value == 500 && v->widget(5)->value == 12345 &&
               v->widget(7)->value == -40 && v->widget(4)->value == 250;
    }));
    v->sendMessage(XyPlainRefreshMessage, 0, 0);
    const XyPlaneGeometry& g = v->geometry();
    EXPECT_DOUBLE_EQ(g.sw2(0), 1000);
    EXPECT_DOUBLE_EQ(g.sw2(1), 500);
    const plat::Point t = targetPoint(v);
    const plat::Rect plane = v->planeRect();
    // Orientation 0: X grows to the right, Y upward.
    EXPECT_EQ(t.x, plane.left + static_cast<int>(250 * g.pixelScale(0)));
    EXPECT_EQ(t.y, plane.top + plane.height() - static_cast<int>(100 * g.pixelScale(1)));
    EXPECT_EQ(v->planeImage().pixel(t.x - plane.left, t.y - plane.top), 0x0000C8u);
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(win->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/xy_plain_docked.png"));

    // The hit test within two pixels of the target lines.
    struct Hit {
        int dx, dy, mode;
        plat::CursorShape cursor;
    } hits[] = {{0, 0, XyDragBoth, plat::CursorShape::SizeAll},
                {2, -2, XyDragBoth, plat::CursorShape::SizeAll},
                {2, 40, XyDragHorizontal, plat::CursorShape::SizeWE},
                {40, -2, XyDragVertical, plat::CursorShape::SizeNS},
                {3, 40, XyDragNone, plat::CursorShape::Arrow}};
    for (const Hit& h : hits) {
        SCOPED_TRACE(std::to_string(h.dx) + "," + std::to_string(h.dy));
        EXPECT_EQ(v->hitTest({t.x + h.dx, t.y + h.dy}), h.mode);
        EXPECT_EQ(v->cursorShape(), h.cursor);
    }

    // Dragging the vertical line moves X only.
    const plat::Point grab{t.x, t.y + 40};
    v->sendMessage(plat::WmLButtonDown, plat::MkLButton, at(grab));
    EXPECT_EQ(v->dragMode(), XyDragHorizontal);
    const plat::Point to{plane.left + plane.width() / 2, t.y + 60};
    v->sendMessage(plat::WmMouseMove, plat::MkLButton, at(to));
    v->sendMessage(plat::WmLButtonUp, 0, at(to));
    EXPECT_EQ(v->dragMode(), XyDragNone);
    const double xHalf = xyPlaneToValue(plane.width(), plane.width() / 2, 0, 1000);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, xyvXTrg)), static_cast<int32_t>(xHalf));
    EXPECT_EQ(engine->read32(0, xyvYTrg), 100u);

    // Ctrl+click: both targets and the point with "moveXY" in one request.
    const size_t runs = runFrames();
    const plat::Point click{plane.left + plane.width() / 4, plane.top + plane.height() / 4};
    v->sendMessage(plat::WmLButtonDown, plat::MkLButton | plat::MkControl, at(click));
    const auto x = static_cast<int32_t>(xyPlaneToValue(plane.width(), click.x - plane.left, 0, 1000));
    const auto y =
        static_cast<int32_t>(xyPlaneToValue(plane.height(), plane.height() - (click.y - plane.top), 0, 500));
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, xyvXTrg)), x);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, xyvYTrg)), y);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, xyvTarget)), x);
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, xyvTarget + 1)), y);
    EXPECT_EQ(runFrames(), runs + 1);

    // While an axis runs, a Ctrl+click does nothing.
    engine->setStateWord(0, 0, 2); // Y_run
    engine->pushStates(0);
    ASSERT_TRUE(pump([&] {
        int32_t value = 0;
        return net->stateEntry(0, 1, value) == 0 && value != 0;
    }));
    v->sendMessage(plat::WmLButtonDown, plat::MkLButton | plat::MkControl, at({t.x + 30, t.y - 30}));
    EXPECT_EQ(static_cast<int32_t>(engine->read32(0, xyvXTrg)), x);
    EXPECT_EQ(runFrames(), runs + 1);

    // Orientation from the menu command; float and dock tell the main window.
    v->sendMessage(plat::WmCommand, XyPlainOrientationFirstCommand + 5, 0);
    EXPECT_EQ(v->orientation(), 5);
    v->toggleFloat();
    EXPECT_TRUE(v->isFloating());
    EXPECT_EQ(v->parent(), nullptr);
    v->toggleFloat();
    EXPECT_FALSE(v->isFloating());
    EXPECT_EQ(v->parent(), win.get());

    // Close: the main window forgets the view, "xyplain.sav" keeps the orientation.
    v->sendMessage(plat::WmClose, 0, 0);
    EXPECT_EQ(win->xyPlain, nullptr);
    std::ifstream in(dir.file(XyPlainSettingsName), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 20u);
    XyPlainSettings s;
    parseXyPlainSettings(bytes, s);
    EXPECT_EQ(s.orientation, 5);
    win->sendMessage(plat::WmCommand, mywindow::CmdPanelXyPlain, 0);
    ASSERT_NE(win->xyPlain, nullptr);
    EXPECT_EQ(win->xyPlain->orientation(), 5);

    // The general X-Y scope opens once and closes through the main window.
    win->sendMessage(plat::WmCommand, CmdXyScope, 0);
    ASSERT_NE(win->xyScopeWindow(), nullptr);
    win->xyScopeWindow()->sendMessage(plat::WmClose, 0, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return win->xyScopeWindow() == nullptr; }, 3000));
}

namespace {

// The plain view's owner: keeps the end messages it is posted.
class XyvEndOwner : public plat::Window {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == XyPlainEndMessage) ends.push_back(static_cast<int>(wParam));
        return plat::Window::windowProc(msg, wParam, lParam);
    }
    std::vector<int> ends;
};

} // namespace

TEST(XyPlainFacesTest, PicturesAndTheEndMessageOnFloatAndDock) {
    // The orientation pictures: entry 0 has X rightward along the bottom and
    // Y upward along the left edge; entry 5 X downward along the left edge
    // and Y rightward along the top. The current entry's picture is framed.
    const plat::Colorref red = plat::rgb(200, 0, 0), blue = plat::rgb(0, 0, 200);
    struct Pic {
        int entry;
        plat::Point redAt, blueAt;
    } pics[] = {{0, {10, 16}, {3, 10}}, {5, {3, 10}, {10, 3}}, {3, {10, 3}, {16, 10}}};
    for (const Pic& p : pics) {
        SCOPED_TRACE(p.entry);
        const plat::Bitmap b = xyOrientationPicture(p.entry, false);
        EXPECT_EQ(b.pixel(p.redAt.x, p.redAt.y), red);
        EXPECT_EQ(b.pixel(p.blueAt.x, p.blueAt.y), blue);
        EXPECT_NE(xyOrientationPicture(p.entry, true).pixel(0, 0), b.pixel(0, 0));
    }

    plat::CreateParams op;
    op.rect = {0, 0, 600, 400};
    XyvEndOwner owner;
    ASSERT_TRUE(owner.create(op));
    XYPLAIN view(&owner);
    ASSERT_EQ(view.create(0, 0, XyPlainPrefixX, XyPlainPrefixY, XyPlainClassName, XyPlainTitle,
                          plat::WsChild | plat::WsVisible, {10, 10, 400, 300}, &owner),
              1);
    // The float and close buttons carry pictures, no text.
    int pictured = 0;
    for (const baseWnd::PushButton& pb : view.pushButtons())
        if (pb.button->hasImage()) {
            EXPECT_EQ(pb.button->text(), "");
            ++pictured;
        }
    EXPECT_EQ(pictured, 2);
    // The right button's menu: eight entries, each with its picture.
    int items = -1, withPictures = 0;
    plat::setPopupMenuChooser([&](const plat::Menu& m, plat::Point) {
        items = m.itemCount();
        for (unsigned id = XyPlainOrientationFirstCommand; id < XyPlainOrientationFirstCommand + 8; ++id)
            withPictures += m.hasItemBitmap(id) ? 1 : 0;
        return 0u;
    });
    view.sendMessage(plat::WmRButtonUp, 0, plat::makeLParam(200, 100));
    plat::setPopupMenuChooser(nullptr);
    EXPECT_EQ(items, 8);
    EXPECT_EQ(withPictures, 8);

    // Floating and docking each post 19574 with 1 to the owner.
    view.toggleFloat();
    ASSERT_TRUE(plat::processEventsUntil([&] { return owner.ends.size() == 1; }, 5000));
    view.toggleFloat();
    ASSERT_TRUE(plat::processEventsUntil([&] { return owner.ends.size() == 2; }, 5000));
    EXPECT_EQ(owner.ends, (std::vector<int>{1, 1}));
    EXPECT_FALSE(view.isFloating());
}
