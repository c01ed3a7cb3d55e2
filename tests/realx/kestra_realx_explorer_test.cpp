// The network explorer on a real X server, opened from the main window's
// tool bar as a user opens it. The program runs in a network namespace of
// its own whose adapter reaches a second namespace with two simulated
// devices (a controller and a device server); a third namespace with a
// controller hangs on another adapter of the program's namespace and must
// not be found. Needs root for the namespaces; skipped otherwise.
#include "realx_fixture.h"

#include <QAction>
#include <QToolBar>
#include <QWidget>

#include <arpa/inet.h>

#include <algorithm>

#include "comm/net_explorer_core.h"
#include "comm/ui/net_explorer.h"

using namespace realx;

namespace {

constexpr const char* explorerIpTool = "/usr/sbin/ip";

bool explorerIp(const std::string& line) {
    std::vector<std::string> argv{explorerIpTool};
    std::istringstream in(line);
    for (std::string w; in >> w;)
        argv.push_back(w);
    return runTool(argv, environmentWith({})).first == 0;
}

// Three namespaces: "a" (the program: 10.79.0.1 towards "b", 10.80.0.1
// towards "c"), "b" (10.79.0.2, 10.79.0.3), "c" (10.80.0.2). Deleted with it.
struct ExplorerNamespaces {
    explicit ExplorerNamespaces(const std::string& tag)
        : a("kxa" + tag), b("kxb" + tag), c("kxc" + tag), ab("xa" + tag), ba("xb" + tag), ac("xc" + tag),
          ca("xd" + tag) {
        ok = explorerIp("netns add " + a) && explorerIp("netns add " + b) && explorerIp("netns add " + c);
        for (const auto& n : {a, b, c})
            ok = ok && explorerIp("-n " + n + " link set lo up");
        ok = ok &&
             explorerIp("link add " + ab + " netns " + a + " type veth peer name " + ba + " netns " + b) &&
             explorerIp("link add " + ac + " netns " + a + " type veth peer name " + ca + " netns " + c) &&
             explorerIp("-n " + a + " addr add 10.79.0.1/24 dev " + ab) &&
             explorerIp("-n " + b + " addr add 10.79.0.2/24 dev " + ba) &&
             explorerIp("-n " + b + " addr add 10.79.0.3/24 dev " + ba) &&
             explorerIp("-n " + a + " addr add 10.80.0.1/24 dev " + ac) &&
             explorerIp("-n " + c + " addr add 10.80.0.2/24 dev " + ca) &&
             explorerIp("-n " + a + " link set " + ab + " up") &&
             explorerIp("-n " + b + " link set " + ba + " up") &&
             explorerIp("-n " + a + " link set " + ac + " up") &&
             explorerIp("-n " + c + " link set " + ca + " up");
    }
    ~ExplorerNamespaces() {
        for (const auto& n : {a, b, c})
            explorerIp("netns del " + n);
    }
    std::string a, b, c, ab, ba, ac, ca;
    bool ok = false;
};

// A program in namespace `ns`, its output to `log`; ended with the object.
// With `control` its standard input is a pipe that control() writes lines to.
struct ExplorerNsProcess {
    ExplorerNsProcess(const std::string& ns, std::vector<std::string> argv, const std::string& log,
                      bool control = false) {
        argv.insert(argv.begin(), {explorerIpTool, "netns", "exec", ns});
        int in[2] = {-1, -1};
        if (control && ::pipe2(in, O_CLOEXEC) != 0) in[0] = in[1] = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        auto args = pointers(argv);
        auto env = environmentWith({"KESTRA_LOG=info"});
        auto envp = pointers(env);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (in[0] >= 0) ::close(in[0]);
        toControl = in[1];
    }
    ~ExplorerNsProcess() {
        if (toControl >= 0) ::close(toControl);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool control(const std::string& line) const {
        const std::string l = line + "\n";
        return toControl >= 0 && ::write(toControl, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    pid_t pid = -1;
    int toControl = -1;
};

// How often `part` occurs in `text`.
int explorerCount(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The leftmost column that holds `colour` (-1 when none).
int explorerLeftmost(const QImage& image, QRgb colour) {
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return x;
    return -1;
}

// Where the main window's tool-bar button of `command` is (its centre, in
// top-level window coordinates), from the same program run here offscreen.
std::optional<plat::Point> explorerToolButton(const std::string& dir, int command) {
    plat::ScriptedPrompt prompt;
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    writeSettings(dir, db, "/dev/null");
    plat::setScreenRects(std::vector<plat::Rect>{XvfbScreen});
    std::optional<plat::Point> out;
    myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
    if (!app.InitInstance()) return out;
    mywindow* w = app.mainFrame();
    QWidget* inner = w != nullptr ? w->plat::Window::widget() : nullptr;
    QToolBar* bar = inner != nullptr ? inner->window()->findChild<QToolBar*>() : nullptr;
    if (bar == nullptr) return out;
    for (QAction* a : bar->actions()) {
        QWidget* b = a->data().toInt() == command ? bar->widgetForAction(a) : nullptr;
        if (b == nullptr) continue;
        const QPoint c = b->mapTo(inner->window(), b->rect().center());
        out = plat::Point{c.x(), c.y()};
    }
    return out;
}

// The centre of the pixels of `colour` in the image (-1 when none).
QPoint explorerFind(const QImage& image, QRgb colour) {
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                sx += x;
                sy += y;
                ++n;
            }
    return n == 0 ? QPoint(-1, -1) : QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

QRgb explorerRgb(plat::Colorref c) {
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Whether the picture holds a row of `back` with pixels of `text` inside it
// (white letters on the red "No Response!" row).
bool explorerTextOnRow(const QImage& image, QRgb text, QRgb back) {
    int left = image.width(), right = -1, top = image.height(), bottom = -1, rowPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (back & 0xFFFFFF)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++rowPixels;
            }
    int textPixels = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            textPixels += (image.pixel(x, y) & 0xFFFFFF) == (text & 0xFFFFFF) ? 1 : 0;
    return rowPixels > 100 && textPixels > 5;
}

std::string
explorerWindowNamed(KestraRealX& t,
                    const std::function<std::pair<int, std::string>(std::vector<std::string>)>& xdo,
                    pid_t pid, const std::string& pattern, int ms) {
    std::string found;
    waitUntil(
        [&] {
            std::istringstream in(
                xdo({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern})
                    .second);
            in >> found;
            return !found.empty();
        },
        ms);
    (void)t;
    return found;
}

} // namespace

TEST_F(KestraRealX, NetworkExplorerFindsTheDevicesBehindItsAdapter) {
    if (::geteuid() != 0 || !std::filesystem::exists(explorerIpTool)) GTEST_SKIP() << "needs root and ip";
    const std::optional<plat::Point> button = explorerToolButton(tmp.file("measure"), 40090);
    ASSERT_TRUE(button.has_value());

    ExplorerNamespaces ns(std::to_string(::getpid() % 100000));
    ASSERT_TRUE(ns.ok) << "the namespaces could not be made";
    const std::string dir = tmp.file("explorer");
    std::filesystem::create_directories(dir);
    // The demo's servo has the boot program's "stopcnt" (at 0x2f00), which
    // "Boot holding" sets.
    const std::string db = copyDemoDb(dir, {});
    ExplorerNsProcess devices(ns.b,
                              {KESTRA_SIMCTL_PROGRAM, "--db", db, "--pty", "--control", "--device",
                               "10.79.0.2,broadcast,ports=2,base=4001", "--device",
                               "10.79.0.3,server,broadcast,name=ser1,fault=silence"},
                              dir + "/devices.out", true);
    ExplorerNsProcess other(
        ns.c, {KESTRA_SIMCTL_PROGRAM, "--db", db, "--pty", "--device", "10.80.0.2,broadcast,name=far1"},
        dir + "/other.out");
    // The controller link of the program: simctl on a pseudo terminal in its namespace.
    ExplorerNsProcess link(ns.a, {KESTRA_SIMCTL_PROGRAM, "--db", db, "--pty"}, dir + "/link.out");
    std::string pty;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The path is simctl's first line on standard output; its log
            // lines (standard error) share the file.
            std::istringstream in(readText(dir + "/link.out"));
            while (std::getline(in, pty))
                if (pty.rfind("/dev/", 0) == 0) return true;
            return false;
        },
        StartMs))
        << readText(dir + "/link.out");
    writeSettings(dir, db, pty);
    // The adapter chosen last time: the one towards the devices.
    ExplorerSettings s;
    s.adapterNet = inet_addr("10.79.0.1");
    const auto bytes = encodeExplorerSettings(s);
    writeText(dir + "/" + ExplorerSettingsFileName, std::string(bytes.begin(), bytes.end()));

    const char* other_program = std::getenv("KESTRA_REALX_PROGRAM");
    startOnDisplay({explorerIpTool, "netns", "exec", ns.a,
                    other_program != nullptr && other_program[0] != 0 ? other_program : KESTRA_PROGRAM, "0",
                    starsForBlanks(db), "system.xnr"},
                   dir, dir + "/kestra.out", {"KESTRA_LOG=info"});
    ASSERT_GT(kestraPid, 0);
    const auto xdo = [this](std::vector<std::string> args) { return xdotool(std::move(args)); };
    const std::string main = explorerWindowNamed(*this, xdo, kestraPid, mainWindowPattern(), StartMs);
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");

    // The tool bar's "Network explorer" button.
    std::string explorer;
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", main, std::to_string(button->x), std::to_string(button->y),
                     "click", "1"});
            explorer = explorerWindowNamed(*this, xdo, kestraPid, "QUORVEX Network Explorer 0.35$", WaitMs);
            return !explorer.empty();
        },
        StartMs))
        << readText(dir + "/kestra.out");

    // Both devices behind the adapter answer the search; the one behind the
    // other adapter does not.
    const auto out = [&] { return readText(dir + "/kestra.out"); };
    EXPECT_TRUE(waitUntil(
        [&] { return out().find("device 10.79.0.2 found: 10.79.0.2 KSTR-MAIN-1.0") != std::string::npos; },
        StartMs))
        << out();
    // The tree lists the devices in the order their answers came: the device
    // server starts silent and speaks once the controller is listed, so the
    // controller is the first row.
    ASSERT_TRUE(devices.control("device 10.79.0.3,fault=none"));
    EXPECT_TRUE(waitUntil(
        [&] { return out().find("device 10.79.0.3 found: 10.79.0.3 Lantronix") != std::string::npos; },
        StartMs))
        << out();
    EXPECT_EQ(out().find("10.80.0.2"), std::string::npos) << out();

    // The root's adapter list in its colour; then Down in the tree picks the
    // first device: its details come in theirs, and the new-IP button is
    // offered (its face shows in its own colour only while enabled).
    // In front of the main window, which may have come up over it.
    const auto raise = [&](const std::string& w) { xdotool({"windowraise", w}); };
    // The tree's keys: the explorer is given them first. The focus its click
    // gave it is not sure to be there still (an Up here went astray under load).
    const auto keys = [&](std::vector<std::string> names) {
        xdotool({"windowfocus", "--sync", explorer});
        names.insert(names.begin(), "key");
        return xdotool(std::move(names)).first;
    };
    raise(explorer);
    QImage shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = screenshot(explorer, "realx_explorer_adapters");
            return explorerFind(shot, explorerRgb(plat::rgb(200, 231, 255))).x() >= 0;
        },
        WaitMs));
    EXPECT_LT(explorerFind(shot, explorerRgb(ExplorerNewIpFace)).x(), 0);
    raise(explorer);
    ASSERT_EQ(xdotool({"mousemove", "--window", explorer, "60", "60", "click", "1"}).first, 0);
    ASSERT_EQ(keys({"Home", "Down"}), 0);
    QPoint newIp(-1, -1);
    ASSERT_TRUE(waitUntil(
        [&] {
            raise(explorer);
            shot = screenshot(explorer, "realx_explorer_device");
            newIp = explorerFind(shot, explorerRgb(ExplorerNewIpFace));
            return newIp.x() >= 0 && explorerFind(shot, explorerRgb(plat::rgb(245, 255, 190))).x() >= 0;
        },
        WaitMs))
        << out();

    // Its port: Down again, the port-status request goes at once, and again
    // with every refresh while the port stays selected.
    const auto devicesOut = [&] { return readText(dir + "/devices.out"); };
    const std::string portAsked = "device 10.79.0.2: port status of port 0";
    const int askedBefore = explorerCount(devicesOut(), portAsked);
    ASSERT_EQ(keys({"Down"}), 0);
    screenshot(explorer, "realx_explorer_port");
    EXPECT_TRUE(waitUntil([&] { return explorerCount(devicesOut(), portAsked) > askedBefore; }, StartMs))
        << devicesOut();
    const int asked = explorerCount(devicesOut(), portAsked);
    EXPECT_TRUE(waitUntil([&] { return explorerCount(devicesOut(), portAsked) >= asked + 2; }, StartMs))
        << devicesOut();

    // The device stops answering the port-status requests (it still answers
    // the search): two silent refreshes later the details show the red "No
    // Response!" row; answered again, the row goes.
    ASSERT_TRUE(devices.control("device 10.79.0.2,fault=portsilence"));
    const auto noResponse = [&](const std::string& name) {
        raise(explorer);
        return explorerTextOnRow(screenshot(explorer, name), explorerRgb(ExplorerNoResponseText),
                                 explorerRgb(ExplorerNoResponseBack));
    };
    EXPECT_TRUE(waitUntil([&] { return noResponse("realx_explorer_no_response"); }, StartMs)) << out();
    ASSERT_TRUE(devices.control("device 10.79.0.2,fault=none"));
    EXPECT_TRUE(waitUntil([&] { return !noResponse("realx_explorer_port_again"); }, StartMs)) << out();

    // The new-IP dialog from the tool bar; Cancel closes it.
    ASSERT_EQ(keys({"Up"}), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            raise(explorer);
            shot = screenshot(explorer, "realx_explorer_device");
            newIp = explorerFind(shot, explorerRgb(ExplorerNewIpFace));
            return newIp.x() >= 0;
        },
        WaitMs));
    raise(explorer);
    ASSERT_EQ(xdotool({"mousemove", "--window", explorer, std::to_string(newIp.x()),
                       std::to_string(newIp.y()), "click", "1"})
                  .first,
              0);
    const std::string dialog = explorerWindowNamed(*this, xdo, kestraPid, "^Set temporary new IP$", WaitMs);
    ASSERT_FALSE(dialog.empty()) << out();
    raise(dialog);
    screenshot(dialog, "realx_explorer_new_ip");
    // The tree's images: the controller's body and its free ports.
    EXPECT_GE(explorerFind(shot, explorerRgb(ExplorerControllerFace)).x(), 0);
    EXPECT_GE(explorerFind(shot, explorerRgb(ExplorerFreePortFace)).x(), 0);
    raise(dialog);
    // Apply: the request reaches the device, named by its address.
    ASSERT_EQ(xdotool({"mousemove", "--window", dialog, "60", "92", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return explorerWindowNamed(*this, xdo, kestraPid, "^Set temporary new IP$", 0).empty(); },
        WaitMs));
    EXPECT_TRUE(waitUntil(
        [&] {
            return devicesOut().find("device 10.79.0.2: new IP 10.79.0.2, base port 4001") !=
                   std::string::npos;
        },
        StartMs))
        << devicesOut();
    // The device left the tree with the request and answers again as new.
    const std::string found = "device 10.79.0.2 found: ";
    EXPECT_TRUE(waitUntil([&] { return explorerCount(out(), found) >= 2; }, StartMs)) << out();

    // A port held by a peer elsewhere: its image turns to the held one.
    ASSERT_TRUE(devices.control("device 10.79.0.2,peer=1:10.79.0.3:5555"));
    EXPECT_TRUE(waitUntil(
        [&] {
            raise(explorer);
            return explorerFind(screenshot(explorer, "realx_explorer_peer"),
                                explorerRgb(ExplorerPeerPortFace))
                       .x() >= 0;
        },
        StartMs))
        << out();

    // In boot mode without "Boot holding": the tree shows it, nothing holds it.
    ASSERT_TRUE(devices.control("device 10.79.0.2,boot=1"));
    const std::string inBoot = "device 10.79.0.2 changed: 10.79.0.2 KSTR-MAIN-1.0 (BOOT)";
    EXPECT_TRUE(waitUntil([&] { return out().find(inBoot) != std::string::npos; }, StartMs)) << out();
    EXPECT_TRUE(waitUntil(
        [&] {
            raise(explorer);
            return explorerFind(screenshot(explorer, "realx_explorer_boot"), explorerRgb(ExplorerBootFace))
                       .x() >= 0;
        },
        WaitMs));
    // With "Boot holding" checked, the device's next boot start gets "stopcnt" = 1.
    const std::string normal = "device 10.79.0.2 changed: 10.79.0.2 KSTR-MAIN-1.0\n";
    const int normalBefore = explorerCount(out(), normal);
    ASSERT_TRUE(devices.control("device 10.79.0.2,boot=0"));
    EXPECT_TRUE(waitUntil([&] { return explorerCount(out(), normal) > normalBefore; }, StartMs)) << out();
    EXPECT_EQ(devicesOut().find("set variable"), std::string::npos) << devicesOut();
    raise(explorer);
    shot = screenshot(explorer, "realx_explorer_holding");
    const QPoint holding = explorerFind(shot, explorerRgb(ExplorerBootHoldingFace));
    ASSERT_GE(holding.x(), 0);
    ASSERT_EQ(xdotool({"mousemove", "--window", explorer, std::to_string(holding.x()),
                       std::to_string(holding.y()), "click", "1"})
                  .first,
              0);
    ASSERT_TRUE(devices.control("device 10.79.0.2,boot=1"));
    EXPECT_TRUE(waitUntil(
        [&] { return devicesOut().find("set variable 0x00002f00 of slave 0 to 1") != std::string::npos; },
        StartMs))
        << devicesOut();
    EXPECT_EQ(explorerCount(devicesOut(), "set variable"), 1) << devicesOut();

    // A device that falls silent leaves the tree and comes back as new.
    const int leftBefore = explorerCount(out(), "left the tree");
    const int foundBefore = explorerCount(out(), found);
    ASSERT_TRUE(devices.control("device 10.79.0.2,boot=0,fault=silence"));
    EXPECT_TRUE(waitUntil([&] { return explorerCount(out(), "left the tree") > leftBefore; }, StartMs))
        << out();
    ASSERT_TRUE(devices.control("device 10.79.0.2,fault=none"));
    EXPECT_TRUE(waitUntil([&] { return explorerCount(out(), found) > foundBefore; }, StartMs)) << out();

    // The bar between the tree and the details (right of the tree's 330
    // pixels) follows the mouse.
    const auto detailsLeft = [&](const QImage& image) {
        const int adapters = explorerLeftmost(image, explorerRgb(plat::rgb(200, 231, 255)));
        return adapters >= 0 ? adapters : explorerLeftmost(image, explorerRgb(plat::rgb(245, 255, 190)));
    };
    raise(explorer);
    const int before = detailsLeft(screenshot(explorer, "realx_explorer_before_split"));
    ASSERT_GT(before, 330);
    raise(explorer);
    ASSERT_EQ(xdotool({"mousemove", "--window", explorer, "331", "120", "mousedown", "1", "mousemove",
                       "--window", explorer, "391", "120", "mouseup", "1"})
                  .first,
              0);
    EXPECT_TRUE(waitUntil(
        [&] {
            raise(explorer);
            return detailsLeft(screenshot(explorer, "realx_explorer_split")) >= before + 40;
        },
        WaitMs));
}
