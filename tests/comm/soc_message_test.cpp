/*
 * Feeds byte streams to a SocMessageWalker and compares what it hands to its handler with an
 * expected list. A stream mixes text lines, long messages and binary frames, and the recorder
 * turns each callback into one string, so kind, content and order are checked together. The walker
 * holds an unfinished message between calls to feed, so all pieces of one stream must go through
 * the same walker in order, and each new case starts with a fresh one. A false result from feed
 * means the stream cannot be followed further, with the offending length in badN.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/soc_message.h"

namespace {

// Records every delivery as one line, in order.
class SocWalkRecorder : public SocMessageHandler {
  public:
    void onText(std::string_view text) override { out.push_back("text:" + std::string(text)); }
    void onTextTooLong(int count) override { out.push_back("toolong:" + std::to_string(count)); }
    void onLong(int subCode, std::span<const uint8_t> data) override {
        // back() must not be called on empty data, so -1 stands for a message that has only its
        // sub-code.
        out.push_back("long:" + std::to_string(subCode) + ":" + std::to_string(data.size()) + ":" +
                      std::to_string(data.empty() ? -1 : data.back()));
    }
    void onFrame(std::span<const uint8_t> frame) override {
        out.push_back("frame:" + std::to_string(frame[0]) + ":" + std::to_string(frame.size()));
    }
    void onCodeError(uint8_t code) override { out.push_back("code:" + std::to_string(code)); }
    std::vector<std::string> out;
};

std::vector<uint8_t> socTestBlock() {
    std::vector<uint8_t> b = buildSocText("hello");
    const std::vector<uint8_t> data(10, 7);
    const auto lng = buildSocLong('f', 3, data);
    b.insert(b.end(), lng.begin(), lng.end());
    const uint8_t frame1[] = {0xAA, 4, 1, 2, 0xB1};
    // An unknown code still has a length: 2 means three bytes in all. The 2 and the 9 must be
    // skipped with it, or they would be taken for the start of further messages and frame2 would
    // be lost.
    const uint8_t bad[] = {0x10, 2, 9};
    const uint8_t frame2[] = {0x85, 5, 2, 7, 8, 0x16};
    b.insert(b.end(), std::begin(frame1), std::end(frame1));
    b.insert(b.end(), std::begin(bad), std::end(bad));
    b.insert(b.end(), std::begin(frame2), std::end(frame2));
    return b;
}

const std::vector<std::string> socTestExpected = {"text:hello", "long:3:10:7", "frame:170:5", "code:16",
                                                  "frame:133:6"};

TEST(SocMessageWalk, BlockDeliversEveryMessageInOrderWhateverTheSplit) {
    const auto block = socTestBlock();
    {
        SocMessageWalker w;
        SocWalkRecorder r;
        int badN = 0;
        ASSERT_TRUE(w.feed(block, r, badN));
        EXPECT_EQ(r.out, socTestExpected);
        EXPECT_EQ(w.kept(), 0u);
    }
    // The first cut falls on every byte boundary, including inside lengths and data; the second
    // moves in steps of three to limit the number of runs. Equal cuts give an empty middle piece,
    // which must change nothing.
    for (size_t a = 0; a <= block.size(); ++a) {
        for (size_t b = a; b <= block.size(); b += 3) {
            SCOPED_TRACE("split at " + std::to_string(a) + " and " + std::to_string(b));
            SocMessageWalker w;
            SocWalkRecorder r;
            int badN = 0;
            const std::span<const uint8_t> all(block);
            ASSERT_TRUE(w.feed(all.subspan(0, a), r, badN));
            ASSERT_TRUE(w.feed(all.subspan(a, b - a), r, badN));
            ASSERT_TRUE(w.feed(all.subspan(b), r, badN));
            EXPECT_EQ(r.out, socTestExpected);
        }
    }
    // Byte by byte.
    SocMessageWalker w;
    SocWalkRecorder r;
    int badN = 0;
    for (uint8_t byte : block)
        ASSERT_TRUE(w.feed({&byte, 1}, r, badN));
    EXPECT_EQ(r.out, socTestExpected);
}

TEST(SocMessageWalk, TextLengthLimitAndNul) {
    struct Case {
        size_t count;
        std::string expected;
    };
    const Case cases[] = {{118, "text:" + std::string(118, 'x')}, {119, "toolong:119"}, {0, "text:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The length counts itself and the text but not the '#', so 118 characters are sent with
        // 119. That is the longest text delivered; with one more only the count is reported.
        std::vector<uint8_t> m{'#', static_cast<uint8_t>(c.count + 1)};
        m.insert(m.end(), c.count, 'x');
        SocMessageWalker w;
        SocWalkRecorder r;
        int badN = 0;
        ASSERT_TRUE(w.feed(m, r, badN));
        ASSERT_EQ(r.out.size(), 1u);
        EXPECT_EQ(r.out[0], c.expected);
    }
    // The text stops at its NUL; the built line keeps the stream in step.
    auto m = buildSocText("ab");
    m.insert(m.end(), {'#', 3, 'c', 0});
    SocMessageWalker w;
    SocWalkRecorder r;
    int badN = 0;
    ASSERT_TRUE(w.feed(m, r, badN));
    EXPECT_EQ(r.out, (std::vector<std::string>{"text:ab", "text:c"}));
}

TEST(SocMessageWalk, LongFormLengthOutOfRangeDropsTheConnection) {
    struct Case {
        int n;
        bool ok;
    };
    // The length covers its own two bytes, the sub-code and the data, so 3 is the least possible
    // and 1003 allows 1000 data bytes.
    const Case cases[] = {{2, false}, {0, false}, {3, true}, {1003, true}, {1004, false}, {0xFFFF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<uint8_t> m{'f', static_cast<uint8_t>(c.n & 0xFF), static_cast<uint8_t>(c.n >> 8), 9};
        // The message is filled up to its full n + 1 bytes, so a refusal is due to the length and
        // not to missing data.
        if (c.n >= 4) m.resize(static_cast<size_t>(c.n) + 1, 1);
        m.insert(m.end(), {0xAA, 4, 1, 2, 0xB1});
        SocMessageWalker w;
        SocWalkRecorder r;
        int badN = 0;
        EXPECT_EQ(w.feed(m, r, badN), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.out.size(), 2u);
        } else {
            EXPECT_EQ(badN, c.n);
            EXPECT_TRUE(r.out.empty()); // nothing after the bad length is handed on
        }
    }
}

TEST(SocMessageWalk, LongFormBuildLimit) {
    const std::vector<uint8_t> d995(995, 1), d996(996, 1);
    const auto m = buildSocLong('f', 2, d995);
    // One byte for the letter, two for the length, one for the sub-code and 995 of data make 999,
    // of which the length counts 998. The builder stops there, below the 1003 that the walker
    // accepts, and returns an empty vector for more.
    ASSERT_EQ(m.size(), 999u);
    EXPECT_EQ(m[1] | (m[2] << 8), 998);
    EXPECT_EQ(m[3], 2);
    EXPECT_TRUE(buildSocLong('f', 2, d996).empty());
}

} // namespace
