// The setup window's fields, headless: typed values read back with their
// corrections, the BPS and port texts and lists, what each mode shows and
// offers, and when "Apply" is offered.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/com_setup_form.h"

namespace {

// Runs one pass of the form: the typed edits are read over a copy of r, with the check boxes taken
// from r itself. Whatever differs in the result therefore comes from the edits. Without a second
// argument the pass starts from a default record.
ComSetupRecord setupFormRead(const ComSetupEdits& e, ComSetupRecord r = {}) {
    comSetupReadFields(e, comSetupChecksOf(r), r);
    return r;
}

} // namespace

TEST(ComSetupForm, TypedValuesAreCorrectedAsTheyAreRead) {
    // Each case types into one edit and looks at one record field. The lambdas capture nothing, so
    // they convert to the plain function pointer, and the member pointer lets one loop read fields
    // of different names.
    struct Case {
        const char* name;
        void (*type)(ComSetupEdits&);
        int32_t ComSetupRecord::*field;
        int32_t want;
    };
    // Bad input is handled per field. The retry count takes 1 to 150 and gives 8 for anything else
    // tried, text included. The answer time-out is raised to at least 1, the lock time to at least
    // 0, and the scan rate is held within 0 to 1000, so 5000 becomes 1000. The CAN identifiers are
    // read as hexadecimal: "000001a0" is 0x1A0. An identifier or IP port that is no number leaves
    // the record's value in place.
    const Case cases[] = {
        {"try again 0", [](ComSetupEdits& e) { e.tryAgain = "0"; }, &ComSetupRecord::tryAgain, 8},
        {"try again 151", [](ComSetupEdits& e) { e.tryAgain = "151"; }, &ComSetupRecord::tryAgain, 8},
        {"try again 150", [](ComSetupEdits& e) { e.tryAgain = "150"; }, &ComSetupRecord::tryAgain, 150},
        {"try again no number", [](ComSetupEdits& e) { e.tryAgain = "x"; }, &ComSetupRecord::tryAgain, 8},
        {"time out 0", [](ComSetupEdits& e) { e.timeOut = "0"; }, &ComSetupRecord::answerTimeoutMs, 1},
        {"time out 1", [](ComSetupEdits& e) { e.timeOut = "1"; }, &ComSetupRecord::answerTimeoutMs, 1},
        {"time out 2", [](ComSetupEdits& e) { e.timeOut = "2"; }, &ComSetupRecord::answerTimeoutMs, 2},
        {"lock time -5", [](ComSetupEdits& e) { e.lockTime = "-5"; }, &ComSetupRecord::timeLockMs, 0},
        {"lock time 30", [](ComSetupEdits& e) { e.lockTime = "30"; }, &ComSetupRecord::timeLockMs, 30},
        {"wr time out 1", [](ComSetupEdits& e) { e.wrTimeOut = "1"; }, &ComSetupRecord::writeTimeoutMs, 1},
        {"wr time out 900", [](ComSetupEdits& e) { e.wrTimeOut = "900"; }, &ComSetupRecord::writeTimeoutMs,
         900},
        {"scan rate 5000", [](ComSetupEdits& e) { e.scanRate = "5000"; }, &ComSetupRecord::canPacing, 1000},
        {"scan rate -3", [](ComSetupEdits& e) { e.scanRate = "-3"; }, &ComSetupRecord::canPacing, 0},
        {"can tx id", [](ComSetupEdits& e) { e.canTxId = "000001a0"; }, &ComSetupRecord::canRequestId, 0x1A0},
        {"can rx id garbage keeps", [](ComSetupEdits& e) { e.canRxId = "zz"; }, &ComSetupRecord::canAnswerId,
         0x160},
        {"ip port", [](ComSetupEdits& e) { e.ipPort = "4001"; }, &ComSetupRecord::ipPort, 4001},
        {"ip port garbage keeps", [](ComSetupEdits& e) { e.ipPort = ""; }, &ComSetupRecord::ipPort, 10001},
    };
    const ComSetupRecord base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits are made afresh from the base record for each case, so one case's typing cannot
        // reach the next.
        ComSetupEdits e = comSetupEditsOf(base);
        c.type(e);
        EXPECT_EQ(setupFormRead(e).*c.field, c.want);
    }
}

// The local port is the 16 bits of its field: 40000 is kept and shown as
// typed; a value outside 0-65535 keeps the old port.
TEST(ComSetupForm, LocalPortAndIpAddress) {
    struct Case {
        const char* typed;
        uint16_t want;
    };
    // 65535 is the highest value taken and 65536 the first refused. Zero is a valid entry, while
    // an empty field is not read as zero but keeps 1234.
    const Case cases[] = {{"40000", 40000}, {"65535", 65535}, {"0", 0},
                          {"65536", 1234},  {"-1", 1234},     {"", 1234}};
    ComSetupRecord base;
    base.localPort = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ComSetupEdits e = comSetupEditsOf(base);
        e.localPort = c.typed;
        const ComSetupRecord r = setupFormRead(e, base);
        // The field is signed, so 40000 is stored as -25536; the cast gives back the number that
        // was typed.
        EXPECT_EQ(static_cast<uint16_t>(r.localPort), c.want);
        // The way back must treat the field as unsigned too, or the window would show a negative
        // port after a correct entry.
        EXPECT_EQ(comSetupEditsOf(r).localPort, std::to_string(c.want));
    }
    // At most 15 characters; the rest of the field is zero.
    ComSetupRecord r = base;
    // Old contents other than zero are needed here: over a field already zero, the loop below
    // would pass even if the tail were never cleared.
    std::memset(r.ipAddress, 'x', ComIpAddressSize);
    ComSetupEdits e = comSetupEditsOf(r);
    e.ipAddress = "192.168.100.200.7";
    comSetupReadFields(e, comSetupChecksOf(r), r);
    EXPECT_STREQ(r.ipAddress, "192.168.100.200");
    for (size_t i = ComSetupIpChars; i < sizeof r.ipAddress; ++i)
        EXPECT_EQ(r.ipAddress[i], 0) << i;
}

TEST(ComSetupForm, EditsAndChecksRoundTripAnUnchangedRecord) {
    // Values that could get lost on the way through text and check boxes: a port above 32767, one
    // flag set and one cleared, and a mode and CAN format chosen explicitly.
    ComSetupRecord r;
    r.mode = ModeEthernet;
    r.canIdFormat = 4;
    r.localPort = static_cast<int16_t>(40000);
    r.tcpNoDelay = 1;
    r.stateRequest = 0;
    std::strcpy(r.ipAddress, "10.0.0.5");
    // Starting from a copy means that fields the form does not handle match anyway; a difference
    // can only come from a field that reading back has altered.
    ComSetupRecord back = r;
    comSetupReadFields(comSetupEditsOf(r), comSetupChecksOf(r), back);
    // Comparing the encoded records covers the encoded fields at once, without a list to keep up
    // here.
    EXPECT_EQ(encodeComSetup(back), encodeComSetup(r));
}

TEST(ComSetupForm, BpsRowsAndTextPerMode) {
    // The row number is what the record stores as its baud index, so the order carries meaning. It
    // is not sorted by speed: 2500000 comes first and 921600 last. Moving a row would change the
    // speed that an existing record stands for.
    const std::vector<std::string> bauds = comSetupBpsRows(ModeRs232);
    ASSERT_EQ(bauds.size(), 14u);
    EXPECT_EQ(bauds.front(), "2500000");
    EXPECT_EQ(bauds[11], "230400");
    EXPECT_EQ(bauds.back(), "921600");
    EXPECT_EQ(comSetupBpsRows(ModeRs485), bauds);
    const std::vector<std::string> can = comSetupBpsRows(ModeCan);
    ASSERT_EQ(can.size(), 8u);
    EXPECT_EQ(can.front(), "50K");
    EXPECT_EQ(can.back(), "1000K");

    struct Case {
        int32_t mode, baud, can;
        const char* text;
    };
    // An index outside the list still gives a text. For the 14 serial rows, 20 and -1 both show
    // row 11, "230400"; for the 8 CAN rows, 9 shows the last, "1000K". CAN mode looks at the bit
    // rate only, so a baud index of 20 does not matter there. Ethernet mode shows the serial text.
    const Case cases[] = {{ModeRs232, 8, 0, "115200"},  {ModeRs232, 20, 0, "230400"},
                          {ModeRs232, -1, 0, "230400"}, {ModeCan, 20, 3, "100K"},
                          {ModeCan, 8, 9, "1000K"},     {ModeEthernet, 3, 0, "9600"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComSetupRecord r;
        r.mode = c.mode;
        r.baudIndex = c.baud;
        r.canBitRate = c.can;
        EXPECT_EQ(comSetupBpsText(r), c.text);
        // The record keeps its index until a row is picked.
        EXPECT_EQ(r.baudIndex, c.baud);
        // A pick writes the index that belongs to the record's mode, the bit rate in CAN mode and
        // the baud index otherwise. The other index keeps its value, even one out of range, so the
        // choice made for the other kind of line survives.
        comSetupPickBps(r, 2);
        EXPECT_EQ(c.mode == ModeCan ? r.canBitRate : r.baudIndex, 2);
        EXPECT_EQ(c.mode == ModeCan ? r.baudIndex : r.canBitRate, c.mode == ModeCan ? c.baud : c.can);
    }
}

TEST(ComSetupForm, PortRowsAndTexts) {
    // With no ports found, the list offers COM1 to COM80, each with two trailing spaces, and row 6
    // stands for port 7.
    const std::vector<std::string> plain = comSetupPortRows({});
    ASSERT_EQ(plain.size(), 80u);
    EXPECT_EQ(plain.front(), "COM1  ");
    EXPECT_EQ(plain.back(), "COM80  ");
    EXPECT_EQ(comSetupPortOfRow({}, 6), 7);
    // With ports found, the rows are their own texts and a row's port is the entry's last number,
    // no longer row plus one: row 1 is port 9.
    const std::vector<USSerInfo> found = {{"ttyS0 (COM3)", 0, 3}, {"ttyUSB0 (COM9)", 1, 9}};
    EXPECT_EQ(comSetupPortRows(found), (std::vector<std::string>{"ttyS0 (COM3)", "ttyUSB0 (COM9)"}));
    EXPECT_EQ(comSetupPortOfRow(found, 1), 9);
    // The "USB" mark comes from the found entry, whose middle value is 1 for port 9 and 0 for port
    // 3. Without a list, port 9 is shown plain.
    EXPECT_EQ(comSetupPortText(9, found), "COM9 USB");
    EXPECT_EQ(comSetupPortText(3, found), "COM3");
    EXPECT_EQ(comSetupPortText(9, {}), "COM9");
}

TEST(ComSetupForm, ShownAndUsableControlsPerMode) {
    struct Case {
        int32_t mode;
        bool relay;
        bool bps, serial, can, rs232, ethernet, messageWindow, connect, etherCat, lockTime;
    };
    // One row per mode, then RS232 once more through a relay. Compared with the direct RS232 row,
    // the relay takes away the speed and the serial fields, but the RS232 part stays shown and the
    // lock time stays usable. Of the modes, EtherCAT alone loses the lock time.
    const Case cases[] = {
        {ModeRs485, false, true, true, false, false, false, false, false, false, true},
        {ModeRs232, false, true, true, false, true, false, false, false, false, true},
        {ModeCan, false, true, false, true, false, false, false, false, false, true},
        {ModeEthernet, false, false, false, false, false, true, true, true, false, true},
        {ModeEtherCat, false, false, false, false, false, false, true, false, true, false},
        {ModeUsb, false, false, false, false, false, false, true, true, false, true},
        {ModeRs232, true, false, false, false, true, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " relay " << c.relay);
        ComSetupRecord r;
        r.mode = c.mode;
        const ComSetupUsable u = comSetupUsable(r, c.relay, false);
        // Through a relay the mode itself cannot be changed, whichever mode is set.
        EXPECT_EQ(u.modeRadios, !c.relay);
        EXPECT_EQ(u.bps, c.bps);
        EXPECT_EQ(u.serialFields, c.serial);
        EXPECT_EQ(u.canShown, c.can);
        EXPECT_EQ(u.canFormat, c.can && !c.relay);
        EXPECT_EQ(u.rs232Shown, c.rs232);
        EXPECT_EQ(u.ethernet, c.ethernet);
        EXPECT_EQ(u.messageWindow, c.messageWindow);
        EXPECT_EQ(u.connectButtons, c.connect);
        EXPECT_EQ(u.etherCat, c.etherCat);
        EXPECT_EQ(u.lockTime, c.lockTime);
        // The remote form keeps everything usable; what is shown follows the mode.
        const ComSetupUsable remote = comSetupUsable(r, c.relay, true);
        EXPECT_TRUE(remote.bps && remote.serialFields && remote.modeRadios && remote.ethernet);
        EXPECT_EQ(remote.canShown, c.can);
        EXPECT_EQ(remote.rs232Shown, c.rs232);
    }
    // The write time-out depends on the write thread setting: it is usable only while that is on.
    ComSetupRecord r;
    r.writeThread = 1;
    EXPECT_TRUE(comSetupUsable(r, false, false).wrTimeOut);
    r.writeThread = 0;
    EXPECT_FALSE(comSetupUsable(r, false, false).wrTimeOut);
}

// Apply is offered when the working record differs from the driver's, when the link is closed, in
// the remote form, or when Ethernet mode has no connected socket. One of these is enough.
TEST(ComSetupForm, ApplyRule) {
    ComSetupRecord driver;
    ComSetupRecord changed = driver;
    changed.tryAgain = 9;
    ComSetupRecord ethernet = driver;
    ethernet.mode = ModeEthernet;
    struct Case {
        const char* name;
        ComSetupRecord working, driver;
        // The two link facts are, in order, that the link is closed and that the socket is not
        // connected. The second counts in Ethernet mode only: the last two cases have the same
        // facts and differ just in mode.
        ComSetupLinkFacts link;
        bool remote, want;
    };
    const Case cases[] = {
        {"unchanged and open", driver, driver, {false, false}, false, false},
        {"unchanged, link closed", driver, driver, {true, false}, false, true},
        {"changed", changed, driver, {false, false}, false, true},
        {"remote form", driver, driver, {false, false}, true, true},
        {"ethernet socket not connected", ethernet, ethernet, {false, true}, false, true},
        {"serial with a socket not connected", driver, driver, {false, true}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(comSetupApplyEnabled(c.working, c.driver, c.link, c.remote), c.want);
    }
}
