// The widget-container window under the offscreen platform: callback numbers
// and routing, press and release, the Tab order across pages, scrolling, the
// state file and the placement of the drop-down list.
#include "toolkit/ui/base_wnd.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/keys.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/settings.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr plat::Colorref Face = plat::rgb(212, 208, 200);

// One callback run: the slot index the window reported while it ran, and the pointer stored with
// that slot.
struct Call {
    int index;
    void* argument;
};
// Shared by the tests of this file, so the fixtures clear it in SetUp, and the table tests clear
// it again before each row they measure.
std::vector<Call> calls;

// Asks the window for the running index during the call itself, because a later message may change
// it. The index thus tells which slot ran, and the argument tells which control registered it.
void record(baseWnd* w, void* argument) {
    calls.push_back({w->runningCallback(), argument});
}

// Makes a small number into a recognisable callback argument. The pointer is compared or turned
// back into a number here and is not dereferenced.
void* tag(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

// A derived window as the tool windows make it: the state file carries the
// placement and then the field texts.
class TestWnd : public baseWnd {
  public:
    TestWnd() : baseWnd(Face) {}
    // The size is that of the window rectangle, placed at (40, 40), and not of the client area.
    // Tests that need an exact client size call setClientSize afterwards. extraStyle adds bits
    // such as WsVScroll.
    bool make(int width, int height, uint32_t extraStyle = 0) {
        plat::CreateParams p;
        p.title = "basewnd";
        p.style = plat::WsOverlappedWindow | extraStyle;
        p.rect = {40, 40, 40 + width, 40 + height};
        return create(p);
    }
    // The order here fixes the file layout: placement first, then the field texts. readState has
    // to read in the same order, or the texts would be taken from the placement bytes.
    void writeState(plat::RawFile& f) override {
        baseWnd::writeState(f);
        writeFieldTexts(f);
    }
    void readState(plat::RawFile& f) override {
        baseWnd::readState(f);
        readFieldTexts(f);
    }
    // Notes the strip and tab instead of changing the page, so a test can check both the values
    // and how often the hook ran.
    void onTabSelect(int strip, int tab) override { selected.push_back({strip, tab}); }

    std::vector<std::pair<int, int>> selected;
};

// Opens a 500 by 400 window for each test, which stays hidden unless the test shows it. Controls
// are added by the test itself, so callback slots start at 0.
struct BaseWnd : ::testing::Test {
    void SetUp() override {
        initToolkit();
        calls.clear();
        ASSERT_TRUE(w.make(500, 400));
    }
    // Drops the screen layout a test may have set, so that it does not carry over into the next
    // test.
    void TearDown() override { plat::setScreenRects(std::nullopt); }
    // Waits until at least n callbacks have run and returns false if they did not come in time.
    // The further processEvents lets surplus calls arrive too, so that an exact size check after
    // it can catch a callback that ran twice.
    bool waitCalls(size_t n) {
        bool ok = plat::processEventsUntil([&] { return calls.size() >= n; }, 2000);
        plat::processEvents();
        return ok;
    }

    // Declared before w, so the settings environment exists when the window is constructed and is
    // destroyed after it.
    uitest::SettingsEnv env;
    TestWnd w;
};

// ---- callback numbers ----

TEST_F(BaseWnd, AddersTakeCallbackSlotsAndNumberTheirNotifications) {
    // Three push buttons in a row: 1024, 1027, 1030.
    std::vector<plat::Button*> buttons;
    // A push button takes three slots in the order click, press, release, so the loop uses slots 0
    // to 8 and the click ids step by three.
    for (int i = 0; i < 3; ++i)
        buttons.push_back(w.addButton(10 + 60 * i, 10, 50, 24, "b", record, 0, "", tag(i)));
    // A field takes two slots, Enter and then Escape: 9 and 10 here, then 11 and 12 for the number
    // field.
    TextButton* field = w.addField(10, 50, 120, 17, 20, record, tag(10));
    TextButton* num = w.addNumField(10, 80, 120, 17, 20, record, tag(11), nullptr);
    // A slider takes the single slot 13, and its control id is 9024 plus that slot, 9037.
    objCSliderCtrl* slider = w.addSlider(10, 110, 300, 140, plat::WsVisible, "tip", record, tag(12), 1);
    // The bitmap button orders its three slots differently from a push button: press 14, release
    // 15, click 16. Its control id comes from the click slot, 1040, while command() gives the
    // press number, 1038.
    DrCButton* bitmap = w.addBitmapButton(10, 150, 0, record, nullptr, record, "", tag(13));
    // A colour other than 0 selects the coloured button class, which the casts below check. It
    // takes slots 17 to 19, which brings the table to 20 entries.
    plat::Button* coloured = w.addButton(200, 150, 60, 24, "c", record, 0x0B, "", tag(14));

    struct Expected {
        const char* name;
        int got;
        int want;
    };
    // The table below dereferences these pointers, so a null one has to end the test here.
    ASSERT_TRUE(field && num && slider && bitmap && coloured);
    const Expected table[] = {
        {"button 1", buttons[0]->controlId(), 1024},
        {"button 2", buttons[1]->controlId(), 1027},
        {"button 3", buttons[2]->controlId(), 1030},
        {"field enter", static_cast<int>(field->enterMessage), 6024 + 9},
        {"field escape", static_cast<int>(field->escapeMessage), 6025 + 9},
        {"num field enter", static_cast<int>(num->enterMessage), 6024 + 11},
        {"slider id", slider->controlId(), 9024 + 13},
        {"bitmap press", bitmap->command(), 1024 + 14},
        {"bitmap click id", bitmap->controlId(), 1024 + 16},
        {"coloured id", coloured->controlId(), 1024 + 17},
        {"callbacks", w.callbackCount(), 20},
        {"field edit colour", static_cast<int>(field->editBackground), static_cast<int>(BaseWndEditColor)},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.got, e.want);
    }
    EXPECT_NE(dynamic_cast<CButtonColor*>(coloured), nullptr);
    EXPECT_NE(dynamic_cast<DrCButtonA*>(buttons[0]), nullptr);
    EXPECT_NE(dynamic_cast<myCSliderCtrl*>(slider), nullptr);
    // The tip is looked up by the control id, not by the callback slot.
    EXPECT_EQ(w.toolTipText(9024 + 13), "tip");
    // The press and release slots of a button added without their arguments hold no callback.
    EXPECT_EQ(w.callback(1), nullptr);
    EXPECT_EQ(w.callback(2), nullptr);
    EXPECT_EQ(w.callback(10), nullptr); // a field's second slot
}

TEST_F(BaseWnd, MessagesRunTheCallbackOfTheirIndex) {
    // The three tags belong to click, press and release in that order, so commands 1024, 1025 and
    // 1026 each carry an argument of their own.
    w.addButton(10, 10, 50, 24, "b", record, 0, "", tag(100), tag(101), tag(102)); // 0, 1, 2
    w.addField(10, 50, 120, 17, 20, record, tag(200));                             // 3, 4
    objCSliderCtrl* slider = w.addSlider(10, 110, 300, 140, plat::WsVisible, "", record, tag(300), 0); // 5
    ASSERT_NE(slider, nullptr);
    // A scroll message names its slider in lParam. With 0 there it means the window's own scroll
    // bar, as in the last row.
    const auto sliderId = static_cast<plat::LParam>(slider->id());

    struct Case {
        const char* name;
        unsigned msg;
        plat::WParam wParam;
        plat::LParam lParam;
        // The index changes when a message falls inside the table, even if its slot is empty:
        // message 6028 sets it to 4 although nothing runs. A message outside the table leaves the
        // previous value.
        int running;     // the running index afterwards
        int calledIndex; // -1: no callback runs
        void* argument;
    };
    // The rows run in this order on one window, and the later ones rely on it: the 5 left by the
    // slider must survive the rows after it. The table has six slots, so 1030 and 6030, both index
    // 6, are the first numbers past its end.
    const Case cases[] = {
        {"click command", plat::WmCommand, 1024, 0, 0, 0, tag(100)},
        {"click with notify code", plat::WmCommand, plat::makeWParam(1024, plat::BnClicked), 0, 0, 0,
         tag(100)},
        {"press command", plat::WmCommand, 1025, 0, 1, 1, tag(101)},
        {"release command", plat::WmCommand, 1026, 0, 2, 2, tag(102)},
        {"field enter", 6027, 0, 0, 3, 3, tag(200)},
        {"field escape slot is empty", 6028, 0, 0, 4, -1, nullptr},
        {"slider scroll", plat::WmHScroll, plat::makeWParam(plat::SbThumbTrack, 7), sliderId, 5, 5, tag(300)},
        {"command past the table", plat::WmCommand, 1030, 0, 5, -1, nullptr},
        {"command below the table", plat::WmCommand, 1000, 0, 5, -1, nullptr},
        {"field message past the table", 6030, 0, 0, 5, -1, nullptr},
        {"own scroll bar is no callback", plat::WmVScroll, plat::SbLineDown, 0, 5, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        w.sendMessage(c.msg, c.wParam, c.lParam);
        EXPECT_EQ(w.runningCallback(), c.running);
        // Rows without a callback end here, since the checks below read calls[0].
        if (c.calledIndex < 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].index, c.calledIndex);
        EXPECT_EQ(calls[0].argument, c.argument);
    }
    // The last row was a line down on the window's own bar, so the code is kept even when no
    // callback runs.
    EXPECT_EQ(w.lastScrollCode, plat::SbLineDown); // stored for every scroll message
}

TEST_F(BaseWnd, ClickingAButtonReportsPressClickAndRelease) {
    struct Case {
        const char* name;
        void* press;
        void* release;
        // The tags follow the slot order: 0 is the click, 1 the press and 2 the release.
        std::vector<intptr_t> want; // arguments, sorted by callback index
    };
    const Case cases[] = {
        {"press and release", tag(1), tag(2), {0, 1, 2}},
        {"click only", BaseWndNoCallback, BaseWndNoCallback, {0}},
        {"release only", BaseWndNoCallback, tag(2), {0, 2}},
    };
    w.show(plat::SwShow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the previous row's button, which stood at the same place, before the next one
        // is added.
        w.clearObjects();
        plat::Button* b = w.addButton(10, 10, 80, 26, "Go", record, 0, "", tag(0), c.press, c.release);
        ASSERT_NE(b, nullptr);
        plat::processEvents();
        calls.clear();
        QTest::mouseClick(b->widget(), Qt::LeftButton);
        // The result can be ignored: if calls are missing, the comparison of the lists below fails
        // and shows which ones came.
        waitCalls(c.want.size());
        plat::processEvents();
        std::vector<intptr_t> got;
        for (const Call& k : calls)
            got.push_back(reinterpret_cast<intptr_t>(k.argument));
        // Sorting leaves the order of arrival out of the check; what counts is which of the three
        // callbacks ran and that none ran twice.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(BaseWnd, BitmapButtonPostsPressAndRelease) {
    // The click callback is null here, so press and release in slots 0 and 1 are the two that can
    // report.
    DrCButton* b = w.addBitmapButton(10, 10, 0, record, record, nullptr, "", tag(5));
    ASSERT_NE(b, nullptr);
    b->sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(3, 3));
    b->sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(3, 3));
    // The button posts its notifications instead of sending them, so nothing is recorded until the
    // queue is processed. The queue keeps their order, which is why the indexes can be checked
    // without sorting.
    ASSERT_TRUE(waitCalls(2));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(calls[1].index, 1);
}

TEST_F(BaseWnd, BitmapButtonClickRunsTheClickCallback) {
    DrCButton* b = w.addBitmapButton(10, 10, 0, record, record, record, "", tag(6));
    ASSERT_NE(b, nullptr);
    // The point is relative to the button and lies just inside its top left corner.
    QTest::mouseClick(b->widget(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(waitCalls(3));
    std::vector<int> order;
    for (const Call& c : calls) {
        order.push_back(c.index);
        EXPECT_EQ(c.argument, tag(6));
    }
    // The click is sent at the release; press and release were posted.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(BaseWnd, DispatchOwnMessagesDeliversOnlyThatWindowsPosts) {
    TestWnd other;
    ASSERT_TRUE(other.make(200, 100));
    w.addButton(10, 10, 50, 24, "w", record, 0, "", tag(1));
    other.addButton(10, 10, 50, 24, "o", record, 0, "", tag(2));
    // The other window's message is posted first on purpose: a dispatch that simply took the next
    // message from the queue would deliver tag 2 before tag 1. Both commands are 1024 because each
    // button has slot 0 of its own window.
    ASSERT_TRUE(plat::postMessage(other.id(), plat::WmCommand, 1024, 0));
    ASSERT_TRUE(plat::postMessage(w.id(), plat::WmCommand, 1024, 0));
    w.dispatchOwnMessages(); // as a progress window does inside its creator's busy loop
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argument, tag(1));
    ASSERT_TRUE(waitCalls(2)); // the other window's post waited in the queue
    EXPECT_EQ(calls[1].argument, tag(2));
}

// ---- Tab order and pages ----

TEST_F(BaseWnd, TabAndArrowsMoveAmongTheFieldsOfThePage) {
    // 0, 1 on page 0; 2 on page 1; 3 on every page; 4 hidden; 5 disabled; 6 below the client area.
    w.currentPage = 0;
    // A field belongs to the page that is current when it is added, so currentPage is set before
    // each group.
    TextButton* f[7];
    f[0] = w.addField(10, 10, 120, 17, 20, nullptr, nullptr);
    f[1] = w.addField(10, 40, 120, 17, 20, nullptr, nullptr);
    w.currentPage = 1;
    f[2] = w.addField(10, 70, 120, 17, 20, nullptr, nullptr);
    w.currentPage = AllPages;
    f[3] = w.addField(10, 100, 120, 17, 20, nullptr, nullptr);
    w.currentPage = 0;
    f[4] = w.addField(10, 130, 120, 17, 20, nullptr, nullptr);
    f[4]->shown = 0;
    f[5] = w.addField(10, 160, 120, 17, 20, nullptr, nullptr);
    f[5]->enabled = 0;
    f[6] = w.addField(10, 5000, 120, 17, 20, nullptr, nullptr);
    // Guards the setup: if the client area reached down to 5000, field 6 would be a valid stop and
    // the wrap rows would mean something else.
    ASSERT_LT(w.client().bottom, 5000);

    // The two values differ in one flag, which marks the second as a key release.
    const plat::LParam shiftDown = plat::keyLParam({plat::VkShift, 0x2A, false}, false, false, false);
    const plat::LParam shiftUp = plat::keyLParam({plat::VkShift, 0x2A, false}, false, true, false);
    struct Step {
        const char* name;
        int page;
        int start;
        int key; // '\t', or a scan code of an arrow
        bool shift;
        int want;
    };
    // Tab steps through the indexes and passes over fields that cannot take the focus. From 3 on
    // page 0 it passes 4 (hidden), 5 (disabled) and 6 (outside) and wraps to 0. On page 1 it also
    // passes 0 and 1 and stops at 2.
    const Step steps[] = {
        {"Tab to the next", 0, 0, '\t', false, 1},
        {"Tab skips the other page", 0, 1, '\t', false, 3},
        {"Tab wraps past hidden, disabled and outside fields", 0, 3, '\t', false, 0},
        {"Shift+Tab wraps backwards", 0, 0, '\t', true, 3},
        {"Down is Tab", 0, 1, 0x50, false, 3},
        {"Up is Shift+Tab", 0, 3, 0x48, false, 1},
        {"page 1: Tab from 2 to the all-pages field", 1, 2, '\t', false, 3},
        {"page 1: Tab wraps to 2", 1, 3, '\t', false, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        w.currentPage = s.page;
        // The focus is set by a point, 20 right of and 8 below the field's corner, which lies
        // inside its 120 by 17 pixels.
        w.focusFieldAt(f[s.start]->left + 20, f[s.start]->top + 8);
        ASSERT_EQ(w.focusedField(), s.start);
        // A character message carries no Shift state, so the window has to learn it from the key
        // messages sent before.
        if (s.shift) w.sendMessage(plat::WmKeyDown, plat::VkShift, shiftDown);
        // Tab arrives as a character, while the arrows produce none and have to be sent as key
        // presses.
        if (s.key == '\t')
            w.sendMessage(plat::WmChar, '\t', 0);
        else
            w.sendMessage(plat::WmKeyDown, s.key == 0x50 ? plat::VkDown : plat::VkUp,
                          plat::keyLParam({s.key == 0x50 ? plat::VkDown : plat::VkUp, s.key, true}, false,
                                          false, false));
        // Shift is released again, as otherwise the next row would start with it still held and
        // move backwards.
        if (s.shift) w.sendMessage(plat::WmKeyUp, plat::VkShift, shiftUp);
        EXPECT_EQ(w.focusedField(), s.want);
        EXPECT_EQ(f[s.want]->focused, 1);
        EXPECT_EQ(f[s.start]->focused, 0);
    }
}

TEST_F(BaseWnd, TabCommitsAFieldBeingEdited) {
    w.addField(10, 10, 120, 17, 20, record, tag(1));
    w.addField(10, 40, 120, 17, 20, record, tag(2));
    // The point lies in the first field, which covers x 10 to 130 and y 10 to 27.
    w.focusFieldAt(30, 18);
    // Typing a character puts the focused field into its edit state; the focus alone is not what
    // the test relies on.
    w.sendMessage(plat::WmChar, '7', 0);
    ASSERT_TRUE(w.field(0)->inEditState());
    w.sendMessage(plat::WmChar, '\t', 0);
    // The field moves on at once, but its callback comes through a posted message, so the test has
    // to wait for it.
    ASSERT_TRUE(waitCalls(1)); // the Enter message 6024 reaches callback 0
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(w.field(0)->savedText, "7");
    EXPECT_EQ(w.focusedField(), 1);
}

TEST_F(BaseWnd, ShowPageHidesTheControlsOfOtherPages) {
    w.show(plat::SwShow);
    w.currentPage = 0;
    plat::Button* first = w.addButton(10, 10, 50, 24, "0", nullptr, 0, "", nullptr);
    w.currentPage = 1;
    plat::Button* second = w.addButton(70, 10, 50, 24, "1", nullptr, 0, "", nullptr);
    objCSliderCtrl* slider = w.addSlider(10, 50, 200, 80, plat::WsVisible, "", nullptr, nullptr, 0);
    w.currentPage = AllPages;
    plat::Button* every = w.addButton(130, 10, 50, 24, "all", nullptr, 0, "", nullptr);
    // Page 2 has no controls of its own, so it shows that those added for all pages are still
    // visible there.
    struct Case {
        int page;
        bool first, second, every;
    };
    for (const Case& c :
         {Case{0, true, false, true}, Case{1, false, true, true}, Case{2, false, false, true}}) {
        SCOPED_TRACE(c.page);
        w.currentPage = c.page;
        // showPage takes no page number; it works from currentPage, which must be set first.
        w.showPage();
        EXPECT_EQ(first->isVisible(), c.first);
        EXPECT_EQ(second->isVisible(), c.second);
        EXPECT_EQ(slider->isVisible(), c.second);
        EXPECT_EQ(every->isVisible(), c.every);
    }
}

TEST_F(BaseWnd, ATabClickSelectsThroughOnTabSelect) {
    // Three tabs, 80 wide and 30 high, start at (10, 10). The test point (130, 25) is 120 pixels
    // from the left edge, which falls in the second tab, index 1.
    PropPage* strip = w.addPropPage(10, 10, 400, 200, 80, 30, 3);
    for (int i = 0; i < 3; ++i)
        strip->setTabText(i, "tab", "");
    w.currentPage = 5; // a strip of another page is not asked
    EXPECT_EQ(w.propPageAt(plat::makeLParam(10 + 80 + 40, 25)), -1);
    w.currentPage = 0;
    // A hit does two things: it returns the tab index and calls onTabSelect with strip 0 and tab
    // 1. The miss above added nothing, so exactly one entry is expected.
    EXPECT_EQ(w.propPageAt(plat::makeLParam(10 + 80 + 40, 25)), 1);
    ASSERT_EQ(w.selected.size(), 1u);
    EXPECT_EQ(w.selected[0], std::make_pair(0, 1));
}

// ---- scrolling ----

struct Scrolling : BaseWnd {
    // Does not call BaseWnd::SetUp, so the inherited w is never created here; these tests work on
    // scrolled instead.
    void SetUp() override {
        initToolkit();
        calls.clear();
        // Set before the window is created, together with the WsVScroll style passed to make.
        scrolled.vScrollOn = true;
        ASSERT_TRUE(scrolled.make(400, 300, plat::WsVScroll));
        scrolled.show(plat::SwShow); // a hidden window gets its size messages only when shown
        setClientSize(&scrolled, 300, 500, false);
        plat::processEvents();
        // The numbers in the tests rest on this height: a page step is 500, and the furthest
        // position is 1500, so the content is 2000 high.
        ASSERT_EQ(scrolled.client().height(), 500);
        label = scrolled.addText(20, 600, "deep", 0, 0, Face, 10);
        field = scrolled.addField(20, 700, 120, 17, 20, nullptr, nullptr);
    }
    // The zero lParam marks the message as coming from the window's own bar and not from a slider.
    void scroll(int code, int pos = 0) {
        scrolled.sendMessage(plat::WmVScroll, plat::makeWParam(code, pos), 0);
    }

    TestWnd scrolled;
    STRW* label = nullptr;
    TextButton* field = nullptr;
};

TEST_F(Scrolling, PositionStaysWithinTheContentAndItemsFollow) {
    struct Case {
        const char* name;
        int code;
        int pos;
        int want;
    };
    // The positions build on each other: 0 + 10 = 10, 10 + 500 = 510, then 1900 is held at 1500.
    // The thumb at -30 also shows that the packed position is read back as a signed number, since
    // read as unsigned it would end at 1500.
    const Case cases[] = {
        {"line down", plat::SbLineDown, 0, 10},
        {"page down", plat::SbPageDown, 0, 510},
        {"thumb beyond the end", plat::SbThumbTrack, 1900, 1500},
        {"page down at the end", plat::SbPageDown, 0, 1500},
        {"line up", plat::SbLineUp, 0, 1490},
        {"thumb before the start", plat::SbThumbTrack, -30, 0},
        {"line up at the start", plat::SbLineUp, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scroll(c.code, c.pos);
        EXPECT_EQ(scrolled.vertical.position, c.want);
        // Scrolling changes the stored coordinates of the items themselves. At position 510 the
        // label stands at 600 - 510 = 90.
        EXPECT_EQ(label->y, 600 - c.want);
        EXPECT_EQ(field->top, 700 - c.want);
    }
    scrolled.sendMessage(plat::WmMouseWheel, plat::makeWParam(0, -120), 0); // one notch down: 30 pixels
    EXPECT_EQ(scrolled.vertical.position, 30);
    EXPECT_TRUE(scrolled.scrollBarEnabled(plat::SbVert));
}

TEST_F(Scrolling, EnlargingToFitMovesBackAndDisablesTheBar) {
    scroll(plat::SbThumbTrack, 800);
    ASSERT_EQ(label->y, -200);
    // A client height of 2100 exceeds the content height of 2000, so nothing is left to scroll.
    // The window must then return to 0 and shift its items back by the 800 they had moved.
    setClientSize(&scrolled, 300, 2100, false);
    plat::processEvents();
    EXPECT_EQ(scrolled.vertical.position, 0);
    EXPECT_EQ(label->y, 600);
    EXPECT_EQ(field->top, 700);
    EXPECT_FALSE(scrolled.scrollBarEnabled(plat::SbVert));
}

TEST_F(Scrolling, PageDownKeyPostsAPageScroll) {
    scrolled.sendMessage(plat::WmKeyDown, plat::VkNext,
                         plat::keyLParam({plat::VkNext, 0x51, true}, false, false, false));
    // The key handler only posts the scroll, so the position is still 0 right after the key
    // message and reaches 500, one client height, once the queue runs.
    ASSERT_TRUE(plat::processEventsUntil([&] { return scrolled.vertical.position == 500; }, 2000));
}

// ---- state file ----

struct StateFile : BaseWnd {
    // Points XNR_SAV at a temporary directory, where the state files named in these tests are then
    // written and read. One fixed screen keeps the placement checks independent of the machine's
    // monitors.
    void SetUp() override {
        BaseWnd::SetUp();
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
    }
    // The variable belongs to the whole process, so it is removed before the next test.
    void TearDown() override {
        ::unsetenv("XNR_SAV");
        BaseWnd::TearDown();
    }
    // The result of the read is not passed on; callers judge by the size or the contents of the
    // string.
    static std::string bytesOf(const std::string& path) {
        std::string out;
        plat::readWholeFile(path, out, 1 << 24);
        return out;
    }
    test::TempDir dir;
};

TEST_F(StateFile, FieldTextsRoundTripByteForByte) {
    const std::string longText(119, 'x');
    // The three cases of a 120-byte record: empty, partly filled, and 119 characters, the longest
    // text that leaves room for its terminating zero.
    const std::string texts[] = {"", "3.25", longText};
    for (int i = 0; i < 3; ++i)
        w.addField(10, 10 + 30 * i, 120, 17, 20, nullptr, nullptr)->setText(texts[i]);
    w.saveStateFile("basewnd.sav");
    const std::string first = bytesOf(dir.file("basewnd.sav"));
    // 44 bytes of placement and three records of 120 make 404 bytes.
    ASSERT_EQ(first.size(), WindowStateFile::PlacementSize + 3 * 120u);
    // Each field record: the text, then zeros to 120 bytes.
    const std::string record1 = first.substr(44 + 120, 120);
    EXPECT_EQ(record1, std::string("3.25") + std::string(116, '\0'));
    // The third record starts at 284 and holds 119 characters and one zero, with no padding left.
    EXPECT_EQ(first.substr(44 + 240, 120), longText + '\0');

    TestWnd other;
    ASSERT_TRUE(other.make(300, 200));
    for (int i = 0; i < 3; ++i)
        other.addField(10, 10 + 30 * i, 120, 17, 20, nullptr, nullptr)->setText("old");
    other.loadStateFile("basewnd.sav");
    // An empty record is a value too: it replaces the old text instead of leaving it.
    EXPECT_EQ(other.field(0)->text, "");
    EXPECT_EQ(other.field(1)->text, "3.25");
    // Loading sets the saved text along with the visible one, so both agree afterwards.
    EXPECT_EQ(other.field(1)->savedText, "3.25");
    EXPECT_EQ(other.field(2)->text, longText);
    other.saveStateFile("again.sav");
    // The comparison starts after the 44 placement bytes, because the two windows were created
    // with different sizes.
    EXPECT_EQ(bytesOf(dir.file("again.sav")).substr(44), first.substr(44));
}

TEST_F(StateFile, ShortAndUnterminatedRecords) {
    for (int i = 0; i < 3; ++i)
        w.addField(10, 10 + 30 * i, 120, 17, 20, nullptr, nullptr)->setText("keep");
    w.saveStateFile("base.sav");
    std::string bytes = bytesOf(dir.file("base.sav"));
    bytes.replace(44, 120, std::string(120, 'y')); // no terminator in the first record
    // Overwrites just the four letters of "keep"; the zeros behind them stay and end the new text.
    bytes.replace(44 + 120, 4, "next");
    // Leaves 344 bytes, so 60 of the third record's 120 remain, and these still begin with "keep".
    bytes.resize(44 + 120 + 120 + 60); // the third record is cut short
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("cut.sav"), bytes));
    // A text found nowhere in the file, so a field that was not loaded can be told from one that
    // was.
    for (auto& f : w.fields())
        f->setText("before");
    w.loadStateFile("cut.sav");
    // The last of the 120 bytes gives way to the terminator, which leaves 119 characters.
    EXPECT_EQ(w.field(0)->text, std::string(119, 'y'));
    EXPECT_EQ(w.field(1)->text, "next");
    // An incomplete record is dropped as a whole. If its 60 bytes had been used, the field would
    // read "keep".
    EXPECT_EQ(w.field(2)->text, "before");
}

TEST_F(StateFile, NamesAndMissingFilesAreSkipped) {
    w.saveStateFile(""); // no name: nothing written
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Nothing is checked after this call; it merely has to return when the file does not exist.
    w.loadStateFile("no-such.sav");
    w.setStateFileName(std::string(150, 'n'));
    // A longer name is cut rather than refused: of the 150 characters, 99 are kept.
    EXPECT_EQ(w.stateFileName().size(), 99u);
}

TEST_F(StateFile, DestroyWindowSavesAndAPlacementOffScreenIsNotApplied) {
    w.setStateFileName("closing.sav");
    w.addField(10, 10, 120, 17, 20, nullptr, nullptr)->setText("saved");
    // Closing writes the state under the name set above, with no explicit call to saveStateFile.
    w.DestroyWindow();
    EXPECT_TRUE(w.closing());
    std::string bytes = bytesOf(dir.file("closing.sav"));
    ASSERT_EQ(bytes.size(), 44u + 120u);

    // Move the saved rectangle onto a monitor that is gone.
    plat::WindowPlacement wp;
    // Lies wholly outside the 1920 by 1080 screen set in SetUp.
    wp.normal = {5000, 5000, 5300, 5200};
    uint8_t raw[WindowStateFile::PlacementSize];
    WindowStateFile::encodePlacement(wp, raw);
    // Replaces 44 bytes with 44, so the field record behind them keeps its offset.
    bytes.replace(0, 44, reinterpret_cast<const char*>(raw), 44);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("away.sav"), bytes));
    TestWnd other;
    ASSERT_TRUE(other.make(300, 200));
    other.addField(10, 10, 120, 17, 20, nullptr, nullptr);
    const plat::Rect before = other.windowRect();
    other.loadStateFile("away.sav");
    EXPECT_EQ(other.windowRect(), before);
    EXPECT_EQ(other.field(0)->text, "saved"); // the derived data still follows
}

// ---- the shared drop-down list ----

TEST_F(BaseWnd, DropListOpensAboveAFieldNearTheScreenBottom) {
    w.show(plat::SwShow);
    w.addField(10, 10, 120, 17, 20, nullptr, nullptr);
    w.addField(10, 300, 120, 17, 20, nullptr, nullptr);
    w.createDropList();
    ListColAddAll* list = w.sharedList();
    ASSERT_NE(list, nullptr);
    plat::Point origin;
    // Converts the client origin to screen coordinates, which the screen limit below needs,
    // whereas the expected list positions stay in client coordinates.
    ASSERT_TRUE(w.clientToScreen(origin));
    const int height = 100;
    // The screen ends 50 pixels below the second field's bottom.
    const int screenBottom = origin.y + w.field(1)->bottom + 50;
    plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, screenBottom}});
    struct Case {
        const char* name;
        int field;
        int wantTop;
    };
    // Below the second field the list would start one pixel under its bottom and need 100 pixels
    // where 50 remain, so it goes above: 300 - 1 - 100 = 199. The first field has ample room below
    // and keeps the normal side.
    const Case cases[] = {
        {"room below", 0, w.field(0)->bottom + 1},
        {"near the bottom: above", 1, w.field(1)->top - 1 - height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.fieldCommand(list, c.field, 140, height);
        EXPECT_EQ(list->placementRect().top, c.wantTop);
        EXPECT_EQ(list->placementRect().left, w.field(c.field)->left);
        EXPECT_EQ(list->placementRect().bottom - list->placementRect().top, height);
        EXPECT_TRUE(list->isVisible());
    }
}

TEST_F(BaseWnd, ListSelectionBecomesTheFieldText) {
    TextButton* f = w.addField(10, 10, 120, 17, 20, nullptr, nullptr);
    w.createDropList();
    ListColAddAll* list = w.sharedList();
    ASSERT_NE(list, nullptr);
    list->addRow("first", 0);
    // A 49-character row checks that a long entry reaches the field uncut.
    list->addRow(std::string(49, 'z').c_str(), 0);
    list->select(1);
    // The second argument is the index of the field that receives the selected row.
    w.takeListSelection(list, 0);
    EXPECT_EQ(f->text, std::string(49, 'z'));
    EXPECT_EQ(f->savedText, f->text);
    // The text must be shown from its first character, not from an earlier scroll offset.
    EXPECT_EQ(f->firstVisible, 0);
    w.takeListSelection(list, 7); // no such field: nothing happens
}

// ---- the name-field hook ----

class CountingFactory : public NameFieldFactory {
  public:
    // Keeps a copy of the request for the checks and builds an ordinary field from it. Ownership
    // passes to the caller through the unique_ptr, and the field must be placed here, from the
    // rectangle in the request.
    NameField makeNameField(const NameFieldRequest& r) override {
        requests.push_back(r);
        NameField out;
        out.field =
            std::make_unique<TextButton>(r.owner, 0, r.enterMessage, r.escapeMessage, r.fieldColour, r.font);
        out.field->place(r.rect.left, r.rect.top, r.rect.right, r.rect.bottom, true);
        return out;
    }
    std::vector<NameFieldRequest> requests;
};

TEST_F(BaseWnd, NameFieldsComeFromTheInstalledFactory) {
    TextButton* plain = w.addField(10, 10, 120, 17, 20, record, nullptr, 140); // no factory: a plain field
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->enterMessage, 6024u);
    CountingFactory factory;
    setNameFieldFactory(&factory);
    // An arbitrary number, set before the field is added so that it can be recognised in the
    // request.
    w.addAllMessage = 7777;
    w.addField(10, 40, 120, 17, 20, record, nullptr, 140, nullptr, 60);
    // The hook holds a pointer to a local object, so it is removed before the assertions: a
    // failing ASSERT leaves the function at once and would skip a later reset.
    setNameFieldFactory(nullptr);
    ASSERT_EQ(factory.requests.size(), 1u);
    const NameFieldRequest& r = factory.requests[0];
    // The plain field took slots 0 and 1, so this one has 2 and 3, giving 6024 + 2 and 6024 + 3.
    EXPECT_EQ(r.enterMessage, 6026u);
    EXPECT_EQ(r.escapeMessage, 6027u);
    EXPECT_EQ(r.listRowWidth, 140);
    EXPECT_EQ(r.functionListHeight, 60);
    EXPECT_EQ(r.addAllMessage, 7777);
    // addField receives a width and a height, but the request carries edges: 10 + 120 = 130 and 40
    // + 17 = 57.
    EXPECT_EQ(r.rect, (plat::Rect{10, 40, 130, 57}));
    EXPECT_EQ(w.field(1)->editBackground, BaseWndEditColor);
    EXPECT_EQ(w.fieldCount(), 2);
}

// ---- painting ----

// The window's pixels, read out (the backing store changes with later paints).
std::vector<plat::Colorref> pixelsOf(const plat::Window& w) {
    // Row by row from the top, so equal positions in two such lists mean the same pixel as long as
    // the bitmap size is unchanged.
    const plat::Bitmap b = w.backingStore();
    std::vector<plat::Colorref> out;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            out.push_back(b.pixel(x, y));
    return out;
}

// The common Arial font, noting the texts it draws.
class NotingFont : public textFontArial {
  public:
    // Uses the system font of the shared Arial font, so the toolkit has to be initialised first,
    // as the fixture does in SetUp.
    NotingFont() : textFontArial(nullptr, *sharedArialFont()->systemFont()) {}
    void drawString(plat::Dc* dc, int x, int y, const char* text, int count, bool reverse) override {
        // A negative count is noted as an empty text, since converted to size_t it would become a
        // huge length.
        drawn.emplace_back(text, static_cast<size_t>(std::max(count, 0)));
        // The text is still really drawn, because the test compares pixels as well as the noted
        // strings.
        textFontArial::drawString(dc, x, y, text, count, reverse);
    }
    // Looks for the exact string, so a label drawn in pieces would not be found.
    bool drew(const std::string& text) const {
        return std::find(drawn.begin(), drawn.end(), text) != drawn.end();
    }
    std::vector<std::string> drawn;
};

// A paint of a small area draws the items it reaches and no other: drawing
// every lamp and label of the window, each clipped away, cost more than the
// area itself. What it shows is what a whole repaint shows.
TEST_F(BaseWnd, APaintDrawsOnlyTheItemsItsAreaReaches) {
    NotingFont font;
    // The items at x 40 end left of 300 and lie outside this area; the near items start inside it.
    const plat::Rect area{300, 200, 480, 330};
    w.addLamp(40, 40, 6, 2, "far lamp", &font)->setState(2, 1);
    w.addText(40, 70, "far label", 0, 0, Face, 20, &font);
    // The two fields are not given the noting font, so they are checked through the pixels alone.
    w.addField(40, 100, 150, 17, 20, nullptr, nullptr)->setText("far field");
    // Items across the area's edges are drawn: a lamp whose label alone
    // reaches in, a label above whose cell the area begins.
    w.addLamp(260, 210, 6, 2, "edge lamp", &font);
    w.addText(400, 190, "edge label", 0, 0, Face, 20, &font);
    w.addLamp(330, 240, 6, 1, "near lamp", &font)->setState(1, 1);
    w.addText(330, 270, "near label", 0, 0, Face, 20, &font);
    w.addField(330, 300, 140, 17, 20, nullptr, nullptr)->setText("near field");
    // A full paint first, so that the pixels outside the small area are already in the backing
    // store when the partial paint is compared.
    w.invalidate(true);
    w.updateWindow();

    // Forgets the texts of the full paint, which drew the far items as well.
    font.drawn.clear();
    w.invalidateRect(area, true);
    w.updateWindow();
    // Copied now, because the full repaint further down changes the backing store.
    const std::vector<plat::Colorref> partly = pixelsOf(w);
    for (const char* text : {"near lamp", "near label", "edge lamp", "edge label"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(font.drew(text));
    }
    for (const char* text : {"far lamp", "far label"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(font.drew(text));
    }

    w.invalidate(true);
    w.updateWindow();
    const std::vector<plat::Colorref> whole = pixelsOf(w);
    ASSERT_EQ(partly.size(), whole.size());
    // Compared as a single truth value, so a failure prints this message and not two long lists of
    // pixels.
    EXPECT_TRUE(partly == whole) << "a partial paint left pixels a whole repaint draws differently";
}

} // namespace
