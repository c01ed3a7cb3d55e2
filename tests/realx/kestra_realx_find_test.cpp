// The editor's find window on a real X server, driven through it as a user
// would: Ctrl+F opens it, a second Ctrl+F brings the same window up (no
// second one), a text typed into its field and Enter searches (the pane shows
// the total), Cancel closes it, and the next one starts with the last text.
// The algorithm editor probe reports the find window and the pane.
#include "realx_fixture.h"

#include <sstream>

using namespace realx;

namespace {

struct FindRealxState {
    unsigned long long window = 0;
    std::string last, field, pane;
    int shown = 0;         // times the find window came onto the screen
    bool active = false;   // the find window has the keys
    int focusedField = -1; // the find window's field with the caret
    bool editorFocus = false;
};

FindRealxState findRealxState(const std::string& out) {
    FindRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind("find win=");
    if (at == std::string::npos) return s;
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    s.window = std::strtoull(line.c_str() + 9, nullptr, 10);
    auto part = [&](const std::string& key) {
        const size_t b = line.find(key + "=");
        if (b == std::string::npos) return std::string();
        const size_t e = line.find('|', b);
        return line.substr(b + key.size() + 1,
                           e == std::string::npos ? std::string::npos : e - b - key.size() - 1);
    };
    s.last = part("last");
    s.field = part("field");
    s.pane = part("pane");
    s.shown = std::atoi(part("shown").c_str());
    s.active = part("active") == "1";
    s.focusedField = std::atoi(part("ffocus").c_str());
    s.editorFocus = part("efocus") == "1";
    return s;
}

} // namespace

TEST_F(KestraRealX, FindWindowCtrlFSearchCancelAndLastText) {
    const std::string dir = tmp.file("find");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out";
    startOnDisplay({KESTRA_ALGO_EDITOR_PROBE, dir + "/axis.sal"}, dir, out, {});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    const auto state = [&] { return findRealxState(out); };

    // Ctrl+F in the editor opens the find window. The click gives the editor
    // the keys: the key goes out once it has them (a second Ctrl+F would bring
    // the window up again, hiding it for a moment).
    xdotool(
        {"mousemove", "--window", window, std::to_string(ox + 400), std::to_string(oy + 300), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return state().editorFocus; }, WaitMs)) << readText(out);
    xdotool({"key", "--window", window, "ctrl+f"});
    ASSERT_TRUE(waitUntil([&] { return state().window != 0 && state().shown == 1; }, WaitMs))
        << readText(out);
    const std::string find = std::to_string(state().window);
    const auto findXdo = [&](std::vector<std::string> args) {
        std::vector<std::string> a{"mousemove", "--window", find};
        a.insert(a.end(), args.begin(), args.end());
        return xdotool(a).first;
    };
    // Again: the same window comes up again (hidden and shown), no second one.
    xdotool({"key", "--window", window, "ctrl+f"});
    EXPECT_TRUE(waitUntil([&] { return state().shown == 2; }, WaitMs)) << state().shown;
    EXPECT_EQ(std::to_string(state().window), find);
    EXPECT_EQ(xdotool({"getwindowname", find}).second.rfind("Find", 0), 0u);
    {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Find$"}).second);
        int n = 0;
        for (std::string id; ids >> id;)
            ++n;
        EXPECT_EQ(n, 1);
    }

    // A click into the field, a text typed, Enter: the search runs. Without a
    // window manager the window's own focus request can come late: the window
    // is given the keys first, as a window manager gives a window shown, and
    // each step goes out once the one before has shown.
    xdotool({"windowfocus", "--sync", find});
    ASSERT_TRUE(waitUntil([&] { return state().active; }, WaitMs)) << readText(out);
    findXdo({"100", "18", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return state().focusedField == 0; }, WaitMs)) << state().focusedField;
    xdotool({"type", "--window", find, "--delay", "60", "gain1"});
    EXPECT_TRUE(waitUntil([&] { return state().field == "gain1"; }, WaitMs)) << state().field;
    xdotool({"key", "--window", find, "Return"});
    EXPECT_TRUE(waitUntil([&] { return state().last == "gain1"; }, WaitMs))
        << readText(out).substr(readText(out).size() > 400 ? readText(out).size() - 400 : 0);
    EXPECT_TRUE(waitUntil([&] { return state().pane == "Total occurrence(s) found:  0"; }, WaitMs))
        << state().pane;
    screenshot(find, "find_window");

    // Cancel closes it; the next one starts with the last search's text.
    findXdo({"200", "52", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().window == 0; }, WaitMs));
    xdotool({"key", "--window", window, "ctrl+f"});
    EXPECT_TRUE(waitUntil([&] { return state().window != 0 && state().field == "gain1"; }, WaitMs))
        << state().field;
}
