// The command line is read the way a "%ld %s %s" scan reads it: the number
// ends at the first character that cannot continue it, and each text is the
// next run of non-blank characters.
#include "mainwin/command_line.h"
#include "toolkit/text_functions.h"

#include <climits>
#include <string_view>

namespace {

void skipBlanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && isBlankChar(s[pos]))
        ++pos;
}

// A decimal long with an optional sign; saturates like the C library. False
// when no digit follows.
bool scanLong(std::string_view s, size_t& pos, long& out) {
    skipBlanks(s, pos);
    size_t p = pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<unsigned>(s[p] - '0');
        if (magnitude > limit) magnitude = limit;
    }
    if (negative)
        out =
            magnitude > static_cast<unsigned long long>(LONG_MAX) ? LONG_MIN : -static_cast<long>(magnitude);
    else
        out = static_cast<long>(magnitude);
    pos = p;
    return true;
}

bool scanWord(std::string_view s, size_t& pos, std::string& out) {
    skipBlanks(s, pos);
    size_t start = pos;
    while (pos < s.size() && !isBlankChar(s[pos]))
        ++pos;
    if (pos == start) return false;
    out.assign(s.substr(start, pos - start));
    return true;
}

} // namespace

KestraCommandLine parseKestraCommandLine(const std::string& line) {
    KestraCommandLine result;
    size_t pos = 0;
    long mode = 0;
    if (!scanLong(line, pos, mode)) return result;
    result.startMode = mode;
    std::string dir, file;
    if (!scanWord(line, pos, dir) || !scanWord(line, pos, file)) return result;
    for (char& c : dir)
        if (c == '*') c = ' ';
    result.haveTexts = true;
    result.xnrDir = std::move(dir);
    result.xnrFile = std::move(file);
    return result;
}
