/*
 * Converts the function buttons between records in memory and a fixed-size file image, and derives
 * the short name of an axis function. Loading lays the file's bytes over the defaults and gathers
 * faults on the way, reporting them after decoding. Saving encodes all buttons into a complete
 * image, whatever the file held before.
 */
#include "mainwin/function_bar_file.h"

#include <cstring>

#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {

// A name fills at most the field less its terminator; a field without one,
// or with a control character, is noted (the latter holds no name anyone
// typed and is read as empty).
std::string functionBarText(const uint8_t* p, bool& bad) {
    return settingsFieldTextCut(std::span(p, FunctionNameBytes), bad);
}

// Writes neither padding nor a terminator, so the field must already be zeroed, as
// encodeFunctionButtons does. Text beyond 39 bytes is dropped.
void functionBarPutText(uint8_t* p, const std::string& text) {
    std::memcpy(p, text.data(), std::min(text.size(), FunctionNameBytes - 1));
}

} // namespace

FunctionButtonRecords defaultFunctionButtons() {
    FunctionButtonRecords buttons;
    // The integer division is 0 for buttons 0 to 14, which become axis functions; 15 to 74 become
    // general ones.
    for (int k = 0; k < FunctionButtonCount; ++k)
        buttons[static_cast<size_t>(k)].kind = k / FunctionButtonRows == 0 ? FunctionAxis : FunctionGeneral;
    return buttons;
}

FunctionButtonRecords decodeFunctionButtons(std::span<const uint8_t> bytes, SettingsFaults* faults) {
    FunctionButtonRecords buttons = defaultFunctionButtons();
    // Collected over all buttons, so each sort of fault is noted once however many records have
    // it.
    bool badKind = false, badFunction = false, badShown = false;
    for (size_t k = 0; k < buttons.size(); ++k) {
        const size_t at = FunctionBarHeaderBytes + k * FunctionButtonRecordBytes;
        // An image of 250 bytes yields button 0 (bytes 100 to 183); button 1 would need 268, so
        // reading ends there.
        if (bytes.size() < at + FunctionButtonRecordBytes) break;
        const uint8_t* p = bytes.data() + at;
        // Put together from single bytes, low byte first, so the result does not depend on the
        // machine's byte order.
        const uint32_t kind =
            uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
        if (kind <= 1)
            buttons[k].kind = kind == 1 ? FunctionAxis : FunctionGeneral;
        else
            badKind = true; // the button keeps its column's kind
        buttons[k].function = functionBarText(p + 4, badFunction);
        buttons[k].shown = functionBarText(p + 4 + FunctionNameBytes, badShown);
    }
    if (badKind) noteSettingsFault(faults, "button kind");
    if (badFunction) noteSettingsFault(faults, "function name");
    if (badShown) noteSettingsFault(faults, "button name");
    return buttons;
}

std::vector<uint8_t> encodeFunctionButtons(const FunctionButtonRecords& buttons) {
    // The zero fill supplies the header, the name terminators and the padding.
    std::vector<uint8_t> bytes(FunctionBarFileBytes, 0);
    for (size_t k = 0; k < buttons.size(); ++k) {
        uint8_t* p = bytes.data() + FunctionBarHeaderBytes + k * FunctionButtonRecordBytes;
        const auto kind = static_cast<uint32_t>(buttons[k].kind);
        for (int b = 0; b < 4; ++b)
            p[b] = static_cast<uint8_t>(kind >> (8 * b));
        functionBarPutText(p + 4, buttons[k].function);
        functionBarPutText(p + 4 + FunctionNameBytes, buttons[k].shown);
    }
    return bytes;
}

FunctionButtonRecords loadFunctionButtons(const std::string& fileName) {
    plat::RawFile f = openSettingsFileForRead(fileName);
    if (!f.valid()) return defaultFunctionButtons();
    std::vector<uint8_t> bytes(FunctionBarFileBytes, 0);
    const long long got = f.read(bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const std::string path = settingsFilePath(fileName);
    // An empty or unreadable file is not reported as short; it decodes to the defaults without
    // faults.
    if (got > 0 && bytes.size() < FunctionBarFileBytes)
        reportShortSettingsFile(path, got, static_cast<long long>(FunctionBarFileBytes));
    SettingsFaults faults;
    const FunctionButtonRecords buttons = decodeFunctionButtons(bytes, &faults);
    reportSettingsFaults(path, faults);
    return buttons;
}

bool saveFunctionButtons(const FunctionButtonRecords& buttons, const std::string& fileName) {
    plat::RawFile f = openSettingsFileForWrite(fileName);
    if (!f.valid()) return false;
    const std::vector<uint8_t> bytes = encodeFunctionButtons(buttons);
    // A failed write skips the explicit close, and either failure gives false.
    return f.write(bytes.data(), bytes.size()) && f.close();
}

// The first match wins, not the longest: with "ax" before "axis", "axisMove" becomes "isMove".
// Empty prefixes are skipped because they would match every name and end the search.
std::string functionShownName(const std::string& name, const std::vector<std::string>& axisPrefixes) {
    for (const std::string& prefix : axisPrefixes)
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
    return name;
}
