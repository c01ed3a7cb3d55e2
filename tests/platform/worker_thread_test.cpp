#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sys/event.h"
#include "platform/sys/worker_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(WorkerThread, JoinForReturnsWhenTheBodyEnds) {
    plat::Event go;
    plat::WorkerThread w;
    ASSERT_TRUE(w.start([&go] { return go.wait(5000) == plat::WaitResult::Signalled ? 7 : 1; }));
    EXPECT_FALSE(w.start([] { return 0; })); // one thread per object
    EXPECT_FALSE(w.done());
    auto t0 = Clock::now();
    EXPECT_FALSE(w.joinFor(50));
    EXPECT_GE(msSince(t0), 50);
    go.set();
    EXPECT_TRUE(w.joinFor(5000));
    EXPECT_TRUE(w.done());
    EXPECT_EQ(w.exitCode(), 7);
}

TEST(WorkerThread, AnEscapingExceptionEndsTheThreadWithACode) {
    plat::WorkerThread w;
    ASSERT_TRUE(w.start([]() -> int { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(w.joinFor(5000));
    EXPECT_EQ(w.exitCode(), plat::WorkerThread::ExitCodeException);
}

// Dropping the object of a thread that still runs must neither block nor free
// what that thread uses.
TEST(WorkerThread, DestroyedWhileRunningDetachesSafely) {
    auto release = std::make_shared<plat::Event>(true);
    auto finished = std::make_shared<plat::Event>(true);
    {
        plat::WorkerThread w;
        ASSERT_TRUE(w.start([release, finished] {
            release->wait(5000);
            finished->set();
            return 0;
        }));
        EXPECT_FALSE(w.joinFor(10));
    }
    release->set();
    EXPECT_EQ(finished->wait(5000), plat::WaitResult::Signalled);
}

TEST(Event, WaitTimesOutAndResetRules) {
    struct Case {
        const char* name;
        bool manual;
        bool setFirst;
        plat::WaitResult first, second;
    };
    const Case cases[] = {
        {"auto, not set", false, false, plat::WaitResult::TimedOut, plat::WaitResult::TimedOut},
        {"auto, set once: one waiter", false, true, plat::WaitResult::Signalled, plat::WaitResult::TimedOut},
        {"manual, set stays set", true, true, plat::WaitResult::Signalled, plat::WaitResult::Signalled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Event e(c.manual);
        if (c.setFirst) e.set();
        auto t0 = Clock::now();
        EXPECT_EQ(e.wait(30), c.first);
        EXPECT_EQ(e.wait(30), c.second);
        if (c.second == plat::WaitResult::TimedOut) {
            EXPECT_GE(msSince(t0), 30);
        }
    }
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
    plat::Event e;
    std::thread t([&e] { e.set(); });
    EXPECT_EQ(e.wait(5000), plat::WaitResult::Signalled);
    t.join();
}

} // namespace
