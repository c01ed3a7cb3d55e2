// The program as its callers see it: started with the command line in a
// program directory, it compiles, tells the caller, writes its files and ends
// with 1 when the run had no errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kslc/core/ksl_run.h"
#include "kslc/kslc_services.h"
#include "platform/sys/process.h"
#include "platform/sys/thread_messages.h"
#include "temp_dir.h"
#include "tests/fixtures/ksl_fixture.h"

namespace {

struct ProcQuietHost : KslRunHost {
    void line(const std::string&, uint32_t) override {}
    bool ask(const std::string&, const std::string&) override { return false; }
    void inform(const std::string&, const std::string&) override {}
};

void procWrite(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string procRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program directory beside the fixture database and the test as the caller.
struct KslcProcess {
    test::TempDir dir;
    std::string db;
    std::string work;
    plat::ThreadMessageEndpoint endpoint;
    std::vector<plat::ThreadMessage> received;
    int pid = -1;

    KslcProcess() {
        db = kslfix::writeKslDb(dir.path(), 12);
        work = dir.path() + "/my prog";
        std::filesystem::create_directories(work);
        EXPECT_TRUE(endpoint.open());
    }
    // Starts kslc with `mode` (and the caller's id unless `byHand`).
    void start(long mode, bool byHand = false, const char* source = "main") {
        KslcCommandLine line;
        line.mainSource = source;
        line.mode = mode;
        line.dbDir = db;
        line.dbFile = "system.xnr";
        line.threadId = byHand ? 0 : ::getpid();
        line.slave = 0;
        pid = plat::startProcess(splitKslcArguments(formatKslcCommandLine(KSLC_PROGRAM, line)), work.c_str());
        ASSERT_GT(pid, 0);
    }
    // Collects messages from the program until `msg` arrives.
    bool waitFor(uint32_t msg) {
        for (const auto& m : received)
            if (m.msg == msg) return true;
        for (;;) {
            plat::ThreadMessage m;
            if (endpoint.receive(m, 60000) != plat::WaitResult::Signalled) return false;
            if (m.senderPid != pid) continue;
            received.push_back(m);
            if (m.msg == msg) return true;
        }
    }
    int exitCode() {
        plat::ChildProcess child(pid);
        if (child.waitFor(60000) != plat::WaitResult::Signalled) {
            ::kill(pid, SIGKILL);
            child.waitFor(-1);
            return -1;
        }
        return child.exitCode();
    }
    int count(uint32_t msg) const {
        int n = 0;
        for (const auto& m : received)
            n += m.msg == msg;
        return n;
    }
    std::string file(const std::string& name) const { return procRead(work + "/" + name); }
};

// Runs kslc to its end as a build script does: in `dir`, with no display
// named and no window platform chosen, standard error to the file `errors`;
// its exit code (-1: it did not end) and what it wrote there.
std::pair<int, std::string> runWithoutDisplay(const std::vector<std::string>& args, const std::string& dir,
                                              const std::string& errors) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
            std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            env.emplace_back(*e);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, {}};
    plat::ChildProcess child(pid);
    if (child.waitFor(60000) != plat::WaitResult::Signalled) {
        ::kill(pid, SIGKILL);
        child.waitFor(-1);
        return {-1, procRead(errors)};
    }
    return {child.exitCode(), procRead(errors)};
}

} // namespace

TEST(KslcProcess, ModeMatrixOfFilesMessagesAndExitCodes) {
    struct ModeRun {
        const char* name;
        const char* source;
        long mode;
        bool closeByCaller; // the window stays: the caller closes it
        int exitCode;
        const char* check;
        bool load;
        bool imageWritten;
    };
    const std::vector<ModeRun> runs = {
        {"mode 0", "x = y;\nhalt;\n", 0, true, 1, "0\r\n0\r\n\r\n", false, true},
        {"mode 0 with errors", "x = zz;\n", 0, true, 0, "0\r\n1\r\n\r\n", false, true},
        {"mode -1 closes itself", "halt;\n", -1, false, 1, "0\r\n0\r\n\r\n", false, true},
        {"mode 2 unchanged", "x = y;\nhalt;\n", 2, false, 1, "0\r\n0\r\n\r\n", false, false},
        {"mode 4 changed", "x = y;\nlock;\n", 4, false, 1, "2\r\n0\r\n\r\n", false, true},
        {"mode 5 changed", "x = y;\nlock;\n", 5, true, 1, "2\r\n0\r\n\r\n", true, true},

    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        KslcProcess k;
        // The previous image, "x = y; halt;", compiled in process.
        procWrite(k.work + "/main.ksl", "x = y;\nhalt;\n");
        {
            const XnrDataBase db(k.db, "system.xnr");
            ProcQuietHost host;
            KslRunRequest request;
            request.workDir = k.work;
            request.mainSource = "main.ksl";
            ASSERT_EQ(kslRunCompile(request, db, host).errors, 0);
        }
        std::filesystem::last_write_time(k.work + "/my prog.txt", std::filesystem::file_time_type{});

        KslcProcess& p = k;
        p.received.clear();
        procWrite(p.work + "/main.ksl", r.source);
        p.start(r.mode);
        ASSERT_TRUE(p.waitFor(CompileDoneMessage));
        if (r.load) {
            ASSERT_TRUE(p.waitFor(CompileLoadMessage));
        }
        if (r.closeByCaller) {
            ASSERT_TRUE(plat::postThreadMessage(p.pid, ChildCloseMessage, 0, 0));
        }
        EXPECT_EQ(p.exitCode(), r.exitCode);
        EXPECT_EQ(p.count(CompileDoneMessage), 1);
        EXPECT_EQ(p.count(CompileLoadMessage), r.load ? 1 : 0);
        for (const auto& m : p.received)
            if (m.msg == CompileLoadMessage) {
                EXPECT_EQ(m.wParam, r.mode);
                EXPECT_EQ(m.lParam, 0);
            }
        EXPECT_EQ(p.file("ksldetctres.tmp"), r.check);
        const bool written =
            std::filesystem::last_write_time(p.work + "/my prog.txt") != std::filesystem::file_time_type{};
        EXPECT_EQ(written, r.imageWritten);
        // The log, the listing and the source list are written in every run;
        // a blank in the directory name is warned about.
        EXPECT_NE(p.file("my prog.log").find("warning: the program directory 'my prog' holds a blank"),
                  std::string::npos);
        EXPECT_EQ(p.file("my prog.fst"), "main.ksl\r\n");
    }
}

TEST(KslcProcess, CloseRequestOnlyFromTheCaller) {
    KslcProcess k;
    procWrite(k.work + "/main.ksl", "halt;\n");
    k.start(0);
    ASSERT_TRUE(k.waitFor(CompileDoneMessage));
    // A close request from another process is dropped: the stand-in posts one
    // and the program still answers to the caller's.
    const int other = plat::startProcess(
        {std::string(KESTRA_TEST_TOOLS_DIR) + "/standin", "--post", std::to_string(k.pid), "2033", "0", "0"},
        nullptr);
    ASSERT_GT(other, 0);
    plat::ChildProcess poster(other);
    ASSERT_EQ(poster.waitFor(30000), plat::WaitResult::Signalled);
    plat::ChildProcess self(k.pid);
    EXPECT_EQ(self.waitFor(300), plat::WaitResult::TimedOut);
    ASSERT_TRUE(plat::postThreadMessage(k.pid, ChildCloseMessage, 0, 0));
    EXPECT_EQ(self.waitFor(60000), plat::WaitResult::Signalled);
    EXPECT_EQ(self.exitCode(), 1);
}

TEST(KslcProcess, NoCommandLineShowsTheUsageAndWritesNothing) {
    test::TempDir dir;
    const int pid = plat::startProcess({KSLC_PROGRAM}, dir.path().c_str());
    ASSERT_GT(pid, 0);
    plat::ChildProcess child(pid);
    // The usage stays on screen until closed; nothing is written meanwhile.
    EXPECT_EQ(child.waitFor(500), plat::WaitResult::TimedOut);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    ::kill(pid, SIGTERM);
    child.waitFor(60000);
}

// From a build script, without a display: no window, the window's lines on
// standard error, and the exit code of the run.
TEST(KslcProcess, WithoutADisplayRunsWithoutItsWindow) {
    struct Case {
        const char* name;
        const char* source;
        int exitCode;
        const char* shown; // a line of the window, on standard error
    };
    const Case cases[] = {
        {"no errors", "x = y;\nhalt;\n", 1, "Compilation ended successfully"},
        {"an error", "x = zz;\n", 0, "zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KslcProcess k;
        procWrite(k.work + "/main.ksl", c.source);
        KslcCommandLine line;
        line.mainSource = "main";
        line.mode = 0;
        line.dbDir = k.db;
        line.dbFile = "system.xnr";
        const auto [code, errors] =
            runWithoutDisplay(splitKslcArguments(formatKslcCommandLine(KSLC_PROGRAM, line)), k.work,
                              k.dir.path() + "/stderr.txt");
        EXPECT_EQ(code, c.exitCode) << errors;
        EXPECT_NE(errors.find(c.shown), std::string::npos) << errors;
        EXPECT_EQ(k.file("ksldetctres.tmp"),
                  std::string("0\r\n") + (c.exitCode == 1 ? "0" : "1") + "\r\n\r\n");
    }
    // No command line: the usage, and the program ends without writing.
    test::TempDir dir;
    const std::string empty = dir.path() + "/run";
    std::filesystem::create_directories(empty);
    const auto [code, errors] = runWithoutDisplay({KSLC_PROGRAM}, empty, dir.path() + "/stderr.txt");
    EXPECT_EQ(code, 0);
    EXPECT_NE(errors.find("Usage:"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::is_empty(empty));
}
