// The sub-block window and a block's property window on a real X server,
// opened as a user does, by double clicks on the elements in the editor:
// the sub-block window comes up on the sub-block's rectangle and its focus
// selects the sub-block; the gain's property window shows with its live
// widgets and type letters, its "Show inputs" box adds the input's widget,
// Escape closes it for good and a double click opens a new one; the float
// button of the sub-block window closes it. The probe reports the state.
#include "realx_fixture.h"

using namespace realx;

namespace {

struct SubRealxState {
    int group = -1, gx = 0, gy = 0, prop = -1, sel = -1, pw = -1, bx = -1, by = -1, letter = -1;
};

SubRealxState subRealxState(const std::string& out) {
    SubRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind("state ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "state group=%d gx=%d gy=%d prop=%d sel=%d pw=%d bx=%d by=%d letter=%d",
                    &s.group, &s.gx, &s.gy, &s.prop, &s.sel, &s.pw, &s.bx, &s.by, &s.letter);
    return s;
}

} // namespace

TEST_F(KestraRealX, SubBlockAndPropertyWindowsOpenByDoubleClick) {
    const std::string dir = tmp.file("subblock");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    startOnDisplay({KESTRA_SUBBLOCK_PROBE, dir + "/axis.sal"}, dir, out, {});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    const auto doubleClick = [&](int x, int y) {
        xdotool({"mousemove", "--window", window, std::to_string(ox + x), std::to_string(oy + y), "click",
                 "--repeat", "2", "--delay", "80", "1"});
    };
    const auto state = [&] { return subRealxState(out); };

    // The gain's property window.
    ASSERT_TRUE(waitUntil(
        [&] {
            doubleClick(320, 120);
            return waitUntil([&] { return state().prop == 1; }, 2000);
        },
        WaitMs))
        << readText(out).substr(0, 400) << windowNames();
    std::string propWindow;
    for (const auto& w : kestraWindows())
        if (xdotool({"getwindowname", w}).second.find("Simple gain") != std::string::npos) propWindow = w;
    ASSERT_FALSE(propWindow.empty()) << windowNames();
    // A widget per parameter and output, each with its type letter (declared: no controller).
    const int widgets = state().pw;
    EXPECT_GE(widgets, 2);
    EXPECT_GT(state().letter, 0);
    screenshot(propWindow, "subblock_prop_window");
    // "Show inputs" adds the input's widget.
    ASSERT_GE(state().bx, 0);
    xdotool({"mousemove", "--window", propWindow, std::to_string(state().bx), std::to_string(state().by), "click",
             "1"});
    EXPECT_TRUE(waitUntil([&] { return state().pw == widgets + 1; }, WaitMs)) << state().pw;
    // Escape closes the window for good; a double click makes a new one.
    xdotool({"key", "--window", propWindow, "Escape"});
    EXPECT_TRUE(waitUntil([&] { return state().prop == 0; }, WaitMs));
    ASSERT_TRUE(waitUntil(
        [&] {
            doubleClick(320, 120);
            return waitUntil([&] { return state().prop == 1; }, 2000);
        },
        WaitMs));
    EXPECT_EQ(state().pw, widgets); // a new window: inputs hidden again

    // The sub-block window, on the sub-block's rectangle.
    ASSERT_TRUE(waitUntil(
        [&] {
            doubleClick(130, 130);
            return waitUntil([&] { return state().group == 1; }, 2000);
        },
        WaitMs))
        << windowNames();
    std::string groupWindow;
    for (const auto& w : kestraWindows())
        if (xdotool({"getwindowname", w}).second.rfind("SubBlock", 0) == 0) groupWindow = w;
    ASSERT_FALSE(groupWindow.empty()) << windowNames();
    EXPECT_EQ(state().gx, 500);
    EXPECT_EQ(state().gy, 300);
    // Clicking into it gives it the focus: the sub-block is selected in the editor.
    xdotool({"mousemove", "--window", groupWindow, "200", "200", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().sel == 2; }, WaitMs)) << state().sel;
    screenshot(groupWindow, "subblock_window");

    // Moved by the window manager's protocol, the sub-block keeps the new place.
    xdotool({"windowmove", groupWindow, "540", "320"});
    EXPECT_TRUE(waitUntil([&] { return state().gx != 500; }, WaitMs)) << state().gx;

    // Its float button closes it: the animation ends hidden.
    xdotool({"mousemove", "--window", groupWindow, "8", "8", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().group == 0; }, WaitMs));
}
