// The driver's link windows on a real X server, opened as a user opens them:
// the statistics and ports-details windows from the main window's "Com" menu
// (against simctl on a pseudo terminal), the EtherCAT master's terminal of
// a program started in EtherCAT mode (no adapter chosen: the master stays
// offline with its terminal), the USB link's window of a program started in
// USB mode (libusb, no adapter on this machine), and the EtherCAT adapter
// window in its probe program, which lists the veth ends of its own network
// namespace when run as root.
#include "realx_fixture.h"

#include "comm/com_setup_record.h"
#include "comm/ui/etc_win.h"
#include "comm/ui/traffic_window.h"
#include "comm/ui/usb_window.h"

using namespace realx;

namespace {

// The first visible window of the program whose name matches `pattern`.
std::string linksWindow(KestraRealX& t,
                        const std::function<std::pair<int, std::string>(std::vector<std::string>)>& xdo,
                        pid_t pid, const std::string& pattern) {
    std::string found;
    waitUntil(
        [&] {
            std::istringstream in(
                xdo({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern})
                    .second);
            in >> found;
            return !found.empty();
        },
        StartMs);
    (void)t;
    return found;
}

// Pixels of `colour` in the rectangle of the image.
int linksCount(const QImage& image, const plat::Rect& r, QRgb colour) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, image.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, image.width()); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

QRgb linksRgb(plat::Colorref c) {
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void linksSetMode(const std::string& dir, int32_t mode) {
    ComSetupRecord r;
    ASSERT_GT(loadComSetup(dir + "/com.sav", r), 0);
    r.mode = mode;
    ASSERT_EQ(saveComSetup(dir + "/com.sav", r), 0);
}

} // namespace

TEST_F(KestraRealX, StatisticsAndPortsDetailsFromTheComMenu) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;
    const std::string dir = tmp.file("links");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    SimctlProcess sim({"--db", db, "--set", "0:Xvel_max=1500.0"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const auto xdo = [this](std::vector<std::string> args) { return xdotool(std::move(args)); };
    const std::string main = linksWindow(*this, xdo, kestraPid, mainWindowPattern());
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");
    const auto fieldShows = [&](const std::string& text) {
        return glyphMask(screenshot(main, "realx_links_main"), l, l.clientOrigin) == l.glyphs.at(text);
    };
    // Traffic flows once the page shows the polled value.
    ASSERT_TRUE(waitUntil([&] { return fieldShows("1500.00"); }, StartMs)) << readText(dir + "/kestra.out");

    // "File", then Right to "Com" (its first item active): two down is "Statistics...".
    const auto openCom = [&] {
        const size_t shown = kestraWindows().size();
        ASSERT_EQ(xdotool({"mousemove", "--window", main, std::to_string(l.fileMenu.x),
                           std::to_string(l.fileMenu.y), "click", "1"})
                      .first,
                  0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs));
        ASSERT_EQ(xdotool({"key", "Right"}).first, 0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs));
    };
    openCom();
    screenshot("root", "realx_links_com_menu");
    ASSERT_EQ(xdotool({"key", "Down", "Down", "Return"}).first, 0);
    const std::string stats = linksWindow(*this, xdo, kestraPid, "\\) Statistics$");
    ASSERT_FALSE(stats.empty()) << readText(dir + "/kestra.out");
    // The byte totals grow past one digit: the sent total is drawn wider
    // than a single "0" (olive, row "Tx total").
    const QRgb olive = linksRgb(TrafficTotalOlive);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(stats, "realx_statistics");
            return linksCount(shot, {TrafficValueX + 9, 375, TrafficClientWidth, 387}, olive) > 0;
        },
        WaitMs));
    // "Reset" (at 4,463-80,489) zeroes the counters and totals.
    ASSERT_EQ(xdotool({"mousemove", "--window", stats, "40", "476", "click", "1"}).first, 0);
    const QRgb blue = linksRgb(TrafficCounterBlue);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(stats, "realx_statistics_reset");
            return linksCount(shot, {TrafficValueX, 27, TrafficValueX + 9, 27 + 14 * 20}, blue) > 0;
        },
        WaitMs));

    // "&Ports details..." by its letter: the window with its "Slave:" list.
    openCom();
    ASSERT_EQ(xdotool({"key", "p"}).first, 0);
    const std::string ports = linksWindow(*this, xdo, kestraPid, "\\) Ports details$");
    ASSERT_FALSE(ports.empty()) << readText(dir + "/kestra.out");
    const size_t before = kestraWindows().size();
    // A click inside the "Slave:" field drops its list down.
    ASSERT_EQ(xdotool({"mousemove", "--window", ports, "100", "13", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return kestraWindows().size() > before; }, WaitMs));
    screenshot(ports, "realx_ports_details");
}

TEST_F(KestraRealX, EtherCatTerminalAndUsbWindowOfTheLinkModes) {
    const std::string dir = tmp.file("modes");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    writeSettings(dir, db, "/dev/null");
    const auto xdo = [this](std::vector<std::string> args) { return xdotool(std::move(args)); };
    const auto start = [&] {
        startOnDisplay({KESTRA_PROGRAM, "0", starsForBlanks(db), "system.xnr"}, dir, dir + "/kestra.out",
                       {"XDG_RUNTIME_DIR=" + dir});
        ASSERT_GT(kestraPid, 0);
    };
    const auto stop = [&] {
        ::kill(kestraPid, SIGKILL);
        ::waitpid(kestraPid, nullptr, 0);
        kestraPid = -1;
    };

    // EtherCAT without an adapter: the master's terminal shows why it is offline.
    linksSetMode(dir, ModeEtherCat);
    start();
    // Made before the main window, it lies under it once that shows: the
    // main window comes, then the terminal is brought to the top.
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() >= 2; }, StartMs))
        << readText(dir + "/kestra.out");
    const std::string etc = linksWindow(*this, xdo, kestraPid, "^Etercat ver 1.155$");
    ASSERT_FALSE(etc.empty()) << readText(dir + "/kestra.out");
    const QRgb back = linksRgb(EtcWinBackground);
    const auto ink = [&](const std::string& name) {
        xdotool({"windowraise", etc});
        const QImage shot = screenshot(etc, name);
        return shot.width() * shot.height() - linksCount(shot, {0, 0, shot.width(), shot.height()}, back);
    };
    // The master's red line: no adapter chosen.
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"windowraise", etc});
            // The terminal's own picture: in the root window's picture the
            // server leaves it black.
            const QImage shot = screenshot(etc, "realx_ethercat_start");
            return linksCount(shot, {0, 0, shot.width(), 80}, qRgb(255, 0, 0)) > 50;
        },
        WaitMs));
    const int first = ink("realx_ethercat_start");
    ASSERT_GT(first, 0);
    // "help" typed into it lists the commands. Without a window manager the
    // click's focus change can come after the first keys (they were lost and
    // only Return arrived): the window is given the keys first.
    ASSERT_EQ(xdotool({"mousemove", "--window", etc, "200", "200", "click", "1"}).first, 0);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", etc}).first, 0);
    ASSERT_EQ(xdotool({"type", "help"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    EXPECT_TRUE(waitUntil([&] { return ink("realx_ethercat_help") > first + 2000; }, WaitMs))
        << readText(dir + "/kestra.out");
    // F2 shows the clock panel: its grey line under the slave numbers.
    ASSERT_EQ(xdotool({"key", "F2"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"windowraise", etc});
            const QImage shot = screenshot(etc, "realx_ethercat_panel");
            return linksCount(shot, {100, 0, 400, 80}, qRgb(100, 100, 100)) > 100;
        },
        WaitMs));
    stop();

    // USB: the link's window reports what it found.
    linksSetMode(dir, ModeUsb);
    start();
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() >= 2; }, StartMs))
        << readText(dir + "/kestra.out");
    const std::string usb = linksWindow(*this, xdo, kestraPid, "^USB ver 0.02$");
    ASSERT_FALSE(usb.empty()) << readText(dir + "/kestra.out");
    // Its red line: no adapter found (or, without USB at all, the library).
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"windowraise", usb});
            const QImage shot = screenshot(usb, "realx_usb_window");
            return linksCount(shot, {0, 0, shot.width(), 40}, qRgb(255, 0, 0)) > 50;
        },
        WaitMs));
    stop();
}

TEST_F(KestraRealX, EtherCatAdapterWindowRadioWritesTheChoice) {
    const std::string dir = tmp.file("adapters");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    startOnDisplay({KESTRA_ETC_SETUP_PROBE}, dir, out,
                   {"KESTRA_MACHINE_SETTINGS=" + dir + "/none.ini", "XNR_SAV=" + dir});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    // The adapter to click: a veth end when the probe has its namespace, else the first listed.
    std::string name;
    int x = -1, y = -1;
    {
        std::istringstream in(readText(out));
        for (std::string line; std::getline(in, line);) {
            char n[256];
            int rx = 0, ry = 0;
            if (std::sscanf(line.c_str(), "radio %255s %d %d", n, &rx, &ry) != 3) continue;
            if (name.empty() || std::string(n) == "kecat0") {
                name = n;
                x = rx;
                y = ry;
            }
        }
    }
    if (name.empty()) GTEST_SKIP() << "the capture library lists no adapter here: " << readText(out);
    if (::geteuid() == 0) {
        EXPECT_EQ(name, "kecat0") << readText(out);
    }
    ASSERT_EQ(
        xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}).first,
        0);
    EXPECT_TRUE(
        waitUntil([&] { return readText(out).find("chosen " + name + "|") != std::string::npos; }, WaitMs))
        << readText(out);
    screenshot(window, "realx_ethercat_adapters");
}
