#pragma once
// Window geometry read back from a settings file. A file can hold any numbers
// (damaged, edited by hand, or written on another desktop): every position
// read from one passes through here before anything adds to it, so that no
// arithmetic on it overflows and the rectangle lies within any desktop. Where
// the screens are known, the readers then test it against them.
#include <cstdint>

namespace plat {

// Every coordinate read from a file lies within +-SavedCoordLimit.
constexpr int32_t SavedCoordLimit = 32768;

struct SavedRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SavedRect&) const = default;
};

// `v` brought into [-SavedCoordLimit, SavedCoordLimit].
int32_t clampSavedCoord(int64_t v);

// Every edge of `r` brought into that range, the right edge not left of the
// left one and the bottom not above the top.
SavedRect clampSavedRect(const SavedRect& r);

} // namespace plat
