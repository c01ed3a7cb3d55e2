// The plot viewer on a real X server (an Xvfb of its own), driven only through
// it: xdotool clicks the two cursors into the pane and types Ctrl+Z, and the
// window's picture shows the zoomed curve; F12 reaches the test as the
// viewer's caller; the FFT window, frequency mode,
// the X-Y and X-Y-Z displays and the statistics table, reached by keys and
// menus.
#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "grafvue/ui/plot_window.h"
#include "platform/sys/process.h"
#include "platform/sys/thread_messages.h"
#include "scope/core/rec_index.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tool_bar_cells.h"
#include "xwd_grab.h"

namespace {

std::string grafvueRealxLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// One plot of 1000 samples that steps from 0 to 1000 at sample 500.
void grafvueRealxWriteSet(const test::TempDir& dir) {
    RecHeader h;
    h.count = 1;
    h.samplesPerPlot = 1000;
    h.period = 0.001;
    std::vector<uint8_t> idx(RecHeaderBytes + RecPlotBytes);
    encodeRecHeader(h, idx.data());
    RecPlot p;
    p.dataFile = "step.dat";
    p.plotName = "step";
    p.colour = 0x020000C8; // red 200
    encodeRecPlot(p, idx.data() + RecHeaderBytes);
    std::vector<int16_t> d(1000);
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = k < 500 ? 0 : 1000;
    std::ofstream(dir.file("step.dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

bool grafvueRealxWait(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

// Outside the anonymous namespace: the test classes derive from it.
class GrafvueRealX : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfbState = tmp.file("xvfb");
        plat::runCaptured({KESTRA_XVFB_SCRIPT, "start", xvfbState}, nullptr, 150000);
        const std::string unavailable = grafvueRealxLine(xvfbState + "/unavailable");
        if (!unavailable.empty()) GTEST_SKIP() << "no X server: " << unavailable;
        display = grafvueRealxLine(xvfbState + "/display");
        ASSERT_FALSE(display.empty()) << "Xvfb reported no display";
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (!xvfbState.empty()) plat::runCaptured({KESTRA_XVFB_SCRIPT, "stop", xvfbState}, nullptr, 60000);
    }
    std::string tool(std::vector<std::string> args) {
        const plat::CapturedResult r = plat::runCaptured(args, nullptr, 60000);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1];
        return r.output;
    }
    // A window's width and height as the X server has them.
    std::pair<int, int> windowSize(const std::string& window) {
        std::istringstream geometry(tool({"xdotool", "getwindowgeometry", "--shell", window}));
        int width = 0, height = 0;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
        }
        return {width, height};
    }
    // The first column of the pane where the curve reaches its upper half.
    int stepColumn(const std::string& window, const plat::Rect& pane, const std::string& name) {
        const std::string path = tmp.file(name + ".png");
        const QImage image = realx::grabWindowTo(display, window, path);
        for (int x = pane.left; x < pane.right; ++x)
            for (int y = pane.top; y < (pane.top + pane.bottom) / 2; ++y)
                if (image.valid(x, y) && image.pixel(x, y) == qRgb(200, 0, 0)) return x - pane.left;
        return -1;
    }
    // The tool bar's 26 buttons (all shown in a window 900 pixels wide) show
    // drawn pictures, none a flat numbered tile. The bar lies under the menu
    // bar, whose colour ends at its bottom edge. Its strip is kept as
    // test-output/realx/pictures_grafvue_tool_bar.png.
    void expectDrawnToolBar(const std::string& window) {
        tool({"xdotool", "windowsize", window, "900", "480"});
        std::vector<realx::PictureCell> cells;
        EXPECT_TRUE(grafvueRealxWait([&] {
            const QImage shot = realx::grabWindow(display, window);
            int top = 0;
            while (top < shot.height() && shot.pixel(2, top) == shot.pixel(2, 0))
                ++top;
            const QImage bar = shot.copy(0, top + 1, shot.width(), PlotToolBarHeight - 6);
            std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR "/realx");
            bar.save(KESTRA_TEST_OUTPUT_DIR "/realx/pictures_grafvue_tool_bar.png", "PNG");
            cells = realx::toolBarCells(bar, 0, bar.height(), 16);
            return shot.width() == 900 && cells.size() == 26 && realx::flatCells(cells).empty();
        })) << cells.size()
            << " pictures; " << realx::flatCells(cells);
    }
    test::TempDir tmp;
    std::string xvfbState, display;
    int pid = -1;
};

TEST_F(GrafvueRealX, CursorsByMouseThenCtrlZZooms) {
    grafvueRealxWriteSet(tmp);
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", tmp.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", tmp.path().c_str());
    test::ScopedEnv disp("DISPLAY", display.c_str());
    test::ScopedEnv qpa("QT_QPA_PLATFORM", "xcb");
    // The test is the caller: the viewer forwards F12 to it.
    plat::ThreadMessageEndpoint own;
    ASSERT_TRUE(own.open());
    pid = plat::startProcess({GRAFVUE_PROGRAM, "*1", "Process_id=" + std::to_string(::getpid())},
                             tmp.path().c_str());
    ASSERT_GT(pid, 0);

    std::string window;
    ASSERT_TRUE(grafvueRealxWait([&] {
        std::istringstream in(
            plat::runCaptured({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, nullptr,
                              60000)
                .output);
        return static_cast<bool>(in >> window);
    }));
    expectDrawnToolBar(window);

    // The window's size gives the pane, as the program lays it out.
    const auto [width, height] = windowSize(window);
    const plat::Rect pane = plotPaneRect({0, 0, width, height}, 1, 0);
    const int w = pane.right - pane.left;
    ASSERT_GT(w, 100);

    // The whole record: the step in the middle.
    int step = -1;
    ASSERT_TRUE(grafvueRealxWait([&] { return (step = stepColumn(window, pane, "grafvue_whole")) > 0; }));
    EXPECT_NEAR(step, w / 2, 2);

    // Cursor 0 at a tenth of the pane, cursor 1 at six tenths, then Ctrl+Z.
    const int y = (pane.top + pane.bottom) / 2;
    const int x0 = pane.left + w / 10, x1 = pane.left + 6 * w / 10;
    tool({"xdotool", "mousemove", "--window", window, std::to_string(x0), std::to_string(y), "click", "1"});
    tool({"xdotool", "mousemove", "--window", window, std::to_string(x1), std::to_string(y), "click", "3"});
    tool({"xdotool", "key", "--window", window, "ctrl+z"});
    // The range is [a, b + 1) with a and b the cursors' samples: the step at 500 moves right.
    const int64_t a = 1000LL * (w / 10) / w, b = 1000LL * (6 * w / 10) / w;
    const int want = static_cast<int>((500 - a) * w / (b + 1 - a));
    EXPECT_TRUE(grafvueRealxWait([&] {
        return std::abs((step = stepColumn(window, pane, "grafvue_zoomed")) - want) <= 3;
    })) << "step at "
        << step << ", expected " << want;

    // The scroll bar under the status bar: ten clicks on its right arrow
    // move the range ten samples on, and the step ten samples to the left.
    // A release that reaches a loaded program later than the arrow's repeat
    // delay after its press makes the arrow repeat, as a held button does:
    // the range may then move on a few samples more, never by a page.
    tool({"xdotool", "mousemove", "--window", window, std::to_string(width - 6), std::to_string(height - 6),
          "click", "--repeat", "10", "--delay", "40", "1"});
    const auto stepAfter = [&](int samples) {
        return static_cast<int>((500 - a - samples) * w / (b + 1 - a));
    };
    EXPECT_TRUE(grafvueRealxWait([&] {
        step = stepColumn(window, pane, "grafvue_scrolled");
        return step <= stepAfter(10) + 3 && step >= stepAfter(40) - 3;
    })) << "step at "
        << step << ", expected " << stepAfter(10) << " (ten samples on)";

    // The window keeps its smallest size, 324 x 300.
    tool({"xdotool", "windowsize", window, "200", "150"});
    std::pair<int, int> small;
    EXPECT_TRUE(grafvueRealxWait([&] {
        small = windowSize(window);
        return small == std::pair<int, int>{PlotMinWidth, PlotMinHeight};
    })) << small.first
        << " x " << small.second;

    // F12 reaches the caller as its key-down, once per press.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        tool({"xdotool", "key", "--window", window, "F12"});
        plat::ThreadMessage m;
        ASSERT_EQ(own.receive(m, 60000), plat::WaitResult::Signalled);
        EXPECT_EQ(m.msg, 0x100u);
        EXPECT_EQ(m.wParam, 0x7B);
        EXPECT_EQ(m.lParam, 0x580001);
    }
}

namespace {

// Three plots of 1000 samples: 1000 sin (red), 1000 cos (green), a ramp (blue).
void grafvueRealxWriteCurves(const test::TempDir& dir) {
    RecHeader h;
    h.count = 3;
    h.samplesPerPlot = 1000;
    h.period = 0.001;
    std::vector<uint8_t> idx(RecHeaderBytes + 3 * RecPlotBytes);
    encodeRecHeader(h, idx.data());
    const uint32_t colours[3] = {0x020000C8, 0x0200C800, 0x02C80000};
    for (int i = 0; i < 3; ++i) {
        RecPlot p;
        p.dataFile = "c" + std::to_string(i) + ".dat";
        p.plotName = i == 0 ? "sin" : i == 1 ? "cos" : "ramp";
        p.colour = colours[i];
        encodeRecPlot(p, idx.data() + RecHeaderBytes + static_cast<size_t>(i) * RecPlotBytes);
        std::vector<int16_t> d(1000);
        for (size_t k = 0; k < d.size(); ++k) {
            const double t = 2 * 3.14159265358979323846 * static_cast<double>(k) / 1000;
            d[k] = static_cast<int16_t>(std::lround(i == 0   ? 1000 * std::sin(t)
                                                    : i == 1 ? 1000 * std::cos(t)
                                                             : k));
        }
        std::ofstream(dir.file(p.dataFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    }
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

// The bounding box of the pixels of one colour; count 0 when there are none.
struct GrafvueRealxBox {
    int count = 0, left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
};

GrafvueRealxBox grafvueRealxFind(const QImage& image, QRgb colour, int fromX = 0) {
    GrafvueRealxBox b;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) {
                ++b.count;
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

} // namespace

// The tools of the plot window as a user reaches them: the hover frame, the
// legend's pop-up and the rename dialog with the name in the plot's colour;
// Ctrl+F and "Run FFT" into frequency mode, Esc back; Ctrl+Y the X-Y circle; the Tools menu's
// "Statistics"; the View menu's "X-Y-Z" turned by its keys and by a held
// rotation button, and Esc; a legend row dragged onto a pane.
TEST_F(GrafvueRealX, FftXyStatisticsAndXyz) {
    grafvueRealxWriteCurves(tmp);
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", tmp.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", tmp.path().c_str());
    test::ScopedEnv disp("DISPLAY", display.c_str());
    test::ScopedEnv qpa("QT_QPA_PLATFORM", "xcb");
    pid = plat::startProcess({GRAFVUE_PROGRAM, "*2"}, tmp.path().c_str());
    ASSERT_GT(pid, 0);
    auto windowNamed = [&](const std::string& name) {
        std::istringstream in(plat::runCaptured({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                                 std::to_string(pid), "--name", name},
                                                nullptr, 60000)
                                  .output);
        std::string w;
        in >> w;
        return w;
    };
    std::string window;
    ASSERT_TRUE(grafvueRealxWait([&] { return !(window = windowNamed("Plot view")).empty(); }));
    // Keys go where the user clicked last: a click into the legend band
    // (below its controls) gives the plot window the keyboard.
    auto keys = [&](std::vector<std::string> k) {
        tool({"xdotool", "mousemove", "--window", window, "80", "440", "click", "1"});
        std::vector<std::string> args = {"xdotool", "key", "--window", window};
        args.insert(args.end(), k.begin(), k.end());
        tool(args);
    };
    // A menu of the bar: click its title, wait for its pop-up, then the keys.
    auto visibleWindows = [&] {
        std::istringstream in(
            plat::runCaptured({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid)},
                              nullptr, 60000)
                .output);
        int n = 0;
        for (std::string w; in >> w;)
            ++n;
        return n;
    };
    auto menu = [&](const char* x, std::vector<std::string> k) {
        const int before = visibleWindows();
        tool({"xdotool", "mousemove", "--window", window, x, "9", "click", "1"});
        if (!grafvueRealxWait([&] { return visibleWindows() > before; })) return;
        std::vector<std::string> args = {"xdotool", "key"};
        args.insert(args.end(), k.begin(), k.end());
        tool(args);
    };
    int shot = 0;
    auto picture = [&](const std::string& w) {
        const std::string path = tmp.file("grafvue_tools_" + std::to_string(shot++) + ".png");
        return realx::grabWindowTo(display, w, path);
    };
    const QRgb red = qRgb(200, 0, 0), green = qRgb(0, 200, 0);
    ASSERT_TRUE(grafvueRealxWait(
        [&] { return grafvueRealxFind(picture(window), red, PlotLegendWidth).count > 100; }));

    // The row under the mouse gets a raised frame: its white upper line.
    tool({"xdotool", "mousemove", "--window", window, "60", "66"});
    EXPECT_TRUE(grafvueRealxWait([&] {
        return grafvueRealxFind(picture(window).copy(20, 40, 140, 60), qRgb(255, 255, 255)).count > 100;
    }));

    // The legend's pop-up on "sin": Rename... (fifth from the end) opens the
    // rename dialog; Apply renames, Ok closes.
    const int shown = visibleWindows();
    tool({"xdotool", "mousemove", "--window", window, "60", "66", "click", "3"});
    ASSERT_TRUE(grafvueRealxWait([&] { return visibleWindows() > shown; }));
    tool({"xdotool", "key", "Up", "Up", "Up", "Up", "Up", "Return"});
    std::string rename;
    ASSERT_TRUE(grafvueRealxWait([&] { return !(rename = windowNamed("Rename plot: sin")).empty(); }));
    const auto [renameWidth, renameHeight] = windowSize(rename);
    const int third = (renameWidth - 20) / 3;
    // The dialog gets the keys first: typed at a window without them, the
    // letters go out as sent events, which the toolkit drops.
    tool({"xdotool", "windowfocus", "--sync", rename});
    tool({"xdotool", "mousemove", "--window", rename, std::to_string(renameWidth / 2), "34", "click",
          "--repeat", "3", "1"});
    tool({"xdotool", "type", "sine"});
    // The field shows the name in the plot's colour (its text is smoothed).
    // The last picture is kept with the test's output: it shows what a failed
    // wait saw.
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR "/realx");
    EXPECT_TRUE(grafvueRealxWait([&] {
        const QImage image =
            realx::grabWindowTo(display, rename, KESTRA_TEST_OUTPUT_DIR "/realx/grafvue_rename.png");
        int reddish = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                reddish += qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
            }
        return reddish > 10;
    }));
    tool({"xdotool", "mousemove", "--window", rename, std::to_string(5 + third / 2),
          std::to_string(renameHeight - 17), "click", "1"});
    EXPECT_TRUE(grafvueRealxWait([&] { return !windowNamed("Rename plot: sine").empty(); }));
    tool({"xdotool", "mousemove", "--window", rename, std::to_string(10 + third + third / 2),
          std::to_string(renameHeight - 17), "click", "1"});
    EXPECT_TRUE(grafvueRealxWait([&] { return windowNamed("Rename plot: sine").empty(); }));

    // Ctrl+F: the FFT window; "Run FFT" (direct, 1000 samples of "sin").
    keys({"ctrl+f"});
    std::string fft;
    ASSERT_TRUE(grafvueRealxWait([&] { return !(fft = windowNamed("FFT ver 1.0")).empty(); }));
    // Run clicked until the window has gone and the plot shows frequency mode:
    // "Amp" in dark red, the time curves gone. A search can miss a window on
    // a loaded server, so the window's absence alone does not end the wait.
    // (A click while it runs hits the disabled Run; one after the run closed
    // the window finds none: no fault.)
    ASSERT_TRUE(grafvueRealxWait([&] {
        if (!(fft = windowNamed("FFT ver 1.0")).empty()) {
            plat::runCaptured({"xdotool", "mousemove", "--window", fft, "60", "158", "click", "1"}, nullptr,
                              60000);
            return false;
        }
        const QImage img = picture(window);
        return grafvueRealxFind(img, qRgb(100, 0, 0), PlotLegendWidth).count > 20 &&
               grafvueRealxFind(img, red, PlotLegendWidth).count == 0;
    }));
    // Esc: the time domain again.
    keys({"Escape"});
    ASSERT_TRUE(grafvueRealxWait(
        [&] { return grafvueRealxFind(picture(window), red, PlotLegendWidth).count > 100; }));

    // Ctrl+Y: sin (view 1) against cos (view 2), a circle across the pane
    // inside 1 % margins.
    keys({"ctrl+y"});
    const plat::Rect pane = plotPaneRect({0, 0, windowSize(window).first, 400}, 1, 0);
    const int paneWidth = pane.right - pane.left;
    GrafvueRealxBox circle;
    EXPECT_TRUE(grafvueRealxWait([&] {
        circle = grafvueRealxFind(picture(window), red, PlotLegendWidth);
        return circle.count > 200 && std::abs((circle.right - circle.left) - paneWidth * 100 / 102) <= 4;
    })) << "circle "
        << circle.left << ".." << circle.right << " in a pane " << paneWidth << " wide";
    keys({"Escape"});

    // Tools > Statistics (FFT, Math Operation, Clear graphs, Statistics): the
    // table names "sin" in red.
    menu("102", {"Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(grafvueRealxWait([&] { return !windowNamed("Plot statistics").empty(); }));
    const std::string stat = windowNamed("Plot statistics");
    EXPECT_TRUE(grafvueRealxWait([&] { return grafvueRealxFind(picture(stat), red).count > 10; }));
    // (Once it is gone the clicks find no window: their failure is no fault.)
    // Esc goes to the focused table without --window: the table closes on
    // the key-down, and xdotool would then send the key-up to the vanished
    // window as an event of its own instead of through the server, which
    // keeps Esc held and repeating; the first Esc afterwards only ends that.
    EXPECT_TRUE(grafvueRealxWait([&] {
        if (windowNamed("Plot statistics").empty()) return true;
        plat::runCaptured({"xdotool", "mousemove", "--window", stat, "300", "60", "click", "1"}, nullptr,
                          60000);
        plat::runCaptured({"xdotool", "key", "Escape"}, nullptr, 60000);
        return false;
    }));

    // View > X-Y-Z (Show, Maximum graphs, X-Y, X-Y-Z): the curve in cos's
    // green; "w" turns it.
    menu("60", {"Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(grafvueRealxWait(
        [&] { return grafvueRealxFind(picture(window), green, PlotLegendWidth).count > 100; }));
    const GrafvueRealxBox front = grafvueRealxFind(picture(window), green, PlotLegendWidth);
    GrafvueRealxBox turned;
    EXPECT_TRUE(grafvueRealxWait([&] {
        keys({"w", "w", "w", "w", "w"});
        turned = grafvueRealxFind(picture(window), green, PlotLegendWidth);
        return std::abs((turned.right - turned.left) - (front.right - front.left)) > 10;
    }));
    // Held down, the rotation button "q" (first of the band's six) keeps
    // turning the curve; released, it stops: then pictures taken one after
    // the other stay alike.
    tool({"xdotool", "mousemove", "--window", window, "26", "190", "mousedown", "1"});
    QImage last = picture(window);
    int changes = 0;
    EXPECT_TRUE(grafvueRealxWait([&] {
        const QImage now = picture(window);
        changes += now != last;
        last = now;
        return changes >= 3;
    }));
    tool({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(grafvueRealxWait([&] {
        const QImage first = picture(window);
        return picture(window) == first && picture(window) == first && picture(window) == first;
    }));

    // The first Esc: the stacked views again.
    keys({"Escape"});
    EXPECT_TRUE(grafvueRealxWait(
        [&] { return grafvueRealxFind(picture(window), red, PlotLegendWidth).count > 100; }));

    // "ramp" (listed, not drawn, under "sine" in view 1) dragged onto the
    // first pane: drawn there in blue.
    const QRgb blue = qRgb(0, 0, 200);
    ASSERT_EQ(grafvueRealxFind(picture(window), blue, PlotLegendWidth).count, 0);
    tool({"xdotool", "mousemove", "--window", window, "60", "94", "mousedown", "1"});
    tool({"xdotool", "mousemove", "--window", window, "200", "100", "mousemove", "--window", window, "400",
          "110", "mouseup", "1"});
    EXPECT_TRUE(grafvueRealxWait(
        [&] { return grafvueRealxFind(picture(window), blue, PlotLegendWidth).count > 100; }));
}
