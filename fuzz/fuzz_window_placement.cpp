// The window-state restore: the placement record at the start of a state file
// and the decision to use it, against one screen or two side by side. A
// placement that is used lies partly on the chosen screen and is no larger
// than twice the desktop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/gui/placement.h"

KESTRA_FUZZ_TARGET(fuzz_window_placement) {
    if (size < plat::PlacementRecordSize) return 0;
    uint8_t raw[plat::PlacementRecordSize];
    std::memcpy(raw, data, sizeof raw);
    const plat::WindowPlacement wp = plat::decodePlacementRecord(raw);
    // Edges read from a file are brought into range, so the record written
    // back may differ from the one read; read once more it must not change.
    uint8_t back[plat::PlacementRecordSize];
    plat::encodePlacementRecord(wp, back);
    uint8_t again[plat::PlacementRecordSize];
    plat::encodePlacementRecord(plat::decodePlacementRecord(back), again);
    if (std::memcmp(back, again, sizeof back) != 0) __builtin_trap();

    const std::vector<plat::Rect> one = {{0, 0, 1920, 1080}};
    const std::vector<plat::Rect> two = {{0, 0, 1920, 1080}, {-1280, -200, 0, 824}};
    for (const auto* screens : {&one, &two}) {
        const int s = plat::placementScreen(wp, *screens);
        if (s < -1 || s >= static_cast<int>(screens->size())) __builtin_trap();
        if (s < 0) continue;
        const plat::Rect& r = wp.normal;
        const plat::Rect& screen = (*screens)[static_cast<size_t>(s)];
        if (r.right <= screen.left || r.left >= screen.right || r.bottom <= screen.top ||
            r.top >= screen.bottom)
            __builtin_trap();
        if (static_cast<long long>(r.right) - r.left > 2 * 3200 ||
            static_cast<long long>(r.bottom) - r.top > 2 * 1280)
            __builtin_trap();
    }
    return 0;
}
