// The demo as a new user first meets it: KESTRA on the demo database against
// simctl, with the demo's settings (the flash clear and save values named,
// the port lister on the path as it lies beside the installed program). The
// start leaves no red line in the message pane or the command line and loads
// the axis's diagram; each window of the main menu then opens without a red
// line, a message box or a loader message about a variable or flash page the
// database lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/firmware_verify.h"
#include "comm/ui/terminal.h"
#include "comm/xnr_files.h"
#include "demo_fixture.h"
#include "firmware/conf_win.h"
#include "firmware/firmware_services.h"
#include "firmware/firmware_windows.h"
#include "firmware/sboot.h"
#include "kestra/command_line_window.h"
#include "kestra/main_window_command_ids.h"
#include "platform/sys/user_prompt.h"
#include "tests/support/redraw_marker.h"
#include "toolkit/ui/text_window.h"

using namespace kestratest;

namespace {

constexpr plat::Colorref DemoRed = plat::rgb(255, 0, 0);
// Window ids are handed out in order; every window of one run lies below this
// distance from the main window's.
constexpr plat::WindowId DemoWindowIdSpan = 100000;

// The lines of a text window that show a visible character in red.
std::vector<std::string> redLines(const TextWindow& w) {
    std::vector<std::string> out;
    const TextLines& lines = w.lines();
    for (int k = 0; k < lines.lineCount(); ++k) {
        const std::string text = lines.lineText(k);
        const uint8_t* attributes = lines.attributes(lines.slotOf(k));
        for (size_t c = 0; c < text.size(); ++c)
            if (text[c] != ' ' && lines.paletteColor(attributes[c] & 15) == DemoRed) {
                out.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
                break;
            }
    }
    return out;
}

class DemoStartTest : public DemoFixture {
  protected:
    // The red lines of the program's text windows but its terminals (which
    // show the traffic of links and relays, not the program's messages),
    // each with its window's id.
    std::vector<std::string> redLinesOfWindows(const myapp& app) const {
        std::vector<std::string> out;
        const plat::WindowId first = app.mainFrame()->id();
        for (plat::WindowId id = first; id < first + DemoWindowIdSpan; ++id) {
            const auto* w = dynamic_cast<const TextWindow*>(plat::findWindow(id));
            if (w == nullptr || (dynamic_cast<const Terminal*>(w) != nullptr && w != commandLine(app)))
                continue;
            for (const std::string& line : redLines(*w))
                out.push_back(std::to_string(id) + ": " + line);
        }
        return out;
    }
    static const TextWindow* commandLine(const myapp& app) {
        return dynamic_cast<const TextWindow*>(app.mainFrame()->commandLine);
    }
};

// The loader windows' messages that name something the database lacks.
std::vector<std::string> loaderMissingNames(mywindow& w) {
    std::vector<std::string> out;
    for (int k = 0; k < 5; ++k)
        if (SBOOT* loader = w.loaderWindow(k))
            for (int row = 0; row < LoaderMessageRows; ++row)
                for (int column = 0; column < LoaderMessageColumns; ++column) {
                    const std::string text = loader->messageText(row, column);
                    if (text.find("Not found") != std::string::npos ||
                        text.find("Unrecognized") != std::string::npos)
                        out.push_back(loader->text() + ": " + text);
                }
    return out;
}

} // namespace

TEST_F(DemoStartTest, StartsWithoutErrorsAndEveryMenuWindowFindsItsNames) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    ASSERT_NE(w->editor, nullptr);
    ASSERT_NE(commandLine(app), nullptr);
    // The verification found the network as the database describes it: no
    // window of differences came up, and no line is red.
    EXPECT_EQ(app.network()->statusCount(StatVerifyErrors), 0u);
    EXPECT_EQ(redLinesOfWindows(app), std::vector<std::string>{});
    const TextLines& pane = w->editor->pane()->lines().lines();
    bool loaded = false;
    for (int k = 0; k < pane.lineCount(); ++k)
        loaded = loaded || pane.lineText(k).find(AlgLoadDoneText) != std::string::npos;
    EXPECT_TRUE(loaded) << "the axis's diagram was not loaded";

    for (const DemoMenuWindow& c : DemoMenuWindows) {
        SCOPED_TRACE(c.menuItem);
        w->sendMessage(plat::WmCommand, c.id, 0);
        // A window looks its names up in the database as it opens; the
        // messages it posts itself come with the next events.
        plat::processEvents();
        EXPECT_EQ(redLinesOfWindows(app), std::vector<std::string>{});
        EXPECT_EQ(loaderMissingNames(*w), std::vector<std::string>{});
        for (const auto& box : prompt.boxes())
            ADD_FAILURE() << "message box \"" << box.caption << "\": " << box.text;
        prompt.clear();
    }
    // "Verify system" found the slaves as the system file names them: the
    // servo with its program folder, the I/O slave without one.
    const ConfWin* conf = configWindowOf(*app.network());
    ASSERT_NE(conf, nullptr);
    for (int slave = 0; slave < 32; ++slave)
        EXPECT_FALSE(conf->rowDiffers(slave))
            << "slave " << slave << ": \"" << conf->record(slave).boot << "\" \""
            << conf->record(slave).mainProgram << "\" \"" << conf->record(slave).ksl << "\"";
    // The memory view's message is a label, not a text window: the servo's
    // segment file carries the variable file's version line, so its segments
    // are read and drawn in their blocks, and they fill the blocks whole (no
    // red "Undefined memory size").
    const MEMDSP* memory = w->memoryView();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->view().segments.size(), 6u) << memory->view().status;
    EXPECT_FALSE(memory->view().blocks.empty()) << memory->view().status;
    EXPECT_EQ(memory->view().undefinedSize, 0) << memory->view().status;
    EXPECT_FALSE(memory->view().statusRed) << memory->view().status;
    EXPECT_EQ(closeApp(app), 0);
}

// The main window polls its values all the time. While they stand still it
// draws nothing: a redraw of any of its parts there repaints the window's
// items under it, at the poll rate, for as long as the program runs.
TEST_F(DemoStartTest, IdleMainWindowRedrawsNothingWhileItsValuesStandStill) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    // Some hundred requests more in simctl's log: every widget has been
    // polled and answered several times.
    const std::string log = tmp.file("frames.log");
    const auto pollsPass = [&] {
        const auto from = std::filesystem::file_size(log);
        return plat::processEventsUntil([&] { return std::filesystem::file_size(log) >= from + 20000; },
                                        WaitMs);
    };
    ASSERT_TRUE(pollsPass());
    test::markForRedraw(*w, w->clientRect());
    ASSERT_TRUE(pollsPass());
    plat::processEvents();
    const test::Redrawn redrawn = test::redrawnSinceMarked(*w, w->clientRect());
    EXPECT_EQ(redrawn.pixels, 0) << "redrawn: " << redrawn.box.left << "," << redrawn.box.top << " to "
                                 << redrawn.box.right << "," << redrawn.box.bottom;
    EXPECT_EQ(closeApp(app), 0);
}

// "View system ports" at start: the message pane's lines begin below its
// button row, so "COM1: <terminal>" shows whole and no text lies under a button.
TEST_F(DemoStartTest, SystemPortsShowBelowThePanesButtonRow) {
    myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    DrTextWindow* pane = w->commandLine;
    ASSERT_NE(pane, nullptr);
    pane->clear();
    w->sendMessage(plat::WmCommand, CmdSerialPorts, 0);
    const auto listed = [&] {
        for (int k = 0; k < pane->lines().lineCount(); ++k)
            if (pane->lines().lineText(k).rfind("COM1: /dev/", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(plat::processEventsUntil(listed, WaitMs));
    pane->invalidate();
    pane->updateWindow();
    // The text is drawn into the pane's own picture, the buttons lie over it.
    const plat::Bitmap drawn = pane->backingStore();
    std::vector<plat::Rect> buttons;
    for (int id = DrButtonTop; id <= DrButtonHelp; ++id)
        if (plat::Button* b = pane->button(id)) buttons.push_back(b->rectInParent());
    ASSERT_FALSE(buttons.empty());
    const auto isInk = [&](int x, int y) {
        const plat::Colorref c = drawn.pixel(x, y);
        return c != CommandLineWhite && c != CommandLineFrame;
    };
    int inkLeftOfRowEnd = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            if (!isInk(x, y)) continue;
            for (const plat::Rect& r : buttons)
                ASSERT_FALSE(x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                    << "text at " << x << "," << y << " lies under a button";
            inkLeftOfRowEnd += x < buttons.back().right ? 1 : 0;
        }
    EXPECT_GT(inkLeftOfRowEnd, 0) << "the start of the line is not drawn";
    EXPECT_EQ(closeApp(app), 0);
}

// Two names of one slave at one address would make the simulated axis and
// the recorder write each other's values: every variable of the demo's files
// has memory of its own.
TEST(DemoDatabase, NoTwoVariablesShareMemory) {
    for (const char* file : {"servo/servo.vrs", "io/io.vrs"}) {
        SCOPED_TRACE(file);
        std::vector<XnrVariable> vars;
        int line = 0;
        ASSERT_GT(readVarFile(vars, std::string(KESTRA_DEMO_DB) + "/" + file, line), 0) << line;
        struct Span {
            uint32_t first, end;
            std::string name;
        };
        std::vector<Span> spans;
        for (const XnrVariable& v : vars) {
            const uint32_t first = v.address & 0x0FFFFFFFu; // the top bits mark the value's type
            spans.push_back({first, first + std::max<uint32_t>(v.length, 1), v.name});
        }
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
        // Names that lie inside another on purpose: the flash records at the
        // start of their pages, the boot state as one of the task states.
        const auto inside = [](const std::string& outer, const std::string& inner) {
            return (outer.rfind("page", 0) == 0 && inner.find("ADDR") != std::string::npos) ||
                   (outer == "task_st" && inner == "bootst");
        };
        for (size_t i = 1; i < spans.size(); ++i) {
            const Span &a = spans[i - 1], &b = spans[i];
            if (inside(a.name, b.name) || inside(b.name, a.name)) continue;
            EXPECT_LE(a.end, b.first) << a.name << " and " << b.name;
        }
    }
}
