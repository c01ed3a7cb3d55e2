/*
 * Turns a window placement into a fixed byte record and back, and decides whether a saved one may
 * be used. Encoder and decoder name the fields in the same order, so a change to one needs the
 * same change in the other.
 */
#include "toolkit/window_placement.h"

#include <algorithm>

namespace {

void put32(uint8_t* p, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void encodePlacementRecord(const plat::WindowPlacement& wp, uint8_t (&out)[PlacementRecordSize]) {
    const int32_t fields[11] = {static_cast<int32_t>(wp.length), static_cast<int32_t>(wp.flags),
                                static_cast<int32_t>(wp.showCmd), wp.minPosition.x, wp.minPosition.y,
                                wp.maxPosition.x, wp.maxPosition.y, wp.normal.left, wp.normal.top,
                                wp.normal.right, wp.normal.bottom};
    for (int i = 0; i < 11; ++i) put32(out + 4 * i, fields[i]);
}

// Any 44 bytes decode, since no value is checked here; placementScreen judges the normal rectangle
// afterwards.
plat::WindowPlacement decodePlacementRecord(const uint8_t (&in)[PlacementRecordSize]) {
    plat::WindowPlacement wp;
    wp.length = static_cast<uint32_t>(get32(in));
    wp.flags = static_cast<uint32_t>(get32(in + 4));
    wp.showCmd = static_cast<uint32_t>(get32(in + 8));
    wp.minPosition = {get32(in + 12), get32(in + 16)};
    wp.maxPosition = {get32(in + 20), get32(in + 24)};
    wp.normal = {get32(in + 28), get32(in + 32), get32(in + 36), get32(in + 40)};
    return wp;
}

int placementScreen(const plat::WindowPlacement& wp, std::span<const plat::Rect> screens) {
    if (screens.empty()) return -1;
    long long left = screens[0].left, top = screens[0].top, right = screens[0].right, bottom = screens[0].bottom;
    for (const plat::Rect& s : screens) {
        left = std::min<long long>(left, s.left);
        top = std::min<long long>(top, s.top);
        right = std::max<long long>(right, s.right);
        bottom = std::max<long long>(bottom, s.bottom);
    }
    const plat::Rect& r = wp.normal;
    // Widened before subtracting, because edges from a file can be far apart: 2147483647 minus -1
    // does not fit in 32 bits.
    const long long width = static_cast<long long>(r.right) - r.left;
    const long long height = static_cast<long long>(r.bottom) - r.top;
    // Two screens of 1920 x 1080 side by side span 3840 x 1080, so a rectangle up to 7680 x 2160
    // passes.
    if (width <= 0 || height <= 0 || width > 2 * (right - left) || height > 2 * (bottom - top)) return -1;
    return plat::screenShowing(r, screens);
}
