// The array window as the user meets it in KESTRA on the demo: a name typed
// into a column's Name field (over the "..." it shows when empty) names an
// array the way the command line's "get" does, and the column shows what
// simctl holds; a name the slave does not have says so in red.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "kestra_app_support.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/text_button.h"

using namespace kestratest;

namespace {

class WatchArrayNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        db = copyDemoDb(tmp.path(), {});
        // in_i_cos (11 words at 0x2540) and com_buf (32 words at 0x2a00) of
        // the servo slave, with values that tell the elements apart.
        sim = std::make_unique<SimctlProcess>(std::vector<std::string>{
            "--db", db, "--poke", "0:0x2540=101,102,103", "--poke", "0:0x2a00=7001,7002,7003"});
        ASSERT_FALSE(sim->pty().empty());
        writeSettings(tmp.path(), db, sim->pty());
    }
    void TearDown() override { plat::setScreenRects(std::nullopt); }

    // Clicks into the Name field of column 0 and types `text` and Enter.
    static void typeName(ArrayWin& w, const std::string& text) {
        TextButton* f = w.column(0)->nameField();
        const QPoint at((f->left + f->right) / 2, (f->top + f->bottom) / 2);
        w.setFocus();
        QTest::mouseClick(surface(w), Qt::LeftButton, Qt::NoModifier, at);
        QTest::keyClick(surface(w), Qt::Key_A, Qt::ControlModifier);
        // The characters as the window gets them (the name list that drops
        // down while typing hands them on the same way).
        for (char ch : text)
            w.sendMessage(plat::WmChar, static_cast<plat::WParam>(static_cast<unsigned char>(ch)), 0);
        w.sendMessage(plat::WmChar, CharEnter, 0);
        // Enter posts the entry; the column binds the name when it arrives.
        EXPECT_TRUE(plat::processEventsUntil([&] { return !f->entryPending; }, kestratest::WaitMs));
    }
    // The window's own widget (ArrayWin's widget() is the registry's).
    static QWidget* surface(ArrayWin& w) { return static_cast<plat::Window&>(w).widget(); }
    static std::string fieldText(ArrayWin& w, int k) {
        TextButton* f = w.column(0)->field(k);
        return f != nullptr ? f->text : std::string();
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::unique_ptr<SimctlProcess> sim;
};

} // namespace

TEST_F(WatchArrayNamesTest, TypedNamesShowTheArrayTheCommandLineReads) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, kestratest::WaitMs));
    mywindow* main = app.mainFrame();
    main->sendMessage(plat::WmCommand, ArrayWinFirstCommand, 0);
    ASSERT_NE(main->arrayWindows, nullptr);
    ArrayWin* w = main->arrayWindows->arrayWindow(0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->column(0)->nameField()->text, ParVarNoName);

    // A typed character replaces the "..." that stands for no name.
    TextButton* name = w->column(0)->nameField();
    QTest::mouseClick(surface(*w), Qt::LeftButton, Qt::NoModifier,
                      QPoint((name->left + name->right) / 2, (name->top + name->bottom) / 2));
    QTest::keyClicks(surface(*w), "x");
    EXPECT_EQ(name->text, "x");
    // Ctrl+A selects the whole name, so typing replaces it.
    QTest::keyClicks(surface(*w), "yz");
    QTest::keyClick(surface(*w), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(name->selectionAnchor, 0);
    EXPECT_EQ(name->selectionEnd, 3);
    QTest::keyClick(surface(*w), Qt::Key_Escape);

    const struct {
        const char* typed;
        std::vector<std::string> values;
        int length;
    } cases[] = {
        {"in_i_cos", {"101", "102", "103", "0"}, 11},
        {"0^in_i_cos", {"101", "102", "103"}, 11},
        {"com_buf", {"7001", "7002", "7003", "0"}, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typeName(*w, c.typed);
        EXPECT_EQ(name->text, c.typed);
        EXPECT_TRUE(w->column(0)->resolved());
        EXPECT_EQ(w->columnLength(0), c.length);
        EXPECT_TRUE(plat::processEventsUntil(
            [&] {
                for (size_t k = 0; k < c.values.size(); ++k)
                    if (fieldText(*w, static_cast<int>(k)) != c.values[k]) return false;
                return true;
            },
            kestratest::WaitMs))
            << fieldText(*w, 0) << " " << fieldText(*w, 1) << " " << fieldText(*w, 2);
    }

    // A name the slave does not have: the column says so in red.
    typeName(*w, "no_such_array");
    EXPECT_FALSE(w->column(0)->resolved());
    EXPECT_TRUE(w->columnNotFound(0));
    EXPECT_EQ(name->textColour, ArrayNotFoundColour);
    EXPECT_EQ(w->columnLength(0), 0);
    // Named again after a fault, the name takes its variable's colour back.
    typeName(*w, "com_buf");
    EXPECT_FALSE(w->columnNotFound(0));
    EXPECT_NE(name->textColour, ArrayNotFoundColour);
    for (const auto& box : prompt.boxes())
        ADD_FAILURE() << "message box \"" << box.caption << "\": " << box.text;
    EXPECT_EQ(closeApp(app), 0);
}
