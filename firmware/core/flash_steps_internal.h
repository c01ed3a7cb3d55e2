#pragma once
// What the flash load's two sources share: flash_steps.cpp (the boot
// firmware's steps: modes, writing, checks, protection) and flash_image.cpp
// (image files: their checks, the load, the comparison with the flash).
// Nothing else includes it.
#include <cstdint>
#include <cstdio>
#include <string>

enum FlashSysVar : int {
    FlashVarSs2 = 6,
    FlashVarPage0 = 30,
    FlashVarStorever = 36,
    FlashVarBootst = 52,
    FlashVarStopcnt = 53,
    FlashVarStarchk = 54,
    FlashVarCsumresult = 55,
    FlashVarSizeresult = 56,
    FlashVarPagesafe = 57,
    FlashVarPagenum = 58,
    FlashVarComclrpage = 59,
    FlashVarWrflerrs = 61,
    FlashVarClrmode = 62,
};

constexpr int FlashNotInBoot = 263;
constexpr const char* FlashUnsetText = "Flash clear value is not set (setting FLASH_CLEAR_VALUE)";

inline std::string flashFormat(const char* format, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

inline bool doubleUnitCore(int coreType) {
    return coreType == 19 || coreType == 20;
}
