#pragma once
// The scope's settings file: 1348 bytes, little-endian, no signature. The
// channel texts, count and general flags, the time span, the layout mode,
// the floating rectangle, the 11 tool-button states and each pane's fixed
// range.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr size_t ScopeSettingsBytes = 1348;
constexpr int ScopeSettingsChannels = 8;
constexpr int ScopeSettingsTools = 11;
constexpr int ScopeMinFloatWidth = 460;
constexpr int ScopeMinFloatHeight = 300;
constexpr int ScopeToolExport = 6;
constexpr int ScopeToolRecord = 10;

struct ScopeSettingsFile {
    std::array<std::string, ScopeSettingsChannels> texts;
    uint32_t channelCount = 2;
    std::array<uint32_t, ScopeSettingsChannels> general{};
    double timeSpan = 10.0;
    int32_t layoutMode = 0;
    std::array<int32_t, 4> floatRect{0, 0, 500, 400}; // left, top, right, bottom
    std::array<uint32_t, ScopeSettingsTools> tools{};
    std::array<double, ScopeSettingsChannels> maxima{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<double, ScopeSettingsChannels> minima{-1, -1, -1, -1, -1, -1, -1, -1};
    std::array<uint32_t, ScopeSettingsChannels> fixed{};
    // The fields read but not usable, comma-separated (empty: none); each
    // of them kept its default.
    std::string invalidFields;
};

// The file's bytes (texts cut to 95 and 99 characters).
std::vector<uint8_t> writeScopeSettings(const ScopeSettingsFile& s);
// Reads the file's bytes with the load rules: a count below 1 gives 1, above
// 8 gives 2; the layout mode clamped to 0..count; the rectangle's left and top
// at least 0 and its size at least 460 x 300; tool states 6 and 10 cleared.
// What the window never writes keeps its default and is named in
// `invalidFields`: a text without its terminator or with a character that is
// not printable, a flag other than 0 and 1, a time span that is not a number
// within the window's limits, a layout mode outside -1..count, a pane range
// that is not finite or not above its minimum. False (nothing changed) unless
// the size is exactly 1348 bytes.
bool readScopeSettings(std::span<const uint8_t> bytes, ScopeSettingsFile& out);
// The same from a file; false when it cannot be read. A file of another size
// is reported as damaged (larger) or short, invalid fields by name; the
// reports reach the settings notices (toolkit/settings.h).
bool loadScopeSettingsFile(const std::string& path, ScopeSettingsFile& out);
bool saveScopeSettingsFile(const std::string& path, const ScopeSettingsFile& s);
