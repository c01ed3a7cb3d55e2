// The scope's traces converted into record files for the plot viewer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "scope/core/scope_engine.h"
#include "scope/core/scope_export.h"
#include "tests/support/temp_dir.h"

namespace {

// Holds the ring's lock from the first value to the commit, so that the row goes in as a whole.
// Both values are set in any case; the mask tells which of them count.
void scopeExportRow(ScopeTraceRing& ring, uint16_t stamp, uint8_t mask, double v0, double v1) {
    std::lock_guard g(ring.lock());
    ring.setValue(0, v0);
    ring.setValue(1, v1);
    ring.commitRow(stamp, mask);
}

// Reads the file as bare 8-byte doubles in the machine's own byte order. Bytes after the last full
// double are ignored.
std::vector<double> scopeExportRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<double> out(bytes.size() / 8);
    std::memcpy(out.data(), bytes.data(), out.size() * 8);
    return out;
}

} // namespace

TEST(ScopeExportTest, ResamplesEachChannelToOneValuePerTick) {
    test::TempDir dir;
    ScopeTraceRing ring(1000);
    // Channel 0 in every row, channel 1 in every other row; stamps 2 ticks apart.
    for (int i = 0; i < 6; ++i)
        scopeExportRow(ring, static_cast<uint16_t>(65530 + 2 * i), i % 2 == 0 ? 3 : 1, 10.0 * i, i);
    // The stamps are 65530, 65532, 65534, 0, 2 and 4, so they wrap in mid-run and the conversion
    // has to take the differences in 16 bits.
    ScopeExportInput in;
    in.ring = &ring;
    in.tickPeriod = 0.001;
    in.channels = 2;
    in.names = {"vel", "cnt"};
    // Leaves out row 0, and with it the first value of both channels.
    in.skip = 1;
    std::string message;
    ASSERT_EQ(convertScopeTraces(in, dir.path(), message), 0) << message;
    // Rows 1..5 of channel 0: 10, 20, .. 50 two ticks apart, lines between.
    EXPECT_EQ(scopeExportRead(dir.file("ksrec1.dat")),
              (std::vector<double>{10, 15, 20, 25, 30, 35, 40, 45, 50}));
    // Channel 1: rows 2 and 4 (4 ticks apart).
    EXPECT_EQ(scopeExportRead(dir.file("ksrec2.dat")), (std::vector<double>{2, 2.5, 3, 3.5, 4}));
    // The message is about channel 1: two samples 4 ticks apart fill 4 + 1 = 5 values, and a tick
    // is 1 ms here.
    EXPECT_EQ(message, "2 samples interpolated to 5 , <dt>=2.50, dt min=4.00, dt max=4.00 (msec)");
    std::ifstream index(dir.file("gtvo.rec"), std::ios::binary);
    EXPECT_TRUE(index.good());

    struct Case {
        const char* what;
        std::vector<uint32_t> selected;
        int skip;
        int result;
        const char* message;
    };
    // The first conversion left `selected` empty and got both channels, so empty means all, while
    // zeros mean none. Skipping 6 leaves nothing of the six rows.
    const Case cases[] = {
        {"nothing selected", {0, 0}, 0, 1, "No variables to convert"},
        {"all skipped", {}, 6, 2, "No data to convert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in.selected = c.selected;
        in.skip = c.skip;
        EXPECT_EQ(convertScopeTraces(in, dir.path(), message), c.result);
        EXPECT_EQ(message, c.message);
    }
    // A stamp that repeats: refused with the delta message.
    scopeExportRow(ring, static_cast<uint16_t>(65530 + 10), 3, 0, 0);
    // 65530 + 10 wraps to 4, the stamp of the last row. The gap is 0, which lies below the allowed
    // 1, while the others are 2.
    in.selected.clear();
    in.skip = 0;
    EXPECT_EQ(convertScopeTraces(in, dir.path(), message), 7);
    // rfind from position 0 finds the text just at the very start, so whatever follows it in the
    // message is left open.
    EXPECT_EQ(message.rfind("min=0 and max=2 delta time out of range 1...400 (msec)", 0), 0u) << message;
}
