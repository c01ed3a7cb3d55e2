// KESTRA's windows under a window manager (twm) on a real X server: every
// window's frame, title bar included, opens on the screen; the main window
// opens at the size its content needs; the data collection window and the
// floating scope keep their size from one opening to the next; closing the floating scope with the window
// manager's close docks it again, and F4 floats it once more.
#include "kestra/command_line_window.h"
#include "realx_fixture.h"

#include <QWidget>

#include <cstring>
#include <set>
#include <sstream>

using namespace realx;

namespace {

// twm with a font every X server has, windows placed where they ask, and F9
// as the window manager's close (the delete request a title bar's close
// button sends).
constexpr const char* placementTwmConfig = R"(TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RandomPlacement
NoGrabServer
"F9" = : window : f.delete
)";

// A window's rectangle on the screen from xwininfo's report, border included
// (xwininfo gives the border's outer corner and the size inside it).
std::optional<plat::Rect> placementParseRect(const std::string& info) {
    int x = 0, y = 0, w = 0, h = 0, border = 0;
    const auto field = [&](const char* name, int& out) {
        const size_t at = info.find(name);
        return at != std::string::npos && std::sscanf(info.c_str() + at + std::strlen(name), "%d", &out) == 1;
    };
    if (!field("Absolute upper-left X:", x) || !field("Absolute upper-left Y:", y) || !field("Width:", w) ||
        !field("Height:", h) || !field("Border width:", border))
        return std::nullopt;
    return plat::Rect{x, y, x + w + 2 * border, y + h + 2 * border};
}

bool placementOnScreen(const plat::Rect& r) {
    return r.left >= XvfbScreen.left && r.top >= XvfbScreen.top && r.right <= XvfbScreen.right &&
           r.bottom <= XvfbScreen.bottom;
}

std::string placementText(const plat::Rect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) +
           ", " + std::to_string(r.bottom) + ")";
}

// The size the main window opens at, from the same window made here offscreen
// with the same fonts, and whether its content fits it: the state lamps'
// labels inside the window, the message pane shown above the status bar.
struct PlacementMainSize {
    int width = 0, height = 0;
    bool lampsInside = false;
    bool messagePaneShown = false;
};

std::optional<PlacementMainSize> placementMainSize(const std::string& dir) {
    plat::ScriptedPrompt prompt;
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    writeSettings(dir, db, "/dev/null");
    plat::setScreenRects(std::vector<plat::Rect>{XvfbScreen});
    std::optional<PlacementMainSize> out;
    {
        myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
        mywindow* w = app.InitInstance() ? app.mainFrame() : nullptr;
        if (w != nullptr && w->commandLine != nullptr) {
            PlacementMainSize s;
            // The top-level widget's size, menu bar included: what the X
            // server's window of it measures. (Its frame here is the offscreen
            // platform's own, not twm's.)
            const QWidget* top = w->plat::Window::widget()->window();
            const plat::Rect client = w->clientRect();
            s.width = top->width();
            s.height = top->height();
            s.lampsInside = !w->lamps().empty();
            for (const auto& l : w->lamps())
                s.lampsInside = s.lampsInside && l->x + l->size + 3 + l->labelWidth() <= client.right;
            const plat::Rect pane = w->commandLine->rectInParent();
            s.messagePaneShown = pane.height() >= 50 && pane.bottom <= client.bottom - w->statusBarHeight;
            out = s;
        }
        closeApp(app);
    }
    plat::setScreenRects(std::nullopt);
    return out;
}

class KestraRealXTwm : public KestraRealX {
  protected:
    void SetUp() override {
        KestraRealX::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (runTool({"sh", "-c", "command -v twm"}, environmentWith({})).first != 0)
            GTEST_SKIP() << "twm is not installed (scripts/install-deps)";
        const std::string config = tmp.file("twmrc");
        writeText(config, placementTwmConfig);
        std::vector<std::string> argv{"twm", "-f", config};
        auto env = environmentWith({"DISPLAY=" + display});
        auto args = pointers(argv);
        auto envp = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = tmp.file("twm.log");
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&twmPid, "twm", &actions, nullptr, args.data(), envp.data()) != 0) twmPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(twmPid, 0);
        // twm makes its icon manager once it has taken the screen.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !xdotool({"search", "--name", "^TWM Icon Manager$"}).second.empty();
            },
            StartMs))
            << readText(log);
    }

    void TearDown() override {
        if (twmPid > 0) {
            ::kill(twmPid, SIGKILL);
            ::waitpid(twmPid, nullptr, 0);
        }
        KestraRealX::TearDown();
    }

    std::string tool(const std::vector<std::string>& args) {
        return runTool(args, environmentWith({"DISPLAY=" + display})).second;
    }

    // The frame twm put around a client window: its parent, border included.
    std::optional<plat::Rect> frameOf(const std::string& window) {
        const std::string tree = tool({"xwininfo", "-tree", "-id", window});
        const size_t at = tree.find("Parent window id:");
        if (at == std::string::npos) return std::nullopt;
        std::istringstream in(tree.substr(at + std::strlen("Parent window id:")));
        std::string parent;
        in >> parent;
        return placementParseRect(tool({"xwininfo", "-id", parent}));
    }

    std::optional<plat::Rect> clientOf(const std::string& window) {
        return placementParseRect(tool({"xwininfo", "-id", window}));
    }

    // The newest visible window of the program with that title, waited for.
    std::string waitForWindow(const std::string& title) {
        std::string id;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", title})
                                          .second);
                for (std::string w; in >> w;)
                    id = w;
                return !id.empty();
            },
            WaitMs);
        return id;
    }

    bool goneFromScreen(const std::string& title) {
        return waitUntil(
            [&] {
                return xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid),
                                "--name", title})
                    .second.empty();
            },
            WaitMs);
    }

    // A window framed by twm with its whole frame on the screen. A window
    // first shown before the program knew twm's frame moves into place once
    // it shows: waited for. With `title`, the window is found again by it
    // each time: a floated window first shows in a top-level window that
    // then goes, once it has moved into a new one of the same title.
    void expectFramedOnScreen(std::string window, const std::string& what, const std::string& title = {}) {
        std::optional<plat::Rect> frame, client;
        waitUntil(
            [&] {
                if (!title.empty()) window = newestWindowNamed(title);
                if (window.empty()) return false;
                frame = frameOf(window);
                client = clientOf(window);
                return frame && client && frame->top < client->top && placementOnScreen(*frame);
            },
            WaitMs);
        ASSERT_TRUE(frame && client) << what;
        EXPECT_LT(frame->top, client->top) << what << ": no title bar above the window";
        EXPECT_TRUE(placementOnScreen(*frame))
            << what << "'s frame " << placementText(*frame) << " leaves the screen";
    }

    // Keys to the window under the pointer (twm's focus follows the pointer),
    // put near its bottom right corner: the windows opened here cover the
    // main window's top left.
    void keysOver(const std::string& window, const std::vector<std::string>& keys) {
        const std::optional<plat::Rect> r = clientOf(window);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(r->width() - 15),
                           std::to_string(r->height() - 40)})
                      .first,
                  0);
        std::vector<std::string> press{"key", "--delay", "80"};
        press.insert(press.end(), keys.begin(), keys.end());
        ASSERT_EQ(xdotool(press).first, 0);
    }

    // A window opened from the main window's bar: "File" clicked, `keys` to
    // the entry, Enter; the window of that title, waited for.
    std::string openFromBar(const std::string& mainWindow, plat::Point fileMenu,
                            std::vector<std::string> keys, const std::string& title) {
        xdotool({"mousemove", "--window", mainWindow, std::to_string(fileMenu.x), std::to_string(fileMenu.y),
                 "click", "1"});
        keys.insert(keys.begin(), {"key", "--delay", "150"});
        keys.emplace_back("Return");
        xdotool(keys);
        return waitForWindow(title);
    }

    // Tools > Record (Data collection): closed with the window manager's
    // close and opened again, it comes back at the same size (it takes its
    // saved place as it shows, then the size its tabs need: waited for).
    void checkRecordKeepsItsSize(const std::string& mainWindow, plat::Point fileMenu) {
        const std::vector<std::string> keys{"Right", "Right", "Right", "Up", "Up",
                                            "Up",    "Up",    "Up",    "Up", "Up"};
        const std::string title = "^Data collection sessions$";
        std::string record = openFromBar(mainWindow, fileMenu, keys, title);
        ASSERT_FALSE(record.empty()) << windowNames();
        expectFramedOnScreen(record, "the data collection window");
        const std::optional<plat::Rect> first = clientOf(record);
        ASSERT_TRUE(first.has_value());
        keysOver(record, {"F9"});
        ASSERT_TRUE(goneFromScreen(title)) << windowNames();
        record = openFromBar(mainWindow, fileMenu, keys, title);
        ASSERT_FALSE(record.empty()) << windowNames();
        std::optional<plat::Rect> again;
        waitUntil(
            [&] {
                again = clientOf(record);
                return again && again->width() == first->width() && again->height() == first->height();
            },
            WaitMs);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->width(), first->width());
        EXPECT_EQ(again->height(), first->height());
    }

    // The scope floated out by F4, docked by F4 and floated again: the same
    // frame each time. The window manager's close docks it; F4 floats it again.
    void checkScopeFloatsAndDocks(const std::string& mainWindow) {
        keysOver(mainWindow, {"F4"});
        std::string scope = waitForWindow("^Scope");
        ASSERT_FALSE(scope.empty()) << windowNames();
        expectFramedOnScreen(scope, "the floating scope");
        const std::optional<plat::Rect> first = frameOf(scope);
        keysOver(mainWindow, {"F4"});
        ASSERT_TRUE(goneFromScreen("^Scope"));
        keysOver(mainWindow, {"F4"});
        scope = waitForWindow("^Scope");
        ASSERT_FALSE(scope.empty()) << windowNames();
        const std::optional<plat::Rect> second = frameOf(scope);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(placementText(*second), placementText(*first))
            << "the scope's frame changed from one float to the next";

        keysOver(scope, {"F9"});
        ASSERT_TRUE(goneFromScreen("^Scope")) << windowNames();
        keysOver(mainWindow, {"F4"});
        EXPECT_FALSE(waitForWindow("^Scope").empty())
            << "F4 does not float the closed scope again: " << windowNames();
    }

    pid_t twmPid = -1;
};

} // namespace

TEST_F(KestraRealXTwm, WindowsOpenOnTheScreenAtTheirSizeAndTheScopeDocksWhenClosed) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::optional<PlacementMainSize> size = placementMainSize(tmp.file("size"));
    ASSERT_TRUE(size.has_value());
    EXPECT_TRUE(size->lampsInside) << "a state lamp's label reaches out of the main window";
    EXPECT_TRUE(size->messagePaneShown) << "the message pane is not shown at the main window's size";

    const std::string dir = tmp.file("demo");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    const KeepDirOnFailure keep{dir, "placement_failed"};
    SimctlProcess sim({"--db", db, "--set", "0:Xvel_max=1500.0"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    // A sanitizer build starts slowly: the main window is waited for as
    // long as any start, and the steps begin once the start has ended.
    const std::string mainWindow = waitForMainWindow();
    ASSERT_FALSE(mainWindow.empty()) << readText(dir + "/kestra.out");

    // The main window: on the screen, at the size made offscreen.
    expectFramedOnScreen(mainWindow, "the main window");
    const std::optional<plat::Rect> mainClient = clientOf(mainWindow);
    ASSERT_TRUE(mainClient.has_value());
    EXPECT_EQ(mainClient->width(), size->width);
    EXPECT_EQ(mainClient->height(), size->height);

    // Boot > Auto load programs.
    const std::string autoLoad =
        openFromBar(mainWindow, layout->fileMenu, {"Right", "Right", "Up", "Up"}, "^Auto load programs$");
    ASSERT_FALSE(autoLoad.empty()) << windowNames();
    expectFramedOnScreen(autoLoad, "Auto load programs");
    keysOver(autoLoad, {"F9"});
    ASSERT_TRUE(goneFromScreen("^Auto load programs$")) << windowNames();

    checkRecordKeepsItsSize(mainWindow, layout->fileMenu);

    // The editor floated out by Ctrl+W.
    keysOver(mainWindow, {"ctrl+w"});
    const std::string editor = waitForWindow("\\.sal");
    ASSERT_FALSE(editor.empty()) << windowNames();
    expectFramedOnScreen(editor, "the floating editor", "\\.sal");

    checkScopeFloatsAndDocks(mainWindow);
    screenshot(mainWindow, "realx_placement_main");
}

// Tools > Frequency analyzer junior, closed with the window manager's close,
// comes back from its menu entry each time.
TEST_F(KestraRealXTwm, AnalyserComesBackAfterTheWindowManagersClose) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::string dir = tmp.file("demo");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    const KeepDirOnFailure keep{dir, "reopen_failed"};
    SimctlProcess sim({"--db", db});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string mainWindow = waitForMainWindow();
    ASSERT_FALSE(mainWindow.empty()) << readText(dir + "/kestra.out");
    const std::vector<std::string> keys{"Right", "Right", "Right", "Down", "Down", "Down"};
    const std::string title = "^Freq analyzer junior";
    for (int round = 0; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const std::string analyser = openFromBar(mainWindow, layout->fileMenu, keys, title);
        ASSERT_FALSE(analyser.empty()) << windowNames();
        keysOver(analyser, {"F9"});
        ASSERT_TRUE(goneFromScreen(title)) << windowNames();
    }
}
