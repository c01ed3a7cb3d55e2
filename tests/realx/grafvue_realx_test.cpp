// The plot viewer on a real X server (an Xvfb of its own), driven only through
// it: xdotool clicks the two cursors into the pane and types Ctrl+Z, and the
// window's picture shows the zoomed curve.
#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "scope/core/rec_index.h"
#include "grafvue/ui/plot_window.h"
#include "platform/sys/process.h"
#include "scoped_env.h"
#include "temp_dir.h"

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
    for (size_t k = 0; k < d.size(); ++k) d[k] = k < 500 ? 0 : 1000;
    std::ofstream(dir.file("step.dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    std::ofstream(dir.file("gtvo.rec"), std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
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
    // The first column of the pane where the curve reaches its upper half.
    int stepColumn(const std::string& window, const plat::Rect& pane, const std::string& name) {
        const std::string path = tmp.file(name + ".png");
        tool({"import", "-window", window, path});
        const QImage image(QString::fromStdString(path));
        for (int x = pane.left; x < pane.right; ++x)
            for (int y = pane.top; y < (pane.top + pane.bottom) / 2; ++y)
                if (image.valid(x, y) && image.pixel(x, y) == qRgb(200, 0, 0)) return x - pane.left;
        return -1;
    }
    test::TempDir tmp;
    std::string xvfbState, display;
    int pid = -1;
};

namespace {

bool grafvueRealxWait(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

TEST_F(GrafvueRealX, CursorsByMouseThenCtrlZZooms) {
    grafvueRealxWriteSet(tmp);
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", tmp.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", tmp.path().c_str());
    test::ScopedEnv disp("DISPLAY", display.c_str());
    test::ScopedEnv qpa("QT_QPA_PLATFORM", "xcb");
    pid = plat::startProcess({GRAFVUE_PROGRAM, "*1"}, tmp.path().c_str());
    ASSERT_GT(pid, 0);

    std::string window;
    ASSERT_TRUE(grafvueRealxWait([&] {
        std::istringstream in(
            plat::runCaptured({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, nullptr, 60000)
                .output);
        return static_cast<bool>(in >> window);
    }));
    // The window's size gives the pane, as the program lays it out.
    std::istringstream geometry(tool({"xdotool", "getwindowgeometry", "--shell", window}));
    int width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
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
    EXPECT_TRUE(grafvueRealxWait([&] { return std::abs((step = stepColumn(window, pane, "grafvue_zoomed")) - want) <= 3; }))
        << "step at " << step << ", expected " << want;
}
