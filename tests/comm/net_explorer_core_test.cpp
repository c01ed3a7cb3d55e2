// The network explorer's model: merging search and port-status answers,
// the tree texts, the tool-bar rules and the settings file.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "comm/net_explorer_core.h"

namespace {

ExplorerAnswer explorerTestController(const std::string& name, uint16_t flags = 0x10) {
    ExplorerAnswer a;
    a.kind = ExplorerKindController;
    a.mac = "00 20 4a 12 34 56";
    a.name = name;
    a.bootName = "boot";
    a.fpgaName = "fpga";
    a.basePort = 4001;
    a.portCount = 2;
    a.flags = flags;
    a.image = (flags & 1) != 0 ? ExplorerImageBoot : ExplorerImageController;
    a.ports[0] = {0, 0, 0, ExplorerImageFreePort};
    a.ports[1] = {inet_addr("10.0.0.9"), 5000, 2, ExplorerImagePeerPort};
    return a;
}

// Gives the address in network byte order, the form the table and the port records use.
uint32_t explorerTestNet(const char* dotted) {
    return inet_addr(dotted);
}

} // namespace

TEST(ExplorerTable, MergeNewChangedEqualFullAndRefresh) {
    ExplorerTable t;
    const auto a = explorerTestController("mdp1");
    // The post names the message and the index of the device's record, here the first one.
    EXPECT_EQ(t.mergeDevice("10.0.0.2", explorerTestNet("10.0.0.2"), a),
              (ExplorerPost{ExplorerMsgNew, 0, 0}));
    // Until the window has handled 9034 the record is taken.
    EXPECT_EQ(t.mergeDevice("10.0.0.3", explorerTestNet("10.0.0.3"), a),
              (ExplorerPost{ExplorerMsgNew, 1, 0}));
    t.setTreeItem(0, 100);
    t.setTreeItem(1, 101);
    // An equal answer posts nothing, yet it still marks the device as answered, which is what the
    // next refresh goes by.
    EXPECT_FALSE(t.mergeDevice("10.0.0.2", explorerTestNet("10.0.0.2"), a));
    EXPECT_TRUE(t.device(0).answered);
    auto changed = a;
    changed.ports[1].peerPort = 5001;
    EXPECT_EQ(t.mergeDevice("10.0.0.2", explorerTestNet("10.0.0.2"), changed),
              (ExplorerPost{ExplorerMsgChanged, 0, 0}));
    EXPECT_EQ(t.device(0).data.ports[1].peerPort, 5001);

    // Device 1 stays silent: the first refresh clears its answer, the
    // second takes it out; it comes back as a new device.
    EXPECT_TRUE(t.refresh().empty());
    // Counts as device 0's answer between the two refreshes. Without it the second refresh would
    // take out device 0 along with device 1.
    EXPECT_FALSE(t.mergeDevice("10.0.0.2", explorerTestNet("10.0.0.2"), changed));
    EXPECT_EQ(t.refresh(), std::vector<int>{1});
    // Removing device 1 does not move the others: device 0 keeps its index and tree item, and the
    // freed index 1 is given to the next new device.
    EXPECT_EQ(t.device(0).treeItem, 100u);
    EXPECT_EQ(t.mergeDevice("10.0.0.3", explorerTestNet("10.0.0.3"), a),
              (ExplorerPost{ExplorerMsgNew, 1, 0}));

    // A full table drops new devices.
    for (int i = 2; i < ExplorerDeviceMax; ++i) {
        const std::string ip = "10.0.1." + std::to_string(i);
        // Devices 0 and 1 are present, so starting at 2 fills the table exactly and each of these
        // merges must still post.
        ASSERT_TRUE(t.mergeDevice(ip, explorerTestNet(ip.c_str()), a));
    }
    EXPECT_FALSE(t.mergeDevice("10.0.2.1", explorerTestNet("10.0.2.1"), a));
}

TEST(ExplorerTable, PortStateTakenOnlyForItsDevicePortAndKey) {
    ExplorerTable t;
    t.mergeDevice("10.0.0.2", explorerTestNet("10.0.0.2"), explorerTestController("mdp1"));
    t.setTreeItem(0, 100);
    // The items double as keys: port 0 is known by 201, port 1 by 202, and an answer has to bring
    // back the key of its own port.
    t.setPortItems(0, 2, {201, 202});
    UdpPortStatusAnswer s;
    s.portIndex = 1;
    s.deviceIndex = 0;
    s.key = 202;
    s.state[0] = 1;
    struct Case {
        const char* what;
        uint16_t device, port;
        uint32_t key;
    };
    // Each row spoils one part of a good answer. In the last one key 0 equals the empty item of
    // port 2, so matching alone must not be enough: a port without an item takes no state.
    for (const Case& c : {Case{"device above 39", 40, 1, 202}, Case{"port above 7", 0, 8, 202},
                          Case{"wrong key", 0, 1, 201}, Case{"port without item", 0, 2, 0}}) {
        SCOPED_TRACE(c.what);
        UdpPortStatusAnswer bad = s;
        bad.deviceIndex = c.device;
        bad.portIndex = c.port;
        bad.key = c.key;
        EXPECT_FALSE(t.mergePortState(bad));
    }
    // The word is the port's tree item. The value 65536 is 1 << 16, which places port index 1 in
    // the upper half above device index 0.
    EXPECT_EQ(t.mergePortState(s), (ExplorerPost{ExplorerMsgPortState, 202, 65536}));
    // The same state again changes nothing and posts nothing.
    EXPECT_FALSE(t.mergePortState(s));
    s.state[12] = 9; // byte 24 of the answer
    EXPECT_TRUE(t.mergePortState(s));
    // A request counted since: the answer's count of 0 differs again.
    t.countRequest(0, 1);
    t.countRequest(0, 1);
    // The count of open requests is part of the compared state. It stands at 2, the answer brings
    // 0, so an otherwise equal answer is posted again and resets it.
    EXPECT_EQ(t.device(0).states[1].pending, 2);
    EXPECT_TRUE(t.mergePortState(s));
    EXPECT_EQ(t.device(0).states[1].pending, 0);
}

TEST(ExplorerTexts, TreeTextsSerialToolbarAndDatabaseName) {
    ExplorerDevice d;
    d.address = "10.0.0.2";
    d.data = explorerTestController("mdp1", 0x11); // chip 1, boot mode
    const uint32_t local[] = {inet_addr("10.0.0.9")};
    EXPECT_EQ(explorerDeviceText(d), "10.0.0.2 mdp1 (BOOT)");
    EXPECT_EQ(explorerPortText(d, 0, local), "Port 4001(TCP)");
    // The star marks a peer address found among the local ones; the next check passes no local
    // addresses and loses it.
    EXPECT_EQ(explorerPortText(d, 1, local), "Port 4002(UDP) -> 10.0.0.9:5000 *");
    EXPECT_EQ(explorerPortText(d, 1, {}), "Port 4002(UDP) -> 10.0.0.9:5000");
    // The last three bytes of the MAC, 12 34 56, read as one number and shifted right by four
    // bits: 0x12345, shown in decimal as 74565.
    EXPECT_EQ(explorerCoreSerial(d), std::to_string(0x123456 >> 4));
    ExplorerDevice chip0 = d;
    chip0.data.flags = 0;
    EXPECT_EQ(explorerDeviceText(chip0), "10.0.0.2 mdp1");
    EXPECT_EQ(explorerPortText(chip0, 0, local), "Port 4001");
    ExplorerDevice server;
    server.address = "10.0.0.5";
    // Decoded from 41 raw bytes instead of built by the helper. Such a device gets a fixed name,
    // port 10001, a question mark for its unknown peer and a dash for the serial.
    server.data = *explorerAnswerOf([] {
        std::vector<uint8_t> v(41, 0);
        v[3] = 0xF5;
        std::memcpy(&v[16], "ser", 3);
        return v;
    }());
    EXPECT_EQ(explorerDeviceText(server), "10.0.0.5 Lantronix");
    EXPECT_EQ(explorerPortText(server, 0, local), "Port 10001 -> ?");
    EXPECT_EQ(explorerCoreSerial(server), "-");
    EXPECT_EQ(server.chip(), ExplorerChipOther);

    struct Case {
        const char* what;
        const ExplorerDevice* device;
        int port;
        bool driver;
        ExplorerToolbar expect;
    };
    ExplorerDevice normal = d;
    // The same device with the boot bit cleared, 0x11 to 0x10.
    normal.data.flags = 0x10;
    // The flags are positional. The first, second and last are set whenever a device is selected;
    // the third needs boot mode, the fourth and fifth a free port and a driver, the sixth a port
    // with a peer.
    for (const Case& c : {
             Case{"nothing selected", nullptr, -1, true, {}},
             Case{"boot device", &d, -1, true, {true, true, true, false, false, false, true}},
             Case{"free port", &normal, 0, true, {true, true, false, true, true, false, true}},
             Case{"free port, no driver", &normal, 0, false, {true, true, false, false, false, false, true}},
             Case{"port with peer", &normal, 1, true, {true, true, false, false, false, true, true}},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(explorerToolbar(c.device, c.port, c.driver), c.expect);
    }

    ExplorerDevice named = d;
    // A name containing a slash or two dots in a row gives an empty result. Single dots, as in
    // ok_1.2-3, pass unchanged.
    for (const auto& [name, taken] : std::vector<std::pair<std::string, std::string>>{
             {"mdp1", "mdp1"}, {"../../x", ""}, {"a/b", ""}, {"x..y", ""}, {"ok_1.2-3", "ok_1.2-3"}}) {
        SCOPED_TRACE(name);
        named.data.name = name;
        EXPECT_EQ(explorerDatabaseName(named), taken);
    }
}

TEST(ExplorerSettingsFile, GoldenBytesAndClamps) {
    ExplorerSettings s;
    s.adapterNet = 0x0100007F;
    const auto bytes = encodeExplorerSettings(s);
    ASSERT_EQ(bytes.size(), 160u);
    // Eight little-endian 32-bit values. The second, 74 and 1, is 74 + 256 = 330, the default tree
    // width; six more follow, as many as there are columns.
    const std::vector<uint8_t> head(bytes.begin() + 44, bytes.begin() + 76);
    EXPECT_EQ(head, (std::vector<uint8_t>{250, 0, 0, 0, 74,  1, 0, 0, 110, 0, 0, 0, 110, 0, 0, 0,
                                          220, 0, 0, 0, 120, 0, 0, 0, 90,  0, 0, 0, 200, 0, 0, 0}));
    // The adapter address fills the last four bytes: 0x0100007F stored low byte first reads 127,
    // 0, 0, 1.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 156, bytes.end()), (std::vector<uint8_t>{0x7F, 0, 0, 1}));
    auto back = decodeExplorerSettings(bytes);
    EXPECT_TRUE(back.havePlacement);
    EXPECT_EQ(back.adapterNet, s.adapterNet);
    EXPECT_EQ(back.columns, s.columns);

    ExplorerSettings wild;
    wild.rowHeight = 5;
    wild.treeWidth = 5000;
    // Widths are held to 10 through 800, so 1 and -3 become 10 and 900 becomes 800, while both
    // limits and 400 pass unchanged.
    wild.columns = {1, 900, 10, 800, -3, 400};
    const auto clamped = decodeExplorerSettings(encodeExplorerSettings(wild));
    EXPECT_EQ(clamped.rowHeight, 20);
    EXPECT_EQ(clamped.treeWidth, 900);
    EXPECT_EQ(clamped.columns, (std::array<int32_t, 6>{10, 800, 10, 800, 10, 400}));
    // A short file: no placement, the rest keeps its defaults.
    const auto shortFile = decodeExplorerSettings(std::span(bytes).first(40));
    EXPECT_FALSE(shortFile.havePlacement);
    EXPECT_EQ(shortFile.treeWidth, 330);
}
