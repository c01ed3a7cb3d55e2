// Windows: posted messages across threads, keys, client size, topmost, the
// paint pass and a screenshot of a framed window.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/dc.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int WindowWaitMs = 5000;
constexpr unsigned MsgPing = plat::WmUser + 1000;

struct Received {
    unsigned msg;
    plat::WParam wParam;
    plat::LParam lParam;
    bool onGuiThread;
};

class RecordingWindow : public plat::Window {
  public:
    ~RecordingWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg >= plat::WmKeyDown || msg == MsgPing || msg == plat::WmTimer) {
            bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
            got.push_back({msg, w, l, gui});
        }
        if (msg == plat::WmSetFocus || msg == plat::WmKillFocus) {
            focusMessages.push_back(msg);
            if (onFocusMessage) onFocusMessage(msg);
        }
        return defWindowProc(msg, w, l);
    }
    int count(unsigned msg) const {
        int n = 0;
        for (const Received& r : got)
            n += r.msg == msg;
        return n;
    }
    std::vector<Received> got;
    std::vector<unsigned> focusMessages;
    std::function<void(unsigned)> onFocusMessage; // as a window asks who has the focus as it loses it
};

plat::CreateParams windowFrame(const char* title, plat::Rect r, uint32_t style = plat::WsOverlappedWindow) {
    plat::CreateParams p;
    p.title = title;
    p.rect = r;
    p.style = style;
    return p;
}

class Windows : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
};

TEST_F(Windows, MessagePostedFromWorkerArrivesOnGuiThread) {
    RecordingWindow w;
    ASSERT_TRUE(w.create(windowFrame("posts", {0, 0, 100, 80})));
    std::atomic<bool> posted{false};
    std::thread worker([&] { posted = plat::postMessage(w.id(), MsgPing, 7, -9); });
    worker.join();
    EXPECT_TRUE(posted);
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.count(MsgPing) == 1; }, WindowWaitMs));
    const Received& r = w.got.back();
    EXPECT_EQ(r.wParam, 7u);
    EXPECT_EQ(r.lParam, -9);
    EXPECT_TRUE(r.onGuiThread);
}

TEST_F(Windows, PostToDestroyedWindowIsDropped) {
    RecordingWindow gone, other;
    ASSERT_TRUE(gone.create(windowFrame("gone", {0, 0, 50, 50})));
    ASSERT_TRUE(other.create(windowFrame("other", {0, 0, 50, 50})));
    plat::WindowId id = gone.id();
    ASSERT_TRUE(plat::postMessage(id, MsgPing, 1, 0)); // queued, then the window goes
    gone.destroy();
    EXPECT_EQ(plat::findWindow(id), nullptr);
    EXPECT_FALSE(plat::postMessage(id, MsgPing, 2, 0));
    // Posted messages are delivered in order: once this one arrives, the other would have.
    ASSERT_TRUE(plat::postMessage(other.id(), MsgPing, 3, 0));
    ASSERT_TRUE(plat::processEventsUntil([&] { return other.count(MsgPing) == 1; }, WindowWaitMs));
    EXPECT_EQ(gone.count(MsgPing), 0);

    RecordingWindow next;
    ASSERT_TRUE(next.create(windowFrame("next", {0, 0, 50, 50})));
    EXPECT_NE(next.id(), id); // handles are never reused
    EXPECT_FALSE(plat::postMessage(0, MsgPing, 0, 0));
}

TEST_F(Windows, KeysGiveVirtualKeysAndLParamBits) {
    RecordingWindow w;
    ASSERT_TRUE(w.create(windowFrame("keys", {0, 0, 100, 80})));
    struct Case {
        const char* name;
        int qtKey;
        bool autoRepeat;
        QEvent::Type type;
        unsigned msg;
        plat::WParam vk;
        uint32_t lParam;
    };
    const Case cases[] = {
        {"F5 down", Qt::Key_F5, false, QEvent::KeyPress, plat::WmKeyDown, plat::VkF5, 0x003F0001},
        {"F5 held: auto-repeat sets bit 30", Qt::Key_F5, true, QEvent::KeyPress, plat::WmKeyDown, plat::VkF5,
         0x403F0001},
        {"F5 up: bits 30 and 31", Qt::Key_F5, false, QEvent::KeyRelease, plat::WmKeyUp, plat::VkF5,
         0xC03F0001},
        {"Right arrow is an extended key", Qt::Key_Right, false, QEvent::KeyPress, plat::WmKeyDown,
         plat::VkRight, 0x014D0001},
        {"letter A", Qt::Key_A, false, QEvent::KeyPress, plat::WmKeyDown, 'A', 0x001E0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.got.clear();
        QKeyEvent ev(c.type, c.qtKey, Qt::NoModifier, QString(), c.autoRepeat);
        QApplication::sendEvent(w.widget(), &ev);
        ASSERT_FALSE(w.got.empty());
        EXPECT_EQ(w.got[0].msg, c.msg);
        EXPECT_EQ(w.got[0].wParam, c.vk);
        EXPECT_EQ(static_cast<uint32_t>(w.got[0].lParam), c.lParam);
    }
    // A real key click through QTest: down, then up.
    w.got.clear();
    QTest::keyClick(w.widget(), Qt::Key_F5);
    ASSERT_EQ(w.got.size(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(w.got[0].lParam), 0x003F0001u);
    EXPECT_EQ(w.got[1].msg, static_cast<unsigned>(plat::WmKeyUp));
    // Typed text also arrives as WmChar.
    w.got.clear();
    QTest::keyClick(w.widget(), Qt::Key_B, Qt::NoModifier);
    EXPECT_EQ(w.count(plat::WmChar), 1);
}

// The characters each key types: control keys their own codes, Ctrl with a
// letter its control code, and never a control character out of Qt's text
// (Qt gives Delete the text DEL; Delete types nothing).
TEST_F(Windows, KeysTypeTheSystemsCharactersOnly) {
    RecordingWindow w;
    ASSERT_TRUE(w.create(windowFrame("chars", {0, 0, 100, 80})));
    struct Case {
        const char* name;
        int qtKey;
        Qt::KeyboardModifiers mods;
        QString text; // as Qt gives it
        std::vector<plat::WParam> chars;
    };
    const Case cases[] = {
        {"Delete", Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)), {}},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, QString(QChar(0x08)), {0x08}},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, QString(QChar(0x09)), {0x09}},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B)), {0x1B}},
        {"Enter", Qt::Key_Return, Qt::NoModifier, QString(QChar(0x0D)), {0x0D}},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01)), {0x01}},
        {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A)), {0x1A}},
        {"Ctrl+] (a control character in Qt's text)",
         Qt::Key_BracketRight,
         Qt::ControlModifier,
         QString(QChar(0x1D)),
         {}},
        {"Home", Qt::Key_Home, Qt::NoModifier, QString(), {}},
        {"letter x", Qt::Key_X, Qt::NoModifier, "x", {'x'}},
        {"degree sign (code page 1252)", Qt::Key_degree, Qt::NoModifier, QString(QChar(0xB0)), {0xB0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.got.clear();
        QKeyEvent ev(QEvent::KeyPress, c.qtKey, c.mods, c.text);
        QApplication::sendEvent(w.widget(), &ev);
        std::vector<plat::WParam> typed;
        for (const Received& r : w.got)
            if (r.msg == plat::WmChar) typed.push_back(r.wParam);
        EXPECT_EQ(typed, c.chars);
    }
}

// A button that handles Down and the right button itself, as the plant list's
// buttons do; everything else goes on to the button's own handling.
class windowTestKeyButton : public plat::Button {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if ((msg == plat::WmKeyDown && w == plat::VkDown) || msg == plat::WmRButtonDown) {
            got.push_back(msg);
            return 0;
        }
        return plat::Button::windowProc(msg, w, l);
    }
    std::vector<unsigned> got;
};

// The keys and right-button presses of a standard control reach its own
// windowProc first; what that passes on reaches the control (Space clicks it).
TEST_F(Windows, ControlKeysAndRightButtonReachTheControlFirst) {
    RecordingWindow parent;
    ASSERT_TRUE(
        parent.create(windowFrame("parent", {0, 0, 200, 100}, plat::WsOverlappedWindow | plat::WsVisible)));
    windowTestKeyButton button;
    plat::CreateParams bp;
    bp.title = "b";
    bp.style = plat::WsChild | plat::WsVisible;
    bp.rect = {10, 10, 90, 40};
    bp.parent = &parent;
    bp.controlId = 77;
    ASSERT_TRUE(button.create(bp, plat::Button::Push));
    QTest::keyClick(button.widget(), Qt::Key_Down);
    QTest::mouseClick(button.widget(), Qt::RightButton);
    EXPECT_EQ(button.got, (std::vector<unsigned>{plat::WmKeyDown, plat::WmRButtonDown}));
    parent.got.clear();
    QTest::keyClick(button.widget(), Qt::Key_Space);
    plat::processEvents();
    bool clicked = false;
    for (const Received& r : parent.got)
        clicked = clicked || (r.msg == plat::WmCommand && plat::loWord(r.wParam) == 77);
    EXPECT_TRUE(clicked);
}

// Focusing a window of another top-level window activates that one, so the
// keys of the display (sent to the active window's focus) reach it. A
// drop-down (a pop-up without a caption) never takes the display's focus: it
// borrows the keys of the active window, which stays active, until another
// window takes the focus, a button is pressed outside it, or it hides.
TEST_F(Windows, DropDownBorrowsTheKeysOfTheActiveWindow) {
    RecordingWindow owner, other;
    RecordingWindow list;
    ASSERT_TRUE(
        owner.create(windowFrame("owner", {0, 0, 200, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(
        other.create(windowFrame("other", {300, 0, 500, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(list.create(
        windowFrame("list", {20, 40, 120, 140}, plat::WsPopup | plat::WsBorder | plat::WsVisible)));
    EXPECT_EQ(list.widget()->windowType(), Qt::ToolTip); // no frame, no window manager
    RecordingWindow captioned;
    ASSERT_TRUE(captioned.create(windowFrame("captioned", {0, 0, 50, 50}, plat::WsPopup | plat::WsCaption)));
    EXPECT_EQ(captioned.widget()->windowType(), Qt::Window);
    other.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return other.hasFocus(); }, WindowWaitMs));
    owner.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return owner.hasFocus(); }, WindowWaitMs));
    const auto lend = [&] {
        owner.focusMessages.clear();
        list.focusMessages.clear();
        list.setFocus();
        EXPECT_TRUE(list.hasFocus());
        EXPECT_FALSE(owner.hasFocus());
        EXPECT_EQ(QApplication::activeWindow(), owner.widget());
        EXPECT_EQ(owner.focusMessages, std::vector<unsigned>{plat::WmKillFocus});
        EXPECT_EQ(list.focusMessages, std::vector<unsigned>{plat::WmSetFocus});
        owner.focusMessages.clear();
        list.focusMessages.clear();
    };
    const auto returned = [&] {
        EXPECT_FALSE(list.hasFocus());
        EXPECT_TRUE(owner.hasFocus());
        EXPECT_EQ(list.focusMessages, std::vector<unsigned>{plat::WmKillFocus});
        EXPECT_EQ(owner.focusMessages, std::vector<unsigned>{plat::WmSetFocus});
    };
    // The display's keys go to the active window: the drop-down gets them.
    lend();
    QTest::keyClick(owner.widget(), Qt::Key_Down);
    EXPECT_EQ(list.count(plat::WmKeyDown), 1);
    EXPECT_EQ(owner.count(plat::WmKeyDown), 0);
    // Taken back by focusing the owner, by a click on it, and by hiding.
    owner.setFocus();
    returned();
    lend();
    QTest::mouseClick(owner.widget(), Qt::LeftButton);
    returned();
    lend();
    list.show(plat::SwHide);
    returned();
    QTest::keyClick(owner.widget(), Qt::Key_Down);
    EXPECT_EQ(owner.count(plat::WmKeyDown), 1);
    // Focusing another top-level window: the drop-down loses the focus and
    // the window it borrowed from gets no message of its own.
    list.show(plat::SwShow);
    lend();
    other.setFocus();
    EXPECT_TRUE(plat::processEventsUntil([&] { return other.hasFocus(); }, WindowWaitMs));
    EXPECT_EQ(list.focusMessages, std::vector<unsigned>{plat::WmKillFocus});
    EXPECT_TRUE(owner.focusMessages.empty());
}

// The keys lent to a drop-down, when the window manager (or a click) activates
// another window of the program rather than the program focusing it: the
// drop-down loses the focus, the window that lent the keys hears no second
// loss and shows no caret, and the activated window gets the focus. The
// program losing the display's focus altogether (a pointer moved onto the
// drop-down under a focus-follows-pointer manager) ends no loan.
TEST_F(Windows, DropDownLosesTheKeysWhenAnotherWindowIsActivated) {
    RecordingWindow owner, other, list;
    ASSERT_TRUE(
        owner.create(windowFrame("owner", {0, 0, 200, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(
        other.create(windowFrame("other", {300, 0, 500, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(list.create(
        windowFrame("list", {20, 40, 120, 140}, plat::WsPopup | plat::WsBorder | plat::WsVisible)));
    other.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return other.hasFocus(); }, WindowWaitMs));
    owner.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return owner.hasFocus(); }, WindowWaitMs));
    owner.createCaret(8, 3);
    plat::Window::showCaret();
    const auto ownerCaretMarked = [&] {
        plat::Window::setCaretPos(10, 10); // in its blink's on phase
        const QImage image = owner.widget()->grab().toImage();
        return image.pixel(12, 11) != image.pixel(30, 30);
    };
    list.setFocus();
    ASSERT_TRUE(list.hasFocus());
    EXPECT_TRUE(ownerCaretMarked()); // the keys still go to the owner's field
    QApplication::setActiveWindow(nullptr);
    EXPECT_TRUE(list.hasFocus());
    EXPECT_TRUE(ownerCaretMarked());
    QApplication::setActiveWindow(owner.widget());
    ASSERT_TRUE(list.hasFocus());
    owner.focusMessages.clear();
    list.focusMessages.clear();
    other.focusMessages.clear();
    bool ownerFocusedAtLoss = true; // a list asks whether the focus goes back to its owner
    list.onFocusMessage = [&](unsigned) { ownerFocusedAtLoss = owner.hasFocus(); };
    QApplication::setActiveWindow(other.widget());
    EXPECT_TRUE(plat::processEventsUntil([&] { return other.hasFocus(); }, WindowWaitMs));
    EXPECT_FALSE(list.hasFocus());
    EXPECT_EQ(list.focusMessages, std::vector<unsigned>{plat::WmKillFocus});
    EXPECT_FALSE(ownerFocusedAtLoss);
    EXPECT_TRUE(owner.focusMessages.empty());
    EXPECT_EQ(other.focusMessages, std::vector<unsigned>{plat::WmSetFocus});
    EXPECT_FALSE(ownerCaretMarked());
    plat::Window::destroyCaret();
}

// An owned window that goes while active hands the activation to its owner
// (no window manager here to do it); one that goes while another window is
// active leaves the activation where it is.
TEST_F(Windows, OwnedWindowThatGoesActivatesItsOwner) {
    RecordingWindow owner, other;
    ASSERT_TRUE(
        owner.create(windowFrame("owner", {0, 0, 200, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(
        other.create(windowFrame("other", {300, 0, 500, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    for (const bool activeAtTheEnd : {true, false}) {
        SCOPED_TRACE(activeAtTheEnd ? "active when it goes" : "another window active");
        RecordingWindow tool;
        plat::CreateParams p =
            windowFrame("tool", {40, 40, 160, 120}, plat::WsOverlappedWindow | plat::WsVisible);
        p.parent = &owner;
        ASSERT_TRUE(tool.create(p));
        tool.setForeground();
        ASSERT_TRUE(plat::processEventsUntil([&] { return tool.isForeground(); }, WindowWaitMs));
        if (!activeAtTheEnd) {
            other.setForeground();
            ASSERT_TRUE(plat::processEventsUntil([&] { return other.isForeground(); }, WindowWaitMs));
        }
        tool.destroy();
        plat::processEvents();
        plat::Window& want = activeAtTheEnd ? owner : other;
        EXPECT_TRUE(plat::processEventsUntil([&] { return want.isForeground(); }, WindowWaitMs));
    }
}

// A drop-down of a window that the display activates only after it has
// dropped down (by the click in it): that window lends the keys then.
TEST_F(Windows, DropDownKeepsTheKeysWhenItsOwnWindowIsActivatedLate) {
    RecordingWindow owner, other, otherList;
    ASSERT_TRUE(
        owner.create(windowFrame("owner", {0, 0, 200, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(
        other.create(windowFrame("other", {300, 0, 500, 150}, plat::WsOverlappedWindow | plat::WsVisible)));
    plat::CreateParams lp =
        windowFrame("other's list", {320, 40, 420, 140}, plat::WsPopup | plat::WsBorder | plat::WsVisible);
    lp.parent = &other;
    ASSERT_TRUE(otherList.create(lp));
    owner.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return owner.hasFocus(); }, WindowWaitMs));
    otherList.setFocus();
    QApplication::setActiveWindow(other.widget());
    EXPECT_TRUE(otherList.hasFocus());
    QTest::keyClick(other.widget(), Qt::Key_Down);
    EXPECT_EQ(otherList.count(plat::WmKeyDown), 1);
}

// The caret shows only in the window with the focus: a window that made one
// and lost the focus without destroying it shows no mark.
TEST_F(Windows, CaretShowsOnlyWithTheFocus) {
    RecordingWindow a, b;
    ASSERT_TRUE(a.create(windowFrame("a", {0, 0, 100, 80}, plat::WsOverlappedWindow | plat::WsVisible)));
    ASSERT_TRUE(b.create(windowFrame("b", {200, 0, 300, 80}, plat::WsOverlappedWindow | plat::WsVisible)));
    const auto caretMarked = [&] {
        plat::Window::setCaretPos(10, 10); // shown, in its blink's on phase
        const QImage image = a.widget()->grab().toImage();
        return image.pixel(12, 11) != image.pixel(30, 30);
    };
    a.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return a.hasFocus(); }, WindowWaitMs));
    a.createCaret(8, 3);
    plat::Window::showCaret();
    EXPECT_TRUE(caretMarked());
    b.setFocus();
    ASSERT_TRUE(plat::processEventsUntil([&] { return b.hasFocus(); }, WindowWaitMs));
    EXPECT_FALSE(caretMarked());
    plat::Window::destroyCaret();
}

TEST_F(Windows, TimerTicksAtFiveMilliseconds) {
    RecordingWindow w;
    ASSERT_TRUE(w.create(windowFrame("timer", {0, 0, 50, 50})));
    w.setTimer(3, 5);
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.count(plat::WmTimer) >= 3; }, WindowWaitMs));
    EXPECT_EQ(w.got.back().wParam, 3u);
    w.killTimer(3);
}

TEST_F(Windows, SetClientSizeEdgeCases) {
    RecordingWindow w;
    ASSERT_TRUE(w.create(windowFrame("size", {40, 30, 240, 130})));
    ASSERT_EQ(w.clientRect(), (plat::Rect{0, 0, 200, 100}));
    const plat::Rect start = w.windowRect();
    struct Case {
        const char* name;
        int width, height;
        plat::Rect wantClient;
    };
    const Case cases[] = {
        {"width 0 changes only the height", 0, 150, {0, 0, 200, 150}},
        {"negative height keeps the height", 300, -1, {0, 0, 300, 150}},
        {"same size: nothing", 300, 150, {0, 0, 300, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setClientSize(&w, c.width, c.height, true);
        EXPECT_EQ(w.clientRect(), c.wantClient);
        EXPECT_EQ(w.windowRect().left, start.left);
        EXPECT_EQ(w.windowRect().top, start.top);
    }
    setClientSize(nullptr, 10, 10, true); // ignored

    RecordingWindow child;
    plat::CreateParams cp = windowFrame("child", {10, 20, 60, 50}, plat::WsChild | plat::WsVisible);
    cp.parent = &w;
    ASSERT_TRUE(child.create(cp));
    setChildClientSize(&child, 80, 0, true);
    EXPECT_EQ(child.rectInParent(), (plat::Rect{10, 20, 90, 50}));
}

TEST_F(Windows, ToggleTopmostTwiceReturnsToNormal) {
    RecordingWindow w;
    ASSERT_TRUE(w.create(windowFrame("top", {20, 20, 220, 120}, plat::WsOverlappedWindow | plat::WsVisible)));
    plat::Button button;
    plat::CreateParams bp = windowFrame(".", {0, 0, 20, 20}, plat::WsChild | plat::WsVisible);
    bp.parent = &w;
    ASSERT_TRUE(button.create(bp, plat::Button::Push));
    const plat::Rect before = w.windowRect();
    toggleTopmost(&w, &button);
    EXPECT_TRUE(w.isTopmost());
    EXPECT_EQ(button.text(), "T");
    EXPECT_EQ(w.windowRect(), before);
    EXPECT_TRUE(w.isVisible());
    toggleTopmost(&w, &button);
    EXPECT_FALSE(w.isTopmost());
    EXPECT_EQ(button.text(), ".");
    EXPECT_EQ(w.windowRect(), before);
    EXPECT_TRUE(w.isVisible());
}

// A framed window as the toolkit draws one: class background, a framed box,
// text and a dashed outline.
class FramedWindow : public BaseWin {
  public:
    ~FramedWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg != plat::WmPaint) return defWindowProc(msg, w, l);
        plat::PaintDc dc(*this);
        fillRectColor(&dc, 10, 10, 150, 60, plat::paletteRgb(255, 245, 230));
        drawEllipse(&dc, 160, 10, 230, 60, plat::rgb(0, 0, 128), plat::rgb(0, 200, 0), plat::PsSolid);
        drawDashedRect(&dc, 8, 70, 230, 110, 0, 4, 2, plat::rgb(255, 0, 0), plat::rgb(255, 255, 255), 1);
        dc.setBkMode(plat::BkTransparent);
        dc.setTextColor(plat::rgb(0, 0, 0));
        dc.textOut(16, 26, "KESTRA framed window");
        dc.moveTo(10, 120);
        dc.lineTo(230, 120);
        return 0;
    }
};

TEST_F(Windows, ScreenshotOfFramedWindow) {
    WndClassRecord rec;
    registerWndClassA(rec, SystemColorBrush, plat::ColorBtnFace, "kestra-test-frame", nullptr, "", "", 0x8);
    FramedWindow w;
    plat::CreateParams p =
        windowFrame("Framed", {50, 50, 290, 190}, plat::WsOverlappedWindow | plat::WsVisible);
    p.className = "kestra-test-frame";
    ASSERT_TRUE(w.create(p));
    plat::Bitmap shot = w.grab();
    ASSERT_EQ(shot.width(), 240);
    ASSERT_EQ(shot.height(), 140);
    EXPECT_EQ(shot.pixel(0, 0), plat::sysColor(plat::ColorBtnFace)); // erased with the class background
    EXPECT_EQ(shot.pixel(10, 10), plat::rgb(255, 245, 230));
    EXPECT_EQ(shot.pixel(148, 58), plat::rgb(255, 245, 230));
    EXPECT_EQ(shot.pixel(149, 59), plat::sysColor(plat::ColorBtnFace));
    EXPECT_EQ(shot.pixel(8, 70), plat::rgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(230, 120), plat::sysColor(plat::ColorBtnFace)); // line end left out
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/framed_window.png"));
}

TEST_F(Windows, ScreensAndMonitorLookup) {
    plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}});
    EXPECT_EQ(plat::monitorFromRect({100, 100, 300, 300}), 0);
    EXPECT_EQ(plat::monitorFromRect({1900, 10, 2300, 300}), 1); // most of it on the second
    EXPECT_EQ(plat::monitorFromRect({4000, 0, 4100, 100}), -1);
    int width = 0, height = 0;
    getScreenSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    plat::setScreenRects(std::nullopt);
}

} // namespace
