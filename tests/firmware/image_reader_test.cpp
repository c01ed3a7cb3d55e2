// The load image reader and the loader settings file.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "firmware/core/hex_word_image.h"
#include "firmware/core/loader_settings.h"
#include "flash_support.h"
#include "temp_dir.h"

using namespace flashtest;

// Each case writes one file, reads it into a fresh image and compares the outcome with its table
// row. Result 0 needs the right extension, words and sections within their limits, and an
// attribute line whose sum and size agree with the data.
TEST(ImageReader, EdgeCasesOfTheFormat) {
    // Marks a case whose sum is not compared because testWords made its words.
    constexpr uint32_t NoSum = 0xFFFFFFFF;
    test::TempDir dir;
    std::vector<std::pair<size_t, uint32_t>> ten, eleven;
    // Section k stands before word 2k at address 0x1000 + k * 0x100, so the eleventh comes before
    // word 20 at 0x1A00.
    for (size_t k = 0; k < 11; ++k)
        (k < 10 ? ten : eleven).push_back({k * 2, 0x1000 + static_cast<uint32_t>(k) * 0x100});
    // The loop left only the eleventh entry here; the ten go in front to keep the word order
    // rising.
    eleven.insert(eleven.begin(), ten.begin(), ten.end());
    const std::string plain = imageText({{1, 2, 3}, "M7img"});
    std::string emptyLine = plain;
    emptyLine.insert(emptyLine.find("0002"), "\n"); // four data lines, one of them empty
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        uint32_t maxWords;
        int result;
        size_t words;
        size_t sections;
        uint32_t sum;
    };
    // For the empty line, replace(5, 5, "\n") cuts "0000" out of the second line while the
    // attribute line still states 4 words and sum 6, so result 0 means the line counted as a word.
    // Three times 0xFFFF gives 0x2FFFD: the sum is kept beyond 16 bits. The line of 98 digits
    // comes back as two words, 0 and 1.
    const Case cases[] = {
        {"plain", "a.edb", plain, 10, 0, 3, 0, 6},
        {"10 sections", "a.edb", imageText({testWords(30, 1), "x", ten}), 100, 0, 30, 10, NoSum},
        {"11 sections", "a.edb", imageText({testWords(30, 1), "x", eleven}), 100, LoadFileTooManySections, 0,
         0, 0},
        {"empty line is a word 0", "a.edb", imageText({{1, 0, 2, 3}, "x"}).replace(5, 5, "\n"), 10, 0, 4, 0,
         6},
        {"size one word more", "a.edb", imageText({{1, 2, 3}, "x", {}, -1, 4}), 10, LoadFileVersion, 3, 0, 6},
        {"bad sum", "a.edb", imageText({{1, 2, 3}, "x", {}, 7}), 10, LoadFileVersion, 3, 0, 6},
        {"one word too many", "a.edb", imageText({testWords(11, 2), "x"}), 10, LoadFileTooBig, 0, 0, 0},
        {"exactly the region", "a.edb", imageText({testWords(10, 2), "x"}), 10, 0, 10, 0, NoSum},
        {"16-bit sum wraps", "a.edb", imageText({{0xFFFF, 0xFFFF, 0xFFFF}, "x"}), 10, 0, 3, 0, 0x2FFFD},
        {"capital extension", "a.EDB", plain, 10, 0, 3, 0, 6},
        {"extension after the last dot", "a.edb.bak", plain, 10, LoadFileBadExtension, 0, 0, 0},
        {"no dot", "aedb", plain, 10, LoadFileBadExtension, 0, 0, 0},
        {"no attribute line", "a.edb", "0001\n0002\n", 10, LoadFileVersion, 2, 0, 3},
        {"long line splits", "a.edb",
         std::string(97, '0') + "1\n//KSL_VERSION: x 00000001 2 1 1 2026 1 1 1\n", 10, 0, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        writeText(path, c.text);
        HexWordImage image;
        EXPECT_EQ(readHexWordImage(path, "edb", true, c.maxWords, image), c.result);
        // A wrong attribute line still leaves the words and their sum to compare. For other errors
        // the table's zeros in these two columns are not checked.
        if (c.result == 0 || c.result == LoadFileVersion) {
            EXPECT_EQ(image.words.size(), c.words);
            if (c.sum != NoSum) {
                EXPECT_EQ(image.sum, c.sum);
            }
        }
        // Checked after failed reads too: eleven sections must leave none behind, not the first
        // ten.
        EXPECT_EQ(image.sections.size(), c.sections);
    }
    // Sections count their own words; the attribute line is read alone too.
    HexWordImage image;
    // The first section owns words 0 and 1, the second words 2 to 4.
    writeText(dir.file("s.edb"), imageText({testWords(5, 3), "M7s", {{0, 0x10A0000}, {2, 0x10A8000}}}));
    ASSERT_EQ(readHexWordImage(dir.file("s.edb"), "edb", true, 10, image), 0);
    ASSERT_EQ(image.sections.size(), 2u);
    EXPECT_EQ(image.sections[0].address, 0x10A0000u);
    EXPECT_EQ(image.sections[0].words, 2u);
    EXPECT_EQ(image.sections[1].words, 3u);
    // The image still holds five words from the read above, so the empty list below shows that
    // they are dropped.
    EXPECT_EQ(readHexWordImage(dir.file("s.edb"), "edb", false, 0, image), 0);
    EXPECT_STREQ(image.attributes.name, "M7s");
    EXPECT_TRUE(image.words.empty());
    EXPECT_EQ(readHexWordImage(dir.file("missing.edb"), "edb", true, 10, image), LoadFileOpenFail);
}

// A file is read in pieces: lines of every length across the pieces' seams
// read as the whole text does. Cutting a long line looks only a line's length
// ahead: looking to the end of the text for every cut made one 16 MB line take
// minutes. Here the text runs on into a page that cannot be read.
TEST(ImageReader, PiecesAndLongLinesReadAsTheWholeText) {
    test::TempDir dir;
    std::string text;
    // Lengths run from 0 to 210 characters and every seventh line ends in "\r\n".
    for (size_t k = 0; text.size() < (size_t{300} << 10); ++k)
        text += std::string(k % 211, static_cast<char>('1' + k % 9)) + (k % 7 == 0 ? "\r\n" : "\n");
    // Sum 1 and size 2 do not fit the data, so the two results are compared with each other and
    // not with 0.
    text += "//KSL_VERSION: x 00000001 2 1 1 2026 1 1 1\n";
    writeText(dir.file("a.edb"), text);
    HexWordImage fromFile, fromText;
    EXPECT_EQ(readHexWordImage(dir.file("a.edb"), "edb", true, 1u << 20, fromFile),
              parseHexWordImage(text, true, 1u << 20, fromText));
    // Keeps the comparisons below from passing on two empty lists.
    EXPECT_GT(fromFile.words.size(), 4000u);
    EXPECT_EQ(fromFile.words, fromText.words);
    EXPECT_EQ(fromFile.sum, fromText.sum);

    const long page = ::sysconf(_SC_PAGESIZE);
    void* pages = ::mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Digits without a line end: a search for one would run on into the second page.
    std::memset(pages, '1', static_cast<size_t>(page));
    ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, static_cast<size_t>(page), PROT_NONE), 0);
    HexWordImage image;
    // The view claims both pages, but touching the second ends the process. With a limit of 0
    // words the first cut is already too many, so the answer must come from the first page alone.
    EXPECT_EQ(parseImageData({static_cast<const char*>(pages), static_cast<size_t>(2 * page)}, 0, image),
              LoadFileTooBig);
    ::munmap(pages, static_cast<size_t>(2 * page));
}

// Only the size text uses the second argument, printed in decimal: 0x7F00 is 32512.
TEST(ImageReader, ErrorTexts) {
    EXPECT_EQ(loadFileErrorText(LoadFileTooBig, 0x7F00), "File Size Too mach Big, Limit is 32512");
    EXPECT_EQ(loadFileErrorText(LoadFileTooManySections, 0), "Too mach sections");
    EXPECT_EQ(loadFileErrorText(LoadFileBadExtension, 0), "File name extention not correct");
    EXPECT_EQ(loadFileErrorText(LoadFileOpenFail, 0), "Fail to open file ");
}

TEST(LoaderSettings, GoldenBytesAndRecentFiles) {
    LoaderSettings s;
    for (size_t i = 0; i < LoaderPlacementBytes; ++i)
        s.placement[i] = static_cast<uint8_t>(i);
    s.slave = 7;
    // No recent files: the count 0 and nothing after it.
    std::string bytes = formatLoaderSettings(s);
    // 44 bytes up to the slave, 4 for the slave and 4 for the count.
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(bytes.substr(44), std::string("\x07\0\0\0\0\0\0\0", 8));
    // 41 files: the count is written, the rows are not, and a reader takes none.
    for (int i = 0; i < 41; ++i)
        s.recentFiles.push_back("f" + std::to_string(i));
    bytes = formatLoaderSettings(s);
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(bytes.substr(48, 4), std::string("\x29\0\0\0", 4));
    LoaderSettings back;
    ASSERT_TRUE(parseLoaderSettings(bytes, back));
    EXPECT_EQ(back.slave, 7);
    EXPECT_TRUE(back.recentFiles.empty());
    EXPECT_EQ(back.placement, s.placement);
    // Two files and class data round-trip in 140-byte fields.
    s.recentFiles = {"C:\\a.edb", "b.etf"};
    s.classData = {1, 2, 3};
    bytes = formatLoaderSettings(s);
    // Two rows of 140 bytes follow the fixed 52, then the class data with no length field of its
    // own.
    ASSERT_EQ(bytes.size(), 52u + 280u + 3u);
    EXPECT_EQ(bytes.substr(52, 9), std::string("C:\\a.edb\0", 9));
    ASSERT_TRUE(parseLoaderSettings(bytes, back));
    EXPECT_EQ(back.recentFiles, s.recentFiles);
    EXPECT_EQ(back.classData, s.classData);
    // A slave out of range is clamped; a short file keeps the defaults.
    bytes.replace(44, 4, std::string("\x40\0\0\0", 4));
    ASSERT_TRUE(parseLoaderSettings(bytes, back));
    EXPECT_EQ(back.slave, 31);
    // 43 bytes stop just short of the slave field. 60 bytes hold the count 2 but only 8 bytes of
    // the first row, and the names left in `back` must go.
    EXPECT_FALSE(parseLoaderSettings(bytes.substr(0, 43), back));
    ASSERT_TRUE(parseLoaderSettings(bytes.substr(0, 60), back));
    EXPECT_TRUE(back.recentFiles.empty());

    std::vector<std::string> list = {"a", "b"};
    pushRecentFile(list, "b");
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a"}));
    list.clear();
    for (int i = 0; i < 41; ++i)
        pushRecentFile(list, std::to_string(i));
    // The 41st push drops the oldest name, "0".
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front(), "40");
    EXPECT_EQ(list.back(), "1");
}
