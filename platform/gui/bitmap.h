#pragma once
// Bitmaps: pixel data the drawing context (dc.h) draws into. Apart from the
// context so that the Qt side of the layer (qt_bridge.h) can say what a bitmap
// holds without standing on the context; the code is in dc.cpp, beside the
// pixel routines.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/gui/gui_types.h"

namespace plat {

// A handle to pixel data: copies share the pixels, as GDI handles do.
class Bitmap {
  public:
    struct Impl;
    Bitmap() = default;
    // A white bitmap; bitsPerPixel 1 makes a monochrome one, anything else colour.
    Bitmap(int width, int height, int bitsPerPixel = 32);
    // Monochrome bits, rows top to bottom, most significant bit leftmost, 1 = white.
    static Bitmap fromMonoBits(int width, int height, std::span<const uint8_t> bits, int bytesPerRow);

    bool isNull() const { return !impl_; }
    int width() const;
    int height() const;
    // 1 for monochrome, 32 for colour (the screen's depth).
    int bitsPerPixel() const;
    Colorref pixel(int x, int y) const; // black outside
    void setPixel(int x, int y, Colorref c);
    void fill(Colorref c);
    // Writes a PNG (or any format Qt knows by the extension); false on failure.
    bool save(const std::string& path) const;
    Impl* impl() const { return impl_.get(); }
    explicit Bitmap(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  private:
    std::shared_ptr<Impl> impl_;
};

} // namespace plat
