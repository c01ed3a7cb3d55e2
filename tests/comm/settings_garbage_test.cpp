// The communication settings files filled with garbage: every reader keeps
// defaults or values its dialog can take and says so in one line that names
// the file, and a single bad field is named as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/history_file.h"
#include "comm/net_setup_file.h"
#include "comm/serial_port_list.h"
#include "comm/term_core.h"
#include "platform/sys/raw_file.h"
#include "scoped_env.h"
#include "settings_garbage.h"
#include "temp_dir.h"

namespace {

// The cast matters where char is signed: a byte of 0x80 or more would be negative and count as a
// control character. Such bytes pass as plain, and so does an empty string.
bool plainText(const std::string& s) {
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

void readHisParamChecked(const std::string& dir) {
    const HisParamRecord r = loadHisParam(dir + "/" + HisParamFileName);
    // The name is a fixed-size field that random bytes may fill without a NUL, so the length is
    // bounded by the field.
    const std::string name(r.fileName, strnlen(r.fileName, sizeof r.fileName));
    EXPECT_TRUE(!name.empty() && name.size() <= HisFileNameEditChars && plainText(name));
    EXPECT_LE(r.maxSize, HisMaxRingBytes);
}
// The directory goes unused because this loader takes no path and finds the file through the
// XNR_SAV the test has set; the parameter only matches Format::read.
void readNetSetupChecked(const std::string&) {
    NetSetupState s;
    ASSERT_TRUE(loadNetSetupFile(1920, 1080, s));
    // The position must stay at least 100 short of the screen's right and bottom edges: 1920 - 100
    // = 1820 and 1080 - 100 = 980.
    EXPECT_TRUE(s.left >= 0 && s.left <= 1820 && s.top >= 0 && s.top <= 980);
    EXPECT_LE(s.history.size(), static_cast<size_t>(NetSetupHistoryMax));
    for (const std::string& h : s.history)
        EXPECT_TRUE(plainText(h));
    EXPECT_TRUE(plainText(s.port));
}
void readComScanChecked(const std::string& dir) {
    std::vector<USSerInfo> ports;
    // The result is not checked, since garbage may be refused as a whole or read in part; either
    // way the list has to be usable.
    readComScanFile(dir + "/" + ComScanFileName, ports);
    EXPECT_LE(ports.size(), static_cast<size_t>(ComScanMaxPorts));
    for (const USSerInfo& p : ports)
        EXPECT_TRUE(plainText(p.name));
}

// Ties a settings file to the number of random bytes written for it and to the function that loads
// it and checks the limits of its values.
struct Format {
    const char* name;
    size_t size;
    void (*read)(const std::string& dir);
};
// The sizes are a fixed head plus three entries, so the garbage is as long as a file with real
// content and is not turned down for its length alone.
const Format formats[] = {
    {HisParamFileName, HisParamRecordSize, readHisParamChecked},
    {NetSetupFileName, 12 + 3 * NetSetupTextBytes, readNetSetupChecked},
    {ComScanFileName, 4 + 3 * ComScanRecordBytes, readComScanChecked},
};

// Random bytes of a plausible size were taken as settings. Now each file
// keeps usable values and is named in one line. Each round has a directory
// of its own: a file is reported once.
TEST(CommSettingsGarbage, RandomBytesOfTheFilesSizeGiveUsableValuesAndOneLine) {
    for (const Format& f : formats)
        for (uint32_t round = 0; round < 6; ++round) {
            SCOPED_TRACE(std::string(f.name) + " round " + std::to_string(round));
            test::TempDir dir;
            const test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini"));
            const test::ScopedEnv sav("XNR_SAV", dir.path());
            // The seeds run 5, 82, 159 and so on up to 390, so the rounds differ from each other
            // while every run uses the same ones.
            const std::vector<uint8_t> bytes = test::seededBytes(f.size, 77 * round + 5);
            const std::string path = dir.file(f.name);
            ASSERT_TRUE(plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end())));
            // The capture has to exist before the read, because the notice is given during
            // loading.
            test::SettingsNoticeCapture notices;
            f.read(dir.path());
            const std::vector<std::string> lines = notices.about(path);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("is not valid"), std::string::npos) << lines[0];
        }
}

// One field no writer writes, in an otherwise good file: that field's
// default (or the read rule's value) and a line naming it.
TEST(CommSettingsGarbage, OneBadFieldIsNamed) {
    HisParamRecord his = defaultHisParam();
    const auto hisBytes = encodeHisParam(his);
    NetSetupState net;
    net.history = {"10.0.0.2", "host"};
    net.port = "4000";
    const std::vector<uint8_t> netBytes = encodeNetSetupFile(net);
    const std::vector<uint8_t> scanBytes = encodeComScanFile({{"/dev/ttyS0", 0, 0}, {"/dev/ttyUSB0", 1, 1}});
    // The bytes in put overwrite the encoded file from offset at, and field is the name the notice
    // must use. The check loads the file and looks at the values that result.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t at;
        std::vector<uint8_t> put;
        const char* field;
        std::function<void(const std::string& dir)> check;
    };
    // The text cases end in a NUL, so the field reads as two characters, the second a control
    // character, whatever the old text behind it was. The numeric cases overwrite all four bytes.
    const Case cases[] = {
        {HisParamFileName,
         {hisBytes.begin(), hisBytes.end()},
         0,
         {'a', 0x07, 0},
         "log file name",
         [](const std::string& dir) {
             EXPECT_STREQ(loadHisParam(dir + "/" + HisParamFileName).fileName, HisDefaultFileName);
         }},
        {HisParamFileName,
         {hisBytes.begin(), hisBytes.end()},
         400,
         {0xFF, 0xFF, 0xFF, 0xFF},
         "ring size",
         [](const std::string& dir) {
             // An oversized ring is brought down to the limit: 0xFFFFFFFF comes back as
             // HisMaxRingBytes.
             EXPECT_EQ(loadHisParam(dir + "/" + HisParamFileName).maxSize, HisMaxRingBytes);
         }},
        {NetSetupFileName,
         netBytes,
         12 + NetSetupTextBytes,
         {'h', 0x1B, 0},
         "address",
         [](const std::string&) {
             NetSetupState s;
             ASSERT_TRUE(loadNetSetupFile(1920, 1080, s));
             // The bad address is emptied but keeps its slot, so the count stays 2 and the port
             // behind it is still read from the right place.
             EXPECT_EQ(s.history, (std::vector<std::string>{"10.0.0.2", ""}));
             EXPECT_EQ(s.port, "4000");
         }},
        {NetSetupFileName,
         netBytes,
         8,
         {0xFF, 0xFF, 0xFF, 0x7F},
         "address count",
         [](const std::string&) {
             NetSetupState s;
             ASSERT_TRUE(loadNetSetupFile(1920, 1080, s));
             // The count reads as 0x7FFFFFFF, far more than the file can hold, so no address is
             // taken at all.
             EXPECT_TRUE(s.history.empty());
         }},
        {ComScanFileName,
         scanBytes,
         4 + ComScanRecordBytes,
         {'/', 0x01, 0},
         "port name",
         [](const std::string& dir) {
             std::vector<USSerInfo> ports;
             EXPECT_EQ(readComScanFile(dir + "/" + ComScanFileName, ports), 0);
             // Unlike a bad address, a port with a bad name is dropped from the list, while the
             // good one before it stays and the read still succeeds.
             ASSERT_EQ(ports.size(), 1u);
             EXPECT_EQ(ports[0].name, "/dev/ttyS0");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.field);
        test::TempDir dir;
        const test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini"));
        const test::ScopedEnv sav("XNR_SAV", dir.path());
        std::vector<uint8_t> bytes = c.bytes;
        std::copy(c.put.begin(), c.put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end())));
        test::SettingsNoticeCapture notices;
        c.check(dir.path());
        // Comparing the whole list also proves that no second line was given for the file.
        EXPECT_EQ(notices.about(path), std::vector<std::string>{test::badFieldLine(path, c.field)});
    }
}

// A terminal's history line with control characters was typed by nobody:
// it is left empty and noted, the other lines stay.
TEST(CommSettingsGarbage, TerminalHistoryLineWithControlCharacters) {
    TermHistory h;
    h.add("first");
    h.add("second");
    auto bytes = h.encode();
    const auto second = std::search(bytes.begin(), bytes.end(), std::begin("second"), std::end("second") - 1);
    ASSERT_NE(second, bytes.end());
    // The c of the stored text becomes a control character, while its length and the other line
    // stay as they were.
    second[2] = 0x02;
    TermHistory back;
    SettingsFaults faults;
    ASSERT_TRUE(back.decode(bytes, &faults));
    EXPECT_EQ(faults, SettingsFaults{"command history"});
    // Every slot is looked at, so the test does not depend on where the lines land; only "first"
    // may be left.
    int kept = 0;
    for (int k = 0; k < TermHistoryLines; ++k) {
        EXPECT_TRUE(plainText(back.entry(k)));
        kept += back.entry(k).empty() ? 0 : 1;
    }
    EXPECT_EQ(kept, 1);
}

} // namespace
