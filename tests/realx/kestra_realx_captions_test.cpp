// The demo's windows whose captions a user found cut, on a real X server:
// the main window, "Statistics..." of the Com menu, "States window..." of the
// View menu, "Frequency analyzer junior..." of the Tools menu and the program
// loader of Ctrl+B, opened as a user opens them against simctl seeded as the
// demo seeds it. Their pictures are kept (test-output/realx/
// realx_captions_*.png) for a look at every caption and row.
#include "realx_fixture.h"

using namespace realx;

namespace {

// A window of the main menu: from "File", `rights` menus to the right and
// `downs` items down from the first.
struct CaptionsMenuWindow {
    const char* shot;
    int rights;
    int downs;
    const char* pattern; // its title
};
constexpr CaptionsMenuWindow CaptionsMenuWindows[] = {
    {"statistics", 1, 2, " Statistics$"},
    {"states", 4, 8, "States"},
    {"analyser", 3, 3, "^Freq analyzer junior"},
};

// A picture with more than one colour in it.
bool captionsDrawn(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0)) return true;
    return false;
}

} // namespace

class CaptionsRealX : public KestraRealX {
  protected:
    // The window's picture once it has drawn: not of one colour, and the
    // same twice in a row (its first values are in).
    QImage settledShot(const std::string& window, const std::string& name) {
        QImage shot;
        waitUntil(
            [&] {
                const QImage before = shot;
                shot = screenshot(window, "realx_captions_" + name);
                return captionsDrawn(shot) && shot == before;
            },
            WaitMs);
        EXPECT_TRUE(captionsDrawn(shot)) << name << " shows nothing";
        return shot;
    }
};

TEST_F(CaptionsRealX, DemoWindowsShowTheirCaptionsWhole) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const std::string dir = tmp.file("captions");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    SimctlProcess sim({"--db", db, "--set", "0:Xvel_max=1500.0", "--set", "0:Vbus=48.0", "--set",
                       "0:Xtemperature=36.5", "--set", "0:Xen=1", "--set", "0:Xcntperunit=1000.0"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string main = waitForMainWindow();
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");
    settledShot(main, "main");

    for (const CaptionsMenuWindow& c : CaptionsMenuWindows) {
        SCOPED_TRACE(c.shot);
        const size_t shown = kestraWindows().size();
        ASSERT_EQ(xdotool({"mousemove", "--window", main, std::to_string(layout->fileMenu.x),
                           std::to_string(layout->fileMenu.y), "click", "1"})
                      .first,
                  0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs)) << windowNames();
        std::vector<std::string> keys{"key"};
        keys.insert(keys.end(), static_cast<size_t>(c.rights), "Right");
        keys.insert(keys.end(), static_cast<size_t>(c.downs), "Down");
        keys.push_back("Return");
        ASSERT_EQ(xdotool(keys).first, 0);
        std::string window;
        ASSERT_TRUE(waitUntil([&] { return !(window = newestWindowNamed(c.pattern)).empty(); }, StartMs))
            << windowNames();
        settledShot(window, c.shot);
    }

    xdotool({"windowfocus", main});
    ASSERT_EQ(xdotool({"key", "--window", main, "ctrl+b"}).first, 0);
    std::string loader;
    ASSERT_TRUE(waitUntil([&] { return !(loader = newestWindowNamed("^BDP/MDP$")).empty(); }, StartMs))
        << windowNames();
    settledShot(loader, "mdp_loader");
}
