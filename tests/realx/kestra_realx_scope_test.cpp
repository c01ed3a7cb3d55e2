// The scope on a real X server: KESTRA against the simctl program, a
// parameter field's variable put into channel 1 by Ctrl+1, the scope floated
// out by F4, its trace seen on the screen, and a time span typed into the
// scope's time field widening the sweep to the whole pane.
#include "realx_fixture.h"

using namespace realx;

namespace {

// Where the panes start: the column of name fields and value labels is left of it.
constexpr int scopeRealxPaneLeft = 70;

// The first and last column of the panes that hold a pixel of the colour.
std::pair<int, int> scopeRealxExtent(const QImage& image, QRgb colour) {
    int lo = image.width(), hi = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = scopeRealxPaneLeft; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
    return {lo, hi};
}

} // namespace

TEST_F(KestraRealX, ScopeByF4AndCtrl1DrawsTheTraceAndTakesATimeSpan) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;

    const std::string dir = tmp.file("demo");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    // The sample clock moves 1 ms per answer, not with the time: a loaded
    // machine's late answers then do not jump the trace.
    SimctlProcess sim({"--db", db, "--set", "0:Xvel_max=1500.0", "--clock-step", "0:16"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    std::string window;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto found = kestraWindows();
            if (!found.empty()) window = found.front();
            return !window.empty();
        },
        StartMs))
        << readText(dir + "/kestra.out");

    // Ctrl+1 on the "vel_max" field puts Xvel_max into channel 1 and starts
    // the docked scope.
    const int fx = l.clientOrigin.x + (l.field.left + l.field.right) / 2;
    const int fy = l.clientOrigin.y + (l.field.top + l.field.bottom) / 2;
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(fx), std::to_string(fy), "click", "1"}).first, 0);
    ASSERT_EQ(xdotool({"key", "ctrl+1"}).first, 0);

    // F4 floats the scope out of the main window.
    ASSERT_EQ(xdotool({"key", "F4"}).first, 0);
    std::string scope;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::istringstream in(
                xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(kestraPid), "--name", "^Scope$"}).second);
            in >> scope;
            return !scope.empty();
        },
        WaitMs))
        << readText(dir + "/kestra.out");

    // Channel 1's trace is yellow on the pane.
    const QRgb yellow = qRgb(255, 255, 0);
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot(scope, "realx_scope_trace");
            return scopeRealxExtent(shot, yellow).second >= 0;
        },
        WaitMs))
        << readText(dir + "/kestra.out");

    // A time span of 0.2 s typed into the time field (bottom right): the
    // sweep soon spans the whole pane.
    const int w = shot.width(), h = shot.height();
    ASSERT_EQ(xdotool({"mousemove", "--window", scope, std::to_string(w - 70), std::to_string(h - 11), "click",
                       "--repeat", "2", "1"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"key", "ctrl+a"}).first, 0);
    ASSERT_EQ(xdotool({"type", "0.2"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    const int paneWidth = w - scopeRealxPaneLeft - 48;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto [lo, hi] = scopeRealxExtent(screenshot(scope, "realx_scope_zoomed"), yellow);
            return hi >= 0 && hi - lo >= paneWidth * 9 / 10;
        },
        WaitMs))
        << readText(dir + "/kestra.out");
}
