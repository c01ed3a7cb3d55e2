// Menus built in code: the item model (check and grey by id through popups,
// shared ids, positions), popups at a point and a window's menu bar in the
// non-client area above an unchanged client coordinate system.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/gui/menu.h"
#include "platform/gui/window.h"

namespace {

// Exercises the menu model and its two displays, a popup at a point and a bar on a top-level
// window, inside a running Qt application. Tests build their own menu trees, and those that need a
// window use MenuRecorder, whose windowProc logs messages that of() later filters by kind. The
// popup chooser is shared state outside the tests, so the fixture clears it after each one. The
// bar tests also look up the QMenuBar itself and compare what Qt shows with what the model holds.
constexpr int MenuWaitMs = 5000;
// IdShared is put on two items on purpose. IdMissing is on no item that Menus builds, though one
// bar test appends an item with it. None is 0, which a separator reports as its id and the chooser
// returns for no choice.
constexpr unsigned IdOpen = 100, IdSave = 101, IdExit = 102, IdShared = 2324, IdGrid = 2400, IdMissing = 999;

struct Command {
    unsigned msg;
    plat::WParam wParam;
    plat::LParam lParam;
};

// Logs only the message kinds the tests count and still hands every message to defWindowProc, so
// recording does not change how the window behaves.
class MenuRecorder : public plat::Window {
  public:
    // Runs while got is alive and virtual calls still reach this class; from the base destructor,
    // messages sent during destruction would no longer arrive here.
    ~MenuRecorder() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg == plat::WmCommand || msg == plat::WmLButtonDown || msg == plat::WmSize)
            got.push_back({msg, w, l});
        return defWindowProc(msg, w, l);
    }
    // Returns copies in arrival order, so back() is the latest message and later arrivals do not
    // change the list.
    std::vector<Command> of(unsigned msg) const {
        std::vector<Command> out;
        for (const Command& c : got)
            if (c.msg == msg) out.push_back(c);
        return out;
    }
    std::vector<Command> got;
};

// The rectangle is left, top, right, bottom: {50, 60, 320, 240} asks for a window 270 wide and 180
// high.
plat::CreateParams menuFrame(plat::Rect r) {
    plat::CreateParams p;
    p.title = "menus";
    p.rect = r;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    return p;
}

// File: Open, Save(grey), ---, Exit. View: Axis configuration... (2324),
// Scales > Normal (2324), Grid (checked).
struct Menus {
    // Members are destroyed in reverse order, so scales goes before view, and file and view before
    // bar: each popup ends while the menu it hangs in still exists.
    plat::Menu bar, file, view, scales;
    Menus() {
        file.appendItem(IdOpen, "&Open");
        file.appendItem(IdSave, "&Save\tCtrl+S", plat::MfGrayed);
        file.appendSeparator();
        file.appendItem(IdExit, "E&xit");
        scales.appendItem(IdShared, "Normal");
        scales.appendItem(IdGrid, "Grid", plat::MfChecked);
        // The shared id sits at position 0 both here and in scales, which is why the tests read
        // itemFlags(0) from either menu.
        view.appendItem(IdShared, "Axis configuration...");
        view.appendPopup(&scales, "Scales");
        bar.appendPopup(&file, "&File");
        bar.appendPopup(&view, "&View");
    }
};

class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
    // A chooser may capture a test's locals by reference, so it must not stay installed once that
    // test has returned.
    void TearDown() override { plat::setPopupMenuChooser(nullptr); }
};

TEST_F(MenuTest, ItemsByPosition) {
    Menus m;
    EXPECT_EQ(m.file.itemCount(), 4); // the separator counts
    struct Case {
        const char* name;
        const plat::Menu* menu;
        int pos;
        unsigned id;
        const char* text;
        unsigned flags;
    };
    // Positions count from 0, so 4 is the first one past File's four items. A popup entry and a
    // position out of range both answer MenuNoId; the text and the flags tell them apart.
    const Case cases[] = {
        {"command", &m.file, 0, IdOpen, "&Open", 0},
        {"greyed with accelerator", &m.file, 1, IdSave, "&Save\tCtrl+S", plat::MfGrayed},
        {"separator", &m.file, 2, 0, "", plat::MfSeparator},
        {"popup", &m.bar, 1, plat::MenuNoId, "&View", plat::MfPopup},
        {"past the end", &m.file, 4, plat::MenuNoId, "", 0},
        {"negative", &m.file, -1, plat::MenuNoId, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.menu->itemId(c.pos), c.id);
        EXPECT_EQ(c.menu->itemText(c.pos), c.text);
        EXPECT_EQ(c.menu->itemFlags(c.pos), c.flags);
    }
    EXPECT_EQ(m.bar.subMenu(1), &m.view);
    EXPECT_EQ(m.bar.subMenu(5), nullptr);
    m.file.removeAll();
    EXPECT_EQ(m.file.itemCount(), 0);
}

TEST_F(MenuTest, CheckAndGreyByIdReachEveryItemOfTheIdThroughPopups) {
    Menus m;
    EXPECT_TRUE(m.bar.isChecked(IdGrid)); // two levels down
    EXPECT_FALSE(m.bar.isEnabled(IdSave));
    EXPECT_TRUE(m.bar.enableItem(IdSave, true));
    // Asking file directly shows that the change made through bar landed in the item itself.
    EXPECT_TRUE(m.file.isEnabled(IdSave));

    // Both items of the shared id change.
    EXPECT_TRUE(m.bar.checkItem(IdShared, true));
    // The mask leaves out other flags the item may carry; the check and grey marks are separate
    // bits that can be set together.
    EXPECT_EQ(m.view.itemFlags(0) & plat::MfChecked, plat::MfChecked);
    EXPECT_EQ(m.scales.itemFlags(0) & plat::MfChecked, plat::MfChecked);
    EXPECT_TRUE(m.bar.enableItem(IdShared, false));
    EXPECT_EQ(m.view.itemFlags(0) & plat::MfGrayed, plat::MfGrayed);
    EXPECT_EQ(m.scales.itemFlags(0) & plat::MfGrayed, plat::MfGrayed);

    // By position, only the one item changes.
    EXPECT_TRUE(m.view.checkItemAt(0, false));
    EXPECT_TRUE(m.view.enableItemAt(0, true));
    // Both marks set by id above are now cleared here, while the twin item in scales keeps both.
    EXPECT_EQ(m.view.itemFlags(0), 0u);
    EXPECT_EQ(m.scales.itemFlags(0), plat::MfChecked | plat::MfGrayed);
    EXPECT_FALSE(m.view.checkItemAt(7, true));
    EXPECT_FALSE(m.file.checkItemAt(2, true)); // a separator has no check mark

    // No such id: nothing changes and every query answers false.
    EXPECT_FALSE(m.bar.checkItem(IdMissing, true));
    EXPECT_FALSE(m.bar.enableItem(IdMissing, true));
    EXPECT_FALSE(m.bar.isChecked(IdMissing));
    // False alone does not tell a grey item from an absent one; the result of enableItem or
    // checkItem does, being false only for the absent id here.
    EXPECT_FALSE(m.bar.isEnabled(IdMissing));
}

TEST_F(MenuTest, DestroyedPopupLeavesTheMenusItHungIn) {
    plat::Menu top;
    auto sub = std::make_unique<plat::Menu>();
    sub->appendItem(IdOpen, "Open");
    top.appendPopup(sub.get(), "Sub");
    top.appendPopup(&top, "Itself"); // a cycle must not hang the searches
    EXPECT_TRUE(top.isEnabled(IdOpen));
    sub.reset();
    // The entry keeps its position after its menu is gone: the count stays 2, and only the link to
    // the submenu becomes null.
    EXPECT_EQ(top.subMenu(0), nullptr);
    EXPECT_EQ(top.itemCount(), 2);
    // The id is now nowhere, so this search has to get past the self-reference and still end; the
    // earlier one could stop at the item it found.
    EXPECT_FALSE(top.isEnabled(IdOpen));
}

TEST_F(MenuTest, PopupChooserSendsTheCommandToTheOwner) {
    Menus m;
    MenuRecorder w;
    ASSERT_TRUE(w.create(menuFrame({0, 0, 200, 150})));
    std::vector<plat::Point> asked;
    // Captured by reference, so each case changes the reply without installing the chooser again.
    unsigned answer = 0;
    plat::setPopupMenuChooser([&](const plat::Menu& menu, plat::Point p) {
        EXPECT_EQ(&menu, &m.bar);
        asked.push_back(p);
        return answer;
    });
    struct Case {
        const char* name;
        unsigned choose;
        int want;
    };
    // The last three cases all return 0, so a caller cannot tell a dismissed popup from a refused
    // id.
    const Case cases[] = {
        {"command in a nested popup", IdGrid, static_cast<int>(IdGrid)},
        {"nothing chosen", 0, 0},
        {"a greyed command cannot be chosen", IdSave, 0},
        {"an id the menu does not have", IdMissing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the messages of the previous case and of window creation, so the count below
        // belongs to this call alone.
        w.got.clear();
        answer = c.choose;
        EXPECT_EQ(plat::trackPopupMenu(m.bar, 30, 40, w), c.want);
        auto cmds = w.of(plat::WmCommand);
        // Must stop the test on a mismatch, since cmds[0] is read next and the list may be empty.
        ASSERT_EQ(cmds.size(), c.want != 0 ? 1u : 0u);
        if (c.want != 0) {
            EXPECT_EQ(cmds[0].wParam, c.choose);
            EXPECT_EQ(cmds[0].lParam, 0);
        }
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], (plat::Point{30, 40}));
}

// With no chooser installed, trackPopupMenu opens a real QMenu and does not return until it
// closes. The pick therefore has to come from a timer that fires inside the popup's own event
// loop.
TEST_F(MenuTest, RealPopupReturnsTheItemTheUserPicks) {
    Menus m;
    MenuRecorder w;
    ASSERT_TRUE(w.create(menuFrame({0, 0, 200, 150})));
    QTimer pick; // picks "E&xit" once the popup is up
    QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Early ticks may come before the popup is up; the timer keeps running and tries again.
        if (popup == nullptr) return;
        // Stopping first keeps a later tick from pressing Return a second time.
        pick.stop();
        for (QAction* a : popup->actions())
            if (a->text() == "E&xit") popup->setActiveAction(a);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    pick.start(5);
    EXPECT_EQ(plat::trackPopupMenu(m.file, 10, 10, w), static_cast<int>(IdExit));
    // No events are processed between the call and this check, so the command must have reached
    // the owner by the time trackPopupMenu returned.
    auto cmds = w.of(plat::WmCommand);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wParam, IdExit);
}

// ---- menu bar ----

class MenuBarTest : public MenuTest {
  protected:
    // The bar is a child of the Qt top-level window, so the search starts there. The result is
    // null while no bar exists.
    static QMenuBar* qtBar(const plat::Window& w) { return w.widget()->window()->findChild<QMenuBar*>(); }
    // Both arguments are positions and must be in range for at(). The action is looked up on each
    // call because a rebuild of the bar can replace the one found earlier.
    static QAction* barPopupItem(const plat::Window& w, int popup, int item) {
        QMenu* menu = qtBar(w)->actions().at(popup)->menu();
        return menu != nullptr ? menu->actions().at(item) : nullptr;
    }
};

TEST_F(MenuBarTest, BarTakesNonClientRoomAndClientCoordinatesStay) {
    Menus m;
    MenuRecorder w;
    ASSERT_TRUE(w.create(menuFrame({50, 60, 320, 240})));
    plat::Rect window0 = w.windowRect(), client0 = w.clientRect();
    EXPECT_EQ(plat::menuBarHeight(w), 0);

    // Forgets the size messages from creation, so those examined below come from setting the bar.
    w.got.clear();
    plat::setMenuBar(w, &m.bar);
    EXPECT_EQ(plat::menuBar(w), &m.bar);
    int h = plat::menuBarHeight(w);
    // With a height of 0 the comparisons below would hold even if the bar took no room, so the
    // test stops here.
    ASSERT_GT(h, 10);
    EXPECT_EQ(w.windowRect(), window0);                       // the window keeps its rectangle...
    EXPECT_EQ(w.clientRect().height(), client0.height() - h); // ...the client area gives up the bar's height
    EXPECT_EQ(w.clientRect().width(), client0.width());
    auto sizes = w.of(plat::WmSize);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(plat::hiWord(sizes.back().lParam), client0.height() - h);

    // Resizing for the bar (window = client + border) gives back the old client area.
    int border = w.windowRect().height() - w.clientRect().height();
    // The border now contains the bar. With window height W and old client height c it is W - (c -
    // h), so the new bottom is 60 + W + h: the window grows by exactly the bar.
    w.moveWindow({50, 60, 50 + window0.width(), 60 + client0.height() + border});
    EXPECT_EQ(w.clientRect(), client0);

    // Client (0, 0) is just below the bar on screen.
    plat::Point origin{0, 0};
    ASSERT_TRUE(w.clientToScreen(origin));
    plat::Point top = origin;
    QPoint frameTop = w.widget()->window()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(origin.y - frameTop.y(), h);
    ASSERT_TRUE(w.screenToClient(top));
    EXPECT_EQ(top, (plat::Point{0, 0}));
}

TEST_F(MenuBarTest, ChildAtClientOriginIsDrawnBelowTheBarAndClicksKeepClientCoordinates) {
    Menus m;
    MenuRecorder w;
    ASSERT_TRUE(w.create(menuFrame({0, 0, 300, 200})));
    plat::WindowClass red;
    red.name = "menuTestRed";
    red.hasBackground = true;
    red.background.color = plat::rgb(255, 0, 0);
    plat::registerWindowClass(red);
    // Declared after w, so it is destroyed before its parent.
    plat::Window child;
    plat::CreateParams cp;
    cp.className = "menuTestRed";
    cp.style = plat::WsChild | plat::WsVisible;
    cp.parent = &w;
    cp.rect = {0, 0, 40, 20};
    ASSERT_TRUE(child.create(cp));
    plat::processEvents();

    // The third round shows that removing a bar leaves nothing behind that would upset setting it
    // again.
    const std::vector<Menus*> bars = {&m, nullptr, &m}; // set, remove, put back
    for (size_t i = 0; i < bars.size(); ++i) {
        SCOPED_TRACE(i);
        plat::setMenuBar(w, bars[i] != nullptr ? &bars[i]->bar : nullptr);
        int h = plat::menuBarHeight(w);
        EXPECT_EQ(h > 0, bars[i] != nullptr);
        EXPECT_EQ(child.rectInParent(), (plat::Rect{0, 0, 40, 20}));
        child.invalidate();
        // The picture includes the bar, so client row 5 is found at row h + 5 of the image.
        plat::Bitmap shot = w.grab();
        EXPECT_EQ(shot.pixel(5, h + 5), plat::rgb(255, 0, 0));
        // Column 45 lies just past the child's width of 40, which shows that the red comes from
        // the child and not from the whole client area.
        EXPECT_EQ(shot.pixel(45, h + 5) == plat::rgb(255, 0, 0), false);
        if (h > 0) {
            EXPECT_NE(shot.pixel(5, h - 4), plat::rgb(255, 0, 0));
        }
        if (i == 0) {
            std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
            EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/menu_bar_frame.png"));
        }

        // A click routed by Qt from the top-level window at the client point.
        w.got.clear();
        // The click goes to the native window, so Qt itself picks the receiving widget. The point
        // is outside the 40 by 20 child, so w gets the message; with a bar of 20, row 70 must be
        // reported as row 50.
        QWindow* top = w.widget()->window()->windowHandle();
        ASSERT_NE(top, nullptr);
        QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(120, h + 50));
        auto downs = w.of(plat::WmLButtonDown);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(plat::xOfLParam(downs[0].lParam), 120);
        EXPECT_EQ(plat::yOfLParam(downs[0].lParam), 50);
    }
}

TEST_F(MenuBarTest, ModelChangesShowInTheBarAndChoicesSendCommands) {
    Menus m;
    MenuRecorder w;
    ASSERT_TRUE(w.create(menuFrame({0, 0, 300, 200})));
    plat::setMenuBar(w, &m.bar);
    ASSERT_NE(qtBar(w), nullptr);
    ASSERT_EQ(qtBar(w)->actions().size(), 2);
    EXPECT_EQ(qtBar(w)->actions().at(0)->text(), "&File");
    EXPECT_FALSE(barPopupItem(w, 0, 1)->isEnabled()); // Save starts grey

    m.bar.enableItem(IdSave, true);
    m.bar.checkItem(IdOpen, true);
    // Both marks show at once: no events are processed and the bar is not set again.
    EXPECT_TRUE(barPopupItem(w, 0, 1)->isEnabled());
    EXPECT_TRUE(barPopupItem(w, 0, 0)->isChecked());
    m.file.appendItem(IdMissing, "New item"); // a structural change rebuilds
    ASSERT_EQ(qtBar(w)->actions().at(0)->menu()->actions().size(), 5);
    EXPECT_EQ(barPopupItem(w, 0, 4)->text(), "New item");

    // Choosing Open posts the command; the check mark stays the model's.
    barPopupItem(w, 0, 0)->trigger();
    // The command is posted, not sent, so it arrives only while events are being processed.
    ASSERT_TRUE(plat::processEventsUntil([&] { return !w.of(plat::WmCommand).empty(); }, MenuWaitMs));
    EXPECT_EQ(w.of(plat::WmCommand)[0].wParam, IdOpen);
    // Qt flips a checkable action when it is triggered, so Open, checked above, would lose its
    // mark if the model's state were not put back.
    EXPECT_TRUE(barPopupItem(w, 0, 0)->isChecked());
    EXPECT_TRUE(m.file.isChecked(IdOpen));

    // A menu that goes away leaves the bar.
    {
        // Ends with the inner block while it is still the window's bar, which is the case under
        // test.
        plat::Menu temporary;
        temporary.appendItem(IdOpen, "Only");
        plat::setMenuBar(w, &temporary);
        EXPECT_EQ(qtBar(w)->actions().size(), 1);
    }
    EXPECT_EQ(plat::menuBar(w), nullptr);
    EXPECT_EQ(plat::menuBarHeight(w), 0);
    plat::setMenuBar(w, &m.bar);
    EXPECT_EQ(qtBar(w)->actions().size(), 2);
}

} // namespace

// A framed window with a bar docks into another window (its bar taken off
// first) and floats out again, as the algorithm editor does: its title stays
// through both.
TEST_F(MenuBarTest, TitleStaysThroughDockingAndFloatingAgain) {
    Menus m;
    // Declared before w, so the window that serves as parent outlives the docked one.
    MenuRecorder dock;
    ASSERT_TRUE(dock.create(menuFrame({0, 0, 300, 200})));
    MenuRecorder w;
    ASSERT_TRUE(w.create(menuFrame({20, 20, 220, 120})));
    plat::setMenuBar(w, &m.bar);
    w.setText("floating");
    // The second round starts from a window that has already docked and floated once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        plat::setMenuBar(w, nullptr);
        w.setParent(&dock);
        EXPECT_EQ(w.text(), "floating");
        w.setParent(nullptr, true);
        plat::setMenuBar(w, &m.bar);
        EXPECT_EQ(w.text(), "floating");
        // Asks Qt as well, because text() could be right while the new top-level window shows
        // another title.
        EXPECT_EQ(w.widget()->window()->windowTitle().toStdString(), "floating");
    }
}
