/*
 * Turns raw settings bytes into checked values. decodeSettingsText judges one text record, and the
 * two text readers cut their input into fixed-size records and pass each one to it. An unusable
 * record does not stop a reader: it leaves an empty optional at its own index, so the texts after
 * it keep their positions.
 */
#include "tuning/core/tuning_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tuning/core/bode_plot.h"

std::optional<std::string> decodeSettingsText(std::span<const uint8_t> record) {
    // The terminator must lie inside the record, and the bytes behind it are not looked at. A
    // record that starts with zero is a valid empty text, not nullopt.
    const auto end = std::find(record.begin(), record.end(), uint8_t{0});
    if (end == record.end()) return std::nullopt;
    if (!std::all_of(record.begin(), end, [](uint8_t c) { return c >= 0x20 && c < 0x7f; }))
        return std::nullopt;
    return std::string(record.begin(), end);
}

DcblTexts decodeDcblTexts(std::span<const uint8_t> bytes) {
    static constexpr const char* names[DcblTextCount] = {"L field", "R field", "Tau field", "BW field"};
    DcblTexts out;
    // Testing the end of record k admits whole records only: 200 bytes yield records 0 and 1 and a
    // count of 2.
    for (int k = 0; k < DcblTextCount && (static_cast<size_t>(k) + 1) * DcblTextBytes <= bytes.size(); ++k) {
        auto& text = out.texts[static_cast<size_t>(k)];
        text = decodeSettingsText(bytes.subspan(static_cast<size_t>(k) * DcblTextBytes, DcblTextBytes));
        if (!text) out.invalidFields += (out.invalidFields.empty() ? "" : ", ") + std::string(names[k]);
        ++out.count;
    }
    return out;
}

FieldTexts decodeFieldTexts(std::span<const uint8_t> bytes, int fields) {
    FieldTexts out;
    for (size_t at = 0;
         static_cast<int>(out.texts.size()) < fields && at + FieldTextRecordBytes <= bytes.size();
         at += FieldTextRecordBytes) {
        out.texts.push_back(decodeSettingsText(bytes.subspan(at, FieldTextRecordBytes)));
        if (!out.texts.back()) out.invalidFields = "field text";
    }
    return out;
}

FreqRangeRecord decodeFreqRangeRecord(std::span<const uint8_t, FreqRangeRecordBytes> bytes) {
    FreqRangeRecord r;
    // Copied bytewise because the span need not be aligned for a double.
    std::memcpy(&r.min, bytes.data(), 8);
    std::memcpy(&r.max, bytes.data() + 8, 8);
    std::memcpy(&r.step, bytes.data() + 16, 8);
    // The window's own correction tells what it would not take as stored;
    // a step that is not finite it would take, but no sweep could use.
    const FreqRangeFix fix = correctFreqRange(r.min, r.max, r.step);
    r.valid = !fix.minFixed && !fix.maxFixed && !fix.stepFixed && std::isfinite(r.step);
    return r;
}
