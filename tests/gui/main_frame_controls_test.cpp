// What a main frame window needs beside its menu: the status bar, the tool
// bar's button queries, the program's message filter in front of every key
// message and the thread messages of other programs on the GUI thread.
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/window.h"
#include "platform/sys/thread_messages.h"

namespace {

// Sends keys and thread messages at real windows and compares what the message filter was offered
// with what the window procedure received. A key goes to the filter first and reaches the window
// just if the filter returns false; a thread message reaches the filter with no window and with
// the sender's process id. The status bar and tool bar tests need no filter and query the controls
// directly. Filter and message pump belong to the whole program, so the fixture removes both after
// each test.
constexpr int WaitMs = 5000;
// The function keys have consecutive codes, so F4 is three after F1: 0x70 + 3 = 0x73.
constexpr int VkF4 = plat::VkF1 + 3;
constexpr int CmdRun = 40001, CmdStop = 40002, CmdGrid = 40003;
constexpr plat::Colorref Olive = plat::rgb(0x78, 0x6E, 0x00);

struct Msg {
    unsigned msg;
    plat::WParam wParam;
    plat::LParam lParam;
    // Compares all three fields, so one check covers the parameters as well as the message number.
    bool operator==(const Msg&) const = default;
};

class Recorder : public plat::Window {
  public:
    // Destroyed here so that messages sent on the way out still find this class's windowProc.
    ~Recorder() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        // The range takes in characters as well as key downs and ups, plain and system. Recording
        // comes before the default handling, so a message that closes the window is still in the
        // list.
        if ((msg >= plat::WmKeyDown && msg <= plat::WmSysKeyUp) || msg == plat::WmCommand ||
            msg == plat::WmClose)
            got.push_back({msg, w, l});
        return defWindowProc(msg, w, l);
    }
    // Drops the parameters, for tests in which just the kind and order of the messages matter.
    std::vector<unsigned> msgs() const {
        std::vector<unsigned> out;
        for (const Msg& m : got)
            out.push_back(m.msg);
        return out;
    }
    std::vector<Msg> got;
};

plat::CreateParams frame(plat::Rect r) {
    plat::CreateParams p;
    p.title = "main frame";
    p.rect = r;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    return p;
}

plat::CreateParams child(plat::Window* parent, plat::Rect r, int id) {
    plat::CreateParams p;
    p.rect = r;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = parent;
    p.controlId = id;
    return p;
}

class MainFrameControls : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
    void TearDown() override {
        // The filters capture locals of the test. One left installed would be called in the next
        // test with references to objects that no longer exist.
        plat::setMessageFilter(nullptr);
        plat::stopThreadMessagePump();
    }
};

// ---- status bar ----

TEST_F(MainFrameControls, StatusBarPanesTextAndLook) {
    Recorder w;
    ASSERT_TRUE(w.create(frame({0, 0, 400, 200})));
    plat::Menu menu;
    menu.appendItem(1, "&File");
    plat::setMenuBar(w, &menu);
    plat::StatusBar bar;
    bar.setMinHeight(20); // before create, which places the bar by its height
    ASSERT_TRUE(bar.create(w, 59393));
    // Each number is the right edge of a pane, and -1 means the right edge of the bar.
    bar.setParts({150, -1});
    EXPECT_GE(bar.height(), 20);
    plat::Rect c = w.clientRect();
    // The bar fills the full width at the bottom of the client area, which begins below the menu
    // bar.
    EXPECT_EQ(bar.rectInParent(), (plat::Rect{0, c.bottom - bar.height(), c.right, c.bottom}));

    bar.setText(0, "wddb.sav");
    bar.setText(1, "1234");
    // Texts for panes that do not exist, past the end or negative, are ignored and must not
    // disturb the two real ones.
    bar.setText(2, "no such pane");
    bar.setText(-1, "nor this");
    EXPECT_EQ(bar.text(0), "wddb.sav");
    EXPECT_EQ(bar.text(), "wddb.sav"); // the window text is pane 0
    EXPECT_EQ(bar.text(1), "1234");
    EXPECT_EQ(bar.text(2), "");
    std::vector<plat::Rect> panes = bar.paneRects();
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[0].left, 0);
    EXPECT_EQ(panes[0].right, 150);
    EXPECT_EQ(panes[1].right, c.right); // -1 stretches to the right edge
    // The second pane starts beyond 150, so there is a gap between the frames.
    EXPECT_GT(panes[1].left, panes[0].right);

    // Given in palette form, but read back as the plain colour with the same channels, so it can
    // be compared with pixels.
    bar.setBackground(plat::paletteRgb(0x78, 0x6E, 0x00));
    EXPECT_EQ(bar.background(), Olive);
    plat::processEvents();
    plat::Bitmap shot = w.grab();
    // The grabbed picture includes the menu bar, while the client rectangle does not, so the menu
    // bar's height is added to reach the first row of the status bar.
    int top = plat::menuBarHeight(w) + c.bottom - bar.height();
    EXPECT_EQ(shot.pixel(300, top), Olive);   // above the panes' frames
    EXPECT_NE(shot.pixel(1, top + 2), Olive); // a pane's sunken frame
    // Does nothing if the directory is there already, and lets the save work when this test runs
    // alone.
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/status_bar.png"));

    // Fewer parts drop the texts of the panes that went.
    bar.setParts({-1});
    // A pane that went reads as empty, the same as one that never existed.
    EXPECT_EQ(bar.text(1), "");
    EXPECT_EQ(bar.text(0), "wddb.sav");
}

// ---- tool bar ----

TEST_F(MainFrameControls, ToolBarButtonQueries) {
    Recorder w;
    ASSERT_TRUE(w.create(frame({0, 0, 300, 100})));
    plat::ToolBar tb;
    ASSERT_TRUE(tb.create(child(&w, {0, 0, 300, 28}, 1)));
    tb.addButton(0, CmdRun, plat::TbStateEnabled, plat::TbStyleButton);
    // State 0 lacks the enabled flag, so this button starts disabled.
    tb.addButton(1, CmdStop, 0, plat::TbStyleButton);
    tb.addButton(2, CmdGrid, plat::TbStateEnabled | plat::TbStateChecked, plat::TbStyleCheck);
    EXPECT_GT(tb.height(), 0);
    struct Case {
        const char* name;
        int command;
        bool enabled, checked, hidden;
    };
    // Hiding is a state of its own: the hidden button still answers that it is enabled. A command
    // with no button answers false to all three queries.
    tb.hideButton(CmdRun, true);
    const Case cases[] = {
        {"hidden", CmdRun, true, false, true},
        {"disabled", CmdStop, false, false, false},
        {"checked", CmdGrid, true, true, false},
        {"no such button", 12345, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tb.isEnabled(c.command), c.enabled);
        EXPECT_EQ(tb.isChecked(c.command), c.checked);
        EXPECT_EQ(tb.isHidden(c.command), c.hidden);
    }
    tb.hideButton(CmdRun, false);
    EXPECT_FALSE(tb.isHidden(CmdRun));
}

// ---- message filter ----

// Consumes what `eat` says and records everything it was offered.
struct Filter {
    std::vector<plat::FilterMessage> seen;
    // Consumes nothing unless a test replaces it.
    std::function<bool(const plat::FilterMessage&)> eat = [](const plat::FilterMessage&) { return false; };
    void install() {
        // Captures this, so the object must stay where it is for as long as the filter is
        // installed. The call goes through eat each time, so a test can exchange that without
        // installing again.
        plat::setMessageFilter([this](const plat::FilterMessage& m) {
            // Recorded before the decision, so consumed messages are in the list as well.
            seen.push_back(m);
            return eat(m);
        });
    }
};

TEST_F(MainFrameControls, FilterSeesKeysFirstAndConsumesThem) {
    Recorder w;
    ASSERT_TRUE(w.create(frame({0, 0, 200, 120})));
    Filter f;
    f.install();
    // Consumes F12 down and the Ctrl+B character, as the program's filter does.
    f.eat = [](const plat::FilterMessage& m) {
        // Ctrl with a letter gives the letter's place in the alphabet as the character, so Ctrl+B
        // arrives as 2.
        return (m.msg == plat::WmKeyDown && m.wParam == plat::VkF12) ||
               (m.msg == plat::WmChar && m.wParam == 2);
    };
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::vector<unsigned> offered;
        std::vector<unsigned> window;
    };
    using plat::WmChar, plat::WmKeyDown, plat::WmKeyUp;
    // F12 makes no character, so just two messages are offered for it. Consuming one message does
    // not hold back the others of the same key: the key up still reaches the window.
    const Case cases[] = {
        {"F12 down consumed, up passes", Qt::Key_F12, Qt::NoModifier, {WmKeyDown, WmKeyUp}, {WmKeyUp}},
        {"letter passes whole",
         Qt::Key_A,
         Qt::NoModifier,
         {WmKeyDown, WmChar, WmKeyUp},
         {WmKeyDown, WmChar, WmKeyUp}},
        {"Ctrl+B character consumed",
         Qt::Key_B,
         Qt::ControlModifier,
         {WmKeyDown, WmChar, WmKeyUp},
         {WmKeyDown, WmKeyUp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.seen.clear();
        w.got.clear();
        // Only the letter A carries text. For Ctrl+B the text is empty, so the layer has to work
        // out the character from the key and the modifier.
        QKeyEvent down(QEvent::KeyPress, c.key, c.mods, c.key == Qt::Key_A ? "a" : "");
        QKeyEvent up(QEvent::KeyRelease, c.key, c.mods);
        QApplication::sendEvent(w.widget(), &down);
        QApplication::sendEvent(w.widget(), &up);
        std::vector<unsigned> offered;
        for (const auto& m : f.seen) {
            offered.push_back(m.msg);
            EXPECT_EQ(m.window, w.id());
            // 0 marks a message from this program's own windows, in contrast to the thread
            // messages tested below.
            EXPECT_EQ(m.senderPid, 0);
        }
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(w.msgs(), c.window);
    }
    // What the window got is exactly what the filter was offered.
    f.seen.clear();
    w.got.clear();
    QTest::keyClick(w.widget(), Qt::Key_F5);
    ASSERT_EQ(f.seen.size(), 2u);
    ASSERT_EQ(w.got.size(), 2u);
    EXPECT_EQ((Msg{f.seen[0].msg, f.seen[0].wParam, f.seen[0].lParam}), w.got[0]);
    // Repeat count 1 in the low word and 0x3F, the scan code of F5, in the byte above it.
    EXPECT_EQ(w.got[0].lParam, 0x003F0001);
}

TEST_F(MainFrameControls, AltKeysArriveAsSystemKeysAndAltF4IsConsumable) {
    auto w = std::make_unique<Recorder>();
    ASSERT_TRUE(w->create(frame({0, 0, 200, 120})));
    plat::Menu file, bar;
    file.appendItem(1, "&Open");
    bar.appendPopup(&file, "&File");
    plat::setMenuBar(*w, &bar);
    QMenuBar* qbar = w->widget()->window()->findChild<QMenuBar*>();
    ASSERT_NE(qbar, nullptr);
    Filter f;
    f.install();
    // Just the system key downs are consumed, so the key ups may still reach the window.
    f.eat = [](const plat::FilterMessage& m) { return m.msg == plat::WmSysKeyDown; };

    struct Case {
        const char* name;
        Qt::Key key;
        int vk;
    };
    // F4 would close the window and F would open the File menu by default, while 1 has no such
    // meaning. All three must be offered to the filter alike.
    const Case cases[] = {
        {"Alt+F4", Qt::Key_F4, VkF4}, {"Alt+F (a menu mnemonic)", Qt::Key_F, 'F'}, {"Alt+1", Qt::Key_1, '1'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.seen.clear();
        w->got.clear();
        QTest::keyClick(w->widget(), c.key, Qt::AltModifier);
        EXPECT_TRUE(w->alive());
        EXPECT_EQ(qbar->activeAction(), nullptr); // no menu opened
        bool offered = false;
        for (const auto& m : f.seen)
            if (m.msg == plat::WmSysKeyDown && m.wParam == static_cast<plat::WParam>(c.vk)) {
                offered = true;
                EXPECT_NE(m.lParam & (1 << 29), 0); // Alt held
            }
        EXPECT_TRUE(offered);
        // The consumed key must not reach the window in any form, neither as a system key down nor
        // as a character made from it.
        for (const Msg& m : w->got)
            EXPECT_NE(m.msg, static_cast<unsigned>(plat::WmSysKeyDown));
        for (const Msg& m : w->got)
            EXPECT_NE(m.msg, static_cast<unsigned>(plat::WmChar));
    }

    // Not consumed: the window's default handling opens the menu and closes on Alt+F4.
    f.eat = [](const plat::FilterMessage&) { return false; };
    QTest::keyClick(w->widget(), Qt::Key_F, Qt::AltModifier);
    ASSERT_NE(qbar->activeAction(), nullptr);
    EXPECT_EQ(qbar->activeAction()->text(), "&File");
    // Puts the menu away so that it plays no part in the Alt+F4 check.
    qbar->setActiveAction(nullptr);
    QTest::keyClick(w->widget(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(w->alive());
}

TEST_F(MainFrameControls, FilterSeesKeysOfStandardControls) {
    Recorder w;
    ASSERT_TRUE(w.create(frame({0, 0, 200, 120})));
    plat::Button button;
    ASSERT_TRUE(button.create(child(&w, {10, 10, 90, 40}, 77), plat::Button::Push));
    Filter f;
    f.install();
    for (bool consume : {true, false}) {
        SCOPED_TRACE(consume ? "consumed" : "passed");
        f.seen.clear();
        w.got.clear();
        // Replaced in each pass, with consume copied in, so the same key is tried once held back
        // and once let through.
        f.eat = [consume](const plat::FilterMessage& m) { return consume && m.msg == plat::WmKeyDown; };
        QTest::keyClick(button.widget(), Qt::Key_Space); // Space clicks a focused push button
        ASSERT_FALSE(f.seen.empty());
        // The key is addressed to the button, not to the frame around it.
        EXPECT_EQ(f.seen[0].window, button.id());
        EXPECT_EQ(f.seen[0].msg, static_cast<unsigned>(plat::WmKeyDown));
        EXPECT_EQ(f.seen[0].wParam, static_cast<plat::WParam>(plat::VkSpace));
        // A clicked button sends a command to its parent, which records it. Without the key down
        // Qt's button is never pressed, so the release alone gives no click. The check for empty
        // comes first because back() needs an element.
        bool clicked = !w.got.empty() && w.got.back().msg == plat::WmCommand;
        EXPECT_EQ(clicked, !consume);
    }
}

// Regression: a filter that destroys the window a key is addressed to (or its
// parent) while Qt is still delivering that key must not free the widget under Qt.
TEST_F(MainFrameControls, FilterMayDestroyTheWindowItIsOffered) {
    for (bool toControl : {false, true}) {
        SCOPED_TRACE(toControl ? "key to a control of the frame" : "key to the frame");
        Recorder w;
        ASSERT_TRUE(w.create(frame({0, 0, 200, 120})));
        plat::Edit edit;
        ASSERT_TRUE(edit.create(child(&w, {10, 10, 90, 30}, 5)));
        plat::setMessageFilter([&w](const plat::FilterMessage& m) {
            // Destroys the frame, and the edit with it, on the key down. Returning false matters:
            // the layer then carries on delivering a key whose window has just gone.
            if (m.msg == plat::WmKeyDown) w.destroy();
            return false;
        });
        QTest::keyClick(toControl ? edit.widget() : w.widget(), Qt::Key_X);
        EXPECT_FALSE(w.alive());
        // Qt puts off deleting these widgets until an event loop runs, and there is none here, so
        // the pending deletions are sent by hand. A leftover use of a widget would show after
        // this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the widgets go now
        EXPECT_FALSE(edit.alive());
    }
}

TEST_F(MainFrameControls, FilterHandsAKeyToAnotherWindow) {
    Recorder main, receiver;
    ASSERT_TRUE(main.create(frame({0, 0, 200, 120})));
    ASSERT_TRUE(receiver.create(frame({0, 0, 100, 80})));
    // The filter keeps the id and not a pointer. If the receiver were gone, findWindow would give
    // null and the key would be dropped, still consumed for the main window.
    plat::WindowId target = receiver.id();
    plat::setMessageFilter([target](const plat::FilterMessage& m) {
        if (m.msg != plat::WmKeyDown) return false;
        // Calls the window procedure directly, so the message does not pass through the filter a
        // second time.
        if (plat::Window* w = plat::findWindow(target)) w->windowProc(m.msg, m.wParam, m.lParam);
        return true;
    });
    QTest::keyClick(main.widget(), Qt::Key_F7);
    ASSERT_EQ(receiver.got.size(), 1u);
    EXPECT_EQ(receiver.got[0].msg, static_cast<unsigned>(plat::WmKeyDown));
    EXPECT_EQ(receiver.got[0].wParam, 0x76u);
    // Just the key down was handed over; the key up took the normal way to the main window.
    EXPECT_EQ(main.msgs(), std::vector<unsigned>{plat::WmKeyUp});
}

// ---- thread messages ----

TEST_F(MainFrameControls, ThreadMessagesReachTheFilterWithTheSender) {
    Filter f;
    f.install();
    f.eat = [](const plat::FilterMessage& m) { return m.msg == 3024; };
    ASSERT_TRUE(plat::startThreadMessagePump());
    EXPECT_TRUE(plat::startThreadMessagePump()); // already running
    EXPECT_TRUE(plat::threadMessagePumpRunning());

    // The test posts to its own process, so it is sender and receiver at once. The negative
    // parameter shows that the sign survives the trip.
    ASSERT_TRUE(plat::postThreadMessage(getpid(), 3025, 0x1234, -7));
    ASSERT_TRUE(plat::postThreadMessage(getpid(), 3024, 0, 0));
    // The messages arrive while events are processed, so the test waits for both, for up to 5000
    // ms. They must come in the order they were posted, and the filter sees 3025 although it does
    // not consume it.
    ASSERT_TRUE(plat::processEventsUntil([&] { return f.seen.size() == 2; }, WaitMs));
    EXPECT_EQ(f.seen[0].window, 0u);
    EXPECT_EQ(f.seen[0].msg, 3025u);
    EXPECT_EQ(f.seen[0].wParam, 0x1234u);
    EXPECT_EQ(f.seen[0].lParam, -7);
    EXPECT_EQ(f.seen[0].senderPid, getpid());
    EXPECT_EQ(f.seen[1].msg, 3024u);

    // A filter that stops the pump while handling a message.
    f.eat = [](const plat::FilterMessage&) {
        // The pump is stopped from within its own delivery, so it must cope with ending before the
        // filter has returned.
        plat::stopThreadMessagePump();
        return true;
    };
    ASSERT_TRUE(plat::postThreadMessage(getpid(), 2033, 0, 0));
    ASSERT_TRUE(plat::processEventsUntil([&] { return f.seen.size() == 3; }, WaitMs));
    EXPECT_FALSE(plat::threadMessagePumpRunning());
    EXPECT_FALSE(plat::postThreadMessage(getpid(), 2033, 0, 0)); // nobody listens any more
}

} // namespace
