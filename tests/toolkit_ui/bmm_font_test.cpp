// Bitmap fonts: the built-in table, the ".bmm" file and its lookup, the Arial
// fallback, alignment, widths and the grouped drawing of numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/ui/bmm_font.h"
#include "ui_test_support.h"

namespace {

// Red is in the low byte of a colour and blue in the high one. Two strong colours, neither of them
// paper, let a test tell ink, cell background and untouched pixels apart.
constexpr plat::Colorref Ink = 0x0000FF;  // red
constexpr plat::Colorref Back = 0xFF0000; // blue

using InkFn = std::function<bool(int code, int x, int y)>;

// A ".bmm" file of w x h cells where `ink` says which pixels are ink.
std::vector<uint8_t> fontBytes(int w, int h, const InkFn& ink) {
    // All 256 glyphs stand side by side in one row of pixels with one bit each, so a row has 256 *
    // w / 8 = 32 * w bytes, a whole number for any width. A 10 x 20 font has 320 bytes a row and
    // 6400 in all.
    const int rowBytes = 32 * w;
    // Starts with every bit set, which means paper; ink is a cleared bit.
    std::vector<uint8_t> bits(static_cast<size_t>(rowBytes * h), 0xFF);
    for (int code = 0; code < 256; ++code)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!ink(code, x, y)) continue;
                // Cells are not aligned to bytes when the width is not a multiple of 8. For code
                // 1, width 10 and x = 1 this is bit 11, so the mask clears 0x10 in the second byte
                // of the row.
                const int bit = code * w + x;
                bits[static_cast<size_t>(y * rowBytes + bit / 8)] &=
                    static_cast<uint8_t>(~(0x80 >> (bit % 8)));
            }
    return bits;
}

// The assertions return from this helper only. The close is checked too, so that a font file that
// was not fully written shows up here and not as a wrong picture later.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    plat::RawFile f = plat::RawFile::createWrite(path);
    ASSERT_TRUE(f.valid()) << path;
    ASSERT_TRUE(f.write(bytes.data(), bytes.size()));
    ASSERT_TRUE(f.close());
}

// Glyph 'A' of the test font: a diagonal pattern; glyph 1 marks which file was read.
bool patternInk(int code, int x, int y) {
    return code == 'A' && (x + y) % 3 == 0;
}

// The 32-bit FNV-1a hash, with the exclusive-or before the multiplication. The product is meant to
// wrap, which is well defined for unsigned numbers.
uint32_t fnv1a(const uint8_t* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// The strip holds the cells in one row, so the cell of a code starts at column code * w. The width
// and height must be those the font was made with, or the loop reads parts of other glyphs.
bool glyphBlank(const plat::Bitmap& strip, int code, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (strip.pixel(code * w + x, y) != uitest::Paper) return false;
    return true;
}

class BmmFont : public ::testing::Test {
  protected:
    uitest::SettingsEnv env;
    test::TempDir dir;
};

TEST_F(BmmFont, BuiltinTableIsPinnedAndBlankWhereItShouldBe) {
    // The committed table changes only through tools/fontgen (target font_table_8x12).
    EXPECT_EQ(fnv1a(builtinFont8x12.data(), builtinFont8x12.size()), 0xa3eb91a9u);
    textFont font(nullptr, "myFont.bmm", 8, 12, true);
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        // The comparison below works both ways: these four codes must have no ink, and each of the
        // other 252 must have some.
        const bool blank = code == 0 || code == 9 || code == 32 || code == 255;
        EXPECT_EQ(glyphBlank(font.strip(), code, 8, 12), blank);
    }
}

TEST_F(BmmFont, EightByTwelveNeverOpensAFile) {
    // All-ink files under the asked name, in the "XNR_BMM" directory and here.
    const std::vector<uint8_t> allInk(3072, 0x00);
    // 3072 bytes are 32 * 8 rows of 12, the exact size of an 8 x 12 file, and zero bits are ink.
    // If the file were read, the blank would come out solid.
    writeFile(dir.file("myFont.bmm"), allInk);
    ::setenv("XNR_BMM", dir.path().c_str(), 1);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    plat::ScriptedPrompt prompt;
    // The second name matches no file. With reporting switched on, an attempt to open it would
    // show a box, so the empty prompt below proves that none was made.
    for (const char* name : {"myFont.bmm", "no-such-font.bmm"}) {
        SCOPED_TRACE(name);
        textFont font(nullptr, name, 8, 12, true);
        EXPECT_TRUE(glyphBlank(font.strip(), ' ', 8, 12));
        EXPECT_FALSE(glyphBlank(font.strip(), 'A', 8, 12));
    }
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(BmmFont, FileIsFoundThroughXnrBmmThenTheCurrentDirectory) {
    test::TempDir fontDir;
    const std::vector<uint8_t> inFontDir =
        fontBytes(10, 20, [](int c, int x, int y) { return c == 1 && x == 0 && y == 0; });
    // The two files differ in one pixel of glyph 1: column 0 in the font directory's file, column
    // 1 in the one in the current directory. That pixel tells which file was loaded.
    const std::vector<uint8_t> inCwd =
        fontBytes(10, 20, [](int c, int x, int y) { return c == 1 && x == 1 && y == 0; });
    writeFile(dir.file("myFontm.bmm"), inCwd);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);

    struct Case {
        const char* name;
        bool setSetting;
        bool fileInSettingDir;
        int inkColumn;
    };
    // The last row leaves a font in the other directory on purpose: without the setting that
    // directory must not be searched, and the copy in the current directory is used.
    const Case cases[] = {
        {"setting names a directory holding the file", true, true, 0},
        {"setting names a directory without it", true, false, 1},
        {"no setting", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is shared by the rows, so a file from the row before has to go first.
        // Removing a file that is not there is not an error.
        std::filesystem::remove(fontDir.file("myFontm.bmm"));
        if (c.fileInSettingDir) writeFile(fontDir.file("myFontm.bmm"), inFontDir);
        if (c.setSetting)
            ::setenv("XNR_BMM", fontDir.path().c_str(), 1);
        else
            ::unsetenv("XNR_BMM");
        plat::ScriptedPrompt prompt;
        textFont font(nullptr, "myFontm.bmm", 10, 20, true);
        EXPECT_TRUE(prompt.boxes().empty());
        // Glyph 1 starts at column 10 of the strip, and ink is stored there as black. The line
        // after it checks that the other file's pixel is still paper.
        EXPECT_EQ(font.strip().pixel(10 + c.inkColumn, 0), 0u);
        EXPECT_EQ(font.strip().pixel(10 + (1 - c.inkColumn), 0), uitest::Paper);
    }
}

TEST_F(BmmFont, GlyphCellsDrawInkAndBackgroundColours) {
    writeFile(dir.file("test.bmm"), fontBytes(10, 20, patternInk));
    ::setenv("XNR_BMM", dir.path().c_str(), 1);
    textFont font(nullptr, "test.bmm", 10, 20, true);
    EXPECT_EQ(font.cellWidth(), 10);
    EXPECT_EQ(font.cellHeight(), 20);
    EXPECT_EQ(font.charWidth('W'), 10);

    plat::Bitmap target = uitest::paper(60, 30);
    plat::Dc dc(target);
    dc.setTextColor(Ink);
    dc.setBkColor(Back);
    font.drawString(&dc, 5, 3, "AA", 2);
    font.drawGlyph(&dc, 40, 3, 'A');
    // The string puts its two cells at 5 and 15, one cell width apart, and the single glyph stands
    // at 40. Ink pixels must take the text colour and the rest of the cell the background colour,
    // so a cell covers whatever was below it.
    for (int cellX : {5, 15, 40}) {
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 10; ++x) {
                SCOPED_TRACE(::testing::Message() << "cell " << cellX << " pixel " << x << "," << y);
                ASSERT_EQ(target.pixel(cellX + x, 3 + y), patternInk('A', x, y) ? Ink : Back);
            }
    }
    // The two cells end before column 5 + 2 * 10 = 25, so this is the first pixel to their right.
    EXPECT_EQ(target.pixel(25, 3), uitest::Paper); // behind the two cells
    EXPECT_EQ(target.pixel(5, 2), uitest::Paper);  // above them
}

TEST_F(BmmFont, AShortFileLeavesTheMissingRowsInk) {
    std::vector<uint8_t> bytes = fontBytes(10, 20, patternInk);
    // Half of the 6400 bytes is 3200, which is ten rows of 320.
    bytes.resize(bytes.size() / 2); // rows 0-9 only
    writeFile(dir.file("short.bmm"), bytes);
    ::setenv("XNR_BMM", dir.path().c_str(), 1);
    textFont font(nullptr, "short.bmm", 10, 20, false);
    // The blank is the glyph to look at, because any ink in it can come only from the missing
    // rows. Row 5 was in the file and is paper; row 15 was not, and its bits count as zero, which
    // is ink.
    EXPECT_EQ(font.strip().pixel(' ' * 10 + 4, 5), uitest::Paper);
    EXPECT_EQ(font.strip().pixel(' ' * 10 + 4, 15), 0u);
}

TEST_F(BmmFont, MissingFileIsReportedOnceAndStillDrawsArialCells) {
    // The test directory is empty, so the name cannot be found from here and the fallback has to
    // draw the cells.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    plat::ScriptedPrompt prompt;
    textFont font(nullptr, "myFontm.bmm", 10, 20, true);
    const std::vector<plat::ScriptedPrompt::Box> boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't find file myFontm.bmm");
    EXPECT_EQ(boxes[0].caption, "ERROR");
    EXPECT_NE(boxes[0].style & plat::MbTaskModal, 0u);

    EXPECT_TRUE(glyphBlank(font.strip(), 0, 10, 20));
    EXPECT_TRUE(glyphBlank(font.strip(), ' ', 10, 20));
    for (int code : {'A', 'g', '8', '%'}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(glyphBlank(font.strip(), code, 10, 20));
    }
    // Distinct letters give distinct cells.
    int differing = 0;
    // Each differing pixel adds 1. A fallback that drew the same box for every character would
    // pass the check for blank cells above but would give 0 here.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            differing += font.strip().pixel('O' * 10 + x, y) != font.strip().pixel('I' * 10 + x, y);
    EXPECT_GT(differing, 5);

    plat::ScriptedPrompt quiet;
    // The last argument decides about the report: with false the same missing file brings up no
    // box.
    textFont silent(nullptr, "myFontm.bmm", 10, 20, false);
    EXPECT_TRUE(quiet.boxes().empty());
}

TEST_F(BmmFont, SetAlignPicksModeAndOffset) {
    textFont font(nullptr, "", 8, 12, false);
    struct Case {
        uint32_t flags;
        int mode;
        int offset;
    };
    // Modes 0, 1 and 2 stand for left, centred and right. The offset is added to y: a whole cell
    // height, -12, puts the text above the line, and half of it, -6, centres it. The flags 4 and
    // 16 change nothing, and the horizontal and vertical parts combine freely.
    const Case cases[] = {
        {0, 0, 0},
        {AlignRight, 2, 0},
        {AlignHCenter, 1, 0},
        {4, 0, 0},
        {AlignBottom, 0, -12},
        {AlignVCenter, 0, -6},
        {16, 0, 0},
        {AlignRight | AlignVCenter, 2, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        font.setAlign(nullptr, c.flags);
        EXPECT_EQ(font.horizontalMode(), c.mode);
        EXPECT_EQ(font.verticalOffset(), c.offset);
    }
}

// Where a string lands for each alignment, by its first inked column.
TEST_F(BmmFont, DrawStringHonoursAlignmentAndReverse) {
    textFont font(nullptr, "", 8, 12, false);
    struct Case {
        const char* name;
        uint32_t flags;
        bool reverse;
        plat::Rect covered; // where the 3 cells go for x = 40, y = 20
    };
    // Three cells of 8 pixels are 24 wide. Right alignment starts at 40 - 24 = 16 and centring at
    // 40 - 12 = 28. In reverse the cells run to the left from x, at 40, 32 and 24, which covers 24
    // to 48. Bottom alignment moves the rows up by 12 and vertical centring by 6.
    const Case cases[] = {
        {"left top", 0, false, {40, 20, 64, 32}},
        {"right", AlignRight, false, {16, 20, 40, 32}},
        {"centred", AlignHCenter, false, {28, 20, 52, 32}},
        {"bottom", AlignBottom, false, {40, 8, 64, 20}},
        {"vertically centred", AlignVCenter, false, {40, 14, 64, 26}},
        {"reverse", 0, true, {24, 20, 48, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap target = uitest::paper(100, 50);
        plat::Dc dc(target);
        // The background colour differs from paper, so a drawn cell counts with all its pixels and
        // not just with its strokes.
        dc.setBkColor(Back);
        font.setAlign(&dc, c.flags);
        font.drawString(&dc, 40, 20, "abc", 3, c.reverse);
        EXPECT_EQ(uitest::inkCount(target, uitest::Paper, c.covered), 24 * 12);
        // The same count over the whole picture shows that nothing was drawn outside the expected
        // rectangle.
        EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 100, 50}), 24 * 12);
    }
    // Right alignment with count 0 draws nothing.
    plat::Bitmap target = uitest::paper(100, 50);
    plat::Dc dc(target);
    font.setAlign(&dc, AlignRight);
    font.drawString(&dc, 40, 20, "abc", 0);
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 100, 50}), 0);
}

TEST_F(BmmFont, TextWidthWithGrouping) {
    textFont font(nullptr, "", 8, 12, false);
    struct Case {
        const char* text;
        bool grouping;
        int width;
    };
    // A mark is 3 pixels wide and stands between groups of three digits. "-123456" has 7 cells and
    // one mark, 56 + 3; the sign is not counted as a digit, so "-123" gets no mark. "1234567" has
    // two marks, 56 + 6.
    const Case cases[] = {
        {"-123456", true, 56 + 3}, {"123456", true, 48 + 3}, {"-123", true, 32}, {"1234567", true, 56 + 6},
        {"123", true, 24},         {"1", true, 8},           {"-", true, 8},     {"", true, 0},
        {"123456", false, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(font.textWidth(c.text, static_cast<int>(std::strlen(c.text)), c.grouping), c.width);
    }
}

// The reference picture of -1234567 mm: -1, mark, 234, mark, 567, " mm".
plat::Bitmap groupedReference(textFont& font, int x, int y) {
    plat::Bitmap ref = uitest::paper(200, 40);
    plat::Dc dc(ref);
    dc.setBkColor(Back);
    font.setAlign(&dc, 0);
    // The offsets add up from cells of 8 and marks of 3: "-1" ends at 16, the mark at 19, "234" at
    // 43, the second mark at 46, "567" at 70 and " mm" at 94.
    font.drawString(&dc, x, y, "-1", 2);
    dc.bitBlt(x + 16, y, 3, 12, plat::Dc(font.mark()), 0, 0);
    font.drawString(&dc, x + 19, y, "234", 3);
    dc.bitBlt(x + 43, y, 3, 12, plat::Dc(font.mark()), 0, 0);
    font.drawString(&dc, x + 46, y, "567", 3);
    font.drawString(&dc, x + 70, y, " mm", 3);
    return ref;
}

TEST_F(BmmFont, DrawClippedPutsMarksBetweenGroups) {
    textFont font(nullptr, "", 8, 12, false);
    plat::Bitmap target = uitest::paper(200, 40);
    plat::Dc dc(target);
    dc.setBkColor(Back);
    font.setAlign(&dc, 0);
    // The result is the x just after the text: 11 characters of 8 pixels and two marks of 3 make
    // 94. A caller can go on drawing from there, and an empty text, as at the end of this test,
    // gives back the x it was given.
    EXPECT_EQ(font.drawClipped(&dc, "-1234567 mm", 10, 5), 10 + 94);
    EXPECT_TRUE(uitest::samePixels(target, groupedReference(font, 10, 5)));
    // The mark itself: a small comma at the foot of its 3-pixel column.
    EXPECT_EQ(target.pixel(26, 5 + 9), 0u);
    // The first mark starts 16 pixels after x = 10, at column 26, so 27 is its middle column. Its
    // rows count from y = 5.
    EXPECT_EQ(target.pixel(27, 5 + 10), 0u);
    EXPECT_EQ(target.pixel(26, 5 + 11), 0u);
    EXPECT_EQ(target.pixel(27, 5 + 11), Back);
    EXPECT_EQ(target.pixel(26, 5 + 5), Back);
    EXPECT_EQ(font.horizontalMode(), 0); // alignment restored
    EXPECT_EQ(font.verticalOffset(), 0);
    EXPECT_EQ(font.drawClipped(&dc, "", 33, 5), 33);
}

TEST_F(BmmFont, DrawClippedKeepsNumbersOnTheRowsOfTheText) {
    // With vertical centring the digits sit where an ungrouped drawing puts them.
    textFont font(nullptr, "", 8, 12, false);
    // "12" is too short for a mark, so the grouped and the plain drawing must agree in each pixel.
    // A vertical offset lost or applied twice for the digits alone would shift them against " mm".
    plat::Bitmap grouped = uitest::paper(120, 40), plain = uitest::paper(120, 40);
    plat::Dc g(grouped), p(plain);
    font.setAlign(&g, AlignVCenter);
    font.drawClipped(&g, "12 mm", 10, 20);
    font.setAlign(&p, AlignVCenter);
    font.drawString(&p, 10, 20, "12 mm", 5);
    EXPECT_TRUE(uitest::samePixels(grouped, plain));
}

TEST_F(BmmFont, LongDigitRunsGroupInPiecesOf99) {
    textFont font(nullptr, "", 8, 12, false);
    const std::string digits(150, '7');
    plat::Bitmap target = uitest::paper(1400, 20);
    plat::Dc dc(target);
    const int end = font.drawClipped(&dc, digits.c_str(), 0, 0);
    // The run is grouped as 99 and then 51 digits, each counted from its own end and with no mark
    // at the joint: 792 + 32 * 3 = 888 and 408 + 16 * 3 = 456, together 1344. Grouped in one piece
    // it would have 49 marks and end at 1347.
    EXPECT_EQ(end, font.textWidth(digits.c_str(), 99, true) + font.textWidth(digits.c_str(), 51, true));
}

TEST_F(BmmFont, ArialFontMeasuresAndDrawsWithTheSelectedFont) {
    const plat::Font arial{"Arial", 15, 500, false};
    textFontArial font(nullptr, arial);
    ASSERT_NE(font.systemFont(), nullptr);
    EXPECT_EQ(*font.systemFont(), arial);
    // There is no fixed cell width, since the letters differ in width; the 0 tells callers to
    // measure with charWidth or textWidth instead.
    EXPECT_EQ(font.cellWidth(), 0);
    EXPECT_GE(font.cellHeight(), 15);
    EXPECT_GT(font.charWidth('W'), font.charWidth('i'));
    EXPECT_EQ(font.textWidth("Wi", 2, true), font.charWidth('W') + font.charWidth('i'));

    plat::Bitmap target = uitest::paper(120, 40);
    plat::Dc dc(target);
    // The target gets the same face the font was made from, so the widths measured by the font fit
    // what is drawn.
    dc.selectFont(arial);
    dc.setBkMode(plat::BkTransparent);
    font.setAlign(&dc, AlignRight);
    font.drawString(&dc, 100, 10, "Wi", 2);
    // Right alignment makes the text end at x = 100, so its ink must lie within its measured width
    // to the left of that column and none may lie to the right.
    EXPECT_GT(uitest::inkCount(target, uitest::Paper, {100 - font.textWidth("Wi", 2), 0, 100, 40}), 0);
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {100, 0, 120, 40}), 0);
    // No strip: glyph calls draw nothing.
    font.drawGlyph(&dc, 0, 0, 'A');
    EXPECT_EQ(uitest::inkCount(target, uitest::Paper, {0, 0, 20, 40}), 0);
}

} // namespace
