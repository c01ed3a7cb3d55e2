// A terminal's state file after its placement: any remainder leaves a history
// of 50 lines of at most 119 characters without a terminator inside, and a
// history read from a file encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/term_core.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_term_state) {
    TermHistory h;
    h.decode(std::span(data, size));
    for (int k = 0; k < TermHistoryLines; ++k) {
        const std::string& line = h.entry(k);
        if (line.size() > static_cast<size_t>(TermHistoryLineSize - 1)) __builtin_trap();
        if (line.find('\0') != std::string::npos) __builtin_trap();
    }
    TermHistory back;
    if (!back.decode(h.encode())) __builtin_trap();
    for (int k = 0; k < TermHistoryLines; ++k)
        if (back.entry(k) != h.entry(k)) __builtin_trap();
    return 0;
}
