// Formats arbitrary message texts with arbitrary controller words, and reads
// the same bytes as number texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "toolkit/text_functions.h"

KESTRA_FUZZ_TARGET(fuzz_msg_format) {
    if (size == 0) return 0;
    // First byte: the number of argument words (0-15) that follow it.
    size_t count = std::min<size_t>(data[0] & 0x0F, (size - 1) / 4);
    std::vector<uint32_t> words(count);
    if (count > 0) std::memcpy(words.data(), data + 1, count * 4);
    std::string_view format(reinterpret_cast<const char*>(data) + 1 + count * 4, size - 1 - count * 4);

    std::string out;
    formatMsgArgs(format, out, words);

    std::string text(format);
    (void)parseNumber(text);
    (void)parseInt64(text, true);
    (void)parseInt64(text, false);
    trimExponent(text);
    insertThousandsSeparators(text);
    std::vector<std::string> parts;
    splitWords(parts, format, 40, 220);
    splitNames(parts, format, 20, 40);
    return 0;
}
