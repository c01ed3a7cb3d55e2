// The RAM/flash parameter compare: the two blocks a slave gives back,
// compared row by row, and the rows, counters and buttons shown for them.
// The input: a flags byte (bit 0 hex, bits 1-3 the row count less one), four
// bytes per row as the database would describe it (type, element width in
// bytes, a signed word offset), then the RAM block and the flash block, the
// rest of the input split in two halves of 16-bit words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "firmware/core/param_compare.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr size_t FuzzCompareRowBytes = 4;

std::vector<uint16_t> fuzzCompareWords(const uint8_t* data, size_t bytes) {
    std::vector<uint16_t> words(bytes / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return words;
}

void fuzzCompareRow(BseEntry& e, std::span<const uint16_t> ram, std::span<const uint16_t> flash, bool hex) {
    compareFlashEntry(e, ram, flash, hex, true);
    const size_t words = e.width / 2u;
    const bool fits = e.wordOffset >= 0 && static_cast<size_t>(e.wordOffset) + words <= ram.size() &&
                      static_cast<size_t>(e.wordOffset) + words <= flash.size();
    if (e.ramText.size() > BseRamTextKeep || e.refText.size() > BseRefTextKeep) __builtin_trap();
    if (!fits && (e.state != BseEntryState::Differs || !e.ramText.empty() || !e.refText.empty()))
        __builtin_trap();
    if (fits) {
        const auto at = static_cast<size_t>(e.wordOffset);
        const bool same = std::equal(ram.begin() + at, ram.begin() + at + words, flash.begin() + at);
        if (same != (e.state == BseEntryState::Same)) __builtin_trap();
    }
}

void fuzzCompareTable(std::vector<BseEntry>& rows, bool hex) {
    for (size_t i = 0; i < rows.size(); ++i) {
        markDuplicate(rows, i);
        if (i % 2 == 1) toggleUndoState(rows[i]);
        for (bool flashMode : {true, false})
            (void)bseRowText(bseRowCells(rows[i], flashMode, hex));
    }
    const BseCounters counters = countBseEntries(rows);
    if (counters.undone > counters.modified || counters.modified > static_cast<int>(rows.size()))
        __builtin_trap();
    (void)bseButtonStates(BseScanState::Done, counters);
    (void)bseCounterCells(BseScanState::Done, counters, static_cast<int>(rows.size()), 0);
    for (int direction : {1, -1}) {
        const int next = nextSelectableRow(rows, 0, direction);
        if (next < -1 || next >= static_cast<int>(rows.size())) __builtin_trap();
        if (next >= 0 && rows[static_cast<size_t>(next)].state != BseEntryState::Differs &&
            rows[static_cast<size_t>(next)].state != BseEntryState::Undone)
            __builtin_trap();
    }
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_param_compare) {
    if (size == 0) return 0;
    const bool hex = (data[0] & 1) != 0;
    const size_t count = 1 + (data[0] >> 1 & 7);
    if (size < 1 + count * FuzzCompareRowBytes) return 0;
    std::vector<BseEntry> rows(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = data + 1 + i * FuzzCompareRowBytes;
        BseEntry& e = rows[i];
        e.type = d[0];
        e.width = d[1];
        e.wordOffset = static_cast<int16_t>(d[2] | d[3] << 8);
        e.name = " p" + std::to_string(d[0] % 3);
        e.row = static_cast<int>(i);
        e.state = BseEntryState::Differs;
    }
    const size_t blocks = 1 + count * FuzzCompareRowBytes;
    const size_t half = (size - blocks) / 2;
    const std::vector<uint16_t> ram = fuzzCompareWords(data + blocks, half);
    const std::vector<uint16_t> flash = fuzzCompareWords(data + blocks + half, size - blocks - half);
    for (BseEntry& e : rows)
        fuzzCompareRow(e, ram, flash, hex);
    fuzzCompareTable(rows, hex);
    return 0;
}
