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

// A sender rotating through far more addresses than the table holds, as
// fast as a client on loopback sends them: it is never held by any wait of
// its own, so what bounds it is the relay's budget of checked answers and of
// lines. Pins the fault where every guess was checked and every forgotten
// address wrote its line again.
TEST_F(RelayBackoffTest, ManyAddressesStayWithinTheBudgetOfCheckedAnswersAndLines) {
    constexpr long StepMs = 6; // about 170 answers a second
    constexpr long Minutes = 5;
    constexpr uint32_t Addresses = 1000;
    long checked = 0;
    long written[Minutes] = {};
    long summed = 0;
    for (long k = 0; k * StepMs < Minutes * RelayFailureReportMs; ++k) {
        nowMs = k * StepMs;
        // 127.0.x.y: all from one loopback client.
        const uint32_t address = 0x7f + ((static_cast<uint32_t>(k) % Addresses + 1) << 8);
        const bool check = backoff.admit(address);
        checked += check ? 1 : 0;
        const RelayBackoff::Report r = backoff.failed(address, check);
        written[nowMs / RelayFailureReportMs] += (r.write ? 1 : 0) + (r.heldLines > 0 ? 1 : 0);
        summed += r.heldFailures;
        const long budget = RelayCheckedBurst + nowMs / RelayCheckedIntervalMs;
        ASSERT_LE(checked, budget) << "at " << nowMs << " ms";
    }
    for (long m = 0; m < Minutes; ++m) {
        SCOPED_TRACE(m);
        EXPECT_LE(written[m], RelayReportLines + 1) << "a summary line besides the addresses' lines";
    }
    EXPECT_GT(summed, 0) << "the failures held back are told in the summaries";
    EXPECT_GT(checked, RelayCheckedBurst) << "the budget comes back with time";
    EXPECT_LE(backoff.size(), RelayBackoffAddresses);
}

// Only wrong keys spend the budget: proving the key gives back what its
// answer took, and an address that proved the key lately is checked even
// while others have spent it all.
TEST_F(RelayBackoffTest, ProofsGiveTheBudgetBackAndTrustedAddressesStayOutsideIt) {
    constexpr uint32_t Station = 0x0a00000a; // 10.0.0.10
    for (uint32_t k = 0; k < 2 * RelayCheckedBurst; ++k) {
        ASSERT_TRUE(backoff.admit(0x0b + (k << 8))) << "proofs keep the budget whole, " << k;
        backoff.proved(0x0b + (k << 8));
    }
    ASSERT_TRUE(backoff.admit(Station));
    backoff.proved(Station);
    for (uint32_t k = 1; k <= RelayCheckedBurst; ++k) {
        ASSERT_TRUE(backoff.admit(BackoffPeer + (k << 8))) << k;
        backoff.failed(BackoffPeer + (k << 8), true);
    }
    EXPECT_FALSE(backoff.admit(BackoffOther)) << "the budget is spent";
    EXPECT_TRUE(backoff.admit(Station)) << "a station that proved the key";
    nowMs = RelayCheckedIntervalMs;
    EXPECT_TRUE(backoff.admit(BackoffOther)) << "one came back";
    EXPECT_FALSE(backoff.admit(BackoffOther + 0x100));
}
