#pragma once
// The headless parts of the command-line window: the commands' value lines,
// the text exchange with a controller's own command interpreter (packed four
// characters to a 32-bit word, the first character in the low byte), and
// which name list a word of the typed line completes from.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- value lines ------------------------------------------------------------------------------
constexpr int PromptMaxBlock = 1000;   // elements of one "get" with a size
constexpr int PromptMaxSetValues = 50; // values of one "set" or "setrun"
constexpr int PromptMaxGetpac = 20;    // lines one "getpac" shows

// The element count a "get" with a size reads: 1 .. 1000.
int promptBlockCount(long requested);
// One element line of "get" by the variable's type (1 16-bit, 3 float,
// 8 64-bit integer, 9 double, else 32-bit): `raw` holds the element's bits
// (low word first), `real` the value of a double.
std::string promptElementLine(long index, int type, uint64_t raw, double real);

// ---- external prompt ----------------------------------------------------------------------------
constexpr int PromptSendChars = 197; // characters of a line after '#'
constexpr int PromptSendWords = 50;
constexpr int PromptAnswerTimeoutMs = 1000;
constexpr int PromptPollMs = 20;

// The text after '#' (at most 197 characters) with a line feed, packed into
// words; `length` gets the byte count with the line feed. length / 4 + 1 words.
std::vector<uint32_t> packPromptLine(std::string_view text, int32_t& length);
// Whether an answer of `size` bytes fits a buffer of `elements` words (it
// must stay below 4 x elements, and not be negative).
bool promptAnswerSizeFits(int32_t size, int32_t elements);
// The words to read for an answer of `size` bytes.
int promptAnswerWords(int32_t size);
// The text of an answer: at most `size` bytes of the words read, ending at the
// first zero.
std::string unpackPromptAnswer(std::span<const uint32_t> words, int32_t size);

// ---- name completion ----------------------------------------------------------------------------
enum class PromptList { None, Variables, Functions };
struct PromptCompletion {
    PromptList list = PromptList::None;
    int wordStart = 0; // the word under the caret: [wordStart, wordEnd)
    int wordEnd = 0;
    std::string filter; // the word's text, at most 120 characters
};
// The list that the word under `caret` completes from: any word after a first
// "getpac"; the second word of "get"/"set" (variables) and "run"/"setrun"
// (functions); the third word of "setrun" (variables). The line splits at
// blanks into at most 15 words.
PromptCompletion promptCompletion(std::string_view line, int caret);
// The line with the word [wordStart, wordEnd) replaced by `name`; `caret`
// gets the position behind it.
std::string promptReplaceWord(std::string_view line, const PromptCompletion& at, const std::string& name,
                              int& caret);
