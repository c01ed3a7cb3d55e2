#pragma once
// Window pictures for the real-X tests. `xwd` dumps the window's pixels as
// the X server holds them; decoding its dump here costs a fraction of what
// an image-conversion program spends on a full-screen picture, and the tests
// take many.
#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/process.h"

namespace realx {

// A true-colour dump of 24 or 32 bits a pixel as `xwd` writes it (its header is 25
// big-endian 32-bit words, then the window name, the colour table and the
// rows). Anything else gives a null image.
inline QImage decodeXwd(const std::string& data) {
    constexpr std::size_t headerWords = 25;
    if (data.size() < headerWords * 4) return {};
    const auto word = [&](std::size_t i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + i * 4;
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    };
    const std::uint32_t headerSize = word(0), version = word(1), format = word(2);
    const std::uint32_t width = word(4), height = word(5), byteOrder = word(7);
    const std::uint32_t bitsPerPixel = word(11), bytesPerLine = word(12);
    const std::uint32_t redMask = word(14), greenMask = word(15), blueMask = word(16), colours = word(19);
    constexpr std::uint32_t zPixmap = 2;
    // 24 bits a pixel are packed in 3 bytes (a root dump has them); rows may
    // be longer than their pixels.
    const std::uint32_t bytesPerPixel = bitsPerPixel / 8;
    if (version != 7 || format != zPixmap || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 ||
        height == 0 || width > 16384 || height > 16384 || bytesPerLine < width * bytesPerPixel)
        return {};
    const std::uint64_t start = std::uint64_t(headerSize) + std::uint64_t(colours) * 12;
    if (start + std::uint64_t(bytesPerLine) * height > data.size()) return {};
    const auto shiftOf = [](std::uint32_t mask) {
        int s = 0;
        while (mask != 0 && (mask & 1u) == 0) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shiftOf(redMask), gs = shiftOf(greenMask), bs = shiftOf(blueMask);
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const auto* base = reinterpret_cast<const unsigned char*>(data.data()) + start;
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = base + std::uint64_t(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * bytesPerPixel;
            std::uint32_t v = 0;
            for (std::uint32_t b = 0; b < bytesPerPixel; ++b)
                v |= std::uint32_t(p[byteOrder == 0 ? b : bytesPerPixel - 1 - b]) << (8 * b);
            out[x] = qRgb(int((v & redMask) >> rs), int((v & greenMask) >> gs), int((v & blueMask) >> bs));
        }
    }
    return image;
}

// The picture of `window` (an id, or "root") on the X server `display`; a
// null image when it cannot be taken.
inline QImage grabWindow(const std::string& display, const std::string& window) {
    std::vector<std::string> args = {"xwd", "-silent", "-display", display};
    if (window == "root") {
        args.push_back("-root");
    } else {
        args.push_back("-id");
        args.push_back(window);
    }
    const plat::CapturedResult r = plat::runCaptured(args, nullptr, 60000, {}, std::size_t(64) << 20);
    if (r.exitCode != 0) return {};
    return decodeXwd(r.output);
}

// grabWindow, also kept as a PNG at `path` for a person to look at.
inline QImage grabWindowTo(const std::string& display, const std::string& window, const std::string& path) {
    QImage image = grabWindow(display, window);
    if (!image.isNull()) image.save(QString::fromStdString(path), "PNG");
    return image;
}

// The picture of `window` (an id, or "root") as the X server's screen holds
// it, taken by ImageMagick's `import`, kept as a PNG at `path` as well.
// `xwd` composes its picture window by window when the windows have a
// colormap of their own (a Qt program's windows share one that is not the
// screen's), and it gets a window that lies inside another window of that
// colormap wrong: black, or the window underneath. Such a window (a dialog
// over the main window) needs this grab.
inline QImage grabScreenPixelsTo(const std::string& display, const std::string& window,
                                 const std::string& path) {
    const plat::CapturedResult r =
        plat::runCaptured({"import", "-display", display, "-window", window, "png:-"}, nullptr, 60000, {},
                          std::size_t(64) << 20);
    if (r.exitCode != 0) return {};
    QImage image =
        QImage::fromData(reinterpret_cast<const uchar*>(r.output.data()), int(r.output.size()), "PNG")
            .convertToFormat(QImage::Format_RGB32);
    if (!image.isNull()) image.save(QString::fromStdString(path), "PNG");
    return image;
}

} // namespace realx
