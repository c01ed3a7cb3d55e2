#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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
    EXPECT_FALSE(w.start([] { return 0; })); // one thread at a time
    EXPECT_FALSE(w.done());
    auto t0 = Clock::now();
    EXPECT_FALSE(w.joinFor(50));
    EXPECT_GE(msSince(t0), 50);
    go.set();
    EXPECT_TRUE(w.joinFor(5000));
    EXPECT_TRUE(w.done());
    EXPECT_EQ(w.exitCode(), 7);
}

// Owners that open and close again reuse one object. A thread that was not
// joined, ended or not, keeps the next body from starting.
TEST(WorkerThread, StartsTheNextBodyOnceTheLastIsJoined) {
    plat::WorkerThread w;
    ASSERT_TRUE(w.start([] { return 1; }));
    EXPECT_FALSE(w.start([] { return 2; }));
    ASSERT_TRUE(w.joinFor(5000));
    EXPECT_EQ(w.exitCode(), 1);
    ASSERT_TRUE(w.start([] { return 2; }));
    EXPECT_TRUE(w.joinFor(5000));
    EXPECT_EQ(w.exitCode(), 2);
}

TEST(WorkerThread, AnEscapingExceptionEndsTheThreadWithACode) {
    plat::WorkerThread w;
    ASSERT_TRUE(w.start([]() -> int { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(w.joinFor(5000));
    EXPECT_EQ(w.exitCode(), plat::WorkerThread::ExitCodeException);
}

// An owner whose thread uses its members, with the stop flag and wake-up of
// the bounded stop protocol. The body ends at the `honourAt`-th stop request
// it sees; 0: only when `release` is set.
struct Owner {
    explicit Owner(int honourAt) : honourAt(honourAt) {}
    ~Owner() { destroying->set(); }
    int body() {
        int seen = 0;
        for (;;) {
            if (release->isSet()) break;
            wake->wait(-1);
            if (!stopFlag.exchange(false)) continue;
            ++requestsSeen;
            if (honourAt > 0 && ++seen >= honourAt) break;
        }
        ended = 1; // a member: used up to the body's last step
        return 7;
    }
    void ask() {
        stopFlag.store(true);
        wake->set();
    }
    const int honourAt;
    std::shared_ptr<plat::Event> release = std::make_shared<plat::Event>(true);
    std::shared_ptr<plat::Event> destroying = std::make_shared<plat::Event>(true);
    std::atomic<bool> stopFlag{false};
    std::atomic<int> requestsSeen{0};
    std::shared_ptr<plat::Event> wake = std::make_shared<plat::Event>();
    int ended = 0;
    plat::WorkerThread thread; // last: destroyed first, while the rest still lives
};

TEST(WorkerThread, AThreadThatIgnoresItsFirstStopRequestIsStoppedByTheNext) {
    auto owner = std::make_unique<Owner>(2);
    Owner* o = owner.get();
    ASSERT_TRUE(o->thread.start([o] { return o->body(); }));
    EXPECT_TRUE(o->thread.stop([o] { o->ask(); }, 10000, 5, "stubborn"));
    EXPECT_TRUE(o->thread.done());
    EXPECT_EQ(o->thread.exitCode(), 7);
    EXPECT_GE(o->requestsSeen.load(), 2);
    EXPECT_EQ(o->ended, 1);
}

TEST(WorkerThread, AThreadThatOutlivesItsBoundIsKeptWithWhatItUses) {
    auto owner = std::make_unique<Owner>(0);
    Owner* o = owner.get();
    ASSERT_TRUE(o->thread.start([o] { return o->body(); }));
    EXPECT_FALSE(o->thread.stop([o] { o->ask(); }, 20, 5, "stuck"));
    // Still running and still ours: nothing it uses has been released.
    EXPECT_TRUE(o->thread.started());
    EXPECT_FALSE(o->thread.done());
    o->release->set();
    o->wake->set();
    EXPECT_TRUE(o->thread.joinFor(10000));
    EXPECT_EQ(o->ended, 1);
}

// Dropping the owner while its thread runs waits for the thread: the body
// finishes with the owner's members still alive.
TEST(WorkerThread, DestroyedWhileRunningWaitsForTheBody) {
    auto owner = std::make_unique<Owner>(0);
    Owner* o = owner.get();
    ASSERT_TRUE(o->thread.start([o] { return o->body(); }));
    auto release = o->release;
    auto destroying = o->destroying;
    auto wake = o->wake;
    std::thread releaser([release, destroying, wake] {
        destroying->wait(10000);
        release->set();
        wake->set();
    });
    owner.reset();
    releaser.join();
    EXPECT_TRUE(release->isSet());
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

// The waiter owns the event and destroys it as soon as its wait returns, as a
// caller does with an event on its stack: set() must not touch the object
// after the waiter can see it set (the sanitizer build catches a late read).
TEST(Event, WaiterMayDestroyTheEventRightAfterTheSet) {
    for (int round = 0; round < 200; ++round) {
        auto e = std::make_unique<plat::Event>();
        std::thread setter([raw = e.get()] { raw->set(); });
        ASSERT_EQ(e->wait(-1), plat::WaitResult::Signalled);
        e.reset();
        setter.join();
    }
}

// Each set of an auto-reset event releases exactly one of several sleeping
// waiters; a manual-reset event releases them all.
TEST(Event, SetsReleaseOneWaiterOrAll) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        plat::Event e(manual);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                if (e.wait(-1) == plat::WaitResult::Signalled) released.fetch_add(1);
            });
        if (manual) {
            e.set();
        } else {
            for (int i = 0; i < 4; ++i) {
                e.set();
                // The next set only after this one was taken, so no two collapse.
                while (released.load() < i + 1)
                    std::this_thread::yield();
                EXPECT_FALSE(e.isSet());
            }
        }
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(released.load(), 4);
    }
}

// A semaphore hands out its count and no more; an acquire at zero sleeps
// until a release, which wakes exactly one sleeper per release.
TEST(Semaphore, HandsOutItsCountAndWakesOneSleeperPerRelease) {
    plat::Semaphore s(2);
    s.acquire();
    s.acquire();
    EXPECT_EQ(s.available(), 0u);
    std::atomic<int> got{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            s.acquire();
            got.fetch_add(1);
        });
    for (int i = 1; i <= 3; ++i) {
        s.release();
        while (got.load() < i)
            std::this_thread::yield();
        EXPECT_EQ(got.load(), i);
        EXPECT_EQ(s.available(), 0u);
    }
    for (auto& t : waiters)
        t.join();
    s.release();
    s.release();
    EXPECT_EQ(s.available(), 2u);
}

// Many threads taking and giving back few places: never more holders than
// places, and no release is lost (every thread finishes).
TEST(Semaphore, NeverMoreHoldersThanPlacesUnderContention) {
    constexpr int Places = 3;
    plat::Semaphore s(Places);
    std::atomic<int> holders{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                s.acquire();
                const int now = holders.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                holders.fetch_sub(1);
                s.release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(most.load(), Places);
    EXPECT_EQ(s.available(), static_cast<uint32_t>(Places));
}

} // namespace
