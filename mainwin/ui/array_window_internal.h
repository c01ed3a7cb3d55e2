#pragma once
// What the array window's two sources share: array_window.cpp (the window)
// and array_dialogs.cpp (its go-to-index and set/clear dialogs). Nothing else
// includes it.
#include <cstdio>
#include <string>

#include "platform/gui/gui_types.h"

constexpr plat::Colorref arrayLabelGrey = 0x646464;

inline std::string watchPrinted(const char* format, long a) {
    char text[160];
    std::snprintf(text, sizeof text, format, a);
    return text;
}
