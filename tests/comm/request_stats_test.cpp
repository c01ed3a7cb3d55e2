#include "comm/request_stats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A window on another thread: records the posts, never the GUI thread.
class RequestStatsPostWindow : public RequestStatsWindow {
  public:
    bool onGuiThread() const override { return gui; }
    void sendKind(int kind) override { sent.push_back(kind); }
    bool postKind(int kind) override {
        posts.push_back(kind);
        return postWorks;
    }
    bool gui = false;
    bool postWorks = true;
    std::vector<int> sent;
    std::vector<int> posts;
};

} // namespace

TEST(RequestStats, AmountsByCommand) {
    struct Case {
        uint8_t command;
        uint32_t length;
        uint32_t want;
    };
    const Case cases[] = {{16, 4 + 3 * 7, 7}, {0x30, 4 + 4 * 5, 5}, {0x30, 2, 0}, {1, 40, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        EXPECT_EQ(RequestStats::amountOf(c.command, c.length), c.want);
    }
}

TEST(RequestStats, AWorkerCountingFastQueuesAtMostOnePost) {
    int64_t now = 1000;
    RequestStats stats([&] { return now; });
    RequestStatsPostWindow window;
    stats.setWindow(&window);
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            stats.countRequest(5, 1);
    });
    worker.join();
    EXPECT_EQ(stats.counter(5), 1000u);
    EXPECT_EQ(window.posts, std::vector<int>{5});
    EXPECT_TRUE(stats.posted(5));

    // A later count while the post is still queued posts nothing more; once
    // the window handled it, the next one after 100 ms posts again.
    now += 150;
    stats.countRequest(5, 1);
    EXPECT_EQ(window.posts.size(), 1u);
    stats.clearPosted(5);
    now += 150;
    stats.countRequest(5, 1);
    EXPECT_EQ(window.posts.size(), 2u);

    // A failed post leaves the flag clear; the GUI thread tells at once.
    window.postWorks = false;
    now += 150;
    stats.countRequest(7, 1);
    EXPECT_FALSE(stats.posted(7));
    window.gui = true;
    now += 150;
    stats.countRequest(9, 1);
    EXPECT_EQ(window.sent, std::vector<int>{9});

    // Out-of-range kinds count as unknown; without a window nothing is told.
    stats.setWindow(nullptr);
    stats.countRequest(99, 1);
    EXPECT_EQ(stats.counter(ComRequestKindUnknown), 1u);
}

TEST(RequestStats, ResetZeroesTotalsAndRatesStartFromZero) {
    int64_t now = 0;
    RequestStats stats([&] { return now; });
    TrafficRates rates(stats, now);
    stats.countRequest(0, 10);
    stats.countRequest(ComRequestKindPacketRead, 20);
    stats.addSent(1000);
    stats.addReceived(500);
    EXPECT_FALSE(rates.update(500)); // not more than 500 ms yet
    ASSERT_TRUE(rates.update(1000));
    EXPECT_DOUBLE_EQ(rates.readRate(), 30.0);
    EXPECT_DOUBLE_EQ(rates.sentRate(), 1000.0);
    EXPECT_DOUBLE_EQ(rates.receivedRate(), 500.0);

    stats.reset();
    rates.reset(1200);
    for (int k = 0; k < ComRequestKinds; ++k)
        EXPECT_EQ(stats.counter(k), 0u) << k;
    EXPECT_EQ(stats.sent(), 0u);
    EXPECT_EQ(stats.received(), 0u);
    EXPECT_EQ(rates.readRate(), 0.0);
    stats.countRequest(0, 4);
    stats.addSent(300);
    ASSERT_TRUE(rates.update(2200));
    EXPECT_DOUBLE_EQ(rates.readRate(), 4.0);
    EXPECT_DOUBLE_EQ(rates.sentRate(), 300.0);
    EXPECT_DOUBLE_EQ(rates.receivedRate(), 0.0);
}
