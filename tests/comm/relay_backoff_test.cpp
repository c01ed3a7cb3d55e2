// The waits of addresses that keep failing to prove the relay's key, and how
// often their failures are reported, on a clock moved by hand.
#include <gtest/gtest.h>

#include "comm/relay_backoff.h"

namespace {

constexpr uint32_t BackoffPeer = 0x0100007f; // 127.0.0.1
constexpr uint32_t BackoffOther = 0x0200007f;

class RelayBackoffTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backoff.setClock([this] { return RelayBackoff::TimePoint{} + std::chrono::milliseconds(nowMs); });
    }
    // `n` checked failures of `address`, each let through first.
    void fail(uint32_t address, int n) {
        for (int k = 0; k < n; ++k) {
            ASSERT_TRUE(backoff.admit(address)) << "failure " << k;
            backoff.failed(address, true);
        }
    }
    long nowMs = 0;
    RelayBackoff backoff;
};

} // namespace

TEST_F(RelayBackoffTest, WaitStartsAtTheThirdFailureAndDoublesUpToTheCap) {
    const long expected[] = {0, 0, 100, 200, 400, 800, 1600, 3200, 5000, 5000};
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(k + 1);
        ASSERT_TRUE(backoff.admit(BackoffPeer));
        EXPECT_EQ(backoff.failed(BackoffPeer, true).waitMs, expected[k]);
        if (expected[k] == 0) continue;
        nowMs += expected[k] - 1;
        EXPECT_FALSE(backoff.admit(BackoffPeer)) << "refused until the wait has passed";
        EXPECT_TRUE(backoff.admit(BackoffOther)) << "another address does not wait";
        nowMs += 1;
    }
}

TEST_F(RelayBackoffTest, ProvingTheKeyForgetsTheFailures) {
    fail(BackoffPeer, RelayBackoffFailures);
    EXPECT_FALSE(backoff.admit(BackoffPeer));
    nowMs = RelayBackoffFirstMs;
    ASSERT_TRUE(backoff.admit(BackoffPeer));
    backoff.proved(BackoffPeer);
    EXPECT_EQ(backoff.size(), 0u);
    fail(BackoffPeer, RelayBackoffFailures - 1);
    EXPECT_TRUE(backoff.admit(BackoffPeer)) << "counting starts again";
}

// Answers sent together once the wait is over: one is checked, the others
// wait for its outcome; answers refused unchecked do not lengthen the wait.
TEST_F(RelayBackoffTest, OneAnswerAtATimeIsCheckedWhileWaiting) {
    fail(BackoffPeer, RelayBackoffFailures);
    nowMs = 50;
    EXPECT_EQ(backoff.failed(BackoffPeer, false).waitMs, 50);
    nowMs = RelayBackoffFirstMs;
    EXPECT_TRUE(backoff.admit(BackoffPeer));
    EXPECT_FALSE(backoff.admit(BackoffPeer));
    EXPECT_EQ(backoff.failed(BackoffPeer, true).waitMs, 2 * RelayBackoffFirstMs);
}

TEST_F(RelayBackoffTest, FailuresAreReportedOncePerMinuteWithTheirCount) {
    RelayBackoff::Report r = backoff.failed(BackoffPeer, true);
    EXPECT_TRUE(r.write);
    EXPECT_EQ(r.failures, 1);
    for (int k = 0; k < 9; ++k) {
        nowMs = 1000 + k * 6000;
        EXPECT_FALSE(backoff.failed(BackoffPeer, k % 2 == 0).write) << k;
    }
    EXPECT_TRUE(backoff.failed(BackoffOther, true).write) << "each address has its own minute";
    nowMs = RelayFailureReportMs;
    r = backoff.failed(BackoffPeer, false);
    EXPECT_TRUE(r.write);
    EXPECT_EQ(r.failures, 10);
    EXPECT_FALSE(backoff.failed(BackoffPeer, true).write);
    EXPECT_EQ(backoff.proved(BackoffPeer), 1) << "the failures not reported yet";
}

TEST_F(RelayBackoffTest, AddressesAreBoundedAndTheOldestGoesFirst) {
    fail(BackoffPeer, RelayBackoffFailures);
    for (uint32_t k = 1; k <= RelayBackoffAddresses; ++k) {
        nowMs = static_cast<long>(k);
        backoff.failed(BackoffPeer + (k << 8), true);
    }
    EXPECT_EQ(backoff.size(), RelayBackoffAddresses);
    EXPECT_TRUE(backoff.admit(BackoffPeer)) << "forgotten";
    fail(BackoffOther, RelayBackoffFailures);
    EXPECT_FALSE(backoff.admit(BackoffOther)) << "a new address is held";
    EXPECT_EQ(backoff.size(), RelayBackoffAddresses);
}
