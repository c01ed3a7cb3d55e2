// The code text buffer: appends with CR LF, the capacity, files, comparison
// from a marker, the key value and the peephole pass on index-register loads.
#include <gtest/gtest.h>

#include <string>

#include "algo/core/code_text_buf.h"
#include "temp_dir.h"

namespace {

void ctbFill(CodeTextBuf& b, int32_t n) {
    // The filler holds no line feed, so nothing is expanded and the size is exactly `n`. The
    // buffer is emptied first, which also resets the overflow flag. A failed ASSERT leaves this
    // helper but not the calling test.
    b.clear();
    ASSERT_EQ(b.appendLine(std::string(static_cast<size_t>(n), 'x')), 0);
}

} // namespace

TEST(CodeTextBuf, AppendsTurnALineFeedIntoCrLfAndRefuseAtTheCapacity) {
    CodeTextBuf b;
    EXPECT_EQ(b.appendLine("abc\n"), 0);
    EXPECT_EQ(b.size(), 5);
    EXPECT_EQ(b.str(), "abc\r\n");
    EXPECT_EQ(b.appendLine(""), 0);
    EXPECT_EQ(b.size(), 5);

    ctbFill(b, 79990);
    // A line that would bring the size to 79999 is refused whole: 79990 + 9 fails and changes
    // nothing, while 79990 + 8 = 79998 is still accepted.
    EXPECT_EQ(b.appendLine("123456789"), -1);
    EXPECT_EQ(b.size(), 79990);
    EXPECT_TRUE(b.overflowed()); // sticky: a refused piece is never forgotten
    EXPECT_EQ(b.appendLine("12345678"), 0);
    EXPECT_EQ(b.size(), 79998);
    EXPECT_TRUE(b.overflowed());
    b.clear();
    EXPECT_FALSE(b.overflowed());

    // appendTo refuses when the destination would reach the capacity.
    CodeTextBuf src, dst;
    ctbFill(src, 40000);
    ctbFill(dst, 39999);
    // The limit lies one higher here than for a line: 40000 + 39999 = 79999 passes, since it stays
    // below 80000.
    EXPECT_EQ(src.appendTo(dst), 0);
    EXPECT_EQ(dst.size(), 79999);
    EXPECT_EQ(src.appendTo(dst), -1);
    EXPECT_TRUE(dst.overflowed());
}

TEST(CodeTextBuf, FilesLoadAndSaveWhole) {
    test::TempDir dir;
    CodeTextBuf b;
    b.appendLine("line one\n");
    ASSERT_EQ(b.saveFile(dir.file("a.h")), 0);
    CodeTextBuf c;
    EXPECT_EQ(c.loadFile(dir.file("a.h")), 0);
    // The line feed was expanded when the line was appended. Saving and loading must keep the
    // bytes as they are, without adding a second carriage return.
    EXPECT_EQ(c.str(), "line one\r\n");
    EXPECT_EQ(c.loadFile(dir.file("missing.h")), -1);
    // The buffer held a text before this load, so a size of 0 shows that a failed load empties it.
    EXPECT_EQ(c.size(), 0);
    EXPECT_EQ(b.saveFile(dir.file("no/such/dir/a.h")), -1);

    // These sizes are the last that fits and the first that does not. The larger file is refused
    // with its own code, -3, and nothing of it is kept.
    for (const int32_t size : {79999, 80000}) {
        SCOPED_TRACE(size);
        std::FILE* f = std::fopen(dir.file("big").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string big(static_cast<size_t>(size), 'y');
        std::fwrite(big.data(), 1, big.size(), f);
        std::fclose(f);
        // The buffer is not empty before the load, so the size check also proves that loading
        // replaces the text instead of adding to it.
        c.appendLine("old");
        EXPECT_EQ(c.loadFile(dir.file("big")), size == 80000 ? -3 : 0);
        EXPECT_EQ(c.size(), size == 80000 ? 0 : size);
    }
}

TEST(CodeTextBuf, CompareFromMarkerAndKeyValue) {
    struct Case {
        const char* a;
        const char* b;
        const char* marker;
        bool differ;
    };
    // With a marker, the text before it is ignored, so banners may differ. Without one, the whole
    // texts are compared, and a longer text with the same beginning counts as different.
    const Case cases[] = {
        {"banner 1\r\nM body", "banner 2\r\nM body", "M", false},
        {"banner\r\nM body", "banner\r\nM bodx", "M", true},
        {"banner\r\nM body", "banner\r\nbody", "M", true}, // marker missing in one text
        {"same", "same", nullptr, false},
        {"same", "samee", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        CodeTextBuf a, b;
        a.appendLine(c.a);
        b.appendLine(c.b);
        EXPECT_EQ(a.compareFrom(b, c.marker) != 0, c.differ);
    }

    CodeTextBuf k;
    long v = 7;
    k.appendLine("init_var(d32_kestra,ax1_kes_ver,-1294967296); // _int _ro\n");
    // The key must be followed by a comma and a number; the two texts below break one condition
    // each and give 0. The value is 3000000000 - 4294967296, an unsigned 32-bit number written as
    // signed.
    EXPECT_EQ(k.findKeyValue("ax1_kes_ver", v), 1);
    EXPECT_EQ(v, -1294967296L);
    k.clear();
    k.appendLine("init_var ax1_kes_ver 17\n");
    EXPECT_EQ(k.findKeyValue("ax1_kes_ver", v), 0);
    k.clear();
    k.appendLine("ax1_kes_ver, x\n");
    EXPECT_EQ(k.findKeyValue("ax1_kes_ver", v), 0);
}

TEST(CodeTextBuf, UnusedIndexLoadsAreCommentedOut) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // A load counts as unused when no instruction reads the register before its next load or the
    // end of the text. A jump between the loads keeps the first one, because the code at the
    // target may still read it. The mark "//i0=" is as long as " i0 =", so the line is overwritten
    // in place and the size does not change.
    const Case cases[] = {
        {"used then unused", " i0 = a + 32;\n r0 = dm(1, i0);\n i0 = b + 32;\n r1 = r0;\n",
         " i0 = a + 32;\r\n r0 = dm(1, i0);\r\n//i0= b + 32;\r\n r1 = r0;\r\n"},
        {"nothing between", " i0 = a + 32;\n i0 = b + 32;\n r0 = dm(1, i0);\n",
         "//i0= a + 32;\r\n i0 = b + 32;\r\n r0 = dm(1, i0);\r\n"},
        {"jump between", " i0 = a + 32;\n jump x;\n i0 = b + 32;\n r0 = dm(1, i0);\n",
         " i0 = a + 32;\r\n jump x;\r\n i0 = b + 32;\r\n r0 = dm(1, i0);\r\n"},
        {"i2 too", " i2 = a + 32;\n r0 = r1;\n", "//i2= a + 32;\r\n r0 = r1;\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeTextBuf b;
        std::string in = c.in;
        // Each piece includes its line feed, hence the + 1, so the buffer receives one instruction
        // per call. Text after the last line feed would be dropped, so every input has to end with
        // one.
        for (size_t p = 0, q; (q = in.find('\n', p)) != std::string::npos; p = q + 1)
            b.appendLine(in.substr(p, q - p + 1));
        b.dropUnusedIndexLoads();
        EXPECT_EQ(b.str(), c.out);
    }
}
