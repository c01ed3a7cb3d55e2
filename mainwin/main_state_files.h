#pragma once
// The main window's own settings files and its layout numbers.
//
// "kesstra.sav" holds the window's state field by field (little-endian, 32-bit
// integers, one double). A file from an older or damaged run may end early:
// every field that is missing keeps the value the record held before reading
// (its defaults), and every field read is brought into range, so no saved
// number can place the window off the screens or pick a unit row that does not
// exist. "kesgenvarmain.sav" keeps the names, kinds and formats of the generic
// variable widgets; "axistest.gui" is a hand-written text file that hides tool
// buttons and state lamps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/raw_file.h"
#include "toolkit/settings_fields.h"

// ---- layout ----------------------------------------------------------------------------

struct MainRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Pixel positions of the main window's parts, in client coordinates.
struct MainLayout {
    int panelTop = 41;
    int panelHeight = 337;       // at least 106; kept in "kesstra.sav"
    int editorColumnWidth = 251; // 251..410; kept
    int functionBarLeft = 579;   // at least 579
    int statusBarHeight = 20;    // 0 while the status bar is hidden
    // Computed by computeLayout():
    int lowerTop = 0;   // top of the lower panel (move area, tables)
    int messageTop = 0; // top of the docked command-line window
    int defaultClientHeight = 0;

    MainLayout() { computeLayout(); }
    void computeLayout();
    // 0, 0, 985, default client height: the fallback of "kesstra.sav".
    MainRect defaultRectangle() const { return {0, 0, MainDefaultClientWidth, defaultClientHeight}; }

    static constexpr int32_t MainDefaultClientWidth = 985;
    static constexpr int LowerPanelHeight = 256;
};

// ---- "kesstra.sav" -------------------------------------------------------------------------

constexpr const char* MainStateFileName = "kesstra.sav";
constexpr size_t AxisNameSlaves = 32;
constexpr size_t AxisNameSize = 20;
constexpr size_t ToolChainDirSize = 350;
constexpr size_t EncoderChannelWords = 4;
constexpr size_t MainStateSize = 1082; // every field present

// What the read rules depend on: the unit list and the screens.
struct MainStateLimits {
    int unitRows = 8; // rows of the unit table in use
    int32_t screenWidth = 1920;
    int32_t screenHeight = 1080;
    int32_t borderWidth = 0; // what the frame adds to the client area
    int32_t borderHeight = 0;
    // Available areas of the screens (left, top, width, height). When given, a
    // saved rectangle that meets none of them becomes the default rectangle.
    std::vector<MainRect> screens;
};

struct MainStateRecord {
    std::array<int32_t, EncoderChannelWords> encoderChannels{}; // encoder window's channel settings
    uint32_t modeFlags = 0; // bit 0: "Variables" page; bit 1: variable table in the move area
    int32_t unitScaleIndex = 0;
    double unitScale = 1.0;
    int32_t unitIndex = 0;
    int32_t variableTable = 0;                       // 0..7
    int32_t encoderOption = 0;                       // 0..1
    MainRect rect = MainLayout().defaultRectangle(); // left, top, client width, client height
    int32_t menuShown = 1;
    int32_t toolBarShown = 1;
    int32_t panelHeight = 337;
    int32_t editorColumnWidth = 251;
    std::array<std::array<char, AxisNameSize>, AxisNameSlaves> lastAxisNames{};
    int32_t toolChainFlag = 0;         // 0 or 1
    std::string toolChainDir = "c:\\"; // at most ToolChainDirSize - 1 characters
    int32_t displayPrecision = 0;      // 0 normal, 1 high precision
    int32_t statusBarShown = 1;

    // The name kept for `slave` (empty when out of range); never reads past its 20 bytes.
    std::string lastAxisName(size_t slave) const;
    void setLastAxisName(size_t slave, std::string_view name); // cut to 19 characters
};

// Reads the fields present in `bytes` (a whole file) into `record` by the read
// rules; missing fields keep what `record` held. Returns true when every field
// was present.
// A field that holds what no writer writes is brought into range as above (or
// replaced by its default) and its name added to `faults` when given.
bool decodeMainState(std::span<const uint8_t> bytes, const MainStateLimits& limits, MainStateRecord& record,
                     SettingsFaults* faults = nullptr);
// All fields, MainStateSize bytes.
std::vector<uint8_t> encodeMainState(const MainStateRecord& record);

// The same through an open file (positioned at its start) or the settings file
// "kesstra.sav". A missing file leaves `record` as it was and gives false; a
// settings file that lacks fields is also reported as damaged, one with a
// field no writer writes names the first such field.
bool readMainState(plat::RawFile& in, const MainStateLimits& limits, MainStateRecord& record,
                   SettingsFaults* faults = nullptr);
bool readMainState(const MainStateLimits& limits, MainStateRecord& record,
                   const std::string& fileName = MainStateFileName);
bool writeMainState(plat::RawFile& out, const MainStateRecord& record);
bool writeMainState(const MainStateRecord& record, const std::string& fileName = MainStateFileName);

// ---- "kesgenvarmain.sav" -------------------------------------------------------------------

constexpr const char* GenVarFileName = "kesgenvarmain.sav";
constexpr size_t GenVarNameSize = 120;
constexpr uint32_t GenVarMaxCount = 400;
constexpr uint32_t GenVarMaxFormat = 2; // signed, hex, unsigned

// One generic variable widget's stored state. On reading, each of the three
// sections may end early, so each part says whether it was present.
struct GenVarFileEntry {
    std::string name;    // the variable name typed into the widget (at most 119 characters written)
    uint32_t kind = 0;   // 0 general, 1 axis variable
    uint32_t format = 0; // display format
    bool hasName = true, hasKind = true, hasFormat = true;
};

// The entries for the first min(count, widgets) widgets, in widget order; empty
// when the count is outside 1..400 or missing. A name without its terminator
// or with a control character and a kind above 1 count as not present; they,
// a format above 2 (which the widget shows as signed) and a count past the
// file are noted in `faults`.
std::vector<GenVarFileEntry> decodeGenVarFile(std::span<const uint8_t> bytes, size_t widgets,
                                              SettingsFaults* faults = nullptr);
// Count, names, kinds, formats; false (and `out` empty) for more than 400 entries.
bool encodeGenVarFile(std::span<const GenVarFileEntry> entries, std::vector<uint8_t>& out);
// Through the settings file; a missing file gives an empty list.
std::vector<GenVarFileEntry> readGenVarFile(size_t widgets, const std::string& fileName = GenVarFileName);
// Writes nothing (and gives false) for more than 400 entries.
bool writeGenVarFile(std::span<const GenVarFileEntry> entries, const std::string& fileName = GenVarFileName);

// ---- "axistest.gui" ------------------------------------------------------------------------

constexpr const char* AxisTestGuiFileName = "axistest.gui";
constexpr size_t AxisTestGuiLineChars = 120;
constexpr size_t AxisTestGuiMaxBytes = size_t{1} << 20; // a few dozen lines and comments
constexpr size_t ToolBarFlagCount = 30;
constexpr size_t StateLampFlagCount = 24;

struct AxisTestGui {
    // One flag per non-separator tool button in tool-bar order: 1 show, 0 hide,
    // negative: shown but disabled. Flag index 7 is button 40008.
    std::array<int, ToolBarFlagCount> toolBar;
    // One flag per state lamp in creation order: 0 absent, 1 shown, -1 shown but suspended.
    std::array<int, StateLampFlagCount> states;
    AxisTestGui();
};

// Parses the text of "axistest.gui"; lines it does not give keep the defaults.
AxisTestGui parseAxisTestGui(std::string_view text);
// Reads `path` (in the current directory by default); no file gives the defaults.
AxisTestGui loadAxisTestGui(const std::string& path = AxisTestGuiFileName);
