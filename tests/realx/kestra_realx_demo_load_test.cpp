// The demo's controller takes its programs as a user loads them on a real X
// server: KESTRA on a copy of the demo database against simctl started with
// scripts/demo's own options. Ctrl+U opens the KSL window; its "Compile"
// runs the compiler (its window on the display), "Load" puts the program
// into the slave's flash after the one question "Send to", and "Compare
// code only" finds the flash equal to it (the compiler's window, which
// stays open on the display, moved out of the way as a user does). Ctrl+B
// opens the MDP window: "Boot" and "Load" put the main DSP program's image
// into the flash, and the flash's sum equals the file's. The loaders' lines reach the
// program's debug log, which the test reads.
#include "demo_simctl_args.h"
#include "realx_fixture.h"

using namespace realx;

namespace {

constexpr int DemoLoadMs = 240000; // a sanitizer build compiles and loads slowly

int demoLoadCount(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace

class KestraRealXDemoLoad : public KestraRealX {
  protected:
    // Clicks at (x, y) of the loader window `w` and waits for the log to hold
    // `line` once more than before, answering "confirm" with Return on the way.
    bool clickUntilLogged(const std::string& w, int x, int y, const std::string& line) {
        const int before = demoLoadCount(readText(log), line);
        // The compiler's window stays open after its run and may lie over the loader.
        xdotool({"windowraise", w});
        xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y), "click", "1"});
        return waitUntil(
            [&] {
                const std::string box = newestWindowNamed("^confirm$");
                if (!box.empty()) {
                    xdotool({"windowfocus", box});
                    xdotool({"key", "--window", box, "Return"});
                }
                return demoLoadCount(readText(log), line) > before;
            },
            DemoLoadMs);
    }
    std::string openLoader(const std::string& main, const char* keys, const std::string& title) {
        xdotool({"windowfocus", main});
        xdotool({"key", "--window", main, keys});
        std::string w;
        waitUntil(
            [&] {
                w = newestWindowNamed(title);
                return !w.empty();
            },
            WaitMs);
        return w;
    }

    std::string log;
};

TEST_F(KestraRealXDemoLoad, DemoProgramsCompileLoadAndVerifyThroughTheLoaderWindows) {
    const std::string dir = tmp.file("demo-load");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    std::vector<std::string> args{"--db", db};
    const std::vector<std::string> demo = kestratest::demoSimctlArgs();
    ASSERT_FALSE(demo.empty());
    args.insert(args.end(), demo.begin(), demo.end());
    SimctlProcess sim(args);
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    std::ofstream(dir + "/machine.ini", std::ios::app)
        << "FLASH_CLEAR_VALUE=5ac1ea50\nPARAM_SAVE_VALUE=5a5e0f1a\n";
    const std::string image = db + "servo/servo_prog/servo_prog.txt";
    std::filesystem::remove(image);
    // The compiler lies beside the installed program, on the path here.
    const std::string kslcDir = std::filesystem::path(KSLC_PROGRAM).parent_path().string();
    const char* path = std::getenv("PATH");
    startKestra(dir, db, {"PATH=" + kslcDir + ":" + (path != nullptr ? path : ""), "KESTRA_LOG=debug"});
    log = dir + "/kestra.out";
    const std::string main = waitForMainWindow();
    ASSERT_FALSE(main.empty()) << readText(log);

    // Ctrl+U, Compile: the image appears.
    const std::string ksl = openLoader(main, "ctrl+u", "^KSL$");
    ASSERT_FALSE(ksl.empty()) << windowNames();
    xdotool({"mousemove", "--window", ksl, "65", "51", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(image); }, DemoLoadMs)) << readText(log);
    screenshot("root", "realx_demo_load_compiled");
    // Load: the slave goes to boot mode, takes the program and back.
    EXPECT_TRUE(clickUntilLogged(ksl, 172, 51, "KSL: Loading ended successfully")) << readText(log);
    EXPECT_EQ(demoLoadCount(readText(log), "File name conflict"), 0);
    // Compare code only: the flash holds the compiled program.
    EXPECT_TRUE(clickUntilLogged(ksl, 284, 51, "KSL: Compare ended successfully")) << readText(log);
    screenshot(ksl, "realx_demo_load_ksl");

    // Ctrl+B: Boot, then Load: the image goes in and its sum is checked
    // against the file's.
    const std::string mdp = openLoader(main, "ctrl+b", "^BDP/MDP$");
    ASSERT_FALSE(mdp.empty()) << windowNames();
    EXPECT_TRUE(clickUntilLogged(mdp, 395, 16, "slave 0: Boot Mode")) << readText(log);
    EXPECT_TRUE(clickUntilLogged(mdp, 65, 51, "BDP/MDP: Loading ended successfully")) << readText(log);
    EXPECT_EQ(demoLoadCount(readText(log), "BDP/MDP: Checksum verified: 0010ac32,  File: 0010ac32"), 1)
        << readText(log);
    screenshot(mdp, "realx_demo_load_mdp");
    const std::string text = readText(log);
    EXPECT_EQ(text.find("Loading Fail"), std::string::npos) << text;
}
