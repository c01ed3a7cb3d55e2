/*
 * Converts the scope window's settings to a fixed-size byte image and back, and moves that image
 * to and from disk. Reading fills a fresh ScopeSettingsFile field by field under checks, gathers
 * the names of rejected fields in its invalidFields, and hands the result to the caller only at
 * the end. The channel count has to be read before the layout mode, which is limited by it.
 * Loading adds the size checks and the reports; a bad field is reported but does not fail the
 * load. Reader and writer share one set of offsets, so a change there changes the format for both.
 */
#include "scope/core/scope_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/saved_geometry.h"
#include "scope/core/scope_view.h"
#include "toolkit/settings.h"

namespace {

// Byte offsets in the image. Channel 0 has a shorter text because the count sits inside its block:
// text 0..95, count 96..99, general flag 100..103, so channel 1 starts at 104. Channel 7 ends at 7
// * 104 + 104 = 832, where the time span begins. Bytes 860..1143, between the rectangle and the
// tool states, are written as zero and not read.
constexpr size_t scopeSettingsCountAt = 96;
constexpr size_t scopeSettingsChannelStride = 104;
constexpr size_t scopeSettingsTimeAt = 832;
constexpr size_t scopeSettingsLayoutAt = 840;
constexpr size_t scopeSettingsRectAt = 844;
constexpr size_t scopeSettingsToolsAt = 1144;
constexpr size_t scopeSettingsMaxAt = 1188;
constexpr size_t scopeSettingsMinAt = 1252;
constexpr size_t scopeSettingsFixedAt = 1316;

// Where channel k's text starts and how many bytes its field holds.
size_t scopeSettingsTextAt(int k) {
    return k == 0 ? 0 : scopeSettingsChannelStride * static_cast<size_t>(k);
}
size_t scopeSettingsTextBytes(int k) {
    return k == 0 ? 96 : 100;
}
size_t scopeSettingsGeneralAt(int k) {
    return k == 0 ? 100 : scopeSettingsChannelStride * static_cast<size_t>(k) + 100;
}

// memcpy is used because an offset need not be aligned for T. The size comes from T, so the type
// of a ScopeSettingsFile member decides how many bytes it takes in the file. The caller must keep
// at + sizeof v inside the buffer.
template <class T> void scopeSettingsPut(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T> T scopeSettingsGet(std::span<const uint8_t> b, size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Collects the names of the fields that could not be used, each once.
struct ScopeSettingsNotes {
    // Refers to the invalidFields of the settings being read, so those must outlive the notes.
    std::string& list;
    void add(const char* field) {
        // This is a substring test, so no field name may be part of another: a field called "flag"
        // would be left out once "general flag" is listed.
        if (list.find(field) != std::string::npos) return;
        if (!list.empty()) list += ", ";
        list += field;
    }
    // A flag the window writes as 0 or 1; anything else reads as 0.
    uint32_t flag(uint32_t v, const char* field) {
        if (v <= 1) return v;
        add(field);
        return 0;
    }
};

// A channel text as the name field holds it: printable characters ended by
// the terminator inside the field.
bool scopeSettingsText(std::span<const uint8_t> field, std::string& out) {
    // A terminator in the first byte gives an empty text, which is accepted. Bytes behind the
    // terminator are not looked at, and on failure `out` keeps its value.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    if (end == field.end()) return false;
    if (!std::all_of(field.begin(), end, [](uint8_t c) { return c >= 0x20 && c < 0x7f; })) return false;
    out.assign(field.begin(), end);
    return true;
}

void scopeSettingsReadChannels(std::span<const uint8_t> b, ScopeSettingsFile& s, ScopeSettingsNotes& notes) {
    for (int k = 0; k < ScopeSettingsChannels; ++k) {
        const auto ku = static_cast<size_t>(k);
        if (!scopeSettingsText(b.subspan(scopeSettingsTextAt(k), scopeSettingsTextBytes(k)), s.texts[ku]))
            notes.add("channel name");
        s.general[ku] = notes.flag(scopeSettingsGet<uint32_t>(b, scopeSettingsGeneralAt(k)), "general flag");
    }
    const uint32_t count = scopeSettingsGet<uint32_t>(b, scopeSettingsCountAt);
    if (count < 1 || count > ScopeSettingsChannels) notes.add("channel count");
    // A count of 0 becomes 1, but 9 becomes 2 and not 8. A negative number in the file reads as a
    // huge unsigned one and also gives 2.
    s.channelCount = count < 1 ? 1 : count > ScopeSettingsChannels ? 2 : count;
}

void scopeSettingsReadRect(std::span<const uint8_t> b, ScopeSettingsFile& s) {
    const plat::SavedRect saved =
        plat::clampSavedRect({scopeSettingsGet<int32_t>(b, scopeSettingsRectAt),
                              scopeSettingsGet<int32_t>(b, scopeSettingsRectAt + 4),
                              scopeSettingsGet<int32_t>(b, scopeSettingsRectAt + 8),
                              scopeSettingsGet<int32_t>(b, scopeSettingsRectAt + 12)});
    auto& r = s.floatRect;
    // The corner is limited before the size is checked, because moving it can make the rectangle
    // too narrow: left -200 and right 300 become 0 and 300, and the width rule then moves right to
    // 460.
    r = {std::max(saved.left, 0), std::max(saved.top, 0), saved.right, saved.bottom};
    if (r[2] - r[0] < ScopeMinFloatWidth) r[2] = r[0] + ScopeMinFloatWidth;
    if (r[3] - r[1] < ScopeMinFloatHeight) r[3] = r[1] + ScopeMinFloatHeight;
}

// A pane's fixed range is used as given only when it is finite and not
// empty: the panes divide by its height.
void scopeSettingsReadRanges(std::span<const uint8_t> b, ScopeSettingsFile& s, ScopeSettingsNotes& notes) {
    const ScopeSettingsFile preset;
    for (size_t i = 0; i < ScopeSettingsChannels; ++i) {
        const double top = scopeSettingsGet<double>(b, scopeSettingsMaxAt + 8 * i);
        const double bottom = scopeSettingsGet<double>(b, scopeSettingsMinAt + 8 * i);
        // The difference is tested as well because two finite limits can still overflow: 1.7e308
        // and -1.7e308 are finite, their distance is not. A failed pair is replaced as a whole, so
        // a good maximum never meets a default minimum.
        if (std::isfinite(top) && std::isfinite(bottom) && top > bottom && std::isfinite(top - bottom)) {
            s.maxima[i] = top;
            s.minima[i] = bottom;
        } else {
            s.maxima[i] = preset.maxima[i];
            s.minima[i] = preset.minima[i];
            notes.add("pane range");
        }
        s.fixed[i] =
            notes.flag(scopeSettingsGet<uint32_t>(b, scopeSettingsFixedAt + 4 * i), "fixed range flag");
    }
}

} // namespace

std::vector<uint8_t> writeScopeSettings(const ScopeSettingsFile& s) {
    std::vector<uint8_t> b(ScopeSettingsBytes, 0);
    for (int k = 0; k < ScopeSettingsChannels; ++k) {
        const std::string& t = s.texts[static_cast<size_t>(k)];
        // One byte stays free for the terminator, which the zero-filled buffer already supplies;
        // without it the reader would reject the text.
        const size_t n = std::min(t.size(), scopeSettingsTextBytes(k) - 1);
        std::memcpy(b.data() + scopeSettingsTextAt(k), t.data(), n);
        scopeSettingsPut(b, scopeSettingsGeneralAt(k), s.general[static_cast<size_t>(k)]);
    }
    scopeSettingsPut(b, scopeSettingsCountAt, s.channelCount);
    scopeSettingsPut(b, scopeSettingsTimeAt, s.timeSpan);
    scopeSettingsPut(b, scopeSettingsLayoutAt, s.layoutMode);
    for (size_t i = 0; i < 4; ++i)
        scopeSettingsPut(b, scopeSettingsRectAt + 4 * i, s.floatRect[i]);
    for (size_t i = 0; i < ScopeSettingsTools; ++i)
        scopeSettingsPut(b, scopeSettingsToolsAt + 4 * i, s.tools[i]);
    for (size_t i = 0; i < ScopeSettingsChannels; ++i) {
        scopeSettingsPut(b, scopeSettingsMaxAt + 8 * i, s.maxima[i]);
        scopeSettingsPut(b, scopeSettingsMinAt + 8 * i, s.minima[i]);
        scopeSettingsPut(b, scopeSettingsFixedAt + 4 * i, s.fixed[i]);
    }
    return b;
}

bool readScopeSettings(std::span<const uint8_t> b, ScopeSettingsFile& out) {
    if (b.size() != ScopeSettingsBytes) return false;
    // Work goes into a local object so that the caller's settings never hold a half-read state.
    ScopeSettingsFile s;
    ScopeSettingsNotes notes{s.invalidFields};
    scopeSettingsReadChannels(b, s, notes);
    const double span = scopeSettingsGet<double>(b, scopeSettingsTimeAt);
    if (std::isfinite(span) && span >= ScopeTimeSpanFloor && span <= ScopeTimeSpanCeiling)
        s.timeSpan = span;
    else
        notes.add("time span");
    // The window writes -1 (every channel in one pane) but loads 0..count.
    const auto layout = scopeSettingsGet<int32_t>(b, scopeSettingsLayoutAt);
    if (layout < -1 || layout > static_cast<int32_t>(s.channelCount)) notes.add("layout mode");
    // A stored -1 becomes 0 without a note. With four channels, 6 becomes 4 and is noted above.
    s.layoutMode = std::clamp(layout, 0, static_cast<int32_t>(s.channelCount));
    scopeSettingsReadRect(b, s);
    for (size_t i = 0; i < ScopeSettingsTools; ++i)
        s.tools[i] = notes.flag(scopeSettingsGet<uint32_t>(b, scopeSettingsToolsAt + 4 * i), "tool state");
    // Cleared only after the flags were checked, so a bad value in one of these two states is
    // still named.
    s.tools[ScopeToolRecord] = 0;
    s.tools[ScopeToolExport] = 0;
    scopeSettingsReadRanges(b, s, notes);
    out = s;
    return true;
}

bool loadScopeSettingsFile(const std::string& path, ScopeSettingsFile& out) {
    std::string bytes;
    // A read failure other than a file that is too large returns false without a report from here.
    if (!plat::readWholeFile(path, bytes, ScopeSettingsBytes)) {
        // Larger than the format: not ours, or damaged.
        if (plat::lastError() == plat::ErrFileTooLarge) reportDamagedSettingsFile(path);
        return false;
    }
    if (bytes.size() < ScopeSettingsBytes) {
        reportShortSettingsFile(path, static_cast<long long>(bytes.size()),
                                static_cast<long long>(ScopeSettingsBytes));
        return false;
    }
    if (!readScopeSettings({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out)) return false;
    // The settings are already in `out` and usable at this point, so the result stays true.
    if (!out.invalidFields.empty()) reportBadSettingsField(path, out.invalidFields);
    return true;
}

bool saveScopeSettingsFile(const std::string& path, const ScopeSettingsFile& s) {
    const auto bytes = writeScopeSettings(s);
    // The string is built from a byte range, which keeps the many zero bytes; building it from a C
    // string would stop at the first one.
    return plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end()), plat::AtLink::ReplaceTarget);
}
