// The watch windows' files: ".wva", ".wxi" and the containers' title file,
// their exact bytes, round trips and the error code of every damaged step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mainwin/watch_files.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"

namespace {

// Low byte first on any host, matching the files' 32-bit fields.
void watchPut32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Fills the rest of the field with zeros. A text as long as the field gets no terminator, as with
// 40 letters in a 40-byte column name.
void watchPutText(std::vector<uint8_t>& b, const std::string& t, size_t size) {
    std::vector<uint8_t> f(size, 0);
    std::memcpy(f.data(), t.data(), std::min(t.size(), size));
    b.insert(b.end(), f.begin(), f.end());
}

WvaFile watchSampleWva() {
    WvaFile f;
    // Different nonzero bytes, so that a lost or shifted one shows up in the comparison.
    for (size_t i = 0; i < f.placement.size(); ++i)
        f.placement[i] = static_cast<uint8_t>(i + 1);
    f.hex = 1;
    f.columnCount = 2;
    f.columns[0] = {"x_pos", 1, 1};
    // Exactly the length of the name field, so it is stored without a terminator.
    f.columns[1] = {std::string(40, 'n'), 2, 0};
    f.setClear = {1, 1, "0x10", "2", "7", 300, 200};
    f.goTo = {"500", 40, 50};
    return f;
}

// The ".wva" image of watchSampleWva, field by field.
std::vector<uint8_t> watchSampleWvaBytes() {
    std::vector<uint8_t> b;
    watchPut32(b, 0xE8FA5F31);
    watchPut32(b, 0xA1CD0473);
    for (size_t i = 0; i < WatchPlacementBytes; ++i)
        b.push_back(static_cast<uint8_t>(i + 1));
    b[8] = 44, b[9] = 0, b[10] = 0, b[11] = 0; // the length field is always 44
    watchPut32(b, 1);
    b.insert(b.end(), 128, 0);
    watchPut32(b, 2);
    watchPutText(b, "x_pos", 40);
    watchPut32(b, 1);
    watchPut32(b, 1);
    watchPutText(b, std::string(40, 'n'), 40);
    watchPut32(b, 2);
    watchPut32(b, 0);
    // The file has room for six columns whatever the count says; the four unused ones are 48 zero
    // bytes each. The dialog records therefore start at 188 + 6 * 48 = 476.
    b.insert(b.end(), 4 * 48, 0);
    watchPut32(b, 1);
    watchPut32(b, 1);
    watchPutText(b, "0x10", 100);
    watchPutText(b, "2", 100);
    watchPutText(b, "7", 100);
    watchPut32(b, 300);
    watchPut32(b, 200);
    watchPutText(b, "500", 100);
    watchPut32(b, 40);
    watchPut32(b, 50);
    return b;
}

WxiFile watchSampleWxi() {
    WxiFile f;
    f.placement[8] = 1; // shown normally, as every read placement is
    f.nameWidth = 200;
    for (size_t k = 0; k < f.widths.size(); ++k)
        f.widths[k] = 180;
    f.currentColumn = 1;
    WxiRow a;
    a.name = "pos[3]";
    a.checked = 1;
    a.formats[1] = 1;
    WxiRow b;
    b.name = "vel";
    f.rows = {a, b};
    f.columns = {{"x1", 1}, {"x2", 1}};
    return f;
}

std::vector<uint8_t> watchSampleWxiBytes() {
    std::vector<uint8_t> b;
    watchPut32(b, 0x49F15534);
    watchPut32(b, 0x91CDBFA3);
    b.insert(b.end(), WatchPlacementBytes, 0);
    // The placement starts behind the two signature words: file byte 8 is the low byte of its
    // length field and byte 16 is placement[8].
    b[8] = 44;
    b[16] = 1;
    watchPut32(b, 200);
    for (int k = 0; k < 64; ++k)
        watchPut32(b, 180);
    watchPut32(b, 1);
    b.insert(b.end(), 252, 0);
    watchPut32(b, 2);
    watchPutText(b, "pos[3]", 40);
    watchPut32(b, 1);
    // One format byte for each of 64 columns. With the 40-byte name and the checked word a row
    // takes 108 bytes.
    std::vector<uint8_t> formats(64, 0);
    formats[1] = 1;
    b.insert(b.end(), formats.begin(), formats.end());
    watchPutText(b, "vel", 40);
    watchPut32(b, 0);
    b.insert(b.end(), 64, 0);
    watchPut32(b, 2);
    // A column is a 28-byte prefix and one word, 32 bytes in all.
    watchPutText(b, "x1", 28);
    watchPut32(b, 1);
    watchPutText(b, "x2", 28);
    watchPut32(b, 1);
    return b;
}

} // namespace

TEST(WatchFiles, WvaGoldenBytesAndRoundTrip) {
    const std::vector<uint8_t> bytes = encodeWvaFile(watchSampleWva());
    ASSERT_EQ(bytes.size(), 900u);
    // Compared with bytes put together by hand, because a mistake made alike in writing and
    // reading would pass a round trip.
    EXPECT_EQ(bytes, watchSampleWvaBytes());

    WvaFile back;
    ASSERT_EQ(decodeWvaFile(bytes, back), 0);
    EXPECT_EQ(back.hex, 1);
    EXPECT_EQ(back.columnCount, 2);
    EXPECT_EQ(back.columns[0].name, "x_pos");
    EXPECT_EQ(back.columns[0].kind, 1);
    EXPECT_EQ(back.columns[1].name, std::string(40, 'n')); // 40 long, unterminated in the file
    EXPECT_EQ(back.columns[1].format, 2);
    EXPECT_EQ(back.setClear.value, "0x10");
    EXPECT_EQ(back.setClear.to, "7");
    EXPECT_EQ(back.setClear.x, 300);
    EXPECT_EQ(back.goTo.index, "500");
    EXPECT_EQ(back.goTo.y, 50);
    // The file holds 9 here, from the sample's rising bytes; reading replaces it with 1.
    EXPECT_EQ(back.placement[8], 1); // shown normally
    // Only the size can be compared, as the replaced placement byte makes the contents differ from
    // the first image.
    EXPECT_EQ(encodeWvaFile(back).size(), 900u);
}

TEST(WatchFiles, WvaErrorCodesAtEveryStep) {
    const std::vector<uint8_t> good = watchSampleWvaBytes();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
    };
    std::vector<Case> cases;
    // A file cut inside each step fails with that step's code.
    const std::pair<size_t, int> cuts[] = {{0, 2},  {7, 2},   {8, 4},   {51, 4},  {52, 5},  {55, 5},
                                           {56, 6}, {183, 6}, {184, 8}, {187, 8}, {188, 9}, {475, 9}};
    for (const auto& [at, code] : cuts)
        cases.push_back(
            {"cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(at)), code});
    std::vector<uint8_t> sig = good;
    sig[0] ^= 1;
    cases.push_back({"signature", sig, 3});
    std::vector<uint8_t> seven = good;
    // Byte 184 is the low byte of the column count. Seven is more than the six columns stored and
    // gets the same code as cut columns.
    seven[184] = 7;
    cases.push_back({"seven columns", seven, 9});
    std::vector<uint8_t> negative = good;
    // Byte 187 is the top byte of the count, so 0x80 makes it negative. A check against the upper
    // limit alone would let it through.
    negative[187] = 0x80;
    cases.push_back({"negative count", negative, 9});
    // The dialog records are optional.
    cases.push_back({"no records", std::vector<uint8_t>(good.begin(), good.begin() + 476), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " size " + std::to_string(c.bytes.size()));
        WvaFile f;
        EXPECT_EQ(decodeWvaFile(c.bytes, f), c.code);
    }
    std::vector<uint8_t> hex = good;
    // A flag of 9 is accepted and read as 1.
    hex[52] = 9;
    WvaFile f;
    ASSERT_EQ(decodeWvaFile(hex, f), 0);
    EXPECT_EQ(f.hex, 1);
}

TEST(WatchFiles, WxiGoldenBytesRoundTripAndLimits) {
    const std::vector<uint8_t> bytes = encodeWxiFile(watchSampleWxi());
    EXPECT_EQ(bytes, watchSampleWxiBytes());
    WxiFile back;
    // The 8 is the frame width that limits the column widths: below, 900 is cut to 8 + 200 = 208.
    ASSERT_EQ(decodeWxiFile(bytes, 8, back), 0);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0].name, "pos[3]");
    EXPECT_EQ(back.rows[0].checked, 1);
    EXPECT_EQ(back.rows[0].formats[1], 1);
    ASSERT_EQ(back.columns.size(), 2u);
    EXPECT_EQ(back.columns[1].prefix, "x2");
    EXPECT_EQ(back.currentColumn, 1);
    // Exact bytes can be expected here because the sample already holds the placement value that
    // reading sets.
    EXPECT_EQ(encodeWxiFile(back), bytes);

    // Name column 500 shows 240; widths limited to 15..frame + 200; no rows
    // and no columns load an empty table with no current column.
    WxiFile empty;
    empty.nameWidth = 500;
    empty.widths[0] = 3;
    empty.widths[1] = 900;
    empty.currentColumn = 5;
    WxiFile e;
    ASSERT_EQ(decodeWxiFile(encodeWxiFile(empty), 8, e), 0);
    EXPECT_EQ(e.nameWidth, 240);
    EXPECT_EQ(e.widths[0], 15);
    EXPECT_EQ(e.widths[1], 208);
    EXPECT_TRUE(e.rows.empty());
    EXPECT_TRUE(e.columns.empty());
    EXPECT_EQ(e.currentColumn, -1);

    // Long texts are cut to their fields: names 39, prefixes 27.
    WxiFile longer = watchSampleWxi();
    // Unlike the ".wva" column names, which may fill all 40 bytes, these fields keep their last
    // byte for the terminator.
    longer.rows[0].name = std::string(60, 'r');
    longer.columns[0].prefix = std::string(40, 'p');
    WxiFile l;
    ASSERT_EQ(decodeWxiFile(encodeWxiFile(longer), 8, l), 0);
    EXPECT_EQ(l.rows[0].name, std::string(39, 'r'));
    EXPECT_EQ(l.columns[0].prefix, std::string(27, 'p'));
}

TEST(WatchFiles, WxiErrorCodesAtEveryStep) {
    const std::vector<uint8_t> good = watchSampleWxiBytes();
    // Offsets: 0 sig, 8 placement, 52 name width, 56 widths, 312 current,
    // 316 reserved, 568 row count, 572 rows, 788 column count, 792 columns.
    ASSERT_EQ(good.size(), 792u + 64u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
        size_t rows, columns;
    };
    std::vector<Case> cases;
    // Each entry is the size kept, the expected code and the rows left in the result. A cut among
    // the rows leaves none of them, even at 787, one byte short; a cut from 788 on keeps both rows
    // but no column.
    const std::tuple<size_t, int, size_t> cuts[] = {{4, 2, 0},   {8, 4, 0},    {52, 5, 0},  {56, 6, 0},
                                                    {311, 6, 0}, {312, 15, 0}, {316, 7, 0}, {567, 7, 0},
                                                    {571, 7, 0}, {572, 8, 0},  {787, 8, 0}, {788, 9, 2},
                                                    {791, 9, 2}, {792, 10, 2}, {855, 10, 2}};
    for (const auto& [at, code, rows] : cuts)
        cases.push_back(
            {"cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(at)), code, rows, 0});
    std::vector<uint8_t> sig = good;
    sig[7] ^= 0x10;
    cases.push_back({"signature", sig, 3, 0, 0});
    std::vector<uint8_t> manyRows = good;
    // Refused with the code of a short row table, and no row is kept.
    manyRows[568] = 101;
    cases.push_back({"101 rows", manyRows, 8, 0, 0});
    std::vector<uint8_t> manyColumns = good;
    // A column count out of range is not an error, unlike a row count: the file loads with code 0,
    // keeps its two rows and has no columns. The negative count below is treated the same way.
    manyColumns[788] = 65;
    cases.push_back({"65 columns", manyColumns, 0, 2, 0});
    std::vector<uint8_t> negativeColumns = good;
    negativeColumns[791] = 0xFF;
    cases.push_back({"negative columns", negativeColumns, 0, 2, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " size " + std::to_string(c.bytes.size()));
        WxiFile f;
        EXPECT_EQ(decodeWxiFile(c.bytes, 8, f), c.code);
        EXPECT_EQ(f.rows.size(), c.rows);
        EXPECT_EQ(f.columns.size(), c.columns);
        // The current column has to lie below the column count. The maximum with 1 lets an empty
        // table have 0 or -1.
        EXPECT_LT(f.currentColumn, static_cast<int>(std::max<size_t>(f.columns.size(), 1)));
    }
}

TEST(WatchFiles, TitleFileSizesAndFiles) {
    WatchTitles titles = defaultWatchTitles();
    EXPECT_EQ(titles[0], "Watch  1");
    EXPECT_EQ(titles[7], "Watch  8");
    titles[2] = std::string(100, 't');
    const std::vector<uint8_t> bytes = encodeWatchTitles(titles);
    // Eight titles of 80 bytes. Each keeps a byte for the terminator, so the title of 100 letters
    // comes back with 79.
    ASSERT_EQ(bytes.size(), 640u);
    WatchTitles back;
    ASSERT_TRUE(decodeWatchTitles(bytes, back));
    EXPECT_EQ(back[2], std::string(79, 't'));
    EXPECT_EQ(back[3], "Watch  4");

    std::vector<uint8_t> full(640, 'a'); // no terminators at all
    ASSERT_TRUE(decodeWatchTitles(full, back));
    EXPECT_EQ(back[7], std::string(79, 'a'));
    // Only exactly 640 bytes are accepted. A refused image also resets the titles: back still
    // holds the "a" texts before the first of these calls and must equal the defaults after it.
    for (size_t size : {size_t{639}, size_t{641}, size_t{0}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> odd(size, 'x');
        EXPECT_FALSE(decodeWatchTitles(odd, back));
        EXPECT_EQ(back, defaultWatchTitles());
    }

    test::TempDir dir;
    const std::string path = dir.path() + "/arraymenu.sav";
    titles[0] = "Pumps";
    ASSERT_TRUE(saveWatchTitles(titles, path));
    EXPECT_EQ(loadWatchTitles(path)[0], "Pumps");
    plat::RawFile f = plat::RawFile::createWrite(path);
    // These 639 bytes begin with valid titles, yet one missing byte makes the load return the
    // defaults for all eight, as it does for a file that does not exist.
    ASSERT_TRUE(f.write(bytes.data(), 639));
    f.close();
    EXPECT_EQ(loadWatchTitles(path), defaultWatchTitles());
    EXPECT_EQ(loadWatchTitles(dir.path() + "/none.sav"), defaultWatchTitles());
}
