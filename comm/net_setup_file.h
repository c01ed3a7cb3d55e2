#pragma once
// "socdlg.sav", the network setup dialog's state: the window's position, the
// addresses used before (at most 50 rows of 120 bytes) and the port text.
// Little-endian: left, top, row count n, the rows only when 1 <= n <= 50,
// then the 120-byte port text.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/settings_fields.h"

constexpr const char* NetSetupFileName = "socdlg.sav";
constexpr int NetSetupHistoryMax = 50;
constexpr size_t NetSetupTextBytes = 120;
constexpr int NetSetupEdgeMargin = 100;

struct NetSetupState {
    int32_t left = 0;
    int32_t top = 0;
    bool havePosition = false;
    std::vector<std::string> history; // row 0 first
    std::string port;
    bool havePort = false;
};

// Rows beyond 50 are not written (the count says 50 then).
std::vector<uint8_t> encodeNetSetupFile(const NetSetupState& state);
// Reads what the file holds: a short file leaves the rest as it was. The
// position is clamped to 0 .. screen size - 100. A text with a control
// character is empty; it, a text without its terminator, a count outside
// 0..50 and a position beyond any desktop are noted in `faults` when given.
void decodeNetSetupFile(std::span<const uint8_t> bytes, int screenWidth, int screenHeight,
                        NetSetupState& state, SettingsFaults* faults = nullptr);
// The settings file: false when it is missing; a field that cannot be used
// is reported with the file.
bool loadNetSetupFile(int screenWidth, int screenHeight, NetSetupState& state);
