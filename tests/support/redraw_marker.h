#pragma once
// Finding what a window redrew: a part of its backing store is filled with a
// colour no drawing uses; a repaint of any spot there covers it.
#include <algorithm>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"

namespace test {

constexpr plat::Colorref RedrawMarker = 0x00123456;

// Runs what the window has pending, then marks `area`.
inline void markForRedraw(plat::Window& w, const plat::Rect& area) {
    w.updateWindow();
    plat::Dc dc(w);
    dc.fillRect(area, RedrawMarker);
}

struct Redrawn {
    int pixels = 0;
    plat::Rect box; // the redrawn pixels' bounding rectangle; empty when none
};

// The pixels of `area` redrawn since it was marked, after the window's pending paint.
inline Redrawn redrawnSinceMarked(plat::Window& w, const plat::Rect& area) {
    w.updateWindow();
    const plat::Bitmap store = w.backingStore();
    Redrawn r;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            if (store.pixel(x, y) == RedrawMarker) continue;
            r.box = r.pixels++ == 0 ? plat::Rect{x, y, x + 1, y + 1}
                                    : plat::Rect{std::min(r.box.left, x), std::min(r.box.top, y),
                                                 std::max(r.box.right, x + 1), std::max(r.box.bottom, y + 1)};
        }
    return r;
}

} // namespace test
