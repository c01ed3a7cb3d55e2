// The status window's model: label sets by link, counter rows and colours,
// the settings rows' texts, the once-flags, and the port lister's file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "comm/com_status_model.h"
#include "comm/comm_constants.h"
#include "comm/serial_port_list.h"
#include "tests/support/temp_dir.h"

TEST(ComStatusModel, LabelSetsByLink) {
    struct Case {
        int32_t mode;
        // The relay flag outranks the mode: RS232 with a relay takes the Ethernet labels.
        bool relay;
        ComStatusLabelSet set;
        const char* row0;
        const char* row18;
        const char* portRow;
    };
    const Case cases[] = {
        {ModeRs485, false, ComStatusLabelSet::Serial, "Over run:", "Write timeout:", "RS232 Port id:"},
        {ModeRs232, false, ComStatusLabelSet::Serial, "Over run:", "Write timeout:", "RS232 Port id:"},
        {ModeUsb, false, ComStatusLabelSet::Serial, "Over run:", "Write timeout:", "RS232 Port id:"},
        {ModeCan, false, ComStatusLabelSet::Can, "SW Over run:", "---", "---"},
        {ModeEthernet, false, ComStatusLabelSet::Ethernet, "---", "Msg ignore:", "IP:"},
        {ModeRs232, true, ComStatusLabelSet::Ethernet, "---", "Msg ignore:", "IP:"},
        {ModeEtherCat, false, ComStatusLabelSet::EtherCat, "Slave err", "Msg ignore:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " relay " << c.relay);
        ASSERT_EQ(comStatusLabelSet(c.mode, c.relay), c.set);
        const auto& labels = comStatusLabels(c.set);
        EXPECT_STREQ(labels[0], c.row0);
        EXPECT_STREQ(labels[18], c.row18);
        // Label 20 belongs to the settings row whose meaning changes with the link: a port id for
        // serial, an address for Ethernet, dashes for CAN and nothing for EtherCAT.
        EXPECT_STREQ(labels[20], c.portRow);
        // The six and three shared rows are the same in every set.
        EXPECT_STREQ(labels[7], "Csum err:");
        EXPECT_STREQ(labels[12], "Fifo ovf:");
        EXPECT_STREQ(labels[17], "Resend st:");
    }
    EXPECT_STREQ(comStatusLabels(ComStatusLabelSet::Can)[21], "Baud Rate:");
    EXPECT_STREQ(comStatusLabels(ComStatusLabelSet::Ethernet)[22], "No delay:");
}

TEST(ComStatusModel, CounterRowsAndColours) {
    EXPECT_EQ(comStatusCounterY(StatOverrun), 153);
    // Rows lie 12 apart from 153, so row 7 is at 237 and row 19 at 381. The database and verify
    // errors at 414 and 426 are off that grid and cannot be computed from a row number in the same
    // way.
    EXPECT_EQ(comStatusCounterY(StatChecksum), 153 + 7 * 12);
    EXPECT_EQ(comStatusCounterY(StatInvalidLength), 153 + 19 * 12);
    EXPECT_EQ(comStatusCounterY(StatDbErrors), 414);
    EXPECT_EQ(comStatusCounterY(StatVerifyErrors), 426);
    // Kind 6 has no row, and -1 says so; a caller must test for it before using the position.
    EXPECT_EQ(comStatusCounterY(6), -1);
    // Going from row to kind and back must return the same row, which also proves that no two rows
    // share a kind.
    for (int row = 0; row < ComStatusCounterRows; ++row)
        EXPECT_EQ(comStatusCounterRow(comStatusRowKind(row)), row);

    struct Case {
        int kind;
        uint32_t value;
        int32_t mode;
        bool relay;
        const char* label;
        // A counter labelled "---" is left out while it is 0, but a non-zero value is drawn even
        // without a proper label.
        bool drawn;
        uint32_t colour;
    };
    // Zero is dark blue. Above zero the colour depends on the kind, and for StatWriteTimeout on
    // the link too: the row is red as "Write timeout:" but orange where it is relabelled "Msg
    // ignore:".
    const Case cases[] = {
        {StatNoAnswer, 5, ModeRs232, false, "No ans:", true, ComStatusRed},
        {StatNoAnswer, 0, ModeRs232, false, "No ans:", true, ComStatusDarkBlue},
        {StatLostMessage, 1, ModeRs232, false, "Resend prl:", true, ComStatusOrange},
        {StatLostPush, 1, ModeRs232, false, "Resend st:", true, ComStatusOrange},
        {StatWriteTimeout, 1, ModeRs232, false, "Write timeout:", true, ComStatusRed},
        {StatWriteTimeout, 1, ModeEthernet, false, "Msg ignore:", true, ComStatusOrange},
        {StatWriteTimeout, 1, ModeEtherCat, false, "Msg ignore:", true, ComStatusOrange},
        {StatWriteTimeout, 1, ModeRs232, true, "Msg ignore:", true, ComStatusOrange},
        {StatOverrun, 0, ModeEthernet, false, "---", false, ComStatusDarkBlue},
        {StatOverrun, 2, ModeEthernet, false, "---", true, ComStatusRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value << " mode " << c.mode);
        const ComCounterLook look = comStatusCounterLook(c.kind, c.value, c.mode, c.relay, c.label);
        EXPECT_EQ(look.drawn, c.drawn);
        // The colour of a row that is not drawn has no effect, so it is not compared.
        if (c.drawn) {
            EXPECT_EQ(look.colour, c.colour);
        }
    }
}

namespace {
std::string comStatusTextAt(const std::vector<ComStatusText>& texts, int y, uint32_t* colour = nullptr) {
    for (const auto& t : texts)
        if (t.y == y) {
            if (colour != nullptr) *colour = t.colour;
            return t.text;
        }
    return "<none>";
}
} // namespace

TEST(ComStatusModel, SettingsRowsPerLink) {
    ComSetupRecord r;
    r.comPort = 3;
    r.baudIndex = ComDefaultBaudIndex;
    r.parity = 1;
    ComStatusFacts open;
    // These facts are the base for the later variants, which copy them and change one flag.
    open.portOpen = open.commOn = true;
    auto t = comStatusSettingsTexts(r, open);
    uint32_t colour = 0;
    EXPECT_EQ(comStatusTextAt(t, 12), "RS232/USB");
    // The trailing blanks are part of the text the model returns, so the comparisons include them.
    EXPECT_EQ(comStatusTextAt(t, 24, &colour), "3        ");
    EXPECT_EQ(colour, ComStatusDarkBlue);
    EXPECT_EQ(comStatusTextAt(t, 36), std::to_string(baudRateOf(ComDefaultBaudIndex)) + "     ");
    EXPECT_EQ(comStatusTextAt(t, 48), "Odd     ");
    EXPECT_EQ(comStatusTextAt(t, 60), "150          ");
    EXPECT_EQ(comStatusTextAt(t, 72), "250     ");
    EXPECT_EQ(comStatusTextAt(t, 84), "8     ");
    EXPECT_EQ(comStatusTextAt(t, 96), "Yes");
    EXPECT_EQ(comStatusTextAt(t, 120), "ON ");

    // Default facts mean a closed port: the setup rows can still be filled from the record, but
    // the state row turns to a red "NA".
    ComStatusFacts closed;
    t = comStatusSettingsTexts(r, closed);
    EXPECT_EQ(comStatusTextAt(t, 120, &colour), "NA      ");
    EXPECT_EQ(colour, ComStatusRed);

    ComStatusFacts threaded = open;
    threaded.writeThread = true;
    t = comStatusSettingsTexts(r, threaded);
    // With a write thread the row shows two times, answerTimeoutMs and then writeTimeoutMs, here
    // the defaults 150 and 700.
    EXPECT_EQ(comStatusTextAt(t, 60, &colour), "150 / 700      ");
    EXPECT_EQ(colour, ComStatusBrightBlue);

    ComSetupRecord e;
    e.mode = ModeEthernet;
    // Protocol 1 is UDP. The no-delay row still follows tcpNoDelay, whatever the protocol.
    e.protocol = 1;
    std::strcpy(e.ipAddress, "10.0.0.7");
    e.ipPort = 4001;
    e.tcpNoDelay = 1;
    t = comStatusSettingsTexts(e, open);
    EXPECT_EQ(comStatusTextAt(t, 12), "Ethernet-UDP ");
    EXPECT_EQ(comStatusTextAt(t, 24), "10.0.0.7");
    EXPECT_EQ(comStatusTextAt(t, 36), "4001");
    EXPECT_EQ(comStatusTextAt(t, 48), "Yes");

    ComStatusFacts relay = open;
    relay.remoteRelay = true;
    // The record is the unchanged RS232 one; the relay flag alone switches the link name, the
    // state text and the colour of the setup rows.
    t = comStatusSettingsTexts(r, relay);
    EXPECT_EQ(comStatusTextAt(t, 12), "Remote");
    EXPECT_EQ(comStatusTextAt(t, 120), "Net ON ");
    EXPECT_EQ(comStatusTextAt(t, 84, &colour), "8     ");
    EXPECT_EQ(colour, ComStatusRemoteGrey);

    ComSetupRecord can;
    can.mode = ModeCan;
    t = comStatusSettingsTexts(can, open);
    EXPECT_EQ(comStatusTextAt(t, 24), "<none>");
    // The expected text comes from the naming function, so this pins the row's place and not the
    // wording of the rate.
    EXPECT_EQ(comStatusTextAt(t, 36), comCanBitRateName(can.canBitRate));
    EXPECT_EQ(comStatusTextAt(t, 48), "<none>");
    for (int32_t mode : {ModeEtherCat, ModeUsb}) {
        ComSetupRecord x;
        x.mode = mode;
        t = comStatusSettingsTexts(x, open);
        // USB shares the serial label set, yet the three link-dependent rows stay without a text,
        // just as for EtherCAT.
        for (int y : {24, 36, 48})
            EXPECT_EQ(comStatusTextAt(t, y), "<none>") << mode;
    }
}

// A burst from a worker claims a kind's post once until the window handles it.
TEST(ComStatusModel, OnceFlagsLetOnePostThroughPerKind) {
    ComStatusPostGate gate;
    int posts = 0;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            if (gate.claim(MsgStatusKind, StatNoAnswer)) ++posts;
    });
    // The join makes the worker's increments visible here, which is why posts can be a plain int.
    worker.join();
    EXPECT_EQ(posts, 1);
    // A claim covers one message and one kind, so another kind of the same message is still free.
    EXPECT_TRUE(gate.claim(MsgStatusKind, StatChecksum));
    EXPECT_TRUE(gate.claim(MsgQueueLevel, 0));
    EXPECT_FALSE(gate.claim(MsgQueueLevel, 0));
    // Releasing frees this one pair; the next claim on it succeeds again.
    gate.release(MsgStatusKind, StatNoAnswer);
    EXPECT_TRUE(gate.claim(MsgStatusKind, StatNoAnswer));
    EXPECT_TRUE(gate.claim(MsgLoggerCount, 5)); // not flagged
    EXPECT_TRUE(gate.claim(MsgLoggerCount, 5));
    gate.clearAll();
    // This flag had been held since the first MsgQueueLevel claim above, so success here comes
    // from clearAll.
    EXPECT_TRUE(gate.claim(MsgQueueLevel, 0));
}

TEST(ComScanFile, ReaderTable) {
    // Appends one record as the file stores it: a zero-padded name from offset 0, the usb flag at
    // 400 and the port number at 404. The copy is capped at the name's size so that a long name
    // cannot run into the numbers.
    const auto record = [](std::vector<uint8_t>& out, const std::string& name, int32_t usb, int32_t port) {
        std::vector<uint8_t> r(ComScanRecordBytes, 0);
        std::memcpy(r.data(), name.data(), std::min(name.size(), ComScanNameBytes));
        std::memcpy(r.data() + 400, &usb, 4);
        std::memcpy(r.data() + 404, &port, 4);
        out.insert(out.end(), r.begin(), r.end());
    };
    // Builds the four-byte count that starts the file. It is independent of the records that
    // follow, which lets cases promise more than they deliver.
    const auto withCount = [](int32_t n) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        // The number of ports expected in the list, also when the result is an error.
        size_t ports;
    };
    std::vector<Case> cases;
    // Two bytes cannot hold the four-byte count.
    cases.push_back({"unreadable count", {1, 0}, ComScanUnreadable, 0});
    cases.push_back({"no ports", withCount(0), 0, 0});
    cases.push_back({"negative count", withCount(-3), 0, 0});
    auto two = withCount(2);
    record(two, "/dev/ttyS0", 0, 1);
    record(two, "/dev/ttyUSB0", 1, 5);
    cases.push_back({"two ports", two, 0, 2});
    // The count promises two records but only 100 bytes of the second follow. The complete first
    // one is kept although the call reports an error.
    auto shortOne = withCount(2);
    record(shortOne, "/dev/ttyS0", 0, 1);
    shortOne.resize(shortOne.size() + 100, 0);
    cases.push_back({"short second record", shortOne, ComScanShortRecord, 1});
    // 81 records are present, so a list of 80 comes from the limit and not from running out of
    // data.
    auto many = withCount(500);
    for (int i = 0; i < 81; ++i)
        record(many, "p", 0, i);
    cases.push_back({"count clamped to 80", many, 0, 80});
    // 400 characters fill the name area with no terminator; 399 of them are kept.
    auto longName = withCount(1);
    record(longName, std::string(400, 'x'), 0, 9);
    cases.push_back({"name cut at 399", longName, 0, 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<USSerInfo> list;
        EXPECT_EQ(parseComScanFile(c.bytes, list), c.result);
        EXPECT_EQ(list.size(), c.ports);
    }
    std::vector<USSerInfo> list;
    ASSERT_EQ(parseComScanFile(two, list), 0);
    EXPECT_EQ(list[1].name, "/dev/ttyUSB0");
    EXPECT_EQ(list[1].usb, 1);
    EXPECT_EQ(list[1].port, 5);
    list.clear();
    ASSERT_EQ(parseComScanFile(longName, list), 0);
    EXPECT_EQ(list[0].name.size(), 399u);

    // The writer's bytes read back; a missing file is no ports.
    test::TempDir dir;
    const std::string path = dir.file("comscan.sav");
    const std::vector<USSerInfo> ports = {{"/dev/pts/4", 0, 7}, {"/dev/ttyACM0", 1, 12}};
    const auto bytes = encodeComScanFile(ports);
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before it is read below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    list.clear();
    ASSERT_EQ(readComScanFile(path, list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "/dev/pts/4");
    EXPECT_EQ(list[1].port, 12);
    list.clear();
    EXPECT_EQ(readComScanFile(dir.file("missing.sav"), list), 0);
    EXPECT_TRUE(list.empty());
}
