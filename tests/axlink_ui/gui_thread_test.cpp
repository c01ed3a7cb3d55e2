// The library's GUI thread: it runs posted commands, each caller getting its
// own result, and a thread message 3024 from another program ends it, after
// which commands run on the caller's thread. One thread per process: the
// application object belongs to the thread that made it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include "axlink/core/api_frame.h"
#include "axlink/gui_thread.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"

namespace {

TEST(AxlinkGuiThreadTest, RunsEachCallersCommandAndEndsOnThreadMessage3024) {
    plat::ScriptedPrompt prompt;
    startGuiThread();
    ASSERT_TRUE(guiThreadRunning());
    EXPECT_EQ(apiVersionText(), "Quorvex Axlink API 1.34 (MFC)");

    constexpr int threads = 8;
    std::vector<int> posted(threads, -5), dispatched(threads, -5);
    std::vector<std::thread> callers;
    for (int i = 0; i < threads; ++i)
        callers.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                int result = -5;
                posted[static_cast<size_t>(i)] = postAndWait(2000 + i, nullptr, 0, &result);
                dispatched[static_cast<size_t>(i)] = result;
                if (result != 975 + i) return;
            }
        });
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < threads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[static_cast<size_t>(i)], 1);
        EXPECT_EQ(dispatched[static_cast<size_t>(i)], 975 + i);
    }

    // Another program asks the thread to close (the post comes through the
    // same endpoint as any other program's).
    ASSERT_TRUE(plat::postThreadMessage(::getpid(), 3024, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (guiThreadRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_FALSE(guiThreadRunning());
    int result = 0;
    EXPECT_EQ(postAndWait(2001, nullptr, 0, &result), 976);
    killGuiThread();
    EXPECT_EQ(apiLibrary().gui.load(), nullptr);
    EXPECT_TRUE(prompt.boxes().empty());
}

} // namespace
