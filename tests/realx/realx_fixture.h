// The fixture of the real-X tests: an X server of its own per test, the
// program under test started on it, and xdotool to drive it through the
// server as a user would.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QMenuBar>
#include <QToolBar>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "comm/net_setup_file.h"
#include "comm/soc_message.h"
#include "kestra/function_bar.h"
#include "kestra_app_support.h"
#include "kslc/app/kslc_window.h"
#include "kslc/kslc_services.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/keys.h"
#include "platform/sys/net_socket.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/record_settings.h"
#include "tests/fixtures/ksl_fixture.h"
#include "tuning/core/loop_model.h"
#include "xwd_grab.h"

using namespace kestratest;

namespace realx {

constexpr int StartMs = 120000; // a sanitizer build starts slowly
// And ends slowly: its leak check walks the whole heap after the windows close.
constexpr int EndMs = StartMs;
constexpr plat::Rect XvfbScreen{0, 0, 1280, 1024};

inline std::string outputDir() {
    const std::string dir = std::string(KESTRA_TEST_OUTPUT_DIR) + "/realx";
    std::filesystem::create_directories(dir);
    return dir;
}

// Copies a test's settings directory, with the program's output, to
// test-output/realx/<name> when the test has failed by the time it ends.
struct KeepDirOnFailure {
    std::string dir;
    std::string name;
    ~KeepDirOnFailure() {
        if (::testing::Test::HasFailure())
            std::filesystem::copy(dir, outputDir() + "/" + name,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
    }
};

inline std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Waits for `done` with a deadline. Most checks start a tool process, so the
// pause between looks grows from 10 ms to 100 ms: a quick change is seen at
// once, a slow one does not keep the machine busy with lookups.
// A look inside a wait may find its window not shown yet: only a look
// outside one reports a missing picture.
inline int& lookingInWait() {
    static thread_local int depth = 0;
    return depth;
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    struct InWait {
        InWait() { ++lookingInWait(); }
        ~InWait() { --lookingInWait(); }
    } inWait;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int pauseMs = 10;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min(100, pauseMs * 3 / 2);
    }
    return true;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The environment of this process with `extra` ("NAME=value") put over it.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Runs a program from PATH to its end; its exit status (-1 when it could not
// run or had to be killed) and standard output. A tool that hangs (an X
// server that stopped answering, say) is killed after ToolMs and named on
// stderr, so the test fails at that step instead of its shard timing out
// without a word.
constexpr int ToolMs = 180000;
inline std::pair<int, std::string> runTool(std::vector<std::string> argv,
                                           const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> envCopy = env;
    auto args = pointers(argv);
    auto envp = pointers(envCopy);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[512];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ToolMs);
    bool hung = false;
    while (pid > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        const int ready = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            hung = true;
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (hung) {
        std::string line;
        for (const auto& a : argv)
            line += " " + a;
        std::fprintf(stderr, "realx: killed after %d ms without an end:%s\n", ToolMs, line.c_str());
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || hung) return {-1, out};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The geometry this test needs, from the main window made here (offscreen)
// as the program makes it on the Xvfb screen.
struct Layout {
    plat::Rect field;         // vel_max's entry field, client coordinates
    plat::Point clientOrigin; // the client area in the top-level window
    plat::Point fileMenu;     // centre of the menu bar's "File", top-level coordinates
    int cellWidth = 0;
    int cellHeight = 0;
    QRect toolBar;                                   // the main window's tool bar, top-level coordinates
    int toolButtons = 0;                             // its buttons shown
    std::map<std::string, std::vector<bool>> glyphs; // by text: see glyphMask
};

inline std::vector<bool> glyphMask(const QImage& image, const Layout& l, plat::Point origin);
inline std::vector<bool> expectedMask(const Layout& l, textFont* font, const std::string& text);

inline std::optional<Layout> measureLayout(const std::string& dir) {
    plat::ScriptedPrompt prompt;
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    writeSettings(dir, db, "/dev/null");
    plat::setScreenRects(std::vector<plat::Rect>{XvfbScreen});
    std::optional<Layout> out;
    {
        myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
        if (app.InitInstance()) {
            mywindow* w = app.mainFrame();
            PAR* vel = w != nullptr ? dynamic_cast<PAR*>(w->widget(w->pgParameters.first)) : nullptr;
            QWidget* inner = w != nullptr ? w->plat::Window::widget() : nullptr;
            QMenuBar* bar = inner != nullptr ? inner->window()->findChild<QMenuBar*>() : nullptr;
            if (vel != nullptr && vel->field(0) != nullptr && bar != nullptr && !bar->actions().isEmpty()) {
                const TextButton* f = vel->field(0);
                Layout l;
                l.field = {f->left, f->top, f->right, f->bottom};
                const QPoint o = inner->mapTo(inner->window(), QPoint(0, 0));
                l.clientOrigin = {o.x(), o.y()};
                const QPoint m =
                    bar->mapTo(bar->window(), bar->actionGeometry(bar->actions().front()).center());
                l.fileMenu = {m.x(), m.y()};
                l.cellWidth = f->cellWidth;
                l.cellHeight = f->cellHeight;
                for (const char* text : {"1500.00", "2500.00", "9"})
                    l.glyphs[text] = expectedMask(l, f->font, text);
                if (const QToolBar* tools = inner->findChild<QToolBar*>()) {
                    l.toolBar = QRect(tools->mapTo(tools->window(), QPoint(0, 0)), tools->size());
                    for (const QAction* a : tools->actions())
                        l.toolButtons += a->isVisible() && !a->isSeparator() ? 1 : 0;
                }
                out = l;
            }
        }
        closeApp(app);
    }
    plat::setScreenRects(std::nullopt);
    return out;
}

// Which pixels of the field's text cells differ from the field's background:
// the glyphs, whatever their colour. The bottom row, where the caret blinks,
// is left out.
inline std::vector<bool> glyphMask(const QImage& image, const Layout& l, plat::Point origin) {
    std::vector<bool> mask;
    const int x0 = origin.x + l.field.left + 6;
    const int y0 = origin.y + l.field.top + 2;
    const QRgb background = image.pixel(origin.x + l.field.right - 3, origin.y + l.field.top + 3);
    for (int y = y0; y < y0 + l.cellHeight - 1; ++y)
        for (int x = x0; x < x0 + 10 * l.cellWidth; ++x)
            mask.push_back(image.valid(x, y) && image.pixel(x, y) != background);
    return mask;
}

// The mask of the field showing `text`, drawn here as the program draws it.
inline std::vector<bool> expectedMask(const Layout& l, textFont* font, const std::string& text) {
    const int w = l.field.right + 2, h = l.field.bottom + 2;
    plat::Bitmap bitmap(w, h);
    {
        plat::Dc dc(bitmap);
        TextButton f(nullptr, ParFieldTextColour, 0, 0, plat::rgb(255, 255, 255), font);
        f.place(l.field.left, l.field.top, l.field.right + 1, l.field.bottom, true);
        f.setText(text);
        f.draw(&dc, true);
    }
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const plat::Colorref c = bitmap.pixel(x, y);
            image.setPixel(x, y, qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        }
    return glyphMask(image, l, {0, 0});
}

// The xdotool name pattern of KESTRA's main window: its title's start.
inline std::string mainWindowPattern() {
    std::string pattern = "^";
    for (const char* c = KestraTitle; *c != 0; ++c) {
        if (std::strchr(".[]()*+?{}|^$\\", *c) != nullptr) pattern += '\\';
        pattern += *c;
    }
    return pattern;
}

class KestraRealX : public ::testing::Test {
  protected:
    // Each test has an X server of its own, on a display the server picks
    // (a free one), ended with the test: nothing outlives an interrupted or
    // repeated run.
    void SetUp() override {
        // The shards print only failures; a shard that times out still says
        // which test it was in.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "realx: %s.%s\n", info->test_suite_name(), info->name());
        ASSERT_FALSE(tmp.path().empty());
        xvfbState = tmp.file("xvfb");
        runTool({KESTRA_XVFB_SCRIPT, "start", xvfbState}, environmentWith({}));
        const std::string unavailable = firstLine(xvfbState + "/unavailable");
        if (!unavailable.empty()) GTEST_SKIP() << "no X server: " << unavailable;
        display = firstLine(xvfbState + "/display");
        ASSERT_FALSE(display.empty()) << "Xvfb reported no display";
        ASSERT_EQ(xdotool({"version"}).first, 0) << "xdotool is missing (scripts/install-deps)";
        // Under load, a program started as soon as the server had reported
        // its number has failed to connect: programs start once a client can
        // connect and see the screen.
        ASSERT_TRUE(waitUntil([&] { return xdotool({"getdisplaygeometry"}).first == 0; }, StartMs))
            << "no client can connect to the X server on " << display;
    }

    void TearDown() override {
        // A failed test says how its X server fared: a program that could
        // not connect to it is otherwise hard to explain.
        if (HasFailure() && !xvfbState.empty()) {
            const int pid = std::atoi(firstLine(xvfbState + "/pid").c_str());
            std::fprintf(stderr, "Xvfb %s (pid %d, %s); its log:\n%s\n", display.c_str(), pid,
                         pid > 0 && ::kill(pid, 0) == 0 ? "running" : "gone",
                         readText(xvfbState + "/xvfb.log").c_str());
        }
        if (kestraPid > 0) {
            ::kill(kestraPid, SIGKILL);
            ::waitpid(kestraPid, nullptr, 0);
        }
        if (!xvfbState.empty()) runTool({KESTRA_XVFB_SCRIPT, "stop", xvfbState}, environmentWith({}));
    }

    // KESTRA's main window, found by its title and waited for up to StartMs;
    // empty when none came. A window that opens beside it at the start (the
    // verification window, say) is never taken for it.
    std::string waitForMainWindow() {
        std::string window;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", mainWindowPattern()})
                                          .second);
                in >> window;
                return !window.empty();
            },
            StartMs);
        // The start goes on after the window shows (the network's first scan
        // and the verification run on a worker): a test acts once it has
        // ended, as a user who waits for the program to settle, so that a
        // window of the start never comes up in the middle of the test's steps.
        if (!window.empty() && !startLog_.empty())
            waitUntil([&] { return readText(startLog_).find(StartCompleteLine) != std::string::npos; },
                      StartMs);
        return window;
    }

    // The started program's first visible window, waited for up to StartMs;
    // empty when none came. For programs other than KESTRA, which show one.
    std::string waitForFirstWindow() {
        std::string window;
        waitUntil(
            [&] {
                const auto found = kestraWindows();
                if (!found.empty()) window = found.front();
                return !window.empty();
            },
            StartMs);
        return window;
    }

    // Waits for the started program's first window and for the probe's
    // "ready <x> <y>" line in `out` (where its client area starts on screen).
    bool waitForProbeReady(const std::string& out, std::string& window, int& ox, int& oy) {
        return !(window = waitForFirstWindow()).empty() &&
               waitUntil(
                   [&] {
                       const std::string text = readText(out);
                       const size_t at = text.find("ready ");
                       return at != std::string::npos &&
                              std::sscanf(text.c_str() + at, "ready %d %d", &ox, &oy) == 2;
                   },
                   StartMs);
    }

    std::pair<int, std::string> xdotool(std::vector<std::string> args) {
        args = burstMultiClicks(std::move(args));
        args.insert(args.begin(), "xdotool");
        return runTool(args, environmentWith({"DISPLAY=" + display}));
    }

    // "click --repeat N [--delay D] B" with N above 1 goes out as N button
    // presses and releases in one burst: xdotool sleeps between the clicks
    // of a repeat, and on a loaded machine such a sleep can outlast the
    // double-click time, so that a double click arrives as two single ones.
    static std::vector<std::string> burstMultiClicks(std::vector<std::string> args) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] != "click") continue;
            size_t j = i + 1;
            int repeat = 1;
            for (; j + 1 < args.size() && (args[j] == "--repeat" || args[j] == "--delay"); j += 2)
                if (args[j] == "--repeat") repeat = std::atoi(args[j + 1].c_str());
            if (repeat < 2 || j >= args.size()) continue;
            const std::string button = args[j];
            std::vector<std::string> burst;
            for (int k = 0; k < repeat; ++k)
                burst.insert(burst.end(), {"mousedown", button, "mouseup", button});
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(j + 1));
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), burst.begin(), burst.end());
            i += burst.size() - 1;
        }
        return args;
    }

    // The newest visible window of kestra whose name matches `pattern`: a
    // window that floats out and gets a menu bar moves into a new top-level
    // window of the same name, and the older one goes.
    std::string newestWindowNamed(const std::string& pattern) {
        std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid),
                                       "--name", pattern})
                                  .second);
        std::string w;
        for (std::string next; in >> next;)
            w = next;
        return w;
    }

    // The visible top-level windows of kestra (its main window and open menus).
    std::vector<std::string> kestraWindows() {
        std::istringstream in(
            xdotool({"search", "--onlyvisible", "--pid", std::to_string(kestraPid)}).second);
        std::vector<std::string> out;
        for (std::string w; in >> w;)
            out.push_back(w);
        return out;
    }

    // Clicks `button` at (x, y) in `window` and waits for a window of the
    // program that was not there before (the menu or dialog the click opens);
    // empty when none came. A window that closes meanwhile (a dialog just
    // closed) is not taken for the new one, as a count of windows would.
    std::string clickForNewWindow(const std::string& window, int x, int y, const std::string& button = "1") {
        const std::vector<std::string> before = kestraWindows();
        if (xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", button})
                .first != 0)
            return {};
        std::string found;
        waitUntil(
            [&] {
                for (const auto& w : kestraWindows())
                    if (std::find(before.begin(), before.end(), w) == before.end()) found = w;
                return !found.empty();
            },
            WaitMs);
        return found;
    }

    // The names of the program's visible windows, for a failure's message.
    std::string windowNames() {
        std::string out;
        for (const auto& w : kestraWindows())
            out += w + " \"" + xdotool({"getwindowname", w}).second + "\" ";
        return out;
    }

    // Starts kestra on the display as the demo does: in the settings
    // directory, with the command line "0 <database> system.xnr" (and the
    // variables in `extraEnv` set; the log level is info unless they say).
    void startKestra(const std::string& settingsDir, const std::string& db,
                     std::vector<std::string> extraEnv = {}) {
        // KESTRA_REALX_PROGRAM runs the test against another build of the program.
        const char* other = std::getenv("KESTRA_REALX_PROGRAM");
        startLog_ = settingsDir + "/kestra.out";
        if (std::none_of(extraEnv.begin(), extraEnv.end(),
                         [](const std::string& e) { return e.rfind("KESTRA_LOG=", 0) == 0; }))
            extraEnv.emplace_back("KESTRA_LOG=info");
        startOnDisplay({other != nullptr && other[0] != 0 ? other : KESTRA_PROGRAM, "0", starsForBlanks(db),
                        "system.xnr"},
                       settingsDir, startLog_, extraEnv);
    }

    // Starts a program on the display in `dir`, its output going to `log`
    // (kestraPid: it ends with the test).
    void startOnDisplay(std::vector<std::string> argv, const std::string& dir, const std::string& log,
                        const std::vector<std::string>& extraEnv) {
        std::vector<std::string> extra{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
        extra.insert(extra.end(), extraEnv.begin(), extraEnv.end());
        auto env = environmentWith(extra);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        auto args = pointers(argv);
        auto envp = pointers(env);
        if (posix_spawn(&kestraPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            kestraPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // A screenshot of the window, kept under test-output/realx.
    QImage screenshot(const std::string& window, const std::string& name) {
        QImage image = grabWindowTo(display, window, outputDir() + "/" + name + ".png");
        if (lookingInWait() == 0) {
            EXPECT_FALSE(image.isNull()) << "no picture of window " << window << " (" << name << ")";
        }
        return image;
    }

    std::string display;
    std::string xvfbState;
    test::TempDir tmp;
    pid_t kestraPid = -1; // the program under test

  private:
    // The program's log line when its start has ended (KESTRA_LOG=info).
    static constexpr const char* StartCompleteLine = "I [app] start complete";
    std::string startLog_; // the output of a program startKestra started
};

} // namespace realx
