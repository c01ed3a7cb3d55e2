#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/lock_file.h"
#include "platform/sys/process.h"
#include "temp_dir.h"
#include "tests/tools/standin_client.h"

namespace {

TEST(LockFile, ExcludesAnotherHolderUntilItDies) {
    test::TempDir dir;
    std::string log = dir.file("log");
    std::string name = "kestra-test-lock-" + std::to_string(::getpid());
    int pid = test::startStandin({"--log", log, "--hold-lock", name});
    ASSERT_GT(pid, 0);
    plat::ChildProcess child(pid);
    // Without this wait the test could take the lock before the child does, and the refusal below
    // would fail.
    ASSERT_TRUE(test::waitForLine(log, "locked"));

    plat::LockFile lock;
    EXPECT_FALSE(lock.acquire(name));
    EXPECT_EQ(plat::lastError(), EWOULDBLOCK);

    ::kill(pid, SIGKILL); // a crash, not an orderly release
    // kill() only sends the signal; the lock is sure to be free only once the child has ended.
    ASSERT_EQ(child.waitFor(5000), plat::WaitResult::Signalled);
    EXPECT_TRUE(lock.acquire(name));

    // Now we hold it: a second process is refused.
    int second = test::startStandin({"--log", log, "--hold-lock", name});
    ASSERT_GT(second, 0);
    plat::ChildProcess secondChild(second);
    EXPECT_EQ(secondChild.waitFor(5000), plat::WaitResult::Signalled);
    EXPECT_EQ(secondChild.exitCode(), 3);
    EXPECT_EQ(test::findLine(log, "busy"), "busy " + name);
    lock.release();
    test::removeLockFile(name);
}

TEST(LockFile, RefusesNamesThatAreNotPlain) {
    plat::LockFile lock;
    for (const char* bad : {"", "../x", "a/b", ".", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(lock.acquire(bad));
        EXPECT_EQ(plat::lastError(), EINVAL);
    }
}

} // namespace
