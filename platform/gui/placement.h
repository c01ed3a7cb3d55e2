#pragma once
// The placement record at the start of every window state file and the rule
// for using a saved one: plain code without Qt, header only, so that headless
// tests and fuzz targets use it without the window layer.
//
// The record is 44 bytes, little-endian: length (always 44), flags, show
// command, minimised position (x, y), maximised position (x, y), normal
// rectangle (left, top, right, bottom), all 32-bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gui/gui_types.h"
#include "platform/sys/saved_geometry.h"

namespace plat {

constexpr size_t PlacementRecordSize = 44;

inline void encodePlacementRecord(const WindowPlacement& wp, uint8_t (&out)[PlacementRecordSize]) {
    const int32_t fields[11] = {static_cast<int32_t>(wp.length),
                                static_cast<int32_t>(wp.flags),
                                static_cast<int32_t>(wp.showCmd),
                                wp.minPosition.x,
                                wp.minPosition.y,
                                wp.maxPosition.x,
                                wp.maxPosition.y,
                                wp.normal.left,
                                wp.normal.top,
                                wp.normal.right,
                                wp.normal.bottom};
    for (int i = 0; i < 11; ++i) {
        const auto u = static_cast<uint32_t>(fields[i]);
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<uint8_t>(u >> (8 * b));
    }
}

inline WindowPlacement decodePlacementRecord(const uint8_t (&in)[PlacementRecordSize]) {
    int32_t f[11];
    for (int i = 0; i < 11; ++i) {
        const uint8_t* p = in + 4 * i;
        f[i] = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    WindowPlacement wp;
    wp.length = static_cast<uint32_t>(f[0]);
    wp.flags = static_cast<uint32_t>(f[1]);
    wp.showCmd = static_cast<uint32_t>(f[2]);
    // The record comes from a file: its positions are brought into range
    // before any code adds to them.
    wp.minPosition = {clampSavedCoord(f[3]), clampSavedCoord(f[4])};
    wp.maxPosition = {clampSavedCoord(f[5]), clampSavedCoord(f[6])};
    const SavedRect n = clampSavedRect({f[7], f[8], f[9], f[10]});
    wp.normal = {n.left, n.top, n.right, n.bottom};
    return wp;
}

// Whether a stored record can have been written by a window: its length is
// 44, its show command one of the twelve, and its positions and edges lie
// within the coordinates any desktop has, the normal rectangle not inverted.
// Anything else is damage (or another file), not a place to restore.
inline bool placementRecordPlausible(const uint8_t (&in)[PlacementRecordSize]) {
    int32_t f[11];
    for (int i = 0; i < 11; ++i) {
        const uint8_t* p = in + 4 * i;
        f[i] = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    constexpr uint32_t LastShowCommand = 11;
    if (f[0] != static_cast<int32_t>(PlacementRecordSize) || static_cast<uint32_t>(f[2]) > LastShowCommand)
        return false;
    for (int i = 3; i < 11; ++i)
        if (f[i] < -SavedCoordLimit || f[i] > SavedCoordLimit) return false;
    return f[9] >= f[7] && f[10] >= f[8];
}

// The screen a saved placement is restored on, -1 when it is not used: its
// normal rectangle must have a positive size, no side longer than twice the
// extent of all screens together (a file can hold any numbers, and the window
// keeps a picture of its whole size), and some screen must show part of it.
inline int placementScreen(const WindowPlacement& wp, std::span<const Rect> screens) {
    if (screens.empty()) return -1;
    long long left = screens[0].left, top = screens[0].top, right = screens[0].right,
              bottom = screens[0].bottom;
    for (const Rect& s : screens) {
        left = std::min<long long>(left, s.left);
        top = std::min<long long>(top, s.top);
        right = std::max<long long>(right, s.right);
        bottom = std::max<long long>(bottom, s.bottom);
    }
    const Rect& r = wp.normal;
    const long long width = static_cast<long long>(r.right) - r.left;
    const long long height = static_cast<long long>(r.bottom) - r.top;
    if (width <= 0 || height <= 0 || width > 2 * (right - left) || height > 2 * (bottom - top)) return -1;
    return screenShowing(r, screens);
}

// The rectangle moved, and cut where it is larger, onto one screen: the one
// showing most of it, else the first. A window frame kept so stays reachable:
// its title bar can always be taken with the mouse.
inline Rect keepOnScreen(const Rect& r, std::span<const Rect> screens) {
    if (screens.empty()) return r;
    const int shown = screenShowing(r, screens);
    const Rect& s = screens[static_cast<size_t>(shown < 0 ? 0 : shown)];
    const int width = std::clamp(r.width(), 0, std::max(s.width(), 0));
    const int height = std::clamp(r.height(), 0, std::max(s.height(), 0));
    const int left = std::clamp(r.left, s.left, s.right - width);
    const int top = std::clamp(r.top, s.top, s.bottom - height);
    return {left, top, left + width, top + height};
}

} // namespace plat
