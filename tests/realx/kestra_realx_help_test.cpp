// The help pages on a real X server, as a user reaches them: the program is
// started in a directory without a "help" folder, so F1 must find the pages
// the build put beside the program. F1 in the main window opens the help
// view on the contents page with its text drawn; F1 in the floating
// algorithm editor, in the floating scope and in a program loader, each
// raised over the help view first, brings the help view back on top; F1 in
// the commutation window shows the commutation page in the same view.
#include "realx_fixture.h"

using namespace realx;

namespace {

// A point of the screen that every window of this test but the commutation
// window covers (they open at the top left corner: no window manager places
// them).
constexpr plat::Point HelpProbe{100, 200};
// The commutation window opens at 200,200: a point it shares with the view.
constexpr plat::Point HelpDcblProbe{400, 400};

// The page is drawn: mostly white paper with dark text on it (the main
// window or an unpainted view below it look different).
bool helpPageDrawn(const QImage& image) {
    long white = 0, ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y) & 0xFFFFFF;
            white += p == 0xFFFFFF ? 1 : 0;
            ink += qGray(p) < 80 ? 1 : 0;
        }
    return image.width() > 0 && white * 2 > long{image.width()} * image.height() && ink > 1000;
}

// The view on the shipped contents page, titled by its path; on the
// commutation page.
constexpr const char* HelpTitle = "/share/kestra/help/kestra\\.htm$";
constexpr const char* HelpDcblTitle = "/share/kestra/help/dcbltune\\.htm$";
constexpr const char* HelpDcblName = "^DCBL: current,commutation";

class KestraRealXHelp : public KestraRealX {
  protected:
    // The first visible window of the program whose name matches `pattern`.
    std::string findByName(const std::string& pattern) {
        std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid),
                                       "--name", pattern})
                                  .second);
        std::string w;
        in >> w;
        return w;
    }
    // The top-level window under the probe point.
    std::string topAtProbe(plat::Point probe = HelpProbe) {
        xdotool({"mousemove", std::to_string(probe.x), std::to_string(probe.y)});
        const std::string out = xdotool({"getmouselocation", "--shell"}).second;
        const size_t at = out.find("WINDOW=");
        return at == std::string::npos ? std::string() : out.substr(at + 7, out.find('\n', at) - at - 7);
    }
    // Raises the window named by `pattern` over the others (found again
    // until it is the one on top), gives it the focus and presses F1.
    void f1In(const std::string& pattern, plat::Point probe = HelpProbe) {
        std::string window;
        EXPECT_TRUE(waitUntil(
            [&] {
                window = newestWindowNamed(pattern);
                if (window.empty()) return false;
                xdotool({"windowraise", window});
                return topAtProbe(probe) == window;
            },
            WaitMs))
            << windowNames();
        xdotool({"windowfocus", "--sync", window});
        EXPECT_EQ(xdotool({"key", "F1"}).first, 0);
    }
    // F1 in the window named by `pattern` brings the help view `help` on top
    // with its page drawn.
    void expectHelpOver(const std::string& pattern, const std::string& help, const std::string& what,
                        plat::Point probe = HelpProbe) {
        f1In(pattern, probe);
        EXPECT_TRUE(waitUntil([&] { return topAtProbe(probe) == help; }, WaitMs))
            << "F1 in the " << what << "; " << windowNames();
        EXPECT_TRUE(
            waitUntil([&] { return helpPageDrawn(screenshot(help, "realx_help_over_" + what)); }, WaitMs));
    }
    // Presses `keys` in the main window; the window that comes up, found by
    // its name's `pattern`.
    std::string openFromMain(const std::string& main, const std::string& keys, const std::string& pattern) {
        xdotool({"windowfocus", "--sync", main});
        EXPECT_EQ(xdotool({"key", keys}).first, 0);
        std::string found;
        waitUntil([&] { return !(found = findByName(pattern)).empty(); }, StartMs);
        return found;
    }
};

} // namespace

TEST_F(KestraRealXHelp, F1ShowsTheShippedHelpPageFromEveryWindow) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::string dir = tmp.file("help");
    std::filesystem::create_directories(dir);
    ASSERT_FALSE(std::filesystem::exists(dir + "/help"));
    const std::string db = copyDemoDb(dir, {});
    SimctlProcess sim({"--db", db});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string main = waitForMainWindow();
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == 1; }, StartMs)) << windowNames();
    // The commutation window, from the menu bar while nothing covers it:
    // "File", two steps left round to "Configuration", five down to
    // "Dcbl (commutation)...".
    ASSERT_FALSE(clickForNewWindow(main, layout->fileMenu.x, layout->fileMenu.y).empty()) << windowNames();
    ASSERT_EQ(xdotool({"key", "Left", "Left", "Down", "Down", "Down", "Down", "Down", "Return"}).first, 0);
    ASSERT_TRUE(waitUntil([&] { return !findByName(HelpDcblName).empty(); }, WaitMs)) << windowNames();

    // F1 in the main window opens the view on the shipped contents page.
    f1In(mainWindowPattern());
    std::string help;
    ASSERT_TRUE(waitUntil([&] { return !(help = findByName(HelpTitle)).empty(); }, WaitMs))
        << windowNames() << readText(dir + "/kestra.out");
    EXPECT_TRUE(waitUntil([&] { return topAtProbe() == help; }, WaitMs)) << windowNames();
    EXPECT_TRUE(waitUntil([&] { return helpPageDrawn(screenshot(help, "realx_help_contents")); }, WaitMs));

    // The editor floated out of the main window (Ctrl+W), titled by its
    // diagram, the scope floated (F4) and the main and boot DSP program
    // loader (Ctrl+B).
    const std::pair<const char*, const char*> opened[] = {
        {"ctrl+w", "Xalg\\.sal"}, {"F4", "^Scope(: Axis: .*)?$"}, {"ctrl+b", "^BDP/MDP$"}};
    const char* names[] = {"editor", "scope", "loader"};
    const char* pages[] = {"editor", "scope", "loaders"};
    for (size_t i = 0; i < std::size(opened); ++i) {
        ASSERT_FALSE(openFromMain(main, opened[i].first, opened[i].second).empty())
            << names[i] << windowNames();
        expectHelpOver(opened[i].second, help, names[i]);
        // The same view, on the window's own page.
        const std::string page = std::string("/share/kestra/help/") + pages[i] + "\\.htm$";
        EXPECT_TRUE(waitUntil([&] { return findByName(page) == help; }, WaitMs)) << names[i] << windowNames();
    }
    // Still the one view, and no error box came up.
    EXPECT_TRUE(findByName("^Fail to").empty()) << windowNames();

    // F1 in the commutation window: the same view, on the commutation page.
    expectHelpOver(HelpDcblName, help, "commutation", HelpDcblProbe);
    EXPECT_TRUE(waitUntil([&] { return findByName(HelpDcblTitle) == help; }, WaitMs)) << windowNames();
    EXPECT_TRUE(findByName("^Fail to").empty()) << windowNames();

    ASSERT_TRUE(plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0));
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, EndMs));
    kestraPid = -1;
}
