/*
 * Turns the text of an image into 16-bit flash cells of a slave. putKslImage settles the region's
 * bounds from the core type's row and the slave's variables, then reads the words and the
 * attributes. It touches the cells only after the last check has passed, so a refused image leaves
 * them as they were. Region addresses count address units while cells count 16-bit words, so each
 * address is multiplied by the units factor before it is used as a cell.
 */
#include "tools/simctl/ksl_image_option.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "comm/xnr_files.h"

namespace sim {

namespace {

constexpr uint32_t kslImageRegionMaxUnits = 0x37F00; // the largest KSL region an end variable may give
constexpr size_t kslImageAttributeWords = 20;

// 16-bit words per address unit: cores 19 and 20 count 32-bit units.
uint32_t kslImageUnits(int coreType) {
    // With a factor of 2, address 0x1000 is cell 0x2000.
    return coreType == 19 || coreType == 20 ? 2 : 1;
}

bool kslImageWord(std::string_view line, uint16_t& out) {
    // Lines are split at the newline alone, so a file with CR LF ends leaves a CR here.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    // Four digits at most keep v within 0xFFFF, so the cast below loses nothing: "1A2" runs
    // through 1, 26 and 418.
    if (line.empty() || line.size() > 4) return false;
    uint32_t v = 0;
    for (const char c : line) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    out = static_cast<uint16_t>(v);
    return true;
}

} // namespace

bool parseKslImageOption(const std::string& text, int& slave, std::string& path) {
    // The first colon splits the text, so the path may hold further colons.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    char* end = nullptr;
    const long s = std::strtol(text.c_str(), &end, 10);
    // The number must end exactly at the colon: "3x:a.txt" stops at the x and is refused.
    if (end != text.c_str() + colon || s < 0 || s >= MaxSlaves) return false;
    slave = static_cast<int>(s);
    path = text.substr(colon + 1);
    return true;
}

namespace {

// The image's words, one per line, up to its attribute line (which starts with '/').
bool readImageWords(std::string_view text, std::vector<uint16_t>& words, size_t& at, std::string& error) {
    size_t lineNumber = 0;
    while (at < text.size() && text[at] != '/') {
        size_t e = text.find('\n', at);
        // A last line without a newline puts at one past the text's size, which ends the loop and
        // which the caller takes as no attribute line.
        if (e == std::string_view::npos) e = text.size();
        ++lineNumber;
        uint16_t w = 0;
        if (!kslImageWord(text.substr(at, e - at), w)) {
            error = "line " + std::to_string(lineNumber) + " is no 16-bit word";
            return false;
        }
        words.push_back(w);
        at = e + 1;
    }
    return true;
}

// Erased flash reads 0xFFFF: such a word is no cell of its own.
void putCells(std::map<uint32_t, uint16_t>& cells, uint32_t first, std::span<const uint16_t> words) {
    for (size_t k = 0; k < words.size(); ++k) {
        const uint32_t cell = first + static_cast<uint32_t>(k);
        // Erasing, rather than skipping, also removes a value that an earlier image left in this
        // cell.
        if (words[k] == 0xFFFF)
            cells.erase(cell);
        else
            cells[cell] = words[k];
    }
}

} // namespace

bool putKslImage(const SlaveSpec& spec, std::string_view text, std::map<uint32_t, uint16_t>& cells,
                 std::string& error) {
    const LoadKindRow* row = loadKindRow(spec.coreType, LoadKindKsl);
    if (row == nullptr || row->start == 0) {
        error = "core type " + std::to_string(spec.coreType) + " has no KSL region";
        return false;
    }
    // Only a slave with a boot firmware (its page clear) has a flash here.
    if (std::none_of(spec.variables.begin(), spec.variables.end(),
                     [](const SimVariable& v) { return v.name == "comclrpage"; })) {
        error = "slave " + std::to_string(spec.number) + " has no flash (no \"comclrpage\")";
        return false;
    }
    // A slave whose database names the region's end has it there, as the
    // loaders find it.
    uint32_t endAddress = row->end;
    // The clamp keeps the end from falling below the start, where the unsigned size further down
    // would wrap around; such an end gives an empty region instead.
    for (const SimVariable& v : spec.variables)
        if (v.name == SystemVarNames[SysKslAddrEnd])
            endAddress = std::min(row->start + kslImageRegionMaxUnits, std::max(row->start, v.address));
    const uint32_t units = kslImageUnits(spec.coreType);
    std::vector<uint16_t> words;
    size_t at = 0;
    if (!readImageWords(text, words, at, error)) return false;
    FirmwareAttributes attributes;
    // Only the tail of the text, 100 characters at most, goes to the attribute parser; the min
    // keeps a shorter text from wrapping the offset.
    if (at >= text.size() ||
        parseFirmwareAttributes(text.substr(text.size() - std::min<size_t>(text.size(), 100)), attributes) !=
            0) {
        error = "no attribute line";
        return false;
    }
    // The words may fill the region up to endAddress, where the attribute block starts, so the two
    // never overlap. A region of 0x100 units at factor 2 takes 512 words.
    if (words.size() > static_cast<size_t>(endAddress - row->start) * units) {
        error = "the image does not fit the KSL region";
        return false;
    }
    putCells(cells, row->start * units, words);
    uint16_t block[kslImageAttributeWords];
    packFirmwareAttributes(block, attributes);
    putCells(cells, endAddress * units, block);
    return true;
}

} // namespace sim
