#pragma once
// The plot window's own files: its settings "kgraph.sav", the bit-expansion
// description "expbit.txt" and the text export of the plot set. Headless: the
// window applies what these give.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grafvue/core/plot_object.h"

constexpr const char* GraphSettingsFile = "kgraph.sav";
constexpr size_t GraphSettingsBytes = 1336;
constexpr size_t GraphPlacementBytes = 44;
constexpr int GraphSlots = 160;
constexpr int GraphMaxViews = 8;

struct GraphSettings {
    std::array<uint8_t, GraphPlacementBytes> placement{};
    bool placementRead = false;
    int32_t selectedView = 0;
    std::array<int32_t, GraphSlots> drawnView{}; // 0 disabled, 1 to 8
    int32_t stepDrawing = 0;
    std::array<int32_t, GraphSlots> homeView{}; // 1 to 8
    int32_t viewCount = 2;
    // The fields read but not usable, comma-separated (empty: none).
    std::string invalidFields;

    GraphSettings(); // the presets: slot 0 in view 1, slot 1 in view 2, two views
};

// Takes each part of `bytes` that is there whole over the presets; views out
// of range fall back to their slot's preset, a view count outside 1 to 8
// becomes 2, a step-drawing flag other than 0 and 1 and a selected view
// outside 0 to 8 keep their presets. Each is named in
// `invalidFields`.
GraphSettings parseGraphSettings(const uint8_t* bytes, size_t size);
std::vector<uint8_t> encodeGraphSettings(const GraphSettings& s);
// "kgraph.sav" in the settings directory; the presets when it is missing. A
// short file and invalid fields are reported (toolkit/settings.h).
GraphSettings readGraphSettings();
// False (nothing reported) when the file cannot be written.
bool writeGraphSettings(const GraphSettings& s);

// ---- bit expansion ---------------------------------------------------------------
constexpr const char* ExpandBitsFile = "expbit.txt";
constexpr int ExpandMaxBits = 16;
constexpr size_t ExpandNameChars = 29;

struct ExpandBit {
    std::string name; // at most 29 characters
    int bit = 0;      // 0 to 31
};

struct ExpandPlan {
    std::string plotWord;
    std::vector<ExpandBit> bits;
    std::string error; // the box text when the description cannot be used
};

// Reads the description's text: the plot's name (first word of line 1), then
// up to 16 usable "name bit" lines (lines of one character or less, comments
// "/", lines without both items and bits outside 0 to 31 are skipped).
ExpandPlan parseExpandBits(const std::string& text);
// The first plot whose name, after its first ':' if any, is `word`; -1 if none.
int findExpandPlot(const std::vector<std::string>& names, const std::string& word);
// The bit plot of line `k` for bit `bit` of `src` taken as 16-bit integers:
// one byte per sample, 2k + the bit, so that lines share a view in lanes.
PlotObj makeBitPlot(const PlotObj& src, int k, const ExpandBit& bit);

// ---- text export -------------------------------------------------------------------
struct TextExportRequest {
    bool withTime = false;
    bool frequencyMode = false;
    std::string fftTitle; // "FFT %s" in frequency mode
    double period = 0.0;  // the sample period, or the frequency step
    int32_t first = 0;    // the x range [first, end)
    int32_t end = 0;
};

// The export's text with CR LF line ends: the line of period and sample count,
// the titles, one row per sample of the range in columns of 22 characters.
std::string textExport(const TextExportRequest& request, const std::vector<const PlotObj*>& plots);
