/*
 * Turns a Qt key value into the virtual-key code, scan code and extended flag that Windows key
 * messages carry, and packs these into an lParam. A lookup tries the keypad meaning first, then
 * works out letters, digits and F1 to F10 from their ranges, and searches the table for the rest.
 * A key found nowhere comes back with vk 0. No state is kept between calls, so equal arguments
 * give equal bits.
 */
#include "platform/gui/keys.h"

#include <QGuiApplication>

namespace plat {

namespace {

struct KeyRow {
    int qt;
    int vk;
    int scan;
    // Separates keys that share a scan code: Return and keypad Enter are both 0x1C, Pause and Num
    // Lock both 0x45.
    bool extended;
};

// Keys other than letters, digits and the keypad.
constexpr KeyRow KeyTable[] = {
    {Qt::Key_Backspace, VkBack, 0x0E, false},  {Qt::Key_Tab, VkTab, 0x0F, false},
    {Qt::Key_Backtab, VkTab, 0x0F, false},     {Qt::Key_Return, VkReturn, 0x1C, false},
    {Qt::Key_Enter, VkReturn, 0x1C, true},     {Qt::Key_Shift, VkShift, 0x2A, false},
    {Qt::Key_Control, VkControl, 0x1D, false}, {Qt::Key_Alt, VkMenu, 0x38, false},
    {Qt::Key_Pause, VkPause, 0x45, false},     {Qt::Key_CapsLock, VkCapital, 0x3A, false},
    {Qt::Key_Escape, VkEscape, 0x01, false},   {Qt::Key_Space, VkSpace, 0x39, false},
    {Qt::Key_PageUp, VkPrior, 0x49, true},     {Qt::Key_PageDown, VkNext, 0x51, true},
    {Qt::Key_End, VkEnd, 0x4F, true},          {Qt::Key_Home, VkHome, 0x47, true},
    {Qt::Key_Left, VkLeft, 0x4B, true},        {Qt::Key_Up, VkUp, 0x48, true},
    {Qt::Key_Right, VkRight, 0x4D, true},      {Qt::Key_Down, VkDown, 0x50, true},
    {Qt::Key_Insert, VkInsert, 0x52, true},    {Qt::Key_Delete, VkDelete, 0x53, true},
    {Qt::Key_NumLock, VkNumLock, 0x45, true},  {Qt::Key_ScrollLock, VkScroll, 0x46, false},
    {Qt::Key_F11, VkF1 + 10, 0x57, false},     {Qt::Key_F12, VkF12, 0x58, false},
    {Qt::Key_Semicolon, 0xBA, 0x27, false},    {Qt::Key_Equal, 0xBB, 0x0D, false},
    {Qt::Key_Comma, 0xBC, 0x33, false},        {Qt::Key_Minus, 0xBD, 0x0C, false},
    {Qt::Key_Period, 0xBE, 0x34, false},       {Qt::Key_Slash, 0xBF, 0x35, false},
    {Qt::Key_QuoteLeft, 0xC0, 0x29, false},    {Qt::Key_BracketLeft, 0xDB, 0x1A, false},
    {Qt::Key_Backslash, 0xDC, 0x2B, false},    {Qt::Key_BracketRight, 0xDD, 0x1B, false},
    {Qt::Key_Apostrophe, 0xDE, 0x28, false},
};

// Scan codes of A..Z and of 1..9, 0 in keyboard order.
constexpr int LetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Keypad 0..9 share the navigation keys' scan codes, without the extended bit.
constexpr int KeypadScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

// Returns vk 0 for keys it has no entry for, which sends keyInfoFor on to the general lookup.
// Keypad Enter goes that way and gets its extended row from the table.
KeyInfo keypadKey(int qtKey) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return {VkNumpad0 + (qtKey - Qt::Key_0), KeypadScan[qtKey - Qt::Key_0], false};
    switch (qtKey) {
    case Qt::Key_Asterisk:
        return {VkMultiply, 0x37, false};
    case Qt::Key_Plus:
        return {VkAdd, 0x4E, false};
    case Qt::Key_Minus:
        return {VkSubtract, 0x4A, false};
    case Qt::Key_Period:
        return {VkDecimal, 0x53, false};
    case Qt::Key_Slash:
        return {VkDivide, 0x35, true};
    default:
        return {};
    }
}

} // namespace

KeyInfo keyInfoFor(int qtKey, bool keypad) {
    if (keypad) {
        KeyInfo k = keypadKey(qtKey);
        if (k.vk != 0) return k;
    }
    // Qt's values for A-Z and 0-9 equal the Windows codes, so the key itself serves as vk.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return {qtKey, LetterScan[qtKey - Qt::Key_A], false};
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return {qtKey, 0x02 + (qtKey - Qt::Key_1), false};
    if (qtKey == Qt::Key_0) return {qtKey, 0x0B, false};
    // F5 gives vk 0x74 and scan 0x3F. The scan codes of F11 and F12 break the run, so those two
    // are table rows.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F10)
        return {VkF1 + (qtKey - Qt::Key_F1), 0x3B + (qtKey - Qt::Key_F1), false};
    for (const KeyRow& r : KeyTable)
        if (r.qt == qtKey) return {r.vk, r.scan, r.extended};
    return {};
}

// The right arrow (scan 0x4D, extended) gives 0x014D0001 when first pressed and 0xC14D0001 when
// released.
LParam keyLParam(const KeyInfo& key, bool repeat, bool up, bool alt) {
    uint32_t v = 1u | static_cast<uint32_t>(key.scan & 0xFF) << 16;
    if (key.extended) v |= 1u << 24;
    if (alt) v |= 1u << 29;
    if (repeat || up) v |= 1u << 30;
    if (up) v |= 1u << 31;
    // Where LParam has 64 bits the value is zero-extended, so a release is not negative: test bit
    // 31, not the sign.
    return static_cast<LParam>(v);
}

} // namespace plat
