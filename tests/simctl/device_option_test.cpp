// simctl's --device option: each key sets its field of the device; anything
// malformed is refused whole.
#include "tools/simctl/device_option.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(DeviceOption, KeysSetTheirFieldsAndBadTextIsRefused) {
    sim::DeviceOption d;
    ASSERT_TRUE(sim::parseDeviceOption("10.9.0.2,broadcast,name=ctl-b,ports=4,base=20001,slave=3,chip=0,tcp="
                                       "5,boot,mac=7,fault=busy,init=3,close=6",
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
    // The number given with mac lands in the last byte, index 5.
    EXPECT_EQ(d.spec.mac[5], 7);
    EXPECT_EQ(d.fault, sim::DeviceFault::Busy);
    EXPECT_EQ(d.initStatus, 3);
    EXPECT_EQ(d.closeStatus, 6);

    // The same d is parsed into again, so keys left out must fall back to their defaults: ports
    // goes from 4 to 2 and init from 3 to -1.
    ASSERT_TRUE(sim::parseDeviceOption("127.0.0.7,server", d));
    EXPECT_TRUE(d.spec.deviceServer);
    EXPECT_EQ(d.spec.ports, 2); // the defaults again
    EXPECT_EQ(d.initStatus, -1);

    // Besides unknown keys and values, the list holds numbers just out of range (ports 0 and 9,
    // init 8, slave 32), a flag given a value, an empty name and a host name in place of a dotted
    // address.
    for (const char* bad : {"", "localhost", "127.0.0.1,ports=9", "127.0.0.1,ports=0", "127.0.0.1,init=8",
                            "127.0.0.1,fault=loud", "127.0.0.1,colour=red", "127.0.0.1,server=1",
                            "127.0.0.1,name=", "127.0.0.1,slave=32", "127.0.0.1,base=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::parseDeviceOption(bad, d));
    }
}

TEST(DeviceOption, RunTimeChangesParseWholeOrNotAtAll) {
    sim::DeviceChange c;
    // peer may be repeated: each one adds an entry in the order of the text, with its own port
    // index.
    ASSERT_TRUE(sim::parseDeviceChange("10.9.0.2,boot=1,fault=silence,peer=1:10.9.0.9:5000,peer=0:none", c));
    EXPECT_EQ(c.address, "10.9.0.2");
    EXPECT_EQ(c.boot, std::optional<bool>(true));
    EXPECT_EQ(c.fault, std::optional<sim::DeviceFault>(sim::DeviceFault::Silence));
    ASSERT_EQ(c.peers.size(), 2u);
    EXPECT_EQ(c.peers[0].index, 1);
    // The address is kept in network byte order, as inet_addr returns it, while the port is the
    // plain number.
    EXPECT_EQ(c.peers[0].addressNet, inet_addr("10.9.0.9"));
    EXPECT_EQ(c.peers[0].port, 5000);
    // "none" is stored as address 0, so a released peer is still an entry and differs from a peer
    // not named.
    EXPECT_EQ(c.peers[1].addressNet, 0u);

    // c still holds boot and two peers from the first text; a successful parse must drop them, or
    // applying the change would repeat them.
    ASSERT_TRUE(sim::parseDeviceChange("10.9.0.3,fault=none", c));
    EXPECT_FALSE(c.boot.has_value());
    EXPECT_TRUE(c.peers.empty());

    // An address with no change behind it is refused too, as are peer index 8 and port 0.
    for (const char* bad :
         {"10.9.0.2", "10.9.0.2,boot", "10.9.0.2,boot=2", "10.9.0.2,peer=8:none", "10.9.0.2,peer=0:10.9.0.9",
          "10.9.0.2,peer=0:host:5", "10.9.0.2,peer=0:10.9.0.9:0", "10.9.0.2,name=x", "nohost,boot=1"}) {
        SCOPED_TRACE(bad);
        // The marker address shows that a refused text leaves the caller's change as it was.
        sim::DeviceChange kept;
        kept.address = "kept";
        EXPECT_FALSE(sim::parseDeviceChange(bad, kept));
        EXPECT_EQ(kept.address, "kept");
    }
}

} // namespace
