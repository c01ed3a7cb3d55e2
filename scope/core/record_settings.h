#pragma once
// The data-collection windows' settings files:
//   RecWinSettings      212 bytes: samples, rate divider, flags, condition lines
//   RecWinSettingsFile  2180 bytes: placement (44), settings, 16 names of 120
//                       bytes, the window's slave; "rec_win%ld.sav" and "*.rcw"
//   RecTabStateFile     84 bytes: placement, tab count, current tab, 8 sessions
// The window placement is kept as its 44 raw bytes: the window side reads and
// writes it. Files may come from elsewhere: every text is cut at its field's
// end, every number is clamped to what the window accepts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr size_t RecPlacementBytes = 44;
constexpr size_t RecWinSettingsBytes = 212;
constexpr size_t RecConditionField = 100;
constexpr size_t RecVarNameField = 120;
constexpr size_t RecWinFileBytes = RecPlacementBytes + RecWinSettingsBytes + 16 * RecVarNameField + 4; // 2180
constexpr size_t RecTabFileBytes = RecPlacementBytes + 4 + 4 + 8 * 4;                                  // 84
constexpr const char* RecWinSettingsFormat = "rec_win%ld.sav";
constexpr const char* RecTabSettingsFile = "rectab.sav";
constexpr int RecDefaultSamples = 50000;
constexpr int RecDefaultRate = 20;
constexpr int RecMinSamples = 10;

struct RecWinSettings {
    int32_t samples = RecDefaultSamples;
    int32_t rate = RecDefaultRate;
    bool circular = false;
    bool stopEvent = false;
    bool startEvent = false;
    std::string stopLine;  // at most 99 characters
    std::string startLine; // at most 99 characters
};

struct RecWinFile {
    std::array<uint8_t, RecPlacementBytes> placement{};
    RecWinSettings settings;
    std::array<std::string, 16> names; // at most 119 characters each
    int32_t slave = 0;
    // The fields read but not usable, comma-separated (empty: none).
    std::string invalidFields;
};

struct RecTabFile {
    std::array<uint8_t, RecPlacementBytes> placement{};
    int32_t tabs = 0;
    int32_t current = 0;
    std::array<int32_t, 8> sessions{};
    std::string invalidFields; // as above
};

void encodeRecWinSettings(const RecWinSettings& s, uint8_t* out); // RecWinSettingsBytes
// Flags other than 0 and 1 read as off; a condition without its terminator or
// with a character that is not printable is empty. `invalid` (when given)
// gets the names of those fields and of numbers below their minimum.
RecWinSettings decodeRecWinSettings(const uint8_t* in, std::string* invalid = nullptr);

std::array<uint8_t, RecWinFileBytes> encodeRecWinFile(const RecWinFile& f);
// A short file keeps the defaults for what it lacks. Samples below 10 become
// 10, a rate divider below 1 becomes 1, a slave outside 0..31 becomes 0, a
// name as a condition above; each is named in `invalidFields`.
RecWinFile decodeRecWinFile(std::span<const uint8_t> bytes);

std::array<uint8_t, RecTabFileBytes> encodeRecTabFile(const RecTabFile& f);
// Tab count clamped to 0..8, sessions outside 0..7 dropped, the current tab
// inside the tabs; each is named in `invalidFields`.
RecTabFile decodeRecTabFile(std::span<const uint8_t> bytes);

std::string recWinSettingsFileName(int session);
