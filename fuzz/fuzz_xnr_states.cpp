// State file of an XNR database, for a slave of 0-3 status words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "comm/xnr_files.h"
#include "fuzz/fuzz_target.h"

// Parses the text for a chosen number of status bits, then traps unless the table has its full
// size and its strings fit.
KESTRA_FUZZ_TARGET(fuzz_xnr_states) {
    if (size < 1) return 0;
    // A first byte of 6 gives 2 words, so 32 bits.
    const int bits = 16 * (data[0] & 3);
    std::vector<XnrState> states;
    std::vector<StateBit> stateBits;
    int count = 0, line = 0;
    parseStateFile(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), bits, states,
                   stateBits, count, line);
    // The table size depends on bits alone, so even empty text must yield bits + XnrExtraStateBits
    // entries.
    if (count > bits || states.size() != static_cast<size_t>(bits + XnrExtraStateBits)) __builtin_trap();
    for (const auto& s : states)
        if (std::strlen(s.name) > XnrStateNameKeep || std::strlen(s.description) >= sizeof s.description)
            __builtin_trap();
    return 0;
}
