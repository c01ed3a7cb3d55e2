// ".bmp" export, printing to PDF and the file choice functions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/ui/print_export.h"

namespace {

// Checks the way from a window or bitmap to a BMP file or a PDF, and the dialogs that ask for a
// path. A bitmap becomes one byte block of header, colour table and pixels, which saveDibFile
// writes behind a 14-byte file header; the tests read the bytes back from a temporary directory.
// ScriptedPrompt plays the user: answers are queued before the call, and a dialog with no answer
// left counts as cancelled. It also keeps the requests and message boxes, so a test can check that
// nothing was shown.
class PrintExport : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
};

// Reads a little-endian value without a bounds check, so callers check the size first. The top
// byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 does not fit a
// signed int.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

plat::CreateParams printFrame(const char* title, plat::Rect r) {
    plat::CreateParams p;
    p.title = title;
    p.rect = r;
    return p;
}

// Paints its client area red.
class RedWindow : public plat::Window {
  public:
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg != plat::WmPaint) return defWindowProc(msg, w, l);
        plat::PaintDc dc(*this);
        dc.fillRect(clientRect(), plat::rgb(255, 0, 0));
        return 0;
    }
};

TEST_F(PrintExport, BitsPerPixelRule) {
    // The depth is rounded up to 1, 4, 8 or 24, and 24 is also the ceiling: 16 and 32 both become
    // 24.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1},  {2, 4},   {4, 4},  {5, 8},
                                         {8, 8}, {9, 24}, {16, 24}, {32, 24}};
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(dibBitCount(in), want);
    }
}

TEST_F(PrintExport, BmpHeaderAndSizeFollowTheBitsPerPixel) {
    struct Case {
        const char* name;
        int bitsIn, width, height;
        uint16_t bits;
        uint32_t table, image;
    };
    // Rows are padded to a multiple of 4 bytes. Ten 1-bit pixels need 2 bytes, stored as 4, times
    // 3 rows is 12; five 24-bit pixels need 15, stored as 16, times 2 rows is 32. The two table
    // entries take 4 bytes each.
    const Case cases[] = {
        {"monochrome: two table entries, rows of 4 bytes", 1, 10, 3, 1, 8, 12},
        {"colour: 24 bits, no table, rows padded to 16 bytes", 32, 5, 2, 24, 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap bmp(c.width, c.height, c.bitsIn);
        bmp.setPixel(0, c.height - 1, 0); // bottom-left black: first byte of the first stored row
        auto dib = bitmapToDib(bmp);
        ASSERT_TRUE(dib);
        std::string path = dir.file("out.bmp");
        ASSERT_EQ(saveDibFile(&*dib, path), DibSaved);
        std::vector<uint8_t> b = test::fileBytes(path);
        const uint32_t total = 14 + 40 + c.table + c.image;
        ASSERT_EQ(b.size(), total);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(u32(b, 2), total);
        EXPECT_EQ(u32(b, 6), 0u);
        EXPECT_EQ(u32(b, 10), 14 + 40 + c.table);
        EXPECT_EQ(u32(b, 14), 40u);
        EXPECT_EQ(u32(b, 18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(u32(b, 22), static_cast<uint32_t>(c.height));
        EXPECT_EQ(b[26] | b[27] << 8, 1);
        EXPECT_EQ(b[28] | b[29] << 8, c.bits);
        EXPECT_EQ(u32(b, 30), 0u);
        EXPECT_EQ(u32(b, 34), c.image);
        const size_t pixels = 14 + 40 + c.table;
        // The leftmost pixel is the highest bit, so one black pixel among white ones gives 0x7F.
        // In colour it is the blue byte of the black pixel.
        EXPECT_EQ(b[pixels], c.bits == 1 ? 0x7F : 0x00);
        // Offset 4 is the start of the second monochrome row, offset 3 the second colour pixel;
        // both are still white.
        EXPECT_EQ(b[pixels + (c.bits == 1 ? 4 : 3)], c.bits == 1 ? 0xFF : 0xFF);
    }
}

TEST_F(PrintExport, SaveDibFileErrorsAndCompressedSize) {
    std::string path = dir.file("x.bmp");
    EXPECT_EQ(saveDibFile(nullptr, path), DibMissing);
    Dib core(12 + 8, 0);
    core[0] = 12; // the old 12-byte core header is not written
    EXPECT_EQ(saveDibFile(&core, path), DibFileFailed);
    // The refused header must not leave an empty file behind.
    EXPECT_FALSE(std::ifstream(path).good());

    auto dib = bitmapToDib(plat::Bitmap(4, 4));
    ASSERT_TRUE(dib);
    Dib cut(dib->begin(), dib->end() - 1); // one byte short of its image
    EXPECT_EQ(saveDibFile(&cut, path), DibNotLockable);
    EXPECT_EQ(saveDibFile(&*dib, dir.file("missing/dir/x.bmp")), DibFileFailed);

    // Run-length compressed: the size comes from the header.
    Dib rle(40 + 8 + 6, 0);
    rle[0] = 40;
    // The fields are little-endian and the block starts zeroed, so setting the low byte is enough.
    rle[4] = 100; // width 100, height 100: far more than 6 bytes if it were computed
    rle[8] = 100;
    rle[12] = 1;
    rle[14] = 8;
    rle[16] = 1; // RLE8
    rle[20] = 6; // image size
    // Two colours give a table of 8 bytes; the full 256 entries of an 8-bit image would take 1024
    // and run past the block.
    rle[32] = 2; // colours used
    ASSERT_EQ(saveDibFile(&rle, path), DibSaved);
    EXPECT_EQ(test::fileBytes(path).size(), 14u + 40 + 8 + 6);
}

TEST_F(PrintExport, SaveWindowImageWritesTheWindowPicture) {
    RedWindow w;
    ASSERT_TRUE(w.create(printFrame("red", {10, 10, 50, 40})));
    std::string path = dir.file("win.bmp");
    ASSERT_EQ(saveWindowImage(path, &w, nullptr, 0, 0), DibSaved);
    std::vector<uint8_t> b = test::fileBytes(path);
    ASSERT_GE(b.size(), 54u + 3);
    // The frame runs from 10 to 50 across and from 10 to 40 down, so the picture is 40 by 30.
    EXPECT_EQ(u32(b, 18), 40u);
    EXPECT_EQ(u32(b, 22), 30u);
    EXPECT_EQ(b[54], 0);    // blue
    EXPECT_EQ(b[56], 0xFF); // red
    EXPECT_TRUE(prompt.boxes().empty());

    // A failure is both returned and shown in a box, unlike the successful save above, which stays
    // silent.
    EXPECT_EQ(saveWindowImage(dir.file("no/such/dir.bmp"), &w, nullptr, 0, 0), DibFileFailed);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ERROR");
    EXPECT_EQ(boxes[0].text, "Fail to save window to file :" + dir.file("no/such/dir.bmp"));
    EXPECT_TRUE(boxes[0].style & plat::MbTopmost);
}

TEST_F(PrintExport, PrintWindowWritesAPdf) {
    RedWindow w;
    ASSERT_TRUE(w.create(printFrame("print me", {0, 0, 120, 80})));
    printWindow(&w); // no print dialog answer: cancelled, nothing written
    std::string pdf = dir.file("page.pdf");
    prompt.queuePdfPath(pdf);
    printWindow(&w);
    std::vector<uint8_t> b = test::fileBytes(pdf);
    ASSERT_GT(b.size(), 100u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 5), "%PDF-");
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(PrintExport, SelectDirectoryCutsThePickedFile) {
    struct Case {
        const char* picked;
        const char* want;
    };
    // The cut is at the last separator, slash or backslash, and the separator goes too.
    const Case cases[] = {{"/data/runs/file.txt", "/data/runs"}, {"C:\\work\\x\\---", "C:\\work\\x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        prompt.queuePath(c.picked);
        std::string path = "/start";
        EXPECT_EQ(selectDirectory(path), plat::IdOk);
        EXPECT_EQ(path, c.want);
    }
    auto req = prompt.fileRequests().back();
    EXPECT_EQ(req.title, "Select directory");
    // The folder passed in is offered with a dummy file name behind it, the same name that the
    // second case picks.
    EXPECT_EQ(req.initialPath, "/start/---");
    std::string path = "/keep";
    // Both queued answers are used up, so this dialog is cancelled and the path must stay as it
    // was.
    EXPECT_EQ(selectDirectory(path), plat::IdCancel);
    EXPECT_EQ(path, "/keep");

    prompt.queuePath("/a/b.prm");
    std::string chosen = "old";
    EXPECT_TRUE(openFileDialog("Parameter (*.prm)|*.prm||", "prm", chosen));
    EXPECT_EQ(chosen, "/a/b.prm");
    EXPECT_EQ(prompt.fileRequests().back().defaultExt, "prm");
}

TEST_F(PrintExport, SaveWindowBitmapAsksForTheFile) {
    RedWindow w;
    ASSERT_TRUE(w.create(printFrame("save", {0, 0, 30, 20})));
    std::string path = dir.file("saved.bmp");
    prompt.queuePath(path);
    saveWindowBitmap(&w);
    auto req = prompt.fileRequests().back();
    EXPECT_TRUE(req.save);
    EXPECT_EQ(req.defaultExt, "bmp");
    EXPECT_EQ(req.filter, "Bitmap  file (*.bmp) | *.bmp||");
    EXPECT_TRUE(req.overwritePrompt);
    // A row of 30 pixels is 90 bytes and gets 2 of padding; 20 rows of 92 plus 54 bytes of headers
    // make 1894.
    EXPECT_EQ(test::fileBytes(path).size(), 14u + 40 + 30 * 3 * 20 + 2 * 20);
}

} // namespace
