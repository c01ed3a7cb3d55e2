/*
 * Takes a picture of a window, a drawing context or the screen and saves it as a bitmap file or
 * prints it, and asks the user for files and directories. Saving runs as a chain: pictureOf grabs
 * the pixels, bitmapToDib packs them into one block of header, colour table and rows, and
 * saveDibFile checks that block against its own header before writing it. Printing skips the DIB
 * and hands the grabbed picture to a print job. No state is kept here between calls, and a
 * cancelled dialog ends the operation quietly.
 */
#include "toolkit/ui/print_export.h"

#include <cerrno>
#include <cstdio>

#include "platform/gui/print_job.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/window_raise.h"

namespace {

constexpr uint32_t BiRle8 = 1;
constexpr uint32_t BiRle4 = 2;
constexpr int SaveBitmapSettleMs = 1000;
constexpr const char* PrintDocumentName = "grafvue print";

uint32_t getU32(const uint8_t* p) {
    // The top byte is made unsigned before the shift: as an int, a value of 128 or more shifted by
    // 24 would not fit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Bytes of one pixel row, rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120
// + 31) / 32 = 4 words, so 16 bytes.
uint64_t rowBytes(uint64_t bits, uint64_t width) {
    return (bits * width + 31) / 32 * 4;
}

// A zero count in the header stands for the full table at 1, 4 and 8 bits per pixel; other depths
// then have no table.
uint64_t colourTableEntries(uint32_t used, uint16_t bits) {
    if (used != 0) return used;
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

void errorBox(const std::string& text, const char* caption) {
    plat::UserPrompt& p = plat::userPrompt();
    p.beep();
    p.messageBox(text, caption, plat::MbOk | plat::MbTopmost);
}

void printFailure(const char* step) {
    // With no error recorded the box would have no cause to report, so EIO stands in.
    if (plat::lastError() == 0) plat::setLastError(EIO);
    showOsError(step, plat::MbIconError);
}

} // namespace

int dibBitCount(int planesTimesBits) {
    if (planesTimesBits < 2) return 1;
    if (planesTimesBits <= 4) return 4;
    if (planesTimesBits <= 8) return 8;
    return 24;
}

std::optional<Dib> bitmapToDib(const plat::Bitmap& bitmap) {
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) return std::nullopt;
    int bits = dibBitCount(bitmap.bitsPerPixel());
    if (bits != 1 && bits != 24) return std::nullopt; // our bitmaps are monochrome or full colour
    const int w = bitmap.width(), h = bitmap.height();
    const size_t stride = rowBytes(bits, w), table = bits == 1 ? 8 : 0;
    // The block starts zeroed and the code below relies on it: compression 0 means uncompressed, 0
    // colours used means the full table, and table entry 0, black pixels and row padding need no
    // writing.
    Dib dib(DibInfoHeaderSize + table + stride * h, 0);
    uint8_t* hd = dib.data();
    putU32(hd, DibInfoHeaderSize);
    putU32(hd + 4, static_cast<uint32_t>(w));
    putU32(hd + 8, static_cast<uint32_t>(h));
    putU16(hd + 12, 1);
    putU16(hd + 14, static_cast<uint16_t>(bits));
    putU32(hd + 20, static_cast<uint32_t>(stride * h));
    if (bits == 1) putU32(hd + DibInfoHeaderSize + 4, 0x00FFFFFF); // entry 0 black, entry 1 white
    uint8_t* rows = hd + DibInfoHeaderSize + table;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = rows + static_cast<size_t>(h - 1 - y) * stride; // bottom-up
        for (int x = 0; x < w; ++x) {
            plat::Colorref c = bitmap.pixel(x, y);
            if (bits == 1) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A colour
                // other than pure white stays black.
                if (c == 0xFFFFFF) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                continue;
            }
            row[3 * x] = static_cast<uint8_t>(plat::blueOf(c));
            row[3 * x + 1] = static_cast<uint8_t>(plat::greenOf(c));
            row[3 * x + 2] = static_cast<uint8_t>(plat::redOf(c));
        }
    }
    return dib;
}

// The checks go from the outside in: four bytes to read the header size, then the whole header,
// then table and image, so a field is read only once the block is known to hold it.
int saveDibFile(Dib* dib, const std::string& fileName) {
    if (dib == nullptr || dib->empty()) return DibMissing;
    if (dib->size() < 4) return DibNotLockable;
    if (getU32(dib->data()) != DibInfoHeaderSize) return DibFileFailed;
    if (dib->size() < DibInfoHeaderSize) return DibNotLockable;
    uint8_t* hd = dib->data();
    const int32_t width = static_cast<int32_t>(getU32(hd + 4)), height = static_cast<int32_t>(getU32(hd + 8));
    const uint16_t bits = getU16(hd + 14);
    const uint32_t compression = getU32(hd + 16);
    const uint64_t table = colourTableEntries(getU32(hd + 32), bits) * 4;
    uint64_t image = getU32(hd + 20);
    // The size of a run-length image does not follow from its dimensions, so the header's figure
    // is kept. A negative height (rows stored top-down) counts by its absolute value, taken in 64
    // bits because the smallest int32_t has no positive counterpart in 32.
    if (compression != BiRle8 && compression != BiRle4) {
        if (width < 0 || bits == 0 || bits > 32) return DibNotLockable;
        image = rowBytes(bits, static_cast<uint64_t>(width)) *
                static_cast<uint64_t>(std::abs(static_cast<int64_t>(height)));
        if (image > 0xFFFFFFFFu) return DibNotLockable;
        putU32(hd + 20, static_cast<uint32_t>(image));
    }
    const uint64_t dibBytes = DibInfoHeaderSize + table + image;
    if (dibBytes > dib->size()) return DibNotLockable; // never read past the block
    uint8_t fileHeader[BmpFileHeaderSize] = {'B', 'M'};
    putU32(fileHeader + 2, static_cast<uint32_t>(BmpFileHeaderSize + dibBytes));
    // Where the pixels start in the file: 14 + 40 + 8 = 62 for a black-and-white picture.
    putU32(fileHeader + 10, static_cast<uint32_t>(BmpFileHeaderSize + DibInfoHeaderSize + table));
    plat::RawFile f = plat::RawFile::createWrite(fileName);
    if (!f.valid()) return DibFileFailed;
    if (!f.write(fileHeader, sizeof fileHeader) || !f.write(dib->data(), static_cast<size_t>(dibBytes)) ||
        !f.close())
        return DibFileFailed;
    return DibSaved;
}

namespace {

// The window wins over dc, and dc over the screen. The window is repainted at once by
// updateWindow, so that grab does not pick up stale contents.
plat::Bitmap pictureOf(plat::Window* window, plat::Dc* dc, int width, int height) {
    if (window != nullptr) {
        window->invalidate(true);
        window->updateWindow();
        return window->grab();
    }
    if (dc == nullptr) return plat::grabScreen();
    plat::Bitmap mem(std::max(width, 1), std::max(height, 1));
    plat::Dc memDc(mem);
    memDc.bitBlt(0, 0, width, height, *dc, 0, 0);
    return mem;
}

} // namespace

int saveWindowImage(const std::string& fileName, plat::Window* window, plat::Dc* dc, int width, int height) {
    std::optional<Dib> dib = bitmapToDib(pictureOf(window, dc, width, height));
    if (!dib) {
        errorBox(" Fail to convert  BITMAP to DIB", "BITMAP ERROR");
        return DibMissing;
    }
    int rc = saveDibFile(&*dib, fileName);
    if (rc != DibSaved) {
        // A long file name is cut to fit the box text; the save itself used the full name.
        char text[600];
        std::snprintf(text, sizeof text, "Fail to save window to file :%s", fileName.c_str());
        errorBox(text, "ERROR");
    }
    return rc;
}

void saveWindowBitmap(plat::Window* window) {
    plat::FileDialogRequest req;
    req.save = true;
    req.filter = "Bitmap  file (*.bmp) | *.bmp||";
    req.defaultExt = "bmp";
    req.overwritePrompt = true;
    std::string path;
    if (!plat::userPrompt().fileDialog(req, path)) return;
    // The wait below has a condition that stays false, so events are processed for the whole
    // settle time and this repaint can happen before the picture is taken.
    if (window != nullptr) window->invalidate(true);
    // Let the dialog's area repaint before the picture is taken.
    plat::processEventsUntil([] { return false; }, SaveBitmapSettleMs);
    restoreWindow(window);
    if (window != nullptr) window->invalidate(true);
    saveWindowImage(path, window, nullptr, 0, 0);
}

void printWindow(plat::Window* window) {
    if (window == nullptr) return;
    plat::PrintRequest req;
    req.documentName = PrintDocumentName;
    if (!plat::userPrompt().printDialog(req)) return;
    plat::PrintJob job;
    // Clears an error left by earlier work, which printFailure would otherwise report as the
    // cause.
    plat::setLastError(0);
    if (!job.start(req, PrintDocumentName)) {
        printFailure(" fail in StartDoc");
        return;
    }
    window->invalidate(true);
    window->updateWindow();
    plat::Bitmap picture = window->grab();
    // From here on a failure does not return early: the job has been started, so finish() is still
    // called.
    if (picture.isNull()) {
        printFailure(" fail in CreateCompatibleBitmap");
    } else {
        // Keeps the physical size: 800 pixels on a 96 dpi screen become 800 * 600 / 96 = 5000 dots
        // at 600 dpi.
        int w = picture.width() * job.dpiX() / plat::screenDpiX();
        int h = picture.height() * job.dpiY() / plat::screenDpiY();
        if (!job.drawBitmap(0, 0, w, h, picture)) printFailure(" fail in StretchBlt mem->printer");
    }
    if (!job.finish()) printFailure(" fail in EndDoc");
}

bool openFileDialog(const std::string& filter, const std::string& defaultExt, std::string& path) {
    plat::FileDialogRequest req;
    req.filter = filter;
    req.defaultExt = defaultExt;
    std::string chosen;
    if (!plat::userPrompt().fileDialog(req, chosen)) return false;
    path = chosen;
    return true;
}

int selectDirectory(std::string& path) {
    plat::FileDialogRequest req;
    req.title = "Select directory";
    req.filter = "Diretory   | \\||";
    req.initialPath = path.empty() ? std::string("---") : path + "/---";
    req.pickDirectory = true;
    std::string chosen;
    if (!plat::userPrompt().fileDialog(req, chosen)) return plat::IdCancel;
    size_t cut = chosen.find_last_of("/\\");
    path = cut == std::string::npos ? chosen : chosen.substr(0, cut);
    return plat::IdOk;
}
