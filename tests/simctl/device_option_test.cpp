// simctl's --device option: each key sets its field of the device; anything
// malformed is refused whole.
#include "tools/simctl/device_option.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceOption, KeysSetTheirFieldsAndBadTextIsRefused) {
    sim::DeviceOption d;
    ASSERT_TRUE(sim::parseDeviceOption(
        "10.9.0.2,broadcast,name=ctl-b,ports=4,base=20001,slave=3,chip=0,tcp=5,boot,mac=7,fault=busy,init=3,close=6",
        d));
    EXPECT_EQ(d.spec.address, "10.9.0.2");
    EXPECT_TRUE(d.spec.broadcast);
    EXPECT_FALSE(d.spec.deviceServer);
    EXPECT_EQ(d.spec.name, "ctl-b");
    EXPECT_EQ(d.spec.ports, 4);
    EXPECT_EQ(d.spec.basePort, 20001);
    EXPECT_EQ(d.spec.slave, 3);
    EXPECT_EQ(d.spec.chip, 0);
    EXPECT_EQ(d.spec.tcpPorts, 5u);
    EXPECT_TRUE(d.spec.bootMode);
    EXPECT_EQ(d.spec.mac[5], 7);
    EXPECT_EQ(d.fault, sim::DeviceFault::Busy);
    EXPECT_EQ(d.initStatus, 3);
    EXPECT_EQ(d.closeStatus, 6);

    ASSERT_TRUE(sim::parseDeviceOption("127.0.0.7,server", d));
    EXPECT_TRUE(d.spec.deviceServer);
    EXPECT_EQ(d.spec.ports, 2); // the defaults again
    EXPECT_EQ(d.initStatus, -1);

    for (const char* bad : {"", "localhost", "127.0.0.1,ports=9", "127.0.0.1,ports=0", "127.0.0.1,init=8",
                            "127.0.0.1,fault=loud", "127.0.0.1,colour=red", "127.0.0.1,server=1",
                            "127.0.0.1,name=", "127.0.0.1,slave=32", "127.0.0.1,base=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::parseDeviceOption(bad, d));
    }
}

}  // namespace
