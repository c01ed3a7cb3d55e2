#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <climits>
#include <thread>
#include <utility>

#include "platform/sys/event.h"
#include "platform/sys/thread_priority.h"

namespace {

cpu_set_t affinityOf(long thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(static_cast<pid_t>(thread), sizeof set, &set), 0);
    return set;
}

bool sameAs(const cpu_set_t& before, long thread) {
    cpu_set_t now = affinityOf(thread);
    return CPU_EQUAL(&before, &now);
}

bool onlyOn(long thread, int cpu) {
    const cpu_set_t set = affinityOf(thread);
    return CPU_COUNT(&set) == 1 && CPU_ISSET(cpu, &set);
}

// A thread that waits until told to end; its system id once it runs.
struct Parked {
    plat::Event go;
    std::atomic<long> id{0};
    std::thread thread{[this] {
        id.store(plat::currentThreadId());
        (void)go.wait(20000);
    }};
    Parked() {
        while (id.load() == 0)
            std::this_thread::yield();
    }
    ~Parked() {
        go.set();
        thread.join();
    }
};

TEST(ProcessorHold, PinsTheThreadsToTheCallersProcessorAndGivesThemBack) {
    Parked a, b;
    const long self = plat::currentThreadId();
    const cpu_set_t selfBefore = affinityOf(self), aBefore = affinityOf(a.id.load());
    {
        plat::ProcessorHold hold;
        EXPECT_FALSE(hold.add(a.id.load()));            // nothing held yet
        ASSERT_TRUE(hold.hold({self, 0, a.id.load()})); // 0: no such thread, skipped
        EXPECT_TRUE(hold.held());
        const int cpu = hold.processor();
        ASSERT_GE(cpu, 0);
        EXPECT_TRUE(CPU_ISSET(cpu, &selfBefore));
        EXPECT_TRUE(onlyOn(self, cpu));
        EXPECT_TRUE(onlyOn(a.id.load(), cpu));
        EXPECT_TRUE(hold.add(b.id.load()));
        EXPECT_TRUE(onlyOn(b.id.load(), cpu));
        hold.release();
        EXPECT_FALSE(hold.held());
        EXPECT_TRUE(sameAs(selfBefore, self));
        EXPECT_TRUE(sameAs(aBefore, a.id.load()));
        // Held again, then given back by the destructor.
        ASSERT_TRUE(hold.hold({a.id.load()}));
    }
    EXPECT_TRUE(sameAs(aBefore, a.id.load()));
}

TEST(ProcessorHold, AThreadThatCannotBePinnedLeavesEveryThreadAsItWas) {
    const long self = plat::currentThreadId();
    const cpu_set_t before = affinityOf(self);
    plat::ProcessorHold hold;
    EXPECT_FALSE(hold.hold({self, INT_MAX}));
    EXPECT_FALSE(hold.held());
    EXPECT_EQ(hold.processor(), -1);
    EXPECT_TRUE(sameAs(before, self));
}

// A thread started by a held thread inherits the held processor alone: kept
// away, it gets the processors the holder had before the hold, but the held
// one. Nothing held, or no such thread: left as it was.
TEST(ProcessorHold, KeepsAThreadStartedByAHeldOneOffTheHeldProcessor) {
    const long self = plat::currentThreadId();
    const cpu_set_t before = affinityOf(self);
    plat::ProcessorHold hold;
    {
        Parked loose;
        EXPECT_FALSE(hold.keepAway(loose.id.load())); // nothing held
        EXPECT_TRUE(sameAs(before, loose.id.load()));
    }
    ASSERT_TRUE(hold.hold({self}));
    const int cpu = hold.processor();
    Parked child; // started on the held processor alone
    const long id = child.id.load();
    ASSERT_TRUE(onlyOn(id, cpu));
    for (const long thread : {0L, -1L, long{INT_MAX}})
        EXPECT_FALSE(hold.keepAway(thread)) << thread;
    if (CPU_COUNT(&before) < 2) {
        EXPECT_FALSE(hold.keepAway(id));
        EXPECT_TRUE(onlyOn(id, cpu));
        return;
    }
    ASSERT_TRUE(hold.keepAway(id));
    cpu_set_t want = before;
    CPU_CLR(cpu, &want);
    EXPECT_TRUE(sameAs(want, id));
    hold.release();
    EXPECT_TRUE(sameAs(before, self));
}

} // namespace
