#pragma once
// Shared helpers of the drawn-toolkit tests: a clean settings environment, a
// current directory of the test's own, and pixel helpers on memory bitmaps.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"

namespace uitest {

constexpr plat::Colorref Paper = 0x00FFFFFF;

// No machine settings file, no "XNR_BMM" unless a test sets it, and the
// previous current directory back at the end.
class SettingsEnv {
  public:
    SettingsEnv() {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) != nullptr) oldCwd_ = buf;
        ::setenv("KESTRA_MACHINE_SETTINGS", "/proc/no-such-dir/settings.ini", 1);
        ::unsetenv("XNR_BMM");
        plat::ensureGuiApp();
    }
    ~SettingsEnv() {
        ::unsetenv("XNR_BMM");
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
        if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) std::abort();
    }
    SettingsEnv(const SettingsEnv&) = delete;
    SettingsEnv& operator=(const SettingsEnv&) = delete;

  private:
    std::string oldCwd_;
};

inline plat::Bitmap paper(int w, int h, plat::Colorref c = Paper) {
    plat::Bitmap b(w, h);
    b.fill(c);
    return b;
}

// Pixels that differ from `background` inside the bitmap.
inline int inkCount(const plat::Bitmap& b, plat::Colorref background, plat::Rect r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += b.pixel(x, y) != background;
    return n;
}

inline bool samePixels(const plat::Bitmap& a, const plat::Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// A plain window filled with `background`, for items that draw into their
// owner; `mark` leaves a pixel that a repaint of the spot would cover.
class PaintedWindow : public plat::Window {
  public:
    static constexpr plat::Colorref Marker = 0x00123456;
    PaintedWindow(plat::Rect r, plat::Colorref background) {
        plat::CreateParams p;
        p.rect = r;
        create(p);
        plat::Dc dc(*this);
        dc.fillRect(clientRect(), background);
    }
    ~PaintedWindow() override { destroy(); }
    plat::Colorref at(int x, int y) const { return backingStore().pixel(x, y); }
    void mark(int x, int y) {
        plat::Dc dc(*this);
        dc.setPixel(x, y, Marker);
    }
};

} // namespace uitest
