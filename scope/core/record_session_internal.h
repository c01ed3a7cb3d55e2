#pragma once
// What a record session's two sources share: record_session.cpp (the
// session's setup, start, status lines, errors and files) and
// record_session_thread.cpp (its record thread). Nothing else includes it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The colours of the status lines.
constexpr uint32_t RecSessionRed = 0x0000FF;
constexpr uint32_t RecSessionBlack = 0;
constexpr uint32_t RecSessionBlue = 0xBE001E;
constexpr uint32_t RecSessionUse = 0x5A6496;
constexpr uint32_t RecSessionWait = 0x9B00;
constexpr uint32_t RecSessionArmed = 0x02640000;

inline std::string recSessionPad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string recSessionFormat(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}
