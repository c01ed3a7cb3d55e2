#pragma once
// The tuning windows' settings files after their placement record, decoded
// from bytes so that every value is checked before a window takes it:
//   "dcblwin.sav"       the L, R, Tau and BW field texts, 80 bytes each
//   "kestonmapwin.sav"  minimum, maximum frequency and step (f64 each), then
//                       every entry field's text, 120 bytes each
//   "encressetup.sav"   every entry field's text, 120 bytes each
// A text is used when it ends inside its record and holds only printable
// characters (what a field lets the user type); anything else keeps the
// field as it was, and the readers name what they could not use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr size_t DcblTextBytes = 80;
constexpr int DcblTextCount = 4;
constexpr size_t FieldTextRecordBytes = 120;
constexpr size_t FreqRangeRecordBytes = 3 * 8;

// A text record as the field wrote it; nothing when it is not one.
std::optional<std::string> decodeSettingsText(std::span<const uint8_t> record);

struct DcblTexts {
    std::array<std::optional<std::string>, DcblTextCount> texts; // whole records only
    int count = 0;                                               // whole records read
    std::string invalidFields;                                   // comma-separated
};
DcblTexts decodeDcblTexts(std::span<const uint8_t> bytes);

// Whole records only, at most `fields`; an unusable record is empty (the
// field keeps its text) and named "field text".
struct FieldTexts {
    std::vector<std::optional<std::string>> texts;
    std::string invalidFields;
};
FieldTexts decodeFieldTexts(std::span<const uint8_t> bytes, int fields);

// The analyser's range as stored; `valid` false (and the three values
// meaningless) when it is one the window would have to correct: a minimum
// below 0.01 Hz, a maximum not above it, a step below 0.001 decades, or a
// value that is not finite.
struct FreqRangeRecord {
    double min = 0, max = 0, step = 0;
    bool valid = false;
};
FreqRangeRecord decodeFreqRangeRecord(std::span<const uint8_t, FreqRangeRecordBytes> bytes);
