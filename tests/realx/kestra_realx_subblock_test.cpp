// The sub-block window and a block's property window on a real X server,
// opened as a user does, by double clicks on the elements in the editor:
// the sub-block window comes up on the sub-block's rectangle and its focus
// selects the sub-block; the gain's property window shows with its live
// widgets and type letters, its "Show inputs" box adds the input's widget,
// Escape closes it for good and a double click opens a new one; the float
// button of the sub-block window closes it. The sub-block's property window
// opens from the SubBlock menu, its ">>>" opens the More panel, and sizing
// keeps its width and no more height than its content. A click on a type
// letter in the custom block's window changes that type. A filter's property
// window opens its Bode panel by its button and the graph draws the filter's
// curve. The probe reports the state.
#include "realx_fixture.h"

using namespace realx;

namespace {

struct SubRealxState {
    int group = -1, gx = 0, gy = 0, prop = -1, sel = -1, pw = -1, bx = -1, by = -1, letter = -1;
    // The sub-block's property window.
    int gp = -1, more = -1, mx = -1, my = -1, cw = -1, ch = -1, sw = -1, sh = -1, fx = 0, fy = 0;
};

struct CustomRealxState {
    int prop = -1, x = -1, y = -1, letter = -1;
};

CustomRealxState customRealxState(const std::string& out) {
    CustomRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind("cstm ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "cstm cprop=%d cx=%d cy=%d cletter=%d", &s.prop, &s.x, &s.y,
                    &s.letter);
    return s;
}

struct FiltRealxState {
    int prop = -1, bode = -1, pts = -1, bx = -1, by = -1;
};

FiltRealxState filtRealxState(const std::string& out) {
    FiltRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind("filt ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "filt fprop=%d fbode=%d fpts=%d fbx=%d fby=%d", &s.prop, &s.bode,
                    &s.pts, &s.bx, &s.by);
    return s;
}

SubRealxState subRealxState(const std::string& out) {
    SubRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind("state ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at,
                    "state group=%d gx=%d gy=%d prop=%d sel=%d pw=%d bx=%d by=%d letter=%d", &s.group, &s.gx,
                    &s.gy, &s.prop, &s.sel, &s.pw, &s.bx, &s.by, &s.letter);
    const size_t gp = at != std::string::npos ? text.find(" gp=", at) : std::string::npos;
    if (gp != std::string::npos)
        std::sscanf(text.c_str() + gp, " gp=%d more=%d mx=%d my=%d cw=%d ch=%d sw=%d sh=%d fx=%d fy=%d",
                    &s.gp, &s.more, &s.mx, &s.my, &s.cw, &s.ch, &s.sw, &s.sh, &s.fx, &s.fy);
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
    xdotool({"mousemove", "--window", propWindow, std::to_string(state().bx), std::to_string(state().by),
             "click", "1"});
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

    // SubBlock > Properties from the keyboard: the sub-block's property window.
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", groupWindow, "200", "200", "click", "1"});
            xdotool({"key", "--window", groupWindow, "--delay", "150", "alt+s", "Return"});
            return waitUntil([&] { return state().gp == 1; }, 2000);
        },
        WaitMs))
        << windowNames();
    std::string groupProp;
    for (const auto& w : kestraWindows())
        if (xdotool({"getwindowname", w}).second.rfind("  SubBlock  ", 0) == 0) groupProp = w;
    ASSERT_FALSE(groupProp.empty()) << windowNames();
    // ">>>" opens the More panel: the window grows by it.
    ASSERT_TRUE(waitUntil([&] { return state().mx >= 0 && state().ch == state().sh; }, WaitMs));
    const int closedHeight = state().ch;
    xdotool({"mousemove", "--window", groupProp, std::to_string(state().mx), std::to_string(state().my),
             "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().more == 1 && state().ch == closedHeight + 100; }, WaitMs))
        << state().ch;
    screenshot(groupProp, "subblock_group_prop");
    // Sized by the user: the width stays, the height shrinks but never exceeds the content.
    xdotool({"windowsize", groupProp, "700", "150"});
    EXPECT_TRUE(waitUntil([&] { return state().ch < state().sh - 50 && state().ch > 0; }, WaitMs))
        << state().ch;
    EXPECT_EQ(state().cw, state().sw);
    xdotool({"windowsize", groupProp, "700", "900"});
    EXPECT_TRUE(waitUntil([&] { return state().ch == state().sh; }, WaitMs))
        << state().ch << " " << state().sh;
    EXPECT_EQ(state().cw, state().sw);

    // Moved by the window manager's protocol, the sub-block keeps the new place.
    xdotool({"windowmove", groupWindow, "540", "320"});
    EXPECT_TRUE(waitUntil([&] { return state().gx != 500; }, WaitMs)) << state().gx;

    // Its float button (under its menu bar) closes it: the animation ends hidden.
    xdotool({"mousemove", "--window", groupWindow, std::to_string(state().fx + 8),
             std::to_string(state().fy + 8), "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().group == 0; }, WaitMs));

    // The custom assembly block's window shows its inputs; a click on the
    // input's type letter makes the float input a long one.
    const auto custom = [&] { return customRealxState(out); };
    ASSERT_TRUE(waitUntil(
        [&] {
            doubleClick(225, 45);
            return waitUntil([&] { return custom().prop == 1; }, 2000);
        },
        WaitMs))
        << windowNames();
    std::string customWindow;
    for (const auto& w : kestraWindows())
        if (xdotool({"getwindowname", w}).second.find("Customized asm") != std::string::npos)
            customWindow = w;
    ASSERT_FALSE(customWindow.empty()) << windowNames();
    ASSERT_TRUE(waitUntil([&] { return custom().letter == 'f' && custom().x >= 0; }, WaitMs))
        << custom().letter;
    xdotool({"mousemove", "--window", customWindow, std::to_string(custom().x), std::to_string(custom().y),
             "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return custom().letter == 'l'; }, WaitMs)) << custom().letter;
    screenshot(customWindow, "subblock_custom_prop_window");

    const auto filt = [&] { return filtRealxState(out); };
    // A first-order low pass: its property window's Bode button opens the
    // panel, and the graph draws the curve (its points in red).
    ASSERT_TRUE(waitUntil(
        [&] {
            doubleClick(438, 122);
            return waitUntil([&] { return filt().prop == 1; }, 2000);
        },
        WaitMs))
        << windowNames();
    std::string filterWindow;
    for (const auto& w : kestraWindows())
        if (xdotool({"getwindowname", w}).second.find("Low pass 1ord") != std::string::npos) filterWindow = w;
    ASSERT_FALSE(filterWindow.empty()) << windowNames();
    ASSERT_GE(filt().bx, 0);
    EXPECT_EQ(filt().bode, 0);
    xdotool({"mousemove", "--window", filterWindow, std::to_string(filt().bx), std::to_string(filt().by),
             "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return filt().bode == 1 && filt().pts > 0; }, WaitMs))
        << filt().bode << " " << filt().pts;
    int red = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(filterWindow, "subblock_filter_bode");
            red = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QRgb c = shot.pixel(x, y);
                    red += qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90 ? 1 : 0;
                }
            return red > 20;
        },
        WaitMs))
        << red;
}
