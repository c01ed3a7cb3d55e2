// A ".bmm" bitmap font file: the first two bytes pick the cell size (1-24 by
// 1-32 pixels), the rest is the file. The strip read from it is the file's
// first bytes with the missing ones 0 (ink). With the window layer built,
// every glyph pixel of the font's strip is the file's bit (0 ink, 1
// background), and text drawn with the font stays within the cells it is
// given.
//
// The file is kept in memory and read through its descriptor's path.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "toolkit/bmm_font_file.h"

#if KESTRA_FUZZ_GUI
#include "toolkit/ui/bmm_font.h"
#endif

namespace {

struct FuzzFontFile {
    int fd = ::memfd_create("fuzz.bmm", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    void set(const uint8_t* data, size_t size) const {
        if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
    }
};

void fuzzFontRows(const std::string& path, int w, int h, const uint8_t* file, size_t size) {
    std::vector<uint8_t> rows;
    if (!readBmmFontFile(path, w, h, rows)) __builtin_trap();
    if (rows.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 32) __builtin_trap();
    const size_t given = std::min(size, rows.size());
    if (std::memcmp(rows.data(), file, given) != 0) __builtin_trap();
    if (std::any_of(rows.begin() + static_cast<ptrdiff_t>(given), rows.end(),
                    [](uint8_t b) { return b != 0; }))
        __builtin_trap();
}

#if KESTRA_FUZZ_GUI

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

// The font the window layer makes of the file.
void fuzzFontWindows(const std::string& path, int w, int h, const uint8_t* file, size_t size) {
    textFont font(nullptr, path, w, h, false);
    if (w != BuiltinFontWidth || h != BuiltinFontHeight) fuzzFontStrip(font, file, size);
    fuzzFontDraw(font, file, std::min<size_t>(size, 40));
}

#endif

} // namespace

KESTRA_FUZZ_TARGET(fuzz_bmm_font) {
    if (size < 2) return 0;
    static const FuzzFontFile file;
    const int w = 1 + data[0] % 24, h = 1 + data[1] % 32;
    file.set(data + 2, size - 2);
    fuzzFontRows(file.path, w, h, data + 2, size - 2);
#if KESTRA_FUZZ_GUI
    fuzzFontWindows(file.path, w, h, data + 2, size - 2);
#endif
    return 0;
}
