// The RAM/flash parameter window of KESTRA on a real X server against the
// simctl program: opened from the Tools menu as a user would, shown in the
// mode of the current slave, refreshed and closed with its own buttons; then
// the DSP memory view from the File menu; then the State window from the View
// menu: a display mode by key and a state set on simctl by Ctrl+click.
#include "realx_fixture.h"

using namespace realx;

TEST_F(KestraRealX, ParameterCompareAndMemoryViewFromTheMenus) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::string dir = tmp.file("compare");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    const KeepDirOnFailure keep{dir, "flashcompare_failed"};
    const std::string log = dir + "/frames.log";
    SimctlProcess sim({"--db", db, "--log", log});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string mainWindow = waitForMainWindow();
    ASSERT_FALSE(mainWindow.empty()) << readText(dir + "/kestra.out");
    const std::string titles = "^(Compare RAM to flash|Save parametrs back to KSL file).*";
    const auto compareWindow = [&](int timeoutMs) {
        std::string id;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", titles})
                                          .second);
                in >> id;
                return !id.empty();
            },
            timeoutMs);
        return id;
    };
    // Tools is the third menu to the right of File; "Save/Compare parameters
    // ..." the fourth item from its end.
    std::string w;
    for (int tries = 0; tries < 3 && w.empty(); ++tries) {
        const size_t shown = kestraWindows().size();
        xdotool({"mousemove", "--window", mainWindow, std::to_string(layout->fileMenu.x),
                 std::to_string(layout->fileMenu.y), "click", "1"});
        waitUntil([&] { return kestraWindows().size() > shown; }, WaitMs);
        xdotool({"key", "--delay", "120", "Right", "Right", "Right", "Up", "Up", "Up", "Up", "Return"});
        w = compareWindow(8000);
        if (w.empty()) xdotool({"key", "Escape", "Escape", "Escape"});
    }
    ASSERT_FALSE(w.empty()) << windowNames() << readText(dir + "/kestra.out");
    screenshot(w, "flashcompare_open");

    // Refresh reads again: the frame log grows; Close ends the window.
    const size_t before = loggedRequests(log).size();
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", w, "85", "17", "click", "1"});
            return waitUntil([&] { return loggedRequests(log).size() > before; }, 3000);
        },
        WaitMs))
        << "Refresh sent nothing";
    // Close is greyed while the refresh reads: clicked again, as a user
    // would, until the refresh has ended and the click closes the window.
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", w, "385", "17", "click", "1"});
            return waitUntil([&] { return compareWindow(0).empty(); }, 1000);
        },
        WaitMs))
        << "Close left the window open";

    // File, "View memory use...": the second item from the menu's end.
    std::string m;
    for (int tries = 0; tries < 3 && m.empty(); ++tries) {
        const size_t shown = kestraWindows().size();
        xdotool({"mousemove", "--window", mainWindow, std::to_string(layout->fileMenu.x),
                 std::to_string(layout->fileMenu.y), "click", "1"});
        waitUntil([&] { return kestraWindows().size() > shown; }, WaitMs);
        xdotool({"key", "--delay", "120", "Up", "Up", "Return"});
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", "^Dsp Memory view$"})
                                          .second);
                in >> m;
                return !m.empty();
            },
            8000);
        if (m.empty()) xdotool({"key", "Escape", "Escape", "Escape"});
    }
    ASSERT_FALSE(m.empty()) << windowNames() << readText(dir + "/kestra.out");
    screenshot(m, "memdsp_open");

    // View, "States window...": the third item from the menu's end.
    const auto stateWindow = [&](const std::string& title, int timeoutMs) {
        std::string id;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", title})
                                          .second);
                in >> id;
                return !id.empty();
            },
            timeoutMs);
        return id;
    };
    std::string st;
    for (int tries = 0; tries < 3 && st.empty(); ++tries) {
        const size_t shown = kestraWindows().size();
        xdotool({"mousemove", "--window", mainWindow, std::to_string(layout->fileMenu.x),
                 std::to_string(layout->fileMenu.y), "click", "1"});
        waitUntil([&] { return kestraWindows().size() > shown; }, WaitMs);
        xdotool({"key", "--delay", "120", "Right", "Right", "Right", "Right", "Up", "Up", "Up", "Return"});
        st = stateWindow("^0, servo States,  show names, Full view$", 8000);
        if (st.empty()) xdotool({"key", "Escape", "Escape", "Escape"});
    }
    ASSERT_FALSE(st.empty()) << windowNames() << readText(dir + "/kestra.out");
    screenshot(st, "state_window_open");
    // Ctrl+O: bit numbers; the title says so. Without a window manager the
    // new window's own focus request can come after the key, and the main
    // window's may come after it: it is given the keys first, as a window
    // manager gives a new window.
    xdotool({"windowfocus", "--sync", st});
    xdotool({"mousemove", "--window", st, "300", "200", "click", "1"});
    xdotool({"key", "--window", st, "ctrl+o"});
    EXPECT_FALSE(stateWindow("^0, servo States,  show bit number, Full view$", WaitMs).empty())
        << windowNames();
    // Ctrl+click on "Xflt" (bit 3 of word 0: the fourth cell from the right
    // of the first row) writes the state on the controller.
    ComFrame f{};
    buildStateFrame(f, 3, 1, 0);
    const std::vector<uint8_t> want = kestratest::body(frameBytes(f));
    const std::string geometry = xdotool({"getwindowgeometry", st}).second;
    int width = 600;
    if (const size_t at = geometry.find("Geometry: "); at != std::string::npos)
        width = std::atoi(geometry.c_str() + at + 10);
    const int cell = width / 16;
    xdotool({"mousemove", "--window", st, std::to_string(width / 16 * 16 - 3 * cell - cell / 2), "60"});
    xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    EXPECT_TRUE(waitUntil([&] { return kestratest::logHas(log, want); }, WaitMs)) << "no state write";
    screenshot(st, "state_window_bits");
}
