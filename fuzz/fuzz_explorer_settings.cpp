// The network explorer's settings file ("Et_explor1.save") from arbitrary
// bytes: every size read stays in its range, and what was read is written
// and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "comm/net_explorer_core.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_explorer_settings) {
    const ExplorerSettings s = decodeExplorerSettings(std::span<const uint8_t>(data, size));
    if (s.rowHeight < 20 || s.rowHeight > 800 || s.treeWidth < 20 || s.treeWidth > 900) __builtin_trap();
    for (const int32_t c : s.columns)
        if (c < 10 || c > 800) __builtin_trap();
    if (s.havePlacement != (size >= ExplorerPlacementBytes)) __builtin_trap();
    const std::vector<uint8_t> file = encodeExplorerSettings(s);
    if (file.size() != ExplorerSettingsBytes) __builtin_trap();
    const ExplorerSettings back = decodeExplorerSettings(file);
    if (!back.havePlacement || back.placement != s.placement || back.rowHeight != s.rowHeight ||
        back.treeWidth != s.treeWidth || back.columns != s.columns || back.adapterNet != s.adapterNet)
        __builtin_trap();
    return 0;
}
