// Reading the ".bmm" font file's glyph strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "toolkit/bmm_font_file.h"

namespace {

TEST(BmmFontFile, StripIsTheFilesFirstBytesWithMissingBytesInk) {
    test::TempDir dir;
    // A 3 x 2 font's strip is 2 rows of 96 bytes.
    constexpr size_t StripBytes = 3 * 2 * 32;
    struct Case {
        const char* name;
        size_t fileBytes;
    };
    // Against the 192-byte strip, the short case leaves 92 bytes to be filled with zero, the empty
    // case all 192, and the long case carries 40 bytes that must be ignored.
    const Case cases[] = {{"exact", StripBytes}, {"short", 100}, {"empty", 0}, {"long", StripBytes + 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(c.fileBytes);
        // The high bit keeps every file byte nonzero, so a byte that was read can't be mistaken
        // for the zero that stands for a missing one.
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<uint8_t>(0x80 | i);
        {
            plat::RawFile f = plat::RawFile::createWrite(dir.file(c.name));
            ASSERT_TRUE(f.write(file.data(), file.size()));
            ASSERT_TRUE(f.close());
        }
        std::vector<uint8_t> want(StripBytes, 0);
        std::copy_n(file.begin(), std::min(file.size(), StripBytes), want.begin());
        std::vector<uint8_t> rows;
        ASSERT_TRUE(readBmmFontFile(dir.file(c.name), 3, 2, rows));
        EXPECT_EQ(rows, want);
    }
}

TEST(BmmFontFile, MissingUnreadableOrSizelessIsNoFont) {
    test::TempDir dir;
    {
        plat::RawFile f = plat::RawFile::createWrite(dir.file("a.bmm"));
        // 640 bytes are a full strip for width 10 and height 2 (10 * 2 * 32), so the two cases
        // that use this file can fail only because of their width.
        ASSERT_TRUE(f.write(std::string(640, '\xff')));
        ASSERT_TRUE(f.close());
    }
    struct Case {
        std::string path;
        int w;
    };
    // /proc/self/mem opens as a regular file, and reading its first page fails.
    const Case cases[] = {
        {dir.file("none.bmm"), 10}, {"/proc/self/mem", 10}, {dir.file("a.bmm"), 0}, {dir.file("a.bmm"), -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.w));
        // Filled beforehand, so the empty check below proves that a failed read clears what the
        // caller passed in.
        std::vector<uint8_t> rows(5, 1);
        EXPECT_FALSE(readBmmFontFile(c.path, c.w, 2, rows));
        EXPECT_TRUE(rows.empty());
    }
}

} // namespace
