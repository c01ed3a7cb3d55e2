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
        return line.substr(b + key.size() + 1, e == std::string::npos ? std::string::npos : e - b - key.size() - 1);
    };
    s.last = part("last");
    s.field = part("field");
    s.pane = part("pane");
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

    // Ctrl+F in the editor opens the find window.
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", window, std::to_string(ox + 400), std::to_string(oy + 300), "click",
                     "1"});
            xdotool({"key", "--window", window, "ctrl+f"});
            return waitUntil([&] { return state().window != 0; }, 2000);
        },
        WaitMs))
        << readText(out);
    const std::string find = std::to_string(state().window);
    const auto findXdo = [&](std::vector<std::string> args) {
        std::vector<std::string> a{"mousemove", "--window", find};
        a.insert(a.end(), args.begin(), args.end());
        return xdotool(a).first;
    };
    // Again: the same window, no second one.
    xdotool({"key", "--window", window, "ctrl+f"});
    EXPECT_TRUE(waitUntil([&] { return xdotool({"getwindowname", find}).second.rfind("Find", 0) == 0; }, WaitMs));
    EXPECT_EQ(std::to_string(state().window), find);
    {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Find$"}).second);
        int n = 0;
        for (std::string id; ids >> id;)
            ++n;
        EXPECT_EQ(n, 1);
    }

    // A click into the field, a text typed, Enter: the search runs.
    EXPECT_TRUE(waitUntil(
        [&] {
            findXdo({"100", "18", "click", "1"});
            xdotool({"type", "--window", find, "--delay", "60", "gain1"});
            xdotool({"key", "--window", find, "Return"});
            return waitUntil([&] { return state().last == "gain1"; }, 3000);
        },
        WaitMs))
        << readText(out).substr(readText(out).size() > 400 ? readText(out).size() - 400 : 0);
    EXPECT_TRUE(waitUntil([&] { return state().pane == "Total occurrence(s) found:  0"; }, WaitMs)) << state().pane;
    screenshot(find, "find_window");

    // Cancel closes it; the next one starts with the last search's text.
    findXdo({"200", "52", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return state().window == 0; }, WaitMs));
    xdotool({"key", "--window", window, "ctrl+f"});
    EXPECT_TRUE(waitUntil([&] { return state().window != 0 && state().field == "gain1"; }, WaitMs))
        << state().field;
}
