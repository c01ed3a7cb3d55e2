// The encoder window on the simulated controller with recording channel
// scopes: clearing the encoder errors against failing writes, the units
// switch and its range entries, the Volts button of a channel without volts,
// the window without a second encoder, the rectangle of a floating scope,
// and the order in which the scopes leave the network object.
#include <QAbstractButton>

#include <gtest/gtest.h>

#include <filesystem>

#include "mainwin/ui/widget_family.h"
#include "tests/tuning/dcbl_support.h"
#include "tuning/ui/enc_win.h"

namespace {

using namespace dcbltest;

// Points at the log of the running test and is null between tests, when notes are dropped. It is a
// plain pointer because the scopes are built by a free factory function that cannot see the
// fixture.
std::vector<std::string>* encTestLog = nullptr;

void encTestNote(const std::string& s) {
    if (encTestLog != nullptr) encTestLog->push_back(s);
}

// Takes the place of a real scope: each call from the encoder window is stored in a field or
// counted, and nothing is drawn. The window member is a real child window, so titles set on it can
// be read back.
class RecordingXyScope : public TuningXyScope {
  public:
    RecordingXyScope(plat::Window* parent, int number, const plat::Rect& rect) : number_(number) {
        plat::CreateParams p;
        p.style = plat::WsChild | plat::WsVisible;
        p.parent = parent;
        p.rect = rect;
        window_.create(p);
    }
    plat::Window* window() override { return &window_; }
    ScopeClient* client() override { return nullptr; }
    void setNames(const std::string& x, const std::string& y) override { names = {x, y}; }
    void setUnits(int u) override { units_ = u; }
    int units() const override { return units_; }
    void selectRange(int e) override { range = e; }
    int rangeEntry() const override { return range; }
    void restart(int slave) override { restarts.push_back(slave); }
    void stop() override { ++stops; }
    bool isFloating() const override { return floating; }
    // Notes "dock" on either change of state. The close test starts from a floating scope, so
    // there the note does mean docking.
    void toggleFloat() override {
        floating = !floating;
        encTestNote("dock " + std::to_string(number_));
    }
    void bringToFront() override { ++fronts; }
    int sharedDisplayOption() const override { return 0; }
    void setSharedDisplayOption(int) override {}

    std::pair<std::string, std::string> names;
    std::vector<int> restarts;
    int range = 0, stops = 0, fronts = 0;
    bool floating = false;

  private:
    plat::Window window_;
    int number_;
    int units_ = 0;
};

// Borrowed pointers, indexed by scope number; the encoder window owns the scopes. They are valid
// only as long as that window object lives, and the next open() replaces them.
std::array<RecordingXyScope*, 2> encTestScopes{};

// Matches the factory signature, so the router argument is accepted and ignored. The number
// indexes a two-element array without a bounds check and must be 0 or 1.
std::unique_ptr<TuningXyScope> encTestMakeScope(XnrAnswerRouter*, plat::Window* parent, int number,
                                                const plat::Rect& rect) {
    auto s = std::make_unique<RecordingXyScope>(parent, number, rect);
    encTestScopes[static_cast<size_t>(number)] = s.get();
    return s;
}

// Each override writes its note before it calls the base method, so the log shows the order of the
// requests while the real work still happens.
class WatchedEncWin : public ENCWIN {
  public:
    using ENCWIN::ENCWIN;

  protected:
    int holdNetwork() override {
        encTestNote("waitIdle");
        return ENCWIN::holdNetwork();
    }
    void releaseNetwork() override {
        encTestNote("resume");
        ENCWIN::releaseNetwork();
    }
    // A null client is how a channel is taken off the network object, so the pointer alone decides
    // which word is logged.
    void registerScope(int channel, ScopeClient* client) override {
        encTestNote(std::string(client == nullptr ? "unregister " : "register ") + std::to_string(channel));
        ENCWIN::registerScope(channel, client);
    }
};

class EncWin : public DcblNetFixture {
  protected:
    // The factory has to be in place before open() creates the window. The range entries are a
    // global that outlives any window, so they are reset here to keep one test's choices out of
    // the next.
    void SetUp() override {
        DcblNetFixture::SetUp();
        setTuningXyScopeFactory(&encTestMakeScope);
        encoderScopeRanges = EncoderScopeRanges{};
        encTestLog = &log;
    }
    // The base teardown runs first, so anything it makes the window note still finds a valid log
    // pointer.
    void TearDown() override {
        DcblNetFixture::TearDown();
        setTuningXyScopeFactory(nullptr);
        encTestLog = nullptr;
    }
    void open() {
        wnd = std::make_unique<WatchedEncWin>(main.get(), net.get(), &table);
        plat::CreateParams p;
        p.className = EncClassName;
        p.style = plat::WsOverlappedWindow;
        p.rect = EncCreateRect;
        ASSERT_TRUE(wnd->create(p));
    }
    void closeWindows() override { wnd.reset(); }
    // Sends the command straight to the window's handler, without passing through the button
    // widget. Tests that depend on the widget's own checking and grouping must click the Qt button
    // instead. A null button fails the test but returns only from this helper.
    void click(plat::Button* b) {
        ASSERT_NE(b, nullptr);
        wnd->sendMessage(plat::WmCommand, static_cast<plat::WParam>(b->controlId()), 0);
    }

    // Declared before the window so that it is destroyed after it.
    std::vector<std::string> log;
    std::unique_ptr<WatchedEncWin> wnd;
};

} // namespace

TEST_F(EncWin, ClearErrorsAgainstFailingWrites) {
    open();
    // The failing field names the one variable whose write is made to fail; an empty string means
    // that all writes succeed.
    struct Case {
        const char* name;
        int channel;
        const char* failing;
        std::vector<std::pair<const char*, uint32_t>> after; // variable, value after "Clr"
    };
    // Together the cases pin the order of clearing: enc_err, enc_err_q, the error flag,
    // enc_ab_err, enc_ab_err_fl. A failed write ends the sequence, except for enc_err_q, whose
    // failure is passed over. In the expected values 0 means cleared and 5 means never reached.
    const Case cases[] = {
        {"enc_err fails: nothing else",
         0,
         "XAenc_err",
         {{"XAenc_err_q", 5}, {"XAenc_err_fl", 5}, {"XAenc_ab_err", 5}, {"XAenc_ab_err_fl", 5}}},
        {"enc_err_q fails: the flags are still cleared",
         0,
         "XAenc_err_q",
         {{"XAenc_err", 0},
          {"XAenc_err_fl", 0},
          {"XAenc_ab_err", 0},
          {"XAenc_ab_err_fl", 0},
          {"Xencerr_fl", 5}}},
        {"enc_err_fl fails: enc_ab_err stays",
         0,
         "XAenc_err_fl",
         {{"XAenc_err", 0}, {"XAenc_err_q", 0}, {"XAenc_ab_err", 5}, {"XAenc_ab_err_fl", 5}}},
        {"channel B without enc_err_fl clears the main table's encerr_fl",
         1,
         "",
         {{"XBenc_err", 0},
          {"XBenc_err_q", 0},
          {"Xencerr_fl", 0},
          {"XBenc_ab_err", 0},
          {"XBenc_ab_err_fl", 0}}},
        {"encerr_fl fails: enc_ab_err stays", 1, "Xencerr_fl", {{"XBenc_err", 0}, {"XBenc_ab_err", 5}}},
        {"enc_ab_err fails: enc_ab_err_fl stays",
         0,
         "XAenc_ab_err",
         {{"XAenc_err_fl", 0}, {"XAenc_ab_err_fl", 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every variable starts at 5, so a value still at 5 afterwards was not cleared. The
        // address check skips names the database lacks, such as channel B's enc_err_fl.
        for (const char* ch : {"XA", "XB"})
            for (const char* n : {"enc_err", "enc_err_q", "enc_err_fl", "enc_ab_err", "enc_ab_err_fl"})
                if (engine->addressOf(0, std::string(ch) + n)) setInt(std::string(ch) + n, 5);
        // This flag belongs to the axis and not to one channel, so the loop above does not cover
        // it. Channel A must leave it at 5, while channel B falls back to it.
        setInt("Xencerr_fl", 5);
        if (*c.failing != 0) failWrites(c.failing);
        click(wnd->clrButtons[static_cast<size_t>(c.channel)]);
        // Removed before the values are read and before the next case presets its variables, which
        // would otherwise run into the same fault.
        engine->clearFaults();
        for (const auto& [name, value] : c.after)
            EXPECT_EQ(getInt(name), value) << name;
    }
    // "Tune" starts the controller's tuning.
    click(wnd->tuneButtons[1]);
    EXPECT_EQ(getInt("XBenc_auto_fl"), 1u);
}

TEST_F(EncWin, UnitsRangesVoltsAndChannelB) {
    open();
    RecordingXyScope* a = encTestScopes[0];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->names, (std::pair<std::string, std::string>{"XAenc_cos", "XAenc_sin"}));
    EXPECT_EQ(a->window()->text(), "0:XA   ADC");
    EXPECT_EQ(wnd->text(), "Encoder test   0:X");
    // Channel B has no volts: its Volts button is disabled.
    EXPECT_TRUE(wnd->voltsButtons[0]->isEnabled());
    EXPECT_FALSE(wnd->voltsButtons[1]->isEnabled());

    // ADC -> Volts -> ADC -> Volts: each units keeps its range entry.
    a->range = 2;
    // click() does not touch the widget, so the checked state is set by hand first.
    wnd->voltsButtons[0]->setChecked(true);
    click(wnd->voltsButtons[0]);
    EXPECT_EQ(a->units(), 1);
    // Volts has not been used yet, so the scope gets the default entry 3 and not the 2 that was
    // just chosen for ADC.
    EXPECT_EQ(a->range, 3);
    EXPECT_EQ(a->names, (std::pair<std::string, std::string>{"XAenc_cos_v", "XAenc_sin_v"}));
    EXPECT_EQ(a->window()->text(), "0:XA   Volts");
    EXPECT_EQ(wnd->cosRows[0]->labelText(), "Aenc_cos_v");
    EXPECT_EQ(wnd->cosRows[0]->unitItem()->text, "Volt");
    a->range = 4;
    click(wnd->adcButtons[0]);
    EXPECT_EQ(a->units(), 0);
    EXPECT_EQ(a->range, 2);
    EXPECT_EQ(wnd->cosRows[0]->unitItem()->text, "");
    click(wnd->voltsButtons[0]);
    EXPECT_EQ(a->range, 4);
    // Leaving ADC stored 2 and leaving Volts stored 4, which fill the first two places. Channel B
    // was never switched and keeps its defaults of 3.
    EXPECT_EQ(encoderScopeRanges.range, (std::array<uint32_t, 4>{2, 4, 3, 3}));
    std::filesystem::create_directories(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning");
    wnd->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning/encoder_window.png");

    // Both channels: the window is wide enough for two panels.
    EXPECT_TRUE(wnd->channelBShown);
    EXPECT_EQ(wnd->clientRect().width(), EncPanelLeft + 2 * EncPanelWidth);
    // Axis Y has no second encoder: the window shows channel A only.
    table.bindAxis(0, "Y");
    // The axis-change steps are called directly, after the table is bound to the new axis, so the
    // checks below need no waiting.
    wnd->onAxisChange(0, "Y");
    wnd->bindChannelScopes();
    EXPECT_FALSE(wnd->channelBShown);
    EXPECT_EQ(wnd->clientRect().width(), EncPanelLeft + EncPanelWidth);
    // The hidden channel's scope is still renamed to the new axis.
    EXPECT_EQ(encTestScopes[1]->names.first, "YBenc_cos");
    EXPECT_EQ(wnd->titles[1]->text, "0:YB");
}

TEST_F(EncWin, FloatingScopeRectangleAndDestructionOrder) {
    open();
    RecordingXyScope* a = encTestScopes[0];
    // Set directly, not through toggleFloat(), so that no "dock" note is written.
    a->floating = true;
    const ERect* e = wnd->element(0);
    // Packs a point as mouse messages carry it, y in the high 16 bits and x in the low: {2, 500}
    // becomes 500 * 65536 + 2 = 32768002.
    const auto at = [](plat::Point p) { return static_cast<plat::LParam>((p.y << 16) + p.x); };
    // Outside every rectangle: nothing.
    wnd->sendMessage(plat::WmMouseMove, 0, at({2, 500}));
    wnd->sendMessage(plat::WmLButtonDown, 0, at({2, 500}));
    // Lets queued work run first, so that a scope raised late would still be caught by the zero
    // check.
    plat::processEvents();
    EXPECT_EQ(wnd->hoverElement, -1);
    EXPECT_EQ(a->fronts, 0);
    wnd->sendMessage(plat::WmMouseMove, 0, at(e->centre));
    EXPECT_EQ(wnd->hoverElement, 0);
    wnd->sendMessage(plat::WmLButtonDown, 0, at(e->centre));
    ASSERT_TRUE(pump([&] { return a->fronts == 1; }));

    // Drops the notes made while opening, so the comparison covers closing only.
    log.clear();
    wnd->sendMessage(plat::WmClose, 0, 0);
    EXPECT_FALSE(wnd->alive());
    // The network must be idle before the channels are unregistered and may resume only after both
    // are gone. The floating scope is docked in between, while it is still registered.
    EXPECT_EQ(log,
              (std::vector<std::string>{"waitIdle", "dock 0", "unregister 0", "unregister 1", "resume"}));
    // The window is closed, but the fixture still holds its C++ object, so the scope can still be
    // read.
    EXPECT_FALSE(a->floating);
    ASSERT_FALSE(main->messages.empty());
    EXPECT_EQ(main->messages.back().first, EncEndMessage);
}

// Each channel's ADC/Volts pair is a group of its own: choosing channel A's
// units leaves channel B's as they are, through the buttons' own clicks.
// The default client area holds both panels whole: their frames, buttons and
// labels.
TEST_F(EncWin, ChannelUnitsAreSeparateGroupsAndThePanelsFit) {
    open();
    const auto checked = [&](size_t c) {
        return std::pair{wnd->adcButtons[c]->isChecked(), wnd->voltsButtons[c]->isChecked()};
    };
    EXPECT_EQ(checked(0), std::pair(true, false));
    EXPECT_EQ(checked(1), std::pair(true, false));
    // The click goes through the Qt widget, because the exclusive checking within a pair is what
    // is tested here.
    auto* voltsA = qobject_cast<QAbstractButton*>(wnd->voltsButtons[0]->widget());
    ASSERT_NE(voltsA, nullptr);
    voltsA->click();
    plat::processEvents();
    EXPECT_EQ(encTestScopes[0]->units(), 1);
    EXPECT_EQ(checked(0), std::pair(false, true));
    EXPECT_EQ(checked(1), std::pair(true, false));
    qobject_cast<QAbstractButton*>(wnd->adcButtons[0]->widget())->click();
    plat::processEvents();
    EXPECT_EQ(checked(0), std::pair(true, false));
    EXPECT_EQ(checked(1), std::pair(true, false));

    ASSERT_TRUE(wnd->channelBShown);
    const plat::Rect client = wnd->clientRect();
    // Right and bottom are exclusive edges, so a rectangle may end exactly on the client's edge.
    const auto inside = [&](const plat::Rect& r) {
        return r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom;
    };
    for (const auto& f : wnd->rects())
        EXPECT_TRUE(inside(f->rect)) << "frame bottom " << f->rect.bottom << ", client " << client.bottom;
    for (const auto& l : wnd->labels())
        EXPECT_TRUE(inside(l->getRect())) << l->text;
    for (size_t c = 0; c < 2; ++c)
        for (plat::Button* b : {wnd->adcButtons[c], wnd->voltsButtons[c], wnd->clrButtons[c]})
            EXPECT_TRUE(inside(b->rectInParent())) << b->text();
}
