// The tuning windows' settings files after their placement, from arbitrary
// bytes. The first byte picks one: 0 "dcblwin.sav"'s four texts, 1
// "kestonmapwin.sav"'s frequency range and field texts, 2 "encressetup.sav"'s
// field texts. A text taken is one a field could hold; a range taken is one
// the window takes without correcting it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_target.h"
#include "tuning/core/bode_plot.h"
#include "tuning/core/tuning_settings.h"

namespace {

void tuningFuzzText(const std::optional<std::string>& t, size_t record) {
    if (!t) return;
    if (t->size() >= record) __builtin_trap();
    for (const char c : *t)
        if (c < 0x20 || c > 0x7e) __builtin_trap();
}

void tuningFuzzFieldTexts(std::span<const uint8_t> bytes, int fields) {
    const FieldTexts f = decodeFieldTexts(bytes, fields);
    if (f.texts.size() > static_cast<size_t>(fields) || f.texts.size() > bytes.size() / FieldTextRecordBytes)
        __builtin_trap();
    for (const auto& t : f.texts)
        tuningFuzzText(t, FieldTextRecordBytes);
}

void tuningFuzzRange(std::span<const uint8_t> bytes) {
    if (bytes.size() < FreqRangeRecordBytes) return;
    const FreqRangeRecord r = decodeFreqRangeRecord(bytes.first<FreqRangeRecordBytes>());
    if (r.valid) {
        const FreqRangeFix fix = correctFreqRange(r.min, r.max, r.step);
        if (fix.minFixed || fix.maxFixed || fix.stepFixed || !std::isfinite(r.step)) __builtin_trap();
    }
    tuningFuzzFieldTexts(bytes.subspan(FreqRangeRecordBytes), 24);
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_tuning_settings) {
    if (size < 1) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const DcblTexts d = decodeDcblTexts(rest);
        if (d.count < 0 || d.count > DcblTextCount ||
            static_cast<size_t>(d.count) * DcblTextBytes > rest.size())
            __builtin_trap();
        for (const auto& t : d.texts)
            tuningFuzzText(t, DcblTextBytes);
        break;
    }
    case 1:
        tuningFuzzRange(rest);
        break;
    default:
        tuningFuzzFieldTexts(rest, 7);
        break;
    }
    return 0;
}
