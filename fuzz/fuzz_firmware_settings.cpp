// The state window's "states.sav" after its placement, from arbitrary bytes:
// the state value, the display mode and the full-view flag, each present
// only when the file holds it whole. The settings taken are ones the window
// can show, and a second reading of them finds nothing to name.
#include <cstddef>
#include <cstdint>

#include "firmware/core/state_grid.h"
#include "fuzz/fuzz_target.h"
#include "toolkit/le_bytes.h"

KESTRA_FUZZ_TARGET(fuzz_firmware_settings) {
    int32_t mode = StateShowNames, full = 1;
    bool fullRead = false;
    if (size >= 8) mode = static_cast<int32_t>(loadU32(data + 4));
    if (size >= 12) {
        full = static_cast<int32_t>(loadU32(data + 8));
        fullRead = true;
    }
    (void)normaliseStateSettings(mode, fullRead, full);
    if (mode < 0 || mode >= StateDisplayModes || (full != 0 && full != 1)) __builtin_trap();
    if (!normaliseStateSettings(mode, true, full).empty()) __builtin_trap();
    return 0;
}
