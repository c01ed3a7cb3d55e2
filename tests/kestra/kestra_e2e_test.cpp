// KESTRA from start to exit against the simctl program on a pseudo-terminal,
// set up as the demo does: the main window's parameter page shows the
// simulated axis's values, a typed value reaches the controller as a write
// frame and comes back, an error answer shows its text in red, closing writes
// the settings files, tells the slaves that the program is gone and exits
// with 0, and the next start restores the window where it was. The
// communication status window reaches the program's firmware windows.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <unistd.h>

#include <cstring>

#include "comm/frames.h"
#include "comm/ui/com_status_window.h"
#include "comm/ui/my_xnr.h"
#include "firmware/firmware_windows.h"
#include "kestra/command_line_window.h"
#include "kestra_app_support.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_family.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_lines.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/resource_art.h"

using namespace kestratest;

namespace {

constexpr uint8_t ControllerError = 3;
constexpr plat::Colorref Red = plat::rgb(255, 0, 0);

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The first parameter of the page ("vel_max" of the current axis).
PAR* velMaxPar(mywindow* w) {
    return dynamic_cast<PAR*>(w->widget(w->pgParameters.first));
}

std::string fieldText(PAR* p) {
    return trimmed(p->field(0)->text);
}

// The GUI-gone signal to slave 0: command 24 with the word 0.
bool isGuiGone(const std::vector<uint8_t>& f) {
    return f.size() >= 7 && (f[2] & 0x1F) == 0 && f[3] == CmdGuiAlive && f[4] == 0 && f[5] == 0;
}

// A first start remembers no axis: Alt+X picks the next (the first) row of
// the axis list, through the application's message filter.
void chooseAxis(mywindow* w) {
    if (w->context().currentAxisPrefix[0] != 0) return;
    QTest::keyClick(w->plat::Window::widget(), Qt::Key_X, Qt::AltModifier);
    EXPECT_STREQ(w->context().currentAxisPrefix, "X");
}

// Double-clicks right of the field's text (which selects all of it) and
// types `text` and Enter as the user does (the keys pass the application's
// message filter).
void typeInto(mywindow* w, PAR* p, const std::string& text) {
    const TextButton* f = p->field(0);
    const plat::LParam at = plat::makeLParam(f->right - 4, (f->top + f->bottom) / 2);
    w->sendMessage(plat::WmLButtonDown, plat::MkLButton, at);
    w->sendMessage(plat::WmLButtonUp, 0, at);
    w->sendMessage(plat::WmLButtonDblClk, plat::MkLButton, at);
    w->sendMessage(plat::WmLButtonUp, 0, at);
    QWidget* keys = w->plat::Window::widget();
    QTest::keyClicks(keys, QString::fromStdString(text));
    EXPECT_EQ(f->text, text);
    QTest::keyClick(keys, Qt::Key_Return);
}

// The line of the message pane that holds `text`, or -1.
int paneLine(const TextLines& lines, const std::string& text) {
    for (int k = lines.lineCount() - 1; k >= 0; --k)
        if (lines.lineText(k).find(text) != std::string::npos) return k;
    return -1;
}

// The start installed the program's pictures: character 20 of the shared
// 8 x 12 font is bitmap 200, and the tool bar shows its strip's pictures.
void expectResourceArt(mywindow* w) {
    const textFont* font = sharedBitmapFont();
    ASSERT_NE(font, nullptr);
    const plat::Bitmap glyph = resart::resourceBitmap(resart::Glyph20);
    ASSERT_FALSE(glyph.isNull());
    int ink = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(font->strip().pixel(160 + x, y), glyph.pixel(x, y));
            ink += glyph.pixel(x, y) == 0 ? 1 : 0;
        }
    EXPECT_GT(ink, 10);
    const plat::Bitmap strip = resart::resourceBitmap(resart::MainToolStrip);
    ASSERT_EQ(strip.width(), 31 * 20);
    const plat::Colorref firstTile = strip.pixel(3, 3);
    const plat::Bitmap bar = w->toolBar.grab();
    bool shown = false;
    for (int y = 0; y < bar.height() && !shown; ++y)
        for (int x = 0; x < 60 && !shown; ++x)
            shown = bar.pixel(x, y) == firstTile;
    EXPECT_TRUE(shown) << "the first tool-bar button does not show its picture";
}

class KestraE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The offscreen screen is smaller than the main window's minimum size.
        plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
        ASSERT_FALSE(tmp.path().empty());
        db = copyDemoDb(tmp.path(), {});
        line = "0 " + starsForBlanks(db) + " system.xnr";
    }
    void TearDown() override { plat::setScreenRects(std::nullopt); }
    // simctl with the seed, logging into `log`, plus `extra`.
    std::unique_ptr<SimctlProcess> startSim(const std::string& log, std::vector<std::string> extra) {
        std::vector<std::string> args{"--db", db, "--set", "0:Xvel_max=1500.0", "--log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimctlProcess>(args);
        EXPECT_FALSE(sim->pty().empty());
        if (!sim->pty().empty()) writeSettings(tmp.path(), db, sim->pty());
        return sim;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    std::string db;
    std::string line;
};

} // namespace

TEST_F(KestraE2eTest, ParameterPageWriteCloseAndRestart) {
    const std::string log1 = tmp.file("frames1.log");
    auto sim = startSim(log1, {});
    ASSERT_FALSE(HasFatalFailure());
    plat::Rect placed{};
    {
        myapp app("kestra", line);
        ASSERT_TRUE(app.InitInstance());
        mywindow* w = app.mainFrame();
        ASSERT_NE(w, nullptr);
        expectResourceArt(w);
        chooseAxis(w);
        PAR* vel = velMaxPar(w);
        ASSERT_NE(vel, nullptr);
        ASSERT_TRUE(plat::processEventsUntil([&] { return fieldText(vel) == "1500.00"; }, WaitMs))
            << "field of '" << vel->fullName() << "' shows '" << fieldText(vel) << "'";

        typeInto(w, vel, "2500");
        const std::vector<uint8_t> want = writeBody(VelMaxAddress, floatBits(2500.0f));
        EXPECT_TRUE(plat::processEventsUntil([&] { return logHas(log1, want); }, WaitMs));
        EXPECT_TRUE(plat::processEventsUntil([&] { return fieldText(vel) == "2500.00"; }, WaitMs))
            << "field shows '" << fieldText(vel) << "'";
        EXPECT_EQ(vel->lastWriteResult, 0);

        // "Verify sys..." of the status window: the system configuration window.
        myXNR* net = app.network();
        net->openStatusWindow();
        ASSERT_NE(net->statusWindow(), nullptr);
        net->statusWindow()->sendMessage(plat::WmCommand, ComStVerifySys, 0);
        EXPECT_NE(configWindowOf(*net), nullptr);

        w->moveWindow({60, 50, 60 + 1100, 50 + 800});
        placed = w->windowRect();
        plat::processEvents();
        ASSERT_TRUE(w->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/main_window_e2e.png"));
        EXPECT_EQ(closeApp(app), 0);
    }
    for (const char* f :
         {"kesstra.sav", "kesgenvarmain.sav", "kesnamebox.sav", "wddb.sav", "axtestterm.sav"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(std::filesystem::exists(tmp.file(f)));
    }
    EXPECT_TRUE(plat::processEventsUntil(
        [&] {
            for (const auto& f : loggedRequests(log1))
                if (isGuiGone(f)) return true;
            return false;
        },
        WaitMs));
    sim->stop();

    // Second start: the window comes back where it was; this controller
    // answers every write with an error.
    const std::string log2 = tmp.file("frames2.log");
    sim = startSim(
        log2, {"--fault", "0:" + std::to_string(CmdWrite) + ":error:" + std::to_string(ControllerError)});
    ASSERT_FALSE(HasFatalFailure());
    myapp app("kestra", line);
    ASSERT_TRUE(app.InitInstance());
    mywindow* w = app.mainFrame();
    EXPECT_EQ(w->windowRect(), placed);
    chooseAxis(w);
    PAR* vel = velMaxPar(w);
    ASSERT_NE(vel, nullptr);
    ASSERT_TRUE(plat::processEventsUntil([&] { return fieldText(vel) == "1500.00"; }, WaitMs));

    typeInto(w, vel, "3000");
    ASSERT_TRUE(plat::processEventsUntil([&] { return vel->lastWriteResult != 0; }, WaitMs));
    const std::string errorText = app.axisTable()->errorText();
    EXPECT_FALSE(errorText.empty());
    ASSERT_NE(w->commandLine, nullptr);
    const TextLines& pane = w->commandLine->lines();
    const int at = paneLine(pane, errorText);
    ASSERT_GE(at, 0) << errorText;
    const uint8_t attribute = pane.attribute(TextCell{0, at});
    EXPECT_EQ(pane.paletteColor(attribute & 0x0F), Red);

    // Alt+F4 is the program's to swallow; thread message 3024 closes normally.
    QTest::keyClick(w->plat::Window::widget(), Qt::Key_F4, Qt::AltModifier);
    plat::processEvents();
    EXPECT_TRUE(w->alive());
    ASSERT_TRUE(plat::postThreadMessage(::getpid(), ThreadMsgClose, 0, 0));
    EXPECT_TRUE(plat::processEventsUntil([&] { return !w->alive(); }, WaitMs));
    EXPECT_EQ(app.ExitInstance(), 0);
}

// With the controller answering the page's polls all the time, a value typed
// key by key (answers arriving between the keys) stays as typed: Enter writes
// it and the field then shows it; Escape after typing brings back the latest
// polled value and writes nothing.
TEST_F(KestraE2eTest, PollAnswersDoNotReplaceATypedValue) {
    const std::string log = tmp.file("frames.log");
    auto sim = startSim(log, {});
    ASSERT_FALSE(HasFatalFailure());
    myapp app("kestra", line);
    ASSERT_TRUE(app.InitInstance());
    mywindow* w = app.mainFrame();
    ASSERT_NE(w, nullptr);
    chooseAxis(w);
    PAR* vel = velMaxPar(w);
    ASSERT_NE(vel, nullptr);
    ASSERT_TRUE(plat::processEventsUntil([&] { return fieldText(vel) == "1500.00"; }, WaitMs));
    int answers = 0;
    vel->setChangeCallback([](void* n) { ++*static_cast<int*>(n); }, &answers);
    const auto nextAnswer = [&] {
        const int before = answers;
        return plat::processEventsUntil([&] { return answers > before; }, WaitMs);
    };
    const TextButton* f = vel->field(0);
    QWidget* keys = w->plat::Window::widget();
    const auto selectAll = [&] {
        const plat::LParam at = plat::makeLParam(f->right - 4, (f->top + f->bottom) / 2);
        w->sendMessage(plat::WmLButtonDown, plat::MkLButton, at);
        w->sendMessage(plat::WmLButtonUp, 0, at);
        w->sendMessage(plat::WmLButtonDblClk, plat::MkLButton, at);
        w->sendMessage(plat::WmLButtonUp, 0, at);
    };

    selectAll();
    for (const char c : std::string("2500")) {
        ASSERT_TRUE(nextAnswer());
        QTest::keyClick(keys, c);
    }
    ASSERT_TRUE(nextAnswer());
    EXPECT_EQ(f->text, "2500");
    QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_TRUE(plat::processEventsUntil(
        [&] { return logHas(log, writeBody(VelMaxAddress, floatBits(2500.0f))); }, WaitMs));
    EXPECT_TRUE(plat::processEventsUntil([&] { return fieldText(vel) == "2500.00"; }, WaitMs))
        << "field shows '" << fieldText(vel) << "'";

    selectAll();
    QTest::keyClick(keys, '7');
    ASSERT_TRUE(nextAnswer());
    EXPECT_EQ(f->text, "7");
    QTest::keyClick(keys, Qt::Key_Escape);
    EXPECT_EQ(fieldText(vel), "2500.00");
    ASSERT_TRUE(nextAnswer());
    EXPECT_EQ(fieldText(vel), "2500.00");
    EXPECT_FALSE(logHas(log, writeBody(VelMaxAddress, floatBits(7.0f))));
    vel->setChangeCallback(nullptr, nullptr);
    EXPECT_EQ(closeApp(app), 0);
}

// The application's filter decides by message and key-data word: a function
// key acts only on its first press, every Alt key is consumed (so Alt+F4 and
// menu mnemonics do nothing), other keys and characters reach the windows,
// and thread messages are the program's own.
TEST(KestraMessageFilterTest, ConsumesByRule) {
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string db = copyDemoDb(tmp.path(), {});
    writeSettings(tmp.path(), db, "/dev/null");
    myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    const plat::WindowId main = app.mainFrame()->id();
    constexpr plat::LParam F9First = 0x43 * 65536 + 1;
    struct Case {
        const char* name;
        plat::WindowId window;
        unsigned msg;
        plat::WParam wParam;
        plat::LParam lParam;
        bool consumed;
    };
    const Case cases[] = {
        {"F9 first press", main, plat::WmKeyDown, 0x78, F9First, true},
        {"F9 held: repeat count 2", main, plat::WmKeyDown, 0x78, F9First + 1, false},
        {"F9 held: key was down", main, plat::WmKeyDown, 0x78, F9First | 0x40000000, false},
        {"a digit key", main, plat::WmKeyDown, '2', 0x03 * 65536 + 1, false},
        {"a typed character", main, plat::WmChar, '2', 0x03 * 65536 + 1, false},
        {"key up outside keyboard mode", main, plat::WmKeyUp, '2', 0, false},
        {"Alt+F4", main, plat::WmSysKeyDown, 0x73, 0x3E * 65536 + 1, true},
        {"Alt+F (menu mnemonic)", main, plat::WmSysKeyDown, 'F', 0x21 * 65536 + 1, true},
        {"a thread message", 0, 2099, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::FilterMessage m;
        m.window = c.window;
        m.msg = c.msg;
        m.wParam = c.wParam;
        m.lParam = c.lParam;
        EXPECT_EQ(app.PreTranslateMessage(m), c.consumed);
    }
    EXPECT_TRUE(app.mainFrame()->alive());
    EXPECT_EQ(closeApp(app), 0);
}
