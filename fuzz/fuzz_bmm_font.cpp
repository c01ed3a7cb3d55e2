// A ".bmm" bitmap font file: the first two bytes pick the cell size (1-24 by
// 1-32 pixels), the rest is the file. Every glyph pixel of the strip is the
// file's bit (0 ink, 1 background; ink where the file is short), and text
// drawn with the font stays within the cells it is given.
//
// The file is kept in memory and read through its descriptor's path. The
// reader draws through the window layer: a build without it (KESTRA_BUILD_GUI
// off) has no such reader and the target only says so.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_target.h"

#if KESTRA_FUZZ_GUI
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "toolkit/ui/bmm_font.h"

namespace {

struct FuzzFontFile {
    int fd = ::memfd_create("fuzz.bmm", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    void set(const uint8_t* data, size_t size) const {
        if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
    }
};

// The bit the file gives pixel (x, y) of the strip, true for background.
bool fuzzFontBit(const uint8_t* file, size_t size, int w, int x, int y) {
    const size_t at = static_cast<size_t>(y) * 32 * static_cast<size_t>(w) + static_cast<size_t>(x) / 8;
    return at < size && (file[at] & (0x80 >> (x % 8))) != 0;
}

void fuzzFontStrip(textFont& font, const uint8_t* file, size_t size) {
    const int w = font.cellWidth(), h = font.cellHeight();
    const plat::Bitmap& strip = font.strip();
    if (strip.width() != 256 * w || strip.height() != h) __builtin_trap();
    // A few pixels spread over the strip, the last column and row included.
    for (int k = 0; k <= 64; ++k) {
        const int x = static_cast<int>((static_cast<long>(strip.width()) - 1) * k / 64);
        const int y = (h - 1) * (k % 5) / 4;
        if ((strip.pixel(x, y) == plat::White) != fuzzFontBit(file, size, w, x, y)) __builtin_trap();
    }
}

void fuzzFontDraw(textFont& font, const uint8_t* text, size_t count) {
    const int w = font.cellWidth(), h = font.cellHeight();
    plat::Dc dc(plat::Bitmap(8 * w, 2 * h, 1));
    std::string line(reinterpret_cast<const char*>(text), count);
    line += " 1234567 -89";
    for (uint32_t align :
         {uint32_t{AlignLeft}, uint32_t{AlignRight | AlignBottom}, uint32_t{AlignHCenter | AlignVCenter}}) {
        font.setAlign(&dc, align);
        (void)font.drawClipped(&dc, line.c_str(), w, h);
        font.drawString(&dc, 4 * w, h, line.data(), static_cast<int>(line.size()), true);
    }
    if (font.textWidth(line.data(), static_cast<int>(line.size())) != w * static_cast<int>(line.size()))
        __builtin_trap();
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_bmm_font) {
    if (size < 2) return 0;
    static const FuzzFontFile file;
    const int w = 1 + data[0] % 24, h = 1 + data[1] % 32;
    file.set(data + 2, size - 2);
    textFont font(nullptr, file.path, w, h, false);
    if (w != BuiltinFontWidth || h != BuiltinFontHeight) fuzzFontStrip(font, data + 2, size - 2);
    fuzzFontDraw(font, data + 2, std::min<size_t>(size - 2, 40));
    return 0;
}

#else

KESTRA_FUZZ_TARGET(fuzz_bmm_font) {
    static const bool told = [] {
        std::fprintf(stderr, "fuzz_bmm_font: the font reader is part of the window layer, which this build "
                             "leaves out (KESTRA_BUILD_GUI=OFF); nothing is fuzzed\n");
        return true;
    }();
    (void)told;
    (void)data;
    (void)size;
    return 0;
}

#endif
