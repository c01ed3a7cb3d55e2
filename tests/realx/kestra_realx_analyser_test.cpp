// The tuning analyser and the position step generator on a real X server:
// a run started with the analyser's own "Start" button ends with the
// measured curve drawn, the tabs switch the test pages, and the step
// generator's "Run" writes the square wave into the axis until "Stop".
#include "realx_fixture.h"

using namespace realx;

namespace {

constexpr int anaRealxWaitMs = 60000;

// The last "state ..." line of the probe's output.
std::string anaRealxState(const std::string& log) {
    const std::string text = readText(log);
    const size_t at = text.rfind("state ");
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

bool anaRealxStateHas(const std::string& log, const std::vector<std::string>& parts) {
    const std::string s = anaRealxState(log) + " ";
    for (const std::string& p : parts)
        if (s.find(" " + p + " ") == std::string::npos) return false;
    return true;
}

std::optional<plat::Point> anaRealxPoint(const std::string& log, const std::string& name) {
    const std::string text = readText(log);
    const size_t at = text.find("at " + name + " ");
    plat::Point p;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + 4 + name.size(), "%d %d", &p.x, &p.y) != 2)
        return std::nullopt;
    return p;
}

// Pixels of exactly that colour in the image.
int anaRealxCount(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

} // namespace

TEST_F(KestraRealX, AnalyserRunAndStepGenerator) {
    const std::string dir = tmp.path();
    const std::string log = dir + "/analyser.out";
    startOnDisplay({KESTRA_ANALYSER_PROBE}, dir, log, {});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(log, window, ox, oy)) << readText(log);
    const auto clickAt = [&](const char* name) {
        const std::optional<plat::Point> p = anaRealxPoint(log, name);
        ASSERT_TRUE(p.has_value()) << name;
        ASSERT_EQ(xdotool({"mousemove", std::to_string(p->x), std::to_string(p->y), "click", "1"}).first, 0);
    };

    // "Start": 50, 500 and 5000 Hz measured, the run ends by itself.
    clickAt("start");
    EXPECT_TRUE(waitUntil(
        [&] {
            return anaRealxStateHas(log, {"run=0", "points=3", "msg=Frequency_analyzing_ended_successfuly"});
        },
        anaRealxWaitMs))
        << anaRealxState(log);
    // The measured points are marked in the colour of slot 0 (green) in the
    // gain and the phase pane.
    EXPECT_TRUE(waitUntil(
        [&] { return anaRealxCount(screenshot("root", "analyser_after_run"), qRgb(0, 255, 0)) > 30; },
        anaRealxWaitMs));

    // The tabs show the brushless plant page and the current-loop pages.
    struct TabCase {
        const char* tab;
        const char* mode;
        const char* shot;
    };
    for (const TabCase& t : {TabCase{"tab1", "mode=4", "analyser_page_plant"},
                             TabCase{"tab2", "mode=1", "analyser_page_current"},
                             TabCase{"tab0", "mode=0", "analyser_page_stepper"}}) {
        SCOPED_TRACE(t.tab);
        clickAt(t.tab);
        EXPECT_TRUE(waitUntil([&] { return anaRealxStateHas(log, {t.mode}); }, anaRealxWaitMs))
            << anaRealxState(log);
        screenshot("root", t.shot);
    }

    // The step generator: "Run" alternates the step (100) and 0, "Stop"
    // leaves 0.
    clickAt("steprun");
    EXPECT_TRUE(waitUntil(
        [&] {
            return anaRealxStateHas(log, {"gen=1", "ref=100"});
        },
        anaRealxWaitMs))
        << anaRealxState(log);
    EXPECT_TRUE(waitUntil(
        [&] {
            return anaRealxStateHas(log, {"gen=1", "ref=0"});
        },
        anaRealxWaitMs))
        << anaRealxState(log);
    screenshot("root", "step_generator_running");
    clickAt("steprun");
    EXPECT_TRUE(waitUntil(
        [&] {
            return anaRealxStateHas(log, {"gen=0", "ref=0"});
        },
        anaRealxWaitMs))
        << anaRealxState(log);
}
