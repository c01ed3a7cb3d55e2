/*
 * Formats element values, packs text lines into 32-bit words and back, and finds the word to
 * complete in a typed line; no state is kept between calls. For an answer, promptAnswerSizeFits
 * judges the size, promptAnswerWords turns it into a word count and unpackPromptAnswer makes text
 * of the words read. The word range from promptCompletion holds only for the line it was given,
 * and promptReplaceWord puts the chosen name there.
 */
#include "mainwin/command_prompt.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "toolkit/text_functions.h"

namespace {

constexpr size_t promptFilterChars = 120;
constexpr int promptMaxWords = 15;

struct PromptWord {
    int start, end;
};

// Splits at spaces only, so a tab stays inside a word. Ranges are half-open: "get  ab" gives [0,3)
// and [5,7).
std::vector<PromptWord> promptSplitWords(std::string_view line) {
    std::vector<PromptWord> words;
    int i = 0;
    const int n = static_cast<int>(line.size());
    while (i < n && static_cast<int>(words.size()) < promptMaxWords) {
        while (i < n && line[static_cast<size_t>(i)] == ' ')
            ++i;
        if (i >= n) break;
        const int start = i;
        while (i < n && line[static_cast<size_t>(i)] != ' ')
            ++i;
        words.push_back({start, i});
    }
    return words;
}

} // namespace

int promptBlockCount(long requested) {
    return static_cast<int>(std::clamp(requested, 1L, long{PromptMaxBlock}));
}

std::string promptElementLine(long index, int type, uint64_t raw, double real) {
    switch (type) {
    case 1: {
        const auto v = static_cast<uint16_t>(raw);
        return printedC("[%3ld]   0x%04hx = %hd", index, v, static_cast<int16_t>(v));
    }
    case 3: {
        float f = 0;
        const auto bits = static_cast<uint32_t>(raw);
        // Copies the bits instead of converting the number: 0x3F800000 prints as 1.
        std::memcpy(&f, &bits, sizeof f);
        std::string s = printedC("[%3ld]   %g", index, static_cast<double>(f));
        trimExponent(s);
        return s;
    }
    case 8:
        return printedC("[%3ld]   %08x %08x = %" PRId64, index, static_cast<unsigned>(raw >> 32),
                        static_cast<unsigned>(raw & 0xFFFFFFFFu), static_cast<int64_t>(raw));
    case 9:
        return printedC("[%3ld]    %0.14e", index, real);
    default: {
        const auto v = static_cast<uint32_t>(raw);
        return printedC("[%3ld]   0x%08lx = %ld", index, static_cast<unsigned long>(v),
                        static_cast<long>(static_cast<int32_t>(v)));
    }
    }
}

std::vector<uint32_t> packPromptLine(std::string_view text, int32_t& length) {
    std::string line(text.substr(0, PromptSendChars));
    line.push_back('\n');
    length = static_cast<int32_t>(line.size());
    // A line of 4 bytes takes 2 words, so at least one zero byte follows the line feed; the
    // longest line, 198 bytes, takes 50 words.
    std::vector<uint32_t> words(line.size() / 4 + 1, 0);
    // The uint8_t step keeps a negative char from setting the bytes above it. "ab" with its line
    // feed gives 0x000A6261.
    for (size_t i = 0; i < line.size(); ++i)
        words[i / 4] |= uint32_t{static_cast<uint8_t>(line[i])} << (8 * (i % 4));
    return words;
}

bool promptAnswerSizeFits(int32_t size, int32_t elements) {
    // With 50 elements 199 bytes fit and 200 do not, so for a size that fits, promptAnswerWords
    // stays within the buffer. The 64-bit product cannot overflow.
    return size >= 0 && elements > 0 && int64_t{size} < 4 * int64_t{elements};
}

int promptAnswerWords(int32_t size) {
    return size < 0 ? 1 : size / 4 + 1;
}

std::string unpackPromptAnswer(std::span<const uint32_t> words, int32_t size) {
    std::string text;
    const size_t limit = std::min(words.size() * 4, static_cast<size_t>(std::max(size, 0)));
    for (size_t i = 0; i < limit; ++i) {
        const auto c = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

PromptCompletion promptCompletion(std::string_view line, int caret) {
    PromptCompletion out;
    const std::vector<PromptWord> words = promptSplitWords(line);
    int at = -1;
    // A caret at either edge belongs to the word: in "get ab" position 3 is still "get", and 4 to
    // 6 are "ab".
    for (size_t k = 0; k < words.size(); ++k)
        if (caret >= words[k].start && caret <= words[k].end) at = static_cast<int>(k);
    if (at < 0) return out;
    const auto word = [&](size_t k) {
        return line.substr(static_cast<size_t>(words[k].start),
                           static_cast<size_t>(words[k].end - words[k].start));
    };
    const std::string_view first = word(0);
    if (first == "getpac" && at >= 1)
        out.list = PromptList::Variables;
    else if (at == 1 && (first == "get" || first == "set"))
        out.list = PromptList::Variables;
    else if (at == 1 && (first == "run" || first == "setrun"))
        out.list = PromptList::Functions;
    else if (at == 2 && first == "setrun")
        out.list = PromptList::Variables;
    if (out.list == PromptList::None) return out;
    out.wordStart = words[static_cast<size_t>(at)].start;
    out.wordEnd = words[static_cast<size_t>(at)].end;
    // The filter takes the whole word, also the part behind the caret. Only the filter is cut; the
    // range still covers the full word.
    out.filter = std::string(word(static_cast<size_t>(at)).substr(0, promptFilterChars));
    return out;
}

std::string promptReplaceWord(std::string_view line, const PromptCompletion& at, const std::string& name,
                              int& caret) {
    // Both ends are forced into the line and into order, so substr cannot throw when the range
    // does not match the line.
    const size_t start = std::min(static_cast<size_t>(std::max(at.wordStart, 0)), line.size());
    const size_t end = std::clamp(static_cast<size_t>(std::max(at.wordEnd, 0)), start, line.size());
    std::string out(line.substr(0, start));
    out += name;
    caret = static_cast<int>(out.size());
    out += line.substr(end);
    return out;
}
