#pragma once
// Keys as the system's code sees them: Windows virtual-key codes and the lParam
// bits of the key messages (repeat count 1 in bits 0-15, scan code in bits
// 16-23, extended key in bit 24, Alt held in bit 29, key already down (auto-
// repeat) in bit 30, released in bit 31). One table maps Qt's keys to both, so
// the bits are the same on every machine and under the offscreen platform.
#include "platform/gui/gui_types.h"

namespace plat {

enum : int {
    VkBack = 0x08,
    VkTab = 0x09,
    VkReturn = 0x0D,
    VkShift = 0x10,
    VkControl = 0x11,
    VkMenu = 0x12,
    VkPause = 0x13,
    VkCapital = 0x14,
    VkEscape = 0x1B,
    VkSpace = 0x20,
    VkPrior = 0x21,
    VkNext = 0x22,
    VkEnd = 0x23,
    VkHome = 0x24,
    VkLeft = 0x25,
    VkUp = 0x26,
    VkRight = 0x27,
    VkDown = 0x28,
    VkInsert = 0x2D,
    VkDelete = 0x2E,
    VkNumpad0 = 0x60,
    VkMultiply = 0x6A,
    VkAdd = 0x6B,
    VkSubtract = 0x6D,
    VkDecimal = 0x6E,
    VkDivide = 0x6F,
    VkF1 = 0x70,
    VkF5 = 0x74,
    VkF9 = 0x78,
    VkF11 = 0x7A,
    VkF12 = 0x7B,
    VkNumLock = 0x90,
    VkScroll = 0x91
};

// Set-1 scan codes of the keys the windows tell apart by scan code (the
// extended bit separates the arrow block from the keypad).
enum : int {
    ScanControl = 0x1D,
    ScanLeftShift = 0x2A,
    ScanHome = 0x47,
    ScanUp = 0x48,
    ScanPageUp = 0x49,
    ScanLeft = 0x4B,
    ScanRight = 0x4D,
    ScanEnd = 0x4F,
    ScanDown = 0x50,
    ScanPageDown = 0x51,
    ScanInsert = 0x52,
    ScanDelete = 0x53
};

// Character codes of the character messages for Enter and Escape.
constexpr int CharReturn = 0x0D;
constexpr int CharEscape = 0x1B;

constexpr uint32_t KeyExtendedBit = 1u << 24;
constexpr uint32_t KeyRepeatBit = 1u << 30;

constexpr int scanCodeOf(LParam keyData) {
    return static_cast<int>((static_cast<uint32_t>(keyData) >> 16) & 0xFF);
}

// F1-F9, F11 and F12: the keys the windows hand to their function-key hook.
constexpr bool isFunctionKey(WParam vk) {
    return (vk >= VkF1 && vk <= VkF9) || vk == VkF11 || vk == VkF12;
}

struct KeyInfo {
    int vk = 0;   // 0: a key the system does not know
    int scan = 0; // set-1 scan code
    bool extended = false;
};

// `qtKey` is a Qt::Key value; `keypad` whether the key came from the keypad.
KeyInfo keyInfoFor(int qtKey, bool keypad);

LParam keyLParam(const KeyInfo& key, bool repeat, bool up, bool alt);

} // namespace plat
