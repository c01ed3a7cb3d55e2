// "Compiler path set up" on a real X server, opened from the algorithm
// editor's Tools menu and driven through the server: the user's directory
// chosen and typed (the tool chain follows at once), then Close without
// Apply restores the installed tool chain. The editor probe reports the
// choice and the assembler's path.
#include "realx_fixture.h"

using namespace realx;

namespace {

struct ToolchainRealxState {
    int flag = -1;
    std::string assembler;
};

ToolchainRealxState toolchainRealxState(const std::string& out) {
    ToolchainRealxState s;
    const std::string text = readText(out);
    const size_t at = text.rfind(" tcf=");
    if (at == std::string::npos) return s;
    char path[400] = {};
    if (std::sscanf(text.c_str() + at, " tcf=%d asm=%399s", &s.flag, path) == 2) s.assembler = path;
    return s;
}

} // namespace

TEST_F(KestraRealX, CompilerPathSetupFromTheToolsMenu) {
    const std::string dir = tmp.file("toolchain");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/probe.out", ini = dir + "/machine.ini";
    std::ofstream(ini) << "[software\\Analog Devices\\VisualDSP++ 3.5 for 32-Bit Processors]\n"
                          "Install Path=/opt/reg\n";
    startOnDisplay({KESTRA_ALGO_EDITOR_PROBE, dir + "/axis.sal"}, dir, out,
                   {"KESTRA_MACHINE_SETTINGS=" + ini});
    ASSERT_GT(kestraPid, 0);
    std::string window;
    int ox = 0, oy = 0;
    ASSERT_TRUE(waitForProbeReady(out, window, ox, oy)) << readText(out);
    const auto state = [&] { return toolchainRealxState(out); };

    // Tools > the last item.
    std::string dialog;
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"key", "--window", window, "--delay", "150", "alt+t", "Up", "Return"});
            return waitUntil(
                [&] {
                    dialog = xdotool({"search", "--onlyvisible", "--name", "Compiler path set up"}).second;
                    if (const size_t nl = dialog.find('\n'); nl != std::string::npos) dialog.resize(nl);
                    return !dialog.empty();
                },
                3000);
        },
        WaitMs))
        << readText(out);
    EXPECT_TRUE(waitUntil([&] { return state().assembler == "/opt/reg/easm21k"; }, WaitMs)) << readText(out);
    const auto click = [&](int x, int y) {
        xdotool({"mousemove", "--window", dialog, std::to_string(x), std::to_string(y), "click", "1"});
    };
    // "Define compiler path", then the user's directory typed into the field.
    click(30, 184);
    EXPECT_TRUE(waitUntil([&] { return state().flag == 1; }, WaitMs)) << readText(out);
    click(300, 210);
    xdotool({"key", "--window", dialog, "ctrl+a"});
    xdotool({"type", "--window", dialog, "--delay", "30", "/home/me/dsp"});
    EXPECT_TRUE(waitUntil([&] { return state().assembler == "/home/me/dsp/easm21k"; }, WaitMs))
        << readText(out);
    screenshot(dialog, "compiler_path_setup");
    // Close without Apply: the installed tool chain again.
    click(375, 246);
    EXPECT_TRUE(
        waitUntil([&] { return state().flag == 0 && state().assembler == "/opt/reg/easm21k"; }, WaitMs))
        << readText(out);
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "Compiler path set up"}).second.empty());
}
