/*
 * Checks a UDP protocol as plain bytes, with no socket opened. Requests are compared with literal
 * datagrams; answers are built by hand and given to the classifier, the decoders and the functions
 * that turn them into printable lines. udpControllerAnswer() and udpAck() produce full datagrams
 * in which a test varies one or two fields. The offsets written there must agree with those the
 * decoders read, so a layout change has to be made on both sides.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>

#include "comm/udp_protocol.h"

namespace {

using UdpBytes = std::vector<uint8_t>;

TEST(UdpProtocolRequests, BytesOnTheWire) {
    struct Case {
        const char* name;
        UdpBytes bytes;
        UdpBytes expected;
    };
    // Set var and get var take the address already in network order and send it as 10, 0, 0, 2.
    // New ip takes plain numbers and sends the low byte first, so 0x0A000003 goes out as 3, 0, 0,
    // 10.
    const uint32_t dev = htonl(0x0A000002); // 10.0.0.2
    // Byte 0 is the request number, and ports and values go low byte first: 10002 is 0x2712 and is
    // sent as 0x12, 0x27.
    const Case cases[] = {
        {"search", udpSearchRequest(false), {0, 0, 0, 0xF4}},
        {"refresh", udpSearchRequest(true), {0, 0, 0, 0xF6}},
        {"test", udpTestRequest(0x0102), {1, 0, 1, 0xF4, 0x02, 0x01}},
        {"init", udpInitRequest(10002), {2, 0, 1, 0xF4, 0x12, 0x27, 0, 0}},
        {"close", udpCloseRequest(10002, 1), {3, 0, 1, 0xF4, 0x12, 0x27, 1, 0}},
        {"port status",
         udpPortStatusRequest(1, 2, 0xA1B2C3D4),
         {4, 0, 1, 0xF4, 1, 0, 2, 0, 0xD4, 0xC3, 0xB2, 0xA1}},
        {"set var",
         udpSetVarRequest(dev, 0x1234, 5),
         {5, 0, 1, 0xF4, 10, 0, 0, 2, 0x34, 0x12, 0, 0, 5, 0, 0, 0}},
        {"new ip",
         udpNewIpRequest(0x0A000002, 0x0A000003, 10101),
         {6, 0, 1, 0xF4, 2, 0, 0, 10, 3, 0, 0, 10, 0x75, 0x27}},
        {"get var",
         udpGetVarRequest(dev, 0x1234, 3),
         {7, 0, 1, 0xF4, 10, 0, 0, 2, 0x34, 0x12, 0, 0, 3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, c.expected);
    }
}

UdpBytes udpControllerAnswer(uint8_t d12, uint8_t chip) {
    // An 82-byte head followed by eight port records of 8 bytes each, enough for the largest port
    // count.
    UdpBytes d(82 + 8 * 8, 0);
    d[3] = 0xE5;
    d[4] = 0xAB;
    // Together with the byte before it this is 0x2711, the base port 10001.
    d[10] = 0x11;
    d[11] = 0x27;
    d[12] = d12;
    // The chip number sits in the upper four bits of this byte.
    d[13] = static_cast<uint8_t>(chip << 4);
    d[17] = 7;
    const char name[] = "MAINFW-NAME-16CHARSX"; // longer than its field
    // Twenty letters are copied over a 16-byte field with no zero inside it, so a decoder that
    // searched for the terminator would return four too many.
    std::memcpy(d.data() + 34, name, 20);
    d[82 + 6] = 0; // port 0 TCP-type flags
    return d;
}

TEST(UdpProtocolAnswers, ControllerPortCountAndFields) {
    struct Case {
        uint8_t d12;
        int ports;
    };
    // The count byte is one more than the number of ports, held between 1 and 8: 3 gives 2, 1
    // still gives 1, and 200 gives 8. Zero stands apart and gives 8.
    const Case cases[] = {{0, 8}, {1, 1}, {2, 1}, {3, 2}, {9, 8}, {200, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.d12));
        UdpControllerAnswer a;
        ASSERT_TRUE(decodeControllerAnswer(udpControllerAnswer(c.d12, 1), a));
        EXPECT_EQ(a.portCount, c.ports);
        EXPECT_EQ(a.basePort, 10001);
        EXPECT_EQ(a.slaveId, 7);
        EXPECT_EQ(a.mainFirmware, "MAINFW-NAME-16CH"); // bounded by its field
        EXPECT_EQ(a.ports.size(), static_cast<size_t>(c.ports));
        EXPECT_EQ(a.ports[0].flags & 2, 0);
    }
    UdpControllerAnswer a;
    // The flag bytes are the same zeros as in the loop above; only the chip number differs, so the
    // bit has to be set by the decoder.
    ASSERT_TRUE(decodeControllerAnswer(udpControllerAnswer(3, 0), a));
    EXPECT_EQ(a.ports[0].flags & 2, 2); // chip 0 carries UDP only
}

TEST(UdpProtocolAnswers, ShortAndGarbageDatagramsOfEveryKind) {
    UdpBytes controller = udpControllerAnswer(3, 1);
    // A count byte of 3 means two ports, so 82 + 2 * 8 = 98 bytes is the exact minimum. At the
    // full 146 bytes some shorter prefixes would still decode and the check on every shorter
    // length would fail.
    controller.resize(82 + 16);
    // This and the datagrams below are also cut to the smallest size their decoder accepts.
    UdpBytes server(41, 0);
    server[3] = 0xF5;
    UdpBytes status(25, 0);
    status[3] = 0xE6;
    UdpBytes ack(25, 0);
    ack[0] = 0xAA;
    ack[1] = 0x55;
    UdpBytes read(6, 0);
    read[0] = 0xAB;
    read[1] = 0x55;
    struct Case {
        const char* name;
        UdpBytes full;
        UdpAnswerKind kind;
        // Each lambda hides its own answer type, so five different decoders fit in one table.
        std::function<bool(std::span<const uint8_t>)> decode;
    };
    const Case cases[] = {
        {"controller", controller, UdpAnswerKind::Controller,
         [](auto d) {
             UdpControllerAnswer a;
             return decodeControllerAnswer(d, a);
         }},
        {"device server", server, UdpAnswerKind::DeviceServer,
         [](auto d) {
             UdpDeviceServerAnswer a;
             return decodeDeviceServerAnswer(d, a);
         }},
        {"port status", status, UdpAnswerKind::PortStatus,
         [](auto d) {
             UdpPortStatusAnswer a;
             return decodePortStatusAnswer(d, a);
         }},
        {"acknowledge", ack, UdpAnswerKind::Acknowledge,
         [](auto d) {
             UdpAcknowledge a;
             return decodeUdpAcknowledge(d, a);
         }},
        {"var read", read, UdpAnswerKind::VarRead,
         [](auto d) {
             UdpVarReadAnswer a;
             return decodeVarReadAnswer(d, a);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyUdpAnswer(c.full), c.kind);
        EXPECT_TRUE(c.decode(c.full));
        // Every shorter datagram of the kind is refused.
        for (size_t n = 0; n < c.full.size(); ++n)
            EXPECT_FALSE(c.decode(std::span<const uint8_t>(c.full).first(n))) << n;
    }
    // One byte is too little to place a datagram. Three zero bytes already count as a device's,
    // and an unknown fourth byte such as 0x17 leaves the kind unchanged.
    EXPECT_EQ(classifyUdpAnswer(UdpBytes{0}), UdpAnswerKind::Other);
    EXPECT_EQ(classifyUdpAnswer(UdpBytes{0, 0, 0}), UdpAnswerKind::DeviceOther);
    EXPECT_EQ(classifyUdpAnswer(UdpBytes{0, 0, 0, 0x17}), UdpAnswerKind::DeviceOther);
    EXPECT_EQ(classifyUdpAnswer(UdpBytes{0xC3, 0xE8, 0x0D}), UdpAnswerKind::Other);
    // A short acknowledge is dumped, sets nothing.
    const auto shortAck = describeUdpAcknowledge(std::span<const uint8_t>(ack).first(10), "1.2.3.4");
    EXPECT_FALSE(shortAck.answered);
    ASSERT_EQ(shortAck.lines.size(), 1u);
    EXPECT_EQ(shortAck.lines[0].text, "aa 55 00 00 00 00 00 00   00 00 ");
}

// Only the low bytes of request and status are written, so values above 255 would be cut.
UdpBytes udpAck(uint16_t request, uint16_t status) {
    UdpBytes d(25, 0);
    d[0] = 0xAA;
    d[1] = 0x55;
    d[2] = static_cast<uint8_t>(request);
    d[4] = static_cast<uint8_t>(status);
    d[6] = 0x11; // first port 10001
    d[7] = 0x27;
    // With first port 10001 this gives the range 10001...10002 in the out-of-range message: the
    // count is again one more than the ports.
    d[8] = 3;     // count
    d[10] = 0x15; // controller port 10005
    d[11] = 0x27;
    // Addresses are stored in reading order, unlike the ports around them, which go low byte
    // first.
    const uint8_t pc[] = {192, 168, 1, 5};
    std::memcpy(d.data() + 12, pc, 4);
    d[16] = 0xE8; // 1000
    d[17] = 0x03;
    const uint8_t peer[] = {10, 0, 0, 9};
    std::memcpy(d.data() + 18, peer, 4);
    d[22] = 0xD0; // 2000
    d[23] = 0x07;
    d[24] = 2;
    return d;
}

TEST(UdpProtocolAnswers, AcknowledgeLinesByStatus) {
    struct Case {
        uint16_t status;
        std::string line;
        uint32_t colour;
        bool acknowledged;
        bool linkUp;
    };
    // Status 0 and 1 both acknowledge, but only 0 reports the link as up. Blue does not mean
    // acknowledged: 5 and 6 are blue without it. The texts are compared character for character,
    // spaces included.
    const Case cases[] = {
        {0, "Ok", UdpBlue, true, true},
        {1, "Ok, already connected", UdpBlue, true, false},
        {2, "Port num 10005 is out of range 10001...10002", UdpRed, false, false},
        {3, "Busy! Contr 10.0.0.2:10005  is connected to 10.0.0.9:2000, UDP", UdpRed, false, false},
        {4, "Denied close connection, Contr 10.0.0.2:10005 -> 10.0.0.9:2000 , UDP", UdpRed, false, false},
        {5, "already disconnected ", UdpBlue, false, false},
        {6, "disconnected, ok ", UdpBlue, false, false},
        {7, "port 10005 is TCP type , and can not get UDP connection ", UdpRed, false, false},
        {9, "Uknowen err code=9", UdpRed, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Request 2 is the init request, the one whose acknowledge counts as an answer.
        const auto r = describeUdpAcknowledge(udpAck(2, c.status), "10.0.0.2");
        ASSERT_EQ(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[0].text,
                  "connection UDP acknoladge: PC: 192.168.1.5:1000 -> Contr: 10.0.0.2:10005  ");
        EXPECT_EQ(r.lines[1].text, c.line);
        EXPECT_EQ(r.lines[1].colour, c.colour);
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.acknowledged, c.acknowledged);
        EXPECT_EQ(r.linkUp, c.linkUp);
    }
    // Status 0 would mean success for an init, but for request 4 it leaves answered false and
    // gives only an error text.
    const auto other = describeUdpAcknowledge(udpAck(4, 0), "10.0.0.2");
    EXPECT_FALSE(other.answered);
    ASSERT_GE(other.lines.size(), 2u);
    EXPECT_EQ(other.lines[0].text, "Unowen error msg: com = 4, err=0");
}

TEST(UdpProtocolAnswers, VariableReadAndTestAnswers) {
    // Six bytes are the header alone, so only the address line appears; 0x34, 0x12 reads as 1234.
    const UdpBytes six{0xAB, 0x55, 0x34, 0x12, 0, 0};
    EXPECT_EQ(describeVarRead(six, false).size(), 1u);
    EXPECT_EQ(describeVarRead(six, false)[0].text, " ---read from address: 1234---");
    // The same four value bytes are read in two ways: as words they are 0xffff and 2, hence two
    // value lines; as one long they are 0x0002ffff, 2 * 65536 + 65535 = 196607.
    const UdpBytes words{0xAB, 0x55, 0x34, 0x12, 0, 0, 0xFF, 0xFF, 2, 0};
    const auto w = describeVarRead(words, true);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1].text, "[0] = 0xffff = -1");
    const auto l = describeVarRead(words, false);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].text, "[0] = 0x0002ffff = 196607");
    // With 0x20 in the top byte of the address the value is read as a float: 0x3FC00000 is 1.5.
    const UdpBytes fl{0xAB, 0x55, 0, 0, 0, 0x20, 0, 0, 0xC0, 0x3F};
    EXPECT_EQ(describeVarRead(fl, false)[1].text, "[0] = 1.5");

    EXPECT_TRUE(checkTestAnswer(UdpBytes{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 2));
    // One byte that breaks the repeating 1, 2 is enough to refuse the answer.
    EXPECT_FALSE(checkTestAnswer(UdpBytes{1, 2, 1, 3}, 2));
}

TEST(UdpProtocolAnswers, RecordKeepsAtMost256ZeroedBytes) {
    UdpAnswerRecord r;
    const UdpBytes big(300, 0x77);
    fillUdpAnswerRecord(r, "10.0.0.2", 30718, big);
    EXPECT_EQ(r.count, 256);
    // Reuses the filled record on purpose: byte 2 held 0x77 from the first call and must be
    // cleared by the second.
    fillUdpAnswerRecord(r, "10.0.0.3", 30718, UdpBytes{1, 2});
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.data[2], 0); // nothing stale after the kept bytes
    // The record holds the port in network byte order, so it is converted before comparing.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(r.senderPort)), 30718);
    EXPECT_STREQ(r.senderAddress, "10.0.0.3");
}

} // namespace
