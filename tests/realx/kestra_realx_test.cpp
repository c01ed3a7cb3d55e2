// KESTRA on a real X server (the Xvfb of the realx_xvfb fixture) against the
// simctl program, set up as the demo is, and driven only through the X server:
// xdotool sends its clicks and keys through the server's test extension, so
// they reach the program as a user's would, by the server's focus rules.
//
// Where things are on screen comes from the same main window made in this
// process (offscreen): the "vel_max" field, the client area's place in the
// top-level window and the menu bar's "File" item.
//
// The command terminal is typed into alone, in the probe program
// (term_probe.cpp), which reports the commands it runs.
#include <algorithm>
#include <cstring>

#include "realx_fixture.h"

using namespace realx;

TEST_F(KestraRealX, TypedValueAltKeysAndMenuMnemonic) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;

    const std::string dir = tmp.file("demo");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    const std::string log = dir + "/frames.log";
    SimctlProcess sim({"--db", db, "--log", log, "--set", "0:Xvel_max=1500.0", "--set", "0:Xacc=20000",
                       "--set", "0:Xdcc=20000", "--set", "0:Vbus=48.0", "--set", "0:Xtemperature=36.5",
                       "--set", "0:Xen=1"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);

    std::string window = waitForMainWindow();
    ASSERT_FALSE(window.empty()) << readText(dir + "/kestra.out");
    const auto at = [&](int x, int y) {
        return std::vector<std::string>{"mousemove", "--window", window, std::to_string(x),
                                        std::to_string(y)};
    };
    const plat::Point fieldCentre{l.clientOrigin.x + (l.field.left + l.field.right) / 2,
                                  l.clientOrigin.y + (l.field.top + l.field.bottom) / 2};
    const auto fieldShows = [&](const std::string& text, const std::string& shot) {
        return glyphMask(screenshot(window, shot), l, l.clientOrigin) == l.glyphs.at(text);
    };
    // The page polls the controller: the first answer shows the seeded value.
    ASSERT_TRUE(waitUntil([&] { return fieldShows("1500.00", "realx_start"); }, StartMs));

    // Click the field, select its text with a double click, type, Enter.
    auto click = at(fieldCentre.x, fieldCentre.y);
    click.insert(click.end(), {"click", "--repeat", "2", "1"});
    ASSERT_EQ(xdotool(click).first, 0);
    ASSERT_EQ(xdotool({"type", "2500"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return logHas(log, writeBody(VelMaxAddress, floatBits(2500.0f))); }, WaitMs))
        << "no write of 2500.0 in simctl's frame log";
    EXPECT_TRUE(waitUntil([&] { return fieldShows("2500.00", "realx_typed"); }, WaitMs));

    // Alt+X picks the next axis (the only one: X again), which binds the page
    // afresh: a value typed and not entered gives way to the polled one.
    ASSERT_EQ(xdotool(click).first, 0);
    ASSERT_EQ(xdotool({"type", "9"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return fieldShows("9", "realx_nine"); }, WaitMs));
    ASSERT_EQ(xdotool({"key", "alt+x"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return fieldShows("2500.00", "realx_alt_x"); }, WaitMs));

    // A menu opened with the mouse; its submenu "&messages to file" opens by its letter.
    auto file = at(l.fileMenu.x, l.fileMenu.y);
    file.insert(file.end(), {"click", "1"});
    ASSERT_EQ(xdotool(file).first, 0);
    EXPECT_TRUE(waitUntil([&] { return kestraWindows().size() == 2; }, WaitMs));
    ASSERT_EQ(xdotool({"key", "m"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return kestraWindows().size() == 3; }, WaitMs));
    screenshot("root", "realx_menu");
    ASSERT_EQ(xdotool({"key", "Escape", "Escape"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return kestraWindows().size() == 1; }, WaitMs));

    // The program's own close request: it ends normally.
    ASSERT_TRUE(plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0));
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs));
    kestraPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir + "/kestra.out");
}

// A command terminal (the probe program) typed into through X: a selection
// made with Shift held and the cursor keys shows marked, Ctrl+X cuts it,
// typing replaces a selection, Ctrl+V pastes the cut text, Delete removes a
// character, and Enter runs the line: the probe reports the words its
// command received.
TEST_F(KestraRealX, TerminalInputRowShiftSelectionCutAndPaste) {
    const std::string dir = tmp.file("term");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    startOnDisplay({KESTRA_TERM_PROBE}, dir, out,
                   {"KESTRA_MACHINE_SETTINGS=" + dir + "/no-machine-settings.ini", "XNR_SAV=" + dir});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);

    // The terminal's cells: 8 x 12 pixels from the margins (5, 5); the input
    // starts in column 2 of the input row, line 0 while nothing was printed.
    const auto cellLeftTop = [&](int position) { return plat::Point{ox + 5 + (2 + position) * 8, oy + 5}; };
    // A marked cell shows the input colour (palette 15) as its background.
    // Only its top 7 rows are looked at: the caret blinks in the bottom 5.
    const auto marked = [&](const QImage& image, int position) {
        const plat::Point p = cellLeftTop(position);
        int n = 0;
        for (int y = p.y; y < p.y + 7; ++y)
            for (int x = p.x; x < p.x + 8; ++x)
                n += image.valid(x, y) && image.pixel(x, y) == qRgb(50, 128, 168) ? 1 : 0;
        return n > 28;
    };
    const auto markedPositions = [&](const std::string& shot) {
        const QImage image = screenshot(window, shot);
        std::vector<int> out;
        for (int k = 0; k < 12; ++k)
            if (marked(image, k)) out.push_back(k);
        return out;
    };

    // The pointer on the input row: the keys go to the window under it (no
    // window manager), and the click puts the cursor there.
    const plat::Point row = cellLeftTop(20);
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(row.x + 4), std::to_string(row.y + 6),
                       "click", "1"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"type", "move x 12345"}).first, 0);
    ASSERT_EQ(xdotool({"keydown", "shift", "key", "Left", "Left", "Left", "keyup", "shift"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return markedPositions("realx_term_selected") == std::vector<int>{9, 10, 11};
        },
        WaitMs));

    // Cut "345"; select "move" and type over it; paste at the end; Delete
    // the last character; run the line.
    ASSERT_EQ(xdotool({"key", "ctrl+x", "Home", "keydown", "shift", "key", "Right", "Right", "Right", "Right",
                       "keyup", "shift", "type", "jog"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"key", "End", "ctrl+v", "Left", "Delete", "Return"}).first, 0);
    EXPECT_TRUE(
        waitUntil([&] { return readText(out).find("run 3 jog x 1234\n") != std::string::npos; }, WaitMs))
        << readText(out);
    EXPECT_EQ(readText(out).find("run 2"), std::string::npos) << readText(out);
    EXPECT_TRUE(markedPositions("realx_term_ran").empty());
}

namespace {

// The lines of the graph window program's output so far.
std::vector<std::string> bodeAppLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The screen point of an "at <name> x y" line, if printed.
std::optional<plat::Point> bodeAppPoint(const std::string& path, const std::string& name) {
    for (const std::string& line : bodeAppLines(path)) {
        std::istringstream in(line);
        std::string word, what;
        plat::Point p;
        if (in >> word >> what >> p.x >> p.y && word == "at" && what == name) return p;
    }
    return std::nullopt;
}

// Whether the latest "state" line holds every one of `parts` ("zoomed=1").
bool bodeAppState(const std::string& path, const std::vector<std::string>& parts) {
    std::string last;
    for (const std::string& line : bodeAppLines(path))
        if (line.rfind("state ", 0) == 0) last = line + " ";
    for (const std::string& p : parts)
        if (last.find(" " + p + " ") == std::string::npos) return false;
    return !last.empty();
}

} // namespace

// The plot pane under a real mouse: selecting a curve, the hover tip, a
// Nyquist drag zoomed by its button, the context menu's phase shift and full
// screen left by Escape, all in one graph window program.
TEST_F(KestraRealX, PlotPaneMouseZoomMenuAndFullScreen) {
    const std::string dir = tmp.file("bode");
    std::filesystem::create_directories(dir);
    const std::string log = dir + "/bode.out";
    {
        std::vector<std::string> argv{BODE_REALX_APP};
        auto env = environmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/bode.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto args = pointers(argv);
        auto envp = pointers(env);
        if (posix_spawn(&kestraPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            kestraPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ASSERT_GT(kestraPid, 0);
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"mode=1"}); }, StartMs))
        << readText(dir + "/bode.err");
    const auto point = [&](const char* name) {
        const std::optional<plat::Point> p = bodeAppPoint(log, name);
        EXPECT_TRUE(p.has_value()) << name;
        return p.value_or(plat::Point{0, 0});
    };
    const auto tail = [&] {
        const std::vector<std::string> lines = bodeAppLines(log);
        return lines.empty() ? std::string() : lines.back();
    };
    const auto moveTo = [&](plat::Point p) {
        return xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}).first;
    };
    const auto clickAt = [&](plat::Point p, const char* button = "1") {
        ASSERT_EQ(moveTo(p), 0);
        ASSERT_EQ(xdotool({"click", button}).first, 0);
    };

    // A click on a point of curve 2 selects it; resting on another shows the tip.
    clickAt(point("point1"));
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"selected=1"}); }, WaitMs)) << tail();
    const plat::Point other = point("other1");
    ASSERT_EQ(moveTo({other.x + 1, other.y}), 0);
    ASSERT_EQ(moveTo(other), 0);
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"tip=1"}); }, WaitMs)) << tail();

    // "ph(deg)": the context menu's third phase item adds 180 degrees to the selection.
    clickAt(point("phdeg"));
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"mode=3"}); }, WaitMs));
    clickAt(point("point3"));
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"selected=1"}); }, WaitMs));
    clickAt(point("point3"), "3");
    for (const char* key : {"Down", "Down", "Down", "Return"})
        ASSERT_EQ(xdotool({"key", "--delay", "50", key}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"shift=180"}); }, WaitMs)) << tail();

    // Nyquist: a rectangle dragged in an empty corner, then the zoom button.
    clickAt(point("nyquist"));
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"mode=4"}); }, WaitMs));
    const plat::Point pane = point("pane");
    ASSERT_EQ(moveTo({pane.x + 15, pane.y + 40}), 0);
    ASSERT_EQ(xdotool({"mousedown", "1"}).first, 0);
    ASSERT_EQ(moveTo({pane.x + 40, pane.y + 60}), 0);
    ASSERT_EQ(moveTo({pane.x + 60, pane.y + 80}), 0);
    ASSERT_EQ(xdotool({"mouseup", "1"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"drag=1"}); }, WaitMs)) << tail();
    clickAt(point("zoom"));
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"zoomed=1", "drag=0"}); }, WaitMs)) << tail();

    // "Full scr" and back with Escape.
    clickAt(point("fullscr"));
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"full=1"}); }, WaitMs)) << tail();
    screenshot("root", "realx_bode_full_screen");
    ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"full=0"}); }, WaitMs)) << tail();
    screenshot("root", "realx_bode_after");
}

// The loader frame under a real keyboard and mouse, in front of the simulated
// controller: "b" resets the slave into boot mode and the mode line follows,
// the frame's own "Load" button loads a main program, "Normal" sends the slave
// back, and a "b" typed into the focused slave field stays in the field.
TEST_F(KestraRealX, LoaderFrameBootLoadNormalAndSlaveField) {
    const std::string dir = tmp.file("sboot");
    std::filesystem::create_directories(dir);
    const std::string log = dir + "/sboot.out";
    startOnDisplay({SBOOT_REALX_APP, dir}, dir, log, {});
    ASSERT_GT(kestraPid, 0);
    const auto tail = [&] {
        const std::vector<std::string> lines = bodeAppLines(log);
        return lines.empty() ? std::string() : lines.back();
    };
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"mode=2", "boot=0"}); }, StartMs)) << tail();
    const auto point = [&](const char* name) {
        const std::optional<plat::Point> p = bodeAppPoint(log, name);
        EXPECT_TRUE(p.has_value()) << name;
        return p.value_or(plat::Point{0, 0});
    };
    const auto clickAt = [&](plat::Point p) {
        ASSERT_EQ(xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}).first, 0);
        ASSERT_EQ(xdotool({"click", "1"}).first, 0);
    };

    // "b" on the frame (no field focused): boot mode, shown on the mode line.
    clickAt(point("blank"));
    ASSERT_EQ(xdotool({"key", "b"}).first, 0);
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"mode=4", "boot=1"}); }, WaitMs)) << tail();

    // The frame's "Load" button (enabled in boot mode only) loads and verifies.
    clickAt(point("8"));
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"result=1"}); }, WaitMs)) << tail();
    const std::vector<std::string> windows = kestraWindows();
    if (!windows.empty()) screenshot(windows.front(), "realx_loader_after_load");

    // "Normal" sends the slave back to its normal firmware.
    clickAt(point("1"));
    ASSERT_TRUE(waitUntil([&] { return bodeAppState(log, {"mode=2", "boot=0"}); }, WaitMs)) << tail();

    // In the focused slave field "b" is text, not a reset.
    clickAt(point("field"));
    ASSERT_EQ(xdotool({"key", "b"}).first, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            return tail().find("field=0b") != std::string::npos ||
                   tail().find("field=b0") != std::string::npos;
        },
        WaitMs))
        << tail();
    EXPECT_TRUE(bodeAppState(log, {"mode=2", "boot=0"})) << tail();

    // The window picture is loaded; the pointer resting on "Boot" shows its tip.
    EXPECT_TRUE(bodeAppState(log, {"picture=1"})) << tail();
    const plat::Point boot = point("0");
    ASSERT_EQ(xdotool({"mousemove", std::to_string(boot.x), std::to_string(boot.y)}).first, 0);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(boot.x + 2), std::to_string(boot.y + 1)}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return bodeAppState(log, {"bootTip=1"}); }, WaitMs)) << tail();
}

namespace {

// The value of `key` in the latest "state" line ("" while none).
std::string bodeAppValue(const std::string& path, const std::string& key) {
    std::string last;
    for (const std::string& line : bodeAppLines(path))
        if (line.rfind("state ", 0) == 0) last = line;
    std::istringstream in(last);
    for (std::string w; in >> w;)
        if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
    return {};
}

// The tuning windows' program on the display, driven by mouse and keys.
class TuningWindowsRealX : public KestraRealX {
  protected:
    // Starts bode_realx_app with `args` in a directory of its own and waits
    // for its first state line.
    void startApp(const std::vector<std::string>& args, const std::string& name) {
        const std::string dir = tmp.file(name);
        std::filesystem::create_directories(dir);
        log = dir + "/app.out";
        std::vector<std::string> argv{BODE_REALX_APP};
        argv.insert(argv.end(), args.begin(), args.end());
        startOnDisplay(argv, dir, log, {});
        ASSERT_GT(kestraPid, 0);
        ASSERT_TRUE(waitUntil(
            [&] { return !bodeAppValue(log, "mode").empty() || !bodeAppValue(log, "count").empty(); },
            StartMs))
            << readText(log);
    }
    plat::Point point(const char* name) {
        const std::optional<plat::Point> p = bodeAppPoint(log, name);
        EXPECT_TRUE(p.has_value()) << name;
        return p.value_or(plat::Point{0, 0});
    }
    // Clicks (`repeat` times) at the named point.
    void clickAt(const char* name, const char* repeat = "1") {
        const plat::Point p = point(name);
        ASSERT_EQ(
            xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "--repeat", repeat, "1"})
                .first,
            0);
    }
    // Selects a field's text with a double click and types `text` and `key` over it.
    void typeInto(const char* field, const std::string& text, const char* key = "Return") {
        clickAt(field, "2");
        ASSERT_EQ(xdotool({"type", text}).first, 0);
        ASSERT_EQ(xdotool({"key", key}).first, 0);
    }
    bool stateHas(const std::vector<std::string>& parts) {
        return waitUntil([&] { return bodeAppState(log, parts); }, WaitMs);
    }
    std::string last() {
        const std::vector<std::string> lines = bodeAppLines(log);
        return lines.empty() ? std::string() : lines.back();
    }

    std::string log;
};

} // namespace

// The loop constructor with two plants: a click on a plant selects and checks
// it, the keys walk and check the list, a plot-type box shows the selected
// plants' open loops, "U" clears the boxes, and a value typed into vpg
// recomputes the velocity controller.
TEST_F(TuningWindowsRealX, LoopConstructorPlantsBoxesAndField) {
    startApp({"loop", tmp.file("loop")}, "loop");
    ASSERT_TRUE(bodeAppState(log, {"count=20", "selected=-1", "checked=0", "velctl=none"})) << last();
    const int shownBefore = std::atoi(bodeAppValue(log, "shown").c_str());
    const int boxesBefore = std::atoi(bodeAppValue(log, "boxes").c_str());

    clickAt("plant1");
    EXPECT_TRUE(stateHas({"selected=0", "checked=1", "label=p1"})) << last();
    // The keys go to the plant under the pointer: Down selects plant 2,
    // Return checks it as well.
    ASSERT_EQ(xdotool({"key", "Down"}).first, 0);
    EXPECT_TRUE(stateHas({"selected=1", "checked=1", "label=p2"})) << last();
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(stateHas({"selected=1", "checked=3"})) << last();
    const int shownPlants = std::atoi(bodeAppValue(log, "shown").c_str());
    EXPECT_GT(shownPlants, shownBefore) << last();

    // "Vel open loop": one more curve per checked plant.
    clickAt("velopen");
    EXPECT_TRUE(stateHas({"boxes=" + std::to_string(boxesBefore | 1 << KindVelOpen),
                          "shown=" + std::to_string(shownPlants + 2)}))
        << last();
    // A gain typed into vpg gives the velocity controller a response.
    typeInto("vpg", "2");
    EXPECT_TRUE(waitUntil(
        [&] { return bodeAppValue(log, "vpg") == "2" && bodeAppValue(log, "velctl") != "none"; }, WaitMs))
        << last();
    // "U" unchecks every plot type: nothing is drawn.
    clickAt("unselect");
    EXPECT_TRUE(stateHas({"boxes=0", "shown=0"})) << last();
    screenshot("root", "realx_loop_constructor");
}

// The filter window of two sections: a frequency typed into the first
// section's field takes effect (edited, the response cut at the top), Escape
// drops a typed damping, the high end below the low one becomes ten times
// the low one, the view and unit buttons, "Set default" and "Send to Cont"
// (a request to the owner).
TEST_F(TuningWindowsRealX, FilterWindowFieldsButtonsAndRequests) {
    startApp({"filter"}, "filter");
    ASSERT_TRUE(bodeAppState(log, {"mode=1", "fr=0", "xi=0.707", "state0=1", "send=0", "end=0"})) << last();

    typeInto("fr", "500");
    EXPECT_TRUE(stateHas({"fr=500", "state0=2", "send=1"})) << last();
    EXPECT_LT(std::atoi(bodeAppValue(log, "end").c_str()), -20) << last();
    typeInto("xi", "9", "Escape");
    EXPECT_TRUE(stateHas({"xi=0.707", "state1=1"})) << last();

    typeInto("low", "200");
    EXPECT_TRUE(stateHas({"high=8000"})) << last();
    typeInto("high", "100");
    EXPECT_TRUE(stateHas({"high=2000"})) << last();

    clickAt("nyquist");
    EXPECT_TRUE(stateHas({"mode=4"})) << last();
    clickAt("radian");
    EXPECT_TRUE(stateHas({"unit=1"})) << last();
    clickAt("default");
    EXPECT_TRUE(stateHas({"fr=1272.24", "state0=2"})) << last();
    screenshot("root", "realx_filter_window");
    clickAt("send");
    EXPECT_TRUE(waitUntil([&] { return readText(log).find("post 20001 7\n") != std::string::npos; }, WaitMs))
        << last();
}

namespace {

constexpr int KslcRealxCell = 12; // the compiler window's text rows

// Which pixels of each text row differ from the compiler window's background,
// for `columns` cells from x: the glyphs of a row, whatever their colour.
std::vector<bool> kslcRowMask(const QImage& image, int x, int y, int columns) {
    const QRgb background = qRgb(240, 240, 215);
    std::vector<bool> mask;
    for (int r = y; r < y + KslcRealxCell; ++r)
        for (int c = x; c < x + 8 * columns; ++c)
            mask.push_back(image.valid(c, r) && image.pixel(c, r) != background);
    return mask;
}

// The mask of `text` as the compiler's window draws a log line, drawn here
// offscreen by the same window class.
std::vector<bool> kslcExpectedRow(const std::string& text) {
    KslcWindow w;
    if (!w.createMain()) return {};
    w.printColoured(text, plat::rgb(0, 0, 100));
    w.updateWindow();
    const plat::Bitmap shot = w.grab();
    QImage image(shot.width(), shot.height(), QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const plat::Colorref c = shot.pixel(x, y);
            image.setPixel(x, y, qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        }
    const int row = w.lines().lineCount() - 1 - w.firstLine();
    return kslcRowMask(image, 5, 5 + row * KslcRealxCell, static_cast<int>(text.size()));
}

// Whether the image shows the row mask (of `columns` cells) at the left
// margin of some row.
bool kslcShowsRow(const QImage& image, const std::vector<bool>& expected, int columns) {
    const QRgb background = qRgb(240, 240, 215);
    const int width = 8 * columns;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y + KslcRealxCell <= image.height(); ++y) {
            bool same = true;
            for (size_t k = 0; same && k < expected.size(); ++k) {
                const int px = x + static_cast<int>(k) % width, py = y + static_cast<int>(k) / width;
                same = (image.valid(px, py) && image.pixel(px, py) != background) == expected[k];
            }
            if (same) return true;
        }
    return false;
}

} // namespace

// The compiler program on the display, the test as its caller: a source with
// an error shows a red error line; a click on it and a double click tell the
// caller the source line (without and with the jump), F12 goes to the caller,
// 's', 'v' and 'u' list states, user variables and the user memory, and
// Escape ends the program.
TEST_F(KestraRealX, CompilerWindowErrorLineClicksAndKeys) {
    const std::string dir = tmp.file("kslc");
    const std::string db = kslfix::writeKslDb(dir, 12);
    const std::string work = dir + "/prog";
    std::filesystem::create_directories(work);
    std::ofstream(work + "/main.ksl") << "x = y;\nx = zz;\n";
    plat::ThreadMessageEndpoint endpoint;
    ASSERT_TRUE(endpoint.open());
    KslcCommandLine line;
    line.mainSource = "main";
    line.mode = 0;
    line.dbDir = db;
    line.dbFile = "system.xnr";
    line.threadId = ::getpid();
    line.slave = 0;
    startOnDisplay(splitKslcArguments(formatKslcCommandLine(KSLC_PROGRAM, line)), work, dir + "/kslc.out",
                   {"KESTRA_MACHINE_SETTINGS=" + dir + "/no-machine-settings.ini", "XNR_SAV=" + dir});
    ASSERT_GT(kestraPid, 0);
    // The messages from the program, in order.
    std::vector<plat::ThreadMessage> received;
    const auto waitFor = [&](const std::function<bool(const plat::ThreadMessage&)>& wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
        for (;;) {
            const long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            plat::ThreadMessage m;
            if (left <= 0 || endpoint.receive(m, left) != plat::WaitResult::Signalled) return false;
            if (m.senderPid != kestraPid) continue;
            received.push_back(m);
            if (wanted(m)) return true;
        }
    };
    const auto sourceLine = [](uint64_t wParam) {
        return [wParam](const plat::ThreadMessage& m) {
            return m.msg == SourceLineMessage && static_cast<uint64_t>(m.wParam) == wParam && m.lParam == 2;
        };
    };
    ASSERT_TRUE(waitFor([](const plat::ThreadMessage& m) { return m.msg == CompileDoneMessage; }))
        << readText(dir + "/kslc.out");

    std::string window = waitForFirstWindow();
    ASSERT_FALSE(window.empty());
    // The error line: the first row holding pure red (the summary below it is red too).
    int redTop = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(window, "realx_kslc_errors");
            for (int y = 0; y < shot.height() && redTop < 0; ++y)
                for (int x = 0; x < std::min(shot.width(), 400) && redTop < 0; ++x)
                    if (shot.pixel(x, y) == qRgb(255, 0, 0)) redTop = y;
            return redTop >= 0;
        },
        WaitMs));
    const std::string rowY = std::to_string(redTop + 5);
    constexpr uint64_t sourceFile = 0x10000; // slave 0, file 0 (the main source)

    // A click: the line without the jump; a double click: with it.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, "40", rowY, "click", "1"}).first, 0);
    EXPECT_TRUE(waitFor(sourceLine(sourceFile + 0x80000000ull)));
    ASSERT_EQ(xdotool({"mousemove", "--window", window, "60", rowY, "click", "--repeat", "2", "1"}).first, 0);
    EXPECT_TRUE(waitFor(sourceLine(sourceFile)));
    // F12 goes to the caller as it came.
    ASSERT_EQ(xdotool({"key", "F12"}).first, 0);
    EXPECT_TRUE(waitFor([](const plat::ThreadMessage& m) {
        return m.msg == static_cast<uint32_t>(plat::WmKeyDown) && m.wParam == plat::VkF12 &&
               m.lParam == KslcStopKeyData;
    }));

    // The listing keys: each one's last line shows in the window.
    struct KeyCase {
        const char* key;
        std::string lastLine;
    };
    const KeyCase keys[] = {{"s", "Number of states in slave 0 (KS) is: 3"},
                            {"v", "Number of User variables in slave 0 is: 0"},
                            {"u", "total 8 , used 0 (16bit)"}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.key);
        const std::vector<bool> expected = kslcExpectedRow(k.lastLine);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(xdotool({"type", k.key}).first, 0);
        EXPECT_TRUE(waitUntil(
            [&] {
                return kslcShowsRow(screenshot(window, std::string("realx_kslc_") + k.key), expected,
                                    static_cast<int>(k.lastLine.size()));
            },
            WaitMs));
    }

    // Escape closes the window; the run had errors: exit code 0.
    ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs));
    kestraPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir + "/kslc.out");
}

namespace {
// The probe's window for `title` (a regular expression), once visible. With
// --all the window must be the program's AND have the title: without it any
// window of the program would do, and the terminal, there from the start,
// would answer for a menu or dialog that has not come up yet. (A pop-up menu
// has no title to look for: it is waited for as the click's new window.)
std::string socketProbeWindow(const std::function<std::pair<int, std::string>(std::vector<std::string>)>& xdo,
                              pid_t pid, const std::string& title) {
    std::string found;
    waitUntil(
        [&] {
            std::istringstream in(
                xdo({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", title})
                    .second);
            in >> found;
            return !found.empty();
        },
        StartMs);
    return found;
}

// How many lines of the probe's output are `line` (or, ending in '*', start with it).
int socketProbeCount(const std::string& path, const std::string& line) {
    std::istringstream in(readText(path));
    int n = 0;
    for (std::string l; std::getline(in, l);)
        if (l == line || (line.back() == '*' && l.rfind(line.substr(0, line.size() - 1), 0) == 0)) ++n;
    return n;
}

bool socketProbeSaid(const std::string& path, const std::string& line) {
    return socketProbeCount(path, line) > 0;
}

// How often `text` occurs in the probe's output.
int socketProbeTextCount(const std::string& path, const std::string& text) {
    const std::string all = readText(path);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// The title of the window that has the keyboard, as the probe last said.
std::string socketProbeLastFocus(const std::string& path) {
    std::istringstream in(readText(path));
    std::string focus;
    for (std::string l; std::getline(in, l);)
        if (l.rfind("focus ", 0) == 0) focus = l.substr(6);
    return focus;
}

// Gives `window` the X focus (and a click in its corner, which Qt takes as the
// user choosing it) until the probe says its window `title` has the keyboard:
// with no window manager the keyboard otherwise stays where it was.
bool socketProbeFocus(const std::function<std::pair<int, std::string>(std::vector<std::string>)>& xdo,
                      const std::string& window, const std::string& out, const std::string& title) {
    return waitUntil(
        [&] {
            if (socketProbeLastFocus(out) == title) return true;
            xdo({"windowfocus", "--sync", window});
            xdo({"mousemove", "--window", window, "5", "5", "click", "1"});
            return false;
        },
        WaitMs);
}

// The centre of the probe's menu bar item `text` ("menu <text> <x> <y>").
std::optional<plat::Point> socketProbeMenuItem(const std::string& path, const std::string& text) {
    std::istringstream in(readText(path));
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::string tag, name;
        int x = 0, y = 0;
        if (words >> tag >> name >> x >> y && tag == "menu" && name == text) return plat::Point{x, y};
    }
    return std::nullopt;
}

// Reads from `peer` until `want` bytes came (or the wait runs out).
std::vector<uint8_t> socketProbeReceive(plat::NetSocket& peer, size_t want) {
    std::vector<uint8_t> got;
    plat::NetCancel never;
    while (got.size() < want && peer.waitReadable(never, WaitMs) == 1) {
        std::vector<uint8_t> buf(256);
        int err = 0;
        const long n = peer.recv(buf, err);
        if (n <= 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    return got;
}

} // namespace

// The socket terminal and its network setup dialog alone in the probe
// program, driven through X: the context menu opens the dialog; "Connect"
// connects to this test's listener (address and port from the dialog's
// file); a line typed in the terminal reaches the peer as a text message
// and the peer's text shows in the terminal; "Disconnect"; "Server" and
// "Connect" listen; "Close" closes the dialog, which keeps the address in
// "socdlg.sav". (Escape in the dialog: the dialog's offscreen test; without a
// window manager the keyboard stays with the terminal.)
TEST_F(KestraRealX, SocketTerminalAndSetupDialog) {
    const std::string dir = tmp.file("socket");
    std::filesystem::create_directories(dir);
    const std::vector<std::string> env{"KESTRA_MACHINE_SETTINGS=" + dir + "/no-machine-settings.ini",
                                       "XNR_SAV=" + dir};
    const auto xdo = [this](std::vector<std::string> args) { return xdotool(std::move(args)); };
    plat::NetSocket listener;
    ASSERT_EQ(listener.create(true, 0, htonl(INADDR_LOOPBACK)), 0);
    ASSERT_EQ(listener.listen(2), 0);
    plat::NetCancel never;

    {
        NetSetupState saved;
        saved.history = {"127.0.0.1"};
        saved.port = std::to_string(listener.localPort());
        const auto bytes = encodeNetSetupFile(saved);
        ASSERT_TRUE(
            plat::writeFileAtomic(dir + "/" + NetSetupFileName, std::string(bytes.begin(), bytes.end())));
    }
    const std::string out = dir + "/socket.out";
    startOnDisplay({KESTRA_SOCKET_PROBE, "socket"}, dir, out, env);
    ASSERT_GT(kestraPid, 0);
    const std::string term = socketProbeWindow(xdo, kestraPid, "^Socket$");
    ASSERT_FALSE(term.empty()) << readText(out);
    ASSERT_TRUE(waitUntil([&] { return socketProbeSaid(out, "ready *"); }, StartMs)) << readText(out);
    const auto clickAt = [&](const std::string& w, int x, int y, const std::string& button, int times) {
        return xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y), "click", "--repeat",
                        std::to_string(times), button})
            .first;
    };
    // The context menu by the right button; "Set network ..." is its second
    // item. The keys go to the menu once it is up.
    ASSERT_FALSE(clickForNewWindow(term, 60, 300, "3").empty()) << readText(out);
    ASSERT_EQ(xdotool({"key", "Down", "Down", "Return"}).first, 0);
    const std::string dlg = socketProbeWindow(xdo, kestraPid, "^ QUORVEX soc drive 2.09$");
    ASSERT_FALSE(dlg.empty()) << readText(out);
    ASSERT_TRUE(waitUntil([&] { return socketProbeSaid(out, "dialog Disconnect"); }, WaitMs))
        << readText(out);

    // The address and port come from the dialog's file.
    ASSERT_EQ(clickAt(dlg, 55, 122, "1", 1), 0);
    ASSERT_EQ(listener.waitReadable(never, WaitMs), 1) << readText(out);
    plat::NetSocket peer;
    uint32_t a = 0;
    uint16_t p = 0;
    ASSERT_EQ(listener.accept(peer, a, p), 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeSaid(out, "dialog Connect"); }, WaitMs)) << readText(out);
    screenshot(dlg, "realx_net_setup_client");

    // A typed line goes to the peer; the peer's line shows.
    ASSERT_EQ(clickAt(term, 60, 300, "1", 1), 0);
    ASSERT_EQ(xdotool({"type", "hello peer"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_EQ(socketProbeReceive(peer, buildSocText("hello peer").size()), buildSocText("hello peer"));
    int err = 0;
    peer.send(buildSocText("from the peer"), err);
    EXPECT_TRUE(waitUntil([&] { return socketProbeSaid(out, "line from the peer*"); }, WaitMs))
        << readText(out);
    screenshot(term, "realx_socket_terminal");

    // "Disconnect"; then "Server" and "Connect" listen on the port.
    ASSERT_EQ(clickAt(dlg, 160, 122, "1", 1), 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeSaid(out, "dialog Disconnect"); }, WaitMs))
        << readText(out);
    ASSERT_EQ(peer.waitReadable(never, WaitMs), 1);
    peer.close();
    listener.close();
    ASSERT_EQ(clickAt(dlg, 40, 72, "1", 1), 0);
    ASSERT_EQ(clickAt(dlg, 55, 122, "1", 1), 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeSaid(out, "dialog Listen"); }, WaitMs)) << readText(out);
    screenshot(dlg, "realx_net_setup_server");

    // "Close" closes it; nothing of it shows in the terminal.
    ASSERT_EQ(clickAt(dlg, 370, 122, "1", 1), 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeSaid(out, "dialog closed"); }, WaitMs)) << readText(out);
    EXPECT_EQ(readText(out).find("Net error code"), std::string::npos) << readText(out);
    EXPECT_NE(readText(dir + "/socdlg.sav").find("127.0.0.1"), std::string::npos);

    // Opened again, Escape closes it and writes nothing in the terminal. With
    // no window manager the keyboard stays with the terminal: the dialog's
    // window is given the X focus first.
    const int linesBefore = socketProbeCount(out, "line *");
    ASSERT_FALSE(clickForNewWindow(term, 60, 300, "3").empty()) << readText(out);
    ASSERT_EQ(xdotool({"key", "Down", "Down", "Return"}).first, 0);
    const std::string again = socketProbeWindow(xdo, kestraPid, "^ QUORVEX soc drive 2.09$");
    ASSERT_FALSE(again.empty()) << readText(out);
    ASSERT_TRUE(socketProbeFocus(xdo, again, out, " QUORVEX soc drive 2.09")) << readText(out);
    ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeCount(out, "dialog closed") == 2; }, WaitMs))
        << readText(out);
    EXPECT_EQ(socketProbeCount(out, "line *"), linesBefore) << readText(out);
}

// The command-line window (the probe program, on the simulated network)
// driven through X: a typed "get" and "set" reach the controller, a name
// completed from the drop list by a double click, a '#' line answered by the
// controller's peer, and the "F" button floating the window and docking it.
TEST_F(KestraRealX, CommandLineTypedCommandsCompletionPromptAndFloat) {
    const std::string dir = tmp.file("cmdline");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    startOnDisplay({KESTRA_CMDLINE_PROBE}, dir, out, {});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    const auto has = [&](const std::string& text) { return readText(out).find(text) != std::string::npos; };

    // The pointer over the window's text: keys go to the window under it.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(ox + 200), std::to_string(oy + 100),
                       "click", "1"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"type", "get v32"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return has("L [  0]   0x00000007 = 7\n"); }, WaitMs)) << readText(out);
    ASSERT_EQ(xdotool({"type", "set v32 0x10"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return has("set v32 0x10  OK\n"); }, WaitMs)) << readText(out);

    // "get v3" drops the list of matching names; a double click on its row
    // completes the word, and Enter runs the completed line.
    ASSERT_EQ(
        xdotool({"mousemove", "--window", window, std::to_string(ox + 200), std::to_string(oy + 100)}).first,
        0);
    ASSERT_EQ(xdotool({"type", "get v3"}).first, 0);
    int lx = 0, ly = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string text = readText(out);
            const size_t at = text.rfind("list ");
            return at != std::string::npos && text.compare(at, 11, "list hidden") != 0 &&
                   std::sscanf(text.c_str() + at, "list %d %d", &lx, &ly) == 2;
        },
        WaitMs))
        << readText(out);
    // The list is a top-level window of its own: clicked once the server maps it.
    EXPECT_TRUE(waitUntil([&] { return kestraWindows().size() == 2; }, WaitMs));
    screenshot("root", "realx_cmdline_list");
    ASSERT_EQ(
        xdotool({"mousemove", std::to_string(lx + 20), std::to_string(ly + 8), "click", "--repeat", "2", "1"})
            .first,
        0);
    ASSERT_EQ(
        xdotool({"mousemove", "--window", window, std::to_string(ox + 200), std::to_string(oy + 100)}).first,
        0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return has("L [  0]   0x00000010 = 16\n"); }, WaitMs)) << readText(out);

    // A '?' line waits for the controller's answer, printed in the window.
    ASSERT_EQ(xdotool({"type", "#ver?"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return has("L version 1.2\n"); }, WaitMs)) << readText(out);

    // "F" (the second tool button, 24 pixels wide, at the window's top left)
    // floats the window; its own "F" docks it again.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(ox + 36), std::to_string(oy + 9),
                       "click", "1"})
                  .first,
              0);
    EXPECT_TRUE(waitUntil([&] { return has("floating 1\n"); }, WaitMs)) << readText(out);
    std::string floatingWindow;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& w : kestraWindows())
                if (w != window) floatingWindow = w;
            return !floatingWindow.empty();
        },
        WaitMs));
    screenshot(floatingWindow, "realx_cmdline_floating");
    ASSERT_EQ(xdotool({"mousemove", "--window", floatingWindow, "36", "9", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return has("floating 0\n"); }, WaitMs)) << readText(out);
    screenshot(window, "realx_cmdline_docked");
}

// The Ethernet terminal alone in the probe program, driven through X: its menu
// bar's "Options" turns "Debug mode" on, "Communication reconnect" turns it
// off again; "Help" lists the commands; typed commands run ("help", and
// "connect" reaches this test's listener).
TEST_F(KestraRealX, EthernetTerminalMenusAndCommands) {
    constexpr const char* EternetSendxHelp = "sendx - repeatcount byte1";
    const std::string dir = tmp.file("eternet");
    std::filesystem::create_directories(dir);
    const std::vector<std::string> env{"KESTRA_MACHINE_SETTINGS=" + dir + "/no-machine-settings.ini",
                                       "XNR_SAV=" + dir};
    const auto xdo = [this](std::vector<std::string> args) { return xdotool(std::move(args)); };
    const std::string out = dir + "/eternet.out";
    startOnDisplay({KESTRA_SOCKET_PROBE, "eternet"}, dir, out, env);
    ASSERT_GT(kestraPid, 0);
    // The window is looked for once the menu bar is there: the bar moves the
    // terminal into a new top-level window, and the first one goes.
    ASSERT_TRUE(waitUntil([&] { return socketProbeSaid(out, "debug 0"); }, StartMs)) << readText(out);
    const std::string et = socketProbeWindow(xdo, kestraPid, "^socket application for Eternet$");
    ASSERT_FALSE(et.empty()) << readText(out);
    const auto options = socketProbeMenuItem(out, "Options");
    const auto help = socketProbeMenuItem(out, "Help");
    ASSERT_TRUE(options && help) << readText(out);
    const auto clickAt = [&](int x, int y) {
        return xdotool({"mousemove", "--window", et, std::to_string(x), std::to_string(y), "click", "1"})
            .first;
    };
    // A menu item of "Options" (its n-th): the open menu has the keyboard.
    const auto pickOption = [&](int n) {
        ASSERT_FALSE(clickForNewWindow(et, options->x, options->y).empty()) << readText(out);
        std::vector<std::string> keys{"key"};
        keys.insert(keys.end(), static_cast<size_t>(n), "Down");
        keys.push_back("Return");
        ASSERT_EQ(xdotool(keys).first, 0);
    };
    pickOption(1);
    EXPECT_TRUE(waitUntil([&] { return socketProbeSaid(out, "debug 1"); }, WaitMs)) << readText(out);
    pickOption(2);
    EXPECT_TRUE(waitUntil([&] { return socketProbeCount(out, "debug 0") == 2; }, WaitMs)) << readText(out);
    ASSERT_EQ(clickAt(help->x, help->y), 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeTextCount(out, EternetSendxHelp) > 0; }, WaitMs))
        << readText(out);

    // Typed commands: the terminal's window gets the X focus (no window manager).
    ASSERT_EQ(clickAt(200, 200), 0);
    ASSERT_TRUE(socketProbeFocus(xdo, et, out, "socket application for Eternet")) << readText(out);
    const int helpLines = socketProbeTextCount(out, EternetSendxHelp);
    ASSERT_EQ(xdotool({"type", "help"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return socketProbeTextCount(out, EternetSendxHelp) > helpLines; }, WaitMs))
        << readText(out);
    plat::NetSocket listener;
    ASSERT_EQ(listener.create(true, 0, htonl(INADDR_LOOPBACK)), 0);
    ASSERT_EQ(listener.listen(1), 0);
    ASSERT_EQ(xdotool({"type", "connect 127.0.0.1 " + std::to_string(listener.localPort()) + " 0 0 1"}).first,
              0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    plat::NetCancel never;
    EXPECT_EQ(listener.waitReadable(never, WaitMs), 1) << readText(out);
    screenshot(et, "realx_eternet");
}
namespace {

// Where the tool bar's task-list button and the function bar's controls are
// in the top-level window, measured on the main window made here (offscreen).
struct ToolsLayout {
    plat::Point taskListButton;
    plat::Point functionName; // the function bar's name field
    plat::Point functionRun;  // its "Run" button
    plat::Point functionExtend;
    plat::Point functionGridCell; // inside the first grid cell's margin, once extended
};

QPoint toolsCentreIn(QWidget* w) {
    return w->mapTo(w->window(), w->rect().center());
}

std::optional<ToolsLayout> measureToolsLayout(const std::string& dir) {
    plat::ScriptedPrompt prompt;
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    writeSettings(dir, db, "/dev/null");
    plat::setScreenRects(std::vector<plat::Rect>{XvfbScreen});
    std::optional<ToolsLayout> out;
    {
        myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
        if (app.InitInstance()) {
            mywindow* w = app.mainFrame();
            QToolBar* bar = w != nullptr ? qobject_cast<QToolBar*>(w->toolBar.widget()) : nullptr;
            KslRun* f = w != nullptr ? w->functionBar : nullptr;
            QAction* task = nullptr;
            for (QAction* a : bar != nullptr ? bar->actions() : QList<QAction*>{})
                if (a->data().toInt() == 40027) task = a;
            if (task != nullptr && f != nullptr && f->nameField().widget() != nullptr) {
                ToolsLayout l;
                const QPoint t = bar->mapTo(bar->window(), bar->actionGeometry(task).center());
                l.taskListButton = {t.x(), t.y()};
                const QPoint n = toolsCentreIn(f->nameField().widget());
                l.functionName = {n.x(), n.y()};
                const QPoint r = toolsCentreIn(f->runButton().widget());
                l.functionRun = {r.x(), r.y()};
                const QPoint e = f->widget()->mapTo(f->widget()->window(), QPoint(27, 11));
                l.functionExtend = {e.x(), e.y()};
                const QPoint g =
                    f->widget()->mapTo(f->widget()->window(), QPoint(1, f->clientRect().bottom + 1));
                l.functionGridCell = {g.x(), g.y()};
                out = l;
            }
        }
        closeApp(app);
    }
    plat::setScreenRects(std::nullopt);
    return out;
}

} // namespace

// The main window's tool windows through X: the tool bar's button opens the
// task list on the controller's tasks (titled with the slave), which polls
// the controller's task tables, and Escape closes it; the function bar's
// "Run" stays disabled for a name that is no function (its click leaves no
// result); its ">>" opens its grid of user buttons over the windows below
// it; a function's name typed runs with "Run" (green result); F1 opens the
// help view; a fault pushed by the controller opens "Axis Error".
TEST_F(KestraRealX, TaskListAndFunctionBar) {
    const std::optional<ToolsLayout> layout = measureToolsLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const ToolsLayout& l = *layout;

    const std::string dir = tmp.file("tools");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    const std::string log = dir + "/frames.log";
    // Tasks 0 ("demo_cycle" of the demo's program, running) and 2 (no label,
    // stopped) on a core of type 7.
    constexpr uint32_t base = 0x448000;
    SimctlProcess sim({"--db", db, "--log", log, "--poke",
                       "0:2040=" + std::to_string(base + 2 * 0x66) + ",0," + std::to_string(base + 2 * 0x12),
                       "--poke", "0:2080=0,0,4294967295", "--set", "0:Xen=1", "--control"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    std::filesystem::create_directories(dir + "/help");
    std::ofstream(dir + "/help/kestra.htm")
        << "<html><body><h1><a name=\"_Toc1\"></a>KESTRA help</h1></body></html>\n";
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    std::string window = waitForMainWindow();
    ASSERT_FALSE(window.empty()) << readText(dir + "/kestra.out");
    const auto clickAt = [&](plat::Point p) {
        return xdotool(
                   {"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y), "click", "1"})
            .first;
    };
    const auto findByName = [&](const std::string& name) {
        const auto [rc, out] =
            xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid), "--name", name});
        std::istringstream in(out);
        std::vector<std::string> ids;
        for (std::string w; in >> w;)
            ids.push_back(w);
        return ids;
    };
    // The program polls the controller once it is up.
    ASSERT_TRUE(waitUntil([&] { return loggedRequests(log).size() > 10; }, StartMs));

    // The task list from the tool bar: one window, titled by the slave.
    // A click that comes before the tool bar takes input is lost, as a
    // user's would be: click again while no list is there (a second click
    // only raises the open list). Then, without clicking, exactly one list
    // stays.
    const std::string listTitle = "^Task List:  servo \\( 0 \\)$";
    std::vector<std::string> lists;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (clickAt(l.taskListButton) != 0) return false;
            return waitUntil([&] { return !(lists = findByName(listTitle)).empty(); }, 3000);
        },
        WaitMs))
        << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return (lists = findByName(listTitle)).size() == 1; }, WaitMs))
        << lists.size() << " task lists; windows: " << windowNames();
    // The list polls the controller's three tables.
    ComFrame tmaskRead{};
    buildReadBlockFrame(tmaskRead, 0x2080, 0, 64, false);
    EXPECT_TRUE(waitUntil([&] { return logHas(log, body(frameBytes(tmaskRead))); }, WaitMs))
        << "no read of tmask in simctl's frame log";
    screenshot(lists.front(), "realx_task_list");

    // Escape in the list closes it (through its owner). Without a window
    // manager the list's own focus request can come after the key: it is
    // given the keys first, as a window manager gives a new window.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", lists.front()}).first, 0);
    ASSERT_EQ(xdotool({"mousemove", "--window", lists.front(), "150", "150", "click", "1"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return findByName(listTitle).empty(); }, WaitMs)) << windowNames();

    // The function bar's result line, below its name field.
    const auto resultInk = [&] {
        const QImage shot = screenshot(window, "realx_function_result");
        int ink = 0;
        for (int y = l.functionName.y + 26; y < l.functionName.y + 40; ++y)
            for (int x = l.functionName.x - 105; x < l.functionName.x + 190; ++x)
                if (shot.valid(x, y) && shot.pixel(x, y) != qRgb(240, 240, 255)) ++ink;
        return ink;
    };
    // A name that is no function leaves "Run" disabled: its click runs nothing.
    ASSERT_EQ(clickAt(l.functionName), 0);
    ASSERT_EQ(xdotool({"type", "nofunc"}).first, 0);
    ASSERT_EQ(clickAt(l.functionRun), 0);

    // The function bar: ">>" opens its grid of user buttons over the windows
    // below it (the first column's axis buttons are pink).
    ASSERT_EQ(clickAt(l.functionExtend), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(window, "realx_function_bar");
            return shot.valid(l.functionGridCell.x, l.functionGridCell.y) &&
                   shot.pixel(l.functionGridCell.x, l.functionGridCell.y) == qRgb(255, 205, 205);
        },
        WaitMs));
    EXPECT_EQ(resultInk(), 0); // the click on "Run" came before ">>"

    // A function's name typed (its list opens on the way and offers it):
    // "Run" starts it on the controller and the result line turns green.
    const auto resultGreen = [&] {
        const QImage shot = screenshot(window, "realx_function_run");
        int green = 0;
        for (int y = l.functionName.y + 26; y < l.functionName.y + 40; ++y)
            for (int x = l.functionName.x - 105; x < l.functionName.x + 190; ++x)
                if (shot.valid(x, y) && shot.pixel(x, y) == qRgb(0, 120, 0)) ++green;
        return green;
    };
    ASSERT_EQ(clickAt(l.functionName), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+a", "BackSpace"}).first, 0);
    ASSERT_EQ(xdotool({"type", "demo_cycle"}).first, 0);
    ASSERT_EQ(clickAt(l.functionRun), 0);
    EXPECT_TRUE(waitUntil([&] { return resultGreen() > 0; }, WaitMs)) << readText(dir + "/kestra.out");

    // F1: the help view on "kestra.htm" of the help folder, titled by its path
    // (it opens over the main window: last).
    ASSERT_EQ(clickAt(l.functionName), 0);
    ASSERT_EQ(xdotool({"key", "F1"}).first, 0);
    std::vector<std::string> helps;
    EXPECT_TRUE(waitUntil([&] { return !(helps = findByName("help/kestra\\.htm$")).empty(); }, WaitMs))
        << windowNames();
    if (!helps.empty()) screenshot(helps.front(), "realx_help_view");

    // The axis drops out of the enabled state with "Position error too big"
    // newly set (the controller pushes its state words): "Axis Error" opens
    // on top; its "Close" closes it.
    constexpr unsigned toolsDsbl = 1u << 8, toolsPe = 1u << 6;
    ASSERT_TRUE(sim.control("state 0:0=" + std::to_string(toolsDsbl | toolsPe)));
    std::vector<std::string> errors;
    ASSERT_TRUE(waitUntil([&] { return !(errors = findByName("^Axis Error$")).empty(); }, WaitMs))
        << windowNames();
    screenshot(errors.front(), "realx_axis_error");
    ASSERT_EQ(xdotool({"mousemove", "--window", errors.front(), "110", "177", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return findByName("^Axis Error$").empty(); }, WaitMs)) << windowNames();

    ASSERT_TRUE(plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0));
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs));
    kestraPid = -1;
}

// The data recording from the main window: Ctrl+J on a parameter field opens
// session A's window with the field's variable in its first row; F5 with the
// pointer on that window starts a recording from simctl's recorder and F5
// again stops it, which writes the record index and the variable's samples.
// A second row takes a name picked from its drop-down list of names.
TEST_F(KestraRealX, RecordWindowByCtrlJAndF5StartStop) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;

    const std::string dir = tmp.file("rec");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    // The servo gets a recorder of 8 variables.
    constexpr uint32_t recRtrsAct = 0x300C;
    addDemoVariables(db, {"rec_buf 00100400 02 00000400", "rp_trs 00003000 04 00000001",
                          "rp_fifo 00003004 04 00000001", "rtf 00003008 04 00000001",
                          "rtrs_act 0000300c 04 00000001", "rnumvar 00003010 04 00000001",
                          "rfifo_full 00003014 04 00000001", "rec_start_t 0000301c 04 00000001",
                          "rec_samp_fac 00003024 04 00000001", "rvar_addr 00003100 04 00000008"});
    const std::string log = dir + "/frames.log";
    // Ten samples a FIFO read: the recording still runs when F5 stops it (at
    // a full answer's worth a read it can take all its samples before).
    SimctlProcess sim({"--db", db, "--log", log, "--set", "0:Xvel_max=1500.0", "--set", "0:Xen=1",
                       "--samples-per-request", "10"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    std::string window = waitForMainWindow();
    ASSERT_FALSE(window.empty()) << readText(dir + "/kestra.out");
    const auto fieldShows = [&](const std::string& text, const std::string& shot) {
        return glyphMask(screenshot(window, shot), l, l.clientOrigin) == l.glyphs.at(text);
    };
    ASSERT_TRUE(waitUntil([&] { return fieldShows("1500.00", "realx_rec_start"); }, StartMs));

    // Ctrl+J on the field: the record window of session A opens with it.
    const plat::Point fieldCentre{l.clientOrigin.x + (l.field.left + l.field.right) / 2,
                                  l.clientOrigin.y + (l.field.top + l.field.bottom) / 2};
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(fieldCentre.x),
                       std::to_string(fieldCentre.y), "click", "1"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"key", "ctrl+j"}).first, 0);
    std::string record;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::istringstream in(xdotool({"search", "--onlyvisible", "--name", "Session=A"}).second);
            in >> record;
            return !record.empty();
        },
        WaitMs))
        << readText(dir + "/kestra.out");
    screenshot(record, "realx_rec_window");

    // F5 with the pointer on the window: the recording starts (the FIFO is read).
    const auto fifoReads = [&] {
        int n = 0;
        for (const auto& f : loggedRequests(log))
            n += f.size() > 3 && f[3] == 8 ? 1 : 0;
        return n;
    };
    const auto touchesRtrsAct = [&] {
        int n = 0;
        for (const auto& f : loggedRequests(log))
            n += f.size() > 7 && (uint32_t{f[4]} << 16 | uint32_t{f[5]} << 8 | f[6]) == recRtrsAct ? 1 : 0;
        return n;
    };
    // A click on the window's free area gives it the keys.
    ASSERT_EQ(xdotool({"mousemove", "--window", record, "450", "262", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return xdotool({"getwindowfocus"}).second.find(record) != std::string::npos; }, WaitMs));
    ASSERT_EQ(xdotool({"key", "F5"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return touchesRtrsAct() >= 2 && fifoReads() > 0; }, WaitMs))
        << readText(dir + "/kestra.out");
    screenshot(record, "realx_rec_recording");

    // F5 again stops it: the index and the samples of Xvel_max are written.
    ASSERT_EQ(xdotool({"key", "F5"}).first, 0);
    // The index is written after it is made: its text is waited for.
    EXPECT_TRUE(
        waitUntil([&] { return readText(dir + "/gtvo.rec").find("vel_max") != std::string::npos; }, WaitMs))
        << readText(dir + "/kestra.out");
    EXPECT_TRUE(std::filesystem::exists(dir + "/ksrec00_1.dat"));
    screenshot(record, "realx_rec_stopped");

    // The second variable row offers the slave's names: "Xv_" typed into it
    // drops down the list ("Xv_i_g", "Xv_p_g"); a click on the second name
    // and Return put it into the row (kept in "rec_win0.sav" below).
    {
        // The row's top: the first run of white down the right-hand column
        // (the condition fields above are disabled; a button's edge is one
        // white line). While the recording winds down every row is still
        // disabled: the rows are looked for until they take input again.
        int rowTop = -1;
        ASSERT_TRUE(waitUntil(
            [&] {
                const QImage w = screenshot(record, "realx_rec_rows");
                int run = 0;
                for (int y = 0; y < w.height() && rowTop < 0 && w.width() > 460; ++y) {
                    run = w.pixel(460, y) == qRgb(255, 255, 255) ? run + 1 : 0;
                    if (run == 10) rowTop = y - 9;
                }
                return rowTop > 0;
            },
            WaitMs));
        const std::vector<std::string> before = kestraWindows();
        // The window gets the keys first: the click's change of focus can
        // come after the first letters, which are then lost.
        xdotool({"windowfocus", "--sync", record});
        ASSERT_EQ(
            xdotool({"mousemove", "--window", record, "380", std::to_string(rowTop + 6), "click", "1"}).first,
            0);
        ASSERT_EQ(xdotool({"type", "--delay", "80", "Xv_"}).first, 0);
        // The new window on the list's light blue ground (ListLightBlue):
        // the row's tool tip may show too while the pointer rests on the row.
        std::string list;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& found : kestraWindows()) {
                    if (std::find(before.begin(), before.end(), found) != before.end()) continue;
                    const QImage picture = grabWindow(display, found);
                    int ground = 0;
                    for (int y = 0; y < picture.height(); ++y)
                        for (int x = 0; x < picture.width(); ++x)
                            ground += picture.pixel(x, y) == qRgb(230, 245, 255);
                    if (!picture.isNull() && ground * 2 > picture.width() * picture.height()) {
                        list = found;
                        picture.save(QString::fromStdString(outputDir() + "/realx_rec_namelist.png"));
                    }
                }
                return !list.empty();
            },
            WaitMs))
            << windowNames() << (screenshot(record, "realx_rec_typed"), "");
        // Rows 13 pixels high below a 2-pixel margin: the second row's middle.
        ASSERT_EQ(xdotool({"mousemove", "--window", list, "30", "21", "click", "1"}).first, 0);
        ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto now = kestraWindows();
                return std::find(now.begin(), now.end(), list) == now.end();
            },
            WaitMs))
            << "the list stays";
        screenshot(record, "realx_rec_row_chosen");
    }

    // Sessions, "Sessions tab...": the tab container takes session A; its
    // "+" adds session B as a second tab.
    std::string tabs;
    for (int tries = 0; tries < 3 && tabs.empty(); ++tries) {
        // "Sessions" is the third item of the window's menu bar.
        const size_t shown = kestraWindows().size();
        xdotool({"mousemove", "--window", record, "112", "8", "click", "1"});
        waitUntil([&] { return kestraWindows().size() > shown; }, WaitMs);
        xdotool({"key", "--delay", "150", "Down", "Return"});
        waitUntil(
            [&] {
                std::istringstream in(
                    xdotool({"search", "--onlyvisible", "--name", "^Data collection sessions$"}).second);
                in >> tabs;
                return !tabs.empty();
            },
            8000);
        if (tabs.empty()) xdotool({"key", "Escape", "Escape"});
    }
    ASSERT_FALSE(tabs.empty()) << windowNames() << readText(dir + "/kestra.out");
    // The strip shows once the menu has gone.
    QImage one;
    EXPECT_TRUE(waitUntil(
        [&] {
            one = screenshot(tabs, "realx_rectab_one");
            return one.width() > 300 && one.pixel(one.width() / 2, 5) == qRgb(212, 208, 200);
        },
        WaitMs));
    // "+" (the right one of the two buttons at the strip's right end) adds a
    // second tab.
    xdotool({"mousemove", "--window", tabs, std::to_string(one.width() - 12), "11", "click", "1"});
    EXPECT_TRUE(waitUntil(
        [&] {
            // The second tab's label: something other than the strip's face
            // between x = 105 and 195.
            const QImage now = screenshot(tabs, "realx_rectab_two");
            for (int y = 2; y < 20 && now.width() > 200; ++y)
                for (int x = 105; x < 195; ++x)
                    if (now.pixel(x, y) != qRgb(212, 208, 200)) return true;
            return false;
        },
        WaitMs))
        << "no second tab";
    if (HasFailure())
        std::filesystem::copy(dir, outputDir() + "/rec_failed",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);

    // The program's close: the session window keeps its settings with the row.
    ASSERT_TRUE(plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0));
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs));
    kestraPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir + "/kestra.out");
    EXPECT_EQ(std::filesystem::file_size(dir + "/rec_win0.sav"), RecWinFileBytes);
    EXPECT_NE(readText(dir + "/rec_win0.sav").find("vel_max"), std::string::npos);
    EXPECT_NE(readText(dir + "/rec_win0.sav").find("Xv_p_g"), std::string::npos)
        << "the name chosen from the list";
    // The container's state: two tabs, sessions A and B.
    const std::string tabState = readText(dir + "/rectab.sav");
    ASSERT_EQ(tabState.size(), RecTabFileBytes);
    int32_t count = 0, first = -1, second = -1;
    std::memcpy(&count, tabState.data() + 44, 4);
    std::memcpy(&first, tabState.data() + 52, 4);
    std::memcpy(&second, tabState.data() + 56, 4);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(std::filesystem::exists(dir + "/rec_win1.sav"));
}
