// A simulated controller's flash file (simctl --flash DIR): any bytes must be
// refused or parse into cells that format and parse again to the same cells.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "tools/simctl/boot_flash.h"

KESTRA_FUZZ_TARGET(fuzz_simctl_flash_cells) {
    std::map<uint32_t, uint16_t> cells;
    if (!sim::parseFlashCells(std::string_view(reinterpret_cast<const char*>(data), size), cells)) return 0;
    if (cells.size() > sim::FlashFileMaxCells) __builtin_trap();
    std::map<uint32_t, uint16_t> again;
    if (!sim::parseFlashCells(sim::formatFlashCells(cells), again) || again != cells) __builtin_trap();
    return 0;
}
