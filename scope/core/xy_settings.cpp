/*
 * Turns the bytes of the two X-Y settings files into structs and back. Both readers walk the bytes
 * with one moving offset and return at the first word that does not fit, so a short file changes
 * only the fields it reaches. The writers append the same fields in the same order and widths, so
 * the layout must be changed on both sides together.
 */
#include "scope/core/xy_settings.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/saved_geometry.h"
#include "scope/core/xy_scope_engine.h"
#include "toolkit/le_bytes.h"

namespace {

// Reads one 32-bit word at `at`; false when the bytes end first.
bool xySettingsWord(std::span<const uint8_t> bytes, size_t& at, int32_t& out) {
    // A failed read leaves `at` and `out` as they were, so a tail of one to three bytes is
    // ignored.
    if (at + 4 > bytes.size()) return false;
    // The low byte comes first: 10 27 00 00 (hex) gives 0x2710 = 10000. Each byte is widened to
    // unsigned before the shift, because a top byte of 0x80 or more would otherwise be shifted
    // into the sign of an int.
    out = static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                               static_cast<uint32_t>(bytes[at + 2]) << 16 |
                               static_cast<uint32_t>(bytes[at + 3]) << 24);
    at += 4;
    return true;
}

void xySettingsPut(std::vector<uint8_t>& out, int32_t v) {
    // Shifting the unsigned copy keeps negative values exact: -1 becomes four FF bytes and reads
    // back as -1.
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Collects the names of the fields that could not be used, each once.
struct XySettingsNotes {
    std::string& list;
    void add(const char* field) {
        // This is a substring search, so several bad texts give one "field text"; a new field name
        // must not be part of another one.
        if (list.find(field) != std::string::npos) return;
        if (!list.empty()) list += ", ";
        list += field;
    }
    // A flag the window writes as 0 or 1; anything else reads as 0.
    int32_t flag(int32_t v, const char* field) {
        if (v == 0 || v == 1) return v;
        add(field);
        return 0;
    }
};

// A field text as typed: printable characters ended inside the field.
bool xySettingsText(std::span<const uint8_t> field, std::string& out) {
    // The zero must lie inside the field. Bytes after it are not checked, and a field starting
    // with zero is a valid empty text.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    if (end == field.end() ||
        !std::all_of(field.begin(), end, [](uint8_t c) { return c >= 0x20 && c < 0x7f; }))
        return false;
    out.assign(field.begin(), end);
    return true;
}

} // namespace

void parseXyScopeSettings(std::span<const uint8_t> bytes, XyScopeSettings& out) {
    size_t at = 0;
    int32_t v = 0;
    XySettingsNotes notes{out.invalidFields};
    if (!xySettingsWord(bytes, at, v)) return;
    out.bigPixels = notes.flag(v, "big pixels flag");
    if (!xySettingsWord(bytes, at, v)) return;
    if (v >= 0 && v < XyTrailEntries)
        out.trailEntry = v;
    else
        notes.add("trail entry");
    if (!xySettingsWord(bytes, at, v)) return;
    out.points = notes.flag(v, "points flag");
    if (!xySettingsWord(bytes, at, v)) return;
    out.slave = v >= 0 && v < XyScopeSlaveCount ? v : (notes.add("slave"), 0);
    // Set before the read, so a file that ends here gives 1 whatever the caller's struct held.
    out.rateDivider = 1;
    if (!xySettingsWord(bytes, at, v)) return;
    out.rateDivider = v >= 1 && v <= XyMaxRateDivider ? v : (notes.add("rate divider"), 1);
    if (at + XyScopeReservedBytes > bytes.size()) return;
    at += XyScopeReservedBytes;
    out.fieldsRead = 0;
    const XyScopeSettings preset;
    // Only whole fields count: 250 bytes left give two texts, and the last 10 bytes are ignored.
    for (int i = 0; i < XyScopeFieldCount && at + XyScopeFieldBytes <= bytes.size(); ++i) {
        const auto k = static_cast<size_t>(i);
        if (!xySettingsText(bytes.subspan(at, XyScopeFieldBytes), out.fields[k])) {
            // A bad text still counts in fieldsRead and the offset still moves on, so the later
            // fields stay aligned.
            out.fields[k] = preset.fields[k];
            notes.add("field text");
        }
        at += XyScopeFieldBytes;
        ++out.fieldsRead;
    }
}

std::vector<uint8_t> xyScopeSettingsBytes(const XyScopeSettings& s) {
    std::vector<uint8_t> out;
    xySettingsPut(out, s.bigPixels);
    xySettingsPut(out, s.trailEntry);
    xySettingsPut(out, s.points);
    xySettingsPut(out, s.slave);
    xySettingsPut(out, s.rateDivider);
    out.insert(out.end(), XyScopeReservedBytes, 0);
    for (const std::string& f : s.fields) {
        // At most 119 characters are kept, so at least one zero follows, which the reader needs to
        // accept the text.
        const size_t n = std::min<size_t>(f.size(), XyScopeFieldBytes - 1);
        out.insert(out.end(), f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
        out.insert(out.end(), XyScopeFieldBytes - n, 0);
    }
    return out;
}

void parseXyPlainSettings(std::span<const uint8_t> bytes, XyPlainSettings& out) {
    size_t at = 0;
    std::array<int32_t, 4> r{};
    // Read into a local array, so a file cut inside the rectangle leaves floatRect whole.
    for (int32_t& v : r)
        if (!xySettingsWord(bytes, at, v)) return;
    // A rectangle no window could take keeps the default one.
    const plat::SavedRect c = plat::clampSavedRect({r[0], r[1], r[2], r[3]});
    const int32_t w = c.right - c.left, h = c.bottom - c.top;
    if (w > 0 && h > 0 && w <= 30000 && h <= 30000)
        out.floatRect = {c.left, c.top, c.right, c.bottom};
    else
        out.invalidFields = "floating rectangle";
    int32_t o = 0;
    if (!xySettingsWord(bytes, at, o)) return;
    if (o >= 0 && o <= 7)
        out.orientation = o;
    else
        out.invalidFields += out.invalidFields.empty() ? "orientation" : ", orientation";
}

std::vector<uint8_t> xyPlainSettingsBytes(const XyPlainSettings& s) {
    std::vector<uint8_t> out;
    for (int32_t v : s.floatRect)
        xySettingsPut(out, v);
    xySettingsPut(out, s.orientation);
    return out;
}
