#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/named_event.h"
#include "platform/sys/process.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "tests/tools/standin_client.h"

namespace {

TEST(Process, StartFailuresSetTheLastError) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* dir;
        int error;
    };
    const Case cases[] = {
        {"no arguments", {}, nullptr, EINVAL},
        {"missing program on PATH", {"kestra-no-such-program"}, nullptr, ENOENT},
        {"missing program path", {"/nonexistent/kestra"}, nullptr, ENOENT},
        {"missing directory", {test::standinPath()}, "/nonexistent/dir", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that an error left by the previous one cannot pass for this
        // row's.
        plat::setLastError(0);
        EXPECT_EQ(plat::startProcess(c.args, c.dir), -1);
        EXPECT_EQ(plat::lastError(), c.error);
    }
}

// Arguments arrive as given (no shell), in the given directory, and the child
// inherits none of our descriptors even when they lack close-on-exec.
TEST(Process, StartsWithArgumentsDirectoryAndNoInheritedDescriptors) {
    test::TempDir dir;
    std::string log = dir.file("log");
    int leaky = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    // args[4], the lock name, is used again for the expected log line and for the clean-up.
    std::vector<std::string> args = {test::standinPath(), "--log", log, "--hold-lock",
                                     "kestra-proc-" + std::to_string(::getpid())};
    int pid = plat::startProcess(args, dir.path().c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::waitForLine(log, "locked"));
    EXPECT_EQ(test::findLine(log, "start"), "start pid=" + std::to_string(pid) + " cwd=" + dir.path() +
                                                " args=--log|" + log + "|--hold-lock|" + args[4]);
    // readlink adds no terminator; the zeroed buffer, with one byte held back, supplies it.
    char target[256] = {};
    std::string fdLink = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(leaky);
    ssize_t n = ::readlink(fdLink.c_str(), target, sizeof target - 1);
    // A failed readlink means the number is closed in the child. Another target is also fine, as
    // the child may have reused the number for a file of its own.
    EXPECT_TRUE(n < 0 || std::string(target) != "/dev/null") << fdLink << " was inherited";
    ::close(leaky);
    ::kill(pid, SIGTERM);
    // An ended child keeps its pid until it is waited for, so wrapping it after the kill still
    // finds it.
    plat::ChildProcess child(pid);
    EXPECT_EQ(child.waitFor(5000), plat::WaitResult::Signalled);
    // Death by a signal is reported as 128 plus its number: SIGTERM is 15, so 143.
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(test::waitReaped(pid, 0));
    test::removeLockFile(args[4]);
}

TEST(Process, WaitTimesOutThenReapsWithTheExitCode) {
    // The limit of 300 lets the wait of 20 find the child still running, yet ends it well within
    // the 5000.
    int pid = test::startStandin({"--wait-event", "kestra-never-" + std::to_string(::getpid()), "300"});
    ASSERT_GT(pid, 0);
    plat::ChildProcess child(pid);
    EXPECT_EQ(child.waitFor(20), plat::WaitResult::TimedOut);
    EXPECT_FALSE(child.ended());
    EXPECT_EQ(child.waitFor(5000), plat::WaitResult::Signalled);
    EXPECT_EQ(child.exitCode(), 1); // the stand-in's time-out code
    EXPECT_TRUE(test::waitReaped(pid, 0));
    plat::NamedEvent::remove("kestra-never-" + std::to_string(::getpid()));
}

TEST(Process, ReleasedChildIsReapedWhenItEnds) {
    int pid = test::startStandin({"--hold-lock", "kestra-reap-" + std::to_string(::getpid())});
    ASSERT_GT(pid, 0);
    {
        plat::ChildProcess child(pid);
        // The object is gone before the child is killed, so it cannot be what collects the child.
        child.releaseToReaper();
    }
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::waitReaped(pid));
    // SIGKILL gives the child no chance to clean up, so its lock file is removed here.
    test::removeLockFile("kestra-reap-" + std::to_string(::getpid()));
}

} // namespace
