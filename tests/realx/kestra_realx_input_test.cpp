// Keys, drop-down lists and the caret of KESTRA on a real X server, with the
// twm window manager and without one: what a field shows after the keys a
// user types, whether a name list drops down unframed and leaves the keys
// where they were, and that no caret shows in a window without a focused
// field.
#include <cstring>

#include "realx_fixture.h"

using namespace realx;

namespace {

// twm on the test's display, ended with the test. Its fonts are the server's
// "fixed" (the default ones need font packages a test machine may lack).
class InputRealxTwm {
  public:
    InputRealxTwm(const std::string& display, const std::string& dir) {
        const std::string rc = dir + "/twmrc";
        // RandomPlacement: a window comes up without waiting for the user to
        // place it; NoGrabServer: twm never holds the other clients.
        writeText(rc, "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                      "IconManagerFont \"fixed\"\nRandomPlacement\nNoGrabServer\n");
        std::vector<std::string> argv{"twm", "-f", rc};
        std::vector<std::string> env = environmentWith({"DISPLAY=" + display});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/twm.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        auto args = pointers(argv);
        auto envp = pointers(env);
        if (posix_spawnp(&pid_, "twm", &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~InputRealxTwm() {
        if (pid_ <= 0) return;
        // Not SIGTERM: twm takes it only with its next X event, and a server
        // with nothing more to say leaves it waiting for good.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    InputRealxTwm(const InputRealxTwm&) = delete;
    InputRealxTwm& operator=(const InputRealxTwm&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

class InputRealX : public KestraRealX {
  protected:
    // twm has taken the screen: it makes its icon manager then. A window the
    // program maps before that would not be framed.
    bool twmTookTheScreen() {
        return waitUntil(
            [&] {
                return !xdotool({"search", "--name", "^TWM Icon Manager$"}).second.empty();
            },
            StartMs);
    }
    // The demo network with vel_max at 1500, and KESTRA on it; false when
    // the main window did not come.
    bool startDemo(const std::string& name) {
        dir = tmp.file(name);
        std::filesystem::create_directories(dir);
        const std::string db = copyDemoDb(dir, {});
        sim = std::make_unique<SimctlProcess>(
            std::vector<std::string>{"--db", db, "--set", "0:Xvel_max=1500.0", "--set", "0:Xen=1"});
        if (sim->pty().empty()) return false;
        writeSettings(dir, db, sim->pty());
        startKestra(dir, db);
        // The main window by its title: a window of the database check may
        // come first.
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", "KESTRA [0-9]"})
                                          .second);
                in >> main;
                return !main.empty();
            },
            StartMs);
        return !main.empty();
    }

    // The field's picture; a database check's window that covers it is
    // closed (its "Close" button).
    bool fieldShows(const Layout& l, const std::string& text, const std::string& shot) {
        std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid),
                                       "--name", "verify database"})
                                  .second);
        for (std::string check; in >> check;)
            clickAt(check, 193, 15);
        return glyphMask(screenshot(main, shot), l, l.clientOrigin) == l.glyphs.at(text);
    }

    int clickAt(const std::string& window, int x, int y, int count = 1) {
        return xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                        "--repeat", std::to_string(count), "1"})
            .first;
    }

    // What xwininfo says of a window.
    std::string windowInfo(const std::string& window, bool tree) {
        std::vector<std::string> argv{"xwininfo", "-id", window};
        if (tree) argv.emplace_back("-tree");
        return runTool(argv, environmentWith({"DISPLAY=" + display})).second;
    }

    // Whether the window manager framed the window (its parent is a frame,
    // not the root window).
    bool framed(const std::string& window) {
        const std::string info = windowInfo(window, true);
        const size_t at = info.find("Parent window id:");
        if (at == std::string::npos) return false;
        const std::string line = info.substr(at, info.find('\n', at) - at);
        return line.find("(the root window)") == std::string::npos;
    }

    // Ctrl+J on vel_max's field opens the record window of session A.
    std::string openRecordWindow(const Layout& l) {
        if (clickAt(main, l.clientOrigin.x + (l.field.left + l.field.right) / 2,
                    l.clientOrigin.y + (l.field.top + l.field.bottom) / 2) != 0 ||
            xdotool({"key", "ctrl+j"}).first != 0)
            return {};
        std::string record;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--onlyvisible", "--name", "Session=A"}).second);
                in >> record;
                return !record.empty();
            },
            WaitMs);
        return record;
    }

    // The top of the record window's first free variable row: the first of
    // the runs of white down its right-hand column, once all eight show (the
    // window is drawn); -1 when they do not.
    int freeRowTop(const std::string& record) {
        int rowTop = -1;
        waitUntil(
            [&] {
                const QImage w = screenshot(record, "input_rec_rows");
                int run = 0, rows = 0;
                rowTop = -1;
                for (int y = 0; y < w.height() && w.width() > 460; ++y) {
                    run = w.pixel(460, y) == qRgb(255, 255, 255) ? run + 1 : 0;
                    if (run != 10) continue;
                    if (rowTop < 0) rowTop = y - 9;
                    ++rows;
                }
                return rows >= 8;
            },
            WaitMs);
        return rowTop;
    }

    // A new window of the program on the list's light blue ground; empty
    // when none shows.
    std::string waitForNameList(const std::vector<std::string>& before, const std::string& shot) {
        std::string list;
        waitUntil(
            [&] {
                for (const auto& found : kestraWindows()) {
                    if (std::find(before.begin(), before.end(), found) != before.end()) continue;
                    const QImage picture = grabWindowTo(display, found, outputDir() + "/" + shot + ".png");
                    int ground = 0;
                    for (int y = 0; y < picture.height(); ++y)
                        for (int x = 0; x < picture.width(); ++x)
                            ground += picture.pixel(x, y) == qRgb(230, 245, 255);
                    if (!picture.isNull() && ground * 2 > picture.width() * picture.height()) list = found;
                }
                return !list.empty();
            },
            WaitMs);
        return list;
    }

    // Ends the program by its own close request; true when it ended normally.
    bool closeProgram() {
        if (!plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0)) return false;
        int status = -1;
        const bool ended =
            waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs);
        if (ended) kestraPid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void typeIntoNameList(bool underTwm);

    std::string dir;
    std::string main;
    std::unique_ptr<SimctlProcess> sim;
};

} // namespace

// Delete deletes the character right of the caret and types none; no key
// types a control character into a field.
TEST_F(InputRealX, FieldKeysTypeNoControlCharacters) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;
    ASSERT_TRUE(startDemo("keys")) << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return fieldShows(l, "1500.00", "input_keys_start"); }, StartMs));

    ASSERT_EQ(clickAt(main, l.clientOrigin.x + (l.field.left + l.field.right) / 2,
                      l.clientOrigin.y + (l.field.top + l.field.bottom) / 2),
              0);
    // Emptied from its end, "991" typed, then Backspace ("99"), Left and
    // Delete: "9".
    ASSERT_EQ(xdotool({"key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
                       "BackSpace", "BackSpace", "BackSpace"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"type", "991"}).first, 0);
    ASSERT_EQ(xdotool({"key", "BackSpace", "Left", "Delete"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return fieldShows(l, "9", "input_keys_deleted"); }, WaitMs));
    // Escape gives the field its value back, with no mark of the key.
    ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return fieldShows(l, "1500.00", "input_keys_escaped"); }, WaitMs));
}

// "Xdisturx" typed into a variable row of the record window: the name list
// drops down from the first letter, unframed, goes as "x" leaves no match,
// and Backspace and "b" typed after it still reach the row ("Xdisturb").
void InputRealX::typeIntoNameList(bool underTwm) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    std::optional<InputRealxTwm> twm;
    if (underTwm) {
        twm.emplace(display, tmp.path());
        if (!twm->started()) GTEST_SKIP() << "twm is not installed (scripts/install-deps)";
        ASSERT_TRUE(twmTookTheScreen()) << readText(tmp.path() + "/twm.log");
    }
    ASSERT_TRUE(startDemo("names")) << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return fieldShows(*layout, "1500.00", "input_names_start"); }, StartMs));
    if (underTwm) {
        ASSERT_TRUE(waitUntil([&] { return framed(main); }, WaitMs))
            << "twm does not frame the main window " << readText(tmp.path() + "/twm.log");
    }
    const std::string record = openRecordWindow(*layout);
    ASSERT_FALSE(record.empty()) << windowNames() << readText(dir + "/kestra.out");
    const int rowTop = freeRowTop(record);
    ASSERT_GT(rowTop, 0);
    const std::vector<std::string> before = kestraWindows();
    // Without a window manager the new window's own focus request can come
    // after the keys: it is given them first, as a window manager would.
    if (!underTwm) {
        ASSERT_EQ(xdotool({"windowfocus", "--sync", record}).first, 0);
    }
    ASSERT_EQ(clickAt(record, 380, rowTop + 6), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "80", "Xdisturx"}).first, 0);
    ASSERT_EQ(xdotool({"key", "--delay", "80", "BackSpace", "b"}).first, 0);
    const std::string list = waitForNameList(before, underTwm ? "input_names_list_twm" : "input_names_list");
    ASSERT_FALSE(list.empty()) << windowNames();
    // Not framed, not even seen by a window manager.
    EXPECT_FALSE(framed(list));
    EXPECT_NE(windowInfo(list, false).find("Override Redirect State: yes"), std::string::npos);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    screenshot(record, underTwm ? "input_names_typed_twm" : "input_names_typed");
    ASSERT_TRUE(closeProgram()) << readText(dir + "/kestra.out");
    const std::string saved = readText(dir + "/rec_win0.sav");
    EXPECT_NE(saved.find("Xdisturb"), std::string::npos) << "the row lost keys";
    EXPECT_EQ(saved.find("Xdisturx"), std::string::npos) << "the row lost keys";
}

TEST_F(InputRealX, NameListLeavesTheKeysWithTheRowUnderTwm) {
    typeIntoNameList(true);
}

TEST_F(InputRealX, NameListLeavesTheKeysWithTheRowWithoutWindowManager) {
    typeIntoNameList(false);
}

// Under twm, whose focus follows the pointer: a pointer moved on to the main
// window gives that the focus, and the name list goes with the row's keys and
// caret; a pointer moved onto the list takes the display's focus from the
// program, and the keys still reach the row (the "x" of "Xdisturx" leaves no
// match and the list goes).
TEST_F(InputRealX, NameListGoesWhenTheMainWindowTakesTheFocusUnderTwm) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    InputRealxTwm twm(display, tmp.path());
    if (!twm.started()) GTEST_SKIP() << "twm is not installed (scripts/install-deps)";
    ASSERT_TRUE(twmTookTheScreen()) << readText(tmp.path() + "/twm.log");
    ASSERT_TRUE(startDemo("names_focus")) << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return fieldShows(*layout, "1500.00", "input_focus_start"); }, StartMs));
    ASSERT_TRUE(waitUntil([&] { return framed(main); }, WaitMs)) << readText(tmp.path() + "/twm.log");
    const std::string record = openRecordWindow(*layout);
    ASSERT_FALSE(record.empty()) << windowNames() << readText(dir + "/kestra.out");
    const int rowTop = freeRowTop(record);
    ASSERT_GT(rowTop, 0);
    const auto shown = [&](const std::string& window) {
        return windowInfo(window, false).find("IsViewable") != std::string::npos;
    };
    // Typed into the row, the list drops; the main window takes the focus.
    std::vector<std::string> before = kestraWindows();
    ASSERT_EQ(clickAt(record, 380, rowTop + 6), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "80", "Xd"}).first, 0);
    std::string list = waitForNameList(before, "input_focus_list");
    ASSERT_FALSE(list.empty()) << windowNames();
    ASSERT_EQ(xdotool({"mousemove", "--window", main, "960", "300"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return !shown(list); }, WaitMs))
        << "the list stayed with the main window focused";
    screenshot(record, "input_focus_left");
    // Back in the row, the list drops again; the pointer goes onto it.
    before = kestraWindows();
    ASSERT_EQ(clickAt(record, 380, rowTop + 6), 0);
    ASSERT_EQ(xdotool({"key", "End"}).first, 0);
    ASSERT_EQ(xdotool({"type", "--delay", "80", "i"}).first, 0);
    list = waitForNameList(before, "input_focus_list_again");
    ASSERT_FALSE(list.empty()) << windowNames();
    ASSERT_EQ(xdotool({"mousemove", "--window", list, "10", "10"}).first, 0);
    ASSERT_EQ(xdotool({"type", "--delay", "80", "sturx"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return !shown(list); }, WaitMs))
        << "the keys typed over the list did not reach the row";
}
