// The array window of KESTRA on a real X server against the simctl program:
// opened from the main window's View menu by its keys, a column named by
// typing, a value typed into an element, the go-to-index dialog, the
// set/clear dialog (Ctrl+R) and the rename dialog, all through the X server
// as a user would; simctl's frame log shows what reached the controller.
#include "mainwin/ui/watch_windows.h"
#include "realx_fixture.h"
#include "toolkit/ui/toolkit_init.h"

using namespace realx;

namespace {

constexpr uint32_t arraysRealxAddress = 0x3400; // "warr": 20 32-bit elements on the servo

struct ArraysRealxLayout {
    plat::Point origin;              // the client area in the top-level window (below the menu bar)
    plat::Point fileMenu, toolsMenu; // centres of the bar's "File" and "Tools"
    plat::Point mainHelpMenu;        // centre of "Help" in the main window's bar
};

// Where things are in the array window, from the same window made here offscreen.
std::optional<ArraysRealxLayout> arraysRealxLayout() {
    initToolkit();
    GuiMainPar main(nullptr, nullptr, plat::rgb(212, 208, 200));
    ArrayWin w(nullptr, &main, 0);
    w.setStateFileName("");
    plat::CreateParams p;
    p.title = "measure";
    p.rect = {0, 0, 300, 300};
    if (!w.make(p)) return std::nullopt;
    QWidget* inner = w.plat::Window::widget();
    if (inner == nullptr) return std::nullopt;
    const QPoint o = inner->mapTo(inner->window(), QPoint(0, 0));
    QMenuBar* bar = inner->window()->findChild<QMenuBar*>();
    if (bar == nullptr || bar->actions().size() < 3) return std::nullopt;
    const auto centre = [&](int k) {
        const QPoint m = bar->mapTo(bar->window(), bar->actionGeometry(bar->actions()[k]).center());
        return plat::Point{m.x(), m.y()};
    };
    // The main window's bar, item for item, in the same style.
    QWidget frame;
    QMenuBar mainBar(&frame);
    for (const char* t : {"&File", "&Com", "&Boot", "&Tools", "&View", "&Configuration", "&Help"})
        mainBar.addMenu(t);
    mainBar.setGeometry(0, 0, 985, mainBar.sizeHint().height());
    const QPoint help = mainBar.actionGeometry(mainBar.actions().back()).center();
    return ArraysRealxLayout{{o.x(), o.y()}, centre(0), centre(2), {help.x(), help.y()}};
}

// Requests that name `address` anywhere in their bytes (single and grouped reads).
int arraysRealxMentions(const std::string& log, uint32_t address) {
    const uint8_t a[3] = {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address)};
    int n = 0;
    for (const auto& f : loggedRequests(log))
        n += std::search(f.begin() + std::min<size_t>(f.size(), 3), f.end(), a, a + 3) != f.end() ? 1 : 0;
    return n;
}

// Requests of `command` at `address` in simctl's log.
int arraysRealxRequests(const std::string& log, int command, uint32_t address) {
    int n = 0;
    for (const auto& f : loggedRequests(log))
        n += f.size() > 7 && f[3] == command && (uint32_t{f[4]} << 16 | uint32_t{f[5]} << 8 | f[6]) == address
                 ? 1
                 : 0;
    return n;
}

} // namespace

TEST_F(KestraRealX, ArrayAndAxesWindowsFromTheViewMenuWithTheirDialogs) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::optional<ArraysRealxLayout> arrayLayout = arraysRealxLayout();
    ASSERT_TRUE(arrayLayout.has_value());
    const plat::Point* origin = &arrayLayout->origin;

    const std::string dir = tmp.file("arrays");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    addDemoVariables(db, {"warr 00003400 04 00000014"});
    // On a failure the settings directory with the program's output is kept.
    const KeepDirOnFailure keep{dir, "arrays_failed"};
    const std::string log = dir + "/frames.log";
    SimctlProcess sim({"--db", db, "--log", log, "--set", "0:warr=4321", "--set", "0:Xvel_max=1500.0"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    std::string mainWindow = waitForMainWindow();
    ASSERT_FALSE(mainWindow.empty()) << readText(dir + "/kestra.out");
    const auto windowsNamed = [&](const std::string& name) {
        std::set<std::string> ids;
        std::istringstream in(
            xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid), "--name", name})
                .second);
        for (std::string w; in >> w;)
            ids.insert(w);
        return ids;
    };
    // The newest visible window of that title, given the keys as a window
    // manager gives them to a dialog that comes up: the program's own
    // request for them arrives later on a loaded machine, and keys typed
    // meanwhile would go to the window under it.
    const auto findWindow = [&](const std::string& name) {
        std::string id;
        waitUntil(
            [&] {
                for (const std::string& w : windowsNamed(name))
                    id = w;
                return !id.empty();
            },
            WaitMs);
        if (!id.empty()) xdotool({"windowfocus", "--sync", id});
        return id;
    };
    const auto click = [&](const std::string& window, int x, int y, int repeat = 1) {
        return xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                        "--repeat", std::to_string(repeat), "1"})
            .first;
    };
    // The window of that title whose width lies in [minWidth, maxWidth) (the
    // X server may still list another window of the program under it).
    const auto findSized = [&](const std::string& name, int minWidth, int maxWidth, int timeoutMs) {
        std::string id;
        waitUntil(
            [&] {
                for (const std::string& w : windowsNamed(name)) {
                    const std::string geo = xdotool({"getwindowgeometry", w}).second;
                    int width = 0, height = 0;
                    const size_t at = geo.find("Geometry: ");
                    if (at != std::string::npos &&
                        std::sscanf(geo.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 &&
                        width >= minWidth && width < maxWidth)
                        id = w;
                }
                return !id.empty();
            },
            timeoutMs);
        return id;
    };
    // A window opened from the main window's bar: the bar item clicked at
    // (x, y), `keys` to the submenu, Enter on its first entry; the new window
    // of that width. While none comes (a menu still opening under load), the
    // menus are left with Escape and the whole is done again, as a user would.
    const auto openFromBar = [&](plat::Point item, const std::vector<std::string>& keys, int minWidth,
                                 int maxWidth) {
        std::string id;
        for (int tries = 0; tries < 3 && id.empty(); ++tries) {
            const size_t shown = kestraWindows().size();
            click(mainWindow, item.x, item.y);
            waitUntil([&] { return kestraWindows().size() > shown; }, WaitMs);
            std::vector<std::string> press{"key", "--delay", "80"};
            press.insert(press.end(), keys.begin(), keys.end());
            xdotool(press);
            waitUntil([&] { return kestraWindows().size() > shown + 1; }, 5000);
            xdotool({"key", "Return"});
            id = findSized("^Watch  1$", minWidth, maxWidth, 5000);
            if (id.empty()) xdotool({"key", "Escape", "Escape", "Escape"});
        }
        return id;
    };
    // A click on a window's free area gives it the keys; clicked again while
    // the window is still being mapped, as a user would.
    const auto focusByClick = [&](const std::string& window, int x, int y) {
        EXPECT_TRUE(waitUntil(
            [&] {
                click(window, x, y);
                return waitUntil([&] { return xdotool({"getwindowfocus"}).second.find(window) == 0; }, 500);
            },
            WaitMs))
            << "the window does not take the keys";
    };

    // File opened with the mouse, then View by the arrow keys, its first
    // entry "Watch arrays" opened by the arrow key and the first window by Enter.
    const std::string array =
        openFromBar(layout->fileMenu, {"Right", "Right", "Right", "Right", "Right"}, 200, 400);
    ASSERT_FALSE(array.empty()) << readText(dir + "/kestra.out");
    focusByClick(array, origin->x + 40, origin->y + 200);

    // The column's name typed into its name field: the window reads the array.
    const int ox = origin->x, oy = origin->y;
    ASSERT_EQ(click(array, ox + 150, oy + 12, 2), 0);
    ASSERT_EQ(xdotool({"type", "warr"}).first, 0);
    screenshot(array, "realx_array_typed");
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(
        waitUntil([&] { return arraysRealxRequests(log, CmdReadBlock, arraysRealxAddress) > 0; }, WaitMs))
        << "no block read of warr in simctl's frame log";

    // A value typed into element 1 is written there.
    ASSERT_EQ(click(array, ox + 150, oy + 47 + 17 + 8, 2), 0);
    ASSERT_EQ(xdotool({"type", "77"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return logHas(log, writeBody(arraysRealxAddress + 1, 77)); }, WaitMs))
        << "no write of 77 to warr[1]";
    screenshot(array, "realx_array_window");

    // Tools > Go to Index...: index 5 becomes the first row.
    ASSERT_FALSE(clickForNewWindow(array, arrayLayout->toolsMenu.x, arrayLayout->toolsMenu.y).empty());
    ASSERT_EQ(xdotool({"key", "g"}).first, 0);
    const std::string goTo = findWindow("^Go to index$");
    ASSERT_FALSE(goTo.empty());
    ASSERT_EQ(click(goTo, 90, 33), 0);
    ASSERT_EQ(xdotool({"type", "5"}).first, 0);
    ASSERT_EQ(click(goTo, 50, 81), 0);
    EXPECT_TRUE(
        waitUntil([&] { return arraysRealxRequests(log, CmdReadBlock, arraysRealxAddress + 5) > 0; }, WaitMs))
        << "the window did not move to element 5";
    ASSERT_EQ(click(goTo, 150, 81), 0); // Close
    // The dialog holds the input of the window under it until it has gone.
    ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Go to index$").empty(); }, WaitMs)) << windowNames();

    // Ctrl+R: the set/clear dialog; "Set value" 9 on all elements is one block write.
    ASSERT_EQ(click(array, ox + 40, oy + 200), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+r"}).first, 0);
    const std::string setClear = findWindow("^Set/clear array$");
    ASSERT_FALSE(setClear.empty());
    ASSERT_EQ(click(setClear, 20, 35), 0);  // "Set value"
    ASSERT_EQ(click(setClear, 150, 63), 0); // the value field
    ASSERT_EQ(xdotool({"type", "9"}).first, 0);
    screenshot(setClear, "realx_array_set_clear");
    ASSERT_EQ(click(setClear, 50, 151), 0); // "Apply"
    EXPECT_TRUE(
        waitUntil([&] { return arraysRealxRequests(log, CmdWriteBlock, arraysRealxAddress) > 0; }, WaitMs))
        << "no block write of warr";
    ASSERT_EQ(click(setClear, 250, 151), 0); // "Close"
    ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Set/clear array$").empty(); }, WaitMs))
        << windowNames();

    // File > Rename window title...: the window and its menu entry take the new title.
    ASSERT_FALSE(clickForNewWindow(array, arrayLayout->fileMenu.x, arrayLayout->fileMenu.y).empty());
    ASSERT_EQ(xdotool({"key", "r"}).first, 0);
    const std::string rename = findWindow("^Rename title$");
    ASSERT_FALSE(rename.empty());
    ASSERT_EQ(click(rename, 100, 15), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+a"}).first, 0);
    ASSERT_EQ(xdotool({"type", "Pumps"}).first, 0);
    ASSERT_EQ(click(rename, 175, 49), 0); // "Ok"
    EXPECT_FALSE(findWindow("^Pumps$").empty());
    ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Rename title$").empty(); }, WaitMs)) << windowNames();

    // View > Watch All Axes > the first window (the main window's bar is
    // reached by its "Help", beside the array window); F5 makes a column for
    // the axis X, Insert a row whose name is typed: the cell reads Xp_i_g.
    const std::string axes =
        openFromBar(arrayLayout->mainHelpMenu, {"Left", "Left", "Down", "Right"}, 700, 900);
    ASSERT_FALSE(axes.empty());
    focusByClick(axes, ox + 120, oy + 300);
    constexpr uint32_t xpigAddress = 0x223c; // the demo's "Xp_i_g"
    const int before = arraysRealxMentions(log, xpigAddress);
    ASSERT_EQ(xdotool({"key", "F5"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Insert"}).first, 0);
    ASSERT_EQ(xdotool({"type", "p_i_g"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return arraysRealxMentions(log, xpigAddress) > before + 2; }, WaitMs))
        << "no reads of Xp_i_g";
    screenshot(axes, "realx_axes_window");

    // Opened again from the bar: the open window comes back, no second one.
    const std::string again =
        openFromBar(arrayLayout->mainHelpMenu, {"Left", "Left", "Down", "Right"}, 700, 900);
    EXPECT_EQ(again, axes);
    int axesShown = 0;
    for (const std::string& w : windowsNamed("^Watch  1$")) {
        const std::string geo = xdotool({"getwindowgeometry", w}).second;
        int width = 0, height = 0;
        const size_t at = geo.find("Geometry: ");
        if (at != std::string::npos &&
            std::sscanf(geo.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 && width >= 700 &&
            width < 900)
            ++axesShown;
    }
    EXPECT_EQ(axesShown, 1) << windowNames();

    // The program's close keeps the window's file and the titles.
    ASSERT_TRUE(plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0));
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs));
    kestraPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir + "/kestra.out");
    EXPECT_EQ(std::filesystem::exists(dir + "/arraywin1.sav")
                  ? std::filesystem::file_size(dir + "/arraywin1.sav")
                  : 0u,
              WvaFileBytes);
    EXPECT_NE(readText(dir + "/arraymenu.sav").find("Pumps"), std::string::npos);
    EXPECT_NE(readText(dir + "/axeswin0.sav").find("p_i_g"), std::string::npos);
}
