/*
 * Pins the byte layout of the network setup file and how damaged files are read. A file holds
 * left, top and a row count as little-endian 32-bit values, then 120 bytes for each history row
 * and 120 for the port. netFileBytes builds these bytes independently of the encoder, so both
 * directions are checked against it.
 */
#include <gtest/gtest.h>

#include "comm/net_setup_file.h"

namespace {

// The count n is separate from rows so that a file can claim rows it lacks. Texts must fit into
// 120 bytes, since the copy has no limit.
std::vector<uint8_t> netFileBytes(int32_t left, int32_t top, int32_t n, std::vector<std::string> rows,
                                  const std::string& port) {
    std::vector<uint8_t> out;
    for (int32_t v : {left, top, n})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    for (const auto& r : rows) {
        std::vector<uint8_t> f(120, 0);
        std::copy(r.begin(), r.end(), f.begin());
        out.insert(out.end(), f.begin(), f.end());
    }
    std::vector<uint8_t> f(120, 0);
    std::copy(port.begin(), port.end(), f.begin());
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

TEST(NetSetupFile, GoldenBytes) {
    NetSetupState s;
    s.left = 300;
    s.top = 0x01020304;
    s.port = "4000";
    EXPECT_EQ(encodeNetSetupFile(s), netFileBytes(300, 0x01020304, 0, {}, "4000"));
    s.history = {"localhost", "10.0.0.2"};
    EXPECT_EQ(encodeNetSetupFile(s), netFileBytes(300, 0x01020304, 2, {"localhost", "10.0.0.2"}, "4000"));
    EXPECT_EQ(encodeNetSetupFile(s).size(), 12u + 3 * 120);
    // Sixty entries are cut to 50; with the port that makes 51 blocks. Byte 8 is the low byte of
    // the count.
    s.history.assign(60, "x");
    const auto capped = encodeNetSetupFile(s);
    EXPECT_EQ(capped.size(), 12u + 51 * 120);
    EXPECT_EQ(capped[8], 50);
}

TEST(NetSetupFile, ReadingCountsShortFilesAndOffScreenPositions) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int left, top;
        std::vector<std::string> history;
        std::string port;
        bool havePort;
    };
    auto fiftyOne =
        netFileBytes(10, 20, 51, {}, "5000"); // the count is out of range: no rows, the port follows
    auto shortPort = netFileBytes(10, 20, 1, {"host"}, "6000");
    shortPort.resize(shortPort.size() - 1);
    // Without rows the old history stays, and without a complete port the old port does. Off
    // screen, 5000 becomes 1920 - 100 = 1820 and -7 becomes 0.
    const Case cases[] = {
        {"no rows", netFileBytes(10, 20, 0, {}, "4000"), 10, 20, {"keep"}, "4000", true},
        {"51 rows", fiftyOne, 10, 20, {"keep"}, "5000", true},
        {"one row, port cut short", shortPort, 10, 20, {"host"}, "old", false},
        {"off screen", netFileBytes(5000, -7, 0, {}, "1"), 1820, 0, {"keep"}, "1", true},
        {"position only", {1, 0, 0, 0, 2, 0, 0, 0}, 1, 2, {"keep"}, "old", false},
        {"too short for a position", {1, 0, 0}, 0, 0, {"keep"}, "old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetSetupState s;
        s.history = {"keep"};
        s.port = "old";
        decodeNetSetupFile(c.bytes, 1920, 1080, s);
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.top, c.top);
        EXPECT_EQ(s.history, c.history);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.havePort, c.havePort);
    }
}

} // namespace
