// The scope's settings file: the bytes as written and the load rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "scope/core/scope_settings.h"

namespace {

// Copies the bytes out, because an offset in the file need not suit the alignment of T. The caller
// keeps `at` plus the size of T inside the buffer.
template <class T> T scopeSetAt(const std::vector<uint8_t>& b, size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

} // namespace

TEST(ScopeSettingsTest, GoldenBytes) {
    ScopeSettingsFile s;
    s.texts[0] = "pos_err";
    s.texts[1] = "2^vel&0x10";
    // Longer than its field, to see the text cut to 99 characters with the zero byte at 827 kept.
    s.texts[7] = std::string(150, 'x');
    s.channelCount = 3;
    s.general[1] = 1;
    s.timeSpan = 2.5;
    s.layoutMode = -1;
    s.floatRect = {10, 20, 610, 520};
    s.tools[0] = 1;
    s.tools[9] = 1;
    s.maxima[2] = 6;
    s.minima[2] = 5;
    s.fixed[2] = 1;
    const auto b = writeScopeSettings(s);
    // The last block starts at 1316 and holds eight 4-byte flags: 1316 + 32 = 1348.
    ASSERT_EQ(b.size(), 1348u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "pos_err");
    // Channel entries are 104 bytes apart: 100 for the text, then the general flag. The first
    // entry gives up the last 4 bytes of its text to the channel count, which leaves 96 for the
    // name.
    EXPECT_EQ(scopeSetAt<uint32_t>(b, 96), 3u);
    EXPECT_EQ(scopeSetAt<uint32_t>(b, 100), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 104)), "2^vel&0x10");
    EXPECT_EQ(scopeSetAt<uint32_t>(b, 204), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 728)), std::string(99, 'x'));
    EXPECT_EQ(b[827], 0);
    EXPECT_DOUBLE_EQ(scopeSetAt<double>(b, 832), 2.5);
    EXPECT_EQ(scopeSetAt<int32_t>(b, 840), -1);
    EXPECT_EQ(scopeSetAt<int32_t>(b, 844), 10);
    EXPECT_EQ(scopeSetAt<int32_t>(b, 856), 520);
    for (size_t i = 860; i < 1144; ++i)
        ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(scopeSetAt<uint32_t>(b, 1144), 1u);
    EXPECT_EQ(scopeSetAt<uint32_t>(b, 1144 + 36), 1u);
    // Index 2 of 8-byte values lies 16 bytes in; the flags at 1316 are 4 bytes wide, so there it
    // is 8.
    EXPECT_DOUBLE_EQ(scopeSetAt<double>(b, 1188 + 16), 6.0);
    EXPECT_DOUBLE_EQ(scopeSetAt<double>(b, 1252 + 16), 5.0);
    EXPECT_EQ(scopeSetAt<uint32_t>(b, 1316 + 8), 1u);
}

TEST(ScopeSettingsTest, LoadRules) {
    struct Case {
        uint32_t count;
        int32_t layout;
        std::array<int32_t, 4> rect;
        uint32_t wantCount;
        int32_t wantLayout;
        std::array<int32_t, 4> wantRect;
    };
    // A count of 0 becomes 1 and 9 becomes 2, and the layout is then held between 0 and the count,
    // so 5 becomes 2. The rectangle is moved into range before its size is raised to at least 460
    // by 300: {-50, 10, 100, 100} starts at 0, 10 and so ends at 460, 310.
    const Case cases[] = {
        {0, 0, {0, 0, 500, 400}, 1, 0, {0, 0, 500, 400}},
        {9, 5, {0, 0, 500, 400}, 2, 2, {0, 0, 500, 400}},
        {4, -1, {-50, 10, 100, 100}, 4, 0, {0, 10, 460, 310}},
        {8, 8, {5, 5, 700, 600}, 8, 8, {5, 5, 700, 600}},
        // Edges at the end of the number range come back in range, at least
        // the smallest window in size.
        {2, 0, {INT32_MAX - 10, INT32_MAX - 5, INT32_MAX, INT32_MAX}, 2, 0, {32768, 32768, 33228, 33068}},
        {2, 0, {INT32_MIN, INT32_MIN, INT32_MIN + 5, -40000}, 2, 0, {0, 0, 460, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ScopeSettingsFile s;
        s.channelCount = c.count;
        s.layoutMode = c.layout;
        s.floatRect = c.rect;
        s.tools.fill(1);
        auto bytes = writeScopeSettings(s);
        // Fills the first name right up to the count at 96. The read still succeeds, but the name
        // comes back empty and is listed as invalid.
        std::memset(bytes.data(), 'a', 96); // no terminator in the field
        ScopeSettingsFile r;
        ASSERT_TRUE(readScopeSettings(bytes, r));
        EXPECT_EQ(r.channelCount, c.wantCount);
        EXPECT_EQ(r.layoutMode, c.wantLayout);
        EXPECT_EQ(r.floatRect, c.wantRect);
        // All tools were written as 1; 6 and 10 are switched off on loading, while 9 keeps its
        // state.
        EXPECT_EQ(r.tools[6], 0u);
        EXPECT_EQ(r.tools[10], 0u);
        EXPECT_EQ(r.tools[9], 1u);
        // A text without its terminator was never written by the window.
        EXPECT_EQ(r.texts[0], "");
        EXPECT_NE(r.invalidFields.find("channel name"), std::string::npos) << r.invalidFields;
    }
    ScopeSettingsFile r;
    r.channelCount = 5;
    // One byte short of the full size is refused, and the target keeps what it held.
    EXPECT_FALSE(readScopeSettings(std::vector<uint8_t>(1347, 0), r));
    EXPECT_EQ(r.channelCount, 5u);
}
