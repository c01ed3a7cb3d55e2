// The help pages on a real X server, as a user reaches them: the program is
// started in a directory without a "help" folder, so F1 must find the pages
// the build put beside the program. F1 in the main window opens the help
// view on the contents page with its text drawn; F1 in the floating
// algorithm editor, in the floating scope and in a program loader, each
// raised over the help view first, brings the help view back on top.
#include "realx_fixture.h"

using namespace realx;

namespace {

// A point of the screen that every window of this test covers (all open at
// the top left corner: no window manager places them).
constexpr int HelpProbeX = 100;
constexpr int HelpProbeY = 200;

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

} // namespace

TEST_F(KestraRealX, F1ShowsTheShippedHelpPageFromEveryWindow) {
    const std::string dir = tmp.file("help");
    std::filesystem::create_directories(dir);
    ASSERT_FALSE(std::filesystem::exists(dir + "/help"));
    const std::string db = copyDemoDb(dir, {});
    SimctlProcess sim({"--db", db});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string main = waitForFirstWindow();
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == 1; }, StartMs)) << windowNames();

    const auto findByName = [&](const std::string& pattern) {
        std::istringstream in(
            xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid), "--name", pattern}).second);
        std::string w;
        in >> w;
        return w;
    };
    // The top-level window under the probe point.
    const auto topAtProbe = [&] {
        xdotool({"mousemove", std::to_string(HelpProbeX), std::to_string(HelpProbeY)});
        const std::string out = xdotool({"getmouselocation", "--shell"}).second;
        const size_t at = out.find("WINDOW=");
        return at == std::string::npos ? std::string() : out.substr(at + 7, out.find('\n', at) - at - 7);
    };
    // Raises `window` over the others, gives it the focus and presses F1.
    const auto f1In = [&](const std::string& window) {
        xdotool({"windowraise", window});
        EXPECT_TRUE(waitUntil([&] { return topAtProbe() == window; }, WaitMs)) << windowNames();
        xdotool({"windowfocus", "--sync", window});
        ASSERT_EQ(xdotool({"key", "F1"}).first, 0);
    };
    // The view on the shipped contents page, titled by its path.
    const std::string helpTitle = "/share/kestra/help/kestra\\.htm$";

    f1In(main);
    std::string help;
    ASSERT_TRUE(waitUntil([&] { return !(help = findByName(helpTitle)).empty(); }, WaitMs))
        << windowNames() << readText(dir + "/kestra.out");
    EXPECT_TRUE(waitUntil([&] { return topAtProbe() == help; }, WaitMs)) << windowNames();
    EXPECT_TRUE(waitUntil([&] { return helpPageDrawn(screenshot(help, "realx_help_contents")); }, WaitMs));

    // The editor floats out of the main window (Ctrl+W): the one new window.
    const std::vector<std::string> before = kestraWindows();
    xdotool({"windowfocus", "--sync", main});
    ASSERT_EQ(xdotool({"key", "ctrl+w"}).first, 0);
    std::string editor;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& w : kestraWindows())
                if (std::find(before.begin(), before.end(), w) == before.end()) editor = w;
            return !editor.empty();
        },
        WaitMs))
        << windowNames();
    f1In(editor);
    EXPECT_TRUE(waitUntil([&] { return topAtProbe() == help; }, WaitMs)) << "F1 in the editor; " << windowNames();
    EXPECT_TRUE(waitUntil([&] { return helpPageDrawn(screenshot(help, "realx_help_over_editor")); }, WaitMs));

    // The scope floats out of the main window (F4).
    xdotool({"windowfocus", "--sync", main});
    ASSERT_EQ(xdotool({"key", "F4"}).first, 0);
    std::string scope;
    ASSERT_TRUE(waitUntil([&] { return !(scope = findByName("^Scope(: Axis: .*)?$")).empty(); }, WaitMs))
        << windowNames();
    f1In(scope);
    EXPECT_TRUE(waitUntil([&] { return topAtProbe() == help; }, WaitMs)) << "F1 in the scope; " << windowNames();
    EXPECT_TRUE(waitUntil([&] { return helpPageDrawn(screenshot(help, "realx_help_over_scope")); }, WaitMs));

    // The main and boot DSP program loader (Ctrl+B).
    xdotool({"windowfocus", "--sync", main});
    ASSERT_EQ(xdotool({"key", "ctrl+b"}).first, 0);
    std::string loader;
    ASSERT_TRUE(waitUntil([&] { return !(loader = findByName("^BDP/MDP$")).empty(); }, StartMs)) << windowNames();
    f1In(loader);
    EXPECT_TRUE(waitUntil([&] { return topAtProbe() == help; }, WaitMs)) << "F1 in the loader; " << windowNames();
    EXPECT_TRUE(waitUntil([&] { return helpPageDrawn(screenshot(help, "realx_help_over_loader")); }, WaitMs));
    // Still the one view, on the same page, and no error box came up.
    EXPECT_EQ(findByName(helpTitle), help);
    EXPECT_TRUE(findByName("^Fail to").empty()) << windowNames();

    ASSERT_TRUE(plat::postThreadMessage(kestraPid, ThreadMsgClose, 0, 0));
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return ::waitpid(kestraPid, &status, WNOHANG) == kestraPid; }, WaitMs));
    kestraPid = -1;
}
