#pragma once
// The two X-Y settings files: "xy_scope.sav" of the general X-Y scope window
// (after its window block: the scope's display settings, the slave, the rate
// divider, reserved bytes and the six field texts) and "xyplain.sav" of the
// X-Y plain pane (floating rectangle and orientation). All integers 32-bit
// little-endian. Readers take whatever a file holds, check every value and
// keep the defaults for what is missing.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr const char* XyScopeSettingsName = "xy_scope.sav";
constexpr const char* XyPlainSettingsName = "xyplain.sav";
constexpr int XyScopeFieldCount = 6;
constexpr int XyScopeFieldBytes = 120;
constexpr int XyScopeReservedBytes = 192;
constexpr int XyScopeSlaveCount = 32;

struct XyScopeSettings {
    int32_t bigPixels = 0;
    int32_t trailEntry = 6;
    int32_t points = 1;
    int32_t slave = 0;
    int32_t rateDivider = 1;
    // Field texts in window order (Up, Down, Y var, Left, Right, X var);
    // fieldsRead says how many the file held.
    std::array<std::string, XyScopeFieldCount> fields{"2e8",  "-1e8", "Y_enc_pos",
                                                      "-1e8", "2e8",  "X1_enc_pos"};
    int fieldsRead = 0;
    // The fields read but not usable, comma-separated (empty: none).
    std::string invalidFields;
};

// The bytes after the window block. A slave outside 0..31 gives 0, a rate
// divider outside 1..100000 or cut short gives 1, a trail entry outside 0..7
// and a flag other than 0 and 1 give the default; a text without its
// terminator or with a character that is not printable gives its field's
// default. What was not usable is named in `invalidFields`.
void parseXyScopeSettings(std::span<const uint8_t> bytes, XyScopeSettings& out);
std::vector<uint8_t> xyScopeSettingsBytes(const XyScopeSettings& s);

struct XyPlainSettings {
    std::array<int32_t, 4> floatRect{50, 50, 550, 450}; // left, top, right, bottom
    int32_t orientation = 0;
    std::string invalidFields; // as above
};
// A file shorter than the rectangle keeps the defaults; a rectangle no window
// could take and an orientation outside 0..7 keep theirs (named in
// `invalidFields`).
void parseXyPlainSettings(std::span<const uint8_t> bytes, XyPlainSettings& out);
std::vector<uint8_t> xyPlainSettingsBytes(const XyPlainSettings& s);
