// Network initialisation, the status scan and the distributed clocks.
#include <gtest/gtest.h>

#include "ecat_support.h"

using namespace ecattest;

class EcatInit : public EcatWireTest {};
INSTANTIATE_TEST_SUITE_P(InProcess, EcatInit, ::testing::Values(EcatWire::InProcess), ecatWireName);
INSTANTIATE_TEST_SUITE_P(EcatVeth, EcatInit, ::testing::Values(EcatWire::Veth), ecatWireName);

TEST_P(EcatInit, ThreeSlavesGetAddressesSyncManagersPointersInfoAndDelays) {
    ChainRig rig(3, wire());
    rig.chain.setHopDelay(0, 500); // half loop times D[1] = 900, D[2] = 400
    rig.chain.setHopDelay(1, 400);
    rig.chain.setInfo(1, "AX IS", "SECOND_1", 0xC000);
    rig.startExchange();
    ASSERT_EQ(rig.master->InitNetwork(), 0);
    EXPECT_EQ(rig.master->slaveCount(), 3);
    EXPECT_EQ(rig.master->errorStage(), 0);
    EXPECT_TRUE(rig.log.has("Found 3 slaves,   try=0, expectedNumSend=2"));
    EXPECT_TRUE(rig.log.has("initDclk ok"));
    const std::vector<uint8_t> syncManagers = {0xE0, 0x17, 2, 0, 0x20, 0, 1, 0,
                                               0xF0, 0x17, 2, 0, 0x24, 0, 1, 0};
    const int delays[] = {0, 500, 900};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(rig.chain.memory(s, 0x0010, 2), (std::vector<uint8_t>{static_cast<uint8_t>(0x20 + s), 0}));
        EXPECT_EQ(rig.chain.memory(s, 0x0830, 16), syncManagers);
        EXPECT_EQ(rig.chain.memory(s, 0x17F0, 2), (std::vector<uint8_t>{0x00, 0x1C}));
        EXPECT_EQ(rig.master->delayNs(s), delays[s]);
        const auto pinned = rig.chain.memory(s, 0x0928, 4);
        EXPECT_EQ(static_cast<int>(pinned[0] | pinned[1] << 8 | pinned[2] << 16 | pinned[3] << 24),
                  delays[s]);
        const auto info = rig.master->slaveInfo(s);
        EXPECT_TRUE(info.present);
        EXPECT_TRUE(rig.master->IsSlaveAlive(s));
        if (s == 1) {
            // A blank in the first text zeroes that text only.
            EXPECT_EQ(info.first, (std::array<char, 12>{}));
            EXPECT_EQ(std::string(info.second.data(), 8), "SECOND_1");
            EXPECT_EQ(info.status, 0xC000);
        } else {
            EXPECT_EQ(ecatIdentityName(info.first, info.second), "axis" + std::to_string(s));
        }
    }
    // The system time offsets were written: every slave reads back a
    // non-zero offset, the negated receive time.
    for (int s = 0; s < 3; ++s)
        EXPECT_NE(rig.chain.memory(s, 0x0920, 8), std::vector<uint8_t>(8, 0));
    EXPECT_FALSE(rig.master->IsSlaveAlive(3));
}

TEST_P(EcatInit, NoSlavesRefusedStepAndResumedExchange) {
    ChainRig rig(2, wire());
    rig.chain.setRemoved(0, true);
    rig.chain.setRemoved(1, true);
    rig.startExchange();
    // No frame comes back: the program's own wait ends the search.
    rig.master->setLineWaits(0);
    EXPECT_EQ(rig.master->InitNetwork(), -2);
    rig.master->setLineWaits(ecatRigParkWaitMs);
    const auto line = rig.log.find("No slaves detected");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rgb, EcatRed);
    EXPECT_TRUE(rig.log.has("Found 0 slaves,   try=0"));

    // The exchange was resumed: it parks again for the next initialisation,
    // and a slave refusing the sync-manager broadcast stops it at stage 3.
    rig.chain.setRemoved(0, false);
    rig.chain.setRemoved(1, false);
    rig.chain.refuse(1, 0x0830);
    EXPECT_EQ(rig.master->InitNetwork(), -1);
    EXPECT_EQ(rig.master->errorStage(), 3);
    EXPECT_TRUE(rig.log.has("Fail to init all Sync mgr"));
    EXPECT_TRUE(rig.log.has("Erorr write broadcast: wc=1 while numslaves=2. (address =0830, len=16)"));

    rig.chain.refuse(1, -1);
    EXPECT_EQ(rig.master->InitNetwork(), 0);
    const uint8_t frame[5] = {0xAA, 4, 1, 0xFF, 0};
    EXPECT_EQ(rig.master->WriteToSlave(frame, sizeof frame, 1), 0);
}

TEST_P(EcatInit, ParkWaitIsBoundedWithoutTheExchangeThread) {
    ChainRig rig(1, wire());
    rig.master->setParkWait(EcatParkWaitMs);
    EXPECT_EQ(rig.master->InitNetwork(), -1);
    EXPECT_TRUE(rig.log.has("Fail to stop the exchange for initialisation"));
    // Not left parked: the exchange runs and initialises afterwards.
    rig.master->setParkWait(ecatRigParkWaitMs);
    rig.startExchange();
    EXPECT_EQ(rig.master->InitNetwork(), 0);
}

TEST_P(EcatInit, StatusScanReturnsTheSlavesSeenAndThreeUnansweredScansGive133) {
    {
        ChainRig rig(3, wire());
        std::array<uint8_t, 256> buf{};
        // The first scan goes out at once and comes back (however long the
        // line takes under load).
        int rc = EcatTimeout;
        EXPECT_TRUE(
            comtestWait([&] { return (rc = rig.master->ExchangeCycle(buf.data(), 5)) != EcatTimeout; },
                        std::chrono::milliseconds(30000)));
        ASSERT_EQ(rc, EcatScanDone);
        EXPECT_EQ(rig.master->unansweredScans(), 0);
        const auto& seen = rig.master->scanResult();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(seen[static_cast<size_t>(i)].present, i < 3) << i;
        EXPECT_EQ(ecatIdentityName(seen[2].first, seen[2].second), "axis2");
        EXPECT_EQ(seen[2].status, 0x8000);
    }
    {
        // A clock that moves 50 ms per look: scans go out every 500 ms.
        std::atomic<int64_t> clock{0};
        ChainRig rig(
            1, true, [&clock] { return clock.fetch_add(50); }, wire());
        rig.chain.dropFrames(1'000'000);
        std::array<uint8_t, 256> buf{};
        int rc = EcatTimeout;
        int calls = 0;
        while (rc == EcatTimeout && calls < 1000) {
            rc = rig.master->ExchangeCycle(buf.data(), 400);
            ++calls;
        }
        EXPECT_EQ(rc, EcatScanDone);
        EXPECT_EQ(rig.master->unansweredScans(), 3);
        EXPECT_GE(calls, 3);
    }
}
