// The filter configuration window on an offscreen screen: what the owner's
// pushes do in each parameter state, the range fields, the two-section
// response, the default and disable buttons and the requests to the owner.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <numbers>

#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/filter_wnd.h"

namespace {

// The parameter page that owns the window: keeps what is posted to it.
class filterTestOwner : public plat::Window {
  public:
    ~filterTestOwner() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == FilterCloseMessage || msg == FilterSendMessage || msg == FilterHelpMessage) {
            posts.push_back({msg, static_cast<int>(wParam)});
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    }
    std::vector<std::pair<unsigned, int>> posts;
};

class FilterWindow : public ::testing::Test {
  protected:
    void make(int n, double fs) {
        initToolkit();
        plat::CreateParams op;
        op.rect = {0, 0, 200, 100};
        ASSERT_TRUE(owner.create(op));
        wnd = std::make_unique<FilterWnd>(&owner, 7, n, fs, 0xE0E0E0);
        plat::CreateParams p;
        p.title = "Filter 1";
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = {60, 60, 700, 760};
        ASSERT_TRUE(wnd->make(p));
    }
    // The owner pushes all parameters, as after reading the controller.
    void pushAll(const std::vector<std::string>& texts, plat::Colorref colour) {
        for (size_t k = 0; k < texts.size(); ++k)
            wnd->setParam(static_cast<int>(k), texts[k], colour);
    }
    void press(plat::Button* b) {
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled());
        wnd->sendMessage(plat::WmCommand, static_cast<plat::WParam>(b->controlId()), 0);
        plat::processEvents();
    }

    filterTestOwner owner;
    std::unique_ptr<FilterWnd> wnd;
};

} // namespace

TEST_F(FilterWindow, PushesPerParameterState) {
    make(4, 16000);
    EXPECT_EQ(wnd->clientRect().width(), FilterClientWidth);
    EXPECT_EQ(wnd->clientRect().height(), FilterClientHeight);
    const plat::Colorref green = 0x008000;
    pushAll({"500", "0.5", "0", "0"}, green);
    EXPECT_EQ(wnd->responseUpdates, 1);
    EXPECT_EQ(wnd->getParam(0), 500);
    EXPECT_EQ(wnd->paramFields[0]->textColour, green);
    EXPECT_FALSE(wnd->curve[0].points.empty());

    struct Step {
        const char* name;
        std::function<void()> act;
        int k;
        std::string text; // the field's text afterwards
        int updates;      // responses drawn in all
    };
    const Step steps[] = {
        {"the same texts again draw nothing",
         [&] {
             pushAll({"500", "0.5", "0", "0"}, green);
         },
         0, "500", 1},
        {"a new value draws once after the last push",
         [&] {
             pushAll({"600", "0.5", "0", "0"}, green);
         },
         0, "600", 2},
        {"a field in editing keeps its text",
         [&] {
             wnd->paramFields[1]->beginEdit();
             pushAll({"600", "0.9", "0", "0"}, green);
         },
         1, "0.5", 2},
        {"Escape leaves editing; a push is taken again",
         [&] {
             wnd->paramFields[1]->endEdit();
             wnd->paramEscaped(1);
             pushAll({"600", "0.9", "0", "0"}, green);
         },
         1, "0.9", 3},
        {"an edited parameter ignores pushes",
         [&] {
             wnd->paramFields[2]->setText("0.25");
             wnd->paramEntered(2);
             pushAll({"600", "0.9", "0", "0"}, green);
         },
         2, "0.25", 4},
        {"Escape in an edited field brings back its committed text",
         [&] {
             wnd->paramFields[2]->setText("7");
             wnd->paramEscaped(2);
         },
         2, "0.25", 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(wnd->paramFields[static_cast<size_t>(s.k)]->getText(), s.text);
        EXPECT_EQ(wnd->responseUpdates, s.updates);
    }
    EXPECT_EQ(wnd->states[2], FilterStateEdited);
    EXPECT_EQ(wnd->marks[2]->text, "*");
    EXPECT_EQ(wnd->getParam(2), 0.25);
    // Editing enables the two controller buttons; "Update from Cont" follows
    // the controller again and the next push wins.
    EXPECT_TRUE(wnd->updateButton->isEnabled());
    EXPECT_TRUE(wnd->sendButton->isEnabled());
    press(wnd->sendButton);
    press(wnd->updateButton);
    EXPECT_FALSE(wnd->sendButton->isEnabled());
    pushAll({"600", "0.9", "0", "0"}, green);
    EXPECT_EQ(wnd->paramFields[2]->getText(), "0");
    // A disabled parameter shows 0 and takes no push.
    wnd->enableParam(3, false);
    EXPECT_EQ(wnd->states[3], FilterStateDisabled);
    wnd->setParam(3, "5", green);
    EXPECT_EQ(wnd->paramFields[3]->getText(), "0");
    wnd->enableParam(3, true);
    EXPECT_EQ(wnd->states[3], FilterStateFollows);

    // "Help..." and the close request go to the owner with the filter id.
    press(wnd->helpButton);
    wnd->sendMessage(plat::WmClose, 0, 0);
    plat::processEvents();
    EXPECT_TRUE(wnd->alive());
    const std::vector<std::pair<unsigned, int>> want{
        {FilterSendMessage, 7}, {FilterHelpMessage, 0}, {FilterCloseMessage, 7}};
    EXPECT_EQ(owner.posts, want);
}

// What the owner reads back (getParam) is the pushed or computed value at
// full precision while its rounded text stands; a typed text as typed.
TEST_F(FilterWindow, ValuesShownRoundedGoBackWhole) {
    make(4, 16000);
    const double fr = 1234.56787109375; // a float's value, shown "1234.57"
    const double defaultFr = 16000 / (4 * std::numbers::pi) - 1;
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"pushed", [] {}, "1234.57", fr},
        {"Enter on it unchanged", [&] { wnd->paramEntered(0); }, "1234.57", fr},
        {"typed",
         [&] {
             wnd->paramFields[0]->setText("1234.5");
             wnd->paramEntered(0);
         },
         "1234.5", 1234.5},
        {"Escape after an unchanged entry",
         [&] {
             wnd->paramEntered(0);
             wnd->paramFields[0]->setText("9");
             wnd->paramEscaped(0);
         },
         "1234.57", fr},
        {"\"Set default\"", [&] { press(wnd->defaultButton); }, "1272.24", defaultFr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wnd->resetParamStates(true);
        wnd->setParam(0, "1234.57", 0x008000, fr);
        c.act();
        EXPECT_EQ(wnd->paramFields[0]->getText(), c.text);
        EXPECT_EQ(wnd->getParam(0), c.value);
    }
}

TEST_F(FilterWindow, RangeDefaultsAndTwoSections) {
    make(8, 16000);
    // The high frequency below the low one becomes ten times the low.
    wnd->lowField->setText("200");
    wnd->highField->setText("100");
    wnd->rangeEntered();
    EXPECT_EQ(wnd->highField->getText(), "2000");
    EXPECT_DOUBLE_EQ(wnd->pane.map.xMax, 2000);

    // "Set default" at 16 kHz: a low pass at fs/4pi - 1.
    press(wnd->defaultButton);
    EXPECT_EQ(wnd->paramFields[0]->getText(), "1272.24");
    EXPECT_EQ(wnd->paramFields[1]->getText(), "0.707");
    EXPECT_EQ(wnd->paramFields[4]->getText(), "0");
    EXPECT_EQ(wnd->states[0], FilterStateEdited);
    EXPECT_EQ(wnd->marks[5]->text, "*");

    // Two sections with the second all zero: the first section's response.
    BodeCurve first;
    first.fromSecondOrderFilter(200, 2000, 0.05, 0, 0, 0.707, wnd->getParam(0), 16000);
    ASSERT_EQ(wnd->curve[0].points.size(), first.points.size());
    for (size_t i = 0; i < first.points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(wnd->curve[0].points[i].gainDb, first.points[i].gainDb, 1e-9);
        EXPECT_NEAR(wnd->curve[0].points[i].phaseDeg, first.points[i].phaseDeg, 1e-9);
    }
    std::filesystem::create_directories(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning");
    wnd->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning/filter_window.png");

    // "Disable filter": a zero frequency passes everything at 0 dB.
    press(wnd->disableButton);
    EXPECT_EQ(wnd->paramFields[0]->getText(), "0");
    for (const ONEFREQ& p : wnd->curve[0].points)
        ASSERT_NEAR(p.gainDb, 0.0, 1e-9);
    // The unit buttons relabel the range.
    wnd->sendMessage(plat::WmCommand, FilterIdRadian, 0);
    EXPECT_EQ(wnd->unitLabel->text, "Rad/sec");
    EXPECT_EQ(wnd->pane.unit, 1);
}

TEST_F(FilterWindow, UnstableSectionsAreMarked) {
    make(8, 16000);
    const plat::Colorref black = 0;
    struct Push {
        std::vector<std::string> texts;
        std::string mark;
    };
    const Push pushes[] = {
        {{"1000", "0.707", "0", "0", "0", "0.707", "0", "0"}, ""},
        {{"4000", "0.3", "0", "1", "0", "0.707", "0", "0"}, "unstable: pole radius 1.37"},
        // The worse of two unstable sections.
        {{"4000", "0.3", "0", "1", "9000", "0.707", "0", "0"}, "unstable: pole radius 15.7"},
        {{"1000", "0.707", "0", "0", "1000", "0.707", "0", "0"}, ""},
    };
    for (const Push& p : pushes) {
        SCOPED_TRACE(p.texts[0] + "/" + p.texts[4]);
        pushAll(p.texts, black);
        EXPECT_EQ(wnd->stabilityMark->text, p.mark);
        EXPECT_EQ(wnd->stabilityMark->textColour, plat::rgb(200, 0, 0));
        // The curve is drawn all the same.
        EXPECT_FALSE(wnd->curve[0].points.empty());
    }
    // An entered value marks as a pushed one does.
    wnd->paramFields[0]->setText("3000");
    wnd->paramEntered(0);
    EXPECT_EQ(wnd->stabilityMark->text, "unstable: pole radius 1.5");
}
