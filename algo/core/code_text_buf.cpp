/*
 * Keeps generated text in one heap block with an explicit length and a NUL right behind it. Loads,
 * appends and copies write into the block and put the NUL back, while comparing, searching and
 * saving go through view(), which is bounded by the length, so NUL bytes inside the text do not
 * cut it. A refused append changes nothing but the overflow mark, which lasts until clear(),
 * init() or a copy into the buffer.
 */
#include "algo/core/code_text_buf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

std::string codeText(const char* format, ...) {
    // Spans both formatting passes, which must write numbers alike for the measured size to hold.
    const CNumericScope cNumbers;
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a NUL, so one byte more is reserved and then cut off: "abc" gives
        // n = 3, a buffer of 4 and a result of 3.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

void CodeTextBuf::init() {
    text = std::make_unique<char[]>(static_cast<size_t>(CodeTextCapacity) + 1);
    length = 0;
    overflow = false;
}

void CodeTextBuf::release() {
    text.reset();
    length = 0;
}

void CodeTextBuf::clear() {
    length = 0;
    overflow = false;
    if (text) text[0] = 0;
}

int CodeTextBuf::loadFile(const std::string& path) {
    // The old text goes first, so each failure return leaves a length of 0.
    clear();
    if (!text) return -1;
    plat::RawFile f = plat::RawFile::openRead(path);
    if (!f.valid()) return -1;
    const long long size = f.size();
    if (size < 0) return -2;
    if (size >= CodeTextCapacity) return -3;
    if (f.read(text.get(), static_cast<size_t>(size)) != size) return -2;
    length = static_cast<int32_t>(size);
    text[static_cast<size_t>(length)] = 0;
    return 0;
}

int CodeTextBuf::saveFile(const std::string& path) const {
    return plat::writeFileAtomic(path, str()) ? 0 : -1;
}

int CodeTextBuf::appendLine(std::string_view piece) {
    if (piece.empty()) return 0;
    // The limit leaves room for the extra CR and the NUL. At length 79990 a piece of 8 fits,
    // growing to 79999 if it ends in a line feed; a piece of 9 is refused.
    if (!text || static_cast<int64_t>(length) + static_cast<int64_t>(piece.size()) >= CodeTextCapacity - 1) {
        overflow = true;
        return -1;
    }
    char* at = text.get() + length;
    std::memcpy(at, piece.data(), piece.size());
    length += static_cast<int32_t>(piece.size());
    if (piece.back() == '\n') {
        text[static_cast<size_t>(length - 1)] = '\r';
        text[static_cast<size_t>(length)] = '\n';
        ++length;
    }
    text[static_cast<size_t>(length)] = 0;
    return 0;
}

int CodeTextBuf::appendTo(CodeTextBuf& destination) const {
    if (!destination.text || static_cast<int64_t>(destination.length) + length >= CodeTextCapacity) {
        destination.overflow = true;
        return -1;
    }
    std::memcpy(destination.text.get() + destination.length, view().data(), static_cast<size_t>(length));
    destination.length += length;
    destination.text[static_cast<size_t>(destination.length)] = 0;
    // The mark travels with the text, so joining a cut text into a whole one still shows up.
    if (overflow) destination.overflow = true;
    return 0;
}

void CodeTextBuf::copyTo(CodeTextBuf& destination) const {
    if (!destination.text) destination.init();
    std::memcpy(destination.text.get(), view().data(), static_cast<size_t>(length));
    destination.length = length;
    destination.text[static_cast<size_t>(length)] = 0;
    destination.overflow = overflow;
}

int CodeTextBuf::compareFrom(const CodeTextBuf& other, const char* marker) const {
    std::string_view a = view(), b = other.view();
    if (marker != nullptr) {
        const size_t pa = a.find(marker), pb = b.find(marker);
        if (pa == std::string_view::npos || pb == std::string_view::npos) return -1;
        a.remove_prefix(pa);
        b.remove_prefix(pb);
    }
    // A size difference gives -1 whichever side is longer, so the sign is no ordering.
    if (a.size() != b.size()) return -1;
    const int c = std::memcmp(a.data(), b.data(), a.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// For key "ver" the text "ver, 12" yields 12, as strtol skips the blank. Returns 0 and leaves
// value untouched when the key, the comma or the digits are absent.
int CodeTextBuf::findKeyValue(std::string_view key, long& value) const {
    const std::string_view t = view();
    if (key.empty()) return 0;
    const size_t k = t.find(key);
    if (k == std::string_view::npos) return 0;
    const size_t comma = t.find(',', k + key.size());
    if (comma == std::string_view::npos) return 0;
    // The text is NUL-terminated behind its length, but may hold NUL bytes of
    // its own: read from a bounded copy.
    const std::string rest(t.substr(comma + 1, 40));
    char* end = nullptr;
    const char* begin = rest.c_str();
    const long v = std::strtol(begin, &end, 10);
    if (end == begin) return 0;
    value = v;
    return 1;
}

void CodeTextBuf::dropUnusedIndexLoads() {
    dropUnusedRegisterLoads("i0");
    dropUnusedRegisterLoads("i2");
}

// A load is dropped when neither a use nor a jump follows before the next load or the end of the
// text. In " i0 = 5;" followed by " i0 = 6;" the first becomes "//i0= 5;". A jump keeps the load,
// since a use may be reached through it.
void CodeTextBuf::dropUnusedRegisterLoads(std::string_view reg) {
    if (reg.size() != 2 || length == 0) return;
    const std::string load = " " + std::string(reg) + " = ";
    const std::string use = ", " + std::string(reg) + ")";
    const std::string_view t = view();
    constexpr size_t None = std::string_view::npos;
    size_t p = t.find(load);
    bool useGone = false, jumpGone = false;
    while (p != None) {
        const size_t n = p + 2 < t.size() ? t.find(load, p + 2) : None;
        // A search that found nothing from here finds nothing from a later position either, so the
        // scan to the end is not repeated.
        const size_t u = useGone ? None : t.find(use, p);
        const size_t j = jumpGone ? None : t.find("jump", p);
        useGone = u == None;
        jumpGone = j == None;
        const bool unusedBeforeNext = u == None || (n != None && n < u);
        const bool noJumpBeforeNext = j == None || (n != None && n < j);
        if (unusedBeforeNext && noJumpBeforeNext) {
            // Four characters are overwritten in place, so the length, the view and the position n
            // stay valid.
            char* at = text.get() + p;
            at[0] = '/';
            at[1] = '/';
            at[2] = reg[0];
            at[3] = reg[1];
        }
        p = n;
    }
}
