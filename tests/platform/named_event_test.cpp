#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/named_event.h"
#include "platform/sys/process.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/tools/standin_client.h"

namespace {

class NamedEvents : public ::testing::Test {
  protected:
    // Runs even when an ASSERT ends a test early. The tests of one process share the same name, so
    // an event left behind would make the open without create in OpenRules succeed.
    void TearDown() override { plat::NamedEvent::remove(name); }
    std::string name = "kestra-test-" + std::to_string(::getpid());
};

TEST_F(NamedEvents, SetInOneProcessWakesAWaiterInAnother) {
    test::TempDir dir;
    std::string log = dir.file("log");
    plat::NamedEvent ev;
    ASSERT_TRUE(ev.open(name));
    int pid = test::startStandin({"--log", log, "--wait-event", name, "5000"});
    ASSERT_GT(pid, 0);
    plat::ChildProcess child(pid);
    // The line shows that the child runs, not that it already waits; a set that comes first stays
    // pending until a wait takes it.
    ASSERT_TRUE(test::waitForLine(log, "start"));
    ASSERT_TRUE(ev.set());
    EXPECT_EQ(child.waitFor(5000), plat::WaitResult::Signalled);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(test::findLine(log, "event"), "event " + name);

    // And the other way round.
    pid = test::startStandin({"--set-event", name});
    ASSERT_GT(pid, 0);
    // The child's wait used up the earlier set, so only the second process can satisfy this one.
    EXPECT_EQ(ev.wait(5000), plat::WaitResult::Signalled);
    plat::ChildProcess(pid).waitFor(5000);
}

TEST_F(NamedEvents, AutoResetAndCollapsingSets) {
    plat::NamedEvent ev;
    ASSERT_TRUE(ev.open(name));
    EXPECT_EQ(ev.wait(20), plat::WaitResult::TimedOut);
    ASSERT_TRUE(ev.set());
    ASSERT_TRUE(ev.set()); // a set event stays set once
    EXPECT_EQ(ev.wait(0), plat::WaitResult::Signalled);
    // The two sets above counted as one, and the wait before this line consumed it.
    EXPECT_EQ(ev.wait(20), plat::WaitResult::TimedOut);
    ASSERT_TRUE(ev.set());
    ev.reset();
    EXPECT_EQ(ev.wait(0), plat::WaitResult::TimedOut);
}

TEST_F(NamedEvents, OpenRules) {
    plat::NamedEvent ev;
    EXPECT_FALSE(ev.open(name, false)) << "opening without create needs an existing event";
    for (const char* bad : {"", "a/b", "..", "GFocus Event"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ev.open(bad));
        EXPECT_EQ(plat::lastError(), EINVAL);
    }
    const std::string uid = std::to_string(::geteuid());
    {
        // The inner block ends this override before the next one starts; without a session the
        // path has no part between the user id and the name.
        const test::ScopedEnv noSession("KESTRA_SESSION", nullptr);
        EXPECT_EQ(plat::namedEventPath("GFocusEvent"), "/kestra-" + uid + "-GFocusEvent");
    }
    const test::ScopedEnv session("KESTRA_SESSION", "s1");
    EXPECT_EQ(plat::namedEventPath("GFocusEvent"), "/kestra-" + uid + "-s1-GFocusEvent");
}

} // namespace
