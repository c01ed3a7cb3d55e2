#pragma once
// The files of the watch windows: the array window file ".wva", the axes
// window file ".wxi" (both also the windows' own state files) and the title
// file of a window container. All numbers are little-endian 32-bit; texts are
// 8-bit in fixed fields. The window placement travels as the 44-byte record
// of the window layer and is kept here as raw bytes.
//
// Readers return an error code (0 for success) and fill what they read
// before the error; every text read is bounded by its field and terminated.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/settings_fields.h"

constexpr size_t WatchPlacementBytes = 44;
using WatchPlacement = std::array<uint8_t, WatchPlacementBytes>;

// ---- title file ----------------------------------------------------------------------------
constexpr int WatchWindowCount = 8;
constexpr size_t WatchTitleBytes = 80;
constexpr size_t WatchTitleFileBytes = WatchWindowCount * WatchTitleBytes; // 640
constexpr const char* ArrayTitleFileName = "arraymenu.sav";
constexpr const char* AxesTitleFileName = "groupwinmenu.sav";
using WatchTitles = std::array<std::string, WatchWindowCount>;

// "Watch  1" .. "Watch  8".
WatchTitles defaultWatchTitles();
// Exactly 640 bytes give the eight titles (each cut to 79 characters); any
// other size gives the defaults and false. A title with a control character
// keeps its default; it and a title without its terminator are noted in
// `faults` when given.
bool decodeWatchTitles(std::span<const uint8_t> bytes, WatchTitles& titles, SettingsFaults* faults = nullptr);
std::vector<uint8_t> encodeWatchTitles(const WatchTitles& titles);
// A file of another size is reported as damaged, a title that cannot be used by its field.
WatchTitles loadWatchTitles(const std::string& fileName);
bool saveWatchTitles(const WatchTitles& titles, const std::string& fileName);

// ---- array window file (".wva") -----------------------------------------------------------
constexpr uint32_t WvaSignatureA = 0xE8FA5F31;
constexpr uint32_t WvaSignatureB = 0xA1CD0473;
constexpr int WvaMaxColumns = 6;
constexpr size_t WvaNameBytes = 40;
constexpr size_t WvaColumnBytes = 48;
constexpr size_t WvaTextBytes = 100;
constexpr size_t WvaSetClearBytes = 316;
constexpr size_t WvaGoToBytes = 108;
constexpr size_t WvaReservedBytes = 128;
constexpr size_t WvaFileBytes = 8 + WatchPlacementBytes + 4 + WvaReservedBytes + 4 +
                                WvaMaxColumns * WvaColumnBytes + WvaSetClearBytes + WvaGoToBytes;
static_assert(WvaFileBytes == 900);

struct WvaColumn {
    std::string name;   // at most 40 characters (a 40-character name has no terminator in the file)
    int32_t format = 0; // 0 signed, 1 hex, 2 unsigned
    int32_t kind = 0;   // 0 general, 1 axis variable
};

// The set/clear dialog's record.
struct SetClearRecord {
    int32_t mode = 0;            // 0 clear all, 1 set value
    int32_t rangeMode = 0;       // 0 all items, 1 range
    std::string value, from, to; // at most 99 characters each
    int32_t x = 0, y = 0;        // screen position of the dialog
};

// The go-to-index dialog's record.
struct GoToRecord {
    std::string index; // at most 99 characters
    int32_t x = 0, y = 0;
};

struct WvaFile {
    WatchPlacement placement{};
    int32_t hex = 0; // 0..1
    int32_t columnCount = 0;
    std::array<WvaColumn, WvaMaxColumns> columns{};
    SetClearRecord setClear;
    GoToRecord goTo;
};

// Error codes: 2 short signature, 3 wrong signature, 4 short placement, 5
// short hex flag, 6 short reserved bytes, 8 short column count, 9 column
// count outside 0..6 or short column records. The placement comes back with
// its length 44 and show command 1; the dialog records are taken as far as
// the file holds them whole.
// A used column's name with a control character (empty), format outside 0..2
// or kind outside 0..1 (0), and a hex flag other than 0/1 are noted in
// `faults` when given.
int decodeWvaFile(std::span<const uint8_t> bytes, WvaFile& file, SettingsFaults* faults = nullptr);
std::vector<uint8_t> encodeWvaFile(const WvaFile& file);

// ---- axes window file (".wxi") ------------------------------------------------------------
constexpr uint32_t WxiSignatureA = 0x49F15534;
constexpr uint32_t WxiSignatureB = 0x91CDBFA3;
constexpr int WxiMaxColumns = 64;
constexpr int WxiMaxRows = 100;
constexpr size_t WxiNameBytes = 40;
constexpr size_t WxiRowBytes = 108;
constexpr size_t WxiPrefixBytes = 28;
constexpr size_t WxiColumnBytes = 32;
constexpr size_t WxiReservedBytes = 252;
constexpr int WxiNameWidthMin = 70;
constexpr int WxiNameWidthMax = 240;

struct WxiRow {
    std::string name; // at most 39 characters
    int32_t checked = 0;
    std::array<int8_t, WxiMaxColumns> formats{};
};

struct WxiColumn {
    std::string prefix; // at most 27 characters
    int32_t slave = 0;
};

struct WxiFile {
    WatchPlacement placement{};
    int32_t nameWidth = WxiNameWidthMax;
    std::array<int32_t, WxiMaxColumns> widths{};
    int32_t currentColumn = -1;
    std::vector<WxiRow> rows;       // 0..100
    std::vector<WxiColumn> columns; // 0..64
};

// Error codes: 2/3 signature short/wrong, 4 placement short, 5 name column
// width short, 6 column widths short, 15 current column short, 7 reserved
// bytes or row count short, 8 row records short or a row count above 100, 9
// column count short, 10 column records short. A row or column count outside
// its range reads as none. Widths are limited to 70..240 (name column) and
// 15..frame + 200; the current column to at most the column count - 1.
// Names and prefixes with a control character (empty), a check other than
// 0/1 (0), a row format outside 0..2 (0) and a width no window has are noted
// in `faults` when given.
int decodeWxiFile(std::span<const uint8_t> bytes, int frame, WxiFile& file, SettingsFaults* faults = nullptr);
std::vector<uint8_t> encodeWxiFile(const WxiFile& file);

// Reads a whole settings file (a bare name lands in the settings directory);
// false when it cannot be opened.
bool readWatchFile(const std::string& path, std::vector<uint8_t>& bytes);
bool writeWatchFile(const std::string& path, std::span<const uint8_t> bytes);
// A window's own state file read as `bytes`, decoded with code `rc` (1 when
// it could not be read): damage (any other error) or the first field of
// `faults` is reported for it.
void reportWatchStateFile(const std::string& name, std::span<const uint8_t> bytes, int rc,
                          const SettingsFaults& faults);
