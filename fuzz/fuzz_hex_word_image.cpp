// A load image as read from a file the user picked: any text must parse
// without reading past it, the sum and size must be those of the words kept,
// and a section table must never claim more words than there are.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/core/hex_word_image.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_hex_word_image) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HexWordImage image;
    const int rc = parseHexWordImage(text, true, 4096, image);
    if (rc >= 0 || rc == LoadFileVersion) {
        if (image.words.size() > 4096) __builtin_trap();
        uint32_t sum = 0;
        for (uint16_t w : image.words)
            sum += w;
        if (sum != image.sum) __builtin_trap();
        if (image.sections.size() > ImageMaxSections) __builtin_trap();
        for (const ImageSection& s : image.sections)
            if (s.first + s.words > image.words.size()) __builtin_trap();
    }
    if (rc == 0 && (image.words.size() != image.attributes.size || image.sum != image.attributes.checksum))
        __builtin_trap();
    return 0;
}
