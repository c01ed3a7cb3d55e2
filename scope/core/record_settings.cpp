/*
 * Turns a window's settings and the tab layout into fixed-size byte records and back. Encoding
 * writes numbers low byte first and texts into zero-filled fields, while the placement bytes pass
 * through unchecked in both directions. Decoding first copies the input over a full-size record,
 * so a short input still yields every field. It then replaces unusable values and gathers their
 * field names in one list, so a damaged record gives a usable result instead of an error. The
 * offsets are written out separately in each encoder and its decoder, so both must change
 * together.
 */
#include "scope/core/record_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/le_bytes.h"

namespace {

// The shifts fix the byte order whatever the processor: 300 (0x12C) is stored as 2C 01 00 00.
void recSetPut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// At most width - 1 characters are copied, so a zero always ends the text inside its field, as
// recSetText requires. The width must be at least 1, or the subtraction wraps.
void recSetPutText(uint8_t* field, size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Collects the names of the fields that could not be used, each once.
void recSetNote(std::string* list, const char* field) {
    // The search matches parts of names too: a field name contained in one already listed would be
    // left out, so new names must not overlap.
    if (list == nullptr || list->find(field) != std::string::npos) return;
    if (!list->empty()) *list += ", ";
    *list += field;
}

// A text as the window writes it: printable characters ended inside the
// field. Anything else is empty (its default) and noted.
std::string recSetText(const uint8_t* field, size_t width, std::string* invalid, const char* name) {
    // A field filled to its last byte without a zero is refused whole, not cut. A zero in the
    // first byte is a valid empty text and is not noted.
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, width));
    if (end == nullptr || !std::all_of(field, end, [](uint8_t c) { return c >= 0x20 && c < 0x7f; })) {
        recSetNote(invalid, name);
        return {};
    }
    return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
}

// Only 1 means set; a 2, for example, reads as false and is noted.
bool recSetFlag(uint8_t v, std::string* invalid, const char* name) {
    if (v > 1) recSetNote(invalid, name);
    return v == 1;
}

} // namespace

void encodeRecWinSettings(const RecWinSettings& s, uint8_t* out) {
    std::memset(out, 0, RecWinSettingsBytes);
    recSetPut32(out, static_cast<uint32_t>(s.samples));
    recSetPut32(out + 4, static_cast<uint32_t>(s.rate));
    out[8] = s.circular ? 1 : 0;
    out[9] = s.stopEvent ? 1 : 0;
    out[10] = s.startEvent ? 1 : 0;
    recSetPutText(out + 11, RecConditionField, s.stopLine);
    recSetPutText(out + 111, RecConditionField, s.startLine);
}

RecWinSettings decodeRecWinSettings(const uint8_t* in, std::string* invalid) {
    RecWinSettings s;
    const auto samples = static_cast<int32_t>(loadU32(in));
    const auto rate = static_cast<int32_t>(loadU32(in + 4));
    // The raw values are checked before they are raised to their minimum, since afterwards nothing
    // would show that they were out of range. Read as signed, FF FF FF FF is -1 and is noted too.
    if (samples < static_cast<int32_t>(RecMinSamples)) recSetNote(invalid, "samples");
    if (rate < 1) recSetNote(invalid, "rate divider");
    s.samples = std::max(samples, static_cast<int32_t>(RecMinSamples));
    s.rate = std::max(rate, int32_t{1});
    s.circular = recSetFlag(in[8], invalid, "circular flag");
    s.stopEvent = recSetFlag(in[9], invalid, "stop event flag");
    s.startEvent = recSetFlag(in[10], invalid, "start event flag");
    s.stopLine = recSetText(in + 11, RecConditionField, invalid, "stop condition");
    s.startLine = recSetText(in + 111, RecConditionField, invalid, "start condition");
    return s;
}

std::array<uint8_t, RecWinFileBytes> encodeRecWinFile(const RecWinFile& f) {
    std::array<uint8_t, RecWinFileBytes> out{};
    std::memcpy(out.data(), f.placement.data(), RecPlacementBytes);
    encodeRecWinSettings(f.settings, out.data() + RecPlacementBytes);
    uint8_t* names = out.data() + RecPlacementBytes + RecWinSettingsBytes;
    for (size_t i = 0; i < f.names.size(); ++i)
        recSetPutText(names + i * RecVarNameField, RecVarNameField, f.names[i]);
    recSetPut32(out.data() + RecWinFileBytes - 4, static_cast<uint32_t>(f.slave));
    return out;
}

RecWinFile decodeRecWinFile(std::span<const uint8_t> bytes) {
    // A short file is read as far as it goes over a zeroed record whose
    // settings part holds the defaults.
    std::array<uint8_t, RecWinFileBytes> full{};
    // The defaults must go in before the file's bytes: all-zero settings would decode as invalid
    // samples and rate.
    encodeRecWinSettings(RecWinSettings{}, full.data() + RecPlacementBytes);
    std::memcpy(full.data(), bytes.data(), std::min(bytes.size(), full.size()));
    RecWinFile f;
    std::memcpy(f.placement.data(), full.data(), RecPlacementBytes);
    f.settings = decodeRecWinSettings(full.data() + RecPlacementBytes, &f.invalidFields);
    const uint8_t* names = full.data() + RecPlacementBytes + RecWinSettingsBytes;
    for (size_t i = 0; i < f.names.size(); ++i)
        f.names[i] =
            recSetText(names + i * RecVarNameField, RecVarNameField, &f.invalidFields, "variable name");
    const auto slave = static_cast<int32_t>(loadU32(full.data() + RecWinFileBytes - 4));
    // A slave outside 0 to 31 becomes 0, and the difference from the stored number is what gets it
    // noted.
    f.slave = slave >= 0 && slave <= 31 ? slave : 0;
    if (f.slave != slave) recSetNote(&f.invalidFields, "slave");
    return f;
}

std::array<uint8_t, RecTabFileBytes> encodeRecTabFile(const RecTabFile& f) {
    std::array<uint8_t, RecTabFileBytes> out{};
    std::memcpy(out.data(), f.placement.data(), RecPlacementBytes);
    recSetPut32(out.data() + 44, static_cast<uint32_t>(f.tabs));
    recSetPut32(out.data() + 48, static_cast<uint32_t>(f.current));
    for (size_t i = 0; i < 8; ++i)
        recSetPut32(out.data() + 52 + 4 * i, static_cast<uint32_t>(f.sessions[i]));
    return out;
}

RecTabFile decodeRecTabFile(std::span<const uint8_t> bytes) {
    std::array<uint8_t, RecTabFileBytes> full{};
    std::memcpy(full.data(), bytes.data(), std::min(bytes.size(), full.size()));
    RecTabFile f;
    std::memcpy(f.placement.data(), full.data(), RecPlacementBytes);
    const auto tabs = static_cast<int32_t>(loadU32(full.data() + 44));
    const auto current = static_cast<int32_t>(loadU32(full.data() + 48));
    if (tabs < 0 || tabs > 8) recSetNote(&f.invalidFields, "tab count");
    // Valid sessions move up to close gaps: with 3 tabs holding 2, 9, 5 and current tab 2,
    // sessions 2 and 5 remain, tabs becomes 2 and the current tab 1.
    int32_t kept = 0;
    for (int32_t i = 0; i < std::clamp(tabs, 0, 8); ++i) {
        const auto s = static_cast<int32_t>(loadU32(full.data() + 52 + 4 * static_cast<size_t>(i)));
        if (s >= 0 && s <= 7)
            f.sessions[static_cast<size_t>(kept++)] = s;
        else
            recSetNote(&f.invalidFields, "session");
    }
    f.tabs = kept;
    // The current tab of the tabs as written; with a session dropped it may
    // now lie past the last.
    if (current < 0 || current >= std::max(std::clamp(tabs, 0, 8), 1))
        recSetNote(&f.invalidFields, "current tab");
    // With no tab kept the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    f.current = kept == 0 ? 0 : std::clamp(current, 0, kept - 1);
    return f;
}

std::string recWinSettingsFileName(int session) {
    char name[32];
    // The cast must match the argument type the format expects; a name beyond 31 characters would
    // be cut.
    std::snprintf(name, sizeof name, RecWinSettingsFormat, static_cast<long>(session));
    return name;
}
