// The algorithm editor on a real X server, driven only through it as a user
// would: a block chosen from the Add menu and placed by a click, dragged,
// the diagram saved from the File menu, a wire drawn from the block's
// output, run mode by the edit-mode button, the view dragged in run mode,
// and the wire's variable tip shown by hovering over it and hidden by a key.
// The probe reports the editor's state.
#include "realx_fixture.h"
#include "tool_bar_cells.h"

using namespace realx;

namespace {

struct AlgoRealxState {
    int n = -1, x = 0, y = 0, mod = 0, edit = 0, ox = 0;
    unsigned bg = 0;
    int px = -1, py = -1, tip = 0;
    unsigned long long tipWindow = 0;
};

// The probe's last state line.
AlgoRealxState algoRealxState(const std::string& out) {
    AlgoRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind("state ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at,
                    "state n=%d x=%d y=%d mod=%d edit=%d ox=%d bg=%x px=%d py=%d tip=%d tipwin=%llu", &s.n,
                    &s.x, &s.y, &s.mod, &s.edit, &s.ox, &s.bg, &s.px, &s.py, &s.tip, &s.tipWindow);
    return s;
}

} // namespace

TEST_F(KestraRealX, AlgorithmEditorPlaceDragSaveAndRunMode) {
    const std::string dir = tmp.file("algo");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    const std::string file = dir + "/axis.sal";
    startOnDisplay({KESTRA_ALGO_EDITOR_PROBE, file}, dir, out, {});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    const auto at = [&](int x, int y) {
        return std::vector<std::string>{std::to_string(ox + x), std::to_string(oy + y)};
    };
    const auto mouse = [&](std::vector<std::string> args) {
        std::vector<std::string> a{"mousemove", "--window", window};
        const auto p = at(std::stoi(args[0]), std::stoi(args[1]));
        a.insert(a.end(), p.begin(), p.end());
        a.insert(a.end(), args.begin() + 2, args.end());
        return xdotool(a).first;
    };
    const auto state = [&] { return algoRealxState(out); };

    // Add > Linear > the first block; the next click places it.
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"key", "--window", window, "--delay", "150", "alt+a", "Right", "Return"});
            mouse({"300", "200", "click", "1"});
            return waitUntil([&] { return state().n == 1; }, 2000);
        },
        WaitMs))
        << readText(out);
    EXPECT_EQ(state().x, 300);
    EXPECT_EQ(state().y, 200);
    EXPECT_EQ(state().mod, 1);

    // Dragged by (50, 30) in steps, as a hand moves.
    mouse({"305", "205", "mousedown", "1"});
    for (int k = 1; k <= 5; ++k)
        mouse({std::to_string(305 + 10 * k), std::to_string(205 + 6 * k)});
    mouse({"355", "235", "mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().x == 350 && state().y == 230; }, WaitMs))
        << "at " << state().x << "," << state().y;

    // File > Save writes the diagram and clears the modified mark. A menu key
    // that comes before the menu bar takes input is lost, as a user's would
    // be: ask again while the diagram is still modified (Save writes only then).
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"key", "--window", window, "--delay", "150", "alt+f", "Return"});
            return waitUntil([&] { return state().mod == 0 && std::filesystem::exists(file); }, 2000);
        },
        WaitMs));
    screenshot(window, "algo_editor_edit");

    // A wire drawn from the block's output pin, as a hand drags it.
    const AlgoRealxState before = state();
    ASSERT_GE(before.px, 0);
    mouse({std::to_string(before.px), std::to_string(before.py), "mousedown", "1"});
    for (int k = 1; k <= 5; ++k)
        mouse({std::to_string(before.px + 30 * k), std::to_string(before.py)});
    mouse({std::to_string(before.px + 150), std::to_string(before.py), "mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().n == 2; }, WaitMs)) << state().n;

    // The edit-mode button: run mode, a white diagram; a drag on the background pans.
    EXPECT_EQ(state().bg, 0xCDFFFFu);
    mouse({"44", "8", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().edit == 0; }, WaitMs));
    EXPECT_TRUE(waitUntil([&] { return state().bg == 0xFFFFFFu; }, WaitMs)) << std::hex << state().bg;
    mouse({"600", "500", "mousedown", "1"});
    for (int k = 1; k <= 5; ++k)
        mouse({std::to_string(600 - 20 * k), "500"});
    mouse({"500", "500", "mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().ox == 100; }, WaitMs)) << state().ox;
    EXPECT_EQ(state().n, 2);
    screenshot(window, "algo_editor_run");

    // Hovering over the wire shows its variable tip after a moment; a key hides it.
    const AlgoRealxState run = state();
    mouse({std::to_string(run.px + 70), std::to_string(run.py + 1)});
    mouse({std::to_string(run.px + 75), std::to_string(run.py)});
    EXPECT_TRUE(waitUntil([&] { return state().tip == 1 && state().tipWindow != 0; }, WaitMs))
        << readText(out);
    // The tip is a pop-up the window manager never sees: its picture is taken
    // by the X window it shows in, on its pale yellow ground (once drawn: a
    // loaded machine maps the window before it paints it).
    if (const auto tipWindow = state().tipWindow; tipWindow != 0) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const QImage tip = screenshot(std::to_string(tipWindow), "algo_editor_tip");
                return !tip.isNull() && tip.pixel(1, tip.height() - 2) == qRgb(255, 255, 225);
            },
            WaitMs));
    }
    xdotool({"key", "--window", window, "a"});
    EXPECT_TRUE(waitUntil([&] { return state().tip == 0; }, WaitMs));
}

// The editor with one block of every type the Add menu offers: its tool
// buttons and every block's type picture are drawn pictures, not numbered
// tiles (each holds three colours or more inside its edge). The picture is
// kept as test-output/realx/pictures_editor_every_block.png for a look.
TEST_F(KestraRealX, AlgorithmEditorShowsAPictureForEveryBlockType) {
    const std::string dir = tmp.file("algo");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    startOnDisplay({KESTRA_ALGO_EDITOR_PROBE, dir + "/every.sal", "every-type"}, dir, out, {});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    std::vector<std::pair<QRect, std::string>> pictures;
    std::istringstream lines(readText(out));
    for (std::string line; std::getline(lines, line);) {
        int l = 0, t = 0, r = 0, b = 0;
        char what[64] = {};
        if (std::sscanf(line.c_str(), "picture %d %d %d %d %63s", &l, &t, &r, &b, what) == 5)
            pictures.push_back({QRect(ox + l, oy + t, r - l, b - t), what});
    }
    // Four tool buttons and the type pictures of some thirty blocks (the
    // others draw their symbol in lines and text).
    ASSERT_GE(pictures.size(), 30u) << readText(out);
    std::string flat;
    waitUntil(
        [&] {
            const QImage shot = screenshot(window, "pictures_editor_every_block");
            flat.clear();
            for (const auto& [rect, what] : pictures) {
                const int colours = colourCount(shot, rect.adjusted(2, 2, -2, -2));
                if (colours < 3) flat += what + " (" + std::to_string(colours) + " colours) ";
            }
            return !shot.isNull() && flat.empty();
        },
        WaitMs);
    EXPECT_EQ(flat, "") << "flat pictures, as numbered tiles are";
}
