// The firmware windows of KESTRA on a real X server against simctl on a
// pseudo terminal, opened as a user opens them: Ctrl+B the main and boot DSP
// program loader, Ctrl+U the controller-program window, "Verify system..."
// of the File menu the system configuration window, which reads every
// slave's names and draws them beside the system file, and "Verify
// database..." the firmware verification window with its slave tree and
// comparison pane.
#include "realx_fixture.h"

using namespace realx;

namespace {

// Pixels of the image that are not `colour`.
int bootInk(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

} // namespace

TEST_F(KestraRealX, LoaderAndSystemConfigurationWindows) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;
    const std::string dir = tmp.file("boot");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    SimctlProcess sim({"--db", db, "--absent-error", "103"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    // The first visible window of the program whose name matches `pattern`
    // (waiting for it up to the start bound; empty when none comes).
    const auto bootWindow = [this](KestraRealX&, pid_t pid, const std::string& pattern, long ms = StartMs) {
        std::string found;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(pid), "--name", pattern})
                                          .second);
                in >> found;
                return !found.empty();
            },
            ms);
        return found;
    };
    const std::string main = bootWindow(*this, kestraPid, mainWindowPattern());
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == 1; }, StartMs)) << windowNames();

    // Ctrl+B on the main window: "BDP/MDP".
    xdotool({"windowfocus", main});
    ASSERT_EQ(xdotool({"key", "--window", main, "ctrl+b"}).first, 0);
    const std::string mbdp = bootWindow(*this, kestraPid, "^BDP/MDP$");
    ASSERT_FALSE(mbdp.empty()) << windowNames() << readText(dir + "/kestra.out");
    // Its mode line follows the slave: "Normal mode" drawn in the window.
    EXPECT_TRUE(waitUntil(
        [&] { return bootInk(screenshot(mbdp, "realx_boot_mbdp"), qRgb(0xE4, 0xE6, 0xEA)) > 2000; }, WaitMs));

    // Ctrl+U: the controller-program window "KSL".
    xdotool({"windowfocus", main});
    ASSERT_EQ(xdotool({"key", "--window", main, "ctrl+u"}).first, 0);
    const std::string ksl = bootWindow(*this, kestraPid, "^KSL$", WaitMs);
    if (ksl.empty()) screenshot("root", "realx_boot_no_ksl");
    ASSERT_FALSE(ksl.empty()) << windowNames() << readText(dir + "/kestra.out");
    screenshot(ksl, "realx_boot_ksl");
    // Their Close buttons (right column, fourth row) close them.
    for (const auto& entry : {std::pair<std::string, std::string>{ksl, "^KSL$"}, {mbdp, "^BDP/MDP$"}}) {
        const std::string pattern = entry.second;
        ASSERT_EQ(xdotool({"mousemove", "--window", entry.first, "395", "106", "click", "1"}).first, 0);
        EXPECT_TRUE(waitUntil([&] { return bootWindow(*this, kestraPid, pattern, 0).empty(); }, WaitMs))
            << windowNames();
    }

    // "File", Down three times: "Verify system...".
    xdotool({"windowfocus", main});
    const size_t shown = kestraWindows().size();
    ASSERT_EQ(xdotool({"mousemove", "--window", main, std::to_string(l.fileMenu.x),
                       std::to_string(l.fileMenu.y), "click", "1"})
                  .first,
              0);
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs));
    ASSERT_EQ(xdotool({"key", "--delay", "80", "Down", "Down", "Down", "Return"}).first, 0);
    const std::string conf = bootWindow(*this, kestraPid, "\\) system configuration$");
    ASSERT_FALSE(conf.empty()) << windowNames() << readText(dir + "/kestra.out");
    // The scan draws the demo's slaves in blue (names equal) or red.
    const QRgb blue = qRgb(0, 0, 155), red = qRgb(255, 0, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(conf, "realx_boot_system_configuration");
            int coloured = 0;
            for (int y = 90; y < std::min(shot.height(), 140); ++y)
                for (int x = 370; x < shot.width(); ++x) {
                    const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
                    coloured += p == (blue & 0xFFFFFF) || p == (red & 0xFFFFFF) ? 1 : 0;
                }
            return coloured > 20;
        },
        WaitMs))
        << readText(dir + "/kestra.out");

    // "File", Down twice: "Verify database...": the verification runs and
    // shows its result window; the pane draws the first slave's kinds; its
    // "Close" closes it.
    xdotool({"windowfocus", main});
    const size_t before = kestraWindows().size();
    ASSERT_EQ(xdotool({"mousemove", "--window", main, std::to_string(l.fileMenu.x),
                       std::to_string(l.fileMenu.y), "click", "1"})
                  .first,
              0);
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() > before; }, WaitMs));
    ASSERT_EQ(xdotool({"key", "--delay", "80", "Down", "Down", "Return"}).first, 0);
    const std::string firm = bootWindow(*this, kestraPid, "\\) verify database with firmware's$");
    ASSERT_FALSE(firm.empty()) << windowNames() << readText(dir + "/kestra.out");
    // The pane (right of the 140-pixel tree) draws the first slave's
    // record: the demo's slaves run the images of their database, so it
    // draws each kind's attributes beside its files'.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(firm, "realx_boot_verify_database");
            const QImage pane = shot.copy(145, 60, std::max(0, shot.width() - 145), 300);
            return bootInk(pane, qRgb(235, 235, 235)) > 150;
        },
        WaitMs))
        << readText(dir + "/kestra.out");
    ASSERT_EQ(xdotool({"mousemove", "--window", firm, "195", "16", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return bootWindow(*this, kestraPid, "\\) verify database with firmware's$", 0).empty(); },
        WaitMs))
        << windowNames();
}
