#pragma once
// Small text, number and path routines behind value display and entry.
//
// Numbers are read and printed with '.' as the decimal point whatever the
// locale (programs also keep LC_NUMERIC at "C").
// Stored names may use "/" or "\" as separators; the paths built here use "/".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <locale.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// True for a-z, A-Z, 0-9 and '_'.
bool isNameChar(char c);

// The blanks of the C locale: space, tab, line feed, vertical tab, form feed
// and carriage return, whatever the user's locale says.
constexpr bool isBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Paths ---------------------------------------------------------------------

// Makes `path` absolute, relative to `workDir` (the current directory when
// empty), with "." and ".." resolved and "\" turned into "/". With
// `cutAtLineFeed` the path ends before its first line feed. Returns false and
// leaves `path` unchanged when it is empty or the result exceeds
// MaxFullPathChars characters.
constexpr size_t MaxFullPathChars = 399;
bool fullPathName(std::string& path, bool cutAtLineFeed, const std::string& workDir = {});

// Appends "/" to a non-empty path that ends in neither "/" nor "\".
void addBackslash(std::string& path);

// Cuts `name` at the last "." of its file part and appends `extension` as it
// stands (callers include the dot). A name without a dot gets it appended.
void replaceExtension(std::string& name, std::string_view extension);

// Numbers -------------------------------------------------------------------

// strtod and strtof with the "C" conventions, whatever the locale.
double strtodC(const char* text, char** end);
float strtofC(const char* text, char** end);

// While it lives, the C library prints and reads numbers on this thread with
// the "C" conventions (printf's "%g", strtod), whatever the locale.
class CNumericScope {
  public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

  private:
    locale_t previous_;
};

// printf into a string of at most 159 characters, with the "C" conventions.
template <class... Args> std::string printedC(const char* format, Args... args) {
    const CNumericScope cNumbers;
    char buf[160];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// "0x"/"0X" and up to 8 hexadecimal digits, else a floating-point number
// truncated toward zero (saturated to the 32-bit range). No number gives 0.
int32_t parseNumber(std::string_view text);

// With `hex`, the blanks are removed (of at most the first 127 characters) and
// the rest read as hexadecimal (an optional "0x" allowed). Otherwise a text
// holding an "e" is read as floating point and truncated toward zero, and any
// other as a decimal integer. Out-of-range values saturate; no number gives 0.
int64_t parseInt64(std::string_view text, bool hex);

// Prints the value at record[offset] as "= ..." by `type` (1: 16-bit, 3: float,
// 8: 64-bit integer, 9: double, else 32-bit integer) and advances `offset` by
// its size. Returns false, with `out` empty and `offset` unchanged, when the
// record is too short.
bool formatTypedValue(std::span<const uint8_t> record, size_t& offset, int type, std::string& out);

// Formats a controller message: `format` is a message text of the database,
// `words` the controller's 32-bit argument words. The text is cut at each "%"
// conversion and each piece printed with the next words; floats, 64-bit
// integers and texts packed four characters per word are recognised. Only
// plain numeric and text conversions are honoured; "%n", "*" widths and
// anything else are copied literally, so no format can read or write memory.
// Without words the output is "Fail to print message".
void formatMsgArgs(std::string_view format, std::string& out, std::span<const uint32_t> words);

// After the first "e", drops the leading zeros of the exponent (keeping one
// digit): "1.5e+005" and "1.5e+05" become "1.5e+5".
void trimExponent(std::string& text);

// Deletes the first "+".
void removePlus(std::string& text);

// Inserts "," between the groups of three digits of the integer part, counted
// from its right end; a leading sign stays in front without a separator.
void insertThousandsSeparators(std::string& text);

// Deletes every blank.
void removeSpaces(std::string& text);

// Replaces every `from` by `to`.
void replaceChar(std::string& text, char from, char to);

// An empty `name`, or one without any name character, becomes `defaultName`.
void setDefaultName(std::string& name, const std::string& defaultName);

// Splits `text` at blanks into at most `maxWords` words. The words must fit a
// buffer of `bufferSize` bytes as zero-terminated texts one after the other:
// when it fills up, the word that reaches its last byte is cut there and
// splitting stops. Returns the number of words (also words.size()).
int splitWords(std::vector<std::string>& words, std::string_view text, int maxWords, int bufferSize);

// Splits `text` into at most `maxWords` names: a name starts with a name
// character and continues with name characters, "[", "]" and "^"; any other
// character ends it. A name reaching `maxLength` - 1 characters ends there and
// the characters after it start the next one. Returns the number of names.
int splitNames(std::vector<std::string>& words, std::string_view text, int maxWords, int maxLength);

// The operating system's text for `code` without its line end; `out` is left
// unchanged when the system has no text for it.
void osErrorText(std::string& out, int code);
