// The configuration records' encoders and decoders: id record with its CAN
// words, boot delay and questions; the Ethernet record with its address
// copies and MAC from maker id and serial number; the firmware names.
#include "firmware/core/flash_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fills the fields as the window would hold them, as text. The third baud rate is fixed at 115200
// and the receive identifier stays empty, which reads back as 00000000.
IdRecordFields idFieldsOf(const char* id, const char* a, const char* b, const char* tr, bool extended,
                          const char* delay) {
    IdRecordFields f;
    f.slaveId = id;
    f.baud = {a, b, "115200"};
    f.canTransmit = tr;
    f.canReceive = "";
    f.extended = extended;
    f.bootDelay = delay;
    return f;
}

} // namespace

TEST(FlashRecords, IdRecordEncodeDecode) {
    struct Case {
        const char* name;
        IdRecordFields fields;
        uint16_t id;
        uint32_t canWord;
        const char* canText;
        int32_t samples;
        const char* shownDelay;
    };
    // A standard identifier is the base plus the slave id, shifted left by 21: (0x160 + 3) << 21
    // is 0x2C600000. An extended one keeps the sum in the low bits and sets bit 19, giving
    // 0x00080163. The delay is stored at 2500 samples per second with a floor of 4 s, so 10 s
    // gives 25000 while 1 s and 2.5 s both give 10000.
    const Case cases[] = {
        {"slave 40 is stored as 31", idFieldsOf("40", "115200", "115200", "", false, "1"), 31, 31u << 21,
         "=>03e00000 S", 10000, "4"},
        {"CAN 0x160 standard on slave 3", idFieldsOf("3", "115200", "115200", "160", false, "10"), 3,
         0x2C600000, "=>2c600000 S", 25000, "10"},
        {"CAN 0x160 extended on slave 3", idFieldsOf("3.9", "115200", "115200", "0x160", true, "2.5"), 3,
         0x00080163, "=>00080163 E", 10000, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler shows which words the encoder leaves alone; word 10 must still hold it
        // afterwards.
        std::vector<uint16_t> words(IdRecordWords, 0xABCD);
        IdRecordLabels labels;
        std::string error;
        ASSERT_EQ(encodeIdRecord(c.fields, words.data(), labels, error), 0) << error;
        EXPECT_EQ(words[0], c.id);
        // 32-bit values take two words, low half first: 0x2C600000 is stored as 0x0000 in word 3
        // and 0x2C60 in word 4.
        EXPECT_EQ(words[3] | static_cast<uint32_t>(words[4]) << 16, c.canWord);
        EXPECT_EQ(labels.canTransmit, c.canText);
        EXPECT_EQ(static_cast<int32_t>(words[8] | static_cast<uint32_t>(words[9]) << 16), c.samples);
        EXPECT_EQ(words[10], 0xABCD); // the rest stays as read
        // Read back: the same base, the delay shown as at least 4 s.
        int radio = -1;
        const IdRecordFields back = decodeIdRecord(words.data(), labels, radio);
        EXPECT_EQ(back.slaveId, std::to_string(c.id));
        EXPECT_EQ(back.bootDelay, c.shownDelay);
        EXPECT_EQ(radio, c.fields.extended ? 2 : 1);
        // Decoding takes the slave id out again, so 0x163 on slave 3 returns as 0x160. Parsed
        // values are compared because the texts may differ in form, such as "160" and "0x160".
        EXPECT_EQ(parseHexIdentifier(back.canTransmit), parseHexIdentifier(c.fields.canTransmit));
        EXPECT_EQ(back.canReceive, "00000000");
        EXPECT_FALSE(labels.canRed);
    }
    // Baud texts and labels; an unknown text is 115200.
    std::vector<uint16_t> words(IdRecordWords, 0);
    IdRecordLabels labels;
    std::string error;
    ASSERT_EQ(encodeIdRecord(idFieldsOf("1", "1375000", "9600", "", false, "4"), words.data(), labels, error),
              0);
    // The words hold rate codes, not rates: 15 for 1375000 and 9 for 115200, which the unlisted
    // "9600" falls back to.
    EXPECT_EQ(words[1], 15);
    EXPECT_EQ(words[2], 9);
    EXPECT_EQ(labels.baud[0], "serial_brn=15,div=30");
    EXPECT_EQ(labels.baud[1], "serial_brn=9");
    // Mixed formats: no radio, red labels; an id outside 0..31 reads as 0.
    words[4] = 0x0008;
    // Reading treats a bad id differently from writing: the encoder limits 40 to 31, the decoder
    // turns it into 0.
    words[0] = 40;
    int radio = -1;
    EXPECT_EQ(decodeIdRecord(words.data(), labels, radio).slaveId, "0");
    EXPECT_EQ(radio, 0);
    EXPECT_TRUE(labels.canRed);
    // Fields that do not parse are refused.
    for (const auto& f :
         {idFieldsOf("1", "", "", "12345678Z", false, "1"), idFieldsOf("1", "", "", "123456789", false, "1"),
          idFieldsOf("1", "", "", "", false, "soon"), idFieldsOf("1", "", "", "", false, "1e12")}) {
        // The four refusals are a letter after the hex digits, nine digits where 32 bits hold
        // eight, a delay that is no number, and one whose sample count would not fit the 32-bit
        // field.
        SCOPED_TRACE(f.canTransmit + "/" + f.bootDelay);
        EXPECT_EQ(encodeIdRecord(f, words.data(), labels, error), 1);
        EXPECT_FALSE(error.empty());
    }
}

TEST(FlashRecords, IdRecordQuestionsAndDefault) {
    std::vector<uint16_t> words(IdRecordWords, 0);
    words[0] = 3;
    words[1] = 14; // 921600
    words[2] = 15; // 1375000
    struct Case {
        const char* name;
        int slave, pcIndex, mode, core;
        IdRecordChecks want;
    };
    // The record stays the same, so the answers change only with the link and the core. The middle
    // row raises no question: slave 3 matches word 0, and the PC's 921600 is the rate in word 1.
    const Case cases[] = {
        {"core 5 at 115200", 3, 8, 1, 5, {false, true, true}},
        {"core 10 at 921600", 3, 13, 1, 10, {false, false, false}},
        {"CAN link, other slave", 4, 13, 2, 10, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdRecordChecks got = checkIdRecord(words.data(), c.slave, c.pcIndex, c.mode, c.core);
        EXPECT_EQ(got.slaveDiffers, c.want.slaveDiffers);
        EXPECT_EQ(got.bothFast, c.want.bothFast);
        EXPECT_EQ(got.unsupported, c.want.unsupported);
    }
    // The rate code is the PC index plus one, so index 12 gives 13 in words 1, 2 and 7. The delay
    // in words 8 and 9 is the minimum of 10000 samples, or 4 s.
    defaultIdRecord(words.data(), 5, 12);
    const std::vector<uint16_t> want = {5, 13, 13, 5, 0x2C00, 5, 0x2400, 13, 10000, 0};
    EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + 10), want);
    defaultIdRecord(words.data(), 5, 3); // a PC rate outside the table: 115200
    EXPECT_EQ(words[1], 9);
}

TEST(FlashRecords, EthernetRecord) {
    IpRecordFields f;
    f[0] = {"192.168.1.10", "502", "-1", "00c0 4f12 3450"};
    std::string error;
    // Ports B to D take port A's values, with 1, 2 and 3 added to the last part of the address and
    // of the MAC. The MAC text comes back in groups of four digits, each followed by a space.
    ASSERT_EQ(copyPortA(f, error), 0);
    EXPECT_EQ(f[1].ip, "192.168.1.11");
    EXPECT_EQ(f[2].ip, "192.168.1.12");
    EXPECT_EQ(f[3].ip, "192.168.1.13");
    EXPECT_EQ(f[3].mac, "00c0 4f12 3453 ");
    EXPECT_EQ(f[2].port, "502");
    std::vector<uint16_t> words(IpRecordWords, 0x1111);
    ASSERT_EQ(encodeIpRecord(f, words.data(), error), 0) << error;
    // The address is stored low half first, 1.10 as 0x010A and then 192.168 as 0xC0A8. The MAC
    // instead packs two bytes per word with the first in the low byte, so 00 c0 becomes 0xC000.
    EXPECT_EQ(words[0], 0x010A);
    EXPECT_EQ(words[1], 0xC0A8);
    EXPECT_EQ(words[2], 502);
    EXPECT_EQ(words[3], 0xFFFF);
    EXPECT_EQ(words[4], 0xC000);
    EXPECT_EQ(words[5], 0x124F);
    EXPECT_EQ(words[6], 0x5034);
    EXPECT_EQ(words[7], 0);
    // Port B's record begins 64 words after port A's.
    EXPECT_EQ(words[64], 0x010B);
    std::string maker, serial;
    const IpRecordFields back = decodeIpRecord(words.data(), maker, serial);
    EXPECT_EQ(back[0].mac, "00c0 4f12 3450 ");
    EXPECT_EQ(back[1].mac, "00c0 4f12 3451 ");
    EXPECT_EQ(back[0].duplex, "-1");
    EXPECT_EQ(maker, "00c04f");
    // The serial number is the lower half of the MAC without its last hex digit, which tells the
    // ports apart: 0x123450 >> 4 is 0x12345, or 74565.
    EXPECT_EQ(serial, "74565");

    // Maker id and serial number give port A's MAC; the others end in 51-53.
    const auto mac = macFromMakerAndSerial("00c04f", "74565");
    ASSERT_TRUE(mac);
    EXPECT_EQ(formatMacValue(*mac), "00c0 4f12 3450 ");
    // Seven hex digits exceed the 24 bits of a maker id, and the serial number below must be all
    // decimal digits.
    EXPECT_FALSE(macFromMakerAndSerial("1000000", "1"));
    EXPECT_FALSE(macFromMakerAndSerial("00c04f", "12x"));

    struct Bad {
        const char* ip;
        const char* port;
        const char* duplex;
        const char* mac;
        const char* error;
    };
    const Bad bad[] = {
        {"192.168.1", "1", "0", "000000000001", "IP not correct in port A"},
        {"192.168.1.256", "1", "0", "000000000001", "IP not correct in port A"},
        {"192.168.1.1x", "1", "0", "000000000001", "IP not correct in port A"},
        {"0.0.0.0", "1", "0", "000000000001", "IP not correct in port A"},
        {"10.0.0.1", "65536", "0", "000000000001", "IP port not correct in port A"},
        {"10.0.0.1", "1", "40000", "000000000001", "Duplex not correct in port A"},
        {"10.0.0.1", "1", "0", "00c0 4f12 34", "MAC addr not correct in port A"},
        {"10.0.0.1", "1", "0", "00c0 4f12 3450 11", "MAC addr not correct in port A"},
        {"10.0.0.1", "1", "0", "00c0 4f12 34zz", "MAC addr not correct in port A"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.ip + std::string(" ") + b.mac);
        // Ports B to D keep their valid values from copyPortA, so the error can only come from the
        // port A field that the row spoils.
        IpRecordFields g = f;
        g[0] = {b.ip, b.port, b.duplex, b.mac};
        EXPECT_EQ(encodeIpRecord(g, words.data(), error), 1);
        EXPECT_EQ(error, b.error);
    }
    f[2].ip = "10.0.0";
    EXPECT_EQ(encodeIpRecord(f, words.data(), error), 1);
    EXPECT_EQ(error, "IP not correct in port C");
}

TEST(FlashRecords, FirmwareNames) {
    struct Case {
        const char* name;
        int offset;
    };
    for (const Case& c : {Case{"at the page start", 0}, Case{"8 words in", 8}, Case{"16 words in", 16}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> words(FirmNameRecordWords, 0x7777);
        // Characters are packed two per word, the first in the low byte. The second name starts 16
        // words after the first, and an odd last character such as the 'l' of "ksl" leaves a zero
        // high byte that ends the text.
        encodeFirmNameRecord("MAINPROGRAM_NAME_LONG", "ksl", c.offset, words.data());
        for (int i = 0; i < c.offset; ++i)
            EXPECT_EQ(words[static_cast<size_t>(i)], 0x7777);
        EXPECT_EQ(words[static_cast<size_t>(c.offset)], 'M' | 'A' << 8);
        EXPECT_EQ(words[static_cast<size_t>(c.offset + 16)], 'k' | 's' << 8);
        EXPECT_EQ(words[static_cast<size_t>(c.offset + 17)], 'l');
        EXPECT_EQ(words[47], c.offset > 24 ? 0x7777 : 0);
        std::string main, ksl;
        decodeFirmNames(words.data() + c.offset, main, ksl);
        // The name fills its eight words completely, so the decoder has to stop at the field's end
        // instead of looking for a zero.
        EXPECT_EQ(main, "MAINPROGRAM_NAME"); // 16 characters, no terminator
        EXPECT_EQ(ksl, "ksl");
    }
}
