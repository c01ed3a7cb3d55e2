#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sys/event.h"
#include "platform/sys/pi_mutex.h"
#include "platform/sys/thread_priority.h"

namespace {

// The priority the scheduler runs `thread` at now ("priority" of its stat
// line): 20 for an ordinary thread of nice 0, below 0 for a real-time one,
// boosts included.
int piRunningPriority(long thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i <= 15; ++i) fields >> field;
    return std::stoi(field);
}

// An ordinary thread holds the lock a real-time thread waits for: the holder
// runs at the waiter's priority until it lets go, then at its own again.
TEST(PiMutex, AnOrdinaryHolderRunsAtTheWaitersPriorityWhileItWaits) {
    const plat::ThreadScheduling probe = plat::boostThread(plat::currentThreadId());
    plat::restoreThread(probe);
    if (probe.boost != plat::ThreadBoost::Fifo && probe.boost != plat::ThreadBoost::RoundRobin)
        GTEST_SKIP() << "no real-time thread may run here";
    plat::PiMutex mutex;
    plat::Event held, release;
    std::promise<long> holderId;
    std::thread holder([&] {
        std::lock_guard g(mutex);
        holderId.set_value(plat::currentThreadId());
        held.set();
        (void)release.wait(-1);
    });
    const long holding = holderId.get_future().get();
    ASSERT_EQ(held.wait(20000), plat::WaitResult::Signalled);
    ASSERT_EQ(piRunningPriority(holding), 20);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        const plat::ThreadScheduling raised = plat::boostThread(plat::currentThreadId());
        {
            std::lock_guard g(mutex);
            got = true;
        }
        plat::restoreThread(raised);
    });
    // The holder is boosted once the waiter blocks on the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (piRunningPriority(holding) >= 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_LT(piRunningPriority(holding), 0);
    EXPECT_FALSE(got.load());
    release.set();
    waiter.join();
    holder.join();
    EXPECT_TRUE(got.load());
}

// The recursive kind is taken again by its holder and by no other thread.
TEST(PiMutex, TheRecursiveKindIsTakenAgainOnlyByItsHolder) {
    plat::PiRecursiveMutex mutex;
    std::lock_guard outer(mutex);
    {
        std::lock_guard inner(mutex);
        EXPECT_TRUE(mutex.try_lock());
        mutex.unlock();
    }
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
    plat::PiMutex plain;
    EXPECT_TRUE(plain.try_lock());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return plain.try_lock(); }).get());
    plain.unlock();
}

} // namespace
