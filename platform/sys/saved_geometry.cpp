/*
 * Forces saved window edges into range, left and top first because they bound right and bottom.
 */
#include "platform/sys/saved_geometry.h"

#include <algorithm>

namespace plat {

int32_t clampSavedCoord(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -SavedCoordLimit, SavedCoordLimit));
}

SavedRect clampSavedRect(const SavedRect& r) {
    SavedRect out;
    out.left = clampSavedCoord(r.left);
    out.top = clampSavedCoord(r.top);
    // Left 40000 and right 10 both become 32768, an empty rectangle.
    out.right = std::clamp(r.right, out.left, SavedCoordLimit);
    out.bottom = std::clamp(r.bottom, out.top, SavedCoordLimit);
    return out;
}

} // namespace plat
