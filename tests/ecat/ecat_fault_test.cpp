// simctl's EtherCAT line faults as the command line gives them.
#include <gtest/gtest.h>

#include "comm/frames.h"
#include "ecat_support.h"
#include "tools/simctl/ecat_fault_option.h"

using namespace ecattest;

TEST(EcatFaultOption, ParsesEveryKindAndRefusesMalformedOnes) {
    using Kind = sim::EcatFaultOption::Kind;
    // A slave of -1 marks the kinds that name no slave. Fields left out of the text come back as
    // after 0 and back -1, and wrongslave without a count as value -1.
    struct Good {
        const char* text;
        Kind kind;
        int slave;
        int64_t value;
        int64_t after;
        int64_t back;
    };
    // 2096 is 0x0830 in decimal, so the two partial rows show that the value is read in either
    // base.
    for (const Good& c : {
             Good{"drop:3", Kind::Drop, -1, 3, 0, -1},
             Good{"delay:25", Kind::Delay, -1, 25, 0, -1},
             Good{"partial:1:0x0830", Kind::Partial, 1, 0x0830, 0, -1},
             Good{"partial:31:2096", Kind::Partial, 31, 2096, 0, -1},
             Good{"wrongslave:2", Kind::WrongSlave, 2, -1, 0, -1},
             Good{"badsum:0:4", Kind::BadSum, 0, 4, 0, -1},
             Good{"remove:3", Kind::Remove, 3, 0, 0, -1},
             Good{"remove:3:1500:200", Kind::Remove, 3, 0, 1500, 200},
             Good{"break:1", Kind::Break, 1, 0, 0, -1},
             Good{"stream:2:100000", Kind::Stream, 2, 100000, 0, -1},
         }) {
        SCOPED_TRACE(c.text);
        // A fresh option for each row, so an expected default cannot be left over from the row
        // before.
        sim::EcatFaultOption o;
        ASSERT_TRUE(sim::parseEcatFaultOption(c.text, o));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.slave, c.slave);
        EXPECT_EQ(o.value, c.value);
        EXPECT_EQ(o.after, c.after);
        EXPECT_EQ(o.back, c.back);
    }
    // The limits sit next to accepted rows: slave 31 parses above while 32 is refused. Zero
    // counts, a trailing colon and surplus fields are refused too.
    for (const char* bad :
         {"", "drop", "drop:0", "drop:-1", "drop:3x", "delay:", "partial:1", "partial:32:16",
          "partial:1:0x2000", "wrongslave:1:0", "badsum:a", "remove:1:2:3:4", "break:1:2", "loose:1",
          "drop:3:", "stream:1", "stream:1:0", "stream:32:100", "stream:1:100000001"}) {
        SCOPED_TRACE(bad);
        sim::EcatFaultOption o;
        EXPECT_FALSE(sim::parseEcatFaultOption(bad, o));
    }
}

// Slaves count from 0, so this rig has 0 to 2, and the faults below name 1 or 2.
TEST(EcatFaultOption, AppliedFaultsReachTheMaster) {
    ChainRig rig(3);
    rig.init();
    struct Case {
        const char* fault;
        int result;
    };
    for (const Case c : {Case{"wrongslave:1:1", EcatWrongSlave}, Case{"badsum:2:1", EcatBadSum}}) {
        SCOPED_TRACE(c.fault);
        sim::EcatFaultOption o;
        ASSERT_TRUE(sim::parseEcatFaultOption(c.fault, o));
        sim::applyEcatFault(o, rig.chain, nullptr);
        // A read request to the slave: its answer comes back spoiled once.
        const int slave = o.slave;
        ComFrame request{};
        buildReadFrame(request, 0x1234, slave, false);
        const auto bytes = frameBytes(request);
        // Results gathered so far are discarded, so a match below comes from this request.
        rig.takeResults();
        // A return of 0 only says the request was accepted; the spoiled answer shows up later
        // among the exchange results.
        ASSERT_EQ(rig.master->WriteToSlave(bytes.data(), bytes.size(), slave), 0);
        EXPECT_TRUE(comtestWait([&] {
            for (int r : rig.takeResults())
                if (r == c.result) return true;
            return false;
        }));
    }
    sim::EcatFaultOption o;
    // A slave writing a stream of messages: they come through its ring.
    ASSERT_TRUE(sim::parseEcatFaultOption("stream:2:20000", o));
    sim::applyEcatFault(o, rig.chain, nullptr);
    rig.takeFrames();
    // Must hold before frames 0 to 2 are indexed below.
    ASSERT_TRUE(rig.waitFrames(3));
    rig.chain.streamTx(2, 0);
    const auto frames = rig.takeFrames();
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(frames[i], sim::ecatStreamMessage(2, i)) << i;
    // A slave taken off the line for a while, then back.
    ASSERT_TRUE(sim::parseEcatFaultOption("remove:1:0:300", o));
    // Parsed as slave 1, after 0, back 300: the fault itself returns the slave, as the test never
    // does.
    sim::applyEcatFault(o, rig.chain, nullptr);
    // The loss has to be seen first, or the next wait could pass before the removal was noticed.
    EXPECT_TRUE(comtestWait([&] { return !rig.master->IsSlaveAlive(1); }));
    EXPECT_TRUE(comtestWait([&] { return rig.master->IsSlaveAlive(1); }));
}
