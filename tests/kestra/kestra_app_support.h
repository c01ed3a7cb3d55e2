#pragma once
// Shared pieces of the application tests: the simctl program on a
// pseudo-terminal, the settings a start of KESTRA reads (machine settings
// INI, "com.sav" in RS232 mode on COM1 mapped to the terminal), a copy of the
// demo database, and a start and close of the application object in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/frames.h"
#include "kestra/kestra_app.h"
#include "kestra/main_window.h"
#include "platform/gui/window.h"
#include "temp_dir.h"

extern char** environ;

namespace kestratest {

constexpr int WaitMs = 15000;
// The demo's Xvel_max is a float variable, so the page shows "%#g" values.
constexpr uint32_t VelMaxAddress = 0x20002208;

// The simctl program, serving the given database on a pseudo-terminal. With
// "--control" among the arguments its standard input is a pipe that
// control() writes to.
class SimctlProcess {
  public:
    static constexpr int SimctlNice = -10;
    explicit SimctlProcess(const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args{KESTRA_SIMCTL_PROGRAM, "--pty"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        int in[2] = {-1, -1};
        const bool control = std::find(args.begin(), args.end(), "--control") != args.end();
        if (control && ::pipe2(in, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // simctl stands for a controller, which answers in real time: it runs
        // raised where the system allows it, so that a loaded test machine
        // does not make its answers late. The child takes the nice value of
        // the thread that spawns it.
        const int tid = static_cast<int>(::gettid());
        const int oldNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        const bool raised = ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), SimctlNice) == 0;
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        if (raised) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), oldNice);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (in[0] >= 0) ::close(in[0]);
        control_ = in[1];
        out_ = fds[0];
        if (pid_ > 0) readFirstLine();
    }
    ~SimctlProcess() { stop(); }
    SimctlProcess(const SimctlProcess&) = delete;
    SimctlProcess& operator=(const SimctlProcess&) = delete;

    // The pseudo-terminal path simctl printed, empty when it did not start.
    const std::string& pty() const { return pty_; }

    // One control line (without its new line); false when it was not written.
    bool control(const std::string& line) {
        const std::string text = line + "\n";
        return control_ >= 0 &&
               ::write(control_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // SIGTERM and reap; the frame log is complete afterwards.
    void stop() {
        if (control_ >= 0) ::close(control_);
        control_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

  private:
    void readFirstLine() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
        std::string line;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) return;
            if (c == '\n') {
                pty_ = line;
                return;
            }
            line += c;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int control_ = -1;
    std::string pty_;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of the demo database in a directory whose name holds a blank, so the
// command line's "*" for blanks is used. `patch` replaces whole lines of the
// servo's variable file (name -> new line).
inline std::string copyDemoDb(const std::string& parent,
                              const std::vector<std::pair<std::string, std::string>>& patch) {
    const std::string root = parent + "/demo db";
    std::filesystem::copy(KESTRA_DEMO_DB, root, std::filesystem::copy_options::recursive);
    const std::string vrs = root + "/servo/servo.vrs";
    std::istringstream in(readText(vrs));
    std::string out, line;
    while (std::getline(in, line)) {
        for (const auto& [name, replacement] : patch)
            if (line.rfind(name + " ", 0) == 0) line = replacement;
        out += line + "\n";
    }
    writeText(vrs, out);
    return root + "/";
}

// Adds variable lines to the demo servo's variable file, sorted among its
// own as the symbol sorter leaves them; a line for a name the file already
// has replaces that name's line. The attribute line that the build tools end
// the file with stays last (or the verification finds it changed).
inline void addDemoVariables(const std::string& db, std::vector<std::string> lines) {
    const std::string vrs = db + "servo/servo.vrs";
    std::istringstream in(readText(vrs));
    std::string tail;
    const auto nameOf = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    std::vector<std::string> added;
    for (const auto& line : lines)
        added.push_back(nameOf(line));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('/', 0) == 0)
            tail += line + "\n";
        else if (!line.empty() && std::find(added.begin(), added.end(), nameOf(line)) == added.end())
            lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    writeText(vrs, out + tail);
}

// The settings of a start: the machine settings INI (named by
// KESTRA_MACHINE_SETTINGS) in `dir`, which is also the settings directory.
inline void writeSettings(const std::string& dir, const std::string& db, const std::string& pty) {
    const std::string ini = dir + "/machine.ini";
    // The stand-in DSP tool chain is installed, as on an engineer's machine:
    // without it the editor refuses edit mode. The program's own section comes
    // last, so that a test may append keys to it.
    const std::string dsp = KESTRA_TEST_TOOLS_DIR "/dsp";
    writeText(ini, "[software\\Analog Devices\\VisualDSP++ 3.5 for 32-Bit Processors]\nInstall Path=" + dsp +
                       "\n[software\\Analog Devices\\VisualDSP++ 5.0]\nInstall Path=" + dsp +
                       "\n[software\\Analog Devices\\VisualDSP++ 5.1.2]\nInstall Path=" + dsp +
                       "\n[software\\quorvx]\nXNR_DB=" + db +
                       "\nXNR_BMM=" KESTRA_FONT_DIR "\nXNR_SAV=" + dir + "\nCOM1=" + pty + "\n");
    ::setenv("KESTRA_MACHINE_SETTINGS", ini.c_str(), 1);
    ComSetupRecord r;
    r.mode = ModeRs232;
    r.comPort = 1;
    // Only a silent controller waits it out; a sanitizer build on a loaded
    // machine has answered later than the default 150 ms ("Com err").
    r.answerTimeoutMs = 1500;
    ASSERT_EQ(saveComSetup(dir + "/com.sav", r), 0);
}

inline std::string starsForBlanks(std::string s) {
    for (char& c : s)
        if (c == ' ') c = '*';
    return s;
}

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The requests simctl logged ("R" lines), as bytes.
inline std::vector<std::vector<uint8_t>> loggedRequests(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("R ", 0) != 0) continue;
        std::istringstream bytes(line.substr(2));
        std::vector<uint8_t> frame;
        unsigned b;
        while (bytes >> std::hex >> b)
            frame.push_back(static_cast<uint8_t>(b));
        out.push_back(frame);
    }
    return out;
}

// Bytes 1 to L-1: without the start byte (a sequence stamp) and the sum.
inline std::vector<uint8_t> body(std::span<const uint8_t> frame) {
    if (frame.size() < 3) return {};
    return {frame.begin() + 1, frame.end() - 1};
}

inline bool logHas(const std::string& path, const std::vector<uint8_t>& wantBody) {
    for (const auto& f : loggedRequests(path))
        if (body(f) == wantBody) return true;
    return false;
}

inline std::vector<uint8_t> writeBody(uint32_t address, uint32_t value) {
    ComFrame f{};
    buildWriteFrame(f, address, 0, value, false);
    return body(frameBytes(f));
}

// Closes the main window as the user does and runs the exit; the exit code.
inline int closeApp(myapp& app) {
    mywindow* w = app.mainFrame();
    if (w != nullptr && w->alive()) {
        plat::postMessage(w->id(), plat::WmClose, 0, 0);
        EXPECT_TRUE(plat::processEventsUntil([&] { return !w->alive(); }, WaitMs));
    }
    return app.ExitInstance();
}

} // namespace kestratest
